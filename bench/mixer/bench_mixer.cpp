// kelvarin-bench-mixer: prints "ratio NAME OURS_MS REF_MS RATIO".
// - mix32: 10 s of 32 looping 16-bit stereo 44100 Hz voices (distinct
//   volumes and pans) rendered in 1024-frame blocks, against the same
//   spans summed into int32 and saturated by a plain loop.
// - mix32_realtime: the same against the 10000 ms it lasts.
// - mix32_mixed: 16 resampled (22050 Hz stereo), 8 mono and 8 8-bit
//   voices against real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/mixer.h"
#include "platform/platform.h"

namespace {

using namespace kv::platform;

constexpr uint32_t kVoices = 32;
constexpr uint32_t kVoiceFrames = 44100 * 3 + 17;  // a 3 s loop each
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kTotalFrames = kMixerRate * kSeconds;

std::vector<std::vector<int16_t>> g_sources;
std::vector<Voice> g_voices;

std::vector<int16_t> Noise(size_t samples, uint32_t seed) {
  std::vector<int16_t> s(samples);
  for (auto& v : s) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<int16_t>((seed >> 16) & 0x3FFF) - 0x2000;
  }
  return s;
}

void ReleaseVoices() {
  for (Voice v : g_voices) MixerRelease(v);
  g_voices.clear();
}

// 32 plain voices; `mixed` makes 16 of them 22050 Hz, 8 mono and 8 8-bit.
void MakeVoices(bool mixed) {
  ReleaseVoices();
  g_sources.clear();
  for (uint32_t i = 0; i < kVoices; ++i) {
    WaveFormat f = PcmFormat(2, 16, kMixerRate);
    if (mixed && i < 16) f = PcmFormat(2, 16, 22050);
    if (mixed && i >= 16 && i < 24) f = PcmFormat(1, 16, kMixerRate);
    if (mixed && i >= 24) f = PcmFormat(2, 8, kMixerRate);
    const uint32_t frames = kVoiceFrames;
    const uint32_t bytes = frames * f.block_align;
    g_sources.push_back(Noise((bytes + 1) / 2, i + 1));
    const Voice v = MixerCreateBuffer(f, bytes);
    MixerWrite(v, 0, g_sources.back().data(), bytes);
    MixerSetVolume(v, -static_cast<int32_t>(i) * 60);
    MixerSetPan(v, static_cast<int32_t>(i % 9) * 400 - 1600);
    MixerPlay(v, true);
    g_voices.push_back(v);
  }
}

std::vector<int16_t> g_out(kMixerBlockFrames * 2);

void MixTenSeconds() {
  for (uint32_t done = 0; done < kTotalFrames; done += kMixerBlockFrames) {
    MixerRender(g_out.data(), std::min(kMixerBlockFrames, kTotalFrames - done));
  }
  benchmark::DoNotOptimize(g_out.data());
}

// The limit: the same spans of the same 32 sources summed into int32 and
// saturated, with no gains, no loops and no locking.
void SumTenSeconds() {
  static std::vector<int32_t> acc(kMixerBlockFrames * 2);
  uint32_t pos = 0;
  for (uint32_t done = 0; done < kTotalFrames; done += kMixerBlockFrames) {
    const uint32_t n = std::min(kMixerBlockFrames, kTotalFrames - done);
    std::fill(acc.begin(), acc.begin() + n * 2, 0);
    for (uint32_t v = 0; v < kVoices; ++v) {
      const int16_t* s = g_sources[v].data();
      uint32_t p = pos;
      for (uint32_t i = 0; i < n; ++i) {
        acc[2 * i] += s[2 * p];
        acc[2 * i + 1] += s[2 * p + 1];
        if (++p == kVoiceFrames) p = 0;
      }
    }
    for (uint32_t i = 0; i < n * 2; ++i) g_out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    pos = (pos + n) % kVoiceFrames;
  }
  benchmark::DoNotOptimize(g_out.data());
}

double Ms(void (*f)()) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Mix32(benchmark::State& state) {
  MakeVoices(false);
  for (auto _ : state) MixTenSeconds();
}
void BM_Sum32(benchmark::State& state) {
  MakeVoices(false);
  for (auto _ : state) SumTenSeconds();
}
void BM_Mix32Mixed(benchmark::State& state) {
  MakeVoices(true);
  for (auto _ : state) MixTenSeconds();
}
BENCHMARK(BM_Mix32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mix32Mixed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  PlatformInit(Backend::Headless);
  if (!MixerOpen()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Ours and the reference alternate run by run; each keeps its fastest.
  MakeVoices(false);
  double ours = 1e30, ref = 1e30;
  for (int round = 0; round < 5; ++round) {
    ours = std::min(ours, Ms(MixTenSeconds));
    ref = std::min(ref, Ms(SumTenSeconds));
  }
  std::printf("ratio mix32 %.3f %.3f %.3f\n", ours, ref, ours / ref);
  std::printf("ratio mix32_realtime %.3f %.3f %.4f\n", ours, 10000.0, ours / 10000.0);
  MakeVoices(true);
  double mixed = 1e30;
  for (int round = 0; round < 3; ++round) mixed = std::min(mixed, Ms(MixTenSeconds));
  std::printf("ratio mix32_mixed %.3f %.3f %.4f\n", mixed, 10000.0, mixed / 10000.0);
  ReleaseVoices();
  MixerClose();
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
