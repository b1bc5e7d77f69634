// Counts and values no real script uses: each command still returns within
// the frame, with one DebugLog line where a bound was hit, and no sum or
// product of operands overflows.
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "app/random.h"
#include "display/display.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "render/render.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

class HostileCounts : public ObjectsEngineTest {
 protected:
  // One frame of `source`; fails when it holds the frame thread for
  // seconds (the unbounded loops ran for minutes to hours).
  void FrameOf(const std::string& source) {
    StartMain(":main\n" + source + "Wait 100\n");
    const auto start = std::chrono::steady_clock::now();
    Frame();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0);
  }
  static int LogLines(const char* what) {
    int n = 0;
    for (const std::string& line : Log()) n += line.find(what) != std::string::npos;
    return n;
  }
};

TEST_F(HostileCounts, RstExBumpsStopAtTheStepBudget) {
  FrameOf("RstExAlloc 0, 10, 1\nRstExAuto 0, 49, 0, 10, 7, 255, 4, 8, 2147483647, 0\n");
  EXPECT_EQ(LogLines("RstExAuto bumps: stopped"), 1);
  EXPECT_EQ(TableSlotAt(0).size, 60u);
}

TEST_F(HostileCounts, RstExBumpsWithinTheBudgetAreAllDrawn) {
  // 1000 bumps on 10 lines stay far inside the budget: every draw is made.
  RandomState = 99;
  FrameOf("RstExAlloc 0, 10, 1\nRstExAuto 0, 49, 0, 10, 7, 255, 4, 8, 1000, 0\n");
  uint32_t expect = 99;
  std::swap(RandomState, expect);
  for (int i = 0; i < 4000; ++i) RandomTempered(2);
  EXPECT_EQ(expect, RandomState);
  EXPECT_EQ(LogLines("RstExAuto"), 0);
}

TEST_F(HostileCounts, ChipUpdateRunsAtMostTheWarmUpBound) {
  ForceNoDraw = 1;  // no particle pass of the frame's own
  RandomState = 4242;
  FrameOf("ChipAlloc 11, 0, 100, 1, 200, 3, 65536\nChipUpdate 2147483647\n");
  EXPECT_EQ(LogLines("ChipUpdate: count 2147483647 held to 1000"), 1);
  const uint32_t hostile_random = RandomState;
  int32_t hostile[kChipWords];
  std::memcpy(hostile, ChipEmitter[1], sizeof hostile);
  const int32_t hostile_live = ChipLiveCount;

  // The same emitter warmed up by exactly the bound gives the same state.
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) FreeObject(id);
  ResetChips();
  RandomState = 4242;
  AddScript("bound", ":main\nChipAlloc 11, 0, 100, 1, 200, 3, 65536\nChipUpdate 1000\nWait 100\n");
  ASSERT_EQ(StartMainScript("bound.gks"), 1);
  Frame();
  EXPECT_EQ(RandomState, hostile_random);
  EXPECT_EQ(ChipLiveCount, hostile_live);
  EXPECT_EQ(std::memcmp(ChipEmitter[1], hostile, sizeof hostile), 0);
  EXPECT_EQ(LogLines("ChipUpdate: count 1000"), 0);
}

TEST_F(HostileCounts, ChipUpdateStopsOnceNothingIsLive) {
  ForceNoDraw = 1;
  FrameOf("ChipUpdate 2147483647\n");
  EXPECT_EQ(ChipLiveCount, 0);
}

TEST_F(HostileCounts, CExtDrawOfTheLargestEffectWraps) {
  MakeFilledSurface(3, 8, 8, 0xFF00FF00u);
  FrameOf("CMake 5, 3, 0, 0, 8, 8, 10, 10\nCShow 5, 1\nCExtDraw 5, 0x7fffffff\n");
  ASSERT_NE(Obj(5), nullptr);
  EXPECT_EQ(Obj(5)->DrawEffect, INT32_MIN);
  EXPECT_NE(Obj(5)->ParamSlot, 0);
  // The compositor meets an effect number outside its table and draws.
  Frame();
}

}  // namespace
}  // namespace kv::objtest
