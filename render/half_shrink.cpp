// Draw effect 17: the 2:1 shrink of text drawn at double size. Every
// target pixel is the mean of a 2 x 2 source block; keyed block pixels
// are replaced by the target pixel, so text edges blend into what lies
// underneath.
#include <emmintrin.h>

#include <algorithm>

#include "render/render.h"

namespace kv {

namespace {

const int32_t* g_smoothOff = nullptr;

struct Range {
  int64_t l, t, r, b;
  bool Empty() const { return r <= l || b <= t; }
};

// Sum of the kept block pixels plus (4 - kept) copies of the target,
// each lane shifted down by 2.
inline uint32_t ShrinkPixel(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t target,
                            uint32_t key) {
  uint32_t px[4] = {a | 0xff000000u, b | 0xff000000u, c | 0xff000000u, d | 0xff000000u};
  uint32_t lo = 0, hi = 0;  // lanes b,r and g,a as 16-bit pairs
  int kept = 0;
  for (uint32_t p : px) {
    if (p == key) continue;
    ++kept;
    lo += p & 0x00ff00ffu;
    hi += (p >> 8) & 0x00ff00ffu;
  }
  if (kept == 0) return target;
  uint32_t rest = static_cast<uint32_t>(4 - kept);
  lo += (target & 0x00ff00ffu) * rest;
  hi += ((target >> 8) & 0x00ff00ffu) * rest;
  return ((lo >> 2) & 0x00ff00ffu) | (((hi >> 2) & 0x00ff00ffu) << 8);
}

// Two target pixels from four pixels of each source row, SSE2.
inline __m128i ShrinkPair(__m128i top, __m128i bottom, __m128i target, __m128i key) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i zero = _mm_setzero_si128();
  top = _mm_or_si128(top, alpha);
  bottom = _mm_or_si128(bottom, alpha);
  __m128i mt = _mm_cmpeq_epi32(top, key);
  __m128i mb = _mm_cmpeq_epi32(bottom, key);
  top = _mm_andnot_si128(mt, top);
  bottom = _mm_andnot_si128(mb, bottom);
  // 16-bit lanes: columns 0,1 (first pixel) and 2,3 (second pixel).
  __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  s01 = _mm_add_epi16(s01, _mm_srli_si128(s01, 8));
  s23 = _mm_add_epi16(s23, _mm_srli_si128(s23, 8));
  __m128i sums = _mm_unpacklo_epi64(s01, s23);
  // Keyed pixels per target pixel (the masks count -1 each).
  __m128i k = _mm_add_epi32(mt, mb);
  k = _mm_add_epi32(k, _mm_srli_epi64(k, 32));
  k = _mm_sub_epi32(zero, k);
  k = _mm_shuffle_epi32(k, _MM_SHUFFLE(2, 2, 0, 0));
  k = _mm_or_si128(k, _mm_slli_epi32(k, 16));
  __m128i t16 = _mm_unpacklo_epi8(target, zero);
  sums = _mm_add_epi16(sums, _mm_mullo_epi16(t16, k));
  sums = _mm_srli_epi16(sums, 2);
  return _mm_packus_epi16(sums, zero);
}

}  // namespace

void SetHalfShrinkSmoothOffSwitch(const int32_t* smoothOff) { g_smoothOff = smoothOff; }

int HalfShrinkEffect(int32_t targetSurface, const BlitRect* targetRect,
                     const BlitRect* targetClip, const int32_t* inverseFactors,
                     int32_t sourceSurface, const BlitRect* sourceRect,
                     const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                     int32_t zero1, int32_t zero2, int32_t* params,
                     const int32_t* addedColour, int32_t zero3, uint32_t colourKey) {
  if (!targetRect || !sourceRect) return 1;
  BlitSurfaceLocker lock = GetBlitSurfaceLocker();
  BlitSurface src, dst;
  if (!lock || !lock(sourceSurface, &src) || !src.pixels) return 0;
  if (!lock(targetSurface, &dst) || !dst.pixels) return 0;

  const int64_t sl = sourceRect->left, st = sourceRect->top;
  const int64_t hw = (int64_t{sourceRect->right} - sl) / 2;
  const int64_t hh = (int64_t{sourceRect->bottom} - st) / 2;

  if (g_smoothOff && *g_smoothOff != 0) {
    BlitRect quarter{sourceRect->left, sourceRect->top, static_cast<int32_t>(sl + hw),
                     static_cast<int32_t>(st + hh)};
    BlitRect target{targetRect->left, targetRect->top, static_cast<int32_t>(targetRect->left + hw),
                    static_cast<int32_t>(targetRect->top + hh)};
    return BlendBlit(targetSurface, &target, targetClip, inverseFactors, sourceSurface, &quarter,
                     sourceClip, multipliers, p0, zero1, zero2, params, addedColour, zero3,
                     colourKey);
  }
  if (hw <= 0 || hh <= 0) return 1;

  // H counts half-size pixels from the source rectangle's corner; T is
  // where they land. Every clip moves both alike.
  Range h{0, 0, hw, hh};
  Range t{targetRect->left, targetRect->top, targetRect->left + hw, targetRect->top + hh};
  auto clipSource = [&](int64_t cl, int64_t ct, int64_t cr, int64_t cb) {
    // Half pixel u reads source columns sl + 2u and sl + 2u + 1.
    int64_t ul = cl - sl <= 0 ? 0 : (cl - sl + 1) / 2;
    int64_t vt = ct - st <= 0 ? 0 : (ct - st + 1) / 2;
    int64_t ur = cr - sl <= 0 ? 0 : (cr - sl) / 2;
    int64_t vb = cb - st <= 0 ? 0 : (cb - st) / 2;
    if (cr - sl <= 0) ur = -1;
    if (cb - st <= 0) vb = -1;
    if (h.l < ul) { t.l += ul - h.l; h.l = ul; }
    if (h.t < vt) { t.t += vt - h.t; h.t = vt; }
    if (h.r > ur) { t.r -= h.r - ur; h.r = ur; }
    if (h.b > vb) { t.b -= h.b - vb; h.b = vb; }
  };
  auto clipTarget = [&](int64_t cl, int64_t ct, int64_t cr, int64_t cb) {
    if (t.l < cl) { h.l += cl - t.l; t.l = cl; }
    if (t.t < ct) { h.t += ct - t.t; t.t = ct; }
    if (t.r > cr) { h.r -= t.r - cr; t.r = cr; }
    if (t.b > cb) { h.b -= t.b - cb; t.b = cb; }
  };
  if (sourceClip) clipSource(sourceClip->left, sourceClip->top, sourceClip->right, sourceClip->bottom);
  if (targetClip) clipTarget(targetClip->left, targetClip->top, targetClip->right, targetClip->bottom);
  // Never read or write outside the surfaces, whatever the caller passed.
  clipSource(0, 0, src.width, src.height);
  clipTarget(0, 0, dst.width, dst.height);
  if (h.Empty() || t.Empty()) return 1;

  const int w = static_cast<int>(t.r - t.l);
  const int rows = static_cast<int>(t.b - t.t);
  const __m128i key = _mm_set1_epi32(static_cast<int>(colourKey));
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s0 = src.pixels + (st + 2 * (h.t + y)) * src.pitch + (sl + 2 * h.l) * 4;
    const uint32_t* a = reinterpret_cast<const uint32_t*>(s0);
    const uint32_t* b = reinterpret_cast<const uint32_t*>(s0 + src.pitch);
    uint32_t* d = reinterpret_cast<uint32_t*>(dst.pixels + (t.t + y) * dst.pitch + t.l * 4);
    int x = 0;
    for (; x + 2 <= w; x += 2) {
      __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
      __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
      __m128i target = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), ShrinkPair(top, bottom, target, key));
    }
    for (; x < w; ++x) d[x] = ShrinkPixel(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1], d[x], colourKey);
  }
  return 1;
}

}  // namespace kv
