/*
 * Feeds window messages straight to MainWndProc on the headless platform and checks what reaches
 * the window, the fake engine and the saved settings. StartedWindow gives most tests a shown
 * window with the engine running. A mode switch does its first half inside the call and leaves the
 * rest to queued messages, so a test has to call DrainMessages before it looks at the finished
 * state. Quit requests are likewise carried out later, by RunFrame. Tests share globals such as
 * FullScreenMode and KeyClearRequest.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fakes.h"
#include "platform/headless.h"
#include "platform/window.h"

namespace kv {
namespace {

using platform::WindowMessage;
using platform::WindowMsg;
using testing::InstallFakeEngine;

// Handles every queued message, as the main loop does between turns.
void DrainMessages() {
  // The queue length is read again after every message, so messages posted by a handler are
  // handled in the same call.
  WindowMessage msg;
  int32_t code;
  while (platform::QueuedWindowMessages() > 0 && platform::GetWindowMessage(&msg, &code)) MainWndProc(msg);
}

// The fake goes in before the window is created, so that window code finds its hooks. The work
// area is 40 rows shorter than the desktop, which lets the tests tell the two apart. Pacer state
// and the key request are globals and are reset so that nothing carries over from an earlier test.
testing::FakeEngine& StartedWindow() {
  auto& f = InstallFakeEngine();
  platform::HeadlessSetDesktop(1920, 1080, {0, 0, 1920, 1040});
  EXPECT_TRUE(CreateMainWindow());
  platform::ShowMainWindow(true);
  f.run_flag = 1;
  ResetPacerState();
  KeyClearRequest = 0;
  return f;
}

TEST(MainWindow, AltEnterSwitchesBothWaysAndClearsKeys) {
  auto& f = StartedWindow();
  MainWndProc({WindowMsg::SysKeyDown, platform::kVkReturn});
  // These checks come before the queue is drained, so they see the switch half done: the mode and
  // the display are already changed, the window is still hidden.
  EXPECT_EQ(FullScreenMode, 1);
  EXPECT_EQ(ModeSwitchBusy, 1);
  EXPECT_FALSE(platform::MainWindowShown());  // hidden until the switch is done
  EXPECT_GE(f.IndexOf("DXGLreset 0x304"), 0);
  EXPECT_EQ(KeyClearRequest, 1);
  EXPECT_EQ(f.run_flag, 1);
  EXPECT_TRUE(platform::WindowFullScreen());
  // A second request while the switch is under way does nothing.
  MainWndProc({WindowMsg::SysKeyDown, platform::kVkReturn});
  // Still zero because ModeSwitchBusy was set; the window mode would have reset the display with
  // 0x300.
  EXPECT_EQ(f.Count("DXGLreset 0x300"), 0);
  DrainMessages();
  EXPECT_EQ(ModeSwitchBusy, 0);
  EXPECT_TRUE(platform::MainWindowShown());
  EXPECT_TRUE(f.global_flags[21]);
  EXPECT_EQ(f.registers[31], 1);
  EXPECT_GE(f.IndexOf("LoadCursorFile hand.cur"), 0);
  EXPECT_GE(f.IndexOf("WarpPointer 123 45"), 0);
  // The full desktop height of 1080, not the 1040 rows of the work area.
  const platform::WinRect full = platform::MainWindowRect();
  EXPECT_EQ(full.right - full.left, 1920);
  EXPECT_EQ(full.bottom - full.top, 1080);

  MainWndProc({WindowMsg::SysKeyDown, platform::kVkReturn});
  DrainMessages();
  EXPECT_EQ(FullScreenMode, 0);
  EXPECT_GE(f.IndexOf("DXGLreset 0x300"), 0);
  EXPECT_FALSE(f.global_flags[21]);
  const platform::WinRect client = platform::MainClientRect();
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  // The next logic frames see no keys: the clearing run starts.
  RunFrame(1);
  // A first turn after a pacer reset runs 63 logic frames, the same count the frame limit test
  // relies on.
  EXPECT_EQ(LogicFramesRun, 63);
}

TEST(MainWindow, CloseBoxPostsTheQuitDialogEvents) {
  struct Case {
    int32_t dialog_word;
    int32_t quit_request;
    std::vector<int32_t> events;
  };
  // Bit 30 of the dialog word marks the dialog as open and puts 0x1F1 ahead of 0x101. A nonzero
  // register 10 stops both events.
  const Case cases[] = {
      {0, 0, {0x101}},
      {1 << 30, 0, {0x1F1, 0x101}},
      {1 << 30, 2, {}},  // a quit is already requested
  };
  for (const Case& c : cases) {
    auto& f = StartedWindow();
    f.dialog_word = c.dialog_word;
    f.registers[10] = c.quit_request;
    MainWndProc({WindowMsg::SysCommand, platform::kScClose});
    EXPECT_EQ(f.queued_events, c.events);
    EXPECT_TRUE(platform::MainWindowExists());
  }
}

TEST(MainWindow, AltF4OnlyRequestsTheQuit) {
  auto& f = StartedWindow();
  MainWndProc({WindowMsg::SysKeyDown, platform::kVkF4});
  // The key handler just sets the register; the window stands until the next frame acts on it.
  EXPECT_EQ(f.registers[10], 1);
  EXPECT_TRUE(platform::MainWindowExists());
  RunFrame(1);
  EXPECT_FALSE(platform::MainWindowExists());
}

TEST(MainWindow, LosingActivationInFullScreenReturnsToAWindow) {
  struct Case {
    const char* name;
    int movie_closing, recreating;
    bool windowed_after;
  };
  const Case cases[] = {
      {"plain", 0, 0, true},
      {"movie closing", 1, 0, false},
      {"display recreating", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& f = StartedWindow();
    SwitchToFullScreen();
    DrainMessages();
    ASSERT_EQ(FullScreenMode, 1);
    // Set after the switch to full screen has finished, so they affect just the loss of
    // activation.
    f.movie_closing = c.movie_closing;
    f.display_recreating = c.recreating;
    MainWndProc({WindowMsg::ActivateApp, 0});
    EXPECT_EQ(AppActive, 0);
    EXPECT_EQ(FullScreenMode == 0, c.windowed_after);
  }
}

TEST(MainWindow, ClosingFromFullScreenKeepsTheChoiceAndDropsQueuedEvents) {
  auto& f = StartedWindow();
  SwitchToFullScreen();
  DrainMessages();
  // Cleared by hand, so that finding it set afterwards proves the closing wrote it.
  f.global_flags[21] = false;
  platform::PostWindowMessage({WindowMsg::Paint});
  f.registers[10] = 1;
  RunFrame(1);
  EXPECT_FALSE(platform::MainWindowExists());
  EXPECT_TRUE(f.global_flags[21]);
  EXPECT_EQ(FullScreenMode, 0);
  EXPECT_EQ(platform::QueuedWindowMessages(), 0);
  // With the window gone, a new message is dropped as well, not just those queued before.
  platform::PostWindowMessage({WindowMsg::Paint});
  EXPECT_EQ(platform::QueuedWindowMessages(), 0);
}

TEST(MainWindow, PlacementPullsTheWindowIntoTheWorkArea) {
  // Headless frame: borders 3, caption 23 (top 26); outer 806 x 629.
  struct Case {
    const char* name;
    int32_t saved_x, saved_y;  // stored values, 0 = none
    int32_t x, y;
    bool saved;  // the position was written back
  };
  // Positions are stored with 0x10000 added, which leaves 0 free for "none" and keeps small
  // negative values positive: -500 is stored as 65036. One missing coordinate is enough to centre
  // both, at 557 and 225, measured on the full desktop. The limits come from the work area: 1920 -
  // 806 = 1114 on the right and 1040 - 629 = 411 at the bottom.
  const Case cases[] = {
      {"no position: centred", 0, 0x10000 + 50, (1920 - 806) / 2, (1080 - 629) / 2, true},
      {"inside stays", 0x10000 + 100, 0x10000 + 80, 100, 80, false},
      {"client centre left of the work area", 0x10000 - 500, 0x10000 + 80, 0, 80, true},
      {"far right", 0x10000 + 1600, 0x10000 + 80, 1920 - 806, 80, true},
      {"caption above the top", 0x10000 + 100, 0x10000 - 20, 100, 0, true},
      {"below the bottom", 0x10000 + 100, 0x10000 + 1030, 100, 1040 - 629, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& f = InstallFakeEngine();
    platform::HeadlessSetDesktop(1920, 1080, {0, 0, 1920, 1040});
    f.global_values[11] = c.saved_x;
    f.global_values[12] = c.saved_y;
    // No case expects -1, so an output left unwritten is noticed.
    int32_t x = -1, y = -1;
    ClampWindowToWorkArea(&x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    if (c.saved) {
      EXPECT_EQ(f.global_values[11], c.x + 0x10000);
      EXPECT_EQ(f.global_values[12], c.y + 0x10000);
    } else {
      EXPECT_EQ(f.global_values[11], c.saved_x);
    }
  }
}

TEST(MainWindow, MoveSavesThePositionOnlyForTheWholeClient) {
  auto& f = StartedWindow();
  // The outer size 806 x 629 leaves a client area of exactly 800 x 600.
  platform::MoveMainWindow({200, 100, 200 + 806, 100 + 629});
  MainWndProc({WindowMsg::Move});
  EXPECT_EQ(f.global_values[11], 0x10000 + 200);
  EXPECT_EQ(f.global_values[12], 0x10000 + 100);
  // This outer size cannot hold an 800 x 600 client, so the move to 300 is not saved and the
  // stored 200 stays.
  platform::MoveMainWindow({300, 100, 300 + 500, 100 + 400});
  MainWndProc({WindowMsg::Move});
  EXPECT_EQ(f.global_values[11], 0x10000 + 200);
}

TEST(MainWindow, PaintPresentsTheRectangleWhileRunning) {
  auto& f = StartedWindow();
  MainWndProc({WindowMsg::Paint, 0, 0, {10, 20, 30, 40}});
  ASSERT_EQ(f.presents.size(), 1u);
  EXPECT_EQ(f.presents[0], (std::vector<int32_t>{10, 20, 30, 40}));
  // With the run flag clear the paint message presents nothing, so the count stays at one.
  f.run_flag = 0;
  MainWndProc({WindowMsg::Paint, 0, 0, {10, 20, 30, 40}});
  EXPECT_EQ(f.presents.size(), 1u);
}

TEST(MainWindow, MessageBoxTypesAndAnswers) {
  InstallFakeEngine();
  // Two answers for five boxes: the first two boxes take them in order. With the queue empty, a
  // box answers No, Cancel or OK according to its type.
  platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Retry);
  platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Yes);
  EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", kMbRetryCancel), kIdRetry);
  EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", kMbYesNo), kIdYes);
  EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", kMbYesNo), kIdNo);
  EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", kMbOkCancel), kIdCancel);
  EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", kMbOk), kIdOk);
  ASSERT_EQ(platform::HeadlessBoxLog().size(), 5u);
  EXPECT_EQ(platform::HeadlessBoxLog()[0].kind, platform::BoxKind::RetryCancel);
}

}  // namespace
}  // namespace kv
