// Starting a program through the launch operations (splitting, path
// resolution, file actions, the reap at the next poll) against a bare
// posix_spawn and waitpid of the same program. Besides the benchmark table
// it prints "ratio launch_spawn OURS_MS REFERENCE_MS RATIO" for 200 runs
// of /bin/true, both sides measured in this run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"
#include "screens/screens.h"

extern char** environ;

namespace {

constexpr int kRuns = 200;

void OursOnce() {
  kv::RunProcess("true", "", 1);
  // The next polls: the processor goes to the child between them.
  while (kv::LaunchedProgramsPending() > 0) {
    std::this_thread::yield();
    kv::ReapLaunchedPrograms();
  }
}

void RefOnce() {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

void BM_Ours(benchmark::State& st) {
  for (auto _ : st) OursOnce();
}
void BM_Ref(benchmark::State& st) {
  for (auto _ : st) RefOnce();
}
BENCHMARK(BM_Ours)->Name("launch_spawn/ours")->Iterations(kRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ref)->Name("launch_spawn/posix_spawn_waitpid")->Iterations(kRuns)->Unit(benchmark::kMicrosecond);

// Milliseconds for 200 runs; the sides alternate so load from other
// programs falls on both alike, and each keeps its fastest round.
double RoundMs(void (*f)()) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  kv::platform::SetProgramFolderOverride("/bin");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double ours = 1e30, ref = 1e30;
  for (int round = 0; round < 10; ++round) {
    ours = std::min(ours, RoundMs(OursOnce));
    ref = std::min(ref, RoundMs(RefOnce));
  }
  std::printf("ratio launch_spawn %.3f %.3f %.3f\n", ours, ref, ours / ref);
  benchmark::Shutdown();
  return 0;
}
