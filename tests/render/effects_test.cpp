// Draw effects through their blit routines on small heap surfaces: the
// worked values and edge cases, hostile parameters, guard borders, and the
// same pixels at every SIMD level.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <random>

#include "app/random.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

using test::MakeTestSurface;
using test::TestSurface;

constexpr int kSrc = 5, kDst = 1001, kMask = 9, kMissing = 77;
constexpr uint32_t kBack = 0xff000000;
constexpr uint32_t kGuard = 0xdeadbeef;

// Source pixel (x, y) is 0xff00YYXX.
uint32_t From(int x, int y) { return 0xff000000u | (static_cast<uint32_t>(y) << 8) | x; }
TestSurface& MakeCoordSource(int w, int h, int number = kSrc) {
  TestSurface& s = MakeTestSurface(number, w, h, 0, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.at(x, y) = From(x, y);
  return s;
}

ObjectRecord Obj(int mode = 0, int alpha = 255, bool opaque = true, int tone = 255) {
  return test::DrawObject(mode, alpha, tone, opaque);
}

struct Call {
  BlitRect tr{0, 0, 0, 0};
  const BlitRect* tclip = nullptr;
  BlitRect sr{0, 0, 0, 0};
  const BlitRect* sclip = nullptr;
  int32_t p0 = 0;
  int32_t p[18] = {};
  int32_t added[4] = {0, 0, 0, 0};
  uint32_t key = kNoColourKey;
  int src = kSrc, dst = kDst;
  int Run(BlitRoutine routine) {
    return routine(dst, &tr, tclip, nullptr, src, &sr, sclip, nullptr, p0, 0, 0, p, added, 0, key);
  }
};

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearTestSurfaces();
    object = Obj();
    CurrentDrawObject = &object;
    SetActiveSimdLevel(DetectSimdLevel());
  }
  void TearDown() override {
    CurrentDrawObject = nullptr;
    SetActiveSimdLevel(DetectSimdLevel());
  }
  TestSurface& Target(int w = 16, int h = 12, uint32_t fill = kBack) {
    return MakeTestSurface(kDst, w, h, fill, 1);
  }
  // The target's words after each SIMD level ran the same draw from the
  // same start; all must agree.
  std::vector<uint32_t> SameAtEveryLevel(const std::function<void()>& draw) {
    return test::SameAtEveryLevel(kDst, draw);
  }
  ObjectRecord object;
};

// ---------------------------------------------------------------------------
// Colour fill

TEST_F(EffectTest, FillWorkedValues) {
  struct Case {
    const char* what;
    int mode, alpha;
    uint32_t colour, d, want;
  } cases[] = {
      {"red 255 at alpha 128 over zero", 0, 255, 0x80ff0000, 0, 0x407f0000},
      {"alpha 0 leaves the target", 0, 255, 0x00ff0000, 0x11223344, 0x11223344},
      {"alpha 255 writes the colour", 0, 255, 0xffabcdef, 0x11223344, 0xffabcdef},
      {"add at 255 adds in full", 2, 255, 0xff102030, 0x01010101, 0xff112131},
      {"subtract", 3, 255, 0xff102030, 0xff405060, 0x00303030},
      {"blend at object alpha 128 without the -1", 1, 128, 0xff000000 | 200, 0, 0x7f000064},
  };
  for (const Case& c : cases) {
    TestSurface& t = Target(8, 6, kGuard);
    for (int y = 1; y < 4; ++y)
      for (int x = 2; x < 6; ++x) t.at(x, y) = c.d;
    object = Obj(c.mode, c.alpha);
    Call call;
    call.src = kMissing;  // the fill needs no source surface
    call.tr = {2, 1, 0, 0};
    call.sr = {100, 100, 104, 103};
    call.p[0] = static_cast<int32_t>(c.colour);
    std::vector<uint32_t> words = SameAtEveryLevel([&] { EXPECT_EQ(call.Run(ColourFillEffect), 1); });
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
        EXPECT_EQ(words[static_cast<size_t>(y) * 9 + x], inside ? c.want : kGuard)
            << c.what << " at " << x << "," << y;
      }
  }
}

TEST_F(EffectTest, FillClipsTonesAndFails) {
  TestSurface& t = Target(8, 8, 0);
  object = Obj(0, 255, true, 0);  // tone 0: the colour lanes become the added colour
  Call call;
  call.tr = {-2, -2, 0, 0};
  call.sr = {0, 0, 5, 5};
  BlitRect clip{0, 0, 2, 8};
  call.tclip = &clip;
  call.p[0] = static_cast<int32_t>(0xff804020u);
  call.added[0] = 9, call.added[1] = 8, call.added[2] = 7;
  EXPECT_EQ(call.Run(ColourFillEffect), 1);
  EXPECT_EQ(t.at(0, 0), 0xff070809u);
  EXPECT_EQ(t.at(1, 2), 0xff070809u);
  EXPECT_EQ(t.at(2, 0), 0u);
  EXPECT_EQ(t.at(0, 3), 0u);
  call.dst = kMissing;
  EXPECT_EQ(call.Run(ColourFillEffect), 0);
  BlitRect empty{5, 5, 5, 5};
  call.tclip = &empty;
  EXPECT_EQ(call.Run(ColourFillEffect), 1);  // clipped away before the lookup
}

// ---------------------------------------------------------------------------
// Sine wave

TEST_F(EffectTest, WaveWithoutAmplitudesEqualsBlendBlit) {
  MakeCoordSource(10, 8);
  object = Obj(1, 150, false);
  Target();
  BlitRect clip{0, 0, 16, 12};
  Call call;
  call.tr = {3, 2, 0, 0};
  call.tclip = &clip;
  call.sr = {1, 1, 9, 7};
  call.p[1] = 12345, call.p[2] = 999, call.p[4] = 777, call.p[5] = 4242;
  std::vector<uint32_t> wave = SameAtEveryLevel([&] { EXPECT_EQ(call.Run(SineWaveEffect), 1); });
  Target();
  call.Run(BlendBlit);
  EXPECT_EQ(wave, test::FindTestSurface(kDst)->words);
}

TEST_F(EffectTest, WaveShiftsLinesAndHoldsRowsAtTheClip) {
  MakeCoordSource(10, 8);
  BlitRect clip{0, 0, 16, 12};
  BlitRect sclip{0, 0, 10, 8};
  {
    // dy = 10000 on every line: every line shows the source clip's first row.
    TestSurface& t = Target();
    Call call;
    call.tr = {0, 0, 0, 0};
    call.tclip = &clip;
    call.sr = {0, 2, 10, 8};
    call.sclip = &sclip;
    call.p[3] = 10000, call.p[4] = 16384;
    EXPECT_EQ(call.Run(SineWaveEffect), 1);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(t.at(4, y), From(4, 0)) << y;
    call.p[3] = -10000;  // the other way: the last row
    call.Run(SineWaveEffect);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(t.at(4, y), From(4, 7)) << y;
  }
  {
    // dx = (SinFixed(16384) * 3) >> 16 = 3 on the first line; a source
    // rectangle starting at row 2 draws its own rows.
    TestSurface& t = Target();
    Call call;
    call.tr = {1, 1, 0, 0};
    call.tclip = &clip;
    call.sr = {0, 2, 4, 5};
    call.sclip = &sclip;
    call.p[0] = 3, call.p[1] = 16384;
    call.Run(SineWaveEffect);
    EXPECT_EQ(t.at(4, 1), From(0, 2));
    EXPECT_EQ(t.at(7, 3), From(3, 4));
    EXPECT_EQ(t.at(3, 1), kBack);
    EXPECT_EQ(t.at(8, 1), kBack);
    EXPECT_EQ(t.at(4, 4), kBack);
  }
}

TEST_F(EffectTest, WavePhasesAdvanceAboveTheClip) {
  MakeCoordSource(12, 12);
  BlitRect full{0, 0, 16, 12}, lower{0, 5, 16, 12};
  Call call;
  call.tr = {2, 0, 0, 0};
  call.sr = {0, 0, 12, 12};
  call.p[0] = 2, call.p[1] = 1000, call.p[2] = 5000, call.p[3] = 3, call.p[4] = 300,
  call.p[5] = 7000;
  Target();
  call.tclip = &full;
  call.Run(SineWaveEffect);
  std::vector<uint32_t> whole = test::FindTestSurface(kDst)->words;
  Target();
  call.tclip = &lower;
  call.Run(SineWaveEffect);
  TestSurface& t = *test::FindTestSurface(kDst);
  for (int y = 5; y < 12; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(t.at(x, y), whole[static_cast<size_t>(y) * 17 + x]);
}

TEST_F(EffectTest, WaveNeverReadsOutsideTheSource) {
  // The source rectangle runs past the surface's right edge and the wave
  // pushes it further: the columns with no source are not drawn.
  TestSurface& s = MakeCoordSource(6, 6);
  (void)s;
  TestSurface& t = Target();
  BlitRect clip{0, 0, 16, 12};
  Call call;
  call.tr = {0, 0, 0, 0};
  call.tclip = &clip;
  call.sr = {2, 0, 10, 6};  // columns 6-9 do not exist
  call.p[0] = INT_MIN, call.p[1] = 5000, call.p[2] = INT_MAX;  // wrapping products
  call.p[3] = INT_MAX, call.p[4] = 1, call.p[5] = INT_MIN;
  EXPECT_EQ(call.Run(SineWaveEffect), 1);
  call.p[0] = 0, call.p[3] = 0;
  Target();
  call.Run(SineWaveEffect);
  TestSurface& u = *test::FindTestSurface(kDst);
  EXPECT_EQ(u.at(3, 2), From(5, 2));
  EXPECT_EQ(u.at(4, 2), kBack);
  (void)t;
  call.src = kMissing;
  EXPECT_EQ(call.Run(SineWaveEffect), 0);
}

// ---------------------------------------------------------------------------
// Number glyphs

std::vector<int32_t> Glyphs(std::initializer_list<std::pair<int, int32_t>> set) {
  int32_t p[11] = {5, 0, 0, -1, -1, 10, 0, -1, -1, -1, -1};  // p1..p11
  for (auto [k, v] : set) p[k - 1] = v;
  int32_t g[kNumberGlyphMax];
  int n = BuildNumberGlyphList(p, g);
  std::vector<int32_t> leftToRight;
  for (int i = n - 1; i >= 0; --i) leftToRight.push_back(g[i]);
  return leftToRight;
}

TEST(NumberGlyphList, FieldRules) {
  using V = std::vector<int32_t>;
  EXPECT_EQ(Glyphs({{7, -42}, {5, 12}}), (V{12, 12, 10, 4, 2}));
  EXPECT_EQ(Glyphs({{7, -42}, {5, 12}, {3, 1}}), (V{10, 12, 12, 4, 2}));
  EXPECT_EQ(Glyphs({{7, 0}, {2, 1}}), (V{0}));
  EXPECT_EQ(Glyphs({{7, 0}, {2, 2}}), (V{11, 0}));
  EXPECT_EQ(Glyphs({{7, 7}, {2, 1}}), (V{11, 7}));
  EXPECT_EQ(Glyphs({{7, -5}, {2, -1}}), (V{5}));
  EXPECT_EQ(Glyphs({{7, -5}, {3, 4}}), (V{5}));  // placement 4: no sign glyph
  EXPECT_EQ(Glyphs({{7, 123456}, {1, 4}}), (V{3, 4, 5, 6}));
  EXPECT_EQ(Glyphs({{7, 12}, {5, 13}, {8, 14}}), (V{13, 13, 13, 1, 2}));  // p8 never drawn
  EXPECT_EQ(Glyphs({{7, 12}, {8, 14}}), (V{14, 1, 2}));
  EXPECT_EQ(Glyphs({{7, 12}, {8, 14}, {9, 15}, {10, 16}, {11, 17}, {1, 9}}),
            (V{14, 15, 1, 2, 16, 17}));
  EXPECT_EQ(Glyphs({{7, INT_MIN}, {1, 20}}), (V{10, 2, 1, 4, 7, 4, 8, 3, 6, 4, 8}));
  EXPECT_EQ(Glyphs({{7, 5}, {1, 0}}), V{});
  // A 1000-glyph field with pad keeps its 20 least significant glyphs.
  V wide = Glyphs({{7, 987}, {1, 1000}, {5, 12}});
  ASSERT_EQ(wide.size(), 20u);
  EXPECT_EQ(wide[16], 12);
  EXPECT_EQ((V{wide[17], wide[18], wide[19]}), (V{9, 8, 7}));
  EXPECT_EQ(Glyphs({{7, -1}, {1, INT_MAX}, {5, 12}, {3, 1}}).size(), 20u);
}

class NumberGlyphTest : public EffectTest {
 protected:
  // Glyph cells of 4 x 2 side by side: cell g holds 0xff00YYXX of its own
  // coordinates, so a drawn pixel names its glyph (x / 4).
  void SetUp() override {
    EffectTest::SetUp();
    MakeCoordSource(64, 2);
    Target(64, 4, kBack);
    object.SourceX = 0, object.SourceY = 0, object.SourceWidth = 4, object.SourceHeight = 2;
    object.PosX = 30, object.PosY = 1, object.OriginX = 0;
    object.DrawEffect = 30;
    object.Shown = 1;
    object.ZoomX = object.ZoomY = 1.0f;
  }
  int Draw(std::initializer_list<std::pair<int, int32_t>> set) {
    ObjectBlitSetup setup;
    PrepareObjectBlit(object, &setup);
    Call call;
    call.tr = setup.targetRect;
    call.sr = setup.sourceRect;
    BlitRect clip{0, 0, 64, 4};
    call.tclip = &clip;
    for (int k : {5, 8, 9, 10, 11}) call.p[k - 1] = -1;  // no pad or extra glyphs
    for (auto [k, v] : set) call.p[k - 1] = v;
    return call.Run(NumberGlyphEffect);
  }
  // Glyph number shown at target column x of row 1 (-1: nothing).
  int GlyphAt(int x) {
    uint32_t v = test::FindTestSurface(kDst)->at(x, 1);
    return v == kBack ? -1 : static_cast<int>((v & 255) / 4);
  }
};

TEST_F(NumberGlyphTest, AlignmentPlacesTheRow) {
  // Three glyphs 10 px apart: right alignment starts 20 px left of the
  // object's own start, centred 10 px left, left at it.
  struct Case {
    int align, firstX;
  } cases[] = {{0, 10}, {1, 20}, {-1, 30}};
  for (const Case& c : cases) {
    Target(64, 4, kBack);
    ObjectRecord before = object;
    EXPECT_EQ(Draw({{1, 3}, {4, c.align}, {6, 10}, {7, 123}}), 1);
    EXPECT_EQ(std::memcmp(&before, &object, sizeof object), 0) << "record restored";
    EXPECT_EQ(GlyphAt(c.firstX), 1) << c.align;
    EXPECT_EQ(GlyphAt(c.firstX + 10), 2) << c.align;
    EXPECT_EQ(GlyphAt(c.firstX + 23), 3) << c.align;
    EXPECT_EQ(GlyphAt(c.firstX - 1), -1) << c.align;
  }
}

TEST_F(NumberGlyphTest, MirroredRowAndFailures) {
  object.ZoomX = -1.0f;
  EXPECT_EQ(Draw({{1, 2}, {4, -1}, {6, 4}, {7, 12}}), 1);
  // Mirrored: the most significant glyph lands at the right end, each
  // glyph mirrored in its cell.
  TestSurface& t = *test::FindTestSurface(kDst);
  EXPECT_EQ(t.at(25, 1), From(7, 0));  // glyph 1, last column first, at the right
  EXPECT_EQ(t.at(28, 1), From(4, 0));
  EXPECT_EQ(t.at(21, 1), From(11, 0));  // glyph 2 left of it
  EXPECT_EQ(t.at(24, 1), From(8, 0));
  EXPECT_EQ(t.at(20, 1), kBack);
  EXPECT_EQ(t.at(29, 1), kBack);
  EXPECT_EQ(Draw({{1, 0}, {7, 5}}), 1);
  // Hostile fields: a 1000-glyph field with pad and INT_MIN, glyph numbers
  // far past the strip, extreme zooms. Nothing outside the surfaces is
  // touched (the blits clip) and the record comes back.
  const ObjectRecord before = object;
  EXPECT_EQ(Draw({{1, 1000}, {5, 0}, {6, 3}, {7, INT_MIN}, {3, 1}}), 1);
  EXPECT_EQ(Draw({{1, 5}, {5, INT_MAX}, {6, INT_MIN}, {7, 99}, {8, 1 << 30}}), 1);
  for (float zoom : {1e-6f, 1e6f, -1e9f, 3.0e38f}) {
    object.ZoomX = zoom;
    object.ZoomY = zoom;
    EXPECT_EQ(Draw({{1, 8}, {4, 1}, {6, 12}, {7, 12345678}}), 1) << zoom;
  }
  object.ZoomX = before.ZoomX, object.ZoomY = before.ZoomY;
  EXPECT_EQ(std::memcmp(&before, &object, sizeof object), 0);
  CurrentDrawObject = nullptr;
  EXPECT_EQ(Draw({{1, 3}, {7, 5}}), 0);
}

// ---------------------------------------------------------------------------
// Mask blends

class MaskTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    MakeCoordSource(8, 6);
    Target(10, 8, 0xff404040u);
    mask = &MakeTestSurface(kMask, 8, 6, 0, 2);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) mask->at(x, y) = static_cast<uint32_t>((x * 32 + y * 5) & 255);
    call.tr = {1, 1, 0, 0};
    call.sr = {0, 0, 8, 6};
    call.tclip = &clip;
    call.sclip = &sclip;
    call.p0 = kMask;
    call.p[0] = 1;  // m = the mask's blue byte
  }
  TestSurface* mask = nullptr;
  BlitRect clip{0, 0, 10, 8}, sclip{0, 0, 8, 6};
  Call call;
};

TEST_F(MaskTest, MaskValueWeighsTheBlend) {
  std::vector<uint32_t> got = SameAtEveryLevel([&] { EXPECT_EQ(call.Run(MaskBlendEffect), 1); });
  PixelRule r = MakePixelRule(&object, call.added, kNoColourKey);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      int m = static_cast<int>(mask->at(x, y) & 255);
      EXPECT_EQ(got[static_cast<size_t>(y + 1) * 11 + x + 1],
                ReferenceMaskPixel(r, From(x, y), 0xff404040u, m));
    }
  // m = 0 at x = 0, y = 0 leaves the target; m = 255 opaque mode 0 is not a copy.
  EXPECT_EQ(got[11 + 1], 0xff404040u);
  call.p[0] = 0, call.p[3] = 300;  // p4 = 300: m = 255 everywhere
  Target(10, 8, 0xff404040u);
  call.Run(MaskBlendEffect);
  TestSurface& t = *test::FindTestSurface(kDst);
  uint32_t s = From(3, 2);
  uint32_t want = 0;
  for (int k = 0; k < 4; ++k) {
    int sl = (s >> (8 * k)) & 255, dl = (0xff404040u >> (8 * k)) & 255;
    want |= static_cast<uint32_t>(((sl * 127) >> 7) + (dl >> 7)) << (8 * k);
  }
  EXPECT_EQ(t.at(4, 3), want);
  call.p[3] = -5;  // m = 0 everywhere
  Target(10, 8, 0xff404040u);
  for (int mode = 0; mode < 4; ++mode) {
    object = Obj(mode, 200, mode % 2 == 0);
    call.Run(MaskBlendEffect);
  }
  for (uint32_t v : test::FindTestSurface(kDst)->words) EXPECT_EQ(v, 0xff404040u);
}

TEST_F(MaskTest, KeyAndMissingSurfaces) {
  call.p[0] = 0, call.p[3] = 255;
  call.key = From(2, 2);
  call.Run(MaskBlendEffect);
  TestSurface& t = *test::FindTestSurface(kDst);
  EXPECT_EQ(t.at(3, 3), 0xff404040u);  // keyed even at m = 255
  EXPECT_NE(t.at(4, 3), 0xff404040u);
  Target(10, 8, 0xff404040u);
  call.p0 = kMissing;
  EXPECT_EQ(call.Run(MaskBlendEffect), 0);
  EXPECT_EQ(call.Run(MaskWindowEffect), 0);
  EXPECT_EQ(call.Run(ShiftedMaskBlendEffect), 0);
  for (uint32_t v : test::FindTestSurface(kDst)->words) EXPECT_EQ(v, 0xff404040u);
}

TEST_F(MaskTest, WindowSelectsPixelsDrawnAsBlendBlit) {
  object = Obj(1, 180, false);
  // p7 <= 0: every pixel, exactly as BlendBlit.
  call.p[4] = 5, call.p[5] = 5, call.p[6] = 0;
  std::vector<uint32_t> all = SameAtEveryLevel([&] { call.Run(MaskWindowEffect); });
  Target(10, 8, 0xff404040u);
  call.Run(BlendBlit);
  EXPECT_EQ(all, test::FindTestSurface(kDst)->words);
  // p5 >= p6 and p7 > 255: nothing.
  Target(10, 8, 0xff404040u);
  call.p[6] = 256;
  call.Run(MaskWindowEffect);
  for (uint32_t v : test::FindTestSurface(kDst)->words) EXPECT_EQ(v, 0xff404040u);
  // A window 64 <= m < 128, or m >= 224: only those pixels change.
  call.p[4] = 64, call.p[5] = 128, call.p[6] = 224;
  std::vector<uint32_t> some = SameAtEveryLevel([&] { call.Run(MaskWindowEffect); });
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      int m = static_cast<int>(mask->at(x, y) & 255);
      bool pass = (m >= 64 && m < 128) || m >= 224;
      size_t i = static_cast<size_t>(y + 1) * 11 + x + 1;
      EXPECT_EQ(some[i], pass ? all[i] : 0xff404040u) << x << "," << y;
    }
}

TEST_F(MaskTest, ShiftedMaskAtTheSourceOriginEqualsEffectTwo) {
  call.sr = {2, 1, 7, 5};
  call.p[4] = 2, call.p[5] = 1;
  BlitRect cut{2, 0, 10, 8};  // clipping moves all three cursors together
  call.tclip = &cut;
  std::vector<uint32_t> shifted = SameAtEveryLevel([&] { call.Run(ShiftedMaskBlendEffect); });
  Target(10, 8, 0xff404040u);
  call.Run(MaskBlendEffect);
  EXPECT_EQ(shifted, test::FindTestSurface(kDst)->words);
  // Moved by (3, 0): target (x, y) uses the mask pixel 3 to the right.
  call.p[4] = 5;
  Target(10, 8, 0xff404040u);
  call.Run(ShiftedMaskBlendEffect);
  TestSurface& t = *test::FindTestSurface(kDst);
  PixelRule r = MakePixelRule(&object, call.added, kNoColourKey);
  EXPECT_EQ(t.at(2, 1), ReferenceMaskPixel(r, From(3, 1), 0xff404040u, (6 * 32 + 1 * 5) & 255));
  EXPECT_EQ(t.at(5, 1), 0xff404040u);  // mask column 8 is past the mask: value 0
}

TEST_F(MaskTest, NothingOutsideTheClipIsWritten) {
  BlitRect cut{2, 2, 7, 6};
  call.tclip = &cut;
  call.p[3] = 300;  // m = 255: every pixel inside changes
  call.p[6] = 0;    // effect 34 draws every pixel
  for (BlitRoutine routine : {MaskBlendEffect, MaskWindowEffect, ShiftedMaskBlendEffect}) {
    TestSurface& t = Target(10, 8, kGuard);
    EXPECT_EQ(call.Run(routine), 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        bool inside = x >= 2 && x < 7 && y >= 2 && y < 6;
        EXPECT_EQ(t.at(x, y) != kGuard, inside) << x << "," << y;
      }
    EXPECT_EQ(t.words[10], kGuard);  // the pad word after row 0
  }
}

TEST_F(MaskTest, SmallMaskCountsAsZeroOutside) {
  mask = &MakeTestSurface(kMask, 3, 2, 0x000000ff, 0);
  call.p[0] = 1;
  std::vector<uint32_t> got = SameAtEveryLevel([&] { EXPECT_EQ(call.Run(MaskBlendEffect), 1); });
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      size_t i = static_cast<size_t>(y + 1) * 11 + x + 1;
      if (x < 3 && y < 2)
        EXPECT_NE(got[i], 0xff404040u);
      else
        EXPECT_EQ(got[i], 0xff404040u) << x << "," << y;
    }
  call.p[4] = -100, call.p[5] = -100;
  EXPECT_EQ(call.Run(ShiftedMaskBlendEffect), 1);
  call.p[4] = INT_MAX, call.p[5] = INT_MIN;
  EXPECT_EQ(call.Run(ShiftedMaskBlendEffect), 1);
}

// ---------------------------------------------------------------------------
// Rotate and zoom

class RotateTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    MakeCoordSource(8, 8);
    Target(24, 24, kBack);
    call.tclip = &clip;
  }
  int Rotate(int32_t angle, BlitRect tr, BlitRect sr, int32_t px = 0, int32_t py = 0) {
    call.tr = tr;
    call.sr = sr;
    call.p[0] = angle, call.p[1] = px, call.p[2] = py;
    return call.Run(RotateZoomEffect);
  }
  std::vector<uint32_t> Drawn(int32_t angle, BlitRect tr, BlitRect sr, int32_t px = 0,
                              int32_t py = 0) {
    Target(24, 24, kBack);
    return SameAtEveryLevel([&] { EXPECT_EQ(Rotate(angle, tr, sr, px, py), 1); });
  }
  BlitRect clip{0, 0, 24, 24};
  Call call;
};

TEST_F(RotateTest, AngleZeroIsAOneToOneBlit) {
  std::vector<uint32_t> got = Drawn(0, {5, 6, 11, 10}, {1, 2, 7, 6});
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      bool inside = x >= 5 && x < 11 && y >= 6 && y < 10;
      EXPECT_EQ(got[static_cast<size_t>(y) * 25 + x], inside ? From(x - 4, y - 4) : kBack)
          << x << "," << y;
    }
  EXPECT_EQ(Drawn(65536, {5, 6, 11, 10}, {1, 2, 7, 6}), got);
  EXPECT_EQ(Drawn(-16384, {5, 6, 11, 10}, {1, 2, 7, 6}, 3, 2),
            Drawn(49152, {5, 6, 11, 10}, {1, 2, 7, 6}, 3, 2));
}

TEST_F(RotateTest, QuarterTurnsBothWays) {
  // Pivot at the source's top-left: a quarter turn clockwise swings the
  // picture to the left of the pivot.
  std::vector<uint32_t> cw = Drawn(16384, {12, 4, 16, 8}, {0, 0, 4, 4});
  // Bounding box of what was drawn.
  int x0 = 99, y0 = 99, x1 = -1, y1 = -1;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      if (cw[static_cast<size_t>(y) * 25 + x] != kBack) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  ASSERT_LE(x0, x1);
  EXPECT_EQ(x1 - x0, 3);
  EXPECT_EQ(y1 - y0, 3);
  auto at = [&](const std::vector<uint32_t>& w, int x, int y) {
    return w[static_cast<size_t>(y) * 25 + x];
  };
  // The source's bottom-left texel at the top-left; its left column along
  // the top row, bottom texel first.
  EXPECT_EQ(at(cw, x0, y0), From(0, 3));
  EXPECT_EQ(at(cw, x0 + 1, y0), From(0, 2));
  EXPECT_EQ(at(cw, x0 + 3, y0), From(0, 0));
  EXPECT_EQ(at(cw, x0, y0 + 3), From(3, 3));
  std::vector<uint32_t> ccw = Drawn(-16384, {12, 4, 16, 8}, {0, 0, 4, 4});
  x0 = 99, y0 = 99;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      if (ccw[static_cast<size_t>(y) * 25 + x] != kBack) x0 = std::min(x0, x), y0 = std::min(y0, y);
  // The source's right column along the top row, top texel first.
  EXPECT_EQ(at(ccw, x0, y0), From(3, 0));
  EXPECT_EQ(at(ccw, x0 + 3, y0), From(3, 3));
}

TEST_F(RotateTest, EdgesReversedSourceAndFailures) {
  // A zoom of 2 at angle 0: each texel twice, the last row and column of
  // the target rectangle included (x < xr, y < B.Y).
  std::vector<uint32_t> z = Drawn(0, {2, 2, 10, 10}, {0, 0, 4, 4});
  EXPECT_EQ(z[2 * 25 + 2], From(0, 0));
  EXPECT_EQ(z[9 * 25 + 9], From(3, 3));
  EXPECT_EQ(z[10 * 25 + 9], kBack);
  EXPECT_EQ(z[9 * 25 + 10], kBack);
  // Reversed source rectangle: nothing passes the source test.
  std::vector<uint32_t> rev = Drawn(0, {2, 2, 6, 6}, {3, 0, -1, 4});
  for (uint32_t v : rev) EXPECT_EQ(v, kBack);
  // Zero width: 1 before the surfaces are looked at.
  call.src = kMissing;
  EXPECT_EQ(Rotate(0, {2, 2, 2, 6}, {0, 0, 4, 4}), 1);
  EXPECT_EQ(Rotate(0, {2, 2, 6, 6}, {0, 0, 4, 4}), 0);
}

TEST_F(RotateTest, HostileGeometryFinishesAndStaysInside) {
  // A source rectangle past the surface: the texels with no pixels are not
  // drawn. Huge zoom and far corners must finish at once.
  std::vector<uint32_t> past = Drawn(0, {0, 0, 12, 12}, {2, 2, 14, 14});
  EXPECT_EQ(past[0], From(2, 2));
  EXPECT_EQ(past[5 * 25 + 5], From(7, 7));
  EXPECT_EQ(past[6 * 25 + 6], kBack);
  auto t0 = std::chrono::steady_clock::now();
  const int32_t angles[] = {0, 1, 5000, 16384, 30000, INT_MIN, INT_MAX, -1};
  for (int32_t a : angles) {
    Target(24, 24, kBack);
    EXPECT_EQ(Rotate(a, {-1000000000, -1000000000, 1000000000, 1000000000}, {0, 0, 8, 8}, 4, 4), 1);
    EXPECT_EQ(Rotate(a, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 8, 8}, INT_MAX, INT_MIN), 1);
    EXPECT_EQ(Rotate(a, {0, 0, 40000, 40000}, {0, 0, 1, 1}, 0, 0), 1);
    EXPECT_EQ(Rotate(a, {3, 3, 4, 4}, {INT_MIN, 0, INT_MAX, 8}, 0, 0), 1);
    // A tiny target of a huge source, and a tall thin one: steps of 2^31.
    EXPECT_EQ(Rotate(a, {5, 5, 6, 6}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX, INT_MAX), 1);
    EXPECT_EQ(Rotate(a, {0, INT_MIN, 1, INT_MAX}, {INT_MIN, 0, INT_MAX, 8}, INT_MIN, 3), 1);
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST_F(RotateTest, EveryAngleSameAtEveryLevel) {
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    int32_t a = static_cast<int32_t>(rng() % 65536);
    object = Obj(static_cast<int>(rng() % 4), static_cast<int>(rng() % 256), rng() % 2 == 0,
                 rng() % 2 ? 255 : 100);
    call.key = rng() % 2 ? From(3, 3) : kNoColourKey;
    Drawn(a, {4, 3, 4 + static_cast<int>(rng() % 16) + 1, 3 + static_cast<int>(rng() % 16) + 1},
          {0, 0, 8, 8}, static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 8));
  }
}

// ---------------------------------------------------------------------------
// Recursive blur

class BlurTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    source = &MakeTestSurface(kSrc, 100, 3, 0, 1);
    Target(104, 5, kGuard);
    call.tr = {2, 1, 0, 0};
    call.sr = {0, 0, 100, 3};
    call.tclip = &clip;
    call.sclip = &sclip;
  }
  uint32_t Out(int e, int row = 0) { return test::FindTestSurface(kDst)->at(2 + e, 1 + row); }
  TestSurface* source = nullptr;
  BlitRect clip{0, 0, 104, 5}, sclip{0, 0, 100, 3};
  Call call;
};

TEST(BlurLead, TableValues) {
  FillBlurLeadTable();
  struct {
    int k, lead;
  } cases[] = {{0, 0},     {1, 0},     {1672, 0},  {1673, 1},   {1851, 2},  {1967, 5},
               {2007, 10}, {2039, 46}, {2040, 51}, {2044, 103}, {2046, 207}, {2047, 415}};
  for (auto c : cases) EXPECT_EQ(BlurLeadTable[c.k], c.lead) << c.k;
  for (int k = 1; k < 2048; ++k) EXPECT_LE(BlurLeadTable[k - 1], BlurLeadTable[k]) << k;
  EXPECT_EQ(BlurLeadTable[2048], 999999);
}

TEST_F(BlurTest, NoPassIsBlendBlitWithoutKey) {
  std::mt19937 rng(3);
  for (uint32_t& v : source->words) v = rng();
  call.key = source->at(5, 0);
  object = Obj(1, 140, false);
  call.p[1] = 0, call.p[2] = -4;
  EXPECT_EQ(call.Run(RecursiveBlurEffect), 1);
  std::vector<uint32_t> blurred = test::FindTestSurface(kDst)->words;
  Target(104, 5, kGuard);
  call.key = kNoColourKey;
  call.Run(BlendBlit);
  EXPECT_EQ(blurred, test::FindTestSurface(kDst)->words);
}

TEST_F(BlurTest, TrailsAndUniformRows) {
  // A uniform row comes back unchanged at every strength and direction.
  for (uint32_t& v : source->words) v = 0xc0906030u;
  const int32_t strengths[][2] = {{1, 0}, {0, 2047}, {1024, 1024}, {2047, 2047}, {5000, 3}};
  for (auto st : strengths) {
    Target(104, 5, kGuard);
    call.p[1] = st[0], call.p[2] = st[1];
    EXPECT_EQ(call.Run(RecursiveBlurEffect), 1);
    for (int e = 0; e < 100; ++e) ASSERT_EQ(Out(e), 0xff906030u) << e;  // opaque: alpha 255
    EXPECT_EQ(Out(-1), kGuard);
    EXPECT_EQ(Out(100), kGuard);
  }
  // p2 = 1024 alone: each value is about the mean of its source pixel and
  // the value to its left; a step from 0 to 200 halves its way up.
  for (int e = 0; e < 100; ++e) source->at(e, 0) = e < 10 ? 0xff000000u : 0xff0000c8u;
  Target(104, 5, kGuard);
  call.p[1] = 1024, call.p[2] = 0;
  call.Run(RecursiveBlurEffect);
  EXPECT_EQ(Out(9) & 255, 0u);
  EXPECT_EQ(Out(10) & 255, 100u);
  EXPECT_EQ(Out(11) & 255, 150u);
  EXPECT_EQ(Out(12) & 255, 175u);
  // Strength 5000 acts as 2047.
  std::vector<uint32_t> a = (call.p[1] = 5000, call.Run(RecursiveBlurEffect),
                             test::FindTestSurface(kDst)->words);
  std::vector<uint32_t> b = (call.p[1] = 2047, call.Run(RecursiveBlurEffect),
                             test::FindTestSurface(kDst)->words);
  EXPECT_EQ(a, b);
}

TEST_F(BlurTest, FullLeadsFeedOnlyTheEnds) {
  // p2 = p3 = 2047 on 100 pixels: both leads are cut to 99, so the drawn
  // row depends on the first and last pixels only.
  std::mt19937 rng(11);
  for (uint32_t& v : source->words) v = rng();
  call.p[1] = 2047, call.p[2] = 2047;
  object = Obj(0, 255, false);
  std::vector<uint32_t> first = SameAtEveryLevel([&] { call.Run(RecursiveBlurEffect); });
  for (int e = 1; e < 99; ++e) source->at(e, 0) = rng();
  Target(104, 5, kGuard);
  call.Run(RecursiveBlurEffect);
  for (int e = 0; e < 100; ++e) EXPECT_EQ(Out(e), first[1 * 105 + 2 + e]) << e;
  // p2 = p3 = 1024: no lead, and the middle does count.
  call.p[1] = 1024, call.p[2] = 1024;
  std::vector<uint32_t> mid1 = SameAtEveryLevel([&] { call.Run(RecursiveBlurEffect); });
  for (int e = 1; e < 99; ++e) source->at(e, 0) = rng();
  Target(104, 5, kGuard);
  call.Run(RecursiveBlurEffect);
  EXPECT_NE(mid1, test::FindTestSurface(kDst)->words);
}

TEST_F(BlurTest, WeightsAndAlpha) {
  for (uint32_t& v : source->words) v = 0x40102030u;
  // Opaque mode 0 stores alpha 255 over any target.
  call.p[1] = 500;
  object = Obj(0, 255, true);
  call.Run(RecursiveBlurEffect);
  EXPECT_EQ(Out(50), 0xff102030u);
  // Per-pixel alpha, add mode, object alpha 255, blurred alpha 255: the whole
  // colour is added (weight 255).
  for (uint32_t& v : source->words) v = 0xff102030u;
  Target(104, 5, 0x01010101u);
  object = Obj(2, 255, false);
  std::vector<uint32_t> added = SameAtEveryLevel([&] { call.Run(RecursiveBlurEffect); });
  EXPECT_EQ(added[1 * 105 + 2 + 40], 0xff112131u);
  // Per-pixel alpha 64 in plain mode weighs the blend by it.
  for (uint32_t& v : source->words) v = 0x40ff0000u;
  Target(104, 5, 0);
  object = Obj(0, 255, false);
  call.Run(RecursiveBlurEffect);
  EXPECT_EQ(Out(30), ReferenceBlurPixel(MakePixelRule(&object, nullptr, kNoColourKey),
                                        0x40ff0000u, 0));
  call.src = kMissing;
  EXPECT_EQ(call.Run(RecursiveBlurEffect), 0);
}

TEST_F(BlurTest, OpaqueDrawingFollowsTheBlurWeight) {
  // A uniform row blurs to itself; opaque drawing gives it alpha 255 and
  // weighs it by (255 * (a + 1)) >> 8 in every mode, with and without tone.
  for (uint32_t& v : source->words) v = 0x30c08040u;
  call.p[1] = 700, call.p[2] = 1300;
  call.added[0] = 20, call.added[1] = 40, call.added[2] = 60;
  for (int mode = 0; mode < 4; ++mode)
    for (int alpha : {1, 77, 200, 255})
      for (int tone : {255, 100}) {
        object = Obj(mode, alpha, true, tone);
        Target(104, 5, 0x80604020u);
        call.Run(RecursiveBlurEffect);
        PixelRule r = MakePixelRule(&object, call.added, kNoColourKey);
        r.weight = WeightRule::Blur;
        EXPECT_EQ(Out(33), ReferenceBlurPixel(r, 0xffc08040u, 0x80604020u))
            << mode << " " << alpha << " " << tone;
      }
}

TEST_F(BlurTest, OpaqueGroupsOfRowsSameAtEveryLevel) {
  // Opaque drawing blurs straight onto the target where a level can: whole
  // and partial groups of rows, a width off the turned blocks, every mode,
  // and within one surface (each row read before it is drawn).
  std::mt19937 rng(21);
  source = &MakeTestSurface(kSrc, 43, 19, 0, 1);
  for (uint32_t& v : source->words) v = rng();
  call.tr = {1, 2, 0, 0};
  call.sr = {0, 0, 43, 19};
  call.tclip = call.sclip = nullptr;
  for (int mode = 0; mode < 4; ++mode)
    for (int alpha : {1, 128, 200, 255})
      for (int same = 0; same < 2; ++same) {
        TestSurface& t = Target(46, 23, 0);
        for (uint32_t& v : t.words) v = rng();
        object = Obj(mode, alpha, true);
        call.src = same ? kDst : kSrc;
        call.p[1] = 1024 + mode, call.p[2] = mode % 2 ? 0 : 1900;
        SameAtEveryLevel([&] { EXPECT_EQ(call.Run(RecursiveBlurEffect), 1); });
      }
}

TEST_F(BlurTest, ClipsAndStaysInsideTheGuards) {
  std::mt19937 rng(8);
  for (uint32_t& v : source->words) v = rng();
  call.tr = {-5, -1, 0, 0};
  call.sr = {0, 0, 120, 6};  // past the source surface
  call.p[1] = 1500, call.p[2] = 2000;
  object = Obj(1, 100, false, 90);
  std::vector<uint32_t> got = SameAtEveryLevel([&] { EXPECT_EQ(call.Run(RecursiveBlurEffect), 1); });
  TestSurface& t = *test::FindTestSurface(kDst);
  for (int y = 0; y < 5; ++y) {
    for (int x = 95; x < 104; ++x) EXPECT_EQ(got[static_cast<size_t>(y) * 105 + x], kGuard);
    EXPECT_EQ(got[static_cast<size_t>(y) * 105 + 104], kGuard) << "pad word";
  }
  for (int x = 0; x < 95; ++x) EXPECT_EQ(t.at(x, 2), kGuard) << "only source rows 1-2";
  EXPECT_NE(t.at(10, 0), kGuard);
}

}  // namespace
}  // namespace kv
