// Movie decoding: a file or an in-memory file image demultiplexed and
// decoded on its own thread into bounded queues; video frames come out as
// B,G,R,A at the size asked for, sound as 44100 Hz 16-bit stereo. The
// container and codecs are found by probing the content.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

struct MovieDecoder;

struct MovieStreamInfo {
  bool has_video = false;
  bool has_audio = false;
  int32_t width = 0;   // the video's own size
  int32_t height = 0;
  int64_t duration = 0;  // 100 ns units, 0 when unknown
};

// Opens `path`, or with `image` the `size` bytes there (kept by the caller
// until the decoder is closed). Null when nothing can be decoded (no video
// and no sound stream). The thread starts at once and stops when its
// queues are full.
MovieDecoder* OpenMovieDecoder(const std::string& path, const uint8_t* image, size_t size,
                               MovieStreamInfo* info);
void CloseMovieDecoder(MovieDecoder* d);

// Video frames are scaled to w x h from now on (0 or less: the own size).
void SetMovieFrameSize(MovieDecoder* d, int32_t w, int32_t h);

// Starts over at `position` (100 ns): queues emptied, decoders flushed,
// frames before the position dropped.
void SeekMovie(MovieDecoder* d, int64_t position);

// The newest frame due at `clock` (100 ns): true when it differs from the
// last one taken; `out` gets w x h B,G,R,A pixels.
bool TakeMovieFrame(MovieDecoder* d, int64_t clock, std::vector<uint32_t>* out, int32_t* w, int32_t* h);

// Up to `frames` stereo frames of sound (44100 Hz, interleaved); the count
// given (0 when none is decoded yet or the sound has ended).
size_t ReadMovieSound(MovieDecoder* d, int16_t* out, size_t frames);

// Whether the sound is read at all (on by default when there is sound);
// off, sound packets are dropped so the video never waits for a reader.
void SetMovieSoundWanted(MovieDecoder* d, bool wanted);

// Sends the sound straight to a mixer push voice (from the decoder's
// thread, at most about a second ahead); -1 goes back to ReadMovieSound.
// The push voice's consumed frames are then the movie's sound clock.
void SetMovieSoundVoice(MovieDecoder* d, int32_t voice);
// The sound has played out: decoded to its end and nothing left queued.
bool MovieSoundDrained(MovieDecoder* d);

// Every stream has ended and every queue is empty.
bool MovieFinished(MovieDecoder* d);
// The decoder has frames and sound past `clock`, has ended, or has full
// queues (it reads on only when frames are taken); headless runs wait for
// this so that a run does not depend on the decoder's speed.
bool MovieDecodedPast(MovieDecoder* d, int64_t clock);
// Waits up to `timeout_ms` of real time for MovieDecodedPast; its answer.
bool WaitMovieDecodedPast(MovieDecoder* d, int64_t clock, uint32_t timeout_ms);

// Tests only, as on a loaded machine: every decoder thread sleeps
// `each_us` microseconds before each packet it reads and each seek, and
// the next packet any of them reads waits `once_ms` more (0: none).
void SetMovieDecoderDelay(uint32_t each_us, uint32_t once_ms = 0);

// The decoder threads the demultiplexer and codecs may use (1 by default).
void SetMovieDecoderThreads(int threads);

}  // namespace kv::platform
