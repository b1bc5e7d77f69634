// A 10 s 800 x 600 30 fps MPEG-1 clip, made with the ffmpeg command at
// start, played through a movie player on the headless backend with the
// clock unthrottled and one decoder thread: every frame decoded, converted
// to B,G,R,A and handed to the overlay presenter. Besides the benchmark
// table it prints
//   ratio movie_800x600 OURS_MS FFMPEG_MS RATIO   (against the rtime of
//     "ffmpeg -benchmark -threads 1 -i clip.mpg -an -f null -", same run)
//   ratio movie_realtime OURS_MS 10000 RATIO      (against playing time)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/headless.h"
#include "platform/movie.h"
#include "platform/platform.h"
#include "sound/sound.h"

namespace {

namespace fs = std::filesystem;
fs::path g_folder;

// Plays the clip to its end; milliseconds of real time.
double PlayOnce() {
  const auto t0 = std::chrono::steady_clock::now();
  kv::OpenMovie(0, "clip", 0, 0, 0, 800, 600, 1, 0, -1, -1);
  while (kv::MoviePlaying(0)) {
    kv::platform::HeadlessAdvanceClock(16);
    kv::PollMovies();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ffmpeg's own decode of the clip: the rtime it reports, in milliseconds.
double FfmpegOnce() {
  const std::string log = (g_folder / "ffmpeg.txt").string();
  const std::string command = "ffmpeg -nostdin -benchmark -threads 1 -i " + (g_folder / "Movie" / "clip.mpg").string() +
                              " -an -f null - >" + log + " 2>&1";
  if (std::system(command.c_str()) != 0) return 0;
  FILE* f = std::fopen(log.c_str(), "r");
  if (!f) return 0;
  char line[512];
  double rtime = 0;
  while (std::fgets(line, sizeof line, f)) {
    const char* r = std::strstr(line, "rtime=");
    if (r) rtime = std::atof(r + 6) * 1000.0;
  }
  std::fclose(f);
  return rtime;
}

void BM_Movie(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(PlayOnce());
}
BENCHMARK(BM_Movie)->Name("movie_800x600/ours")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_folder = fs::temp_directory_path() / ("kv_bench_movie_" + std::to_string(getpid()));
  fs::create_directories(g_folder / "Movie");
  const std::string make = "ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=s=800x600:r=30:d=10 -c:v mpeg1video -q:v 4 " +
                           (g_folder / "Movie" / "clip.mpg").string();
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "kelvarin-bench-movie: ffmpeg could not make the clip\n");
    return 1;
  }
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  kv::platform::SetProgramFolderOverride(g_folder.string());
  kv::platform::SetMovieDecoderThreads(1);
  kv::InitMoviePlayers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double ours = 1e30, ref = 1e30;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, PlayOnce());
    ref = std::min(ref, FfmpegOnce());
  }
  std::printf("ratio movie_800x600 %.1f %.1f %.3f\n", ours, ref, ours / ref);
  std::printf("ratio movie_realtime %.1f 10000.0 %.4f\n", ours, ours / 10000.0);
  kv::CloseAllMovies();
  benchmark::Shutdown();
  fs::remove_all(g_folder);
  return 0;
}
