// The sound mixer: voices, the render step, the outputs (SDL device, the
// real-time null output, the headless virtual-clock output) and the WAV
// capture.
#include "platform/mixer.h"

#include <SDL.h>
#include <soxr.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kv::platform {
namespace {

constexpr uint32_t kMaxSegments = 32;
// Source frames handed to a resampler at a time: its read-ahead (and so
// how early a segment is freed) stays within about one block.
constexpr uint32_t kFeedFrames = 1024;

// A run of source frames handed to a resampler: from continuous source
// frame `at` on, buffer frames `frame`.. with the logical position
// `logical` at its first frame.
struct FedRun {
  uint64_t at;
  uint32_t frame;
  uint32_t count;
  int32_t logical;
};

// Leaves new elements uninitialised on resize: a buffer its writer fills
// whole is not cleared first.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct VoiceRec {
  bool push = false;
  WaveFormat format{};
  uint32_t bytes = 0;
  std::vector<int16_t, UninitAllocator<int16_t>> store;  // the buffer's bytes (int16 storage keeps 16-bit reads aligned)
  uint32_t frames = 0;
  uint32_t cursor = 0;
  bool playing = false;
  bool looping = false;
  int32_t volume = 0;
  int32_t pan = 0;
  float gain_left = 1.0f;
  float gain_right = 1.0f;
  int32_t loop_start = -1;
  int32_t loop_end = 0;
  PositionRule rule{0, -1, -1};
  int32_t logical = 0;
  // More than two channels are mixed down to stereo by these weights;
  // rates other than 44100 Hz go through the resampler (mono stays mono).
  float downmix[8][2] = {};
  uint32_t conv_channels = 0;  // channels the resampler carries (1 or 2)
  soxr_t resampler = nullptr;
  bool draining = false;  // the input ended: the resampler's last frames still play
  uint64_t fed = 0;       // source frames handed to the resampler since it was cleared
  uint64_t pulled = 0;    // output frames taken from it since then
  std::deque<FedRun> runs;  // what was fed and not yet heard
  std::vector<float> feed;  // the frames of the last hand-over
  // Segment notifier.
  uint32_t seg_count = 0;
  uint32_t seg_frames = 0;
  uint32_t seg_free = 0;
  uint32_t underruns = 0;
  uint32_t write_offset = 0;
  bool seg_started = false;
  uint32_t seg_waiters = 0;
  bool seg_interrupt = false;
  // Push voice queue (interleaved stereo samples) and its counters.
  std::vector<int16_t> queue;
  size_t queue_head = 0;
  uint64_t consumed = 0;
  bool hold = false;

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(store.data()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(store.data()); }
  uint32_t Queued() const { return static_cast<uint32_t>((queue.size() - queue_head) / 2); }
};

struct MixerState {
  std::mutex mu;
  std::condition_variable cv;
  std::map<Voice, std::unique_ptr<VoiceRec>> voices;
  Voice next_id = 1;
  bool open = false;
  // SDL output.
  SDL_AudioDeviceID device = 0;
  bool audio_subsystem = false;
  std::thread pump;
  std::atomic<bool> pump_stop{false};
  // Headless output.
  uint64_t rendered = 0;
  // Capture.
  FILE* capture = nullptr;
  uint64_t captured_frames = 0;
  bool capture_failed = false;
  MixerSink sink = nullptr;
  void* sink_user = nullptr;
  void (*gate)(bool settle) = nullptr;
  std::vector<float> acc;
  std::vector<float> convert;
  uint64_t changes = 0;  // counts the notifications, so a waiter misses none
};

MixerState& M() {
  static MixerState state;
  return state;
}

// Under the lock: wakes every waiter on the mixer's state.
void NotifyChange() {
  ++M().changes;
  M().cv.notify_all();
}

float SideGain(int32_t attenuation) {
  if (attenuation <= kVolumeMin) return 0.0f;
  if (attenuation >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, attenuation / 2000.0));
}

void UpdateGains(VoiceRec& v) {
  v.gain_left = SideGain(v.volume - std::max(v.pan, 0));
  v.gain_right = SideGain(v.volume + std::min(v.pan, 0));
}

VoiceRec* Find(Voice id) {
  auto it = M().voices.find(id);
  return it == M().voices.end() ? nullptr : it->second.get();
}

VoiceRec* FindBuffer(Voice id) {
  VoiceRec* v = Find(id);
  return v && !v->push ? v : nullptr;
}

bool Direct(const VoiceRec& v) {
  return v.format.samples_per_sec == kMixerRate && v.format.channels <= 2;
}

// The logical position `k` frames after `from`, under the voice's rule.
int32_t LogicalAfter(const VoiceRec& v, int32_t from, uint32_t k) {
  int32_t p = static_cast<int32_t>(static_cast<uint32_t>(from) + k);
  if (v.rule.length > 0) p %= v.rule.length;
  if (v.rule.fold_end >= 0 && p >= v.rule.fold_end) p = v.rule.fold_start + (p - v.rule.fold_end);
  return p;
}

void AddLogical(VoiceRec& v, uint32_t k) { v.logical = LogicalAfter(v, v.logical, k); }

// The continuous source frame that the next output frame of a resampled
// voice plays (the resampler keeps output frame j at source time
// j x rate / 44100).
uint64_t HeardIndex(const VoiceRec& v) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(v.pulled) * v.format.samples_per_sec / kMixerRate);
}

// The fed run holding the frame being heard; null when everything fed has
// been heard (or nothing goes through a resampler).
const FedRun* HeardRun(const VoiceRec& v, uint64_t* offset) {
  if (!v.resampler || (!v.playing && !v.draining)) return nullptr;
  const uint64_t h = HeardIndex(v);
  for (const FedRun& r : v.runs) {
    if (h >= r.at && h - r.at < r.count) {
      *offset = h - r.at;
      return &r;
    }
  }
  return nullptr;
}

// The play cursor and logical position of what is heard: a resampled
// voice reads ahead of its output by the filter's reach.
uint32_t HeardCursor(const VoiceRec& v) {
  uint64_t d = 0;
  const FedRun* r = HeardRun(v, &d);
  return r ? r->frame + static_cast<uint32_t>(d) : v.cursor;
}

int32_t HeardLogical(const VoiceRec& v) {
  uint64_t d = 0;
  const FedRun* r = HeardRun(v, &d);
  return r ? LogicalAfter(v, r->logical, static_cast<uint32_t>(d)) : v.logical;
}

// The next segment's last frame at or after the cursor.
uint32_t NextSegmentEnd(const VoiceRec& v) {
  return (v.cursor / v.seg_frames + 1) * v.seg_frames - 1;
}

// Advances the cursor of a playing buffer by up to `want` frames, handing
// each contiguous run of source frames to emit(first_frame, count,
// frames_done_before). Loop jumps, wraps, the one-shot end and segment
// notifications happen at their exact frames. Returns the frames played.
template <typename Emit>
uint32_t Advance(VoiceRec& v, uint32_t want, Emit emit) {
  uint32_t done = 0;
  while (done < want && v.playing) {
    const bool jump = v.loop_end > 0 && v.loop_start >= 0 && v.loop_start != v.loop_end &&
                      static_cast<uint32_t>(v.loop_start) < v.frames &&
                      v.cursor < static_cast<uint32_t>(v.loop_end);
    const uint32_t stop = jump ? static_cast<uint32_t>(v.loop_end) : v.frames;
    uint32_t k = std::min(want - done, stop - v.cursor);
    uint32_t seg_end = 0;
    if (v.seg_count) {
      seg_end = NextSegmentEnd(v);
      k = std::min(k, seg_end - v.cursor + 1);
    }
    emit(v.cursor, k, done);
    v.cursor += k;
    done += k;
    AddLogical(v, k);
    if (v.seg_count && v.cursor == seg_end + 1) {
      if (v.seg_free + 1 >= v.seg_count) {
        // Every segment has played and none was refilled: stop at the start.
        v.playing = false;
        v.cursor = 0;
        v.write_offset = 0;
        v.seg_started = false;
        v.seg_free = v.seg_count;
        ++v.underruns;
        NotifyChange();
        break;
      }
      ++v.seg_free;
      NotifyChange();
    }
    if (v.cursor == stop) {
      if (jump) {
        v.cursor = static_cast<uint32_t>(v.loop_start);
        v.logical = v.loop_start;
      } else if (v.looping) {
        v.cursor = 0;
      } else {
        v.playing = false;
        v.cursor = 0;
      }
    }
  }
  return done;
}

inline float Sample8(uint8_t s) { return static_cast<float>((static_cast<int32_t>(s) - 128) * 256); }

// Adds `k` source frames from `first` of a 44100 Hz mono or stereo buffer.
void MixDirect(VoiceRec& v, uint32_t first, uint32_t k, float* acc) {
  const float gl = v.gain_left, gr = v.gain_right;
  const bool stereo = v.format.channels == 2;
  if (v.format.bits_per_sample == 16) {
    const int16_t* s = v.store.data() + static_cast<size_t>(first) * (stereo ? 2 : 1);
    if (stereo) {
      uint32_t i = 0;
#if defined(__SSE2__)
      // Four frames at a time, each sample weighed and added as below.
      const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
      for (; i + 4 <= k; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
        const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
        float* a = acc + 2 * i;
        _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(lo, g)));
        _mm_storeu_ps(a + 4, _mm_add_ps(_mm_loadu_ps(a + 4), _mm_mul_ps(hi, g)));
      }
#endif
      for (; i < k; ++i) {
        acc[2 * i] += s[2 * i] * gl;
        acc[2 * i + 1] += s[2 * i + 1] * gr;
      }
    } else {
      for (uint32_t i = 0; i < k; ++i) {
        const float x = s[i];
        acc[2 * i] += x * gl;
        acc[2 * i + 1] += x * gr;
      }
    }
  } else {
    const uint8_t* s = v.Bytes() + static_cast<size_t>(first) * (stereo ? 2 : 1);
    if (stereo) {
      for (uint32_t i = 0; i < k; ++i) {
        acc[2 * i] += Sample8(s[2 * i]) * gl;
        acc[2 * i + 1] += Sample8(s[2 * i + 1]) * gr;
      }
    } else {
      for (uint32_t i = 0; i < k; ++i) {
        const float x = Sample8(s[i]);
        acc[2 * i] += x * gl;
        acc[2 * i + 1] += x * gr;
      }
    }
  }
}

// One source frame as stereo (or mono) floats at 16-bit scale.
float SourceSample(const VoiceRec& v, size_t index) {
  return v.format.bits_per_sample == 16 ? static_cast<float>(v.store[index]) : Sample8(v.Bytes()[index]);
}

// `k` source frames from `first` as the resampler's channels (mono,
// stereo, or more channels mixed down to stereo).
void SourceFrames(const VoiceRec& v, uint32_t first, uint32_t k, float* out) {
  const uint32_t ch = v.format.channels;
  size_t at = static_cast<size_t>(first) * ch;
  if (ch <= 2) {
    for (size_t i = 0; i < static_cast<size_t>(k) * ch; ++i) out[i] = SourceSample(v, at + i);
    return;
  }
  for (uint32_t i = 0; i < k; ++i, at += ch) {
    float l = 0.0f, r = 0.0f;
    for (uint32_t c = 0; c < ch; ++c) {
      const float x = SourceSample(v, at + c);
      l += x * v.downmix[c][0];
      r += x * v.downmix[c][1];
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

// Mix-down weights by the WAVE speaker order of each channel count (front
// left, front right, centre, LFE, back/side pairs); each side sums to 1.
void SetDownmix(VoiceRec& v) {
  enum : uint8_t { L, R, C, N };  // left, right, both, neither (LFE)
  static const uint8_t kSides[9][8] = {
      {}, {}, {},
      {L, R, C},
      {L, R, L, R},
      {L, R, C, L, R},
      {L, R, C, N, L, R},
      {L, R, C, N, C, L, R},
      {L, R, C, N, L, R, L, R},
  };
  const uint32_t ch = v.format.channels;
  if (ch <= 2) return;
  float sum = 0.0f;
  for (uint32_t c = 0; c < ch; ++c) {
    const uint8_t side = kSides[ch][c];
    const float w = side == C ? 0.70710678f : side == N ? 0.0f : 1.0f;
    v.downmix[c][0] = side == L || side == C ? w : 0.0f;
    v.downmix[c][1] = side == R || side == C ? w : 0.0f;
    sum += v.downmix[c][0];
  }
  for (uint32_t c = 0; c < ch; ++c) {
    v.downmix[c][0] /= sum;
    v.downmix[c][1] /= sum;
  }
}

// 44100 Hz with more than two channels: mixed down, no rate conversion.
void MixDownmixed(VoiceRec& v, uint32_t first, uint32_t k, float* acc) {
  std::vector<float>& tmp = M().convert;
  tmp.resize(static_cast<size_t>(k) * 2);
  SourceFrames(v, first, k, tmp.data());
  for (uint32_t i = 0; i < k; ++i) {
    acc[2 * i] += tmp[2 * i] * v.gain_left;
    acc[2 * i + 1] += tmp[2 * i + 1] * v.gain_right;
  }
}

// The resampler's input: the next source frames of the playing voice (the
// cursor counts frames handed over, with loops, wraps, segment
// notifications and the one-shot end at their exact frames). None once
// it stopped: the resampler then plays out what it holds.
size_t FeedResampler(void* state, soxr_in_t* data, size_t requested) {
  VoiceRec& v = *static_cast<VoiceRec*>(state);
  const uint32_t want = static_cast<uint32_t>(std::min<size_t>(requested, kFeedFrames));
  v.feed.resize(static_cast<size_t>(kFeedFrames) * v.conv_channels);
  uint32_t got = 0;
  if (v.playing) {
    got = Advance(v, want, [&](uint32_t first, uint32_t k, uint32_t done) {
      SourceFrames(v, first, k, v.feed.data() + static_cast<size_t>(done) * v.conv_channels);
      v.runs.push_back({v.fed + done, first, k, v.logical});
    });
  }
  v.fed += got;
  *data = v.feed.data();
  return got;
}

void ClearStream(VoiceRec& v) {
  if (v.resampler) {
    soxr_clear(v.resampler);
    soxr_set_input_fn(v.resampler, FeedResampler, &v, kFeedFrames);
  }
  v.draining = false;
  v.fed = v.pulled = 0;
  v.runs.clear();
}

// A voice at another rate: its output comes from its resampler, which
// pulls source frames as it needs them; after the input ended the
// resampler's last frames play to the exact converted length.
void MixConverted(VoiceRec& v, uint32_t n, float* acc) {
  std::vector<float>& tmp = M().convert;
  tmp.resize(static_cast<size_t>(n) * v.conv_channels);
  const size_t got = soxr_output(v.resampler, tmp.data(), n);
  v.pulled += got;
  const float gl = v.gain_left, gr = v.gain_right;
  if (v.conv_channels == 1) {
    for (size_t i = 0; i < got; ++i) {
      acc[2 * i] += tmp[i] * gl;
      acc[2 * i + 1] += tmp[i] * gr;
    }
  } else {
    for (size_t i = 0; i < got; ++i) {
      acc[2 * i] += tmp[2 * i] * gl;
      acc[2 * i + 1] += tmp[2 * i + 1] * gr;
    }
  }
  if (!v.playing) {
    if (got < n) {
      ClearStream(v);
      return;
    }
    v.draining = true;
  }
  const uint64_t h = HeardIndex(v);
  while (!v.runs.empty() && v.runs.front().at + v.runs.front().count <= h) v.runs.pop_front();
}

void MixPush(VoiceRec& v, uint32_t n, float* acc) {
  const uint32_t k = std::min(n, v.Queued());
  const int16_t* s = v.queue.data() + v.queue_head;
  const float gl = v.gain_left, gr = v.gain_right;
  for (uint32_t i = 0; i < k; ++i) {
    acc[2 * i] += s[2 * i] * gl;
    acc[2 * i + 1] += s[2 * i + 1] * gr;
  }
  v.queue_head += static_cast<size_t>(k) * 2;
  v.consumed += k;
  if (v.queue_head == v.queue.size()) {
    v.queue.clear();
    v.queue_head = 0;
  } else if (v.queue_head > 65536 && v.queue_head * 2 > v.queue.size()) {
    v.queue.erase(v.queue.begin(), v.queue.begin() + static_cast<std::ptrdiff_t>(v.queue_head));
    v.queue_head = 0;
  }
  NotifyChange();
}

void MixVoice(VoiceRec& v, uint32_t n, float* acc) {
  if (v.push) {
    if (v.playing) MixPush(v, n, acc);
    return;
  }
  if (!v.playing && !v.draining) return;
  if (v.resampler) {
    MixConverted(v, n, acc);
    return;
  }
  if (v.format.channels > 2) {
    Advance(v, n, [&](uint32_t first, uint32_t k, uint32_t done) { MixDownmixed(v, first, k, acc + 2 * done); });
    return;
  }
  Advance(v, n, [&](uint32_t first, uint32_t k, uint32_t done) { MixDirect(v, first, k, acc + 2 * done); });
}

// Headless: waits (real time) until every held push voice has the frames
// of this render.
void WaitForHeldVoices(std::unique_lock<std::mutex>& lock, uint32_t n) {
  if (CurrentBackend() != Backend::Headless) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadlessWaitMs);
  M().cv.wait_until(lock, deadline, [n] {
    for (auto& [id, v] : M().voices) {
      if (v->push && v->hold && v->playing && v->Queued() < n) return false;
    }
    return true;
  });
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WaveHeader(uint8_t* h, uint64_t frames) {
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(frames * 4, 0xFFFFFFFFull - 36));
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  h[20] = 1; h[21] = 0;  // PCM
  h[22] = 2; h[23] = 0;  // stereo
  PutLe32(h + 24, kMixerRate);
  PutLe32(h + 28, kMixerRate * 4);
  h[32] = 4; h[33] = 0;  // block align
  h[34] = 16; h[35] = 0;  // bits
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, data);
}

// Both under the lock.
void RenderLocked(std::unique_lock<std::mutex>& lock, int16_t* out, uint32_t n) {
  WaitForHeldVoices(lock, n);
  MixerState& m = M();
  m.acc.assign(static_cast<size_t>(n) * 2, 0.0f);
  float* acc = m.acc.data();
  for (auto& [id, v] : m.voices) MixVoice(*v, n, acc);
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time, held and truncated as below.
  const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f);
  for (; i + 8 <= static_cast<size_t>(n) * 2; i += 8) {
    const __m128i a = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i), bottom), top));
    const __m128i b = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i + 4), bottom), top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < static_cast<size_t>(n) * 2; ++i) {
    const float x = std::min(32767.0f, std::max(-32768.0f, acc[i]));
    out[i] = static_cast<int16_t>(x);
  }
  if (m.capture) {
    if (std::fwrite(out, 4, n, m.capture) != n) m.capture_failed = true;
    m.captured_frames += n;
  }
  if (m.sink) m.sink(out, n, m.sink_user);
}

bool AnyVoicePlaying() {
  for (auto& [id, v] : M().voices) {
    if (v->playing || v->draining) return true;
  }
  return false;
}

// ---- SDL device and the real-time null output --------------------------

void DeviceCallback(void*, Uint8* stream, int len) {
  std::unique_lock<std::mutex> lock(M().mu);
  RenderLocked(lock, reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
}

// Renders in real time while no device is heard (none was found, or it
// was removed), so sounds still end and voice waits finish.
void PumpLoop() {
  MixerState& m = M();
  bool announced = m.device == 0;
  auto base = std::chrono::steady_clock::now();
  uint64_t done = 0;
  std::vector<int16_t> scratch(kMixerBlockFrames * 2);
  while (!m.pump_stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    if (m.device != 0 && SDL_GetAudioDeviceStatus(m.device) != SDL_AUDIO_STOPPED) {
      base = std::chrono::steady_clock::now();
      done = 0;
      continue;
    }
    if (!announced) {
      std::fprintf(stderr, "sound: the audio device is gone; sound continues unheard\n");
      announced = true;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - base).count();
    const uint64_t due = static_cast<uint64_t>(us) * kMixerRate / 1000000;
    std::unique_lock<std::mutex> lock(m.mu);
    while (done < due) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(due - done, kMixerBlockFrames));
      RenderLocked(lock, scratch.data(), n);
      done += n;
    }
  }
}

bool OpenSdlOutput() {
  MixerState& m = M();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    m.audio_subsystem = true;
    SDL_AudioSpec want{}, have{};
    want.freq = kMixerRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kMixerBlockFrames;
    want.callback = DeviceCallback;
    m.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (m.device == 0) std::fprintf(stderr, "sound: no audio device (%s); sound plays unheard\n", SDL_GetError());
  m.pump_stop = false;
  m.pump = std::thread(PumpLoop);
  if (m.device != 0) SDL_PauseAudioDevice(m.device, 0);
  return true;
}

void CloseSdlOutput() {
  MixerState& m = M();
  if (m.pump.joinable()) {
    m.pump_stop = true;
    m.pump.join();
  }
  if (m.device != 0) {
    SDL_CloseAudioDevice(m.device);
    m.device = 0;
  }
  if (m.audio_subsystem) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m.audio_subsystem = false;
  }
}

void FreeVoice(VoiceRec& v) {
  if (v.resampler) soxr_delete(v.resampler);
  v.resampler = nullptr;
}

// A resampler from the voice's rate to the output's: 20-bit quality with
// linear phase (so output frame j lies at source time j x rate / 44100
// and a sound lasts exactly its converted length), on this thread.
bool MakeResampler(VoiceRec& v) {
  v.conv_channels = v.format.channels == 1 ? 1 : 2;
  if (v.format.samples_per_sec == kMixerRate) return true;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  v.resampler = soxr_create(v.format.samples_per_sec, kMixerRate, v.conv_channels, &error, &io, &quality, &runtime);
  if (error || !v.resampler) {
    FreeVoice(v);
    return false;
  }
  return soxr_set_input_fn(v.resampler, FeedResampler, &v, kFeedFrames) == nullptr;
}

}  // namespace

// ---- the device ------------------------------------------------------------

bool MixerOpen() {
  if (MixerIsOpen()) MixerClose();
  if (CurrentBackend() == Backend::Sdl && !OpenSdlOutput()) return false;
  std::lock_guard<std::mutex> lock(M().mu);
  M().open = true;
  return true;
}

void MixerClose() {
  CloseSdlOutput();
  std::lock_guard<std::mutex> lock(M().mu);
  for (auto& [id, v] : M().voices) FreeVoice(*v);
  M().voices.clear();
  M().open = false;
  NotifyChange();
}

bool MixerIsOpen() {
  std::lock_guard<std::mutex> lock(M().mu);
  return M().open;
}

bool MixerHasDevice() { return M().device != 0 && SDL_GetAudioDeviceStatus(M().device) != SDL_AUDIO_STOPPED; }

// ---- sound buffers -----------------------------------------------------------

bool MixerFormatAccepted(const WaveFormat& f, uint32_t bytes) {
  static const uint8_t kPcmSubFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  if (f.format_tag == kWaveFormatExtensible) {
    if (f.extension_size < 22 || std::memcmp(f.sub_format, kPcmSubFormat, 16) != 0) return false;
  } else if (f.format_tag != kWaveFormatPcm) {
    return false;
  }
  if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return false;
  if (f.channels < 1 || f.channels > 8) return false;
  if (f.block_align != f.channels * f.bits_per_sample / 8) return false;
  // The rates a sound device takes for a secondary buffer. Far outside
  // them a damaged header would have one render pull millions of source
  // frames per output block, holding the mixer (and the frame) for seconds.
  if (f.samples_per_sec < kMinBufferRate || f.samples_per_sec > kMaxBufferRate) return false;
  return bytes >= kMinBufferBytes && bytes <= kMaxBufferBytes;
}

Voice MixerCreateBuffer(const WaveFormat& format, uint32_t bytes, bool silent) {
  if (!MixerFormatAccepted(format, bytes)) return 0;
  auto v = std::make_unique<VoiceRec>();
  v->format = format;
  v->bytes = bytes;
  v->frames = bytes / format.block_align;
  if (v->frames == 0) return 0;
  SetDownmix(*v);
  if (!Direct(*v) && !MakeResampler(*v)) {
    FreeVoice(*v);
    return 0;
  }
  const size_t words = (static_cast<size_t>(bytes) + 1) / 2;
  if (!silent) {
    v->store.resize(words);
  } else {
    v->store.assign(words, 0);
    if (format.bits_per_sample == 8) std::memset(v->store.data(), 0x80, bytes);
  }
  UpdateGains(*v);
  std::lock_guard<std::mutex> lock(M().mu);
  if (!M().open) {
    FreeVoice(*v);
    return 0;
  }
  const Voice id = M().next_id++;
  M().voices.emplace(id, std::move(v));
  return id;
}

void MixerRelease(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  auto it = M().voices.find(voice);
  if (it == M().voices.end()) return;
  FreeVoice(*it->second);
  M().voices.erase(it);
  NotifyChange();
}

namespace {
// Copies between a buffer and the caller at a byte offset, wrapping once.
uint32_t CopyWrapped(Voice voice, uint32_t offset, uint8_t* outside, uint32_t size, bool to_buffer) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v || offset >= v->bytes || size > v->bytes) return 0;
  const uint32_t first = std::min(size, v->bytes - offset);
  uint8_t* base = v->Bytes();
  if (to_buffer) {
    std::memcpy(base + offset, outside, first);
    std::memcpy(base, outside + first, size - first);
  } else {
    std::memcpy(outside, base + offset, first);
    std::memcpy(outside + first, base, size - first);
  }
  return size;
}
}  // namespace

uint32_t MixerWrite(Voice voice, uint32_t offset, const void* data, uint32_t size) {
  if (!data && size) return 0;
  return CopyWrapped(voice, offset, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), size, true);
}

uint8_t* MixerBufferBytes(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  return v && !v->playing ? v->Bytes() : nullptr;
}

uint32_t MixerRead(Voice voice, uint32_t offset, void* dest, uint32_t size) {
  if (!dest && size) return 0;
  return CopyWrapped(voice, offset, static_cast<uint8_t*>(dest), size, false);
}

bool MixerPlay(Voice voice, bool looping) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  v->looping = looping;
  if (v->draining) ClearStream(*v);
  v->playing = true;
  return true;
}

bool MixerStop(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  v->playing = false;
  ClearStream(*v);
  NotifyChange();
  return true;
}

bool MixerIsPlaying(Voice voice, bool* playing) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  // A converted one-shot still sounds while its tail plays.
  if (playing) *playing = v->playing || v->draining;
  return true;
}

bool MixerGetCursor(Voice voice, uint32_t* frame) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  if (frame) *frame = HeardCursor(*v);
  return true;
}

bool MixerSetCursor(Voice voice, uint32_t frame) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v || frame >= v->frames) return false;
  v->cursor = frame;
  return true;
}

bool MixerSetVolume(Voice voice, int32_t volume) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  v->volume = std::clamp(volume, kVolumeMin, kVolumeMax);
  UpdateGains(*v);
  return true;
}

bool MixerGetVolume(Voice voice, int32_t* volume) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  if (volume) *volume = v->volume;
  return true;
}

bool MixerSetPan(Voice voice, int32_t pan) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  v->pan = std::clamp(pan, kPanLeft, kPanRight);
  UpdateGains(*v);
  return true;
}

bool MixerGetPan(Voice voice, int32_t* pan) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v) return false;
  if (pan) *pan = v->pan;
  return true;
}

bool MixerSetLoop(Voice voice, int32_t start, int32_t end) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  if (end > 0 && static_cast<uint32_t>(end) > v->frames) return false;
  v->loop_start = start;
  v->loop_end = end;
  return true;
}

bool MixerSetPositionRule(Voice voice, const PositionRule& rule) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  v->rule = rule;
  return true;
}

bool MixerSetLogicalPosition(Voice voice, int32_t position) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  // What was fed and not yet heard goes on from the new position.
  const int32_t shift = static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(HeardLogical(*v)));
  for (FedRun& r : v->runs) r.logical = static_cast<int32_t>(static_cast<uint32_t>(r.logical) + static_cast<uint32_t>(shift));
  v->logical = position;
  return true;
}

bool MixerGetLogicalPosition(Voice voice, int32_t* position) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  if (position) *position = HeardLogical(*v);
  return true;
}

// ---- segment notifications ---------------------------------------------------

bool MixerSetSegments(Voice voice, uint32_t count) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v || count > kMaxSegments || (count && v->frames % count != 0)) return false;
  v->seg_count = count;
  v->seg_frames = count ? v->frames / count : 0;
  v->seg_free = count;
  v->underruns = 0;
  v->write_offset = 0;
  v->seg_started = false;
  v->seg_interrupt = false;
  NotifyChange();
  return true;
}

bool MixerTakeSegment(Voice voice, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(M().mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    VoiceRec* v = FindBuffer(voice);
    if (!v || v->seg_count == 0) return false;
    if (v->seg_interrupt) {
      v->seg_interrupt = false;
      return false;
    }
    if (v->seg_free > 0) {
      --v->seg_free;
      NotifyChange();  // a pacing wait may be watching the busy count
      return true;
    }
    ++v->seg_waiters;
    NotifyChange();  // a pacing wait may be watching for this
    const bool timed_out = M().cv.wait_until(lock, deadline) == std::cv_status::timeout;
    v = FindBuffer(voice);
    if (!v) return false;
    --v->seg_waiters;
    if (timed_out && v->seg_free == 0) return false;
  }
}

uint32_t MixerSegmentWrite(Voice voice, const void* data, uint32_t size, uint32_t* offset, bool* started_now) {
  if (started_now) *started_now = false;
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v || !data || size > v->bytes || v->write_offset >= v->bytes) return 0;
  const uint32_t at = v->write_offset;
  const uint32_t first = std::min(size, v->bytes - at);
  std::memcpy(v->Bytes() + at, data, first);
  std::memcpy(v->Bytes(), static_cast<const uint8_t*>(data) + first, size - first);
  v->write_offset = static_cast<uint32_t>((static_cast<uint64_t>(at) + size) % v->bytes);
  if (offset) *offset = at;
  NotifyChange();
  if (!v->seg_started) {
    v->seg_started = true;
    v->looping = true;
    if (v->draining) ClearStream(*v);
    v->playing = true;
    if (started_now) *started_now = true;
  }
  return size;
}

bool MixerSegmentStarted(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  return v && v->seg_started;
}

bool MixerSegmentRestart(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  v->seg_started = false;
  v->write_offset = 0;
  return true;
}

bool MixerInterruptSegmentWait(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  v->seg_interrupt = true;
  NotifyChange();
  return true;
}

uint32_t MixerSegmentsBusy(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v || !v->seg_count || !v->seg_started || !v->playing) return 0;
  return v->seg_count - v->seg_free;
}

bool MixerSegmentWaiterBlocked(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  return v && v->seg_waiters > 0 && v->seg_free == 0 && !v->seg_interrupt;
}

uint64_t MixerChangeCount() {
  std::lock_guard<std::mutex> lock(M().mu);
  return M().changes;
}

void MixerWaitForChange(uint64_t seen, uint32_t timeout_us) {
  std::unique_lock<std::mutex> lock(M().mu);
  M().cv.wait_for(lock, std::chrono::microseconds(timeout_us), [seen] { return M().changes != seen; });
}

void MixerSetRenderGate(void (*gate)(bool settle)) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().gate = gate;
}

bool MixerSegmentState(Voice voice, uint32_t* free_count, uint32_t* underruns) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = FindBuffer(voice);
  if (!v) return false;
  if (free_count) *free_count = v->seg_free;
  if (underruns) *underruns = v->underruns;
  return true;
}

// ---- push voices ---------------------------------------------------------------

Voice MixerCreatePushVoice() {
  auto v = std::make_unique<VoiceRec>();
  v->push = true;
  v->format = PcmFormat(2, 16, kMixerRate);
  UpdateGains(*v);
  std::lock_guard<std::mutex> lock(M().mu);
  if (!M().open) return 0;
  const Voice id = M().next_id++;
  M().voices.emplace(id, std::move(v));
  return id;
}

uint32_t MixerPush(Voice voice, const int16_t* frames, uint32_t count) {
  if (!frames) return 0;
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v || !v->push) return 0;
  v->queue.insert(v->queue.end(), frames, frames + static_cast<size_t>(count) * 2);
  NotifyChange();
  return count;
}

uint32_t MixerPushQueued(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  return v && v->push ? v->Queued() : 0;
}

uint64_t MixerPushConsumed(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  return v && v->push ? v->consumed : 0;
}

bool MixerPushClear(Voice voice) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v || !v->push) return false;
  v->queue.clear();
  v->queue_head = 0;
  return true;
}

bool MixerPushSetHold(Voice voice, bool hold) {
  std::lock_guard<std::mutex> lock(M().mu);
  VoiceRec* v = Find(voice);
  if (!v || !v->push) return false;
  v->hold = hold;
  NotifyChange();
  return true;
}

// ---- stepping and capture ---------------------------------------------------------

void MixerRender(int16_t* out, uint32_t frames) {
  std::unique_lock<std::mutex> lock(M().mu);
  while (frames > 0) {
    const uint32_t n = std::min(frames, kMixerBlockFrames);
    RenderLocked(lock, out, n);
    out += static_cast<size_t>(n) * 2;
    frames -= n;
  }
}

void MixerClockMoved(uint64_t ms) {
  MixerState& m = M();
  const uint64_t target = ms * 441 / 10;
  std::unique_lock<std::mutex> lock(m.mu);
  if (m.gate && target > m.rendered) {
    void (*gate)(bool) = m.gate;
    lock.unlock();
    gate(false);
    lock.lock();
  }
  if (target <= m.rendered) {
    m.rendered = target;  // a clock set back starts over from there
    return;
  }
  if (!m.capture && !m.sink && !AnyVoicePlaying()) {
    m.rendered = target;  // nothing to hear or keep
    return;
  }
  int16_t block[kMixerBlockFrames * 2];
  while (m.rendered < target) {
    if (m.gate) {
      void (*gate)(bool) = m.gate;
      lock.unlock();
      gate(false);
      lock.lock();
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(target - m.rendered, kMixerBlockFrames));
    RenderLocked(lock, block, n);
    m.rendered += n;
    if (!m.capture && !m.sink && !AnyVoicePlaying()) m.rendered = target;
  }
  // What the last block freed is refilled before the frame goes on.
  if (m.gate) {
    void (*gate)(bool) = m.gate;
    lock.unlock();
    gate(true);
  }
}

uint64_t MixerRenderedFrames() {
  std::lock_guard<std::mutex> lock(M().mu);
  return M().rendered;
}

void MixerResetOutput() {
  std::lock_guard<std::mutex> lock(M().mu);
  M().rendered = 0;
}

bool MixerCaptureToFile(const std::string& utf8_path) {
  MixerCloseCapture();
  FILE* f = std::fopen(utf8_path.c_str(), "wb");
  if (!f) return false;
  uint8_t header[44];
  WaveHeader(header, 0);
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    std::fclose(f);
    return false;
  }
  std::lock_guard<std::mutex> lock(M().mu);
  M().capture = f;
  M().captured_frames = 0;
  M().capture_failed = false;
  return true;
}

bool MixerCloseCapture() {
  std::lock_guard<std::mutex> lock(M().mu);
  MixerState& m = M();
  if (!m.capture) return !m.capture_failed;
  uint8_t header[44];
  WaveHeader(header, m.captured_frames);
  bool ok = !m.capture_failed;
  if (std::fseek(m.capture, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, m.capture) != sizeof header)
    ok = false;
  if (std::fclose(m.capture) != 0) ok = false;
  m.capture = nullptr;
  m.capture_failed = !ok;
  return ok;
}

void MixerSetSink(MixerSink sink, void* user) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().sink = sink;
  M().sink_user = user;
}

}  // namespace kv::platform
