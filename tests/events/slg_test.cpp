// Simulation records: availability bit by bit, score and chance, rolls,
// picking and listing, the plan total and the effects, through SLGPrmCtrl.
#include <cstring>
#include <string>

#include "app/random.h"
#include "events/slg_records.h"
#include "objects/objects_fixture.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

// These are register numbers, not values: the set-up tables store them, so the records code finds
// its inputs and outputs through them. kResult, register 1000, also receives the return value of a
// script command, which is why the scripts below read @1000 right after a call.
constexpr int32_t kResult = 1000, kHeld = 1001, kFlags = 1002, kPick = 1003, kDone = 1010, kBlocked = 1020,
                  kTest15 = 1100, kPlan = 1200, kDate = 1300, kWorldValue = 1303, kWorld = 1304, kFlagsArray = 1305;

// Each slot k owns ten consecutive registers, so slot 2 starts at 1420 for its selection and at
// 1520 for its stats. In the selection block the tests read +0 as the record index, +2 the negated
// group, +5 the type, +7 the score, +8 the chance and +9 the packed rolls.
int32_t Sel(int k) { return 1400 + 10 * k; }
int32_t Stats(int k) { return 1500 + 10 * k; }

// Gives the tests a register layout and records that start out available, so that a test changes
// just the field it is about.
class Slgs : public ObjectsEngineTest {
 protected:
  // The tables are filled after the reset, since the tests that follow rely on these register
  // numbers. The order of `general` and `world` matters: entry 2 of `general` is the done array,
  // for example, and one test redirects it by that index.
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    ResetSlgRecords();
    RegisterSlgHandlers();
    SlgSetupTables& s = Slg.setup;
    const int32_t general[8] = {kResult, kHeld, kDone, kBlocked, kFlags, kPick, kTest15, kPlan};
    const int32_t world[8] = {kDate, kWorldValue, kWorld, 0, 0, 0, 0, 0};
    std::memcpy(s.general, general, sizeof(general));
    std::memcpy(s.world, world, sizeof(world));
    for (int k = 0; k < 8; ++k) {
      s.slots[k][0] = Sel(k);
      s.slots[k][1] = Stats(k);
    }
    // Slot 2 alone gets registers in its third and fourth entries; the effects test sees l[0] land
    // in 1600 and l[1] in 1610.
    s.slots[2][2] = 1600;
    s.slots[2][3] = 1610;
    // Bit 0 here matches c[0] = 1 in Base(). Without it the enable mask would reject the records.
    RegSetInt(kFlags, 1);
    RegSetInt(kDate, 2005);  // day number (3 + 2005 * 12) * 30 + 10
    RegSetInt(kDate + 1, 3);
    RegSetInt(kDate + 2, 10);
    (void)kFlagsArray;
  }
  void TearDown() override {
    ResetSlgRecords();
    ObjectsEngineTest::TearDown();
  }
  // An always available record at index i.
  static SlgRecord& Base(int32_t i, int32_t group = 0) {
    // The count grows and never shrinks here, so Base(5) on an empty table would also expose
    // indexes 0 to 4 as they stand.
    if (Slg.count <= i) Slg.count = i + 1;
    SlgRecord& r = Slg.records[i];
    std::memset(&r, 0, sizeof(r));
    // Passing 0 picks i + 1, which gives neighbouring records distinct, non-zero groups.
    r.group = group ? group : i + 1;
    r.c[0] = 1;
    // A zeroed end_day would make the record unavailable, as the "days 0 and 0" case shows, so the
    // largest day is used.
    r.end_day = 0x7FFFFFFF;
    return r;
  }
  // Runs the script lines for one frame in a freshly loaded module. The closing Wait keeps the
  // script from running past the body, and the registers can be checked as soon as this returns.
  // Records and registers carry over from one Run to the next.
  void Run(const std::string& body) {
    FreeAllScriptModules();
    StartMain(":main\n" + body + "Wait 100\n");
    Frame();
  }
  // The type is passed by address, so the call gets the local copy and a caller can hand in a
  // plain number.
  static uint32_t Avail(int32_t i, int32_t actor = 1, int32_t type = 0) { return SlgAvailability(i, actor, &type); }
};

// A failed condition sets its own bit together with the top bit, and 0 means available. Numeric
// test n uses bit 0x8000 << n, so test 15 gives 0x40000000 and, with the top bit, 0xC0000000. The
// top bit of c[1] flips the top bit of the answer: failing the enable mask turns 0x80000001 into
// 1, and passing turns 0 into 0x80000000.
TEST_F(Slgs, AvailabilityOneBitAtATime) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Some of them also
    // write registers or add a second record, which is why the loop clears both kinds of state.
    void (*set)(SlgRecord&);
    uint32_t want;
    int32_t type;
  };
  const Case cases[] = {
      {"available", [](SlgRecord&) {}, 0, 0},
      {"enable mask", [](SlgRecord& r) { r.c[0] = 2; }, 0x80000001u, 0},
      {"requirement all bits", [](SlgRecord& r) { r.c[2] = 3; RegSetInt(kHeld, 1); }, 0x80000002u, 0},
      {"requirement met", [](SlgRecord& r) { r.c[2] = 3; RegSetInt(kHeld, 3); }, 0, 0},
      {"any bit of 0", [](SlgRecord& r) { r.c[1] = 0x10000000; }, 0x80000002u, 0},
      {"any bit", [](SlgRecord& r) { r.c[1] = 0x10000000; r.c[2] = 6; RegSetInt(kHeld, 2); }, 0, 0},
      {"exclusion", [](SlgRecord& r) { r.c[3] = 4; RegSetInt(kHeld, 4); }, 0x80000004u, 0},
      {"done", [](SlgRecord&) { RegSetInt(kDone, 1); }, 0x80000008u, 0},
      {"repeatable", [](SlgRecord& r) { r.c[1] = 0x400; RegSetInt(kDone, 1); }, 0, 0},
      {"actor", [](SlgRecord& r) { r.c[4] = 2; }, 0x80000010u, 1},
      {"actor allowed", [](SlgRecord& r) { r.c[4] = 1; }, 0, 1},
      {"type code", [](SlgRecord& r) { r.c[4] = 2; r.c[5] = 4; }, 0x80000010u, 0},
      {"pairing", [](SlgRecord& r) { r.c[1] = 0x10000; RegSetInt(Sel(1) + 6, 3); RegSetInt(Sel(2) + 6, 4); }, 0x80000020u, 0},
      {"paired", [](SlgRecord& r) { r.c[1] = 0x10000; RegSetInt(Sel(1) + 6, 3); RegSetInt(Sel(2) + 6, 3); }, 0, 0},
      {"partner", [](SlgRecord& r) { r.c[1] = 0x20000; r.c[6] = 5; RegSetInt(Sel(2) + 6, 4); }, 0x80000020u, 0},
      {"prerequisite not done", [](SlgRecord& r) { r.prereq_groups[0] = 7; Base(1, 7); }, 0x80000040u, 0},
      {"prerequisite done", [](SlgRecord& r) { r.prereq_groups[0] = 7; Base(1, 7); RegSetInt(kDone, 2); }, 0, 0},
      {"any prerequisite", [](SlgRecord& r) { r.prereq_groups[0] = -7; r.prereq_groups[1] = -8; Base(1, 8); RegSetInt(kDone, 2); }, 0, 0},
      {"flag missing", [](SlgRecord& r) { r.prereq_flags[0] = 3; }, 0x80000080u, 0},
      {"flag set", [](SlgRecord& r) { r.prereq_flags[0] = 3; RegSetInt(kWorld, 4); }, 0, 0},
      {"days 0 and 0", [](SlgRecord& r) { r.end_day = 0; }, 0x80000100u, 0},
      {"before the first day", [](SlgRecord& r) { r.first_day = (3 + 2005 * 12) * 30 + 11; }, 0x80000100u, 0},
      {"score above", [](SlgRecord& r) { r.h[2] = 100; r.g[0] = 10000; RegSetInt(Stats(0), 200); }, 0x80000200u, 0},
      {"score inside", [](SlgRecord& r) { r.h[2] = 100; r.g[0] = 10000; RegSetInt(Stats(0), 50); }, 0, 0},
      {"result condition", [](SlgRecord& r) { r.c[1] = 0x100000; }, 0x80001000u, 0},
      {"result met", [](SlgRecord& r) { r.c[1] = 0x100000; RegSetInt(Sel(2) + 2, 5); RegSetInt(Sel(2) + 9, 45 << 4); }, 0, 0},
      {"test 0 minimum", [](SlgRecord& r) { r.minimum[0] = 50; RegSetInt(Stats(2), 10); }, 0x80008000u, 0},
      {"test 15 maximum", [](SlgRecord& r) { r.maximum[15] = 5; RegSetInt(kWorldValue, 6); }, 0xC0000000u, 0},
      {"test 13 share", [](SlgRecord& r) { r.c[1] = 1; r.minimum[13] = 5000; RegSetInt(Stats(0) + 1, 100); RegSetInt(Stats(0) + 8, 80); }, 0x80000000u | (0x8000u << 13), 0},
      {"inverted failing", [](SlgRecord& r) { r.c[1] = static_cast<int32_t>(0x80000000u); r.c[0] = 2; }, 0x1, 0},
      {"inverted passing", [](SlgRecord& r) { r.c[1] = static_cast<int32_t>(0x80000000u); }, 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    ResetSlgRecords();
    SetUp();
    // Clears registers 1000 to 1999, which hold the blocks used by the cases, so that nothing
    // leaks from the previous case. This also wipes the flags and the date that SetUp() has just
    // written, so they have to be set again before the case runs.
    std::memset(RegisterFileData() + 1000, 0, sizeof(int32_t) * 1000);
    RegSetInt(kFlags, 1);
    RegSetInt(kDate, 2005);
    RegSetInt(kDate + 1, 3);
    RegSetInt(kDate + 2, 10);
    // Base(0) runs before the setter, which therefore adjusts a complete, available record.
    c.set(Base(0));
    EXPECT_EQ(Avail(0, 1, c.type), c.want) << c.what;
  }
  // An index past the count returns 0x10000000 without the top bit. Numeric test 13 uses the same
  // bit, so the clear top bit is what tells the two apart.
  EXPECT_EQ(Avail(5), 0x10000000u);
}

// The chance is checked at both ends of the score range. At h0 it equals h0, and at h2 it is h3 -
// h1 + h0, here 4100. Later blocks build on that 4100, so the h and g values must stay as they are
// until the range is changed on purpose.
TEST_F(Slgs, ScoreChanceAndRolls) {
  SlgRecord& r = Base(0);
  r.h[0] = 100;
  r.h[1] = 1000;
  r.h[2] = 200;
  r.h[3] = 5000;
  r.g[0] = 5000;
  RegSetInt(Stats(3), 200);  // type 3: score 200 x 5000 / 10000 = 100 = h0
  SlgApplyRecord(4, 0, 3, 0, 0);
  EXPECT_EQ(RegGetInt(Sel(4) + 7), 100);
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 100);  // h0, not h1
  // 400 x 5000 / 10000 = 200, which is exactly h2, the upper end of the range.
  RegSetInt(Stats(3), 400);
  SlgApplyRecord(4, 0, 3, 0, 0);
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 5000 - 1000 + 100);
  EXPECT_EQ(RegGetInt(Sel(4) + 2), -1);  // the group negated
  EXPECT_EQ(RegGetInt(Sel(4) + 5), 3);
  // Type 1: a full current value adds 1500, an empty one takes 6000.
  RegSetInt(Stats(1), 400);
  // Value 1 is the full amount and value 8 the current one, so 100 of 100 is full. The resulting
  // 5600 is above h3, so this bonus is not held to the cap that the type 2 case meets.
  RegSetInt(Stats(1) + 1, 100);
  RegSetInt(Stats(1) + 8, 100);
  SlgApplyRecord(4, 0, 1, 0, 0);
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 4100 + 1500);
  RegSetInt(Stats(1) + 8, 0);
  SlgApplyRecord(4, 0, 1, 0, 0);
  // The register keeps the raw result, -1900, rather than stopping at 0.
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 4100 - 6000);
  RegSetInt(Stats(1) + 8, 50);  // ((75 - 50) / 75)^3 x 6000 = 222.2
  SlgApplyRecord(4, 0, 1, 0, 0);
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 4100 - 222);
  // Type 2 with world flags: bonuses capped at h3.
  RegSetInt(Stats(2), 400);
  // The score is again 200, so the chance starts from 4100; adding 4000 gives 8100, and the cap
  // brings it down to 5000.
  RegSetInt(kWorld, 0x10000 | 0x80000);
  SlgApplyRecord(4, 0, 2, 0, 0);
  // 0x10000 needs a day below 360 (today is far later); 0x80000 with p1 = p2
  // adds 4000, capped at h3.
  EXPECT_EQ(RegGetInt(Sel(4) + 8), 5000);
  // No score range: -1 in registers 7-9.
  r.h[2] = 100;
  // With h0 and h2 both 100 there is no range to place a score in, and the -1s replace the score,
  // the chance and the roll word even though a roll is requested by the last argument.
  SlgApplyRecord(4, 0, 3, 0, 1);
  EXPECT_EQ(RegGetInt(Sel(4) + 7), -1);
  EXPECT_EQ(RegGetInt(Sel(4) + 9), -1);
  // Ten rolls: chance 10000 -> 10 successes, 0 -> none.
  r.h[0] = 0;
  r.h[1] = 0;
  r.h[2] = 1;
  r.h[3] = 10000;
  RegSetInt(Stats(3), 2);  // score 1 = h2: chance 10000
  // The rolls are random, so the bounds are checked over several rounds; the number of successes
  // must be exactly ten in each.
  for (int round = 0; round < 10; ++round) {
    SlgApplyRecord(4, 0, 3, 0, 1);
    // The word packs the successes in bits 0-3, the points in bits 4-11 and ten two-bit results
    // from bit 12 up, which fills all 32 bits. It is made unsigned so that shifting down the last
    // result, at bit 30, does not drag in sign bits.
    const uint32_t w = static_cast<uint32_t>(RegGetInt(Sel(4) + 9));
    EXPECT_EQ(w & 0xF, 10u);
    const uint32_t points = (w >> 4) & 0xFF;
    EXPECT_GE(points, 40u);
    EXPECT_LE(points, 50u);
    // A successful roll is stored as 2 or 3.
    for (int n = 0; n < 10; ++n) EXPECT_GE((w >> (12 + 2 * n)) & 3u, 2u);
  }
  RegSetInt(Stats(3), 0);  // score 0: chance 0
  SlgApplyRecord(4, 0, 3, 0, 1);
  const uint32_t w = static_cast<uint32_t>(RegGetInt(Sel(4) + 9));
  EXPECT_EQ(w & 0xF, 0u);
  EXPECT_LE((w >> 4) & 0xFF, 10u);
}

// Picking counts through available records only. With index 1 disabled the available ones are 0,
// 2, 3 and 4, so a pick value of 2, counted from zero, means index 3.
TEST_F(Slgs, PickListAndPlanTotal) {
  for (int i = 0; i < 5; ++i) Base(i);
  Slg.records[1].c[0] = 2;  // not available
  RegSetInt(kBlocked, 1 << 3);
  RegSetInt(kPick, 2);      // the third available record: index 3, blocked
  // Each result is copied out of @1000 at once, because the next command overwrites it.
  Run("SLGPrmCtrl 0x40, 5, 1, 0, -1, 0\n@900 = @1000\n"
      "SLGPrmCtrl 0x41, 910, 3, 1, 0, -1\n@901 = @1000\n"
      "SLGPrmCtrl 0x41, 920, 3, 1, 0, 0\n@902 = @1000\n");
  // A blocked choice returns 0 and is not replaced by a neighbouring record.
  EXPECT_EQ(RegGetInt(900), 0);
  EXPECT_EQ(RegGetInt(Sel(5)), 0);  // nothing applied
  // The return value counts all matches, while the list holds no more than the maximum of 3.
  EXPECT_EQ(RegGetInt(901), 4);
  EXPECT_EQ(RegGetInt(910), 0);
  EXPECT_EQ(RegGetInt(911), 2);
  EXPECT_EQ(RegGetInt(912), 3);
  EXPECT_EQ(RegGetInt(902), 5);  // mask 0 lets every record through; three are listed
  EXPECT_EQ(RegGetInt(921), 1);
  EXPECT_EQ(RegGetInt(922), 2);
  // The second available record is index 2, and its blocked bit is clear, so it is applied.
  RegSetInt(kPick, 1);
  Run("SLGPrmCtrl 0x40, 5, 1, 0, -1, 0\n@903 = @1000\n");
  EXPECT_EQ(RegGetInt(903), 1);
  EXPECT_EQ(RegGetInt(Sel(5)), 2);
  // A list shorter than max ends in -1s.
  for (int i = 0; i < 5; ++i) Slg.records[i].c[0] = 2;
  Slg.records[4].c[0] = 1;
  Run("SLGPrmCtrl 0x41, 930, 3, 1, 0, -1\n");
  EXPECT_EQ(RegGetInt(930), 4);
  EXPECT_EQ(RegGetInt(931), -1);
  EXPECT_EQ(RegGetInt(932), -1);
  // The -1s stop at the last register, however large max is (it counted
  // through two billion registers that do not exist).
  Run("SLGPrmCtrl 0x41, 4998, 0x7fffffff, 1, 0, -1\n");
  EXPECT_EQ(RegGetInt(4998), 4);
  // 4999 is the last register, so just one -1 fits behind the entry.
  EXPECT_EQ(RegGetInt(4999), -1);
  // The plan total: l7 x 10 for the negative ones.
  Slg.records[0].l[7] = -3;
  Slg.records[2].l[7] = -5;
  Slg.records[3].l[7] = 4;
  // The entries are record indexes. Record 3 has a positive l7 and adds nothing, and neither do -1
  // and 77, which name no record.
  const int32_t plan[6] = {0, 2, 3, -1, 77, 0};
  for (int j = 0; j < 6; ++j) RegSetInt(kPlan + j, plan[j]);
  // In the first call entry 3 is replaced by record 2, giving -30 - 50 - 50 - 30 = -160. The
  // second totals entry 1 alone. The third replaces entry 0 with record 4, whose l7 is 0, and
  // leaves -80.
  Run("SLGPrmCtrl 0x42, -1, 3, 0, 2\n@940 = @1000\nSLGPrmCtrl 0x42, 1, -1, 0, 0\n@941 = @1000\n"
      "SLGPrmCtrl 0x42, -1, 0, 0, 4\n@942 = @1000\n");
  EXPECT_EQ(RegGetInt(940), -30 - 50 - 50 - 30);
  EXPECT_EQ(RegGetInt(941), -50);
  EXPECT_EQ(RegGetInt(942), -50 - 30);
}

// Without the roll the effects are multiplied by 10, so e[0] = 3 adds 30 and l[7] = -4 takes 40.
// The starting values are chosen so that some results hit the limits of 0 and 10000.
TEST_F(Slgs, EffectsWithAndWithoutTheRoll) {
  SlgRecord& r = Base(0);
  r.e[0] = 3;
  r.e[1] = 20;
  r.e[2] = -2;
  r.e[4] = -5;
  r.l[0] = 7;
  r.l[1] = 100;
  r.l[7] = -4;
  // Slot 3 names the record to apply, yet the effects land in the stats of slot 2.
  RegSetInt(Sel(3), 0);
  RegSetInt(Sel(3) + 5, 0);
  RegSetInt(Stats(2), 9995);
  RegSetInt(Stats(2) + 1, 100);
  RegSetInt(Stats(2) + 2, 50);
  RegSetInt(Stats(2) + 4, 30);
  RegSetInt(Stats(2) + 8, 50);
  RegSetInt(1600, 0);
  RegSetInt(1610, 9990);
  RegSetInt(kWorldValue, 30);
  RegSetInt(kWorld, 0x400);  // stat 4 is protected
  Run("SLGPrmCtrl 0x50, 3, 0x200F | 0x100 | 0x200 | 0x8000 | 0x10000 | 0x40000\n");
  EXPECT_EQ(RegGetInt(Stats(2)), 10000);         // 9995 + 30, clamped
  EXPECT_EQ(RegGetInt(Stats(2) + 1), 300);       // 100 + 200
  EXPECT_EQ(RegGetInt(Stats(2) + 2), 30);        // 50 - 20
  EXPECT_EQ(RegGetInt(Stats(2) + 4), 30);        // protected
  // Value 8 keeps its share of stat 1: 50 of 100 becomes 150 of 300.
  EXPECT_EQ(RegGetInt(Stats(2) + 8), 150);       // follows stat 1: 300 x 50 / 100
  EXPECT_EQ(RegGetInt(1600), 70);                // l0 x s
  EXPECT_EQ(RegGetInt(1610), 10000);             // clamped
  EXPECT_EQ(RegGetInt(kWorldValue), 0);          // 30 - 40, clamped at 0
  EXPECT_EQ(RegGetInt(kDone), 1);
  EXPECT_EQ(RegGetInt(kHeld), 1);                // ORed with the flag word
  EXPECT_EQ(RegGetInt(kResult), -1);
  // With the roll: s successes and p points from the selection's roll word.
  RegSetInt(Sel(3) + 9, 4 | (20 << 4));
  RegSetInt(Stats(2), 100);
  Run("SLGPrmCtrl 0x50, 3, 0x80000001\n");
  EXPECT_EQ(RegGetInt(Stats(2)), 100 + 1 * 6 + 3 * 4);  // ceil(3/4) x (10 - 4) + 3 x 4
  // A stat 1 of 0 leaves value 8 as it was; slots outside 0-7 do nothing.
  RegSetInt(Stats(2) + 1, 0);
  // Stat 1 is the divisor when value 8 is rescaled, so 0 must skip that step; e[1] is zeroed below
  // to keep stat 1 at 0.
  RegSetInt(Stats(2) + 8, 77);
  r.e[1] = 0;
  Run("SLGPrmCtrl 0x50, 3, 0x2002\nSLGPrmCtrl 0x50, 9, 0x1\n");
  EXPECT_EQ(RegGetInt(Stats(2) + 8), 77);
}

TEST_F(Slgs, FieldsThroughTheHandlerAndSetUpBelowOne) {
  // The two-byte character is dropped whole. Cutting at 63 bytes would keep its first byte alone
  // and leave a broken character at the end of the name.
  const std::string longname = std::string(62, 'n') + "\x8b\x78";  // 64 bytes: the 休 does not fit
  Run("SLGPrmCtrl 0x10, 4, 9, \"" + longname + "\"\n@950 = @1000\n"
      "SLGPrmCtrl 0x17, 4, 9, 2005, 3, 10, 2006, 0, 0\n"
      "SLGPrmCtrl 0x27, 960, 4, 9\n"
      "SLGPrmCtrl 0x20, 970, 4, 9\n"
      "SLGPrmCtrl 0x31, 2, 4, 8, 1, 0, 0\n@951 = @1000\n"
      "SLGPrmCtrl 0x23, 990, 0, 0\n");
  EXPECT_EQ(RegGetInt(950), 1);
  // The later commands name the same pair, 4 and 9, and must find the existing record instead of
  // adding another. The checks below index record 0, hence the ASSERT.
  ASSERT_EQ(Slg.count, 1);
  EXPECT_EQ(std::string(Slg.records[0].name), std::string(62, 'n'));
  EXPECT_EQ(Slg.records[0].first_day, (3 + 2005 * 12) * 30 + 10);
  // The end date comes back with its month and day still 0.
  const int32_t want[6] = {2005, 3, 10, 2006, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(RegGetInt(960 + k), want[k]) << k;
  EXPECT_EQ(RegGetInt(951), static_cast<int32_t>(0x82000000u));
  EXPECT_EQ(RegGetInt(990), 4);  // group 0: the record at index 0
  EXPECT_EQ(RegGetInt(991), 9);
  // Set-up entries below 1: reads are 0 and writes vanish.
  Run("SLGPrmCtrl 1, 0, 0, 0, 0, 0, 0, 0, 0\nSLGPrmCtrl 0x32, 0\n");
  EXPECT_EQ(RegGetInt(0), 0);
  EXPECT_EQ(Slg.setup.general[0], 0);
}

// A bit array stores 32 records per register. Record 35 needs bit 3 of register 5000, which does
// not exist, and must not disturb bit 3 of 4999, which belongs to record 3.
TEST_F(Slgs, BitArraysPastTheLastRegisterReadZeroAndDropWrites) {
  for (int i = 0; i < 40; ++i) Base(i);
  Slg.setup.general[2] = 4999;  // done array: records 0-31 in 4999, 32 on past the end
  RegSetInt(Sel(3), 35);
  RegSetInt(4999, 0);
  // Effect flag 0x10000 marks the selected record done, and command 0x32 reads that mark back.
  Run("SLGPrmCtrl 0x50, 3, 0x10000\nSLGPrmCtrl 0x32, 35\n@900 = @1000\n");
  EXPECT_EQ(RegGetInt(900), 0);
  EXPECT_EQ(RegGetInt(4999), 0);
  RegSetInt(Sel(3), 3);
  Run("SLGPrmCtrl 0x50, 3, 0x10000\nSLGPrmCtrl 0x32, 3\n@901 = @1000\n");
  EXPECT_EQ(RegGetInt(901), 1);
  // Record 3 is bit 3, so the register holds 1 << 3 = 8.
  EXPECT_EQ(RegGetInt(4999), 8);
  // A selection naming no record applies nothing.
  RegSetInt(Sel(3), 4000);
  // There are 40 records, so index 4000 is out of range. Had record 0 been used instead, its e[0]
  // of 9 would have raised this 5 to 95.
  RegSetInt(Stats(2), 5);
  Slg.records[0].e[0] = 9;
  Run("SLGPrmCtrl 0x50, 3, 0x1\n");
  EXPECT_EQ(RegGetInt(Stats(2)), 5);
}

}  // namespace
}  // namespace kv::objtest
