#include "script_env.h"

#include <cstring>
#include <filesystem>

#include "app/input.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/flow_commands.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"

namespace kv::test {

namespace {
bool g_platform_started = false;
}

void ScriptTest::SetUp() {
  if (!g_platform_started) {
    platform::PlatformInit(platform::Backend::Headless);
    g_platform_started = true;
  }
  platform::HeadlessReset();
  FreeAllScriptModules();
  ResetObjectServices();
  ResetProgressServices();
  ResetFlowState();
  ResetInputState();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
  std::memset(LocalCellsData(), 0, sizeof(int32_t) * kObjectCount * kLocalCellCount);
  OperandStackClear();
  HandlerStatus = 0;
  RunFlag = 1;
  InitEngineTables();
  CurrentThreadId = kMainThreadId;
  CurrentThread = ObjectTable[kMainThreadId];
  CurrentModule = 0;
}

void ScriptTest::TearDown() {
  FreeAllScriptModules();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  ResetObjectServices();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  platform::SetProgramFolderOverride("");
}

const std::string& ScriptTest::GameFolder() {
  if (folder_.empty()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("kv_script_" + std::string(info->test_suite_name()) + "_" +
                               info->name());
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p, ec);
    folder_ = p.string();
    platform::SetProgramFolderOverride(folder_);
  }
  return folder_;
}

void ScriptTest::RunHandler(KeywordHandler handler, const std::vector<CodeCell>& operands) {
  base_ = OperandStack.count;
  for (const CodeCell& c : operands) OperandStackPush(c);
  OperandStackDrop(static_cast<int32_t>(operands.size()));
  OperandCursor cursor{0, static_cast<int8_t>(operands.size()), 0, 0};
  handler(cursor);
}

std::vector<CodeCell> ScriptTest::Results() const {
  return std::vector<CodeCell>(OperandStack.cells + base_, OperandStack.cells + OperandStack.count);
}

CodeCell IntCell(int32_t v) { return CodeCell{0, 0, kOpInt, static_cast<uint32_t>(v)}; }
CodeCell RegCell(int32_t r) { return CodeCell{0, 0, kOpIntReg, static_cast<uint32_t>(r)}; }
CodeCell LocalCell(int32_t c) { return CodeCell{0, 0, kOpIntLocal, static_cast<uint32_t>(c)}; }
CodeCell StrCell(uint32_t off) { return CodeCell{0x01, 0, kOpString, off}; }

}  // namespace kv::test
