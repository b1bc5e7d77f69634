// Draw effects 2, 34 and 35: a picture blended through a mask surface,
// whose pixels give a mask value 0-255 from three weights and an offset.
#include <vector>

#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

namespace {

// Draws a picture one-to-one onto a target while a third surface decides, pixel by pixel, how
// strongly or whether it shows. The three entry points hand their arguments to one shared routine
// with a kind, which fixes where the mask is read and whether its value is a blend weight or a
// pass test. That routine locks, clips and completes the blend rule before it selects row kernels,
// since these depend on the rule. If the source or mask overlaps the target, a per-pixel loop does
// the work instead. Both paths leave the target alone where the mask has no pixel.
enum class MaskKind { Blend, Window, Shifted };

// Returns 0 when a surface cannot be locked and 1 otherwise, also when a rectangle is null or
// clipping leaves nothing to draw.
int MaskEffect(MaskKind kind, int32_t targetSurface, const BlitRect* targetRect,
               const BlitRect* targetClip, int32_t sourceSurface, const BlitRect* sourceRect,
               const BlitRect* sourceClip, int32_t maskSurface, const int32_t* params,
               const int32_t* addedColour, uint32_t colourKey) {
  if (!targetRect || !sourceRect) return 1;
  Rect64 s, t;
  if (!PlaceOneToOne(*targetRect, targetClip, *sourceRect, sourceClip, &s, &t)) return 1;
  BlitSurface src, dst, mask;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!LockSurface(maskSurface, &mask)) return 0;
  if (!ClipToSurfaces(src, dst, &s, &t)) return 1;

  // Null params count as seven zeros. For Shifted, p[4] and p[5] are a mask point; for Window,
  // they and p[6] are the bounds of the pass test.
  int32_t p[7] = {};
  if (params)
    for (int k = 0; k < 7; ++k) p[k] = params[k];
  const MaskWeights weights = MakeMaskWeights(p);
  // Mask position of a source pixel: the same one, or moved so that mask
  // point (p5, p6) meets the source rectangle's top-left pixel.
  int64_t shiftX = 0, shiftY = 0;
  if (kind == MaskKind::Shifted) {
    // Measured from the rectangle as given, not from the clipped s, so clipping does not slide the
    // mask over the picture. With left 10 and p[4] 100 the shift is 90; if clipping moves s.l to
    // 15, the first pixel drawn reads mask column 105.
    shiftX = int64_t{p[4]} - sourceRect->left;
    shiftY = int64_t{p[5]} - sourceRect->top;
  }
  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  // Window keeps the weight rule it was given, since its mask only picks pixels. The change must
  // precede the kernel selection below, which reads the rule.
  if (kind != MaskKind::Window) rule.weight = WeightRule::Mask;

  const int w = static_cast<int>(t.r - t.l);
  const Rect64 maskArea = ClipToSurface({s.l + shiftX, s.t + shiftY, s.r + shiftX, s.b + shiftY},
                                        mask);
  const Span target = SpanOf(dst, t.l, t.t, t.r, t.b);
  bool aliased = Overlaps(SpanOf(src, s.l, s.t, s.r, s.b), target) ||
                 (maskArea.r > maskArea.l && maskArea.b > maskArea.t &&
                  Overlaps(SpanOf(mask, maskArea.l, maskArea.t, maskArea.r, maskArea.b), target));
  if (aliased) {
    // Source or mask shares pixels with the target: pixel by pixel, each
    // read when its turn comes.
    for (int64_t y = 0; y < t.b - t.t; ++y) {
      const uint32_t* sp = PixelAt(src, s.l, s.t + y);
      uint32_t* dp = PixelAt(dst, t.l, t.t + y);
      int64_t my = s.t + y + shiftY;
      for (int64_t i = 0; i < w; ++i) {
        int64_t mx = s.l + i + shiftX;
        bool inside = mx >= 0 && mx < mask.width && my >= 0 && my < mask.height;
        if (!inside) continue;  // no mask there: the target stays
        int m = ReferenceMaskValue(weights, *PixelAt(mask, mx, my));
        if (kind == MaskKind::Window) {
          // The window of effect 34: p5 <= m < p6, or m >= p7.
          if ((p[4] <= m && m < p[5]) || m >= p[6]) dp[i] = ReferencePixel(rule, sp[i], dp[i]);
        } else {
          dp[i] = ReferenceMaskPixel(rule, sp[i], dp[i], m);
        }
      }
    }
    return 1;
  }

  SimdLevel level = ActiveSimdLevel();
  MaskValueFn maskValues = SelectMaskValue(level);
  MaskSelectFn select = SelectMaskSelect(level);
  MaskRowKernel maskKernel = SelectMaskRowKernel(level, rule);
  RowKernel kernel = SelectRowKernel(level, rule);
  // Blends whose weight follows the mask value alone read the mask
  // picture directly, with no row of values between.
  MaskPictureKernel direct =
      kind == MaskKind::Window ? nullptr : SelectMaskPictureKernel(level, rule, weights);
  // Static per thread, so the row buffers keep their capacity from one call to the next.
  static thread_local std::vector<uint8_t> m;
  static thread_local std::vector<uint32_t> drawn;
  m.resize(static_cast<size_t>(w));
  if (kind == MaskKind::Window) drawn.resize(static_cast<size_t>(w));
  for (int64_t y = 0; y < t.b - t.t; ++y) {
    const uint32_t* sp = PixelAt(src, s.l, s.t + y);
    uint32_t* dp = PixelAt(dst, t.l, t.t + y);
    int64_t my = s.t + y + shiftY;
    int64_t mx0 = s.l + shiftX;
    // The part of this row that has mask pixels. With mx0 -3, w 10 and a mask 5 wide, it is
    // columns 0 to 5, so first is 3 and count is 5; source and target then both start 3 pixels in.
    Rect64 read = ClipToSurface({mx0, my, mx0 + w, my + 1}, mask);
    if (read.r <= read.l || read.b <= read.t) continue;  // mask value 0 throughout
    int first = static_cast<int>(read.l - mx0), count = static_cast<int>(read.r - read.l);
    if (direct) {
      direct(rule, weights, sp + first, dp + first, PixelAt(mask, read.l, my), count);
      continue;
    }
    maskValues(weights, PixelAt(mask, read.l, my), m.data(), count);
    if (kind == MaskKind::Window) {
      // The kernel blends the whole run in a copy of the target, and select then moves over just
      // the pixels whose mask value passes. With bounds 50, 100 and 200, values 50 to 99 and 200
      // upwards pass.
      std::copy(dp + first, dp + first + count, drawn.data());
      kernel(rule, sp + first, drawn.data(), count);
      select(m.data(), p[4], p[5], p[6], drawn.data(), dp + first, count);
    } else {
      maskKernel(rule, sp + first, dp + first, m.data(), count);
    }
  }
  return 1;
}

}  // namespace

int MaskBlendEffect(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
                    const int32_t*, int32_t sourceSurface, const BlitRect* sourceRect,
                    const BlitRect* sourceClip, const int32_t*, int32_t p0, int32_t, int32_t,
                    int32_t* params, const int32_t* addedColour, int32_t, uint32_t colourKey) {
  return MaskEffect(MaskKind::Blend, targetSurface, targetRect, targetClip, sourceSurface,
                    sourceRect, sourceClip, p0, params, addedColour, colourKey);
}

int MaskWindowEffect(int32_t targetSurface, const BlitRect* targetRect,
                     const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                     const BlitRect* sourceRect, const BlitRect* sourceClip, const int32_t*,
                     int32_t p0, int32_t, int32_t, int32_t* params, const int32_t* addedColour,
                     int32_t, uint32_t colourKey) {
  return MaskEffect(MaskKind::Window, targetSurface, targetRect, targetClip, sourceSurface,
                    sourceRect, sourceClip, p0, params, addedColour, colourKey);
}

// Unlike the other two kinds, the mask position here does not depend on where the picture lies in
// its source surface.
int ShiftedMaskBlendEffect(int32_t targetSurface, const BlitRect* targetRect,
                           const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                           const BlitRect* sourceRect, const BlitRect* sourceClip,
                           const int32_t*, int32_t p0, int32_t, int32_t, int32_t* params,
                           const int32_t* addedColour, int32_t, uint32_t colourKey) {
  return MaskEffect(MaskKind::Shifted, targetSurface, targetRect, targetClip, sourceSurface,
                    sourceRect, sourceClip, p0, params, addedColour, colourKey);
}

}  // namespace kv
