// Whole frames composed from display objects made by scripts: the order,
// the blend modes, geometry, clips, group masks, overlays and keepers, the
// software pointer, and what is presented.
#include <algorithm>
#include <cstdlib>

#include "app/frame.h"
#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "platform/headless/headless_input.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

constexpr uint32_t kGrey = 0xFF404040u, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

class Compositor : public ObjectsEngineTest {
 protected:
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    MakeFilledSurface(10, 800, 600, kGrey);
    MakeFilledSurface(11, 40, 40, kRed);
    MakeFilledSurface(12, 40, 40, kGreen);
    MakeFilledSurface(13, 40, 40, kBlue);
  }
  // "CMake id, surface, ..." for a whole surface of w x h at (x, y), shown.
  static std::string Show(int id, int surface, int w, int h, int x, int y, int priority) {
    return "CMake " + std::to_string(id) + ", " + std::to_string(surface) + ", 0, 0, " + std::to_string(w) + ", " +
           std::to_string(h) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", 0, " +
           std::to_string(priority) + "\nCShow " + std::to_string(id) + ", 1\n";
  }
  static std::string Background() { return Show(0, 10, 800, 600, 0, 0, 0); }
  // Page pixel without the alpha lane.
  static uint32_t Page(int x, int y) { return SurfacePixel(1001, x, y) & 0xFFFFFFu; }
};

bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int k = 0; k < 3; ++k) {
    const int x = (a >> (8 * k)) & 255, y = (b >> (8 * k)) & 255;
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

TEST_F(Compositor, ObjectsDrawInPriorityOrderWithTiesById) {
  StartMain(":main\n" + Background() + Show(2, 11, 40, 40, 100, 100, 5) + Show(1, 12, 40, 40, 120, 120, 5) +
            Show(3, 13, 40, 40, 110, 110, 1) + "Wait 100\n");
  const uint32_t before = Presents();
  Frame();
  EXPECT_EQ(Presents(), before + 1);
  EXPECT_EQ(ScreenAt(10, 10), kGrey & 0xFFFFFF);
  EXPECT_EQ(ScreenAt(125, 125), kRed & 0xFFFFFF);    // id 2 after id 1 at equal priority
  EXPECT_EQ(ScreenAt(145, 145), kGreen & 0xFFFFFF);  // priority 5 over priority 1
  EXPECT_EQ(ScreenAt(115, 145), kBlue & 0xFFFFFF);
  for (int id : {0, 1, 2, 3}) EXPECT_EQ(Obj(id)->Dirty, 0) << id;
}

TEST_F(Compositor, AnUnchangedFramePresentsNothingAndAChangeRedrawsThePage) {
  StartMain(":main\n" + Background() + Show(1, 11, 40, 40, 100, 100, 5) + "Wait 3\nCPosM 1, 0x10, 200\nWait 100\n");
  Frame();
  const uint32_t after_first = Presents();
  Frames(2);
  EXPECT_EQ(Presents(), after_first);  // nothing changed: nothing drawn or presented
  // Paint a marker the background would cover if it were drawn again.
  FillRect(1001, 700, 500, 4, 4, 0xFF123456u);
  Frame();
  EXPECT_EQ(Presents(), after_first + 1);
  EXPECT_EQ(Page(700, 500), kGrey & 0xFFFFFF);  // default masks: every page object again
  EXPECT_EQ(ScreenAt(305, 105), kRed & 0xFFFFFF);
  EXPECT_EQ(ScreenAt(105, 105), kGrey & 0xFFFFFF);
}

TEST_F(Compositor, BlendToneAndKeyModesThroughObjects) {
  struct Case {
    const char* name;
    uint32_t source;     // the picture's pixels
    const char* extra;   // commands on object 1
    uint32_t want;       // the page pixel over grey 0x404040
  };
  const Case cases[] = {
      {"plain", 0xFF806040u, "", 0x806040u},
      {"half alpha", 0xFFFF0000u, "CAlpha 1, 128\n", 0xA02020u},
      {"additive", 0xFF303030u, "CAlphaM 1, 255, 2\n", 0x707070u},
      {"subtractive", 0xFF303030u, "CAlphaM 1, 255, 3\n", 0x101010u},
      {"subtractive at alpha 0", 0xFF303030u, "CAlphaM 1, 0, 3\n", 0x404040u},
      {"tone to black", 0xFF806040u, "CTone 1, 0\n", 0x000000u},
      {"tone to white", 0xFF806040u, "CTone 1, 511\n", 0xFFFFFFu},
      {"tone colour", 0xFF000000u, "CToneC 1, 0x0000FF, 0\n", 0x0000FFu},
      {"colour key", 0x00FF00FFu, "CCKey 1, 0x00FF00FF\n", 0x404040u},
      {"per-pixel alpha", 0x80FFFFFFu, "CDrawMode 1, 2, 2\n", 0x9F9F9Fu},
  };
  std::string source = ":main\n" + Background();
  int n = 0;
  for (const Case& c : cases) {
    const int surface = 20 + n;
    MakeFilledSurface(surface, 16, 16, c.source);
    source += Show(1, surface, 16, 16, 100, 100, 5) + c.extra + "Wait 1\nCErase 1\nCUpdate 0\nWait 1\n";
    ++n;
  }
  source += "Wait 100\n";
  StartMain(source);
  for (const Case& c : cases) {
    Frame();
    EXPECT_TRUE(Near(Page(104, 104), c.want)) << c.name << ": " << std::hex << Page(104, 104);
    Frame();  // the background again
    ASSERT_EQ(Page(104, 104), kGrey & 0xFFFFFF) << c.name;
  }
}

TEST_F(Compositor, SourceRectanglesZoomMirrorAndClip) {
  // A 100 x 10 picture: red on the left half, blue on the right.
  MakeFilledSurface(30, 100, 10, kRed);
  FillRect(30, 50, 0, 50, 10, kBlue);
  StartMain(":main\n" + Background() +
            // Mirrored at x 150: target columns 49-148, read right to left.
            Show(1, 30, 100, 10, 150, 0, 1) + "CReductXY 1, -65536, 65536\n" +
            // Doubled: the 10 x 10 blue corner fills 20 x 20.
            Show(2, 30, 10, 10, 300, 100, 1) + "CSrc 2, 90, 0, 10, 10\nCReduct 2, 2, 1\n" +
            // Clipped at x 420.
            Show(3, 30, 50, 10, 400, 200, 1) + "CClip 3, 0, 0, 420, 600\nWait 100\n");
  Frame();
  EXPECT_EQ(Page(48, 5), kGrey & 0xFFFFFF);
  EXPECT_EQ(Page(49, 5), kBlue & 0xFFFFFF);
  EXPECT_EQ(Page(98, 5), kBlue & 0xFFFFFF);
  EXPECT_EQ(Page(99, 5), kRed & 0xFFFFFF);
  EXPECT_EQ(Page(148, 5), kRed & 0xFFFFFF);
  EXPECT_EQ(Page(149, 5), kGrey & 0xFFFFFF);
  EXPECT_EQ(Page(319, 119), kBlue & 0xFFFFFF);
  EXPECT_EQ(Page(320, 119), kGrey & 0xFFFFFF);
  EXPECT_EQ(Page(419, 205), kRed & 0xFFFFFF);
  EXPECT_EQ(Page(420, 205), kGrey & 0xFFFFFF);
}

TEST_F(Compositor, GroupMasksDecideWhatIsDrawnAgain) {
  StartMain(":main\n" + Background() + "CGroup 0, 1, 1\n" + Show(1, 11, 40, 40, 100, 100, 5) + "CGroup 1, 2, 2\n" +
            Show(2, 12, 40, 40, 300, 300, 5) + "CGroup 2, 4, 6\n" + "Wait 2\nCTone 1, 200\nWait 2\nCTone 0, 100\nWait 100\n");
  Frame();
  // Markers over the background and over object 2.
  FillRect(1001, 700, 10, 2, 2, 0xFF123456u);
  FillRect(1001, 305, 305, 2, 2, 0xFF123456u);
  Frames(2);  // object 1 changed: object 2 follows group 2, the background does not
  EXPECT_EQ(Page(700, 10), 0x123456u);
  EXPECT_EQ(Page(305, 305), kGreen & 0xFFFFFF);
  Frames(2);  // the background changed: only group 1 follows it, so it covers object 2
  EXPECT_TRUE(Near(Page(700, 10), 0x191919u)) << std::hex << Page(700, 10);  // toned
  EXPECT_TRUE(Near(Page(305, 305), 0x191919u)) << std::hex << Page(305, 305);
}

TEST_F(Compositor, HiddenDirtyObjectsAreListedButDrawNothing) {
  StartMain(":main\n" + Background() + "CMake 1, 11, 0, 0, 40, 40, 100, 100, 0, 5\nCUpdate 1\nWait 100\n");
  Frame();
  EXPECT_EQ(Page(105, 105), kGrey & 0xFFFFFF);
  EXPECT_EQ(Obj(1)->Dirty, 0);
}

TEST_F(Compositor, OverlaysAreRedrawnOverTheirKeptBackground) {
  MakeFilledSurface(31, 40, 40, 0);  // the keeper's copy of the page
  StartMain(":main\n" + Background() + Show(5, 11, 40, 40, 50, 50, 9) + "COvl 5, 1, 0\n" +
            "CMake 6, 31, 0, 0, 40, 40, 0, 0, 0, 8\nCOvl 6, 2, 5\n" +
            "Wait 2\nCPosM 5, 3, 200, 200\nWait 100\n");
  Frame();
  EXPECT_EQ(Page(55, 55), kRed & 0xFFFFFF);
  EXPECT_EQ(SurfacePixel(31, 5, 5) & 0xFFFFFF, kGrey & 0xFFFFFF);  // the page under the overlay, kept
  EXPECT_EQ(Obj(6)->Shown, 1);
  Frame();
  FillRect(1001, 700, 10, 2, 2, 0xFF123456u);
  const uint32_t before = Presents();
  Frame();  // the overlay moved alone
  EXPECT_EQ(Presents(), before + 1);
  EXPECT_EQ(Page(55, 55), kGrey & 0xFFFFFF);  // its old place painted back
  EXPECT_EQ(Page(205, 205), kRed & 0xFFFFFF);
  EXPECT_EQ(ScreenAt(205, 205), kRed & 0xFFFFFF);
  EXPECT_EQ(Page(700, 10), 0x123456u);  // the page pass did not run
  EXPECT_EQ(Obj(6)->PosX, 200);
  Frames(3);
  const uint32_t settled = Presents();
  Frames(2);
  EXPECT_EQ(Presents(), settled);
}

TEST_F(Compositor, WithTheOverlayLayerOffOverlaysArePageObjects) {
  MakeFilledSurface(31, 40, 40, kBlue);
  StartMain(":main\nOvlCtrl 0\n" + Background() + Show(5, 11, 40, 40, 50, 50, 9) + "COvl 5, 1, 0\n" +
            "CMake 6, 31, 0, 0, 40, 40, 0, 0, 0, 10\nCShow 6, 1\nCOvl 6, 2, 5\nWait 100\n");
  Frame();
  EXPECT_EQ(Page(55, 55), kRed & 0xFFFFFF);
  EXPECT_EQ(Page(5, 5), kGrey & 0xFFFFFF);  // the keeper is never drawn
  EXPECT_EQ(SurfacePixel(31, 5, 5), kBlue);
}

TEST_F(Compositor, TheSoftwarePointerIsDrawnRemovedAndLeavesNoGhost) {
  MakeFilledSurface(998, 16, 16, 0xFFFFFF00u);
  FillRect(998, 4, 4, 2, 2, 0xFF00FF00u);  // the pointer key: not drawn
  MakeFilledSurface(999, 16, 16, 0);
  PointerIdTable[0] = 0;
  PointerFrame[0][0] = PointerFrameRecord{1000, -1, 0, 0, 8, 8, 2, 2};
  CursorState.visibility_mode = 1;
  platform::HeadlessInputReset();
  platform::HeadlessInputSetEvents({{platform::ScriptedInputEvent::Move, 0, 400, 300, 0}});
  StartMain(":main\n" + Background() + "Wait 100\n");
  Frame();
  EXPECT_EQ(MousePosition.x, 400);
  EXPECT_EQ(ScreenAt(398, 298), 0xFFFF00u);  // hot spot (2, 2)
  EXPECT_EQ(ScreenAt(404, 304), 0xFFFF00u);
  EXPECT_EQ(ScreenAt(402, 302), kGrey & 0xFFFFFF);  // keyed pixel
  EXPECT_EQ(ScreenAt(406, 306), kGrey & 0xFFFFFF);
  const uint32_t drawn = Presents();
  Frame();
  EXPECT_GT(Presents(), drawn);  // restored and drawn again: its rectangle is presented
  EXPECT_EQ(ScreenAt(398, 298), 0xFFFF00u);
  CursorState.visibility_mode = 0;
  FillRect(1001, 700, 10, 2, 2, 0xFF123456u);
  Frame();
  EXPECT_EQ(Page(398, 298), kGrey & 0xFFFFFF);  // put back on the page
  EXPECT_EQ(Page(700, 10), 0x123456u);
  Frame();  // the frame after the pointer went away redraws and presents everything
  EXPECT_EQ(Page(700, 10), kGrey & 0xFFFFFF);
  EXPECT_EQ(ScreenAt(398, 298), kGrey & 0xFFFFFF);
  const uint32_t quiet = Presents();
  Frame();
  EXPECT_EQ(Presents(), quiet);
  CursorState.visibility_mode = 0;
  PointerFrame[0][0] = PointerFrameRecord{};
}

TEST_F(Compositor, PointerFramesStepByTheirDurations) {
  MakeFilledSurface(998, 64, 16, 0xFFFFFF00u);
  MakeFilledSurface(999, 64, 16, 0);
  PointerIdTable[0] = 0;
  CursorState.visibility_mode = 1;
  // Frame 0 lasts 2 logic frames, then 1 (step 0); frame 1 lasts 3 and
  // jumps back by -(1 + 1) to frame 0; frame 2 would hold (step -1).
  PointerFrame[0][0] = PointerFrameRecord{2, 0, 0, 0, 8, 8, 0, 0};
  PointerFrame[0][1] = PointerFrameRecord{3, -2, 8, 0, 8, 8, 0, 0};
  PointerFrame[0][2] = PointerFrameRecord{1, -1, 16, 0, 8, 8, 0, 0};
  ResetPointerAnimation();
  std::string frames;
  for (int turn = 0; turn < 7; ++turn) {
    LogicFramesRun = 1;
    DrawPointers(1);
    frames += static_cast<char>('0' + PointerAnimation[0].frame);
  }
  EXPECT_EQ(frames, "0111001");
  EXPECT_EQ(PointerBackingSlot[0].image_rect.left, 8);  // frame 1 of the strip
  PointerAnimation[0] = PointerAnimationRecord{2, 0};
  for (int turn = 0; turn < 3; ++turn) {
    LogicFramesRun = 5;
    DrawPointers(1);
  }
  EXPECT_EQ(PointerAnimation[0].frame, 2);  // step -1 holds the frame
  EXPECT_EQ(PointerBackingSlot[0].image_rect.left, 16);
  CursorState.visibility_mode = 0;
  for (auto& f : PointerFrame[0]) f = PointerFrameRecord{};
  ResetPointerAnimation();
}

TEST_F(Compositor, ForceNoDrawDrawsAndPresentsNothingButKeepsChanges) {
  StartMain(":main\n" + Background() + "Wait 100\n");
  ForceNoDraw = 1;
  const uint32_t before = Presents();
  Frame();
  EXPECT_EQ(Presents(), before);
  EXPECT_EQ(Page(10, 10), 0u);
  EXPECT_EQ(Obj(0)->Dirty, 1);
  ForceNoDraw = 0;
  Frame();
  EXPECT_EQ(Presents(), before + 1);
  EXPECT_EQ(ScreenAt(10, 10), kGrey & 0xFFFFFF);
}

TEST_F(Compositor, CellAnimationByAnObjectScript) {
  MakeFilledSurface(40, 32, 16, kRed);
  FillRect(40, 16, 0, 16, 16, kBlue);
  StartMain(":main\n" + Background() + "CellTSet 40, \"cells\"\n" + Show(1, 40, 16, 16, 100, 100, 5) +
            "CAnime 1, \"anim\"\nWait 100\n:anim\nCCellA 1, 0, 2\nCCellA 1, 1, 2\nJump \"anim\"\n"
            ":cells\nCellI 0, 0, 16, 16, 0, 0\nCellI 16, 0, 16, 16, 0, 0\nCellI 0, 0, 0, 0, 0, 0\n");
  std::string seen;
  for (int i = 0; i < 8; ++i) {
    Frame();
    seen += ScreenAt(105, 105) == (kRed & 0xFFFFFF) ? 'r' : ScreenAt(105, 105) == (kBlue & 0xFFFFFF) ? 'b' : '?';
  }
  EXPECT_EQ(seen, "rrbbrrbb");
}

TEST_F(Compositor, DrawingResolvesPageAliases) {
  ObjectRecord* o = AllocObject(7);
  o->SourceSurface = 11;
  o->SourceWidth = o->SourceHeight = 40;
  o->PosX = 10;
  o->PosY = 10;
  o->Shown = 1;
  DrawObjectToSurface(1004, 7, nullptr);
  EXPECT_EQ(Page(15, 15), kRed & 0xFFFFFF);
  EXPECT_EQ(LastDrawnRect.right, 50);
  o->BlendMode = 3;
  o->Alpha = 0;
  o->PosX = 500;
  DrawObjectToSurface(1001, 7, nullptr);
  EXPECT_EQ(LastDrawnRect.right, 50);  // nothing drawn: the rectangle stays
}

TEST(DirtyRects, RectanglesPastTheSixteenthJoinTheUnion) {
  ResetObjectServices();
  SurfaceRect all{1000, 1000, -1000, -1000};
  for (int i = 0; i < 24; ++i) {
    const SurfaceRect r{i * 30, i * 20, i * 30 + 10, i * 20 + 5};
    AddDirtyRect(r);
    all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
           std::max(all.bottom, r.bottom)};
  }
  ASSERT_EQ(DirtyRectCount, 16);
  SurfaceRect u = DirtyRectList[0];
  for (int i = 1; i < DirtyRectCount; ++i) {
    const SurfaceRect& r = DirtyRectList[i];
    u = {std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right), std::max(u.bottom, r.bottom)};
  }
  EXPECT_EQ(u.left, all.left);
  EXPECT_EQ(u.right, all.right);
  EXPECT_EQ(u.bottom, all.bottom);
  EXPECT_EQ(DirtyRectList[3].left, 90);  // the first sixteen stay as given
  ResetObjectServices();
}

}  // namespace
}  // namespace kv::objtest
