// AutoDBCtrl and the stand escapes through compiled scripts: the sub
// table, register bounds, pose codes, the compositions, and the text
// conditions of \StandS( and \StandM(.
#include <string>

#include "flow/flow_test_util.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "progress/progress.h"
#include "script/keyword_table.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

class StandCommands : public ObjectsEngineTest {
 protected:
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    ResetStandTables();
    // Targets that resolve to nothing: the slots the commands register
    // stand still in the frame's sequencer pass and can be read after it.
    for (auto& t : StandTarget) t[0] = 0xDEAD;
  }
  static std::vector<int32_t> List(int32_t n) {
    return std::vector<int32_t>(StandSlot[n] + 1, StandSlot[n] + 9);
  }
  static std::vector<int32_t> Durations(int32_t n) {
    return std::vector<int32_t>(StandSlot[n] + 10, StandSlot[n] + 18);
  }
};

TEST_F(StandCommands, AutoDBCtrlSubTable) {
  StartMain(
      ":main\n"
      "AutoDBCtrl 300, 0x300, 20, 55, 7, 8\n"
      "AutoDBCtrl 301, 0x300, 9, 56, 1, 2, 3, 4, 5, 6, 7, 8\n"
      "AutoDBCtrl 302, 0x100, 3, 0x10, 77\n"
      "AutoDBCtrl 310, 0x110, 3\n"
      "AutoDBCtrl 4999, 0x110, 3\n"
      "AutoDBCtrl 303, 0x200, 42, 0x2010, 1, 2, 3\n"
      "AutoDBCtrl 320, 0x210, 42\n"
      "AutoDBCtrl 4984, 0x210, 42\n"
      "AutoDBCtrl 304, 0x320, 25\n"
      "AutoDBCtrl 305, 0x320, 1\n"
      "AutoDBCtrl 306, 0x100, 1000, 0, 0\n"
      "AutoDBCtrl 307, 0x200, 10000, 1\n"
      "AutoDBCtrl 308, 0x999\n"
      "Wait 100\n");
  RegSetInt(4999, -7);
  RegSetInt(4984, -7);
  RegSetInt(308, -7);
  Frame();
  EXPECT_EQ(RegGetInt(300), 1);
  EXPECT_EQ(List(0), (std::vector<int32_t>{7, 8, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(Durations(0), (std::vector<int32_t>{0, 20, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(StandSlot[0][0], 55);
  EXPECT_EQ(RegGetInt(301), 1);
  EXPECT_EQ(RegGetInt(305), 1);  // slot 1 (eight steps, all durations 0) cleared
  EXPECT_EQ(StandSlot[1][27], 0);
  EXPECT_EQ(RegGetInt(304), 0);
  EXPECT_EQ(RegGetInt(302), 1);
  EXPECT_EQ(RegGetInt(310), 0x10);
  EXPECT_EQ(RegGetInt(311), 77);
  EXPECT_EQ(RegGetInt(4999), -7);  // 0x110 needs two registers
  EXPECT_EQ(RegGetInt(303), 1);
  EXPECT_EQ(RegGetInt(320), 0x2010);
  EXPECT_EQ(RegGetInt(321), 1);    // value 1 is the flags word
  EXPECT_EQ(RegGetInt(323), 3);
  EXPECT_EQ(RegGetInt(324), -1);   // left-out values are -1
  EXPECT_EQ(RegGetInt(336), -1);
  EXPECT_EQ(RegGetInt(4984), -7);  // 0x210 needs seventeen
  EXPECT_EQ(RegGetInt(306), 0);
  EXPECT_EQ(RegGetInt(307), 0);
  EXPECT_EQ(RegGetInt(308), -7);
}

TEST_F(StandCommands, PoseCodesAndTheFullComposition) {
  StartMain(
      ":main\n"
      "AutoDBCtrl 330, 0x400, -1, 2, 399, 1650, 102, -1, 205\n"
      "AutoDBCtrl 331, 0x400, 0, 3, 1, 102, 201, 305, 407, 599, 703, 801, 902, 1003, 1104, -1\n"
      "AutoDBCtrl 332, 0x400, 0, 25, -1\n"
      "AutoDBCtrl 333, 0x401, 6, 4, 801, 902, 1003, 1104, -1\n"
      "AutoDBCtrl 334, 0x401, -1, 5, 801, -1\n"
      "AutoDBCtrl 335, 0x400, 9, 6, 0, 305, -1\n"
      "Wait 100\n");
  for (int r = 330; r < 340; ++r) RegSetInt(r, -7);
  StandStep[2][4] = 5;
  ForceNoDraw = 1;
  Frame();
  ForceNoDraw = 0;
  EXPECT_EQ(StandStep[2][1 + 3], -1);  // 399: field 3 = -1
  EXPECT_EQ(StandStep[2][1 + 1], 2);
  EXPECT_EQ(StandStep[2][1 + 2], 0);   // 205 comes after the first negative code
  EXPECT_EQ(RegGetInt(330), -7);        // no result
  EXPECT_EQ(RegGetInt(332), -1);        // stand number 25
  // Pose 3: fields 0 = 1, 1 = 2, 2 = 1, 3 = 5, 4 = 7, 5 = -1, 7 = 3, 8 = 1,
  // 9 = 2, 10 = 3, 11 = 4: 50 x (40 + 0 + 1 + 2) + 5 = 2155 first.
  EXPECT_EQ(StandSlot[0][0], 53);
  EXPECT_EQ(List(0), (std::vector<int32_t>{2155, 2257, 1003, 1123, 1904, -1, -1, -1}));
  EXPECT_EQ(Durations(0), (std::vector<int32_t>(8, 0)));
  // The short composition of pose 4 for 6 frames; n < 0 registers nothing.
  EXPECT_EQ(StandSlot[1][0], 54);
  EXPECT_EQ(List(1), (std::vector<int32_t>{1123, 1904, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(Durations(1), (std::vector<int32_t>{0, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(StandSlot[1][27] & static_cast<int32_t>(kSlotRunAtEnd), 0);
  // 0x400 with field 0 = 0 puts step 2000 for each picture layer, and
  // n > 0 closes with step 1020 for n frames.
  EXPECT_EQ(StandSlot[2][0], 56);
  EXPECT_EQ(List(2), (std::vector<int32_t>{2000, 2000, 2000, 2000, 1000, 1900, 1020, -1}));
  EXPECT_EQ(Durations(2)[6], 9);
  EXPECT_EQ(StandSlot[3][27], 0);
}

// (The escapes run while the text waits 30 ms a character: not shown at
// once; the letters around them are shown at once.)
TEST_F(StandCommands, EscapesLeaveOutOrShortenTheirWaitsWhenTextIsShownAtOnce) {
  StartMain(
      ":main\n"
      "{0 a\\TextWait(30)\\StandS(30, 4, 102)\\TextWait(0)b}\n"
      "{0 \\TextWait(30)\\StandS(0, 5, 102)}\n"
      "{0 \\TextWait(30)\\StandS(-1, 6, 102)}\n"
      "{0 \\TextWait(30)\\StandM(5, 7, 801)}\n"
      "{0 \\TextWait(30)\\StandS(30, 25, 102)}\n"
      "Wait 1\n"
      "{0 \\TextWait(30)\\StandS(30, 8, 102)}\n"
      "{0 \\TextWait(30)\\StandM(5, 9, 801)}\n"
      "Wait 100\n");
  ForceNoDraw = 1;
  Frame();
  // Not skipping: the wait step 1020 closes the list (after four picture
  // layers, 1000 and 1900); \StandM( sets nothing.
  EXPECT_EQ(StandSlot[0][0], 54);
  EXPECT_EQ(List(0), (std::vector<int32_t>{2100, 2200, 2300, 2400, 1000, 1900, 1020, -1}));
  EXPECT_EQ(Durations(0)[6], 30);
  EXPECT_EQ(StandSlot[1][0], 55);
  EXPECT_EQ(List(1)[6], -1);  // n = 0: no wait step
  EXPECT_EQ(StandStep[6][2], 2);  // n = -1: only the pose
  EXPECT_EQ(StandSlot[2][0], 57);
  EXPECT_EQ(StandSlot[2][27] & static_cast<int32_t>(kSlotRunAtEnd), 0);
  EXPECT_EQ(StandSlot[3][27], 0);  // stand 25: nothing
  // Skipping (the skip effect bit): no wait step, and \StandM( makes its
  // slot run at its end.
  EngineStateWord |= kStateSkipFast;
  Frame();
  EngineStateWord &= ~kStateSkipFast;
  ForceNoDraw = 0;
  EXPECT_EQ(StandSlot[3][0], 58);
  EXPECT_EQ(List(3)[5], 1900);
  EXPECT_EQ(List(3)[6], -1);
  EXPECT_EQ(StandSlot[4][0], 59);
  EXPECT_NE(StandSlot[4][27] & static_cast<int32_t>(kSlotRunAtEnd), 0);
}

// In source the two escapes take no operand; a compiled statement that
// gives one (all = 1) is served as the tables say.
TEST_F(StandCommands, WaitAndEndEscapesWithAllZeroAndOne) {
  const KeywordHandler wait = KeywordTable[FindKeyword("\\StandW(")].exec;
  const KeywordHandler end = KeywordTable[FindKeyword("\\StandE(")].exec;
  using flowtest::Call;
  using flowtest::Int;
  EXPECT_EQ(Call(wait, {Int(1)}), 0u);  // no active slot
  int32_t v[16] = {static_cast<int32_t>(kStepHold)};
  SetStandStep(700, kStandOpMove, v);
  SetStandStep(701, kStandOpMove, v);
  const int32_t steps[8] = {700, 701, -1, -1, -1, -1, -1, -1}, durations[8] = {};
  ASSERT_EQ(RegisterStandSlot(60, steps, durations), 1);
  EXPECT_EQ(Call(wait, {}), 0u);  // all 0: the slot sits in a hold step
  EXPECT_EQ(Call(wait, {Int(1)}), kStatusRunAgainNextFrame);
  EXPECT_EQ(Call(end, {Int(0)}), 0u);
  EXPECT_EQ(StandSlot[0][27] & static_cast<int32_t>(kSlotStepDone), 0);
  EXPECT_EQ(Call(end, {Int(1)}), kStatusRunAgainNextFrame);
  EXPECT_NE(StandSlot[0][27] & static_cast<int32_t>(kSlotStepDone), 0);
  // Repeated each frame, the end walks the slot through its list.
  SetStandTarget(60, 0, 3000);
  for (int frame = 0; frame < 4 && (StandSlot[0][27] & static_cast<int32_t>(kSlotActive)); ++frame) {
    Call(end, {Int(1)});
    RunStandSlots(-1);
  }
  EXPECT_EQ(StandSlot[0][27], 0);
  EXPECT_EQ(Call(end, {Int(1)}), 0u);
}

}  // namespace
}  // namespace kv::objtest
