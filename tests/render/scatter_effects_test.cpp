// Displacement map, palette map and random mosaic (draw effects 18-20).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/random.h"
#include "objects/objects.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "render/test_surfaces.h"

namespace kv {
namespace {

constexpr int32_t kSrc = 1, kDst = 2, kMap = 3;

class ScatterEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearTestSurfaces();
    ResetTableSlots();
    CurrentDrawObject = nullptr;
  }
  void TearDown() override {
    ResetTableSlots();
    CurrentDrawObject = nullptr;
  }
  // A ParamMap of n entries, all {weight, dx, dy}.
  static void FillParamMap(int32_t slot, uint32_t n, uint8_t weight, int16_t dx, int16_t dy) {
    uint8_t* p = AllocTableSlot(slot, 8ull * n);
    ASSERT_NE(p, nullptr);
    for (uint32_t k = 0; k < n; ++k) SetEntry(slot, k, weight, dx, dy);
  }
  static void SetEntry(int32_t slot, uint32_t k, uint8_t weight, int16_t dx, int16_t dy) {
    uint32_t size = 0;
    uint8_t* p = TableSlotWritable(slot, &size) + 8 * k;
    p[3] = weight;
    std::memcpy(p + 4, &dx, 2);
    std::memcpy(p + 6, &dy, 2);
  }
  int Displace(const BlitRect& target, const BlitRect& source, const BlitRect& clip,
               int32_t* params, uint32_t key = kNoColourKey) {
    return DisplacementMapEffect(kDst, &target, &clip, nullptr, kSrc, &source, nullptr,
                                 nullptr, kMap, 0, 0, params, nullptr, 0, key);
  }
};

// The index kernels against the plain index: every field width 0-8 in
// each channel, offsets around, at and past the byte range, every width
// of tail.
TEST(MapIndexKernels, EveryLevelIsThePlainIndex) {
  std::mt19937 rng(18);
  const int16_t offsets[] = {0, 1, -1, 100, -100, 254, 255, 256, -255, -256, 1000, -1000,
                             32767, -32768};
  std::vector<uint32_t> map(53), got(map.size()), want(map.size());
  for (SimdLevel level : test::LevelsHere()) {
    const MapIndexFn index = SelectMapIndex(level);
    for (int b0 = 0; b0 <= 8; ++b0)
      for (int b1 = 0; b1 <= 8; ++b1)
        for (int b2 = 0; b2 <= 8; ++b2) {
          MapIndexRule r;
          r.bits[0] = b0, r.bits[1] = b1, r.bits[2] = b2;
          for (int c = 0; c < 3; ++c) r.offset[c] = offsets[rng() % std::size(offsets)];
          for (uint32_t& v : map) v = rng();
          const int n = static_cast<int>(rng() % (map.size() + 1));
          std::fill(got.begin(), got.end(), 0xdeadbeefu);
          want = got;
          MapIndexScalar(r, map.data(), want.data(), n);
          index(r, map.data(), got.data(), n);
          ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " bits " << b0 << b1
                               << b2 << " offsets " << r.offset[0] << " " << r.offset[1] << " "
                               << r.offset[2] << " width " << n;
        }
  }
}

// Map offsets and cuts: which entry a map colour selects.
TEST_F(ScatterEffects, DisplacementIndexFromTheMapBytes) {
  struct Case {
    uint32_t map;
    int32_t p2, p3, p4, p5, p6, p7;
    uint32_t entry;
  } cases[] = {
      {200, 3, 0, 0, 60, 0, 0, 7},        // 200 + 60 held at 255: top 3 bits 7
      {200, 3, 0, 0, -250, 0, 0, 0},      // 200 - 250 held at 0
      {0x00c08000, 1, 1, 1, 0, 0, 0, 6},  // blue 0, green 1, red 1
      {0x00ffffff, 0, 0, 0, 0, 0, 0, 0},  // no bits: always entry 0
      {0x000000ff, 40, 40, 40, 0, 0, 0, 255},  // counts above 8 held at 8
      {0x00ff0000, -3, -3, 2, 0, 0, 0, 3},     // below 0 held at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    test::ClearTestSurfaces();
    test::MakeTestSurface(kSrc, 1, 1, 0xff102030);
    test::MakeTestSurface(kMap, 1, 1, c.map);
    test::TestSurface& dst = test::MakeTestSurface(kDst, 8, 8, 0);
    // Only the selected entry has weight; it moves the pixel to (3, 2).
    uint32_t n = 1u << (std::clamp(c.p2, 0, 8) + std::clamp(c.p3, 0, 8) + std::clamp(c.p4, 0, 8));
    FillParamMap(4, n, 0, 0, 0);
    SetEntry(4, c.entry, 255, 3, 2);
    int32_t params[7] = {4, c.p2, c.p3, c.p4, c.p5, c.p6, c.p7};
    ASSERT_EQ(Displace({0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 8, 8}, params), 1);
    EXPECT_NE(dst.at(3, 2), 0u);
    EXPECT_EQ(dst.at(0, 0), 0u);
  }
}

// Weight 255, opaque, plain, no tone: F = 254, never an exact copy.
TEST_F(ScatterEffects, DisplacementFullWeightIsF254) {
  test::MakeTestSurface(kSrc, 1, 1, 0xff804020);
  test::MakeTestSurface(kMap, 1, 1, 0);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 1, 1, 0xffffffff);
  FillParamMap(4, 1, 255, 0, 0);
  ObjectRecord o = test::DrawObject(0, 255, 255, true);
  CurrentDrawObject = &o;
  int32_t params[7] = {4, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Displace({0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, params), 1);
  auto lane = [](int s, int d) { return ((s * 127) >> 7) + (d >> 7); };
  uint32_t want = uint32_t(lane(0x20, 255)) | uint32_t(lane(0x40, 255)) << 8 |
                  uint32_t(lane(0x80, 255)) << 16 | uint32_t(lane(0xff, 255)) << 24;
  EXPECT_EQ(dst.at(0, 0), want);
}

// Two sources onto one target in add mode, the later over the earlier;
// a pixel moved outside the clip leaves both places as they were.
TEST_F(ScatterEffects, DisplacementCollisionsInRowOrderAndTheClip) {
  test::TestSurface& src = test::MakeTestSurface(kSrc, 3, 1, 0);
  src.at(0, 0) = 0xff000040;
  src.at(1, 0) = 0xff000030;
  src.at(2, 0) = 0xff0000ff;
  test::TestSurface& map = test::MakeTestSurface(kMap, 3, 1, 0);
  map.at(1, 0) = 0x80;  // entry 1 with p2 = 1
  map.at(2, 0) = 0xff;  // entry 1
  test::TestSurface& dst = test::MakeTestSurface(kDst, 4, 1, 0x01010101);
  FillParamMap(4, 2, 255, 1, 0);     // entry 0: one right
  SetEntry(4, 1, 255, 0, 0);         // entry 1: stays
  ObjectRecord o = test::DrawObject(2, 255, 255, true);
  CurrentDrawObject = &o;
  int32_t params[7] = {4, 1, 0, 0, 0, 0, 0};
  // Clip stops at column 3: source 2 stays at 2; source 0 lands on 1,
  // then source 1 adds onto it.
  ASSERT_EQ(Displace({0, 0, 3, 1}, {0, 0, 3, 1}, {0, 0, 3, 1}, params), 1);
  auto sc = [](int v) { return (v * 127) >> 7; };  // F = (255 * 256 - 1) >> 8 = 254
  EXPECT_EQ(dst.at(0, 0), 0x01010101u);           // its pixel went elsewhere
  EXPECT_EQ(dst.at(1, 0) & 0xff, uint32_t(1 + sc(0x40) + sc(0x30)));
  // Now everything moves one right and the last pixel leaves the clip.
  dst.words.assign(dst.words.size(), 0);
  FillParamMap(4, 2, 255, 1, 0);
  ASSERT_EQ(Displace({0, 0, 3, 1}, {0, 0, 3, 1}, {0, 0, 2, 1}, params), 1);
  EXPECT_EQ(dst.at(0, 0), 0u);
  EXPECT_NE(dst.at(1, 0), 0u);
  EXPECT_EQ(dst.at(2, 0), 0u);
  EXPECT_EQ(dst.at(3, 0), 0u);
}

TEST_F(ScatterEffects, DisplacementKeyWeightZeroAndMissingPieces) {
  test::MakeTestSurface(kSrc, 2, 1, 0xff00ff00);
  test::MakeTestSurface(kMap, 2, 1, 0);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 2, 1, 0);
  int32_t params[7] = {4, 0, 0, 0, 0, 0, 0};
  FillParamMap(4, 1, 255, 0, 0);
  EXPECT_EQ(Displace({0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, params, 0xff00ff00), 1);
  EXPECT_EQ(dst.at(0, 0), 0u);  // keyed
  FillParamMap(4, 1, 0, 0, 0);
  EXPECT_EQ(Displace({0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, params), 1);
  EXPECT_EQ(dst.at(0, 0), 0u);  // weight 0
  // An index past the entries, an empty slot, slot 99: nothing drawn.
  FillParamMap(4, 1, 255, 0, 0);
  int32_t wide[7] = {4, 8, 0, 0, 0, 0, 0};
  test::FindTestSurface(kMap)->at(0, 0) = 0xff;
  EXPECT_EQ(Displace({0, 0, 2, 1}, {0, 0, 1, 1}, {0, 0, 2, 1}, wide), 1);
  FreeTableSlot(4);
  EXPECT_EQ(Displace({0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, params), 1);
  int32_t far[7] = {99, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Displace({0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, far), 1);
  EXPECT_EQ(dst.at(0, 0), 0u);
  EXPECT_EQ(dst.at(1, 0), 0u);
  // A missing map surface: result 0.
  test::MakeTestSurface(kMap, 0, 0, 0);
  BlitRect r{0, 0, 2, 1};
  EXPECT_EQ(DisplacementMapEffect(kDst, &r, &r, nullptr, kSrc, &r, nullptr, nullptr, 77, 0, 0,
                                  params, nullptr, 0, kNoColourKey),
            0);
}

// A source rectangle beyond the source and the map, moves to far places.
TEST_F(ScatterEffects, DisplacementHostileRectanglesStayInside) {
  test::MakeTestSurface(kSrc, 4, 4, 0xffffffff);
  test::MakeTestSurface(kMap, 2, 2, 0);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 4, 4, 0);
  FillParamMap(4, 1, 255, -32768, 32767);
  int32_t params[7] = {4, 40, 40, 40, 0, 0, 0};
  EXPECT_EQ(Displace({0, 0, 4, 4}, {-3, -3, 9, 9}, {-100, -100, 100, 100}, params), 1);
  FillParamMap(4, 1, 255, 1, 1);
  int32_t zero[7] = {4, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Displace({-3, -3, 9, 9}, {-3, -3, 9, 9}, {-100, -100, 100, 100}, zero), 1);
  // Only the map's 2 x 2 is drawn, one down and right.
  int drawn = 0;
  for (uint32_t v : dst.words) drawn += v != 0;
  EXPECT_EQ(drawn, 4);
}

// The scatter by its definition, pixel by pixel in row order: the
// reference every level is checked against.
void ReferenceDisplace(const PixelRule& r, test::TestSurface& src, test::TestSurface& map,
                       test::TestSurface& dst, TableSlotView table, const int32_t* p,
                       const BlitRect& tr, const BlitRect& sr, const BlitRect& clip) {
  auto cut = [](int32_t b) { return std::clamp(b, 0, 8); };
  const int bits[3] = {cut(p[1]), cut(p[2]), cut(p[3])};
  for (int row = 0; row < sr.bottom - sr.top; ++row)
    for (int col = 0; col < sr.right - sr.left; ++col) {
      const int sx = sr.left + col, sy = sr.top + row;
      if (sx < 0 || sy < 0 || sx >= std::min(src.width, map.width) ||
          sy >= std::min(src.height, map.height))
        continue;
      const uint32_t m = map.at(sx, sy);
      uint32_t k = 0;
      for (int c = 2; c >= 0; --c) {
        const int v = std::clamp(int((m >> (8 * c)) & 255) + int16_t(p[4 + c]), 0, 255);
        k = (k << bits[c]) | uint32_t(v >> (8 - bits[c]));
      }
      ParamMapEntry e;
      if (!ReadParamMapEntry(table, k, &e) || e.falloff == 0) continue;
      const int X = tr.left + col + e.dx, Y = tr.top + row + e.dy;
      if (X < std::max(clip.left, 0) || Y < std::max(clip.top, 0) ||
          X >= std::min(clip.right, dst.width) || Y >= std::min(clip.bottom, dst.height))
        continue;
      const uint32_t s = src.at(sx, sy);
      if (r.useKey && s == r.key) continue;
      const uint32_t sp = ReferenceTone(r, s);
      const int a1 = r.alpha + 1;
      int f;
      if (r.opaque) {
        f = std::max(e.falloff * a1 - 1, 0) >> 8;
      } else {
        const int b = std::max(int(sp >> 24) * e.falloff - 1, 0) >> 8;
        f = std::max(b * a1 - 1, 0) >> 8;
      }
      dst.at(X, Y) = ReferenceCombine(r.mode, sp, dst.at(X, Y), f);
    }
}

// Random rules, maps and entries: runs of one move, moves that collide,
// weight 0, indices past the entries, a clip cutting runs; every level
// gives the plain loop's pixels.
TEST_F(ScatterEffects, DisplacementEveryLevelIsThePlainLoop) {
  std::mt19937 rng(44);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    test::ClearTestSurfaces();
    const int w = 5 + int(rng() % 40), h = 1 + int(rng() % 6);
    test::TestSurface& src = test::MakeTestSurface(kSrc, w, h, 0, int(rng() % 3));
    test::TestSurface& map = test::MakeTestSurface(kMap, w - int(rng() % 3), h, 0);
    test::TestSurface& dst = test::MakeTestSurface(kDst, w + 6, h + 4, 0, int(rng() % 3));
    const uint32_t key = rng() | 0x01000000u;
    for (int y = 0; y < h; ++y) test::FillPixelRuns(rng, &src.at(0, y), w, key);
    for (uint32_t& v : dst.words) v = rng();
    // Map words in short runs, so neighbours often pick one entry.
    for (int y = 0; y < map.height; ++y)
      for (int x = 0; x < map.width; ++x)
        map.at(x, y) = (x > 0 && rng() % 3) ? map.at(x - 1, y) : rng();
    const int32_t p2 = int32_t(rng() % 4), p3 = int32_t(rng() % 3), p4 = int32_t(rng() % 3) - 1;
    const uint32_t n = 1u << (p2 + p3 + std::max(p4, 0));
    const uint32_t held = rng() % 4 == 0 ? n - 1 - rng() % n : n;  // some indices missing
    FillParamMap(4, std::max<uint32_t>(held, 1), 0, 0, 0);
    for (uint32_t k = 0; k < held; ++k) {
      const int kind = int(rng() % 4);
      SetEntry(4, k, kind == 0 ? 0 : uint8_t(kind == 1 ? 255 : rng()),
               int16_t(kind == 3 ? int(rng() % 9) - 4 : 1), int16_t(kind == 3 ? int(rng() % 5) - 2 : 0));
    }
    // Offsets near the bytes, past them, and any 32-bit value (only its
    // low 16 bits count).
    auto offset = [&] {
      const int kind = int(rng() % 3);
      return kind == 0 ? int32_t(rng() % 200) - 100
                       : kind == 1 ? int32_t(rng() % 700) - 350 : int32_t(rng());
    };
    int32_t params[7] = {4, p2, p3, p4, offset(), offset(), offset()};
    ObjectRecord o = test::DrawObject(int(rng() % 4), int(rng() % 256),
                                      rng() % 3 ? 255 : int(rng() % 255), rng() % 2 == 0);
    CurrentDrawObject = &o;
    const uint32_t useKey = rng() % 2 ? key : kNoColourKey;
    const BlitRect sr{int(rng() % 3) - 1, 0, w - int(rng() % 3), h};
    const BlitRect tr{int(rng() % 5), int(rng() % 3), 0, 0};
    const BlitRect clip{int(rng() % 4) - 1, int(rng() % 2), w + 6 - int(rng() % 5), h + 4};
    test::TestSurface want = dst;
    ReferenceDisplace(MakePixelRule(&o, nullptr, useKey), src, map, want, TableSlotAt(4), params,
                      tr, sr, clip);
    std::vector<uint32_t> got = test::SameAtEveryLevel(kDst, [&] {
      EXPECT_EQ(Displace(tr, sr, clip, params, useKey), 1);
    });
    EXPECT_EQ(got, want.words);
  }
}

class PaletteMap : public ScatterEffects {
 protected:
  int Draw(int32_t* params, uint32_t key = kNoColourKey, const int32_t* mul = kPlainMul,
           const int32_t* inv = kPlainInv) {
    BlitRect s{0, 0, 256, 1}, t{0, 0, 256, 1};
    return PaletteMapEffect(kDst, &t, nullptr, inv, kSrc, &s, nullptr, mul, 0, 0, 0, params,
                            nullptr, 0, key);
  }
  // The blocks plain drawing gets: colour lanes whole, alpha 0.
  static constexpr int32_t kPlainMul[4] = {256, 256, 256, 0};
  static constexpr int32_t kPlainInv[4] = {0, 0, 0, 0};
  void SetUp() override {
    ScatterEffects::SetUp();
    test::TestSurface& src = test::MakeTestSurface(kSrc, 256, 1, 0);
    for (int x = 0; x < 256; ++x) src.at(x, 0) = 0xff000000u | uint32_t(x) << 8 | uint32_t(x);
    test::MakeTestSurface(kDst, 256, 1, 0xffffffff);
    uint8_t* p = AllocPalette(5, 256);
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = 0x00100000u + i;
      std::memcpy(p + 4 * i, &c, 4);
    }
  }
  uint32_t At(int x) { return test::FindTestSurface(kDst)->at(x, 0); }
};

TEST_F(PaletteMap, IndexClampsAndBias) {
  struct Case {
    int32_t p2, p3, p4, p5;
    int x;
    uint32_t entry;
  } cases[] = {
      {256, 0xff, 0, 0, 77, 77},   // the blue byte selects
      {16, 0xff, 0, 0, 200, 15},   // p2 = 16: 16-255 take entry 15
      {256, 0xff, 0, -10, 7, 0},   // up to 10 before the bias: entry 0
      {256, 0xff, 0, -10, 30, 20},
      {256, 0xff00, 8, 0, 5, 5},   // green through mask and shift
      {0, 0xff, 0, 0, 9, 0},       // p2 below 1: one entry
      {5000, 0xffff, 0, 0, 3, 255},  // reach held to the 256 entries
      {256, 0xff00, 40, 0, 200, 200},  // only the low 5 bits of the shift
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    test::FindTestSurface(kDst)->words.assign(256, 0xffffffff);
    int32_t params[5] = {5, c.p2, c.p3, c.p4, c.p5};
    ASSERT_EQ(Draw(params), 1);
    EXPECT_EQ(At(c.x), 0x00100000u + c.entry);  // plain: alpha 0
  }
}

TEST_F(PaletteMap, BlendBlocksKeyAndEmptyPalette) {
  // Half and half: ((c * 64) >> 7) + ((d * 64) >> 7) plus the added colour.
  const int32_t mul[4] = {128, 128, 128, 128}, inv[4] = {128, 128, 128, 128};
  int32_t params[5] = {5, 256, 0xff, 0, 0};
  ASSERT_EQ(Draw(params, kNoColourKey, mul, inv), 1);
  EXPECT_EQ(At(0x40), 0x7f877f9fu);  // b 32 + 127, g 127, r 8 + 127, a 127
  // An entry equal to the key leaves the target.
  test::FindTestSurface(kDst)->words.assign(256, 0xffffffff);
  ASSERT_EQ(Draw(params, 0x00100020u), 1);
  EXPECT_EQ(At(0x20), 0xffffffffu);
  EXPECT_EQ(At(0x21), 0x00100021u);
  // Empty slot, slot 99, one byte short of an entry: nothing, or only what is held.
  test::FindTestSurface(kDst)->words.assign(256, 0xffffffff);
  FreeTableSlot(5);
  EXPECT_EQ(Draw(params), 1);
  params[0] = 99;
  EXPECT_EQ(Draw(params), 1);
  EXPECT_EQ(At(3), 0xffffffffu);
  uint8_t* p = AllocTableSlot(5, 7);
  p[0] = 0x33;
  params[0] = 5;
  EXPECT_EQ(Draw(params), 1);
  EXPECT_EQ(At(200), 0x00000033u);
  // Missing surfaces.
  BlitRect r{0, 0, 1, 1};
  EXPECT_EQ(PaletteMapEffect(kDst, &r, nullptr, kPlainInv, 50, &r, nullptr, kPlainMul, 0, 0, 0,
                             params, nullptr, 0, kNoColourKey),
            0);
}

// Random masks, shifts, biases, factor blocks and keyed entries over a
// palette that leaves some indices to the clamp: every level gives the
// plain loop's pixels, also where the values outnumber the pixels.
TEST_F(PaletteMap, EveryLevelIsThePlainLoop) {
  std::mt19937 rng(4444);
  auto low16 = [](int32_t v) { return int(int16_t(uint16_t(v))); };
  auto sat = [](int v) { return std::clamp(v, -32768, 32767); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    test::TestSurface& src = *test::FindTestSurface(kSrc);
    for (uint32_t& v : src.words) v = rng();
    test::TestSurface& dst = *test::FindTestSurface(kDst);
    for (uint32_t& v : dst.words) v = rng();
    const int32_t entries = 1 + int32_t(rng() % 300);
    uint8_t* pal = AllocPalette(5, entries);
    for (int32_t i = 0; i < entries; ++i) {
      uint32_t c = rng();
      std::memcpy(pal + 4 * i, &c, 4);
    }
    uint32_t key = kNoColourKey;
    if (rng() % 2) std::memcpy(&key, pal + 4 * (rng() % entries), 4);
    const uint32_t masks[] = {0xff, 0xff00, 0x3f0, 0xffffff, 0xffffffff, 0x0f0f};
    int32_t params[5] = {5, int32_t(rng() % 400) - 20, int32_t(masks[rng() % 6]),
                         int32_t(rng() % 12), int32_t(rng() % 80) - 40};
    int32_t mul[4], inv[4], added[4];
    for (int i = 0; i < 4; ++i) {
      mul[i] = rng() % 3 ? 256 : int32_t(rng() % 70000) - 35000;
      inv[i] = rng() % 2 ? 0 : int32_t(rng() % 600) - 100;
      added[i] = rng() % 2 ? 0 : int32_t(rng() % 700) - 350;
    }
    // The plain loop.
    test::TestSurface want = dst;
    const int64_t reach = std::clamp<int64_t>(params[1], 1, entries);
    for (int x = 0; x < 256; ++x) {
      const int32_t index = int32_t(((src.at(x, 0) & uint32_t(params[2])) >> (params[3] & 31)) +
                                    uint32_t(params[4]));
      uint32_t c;
      std::memcpy(&c, pal + 4 * std::clamp<int64_t>(index, 0, reach - 1), 4);
      if (c == key) continue;
      uint32_t out = 0;
      for (int i = 0; i < 4; ++i) {
        const int cl = int(c >> (8 * i)) & 255, dl = int(want.at(x, 0) >> (8 * i)) & 255;
        const int fs = int16_t(low16(mul[i]) + 1) >> 1, fd = int16_t(low16(inv[i]) + 1) >> 1;
        const int v = sat(sat(((cl * fs) >> 7) + ((dl * fd) >> 7)) + low16(added[i]));
        out |= uint32_t(std::clamp(v, 0, 255)) << (8 * i);
      }
      want.at(x, 0) = out;
    }
    BlitRect r{0, 0, 256, 1};
    std::vector<uint32_t> got = test::SameAtEveryLevel(kDst, [&] {
      EXPECT_EQ(PaletteMapEffect(kDst, &r, nullptr, inv, kSrc, &r, nullptr, mul, 0, 0, 0, params,
                                 added, 0, key),
                1);
    });
    EXPECT_EQ(got, want.words);
  }
}

class Mosaic : public ScatterEffects {
 protected:
  void SetUp() override {
    ScatterEffects::SetUp();
    object_ = ObjectRecord{};
    object_.PosX = 10;
    object_.PosY = 20;
    object_.SourceX = 0;
    object_.SourceY = 0;
    object_.SourceWidth = 100;
    object_.SourceHeight = 16;
    CurrentDrawObject = &object_;
  }
  int Draw(int32_t sample, int32_t source, int32_t* params, uint32_t key = kNoColourKey) {
    BlitRect clip{0, 0, 200, 100};
    return RandomMosaicEffect(kDst, nullptr, &clip, nullptr, source, nullptr, nullptr, nullptr,
                              sample, 0, 0, params, nullptr, 0, key);
  }
  ObjectRecord object_{};
};

TEST_F(Mosaic, PhasesColumnsAndTheOutsideRule) {
  test::TestSurface& sample = test::MakeTestSurface(kSrc, 100, 16, 0xff0000ffu);
  (void)sample;
  // Phase: the first tile column's left edge on the target is x - hw + phx.
  struct Case {
    int32_t p1;
    int64_t phx;
  } phases[] = {{0, 0}, {5, -3}, {4, 4}, {-5, 3}};
  for (const Case& c : phases) {
    SCOPED_TRACE(c.p1);
    test::TestSurface& dst = test::MakeTestSurface(kDst, 200, 100, 0);
    //           p1    p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 p12
    int32_t params[12] = {c.p1, 0, 8, 8, 1, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_EQ(Draw(kSrc, -1, params), 1);
    int first = 0;
    while (first < 200 && dst.at(first, 20) == 0) ++first;
    EXPECT_EQ(first, std::max<int64_t>(0, 10 - 4 + c.phx));
  }
  // w = 100, TW = 8, p1 = 0: 14 columns, the last ending at x + 108.
  test::TestSurface& dst = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t params[12] = {0, 0, 8, 8, 1, 0, 0, 0, 1, 1, 1, 1};
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_NE(dst.at(10 + 107, 20), 0u);
  EXPECT_EQ(dst.at(10 + 108, 20), 0u);
  // p5 = 0 with a source surface: only grid points inside the rectangle.
  test::MakeTestSurface(kMap, 200, 100, 0);
  test::TestSurface& dst0 = test::MakeTestSurface(kDst, 200, 100, 0);
  params[4] = 0;
  ASSERT_EQ(Draw(kSrc, kMap, params), 1);
  EXPECT_NE(dst0.at(10 + 99, 20), 0u);   // grid point 96 is inside
  EXPECT_EQ(dst0.at(10 + 105, 20), 0u);  // grid point 104 is not
  EXPECT_EQ(dst0.at(20, 20 + 13), 0u);   // row of grid point 16 is not
  params[4] = 1;
  ASSERT_EQ(Draw(kSrc, kMap, params), 1);
  EXPECT_NE(dst0.at(10 + 105, 20 + 13), 0u);
}

TEST_F(Mosaic, NeverValueKeepsTheRandomStateAndOnePixelTilesCopy) {
  test::MakeTestSurface(kSrc, 100, 16, 0x12345678u);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t params[12] = {0, 0, 8, 8, 1, 0x12345678, -4, -4, 8, 8, 1, 1};
  RandomState = 777;
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_EQ(RandomState, 777u);
  for (uint32_t v : dst.words) ASSERT_EQ(v, 0u);
  // p9 = 0: nothing either.
  int32_t none[12] = {0, 0, 8, 8, 1, 0, 0, 0, 0, 8, 1, 1};
  ASSERT_EQ(Draw(kSrc, -1, none), 1);
  EXPECT_EQ(RandomState, 777u);

  // 1 x 1 tiles: each target pixel gets the sample at the same place, plus
  // one repeated column and row; one draw per tile.
  object_.SourceWidth = 5;
  object_.SourceHeight = 3;
  test::TestSurface& s = test::MakeTestSurface(kSrc, 5, 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) s.at(x, y) = 0xff000000u | uint32_t(y * 16 + x);
  test::MakeTestSurface(kMap, 5, 3, 0xffffffff);
  test::TestSurface& d = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t one[12] = {0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
  RandomState = 1;
  for (int k = 0; k < 6 * 4; ++k) RandomTempered(1);
  const uint32_t expected = RandomState;
  RandomState = 1;
  ASSERT_EQ(Draw(kSrc, kMap, one, 0), 1);
  EXPECT_EQ(RandomState, expected);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(d.at(10 + x, 20 + y), 0xff000000u | uint32_t(std::min(y, 2) * 16 + std::min(x, 4)));
  EXPECT_EQ(d.at(16, 20), 0u);
}

// Windows of two samples, the excluded colour one of them: each tile takes
// the other, three pixels wide.
TEST_F(Mosaic, ExcludedSamplesSqueezedOutOfTheWindow) {
  object_.SourceWidth = 12;
  object_.SourceHeight = 3;
  constexpr uint32_t kNever = 0x00abcdefu;
  test::TestSurface& s = test::MakeTestSurface(kSrc, 12, 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) s.at(x, y) = x % 3 == 0 ? kNever : 0xff000000u | uint32_t(y * 16 + x);
  test::TestSurface& d = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t params[12] = {0, 0, 3, 3, 1, static_cast<int32_t>(kNever), 0, 0, 2, 1, 1, 1};
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  for (int gx = 0; gx <= 9; gx += 3)
    for (int y = 19; y < 22; ++y)
      for (int x = 9 + gx; x < 12 + gx; ++x)
        EXPECT_EQ(d.at(x, y), 0xff000000u | uint32_t(gx + 1)) << x << "," << y;
}

// A sample surface smaller than the object's source rectangle, a huge
// window, a missing sample surface.
TEST_F(Mosaic, HostileSamplesStayOnTheSurface) {
  test::MakeTestSurface(kSrc, 3, 2, 0xff00ff00u);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t params[12] = {0, 0, 4, 4, -1, 0, -50, -50, 1000, 1000, 1, 1};
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_EQ(dst.at(10, 20), 0xff00ff00u);
  EXPECT_EQ(Draw(55, -1, params), 0);
  // The source test off the source surface reads nothing.
  test::MakeTestSurface(kMap, 2, 2, 0);
  params[4] = -1;
  EXPECT_EQ(Draw(kSrc, kMap, params, 0), 1);
  // The target as the sample surface.
  EXPECT_EQ(Draw(kDst, kMap, params), 1);
}

// The mosaic written plainly (no source test, the sample surface apart
// from the target): every sample clamped to the frame, the excluded colour
// left out, at most 256 candidates.
void ModelMosaic(const ObjectRecord& o, test::TestSurface& sample, test::TestSurface& dst,
                 const BlitRect& clip, const int32_t* p) {
  const int64_t tw = p[2], th = p[3], stepX = p[10], stepY = p[11];
  if (tw < 1 || th < 1 || stepX < 1 || stepY < 1) return;
  const int64_t hw = tw / 2, hh = th / 2;
  auto phase = [](int64_t v, int64_t size, int64_t half) {
    const int64_t r = (v - half) % size;
    return r > 0 ? r - half : r + half;
  };
  const int64_t phx = phase(p[0], tw, hw), phy = phase(p[1], th, hh);
  const int64_t sl = o.SourceX, st = o.SourceY, w = o.SourceWidth, h = o.SourceHeight;
  const int64_t nx = (w - phx + hw + tw - 1) / tw + 1, ny = (h - phy + hh + th - 1) / th + 1;
  const int64_t fl = std::max<int64_t>(sl, 0), ft = std::max<int64_t>(st, 0);
  const int64_t fr = std::min<int64_t>(sl + w, sample.width), fb = std::min<int64_t>(st + h, sample.height);
  if (fr <= fl || fb <= ft) return;
  const int64_t cl = std::max<int64_t>(clip.left, 0), ct = std::max<int64_t>(clip.top, 0);
  const int64_t cr = std::min<int64_t>(clip.right, dst.width), cb = std::min<int64_t>(clip.bottom, dst.height);
  const uint32_t never = static_cast<uint32_t>(p[5]);
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) {
      const int64_t gx = sl + phx + i * tw, gy = st + phy + j * th;
      std::vector<uint32_t> candidates;
      for (int64_t sy = gy + p[7]; sy < gy + p[7] + p[9] && candidates.size() < 256; sy += stepY)
        for (int64_t sx = gx + p[6]; sx < gx + p[6] + p[8] && candidates.size() < 256; sx += stepX) {
          const uint32_t v = sample.at(int(std::clamp(sx, fl, fr - 1)), int(std::clamp(sy, ft, fb - 1)));
          if (v != never) candidates.push_back(v);
        }
      if (candidates.empty()) continue;
      const uint32_t colour = candidates[RandomTempered(uint32_t(candidates.size()))];
      const int64_t left = o.PosX - hw + gx - sl, top = o.PosY - hh + gy - st;
      for (int64_t y = std::max(top, ct); y < std::min(top + th, cb); ++y)
        for (int64_t x = std::max(left, cl); x < std::min(left + tw, cr); ++x)
          dst.at(int(x), int(y)) = colour;
    }
}

// Random tiles, steps, windows on, across and off the frame (some of more
// than 256 samples), the excluded colour present or not: the pixels and
// the random state of the plain model.
TEST_F(Mosaic, EveryWindowIsThePlainModel) {
  std::mt19937 rng(20);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    test::TestSurface& sample = test::MakeTestSurface(kSrc, 40, 30, 0, int(rng() % 3));
    const uint32_t palette[4] = {0xff102030u, 0x80405060u, 0x00abcdefu, uint32_t(rng())};
    for (uint32_t& v : sample.words) v = palette[rng() % 4];
    test::TestSurface& dst = test::MakeTestSurface(kDst, 60, 50, 0);
    for (uint32_t& v : dst.words) v = rng();
    test::TestSurface want = dst;
    object_.SourceX = int(rng() % 8) - 2;
    object_.SourceY = int(rng() % 8) - 2;
    object_.SourceWidth = 1 + int(rng() % 40);
    object_.SourceHeight = 1 + int(rng() % 30);
    object_.PosX = int(rng() % 20) - 5;
    object_.PosY = int(rng() % 20) - 5;
    const bool big = rng() % 8 == 0;
    int32_t params[12] = {int32_t(rng() % 20) - 10, int32_t(rng() % 20) - 10,
                          1 + int32_t(rng() % 9), 1 + int32_t(rng() % 9), 1,
                          rng() % 2 ? int32_t(palette[rng() % 4]) : 0x7fffffff,
                          int32_t(rng() % 9) - 4, int32_t(rng() % 9) - 4,
                          big ? 20 : int32_t(rng() % 7), big ? 20 : int32_t(rng() % 7),
                          1 + int32_t(rng() % 3), 1 + int32_t(rng() % 3)};
    const BlitRect clip{int(rng() % 10) - 2, int(rng() % 10) - 2, 30 + int(rng() % 40),
                        25 + int(rng() % 35)};
    const uint32_t seed = rng();
    RandomState = seed;
    ModelMosaic(object_, sample, want, clip, params);
    const uint32_t wantState = RandomState;
    RandomState = seed;
    ASSERT_EQ(RandomMosaicEffect(kDst, nullptr, &clip, nullptr, -1, nullptr, nullptr, nullptr,
                                 kSrc, 0, 0, params, nullptr, 0, kNoColourKey),
              1);
    EXPECT_EQ(RandomState, wantState);
    ASSERT_EQ(dst.words, want.words);
  }
}

// A source rectangle of two billion pixels a side in one-pixel tiles (it
// stepped through 2^62 tiles): past 2^24 tiles the object draws nothing and
// draws no random value; a real rectangle still draws.
TEST_F(Mosaic, TileCountsPastAnySurfaceDrawNothing) {
  test::MakeTestSurface(kSrc, 16, 16, 0xff00ff00u);
  test::TestSurface& dst = test::MakeTestSurface(kDst, 200, 100, 0);
  int32_t params[12] = {0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
  object_.SourceWidth = object_.SourceHeight = INT32_MAX;
  RandomState = 5;
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_EQ(RandomState, 5u);
  EXPECT_EQ(dst.at(10, 20), 0u);
  object_.SourceWidth = 1 << 24;  // one row of 2^24 + 1 tiles
  object_.SourceHeight = 0;
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_EQ(RandomState, 5u);
  object_.SourceWidth = object_.SourceHeight = 64;
  ASSERT_EQ(Draw(kSrc, -1, params), 1);
  EXPECT_NE(RandomState, 5u);
  EXPECT_EQ(dst.at(10, 20), 0xff00ff00u);
}

}  // namespace
}  // namespace kv
