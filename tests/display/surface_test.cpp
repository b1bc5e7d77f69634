/*
 * Exercises the surface table through its public calls: creating, remaking, freeing, naming,
 * filling, copying, recording recipes, and evacuating and restoring surfaces. Each test makes
 * surfaces under fixed numbers, draws on them through the helpers or the calls being tested, then
 * reads back pixels, record fields or the recipe arrays. The table, the recipes, the page selector
 * and the current draw object are globals, so state carries from one step to the next within a
 * test and the fixture resets it around each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/display.h"
#include "display_test_util.h"
#include "render/render.h"

namespace kv {
namespace {

using dtest::PixelAt;
using dtest::SetPixel;

// Brackets each test with a reset of the display globals, so surfaces left behind by one test, or
// by one that stopped at a failed ASSERT, do not reach the next. The blit table is selected after
// the reset and before any test body fills or copies.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dtest::ResetDisplayState();
    SelectBlitTable();
  }
  void TearDown() override { dtest::ResetDisplayState(); }
};

// Number 7 is created over and over without a free, so each case also replaces a live surface of
// another kind or flag set. Flags of 0 give the DIB kind, and the heap bit wins when both kind
// bits are set. The DirectDraw request bit is only a request: the stored flags must not contain
// it.
TEST_F(SurfaceTest, KindFollowsTheFlags) {
  struct Case {
    uint32_t flags;
    bool heap, dib, dd;
  } cases[] = {
      {0, false, true, false},
      {kSurfDib, false, true, false},
      {kSurfSystemMemHint, false, true, false},
      {kSurfHeap, true, false, false},
      {kSurfHeap | kSurfDib, true, false, false},  // both kind bits (a damaged save's recipe)
      {kSurfDirectDrawRequest, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(DXGLcreateSurf(7, 640, 480, c.flags), 1);
    SurfaceRecord* r = SurfaceTable[7];
    EXPECT_EQ(IsHeapKind(r), c.heap);
    EXPECT_EQ(IsDibKind(r), c.dib);
    EXPECT_EQ(IsDirectDrawKind(r), c.dd);
    EXPECT_EQ(r->Flags & kSurfDirectDrawRequest, 0u);
    // Four bytes a pixel with no row padding: 640 * 4 = 2560.
    EXPECT_EQ(r->Pitch, 2560);
    EXPECT_EQ(r->Size, 2560 * 480);
    EXPECT_EQ(r->BitsPerPixel, 32);
    EXPECT_EQ(r->ColourKey, kNoColourKey);
    EXPECT_TRUE(DXGLhasPixels(7));
    // A DirectDraw-kind surface shows its pixels only while locked.
    if (c.dd) {
      EXPECT_EQ(r->Pixels, nullptr);
      EXPECT_NE(DXGLlockSurf(7, 1), nullptr);
      EXPECT_EQ(DXGLlockSurf(7, 0), nullptr);
      EXPECT_EQ(r->Pixels, nullptr);
    } else {
      EXPECT_EQ(DXGLlockSurf(7, 1), r->Pixels);
    }
    EXPECT_EQ(PixelAt(7, 639, 479), 0u);  // zero-filled
  }
  // A zero width is refused, and the surface that held number 7 is gone afterwards, which is why
  // the free further down has nothing to release and returns 0.
  EXPECT_EQ(DXGLcreateSurf(7, 0, 10, 0), 0);
  EXPECT_EQ(SurfaceTable[7], nullptr);
  EXPECT_EQ(DXGLcreateSurf(1008, 10, 10, 0), 0);
  EXPECT_EQ(DXGLfreeSurf(7), 0);
}

// A surface made again at its own size keeps its block: whatever was drawn
// there, at the start, past the first chunks or in the last pixel, is
// cleared; so is a block held for its number across a free.
TEST_F(SurfaceTest, MadeAgainAtItsSizeTheSurfaceIsClear) {
  struct Spot {
    int32_t x, y;
  };
  // With a pitch of 1024 these land at byte offsets 0, 3092, 41360 and 262140, the last being the
  // final pixel of the 262144-byte block.
  const Spot spots[] = {{0, 0}, {5, 3}, {100, 40}, {255, 255}};
  const uint32_t kinds[] = {0, kSurfHeap, kSurfDirectDrawRequest};
  for (const uint32_t flags : kinds) {
    for (const bool held : {false, true}) {
      for (const Spot& at : spots) {
        SCOPED_TRACE(::testing::Message() << "flags " << flags << " held " << held << " at " << at.x << ","
                                          << at.y);
        ASSERT_EQ(DXGLcreateSurf(9, 256, 256, flags), 1);
        // All four bytes of this colour are non-zero, so even a partly cleared pixel would show in
        // the count.
        SetPixel(9, at.x, at.y, 0x80FF4020u);
        if (held) {
          // Holding has to start before the free and end after the create; the block is then
          // available to the new surface of the same number.
          HoldFreedSurfaceBlocks();
          DXGLfreeSurf(9);
          ASSERT_EQ(SurfaceTable[9], nullptr);
        }
        ASSERT_EQ(DXGLcreateSurf(9, 256, 256, flags), 1);
        if (held) ReleaseHeldSurfaceBlocks();
        const SurfaceRecord* r = SurfaceTable[9];
        // Locking is needed to reach the bytes, since a DirectDraw-kind record has a null Pixels
        // pointer while unlocked.
        const uint8_t* p = DXGLlockSurfRec(const_cast<SurfaceRecord*>(r), 1);
        ASSERT_NE(p, nullptr);
        size_t lit = 0;
        for (size_t i = 0; i < static_cast<size_t>(r->Size); ++i) lit += p[i] != 0;
        EXPECT_EQ(lit, 0u);
        DXGLlockSurfRec(const_cast<SurfaceRecord*>(r), 0);
        DXGLfreeSurf(9);
      }
    }
  }
  // Another size, or a block released unused, gives a new clear surface.
  ASSERT_EQ(DXGLcreateSurf(9, 64, 32, 0), 1);
  SetPixel(9, 63, 31, 0xFFFFFFFFu);
  // 64x32 and 32x64 both take 8192 bytes, so only the shape tells them apart. The old pixel (63,
  // 31) and the new pixel (31, 63) share byte offset 8188, where a reused, uncleared block would
  // show.
  HoldFreedSurfaceBlocks();
  DXGLfreeSurf(9);
  ASSERT_EQ(DXGLcreateSurf(9, 32, 64, 0), 1);
  ReleaseHeldSurfaceBlocks();
  EXPECT_EQ(PixelAt(9, 31, 63), 0u);
  EXPECT_EQ(PixelAt(9, 0, 0), 0u);
}

// A surface made again while nothing was drawn keeps its block as it is;
// one drawn on in any way since is cleared, however many makes went before.
TEST_F(SurfaceTest, DrawnOnInAnyWayTheSurfaceMadeAgainIsClear) {
  ASSERT_EQ(DXGLcreateSurf(30, 256, 256, 0), 1);
  // Source for the copy drawer: the single lit pixel sits exactly where its one-pixel rectangle
  // reads.
  dtest::SetPixel(30, 200, 100, 0xFF102030u);
  // One way of changing the pixels of surface 9. The lambdas capture nothing, so they convert to
  // plain function pointers and have the surface numbers written in.
  struct Drawer {
    const char* name;
    bool dd_only;
    void (*draw)();
  } drawers[] = {
      {"lock", false, [] { SetPixel(9, 7, 9, 0x01020304u); }},
      {"fill", false,
       [] {
         // Colour 1 has a single non-zero byte, so this 6x6 corner adds just 36 to the count.
         const SurfaceRect a{250, 250, 256, 256};
         DXGLfillRect(9, &a, 0x00000001u);
       }},
      {"copy", false,
       [] {
         const SurfaceRect a{200, 100, 201, 101};
         DXGLblt(30, &a, 9, &a, kNoColourKey);
       }},
      {"device context", true,
       [] {
         void* dc = nullptr;
         ASSERT_EQ(DXGLgetDC(9, &dc), 1);
         // Writes straight into the buffer behind the device context, with no lock or drawing call
         // in between. Byte 1201 is the second byte of pixel (44, 1).
         static_cast<DdSurface*>(dc)->buffer[4 * 300 + 1] = 0x40;
         DXGLreleaseDC(9, dc);
       }},
  };
  const uint32_t kinds[] = {0, kSurfHeap, kSurfDirectDrawRequest};
  // Counts non-zero bytes, not pixels. It locks and unlocks the surface itself, so it also checks
  // that merely looking does not upset the next make.
  auto lit = [] {
    SurfaceRecord* r = SurfaceTable[9];
    const uint8_t* p = DXGLlockSurfRec(r, 1);
    size_t n = 0;
    for (size_t i = 0; i < static_cast<size_t>(r->Size); ++i) n += p[i] != 0;
    DXGLlockSurfRec(r, 0);
    return n;
  };
  for (const uint32_t flags : kinds) {
    for (const bool held : {false, true}) {
      for (const Drawer& d : drawers) {
        if (d.dd_only && flags != kSurfDirectDrawRequest) continue;
        SCOPED_TRACE(::testing::Message() << "flags " << flags << " held " << held << " " << d.name);
        // Remakes surface 9 either directly over the live one or through a free with its block
        // held. A failed ASSERT in here leaves only the lambda; the test goes on.
        auto make_again = [&] {
          if (held) {
            HoldFreedSurfaceBlocks();
            DXGLfreeSurf(9);
          }
          ASSERT_EQ(DXGLcreateSurf(9, 256, 256, flags), 1);
          if (held) ReleaseHeldSurfaceBlocks();
        };
        ASSERT_EQ(DXGLcreateSurf(9, 256, 256, flags), 1);
        // Two makes with no drawing between them come first, so the draw that follows lands on a
        // surface whose block may have been kept uncleared.
        make_again();
        make_again();
        d.draw();
        make_again();
        EXPECT_EQ(lit(), 0u);
        // Only looked at since: made again it is still clear.
        make_again();
        EXPECT_EQ(lit(), 0u);
        d.draw();
        // Without this check a drawer that did nothing would let the zero counts above pass.
        EXPECT_GT(lit(), 0u);  // the drawer did draw
        DXGLfreeSurf(9);
      }
    }
  }
}

// The 31-character name must survive whole, while the 40-character one is cut to its first 31.
// Reading Name as a C string also relies on a terminator after the cut. Naming an empty slot
// returns 0.
TEST_F(SurfaceTest, NamesKeepAtMostThirtyOneCharacters) {
  ASSERT_EQ(DXGLcreateSurf(3, 4, 4, 0), 1);
  std::string n31(31, 'a'), n40(40, 'b');
  DXGLsetSurfName(3, n31.c_str());
  EXPECT_EQ(std::string(SurfaceTable[3]->Name), n31);
  DXGLsetSurfName(3, n40.c_str());
  EXPECT_EQ(std::string(SurfaceTable[3]->Name), n40.substr(0, 31));
  EXPECT_EQ(DXGLsetSurfName(4, "x"), 0);
}

TEST_F(SurfaceTest, PageAliasesDrawButDoNotLock) {
  ASSERT_EQ(DXGLcreateSurf(kPageSurface0, 800, 600, kSurfDib), 1);
  ASSERT_EQ(DXGLcreateSurf(kPageSurface1, 800, 600, kSurfDib), 1);
  struct Case {
    int32_t number;
    int32_t page;
  } cases[] = {{1001, 1001}, {1002, 1002}, {1004, 1001}, {1005, 1002}};
  // Each case fills with its own value, 0x11 to 0x14. Every page is filled twice, once by its own
  // number and once by an alias, so a repeated value could hide an alias that drew nothing.
  uint32_t value = 0x11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(DXGLfillRect(c.number, nullptr, value), 1);
    EXPECT_EQ(PixelAt(c.page, 0, 0), value);
    EXPECT_EQ(PixelAt(c.page, 799, 599), value);
    ++value;
  }
  // Drawing calls resolve 1004 and 1005 to a page, but locking and the pixel query do not, even
  // though both pages exist.
  EXPECT_EQ(DXGLlockSurf(1004, 1), nullptr);
  EXPECT_FALSE(DXGLhasPixels(1005));
  EXPECT_NE(DXGLlockSurf(1001, 1), nullptr);
  // The other page of selector 1 is 1001.
  PresentSelector = 1;
  EXPECT_EQ(ResolveSurfaceAlias(1002), 1001);
  EXPECT_EQ(ResolveSurfaceAlias(1001), 1002);
  PresentSelector = 0;
}

TEST_F(SurfaceTest, FillIsClippedToTheSurface) {
  ASSERT_EQ(DXGLcreateSurf(1, 8, 4, kSurfHeap), 1);
  ASSERT_EQ(DXGLcreateSurf(2, 8, 4, kSurfDirectDrawRequest), 1);
  for (int32_t n : {1, 2}) {
    // Cut to the 8x4 surface this becomes {0, 2, 8, 4}: rows 2 and 3 are filled and row 1 stays
    // zero.
    SurfaceRect big{-5, 2, 100, 100};
    EXPECT_EQ(DXGLfillRect(n, &big, 0xff00ff00u), 1);
    EXPECT_EQ(PixelAt(n, 0, 1), 0u);
    EXPECT_EQ(PixelAt(n, 0, 2), 0xff00ff00u);
    EXPECT_EQ(PixelAt(n, 7, 3), 0xff00ff00u);
    SurfaceRect outside{20, 20, 30, 30};
    // A rectangle wholly outside still counts as success; only the missing surface 9 makes the
    // fill return 0.
    EXPECT_EQ(DXGLfillRect(n, &outside, 1), 1);
  }
  EXPECT_EQ(DXGLfillRect(9, nullptr, 0), 0);
}

// Whatever is cut from one side of rect is cut from the same side of other. Left goes from -10 to
// 0, so other.left moves 100 to 110; right goes from 50 to 40, so other.right moves 160 to 150.
TEST_F(SurfaceTest, ClipRectMovesTheOtherRectangle) {
  SurfaceRect other{100, 100, 160, 115};
  SurfaceRect rect{-10, 5, 50, 20};
  SurfaceRect clip{0, 0, 40, 600};
  EXPECT_TRUE(DXGLclipRect(&other, &rect, &clip));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 5);
  EXPECT_EQ(rect.right, 40);
  EXPECT_EQ(rect.bottom, 20);
  EXPECT_EQ(other.left, 110);
  EXPECT_EQ(other.right, 150);
  // Starts at 50, right of the clip's edge at 40, so nothing is left and the call returns false.
  SurfaceRect none{50, 0, 60, 10};
  EXPECT_FALSE(DXGLclipRect(&other, &none, &clip));
}

TEST_F(SurfaceTest, BltClipCopiesOnlyWhatLiesInsideBothSurfaces) {
  ASSERT_EQ(DXGLcreateSurf(1, 4, 4, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(2, 6, 6, 0), 1);
  // The low byte holds the row in its high digit and the column in its low digit: 0x12 is column 2
  // of row 1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(1, x, y, 0xff000000u | (y * 16 + x));
  // Source rectangle starts left of the source; the target rectangle runs
  // past the target's right edge.
  SurfaceRect src{-1, 0, 3, 2};
  // Cutting source column -1 moves the target's left from 3 to 4, and cutting the target's right
  // from 7 to 6 shortens the source to 2. What remains is source {0, 0, 2, 2} onto target {4, 1,
  // 6, 3}.
  SurfaceRect dst{3, 1, 7, 3};
  EXPECT_EQ(DXGLbltClip(1, &src, 2, &dst, kNoColourKey), 1);
  EXPECT_EQ(PixelAt(2, 3, 1), 0u);            // came from source column -1
  EXPECT_EQ(PixelAt(2, 4, 1), 0xff000000u);   // source (0, 0)
  EXPECT_EQ(PixelAt(2, 5, 2), 0xff000011u);   // source (1, 1)
  EXPECT_EQ(PixelAt(2, 5, 3), 0u);
  // Keyed copy leaves key pixels out.
  ASSERT_EQ(DXGLcreateSurf(3, 4, 4, 0), 1);
  SurfaceRect all{0, 0, 4, 4};
  // The key is the colour of source pixel (2, 1), so that target pixel keeps the zero it was
  // created with.
  EXPECT_EQ(DXGLblt(1, &all, 3, &all, 0xff000012u), 1);
  EXPECT_EQ(PixelAt(3, 2, 1), 0u);
  EXPECT_EQ(PixelAt(3, 1, 1), 0xff000011u);
  EXPECT_EQ(PixelAt(3, 3, 3), 0xff000033u);
  EXPECT_EQ(DXGLbltClip(1, &all, 44, &all, kNoColourKey), 0);
  // The copies leave the drawers pointing at the default draw record.
  CurrentDrawObject = nullptr;
  DXGLbltClip(1, &all, 3, &all, kNoColourKey);
  EXPECT_EQ(CurrentDrawObject, &DefaultDrawRecord);
  // Cleared again so that the next check proves DXGLblt sets the pointer itself instead of finding
  // the value left by DXGLbltClip.
  CurrentDrawObject = nullptr;
  DXGLblt(1, &all, 3, &all, kNoColourKey);
  EXPECT_EQ(CurrentDrawObject, &DefaultDrawRecord);
  // DXGLblt does not cut the rectangles, yet writes nothing outside the
  // target and reads nothing outside the source.
  ASSERT_EQ(DXGLcreateSurf(4, 2, 2, kSurfHeap), 1);
  SurfaceRect wide{-3, -3, 5, 5};
  DXGLblt(1, &wide, 4, &wide, kNoColourKey);
  // Puts source (0, 0) on target (1, 1), the only pixel of the 2x2 target that this copy can
  // reach.
  SurfaceRect shifted{1, 1, 9, 9};
  DXGLblt(1, &all, 4, &shifted, kNoColourKey);
  EXPECT_EQ(PixelAt(4, 1, 1), 0xff000000u);
}

TEST_F(SurfaceTest, RecipesRecordCreatesAndStopAtFour) {
  // The list stores the surface number plus one. A surface's position in the list picks its
  // recipe: four entries each, so surface 5 owns entries 0 to 3 and surface 6 starts at entry 4.
  SaveSurfaceList[0] = 5 + 1;
  SaveSurfaceList[1] = 6 + 1;
  ASSERT_EQ(RecipeIndexOf(5), 0);
  ASSERT_EQ(RecipeIndexOf(6), 1);
  EXPECT_EQ(RecipeIndexOf(7), -1);
  ASSERT_EQ(DXGLcreateSurf(6, 10, 10, 0), 1);
  ASSERT_EQ(RecipeCounts[1], 1u);
  // Snapshot of the entry right behind surface 5's four, compared later to show that a full recipe
  // does not spill into its neighbour.
  RecipeEntry six = RecipeEntries[4];
  // A create starts the recipe afresh.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(DXGLcreateSurf(5, 10000 + i, 3, kSurfHeap), 1);
  // The second create, 10001 wide, replaced the first instead of adding to it. The create itself
  // takes entry 0 under key 0.
  EXPECT_EQ(RecipeCounts[0], 1u);
  EXPECT_EQ(RecipeKeys[0], 0u);
  EXPECT_EQ(RecipeEntries[0].values[0], 10001u);
  EXPECT_EQ(RecipeEntries[0].values[1], 3u);
  EXPECT_EQ(RecipeEntries[0].values[2], kSurfHeap);
  EXPECT_EQ(RecipeEntries[0].values[3], kNoColourKey);
  // Three appended operations fill it; a fifth is refused and the next
  // surface's entries stay untouched.
  RecipeEntry op{{1, 2, 3, 4, 5, 6}};
  // The keys 100, 101 and 102 go to entries 1, 2 and 3 behind the create; once full, the recipe
  // refuses more whichever way the last argument is set.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AppendRecipeEntry(5, 100 + i, op, true));
  EXPECT_FALSE(AppendRecipeEntry(5, 999, op, true));
  EXPECT_FALSE(AppendRecipeEntry(5, 0, op, false));
  EXPECT_EQ(RecipeCounts[0], 4u);
  EXPECT_EQ(RecipeKeys[3], 102u);
  EXPECT_EQ(RecipeKeys[4], 0u);
  EXPECT_EQ(std::memcmp(&RecipeEntries[4], &six, sizeof six), 0);
  EXPECT_EQ(RecipeCounts[1], 1u);
  EXPECT_FALSE(AppendRecipeEntry(7, 1, op, true));  // unlisted
  // Freeing resets the recipe.
  DXGLfreeSurf(5);
  EXPECT_EQ(RecipeCounts[0], 0u);
  EXPECT_EQ(RecipeEntries[0].values[0], 0u);
  EXPECT_EQ(RecipeEntries[0].values[3], kNoColourKey);
  // While suspended nothing changes.
  RecipeSuspended = 1;
  // A free would reset the recipe and a create would record 1x1, yet the entry must still match
  // the 10x10 snapshot.
  DXGLfreeSurf(6);
  DXGLcreateSurf(6, 1, 1, 0);
  EXPECT_EQ(RecipeCounts[1], 1u);
  EXPECT_EQ(std::memcmp(&RecipeEntries[4], &six, sizeof six), 0);
  RecipeSuspended = 0;
}

// Runs a full round trip for each kind. A heap surface is not required to lose its pixels on
// evacuation, whereas the other two must lose them and come back with a blank name and zero mode
// bits.
TEST_F(SurfaceTest, EvacuateAndRestoreKeepPixelsAndCells) {
  for (uint32_t flags : {uint32_t{0}, uint32_t{kSurfDirectDrawRequest}, uint32_t{kSurfHeap}}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(DXGLcreateSurf(9, 3, 2, flags), 1);
    SurfaceRecord* r = SurfaceTable[9];
    SetPixel(9, 2, 1, 0x80402010u);
    DXGLsetSurfName(9, "pic");
    r->ModeBits = 7;
    auto* cells = static_cast<CellRecord*>(std::calloc(2, sizeof(CellRecord)));
    cells[1].width = 42;
    r->Cells = cells;
    // The array has two cells, but the stored count also has its top bit set; the whole value must
    // come back, not just the 2.
    r->CellCount = 0x80000002u;
    // Read from the record, not from the requested flags, because the DirectDraw request bit is
    // not kept there.
    const uint32_t kept_flags = r->Flags;
    ASSERT_EQ(DXGLevacuateSurf(9), 1);
    if (flags != kSurfHeap) {
      EXPECT_FALSE(DXGLhasPixels(9));
    }
    ASSERT_EQ(DXGLrestoreSurf(9), 1);
    // Looked up again because the restore may have put a different record in the slot, which would
    // leave r stale.
    SurfaceRecord* n = SurfaceTable[9];
    EXPECT_TRUE(DXGLhasPixels(9));
    EXPECT_EQ(n->Width, 3);
    EXPECT_EQ(n->Height, 2);
    EXPECT_EQ(n->Flags, kept_flags);
    EXPECT_EQ(PixelAt(9, 2, 1), 0x80402010u);
    EXPECT_EQ(n->CellCount, 0x80000002u);
    ASSERT_EQ(n->Cells, cells);
    EXPECT_EQ(n->Cells[1].width, 42);
    if (flags != kSurfHeap) {
      EXPECT_EQ(n->Name[0], 0);
      EXPECT_EQ(n->ModeBits, 0u);
      EXPECT_EQ(DXGLrestoreSurf(9), 0);  // nothing left to restore
    }
    // Empties the slot for the next kind and, after the last one, for the two calls below that
    // must fail on a missing surface.
    DXGLfreeSurf(9);
  }
  EXPECT_EQ(DXGLevacuateSurf(9), 0);
  EXPECT_EQ(DXGLrestoreSurf(9), 0);
}

// The path's stem has to open the record name, ignoring case and extension. So bg01_extra matches
// bg01.png, while bg0 is too short, and an empty record matches nothing here.
TEST_F(SurfaceTest, FileRecordNamesMatchByStemWithoutCase) {
  struct Case {
    const char* record;
    const char* path;
    bool match;
  } cases[] = {
      {"graph\\bg01.bmp", "Graph\\BG01.png", true},
      {"Graph\\bg01", "Graph\\bg01.PNG", true},
      {"Graph\\bg0", "Graph\\bg01.png", false},
      {"Graph\\bg01_extra", "Graph\\bg01.png", true},
      {"", "x.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(FileRecordNameMatches(c.record, c.path), c.match);
  }
}

}  // namespace
}  // namespace kv
