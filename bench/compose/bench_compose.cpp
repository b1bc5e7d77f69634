// Time to compose one full frame of display objects into the screen page
// (draw list, sort, page pass, overlay pass, dirty flags), without the
// present. Besides the benchmark table it prints "frame_ms VALUE".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/compose/compose_scene.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "render/render.h"
#include "script/script.h"

namespace {

using namespace kv;

using benchscene::ComposeFrame;
using benchscene::SetUpScene;

void BM_ComposeTypicalFrame(benchmark::State& state) {
  for (auto _ : state) {
    ComposeFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComposeTypicalFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetUpScene();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  constexpr int kFrames = 200;
  ComposeFrame();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) ComposeFrame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("frame_ms %.3f\n", ms / kFrames);
  benchmark::Shutdown();
  return 0;
}
