#include "flow/flow_fixture.h"

#include <cstring>

#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "script/compiler.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/register_commands.h"
#include "script/script.h"
#include "support/script_assembler.h"

namespace fs = std::filesystem;

namespace kv::flowtest {

std::vector<std::string>& FlowEngineTest::Log() {
  static std::vector<std::string> log;
  return log;
}

namespace {
void CaptureLog(const char* message) { FlowEngineTest::Log().push_back(message); }
}  // namespace

void FlowEngineTest::SetUp() {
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
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
  std::memset(LocalCellsData(), 0, sizeof(int32_t) * kObjectCount * kLocalCellCount);
  OperandStackClear();
  HandlerStatus = 0;
  RunFlag = 1;
  SetAppInfoDefaults();
  InitEngineTables();
  RegisterFlowHandlers();
  RegisterRegisterHandlers();
  CurrentThreadId = kMainThreadId;
  CurrentThread = ObjectTable[kMainThreadId];
  CurrentModule = 0;
  Log().clear();
  SetDebugLogSink(CaptureLog);
  ended_ = false;
}

void FlowEngineTest::TearDown() {
  SetDebugLogSink(nullptr);
  FreeAllScriptModules();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  ResetObjectServices();
  platform::SetProgramFolderOverride("");
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  folder_.clear();
}

const fs::path& FlowEngineTest::Folder() {
  if (folder_.empty()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : tag)
      if (ch == '/') ch = '_';
    folder_ = fs::temp_directory_path() / ("kv_flow_" + tag);
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_ / "ScrBin", ec);
    platform::SetProgramFolderOverride(folder_.string());
  }
  return folder_;
}

void FlowEngineTest::AddScript(const std::string& name, const std::string& source) {
  size_t before = Log().size();
  std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
  for (size_t i = before; i < Log().size(); ++i)
    EXPECT_EQ(Log()[i].find("Error"), std::string::npos) << name << ": " << Log()[i];
  Log().resize(before);
  ASSERT_TRUE(test::WriteScriptImage(Folder().string(), name, image));
}

int FlowEngineTest::Start(const std::string& name) {
  Folder();
  return StartMainScript(name.c_str());
}

bool FlowEngineTest::Frames(int n) {
  for (int i = 0; i < n && !ended_; ++i) {
    // The virtual clock moves one logic frame per turn.
    platform::HeadlessAdvanceClock(FramePeriod);
    if (RunScriptThreads()) ended_ = true;
  }
  return ended_;
}

}  // namespace kv::flowtest
