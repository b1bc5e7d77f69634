// The anti-aliased line, the polyline and the multi-stamp effects on small
// heap surfaces: worked coverage rows, the polyline's record rules through
// a recording segment routine, stamp placement, and hostile tables and
// geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "render/line_pixel.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

using test::MakeTestSurface;
using test::TestSurface;

constexpr int kDst = 1001, kSrc = 5, kMissing = 77;

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearTestSurfaces();
    object = test::DrawObject(0, 255, 255, true);
    CurrentDrawObject = &object;
  }
  void TearDown() override { CurrentDrawObject = nullptr; }
  // A line in colour 0xffffffff on a zero 40 x 40 target, plain drawing:
  // every byte of a pixel then equals its coverage.
  int Line(int x0, int y0, int x1, int y1, int w, int e0 = 0, int e1 = 0,
           const BlitRect* clip = &full, uint32_t colour = 0xffffffffu) {
    int32_t p[18] = {static_cast<int32_t>(colour), x0, y0, x1, y1, w, e0, e1};
    return AntiAliasedLineEffect(kDst, nullptr, clip, inverse, kMissing, nullptr, nullptr,
                                 multipliers, 0, 0, 0, p, added, 0, kNoColourKey);
  }
  TestSurface& Target(uint32_t fill = 0) { return MakeTestSurface(kDst, 40, 40, fill, 2); }
  ObjectRecord object{};
  static constexpr BlitRect full{0, 0, 40, 40};
  int32_t inverse[4] = {0, 0, 0, 0};
  int32_t multipliers[4] = {255, 255, 255, 0};
  int32_t added[4] = {0, 0, 0, 0};
};

// Target pixels whose value is not `background`, as {x, y, blue byte}.
std::vector<std::array<int, 3>> Changed(TestSurface& t, uint32_t background = 0) {
  std::vector<std::array<int, 3>> out;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x)
      if (t.at(x, y) != background) out.push_back({x, y, static_cast<int>(t.at(x, y) & 255)});
  return out;
}

TEST_F(LineTest, WorkedCoverageRows) {
  struct Row {
    int y, x;
    std::vector<int> cov;
  };
  struct Case {
    const char* name;
    int x0, y0, x1, y1, w, e0, e1;
    std::vector<Row> rows;  // every other pixel stays 0
  };
  std::vector<int> twenty255(20, 255), twenty63(20, 63), thirty255(1, 255);
  std::vector<Row> vertical;
  for (int y = 3; y <= 31; ++y) vertical.push_back({y, 9, {255, 255}});
  const Case cases[] = {
      {"horizontal width 2", 10, 10, 30, 10, 2, 0, 0, {{10, 10, twenty255}, {11, 10, twenty255}}},
      {"horizontal width 3",
       10, 10, 30, 10, 3, 0, 0,
       {{9, 10, twenty63}, {10, 10, twenty255}, {11, 10, twenty255}}},
      {"vertical, extensions 2 and 2", 10, 5, 10, 30, 2, 2, 2, vertical},
      {"extensions of minus the length", 10, 10, 30, 10, 2, -20, -20, {}},
      {"slanted (10, 10)-(20, 15)",
       10, 10, 20, 15, 2, 0, 0,
       {{10, 11, {191, 79}},
        {12, 10, {111, 223, 255, 255, 207, 79}},
        {16, 17, {111, 223, 255}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSurface& t = Target();
    EXPECT_EQ(Line(c.x0, c.y0, c.x1, c.y1, c.w, c.e0, c.e1), 1);
    if (std::string(c.name).rfind("slanted", 0) == 0) {
      // Only the listed rows are given: the rest of rows 10, 12, 16 is 0.
      for (const Row& r : c.rows)
        for (int x = 0; x < 40; ++x) {
          int k = x - r.x;
          int want = k >= 0 && k < static_cast<int>(r.cov.size()) ? r.cov[k] : 0;
          EXPECT_EQ(static_cast<int>(t.at(x, r.y) & 255), want) << "x " << x << " y " << r.y;
        }
      continue;
    }
    std::vector<std::array<int, 3>> want;
    for (const Row& r : c.rows)
      for (size_t k = 0; k < r.cov.size(); ++k) want.push_back({r.x + static_cast<int>(k), r.y, r.cov[k]});
    std::sort(want.begin(), want.end(), [](auto& a, auto& b) {
      return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
    });
    EXPECT_EQ(Changed(t), want);
    for (auto& p : want) EXPECT_EQ(t.at(p[0], p[1]), 0x01010101u * p[2]);
  }
}

TEST_F(LineTest, NothingDrawnCases) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1, w, e0, e1;
  };
  const Case cases[] = {{"width 0", 10, 10, 30, 10, 0, 0, 0},
                        {"width -5", 10, 10, 30, 10, -5, 0, 0},
                        {"zero length", 10, 10, 10, 10, 3, 5, 5},
                        {"shortened past nothing", 10, 10, 30, 10, 2, -10, -11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSurface& t = Target();
    EXPECT_EQ(Line(c.x0, c.y0, c.x1, c.y1, c.w, c.e0, c.e1), 1);
    EXPECT_TRUE(Changed(t).empty());
  }
  int32_t p[18] = {-1, 0, 0, 10, 10, 2};
  EXPECT_EQ(AntiAliasedLineEffect(kMissing, nullptr, &full, inverse, 0, nullptr, nullptr,
                                  multipliers, 0, 0, 0, p, added, 0, 0),
            0);
}

// Subtract: the colour scaled by coverage and tone darkens the target,
// whatever the object's alpha.
TEST_F(LineTest, SubtractIgnoresAlpha) {
  std::vector<uint32_t> first;
  for (int alpha : {255, 50, 1}) {
    object = test::DrawObject(3, alpha, 255, true);
    inverse[0] = 255;
    multipliers[0] = -alpha;
    TestSurface& t = Target(0xff808080u);
    Line(10, 10, 30, 10, 2, 0, 0, &full, 0x00202020u);
    // Full coverage: 0x80 + ((0x20 * -127) >> 7) = 96; alpha 255 - 0.
    EXPECT_EQ(t.at(15, 10), 0xff606060u);
    EXPECT_EQ(t.at(15, 20), 0xff808080u);
    if (first.empty()) first = t.words;
    EXPECT_EQ(t.words, first) << "alpha " << alpha;
  }
}

// A toned line adds its added colour to every pixel of the rasterised
// rectangle, coverage 0 included; pixels outside it stay.
TEST_F(LineTest, AddedColourTintsTheRectangle) {
  object = test::DrawObject(0, 255, 128, true);
  added[0] = 10;
  TestSurface& t = Target(0xff000000u);
  Line(10, 10, 30, 10, 2);
  EXPECT_EQ(t.at(9, 8) & 255, 10u);    // rectangle corner, coverage 0
  EXPECT_EQ(t.at(31, 9) & 255, 10u);   // far margin, coverage 0
  EXPECT_EQ(t.at(8, 8), 0xff000000u);  // outside the rectangle
  EXPECT_EQ(t.at(9, 12), 0xff000000u);
  // Coverage 255 at tone 128: F = 128, fs = 64: 255 * 64 >> 7 = 127, + 10.
  EXPECT_EQ(t.at(15, 10) & 255, 137u);
}

// Clipping changes which pixels are written, never their values: rows
// above and pixels left of the clip are stepped in closed form.
TEST_F(LineTest, ClipInvariance) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    int x0 = static_cast<int>(rng() % 60) - 10, y0 = static_cast<int>(rng() % 60) - 10;
    int x1 = static_cast<int>(rng() % 60) - 10, y1 = static_cast<int>(rng() % 60) - 10;
    int w = 1 + static_cast<int>(rng() % 6);
    int e0 = static_cast<int>(rng() % 7) - 3, e1 = static_cast<int>(rng() % 7) - 3;
    BlitRect clip{static_cast<int32_t>(rng() % 30), static_cast<int32_t>(rng() % 30), 0, 0};
    clip.right = clip.left + 1 + static_cast<int32_t>(rng() % (40 - clip.left));
    clip.bottom = clip.top + 1 + static_cast<int32_t>(rng() % (40 - clip.top));
    TestSurface& t = Target(0x10203040u);
    Line(x0, y0, x1, y1, w, e0, e1);
    std::vector<uint32_t> whole = t.words;
    t.words.assign(t.words.size(), 0x10203040u);
    Line(x0, y0, x1, y1, w, e0, e1, &clip);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        uint32_t want = inside ? whole[static_cast<size_t>(y) * (t.pitch / 4) + x] : 0x10203040u;
        ASSERT_EQ(t.at(x, y), want) << "round " << round << " x " << x << " y " << y;
      }
  }
}

// Far endpoints and extreme widths finish at once, write only inside the
// clip (the guard columns stay) and overflow nothing.
TEST_F(LineTest, HostileGeometry) {
  const int big = 1 << 30;
  struct Case {
    int x0, y0, x1, y1, w, e0, e1;
  };
  const Case cases[] = {
      {-big, -big, big, big, 3, 0, 0},       {big, -big, -big, big, 2, 0, 0},
      {-big, 20, big, 20, 1, 0, 0},          {20, -big, 20, big, 4, 0, 0},
      {0, 0, 30, 30, INT_MAX, 0, 0},         {0, 0, 30, 30, 2, INT_MAX, INT_MAX},
      {0, 0, 30, 30, 2, INT_MIN, INT_MAX},   {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 3, 0, 0},
      {INT_MAX, 0, INT_MIN, 1, 2, -5, 100},  {5, 5, 2000, 2047, 2, 0, 0},
  };
  for (const Case& c : cases) {
    TestSurface& t = Target();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Line(c.x0, c.y0, c.x1, c.y1, c.w, c.e0, c.e1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    for (int y = 0; y < 40; ++y)
      for (int k = 40; k < 42; ++k) EXPECT_EQ(t.words[static_cast<size_t>(y) * 42 + k], 0u);
  }
  // The long diagonal crosses the surface along its diagonal.
  TestSurface& t = Target();
  Line(-big, -big, big, big, 3);
  EXPECT_EQ(t.at(20, 20) & 255, 255u);
  EXPECT_EQ(t.at(5, 30), 0u);
}


// The 16-bit lane form against the per-byte reference: every coverage,
// random colours, targets, factors and added colours; coverage 0 is only
// skipped where it leaves the pixel as it is.
TEST(LinePixelTest, FastFormMatchesReference) {
  std::mt19937 rng(16);
  int fastCalls = 0;
  for (int round = 0; round < 400; ++round) {
    int32_t f = static_cast<int32_t>(rng() % 511) - 255;
    int32_t i0 = round % 4 == 0 ? 0 : (round % 4 == 1 ? 255 : static_cast<int32_t>(rng() % 256));
    int32_t added[4];
    for (int32_t& a : added)
      a = round % 3 == 0 ? 0 : static_cast<int16_t>(rng() % 3 == 0 ? rng() : rng() % 511 - 255);
    static LineColour lc;
    MakeLineColour(rng(), f, i0, added, &lc);
    ASSERT_TRUE(lc.fast);
    for (int cov = 0; cov < 256; ++cov) {
      uint32_t d = rng();
      uint32_t want = ReferenceLinePixel(lc, cov, d);
      ASSERT_EQ(FastLinePixel(lc, cov, d), want) << round << " " << cov;
      if (cov == 0 && lc.zeroKeeps) {
        ASSERT_EQ(want, d);
      }
      ++fastCalls;
    }
  }
  EXPECT_GT(fastCalls, 0);
  // Factors outside the 16-bit lane range keep the reference.
  static LineColour wide;
  const int32_t zero[4] = {0, 0, 0, 0};
  MakeLineColour(0xffffffffu, 100000, 0, zero, &wide);
  EXPECT_FALSE(wide.fast);
  MakeLineColour(0xffffffffu, 255, -70000, zero, &wide);
  EXPECT_FALSE(wide.fast);
}

// Without a draw object the factor comes from the blocks, which may hold
// anything: drawn by the reference, no overflow.
TEST_F(LineTest, BlocksWithoutDrawObject) {
  CurrentDrawObject = nullptr;
  TestSurface& t = Target(0xff808080u);
  inverse[0] = 255;
  multipliers[0] = 128;  // add at alpha 128
  Line(10, 10, 30, 10, 2, 0, 0, &full, 0x00404040u);
  EXPECT_EQ(t.at(15, 10), 0xffa0a0a0u);
  inverse[0] = INT_MIN;
  multipliers[0] = INT_MAX;
  Line(0, 0, 39, 39, 5);
  inverse[0] = INT_MAX;
  Line(0, 39, 39, 0, 5);
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Polyline

struct Segment {
  int32_t p[8];
  int32_t p0;
  uint32_t key;
};
std::vector<Segment> g_segments;
int RecordSegment(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                  const BlitRect*, const BlitRect*, const int32_t*, int32_t p0, int32_t, int32_t,
                  int32_t* params, const int32_t*, int32_t, uint32_t key) {
  Segment s{};
  std::memcpy(s.p, params, sizeof s.p);
  s.p0 = p0;
  s.key = key;
  g_segments.push_back(s);
  return 1;
}

struct Point {
  int32_t flags;
  float x, y;
};

// Records of `stride` bytes in a table slot, each starting with the
// record's fields (the rest stays 0); `bytes` (when >= 0) cuts the block.
template <class Record>
void FillSlot(int32_t slot, uint64_t stride, const std::vector<Record>& recs, int64_t bytes) {
  const uint64_t n = bytes < 0 ? stride * recs.size() : static_cast<uint64_t>(bytes);
  uint8_t* d = AllocTableSlot(slot, n);
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < recs.size() && stride * i + stride <= n; ++i)
    std::memcpy(d + stride * i, &recs[i], sizeof(Record));
}

class PolylineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTableSlots();
    saved = BlitTable[38];
    BlitTable[38] = RecordSegment;
    g_segments.clear();
    object = test::DrawObject(0, 255, 255, true);
    object.PosX = 100;
    object.PosY = 50;
    object.ZoomX = object.ZoomY = 1.0f;
    object.OriginX = 7;  // not subtracted
    CurrentDrawObject = &object;
  }
  void TearDown() override {
    BlitTable[38] = saved;
    CurrentDrawObject = nullptr;
    ResetTableSlots();
  }
  // Hand-built 24-byte records in slot 3; `bytes` cuts the block.
  void Fill(const std::vector<Point>& pts, int64_t bytes = -1) { FillSlot(3, 24, pts, bytes); }
  int Run(int32_t slot, int32_t first, int32_t count, int32_t angle = 0) {
    int32_t p[18] = {slot, first, count, angle, 0x11223344, 3, 1, 2};
    return PolylineEffect(kDst, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 42, 0,
                          0, p, nullptr, 0, 0x123u);
  }
  std::vector<std::array<int32_t, 4>> Ends() {
    std::vector<std::array<int32_t, 4>> out;
    for (auto& s : g_segments) out.push_back({s.p[1], s.p[2], s.p[3], s.p[4]});
    return out;
  }
  BlitRoutine saved = nullptr;
  ObjectRecord object{};
};

TEST_F(PolylineTest, RecordRules) {
  using E = std::vector<std::array<int32_t, 4>>;
  struct Case {
    const char* name;
    std::vector<Point> pts;
    int32_t first, count;
    E want;
  };
  const Case cases[] = {
      {"p3 = 0", {{0, 0, 0}, {0, 10, 0}}, 0, 0, {}},
      {"a -1 record is passed over",
       {{0, 0, 0}, {-1, 5, 5}, {0, 10, 0}},
       0, 3, {{100, 50, 110, 50}}},
      {"bit 0 on the first kept point does not stop",
       {{1, 0, 0}, {0, 10, 0}, {0, 10, 10}},
       0, 3, {{100, 50, 110, 50}, {110, 50, 110, 60}}},
      {"bit 0 on the second kept point: one segment",
       {{-1, 3, 3}, {0, 0, 0}, {1, 10, 0}, {0, 10, 10}},
       0, 4, {{100, 50, 110, 50}}},
      {"first index 1", {{0, 0, 0}, {0, 10, 0}, {0, 10, 10}}, 1, 2, {{110, 50, 110, 60}}},
      {"count past the table ends at its last record",
       {{0, 0, 0}, {0, 10, 0}},
       0, 1000, {{100, 50, 110, 50}}},
      {"negative first index", {{0, 0, 0}, {0, 10, 0}}, -1, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_segments.clear();
    Fill(c.pts);
    EXPECT_EQ(Run(3, c.first, c.count), 1);
    EXPECT_EQ(Ends(), c.want);
  }
}

TEST_F(PolylineTest, SegmentArgumentsZoomAndAngle) {
  object.ZoomX = object.ZoomY = 2.0f;
  Fill({{0, 0, 0}, {0, 10, 0}});
  Run(3, 0, 2);
  ASSERT_EQ(g_segments.size(), 1u);
  const Segment& s = g_segments[0];
  const int32_t want[8] = {0x11223344, 100, 50, 120, 50, 3, 1, 2};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(s.p[k], want[k]) << k;
  EXPECT_EQ(s.p0, 42);
  EXPECT_EQ(s.key, 0x123u);
  g_segments.clear();
  Run(3, 0, 2, 16384);  // a quarter turn, clockwise on the screen
  EXPECT_EQ(Ends(), (std::vector<std::array<int32_t, 4>>{{100, 50, 100, 70}}));
}

TEST_F(PolylineTest, HostileTables) {
  // Slot 99, an empty slot, a block one byte short of its second record.
  EXPECT_EQ(Run(99, 0, 5), 1);
  EXPECT_EQ(Run(4, 0, 5), 1);
  EXPECT_TRUE(g_segments.empty());
  Fill({{0, 0, 0}, {0, 10, 0}}, 47);
  EXPECT_EQ(Run(3, 0, 2), 1);
  EXPECT_TRUE(g_segments.empty());
  // Huge floats, NaN and extreme counts: saturated, no overflow.
  Fill({{0, 3e38f, -3e38f}, {0, NAN, 1e10f}, {0, -1e12f, 5}});
  object.PosX = INT_MAX;
  object.PosY = INT_MIN;
  EXPECT_EQ(Run(3, INT_MAX, INT_MAX, INT_MIN), 1);
  EXPECT_EQ(Run(3, 0, INT_MAX, 12345), 1);
  EXPECT_EQ(g_segments.size(), 2u);
  // No current draw object: the default record (zoom 0) puts every point
  // at the origin.
  CurrentDrawObject = nullptr;
  g_segments.clear();
  Run(3, 0, 3);
  EXPECT_EQ(g_segments.size(), 2u);
}

// Through the real line routine: the two segments of an L meet.
TEST_F(PolylineTest, DrawsThroughTheLineRoutine) {
  BlitTable[38] = saved;
  test::ClearTestSurfaces();
  TestSurface& t = MakeTestSurface(kDst, 40, 40, 0, 0);
  object.PosX = 5;
  object.PosY = 5;
  Fill({{0, 0, 0}, {0, 20, 0}, {1, 20, 20}});
  int32_t p[18] = {3, 0, 3, 0, -1, 2, 0, 0};
  BlitRect clip{0, 0, 40, 40};
  int32_t inv[4] = {}, mul[4] = {255, 255, 255, 0}, add[4] = {};
  EXPECT_EQ(PolylineEffect(kDst, nullptr, &clip, inv, 0, nullptr, nullptr, mul, 0, 0, 0, p, add, 0,
                           kNoColourKey),
            1);
  EXPECT_EQ(t.at(15, 5), 0xffffffffu);   // first segment
  EXPECT_EQ(t.at(24, 15), 0xffffffffu);  // second, one pixel left of x = 25
  EXPECT_EQ(t.at(15, 15), 0u);
}

// ---------------------------------------------------------------------------
// Multi-stamp

struct Stamp {
  int32_t flags;
  float x, y, depth, priority, zx, zy, zz;
};

class StampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTableSlots();
    test::ClearTestSurfaces();
    TestSurface& s = MakeTestSurface(kSrc, 20, 30, 0xff336699u, 0);
    (void)s;
    MakeTestSurface(kDst, 200, 120, 0, 0);
    object = test::DrawObject(0, 255, 255, true);
    object.Shown = 1;
    object.SourceWidth = 20;
    object.SourceHeight = 30;
    object.PosX = 1234;
    object.PosY = -77;
    object.PosZ = 9;
    object.Priority = 3;
    object.PositionScale = 1.0f;
    object.ZoomX = object.ZoomY = object.ZoomZ = 1.0f;
    CurrentDrawObject = &object;
  }
  void TearDown() override {
    CurrentDrawObject = nullptr;
    ResetTableSlots();
  }
  // 44-byte records in slot 6 (words 8-10 stay 0).
  void Fill(const std::vector<Stamp>& st, int64_t bytes = -1) { FillSlot(6, 44, st, bytes); }
  int Run(int32_t slot, int32_t first, int32_t count, int src = kSrc) {
    int32_t p[18] = {slot, first, count};
    BlitRect tr{0, 0, 0, 0}, sr{0, 0, 20, 30}, clip{0, 0, 200, 120};
    return MultiStampEffect(kDst, &tr, &clip, inverse, src, &sr, nullptr, multipliers, 0, 0, 0,
                            p, added, 0, kNoColourKey);
  }
  // Bounding box of the stamped pixels.
  BlitRect Box() {
    TestSurface& t = *test::FindTestSurface(kDst);
    BlitRect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        if (t.at(x, y)) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1);
          b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
  }
  void Clear() {
    TestSurface& t = *test::FindTestSurface(kDst);
    t.words.assign(t.words.size(), 0);
  }
  ObjectRecord object{};
  int32_t inverse[4] = {0, 0, 0, 0};
  int32_t multipliers[4] = {255, 255, 255, 0};
  int32_t added[4] = {0, 0, 0, 0};
};

bool SameBox(const BlitRect& a, const BlitRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(StampTest, Placement) {
  struct Case {
    const char* name;
    int32_t ox, oy;
    Stamp stamp;
    BlitRect box;  // drawn pixels, cut to the target
  };
  const Case cases[] = {
      {"zoom 1, x 10.75, y -0.5, origin (4, 2)", 4, 2, {0, 10.75f, -0.5f, 1, 2, 1, 1, 1},
       {6, 0, 26, 28}},
      {"zoom 2, (100, 50), origin (10, 10)", 10, 10, {0, 100, 50, 0, 0, 2, 2, 1},
       {80, 30, 120, 90}},
      {"flags 1 draws", 0, 0, {1, 30, 40, 0, 0, 1, 1, 1}, {30, 40, 50, 70}},
  };
  const ObjectRecord before = [&] { return object; }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    object = before;
    object.OriginX = c.ox;
    object.OriginY = c.oy;
    const ObjectRecord start = object;
    Fill({c.stamp});
    EXPECT_EQ(Run(6, 0, 1), 1);
    BlitRect b = Box();
    EXPECT_TRUE(SameBox(b, c.box)) << b.left << "," << b.top << "," << b.right << "," << b.bottom;
    EXPECT_EQ(std::memcmp(&object, &start, sizeof object), 0);
  }
}

TEST_F(StampTest, SkipsCountsAndResults) {
  Fill({{-1, 0, 0, 0, 0, 1, 1, 1}, {0, 50, 10, 0, 0, 1, 1, 1}, {0, 150, 10, 0, 0, 1, 1, 1}});
  const ObjectRecord start = object;
  EXPECT_EQ(Run(6, 0, 0), 1);  // p3 = 0
  EXPECT_EQ(Box().left, INT_MAX);
  EXPECT_EQ(Run(6, 0, 2), 1);  // the -1 record passed over: one stamp
  EXPECT_TRUE(SameBox(Box(), {50, 10, 70, 40}));
  Clear();
  EXPECT_EQ(Run(6, 0, 100), 1);  // the list ends with the table
  EXPECT_TRUE(SameBox(Box(), {50, 10, 170, 40}));
  EXPECT_EQ(std::memcmp(&object, &start, sizeof object), 0);
  Clear();
  EXPECT_EQ(Run(6, 0, 3, kMissing), 0);  // no source surface
  CurrentDrawObject = nullptr;
  EXPECT_EQ(Run(6, 0, 3), 0);  // no draw object
  EXPECT_EQ(Box().left, INT_MAX);
}

TEST_F(StampTest, HostileTables) {
  const ObjectRecord start = object;
  EXPECT_EQ(Run(99, 0, 5), 1);
  EXPECT_EQ(Run(7, 0, 5), 1);  // empty slot
  Fill({{0, 10, 10, 0, 0, 1, 1, 1}}, 43);  // one byte short
  EXPECT_EQ(Run(6, 0, 1), 1);
  EXPECT_EQ(Box().left, INT_MAX);
  // Positions and zooms far outside the fixed-point range saturate.
  Fill({{0, 1e9f, -1e9f, 1e20f, -1e20f, 1, 1, 1},
        {0, 40000, -40000, 0, 0, 3e38f, -3e38f, 1},
        {0, NAN, NAN, NAN, NAN, NAN, NAN, NAN},
        {0, 5, 5, 0, 0, -2, -2, 1}});
  EXPECT_EQ(Run(6, 0, 4), 1);
  EXPECT_EQ(Run(6, INT_MAX, INT_MAX), 1);
  EXPECT_EQ(Run(6, -3, 5), 1);
  EXPECT_EQ(std::memcmp(&object, &start, sizeof object), 0);
}

}  // namespace
}  // namespace kv
