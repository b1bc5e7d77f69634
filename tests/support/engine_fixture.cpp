/*
 * Brings the shared global engine state to a known start before a script test and frees it
 * afterwards. ResetEngine clears the services, objects, registers and local cells, then rebuilds
 * the tables and selects the main thread. PerTestFolder is independent of that state and gives
 * each test its own scratch folder.
 */
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/input.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/register_commands.h"
#include "script/script.h"

namespace kv::test {

void ResetEngine(const EngineSetUp& setup) {
  // The platform is started on the first call only; later calls just reset it.
  static bool started = false;
  if (!started) {
    platform::PlatformInit(platform::Backend::Headless);
    started = true;
  }
  platform::HeadlessReset();
  FreeAllScriptModules();
  ResetObjectServices();
  ResetProgressServices();
  ResetFlowState();
  if (setup.input) ResetInputState();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
  std::memset(LocalCellsData(), 0, sizeof(int32_t) * kObjectCount * kLocalCellCount);
  OperandStackClear();
  HandlerStatus = 0;
  RunFlag = 1;
  if (setup.app_info) SetAppInfoDefaults();
  InitEngineTables();
  if (setup.flow_handlers) {
    RegisterFlowHandlers();
    RegisterRegisterHandlers();
  }
  CurrentThreadId = kMainThreadId;
  // Read only after the objects were freed and InitEngineTables ran, so it takes the table's new
  // entry and not one from the previous test.
  CurrentThread = ObjectTable[kMainThreadId];
  CurrentModule = 0;
}

void ReleaseEngine() {
  FreeAllScriptModules();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  ResetObjectServices();
  platform::SetProgramFolderOverride("");
}

// Must be called while a test is running, as gtest has no current test info otherwise. A leftover
// folder of the same name is deleted first.
std::filesystem::path PerTestFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& ch : tag)
    if (ch == '/') ch = '_';
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / (prefix + tag);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace kv::test
