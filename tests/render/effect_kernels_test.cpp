// The weight-rule kernels of the draw effects (fill, blur, mask) and the
// mask value, checked bit for bit against their plain references at every
// SIMD level, every loop variant, widths 0-41 and every alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include "render/pixel_rule.h"
#include "render/render.h"
#include "test_surfaces.h"

namespace kv {
namespace {

ObjectRecord Obj(int mode, int alpha, int tone, bool opaque) {
  return test::DrawObject(mode, alpha, tone, opaque);
}

constexpr int kMaxWidth = 41, kGuard = 16;

// Runs the kernel of every variant of one weight rule against its reference.
void Differential(SimdLevel level, WeightRule weight) {
  std::mt19937 rng(99 + static_cast<int>(level) * 10 + static_cast<int>(weight));
  const int modes[] = {0, 1, 2, 3};
  const int alphas[] = {0, 1, 128, 200, 255};
  const auto offsets = test::KernelOffsets();
  std::vector<uint32_t> src(kMaxWidth + 2 * kGuard), base(src.size()), got, want;
  std::vector<uint8_t> mask(src.size());
  const bool keyed = weight == WeightRule::Mask;
  for (int useKey = 0; useKey < (keyed ? 2 : 1); ++useKey)
    for (int tone = 0; tone < 2; ++tone)
      for (int opaque = 0; opaque < 2; ++opaque)
        for (int mode : modes)
          for (int alpha : alphas) {
            PixelRule r = test::VariantRule(rng, mode, alpha, tone != 0, opaque != 0, useKey != 0);
            const uint32_t key = r.key;
            r.weight = weight;
            RowKernel row = weight == WeightRule::Mask ? nullptr : SelectRowKernel(level, r);
            MaskRowKernel masked =
                weight == WeightRule::Mask ? SelectMaskRowKernel(level, r) : nullptr;
            for (int w = 0; w <= kMaxWidth; ++w)
              for (const auto& off : offsets) {
                test::FillPixelRuns(rng, src.data(), static_cast<int>(src.size()), key);
                test::FillPixelRuns(rng, base.data(), static_cast<int>(base.size()), key);
                // Mask values in runs too: zero blocks, full blocks, mixed;
                // long runs give whole registers of one value, one after another.
                const size_t run = w % 2 ? 5 : 19;
                for (size_t i = 0; i < mask.size(); ++i) {
                  int kind = static_cast<int>((i / run + rng() % 2) % 4);
                  mask[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng());
                }
                got = want = base;
                const uint32_t* s = src.data() + off[0];
                uint32_t* d = want.data() + off[1];
                for (int i = 0; i < w; ++i) {
                  if (weight == WeightRule::Mask)
                    d[i] = ReferenceMaskPixel(r, s[i], d[i], mask[off[0] + i]);
                  else if (weight == WeightRule::Fill)
                    d[i] = ReferenceFillPixel(r, s[i], d[i]);
                  else
                    d[i] = ReferenceBlurPixel(r, s[i], d[i]);
                }
                if (masked)
                  masked(r, s, got.data() + off[1], mask.data() + off[0], w);
                else
                  row(r, s, got.data() + off[1], w);
                if (got != want) {
                  for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], want[i])
                        << "key " << useKey << " tone " << tone << " opaque " << opaque
                        << " mode " << mode << " alpha " << alpha << " width " << w
                        << " offsets " << off[0] << "," << off[1] << " index " << i;
                }
              }
          }
}

void MaskValueDifferential(SimdLevel level) {
  std::mt19937 rng(7 + static_cast<int>(level));
  MaskValueFn fast = SelectMaskValue(level);
  std::vector<uint32_t> px(kMaxWidth + 2 * kGuard);
  std::vector<uint8_t> got(px.size()), want(px.size());
  // Weights at the edge of those summed plainly (no product wraps, no sum
  // saturates), then past it by one.
  const int32_t edges[][4] = {{128, 0, 0, 127},   {0, -128, 0, -127}, {0, 0, 128, -127},
                              {42, 43, -43, 0},   {128, 0, 0, 128},   {0, 0, -128, -128},
                              {-43, 43, 43, 23}, {3, 6, 1, 0}};
  for (int round = 0; round < 480; ++round) {
    // Small weights, large ones whose 16-bit products wrap and whose sums
    // saturate (a 32-bit sum would clamp differently), and offsets; then
    // weights all small, which are summed plainly.
    int32_t p[4];
    for (int k = 0; k < 4; ++k) {
      if (round >= 400) {
        size_t e = static_cast<size_t>(round - 400);
        p[k] = e < std::size(edges) ? edges[e][k]
               : k == 3             ? static_cast<int32_t>(rng() % 255) - 127
                                    : static_cast<int32_t>(rng() % 85) - 42;
        continue;
      }
      switch (rng() % 4) {
        case 0: p[k] = static_cast<int32_t>(rng() % 7) - 3; break;
        case 1: p[k] = static_cast<int32_t>(rng() % 600) - 300; break;
        case 2: p[k] = static_cast<int32_t>(rng()); break;
        default: p[k] = static_cast<int32_t>(rng() % 65536) - 32768; break;
      }
    }
    MaskWeights mw = MakeMaskWeights(p);
    for (int w = 0; w <= kMaxWidth; ++w) {
      int off = static_cast<int>(rng() % 8);
      for (uint32_t& v : px) v = rng();
      std::fill(got.begin(), got.end(), 0xAB);
      want = got;
      for (int i = 0; i < w; ++i) want[i] = static_cast<uint8_t>(ReferenceMaskValue(mw, px[off + i]));
      fast(mw, px.data() + off, got.data(), w);
      ASSERT_EQ(got, want) << "weights " << p[0] << " " << p[1] << " " << p[2] << " " << p[3]
                           << " width " << w;
    }
  }
}

TEST(EffectKernels, MaskValueArithmetic) {
  struct Case {
    const char* what;
    int32_t p[4];
    uint32_t pixel;
    int want;
  } cases[] = {
      {"blue weight 1", {1, 0, 0, 0}, 0x00000080, 128},
      {"no weights: the offset clamped", {0, 0, 0, 300}, 0x00ffffff, 255},
      {"negative offset", {0, 0, 0, -5}, 0x00ffffff, 0},
      {"product wraps in 16 bits", {257, 0, 0, 0}, 0x000000ff, 255},  // 65535 -> -1 ... see below
      {"saturating sum stays at the top", {200, 200, 200, -32768}, 0x00ffffff, 0},
      {"only the low 16 bits of a weight count", {0x10001, 0, 0, 0}, 0x00000010, 16},
      {"alpha byte ignored", {1, 1, 1, 0}, 0xff010101, 3},
  };
  // 255 * 257 = 65535 wraps to -1: m = 0.
  cases[3].want = 0;
  for (const Case& c : cases)
    EXPECT_EQ(ReferenceMaskValue(MakeMaskWeights(c.p), c.pixel), c.want) << c.what;
  // 255 * 200 = 51000 wraps to -14536; three of them saturate at -32768 where
  // a 32-bit sum would be -43608 and a plain clamp would agree only by luck.
  int32_t p[4] = {200, 200, 200, 40000};  // offset's low 16 bits: -25536
  EXPECT_EQ(ReferenceMaskValue(MakeMaskWeights(p), 0x00ffffff), 0);
  int32_t q[4] = {100, 100, 0, 0};  // 25500 + 25500 saturates at 32767
  EXPECT_EQ(ReferenceMaskValue(MakeMaskWeights(q), 0x0000ffff), 255);
}

TEST(EffectKernels, WorkedWeights) {
  // Fill: red 255 at alpha 128 over zero: red 127, alpha 64.
  PixelRule plain = MakePixelRule(nullptr, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceFillPixel(plain, 0x80ff0000u, 0), 0x407f0000u);
  EXPECT_EQ(ReferenceFillPixel(plain, 0x00ff0000u, 0x11223344u), 0x11223344u);
  EXPECT_EQ(ReferenceFillPixel(plain, 0xffabcdefu, 0x11223344u), 0xffabcdefu);
  ObjectRecord add = Obj(2, 255, 255, true);
  PixelRule addRule = MakePixelRule(&add, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceFillPixel(addRule, 0xff102030u, 0x01010101u), 0xff112131u);
  // Mask 255, opaque mode 0: f = 254, ((s * 127) >> 7) + (d >> 7).
  ObjectRecord opaque = Obj(0, 255, 255, true);
  PixelRule op = MakePixelRule(&opaque, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceMaskPixel(op, 0xffffffffu, 0xffffffffu, 255), 0xfefefefeu);  // 253 + 1
  EXPECT_EQ(ReferenceMaskPixel(op, 0x80808080u, 0, 255), 0x7f7f7f7fu);
  // Per-pixel alpha 255 and m = 255: weight 253 (scale multiplier 127 again).
  ObjectRecord perPixel = Obj(0, 255, 255, false);
  PixelRule pp = MakePixelRule(&perPixel, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceMaskPixel(pp, 0xff000080u, 0, 255), 0xfd00007fu);
  // Opaque mode 1 at alpha 128, m = 255: f = 128 -> scale multiplier 64.
  ObjectRecord half = Obj(1, 128, 255, true);
  PixelRule hr = MakePixelRule(&half, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceMaskPixel(hr, 0xc8c8c8c8u, 0, 255), 0x64646464u);
  // m = 0 keeps the target in every mode.
  for (int mode = 0; mode < 4; ++mode) {
    ObjectRecord o = Obj(mode, 200, 255, false);
    PixelRule r = MakePixelRule(&o, nullptr, kNoColourKey);
    EXPECT_EQ(ReferenceMaskPixel(r, 0xffffffffu, 0x12345678u, 0), 0x12345678u) << mode;
  }
  // Blur: per-pixel add at alpha 255 with blurred alpha 255 weighs 255.
  ObjectRecord blurAdd = Obj(2, 255, 255, false);
  PixelRule br = MakePixelRule(&blurAdd, nullptr, kNoColourKey);
  EXPECT_EQ(ReferenceBlurPixel(br, 0xff102030u, 0), 0xff102030u);
  EXPECT_EQ(ReferencePixel(br, 0xff102030u, 0), 0xfd0f1f2fu);  // BlendBlit's 254
}

TEST(EffectKernels, FillAndBlurMatchReferenceAtEveryLevel) {
  for (SimdLevel level : test::LevelsHere()) {
    Differential(level, WeightRule::Fill);
    Differential(level, WeightRule::Blur);
  }
}

TEST(EffectKernels, ConstantFillMatchesReferenceAtEveryLevel) {
  std::mt19937 rng(21);
  std::vector<uint32_t> base(kMaxWidth + 2 * kGuard), got, want;
  for (SimdLevel level : test::LevelsHere()) {
    FillKernel fill = SelectFillKernel(level);
    for (int mode : {0, 1, 2, 3, 9})
      for (int alpha : {1, 100, 128, 254, 255})
        for (uint32_t colourAlpha : {0u, 1u, 128u, 254u, 255u}) {
          ObjectRecord o = Obj(mode, alpha, 255, rng() % 2 == 0);
          PixelRule r = MakePixelRule(&o, nullptr, kNoColourKey);
          r.weight = WeightRule::Fill;
          uint32_t colour = (colourAlpha << 24) | (rng() & 0xffffff);
          for (int w = 0; w <= kMaxWidth; ++w) {
            int off = static_cast<int>(rng() % 8);
            test::FillPixelRuns(rng, base.data(), static_cast<int>(base.size()), 0);
            got = want = base;
            for (int i = 0; i < w; ++i) want[off + i] = ReferenceFillPixel(r, colour, want[off + i]);
            fill(r, colour, got.data() + off, w);
            ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " mode " << mode
                                 << " alpha " << alpha << " colour " << std::hex << colour;
          }
        }
  }
}

// The blurred rows against the plain passes and combine: every row count,
// every width across the turned blocks' tails, one pass each way and two,
// opaque and not, the extreme weights and leads included.
TEST(EffectKernels, BlurRowsMatchPassesAndCombineAtEveryLevel) {
  std::mt19937 rng(37);
  for (SimdLevel level : test::LevelsHere()) {
    BlurRowsFn blur = SelectBlurRows(level);
    for (int count = 1; count <= kBlurRows; ++count)
      for (int w = 1; w <= kMaxWidth; ++w)
        for (int which = 0; which < 3; ++which) {
          // 1023 and 1024 meet where 32 k stops fitting a signed word.
          const int ks[] = {0, 1, 1023, 1024, 2047, static_cast<int>(rng() % 2048)};
          BlurPasses p;
          p.right = which != 1;
          p.left = which != 0;
          p.kRight = ks[(count + w) % 6];
          p.kLeft = ks[(count + 2 * w + which) % 6];
          const int leads[] = {0, w - 1, static_cast<int>(rng() % static_cast<unsigned>(w))};
          p.leadRight = leads[(w + which) % 3];
          p.leadLeft = leads[(count + w) % 3];
          const uint32_t alphaOr = (w & 2) ? 0xff000000u : 0;
          std::vector<uint8_t> px(static_cast<size_t>(count) * w * 4);
          for (uint8_t& b : px) b = static_cast<uint8_t>(rng() & 1 ? 255 : rng());
          std::vector<int32_t> right(px.size()), left(px.size());
          // Odd widths get a scratch off its 16-byte boundary.
          std::vector<int32_t> scratchWords(BlurScratchWords(w) + 1, -1);
          int32_t* scratch = scratchWords.data() + (w & 1);
          std::vector<uint32_t> got(static_cast<size_t>(count) * w, 7), want(got);
          const uint8_t* rows[kBlurRows];
          uint32_t* g[kBlurRows];
          for (int r = 0; r < count; ++r) {
            const size_t at = static_cast<size_t>(r) * w;
            rows[r] = px.data() + at * 4;
            int32_t* a = right.data() + at * 4;
            int32_t* b = left.data() + at * 4;
            if (p.right) BlurPassScalar(rows + r, 1, w, p.kRight, p.leadRight, 1, &a);
            if (p.left) BlurPassScalar(rows + r, 1, w, p.kLeft, p.leadLeft, -1, &b);
            BlurCombineScalar(p.right ? a : b, p.right && p.left ? b : nullptr, alphaOr,
                              want.data() + at, w);
            g[r] = got.data() + at;
          }
          blur(rows, count, w, p, alphaOr, scratch, g);
          ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " rows " << count
                               << " width " << w << " passes " << which << " k " << p.kRight
                               << "/" << p.kLeft << " lead " << p.leadRight << "/"
                               << p.leadLeft;
        }
  }
}

// Long rows whose channels fall (or rise) by one a pixel, the worst for the
// low part of a pass's state when k is near 2048: a state that is not
// carried often enough overflows in a few dozen pixels. In the valleys of
// the third channel both passes' low parts are high at once.
TEST(EffectKernels, BlurRowsKeepExactAlongLongRamps) {
  constexpr int kW = 700;
  const struct {
    int kRight, kLeft, leadRight, leadLeft;
  } cases[] = {{2047, 2047, 0, 0}, {2047, 2047, 415, 415}, {2047, 1984, 0, 6},
               {1984, 2047, 6, 0}, {1921, 1920, 3, 3},     {1024, 2047, 1, 415}};
  std::vector<uint8_t> px(static_cast<size_t>(kBlurRows) * kW * 4);
  for (int r = 0; r < kBlurRows; ++r)
    for (int x = 0; x < kW; ++x) {
      uint8_t* q = px.data() + (static_cast<size_t>(r) * kW + x) * 4;
      q[0] = static_cast<uint8_t>(255 - (x + 7 * r) % 256);   // falls left to right
      q[1] = static_cast<uint8_t>((x + 13 * r) % 256);        // rises
      q[2] = static_cast<uint8_t>(128 + std::abs((x + 5 * r) % 64 - 32));  // both passes
      q[3] = 255;
    }
  const uint8_t* rows[kBlurRows];
  for (int r = 0; r < kBlurRows; ++r) rows[r] = px.data() + static_cast<size_t>(r) * kW * 4;
  std::vector<int32_t> scratch(BlurScratchWords(kW));
  std::vector<int32_t> a(static_cast<size_t>(kW) * 4), b(a.size());
  for (SimdLevel level : test::LevelsHere())
    for (const auto& c : cases)
      for (int count : {8, kBlurRows}) {
        BlurPasses p;
        p.right = p.left = true;
        p.kRight = c.kRight;
        p.kLeft = c.kLeft;
        p.leadRight = c.leadRight;
        p.leadLeft = c.leadLeft;
        std::vector<uint32_t> got(static_cast<size_t>(count) * kW), want(got.size());
        uint32_t* g[kBlurRows];
        for (int r = 0; r < count; ++r) {
          int32_t* pa = a.data();
          int32_t* pb = b.data();
          BlurPassScalar(rows + r, 1, kW, p.kRight, p.leadRight, 1, &pa);
          BlurPassScalar(rows + r, 1, kW, p.kLeft, p.leadLeft, -1, &pb);
          BlurCombineScalar(pa, pb, 0xff000000u, want.data() + static_cast<size_t>(r) * kW, kW);
          g[r] = got.data() + static_cast<size_t>(r) * kW;
        }
        SelectBlurRows(level)(rows, count, kW, p, 0xff000000u, scratch.data(), g);
        ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " k " << p.kRight << "/"
                             << p.kLeft << " lead " << p.leadRight << "/" << p.leadLeft
                             << " rows " << count;
      }
}

// Blurring straight onto the target against the blurred rows and then the
// rule's row kernel: every opaque mode and weight, every row count, the
// turned blocks' tails, one pass and two.
TEST(EffectKernels, BlurOntoTargetMatchesBlurredRowsThenKernel) {
  std::mt19937 rng(41);
  int covered = 0;
  for (SimdLevel level : test::LevelsHere()) {
    BlurRowsFn blur = SelectBlurRows(level);
    for (int mode : {0, 1, 2, 3})
      for (int alpha : {0, 1, 128, 200, 255}) {
        ObjectRecord o = Obj(mode, alpha, 255, true);
        PixelRule rule = MakePixelRule(&o, nullptr, kNoColourKey);
        BlurOntoFn onto = SelectBlurOnto(level, rule);
        if (level == SimdLevel::Sse2) {
          EXPECT_NE(onto, nullptr) << "mode " << mode;
        }
        if (!onto) continue;
        ++covered;
        RowKernel kernel = SelectRowKernel(level, rule);
        for (int count = 1; count <= kBlurRows; ++count)
          // Steps of 3: every tail of the turned blocks, odd and even rows.
          for (int w = 1; w <= kMaxWidth; w += 3) {
            const int which = (count + w) % 3;
            BlurPasses p;
            p.right = which != 1;
            p.left = which != 0;
            p.kRight = static_cast<int>(rng() % 2048);
            p.kLeft = static_cast<int>(rng() % 2048);
            p.leadRight = p.right && p.left ? static_cast<int>(rng() % w) : 0;
            p.leadLeft = p.right && p.left ? static_cast<int>(rng() % w) : 0;
            std::vector<uint8_t> px(static_cast<size_t>(count) * w * 4);
            for (uint8_t& b : px) b = static_cast<uint8_t>(rng());
            std::vector<uint32_t> blurred(static_cast<size_t>(count) * w), got(blurred.size());
            for (uint32_t& v : got) v = rng();
            std::vector<uint32_t> want = got;
            std::vector<int32_t> scratch(BlurScratchWords(w), -1);
            const uint8_t* rows[kBlurRows];
            uint32_t *b[kBlurRows], *g[kBlurRows];
            for (int r = 0; r < count; ++r) {
              const size_t at = static_cast<size_t>(r) * w;
              rows[r] = px.data() + at * 4;
              b[r] = blurred.data() + at;
              g[r] = got.data() + at;
            }
            blur(rows, count, w, p, 0xff000000u, scratch.data(), b);
            for (int r = 0; r < count; ++r) kernel(rule, b[r], want.data() + r * w, w);
            onto(rule, rows, count, w, p, scratch.data(), g);
            ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " mode " << mode
                                 << " alpha " << alpha << " rows " << count << " width " << w
                                 << " passes " << which;
          }
      }
    // Pixel-dependent weights, keys and tones keep the blurred rows.
    for (int tone : {255, 100}) {
      ObjectRecord o = Obj(1, 200, tone, tone != 255);
      EXPECT_EQ(SelectBlurOnto(level, MakePixelRule(&o, nullptr, kNoColourKey)), nullptr);
    }
    ObjectRecord o = Obj(1, 200, 255, true);
    EXPECT_EQ(SelectBlurOnto(level, MakePixelRule(&o, nullptr, 0x123456)), nullptr);
  }
  if (DetectSimdLevel() != SimdLevel::Scalar) {
    EXPECT_GT(covered, 0);
  }
}

TEST(EffectKernels, MaskWindowSelectMatchesReferenceAtEveryLevel) {
  std::mt19937 rng(51);
  const int32_t bounds[] = {INT_MIN, -5, 0, 1, 64, 128, 200, 255, 256, 300, INT_MAX};
  std::vector<uint8_t> m(kMaxWidth + 8);
  std::vector<uint32_t> drawn(m.size()), base(m.size()), got, want;
  for (SimdLevel level : test::LevelsHere()) {
    MaskSelectFn select = SelectMaskSelect(level);
    for (int32_t low : bounds)
      for (int32_t high : bounds)
        for (int32_t always : bounds)
          for (int w : {0, 3, 8, 17, kMaxWidth}) {
            for (uint8_t& v : m) v = static_cast<uint8_t>(rng());
            for (uint32_t& v : drawn) v = rng();
            for (uint32_t& v : base) v = rng();
            got = want = base;
            MaskSelectScalar(m.data(), low, high, always, drawn.data(), want.data(), w);
            select(m.data(), low, high, always, drawn.data(), got.data(), w);
            ASSERT_EQ(got, want) << low << " " << high << " " << always << " width " << w;
          }
  }
}

// Weights the direct mask kernels take: one channel, several, negative
// ones, offsets that lift or sink every value, the edge of plain sums.
constexpr int32_t kDirectWeights[][4] = {{1, 0, 0, 0},  {3, 6, 1, 0},    {0, 0, 1, -10},
                                         {-1, 2, 0, 60}, {128, 0, 0, 127}, {42, 43, -43, 0},
                                         {0, 0, 0, 254}, {1, 1, 1, -300},  {0, 5, 0, -3}};

TEST(EffectKernels, SaturatingBytesGiveSaturatedValues) {
  std::mt19937 rng(23);
  for (const auto& p : kDirectWeights) {
    const MaskWeights w = MakeMaskWeights(p);
    const uint32_t bytes = SaturatingBytes(w);
    EXPECT_EQ(w.saturating, bytes);  // made once with the weights
    EXPECT_EQ(bytes >> 24, 255u);  // alpha never counts
    for (int c = 0; c < 3; ++c) {
      const int byte = static_cast<int>((bytes >> (8 * c)) & 255);
      if (byte == 255) continue;
      // Just past the channel's byte, whatever the others hold: at least 254.
      for (int k = 0; k < 200; ++k) {
        uint32_t px = rng() & ~(0xffu << (8 * c));
        px |= static_cast<uint32_t>(byte + 1 + static_cast<int>(rng() % (255 - byte))) << (8 * c);
        ASSERT_GE(ReferenceMaskValue(w, px), 254) << p[0] << " " << p[1] << " " << p[2] << " "
                                                  << p[3] << " pixel " << px;
      }
    }
  }
  // A channel that alone can reach 254 gets a byte below 255; one that
  // cannot, 255.
  const int32_t blue[4] = {1, 0, 0, 0}, none[4] = {0, 0, 0, 0}, lifted[4] = {0, 0, 0, 254};
  EXPECT_EQ(SaturatingBytes(MakeMaskWeights(blue)), 0xffffff00u | 253u);
  EXPECT_EQ(SaturatingBytes(MakeMaskWeights(none)), 0xffffffffu);
  EXPECT_EQ(SaturatingBytes(MakeMaskWeights(lifted)), 0xffffffffu);
}

// The direct mask kernels against the reference of the two steps, for
// every rule that has one; the rest must have none.
TEST(EffectKernels, MaskPictureMatchesReferenceAtEveryLevel) {
  std::mt19937 rng(61);
  constexpr int kWide = 80;
  std::vector<uint32_t> src(kWide + kGuard), base(src.size()), mask(src.size()), got, want;
  for (SimdLevel level : test::LevelsHere())
    for (const auto& p : kDirectWeights) {
      const MaskWeights w = MakeMaskWeights(p);
      const uint32_t over = SaturatingBytes(w);
      // Mask pixels in runs: all zero, all 255, just past a saturating
      // byte (the whole-block test), around it, random, and one channel
      // the whole run at its byte or just past it (the least-byte test of
      // sixteen pixels, the others random).
      auto fillMask = [&](size_t run) {
        const size_t phase = rng() % 6;
        const int runChannel = static_cast<int>(rng() % 3);
        for (size_t i = 0; i < mask.size(); ++i) {
          int kind = static_cast<int>((i / run + phase) % 6);
          uint32_t v = rng();
          int c = kind == 5 ? runChannel : static_cast<int>(rng() % 3);
          int byte = static_cast<int>((over >> (8 * c)) & 255);
          if (kind == 0) v = 0;
          if (kind == 1) v = 0x00ffffffu;
          if (((kind >= 2 && kind <= 3) || kind == 5) && byte < 255) {
            int near = std::min(255, byte + (kind == 2 ? 1 : static_cast<int>(rng() % 3)));
            if (kind == 5) near = std::min(255, byte + (rng() % 16 ? 1 : 0));
            v = (v & ~(0xffu << (8 * c))) | (static_cast<uint32_t>(near) << (8 * c));
          }
          mask[i] = v;
        }
      };
      // Smooth ramps, a slope a channel: sums that reach 254 with no channel
      // alone doing it, rising and falling through it within a block; half
      // of them one channel stepping by one from a sum just by 254.
      const int weight[3] = {w.blue, w.green, w.red};
      auto fillRamp = [&]() {
        int start[3], slope[3];
        for (int c = 0; c < 3; ++c) {
          start[c] = static_cast<int>(rng() % 256);
          slope[c] = static_cast<int>(rng() % 13) - 6;
        }
        const int c = static_cast<int>(rng() % 3);
        if (rng() % 2 && weight[c] != 0) {
          int others = w.offset;
          for (int k = 0; k < 3; ++k)
            if (k != c) slope[k] = 0, others += weight[k] * start[k];
          const int target = 254 + static_cast<int>(rng() % 9) - 4;
          start[c] = std::clamp((target - others) / weight[c], 0, 255);
          slope[c] = rng() % 2 ? 1 : -1;
        }
        for (size_t i = 0; i < mask.size(); ++i) {
          uint32_t v = rng() & 0xff000000u;
          for (int c = 0; c < 3; ++c)
            v |= static_cast<uint32_t>(std::clamp(start[c] + slope[c] * static_cast<int>(i) / 4,
                                                  0, 255))
                 << (8 * c);
          mask[i] = v;
        }
      };
      for (int useKey = 0; useKey < 2; ++useKey)
        for (int tone = 0; tone < 2; ++tone)
          for (int opaque = 0; opaque < 2; ++opaque)
            for (int mode : {0, 1, 2, 3})
              for (int alpha : {0, 1, 128, 254, 255}) {
                PixelRule r =
                    test::VariantRule(rng, mode, alpha, tone != 0, opaque != 0, useKey != 0);
                r.weight = WeightRule::Mask;
                MaskPictureKernel direct = SelectMaskPictureKernel(level, r, w);
                const bool has = level != SimdLevel::Scalar && !useKey && !tone && opaque;
                ASSERT_EQ(direct != nullptr, has) << "level " << static_cast<int>(level);
                if (!direct) continue;
                // Every width with runs, then every width with ramps.
                for (int pass = 0; pass < 2 * (kWide + 1); ++pass) {
                  const int n = pass % (kWide + 1);
                  if (pass <= kWide)
                    fillMask(n % 2 ? 7 : 37);
                  else
                    fillRamp();
                  test::FillPixelRuns(rng, src.data(), static_cast<int>(src.size()), r.key);
                  test::FillPixelRuns(rng, base.data(), static_cast<int>(base.size()), r.key);
                  const int so = static_cast<int>(rng() % 8), dof = static_cast<int>(rng() % 8),
                            mo = static_cast<int>(rng() % 8);
                  got = want = base;
                  for (int i = 0; i < n; ++i)
                    want[dof + i] = ReferenceMaskPixel(r, src[so + i], want[dof + i],
                                                       ReferenceMaskValue(w, mask[mo + i]));
                  direct(r, w, src.data() + so, got.data() + dof, mask.data() + mo, n);
                  ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " weights "
                                       << p[0] << " " << p[1] << " " << p[2] << " " << p[3]
                                       << " mode " << mode << " alpha " << alpha << " width "
                                       << n;
                }
              }
    }
  // Weights whose products wrap or whose sums saturate go the two-step way.
  const int32_t wrapping[4] = {300, 0, 0, 0};
  PixelRule opaqueRule;
  opaqueRule.opaque = true;
  EXPECT_EQ(SelectMaskPictureKernel(SimdLevel::Avx2, opaqueRule, MakeMaskWeights(wrapping)),
            nullptr);
}

// Saturated stretches in rows long enough for several 64-pixel tests: of
// every length, ending anywhere, broken by single pixels just short of
// saturation, and (half the rows) made of sixteen-pixel pieces saturated
// each by a different channel alone, whose least bytes together saturate
// nothing.
TEST(EffectKernels, MaskPictureSaturatedStretchesMatchReference) {
  std::mt19937 rng(97);
  constexpr int kLong = 300;
  std::vector<uint32_t> src(kLong + kGuard), base(src.size()), mask(src.size()), got, want;
  for (SimdLevel level : test::LevelsHere())
    for (const auto& p : kDirectWeights) {
      const MaskWeights w = MakeMaskWeights(p);
      // Saturated pixels, and pixels short of it (most just short).
      std::vector<uint32_t> hot, cold, alone;
      for (int k = 0; k < 40000 && (hot.size() < 64 || cold.size() < 64); ++k) {
        const uint32_t v = rng();
        const int m = ReferenceMaskValue(w, v);
        if (m >= 254 && hot.size() < 64) hot.push_back(v);
        if (m < 254 && (m >= 250 || rng() % 8 == 0) && cold.size() < 64) cold.push_back(v);
      }
      for (int c = 0; c < 3; ++c)
        if (ReferenceMaskValue(w, 255u << (8 * c)) >= 254) alone.push_back(255u << (8 * c));
      if (hot.empty()) continue;
      auto pick = [&](const std::vector<uint32_t>& from) { return from[rng() % from.size()]; };
      for (int mode : {0, 1, 2, 3})
        for (int alpha : {254, 255}) {
          PixelRule r = test::VariantRule(rng, mode, alpha, false, true, false);
          r.weight = WeightRule::Mask;
          MaskPictureKernel direct = SelectMaskPictureKernel(level, r, w);
          if (!direct) continue;
          for (int pass = 0; pass < 120; ++pass) {
            const int so = static_cast<int>(rng() % 8), dof = static_cast<int>(rng() % 8),
                      mo = static_cast<int>(rng() % 8);
            const bool turns = pass % 2 && alone.size() > 1;
            if (turns) {
              // Pieces on the runs' grid (a multiple of eight from the row's start).
              const size_t phase = 8 * (rng() % 2) + 8 - mo, piece = 16 << (rng() % 2);
              for (size_t i = 0; i < mask.size(); ++i)
                mask[i] = alone[((i + phase) / piece) % alone.size()];
            } else {
              for (size_t i = 0; i < mask.size();) {
                const size_t len = rng() % 4 ? rng() % (kLong + 1) : 64 * (1 + rng() % 4) + rng() % 3;
                // Half the stretches one pixel throughout, which passes the
                // least-sum tests of any length.
                const uint32_t one = rng() % 2 ? pick(hot) : 0;
                for (size_t k = 0; k < len && i < mask.size(); ++k) mask[i++] = one ? one : pick(hot);
                for (size_t k = 1 + rng() % 2; k > 0 && i < mask.size(); --k)
                  mask[i++] = cold.empty() ? pick(hot) : pick(cold);
              }
            }
            const int n = pass < 8 ? pass * 9 : static_cast<int>(rng() % (kLong + 1));
            test::FillPixelRuns(rng, src.data(), static_cast<int>(src.size()), r.key);
            test::FillPixelRuns(rng, base.data(), static_cast<int>(base.size()), r.key);
            got = want = base;
            for (int i = 0; i < n; ++i)
              want[dof + i] = ReferenceMaskPixel(r, src[so + i], want[dof + i],
                                                 ReferenceMaskValue(w, mask[mo + i]));
            direct(r, w, src.data() + so, got.data() + dof, mask.data() + mo, n);
            ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << " weights " << p[0]
                                 << " " << p[1] << " " << p[2] << " " << p[3] << " mode " << mode
                                 << " alpha " << alpha << " width " << n << " turns " << turns;
          }
        }
    }
}

TEST(EffectKernels, MaskMatchesReferenceAtEveryLevel) {
  for (SimdLevel level : test::LevelsHere()) Differential(level, WeightRule::Mask);
}

TEST(EffectKernels, MaskValueMatchesReferenceAtEveryLevel) {
  for (SimdLevel level : test::LevelsHere()) MaskValueDifferential(level);
}

}  // namespace
}  // namespace kv
