/*
 * Runs the script commands for surfaces, pictures, screen state and objects by name through Cmd,
 * then checks their effect in the global tables, in script registers and in single pixels.
 * Commands that answer do so through a register whose number is one of their arguments, so tests
 * often plant a value there first to tell a written 0 from no write. The fixture starts a headless
 * platform, registers the handlers and makes two 800 x 600 page surfaces before each test.
 * PartsBuilt is also compared pixel by pixel with a plain reference walk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/input.h"
#include "display/display.h"
#include "display/display_commands.h"
#include "display_test_util.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "script/script.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using dtest::PixelAt;
using dtest::SetPixel;

using dtest::Arg;
using dtest::Cmd;

// Surfaces, names, handler status and objects are global, so each test starts from emptied tables
// and gives its surfaces and objects back at the end.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    dtest::ResetDisplayState();
    SelectBlitTable();
    RegisterDisplayHandlers();
    // The names are cleared here as well as the display state, since several tests compare
    // SurfaceNameTable directly.
    std::memset(SurfaceNameTable, 0, sizeof SurfaceNameTable);
    HandlerStatus = 0;
    ASSERT_EQ(DXGLcreateSurf(kPageSurface0, 800, 600, kSurfDib), 1);
    ASSERT_EQ(DXGLcreateSurf(kPageSurface1, 800, 600, kSurfDib), 1);
  }
  void TearDown() override {
    dtest::ResetDisplayState();
    for (int id = 0; id < kDisplayObjectCount; ++id) FreeObject(id);
  }
  void WriteGraph() {
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    testimg::PngDesc s;
    s.width = 2;
    s.height = 1;
    // Colour type 2 is RGB without alpha, three bytes a pixel, so the single row holds the pixels
    // (1, 2, 3) and (4, 5, 6). Loaded, the second one reads 0xff040506, with alpha filled in as
    // opaque.
    s.colour_type = 2;
    s.rows = {{1, 2, 3, 4, 5, 6}};
    folder_->Write("Graph/sub/Pic.png", testimg::EncodePng(s));
    folder_->Write("Graph/other.png", testimg::EncodePng(s));
  }
  // Held by the fixture so that the folder object outlives WriteGraph and lasts for the whole
  // test.
  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

TEST_F(CommandsTest, SMakeSSizeSModeAndSErase) {
  struct Case {
    int32_t flags;
    bool dib;
  } cases[] = {{0, true}, {1, true}, {2, true}, {static_cast<int32_t>(0x80000000u), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A planted name shows that SMake clears the old one. The loop also makes surface 5 again over
    // the existing one, without an SErase between.
    SurfaceNameTable[5][0] = 'x';
    Cmd("SMake", {5, 100, 50, c.flags});
    ASSERT_NE(SurfaceTable[5], nullptr);
    EXPECT_EQ(IsDibKind(SurfaceTable[5]), c.dib);
    EXPECT_EQ(SurfaceNameTable[5][0], 0);
    Cmd("SSize", {5, 20, 21});
    EXPECT_EQ(RegGetInt(20), 100);
    EXPECT_EQ(RegGetInt(21), 50);
  }
  // The third argument picks the operation: 1 sets bits (0x0f), 0 clears them (leaving 0x0c), and
  // 2 here turns 0x30 on, giving 0x3c. With -1 the second argument is instead the register that
  // receives the mode.
  Cmd("SMode", {5, 0x0f, 1});
  Cmd("SMode", {5, 0x03, 0});
  Cmd("SMode", {5, 0x30, 2});
  Cmd("SMode", {5, 4, -1});
  EXPECT_EQ(RegGetInt(4), 0x3c);
  Cmd("SErase", {5});
  EXPECT_EQ(SurfaceTable[5], nullptr);
  // An empty slot inside the table answers with size 0, unlike a number outside it, which leaves
  // the registers alone.
  Cmd("SSize", {5, 20, 21});
  EXPECT_EQ(RegGetInt(20), 0);
  // A number outside the table stores nothing.
  RegSetInt(20, 7);
  Cmd("SSize", {1008, 20, 21});
  EXPECT_EQ(RegGetInt(20), 7);
  Cmd("SMake", {6, 4, 4});
  Cmd("SMake", {7, 4, 4});
  // Without arguments SErase drops the ordinary surfaces but must leave the page surfaces
  // standing.
  Cmd("SErase", {});
  EXPECT_EQ(SurfaceTable[6], nullptr);
  EXPECT_EQ(SurfaceTable[7], nullptr);
  EXPECT_NE(SurfaceTable[kPageSurface0], nullptr);
  Cmd("SMake", {994, 4, 4});
  Cmd("SMake", {3, 4, 4});
  // SInit frees surface 3 yet keeps 994, so the two surfaces made just above fall on different
  // sides of its limit.
  Cmd("SInit", {});
  EXPECT_EQ(SurfaceTable[3], nullptr);
  EXPECT_NE(SurfaceTable[994], nullptr);
}

TEST_F(CommandsTest, SFillRRunsToTheEdgesAndStaysInside) {
  // A width and height of -1 mean up to the right and bottom edges, so the last pixel (799, 599)
  // is filled too.
  Cmd("SFillR", {1001, 10, 10, -1, -1, static_cast<int32_t>(0xFF000000u)});
  EXPECT_EQ(PixelAt(kPageSurface0, 9, 10), 0u);
  EXPECT_EQ(PixelAt(kPageSurface0, 10, 10), 0xFF000000u);
  EXPECT_EQ(PixelAt(kPageSurface0, 799, 599), 0xFF000000u);
  Cmd("SMake", {4, 4, 4});
  // Five rows from y = -3 cover -3 to 1, and columns 2 to 101 are cut at 3. Only rows 0 and 1 of
  // the 4 x 4 surface change, so (3, 2) stays 0.
  Cmd("SFillR", {4, 2, -3, 100, 5, 7});
  EXPECT_EQ(PixelAt(4, 1, 0), 0u);
  EXPECT_EQ(PixelAt(4, 3, 1), 7u);
  EXPECT_EQ(PixelAt(4, 3, 2), 0u);
}

TEST_F(CommandsTest, SCopyCutsToTheSmallerSurface) {
  struct Case {
    int32_t sw, sh, tw, th;
  } cases[] = {{640, 480, 800, 600}, {800, 600, 320, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    Cmd("SMake", {1, c.sw, c.sh});
    Cmd("SMake", {2, c.tw, c.th});
    DXGLfillRect(1, nullptr, 0xff123456u);
    Cmd("SCopy", {2, 1});
    int32_t w = std::min(c.sw, c.tw), h = std::min(c.sh, c.th);
    // The last pixel of the common area is copied. The checks after it look just past that area
    // and run only where the target is larger, for example at x = 640 in the first case.
    EXPECT_EQ(PixelAt(2, w - 1, h - 1), 0xff123456u);
    if (w < c.tw) {
      EXPECT_EQ(PixelAt(2, w, 0), 0u);
    }
    if (h < c.th) {
      EXPECT_EQ(PixelAt(2, 0, h), 0u);
    }
  }
}

TEST_F(CommandsTest, SCopyRAndSCopyRLStayInsideBothSurfaces) {
  Cmd("SMake", {1, 4, 4});
  Cmd("SMake", {2, 4, 4});
  // Pixel n, counted from 1 along the rows, is n * 0x01020304. As n stops at 16 no byte carries
  // into the next, so every pixel differs and lanes 0 to 3 hold 4n, 3n, 2n and n.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(1, x, y, 0x01020304u * (1 + x + 4 * y));
  // The arguments are target, x, y, then source, x, y, width and height. The 10 x 10 request is
  // cut to the 2 x 2 corner that is left, so target (3, 3) gets source (1, 1), which is pixel 6.
  Cmd("SCopyR", {2, 2, 2, 1, 0, 0, 10, 10});
  EXPECT_EQ(PixelAt(2, 2, 2), 0x01020304u);
  EXPECT_EQ(PixelAt(2, 3, 3), 0x01020304u * 6);
  EXPECT_EQ(PixelAt(2, 1, 1), 0u);
  // Lane 2 (red) of the source into lane 3 (alpha) of the target; the
  // rectangle reaches past both surfaces.
  Cmd("SMake", {3, 4, 4});
  // Each surface number is followed by its lane, then its position. Target x is shifted by 1, so
  // (3, 3) takes source (2, 3), pixel 15, whose red lane is 2 * 15 = 30.
  Cmd("SCopyRL", {3, 3, 1, 0, 1, 2, 0, 0, 50, 50});
  uint32_t src00 = 0x01020304u;
  EXPECT_EQ(PixelAt(3, 1, 0), (src00 >> 16 & 0xff) << 24);
  EXPECT_EQ(PixelAt(3, 0, 0), 0u);
  EXPECT_EQ(PixelAt(3, 3, 3) >> 24, (0x01020304u * 15) >> 16 & 0xff);
  // Cutting a negative target position has to move the source start as well: target (0, 0) takes
  // source (2, 2), pixel 11, with lane 0 equal to 4 * 11 = 44.
  Cmd("SCopyRL", {3, 3, -2, -2, 1, 0, 0, 0, 4, 4});
  EXPECT_EQ(PixelAt(3, 0, 0) >> 24, (0x01020304u * 11) & 0xff);
}

TEST_F(CommandsTest, LoadPicNamesAndChecks) {
  WriteGraph();
  Cmd("LoadPic", {8, "sub:Pic"});
  ASSERT_NE(SurfaceTable[8], nullptr);
  EXPECT_EQ(SurfaceTable[8]->Width, 2);
  EXPECT_EQ(PixelAt(8, 1, 0), 0xff040506u);
  // Only the last part of the name is kept, without its folder.
  EXPECT_STREQ(SurfaceNameTable[8], "Pic");
  struct Case {
    int32_t surface;
    const char* name;
    int32_t expect;
  } cases[] = {
      {8, "", 1},
      {8, "sub\\pic", 1},
      {8, "other", 0},
      {8, "missing", 0},
      {9, "", 0},
      {1008, "", 0},
  };
  // An empty name asks only whether the surface holds a picture; otherwise the last part is
  // compared without regard to case. The -7 proves that an answer is written even for surface
  // 1008, which lies outside the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegSetInt(30, -7);
    Cmd("SChk", {30, c.surface, c.name});
    EXPECT_EQ(RegGetInt(30), c.expect);
  }
  // A load still pending answers 0.
  SurfaceTable[8]->Flags |= kSurfAsyncRequest;
  SurfaceTable[8]->Flags &= ~kSurfLoaded;
  Cmd("SChk", {30, 8});
  EXPECT_EQ(RegGetInt(30), 0);
  Cmd("SAsyncCtrl", {2, 31, 8});
  EXPECT_EQ(RegGetInt(31), 0);
  Cmd("LoadPic", {8, "other", static_cast<int32_t>(kSurfAsyncRequest)});
  // The new name is recorded at the request, before the picture has been loaded.
  EXPECT_STREQ(SurfaceNameTable[8], "other");
  // Held by the pause, the three requests stay pending while released.
  DXGLpauseLoader(1);
  Cmd("LoadPic", {9, "other", static_cast<int32_t>(kSurfAsyncRequest)});
  Cmd("LoadPic", {10, "other", static_cast<int32_t>(kSurfAsyncRequest)});
  EXPECT_EQ(ImageQueuePendingCount(), 3);
  // Operation 1 sets how many pending requests are released: -1 stands for all three, and a later
  // 2 lowers the count again.
  Cmd("SAsyncCtrl", {1, -1});
  EXPECT_EQ(ImageQueueReleasedCount(), 3);
  Cmd("SAsyncCtrl", {1, 2});
  EXPECT_EQ(ImageQueueReleasedCount(), 2);
  DXGLpauseLoader(0);
  // The pause is lifted and all requests are released before the loader settles, so the one for
  // surface 8 can finish and its state goes from 0 to 1.
  Cmd("SAsyncCtrl", {1, -1});
  SettleImageLoader();
  Cmd("SAsyncCtrl", {2, 31, 8});
  EXPECT_EQ(RegGetInt(31), 1);

  // The file is found without its extension and with different case: Graph/sub/Pic.png answers to
  // sub\pic. With mode 1 the answer also carries the bit 0x10000.
  Cmd("FileExist", {32, 0, "Graph", "sub\\pic"});
  EXPECT_EQ(RegGetInt(32), 1);
  Cmd("FileExist", {32, 1, "Graph", "sub\\pic"});
  EXPECT_NE(RegGetInt(32) & 0x10000, 0);
  Cmd("FileExist", {32, 0, "Graph", "nothing"});
  EXPECT_EQ(RegGetInt(32), 0);
}

TEST_F(CommandsTest, LoadPicAddWritesTheSlotOfItsRecipeEntry) {
  WriteGraph();
  // The list stores the surface number plus one. Entry 0 now stands for surface 8, and
  // RecipeCounts is indexed by that entry rather than by the surface.
  SaveSurfaceList[0] = 8 + 1;
  SetFileKeyLookup([](const char*) -> uint32_t { return 5; });
  Cmd("LoadPic", {8, "other"});
  Cmd("LoadPicAdd", {8, 0, 0, "sub\\Pic"});
  // LoadPic counts as the first step and LoadPicAdd as the second. The added name goes 16
  // characters into the surface's name row and leaves the first name as it was.
  EXPECT_EQ(RecipeCounts[0], 2u);
  EXPECT_STREQ(SurfaceNameTable[8], "other");
  EXPECT_STREQ(SurfaceNameTable[8] + 16, "Pic");
}

TEST_F(CommandsTest, CacheControlAndScreenState) {
  RegSetInt(40, 99);
  Cmd("SCashCtrl", {40, 256, 257});
  EXPECT_EQ(RegGetInt(40), 0);
  // With 0 as the second argument the values after it are stored from index 0, so 10 lands at
  // index 0 and 50000000 at index 4. With 256 the next argument is the index to read, and 257
  // answers 0.
  Cmd("SCashCtrl", {40, 0, 10, 0, 0, 0, 50000000});
  EXPECT_EQ(RegGetInt(40), 1);
  Cmd("SCashCtrl", {40, 256, 4});
  EXPECT_EQ(RegGetInt(40), 50000000);
  Cmd("SCashCtrl", {40, 256, 0});
  EXPECT_EQ(RegGetInt(40), 10);
  Cmd("ScreenPos", {10, -20});
  EXPECT_EQ(ScreenOffsetX, 10);
  EXPECT_EQ(ScreenOffsetY, -20);
  Cmd("ForceNoDraw", {1});
  EXPECT_EQ(ForceNoDraw, 1);
  Cmd("ScreenClip", {1, 2, 3, 4});
  EXPECT_EQ(ScreenClipRect[3], 4);
  Cmd("FullScrMode", {1});
  OverlayOff = 0;
  FullRedrawRequest = 0;
  // The stored flag is the reverse of the argument: 0 sets OverlayOff to 1, and the change asks
  // for a full redraw.
  Cmd("OvlCtrl", {0});
  EXPECT_EQ(OverlayOff, 1);
  EXPECT_EQ(FullRedrawRequest, 1);
  FrameDrawn = 0;
  // While no frame has been drawn the command asks to be run again next frame; once FrameDrawn is
  // set it leaves the status at 0.
  Cmd("RedrawWait", {});
  EXPECT_EQ(HandlerStatus & kStatusRunAgainNextFrame, kStatusRunAgainNextFrame);
  HandlerStatus = 0;
  FrameDrawn = 1;
  Cmd("RedrawWait", {});
  EXPECT_EQ(HandlerStatus, 0u);
}

TEST_F(CommandsTest, PartsBuiltLaysOutPresentParts) {
  // Sheet: 16 parts of 2 x 2, part i filled with i + 1.
  Cmd("SMake", {1, 32, 2});
  for (int i = 0; i < 16; ++i) {
    SurfaceRect r{2 * i, 0, 2 * i + 2, 2};
    DXGLfillRect(1, &r, static_cast<uint32_t>(i + 1));
  }
  Cmd("SMake", {2, 20, 20});
  // After target and position come the sheet, its origin, the part size, the mask of present parts
  // and the counts of middle columns and rows. One middle column and row give 4 x 4 cells ending
  // at pixel 8, so (9, 9) stays empty.
  Cmd("PartsBuilt", {2, 1, 1, 1, 0, 0, 2, 2, 0xFFFF, 1, 1});
  // 4 x 4 cells from (1, 1); row kinds 0, 1, middle, last.
  const int expect[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(PixelAt(2, 1 + 2 * c, 1 + 2 * r), static_cast<uint32_t>(expect[r][c])) << r << c;
  EXPECT_EQ(PixelAt(2, 9, 9), 0u);
  // Parts 0-3 missing: the top row takes no room; the present parts lie
  // side by side on the sheet, so part 4 is the sheet's first.
  Cmd("SMake", {2, 20, 20});
  Cmd("PartsBuilt", {2, 0, 0, 1, 0, 0, 2, 2, 0x0FFF, 1, 1});
  EXPECT_EQ(PixelAt(2, 0, 0), 1u);
  // Twelve parts remain in three rows. The last one is twelfth on the sheet and lies at x = 3 * 2,
  // y = 2 * 2; a fourth row at y = 6 must not appear.
  EXPECT_EQ(PixelAt(2, 6, 4), 12u);
  EXPECT_EQ(PixelAt(2, 0, 6), 0u);
}

// PartsBuilt's walk before it skipped what lies outside the target: every
// row and column copied (the copies clip). The reference for the table.
void PartsBuiltReference(int32_t target, int32_t x, int32_t y, int32_t sheet, int32_t pw, int32_t ph,
                         uint32_t mask, int32_t mid_cols, int32_t mid_rows) {
  bool present[16];
  SurfaceRect part[16];
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    // The highest of the 16 mask bits is part 0, so 0x0FFF drops parts 0 to 3.
    present[i] = (mask >> (15 - i)) & 1;
    if (present[i]) {
      // The source position counts present parts only, since the sheet has no gaps for the others.
      part[i] = SurfaceRect{k * pw, 0, k * pw + pw, ph};
      ++k;
    }
  }
  // The first, second and last rows and columns appear once; the middle kind fills the rest, so
  // mid_rows = 3 gives six rows with 2, 3 and 4 in the middle.
  const int32_t rows = mid_rows + 3, cols = mid_cols + 3;
  for (int32_t row = 0; row < rows; ++row) {
    int base = row == 0 ? 0 : row == 1 ? 4 : row == rows - 1 ? 12 : 8;
    // Leaving before y advances lets an empty row take no height. With 0xF0F0 only the first and
    // middle rows are drawn.
    if (!present[base] && !present[base + 1] && !present[base + 2] && !present[base + 3]) continue;
    int32_t cx = x;
    for (int32_t c = 0; c < cols; ++c) {
      int p = base + (c == 0 ? 0 : c == 1 ? 1 : c == cols - 1 ? 3 : 2);
      // An absent part does not move cx, so its neighbours close up: 0x9999 keeps the first and
      // last columns, and each row is two parts wide.
      if (!present[p]) continue;
      SurfaceRect to{cx, y, cx + pw, y + ph};
      DXGLblt(sheet, &part[p], target, &to, kNoColourKey);
      cx += pw;
    }
    y += ph;
  }
}

TEST_F(CommandsTest, PartsBuiltAtTheEdgesDrawsAsTheFullWalk) {
  Cmd("SMake", {1, 48, 3});
  for (int i = 0; i < 16; ++i) {
    SurfaceRect r{3 * i, 0, 3 * i + 3, 3};
    DXGLfillRect(1, &r, static_cast<uint32_t>(0xFF000000u | (i + 1) * 0x010101u));
  }
  struct Case {
    int32_t x, y;
    uint32_t mask;
    int32_t mid_cols, mid_rows;
  } cases[] = {
      {1, 1, 0xFFFF, 1, 1},    {-30, -30, 0xFFFF, 20, 20}, {-4, -2, 0xFFFF, 3, 3},
      {15, 15, 0xFFFF, 5, 5},  {19, 19, 0xFFFF, 2, 2},     {20, 0, 0xFFFF, 1, 1},
      {0, 20, 0xFFFF, 1, 1},   {-100, 5, 0xFFFF, 40, 1},   {5, -100, 0xFFFF, 1, 40},
      {0, 0, 0x0FFF, 2, 2},    {-2, 3, 0xF0F0, 6, 6},      {-1, -1, 0x9999, 8, 8},
  };
  // The cases start before, inside, on the last pixel of and just past the 20 x 20 target. At
  // (-30, -30) the 23 columns of 3 pixels reach x = 39, so the drawing covers the target on every
  // side.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " mask " << c.mask);
    Cmd("SMake", {2, 20, 20});
    Cmd("SMake", {3, 20, 20});
    PartsBuilt(2, c.x, c.y, 1, 0, 0, 3, 3, c.mask, c.mid_cols, c.mid_rows);
    PartsBuiltReference(3, c.x, c.y, 1, 3, 3, c.mask, c.mid_cols, c.mid_rows);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(PixelAt(2, x, y), PixelAt(3, x, y)) << x << "," << y;
  }
  // Counts and positions of billions end at once.
  Cmd("SMake", {2, 20, 20});
  PartsBuilt(2, -2000000000, -2000000000, 1, 0, 0, 3, 3, 0xFFFF, 2000000000, 2000000000);
  PartsBuilt(2, 2000000000, 2000000000, 1, 0, 0, 3, 3, 0xFFFF, 2000000000, 2000000000);
  EXPECT_EQ(PixelAt(2, 0, 0), 0u);
}

TEST_F(CommandsTest, DispOffAndPixelUnderThePointer) {
  Cmd("SMake", {3, 4, 4});
  SetPixel(3, 1, 1, 0x80aabbccu);
  SetPixel(3, 2, 1, 0x00aabbccu);
  ObjectRecord* o = AllocObject(12);
  ASSERT_NE(o, nullptr);
  o->SourceSurface = 3;
  o->SourceX = 0;
  o->SourceY = 0;
  o->SourceWidth = 4;
  o->SourceHeight = 4;
  o->PosX = 100;
  o->PosY = 50;
  o->OriginX = 0;
  o->OriginY = 0;
  // At zoom 2 the 4 x 4 source covers screen x 100 to 107 and y 50 to 57. Pointer (102, 52)
  // therefore maps to source ((102 - 100) / 2, (52 - 50) / 2) = (1, 1), and x = 108 is the first
  // column outside.
  o->ZoomX = o->ZoomY = 2.0f;
  o->Shown = 1;
  o->DrawMode = 0;
  struct Case {
    int mx, my;
    uint32_t expect;
  } cases[] = {
      {102, 52, 0x80aabbccu},  // source (1, 1)
      {104, 52, 0},            // alpha 0
      {99, 52, 0},             // left of the object
      {108, 52, 0},            // right of it
      {-1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mx);
    MousePosition.x = c.mx;
    MousePosition.y = c.my;
    EXPECT_EQ(ObjectPixelAtMouse(12), c.expect);
  }
  o->DrawMode = 2;  // opaque drawing: alpha does not count, the key does
  MousePosition = {104, 52};
  EXPECT_EQ(ObjectPixelAtMouse(12), 0x00aabbccu);
  o->ColourKey = 0x00aabbccu;
  EXPECT_EQ(ObjectPixelAtMouse(12), 0u);
  // The pointer still rests on the pixel that equals the colour key, so the command answers 0 as
  // the direct call does.
  Cmd("MChkChr", {41, 12});
  EXPECT_EQ(RegGetInt(41), 0);
  EXPECT_EQ(ObjectPixelAtMouse(13), 0u);

  // Both the page colour and Dirty are set to the opposite of what is expected, so that the
  // clearing and the marking by DispOff can be seen.
  DXGLfillRect(kPageSurface0, nullptr, 5);
  o->Dirty = 0;
  Cmd("DispOff", {});
  EXPECT_EQ(o->Shown, 0);
  EXPECT_EQ(o->Dirty, 1);
  EXPECT_EQ(PixelAt(kPageSurface0, 400, 300), 0u);
  Cmd("Write", {kPageSurface0, 777});  // no such object: nothing happens
  EXPECT_EQ(PixelAt(kPageSurface0, 400, 300), 0u);
}

}  // namespace
}  // namespace kv
