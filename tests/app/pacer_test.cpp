#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fakes.h"
#include "platform/headless.h"
#include "platform/window.h"

namespace kv {
namespace {

using testing::InstallFakeEngine;

struct PacerCase {
  const char* name;
  int32_t d;               // ms since the last turn that ran
  bool fast;               // fast-forward (state bit 10, register 150 = 0)
  int32_t cap;             // CatchUpCap
  int32_t expected_n;      // -1: not due
  int32_t expected_carry;  // ring entry written this turn
};

TEST(FramePacer, CatchUpDecisions) {
  const PacerCase cases[] = {
      {"on time", 16, false, 8, 1, 0},
      {"early", 10, false, 8, -1, 0},
      {"late by one frame", 32, false, 8, 2, 0},
      {"100 ms stall", 100, false, 8, 6, 4},
      {"2 s stall capped", 2000, false, 8, 8, 0},
      {"2 s stall, cap 4", 2000, false, 4, 4, 0},
      {"2 s stall, cap 16", 2000, false, 16, 16, 0},
      {"fast-forward on time", 8, true, 8, 1, 0},
      {"fast-forward 2 s stall, cap 32", 2000, true, 8, 32, -8},
      {"fast-forward, cap 16 x 4", 2000, true, 16, 64, -8},
  };
  for (const PacerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto& f = InstallFakeEngine();
    f.state_word = c.fast ? 0x1000500 : 0x1000100;
    ResetPacerState();
    CatchUpCap = c.cap;
    FrameTimeBase = 5000;
    uint32_t sleep_ms = 0;
    const int32_t n = PacerDecide(5000u + static_cast<uint32_t>(c.d), &sleep_ms);
    EXPECT_EQ(n, c.expected_n);
    if (n >= 0) {
      EXPECT_EQ(LatenessRing[0], c.expected_carry);
      EXPECT_EQ(FrameTimeBase, 5000 + c.d);
      EXPECT_EQ(f.vsync_wait, c.fast ? 0 : 1);
    } else {
      EXPECT_EQ(sleep_ms, 5u);  // the time left minus one millisecond
      EXPECT_EQ(FrameTimeBase, 5000);
    }
  }
}

TEST(FramePacer, FastForwardNeedsRegister150Clear) {
  auto& f = InstallFakeEngine();
  f.state_word = 0x1000500;
  f.registers[150] = 1;
  ResetPacerState();
  FrameTimeBase = 0;
  uint32_t sleep_ms;
  EXPECT_EQ(PacerDecide(8, &sleep_ms), -1);  // the normal 16 ms interval holds
  EXPECT_EQ(f.vsync_wait, 1);
}

TEST(FramePacer, CarriedRemainderIsSpentOverLaterTurns) {
  InstallFakeEngine();
  ResetPacerState();
  FrameTimeBase = 0;
  uint32_t sleep_ms;
  EXPECT_EQ(PacerDecide(100, &sleep_ms), 6);  // 84 late: 5 frames caught up, 4 carried
  EXPECT_EQ(PacerDecide(116, &sleep_ms), 1);  // carry 4 < 16
  EXPECT_EQ(PacerDecide(144, &sleep_ms), 2);  // 4 + 12 = 16 late: one more
  EXPECT_EQ(LatenessRingIndex, 3);
}

TEST(FramePacer, NegativeCarryWhileFastForwardingGivesADrawOnlyTurn) {
  auto& f = InstallFakeEngine();
  f.state_word = 0x1000500;
  ResetPacerState();
  LatenessRing[0] = -8;
  LatenessRingIndex = 1;
  FrameTimeBase = 0;
  uint32_t sleep_ms;
  EXPECT_EQ(PacerDecide(8, &sleep_ms), 0);
}

TEST(FramePacer, SlowLogicRunsOneFrameWhateverTheLateness) {
  InstallFakeEngine();
  ResetPacerState();
  LogicFramesRun = 2;
  LogicTimeMs = 41;  // 20 ms a frame
  DrawTimeMs = 19;
  FrameTimeBase = 0;
  uint32_t sleep_ms;
  EXPECT_EQ(PacerDecide(500, &sleep_ms), 1);
  DrawTimeMs = 20;
  FrameTimeBase = 0;
  EXPECT_GT(PacerDecide(500, &sleep_ms), 1);
}

TEST(FramePacer, ResetAfterASkipDropsTheLateness) {
  InstallFakeEngine();
  ResetPacerState();
  FrameTimeBase = 0;
  platform::HeadlessSetClock(3000);
  ResetFramePacer();
  uint32_t sleep_ms;
  EXPECT_EQ(PacerDecide(3016, &sleep_ms), 1);
  // RebaseFrameTime moves only the base: the ring keeps its carry.
  LatenessRing[5] = 40;
  platform::HeadlessSetClock(9000);
  RebaseFrameTime();
  EXPECT_EQ(FrameTimeBase, 9000);
  EXPECT_EQ(PacerDecide(9016, &sleep_ms), 4);  // (8 + 40) / 16 + 1
}

TEST(RunFrame, KeyClearingRunsSixtyTwoFramesThenOneMoreInOneTurn) {
  auto& f = InstallFakeEngine();
  f.run_flag = 1;
  ResetPacerState();  // KeyClearRequest starts set: the first frame clears
  EXPECT_EQ(RunFrame(1), 0);
  EXPECT_EQ(LogicFramesRun, 63);
  EXPECT_EQ(f.key_clears, 62);
  EXPECT_EQ(f.script_frames, 63);
  EXPECT_EQ(TurnFrameCount, 1);
  EXPECT_EQ(RunFrame(2), 0);
  EXPECT_EQ(LogicFramesRun, 2);
  EXPECT_EQ(f.key_clears, 62);
  // Becoming active again starts another run.
  AppActive = 0;
  RunFrame(1);
  AppActive = 1;
  RunFrame(1);
  EXPECT_EQ(LogicFramesRun, 63);
  EXPECT_EQ(f.key_clears, 124);
}

TEST(RunFrame, OnlyQuitRequestOneEndsTheProgram) {
  auto& f = InstallFakeEngine();
  ASSERT_TRUE(CreateMainWindow());
  f.run_flag = 1;
  ResetPacerState();
  KeyClearRequest = 0;
  f.registers[10] = 2;
  EXPECT_EQ(RunFrame(1), 0);
  EXPECT_TRUE(platform::MainWindowExists());
  f.registers[10] = 1;
  EXPECT_EQ(RunFrame(1), 1);
  EXPECT_FALSE(platform::MainWindowExists());
  EXPECT_EQ(WindowClosing, 1);
  EXPECT_GE(f.IndexOf("InputRelease"), 0);  // the destruction shut the engine down
  EXPECT_TRUE(platform::PeekWindowMessage());  // the quit is posted
  platform::WindowMessage msg;
  int32_t code = 0;
  EXPECT_FALSE(platform::GetWindowMessage(&msg, &code));
}

TEST(RunFrame, PresentsWhatWasDrawn) {
  struct Case {
    const char* name;
    int page, overlays, pointers, dirty;
    int presents;        // 0 or 1
    size_t rect_values;  // 0: whole page
    const char* overlay_call;
    const char* pointer_call;
  };
  const Case cases[] = {
      {"nothing drawn", 0, 0, 0, 0, 0, 0, "DrawOverlayObjects 0", "DrawPointers 00"},
      {"page drawn", 1, 1, 0, 2, 1, 0, "DrawOverlayObjects 1", "DrawPointers 11"},
      {"overlays with rectangles", 0, 1, 0, 2, 1, 8, "DrawOverlayObjects 0", "DrawPointers 01"},
      {"pointer without rectangles", 0, 0, 1, 0, 1, 0, "DrawOverlayObjects 0", "DrawPointers 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& f = InstallFakeEngine();
    f.run_flag = 1;
    ResetPacerState();
    KeyClearRequest = 0;
    f.draw_page = c.page;
    f.draw_overlays = c.overlays;
    f.draw_pointers = c.pointers;
    f.full_redraw = 1;
    EngineHooks h = Hooks();
    static int dirty = 0;
    dirty = c.dirty;
    h.DrawOverlayObjects = [](uint32_t flags) {
      testing::Fake().log.push_back("DrawOverlayObjects " + std::to_string(flags >> 31));
      testing::Fake().dirty_count = dirty;
      return testing::Fake().draw_overlays;
    };
    SetEngineHooks(h);
    f.present_selector = 1;  // left on the other page by an earlier command
    RunFrame(1);
    ASSERT_EQ(f.presents.size(), static_cast<size_t>(c.presents));
    if (c.presents) {
      EXPECT_EQ(f.presents[0].size(), c.rect_values);
      EXPECT_EQ(f.present_selectors[0], 0);  // the turn presents the current page
    }
    EXPECT_GE(f.IndexOf(c.overlay_call), 0);
    EXPECT_GE(f.IndexOf(c.pointer_call), 0);
    EXPECT_EQ(FrameDrawn, 1);
    EXPECT_EQ(f.full_redraw, 0);
  }
}

TEST(RunFrame, SkipDrawRequestAndSystemDialogsAndLostDisplay) {
  auto& f = InstallFakeEngine();
  ASSERT_TRUE(CreateMainWindow());
  f.run_flag = 1;
  ResetPacerState();
  KeyClearRequest = 0;
  f.skip_draw_request = 1;
  RunFrame(5);
  EXPECT_EQ(LogicFramesRun, 1);
  EXPECT_EQ(f.skip_draw_request, 0);
  // A frame taken by a system dialog runs no scripts.
  f.process_ex_cmds_result = 1;
  RunFrame(3);
  EXPECT_EQ(LogicFramesRun, 3);
  EXPECT_EQ(f.script_frames, 1);
  // A lost display is re-created at the next logic frame, keys cleared.
  f.process_ex_cmds_result = 0;
  f.display_lost = 1;
  const int clears = f.key_clears;
  RunFrame(1);
  EXPECT_EQ(f.display_lost, 0);
  EXPECT_GE(f.IndexOf("DXGLreset 0x300"), 0);
  EXPECT_EQ(f.key_clears, clears + 1);
  EXPECT_EQ(ModeSwitchBusy, 0);
  // RunFlag clear: no logic, no drawing.
  f.run_flag = 0;
  f.presents.clear();
  f.draw_page = 1;
  EXPECT_EQ(RunFrame(1), 1);
  EXPECT_TRUE(f.presents.empty());
}

TEST(MainLoop, IdleGameRunsOneFramePerSixteenMilliseconds) {
  auto& f = InstallFakeEngine();
  f.quit_after_frames = 63 + 50;
  EXPECT_EQ(RunApplication(), kExitNormal);
  // The first turn is due 16 ms after the loop starts; after it, every
  // turn is one frame 16 ms later.
  EXPECT_EQ(platform::HeadlessClockMs(), 51u * 16u);
}

}  // namespace
}  // namespace kv
