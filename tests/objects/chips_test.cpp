// Particle emitters: presets, record and object reuse, the spawn and
// update passes, the motion cascade, the projection, the depth fade, the
// streak trail, twinkles, ChipMode and the clamps.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "app/engine_hooks.h"
#include "app/random.h"
#include "display/display.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

using Chips = ObjectsEngineTest;

int32_t* Rec(int32_t id) { return ChipEmitter[id]; }

// A bare leader over objects [first, end) with every motion word 0.
int32_t Leader(int32_t first, int32_t end, int32_t step = 1) {
  const int32_t id = CreateChip(0);
  int32_t* r = Rec(id);
  r[11] = first;
  r[12] = step;
  r[13] = end;
  return id;
}

// World and screen boxes wide enough that nothing leaves or hides.
void WideBoxes(int32_t* L) {
  L[26] = L[28] = L[30] = -100000;
  L[27] = L[29] = L[31] = 100000;
  L[22] = L[24] = -100000;
  L[23] = L[25] = 100000;
}

// A leader spawning sprite members every frame, boxes wide.
int32_t SpriteLeader(int32_t first, int32_t end, int32_t spawns) {
  const int32_t l = Leader(first, end);
  int32_t* L = Rec(l);
  L[2] = 1;
  L[3] = 1;
  L[5] = spawns;
  L[7] = L[9] = 2;
  WideBoxes(L);
  return l;
}

TEST_F(Chips, PresetWordsAfterChipAlloc) {
  StartMain(
      ":main\nSMake 30, 24, 24\n"
      "ChipAlloc 200, 0, 100, 1, 200, 30, 65536\n"
      "ChipAlloc 201, 1, 300, 1, 340\n"
      "ChipAlloc 202, 2, 400, 2, 420, 30, 1000\n"
      "ChipAlloc 203, 7, 500, 1, 510\n"
      "Wait 100\n");
  ChipMode = 0;
  // The script's frame runs the particle pass after it; UpdateChips is
  // stopped so only the commands show.
  ForceNoDraw = 1;
  Frame();
  ASSERT_EQ(RegGetInt(200), 1);
  ASSERT_EQ(RegGetInt(201), 2);
  ASSERT_EQ(RegGetInt(202), 3);
  ASSERT_EQ(RegGetInt(203), 4);
  struct Word {
    int w;
    int32_t v[3];
  } const words[] = {
      {1, {1, 2, 3}},          {2, {1, 1, 1}},         {3, {1, 1, 1}},         {5, {2, 32, 2}},
      {6, {250, 100, 400}},    {7, {2, 3, 4}},         {8, {1, 1, 1}},         {9, {2, 3, 4}},
      {11, {100, 300, 400}},   {12, {1, 1, 2}},        {13, {200, 340, 420}},  {15, {70, 70, 70}},
      {18, {45, 45, 45}},      {21, {95, 90, 90}},     {22, {-160, -160, -160}}, {25, {720, 720, 720}},
      {26, {-4608, -1536, -4608}}, {29, {1536, 1536, 1536}}, {31, {4608, 1536, 4608}},
      {32, {0x101, 0x101, 0x101}}, {34, {-1536, -1536, 1536}}, {36, {3072, 1536, 1536}},
      {37, {-1536, -1536, 1536}}, {38, {3072, 1536, 1536}}, {49, {768, 0, 768}},
      {55, {0x880048, 0, 0x880048}}, {57, {6, 64, -8}}, {62, {4, 0, 4}}, {64, {6, 0, 4}},
      {79, {256, 0, 256}},     {86, {256, 0, 256}},    {95, {30, 0, 30}},      {101, {65536, 0, 1000}},
  };
  for (const Word& w : words)
    for (int p = 0; p < 3; ++p) EXPECT_EQ(Rec(p + 1)[w.w], w.v[p]) << "preset " << p << " word " << w.w;
  // Another preset: a leader with nothing set.
  EXPECT_EQ(Rec(4)[1], 4);
  EXPECT_EQ(Rec(4)[2], 0);
  EXPECT_EQ(Rec(4)[11], 0);
  // The particle view was reset.
  EXPECT_EQ(ViewCamera.viewport[2], 800);
  EXPECT_FLOAT_EQ(ViewCamera.far_plane, 5000.0f);
  EXPECT_FLOAT_EQ(ViewCamera.field_of_view, 1.0f);
  ForceNoDraw = 0;
}

TEST_F(Chips, RecordsAndObjectsAreReusedLowestFirst) {
  EXPECT_EQ(CreateChip(0), 1);
  EXPECT_EQ(CreateChip(1), 2);
  EXPECT_EQ(CreateChip(1), 3);
  EXPECT_EQ(Rec(2)[1], 1);
  EXPECT_EQ(Rec(2)[10], -1);
  EXPECT_EQ(DeleteChips(2), 1);  // a member alone
  EXPECT_EQ(Rec(1)[1], 1);
  EXPECT_EQ(ChipLiveCount, 2);
  EXPECT_EQ(CreateChip(1), 2);
  EXPECT_EQ(CreateChip(1), 4);
  EXPECT_EQ(DeleteChips(2), 1);
  EXPECT_EQ(DeleteChips(2), 0);     // free now
  EXPECT_EQ(DeleteChips(4097), 0);  // no such record
  EXPECT_EQ(DeleteChips(-1), 0);
  EXPECT_EQ(DeleteChips(1), 1);  // the leader takes its group along
  EXPECT_EQ(ChipLiveCount, 0);
  EXPECT_EQ(ChipNextFree, 1);

  // Objects 100-199 in rotation; none left gives -1 until one is freed.
  const int32_t leader = Leader(100, 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(NextChipObject(leader), 100 + i);
  EXPECT_EQ(NextChipObject(leader), -1);
  FreeObject(150);
  EXPECT_EQ(NextChipObject(leader), 150);
  EXPECT_EQ(NextChipObject(leader), -1);
  EXPECT_EQ(NextChipObject(4000), -1);  // not a live record
  DeleteChips(0);
  for (int id = 100; id < 200; ++id) FreeObject(id);

  // A step below 1 is taken as 1, and a range reaching past 1499 never
  // reaches the main thread's record.
  const ObjectRecord* main_thread = ObjectTable[kMainThreadId];
  const int32_t odd = Leader(1495, 1600, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NextChipObject(odd), 1495 + i);
  EXPECT_EQ(NextChipObject(odd), -1);
  EXPECT_EQ(ObjectTable[kMainThreadId], main_thread);
  DeleteChips(0);
  for (int id = 1495; id < 1500; ++id) FreeObject(id);
}

TEST_F(Chips, ChipAllocClampsItsRangeAndChipPrmOperates) {
  StartMain(
      ":main\n"
      "ChipAlloc 200, 0, -50, 1, 99999, 0, 0\n"
      "ChipAlloc 201, 0, 1600, 1, 1700, 0, 0\n"
      "ChipMode 1\n"
      "ChipDel 0\n"
      "ChipMode 0\n"
      "ChipAlloc 202, 9\n"
      "ChipPrm 1, 60, 300, 0\n"
      "ChipPrm 1, 60, 3, 34\n"
      "ChipPrm 1, 60, 3, 19\n"
      "ChipPrm 1, 60, 0, 19\n"
      "ChipPrm 1, 60, 0, 35\n"
      "ChipPrm 1, 60, 0, 20\n"
      "ChipPrm 1, 60, 7, 20\n"
      "ChipPrm 1, 60, 300, 255\n"
      "ChipPrm 1, 61, 0x80000000, 0\n"
      "ChipPrm 1, 61, -1, 19\n"
      "ChipPrm 1, 61, 301, 99\n"
      "ChipPrm 1, 102, 5, 0\n"
      "ChipPrm 1, 60, 5000, 255\n"
      "ChipPrm 2, 60, 302, 255\n"
      "Wait 100\n");
  RegSetInt(302, -7);
  Frame();
  EXPECT_EQ(RegGetInt(200), 1);
  EXPECT_EQ(RegGetInt(202), 1);  // ChipDel 0 freed both
  EXPECT_EQ(RegGetInt(300), 300 % 7);
  EXPECT_EQ(Rec(1)[60], 300 % 7);
  EXPECT_EQ(RegGetInt(301), INT_MIN);
  EXPECT_EQ(RegGetInt(302), -7);  // a free record
}

TEST_F(Chips, ClampedRangesOfChipAlloc) {
  StartMain(":main\nChipAlloc 200, 0, -50, 1, 99999, 0, 0\nChipAlloc 201, 0, 1600, 1, 1700, 0, 0\nWait 100\n");
  ForceNoDraw = 1;
  Frame();
  ForceNoDraw = 0;
  EXPECT_EQ(Rec(1)[11], 0);
  EXPECT_EQ(Rec(1)[13], 1500);
  EXPECT_EQ(Rec(2)[11], 1499);
  EXPECT_EQ(Rec(2)[13], 1500);
}

TEST_F(Chips, MoveChipCascadeAndPolarTerms) {
  const int32_t l = Leader(0, 1);
  const int32_t m = CreateChip(l);
  int32_t* r = Rec(m);
  int32_t* L = Rec(l);
  L[90] = 1;   // added to every member's velocity x
  L[70] = 10;  // and to its base x
  L[51] = 7;   // offset of the position y
  r[76] = 2;   // acceleration x
  r[56] = 100;
  r[43] = 1000;
  r[82] = 3;
  r[62] = 20;
  r[49] = 256;
  // Position x: r49 turned by cos a0 and sin a1 (bits 2 and 5) with
  // a0 = 0 and a1 = a quarter turn: the full radius.
  r[46] = 0;
  r[47] = 16384 - 4;  // the angular velocity below brings it to 16384
  r[60] = 4;
  r[42] = 0x24;
  // Base y: polar term of r55's byte 1 with scalar r62 (after its step) and
  // angle r59 = 0: bit 2, cos 0.
  r[55] = 0x0400;
  // Velocity z: polar term of r75's byte 2 with scalar r82 and angle r81 =
  // a quarter turn: bit 6 gives cos = 0.
  r[75] = 0x400000;
  r[81] = 16384;
  MoveChip(r);
  EXPECT_EQ(r[62], 23);                   // 20 + 3
  EXPECT_EQ(r[56], 100 + 2 + 1);          // acceleration and the leader's term
  EXPECT_EQ(r[58], 0);                    // cos(quarter turn) x 3
  EXPECT_EQ(r[49], 256 + 23);
  EXPECT_EQ(r[43], 1000 + 103 + 10);
  EXPECT_EQ(r[44], 23);                   // 0 + 0 + polar (cos 0 x 23)
  EXPECT_EQ(r[47], 16384);
  EXPECT_EQ(r[39], 1113 + 279);           // base + the full radius
  EXPECT_EQ(r[40], 23 + 7);
  EXPECT_EQ(r[41], 0);
}

TEST_F(Chips, StartModesDrawInOrder) {
  struct Case {
    int32_t mode;
    int draws;  // RandomTempered calls
  } const cases[] = {{0x111, 5}, {0x011, 4}, {0x110, 4}, {0x101, 4}, {0x000, 3}};
  for (const Case& c : cases) {
    DeleteChips(0);
    const int32_t l = Leader(10, 20);
    int32_t* L = Rec(l);
    L[2] = 1;
    L[3] = 1;
    L[5] = 1;
    L[7] = 0;  // the member's kind does nothing: it is deleted again
    L[32] = c.mode;
    L[33] = 1000;  // x from 1000 (range 0: no spread)
    L[36] = 1000;
    L[34] = -500;
    L[37] = -500;
    L[35] = 2000;
    L[38] = 2000;
    RandomState = 4242;
    UpdateChips();
    uint32_t expect = 4242;
    std::swap(RandomState, expect);
    for (int i = 0; i < c.draws; ++i) RandomTempered(1);
    EXPECT_EQ(RandomState, expect) << std::hex << c.mode;
    EXPECT_EQ(ChipLiveCount, 1) << "the member with kind 0 is deleted";
  }
  // Hand values of mode 0x101 (the presets): z = cos a x rz, x = sin a x rx.
  DeleteChips(0);
  const int32_t l = Leader(10, 20);
  int32_t* L = Rec(l);
  L[7] = 2;  // keep the member: a sprite
  L[9] = 0;
  L[32] = 0x101;
  L[33] = L[36] = 1000;
  L[34] = L[37] = -500;
  L[35] = L[38] = 2000;
  L[26] = L[28] = L[30] = -100000;
  L[27] = L[29] = L[31] = 100000;
  RandomState = 777;
  const int32_t m = CreateChip(l);
  (void)m;
  DeleteChips(m);
  uint32_t replay = 777;
  std::swap(RandomState, replay);
  RandomTempered(0);
  RandomTempered(0);
  const int32_t a = static_cast<int32_t>(RandomTempered(65536));
  RandomTempered(0);
  RandomState = 777;
  L[2] = 1;
  L[3] = 1;
  L[5] = 1;
  UpdateChips();
  const int32_t* r = Rec(2);
  ASSERT_EQ(r[1], l);
  EXPECT_EQ(r[45], static_cast<int32_t>((static_cast<int64_t>(CosFixed(a)) * 2000) >> 16));
  EXPECT_EQ(r[43], static_cast<int32_t>((static_cast<int64_t>(SinFixed(a)) * 1000) >> 16));
  EXPECT_EQ(r[44], -500);
}

TEST_F(Chips, ProjectionThroughTheIdentityViewAndTheResetCamera) {
  ResetViewCamera();
  ResetChipCamera();
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ViewCamera.view[i], i % 5 == 0 ? 1.0f : 0.0f);
  const int32_t l = Leader(40, 41);
  int32_t* r = Rec(l);
  r[15] = 70;
  r[18] = 45;
  r[21] = 95;
  r[101] = 65536;
  // Nothing to project: 0x80000000.
  EXPECT_EQ(ProjectChipObjects(r), INT_MIN);
  ASSERT_NE(AllocObject(40), nullptr);
  // The origin lies on the near side: depth -1, the screen centre, PosZ of
  // depth -1 (word 21).
  EXPECT_EQ(ProjectChipObjects(r), -65536);
  const ObjectRecord* o = DisplayObject(40);
  EXPECT_EQ(o->PosX, 400);
  EXPECT_EQ(o->PosY, 300);
  EXPECT_EQ(o->PosZ, 95);
  EXPECT_EQ(o->Shown, 1);
  EXPECT_EQ(o->Dirty, 1);
  // A point 10 units ahead and to the right: right of the centre, in depth.
  r[39] = 2560;
  r[41] = 2560;
  const int32_t d = ProjectChipObjects(r);
  EXPECT_GT(o->PosX, 400);
  EXPECT_EQ(o->PosY, 300);
  EXPECT_GT(d, -65536);
  EXPECT_LE(d, 65536);
  EXPECT_GT(o->ZoomX, 0.0f);
  EXPECT_EQ(o->ZoomX, o->ZoomY);
}

TEST_F(Chips, CameraOfALeader) {
  int32_t r[kChipWords] = {};
  r[43] = 512;
  r[45] = 256;
  r[47] = 16384;  // a quarter turn about y: the distance goes to x
  r[49] = 2560;
  ApplyChipCamera(r);
  EXPECT_FLOAT_EQ(ViewCamera.position[0], 2.0f + 10.0f);
  EXPECT_FLOAT_EQ(ViewCamera.position[1], 0.0f);
  EXPECT_FLOAT_EQ(ViewCamera.position[2], 1.0f);
  EXPECT_FLOAT_EQ(ViewCamera.distance, 10.0f);
  EXPECT_FLOAT_EQ(ViewCamera.angles[1], 16384 * 9.58738e-5f);
  // The view matrix stays the identity: nothing derives it from the camera.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ViewCamera.view[i], i % 5 == 0 ? 1.0f : 0.0f);
  // The largest products do not overflow.
  r[46] = 32768;
  r[49] = INT_MIN;
  ApplyChipCamera(r);
  ResetViewCamera();
}

TEST_F(Chips, DepthFadeAndTwinkleAlpha) {
  ObjectRecord* o = AllocObject(41);
  ASSERT_NE(o, nullptr);
  const struct {
    int32_t d, alpha, shown;
  } cases[] = {{58982, 102, 1}, {49153, 254, 1}, {65536, 0, 1}, {49152, 255, 1}, {INT_MIN, 255, 1}, {65537, 255, 0}};
  for (const auto& c : cases) {
    o->Alpha = 255;
    o->Shown = 1;
    ApplyChipDepthFade(o, c.d);
    EXPECT_EQ(o->Alpha, c.alpha) << c.d;
    EXPECT_EQ(o->Shown, c.shown) << c.d;
  }
  // A twinkle: alpha 127 + (sin(word 100) >> 9) after word 100 moves on.
  const int32_t l = Leader(60, 61);
  int32_t* L = Rec(l);
  L[7] = 4;
  L[9] = 4;
  L[2] = 1;
  L[3] = 1;
  L[5] = 1;
  WideBoxes(L);
  UpdateChips();
  const int32_t m = 2;
  ASSERT_EQ(Rec(m)[1], l);
  const int32_t before = Rec(m)[100];
  UpdateChips();
  const int32_t after = Rec(m)[100];
  EXPECT_GE(after - before, 0);
  EXPECT_LT(after - before, 512);
  EXPECT_EQ(DisplayObject(60)->Alpha, 127 + (SinFixed(after) >> 9));
  EXPECT_EQ(DisplayObject(60)->BlendMode, 2);
}

TEST_F(Chips, StreakTrailShiftsOneStepPerFrame) {
  const int32_t l = Leader(70, 71);
  int32_t* L = Rec(l);
  L[7] = L[9] = 3;
  L[2] = L[3] = L[5] = 1;
  WideBoxes(L);
  L[57] = 64;
  UpdateChips();
  ObjectRecord* o = DisplayObject(70);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->DrawEffect, 7);
  ASSERT_NE(o->ParamSlot, 0);
  const int32_t* p = EffectParamSlotAt(o->ParamSlot)->p;
  EXPECT_EQ(p[1], 0xFFFFF);
  EXPECT_EQ(p[6], 1);
  // Spawned at the origin (the screen centre), then moved once in the same
  // pass: the trail holds the spawn position, its head the new one.
  for (int k : {2, 9, 11, 13}) EXPECT_EQ(p[k], 400) << k;
  for (int k : {3, 10, 12, 14}) EXPECT_EQ(p[k], 300) << k;
  EXPECT_EQ(p[4], o->PosX);
  EXPECT_EQ(p[5], o->PosY);
  // The velocity: (rand(64) >> 3) along the drawn direction.
  const int32_t* r = Rec(2);
  EXPECT_LE(std::abs(r[56]), 8);
  EXPECT_LE(std::abs(r[58]), 8);
  // Each update: (2,3) <- (9,10) <- (11,12) <- (13,14) <- (4,5) <- position.
  Rec(2)[56] = 2560;  // ten units a frame to the right
  Rec(2)[58] = 2560;
  int32_t trail[5][2];
  auto snapshot = [&] {
    const int k[5][2] = {{2, 3}, {9, 10}, {11, 12}, {13, 14}, {4, 5}};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 2; ++j) trail[i][j] = p[k[i][j]];
  };
  snapshot();
  const int32_t old[5][2] = {{trail[0][0], trail[0][1]}, {trail[1][0], trail[1][1]}, {trail[2][0], trail[2][1]},
                             {trail[3][0], trail[3][1]}, {trail[4][0], trail[4][1]}};
  UpdateChips();
  snapshot();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(trail[i][0], old[i + 1][0]) << i;
  EXPECT_EQ(trail[4][0], o->PosX);
  EXPECT_EQ(trail[4][1], o->PosY);
  EXPECT_NE(o->PosX, old[4][0]);
  // Deleting the streak gives its parameter slot back.
  const int32_t slot = o->ParamSlot;
  DeleteChips(0);
  EXPECT_FALSE(EffectParamSlotTaken(slot));
}

TEST_F(Chips, SpritesSpawnUpdateAndLeaveTheWorldBox) {
  const int32_t l = Leader(100, 200);
  int32_t* L = Rec(l);
  L[2] = 1;
  L[3] = 2;  // every second frame
  L[5] = 2;  // two at a time
  L[7] = L[9] = 2;
  L[26] = L[28] = L[30] = -1000;
  L[27] = L[29] = L[31] = 1000;
  L[22] = L[24] = -100000;
  L[23] = L[25] = 100000;
  L[57] = 300;  // drift +y
  L[95] = 0;
  EXPECT_EQ(UpdateChips(), 0);  // frame counter 1 of 2
  EXPECT_EQ(ChipLiveCount, 1);
  EXPECT_NE(UpdateChips(), 0);
  EXPECT_EQ(ChipLiveCount, 3);
  // Spawned members at higher ids run their update in the same pass.
  EXPECT_EQ(Rec(2)[44], 300);
  EXPECT_EQ(Rec(3)[44], 300);
  EXPECT_EQ(Rec(2)[10], 100);
  EXPECT_EQ(Rec(3)[10], 101);
  EXPECT_EQ(DisplayObject(100)->BlendMode, 2);
  // y reaches 1200 > 1000 on the fourth update: both freed with their objects.
  L[3] = 1000;  // no more spawns
  L[4] = 0;
  UpdateChips();
  UpdateChips();
  EXPECT_EQ(Rec(2)[1], 1);
  UpdateChips();
  EXPECT_EQ(Rec(2)[1], 0);
  EXPECT_EQ(Rec(3)[1], 0);
  EXPECT_EQ(DisplayObject(100), nullptr);
  EXPECT_EQ(DisplayObject(101), nullptr);
  EXPECT_EQ(ChipLiveCount, 1);
  // A member whose object went away is deleted at its next update.
  L[3] = 1;
  UpdateChips();
  ASSERT_EQ(ChipLiveCount, 3);
  L[3] = 1000;
  L[4] = 0;
  FreeObject(Rec(2)[10]);
  UpdateChips();
  EXPECT_EQ(Rec(2)[1], 0);
  EXPECT_EQ(Rec(3)[1], 1);
}

// The update projects sprite members four (SSE2) or eight (AVX2) at a
// time; every object ends as the record-by-record projection leaves it, to
// the bit: points from behind the eye to far ahead, some off the screen
// box, a count no multiple of 4 or 8.
void CheckSpritesProjectedTogether() {
  ResetViewCamera();
  ResetChipCamera();
  RandomState = 99;
  const int32_t l = SpriteLeader(100, 400, 7);
  int32_t* L = Rec(l);
  L[22] = L[24] = 0;
  L[23] = 800;
  L[25] = 600;
  L[33] = L[34] = -60000;
  L[36] = L[37] = 60000;
  L[35] = -4000;
  L[38] = 90000;
  L[57] = 40;
  L[101] = 1 << 19;
  L[95] = 0;
  int checked = 0, hidden = 0;
  for (int f = 0; f < 9; ++f) {
    UpdateChips();
    for (int32_t id = 1; id < kChipRecords; ++id) {
      int32_t* r = Rec(id);
      if (id == l || r[1] != l) continue;
      ObjectRecord* o = DisplayObject(r[10]);
      ASSERT_NE(o, nullptr);
      const int32_t x = o->PosX, y = o->PosY, z = o->PosZ, shown = o->Shown, alpha = o->Alpha;
      const float zoom = o->ZoomX;
      ApplyChipDepthFade(o, ProjectChipObjects(r));
      if (o->PosX < r[22] || o->PosX > r[23] || o->PosY < r[24] || o->PosY > r[25]) o->Shown = 0;
      EXPECT_EQ(o->PosX, x) << id;
      EXPECT_EQ(o->PosY, y) << id;
      EXPECT_EQ(o->PosZ, z) << id;
      EXPECT_EQ(o->Shown, shown) << id;
      EXPECT_EQ(o->Alpha, alpha) << id;
      uint32_t a, b;
      std::memcpy(&a, &o->ZoomX, 4);
      std::memcpy(&b, &zoom, 4);
      EXPECT_EQ(a, b) << id;
      ++checked;
      hidden += shown == 0;
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_GT(hidden, 0);
  EXPECT_LT(hidden, checked);
}

TEST_F(Chips, SpritesProjectedTogetherMatchOneByOne) {
  const SimdLevel was = ActiveSimdLevel();
  for (const SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
    SCOPED_TRACE(static_cast<int>(level));
    SetActiveSimdLevel(level);
    ResetChips();
    for (int id = 100; id < 400; ++id) FreeObject(id);
    CheckSpritesProjectedTogether();
  }
  SetActiveSimdLevel(was);
}

// A digest of everything the update leaves: the live records, the
// particle objects, their effect parameters and the draw state.
uint64_t ChipDigest() {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint32_t w) { h = (h ^ w) * 1099511628211ull; };
  for (int32_t id = 1; id < kChipRecords; ++id)
    if (ChipEmitter[id][1] != 0) {
      mix(static_cast<uint32_t>(id));
      for (int w = 0; w < kChipWords; ++w) mix(static_cast<uint32_t>(ChipEmitter[id][w]));
    }
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) {
    const ObjectRecord* o = DisplayObject(id);
    if (!o) continue;
    uint32_t words[sizeof(ObjectRecord) / 4];
    std::memcpy(words, o, sizeof words);
    mix(static_cast<uint32_t>(id));
    for (const uint32_t w : words) mix(w);
    if (o->ParamSlot != 0 && EffectParamSlotTaken(o->ParamSlot))
      for (const int32_t p : EffectParamSlotAt(o->ParamSlot)->p) mix(static_cast<uint32_t>(p));
  }
  for (const int32_t v : {ChipLiveCount, ChipNextFree, static_cast<int32_t>(RandomState)}) mix(static_cast<uint32_t>(v));
  return h;
}

// The three presets as ChipAlloc leaves them, run for hundreds of frames
// (spawns, departures, streak trails, twinkles, the depth fade), against
// digests of the record-by-record update: under the reset view, under a
// turned camera, and with ChipMode 1; every SIMD level gives the same.
// The three presets as ChipAlloc leaves them, run for hundreds of frames
// (spawns, departures, streak trails, twinkles, the depth fade), against
// digests of the record-by-record update: under the reset view, under a
// view that is not the identity (a restored snapshot can hold one), and
// with ChipMode 1; every SIMD level gives the same.
TEST_F(Chips, ManyFramesOfEachPresetAtEverySimdLevel) {
  StartMain(
      ":main\nSMake 30, 24, 24\n"
      "ChipAlloc 200, 0, 100, 1, 400, 30, 524288\n"
      "ChipAlloc 201, 1, 600, 1, 700\n"
      "ChipAlloc 202, 2, 800, 2, 1400, 30, 300000\n"
      "Wait 100\n");
  EngineHooks hooks = DefaultEngineHooks();
  hooks.UpdateChips = [] {};
  SetEngineHooks(hooks);
  Frame();
  SetEngineHooks(DefaultEngineHooks());
  ASSERT_EQ(ChipLiveCount, 3);
  int32_t leaders[3][kChipWords];
  std::memcpy(leaders, ChipEmitter + 1, sizeof leaders);
  // Turned a little about y, scaled and moved.
  constexpr float kTurned[16] = {0.98f, 0, -0.2f, 0, 0, 1.1f, 0, 0, 0.2f, 0, 0.98f, 0, 0.5f, -0.25f, 2.0f, 1};
  struct Case {
    const char* name;
    bool turned;
    int32_t mode;
    uint64_t digest;
  } const cases[] = {
      {"reset view", false, 0, 14777294467537440681ull},
      {"turned view", true, 0, 2850203765776939610ull},
      {"ChipMode 1", false, 1, 13524269138290352134ull},
  };
  const SimdLevel was = ActiveSimdLevel();
  for (const Case& c : cases)
    for (const SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(static_cast<int>(level)));
      SetActiveSimdLevel(level);
      ResetChips();
      for (int id = 0; id < kDisplayObjectCount; ++id) FreeObject(id);
      ResetEffectParamSlots();
      std::memcpy(ChipEmitter + 1, leaders, sizeof leaders);
      RescanChips();
      ChipMode = c.mode;
      ResetViewCamera();
      ResetChipCamera();
      if (c.turned) std::memcpy(ViewCamera.view, kTurned, sizeof kTurned);
      RandomState = 4242;
      uint64_t digest = 0;
      int most = 0;
      for (int f = 0; f < 320; ++f) {
        UpdateChips();
        most = std::max(most, ChipLiveCount);
        if (f % 8 == 7) digest = digest * 31 + ChipDigest();
      }
      EXPECT_GT(most, 300);
      EXPECT_EQ(digest, c.digest) << std::hex << digest;
    }
  ChipMode = 0;
  ResetViewCamera();
  SetActiveSimdLevel(was);
}

TEST_F(Chips, ChildKindOneOnAMemberIsDeletedAtOnce) {
  const int32_t l = Leader(100, 110);
  int32_t* L = Rec(l);
  L[2] = 1;
  L[3] = 1;
  L[5] = 1;
  L[7] = 1;  // a child that would spawn children
  EXPECT_EQ(UpdateChips(), 0);
  EXPECT_EQ(ChipLiveCount, 1);
  EXPECT_EQ(ChipNextFree, 2);
}

TEST_F(Chips, ChipModeOneFillsTheShowStacksToThree) {
  SpriteLeader(100, 101, 1);
  ChipMode = 1;
  for (int i = 0; i < 4; ++i) UpdateChips();
  ObjectRecord* o = DisplayObject(100);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Shown, 0);
  EXPECT_EQ(o->ShowDepth, 3);
  EXPECT_EQ(o->ShowStack[0], 1);  // the visible state, pushed first
  ChipMode = 0;
}

}  // namespace
}  // namespace kv::objtest
