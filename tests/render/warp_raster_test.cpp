// The grid warp (effect 21) and the raster offset (effect 22) on small
// heap surfaces: worked values, clip invariance, hostile tables and
// parameters, and every SIMD level against a plain per-pixel reference.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "objects/objects.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

using test::MakeTestSurface;
using test::TestSurface;

constexpr int kSrc = 5, kDst = 1001, kMissing = 77;
constexpr int kGridSlot = 3, kRasterSlot = 4;
constexpr uint32_t kBack = 0xff000000;

// Source pixel (x, y) is 0xff00YYXX.
uint32_t From(int x, int y) { return 0xff000000u | (static_cast<uint32_t>(y) << 8) | static_cast<uint32_t>(x); }
TestSurface& MakeCoordSource(int w, int h) {
  // Three spare words end each row, so code that steps rows by width instead of pitch reads the
  // wrong pixels.
  TestSurface& s = MakeTestSurface(kSrc, w, h, 0, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.at(x, y) = From(x, y);
  return s;
}

// Arguments of one effect call, with defaults a test overrides field by field. Run passes the
// fields' addresses, so one Call can be changed and run again. The clips are plain pointers: the
// rectangles behind them must outlive the run.
struct Call {
  BlitRect tr{0, 0, 0, 0};
  const BlitRect* tclip = nullptr;
  BlitRect sr{0, 0, 0, 0};
  const BlitRect* sclip = nullptr;
  int32_t p[18] = {};
  int32_t added[4] = {0, 0, 0, 0};
  uint32_t key = kNoColourKey;
  int src = kSrc, dst = kDst;
  int Run(BlitRoutine routine) {
    return routine(dst, &tr, tclip, nullptr, src, &sr, sclip, nullptr, 0, 0, 0, p, added, 0, key);
  }
};

// The block is 4 bytes of header, then 4 bytes per point, row by row, with dx first and dy 2 bytes
// later. In a grid 4 wide, point (1, 2) has index 9, so its dx is at byte 40 and its dy at 42. A
// failed ASSERT returns from this helper only; the calling test goes on.
void FillGrid(int w, int h, const std::function<void(int, int, int16_t*, int16_t*)>& fn) {
  uint8_t* b = AllocPDiv16(kGridSlot, w, h);
  ASSERT_NE(b, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int16_t dx = 0, dy = 0;
      fn(x, y, &dx, &dy);
      std::memcpy(b + 4 + 4 * (y * w + x), &dx, 2);
      std::memcpy(b + 6 + 4 * (y * w + x), &dy, 2);
    }
}

// Overwrites record n of the block already allocated in kRasterSlot. Records are 6 bytes, so
// record 7 takes bytes 42 to 47 and needs a block of at least 48, which the second ASSERT checks
// before the copy.
void PutRecord(int n, int16_t dx, int16_t line, int16_t sel) {
  uint32_t size = 0;
  uint8_t* b = TableSlotWritable(kRasterSlot, &size);
  ASSERT_NE(b, nullptr);
  ASSERT_LE(6u * (n + 1), size);
  int16_t v[3] = {dx, line, sel};
  std::memcpy(b + 6 * n, v, 6);
}

// CurrentDrawObject points at the fixture's own record, so a test changes the draw state by
// assigning to object, without touching the pointer. TearDown clears the pointer before that
// record goes away.
class WarpRasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearTestSurfaces();
    ResetTableSlots();
    object = test::DrawObject(0, 255, 255, true);
    CurrentDrawObject = &object;
  }
  void TearDown() override {
    CurrentDrawObject = nullptr;
    ResetTableSlots();
    SetActiveSimdLevel(DetectSimdLevel());
  }
  // One padding word per row makes the stride w + 1 words. Calling it again refills the same
  // surface, so a reference from an earlier call sees the new contents.
  TestSurface& Target(int w, int h, uint32_t fill = kBack) { return MakeTestSurface(kDst, w, h, fill, 1); }
  // Has to follow any assignment of object from DrawObject, which replaces the whole record,
  // source rectangle included.
  void SourceRect(int x, int y, int w, int h) {
    object.SourceX = x, object.SourceY = y, object.SourceWidth = w, object.SourceHeight = h;
  }
  // The target's words after each SIMD level ran the same draw.
  std::vector<uint32_t> SameAtEveryLevel(const std::function<void()>& draw) {
    return test::SameAtEveryLevel(kDst, draw);
  }
  ObjectRecord object;
};

// trunc(k * d / 16), the interpolation the warp's steps produce.
int64_t Part(int64_t k, int64_t d) { return k * d / 16; }

// The warp by its definition, pixel by pixel: the reference every level
// is checked against.
void ReferenceWarp(const PixelRule& rule, const ObjectRecord& o, const int32_t* p, TestSurface& src,
                   TestSurface& dst, int L, int T, BlitRect clip) {
  const TableSlotView g = TableSlotAt(p[0]);
  // Source position of mesh corner (i, j): 16 pixels per cell from the source origin plus p[5] and
  // p[6], moved by the displacement stored at grid point (p[1] + i, p[2] + j).
  auto P = [&](int i, int j, int64_t* px, int64_t* py) {
    int16_t dx = 0, dy = 0;
    ASSERT_TRUE(ReadPDiv16Point(g, p[1] + i, p[2] + j, &dx, &dy));
    *px = o.SourceX + p[5] + 16 * i + dx;
    *py = o.SourceY + p[6] + 16 * j + dy;
  };
  for (int j = 0; j < p[4]; ++j)
    for (int v = 0; v < 16; ++v)
      for (int i = 0; i < p[3]; ++i)
        for (int u = 0; u < 16; ++u) {
          const int X = L + 16 * i + u, Y = T + 16 * j + v;
          if (X < clip.left || X >= clip.right || Y < clip.top || Y >= clip.bottom) continue;
          int64_t ax, ay, bx, by, cx, cy, dx, dy;
          P(i, j, &ax, &ay);
          P(i, j + 1, &bx, &by);
          P(i + 1, j, &cx, &cy);
          P(i + 1, j + 1, &dx, &dy);
          // First down the left and right edges to line v, then across between them by u. Each
          // stage truncates, so swapping the two could move a sample by a pixel. u and v stop at
          // 15; the far corners belong to the next cell.
          const int64_t lx = ax + Part(v, bx - ax), ly = ay + Part(v, by - ay);
          const int64_t rx = cx + Part(v, dx - cx), ry = cy + Part(v, dy - cy);
          const int64_t sx = lx + Part(u, rx - lx), sy = ly + Part(u, ry - ly);
          // A sample has to lie in the object's source rectangle and also on the surface, since
          // the rectangle may reach past it. Otherwise the target pixel keeps its value.
          if (sx < o.SourceX || sx >= o.SourceX + o.SourceWidth || sy < o.SourceY ||
              sy >= o.SourceY + o.SourceHeight || sx < 0 || sy < 0 || sx >= src.width || sy >= src.height)
            continue;
          dst.at(X, Y) = ReferencePixel(rule, src.at(static_cast<int>(sx), static_cast<int>(sy)), dst.at(X, Y));
        }
}

// ---------------------------------------------------------------------------
// Grid warp

TEST_F(WarpRasterTest, GridWarpWorkedValues) {
  MakeCoordSource(64, 40);
  // The +8 case puts the corner columns at source x 0 and 24, so target x 5 shows 5 * 24 / 16 = 7.
  // In the -19 case they are at 10 and 10 + 16 - 19 = 7, so x 5 still shows 10 and x 6 shows 9.
  struct Case {
    const char* what;
    int16_t dx;            // every corner, or only column 1 when onlyColumn1
    bool onlyColumn1;
    int p6;                // added to the source x
    int row;               // target line checked
    int want[16];          // source x of target x = 0..15 of cell 0 (-1: kept)
    int wantY;
  } cases[] = {
      {"zero grid is 1:1", 0, false, 0, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 3},
      {"all -16 shifts the picture right", -16, false, 0, 2,
       {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 2},
      {"a +8 corner", 8, true, 0, 5, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 21, 22}, 5},
      {"a difference of -3 truncates toward zero", -19, true, 10, 0,
       {10, 10, 10, 10, 10, 10, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8}, 0},
  };
  for (const Case& c : cases) {
    TestSurface& t = Target(48, 40);
    FillGrid(4, 3, [&](int x, int, int16_t* dx, int16_t*) { *dx = (!c.onlyColumn1 || x == 1) ? c.dx : 0; });
    SourceRect(0, 0, 64, 40);
    Call call;
    call.tr = {0, 0, 999, 999};
    // The case field counts parameters from one, so p6 is index 5 here.
    call.p[5] = c.p6;
    BlitRect clip{0, 0, 48, 40};
    call.tclip = &clip;
    call.p[0] = kGridSlot, call.p[3] = 3, call.p[4] = 2;
    SameAtEveryLevel([&] { EXPECT_EQ(call.Run(GridWarpEffect), 1); });
    for (int x = 0; x < 16; ++x) {
      uint32_t want = c.want[x] < 0 ? kBack : From(c.want[x], c.wantY);
      EXPECT_EQ(t.at(x, c.row), want) << c.what << " x " << x;
    }
    if (c.dx == -16 && !c.onlyColumn1) {
      EXPECT_EQ(t.at(16, 2), From(0, 2)) << c.what;
      EXPECT_EQ(t.at(47, 31), From(31, 31)) << c.what;
    }
    EXPECT_EQ(t.at(20, 35), kBack) << c.what << ": below the area";
  }
}

// The 20 x 10 source rectangle starts at (4, 2) and is drawn from target (1, 1), so its last
// pixel, source (23, 11), lands on (20, 10). The mesh goes on to 32 pixels each way, but samples
// beyond the rectangle leave the target alone.
TEST_F(WarpRasterTest, GridWarpKeepsWhatItDoesNotCover) {
  MakeCoordSource(40, 40);
  TestSurface& t = Target(40, 40);
  FillGrid(3, 3, [](int, int, int16_t*, int16_t*) {});
  SourceRect(4, 2, 20, 10);  // smaller than the 32 x 32 area
  Call call;
  call.tr = {1, 1, 0, 0};
  BlitRect clip{0, 0, 40, 40};
  call.tclip = &clip;
  call.p[0] = kGridSlot, call.p[3] = 2, call.p[4] = 2;
  EXPECT_EQ(call.Run(GridWarpEffect), 1);
  EXPECT_EQ(t.at(1, 1), From(4, 2));
  EXPECT_EQ(t.at(20, 10), From(23, 11));
  EXPECT_EQ(t.at(21, 10), kBack);  // past the source rectangle's width
  EXPECT_EQ(t.at(20, 11), kBack);  // past its height
  EXPECT_EQ(t.at(0, 0), kBack);
}

TEST_F(WarpRasterTest, GridWarpClipLeavesTheMeshInPlace) {
  std::mt19937 rng(7);
  MakeCoordSource(80, 70);
  FillGrid(6, 5, [&](int, int, int16_t* dx, int16_t* dy) {
    *dx = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
    *dy = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
  });
  SourceRect(0, 0, 80, 70);
  Call call;
  call.tr = {3, 2, 0, 0};
  call.p[0] = kGridSlot, call.p[1] = 1, call.p[2] = 1, call.p[3] = 4, call.p[4] = 3, call.p[5] = 5, call.p[6] = 4;
  BlitRect full{0, 0, 72, 56};
  call.tclip = &full;
  Target(72, 56);
  call.Run(GridWarpEffect);
  // Copied, because Target below refills the same surface.
  const std::vector<uint32_t> whole = test::FindTestSurface(kDst)->words;
  BlitRect clips[] = {{0, 21, 72, 56}, {27, 0, 72, 56}, {9, 13, 50, 40}};
  for (const BlitRect& clip : clips) {
    TestSurface& t = Target(72, 56);
    call.tclip = &clip;
    call.Run(GridWarpEffect);
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 72; ++x) {
        bool in = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        ASSERT_EQ(t.at(x, y), in ? whole[static_cast<size_t>(y) * 73 + x] : kBack) << x << "," << y;
      }
  }
}

// The key has to be compared with the source colour before tone and added colour change it. Two
// pixels carry the key, (5, 3) by its coordinates and (7, 3) by assignment, and both keep the
// target, while (6, 3) between them has to match the toned reference.
TEST_F(WarpRasterTest, GridWarpKeyedPixelsStayEvenWhenToned) {
  MakeCoordSource(32, 32);
  TestSurface& s = *test::FindTestSurface(kSrc);
  const uint32_t key = From(5, 3);
  s.at(7, 3) = key;
  TestSurface& t = Target(32, 32, 0xff123456);
  FillGrid(2, 2, [](int, int, int16_t*, int16_t*) {});
  object = test::DrawObject(0, 255, 100, true);
  SourceRect(0, 0, 32, 32);
  Call call;
  call.tr = {0, 0, 0, 0};
  BlitRect clip{0, 0, 32, 32};
  call.tclip = &clip;
  call.key = key;
  call.added[0] = 40;
  call.p[0] = kGridSlot, call.p[3] = 1, call.p[4] = 1;
  SameAtEveryLevel([&] { call.Run(GridWarpEffect); });
  EXPECT_EQ(t.at(5, 3), 0xff123456u);
  EXPECT_EQ(t.at(7, 3), 0xff123456u);
  PixelRule rule = MakePixelRule(&object, call.added, key);
  EXPECT_EQ(t.at(6, 3), ReferencePixel(rule, From(6, 3), 0xff123456u));
}

// A bad slot, grid range or cell count has to return 1 and leave the target's words alone, padding
// included, while a missing source surface returns 0. The grid has 3 x 3 points, so two cells
// starting at column 1 would need column 3, which it lacks.
TEST_F(WarpRasterTest, GridWarpHostileInputsDrawNothing) {
  MakeCoordSource(40, 40);
  FillGrid(3, 3, [](int, int, int16_t*, int16_t*) {});
  SourceRect(0, 0, 40, 40);
  struct Case {
    const char* what;
    int32_t slot, gx, gy, cx, cy;
  } cases[] = {
      {"slot 99", 99, 0, 0, 2, 2},      {"empty slot", 7, 0, 0, 2, 2},
      {"one column short", kGridSlot, 1, 0, 2, 2}, {"one row short", kGridSlot, 0, 1, 2, 2},
      {"p4 above 255", kGridSlot, 0, 0, 256, 1}, {"p4 of 0", kGridSlot, 0, 0, 0, 2},
      {"negative corner", kGridSlot, -1, 0, 1, 1}, {"huge p5", kGridSlot, 0, 0, 1, INT32_MAX},
  };
  BlitRect clip{0, 0, 40, 40};
  for (const Case& c : cases) {
    TestSurface& t = Target(40, 40);
    Call call;
    call.tclip = &clip;
    call.p[0] = c.slot, call.p[1] = c.gx, call.p[2] = c.gy, call.p[3] = c.cx, call.p[4] = c.cy;
    EXPECT_EQ(call.Run(GridWarpEffect), 1) << c.what;
    for (uint32_t w : t.words) ASSERT_EQ(w, kBack) << c.what;
  }
  // A grid block one byte short of its last point.
  uint8_t* b = AllocTableSlot(kGridSlot, 4 + 4 * 9 - 1);
  uint16_t wh[2] = {3, 3};
  std::memcpy(b, wh, 4);
  TestSurface& t = Target(40, 40);
  Call call;
  call.tclip = &clip;
  call.p[0] = kGridSlot, call.p[3] = 2, call.p[4] = 2;
  EXPECT_EQ(call.Run(GridWarpEffect), 1);
  for (uint32_t w : t.words) ASSERT_EQ(w, kBack);
  call.src = kMissing;
  EXPECT_EQ(call.Run(GridWarpEffect), 0);
}

TEST_F(WarpRasterTest, GridWarpNeverSamplesOffTheSurface) {
  // The object's rectangle reaches far past a 10 x 10 surface; the
  // displacements throw samples everywhere (ASan checks the reads).
  std::mt19937 rng(3);
  MakeCoordSource(10, 10);
  FillGrid(5, 5, [&](int, int, int16_t* dx, int16_t* dy) {
    *dx = static_cast<int16_t>(rng());
    *dy = static_cast<int16_t>(rng());
  });
  SourceRect(-30, -30, 200, 200);
  TestSurface& t = Target(64, 64);
  Call call;
  call.tr = {-8, -8, 0, 0};
  BlitRect clip{-100, -100, 1000, 1000};  // past the target too
  call.tclip = &clip;
  call.p[0] = kGridSlot, call.p[3] = 4, call.p[4] = 4, call.p[5] = 30, call.p[6] = 30;
  EXPECT_EQ(call.Run(GridWarpEffect), 1);
  SourceRect(0, 0, 200, 200);
  FillGrid(5, 5, [](int, int, int16_t*, int16_t*) {});
  Target(64, 64);
  call.tr = {0, 0, 0, 0};
  call.p[5] = call.p[6] = 0;
  EXPECT_EQ(call.Run(GridWarpEffect), 1);
  EXPECT_EQ(t.at(9, 9), From(9, 9));
  EXPECT_EQ(t.at(10, 9), kBack);  // outside the surface, inside the rectangle
}

// Compares ReferenceWarp with the effect on random meshes, rules and placements, over all words
// including padding. The seed is fixed, so the same build meets the same inputs in a given round
// on each run.
TEST_F(WarpRasterTest, GridWarpMatchesTheReferenceAtEveryLevel) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const int sw = 30 + static_cast<int>(rng() % 50), sh = 30 + static_cast<int>(rng() % 40);
    TestSurface& s = MakeTestSurface(kSrc, sw, sh, 0, static_cast<int>(rng() % 3));
    test::FillPixelRuns(rng, s.words.data(), static_cast<int>(s.words.size()), 0x00ff00ff);
    const int gw = 2 + static_cast<int>(rng() % 4), gh = 2 + static_cast<int>(rng() % 4);
    const int amp = 1 + static_cast<int>(rng() % 24);
    FillGrid(gw, gh, [&](int, int, int16_t* dx, int16_t* dy) {
      *dx = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
      *dy = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
    });
    const int mode = static_cast<int>(rng() % 4);
    const bool opaque = rng() % 2, tone = rng() % 2, useKey = rng() % 2;
    object = test::DrawObject(mode, static_cast<int>(rng() % 256), tone ? static_cast<int>(rng() % 255) : 255, opaque);
    SourceRect(static_cast<int>(rng() % 8), static_cast<int>(rng() % 8), sw - static_cast<int>(rng() % 10),
               sh - static_cast<int>(rng() % 10));
    const int tw = 20 + static_cast<int>(rng() % 60), th = 20 + static_cast<int>(rng() % 50);
    TestSurface& t = Target(tw, th);
    test::FillPixelRuns(rng, t.words.data(), static_cast<int>(t.words.size()), 0);
    Call call;
    call.tr = {static_cast<int>(rng() % 20) - 10, static_cast<int>(rng() % 20) - 10, 0, 0};
    // tw and th are at least 20, so left is at most 9 and right at least 11: the clip isn't empty
    // and stays inside the target. ReferenceWarp needs that, as it doesn't check X and Y against
    // the target's size.
    BlitRect clip{static_cast<int>(rng() % 10), static_cast<int>(rng() % 10), tw - static_cast<int>(rng() % 10),
                  th - static_cast<int>(rng() % 10)};
    call.tclip = &clip;
    call.key = useKey ? 0x00ff00ff : kNoColourKey;
    for (int& a : call.added) a = static_cast<int>(rng() % 300) - 40;
    call.p[0] = kGridSlot;
    // The cell counts are drawn first so the start can be limited to fit. With gw 4 and p[3] 2,
    // p[1] is 0 or 1 and the last corner column is at most 3.
    call.p[3] = 1 + static_cast<int>(rng() % (gw - 1));
    call.p[4] = 1 + static_cast<int>(rng() % (gh - 1));
    call.p[1] = static_cast<int>(rng() % (gw - call.p[3]));
    call.p[2] = static_cast<int>(rng() % (gh - call.p[4]));
    call.p[5] = static_cast<int>(rng() % 9) - 4;
    call.p[6] = static_cast<int>(rng() % 9) - 4;
    TestSurface want = t;
    ReferenceWarp(MakePixelRule(&object, call.added, call.key), object, call.p, s, want, call.tr.left,
                  call.tr.top, clip);
    std::vector<uint32_t> got = SameAtEveryLevel([&] { call.Run(GridWarpEffect); });
    ASSERT_EQ(got, want.words) << "round " << round;
  }
}

// Source and target are one surface, so the result has to be that of loading and storing one pixel
// at a time from left to right. Target x 16 samples x 15; a wide load taken before x 15 is stored
// would put From(15, 4) there. Target x 17 is past the single 16 pixel cell.
TEST_F(WarpRasterTest, GridWarpWithinOneSurfaceReadsAsItWrites) {
  TestSurface& t = MakeCoordSource(40, 20);
  FillGrid(2, 2, [](int, int, int16_t*, int16_t*) {});
  SourceRect(0, 0, 40, 20);
  Call call;
  call.dst = kSrc;
  call.tr = {1, 0, 0, 0};
  BlitRect clip{0, 0, 40, 20};
  call.tclip = &clip;
  call.p[0] = kGridSlot, call.p[3] = 1, call.p[4] = 1;
  EXPECT_EQ(call.Run(GridWarpEffect), 1);
  // Target x samples source x - 1, which it has just written: the first
  // column smears along the line.
  EXPECT_EQ(t.at(1, 4), From(0, 4));
  EXPECT_EQ(t.at(16, 4), From(0, 4));
  EXPECT_EQ(t.at(17, 4), From(17, 4));
}

// ---------------------------------------------------------------------------
// Raster offset

void ReferenceRaster(const PixelRule& rule, const int32_t* p, TestSurface& src, TestSurface& dst, BlitRect tr,
                     BlitRect sr, BlitRect sclip, BlitRect clip) {
  const TableSlotView v = TableSlotAt(p[0]);
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  for (int k = 0; k < sh; ++k) {
    const int Y = tr.top + k;
    int16_t rec[3];
    // A negative index becomes a huge unsigned one, so it finds no record, as for an index past
    // the end. Such a line isn't drawn.
    if (Y < clip.top || Y >= clip.bottom || !ReadRstEx(v, static_cast<uint32_t>(p[1] + k), rec)) continue;
    // The third value selects twice: outside p[2] to p[3] the line is dropped, and inside it the
    // offsets apply only if the value is also within p[4] to p[5]. Both ranges include their ends.
    if (rec[2] < p[2] || rec[2] > p[3]) continue;
    const bool move = rec[2] >= p[4] && rec[2] <= p[5];
    int line = sr.top + k - (move ? rec[1] : 0);
    // Lines are held at the edge of the source clip instead of dropped. That clip has to lie
    // within the source, as line isn't checked against the surface height.
    line = std::max(line, sclip.top);
    line = std::min(line, sclip.bottom - 1);
    for (int i = 0; i < sw; ++i) {
      const int X = tr.left + (move ? rec[0] : 0) + i, sx = sr.left + i;
      if (X < clip.left || X >= clip.right || sx < 0 || sx >= src.width) continue;
      dst.at(X, Y) = ReferencePixel(rule, src.at(sx, line), dst.at(X, Y));
    }
  }
}

TEST_F(WarpRasterTest, RasterWorkedValues) {
  MakeCoordSource(30, 20);
  BlitRect sclip{0, 0, 30, 20};
  BlitRect clip{0, 0, 40, 20};
  struct Case {
    const char* what;
    int line;  // target line (record index) given the record
    int16_t dx, lineOff, sel;
    int p3, p4, p5, p6;
    int wantLeft;     // target x of source x 0, or -1 for a line left out
    int wantSrcLine;  // source line it shows
  } cases[] = {
      {"all zero is BlendBlit", 3, 0, 0, 0, 0, 0, 0, 0, 2, 3},
      {"x offset 5", 3, 5, 0, 1, 0, 1, 0, 1, 7, 3},
      {"line offset clamps at the top", 0, 0, 3, 1, 0, 1, 0, 1, 2, 0},
      {"line offset below", 2, 0, -4, 1, 0, 1, 0, 1, 2, 6},
      {"drawn but not moved", 3, 5, 2, 1, 0, 1, 2, 4, 2, 3},
      {"left out though in the move window", 3, 5, 2, 7, 0, 1, 0, 9, -1, 0},
  };
  for (const Case& c : cases) {
    TestSurface& t = Target(40, 20);
    AllocRstEx(kRasterSlot, 10);
    PutRecord(c.line, c.dx, c.lineOff, c.sel);
    Call call;
    call.tr = {2, 0, 0, 0};
    call.sr = {0, 0, 30, 10};
    call.sclip = &sclip;
    call.tclip = &clip;
    // The case fields p3 to p6 count from one and fill indices 2 to 5. p[1] stays 0, so record n
    // belongs to target line n.
    call.p[0] = kRasterSlot, call.p[2] = c.p3, call.p[3] = c.p4, call.p[4] = c.p5, call.p[5] = c.p6;
    SameAtEveryLevel([&] { EXPECT_EQ(call.Run(RasterOffsetEffect), 1); });
    const int y = c.line;
    if (c.wantLeft < 0) {
      for (int x = 0; x < 40; ++x) EXPECT_EQ(t.at(x, y), kBack) << c.what;
    } else {
      for (int x = 0; x < 40; ++x) {
        const int sx = x - c.wantLeft;
        EXPECT_EQ(t.at(x, y), sx >= 0 && sx < 30 ? From(sx, c.wantSrcLine) : kBack) << c.what << " x " << x;
      }
    }
    // Lines whose records select outside [p3, p4] are left out; the
    // zero records of the first case are drawn.
    const bool zeroDrawn = c.p3 <= 0 && 0 <= c.p4;
    EXPECT_EQ(t.at(10, 9), zeroDrawn ? From(8, 9) : kBack) << c.what;
    EXPECT_EQ(t.at(10, 10), kBack) << c.what;  // below the drawn rectangle
  }
}

TEST_F(WarpRasterTest, RasterRecordsUnderAClipTopAndMissingRecords) {
  MakeCoordSource(30, 20);
  TestSurface& t = Target(40, 20);
  AllocRstEx(kRasterSlot, 8);  // records 2-7 only reach target lines 0-5
  for (int n = 0; n < 8; ++n) PutRecord(n, static_cast<int16_t>(n), 0, 1);
  BlitRect clip{0, 3, 40, 20};
  Call call;
  call.tr = {0, 0, 0, 0};
  call.sr = {0, 0, 10, 10};
  call.tclip = &clip;
  call.p[0] = kRasterSlot, call.p[1] = 2, call.p[2] = 0, call.p[3] = 5, call.p[4] = 0, call.p[5] = 5;
  EXPECT_EQ(call.Run(RasterOffsetEffect), 1);
  EXPECT_EQ(t.at(5, 2), kBack);         // above the clip
  EXPECT_EQ(t.at(5, 3), From(0, 3));    // record 5: moved 5 right
  EXPECT_EQ(t.at(4, 3), kBack);
  EXPECT_EQ(t.at(7, 5), From(0, 5));    // record 7
  for (int x = 0; x < 40; ++x) EXPECT_EQ(t.at(x, 6), kBack);  // record 8 is missing
  call.p[1] = -7;  // negative record indices are missing too
  Target(40, 20);
  EXPECT_EQ(call.Run(RasterOffsetEffect), 1);
  EXPECT_EQ(test::FindTestSurface(kDst)->at(0, 6), kBack);       // record -1
  EXPECT_EQ(test::FindTestSurface(kDst)->at(0, 7), From(0, 7));  // record 0
  EXPECT_EQ(test::FindTestSurface(kDst)->at(2, 9), From(0, 9));  // record 2
}

// A bad table slot or a source rectangle with its right edge left of its left one draws nothing
// and still returns 1; a missing target surface returns 0.
TEST_F(WarpRasterTest, RasterHostileInputs) {
  MakeCoordSource(10, 10);
  AllocRstEx(kRasterSlot, 10);
  BlitRect clip{0, 0, 40, 20};
  struct Case {
    const char* what;
    int32_t slot;
    BlitRect sr;
    int result;
  } cases[] = {
      {"slot 99", 99, {0, 0, 10, 10}, 1},
      {"empty slot", 9, {0, 0, 10, 10}, 1},
      {"mirrored", kRasterSlot, {10, 0, 0, 10}, 1},
  };
  for (const Case& c : cases) {
    TestSurface& t = Target(40, 20);
    Call call;
    call.sr = c.sr;
    call.tclip = &clip;
    call.p[0] = c.slot;
    EXPECT_EQ(call.Run(RasterOffsetEffect), c.result) << c.what;
    for (uint32_t w : t.words) ASSERT_EQ(w, kBack) << c.what;
  }
  // A block one byte short of its last record; a source rectangle wider
  // and taller than the surface, with no source clip: columns are cut to
  // the surface and lines past it are not read.
  AllocTableSlot(kRasterSlot, 6 * 20 - 1);
  // Source x 0 lands on target x 5 because the rectangle starts at -5, and source x 9, the last on
  // the surface, on 14. Record 19 would need bytes 114 to 119 and the block ends at 118.
  TestSurface& t = Target(40, 20);
  Call call;
  call.tr = {0, 0, 0, 0};
  call.sr = {-5, 0, 25, 20};
  call.tclip = &clip;
  call.p[0] = kRasterSlot;
  EXPECT_EQ(call.Run(RasterOffsetEffect), 1);
  EXPECT_EQ(t.at(4, 0), kBack);
  EXPECT_EQ(t.at(5, 0), From(0, 0));
  EXPECT_EQ(t.at(14, 9), From(9, 9));
  EXPECT_EQ(t.at(15, 9), kBack);
  EXPECT_EQ(t.at(5, 10), kBack);
  EXPECT_EQ(t.at(5, 19), kBack);  // record 19 is one byte short
  call.dst = kMissing;
  EXPECT_EQ(call.Run(RasterOffsetEffect), 0);
}

// Here ReferenceRaster is the measure. There may be no records at all, or fewer than lines, and
// p[1] from -2 to 3 can make the first ones miss as well.
TEST_F(WarpRasterTest, RasterMatchesTheReferenceAtEveryLevel) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    const int sw = 10 + static_cast<int>(rng() % 50), sh = 10 + static_cast<int>(rng() % 30);
    TestSurface& s = MakeTestSurface(kSrc, sw, sh, 0, static_cast<int>(rng() % 3));
    test::FillPixelRuns(rng, s.words.data(), static_cast<int>(s.words.size()), 0x00ff00ff);
    const int records = static_cast<int>(rng() % 40);
    AllocRstEx(kRasterSlot, records);
    for (int n = 0; n < records; ++n)
      PutRecord(n, static_cast<int16_t>(static_cast<int>(rng() % 21) - 10),
                static_cast<int16_t>(static_cast<int>(rng() % 13) - 6), static_cast<int16_t>(rng() % 5));
    const int mode = static_cast<int>(rng() % 4);
    object = test::DrawObject(mode, static_cast<int>(rng() % 256), rng() % 2 ? static_cast<int>(rng() % 255) : 255,
                              rng() % 2);
    const int tw = 10 + static_cast<int>(rng() % 60), th = 10 + static_cast<int>(rng() % 40);
    TestSurface& t = Target(tw, th);
    test::FillPixelRuns(rng, t.words.data(), static_cast<int>(t.words.size()), 0);
    Call call;
    call.tr = {static_cast<int>(rng() % 20) - 8, static_cast<int>(rng() % 20) - 8, 0, 0};
    const int sx = static_cast<int>(rng() % 12) - 4, sy = static_cast<int>(rng() % 8);
    call.sr = {sx, sy, sx + 1 + static_cast<int>(rng() % 42), sy + 1 + static_cast<int>(rng() % 30)};
    BlitRect sclip{0, 0, sw, sh};
    call.sclip = &sclip;
    // With tw at 10, left can be 7 and right 3. Such an empty clip is a valid input here and must
    // leave the target unchanged.
    BlitRect clip{static_cast<int>(rng() % 8), static_cast<int>(rng() % 8), tw - static_cast<int>(rng() % 8),
                  th - static_cast<int>(rng() % 8)};
    call.tclip = &clip;
    call.key = rng() % 2 ? 0x00ff00ff : kNoColourKey;
    for (int& a : call.added) a = static_cast<int>(rng() % 300) - 40;
    call.p[0] = kRasterSlot;
    call.p[1] = static_cast<int>(rng() % 6) - 2;
    call.p[2] = static_cast<int>(rng() % 3) - 1, call.p[3] = static_cast<int>(rng() % 5);
    call.p[4] = static_cast<int>(rng() % 3), call.p[5] = static_cast<int>(rng() % 5);
    TestSurface want = t;
    ReferenceRaster(MakePixelRule(&object, call.added, call.key), call.p, s, want, call.tr, call.sr, sclip, clip);
    std::vector<uint32_t> got = SameAtEveryLevel([&] { call.Run(RasterOffsetEffect); });
    ASSERT_EQ(got, want.words) << "round " << round;
  }
}

}  // namespace
}  // namespace kv
