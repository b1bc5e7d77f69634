// Draw effects 0 and 1: a rectangle of one colour blended onto the target,
// and a picture whose lines are shifted by two sine waves.
#include "app/random.h"
#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

int ColourFillEffect(int32_t targetSurface, const BlitRect* targetRect,
                     const BlitRect* targetClip, const int32_t*, int32_t, const BlitRect* sourceRect,
                     const BlitRect*, const int32_t*, int32_t, int32_t, int32_t, int32_t* params,
                     const int32_t* addedColour, int32_t, uint32_t) {
  if (!targetRect || !sourceRect) return 1;
  Rect64 t = {targetRect->left, targetRect->top,
              targetRect->left + (int64_t{sourceRect->right} - sourceRect->left),
              targetRect->top + (int64_t{sourceRect->bottom} - sourceRect->top)};
  Rect64 unused = t;
  if (targetClip && !ClipPair(unused, t, To64(*targetClip))) return 1;
  BlitSurface dst;
  if (!LockSurface(targetSurface, &dst)) return 0;
  if (!ClipPair(unused, t, {0, 0, dst.width, dst.height})) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, kNoColourKey);
  rule.weight = WeightRule::Fill;
  // The colour goes through the tone step once; the rows then blend c'.
  uint32_t colour = ReferenceTone(rule, params ? static_cast<uint32_t>(params[0]) : 0u);
  rule.tone = false;
  int w = static_cast<int>(t.r - t.l);
  FillKernel fill = SelectFillKernel(ActiveSimdLevel());
  for (int64_t y = t.t; y < t.b; ++y) fill(rule, colour, PixelAt(dst, t.l, y), w);
  return 1;
}

namespace {

// (SinFixed(phase) * amplitude) >> 16 with the product wrapping in 32 bits.
int32_t WaveShift(uint32_t phase, int32_t amplitude) {
  uint32_t product = static_cast<uint32_t>(SinFixed(static_cast<int32_t>(phase))) *
                     static_cast<uint32_t>(amplitude);
  return static_cast<int32_t>(product) >> 16;
}

}  // namespace

int SineWaveEffect(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
                   const int32_t*, int32_t sourceSurface, const BlitRect* sourceRect,
                   const BlitRect* sourceClip, const int32_t*, int32_t, int32_t, int32_t,
                   int32_t* params, const int32_t* addedColour, int32_t, uint32_t colourKey) {
  if (!targetRect || !sourceRect) return 1;
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  int32_t p[6] = {0, 0, 0, 0, 0, 0};
  if (params)
    for (int k = 0; k < 6; ++k) p[k] = params[k];
  const Rect64 sr = To64(*sourceRect);
  const Rect64 t = {targetRect->left, targetRect->top, targetRect->left + (sr.r - sr.l),
                    targetRect->top + (sr.b - sr.t)};
  const Rect64 sc = To64(sourceClip ? *sourceClip : *sourceRect);
  // Drawing never leaves the target surface, with or without a clip.
  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  clip = ClipToSurface(clip, dst);

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  // Within one surface every pixel must see the ones already drawn.
  RowKernel kernel = src.pixels == dst.pixels ? SelectScalarKernel(rule)
                                              : SelectRowKernel(ActiveSimdLevel(), rule);
  uint32_t phaseX = static_cast<uint32_t>(p[1]);
  uint32_t phaseY = static_cast<uint32_t>(p[4]);
  int64_t y = t.t;
  if (clip.t > y && t.b > y) {
    // Lines above the clip still advance both waves.
    uint32_t skipped = static_cast<uint32_t>(std::min(clip.t, t.b) - y);
    phaseX += static_cast<uint32_t>(p[2]) * skipped;
    phaseY += static_cast<uint32_t>(p[5]) * skipped;
    y = std::min(clip.t, t.b);
  }
  for (; y < t.b && y < clip.b; ++y) {
    int32_t dx = WaveShift(phaseX, p[0]);
    int32_t dy = WaveShift(phaseY, p[3]);
    phaseX += static_cast<uint32_t>(p[2]);
    phaseY += static_cast<uint32_t>(p[5]);
    int64_t r = sr.t + (y - t.t) - dy;
    r = std::min(std::max(r, sc.t), sc.b - 1);
    // Target column x shows source column sr.l + (x - left); the columns
    // drawn are those inside the clip whose source lies on the surface.
    int64_t left = t.l + dx;
    Rect64 read = ClipToSurface({sr.l, r, sr.l + (t.r - t.l), r + 1}, src);
    int64_t x0 = std::max({left, clip.l, read.l - sr.l + left});
    int64_t x1 = std::min({t.r + dx, clip.r, read.r - sr.l + left});
    if (read.b <= read.t || x1 <= x0) continue;
    kernel(rule, PixelAt(src, sr.l + (x0 - left), r), PixelAt(dst, x0, y),
           static_cast<int>(x1 - x0));
  }
  return 1;
}

}  // namespace kv
