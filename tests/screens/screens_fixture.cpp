/*
 * Builds the engine state, hooks and headless window that each screens test starts from, and runs
 * keyword handlers on them straight from C++. The operand helpers make code cells, Call lays them
 * on the operand stack and hands the keyword a cursor over them. Queued window messages wait until
 * DrainMessages passes them to MainWndProc.
 */
#include "tests/screens/screens_fixture.h"

#include "app/app.h"
#include "platform/headless.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "sound/sound.h"
#include "support/engine_fixture.h"
#include "text/text.h"

namespace kv::screenstest {

namespace {
int32_t g_next_text_register = 4000;
}

CodeCell Int(int32_t v) { return {0, 0, kOpInt, static_cast<uint32_t>(v)}; }

CodeCell Text(const std::string& text) {
  const int32_t reg = g_next_text_register;
  // A register holds four bytes and the ending zero needs room: five characters take 5 / 4 + 2 = 3
  // registers.
  g_next_text_register += static_cast<int32_t>(text.size() / 4 + 2);
  RegSetString(reg, text.c_str());
  return Int(reg);
}

void ScreensTest::SetUp() {
  test::ResetEngine({});
  ResetScreenServices();
  ResetTextServices();
  for (VolumePair& pair : MasterVolumePairs) pair = {100, 100};
  ResetShellState();
  EngineHooks h;
  h.run_flag = &RunFlag;
  h.RegSetInt = [](int32_t i, int32_t v) { kv::RegSetInt(i, v); };
  h.RegGetInt = [](int32_t i) { return kv::RegGetInt(i); };
  SetEngineHooks(h);
  platform::ResetWindowState();
  platform::HeadlessSetDesktop(1920, 1080, {0, 0, 1920, 1040});
  ASSERT_TRUE(CreateMainWindow());
  platform::ShowMainWindow(true);
  RegisterSystemCommandHandlers();
  RedisplayThread = nullptr;
  g_next_text_register = 4000;
}

void ScreensTest::TearDown() {
  SetLauncher(nullptr);
  platform::DestroyMainPlatformWindow();
  platform::ResetWindowState();
  SetEngineHooks(EngineHooks());
  test::ReleaseEngine();
}

uint32_t ScreensTest::Call(const char* name, std::initializer_list<CodeCell> ops) {
  const int index = FindKeyword(name);
  EXPECT_GE(index, 0) << name;
  if (index < 0) return 0;
  // The cursor below starts at cell 0, so the operands must be the only cells on the stack.
  OperandStack.count = 0;
  int i = 0;
  for (const CodeCell& c : ops) OperandStack.cells[i++] = c;
  HandlerStatus = 0;
  KeywordTable[index].exec(OperandCursor{0, static_cast<int8_t>(ops.size()), 0, 0});
  return HandlerStatus;
}

void ScreensTest::DrainMessages() {
  platform::WindowMessage msg;
  int32_t code;
  while (platform::QueuedWindowMessages() > 0 && platform::GetWindowMessage(&msg, &code)) MainWndProc(msg);
}

void ScreensTest::EnterFullScreen() {
  SwitchToFullScreen();
  DrainMessages();
  ASSERT_EQ(FullScreenMode, 1);
  // Entering full screen reports itself in register 31; cleared, it shows only switches made by
  // the test.
  RegSetInt(31, 0);
}

}  // namespace kv::screenstest
