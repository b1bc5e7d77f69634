// BlendBlit (one-to-one copy) and ScaledBlendBlit (nearest-sample 16.16
// stepping), both applying the shared pixel rule through a row kernel
// chosen once per call.
#include <algorithm>
#include <cstring>
#include <vector>

#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

int BlendBlit(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
              const int32_t*, int32_t sourceSurface, const BlitRect* sourceRect,
              const BlitRect* sourceClip, const int32_t*, int32_t, int32_t, int32_t, int32_t*,
              const int32_t* addedColour, int32_t, uint32_t colourKey) {
  if (!targetRect || !sourceRect) return 1;
  Rect64 s, t;
  if (!PlaceOneToOne(*targetRect, targetClip, *sourceRect, sourceClip, &s, &t)) return 1;

  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  // Never read or write outside the surfaces, whatever the caller passed.
  if (!ClipToSurfaces(src, dst, &s, &t)) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  const SimdLevel level = ActiveSimdLevel();
  int w = static_cast<int>(t.r - t.l);
  int h = static_cast<int>(t.b - t.t);
  const uint8_t* sp = reinterpret_cast<const uint8_t*>(PixelAt(src, s.l, s.t));
  uint8_t* dp = reinterpret_cast<uint8_t*>(PixelAt(dst, t.l, t.t));
  // Within one surface the rows go through the scalar rule, one pixel read
  // as each is drawn.
  const bool overlapping =
      Overlaps(SpanOf(src, s.l, s.t, s.r, s.b), SpanOf(dst, t.l, t.t, t.r, t.b));
  const bool plainCopy =
      !overlapping && !rule.useKey && !rule.tone && rule.opaque && rule.mode == 0;
  size_t rowBytes = static_cast<size_t>(w) * 4;
  size_t blockBytes = rowBytes * static_cast<size_t>(h);
  if (plainCopy && src.pitch == dst.pitch && static_cast<size_t>(src.pitch) == rowBytes &&
      (sp + blockBytes <= dp || dp + blockBytes <= sp)) {
    // Whole rows of separate buffers: one copy.
    std::memcpy(dp, sp, blockBytes);
    return 1;
  }
  if (!overlapping) {
    if (BlockKernel block = SelectBlockKernel(level, rule, w)) {
      block(rule, sp, src.pitch, dp, dst.pitch, w, h);
      return 1;
    }
  }
  RowKernel kernel =
      overlapping ? SelectScalarKernel(rule) : SelectRowKernel(level, rule);
  for (int y = 0; y < h; ++y) {
    kernel(rule, reinterpret_cast<const uint32_t*>(sp), reinterpret_cast<uint32_t*>(dp), w);
    sp += src.pitch;
    dp += dst.pitch;
  }
  return 1;
}

namespace {

// Source position of step i along one axis: from + sign * floor(i * |step| / 65536),
// which is where the 16.16 walk (whole step plus fraction carries) lands.
int64_t SampleAt(int64_t from, int sign, int64_t absStep, int64_t i) {
  __int128 off = (static_cast<__int128>(i) * absStep) >> 16;
  if (off > (static_cast<__int128>(1) << 40)) off = static_cast<__int128>(1) << 40;
  return from + sign * static_cast<int64_t>(off);
}

}  // namespace

int ScaledBlendBlit(int32_t targetSurface, const BlitRect* targetRect,
                    const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                    const BlitRect* sourceRect, const BlitRect*, const int32_t*, int32_t,
                    int32_t, int32_t, int32_t*, const int32_t* addedColour, int32_t,
                    uint32_t colourKey) {
  if (!targetRect || !sourceRect) return 1;
  Rect64 t = To64(*targetRect);
  Rect64 s = To64(*sourceRect);
  if (t.r <= t.l || t.b <= t.t) return 1;

  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;

  // Visible part: the clip (the surface itself when none is given) cut to
  // the target surface, so a huge zoom only walks what can be seen.
  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  int64_t x0 = std::max({t.l, clip.l, int64_t{0}});
  int64_t x1 = std::min({t.r, clip.r, static_cast<int64_t>(dst.width)});
  int64_t y0 = std::max({t.t, clip.t, int64_t{0}});
  int64_t y1 = std::min({t.b, clip.b, static_cast<int64_t>(dst.height)});
  if (x1 <= x0 || y1 <= y0) return 1;

  int64_t stepX = ((s.r - s.l) * 65536) / (t.r - t.l);
  int64_t stepY = ((s.b - s.t) * 65536) / (t.b - t.t);
  int signX = stepX < 0 ? -1 : 1;
  int signY = stepY < 0 ? -1 : 1;
  int64_t absX = stepX < 0 ? -stepX : stepX;
  int64_t absY = stepY < 0 ? -stepY : stepY;

  // Source column of every visible target column; samples that fall
  // outside the source surface are not drawn. The columns are monotonic,
  // so the drawable ones form one run.
  static thread_local std::vector<int32_t> cols;
  static thread_local std::vector<uint32_t> row;
  int n = static_cast<int>(x1 - x0);
  cols.resize(static_cast<size_t>(n));
  int first = n, last = -1;
  for (int k = 0; k < n; ++k) {
    int64_t c = SampleAt(s.l, signX, absX, x0 + k - t.l);
    bool ok = c >= 0 && c < src.width;
    cols[static_cast<size_t>(k)] = ok ? static_cast<int32_t>(c) : 0;
    if (ok) {
      if (first == n) first = k;
      last = k;
    }
  }
  if (last < first) return 1;
  int count = last - first + 1;
  const int32_t* cx = cols.data() + first;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  SimdLevel level = ActiveSimdLevel();
  RowKernel kernel = SelectRowKernel(level, rule);
  GatherFn gather = SelectGather(level);
  ReverseFn reverse = SelectReverse(level);
  bool plainCopy = !rule.useKey && !rule.tone && rule.opaque && rule.mode == 0;
  // One source pixel per target pixel along x: the run is read straight
  // (or backwards) instead of through the column table.
  enum { kGather, kForward, kBackward } fetch =
      absX != 65536 ? kGather : (signX > 0 ? kForward : kBackward);
  row.resize(static_cast<size_t>(count));

  int64_t srcLeft = std::min(cx[0], cx[count - 1]);
  int64_t srcRight = std::max(cx[0], cx[count - 1]) + 1;
  int64_t srcTop = std::clamp<int64_t>(std::min(SampleAt(s.t, signY, absY, y0 - t.t),
                                                SampleAt(s.t, signY, absY, y1 - 1 - t.t)),
                                       0, src.height - 1);
  int64_t srcBottom = std::clamp<int64_t>(std::max(SampleAt(s.t, signY, absY, y0 - t.t),
                                                   SampleAt(s.t, signY, absY, y1 - 1 - t.t)),
                                          0, src.height - 1) + 1;
  if (Overlaps(SpanOf(src, srcLeft, srcTop, srcRight, srcBottom),
               SpanOf(dst, x0 + first, y0, x0 + first + count, y1))) {
    // Within one surface: every pixel reads its source when it is drawn.
    for (int64_t y = y0; y < y1; ++y) {
      int64_t sy = SampleAt(s.t, signY, absY, y - t.t);
      if (sy < 0 || sy >= src.height) continue;
      const uint32_t* srow = PixelAt(src, 0, sy);
      uint32_t* drow = PixelAt(dst, x0 + first, y);
      for (int k = 0; k < count; ++k) drow[k] = ReferencePixel(rule, srow[cx[k]], drow[k]);
    }
    return 1;
  }

  int64_t prevSrcRow = -1;
  uint32_t* prevDst = nullptr;
  for (int64_t y = y0; y < y1; ++y) {
    int64_t sy = SampleAt(s.t, signY, absY, y - t.t);
    if (sy < 0 || sy >= src.height) continue;
    const uint32_t* srow = PixelAt(src, 0, sy);
    uint32_t* drow = PixelAt(dst, x0 + first, y);
    if (plainCopy) {
      if (sy == prevSrcRow && prevDst) {
        std::memcpy(drow, prevDst, static_cast<size_t>(count) * 4);
      } else if (fetch == kForward) {
        std::memmove(drow, srow + cx[0], static_cast<size_t>(count) * 4);
      } else if (fetch == kBackward) {
        reverse(srow + cx[0], drow, count);
      } else {
        gather(srow, cx, drow, count);
      }
      prevDst = drow;
    } else if (fetch == kForward) {
      kernel(rule, srow + cx[0], drow, count);
    } else {
      if (sy != prevSrcRow) {
        if (fetch == kBackward)
          reverse(srow + cx[0], row.data(), count);
        else
          gather(srow, cx, row.data(), count);
      }
      kernel(rule, row.data(), drow, count);
    }
    prevSrcRow = sy;
  }
  return 1;
}

}  // namespace kv
