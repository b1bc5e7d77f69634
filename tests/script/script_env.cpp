/*
 * Gives each script test a fresh engine and lets it call a keyword handler directly with operands
 * it built. RunHandler records the stack depth in base_, and Results copies what lies above it, so
 * Results belongs after RunHandler and before anything else moves the stack.
 */
#include "script_env.h"

#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "script/operand_stack.h"
#include "support/engine_fixture.h"

namespace kv::test {

void ScriptTest::SetUp() { ResetEngine({.input = true, .app_info = false, .flow_handlers = false}); }

void ScriptTest::TearDown() {
  ReleaseEngine();
  if (!folder_.empty()) {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

const std::string& ScriptTest::GameFolder() {
  if (folder_.empty()) {
    folder_ = PerTestFolder("kv_script_").string();
    platform::SetProgramFolderOverride(folder_);
  }
  return folder_;
}

void ScriptTest::RunHandler(KeywordHandler handler, const std::vector<CodeCell>& operands) {
  base_ = OperandStack.count;
  for (const CodeCell& c : operands) OperandStackPush(c);
  // Brings the count back to base_ before the call, so the operands are not counted among the
  // results.
  OperandStackDrop(static_cast<int32_t>(operands.size()));
  OperandCursor cursor{0, static_cast<int8_t>(operands.size()), 0, 0};
  handler(cursor);
}

std::vector<CodeCell> ScriptTest::Results() const {
  return std::vector<CodeCell>(OperandStack.cells + base_, OperandStack.cells + OperandStack.count);
}

// The cast keeps the bits: -1 is stored as 0xFFFFFFFF.
CodeCell IntCell(int32_t v) { return CodeCell{0, 0, kOpInt, static_cast<uint32_t>(v)}; }
CodeCell RegCell(int32_t r) { return CodeCell{0, 0, kOpIntReg, static_cast<uint32_t>(r)}; }
CodeCell LocalCell(int32_t c) { return CodeCell{0, 0, kOpIntLocal, static_cast<uint32_t>(c)}; }
CodeCell StrCell(uint32_t off) { return CodeCell{0x01, 0, kOpString, off}; }

}  // namespace kv::test
