// Placement, clipping and surface helpers shared by the blit routines of
// this folder (not used outside the renderer).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "render/render.h"

namespace kv {

struct Rect64 {
  int64_t l, t, r, b;
};

inline Rect64 To64(const BlitRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Moves each edge of rect that lies outside clip onto it and the same edge
// of other by the same amount; true when rect is left non-empty.
inline bool ClipPair(Rect64& other, Rect64& rect, const Rect64& clip) {
  if (rect.l < clip.l) {
    other.l += clip.l - rect.l;
    rect.l = clip.l;
  }
  if (rect.t < clip.t) {
    other.t += clip.t - rect.t;
    rect.t = clip.t;
  }
  if (rect.r > clip.r) {
    other.r += clip.r - rect.r;
    rect.r = clip.r;
  }
  if (rect.b > clip.b) {
    other.b += clip.b - rect.b;
    rect.b = clip.b;
  }
  return rect.r > rect.l && rect.b > rect.t;
}

// The part of a read of rect that lies on the surface (possibly empty:
// r <= l or b <= t). Every effect cuts its reads with it, so nothing
// outside a surface is ever read.
inline Rect64 ClipToSurface(const Rect64& read, const BlitSurface& s) {
  return {std::max<int64_t>(read.l, 0), std::max<int64_t>(read.t, 0),
          std::min<int64_t>(read.r, s.width), std::min<int64_t>(read.b, s.height)};
}

inline bool LockSurface(int32_t number, BlitSurface* out) {
  BlitSurfaceLocker lock = GetBlitSurfaceLocker();
  return lock && lock(number, out) && out->pixels;
}

inline bool LockPair(int32_t sourceSurface, int32_t targetSurface, BlitSurface* src,
                     BlitSurface* dst) {
  return LockSurface(sourceSurface, src) && LockSurface(targetSurface, dst);
}

inline uint32_t* PixelAt(const BlitSurface& s, int64_t x, int64_t y) {
  return reinterpret_cast<uint32_t*>(s.pixels + y * s.pitch + x * 4);
}

// Byte span [first, last) of the rows y0..y1-1, columns x0..x1-1.
struct Span {
  const uint8_t* first;
  const uint8_t* last;
};
inline Span SpanOf(const BlitSurface& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const uint8_t* a = s.pixels + y0 * s.pitch + x0 * 4;
  const uint8_t* b = s.pixels + (y1 - 1) * s.pitch + x1 * 4;
  if (s.pitch < 0) std::swap(a, b);
  return {a, b};
}
// A draw within one surface whose source and target areas share pixels:
// it must see the pixels it has already written, one at a time in row
// order, so it runs the plain per-pixel loop.
inline bool Overlaps(const Span& a, const Span& b) {
  return a.first < b.last && b.first < a.last;
}

// BlendBlit's placement: target at (target left, top) with the source's
// size, cut to the source clip, then the target clip (each moving the
// other rectangle's edges along), then to both surfaces. False when
// nothing is left to draw.
inline bool PlaceOneToOne(const BlitRect& targetRect, const BlitRect* targetClip,
                          const BlitRect& sourceRect, const BlitRect* sourceClip, Rect64* s,
                          Rect64* t) {
  *s = To64(sourceRect);
  *t = {targetRect.left, targetRect.top, targetRect.left + (s->r - s->l),
        targetRect.top + (s->b - s->t)};
  if (sourceClip && !ClipPair(*t, *s, To64(*sourceClip))) return false;
  if (targetClip && !ClipPair(*s, *t, To64(*targetClip))) return false;
  return true;
}
inline bool ClipToSurfaces(const BlitSurface& src, const BlitSurface& dst, Rect64* s,
                           Rect64* t) {
  return ClipPair(*t, *s, {0, 0, src.width, src.height}) &&
         ClipPair(*s, *t, {0, 0, dst.width, dst.height});
}

// Zoom 1.0 compared as the bit pattern of the single-precision value.
inline bool IsExactlyOne(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits == 0x3f800000u;
}

// trunc(a * z) in double, limited to the int32 range (0 for NaN).
inline int64_t TruncProduct(double a, double z) {
  double v = a * z;
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}

inline int32_t ToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace kv
