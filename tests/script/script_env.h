// Shared set-up of the script engine tests: a fresh engine state with the
// main thread made, the headless platform and a scratch game folder.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script.h"

namespace kv::test {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The scratch game folder of this test (created on first use).
  const std::string& GameFolder();

  // Runs one handler as the dispatcher would: `operands` pushed on the
  // OperandStack, then the handler called with their count.
  void RunHandler(KeywordHandler handler, const std::vector<CodeCell>& operands);
  // The cells the last RunHandler left above the stack count before it.
  std::vector<CodeCell> Results() const;

 private:
  std::string folder_;
  int base_ = 0;
};

CodeCell IntCell(int32_t v);
CodeCell RegCell(int32_t r);
CodeCell LocalCell(int32_t c);
CodeCell StrCell(uint32_t pool_offset);

}  // namespace kv::test
