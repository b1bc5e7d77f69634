// The stand-picture sequencer, driven directly: timed steps and their
// flags, the moves against hand values, the cross-fade, pictures, the
// filter and a freed target. Targets are register blocks (kind 0) at
// register 1000, so every written word is visible.
#include <cstring>
#include <string>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "progress/progress.h"
#include "script/script.h"
#include "support/display_images.h"

namespace kv::objtest {
namespace {

using Stand = ObjectsEngineTest;

constexpr int kBase = 1000;  // the target's word 0

int32_t W(int w) { return RegGetInt(kBase + w); }
float WF(int w) { return RegGetFloat(kBase + w); }

// Step n: opcode, flags, then step words 2, 3 ...
void Step(int32_t n, int32_t opcode, uint32_t flags, std::initializer_list<int32_t> words = {}) {
  int32_t v[16] = {};
  v[0] = static_cast<int32_t>(flags);
  int i = 1;
  for (int32_t x : words) v[i++] = x;
  ASSERT_EQ(SetStandStep(n, opcode, v), 1);
}

// A slot on target 0 with the listed steps and durations; its number.
int32_t Slot(std::initializer_list<int32_t> steps, std::initializer_list<int32_t> durations, int32_t target = 0) {
  int32_t s[8] = {-1, -1, -1, -1, -1, -1, -1, -1}, d[8] = {};
  int i = 0;
  for (int32_t x : steps) s[i++] = x;
  i = 0;
  for (int32_t x : durations) d[i++] = x;
  int32_t taken = -1;
  EXPECT_EQ(RegisterStandSlot(target, s, d, &taken), 1);
  return taken;
}

uint32_t SlotFlags(int32_t n) { return static_cast<uint32_t>(StandSlot[n][27]); }
bool Active(int32_t n) { return (SlotFlags(n) & kSlotActive) != 0; }

// The target at the screen centre, depth 100, zoom 1, centre of projection
// (400, 300).
void PlaceTarget() {
  for (int w = 0; w < 40; ++w) RegSetInt(kBase + w, 0);
  RegSetInt(kBase + 6, 400);
  RegSetInt(kBase + 7, 300);
  RegSetInt(kBase + 8, 100);
  RegSetFloat(kBase + 17, 1.0f);
  RegSetFloat(kBase + 18, 1.0f);
  RegSetInt(kBase + 33, 400);
  RegSetInt(kBase + 34, 300);
}

class StandTest : public Stand {
 protected:
  void SetUp() override {
    Stand::SetUp();
    ResetStandTables();
    SetStandTarget(0, 0, kBase);
    PlaceTarget();
  }
};

TEST_F(StandTest, TimedStepsOfDurationZeroAndFive) {
  Step(100, kStandOpCameraMove, 0, {100, 0, 100, 0, 100, 5});
  int32_t n = Slot({100}, {5});
  for (int e = 1; e <= 5; ++e) {
    RunStandSlots(-1);
    EXPECT_EQ(W(6), 400 + 20 * e) << e;
    EXPECT_FLOAT_EQ(WF(17), 1.0f);
    EXPECT_EQ(Active(n), e < 5) << e;
    if (e == 4) {  // the last frame before the slot is cleared
      EXPECT_EQ(StandSlot[n][18], 4);
      EXPECT_EQ(StandSlot[n][28], 80);  // the camera move keeps X, Y, Z, W
      EXPECT_EQ(StandSlot[n][31], 4);
    }
  }
  EXPECT_EQ(W(9), 5);
  PlaceTarget();
  n = Slot({100}, {0});
  RunStandSlots(-1);
  EXPECT_EQ(W(6), 500);  // the end values at once
  EXPECT_FALSE(Active(n));
}

TEST_F(StandTest, OneShotStepsThenAMoveInOneFrame) {
  Step(200, kStandOpSetView, 0, {100, 200, 0, 100, 7});
  Step(201, kStandOpMove, 0, {0});
  const int32_t n = Slot({200, 201}, {0, 4});
  RunStandSlots(-1);
  EXPECT_EQ(StandSlot[n][28], 100);
  EXPECT_EQ(StandSlot[n][29], 200);
  EXPECT_EQ(StandSlot[n][9], 1);   // on the move
  EXPECT_EQ(StandSlot[n][18], 1);  // its first frame shown
  EXPECT_EQ(W(6), 450);            // (3 x 0 + 2 + 200) / 4 = 50 in front of the centre
  EXPECT_EQ(W(9), 2);              // W: (0 + 2 + 7) / 4
}

TEST_F(StandTest, HeldMovesLoopOrRunOn) {
  Step(200, kStandOpSetView, 0, {100, 200, 0, 100, 0});
  Step(201, kStandOpMove, kStepHold | kStepLoop, {0});
  Step(202, kStandOpMove, kStepHold, {0});
  int32_t n = Slot({200, 201}, {0, 4});
  const int loop[] = {450, 500, 550, 600, 450, 500};
  for (int x : loop) {
    RunStandSlots(-1);
    EXPECT_EQ(W(6), x);
  }
  EXPECT_TRUE(Active(n));
  ClearStandSlot(n);
  PlaceTarget();
  n = Slot({200, 202}, {0, 4});
  const int on[] = {450, 500, 550, 600, 650, 700};
  for (int x : on) {
    RunStandSlots(-1);
    EXPECT_EQ(W(6), x);
  }
  EXPECT_EQ(StandSlot[n][18], 6);
  // Marked done from outside (the slots holding a hold step), it ends.
  MarkStandSlotsDone(0);
  RunStandSlots(-1);
  EXPECT_TRUE(Active(n));
  MarkStandSlotsDone(1);
  RunStandSlots(-1);
  EXPECT_FALSE(Active(n));
}

TEST_F(StandTest, EndFlagsOfTimedSteps) {
  struct Case {
    const char* name;
    uint32_t flags;
    void (*setup)();
    int32_t pos_x;
    bool active;
  } const cases[] = {
      {"plain", 0, [] { SetGlobalValue(25, 1); }, 420, true},
      {"end on key", kStepEndOnKey, [] { KeyStateWords.pressed = 1; }, 400, false},
      {"end on key, no key", kStepEndOnKey, [] {}, 420, true},
      {"end on key, to the end", kStepEndOnKey | kStepJumpToEnd, [] { KeyStateWords.pressed = 1; }, 500, false},
      {"in skip", kStepEndInSkip, [] { EngineStateWord |= kStateSkip; }, 400, false},
      {"when plain", kStepEndWhenPlain, [] { SetGlobalValue(25, 0); }, 400, false},
      {"when plain, effects on", kStepEndWhenPlain, [] { SetGlobalValue(25, 1); }, 420, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStandTables();
    SetStandTarget(0, 0, kBase);
    PlaceTarget();
    KeyStateWords.pressed = 0;
    const uint32_t state = EngineStateWord;
    c.setup();
    Step(100, kStandOpCameraMove, c.flags, {100, 0, 100, 0, 100, 5});
    const int32_t n = Slot({100}, {5});
    RunStandSlots(-1);
    EngineStateWord = state;
    KeyStateWords.pressed = 0;
    EXPECT_EQ(W(6), c.pos_x);
    EXPECT_EQ(Active(n), c.active);
  }
}

TEST_F(StandTest, EasedArcAndCameraMovesAgainstHandValues) {
  struct Case {
    int32_t mode, w3, w4, w5, w6;
    int32_t x1;
    int frames;
    int32_t pos_x, pos_y;
  } const cases[] = {
      {1, 0, 0, 0, 0, 200, 2, 500, 300},    // eased: a = 32768 at half time
      {1, 0, 0, 0, 0, 200, 4, 600, 300},    // and the end point at the end
      {0, 0, 0, 0, 0, 200, 2, 500, 300},    // linear: (2 x 0 + 2 + 400) / 4
      {16, 0, 1, 0, 0, 200, 2, 500, 300},   // arc without bulge: the chord's middle
      {16, 1, 1, 0, 0, 200, 2, 500, 201},   // bulge 1: a half circle, trunc(-100 + 0.5)
      {16, 0, 1, 50, 0, 0, 2, 400, 350},    // no chord: a swing of 50 along phi = 0
  };
  for (const Case& c : cases) {
    ResetStandTables();
    SetStandTarget(0, 0, kBase);
    PlaceTarget();
    Step(200, kStandOpSetView, 0, {100, c.x1, 0, 100, 0});
    Step(201, kStandOpMove, kStepHold, {c.mode, c.w3, c.w4, c.w5, c.w6});
    Slot({200, 201}, {0, 4});
    for (int f = 0; f < c.frames; ++f) RunStandSlots(-1);
    EXPECT_EQ(W(6), c.pos_x) << c.mode << " w3 " << c.w3 << " frames " << c.frames;
    EXPECT_EQ(W(7), c.pos_y) << c.mode << " w3 " << c.w3;
  }
  // Depth 0 or less: only the zoom is written (0).
  ResetStandTables();
  SetStandTarget(0, 0, kBase);
  PlaceTarget();
  Step(200, kStandOpSetView, 0, {100, 0, 0, -100, 0});
  Step(201, kStandOpMove, 0, {0});
  Slot({200, 201}, {0, 1});
  RunStandSlots(-1);
  EXPECT_EQ(W(6), 400);
  EXPECT_FLOAT_EQ(WF(17), 0.0f);
  EXPECT_EQ(W(24), 1);
  // A camera move with focal length 0 skips its writes; Dirty is set.
  ResetStandTables();
  SetStandTarget(0, 0, kBase);
  PlaceTarget();
  Step(100, kStandOpCameraMove, 0, {0, 0, 100, 0, 100, 5});
  Slot({100}, {5});
  RunStandSlots(-1);
  EXPECT_EQ(W(6), 400);
  EXPECT_EQ(W(24), 1);
  // Depth halved by a camera move: the zoom doubles.
  ResetStandTables();
  SetStandTarget(0, 0, kBase);
  PlaceTarget();
  Step(100, kStandOpCameraMove, 0, {100, 0, 0, 0, 50, 0});
  Slot({100}, {0});
  RunStandSlots(-1);
  EXPECT_EQ(W(8), 50);
  EXPECT_FLOAT_EQ(WF(17), 2.0f);
}

TEST_F(StandTest, TwoCrossFadesShareOneCapture) {
  Step(300, kStandOpCrossFade, 0);
  const int32_t a = Slot({300}, {2});
  const int32_t b = Slot({300}, {4});
  ASSERT_EQ(b, a + 1);
  MakeFilledSurface(kPageSurface0, 800, 600, 0xFF102030);
  SnapshotSurface = -1;  // no source: the capture stays black
  RunStandSlots(-1);
  ObjectRecord* o = DisplayObject(1493);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->SourceSurface, 993);
  EXPECT_EQ(o->Priority, 990);
  EXPECT_EQ(o->Alpha, 191);  // (4 - 1) x 255 / 4: slot b runs last
  EXPECT_EQ(OverlayLayerOff, 1);
  ASSERT_NE(SurfaceTable[993], nullptr);
  EXPECT_EQ(SurfacePixel(993, 10, 10) & 0xFFFFFF, 0u);
  RunStandSlots(-1);
  // Slot a has ended without taking the capture away.
  EXPECT_FALSE(Active(a));
  ASSERT_NE(DisplayObject(1493), nullptr);
  EXPECT_EQ(DisplayObject(1493)->Alpha, 127);
  RunStandSlots(-1);
  EXPECT_EQ(DisplayObject(1493)->Alpha, 63);
  RunStandSlots(-1);
  EXPECT_EQ(DisplayObject(1493), nullptr);
  EXPECT_EQ(SurfaceTable[993], nullptr);
  EXPECT_EQ(OverlayLayerOff, 0);
  EXPECT_FALSE(Active(a));
  EXPECT_FALSE(Active(b));
  // One slot alone, with the screen page as the snapshot source.
  SnapshotSurface = 1001;
  Slot({300}, {2});
  RunStandSlots(-1);
  ASSERT_NE(SurfaceTable[993], nullptr);
  EXPECT_EQ(SurfacePixel(993, 10, 10) & 0xFFFFFF, 0x102030u);
  RunStandSlots(-1);
  SnapshotSurface = -1;
}

TEST_F(StandTest, PictureStepsLoadAndPlace) {
  testimg::PngDesc png;
  png.width = 6;
  png.height = 4;
  png.rows.assign(4, testimg::Bytes(18, 0x80));
  const testimg::Bytes bytes = testimg::EncodePng(png);
  AddFile("Graph/ch01000.png", std::string(bytes.begin(), bytes.end()));
  RegSetInt(kBase + 3, 40);  // the target's source surface
  RegSetInt(kBase + 33, 0);
  Step(400, kStandOpPicture, 0, {7, 0, 1000, 0});
  int32_t n = Slot({400}, {0});
  RunStandSlots(-1);
  EXPECT_FALSE(Active(n));
  ASSERT_NE(SurfaceTable[40], nullptr);
  EXPECT_EQ(W(13), 6);
  EXPECT_EQ(W(14), 4);
  EXPECT_EQ(W(15), 3);  // no placement record: the origin at the centre
  EXPECT_EQ(W(16), 2);
  EXPECT_EQ(W(33), 400);
  EXPECT_EQ(W(34), 300);
  EXPECT_EQ(W(23), 1);
  EXPECT_EQ(W(24), 1);
  for (int32_t p : {999, 2000}) {  // below 1000, and a missing picture
    RegSetInt(kBase + 23, 1);
    Step(401, kStandOpPicture, 0, {7, 0, p, 0});
    n = Slot({401}, {0});
    RunStandSlots(-1);
    EXPECT_EQ(W(23), 0) << p;
    EXPECT_FALSE(Active(n));
  }
}

// The placement table "ch_pos" (Dat, loaded into the step's table slot on
// first use): the record of P / 1000, group 1 when the target's depth is
// below the slot number, plus 2 when P mod 100 is 50 or more.
TEST_F(StandTest, PicturePlacementFromChPos) {
  testimg::PngDesc png;
  png.width = 6;
  png.height = 4;
  png.rows.assign(4, testimg::Bytes(18, 0x80));
  const testimg::Bytes bytes = testimg::EncodePng(png);
  AddFile("Graph/ch01000.png", std::string(bytes.begin(), bytes.end()));
  AddFile("Graph/ch01050.png", std::string(bytes.begin(), bytes.end()));
  std::string table = "// four groups of origin x, origin y, work 0, work 1\n";
  table += "0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0\n";
  table += "10,11,12,13, 20,21,22,23, 30,31,32,33, 40,41,42,43\n";
  AddFile("Dat/ch_pos.txt", table);
  RegSetInt(kBase + 3, 40);
  struct Case {
    int32_t depth, p, group;
  };
  const Case cases[] = {{100, 1000, 0}, {3, 1000, 1}, {100, 1050, 2}, {3, 1050, 3}};
  for (const Case& c : cases) {
    RegSetInt(kBase + 8, c.depth);
    Step(402, kStandOpPicture, 0, {7, 0, c.p, 0});
    Slot({402}, {0});
    RunStandSlots(-1);
    const int base = 10 * (c.group + 1);
    EXPECT_EQ(W(15), base) << c.group;
    EXPECT_EQ(W(16), base + 1) << c.group;
    EXPECT_EQ(W(33), base + 2) << c.group;
    EXPECT_EQ(W(34), base + 3) << c.group;
  }
  // The table stays in slot 7 with its 2 rows of 16 words.
  EXPECT_EQ(TableSlotAt(7).size, 12u + 4u + 2u * 64u);
}

TEST_F(StandTest, FilterStepPassesItsLevelsInChannelOrder) {
  MakeFilledSurface(41, 4, 4, 0xFF808080);
  MakeFilledSurface(42, 4, 4, 0xFF808080);
  RegSetInt(kBase + 3, 41);
  Step(500, kStandOpFilter, 0, {200, 0, 0x102030, 0x405060, 0x708090, 0xA0B0C0});
  const int32_t n = Slot({500}, {0});
  RunStandSlots(-1);
  EXPECT_FALSE(Active(n));
  EXPECT_EQ(W(24), 1);
  const int32_t levels[12] = {0x10, 0x40, 0x70, 0xA0, 0x20, 0x50, 0x80, 0xB0, 0x30, 0x60, 0x90, 0xC0};
  ColorFilterSurface(42, 42, 200, 0, levels);
  EXPECT_EQ(SurfacePixel(41, 1, 1), SurfacePixel(42, 1, 1));
  EXPECT_NE(SurfacePixel(41, 1, 1), 0xFF808080u);
}

TEST_F(StandTest, AFreedTargetIsNotWritten) {
  ObjectRecord* o = AllocObject(5);
  ASSERT_NE(o, nullptr);
  o->PosX = 400;
  o->PosY = 300;
  o->PosZ = 100;
  SetStandTarget(1, 0x10, 5);
  Step(100, kStandOpCameraMove, 0, {100, 0, 100, 0, 100, 5});
  const int32_t n = Slot({100}, {5}, 1);
  RunStandSlots(-1);
  EXPECT_EQ(DisplayObject(5)->PosX, 420);
  FreeObject(5);
  for (int i = 0; i < 10; ++i) RunStandSlots(-1);
  EXPECT_TRUE(Active(n));
  EXPECT_EQ(StandSlot[n][18], 1);  // stands still
  // A new object under the id is driven on from where the slot stood.
  ASSERT_NE(AllocObject(5), nullptr);
  RunStandSlots(-1);
  EXPECT_EQ(StandSlot[n][18], 2);
  // No current step (an entry outside 0-9999): active, doing nothing.
  const int32_t m = Slot({12000}, {5});
  RunStandSlots(m);
  EXPECT_TRUE(Active(m));
  EXPECT_EQ(RunStandSlots(20), 1);  // nothing
}

TEST_F(StandTest, TablesAndSlotBounds) {
  int32_t out[17];
  EXPECT_EQ(SetStandTarget(1000, 0, 0), 0);
  EXPECT_EQ(GetStandTarget(out, -1), 0);
  EXPECT_EQ(GetStandTarget(nullptr, 0), 0);
  EXPECT_EQ(SetStandStep(10000, 1, out), 0);
  EXPECT_EQ(GetStandStep(out, 10000), 0);
  EXPECT_EQ(ClearStandSlot(20), 0);
  const int32_t steps[8] = {1, -1, -1, -1, -1, -1, -1, -1}, d[8] = {};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RegisterStandSlot(0, steps, d), 1);
  int32_t taken = 5;
  EXPECT_EQ(RegisterStandSlot(0, steps, d, &taken), 0);
  EXPECT_EQ(taken, -1);
  EXPECT_EQ(SlotFlags(3), kSlotActive | kSlotRestart | kSlotFirstFrame);
  EXPECT_EQ(RestartStandSlots(), 1);
}

}  // namespace
}  // namespace kv::objtest
