// Keyword handlers of the system screens called directly, on the headless
// backend with a window and a do-nothing shell behind it.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "script/script.h"

namespace kv::screenstest {

CodeCell Int(int32_t v);
// A string operand: the text stored inline in a scratch register (string
// operands given as numbers name the register their text starts in).
CodeCell Text(const std::string& text);

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs keyword `name` with the operands; returns HandlerStatus.
  uint32_t Call(const char* name, std::initializer_list<CodeCell> ops);
  // Full screen as the Alt+Enter switch leaves it, messages handled.
  void EnterFullScreen();
  // Handles every queued window message.
  void DrainMessages();
};

}  // namespace kv::screenstest
