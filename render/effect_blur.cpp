// Draw effect 23: the picture smeared along its rows by a first-order
// recursive filter, left to right and/or right to left, then drawn.
#include <cmath>
#include <cstring>
#include <vector>

#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

int32_t BlurLeadTable[2049] = {};

void FillBlurLeadTable() {
  if (BlurLeadTable[2048] != 0) return;
  const double twoThirds = std::log(2.0 / 3.0);
  BlurLeadTable[0] = 0;
  for (int k = 1; k < 2048; ++k) {
    // Steps after which k / 2048 has decayed to two thirds, halved.
    double steps = std::trunc(twoThirds / std::log(k / 2048.0));
    BlurLeadTable[k] = static_cast<int32_t>(steps) / 2;
  }
  BlurLeadTable[2048] = 999999;
}

namespace {

constexpr int kGroup = kBlurRows;  // rows filtered together

}  // namespace

int RecursiveBlurEffect(int32_t targetSurface, const BlitRect* targetRect,
                        const BlitRect* targetClip, const int32_t* inverseFactors,
                        int32_t sourceSurface, const BlitRect* sourceRect,
                        const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                        int32_t zero1, int32_t zero2, int32_t* params, const int32_t* addedColour,
                        int32_t zero3, uint32_t) {
  const int32_t p2 = params ? params[1] : 0, p3 = params ? params[2] : 0;
  if (p2 < 1 && p3 < 1)
    return BlendBlit(targetSurface, targetRect, targetClip, inverseFactors, sourceSurface,
                     sourceRect, sourceClip, multipliers, p0, zero1, zero2, params, addedColour,
                     zero3, kNoColourKey);
  FillBlurLeadTable();
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!targetRect || !sourceRect) return 1;
  Rect64 s, t;
  if (!PlaceOneToOne(*targetRect, targetClip, *sourceRect, sourceClip, &s, &t)) return 1;
  if (!ClipToSurfaces(src, dst, &s, &t)) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, kNoColourKey);
  // Opaque drawing feeds alpha 255, whose weight (255 * (a + 1)) >> 8 is a
  // itself: the blend rule's opaque loops give the same pixels, faster.
  rule.weight = rule.opaque ? WeightRule::Blend : WeightRule::Blur;
  const int w = static_cast<int>(t.r - t.l);
  // Within one surface a row must be read after the rows above it are
  // drawn, so the rows go one at a time there.
  const int group = src.pixels == dst.pixels ? 1 : kGroup;
  // Kept between calls: made anew, a screen-wide scratch is mapped and
  // faulted in at every draw.
  static thread_local std::vector<int32_t> scratch;
  scratch.resize(BlurScratchWords(w));

  BlurPasses passes;
  passes.right = p2 >= 1;
  passes.left = p3 >= 1;
  const bool both = passes.right && passes.left;
  passes.kRight = std::min(p2, 2047);
  passes.kLeft = std::min(p3, 2047);
  passes.leadRight = both ? std::min(BlurLeadTable[passes.kRight], w - 1) : 0;
  passes.leadLeft = both ? std::min(BlurLeadTable[passes.kLeft], w - 1) : 0;
  const uint32_t opaqueAlpha = rule.opaque ? 0xff000000u : 0;
  const SimdLevel level = ActiveSimdLevel();
  RowKernel kernel = SelectRowKernel(level, rule);
  BlurRowsFn blur = SelectBlurRows(level);
  BlurOntoFn onto = SelectBlurOnto(level, rule);
  static thread_local std::vector<uint32_t> blurred;
  static thread_local std::vector<uint8_t> sourceRows;
  if (!onto) blurred.resize(static_cast<size_t>(w) * static_cast<size_t>(group));
  sourceRows.resize(static_cast<size_t>(w) * 4);
  const int64_t height = t.b - t.t;
  for (int64_t y0 = 0; y0 < height; y0 += group) {
    const int count = static_cast<int>(std::min<int64_t>(group, height - y0));
    const uint8_t* rows[kGroup];
    uint32_t* out[kGroup];
    for (int r = 0; r < count; ++r) {
      const uint8_t* line = reinterpret_cast<const uint8_t*>(PixelAt(src, s.l, s.t + y0 + r));
      if (group == 1) {
        // The row is read whole before anything of it is drawn.
        uint8_t* copy = sourceRows.data();
        std::memcpy(copy, line, static_cast<size_t>(w) * 4);
        line = copy;
      }
      rows[r] = line;
      out[r] = onto ? PixelAt(dst, t.l, t.t + y0 + r) : blurred.data() + static_cast<size_t>(r) * w;
    }
    if (onto) {
      onto(rule, rows, count, w, passes, scratch.data(), out);
      continue;
    }
    blur(rows, count, w, passes, opaqueAlpha, scratch.data(), out);
    for (int r = 0; r < count; ++r) kernel(rule, out[r], PixelAt(dst, t.l, t.t + y0 + r), w);
  }
  return 1;
}

}  // namespace kv
