// Movie decoding over FFmpeg: one demultiplex-and-decode thread per movie
// source feeding a video frame queue and a sound queue, both bounded.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mixer.h"
#include "platform/movie.h"

#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kv::platform {

namespace {

constexpr size_t kVideoQueue = 12;        // frames, before the sound queue is also full
constexpr size_t kVideoQueueHard = 48;    // frames, whatever the sound queue holds
constexpr size_t kSoundQueue = 44100 * 2;  // stereo frames (two seconds)
constexpr size_t kSoundQueueHard = 44100 * 4;
constexpr int kSoundRate = 44100;
constexpr int kAvioBuffer = 32768;
std::atomic<int> g_threads{1};
std::atomic<uint32_t> g_delay_us{0};
std::atomic<uint32_t> g_stall_ms{0};

// A loaded machine, for tests: the decoder thread is slow to read and seek
// (`packet`: before a read), and once not run at all for a while.
void LoadDelay(bool packet) {
  const uint32_t us = g_delay_us.load();
  if (us) std::this_thread::sleep_for(std::chrono::microseconds(us));
  const uint32_t ms = packet ? g_stall_ms.exchange(0) : 0;
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct VideoFrame {
  int64_t pts;  // 100 ns
  int32_t w, h;
  std::vector<uint32_t> pixels;
};

int64_t To100ns(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return av_rescale_q(ts, tb, AVRational{1, 10000000});
}

}  // namespace

struct MovieDecoder {
  // The source: a path, or an image read through `avio`.
  const uint8_t* image = nullptr;
  size_t image_size = 0;
  int64_t image_pos = 0;
  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  int vstream = -1, astream = -1;
  AVCodecContext* vdec = nullptr;
  AVCodecContext* adec = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;  // the sound's sample form and layout, at its own rate
  soxr_t resampler = nullptr;  // its rate, when not 44100 Hz
  int sound_rate = 0;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  MovieStreamInfo info;

  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  // The position a seek asked for, -1 none. It stays set until the seek is
  // done (queues, the push voice's sound and its hold reset), so the one
  // who asked sees no state from before it.
  int64_t seek_request = -1;
  int64_t drop_before = 0;  // frames and sound before this are dropped (after a seek)
  int32_t out_w = 0, out_h = 0;
  bool sound_wanted = true;
  int32_t voice = -1;  // the mixer push voice the sound goes to, -1 none
  std::deque<VideoFrame> video;
  std::vector<std::vector<uint32_t>> spare;  // picture buffers to use again
  std::deque<int16_t> sound;  // interleaved stereo
  bool video_ended = true, sound_ended = true, demux_ended = false;
  int64_t video_decoded = INT64_MIN;  // newest pts queued
  int64_t sound_decoded = 0;          // end of the sound queued, 100 ns
  int64_t last_taken = INT64_MIN;
  int64_t sound_start = AV_NOPTS_VALUE;  // pts of the next sound sample, 100 ns
};

namespace {

int ReadImage(void* opaque, uint8_t* buf, int size) {
  MovieDecoder* d = static_cast<MovieDecoder*>(opaque);
  const int64_t left = static_cast<int64_t>(d->image_size) - d->image_pos;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(left < size ? left : size);
  std::memcpy(buf, d->image + d->image_pos, static_cast<size_t>(n));
  d->image_pos += n;
  return n;
}

int64_t SeekImage(void* opaque, int64_t offset, int whence) {
  MovieDecoder* d = static_cast<MovieDecoder*>(opaque);
  const int64_t size = static_cast<int64_t>(d->image_size);
  int64_t pos;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: pos = offset; break;
    case SEEK_CUR: pos = d->image_pos + offset; break;
    case SEEK_END: pos = size + offset; break;
    default: return -1;
  }
  if (pos < 0 || pos > size) return -1;
  d->image_pos = pos;
  return pos;
}

AVCodecContext* OpenCodec(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  c->thread_count = g_threads.load();
  c->pkt_timebase = st->time_base;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

void FreeDecoder(MovieDecoder* d) {
  avcodec_free_context(&d->vdec);
  avcodec_free_context(&d->adec);
  sws_freeContext(d->sws);
  d->sws = nullptr;
  swr_free(&d->swr);
  soxr_delete(d->resampler);
  d->resampler = nullptr;
  av_packet_free(&d->packet);
  av_frame_free(&d->frame);
  if (d->fmt) avformat_close_input(&d->fmt);
  if (d->avio) {
    av_freep(&d->avio->buffer);
    avio_context_free(&d->avio);
  }
}

int64_t StreamStart(MovieDecoder* d, int stream) {
  const AVStream* st = d->fmt->streams[stream];
  return st->start_time == AV_NOPTS_VALUE ? 0 : To100ns(st->start_time, st->time_base);
}

// The queues have room for more (called with the lock held).
bool Room(MovieDecoder* d) {
  const bool video_room = !d->video_ended && d->video.size() < kVideoQueue;
  const bool sound_room = !d->sound_ended && d->sound.size() / 2 < kSoundQueue;
  if (!d->video_ended && d->video.size() >= kVideoQueueHard) return false;
  if (!d->sound_ended && d->sound.size() / 2 >= kSoundQueueHard) return false;
  return video_room || sound_room;
}

void PushVideo(MovieDecoder* d, AVFrame* f) {
  const AVStream* st = d->fmt->streams[d->vstream];
  int64_t pts = To100ns(f->best_effort_timestamp, st->time_base);
  if (pts == AV_NOPTS_VALUE) pts = d->video_decoded == INT64_MIN ? 0 : d->video_decoded + 1;
  else pts -= StreamStart(d, d->vstream);
  int32_t w, h;
  {
    std::lock_guard<std::mutex> lock(d->m);
    if (pts < d->drop_before) return;
    w = d->out_w > 0 ? d->out_w : f->width;
    h = d->out_h > 0 ? d->out_h : f->height;
  }
  if (w <= 0 || h <= 0) return;
  d->sws = sws_getCachedContext(d->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!d->sws) return;
  VideoFrame vf{pts, w, h, {}};
  {
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->spare.empty()) {
      vf.pixels.swap(d->spare.back());
      d->spare.pop_back();
    }
  }
  vf.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(vf.pixels.data()), nullptr, nullptr, nullptr};
  int dst_stride[4] = {w * 4, 0, 0, 0};
  sws_scale(d->sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
  // Pictures are opaque; a source with an alpha plane would say otherwise.
  if (!vf.pixels.empty() && (vf.pixels[0] >> 24) != 0xff) {
    for (uint32_t& p : vf.pixels) p |= 0xff000000u;
  }
  std::lock_guard<std::mutex> lock(d->m);
  d->video_decoded = pts;
  d->video.push_back(std::move(vf));
}

// Resamples n stereo frames (null: the end, giving what the resampler
// still holds) into `pcm`.
bool Resample(MovieDecoder* d, const float* in, size_t n, std::vector<int16_t>* pcm) {
  pcm->clear();
  size_t used = 0;
  for (;;) {
    const size_t room = (n - used) * kSoundRate / static_cast<size_t>(d->sound_rate) + 1024;
    const size_t at = pcm->size();
    pcm->resize(at + room * 2);
    size_t idone = 0, odone = 0;
    const soxr_error_t error = soxr_process(d->resampler, in ? in + used * 2 : nullptr, n - used, &idone,
                                            pcm->data() + at, room, &odone);
    pcm->resize(at + odone * 2);
    if (error) return false;
    used += idone;
    if (used >= n && odone < room) return true;
  }
}

// A frame's sound as interleaved 16-bit stereo at 44100 Hz: swresample
// gives the sample form and channel layout at the source's rate, libsoxr
// (20-bit quality, linear phase: output frame j lies at source time
// j x rate / 44100) the rate. False when it cannot be converted.
bool ConvertSound(MovieDecoder* d, AVFrame* f, std::vector<int16_t>* pcm) {
  const bool resample = f->sample_rate != kSoundRate;
  if (!d->swr) {
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&d->swr, &out, resample ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, f->sample_rate,
                            &f->ch_layout, static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(d->swr) < 0) {
      swr_free(&d->swr);
      return false;
    }
    soxr_delete(d->resampler);
    d->resampler = nullptr;
    d->sound_rate = f->sample_rate;
    if (resample) {
      soxr_error_t error = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
      soxr_io_spec_t plain = io;
      plain.flags |= SOXR_NO_DITHER;  // the same sound in every run
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      d->resampler = soxr_create(f->sample_rate, kSoundRate, 2, &error, &plain, &quality, &runtime);
      if (error || !d->resampler) {
        soxr_delete(d->resampler);
        d->resampler = nullptr;
        swr_free(&d->swr);
        return false;
      }
    }
  }
  const int max_in = swr_get_out_samples(d->swr, f->nb_samples);
  if (max_in <= 0) return false;
  if (!d->resampler) {
    pcm->resize(static_cast<size_t>(max_in) * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm->data())};
    const int n = swr_convert(d->swr, out, max_in, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    pcm->resize(n > 0 ? static_cast<size_t>(n) * 2 : 0);
    return n > 0;
  }
  std::vector<float> in(static_cast<size_t>(max_in) * 2);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(in.data())};
  const int n = swr_convert(d->swr, out, max_in, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (n <= 0) return false;
  return Resample(d, in.data(), static_cast<size_t>(n), pcm);
}

void QueueSound(MovieDecoder* d, const int16_t* pcm, int n, int64_t pts);

void PushSound(MovieDecoder* d, AVFrame* f) {
  std::vector<int16_t> pcm;
  if (!ConvertSound(d, f, &pcm)) return;
  const AVStream* st = d->fmt->streams[d->astream];
  QueueSound(d, pcm.data(), static_cast<int>(pcm.size() / 2), To100ns(f->best_effort_timestamp, st->time_base));
}

// The end of the sound: what the resampler holds back plays too.
void FlushSound(MovieDecoder* d) {
  std::vector<int16_t> pcm;
  if (d->resampler && Resample(d, nullptr, 0, &pcm) && !pcm.empty())
    QueueSound(d, pcm.data(), static_cast<int>(pcm.size() / 2), AV_NOPTS_VALUE);
}

// Queues converted sound (n frames from `pcm`) at the sound clock; the
// first frame's pts (100 ns) places it.
void QueueSound(MovieDecoder* d, const int16_t* pcm, int n, int64_t pts) {
  std::unique_lock<std::mutex> lock(d->m);
  if (d->sound_start == AV_NOPTS_VALUE)
    d->sound_start = pts == AV_NOPTS_VALUE ? 0 : pts - StreamStart(d, d->astream);
  int64_t start = d->sound_start;
  size_t skip = 0;
  if (start < d->drop_before) {
    const int64_t drop = (d->drop_before - start) * kSoundRate / 10000000;
    skip = static_cast<size_t>(drop < n ? drop : n);
  }
  d->sound_start += static_cast<int64_t>(n) * 10000000 / kSoundRate;
  if (!d->sound_wanted) return;
  if (d->voice < 0) {
    d->sound.insert(d->sound.end(), pcm + skip * 2, pcm + static_cast<size_t>(n) * 2);
    d->sound_decoded = d->sound_start;
    return;
  }
  // Into the mixer, waiting while it holds more than a second; a seek or
  // the close ends the wait and drops the rest.
  const int32_t voice = d->voice;
  const int64_t end = d->sound_start;
  const int16_t* from = pcm + skip * 2;
  uint32_t left = static_cast<uint32_t>(n) - static_cast<uint32_t>(skip);
  while (left > 0) {
    if (d->quit || d->seek_request >= 0) return;
    if (MixerPushQueued(voice) >= static_cast<uint32_t>(kSoundRate)) {
      d->m.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      d->m.lock();
      continue;
    }
    const uint32_t pushed = MixerPush(voice, from, left);
    if (pushed == 0) return;  // the voice is gone
    from += pushed * 2;
    left -= pushed;
    d->sound_decoded = end;
  }
  d->sound_decoded = end;
}

// Sends one packet (null: the end) to a decoder and takes its frames.
void Decode(MovieDecoder* d, AVCodecContext* c, const AVPacket* p, bool video) {
  if (avcodec_send_packet(c, p) < 0 && p) return;  // a damaged packet is skipped
  for (;;) {
    const int r = avcodec_receive_frame(c, d->frame);
    if (r < 0) break;
    if (video) PushVideo(d, d->frame);
    else PushSound(d, d->frame);
    av_frame_unref(d->frame);
  }
}

void DoSeek(MovieDecoder* d, int64_t position) {
  LoadDelay(false);
  const int64_t ts = position / 10 + (d->fmt->start_time == AV_NOPTS_VALUE ? 0 : d->fmt->start_time);
  avformat_seek_file(d->fmt, -1, INT64_MIN, ts, ts, 0);
  if (d->vdec) avcodec_flush_buffers(d->vdec);
  if (d->adec) avcodec_flush_buffers(d->adec);
  if (d->swr) swr_free(&d->swr);
  std::lock_guard<std::mutex> lock(d->m);
  d->video.clear();
  d->sound.clear();
  d->video_ended = d->vdec == nullptr;
  d->sound_ended = d->adec == nullptr || !d->sound_wanted;
  d->demux_ended = false;
  d->drop_before = position;
  d->video_decoded = INT64_MIN;
  d->sound_decoded = position;
  d->sound_start = AV_NOPTS_VALUE;
  d->last_taken = INT64_MIN;
  // The sound queued from before the seek goes, before any from after it.
  if (d->voice >= 0) {
    MixerPushClear(d->voice);
    MixerPushSetHold(d->voice, true);
  }
  d->seek_request = -1;
}

void Run(MovieDecoder* d) {
  for (;;) {
    int64_t seek = -1;
    {
      std::unique_lock<std::mutex> lock(d->m);
      d->cv.wait(lock, [d] { return d->quit || d->seek_request >= 0 || (!d->demux_ended && Room(d)); });
      if (d->quit) return;
      seek = d->seek_request;
    }
    if (seek >= 0) {
      DoSeek(d, seek);
      d->cv.notify_all();
      continue;
    }
    LoadDelay(true);
    const int r = av_read_frame(d->fmt, d->packet);
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) {
      // The end, or a read error (an early end is the end).
      if (d->vdec) Decode(d, d->vdec, nullptr, true);
      if (d->adec) {
        Decode(d, d->adec, nullptr, false);
        FlushSound(d);
      }
      std::lock_guard<std::mutex> lock(d->m);
      d->demux_ended = d->video_ended = d->sound_ended = true;
      // Nothing more will come: the mixer must not wait for this voice.
      if (d->voice >= 0) MixerPushSetHold(d->voice, false);
      d->cv.notify_all();
      continue;
    }
    if (d->packet->stream_index == d->vstream && d->vdec) Decode(d, d->vdec, d->packet, true);
    else if (d->packet->stream_index == d->astream && d->adec) {
      bool wanted;
      {
        std::lock_guard<std::mutex> lock(d->m);
        wanted = d->sound_wanted;
      }
      if (wanted) Decode(d, d->adec, d->packet, false);
    }
    av_packet_unref(d->packet);
    d->cv.notify_all();
  }
}

}  // namespace

MovieDecoder* OpenMovieDecoder(const std::string& path, const uint8_t* image, size_t size, MovieStreamInfo* info) {
  auto* d = new MovieDecoder;
  av_log_set_level(AV_LOG_QUIET);
  d->fmt = avformat_alloc_context();
  if (image) {
    d->image = image;
    d->image_size = size;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
    d->avio = buffer ? avio_alloc_context(buffer, kAvioBuffer, 0, d, ReadImage, nullptr, SeekImage) : nullptr;
    if (!d->avio) {
      av_free(buffer);
      FreeDecoder(d);
      delete d;
      return nullptr;
    }
    d->fmt->pb = d->avio;
  }
  if (!d->fmt || avformat_open_input(&d->fmt, image ? nullptr : path.c_str(), nullptr, nullptr) < 0) {
    FreeDecoder(d);
    delete d;
    return nullptr;
  }
  if (avformat_find_stream_info(d->fmt, nullptr) < 0) {
    FreeDecoder(d);
    delete d;
    return nullptr;
  }
  d->vstream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  d->astream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (d->vstream >= 0) d->vdec = OpenCodec(d->fmt->streams[d->vstream]);
  if (d->astream >= 0) d->adec = OpenCodec(d->fmt->streams[d->astream]);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if ((!d->vdec && !d->adec) || !d->packet || !d->frame) {
    FreeDecoder(d);
    delete d;
    return nullptr;
  }
  d->info.has_video = d->vdec != nullptr && d->vdec->width > 0 && d->vdec->height > 0;
  d->info.has_audio = d->adec != nullptr;
  if (d->vdec) {
    d->info.width = d->vdec->width;
    d->info.height = d->vdec->height;
  }
  if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0) d->info.duration = d->fmt->duration * 10;
  d->video_ended = d->vdec == nullptr;
  d->sound_ended = d->adec == nullptr;
  d->sound_wanted = d->adec != nullptr;
  if (info) *info = d->info;
  d->thread = std::thread(Run, d);
  return d;
}

void CloseMovieDecoder(MovieDecoder* d) {
  if (!d) return;
  {
    std::lock_guard<std::mutex> lock(d->m);
    d->quit = true;
  }
  d->cv.notify_all();
  if (d->thread.joinable()) d->thread.join();
  FreeDecoder(d);
  delete d;
}

void SetMovieFrameSize(MovieDecoder* d, int32_t w, int32_t h) {
  if (!d) return;
  std::lock_guard<std::mutex> lock(d->m);
  d->out_w = w;
  d->out_h = h;
}

void SeekMovie(MovieDecoder* d, int64_t position) {
  if (!d) return;
  {
    std::lock_guard<std::mutex> lock(d->m);
    d->seek_request = position < 0 ? 0 : position;
    d->video.clear();
    d->sound.clear();
  }
  d->cv.notify_all();
  // The seek is done before anything else is read or rendered, so no stale
  // frame is taken and no stale sound (or silence, the hold being off after
  // the sound's end) is heard.
  std::unique_lock<std::mutex> lock(d->m);
  d->cv.wait(lock, [d] { return d->seek_request < 0 || d->quit; });
}

bool TakeMovieFrame(MovieDecoder* d, int64_t clock, std::vector<uint32_t>* out, int32_t* w, int32_t* h) {
  if (!d) return false;
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(d->m);
    while (!d->video.empty() && d->video.front().pts <= clock) {
      VideoFrame& f = d->video.front();
      if (out) out->swap(f.pixels);
      if (w) *w = f.w;
      if (h) *h = f.h;
      d->last_taken = f.pts;
      // The caller's old buffer (now in f) serves a later frame.
      if (d->spare.size() < 4 && !f.pixels.empty()) d->spare.push_back(std::move(f.pixels));
      d->video.pop_front();
      taken = true;
    }
  }
  if (taken) d->cv.notify_all();
  return taken;
}

size_t ReadMovieSound(MovieDecoder* d, int16_t* out, size_t frames) {
  if (!d || !out) return 0;
  size_t n;
  {
    std::lock_guard<std::mutex> lock(d->m);
    n = d->sound.size() / 2;
    if (n > frames) n = frames;
    std::copy(d->sound.begin(), d->sound.begin() + static_cast<std::ptrdiff_t>(n * 2), out);
    d->sound.erase(d->sound.begin(), d->sound.begin() + static_cast<std::ptrdiff_t>(n * 2));
  }
  if (n) d->cv.notify_all();
  return n;
}

void SetMovieSoundWanted(MovieDecoder* d, bool wanted) {
  if (!d) return;
  {
    std::lock_guard<std::mutex> lock(d->m);
    d->sound_wanted = wanted && d->adec != nullptr;
    if (!d->sound_wanted) {
      d->sound.clear();
      d->sound_ended = true;
    }
  }
  d->cv.notify_all();
}

void SetMovieSoundVoice(MovieDecoder* d, int32_t voice) {
  if (!d) return;
  std::lock_guard<std::mutex> lock(d->m);
  d->voice = voice;
}

bool MovieSoundDrained(MovieDecoder* d) {
  if (!d) return true;
  std::lock_guard<std::mutex> lock(d->m);
  if (!d->sound_ended || d->seek_request >= 0) return false;
  return d->voice < 0 ? d->sound.empty() : MixerPushQueued(d->voice) == 0;
}

bool MovieFinished(MovieDecoder* d) {
  if (!d) return true;
  std::lock_guard<std::mutex> lock(d->m);
  const bool sound_out = d->voice < 0 ? d->sound.empty() : MixerPushQueued(d->voice) == 0;
  return d->demux_ended && d->video.empty() && sound_out && d->seek_request < 0;
}

namespace {
bool DecodedPastLocked(MovieDecoder* d, int64_t clock) {
  if (d->demux_ended || d->seek_request >= 0) return d->seek_request < 0;
  const bool video_ok = d->video_ended || d->video_decoded > clock;
  const bool sound_ok = d->sound_ended || d->sound_decoded > clock;
  // Full queues stop the decoder until frames are taken: what is taken
  // then is all there will be.
  return (video_ok && sound_ok) || !Room(d);
}
}  // namespace

bool MovieDecodedPast(MovieDecoder* d, int64_t clock) {
  if (!d) return true;
  std::lock_guard<std::mutex> lock(d->m);
  return DecodedPastLocked(d, clock);
}

bool WaitMovieDecodedPast(MovieDecoder* d, int64_t clock, uint32_t timeout_ms) {
  if (!d) return true;
  std::unique_lock<std::mutex> lock(d->m);
  // The decoder notifies after every packet; the short re-check also
  // covers sound that went to the mixer in the meantime.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!DecodedPastLocked(d, clock)) {
    if (d->cv.wait_until(lock, until) == std::cv_status::timeout) return DecodedPastLocked(d, clock);
  }
  return true;
}

void SetMovieDecoderDelay(uint32_t each_us, uint32_t once_ms) {
  g_delay_us.store(each_us);
  g_stall_ms.store(once_ms);
}

void SetMovieDecoderThreads(int threads) { g_threads.store(threads < 1 ? 1 : threads); }

}  // namespace kv::platform
