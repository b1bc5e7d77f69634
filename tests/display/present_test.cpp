#include <gtest/gtest.h>

#include <cstring>

#include "display/display.h"
#include "display_test_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/window.h"

namespace kv {
namespace {

using dtest::PixelAt;
using dtest::SetPixel;

uint32_t ScreenAt(int x, int y) { return platform::HeadlessScreen()[y * 800 + x]; }

// Page 0 gets a pattern whose every pixel tells where it came from.
uint32_t Pattern(int x, int y) { return 0xff000000u | static_cast<uint32_t>(y) << 12 | x; }

class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    dtest::ResetDisplayState();
    ASSERT_EQ(DXGLcreate(nullptr, 800, 600, 32, 0x300), 1);
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) SetPixel(kPageSurface0, x, y, Pattern(x, y));
  }
  void TearDown() override {
    DXGLrelease();
    dtest::ResetDisplayState();
  }
  // Fills the screen with a marker so untouched areas show.
  void MarkScreen(uint32_t v) {
    SurfaceRecord* p = SurfaceTable[kPrimarySurface];
    uint8_t* px = DXGLlockSurfRec(p, 1);
    for (int i = 0; i < 800 * 600; ++i) std::memcpy(px + 4 * i, &v, 4);
    DXGLlockSurfRec(p, 0);
    SurfaceRect all{0, 0, 800, 600};
    (void)all;
  }
};

TEST_F(PresentTest, CreatesTheScreenSurfaces) {
  EXPECT_TRUE(DXGLhasPixels(kPrimarySurface));
  EXPECT_TRUE(IsDirectDrawKind(SurfaceTable[kPrimarySurface]));
  EXPECT_TRUE(IsDibKind(SurfaceTable[kPageSurface0]));
  EXPECT_TRUE(IsDibKind(SurfaceTable[kPageSurface1]));
  EXPECT_EQ(SurfaceTable[kPageSurface1]->Width, 800);
  EXPECT_TRUE(DXGLhasPixels(kStagingSurface));
  EXPECT_EQ(DXGLfindMode(800, 600, 32), 0);
  EXPECT_EQ(DXGLfindMode(800, 600, 16), -2);
  EXPECT_EQ(DisplayFlags() & kDisplayFullScreen, 0u);
  // A size the display does not list fails.
  EXPECT_EQ(DXGLcreate(nullptr, 640, 480, 32, 0x300), 0);
}

TEST_F(PresentTest, WholePageReachesTheScreenWithVsync) {
  uint32_t waits = platform::HeadlessVsyncWaits();
  ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
  EXPECT_EQ(ScreenAt(0, 0), Pattern(0, 0));
  EXPECT_EQ(ScreenAt(799, 599), Pattern(799, 599));
  EXPECT_EQ(ScreenAt(400, 300), Pattern(400, 300));
  EXPECT_EQ(platform::HeadlessVsyncWaits(), waits + 1);
  VSyncWait = 0;
  ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
  EXPECT_EQ(platform::HeadlessVsyncWaits(), waits + 1);
  // With the picture moved off the screen only the black border is
  // painted, without waiting for the vertical blank.
  VSyncWait = 1;
  ScreenOffsetX = 800;
  ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
  EXPECT_EQ(ScreenAt(400, 300), 0u);
  EXPECT_EQ(platform::HeadlessVsyncWaits(), waits + 1);
}

TEST_F(PresentTest, ForceNoDrawPresentsNothing) {
  ForceNoDraw = 1;
  uint32_t count = platform::HeadlessPresentCount();
  EXPECT_EQ(DXGLpresent(0, nullptr, 0), 0);
  EXPECT_EQ(platform::HeadlessPresentCount(), count);
  EXPECT_EQ(ScreenAt(10, 10), 0u);
  EXPECT_EQ(DisplayLost, 0);
}

TEST_F(PresentTest, OffsetsMoveThePictureAndBlackenTheBorders) {
  struct Case {
    int32_t sx, sy;
    int x, y;        // screen position checked
    uint32_t expect; // what it shows
  } cases[] = {
      {10, 0, 10, 5, Pattern(0, 5)},
      {10, 0, 799, 5, Pattern(789, 5)},
      {10, 0, 9, 300, 0},
      {0, -20, 3, 0, Pattern(3, 20)},
      {0, -20, 3, 579, Pattern(3, 599)},
      {0, -20, 3, 580, 0},
      {0, -20, 3, 599, 0},
      {-5, 7, 0, 7, Pattern(5, 0)},
      {-5, 7, 795, 100, 0},  // side strip
      {-5, 7, 100, 6, 0},    // top strip
      {-5, 7, 797, 2, 0},    // corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " at " << c.x << "," << c.y);
    MarkScreen(0x12345678u);
    ScreenOffsetX = c.sx;
    ScreenOffsetY = c.sy;
    ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
    EXPECT_EQ(ScreenAt(c.x, c.y), c.expect);
  }
}

TEST_F(PresentTest, DirtyRectanglesPresentTheirUnion) {
  ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
  // The page changes everywhere; only the union of the rectangles may
  // reach the screen.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) SetPixel(kPageSurface0, x, y, 0xff0000ffu);
  SurfaceRect rects[2] = {{0, 0, 10, 10}, {100, 100, 110, 120}};
  ASSERT_EQ(DXGLpresent(0, rects, 2), 1);
  EXPECT_EQ(ScreenAt(0, 0), 0xff0000ffu);
  EXPECT_EQ(ScreenAt(109, 119), 0xff0000ffu);
  EXPECT_EQ(ScreenAt(50, 60), 0xff0000ffu);  // inside the union
  EXPECT_EQ(ScreenAt(110, 50), Pattern(110, 50));
  EXPECT_EQ(ScreenAt(50, 120), Pattern(50, 120));

  // With an offset the union is taken in screen space: page pixels move by
  // the offset, and the uncovered border inside the union turns black.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) SetPixel(kPageSurface0, x, y, Pattern(x, y));
  ScreenOffsetX = 4;
  ScreenOffsetY = 0;
  SurfaceRect one{0, 0, 20, 20};
  ASSERT_EQ(DXGLpresent(0, &one, 1), 1);
  EXPECT_EQ(ScreenAt(4, 3), Pattern(0, 3));
  EXPECT_EQ(ScreenAt(19, 19), Pattern(15, 19));
  EXPECT_EQ(ScreenAt(2, 2), 0u);
  EXPECT_EQ(ScreenAt(20, 3), 0xff0000ffu);  // outside the union: unchanged
}

TEST_F(PresentTest, LostDisplayIsRecreatedWithItsSurfaces) {
  ASSERT_EQ(DXGLcreateSurf(5, 3, 3, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(6, 3, 3, kSurfDirectDrawRequest), 1);
  SetPixel(5, 1, 1, 0xff112233u);
  SetPixel(6, 2, 2, 0xff445566u);
  SetPixel(kPageSurface1, 0, 0, 0xffabcdefu);
  platform::HeadlessFailNextPresent();
  EXPECT_EQ(DXGLpresent(0, nullptr, 0), 0);
  EXPECT_EQ(DisplayLost, 1);
  RecipeSuspended = 1;
  EXPECT_EQ(DXGLreset(nullptr, 800, 600, 32, 0x300), 1);
  RecipeSuspended = 0;
  DisplayLost = 0;
  EXPECT_EQ(PixelAt(5, 1, 1), 0xff112233u);
  EXPECT_EQ(PixelAt(6, 2, 2), 0xff445566u);
  EXPECT_EQ(PixelAt(kPageSurface0, 123, 45), Pattern(123, 45));
  EXPECT_EQ(PixelAt(kPageSurface1, 0, 0), 0u);  // page 1 is made anew
  EXPECT_EQ(SurfacesBackedUp, 0);
  ASSERT_EQ(DXGLpresent(0, nullptr, 0), 1);
  EXPECT_EQ(ScreenAt(123, 45), Pattern(123, 45));
  // Re-creation without a backup is refused.
  EXPECT_EQ(DXGLrecreate(nullptr, 800, 600, 32, 0x300), 0);
  EXPECT_EQ(DXGLrestoreSurfs(), 0);
}

TEST_F(PresentTest, MissingPageMarksTheDisplayLost) {
  DXGLfreeSurf(kPageSurface0);
  EXPECT_EQ(DXGLpresent(0, nullptr, 0), 0);
  EXPECT_EQ(DisplayLost, 1);
}

TEST_F(PresentTest, FailedFullScreenFallsBackToTheWindow) {
  // No platform window: full screen cannot be had, the re-creation keeps
  // the display in a window and says it worked.
  EXPECT_EQ(DXGLcreate(nullptr, 800, 600, 32, 0x304), 0);
  ASSERT_EQ(DXGLcreate(nullptr, 800, 600, 32, 0x300), 1);
  SetPixel(kPageSurface0, 3, 3, 0xff010203u);
  EXPECT_EQ(DXGLreset(nullptr, 800, 600, 32, 0x304), 1);
  EXPECT_EQ(DisplayFlags() & kDisplayFullScreen, 0u);
  EXPECT_TRUE(DXGLhasPixels(kPrimarySurface));
  EXPECT_EQ(PixelAt(kPageSurface0, 3, 3), 0xff010203u);
  // A size that cannot be listed fails even in the window.
  ASSERT_EQ(DXGLbackupSurfs(), 1);
  EXPECT_EQ(DXGLbackupSurfs(), 0);
  EXPECT_EQ(DXGLrecreate(nullptr, 640, 480, 32, 0x304), 0);
  DXGLrestoreSurfs();
}

TEST_F(PresentTest, FullScreenSwitchesThePlatformWindow) {
  ASSERT_TRUE(platform::CreateMainPlatformWindow("QUENTAR_GAMES_CLASS", "t"));
  EXPECT_EQ(DXGLreset(nullptr, 800, 600, 32, 0x304), 1);
  EXPECT_TRUE(platform::WindowFullScreen());
  EXPECT_NE(DisplayFlags() & kDisplayFullScreen, 0u);
  EXPECT_EQ(PixelAt(kPageSurface0, 1, 2), Pattern(1, 2));
  EXPECT_EQ(DXGLreset(nullptr, 800, 600, 32, 0x300), 1);
  EXPECT_FALSE(platform::WindowFullScreen());
  platform::DestroyMainPlatformWindow();
  platform::ResetWindowState();
}

}  // namespace
}  // namespace kv
