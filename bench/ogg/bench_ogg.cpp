// kelvarin-bench-ogg: prints "ratio NAME OURS_MS REF_MS RATIO" on a 60 s
// 44100 Hz stereo Vorbis file (quality 0.4, tones and noise) encoded at
// start and held in memory.
// - ogg_stream: the stream path (decode thread, sink, mixer buffer, the
//   output pulled as fast as it goes, to the end) against vorbisfile's own
//   loop (ov_open_callbacks on the same bytes, ov_read of 8192 bytes).
// - ogg_whole: DecodeStreamToChannel against the same loop.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "demo/ogg_encode.h"
#include "platform/headless.h"
#include "platform/mixer.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "sound/streams.h"

namespace {

std::vector<uint8_t> g_ogg;

std::vector<uint8_t> MakeMusic() {
  const uint32_t frames = 44100 * 60;
  std::vector<int16_t> s(frames * 2);
  uint32_t seed = 1;
  for (uint32_t i = 0; i < frames; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double noise = static_cast<int32_t>((seed >> 16) & 0x7FF) - 1024;
    const double t = i / 44100.0;
    const double tone = 6000 * std::sin(2 * 3.14159265 * 440 * t) + 3000 * std::sin(2 * 3.14159265 * 660 * t);
    s[2 * i] = static_cast<int16_t>(tone + noise);
    s[2 * i + 1] = static_cast<int16_t>(tone * 0.7 - noise);
  }
  return kv::oggenc::Encode(s, 2, 44100, 0.4f);
}

struct Mem {
  const uint8_t* p;
  size_t size, pos;
};
size_t MemRead(void* d, size_t s, size_t n, void* src) {
  auto* m = static_cast<Mem*>(src);
  const size_t k = std::min(s * n, m->size - m->pos);
  std::memcpy(d, m->p + m->pos, k);
  m->pos += k;
  return k / s;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<Mem*>(src);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->size);
  m->pos = static_cast<size_t>(std::clamp<int64_t>(base + off, 0, static_cast<int64_t>(m->size)));
  return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<Mem*>(src)->pos); }

// vorbisfile's own loop: the reference.
void PlainLoop() {
  Mem m{g_ogg.data(), g_ogg.size(), 0};
  OggVorbis_File vf;
  const ov_callbacks cb = {MemRead, MemSeek, nullptr, MemTell};
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) < 0) return;
  static char scratch[8192];
  int section = 0;
  while (ov_read(&vf, scratch, sizeof scratch, 0, 2, 1, &section) > 0) benchmark::DoNotOptimize(scratch[0]);
  ov_clear(&vf);
}

// The stream path to its end: the music opened and played on a stream
// channel, the headless null device stepped as fast as it goes (each block
// waits until the decoder has filled what it can).
void StreamPath() {
  kv::OpenStreamChannel(4, "music.ogg");
  kv::PlayStreamChannel(4, "music.ogg", -1, -1, 100, 100);
  kv::OggStream* stream = kv::ChannelStream(4);
  while (stream && !stream->ThreadEnded()) kv::platform::HeadlessAdvanceClock(100);
  kv::CloseStreamChannel(4);
}

void WholePath() {
  kv::OggStream stream;
  stream.OpenImage(g_ogg.data(), static_cast<uint32_t>(g_ogg.size()));
  stream.DecodeToChannel(5);
}

double Ms(void (*f)()) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Plain(benchmark::State& state) {
  for (auto _ : state) PlainLoop();
}
void BM_Stream(benchmark::State& state) {
  for (auto _ : state) StreamPath();
}
void BM_Whole(benchmark::State& state) {
  for (auto _ : state) WholePath();
}
BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Whole)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  static int window = 0;
  if (!kv::DSLcreate(&window, 2048)) return 1;
  g_ogg = MakeMusic();
  // The music as a file of a scratch game folder (read into memory by
  // each open).
  const std::string folder = "/tmp/kv-bench-ogg-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  FILE* f = std::fopen((folder + "/music.ogg").c_str(), "wb");
  if (!f || std::fwrite(g_ogg.data(), 1, g_ogg.size(), f) != g_ogg.size()) return 1;
  std::fclose(f);
  kv::platform::SetProgramFolderOverride(folder);
  kv::InitStreamSystem();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Each side alternates with the reference and keeps its fastest run.
  double stream = 1e30, whole = 1e30, ref = 1e30;
  for (int round = 0; round < 5; ++round) {
    ref = std::min(ref, Ms(PlainLoop));
    stream = std::min(stream, Ms(StreamPath));
    ref = std::min(ref, Ms(PlainLoop));
    whole = std::min(whole, Ms(WholePath));
  }
  std::printf("ratio ogg_stream %.3f %.3f %.3f\n", stream, ref, stream / ref);
  std::printf("ratio ogg_whole %.3f %.3f %.3f\n", whole, ref, whole / ref);
  std::fflush(stdout);
  kv::ShutdownStreamSystem();
  kv::DSLrelease();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
