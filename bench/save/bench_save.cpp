// kelvarin-bench-save: save-file writes on a disk-backed folder
// (KV_BENCH_DIR, default under the build tree), each against its peer
// measured in the same run and folder, printed as
// "ratio NAME OURS_MS REFERENCE_MS RATIO".
//   global_save: WriteGlobalSave with its flush, against a plain write +
//   fsync + rename of 7628 bytes.
//   page_start_full: the snapshot refresh of a full page start on the save
//   scene (64 saved objects with scripts in one module, 8 listed 256 x 256
//   surfaces, a 4000-entry page log, an 800 x 600 thumbnail source),
//   against a memcpy of 301156 bytes plus one read pass over the source.
//   page_start_continuation: the log blocks alone against a memcpy of
//   their 40004 bytes.
//   slot_save: a page-start snapshot and ISave of slot 3 against a plain
//   write + fsync + rename of 301188 bytes; slot_load: LoadPendingSlot
//   (read, descramble, check, pre-flight, restore) against a plain read of
//   the file; slot_roundtrip: both against write + fsync + rename + read.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/script.h"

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

void BM_GlobalSave(benchmark::State& state) {
  for (auto _ : state) OursGlobalSave();
}
BENCHMARK(BM_GlobalSave)->Unit(benchmark::kMillisecond);

void BM_GlobalSavePlainWrite(benchmark::State& state) {
  for (auto _ : state) RefGlobalSave();
}
BENCHMARK(BM_GlobalSavePlainWrite)->Unit(benchmark::kMillisecond);

// ---- page start ---------------------------------------------------------------

constexpr int32_t kSourceSurface = 20;

void SetUpSaveScene() {
  if (!kv::DXGLcreate(nullptr, 800, 600, 32, 0x300)) std::abort();
  kv::DXGLcreateSurf(kSourceSurface, 800, 600, 0);
  kv::SnapshotSurface = kSourceSurface;
  for (int i = 0; i < 8; ++i) {
    kv::SaveSurfaceList[i] = 100 + i + 1;
    kv::DXGLcreateSurf(100 + i, 256, 256, 0);
  }
  const std::string source = ":obj\nWait 1000\nJump \"obj\"\n";
  const std::vector<uint8_t> image = kv::CompileToImage(source.c_str(), source.size());
  const int32_t module = kv::BindScriptModule(0, "objs.gks");
  if (kv::InstallScriptImage(module, image.data(), image.size()) != module) std::abort();
  const uint32_t position = kv::FindLabel(module, "obj", 0);
  for (int i = 0; i < 64; ++i) {
    kv::ObjectRecord* o = kv::AllocObject(i);
    std::snprintf(o->ScriptName, sizeof o->ScriptName, "objs.gks");
    o->Module = module;
    o->CodePosition = position;
    kv::SaveObjectList[i] = static_cast<uint32_t>(i) + 1;
  }
  for (int i = 0; i < 4000; ++i) kv::PageLog.ids[i] = static_cast<uint32_t>(i % 32000);
  kv::PageLog.count = 4000;
  // The page the slots restart at: page 1 at the start of objs.gks.
  kv::InitEngineTables();
  kv::ObjectTable[kv::kMainThreadId]->Module = module;
  kv::CurrentModule = module;
  kv::CurrentThread = kv::ObjectTable[kv::kMainThreadId];
  std::snprintf(kv::FileRecordTable[0].name, sizeof kv::FileRecordTable[0].name, "objs.gks");
  kv::FileRecordTable[0].key = 1;
  kv::PageMapFileKeys[1] = 1;
  kv::CurrentPageId = 1;
}

void OursPageStartFull() {
  kv::WriteSnapshotDisplayBlocks();
  kv::WriteSnapshotLogBlocks();
  benchmark::ClobberMemory();
}

std::vector<uint8_t> g_copy(kv::kSaveStateImageSize);
volatile uint64_t g_sink = 0;

void RefPageStartFull() {
  std::memcpy(g_copy.data(), kv::SaveStateImage, g_copy.size());
  const kv::SurfaceRecord* r = kv::SurfaceTable[kSourceSurface];
  const uint8_t* p = kv::DXGLlockSurfRec(const_cast<kv::SurfaceRecord*>(r), 1);
  uint64_t sum = 0;
  for (int y = 0; y < 600; ++y) {
    const uint64_t* row = reinterpret_cast<const uint64_t*>(p + static_cast<size_t>(y) * r->Pitch);
    for (int x = 0; x < 400; ++x) sum += row[x];
  }
  g_sink = sum;
  benchmark::ClobberMemory();
}

void OursPageStartContinuation() {
  kv::WriteSnapshotLogBlocks();
  benchmark::ClobberMemory();
}

void RefPageStartContinuation() {
  std::memcpy(g_copy.data() + kv::kImageLogIds, &kv::PageLog, 40004);
  benchmark::ClobberMemory();
}

void BM_PageStartFull(benchmark::State& state) {
  for (auto _ : state) OursPageStartFull();
}
BENCHMARK(BM_PageStartFull)->Unit(benchmark::kMicrosecond);
void BM_PageStartFullMemcpy(benchmark::State& state) {
  for (auto _ : state) RefPageStartFull();
}
BENCHMARK(BM_PageStartFullMemcpy)->Unit(benchmark::kMicrosecond);
void BM_PageStartContinuation(benchmark::State& state) {
  for (auto _ : state) OursPageStartContinuation();
}
BENCHMARK(BM_PageStartContinuation)->Unit(benchmark::kMicrosecond);
void BM_PageStartContinuationMemcpy(benchmark::State& state) {
  for (auto _ : state) RefPageStartContinuation();
}
BENCHMARK(BM_PageStartContinuationMemcpy)->Unit(benchmark::kMicrosecond);

// ---- slots ------------------------------------------------------------------------

std::vector<uint8_t> g_slot_bytes(kv::kSlotFileSize, 0x3C);

void OursSlotSave() {
  OursPageStartFull();
  if (kv::SaveSlot(3) != 1) std::abort();
}
void RefSlotSave() { PlainReplace(g_dir + "/plain_slot.dat", g_slot_bytes); }

void OursSlotLoad() {
  kv::PendingRequestWord = (1u << 24) | 3;
  if (kv::LoadPendingSlot() != 1) std::abort();
}
void RefSlotLoad() {
  const int fd = ::open((g_dir + "/plain_slot.dat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  if (::read(fd, g_slot_bytes.data(), g_slot_bytes.size()) != static_cast<ssize_t>(g_slot_bytes.size())) std::abort();
  ::close(fd);
  benchmark::ClobberMemory();
}
void OursSlotRoundTrip() {
  OursSlotSave();
  OursSlotLoad();
}
void RefSlotRoundTrip() {
  RefSlotSave();
  RefSlotLoad();
}

// Each sample times `n` calls of one side, the two sides taking turns so
// that both see the same disk (the machine's other writers make single
// fsyncs vary a lot); the medians of 31 samples each.
double TimeCalls(void (*f)(), int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

void Ratio(const char* name, void (*ours)(), void (*ref)(), int n) {
  std::vector<double> o, r;
  for (int round = 0; round < 31; ++round) {
    o.push_back(TimeCalls(ours, n));
    r.push_back(TimeCalls(ref, n));
  }
  std::sort(o.begin(), o.end());
  std::sort(r.begin(), r.end());
  const double mo = o[o.size() / 2], mr = r[r.size() / 2];
  std::printf("ratio %s %.4f %.4f %.3f\n", name, mo, mr, mo / mr);
}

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
  // As a game starts: the global file of an earlier run is read, so the
  // writes may replace it.
  kv::ReadGlobalSave();
  kv::GlobalWriteEnable = 1;
  SetUpSaveScene();
  std::printf("folder: %s (%s)\n", g_dir.c_str(), FileSystemName(g_dir));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Ratio("global_save", OursGlobalSave, RefGlobalSave, 1);
  Ratio("page_start_full", OursPageStartFull, RefPageStartFull, 200);
  Ratio("page_start_continuation", OursPageStartContinuation, RefPageStartContinuation, 2000);
  Ratio("slot_save", OursSlotSave, RefSlotSave, 2);
  Ratio("slot_load", OursSlotLoad, RefSlotLoad, 20);
  Ratio("slot_roundtrip", OursSlotRoundTrip, RefSlotRoundTrip, 2);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
