#!/bin/sh
# The movie fixtures, made with the ffmpeg command: 64 x 48 at 25 fps,
# 0.4 s red then 0.4 s blue, with a 1 kHz tone; in MPEG-1 system, AVI and
# WMV (and in AVI with the tone at 48000 Hz); sound alone (.mpa); a silent
# one, a truncated copy and random bytes.
set -e
out=$1
mkdir -p "$out"
ff="ffmpeg -v error -y -nostdin"
video="-f lavfi -i color=c=red:s=64x48:r=25:d=0.4 -f lavfi -i color=c=blue:s=64x48:r=25:d=0.4"
tone="-f lavfi -i sine=frequency=1000:duration=0.8:sample_rate=44100"
join="-filter_complex [0:v][1:v]concat=n=2:v=1:a=0[v] -map [v]"
$ff $video $tone $join -map 2:a -c:v mpeg1video -q:v 2 -c:a mp2 -f mpeg "$out/clip.mpg"
$ff $video $tone $join -map 2:a -c:v mpeg4 -q:v 2 -c:a pcm_s16le "$out/clip.avi"
$ff $video $tone $join -map 2:a -c:v wmv2 -q:v 2 -c:a wmav2 "$out/clip.wmv"
$ff $video -f lavfi -i sine=frequency=1000:duration=0.8:sample_rate=48000 $join -map 2:a -c:v mpeg4 -q:v 2 \
  -c:a pcm_s16le "$out/clip48.avi"
$ff $tone -c:a mp2 -f mp2 "$out/tone.mpa"
$ff $video $join -an -c:v mpeg1video -q:v 2 -f mpeg "$out/silent.mpg"
size=$(wc -c < "$out/clip.mpg")
head -c $((size / 2)) "$out/clip.mpg" > "$out/truncated.mpg"
head -c 4096 /dev/urandom > "$out/random.mpg"
