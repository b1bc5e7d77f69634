// HalfShrinkEffect: the 2:1 block mean, keyed pixels, clipping, and the
// smoothing-off path that draws the quarter unscaled.
#include <gtest/gtest.h>

#include <random>

#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

using test::MakeTestSurface;
using test::TestSurface;

// Checks a 2:1 shrink by drawing small in-memory surfaces through the Shrink helper and comparing
// every target pixel. Expected values come from Mean, from an unclipped run of the same effect, or
// from a plain BlendBlit, depending on the test. The fixture clears the surfaces and registers its
// own switch before each test, so a test must make its source and target before it calls Shrink.
// Both use fixed ids, and tests that draw twice make the target afresh in between.
constexpr int kSrc = 5, kDst = 1001;

// Callers may leave the target's right and bottom at 0, because the drawn size follows from the
// source rectangle.
int Shrink(const BlitRect& tr, const BlitRect& sr, const BlitRect* tclip = nullptr,
           const BlitRect* sclip = nullptr, uint32_t key = kNoColourKey, int src = kSrc) {
  int32_t zero[4] = {0, 0, 0, 0};
  return HalfShrinkEffect(kDst, &tr, tclip, zero, src, &sr, sclip, zero, 0, 0, 0, nullptr, zero,
                          0, key);
}

// Needs exactly four pixels, since the shift by 2 divides each byte lane by 4 and rounds down.
// Blue bytes 0x60, 0xa0, 0x30, 0x30 add up to 352 and give 88. Lanes are summed separately, so no
// carry spills into the next one.
uint32_t Mean(std::initializer_list<uint32_t> px) {
  uint32_t out = 0;
  for (int lane = 0; lane < 4; ++lane) {
    uint32_t sum = 0;
    for (uint32_t p : px) sum += (p >> (8 * lane)) & 255;
    out |= (sum >> 2) << (8 * lane);
  }
  return out;
}

class HalfShrink : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearTestSurfaces();
    SetHalfShrinkSmoothOffSwitch(&smooth_off_);
    CurrentDrawObject = nullptr;
  }
  void TearDown() override {
    // The switch is registered by address, so it must be withdrawn before the fixture that holds
    // it is destroyed.
    SetHalfShrinkSmoothOffSwitch(nullptr);
    CurrentDrawObject = nullptr;
  }
  int32_t smooth_off_ = 0;
};

TEST_F(HalfShrink, HalvesTheRectangleAndSkipsTheOddRow) {
  TestSurface& s = MakeTestSurface(kSrc, 100, 41, 0xffffffffu);
  for (int x = 0; x < 100; ++x) s.at(x, 40) = 0xff000000u;  // must never be read
  TestSurface& d = MakeTestSurface(kDst, 60, 30, 0x11223344u);
  EXPECT_EQ(Shrink({3, 4, 0, 0}, {0, 0, 100, 41}), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      // 100 x 41 source pixels give 50 x 20 blocks, so the drawn area runs from (3, 4) up to but
      // not including (53, 24).
      bool inside = x >= 3 && x < 53 && y >= 4 && y < 24;
      ASSERT_EQ(d.at(x, y), inside ? 0xffffffffu : 0x11223344u) << x << "," << y;
    }
}

TEST_F(HalfShrink, BlockMeanWithAndWithoutKey) {
  // Keyed pixels count as the target's own colour in the mean, so this differs from the source
  // colours in every lane. The second block also shows that the key matches whatever the source
  // alpha: 0x0000ff00 is dropped as well.
  const uint32_t target = 0x40102030u;
  const uint32_t p = 0x00204060u, q = 0xff6080a0u;  // p's alpha is forced to 255
  const uint32_t key = 0xff00ff00u;
  struct Case {
    uint32_t block[4];
    uint32_t key;
    uint32_t want;
  } cases[] = {
      {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}, kNoColourKey, 0xffffffffu},
      {{p, 0x0000ff00u, key, q}, key, Mean({p | 0xff000000u, q, target, target})},
      {{key, key, key, key}, key, target},  // nothing kept: left as it was
      {{p, q, p, q}, kNoColourKey, Mean({p | 0xff000000u, q, p | 0xff000000u, q})},
  };
  for (const Case& c : cases) {
    // 9 blocks across so both the paired and the single-pixel paths run.
    TestSurface& s = MakeTestSurface(kSrc, 18, 2, 0);
    for (int x = 0; x < 9; ++x) {
      s.at(2 * x, 0) = c.block[0];
      s.at(2 * x + 1, 0) = c.block[1];
      s.at(2 * x, 1) = c.block[2];
      s.at(2 * x + 1, 1) = c.block[3];
    }
    TestSurface& d = MakeTestSurface(kDst, 9, 1, target);
    Shrink({0, 0, 0, 0}, {0, 0, 18, 2}, nullptr, nullptr, c.key);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(d.at(x, 0), c.want) << std::hex << c.want << " x " << x;
  }
}

TEST_F(HalfShrink, ClipsMoveSourceAndTargetTogether) {
  std::mt19937 rng(7);
  TestSurface& s = MakeTestSurface(kSrc, 40, 20, 0);
  for (uint32_t& w : s.words) w = rng();
  TestSurface& full = MakeTestSurface(kDst, 30, 20, 0x01020304u);
  Shrink({5, 2, 0, 0}, {0, 0, 40, 20});
  // Copied before another surface is made under the same id.
  std::vector<uint32_t> whole = full.words;
  // Target clip: only the part inside changes, with the same pixels.
  BlitRect tclip{9, 4, 16, 30};
  TestSurface& d = MakeTestSurface(kDst, 30, 20, 0x01020304u);
  EXPECT_EQ(Shrink({5, 2, 0, 0}, {0, 0, 40, 20}, &tclip), 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      // No lower bound on y is needed: below the drawn rows, whole holds the same background
      // value.
      bool inside = x >= 9 && x < 16 && y >= 4;
      ASSERT_EQ(d.at(x, y), inside ? whole[y * 30 + x] : 0x01020304u) << x << "," << y;
    }
  // Source clip: a block that would read a column outside it is dropped.
  BlitRect sclip{3, 0, 40, 20};
  TestSurface& e = MakeTestSurface(kDst, 30, 20, 0x01020304u);
  Shrink({5, 2, 0, 0}, {0, 0, 40, 20}, nullptr, &sclip);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      // Block k reads columns 2k and 2k + 1, so a clip starting at column 3 drops blocks 0 and 1;
      // the first kept lands at 5 + 2 = 7.
      bool inside = x >= 7 && x < 25 && y >= 2 && y < 12;  // half pixels 2-19
      ASSERT_EQ(e.at(x, y), inside ? whole[y * 30 + x] : 0x01020304u) << x << "," << y;
    }
  // Missing surfaces draw nothing and answer 0; an empty clip answers 1.
  EXPECT_EQ(Shrink({0, 0, 0, 0}, {0, 0, 40, 20}, nullptr, nullptr, kNoColourKey, 77), 0);
  BlitRect nothing{100, 100, 120, 120};
  EXPECT_EQ(Shrink({0, 0, 0, 0}, {0, 0, 40, 20}, &nothing), 1);
}

TEST_F(HalfShrink, SmoothingOffDrawsTheQuarterAsBlendBlit) {
  std::mt19937 rng(3);
  TestSurface& s = MakeTestSurface(kSrc, 40, 30, 0);
  for (uint32_t& w : s.words) w = rng();
  ObjectRecord object = DefaultDrawRecord;
  object.Alpha = 128;
  object.BlendMode = 1;
  object.DrawMode = 0x10001;
  CurrentDrawObject = &object;
  int32_t zero[4] = {0, 0, 0, 0};
  TestSurface& want = MakeTestSurface(kDst, 50, 40, 0x80402010u);
  // Half of 35 x 27, rounded down, is 17 x 13, taken from the same source corner.
  BlitRect wt{7, 3, 0, 0}, ws{4, 2, 4 + 17, 2 + 13};
  BlendBlit(kDst, &wt, nullptr, zero, kSrc, &ws, nullptr, zero, 0, 0, 0, nullptr, zero, 0,
            kNoColourKey);
  std::vector<uint32_t> expected = want.words;
  TestSurface& d = MakeTestSurface(kDst, 50, 40, 0x80402010u);
  smooth_off_ = 1;
  EXPECT_EQ(Shrink({7, 3, 0, 0}, {4, 2, 4 + 35, 2 + 27}), 1);
  // Comparing all words also catches writes outside the quarter.
  EXPECT_EQ(d.words, expected);
}

}  // namespace
}  // namespace kv
