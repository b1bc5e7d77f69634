// The pixel rule: worked values, and the SIMD kernels checked bit for bit
// against the plain reference over random pixels and every loop variant.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "render/pixel_rule.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

// Pins the 32-bit pixel arithmetic in two stages. Hand-worked pixels and folding rules first fix
// what MakePixelRule and ReferencePixel must give, then the reference serves as the oracle for the
// row and block kernels, which have to match it exactly. In the random tests a rule is built,
// source and target are filled, the reference writes one copy of the target and the kernel
// another, and the two whole buffers are compared, so words around the drawn pixels count too.
// Generators have fixed seeds, which makes a failing combination repeatable.
ObjectRecord Obj(int mode, int alpha, int tone, bool opaque) {
  return test::DrawObject(mode, alpha, tone, opaque);
}

using test::LevelsHere;

// One source pixel s drawn over one target pixel d must give want. Pixels hold alpha in the top
// byte, while added runs from the lowest byte up: {30, 60, 90, 5} adds 30 to the low byte and 5 to
// alpha.
struct WorkedCase {
  const char* what;
  int mode, alpha, tone;
  bool opaque;
  int32_t added[4];
  uint32_t key, s, d, want;
};

// The opaque weights here follow (x * ((F + 1) >> 1)) >> 7: F = 128 gives factor 64, so 200
// becomes 100, and F = 255 gives 128, which leaves x whole. Per-pixel blending first forms F from
// both alphas: (128 * 129 - 1) >> 8 = 64, factor 32, so 255 becomes 63 (0x3f).
TEST(PixelRule, WorkedValuesAtEveryLevel) {
  const WorkedCase cases[] = {
      {"key equal in all 32 bits is not drawn", 0, 255, 255, true, {}, 0x00ff00ff, 0x00ff00ff,
       0x11223344, 0x11223344},
      {"key colour with another alpha is drawn", 0, 255, 255, true, {}, 0x00ff00ff, 0xffff00ff,
       0x11223344, 0xffff00ff},
      {"mode 1 at alpha 255 copies like mode 0", 1, 255, 255, true, {}, kNoColourKey,
       0x80402010, 0x10203040, 0x80402010},
      {"mode 7 copies whatever the alpha", 7, 100, 255, true, {}, kNoColourKey, 0x80402010,
       0x10203040, 0x80402010},
      {"mode 7 per-pixel weighs by source alpha only", 7, 1, 255, false, {}, kNoColourKey,
       0xff402010, 0x10203040, 0xff402010},
      {"opaque add at 255 saturates every lane", 2, 255, 255, true, {}, kNoColourKey,
       0x80c01020, 0x90604010, 0xffff5030},
      {"per-pixel add: alpha 255 weighs 254", 2, 255, 255, false, {}, kNoColourKey, 0xff804020,
       0x00000000, 0xfd7f3f1f},
      {"per-pixel add: alpha 0 adds nothing", 2, 255, 255, false, {}, kNoColourKey, 0x00ffffff,
       0x11223344, 0x11223344},
      {"per-pixel plain: alpha 255 copies", 0, 255, 255, false, {}, kNoColourKey, 0xff102030,
       0x11223344, 0xff102030},
      {"per-pixel plain: alpha 0 keeps target", 0, 255, 255, false, {}, kNoColourKey,
       0x00102030, 0x11223344, 0x11223344},
      {"tone 0 gives the added colour, alpha plus added alpha", 0, 255, 0, true,
       {30, 60, 90, 5}, kNoColourKey, 0x80ffffff, 0x11223344, 0x855a3c1e},
      {"tone 128 halves colours, keeps alpha", 0, 255, 128, true, {}, kNoColourKey,
       0xff804020, 0, 0xff402010},
      {"added lanes are the low 16 bits, signed, clamped to a byte", 0, 255, 0, true,
       {-50, 300, 0x10005, static_cast<int32_t>(0xffff0010)}, kNoColourKey, 0x40000000, 0,
       0x5005ff00},
      {"scale(200, 128) = 100", 2, 128, 255, true, {}, kNoColourKey, 0xc8c8c8c8, 0,
       0x64646464},
      {"scale(x, 1) = x >> 7", 2, 1, 255, true, {}, kNoColourKey, 0xffffffff, 0x10101010,
       0x11111111},
      {"subtract lowers the target alpha", 3, 255, 255, true, {}, kNoColourKey, 0x40000000,
       0xff808080, 0xbf808080},
      {"per-pixel blend weight (a*(A+1)-1)>>8", 1, 128, 255, false, {}, kNoColourKey,
       0x80ffffff, 0, 0x203f3f3f},
      {"cross-fade at 128", 1, 128, 255, true, {}, kNoColourKey, 0x000000ff, 0x0000ff00,
       0x00007f7f},
      {"subtract saturates at 0", 3, 255, 255, false, {}, kNoColourKey, 0xffffffff,
       0x80808080, 0x00000000},
  };
  for (const WorkedCase& c : cases) {
    ObjectRecord o = Obj(c.mode, c.alpha, c.tone, c.opaque);
    PixelRule r = MakePixelRule(&o, c.added, c.key);
    // The reference is checked before the kernels, so a wrong expectation or rule shows up apart
    // from a kernel that merely disagrees with it.
    EXPECT_EQ(ReferencePixel(r, c.s, c.d), c.want) << c.what;
    for (SimdLevel level : LevelsHere()) {
      // 19 pixels reach the wide loops and the tails.
      std::vector<uint32_t> src(19, c.s), dst(19, c.d);
      SelectRowKernel(level, r)(r, src.data(), dst.data(), 19);
      for (uint32_t px : dst)
        ASSERT_EQ(px, c.want) << c.what << " at level " << static_cast<int>(level);
    }
  }
}

// Alpha is held to 0-255 before the mode is folded: mode 1 at 300 becomes 255 and then a plain
// copy, while mode 1 at -5 stays a blend with alpha 0. Modes outside 1 to 3 become 0 with alpha
// 255, whatever alpha was given.
TEST(PixelRule, ModeAndAlphaRules) {
  struct Case {
    int mode, alpha, tone;
    int wantMode, wantAlpha;
    // Tone counts as present only below 255, so 254 and -3 set it and 400 does not.
    bool wantTone;
  } cases[] = {
      {1, 255, 255, 0, 255, false}, {1, 300, 255, 0, 255, false}, {1, 128, 255, 1, 128, false},
      {1, -5, 255, 1, 0, false},    {2, 300, 255, 2, 255, false}, {3, 40, 255, 3, 40, false},
      {0, 40, 255, 0, 255, false},  {7, 40, 255, 0, 255, false},  {-1, 9, 255, 0, 255, false},
      {0, 255, 254, 0, 255, true},  {0, 255, 400, 0, 255, false}, {0, 255, -3, 0, 255, true},
  };
  for (const Case& c : cases) {
    ObjectRecord o = Obj(c.mode, c.alpha, c.tone, true);
    PixelRule r = MakePixelRule(&o, nullptr, kNoColourKey);
    EXPECT_EQ(r.mode, c.wantMode) << c.mode << "/" << c.alpha;
    EXPECT_EQ(r.alpha, c.wantAlpha) << c.mode << "/" << c.alpha;
    EXPECT_EQ(r.tone, c.wantTone) << c.tone;
  }
  // The loop above sees only the tone flag, which 254 and -3 both set; the factor itself shows
  // where a negative tone ends up.
  ObjectRecord o = Obj(0, 255, -3, true);
  EXPECT_EQ(MakePixelRule(&o, nullptr, kNoColourKey).mul[0], 0);  // tone clamped to 0
  // No object: the default draw record, opaque plain copy.
  PixelRule d = MakePixelRule(nullptr, nullptr, kNoColourKey);
  EXPECT_TRUE(d.opaque);
  EXPECT_EQ(d.mode, 0);
  EXPECT_FALSE(d.tone);
  EXPECT_FALSE(d.useKey);
}

void Differential(SimdLevel level) {
  // The level is part of the seed, so each level repeats its own sequence from run to run.
  std::mt19937 rng(1234 + static_cast<int>(level));
  // 9 lies outside the modes with a rule of their own, like 7 and -1 in ModeAndAlphaRules.
  const int modes[] = {0, 1, 2, 3, 9};
  // Values around the steps of (F + 1) >> 1: 1 and 2 both give 1, 127 and 128 both give 64, but
  // 254 gives 127 and 255 gives 128.
  const int alphas[] = {0, 1, 2, 127, 128, 200, 254, 255};
  // Every source alignment, every target alignment and every offset between
  // them, in pixels modulo the widest register.
  const auto offsets = test::KernelOffsets();
  // Every width to 41, and rows past the short-row loop with each tail.
  std::vector<int> widths;
  for (int w = 0; w <= 41; ++w) widths.push_back(w);
  for (int w : {49, 50, 51, 52, 66, 71}) widths.push_back(w);
  // Must be at least the largest entry in widths, since it sizes the buffers.
  constexpr int kMaxWidth = 71;
  constexpr int kGuard = 8;
  // 71 + 16 = 87 words: an offset above 16 would push the widest row past the end.
  std::vector<uint32_t> src(kMaxWidth + 2 * kGuard), dstBase(kMaxWidth + 2 * kGuard),
      got(dstBase.size()), want(dstBase.size());
  long variants = 0;
  for (int useKey = 0; useKey < 2; ++useKey)
    for (int tone = 0; tone < 2; ++tone)
      for (int opaque = 0; opaque < 2; ++opaque)
        for (int mode : modes)
          for (int alpha : alphas) {
            PixelRule r = test::VariantRule(rng, mode, alpha, tone != 0, opaque != 0, useKey != 0);
            const uint32_t key = r.key;
            // Chosen once per rule and reused for each width and offset, so a row kernel has to
            // cope with width 0 and any alignment itself.
            RowKernel fast = SelectRowKernel(level, r);
            ++variants;
            for (int w : widths)
              for (const auto& off : offsets) {
                test::FillPixelRuns(rng, src.data(), static_cast<int>(src.size()), key);
                test::FillPixelRuns(rng, dstBase.data(), static_cast<int>(dstBase.size()), key);
                // Both copies start from the same target, because blends read it and untouched
                // words must still compare equal.
                got = dstBase;
                want = dstBase;
                const uint32_t* s = src.data() + off[0];
                for (int i = 0; i < w; ++i)
                  want[off[1] + i] = ReferencePixel(r, s[i], want[off[1] + i]);
                fast(r, s, got.data() + off[1], w);
                // The whole-buffer comparison is the quick path; the loop below runs only to name
                // the first differing word. Its index counts from the buffer start: below off[1],
                // or from off[1] + w on, it is a write outside the row.
                if (got != want) {
                  for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], want[i])
                        << "key " << useKey << " tone " << tone << " opaque " << opaque
                        << " mode " << mode << " alpha " << alpha << " width " << w
                        << " offsets " << off[0] << "," << off[1] << " index " << i;
                }
              }
          }
  // 320 rules; shortening a list above without changing this product fails here.
  EXPECT_EQ(variants, 2 * 2 * 2 * 5 * 8);
}

TEST(PixelRuleDifferential, Sse2MatchesReference) {
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so a lower detected level there is a failure and not a
  // reason to skip.
  ASSERT_GE(DetectSimdLevel(), SimdLevel::Sse2);
#endif
  if (DetectSimdLevel() < SimdLevel::Sse2) GTEST_SKIP() << "no SSE2";
  Differential(SimdLevel::Sse2);
}

TEST(PixelRuleDifferential, Avx2MatchesReference) {
  if (DetectSimdLevel() < SimdLevel::Avx2) GTEST_SKIP() << "processor has no AVX2";
  Differential(SimdLevel::Avx2);
}

// Block kernels against the reference row by row, rows apart by pitches
// wider than the block so a kernel that drifts from its rows or writes past
// a row's end is caught in the guard words between.
TEST(PixelRuleDifferential, BlockKernelsMatchReferenceAtEveryLevel) {
  std::mt19937 rng(77);
  const int modes[] = {0, 1, 2, 3};
  const int alphas[] = {0, 128, 255};
  const auto offsets = test::KernelOffsets();
  constexpr int kMaxWidth = 52, kRows = 5;
  // Pitches of 63 and 61 words differ and are odd, so successive rows start at changing
  // alignments, and a kernel that swaps the two pitches lands 8 words off by row 4.
  constexpr int kSrcPitch = kMaxWidth + 11, kDstPitch = kMaxWidth + 9;
  std::vector<uint32_t> src(kSrcPitch * kRows + 16), dstBase(kDstPitch * kRows + 16),
      got(dstBase.size()), want(dstBase.size());
  // Counts combinations of level, rule and width that have a block kernel, not calls.
  int blocks = 0;
  for (SimdLevel level : LevelsHere())
    for (int useKey = 0; useKey < 2; ++useKey)
      for (int tone = 0; tone < 2; ++tone)
        for (int opaque = 0; opaque < 2; ++opaque)
          for (int mode : modes)
            for (int alpha : alphas) {
              PixelRule r =
                  test::VariantRule(rng, mode, alpha, tone != 0, opaque != 0, useKey != 0);
              for (int w = 0; w <= kMaxWidth; ++w) {
                // Unlike a row kernel, a block kernel is picked for a width as well, and null
                // means there is none for this combination.
                BlockKernel block = SelectBlockKernel(level, r, w);
                if (!block) continue;
                ++blocks;
                for (const auto& off : offsets) {
                  test::FillPixelRuns(rng, src.data(), static_cast<int>(src.size()), r.key);
                  test::FillPixelRuns(rng, dstBase.data(), static_cast<int>(dstBase.size()),
                                      r.key);
                  got = dstBase;
                  want = dstBase;
                  for (int y = 0; y < kRows; ++y)
                    for (int i = 0; i < w; ++i) {
                      uint32_t& d = want[off[1] + y * kDstPitch + i];
                      d = ReferencePixel(r, src[off[0] + y * kSrcPitch + i], d);
                    }
                  // The kernel takes pitches in bytes, 252 and 244 here, while the reference loop
                  // above steps in words.
                  block(r, reinterpret_cast<const uint8_t*>(src.data() + off[0]), kSrcPitch * 4,
                        reinterpret_cast<uint8_t*>(got.data() + off[1]), kDstPitch * 4, w, kRows);
                  if (got != want) {
                    // To place a failing word, subtract off[1] and divide by 61: the quotient is
                    // the row and the remainder the column, with a remainder of w or more lying in
                    // the gap between rows.
                    for (size_t i = 0; i < got.size(); ++i)
                      ASSERT_EQ(got[i], want[i])
                          << "level " << static_cast<int>(level) << " key " << useKey
                          << " tone " << tone << " opaque " << opaque << " mode " << mode
                          << " alpha " << alpha << " width " << w << " offsets " << off[0]
                          << "," << off[1] << " word " << i;
                  }
                }
              }
            }
#if defined(__x86_64__)
  // Small pictures under the plain blend have one at SSE2.
  EXPECT_GT(blocks, 0);
#endif
}

// The level used by default must be the detected one, with nothing lowering it in this process.
TEST(PixelRuleDifferential, ActiveLevelIsTheBestDetected) {
  EXPECT_EQ(ActiveSimdLevel(), DetectSimdLevel());
}

}  // namespace
}  // namespace kv
