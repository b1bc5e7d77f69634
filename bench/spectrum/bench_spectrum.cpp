// kelvarin-bench-spectrum: prints "ratio NAME OURS_MS REF_MS RATIO".
// - dst32768: SineTransform(32768, -1) against an FFTW_MEASURE plan of
//   RODFT10 of that size on the same data.
// - analyse_stereo: one AnalyseSpectrum of a 16-bit stereo channel
//   against a 16 ms logic frame.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/mixer.h"
#include "platform/platform.h"
#include "sound/sound.h"

namespace {

// Times one in-place sine transform and one spectrum analysis on a headless platform. main fills
// the shared input, builds the FFTW plan over its two buffers and loads channel 3 with sound
// before anything is timed. The registered benchmarks run first. Ten rounds of BatchMs then keep
// the best time of each function, and those times give the printed ratios.
constexpr int kN = 32768;
std::vector<float> g_input(kN);
std::vector<float> g_data(kN);
float* g_in = nullptr;
float* g_out = nullptr;
fftwf_plan g_measured = nullptr;

// The transform overwrites g_data, so the input is copied in afresh on each call; without that,
// each run would transform the previous result.
void Ours() {
  std::copy(g_input.begin(), g_input.end(), g_data.begin());
  kv::SineTransform(kN, -1, g_data.data());
  benchmark::DoNotOptimize(g_data.data());
}

// The plan is bound to g_in and g_out. The copy puts the same overhead into this time as into that
// of Ours.
void Reference() {
  std::copy(g_input.begin(), g_input.end(), g_in);
  fftwf_execute(g_measured);
  benchmark::DoNotOptimize(g_out);
}

void Analyse() { kv::AnalyseSpectrum(3, 1.0f); }

// Milliseconds of one call: the fastest of batches of about 5 ms.
double BatchMs(void (*f)()) {
  using Clock = std::chrono::steady_clock;
  int n = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The batch doubles until it lasts 5 ms: a 0.3 ms call gives 4.8 ms at n = 16, so n = 32 is
    // run and its 9.6 ms divided by 32. The cap of 65536 calls ends the loop for very quick
    // functions.
    if (ms >= 5.0 || n >= 1 << 16) return ms / n;
    n *= 2;
  }
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_Measured(benchmark::State& state) {
  for (auto _ : state) Reference();
}
void BM_Analyse(benchmark::State& state) {
  for (auto _ : state) Analyse();
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Measured)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Analyse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  static int window = 0;
  if (!kv::DSLcreate(&window, 2048)) return 1;
  for (int i = 0; i < kN; ++i) g_input[i] = static_cast<float>(std::sin(i * 0.137) + 0.3 * std::sin(i * 0.011));
  g_in = static_cast<float*>(fftwf_malloc(sizeof(float) * kN));
  g_out = static_cast<float*>(fftwf_malloc(sizeof(float) * kN));
  // FFTW_MEASURE overwrites both arrays while planning, so real data may only go in afterwards;
  // Reference copies it in on each call.
  g_measured = fftwf_plan_r2r_1d(kN, g_in, g_out, FFTW_RODFT10, FFTW_MEASURE);
  // A 16-bit stereo channel with capture on and a full ring of sound.
  kv::SpectrumCaptureSwitch[3] = 1;
  kv::SoundChannels[3].format = kv::platform::PcmFormat(2, 16, 44100);
  // 524288 bytes at 4 bytes a stereo frame are 131072 frames, about 3 seconds at 44100 Hz.
  kv::SoundChannels[3].data_size = 8 * 65536;
  kv::DSLcreateStreamBuffer(3);
  std::vector<int16_t> pcm(8 * 65536 / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(12000 * std::sin(i * 0.07));
  kv::AppendSampleHistory(3, 0, pcm.data(), 8 * 65536);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  double ours = 1e30, ref = 1e30, analyse = 1e30;
  // The three functions take turns within a round, so a busy spell on the machine is less likely
  // to spoil just one of them.
  for (int round = 0; round < 10; ++round) {
    ours = std::min(ours, BatchMs(Ours));
    ref = std::min(ref, BatchMs(Reference));
    analyse = std::min(analyse, BatchMs(Analyse));
  }
  std::printf("ratio dst32768 %.4f %.4f %.3f\n", ours, ref, ours / ref);
  // The reference is the constant 16 ms, so the last number is the share of a frame: 0.8 ms prints
  // 0.0500.
  std::printf("ratio analyse_stereo %.4f %.4f %.4f\n", analyse, 16.0, analyse / 16.0);
  std::fflush(stdout);
  fftwf_destroy_plan(g_measured);
  fftwf_free(g_in);
  fftwf_free(g_out);
  kv::DSLrelease();
  benchmark::Shutdown();
  return 0;
}
