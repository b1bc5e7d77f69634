// Loads arbitrary bytes as a compiled script module: the checks at load,
// the listing kelvarin-compile --list prints, and for an image that passes
// the checks a run of the main thread on the headless backend with the
// script engine's own commands. A script may loop without yielding, so the
// run is bounded by a count of commands, not by time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/platform.h"
#include "script/compiler_list.h"
#include "script/flow_commands.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/object_record.h"
#include "script/script.h"

namespace {

constexpr int kCommandsPerRun = 20000;
constexpr int kTurnsPerRun = 64;

kv::KeywordHandler g_handlers[kv::kKeywordCount];
int g_commands = 0;
std::string g_folder;

// Every command counts; past the bound the run flag stops the thread at its
// next step.
void CountedCommand(kv::OperandCursor cursor) {
  if (++g_commands >= kCommandsPerRun) kv::RunFlag = 0;
  g_handlers[cursor.kind](cursor);
}

void UseEmptyGameFolder() {
  kv::platform::HeadlessReset();
  kv::platform::SetProgramFolderOverride(g_folder);
}

bool Setup() {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  // Other script files are looked for in an empty folder.
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kv-fuzz-script-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder, ec);
  g_folder = folder.string();
  UseEmptyGameFolder();
  kv::RegisterFlowHandlers();
  for (int k = 0; k < kv::kKeywordCount; ++k) {
    g_handlers[k] = kv::KeywordTable[k].exec;
    if (g_handlers[k]) kv::KeywordTable[k].exec = CountedCommand;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  static int runs = 0;
  // The headless box log grows with every message box a script raises.
  if (++runs % 4096 == 0) UseEmptyGameFolder();
  // Exact-size copy, so the sanitizer sees a read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  kv::ListCompiledImage(bytes.data(), bytes.size());
  kv::FreeAllScriptModules();
  const int32_t module = kv::BindScriptModule(kv::PickModuleToEvict(-1, "fuzz.gks"), "fuzz.gks");
  if (module != 0 && kv::InstallScriptImage(module, bytes.data(), bytes.size()) != 0) Run(module);
  kv::FreeAllScriptModules();
  return 0;
}
