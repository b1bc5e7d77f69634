// BlendBlit and ScaledBlendBlit: placement, clipping, mirroring, failure
// results, and the blit table's layout.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <iterator>
#include <random>

#include "render/pixel_rule.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

using test::MakeTestSurface;
using test::TestSurface;

// Surface numbers. No test here creates surface kMissing, so a draw that names it shows what
// happens when a surface can't be found.
constexpr int kSrc = 5, kDst = 1001, kMissing = 77;
constexpr uint32_t kBack = 0xff000000;

// Source pixel (x, y) is 0xff00YYXX, so a target pixel tells where it came from.
TestSurface& MakeCoordSource(int w, int h) {
  // The coordinates share one word, x in the low byte and y in the next, so w and h must stay at
  // or below 256 or they would run into each other.
  TestSurface& s = MakeTestSurface(kSrc, w, h, 0, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.at(x, y) = 0xff000000u | (y << 8) | x;
  return s;
}
// Gives the word MakeCoordSource stores at (x, y), for use as an expected value: From(2, 1) is
// 0xff000102.
uint32_t From(int x, int y) { return 0xff000000u | (y << 8) | x; }

// Calls BlendBlit with the arguments these tests don't vary fixed at zero or null. Rectangles come
// by reference so that a test can write them as braced lists; a null clip means no clipping on
// that side.
int Blend(const BlitRect& tr, const BlitRect* tclip, const BlitRect& sr, const BlitRect* sclip,
          uint32_t key = kNoColourKey, int src = kSrc, int dst = kDst) {
  int32_t added[4] = {0, 0, 0, 0};
  return BlendBlit(dst, &tr, tclip, nullptr, src, &sr, sclip, nullptr, 0, 0, 0, nullptr, added,
                   0, key);
}
// The scaled counterpart of Blend. It takes no source clip and no colour key, and here all four
// edges of tr count, because the zoom follows from the sizes of the two rectangles.
int Scaled(const BlitRect& tr, const BlitRect* tclip, const BlitRect& sr, int src = kSrc,
           int dst = kDst) {
  int32_t added[4] = {0, 0, 0, 0};
  return ScaledBlendBlit(dst, &tr, tclip, nullptr, src, &sr, nullptr, nullptr, 0, 0, 0,
                         nullptr, added, 0, kNoColourKey);
}

class BlitTest : public ::testing::Test {
 protected:
  // Tests with a case table also call this between cases. CurrentDrawObject is a global that some
  // tests point at a local record, so it has to be null again before the next draw.
  void SetUp() override {
    test::ClearTestSurfaces();
    CurrentDrawObject = nullptr;
  }
  // Filled with kBack, so that pixels a draw should leave alone can be checked afterwards.
  TestSurface& Target(int w = 16, int h = 12) { return MakeTestSurface(kDst, w, h, kBack, 1); }
};

TEST_F(BlitTest, CopiesAtTheTargetCornerWithTheSourceSize) {
  MakeCoordSource(8, 8);
  TestSurface& t = Target();
  BlitRect sr{2, 1, 5, 3}, tr{4, 6, 5, 7};  // target right/bottom must not matter
  EXPECT_EQ(Blend(tr, nullptr, sr, nullptr), 1);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      // The source is 3 by 2 pixels, so from corner (4, 6) it covers columns 4-6 and rows 6-7.
      // Target minus source is 4 - 2 = 2 across and 6 - 1 = 5 down.
      bool inside = x >= 4 && x < 7 && y >= 6 && y < 8;
      EXPECT_EQ(t.at(x, y), inside ? From(x - 2, y - 5) : kBack) << x << "," << y;
    }
}

// Clipping on either side must not change which source pixel belongs to which target pixel; it may
// only shrink the drawn area.
TEST_F(BlitTest, ClipsAgainstSourceAndTargetClips) {
  struct Case {
    const char* what;
    BlitRect sr, tr;
    bool useSclip, useTclip;
    BlitRect sclip, tclip;
    int x0, y0, x1, y1;  // expected drawn target area
    // This is the corner of tr minus the corner of sr, before clipping. In "both clips" it is (1,
    // 1): the source cut to columns 1-7 lands on 2-8, and the target clip leaves 3-5.
    int dx, dy;          // target minus source coordinate
  } cases[] = {
      {"target clip cuts left and top", {0, 0, 6, 6}, {-2, -3, 0, 0}, false, true, {}, {0, 0, 16, 12},
       0, 0, 4, 3, -2, -3},
      {"target clip cuts right and bottom", {0, 0, 6, 6}, {12, 9, 0, 0}, false, true, {},
       {0, 0, 16, 12}, 12, 9, 16, 12, 12, 9},
      {"source clip moves the target", {0, 0, 6, 6}, {3, 3, 0, 0}, true, false, {2, 1, 4, 8}, {},
       5, 4, 7, 9, 3, 3},
      {"both clips", {0, 0, 8, 8}, {1, 1, 0, 0}, true, true, {1, 0, 8, 8}, {3, 0, 6, 5}, 3, 1, 6,
       5, 1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    MakeCoordSource(8, 8);
    TestSurface& t = Target();
    EXPECT_EQ(Blend(c.tr, c.useTclip ? &c.tclip : nullptr, c.sr, c.useSclip ? &c.sclip : nullptr),
              1)
        << c.what;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) {
        bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        // An ASSERT, so the first wrong pixel ends the test instead of reporting every pixel of
        // the picture.
        ASSERT_EQ(t.at(x, y), inside ? From(x - c.dx, y - c.dy) : kBack)
            << c.what << " at " << x << "," << y;
      }
  }
}

TEST_F(BlitTest, RectanglesOutsideTheSurfacesAreClippedToThem) {
  MakeCoordSource(8, 8);
  TestSurface& t = Target(16, 12);
  // No clip rectangles at all, source sticking out left/bottom, target out right.
  EXPECT_EQ(Blend({13, 10, 0, 0}, nullptr, {-2, 5, 6, 12}, nullptr), 1);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      // The offset is 13 - (-2) = 15 across and 10 - 5 = 5 down. Source columns below 0 and rows
      // from 8 on don't exist, and the target ends at column 16 and row 12, which leaves one
      // column of two rows.
      bool inside = x >= 15 && x < 16 && y >= 10 && y < 12;  // source (0..0, 5..6)
      ASSERT_EQ(t.at(x, y), inside ? From(x - 15, y - 5) : kBack) << x << "," << y;
    }
}

// The result is 0 only when there is something to draw and a surface is missing. A draw that comes
// to nothing still returns 1, even with a missing source.
TEST_F(BlitTest, FailureResults) {
  MakeCoordSource(8, 8);
  Target();
  BlitRect sr{0, 0, 4, 4}, tr{0, 0, 0, 0}, away{100, 100, 200, 200};
  EXPECT_EQ(Blend(tr, nullptr, sr, nullptr, kNoColourKey, kMissing), 0);
  EXPECT_EQ(Blend(tr, nullptr, sr, nullptr, kNoColourKey, kSrc, kMissing), 0);
  // Clipped to nothing comes before the surface test.
  EXPECT_EQ(Blend(tr, &away, sr, nullptr, kNoColourKey, kMissing), 1);
  EXPECT_EQ(Scaled({0, 0, 4, 4}, nullptr, sr, kMissing), 0);
  EXPECT_EQ(Scaled({4, 0, 4, 4}, nullptr, sr, kMissing), 1);  // empty target rectangle
  // A reversed (mirrored) source draws nothing one to one.
  EXPECT_EQ(Blend(tr, nullptr, {4, 0, 0, 4}, nullptr), 1);
  EXPECT_EQ(test::FindTestSurface(kDst)->at(0, 0), kBack);
}

TEST_F(BlitTest, ColourKeySkipsOnlyExactWords) {
  TestSurface& s = MakeTestSurface(kSrc, 4, 1, 0);
  s.at(0, 0) = 0x00ff00ff;
  // Same colour as the key but another alpha byte: the whole 32-bit word is compared, so this
  // pixel is drawn.
  s.at(1, 0) = 0xffff00ff;
  s.at(2, 0) = 0x12345678;
  s.at(3, 0) = 0x00ff00ff;
  TestSurface& t = Target(4, 1);
  EXPECT_EQ(Blend({0, 0, 0, 0}, nullptr, {0, 0, 4, 1}, nullptr, 0x00ff00ff), 1);
  EXPECT_EQ(t.at(0, 0), kBack);
  EXPECT_EQ(t.at(1, 0), 0xffff00ffu);
  EXPECT_EQ(t.at(2, 0), 0x12345678u);
  EXPECT_EQ(t.at(3, 0), kBack);
}

TEST_F(BlitTest, ReadsAlphaToneAndModeThroughTheCurrentObject) {
  MakeTestSurface(kSrc, 2, 1, 0x80ffffff);
  TestSurface& t = Target(2, 1);
  // A copy of the defaults, so only the fields set below differ. The draws read it through
  // CurrentDrawObject, which is why changing o between two draws is enough to affect the second.
  ObjectRecord o = DefaultDrawRecord;
  o.BlendMode = 2;
  o.Alpha = 255;
  o.DrawMode = 2;
  CurrentDrawObject = &o;
  Blend({0, 0, 0, 0}, nullptr, {0, 0, 2, 1}, nullptr);
  EXPECT_EQ(t.at(0, 0), 0xffffffffu);  // opaque add saturates
  o.DrawMode = 0x10001;  // per-pixel; blend at 255 is plain: alpha 0x80 weighs 128
  o.BlendMode = 1;
  // Cleared so that the blended result holds the source's share alone.
  t.at(0, 0) = 0;
  Blend({0, 0, 0, 0}, nullptr, {0, 0, 2, 1}, nullptr);
  EXPECT_EQ(t.at(0, 0), ReferencePixel(MakePixelRule(&o, nullptr, kNoColourKey), 0x80ffffff, 0));
  // The literal backs up the reference rule above, which could be wrong in the same way as the
  // blit. At weight 128 of 256, colour 255 gives 127 (0x7f) and alpha 128 gives 64 (0x40).
  EXPECT_EQ(t.at(0, 0), 0x407f7f7fu);
  CurrentDrawObject = nullptr;
}

// The sampled column starts at the source's left edge and advances by source width over target
// width, dropping the fraction. 3 into 2 steps by 1.5 and takes columns 0 and 1. Steps count from
// the unclipped target edge: with a target from -4 to 4 and a step of 0.5, column 0 shows source
// column 2.
TEST_F(BlitTest, ScaledSamplingTable) {
  struct Case {
    const char* what;
    // A mirrored source has its left edge above its right, which stays exclusive: {3, 0, -1, 1}
    // reads columns 3, 2, 1, 0.
    BlitRect sr, tr;
    bool useClip;
    BlitRect clip;
    std::vector<int> cols;  // source column of target columns 0.. of row 0 (-1 untouched)
    std::vector<int> rows;  // source row of target rows 0.. at column tr.left (-1 untouched)
  } cases[] = {
      {"zoom 2 doubles every column", {0, 0, 3, 1}, {0, 0, 6, 1}, false, {}, {0, 0, 1, 1, 2, 2, -1},
       {0, -1}},
      {"zoom -1 mirrors in x", {3, 0, -1, 1}, {0, 0, 4, 1}, false, {}, {3, 2, 1, 0, -1}, {0}},
      {"zoom -1 mirrors in y", {0, 3, 1, -1}, {0, 0, 1, 4}, false, {}, {0, -1}, {3, 2, 1, 0, -1}},
      {"width 0 repeats the left column", {2, 0, 2, 1}, {0, 0, 3, 1}, false, {}, {2, 2, 2, -1},
       {0}},
      {"3 into 2 takes columns 0 and 1", {0, 0, 3, 1}, {0, 0, 2, 1}, false, {}, {0, 1, -1}, {0}},
      {"clip left does not shift sampling", {0, 0, 3, 1}, {0, 0, 6, 1}, true, {3, 0, 16, 12},
       {-1, -1, -1, 1, 2, 2, -1}, {0}},
      {"target starting left of the surface", {0, 0, 4, 1}, {-4, 0, 4, 1}, true, {0, 0, 16, 12},
       {2, 2, 3, 3, -1}, {0}},
      {"clip bottom stops", {0, 0, 1, 4}, {0, 0, 1, 8}, true, {0, 0, 16, 3}, {0}, {0, 0, 1, -1}},
  };
  for (const Case& c : cases) {
    SetUp();
    MakeCoordSource(8, 8);
    TestSurface& t = Target();
    EXPECT_EQ(Scaled(c.tr, c.useClip ? &c.clip : nullptr, c.sr), 1) << c.what;
    // A target rectangle may start off the surface, so the probes use its first row and column
    // that exist.
    int ty = std::max(c.tr.top, 0);
    int tx = std::max(c.tr.left, 0);
    for (size_t i = 0; i < c.cols.size(); ++i) {
      uint32_t px = t.at(static_cast<int>(i), ty);
      // The expected row is taken from the pixel itself, so this loop judges columns only; the
      // next one judges rows.
      uint32_t want = c.cols[i] < 0 ? kBack : From(c.cols[i], px == kBack ? 0 : (px >> 8) & 255);
      EXPECT_EQ(px, want) << c.what << ": column " << i;
    }
    for (size_t j = 0; j < c.rows.size(); ++j) {
      uint32_t px = t.at(tx, static_cast<int>(j));
      if (c.rows[j] < 0) {
        EXPECT_EQ(px, kBack) << c.what << ": row " << j;
      } else {
        EXPECT_EQ((px >> 8) & 255, static_cast<uint32_t>(c.rows[j])) << c.what << ": row " << j;
        EXPECT_EQ(px >> 24, 0xffu) << c.what << ": row " << j;
      }
    }
  }
}

TEST_F(BlitTest, HugeZoomWalksOnlyTheVisibleArea) {
  MakeCoordSource(8, 8);
  TestSurface& t = Target(16, 12);
  struct Case {
    BlitRect tr;
    // For the first case the step is 4 * 65536 / 80000 = 3.28, cut to 3. Screen column 0 is 40000
    // steps in, and 40000 * 3 / 65536 = 1.83 gives source column 1; column 15 still gives 1. In
    // the second case the target is 4000000000 wide, more than an int32_t holds.
    uint32_t want;
  } cases[] = {
      // 20000-fold: the screen shows source pixel (1, 1), step 3/65536.
      {{-40000, -40000, 40000, 40000}, From(1, 1)},
      // A billion-fold zoom rounds the step to 0: the left-top pixel.
      {{-2000000000, -2000000000, 2000000000, 2000000000}, From(0, 0)},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Scaled(c.tr, nullptr, {0, 0, 4, 4}), 1);
    // Visiting all 80000 by 80000 target pixels would take far longer than this, so the limit
    // shows that the work depends on the visible area.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) ASSERT_EQ(t.at(x, y), c.want) << x << "," << y;
  }
}

TEST_F(BlitTest, ScaledNeverReadsOutsideTheSource) {
  MakeCoordSource(4, 4);
  TestSurface& t = Target(16, 12);
  // Source rectangle twice the surface in both axes: columns and rows 4-7
  // do not exist and are not drawn.
  EXPECT_EQ(Scaled({0, 0, 8, 8}, nullptr, {0, 0, 8, 8}), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(t.at(x, y), (x < 4 && y < 4) ? From(x, y) : kBack) << x << "," << y;
  // Mirrored past the left edge.
  EXPECT_EQ(Scaled({8, 8, 14, 9}, nullptr, {2, 0, -4, 1}), 1);
  // The source runs leftwards through columns 2, 1, 0, -1, -2, -3. The last three are off the
  // surface, so their target pixels keep the background.
  const uint32_t want[] = {From(2, 0), From(1, 0), From(0, 0), kBack, kBack, kBack};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.at(8 + i, 8), want[i]) << i;
}

TEST_F(BlitTest, WildRectanglesStayInsideTheSurfaces) {
  // Extreme and random edges, with and without clips: nothing may be read
  // or written outside the buffers (the sanitizer build checks), and
  // nothing outside the target clip changes.
  std::mt19937 rng(99);
  // Differences between these edges overflow 32 bits, and the small values sit on and around the
  // borders of both surfaces.
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -100000, -9, -1, 0, 1, 3, 7, 8, 15, 16,
                           100000, INT32_MAX - 1, INT32_MAX};
  // One pick in three is an extreme edge, the others fall in -12 to 27. Edges are picked
  // independently, so empty and reversed rectangles turn up too.
  auto pick = [&] {
    return (rng() % 3 == 0) ? edges[rng() % std::size(edges)]
                            : static_cast<int32_t>(rng() % 40) - 12;
  };
  auto rect = [&] { return BlitRect{pick(), pick(), pick(), pick()}; };
  MakeCoordSource(8, 8);
  for (int i = 0; i < 3000; ++i) {
    TestSurface& t = Target(16, 12);
    BlitRect tr = rect(), sr = rect(), tclip = rect(), sclip = rect();
    bool useT = rng() % 2, useS = rng() % 2;
    int r = (i % 2) ? Scaled(tr, useT ? &tclip : nullptr, sr)
                    : Blend(tr, useT ? &tclip : nullptr, sr, useS ? &sclip : nullptr);
    // Both surfaces exist, so even a draw that clips to nothing must return 1.
    ASSERT_EQ(r, 1);
    // The padding word at the end of each row is outside the surface too.
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.pitch / 4; ++x) {
        // Checks only what must stay untouched; the colours inside the clip are left to the other
        // tests. The pitch is in bytes, hence the division by 4.
        bool outside = x >= t.width || (useT && (x < tclip.left || x >= tclip.right ||
                                                 y < tclip.top || y >= tclip.bottom));
        if (outside) {
          ASSERT_EQ(t.at(x, y), kBack) << i;
        }
      }
  }
}

// Draws the same pictures at each SIMD level and compares the target words, with the scalar result
// as the reference.
TEST_F(BlitTest, EveryLevelDrawsTheSamePictures) {
  std::mt19937 rng(7);
  // Widths of 37 here and 61 for the target are no multiple of 4 or 8, so rows leave a remainder
  // after whole vectors.
  TestSurface& s = MakeTestSurface(kSrc, 37, 23, 0, 2);
  // About a third of the words get alpha 0, a value that purely random words would seldom contain.
  for (uint32_t& w : s.words) w = (rng() % 3 == 0) ? (rng() & 0x00ffffff) : rng();
  // Plants the colour key used by some draws, since random words would hardly ever match it.
  s.at(3, 3) = 0x11223344;
  struct Draw {
    int mode, alpha, tone;
    bool opaque, scaled;
    uint32_t key;
  } draws[] = {{0, 255, 255, true, false, kNoColourKey}, {0, 255, 255, false, false, 0x11223344},
               {0, 255, 255, true, true, kNoColourKey},   {1, 255, 255, true, true, 0x11223344},
               {1, 100, 90, true, true, kNoColourKey},   {2, 200, 255, false, true, 0x11223344},
               {3, 255, 17, false, false, kNoColourKey}, {1, 128, 255, true, false, kNoColourKey}};
  // The level is global to the program, so it is put back at the end. The checks in between are
  // EXPECTs, which don't return early and skip that.
  SimdLevel saved = ActiveSimdLevel();
  for (const Draw& d : draws) {
    std::vector<std::vector<uint32_t>> results;
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
      SetActiveSimdLevel(level);
      TestSurface& t = MakeTestSurface(kDst, 61, 41, 0x80604020, 3);
      ObjectRecord o = DefaultDrawRecord;
      o.BlendMode = d.mode;
      o.Alpha = d.alpha;
      o.ToneLevel = d.tone;
      o.DrawMode = d.opaque ? 2 : 0;
      CurrentDrawObject = &o;
      int32_t added[4] = {40, 0, 200, 3};
      BlitRect clip{1, 2, 58, 40};
      if (d.scaled) {
        // Mirrored at a stretch; mirrored one to one; doubled.
        BlitRect tr{-5, 0, 70, 33}, sr{36, 1, -1, 22};
        ScaledBlendBlit(kDst, &tr, &clip, nullptr, kSrc, &sr, nullptr, nullptr, 0, 0, 0, nullptr,
                        added, 0, d.key);
        // One to one holds across only, 37 columns onto 37; the 23 rows are stretched over 39.
        // Each draw lands on top of the previous one, so a difference in an early draw can carry
        // into the later ones.
        tr = {3, 1, 40, 40};
        sr = {36, 0, -1, 23};
        ScaledBlendBlit(kDst, &tr, &clip, nullptr, kSrc, &sr, nullptr, nullptr, 0, 0, 0, nullptr,
                        added, 0, d.key);
        tr = {0, 0, 74, 46};
        sr = {0, 0, 37, 23};
        ScaledBlendBlit(kDst, &tr, &clip, nullptr, kSrc, &sr, nullptr, nullptr, 0, 0, 0, nullptr,
                        added, 0, d.key);
      } else {
        BlitRect tr{3, 5, 0, 0}, sr{1, 0, 36, 23}, sclip{0, 0, 37, 23};
        BlendBlit(kDst, &tr, &clip, nullptr, kSrc, &sr, &sclip, nullptr, 0, 0, 0, nullptr, added,
                  0, d.key);
      }
      CurrentDrawObject = nullptr;
      results.push_back(t.words);
    }
    EXPECT_EQ(results[0], results[1]) << "mode " << d.mode;
    EXPECT_EQ(results[0], results[2]) << "mode " << d.mode;
  }
  SetActiveSimdLevel(saved);
}

TEST_F(BlitTest, DrawsWithinOneSurfaceSeeTheirOwnWrites) {
  // Pixels are visited one at a time in row order, each source pixel read
  // when its target pixel is drawn, at every level.
  struct Case {
    const char* what;
    bool scaled;
    BlitRect sr, tr;
    // The last case checks row 2: row 0 is copied to row 1 first, and row 1, already overwritten,
    // is then copied to row 2.
    int row;  // row 0 of the result, as source columns of the original row
    // Shifting right by one, target 1 takes column 0, target 2 then reads the new column 1, and so
    // on, so column 0 spreads up to column 6. Mirrored, targets 4-7 read columns 3-0 after these
    // were overwritten with 4, 5, 6, 7.
    std::vector<int> want;
  } cases[] = {
      {"shift right smears the first pixel", false, {0, 0, 6, 1}, {1, 0, 0, 0}, 0,
       {0, 0, 0, 0, 0, 0, 0, 7}},
      {"shift left moves the row", false, {1, 0, 7, 1}, {0, 0, 0, 0}, 0, {1, 2, 3, 4, 5, 6, 6, 7}},
      {"mirror in place folds at the middle", true, {7, 0, -1, 1}, {0, 0, 8, 1}, 0,
       {7, 6, 5, 4, 4, 5, 6, 7}},
      {"shift down smears row 0", false, {0, 0, 8, 2}, {0, 1, 0, 0}, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  SimdLevel saved = ActiveSimdLevel();
  for (const Case& c : cases)
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
      SetActiveSimdLevel(level);
      SetUp();
      // Source and target are the same surface here, rebuilt for each case and level because the
      // draw destroys its own input.
      TestSurface& t = MakeTestSurface(kDst, 8, 3, 0, 1);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) t.at(x, y) = From(x, y);
      BlitRect clip{0, 0, 8, 3};
      EXPECT_EQ(c.scaled ? Scaled(c.tr, &clip, c.sr, kDst) : Blend(c.tr, nullptr, c.sr, nullptr,
                                                                    kNoColourKey, kDst),
                1);
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(t.at(x, c.row), From(c.want[x], 0))
            << c.what << " level " << static_cast<int>(level) << " column " << x;
    }
  SetActiveSimdLevel(saved);
}

TEST(BlitTable, SlotsAndSelection) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(BlitTable[i], &BlendBlit) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(BlitTable[i], &ScaledBlendBlit) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(BlitTable[i], &BlendBlit) << i;
  // Effects with a routine of their own; the loop below expects BlendBlit for any effect not
  // listed.
  struct {
    int effect;
    BlitRoutine routine;
  } own[] = {{0, ColourFillEffect},       {1, SineWaveEffect},       {2, MaskBlendEffect},
             {3, RotateZoomEffect},       {6, AntiAliasedLineEffect}, {7, PolylineEffect},
             {15, MultiStampEffect},      {17, HalfShrinkEffect},    {18, DisplacementMapEffect},
             {19, PaletteMapEffect},      {20, RandomMosaicEffect},  {21, GridWarpEffect},
             {22, RasterOffsetEffect},    {23, RecursiveBlurEffect}, {29, NumberGlyphEffect},
             {34, MaskWindowEffect},      {35, ShiftedMaskBlendEffect}};
  int withRoutine = 0;
  for (int e = 0; e < kEffectCount; ++e) {
    BlitRoutine want = BlendBlit;
    for (const auto& o : own)
      if (o.effect == e) want = o.routine;
    if (want != BlendBlit) ++withRoutine;
    EXPECT_EQ(BlitTable[kEffectSlotBase + e], want) << "effect " << e;
  }
  // Guards the list itself: an entry with an effect number outside the table would never be
  // compared in the loop, and the count would come out short.
  EXPECT_EQ(withRoutine, 17);
  EXPECT_EQ(SelectBlitTable(), HasMmx());
  EXPECT_EQ(BlitTableRef, BlitTable);
#if defined(__x86_64__)
  EXPECT_EQ(HasMmx(), 1);
#endif
}

// The step is delta / count, split into a signed whole part and an unsigned fraction in 65536ths.
// -3 / 2 gives whole -1 and fraction 32768; 1 / 3 is 21845.33 and comes out as 21846. A count of
// zero or below gives all zeros, and INT32_MIN is included because its magnitude doesn't fit an
// int32_t.
TEST(DdaStep, WorkedValues) {
  struct Case {
    int32_t delta, count, sign, whole, fraction;
  } cases[] = {
      {-3, 2, -1, -1, 32768},  {1, 3, 1, 0, 21846},      {98304, 65536, 1, 1, 32768},
      {0, 5, 0, 0, 0},         {7, 0, 0, 0, 0},          {7, -2, 0, 0, 0},
      {-65536, 65536, -1, -1, 0}, {INT32_MIN, 65536, -1, -32768, 0}, {10, 4, 1, 2, 32768},
  };
  for (const Case& c : cases) {
    // Starts with nonzero values so that a field the function fails to write shows up, including
    // in the cases that expect zeros.
    DdaStep d{9, 9, 9, 9};
    ComputeDdaStep(&d, c.delta, c.count);
    EXPECT_EQ(d.sign, c.sign) << c.delta << "/" << c.count;
    EXPECT_EQ(d.whole, c.whole) << c.delta << "/" << c.count;
    EXPECT_EQ(d.fraction, c.fraction) << c.delta << "/" << c.count;
    EXPECT_EQ(d.running, 0);
  }
}

}  // namespace
}  // namespace kv
