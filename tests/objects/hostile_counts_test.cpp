// Counts and values no real script uses: each command still returns within
// the frame, with one DebugLog line where a bound was hit, and no sum or
// product of operands overflows.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/random.h"
#include "display/display.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "render/render.h"
#include "screens/screens.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/keyword_table.h"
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
    for (const std::string& line : DebugLines()) n += line.find(what) != std::string::npos;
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


// ---- every command -------------------------------------------------------------
// Each command keyword run with operands at the ends of the int range, the
// first one or two small so ids and slots name things that exist: it must
// return at once, with no sanitizer report (the sweep for the class above).

int64_t NoSpawn(const std::string&, const std::vector<std::string>&, const std::string&, std::string* error) {
  *error = "not in this test";
  return -1;
}
platform::ChildStatus NoChild(int64_t) { return {platform::ChildState::Gone, 0}; }
int64_t NoDesktop(const std::string&, std::string* error) { return NoSpawn("", {}, "", error); }
constexpr Launcher kNoLauncher = {NoSpawn, NoChild, NoDesktop};

// The command keywords: statements of their own with a handler.
std::vector<int> CommandKeywords() {
  std::vector<int> out;
  for (int k = 0; k < kKeywordCount; ++k) {
    const KeywordRecord& r = KeywordTable[k];
    if (r.precedence == -997 && r.left_operands == 0 && r.name[0] >= 'A' && r.name[0] <= 'Z') out.push_back(k);
  }
  return out;
}

class EveryCommand : public ObjectsEngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryCommand, ReturnsAtOnceWithHostileOperands) {
  const KeywordRecord& kw = KeywordTable[GetParam()];
  RegisterAllKeywordHandlers();
  SetLauncher(&kNoLauncher);
  static const char* const kMax = "0x7fffffff";
  static const char* const kMin = "(-0x7fffffff - 1)";
  const std::vector<std::vector<std::string>> patterns = {
      {"5", kMax}, {"5", kMin}, {"1", "5", kMax}, {"1", "5", kMin}, {"0", "1", kMax, kMin},
      {"3", "0x100", kMax}, {"0", "0x110", kMin}, {"5", "-1", kMax, "-1"}, {"5", "3", kMax},
      {"0", "0", kMin}, {"1", "1", "1", kMax}, {"5", "1000000000"}, {"1", "0", "-1000000000"},
      {kMax, "5"}, {kMax, "1", "5"}};
  const int count = std::max(kw.min_operands, std::min(kw.max_operands, 12));
  MakeFilledSurface(3, 16, 16, 0xFF00FF00u);
  for (const auto& p : patterns) {
    // One script a pattern: a command that waits holds its thread.
    std::string source = ":main\nCMake 5, 3, 0, 0, 16, 16, 10, 10\nCShow 5, 1\nCExtDraw 5, 1\n"
                         "RstExAlloc 1, 10\nPalAlloc 0, 16\n";
    source += kw.name;
    for (int i = 0; i < count; ++i) {
      // The last value of a pattern repeats (the last two of four-value ones).
      const size_t at = i < static_cast<int>(p.size()) ? i : p.size() - (p.size() == 4 ? 2 - i % 2 : 1);
      source += (i ? ", " : " ") + p[at];
    }
    source += "\nWait 1\n";
    // Block keywords and those that take names do not compile as bare
    // lines of numbers; they are not this test's.
    const size_t before = DebugLines().size();
    const std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
    for (size_t i = before; i < DebugLines().size(); ++i)
      if (DebugLines()[i].find("rror") != std::string::npos) GTEST_SKIP() << DebugLines()[i];
    FreeAllScriptModules();
    const int32_t module = BindScriptModule(PickModuleToEvict(-1, "system.gks"), "system.gks");
    ASSERT_NE(InstallScriptImage(module, image.data(), image.size()), 0);
    ObjectRecord* main = ObjectTable[kMainThreadId] ? ObjectTable[kMainThreadId] : AllocObject(kMainThreadId);
    ASSERT_NE(main, nullptr);
    main->Module = module;
    main->CodePosition = FindLabel(module, nullptr, 0);
    main->WaitCounter = 0;
    std::strcpy(main->ScriptName, "system");
    CurrentModule = module;
    RunFlag = 1;
    const auto start = std::chrono::steady_clock::now();
    RunScriptThreads();
    UpdateChips();
    BuildDrawList();
    SortDrawList();
    DrawOverlayObjects(DrawPageObjects() ? 0x80000000u : 0u);
    ClearDirtyFlags();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0) << source;
  }
  // The harness runs what it compiles: the last RegSet stored its values.
  if (std::strcmp(kw.name, "RegSet") == 0) {
    EXPECT_EQ(RegGetInt(2), -1000000000);
  }
  SetLauncher(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keywords, EveryCommand, ::testing::ValuesIn(CommandKeywords()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(KeywordTable[info.param].name) + "_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kv::objtest
