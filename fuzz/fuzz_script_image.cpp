// Loads arbitrary bytes as a compiled script module: the checks at load,
// the listing kelvarin-compile --list prints, and for an image that passes
// the checks a run of the main thread on the headless backend with every
// command family the engine registers (flow, registers, input, display,
// objects, tables, particles, text, sound, progress, events, screens),
// then one drawn frame. The fuzz build (KV_FUZZ_LIMITS) keeps surfaces and
// table blocks small, so a legal gigabyte request costs nothing here.
//
// A script may loop without yielding, so the run is bounded by a count of
// commands, not by time; a single command that holds the thread past
// kCommandSeconds is a hang and aborts with its keyword named (libFuzzer's
// -timeout catches whatever else hangs).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/input.h"
#include "display/display.h"
#include "events/events.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "render/render.h"
#include "screens/screens.h"
#include "script/compiler_list.h"
#include "script/flow_commands.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/object_record.h"
#include "script/operand_stack.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace {

constexpr int kCommandsPerRun = 20000;
constexpr int kTurnsPerRun = 64;
constexpr double kCommandSeconds = 3.0;

kv::KeywordHandler g_handlers[kv::kKeywordCount];
int g_commands = 0;
std::filesystem::path g_folder;

// Every command counts; past the bound the run flag stops the thread at its
// next step. A command that takes seconds holds the frame thread: a hang.
void Count(int keyword, kv::OperandCursor cursor) {
  if (++g_commands >= kCommandsPerRun) kv::RunFlag = 0;
  const auto start = std::chrono::steady_clock::now();
  g_handlers[keyword](cursor);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() > kCommandSeconds) {
    std::fprintf(stderr, "fuzz_script_image: %s held the thread for %.1f s\n", kv::KeywordTable[keyword].name,
                 took.count());
    std::abort();
  }
}

// One wrapper per keyword: a handler may run another keyword's handler
// through the table (the cell definitions call Call and Return), so the
// wrapper cannot go by the cursor's kind.
template <int K>
void Counted(kv::OperandCursor cursor) {
  Count(K, cursor);
}
template <int... K>
constexpr std::array<kv::KeywordHandler, sizeof...(K)> Wrappers(std::integer_sequence<int, K...>) {
  return {Counted<K>...};
}
constexpr auto kWrappers = Wrappers(std::make_integer_sequence<int, kv::kKeywordCount>());

// ShellExec starts nothing from a fuzz input.
int64_t NoSpawn(const std::string&, const std::vector<std::string>&, const std::string&, std::string* error) {
  if (error) *error = "not in the fuzz run";
  return -1;
}
kv::platform::ChildStatus NoChild(int64_t) { return {kv::platform::ChildState::Gone, 0}; }
int64_t NoDesktop(const std::string&, std::string* error) { return NoSpawn("", {}, "", error); }
constexpr kv::Launcher kNoLauncher = {NoSpawn, NoChild, NoDesktop};

// Saves, logs and settings a run writes must not reach the next input.
void UseEmptyGameFolder() {
  std::error_code ec;
  if (!std::filesystem::is_empty(g_folder, ec) || ec) {
    std::filesystem::remove_all(g_folder, ec);
    std::filesystem::create_directories(g_folder, ec);
  }
  kv::platform::HeadlessReset();
  kv::platform::SetProgramFolderOverride(g_folder.string());
}

void FreeScriptSurfaces() {
  for (int32_t n = 0; n < kv::kScriptSurfaceCount; ++n)
    if (kv::SurfaceTable[n]) kv::DXGLfreeSurf(n);
}

// The engine as a fresh start leaves it, so each input runs alone.
void ResetEngine() {
  kv::FreeAllScriptModules();
  for (int id = 0; id < kv::kObjectCount; ++id) kv::FreeObject(id);
  FreeScriptSurfaces();
  kv::ResetObjectServices();
  kv::ResetEffectParamSlots();
  kv::ResetProgressServices();
  kv::ResetFlowState();
  kv::ResetInputState();
  kv::ResetTextServices();
  kv::ResetSoundState();
  kv::ResetEventServices();
  kv::ResetScreenServices();
  std::memset(kv::RegisterFileData(), 0, sizeof(int32_t) * kv::kRegisterCount);
  std::memset(kv::LocalCellsData(), 0, sizeof(int32_t) * kv::kObjectCount * kv::kLocalCellCount);
  kv::OperandStackClear();
  kv::HandlerStatus = 0;
  kv::RunFlag = 1;
  kv::InitEngineTables();
  UseEmptyGameFolder();
}

bool Setup() {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  g_folder = std::filesystem::temp_directory_path() / ("kv-fuzz-script-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(g_folder, ec);
  UseEmptyGameFolder();
  if (kv::DXGLcreate(nullptr, 800, 600, 32, 0x300) != 1) {
    std::fprintf(stderr, "fuzz_script_image: no headless display\n");
    std::abort();
  }
  kv::SelectBlitTable();
  kv::SetLauncher(&kNoLauncher);
  kv::RegisterAllKeywordHandlers();
  for (int k = 0; k < kv::kKeywordCount; ++k) {
    g_handlers[k] = kv::KeywordTable[k].exec;
    if (g_handlers[k]) kv::KeywordTable[k].exec = kWrappers[k];
  }
  kv::InitEngineTables();
  return true;
}

void Run(int32_t module) {
  kv::FreeObject(kv::kMainThreadId);
  kv::ObjectRecord* main = kv::AllocObject(kv::kMainThreadId);
  if (!main) return;
  main->Module = module;
  kv::CurrentThreadId = kv::kMainThreadId;
  kv::CurrentThread = main;
  kv::CurrentModule = module;
  kv::RunFlag = 1;
  g_commands = 0;
  uint32_t position = kv::FindLabel(module, nullptr, 0);
  for (int turn = 0; turn < kTurnsPerRun && position != 0 && kv::RunFlag; ++turn) {
    uint32_t status = 0;
    position = kv::StepThread(position, &status);
    if (status & kv::kStatusStop) break;
  }
  kv::RunFlag = 1;
  // What the commands built is drawn once: objects, effects and tables.
  kv::BuildDrawList();
  kv::SortDrawList();
  const int page = kv::DrawPageObjects();
  kv::DrawOverlayObjects(page ? 0x80000000u : 0u);
  kv::ClearDirtyFlags();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // Exact-size copy, so the sanitizer sees a read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  kv::ListCompiledImage(bytes.data(), bytes.size());
  ResetEngine();
  const int32_t module = kv::BindScriptModule(kv::PickModuleToEvict(-1, "fuzz.gks"), "fuzz.gks");
  if (module != 0 && kv::InstallScriptImage(module, bytes.data(), bytes.size()) != 0) Run(module);
  kv::FreeAllScriptModules();
  return 0;
}
