// kelvarin-bench-save: save-file writes on a disk-backed folder
// (KV_BENCH_DIR, default under the build tree), each against its peer
// measured in the same run and folder, printed as
// "ratio NAME OURS_MS REFERENCE_MS RATIO".
//   global_save: WriteGlobalSave with its flush, against a plain write +
//   fsync + rename of 7628 bytes.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "progress/progress.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_dir;

// What a careful program does to replace a file by itself.
void PlainReplace(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) std::abort();
  const int dfd = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

int32_t g_counter = 0;

void OursGlobalSave() {
  kv::SetGlobalValue(0, ++g_counter);
  if (kv::FlushGlobalSave() != 1) std::abort();
}

std::vector<uint8_t> g_plain(kv::kGlobalSaveSize, 0x5A);
void RefGlobalSave() { PlainReplace(g_dir + "/plain_gbl.dat", g_plain); }

// The median of several timed runs of `n` calls, in milliseconds per call.
double Measure(void (*f)(), int n) {
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_GlobalSave(benchmark::State& state) {
  for (auto _ : state) OursGlobalSave();
}
BENCHMARK(BM_GlobalSave)->Unit(benchmark::kMillisecond);

void BM_GlobalSavePlainWrite(benchmark::State& state) {
  for (auto _ : state) RefGlobalSave();
}
BENCHMARK(BM_GlobalSavePlainWrite)->Unit(benchmark::kMillisecond);

const char* FileSystemName(const std::string& dir) {
  struct statfs s;
  if (::statfs(dir.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("KV_BENCH_DIR");
  g_dir = env && env[0] ? env : KV_BENCH_DEFAULT_DIR;
  std::error_code ec;
  fs::create_directories(g_dir, ec);
  g_dir = fs::absolute(g_dir, ec).string();
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  kv::platform::SetProgramFolderOverride(g_dir);
  kv::ResetProgressServices();
  kv::GlobalWriteEnable = 1;
  std::printf("folder: %s (%s)\n", g_dir.c_str(), FileSystemName(g_dir));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Interleaved so that both sides see the same disk.
  double ours = 0, ref = 0;
  for (int round = 0; round < 3; ++round) {
    ours += Measure(OursGlobalSave, 20);
    ref += Measure(RefGlobalSave, 20);
  }
  std::printf("ratio global_save %.4f %.4f %.3f\n", ours / 3, ref / 3, ours / ref);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
