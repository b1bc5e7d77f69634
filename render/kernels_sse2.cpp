// SSE2 row kernels: four pixels at a time as eight 16-bit lanes per half.
#include <cstring>

#include "render/pixel_rule.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#define KV_SSE2 __attribute__((target("sse2")))

namespace kv {
namespace {

KV_SSE2 inline __m128i ToneLanes(__m128i x, __m128i mul, __m128i add, __m128i zero,
                                 __m128i c255) {
  x = _mm_srli_epi16(_mm_mullo_epi16(x, mul), 7);
  x = _mm_adds_epi16(x, add);
  return _mm_min_epi16(_mm_max_epi16(x, zero), c255);
}

KV_SSE2 inline __m128i BroadcastAlpha(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
}

void CopyRow(const PixelRule&, const uint32_t* src, uint32_t* dst, int n) {
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n) * 4);
}

template <bool KEY, bool TONE, bool OPAQUE, int MODE>
KV_SSE2 void RowSse2(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i keyv = _mm_set1_epi32(static_cast<int>(r.key));
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i mulv = _mm_setr_epi16(r.mul[0], r.mul[1], r.mul[2], r.mul[3], r.mul[0],
                                      r.mul[1], r.mul[2], r.mul[3]);
  const __m128i addv = _mm_setr_epi16(r.add[0], r.add[1], r.add[2], r.add[3], r.add[0],
                                      r.add[1], r.add[2], r.add[3]);
  const __m128i a1v = _mm_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const int om1 = (r.alpha + 1) >> 1;
  const __m128i m1c = _mm_set1_epi16(static_cast<int16_t>(om1));
  const __m128i m2c = _mm_set1_epi16(static_cast<int16_t>(128 - om1));

  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i keep = zero;
    if constexpr (KEY) {
      keep = _mm_cmpeq_epi32(s, keyv);
      if (_mm_movemask_epi8(keep) == 0xffff) continue;
    }
    __m128i slo, shi;
    __m128i sp = s;
    if constexpr (TONE) {
      slo = ToneLanes(_mm_unpacklo_epi8(s, zero), mulv, addv, zero, c255);
      shi = ToneLanes(_mm_unpackhi_epi8(s, zero), mulv, addv, zero, c255);
      sp = _mm_packus_epi16(slo, shi);
    }
    // Per-pixel alpha: blocks wholly clear (and, plain, wholly opaque) are
    // settled before any arithmetic.
    bool settled = false;
    if constexpr (!OPAQUE) {
      __m128i aw = _mm_and_si128(sp, alphaMask);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, zero)) == 0xffff) continue;
      if constexpr (MODE == 0)
        settled = _mm_movemask_epi8(_mm_cmpeq_epi32(aw, alphaMask)) == 0xffff;
    }
    __m128i d = zero;
    if (KEY || (!(OPAQUE && MODE == 0) && !settled))
      d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i res = sp;
    if constexpr (!(OPAQUE && MODE == 0)) {
      if (!settled) {
        if constexpr (!TONE) {
          slo = _mm_unpacklo_epi8(s, zero);
          shi = _mm_unpackhi_epi8(s, zero);
        }
        __m128i m1lo = m1c, m1hi = m1c, m2lo = m2c, m2hi = m2c;
        if constexpr (!OPAQUE) {
          __m128i flo = BroadcastAlpha(slo);
          __m128i fhi = BroadcastAlpha(shi);
          if constexpr (MODE != 0) {
            flo = _mm_srli_epi16(_mm_subs_epu16(_mm_mullo_epi16(flo, a1v), one), 8);
            fhi = _mm_srli_epi16(_mm_subs_epu16(_mm_mullo_epi16(fhi, a1v), one), 8);
          }
          m1lo = _mm_srli_epi16(_mm_add_epi16(flo, one), 1);
          m1hi = _mm_srli_epi16(_mm_add_epi16(fhi, one), 1);
          m2lo = _mm_sub_epi16(c128, m1lo);
          m2hi = _mm_sub_epi16(c128, m1hi);
        }
        __m128i dlo = _mm_unpacklo_epi8(d, zero);
        __m128i dhi = _mm_unpackhi_epi8(d, zero);
        __m128i xlo = _mm_srli_epi16(_mm_mullo_epi16(slo, m1lo), 7);
        __m128i xhi = _mm_srli_epi16(_mm_mullo_epi16(shi, m1hi), 7);
        __m128i rlo, rhi;
        if constexpr (MODE <= 1) {
          rlo = _mm_add_epi16(xlo, _mm_srli_epi16(_mm_mullo_epi16(dlo, m2lo), 7));
          rhi = _mm_add_epi16(xhi, _mm_srli_epi16(_mm_mullo_epi16(dhi, m2hi), 7));
        } else if constexpr (MODE == 2) {
          rlo = _mm_add_epi16(dlo, xlo);
          rhi = _mm_add_epi16(dhi, xhi);
        } else {
          rlo = _mm_sub_epi16(dlo, xlo);
          rhi = _mm_sub_epi16(dhi, xhi);
        }
        res = _mm_packus_epi16(rlo, rhi);
      }
    }
    if constexpr (KEY) res = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, res));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), res);
  }
  for (; i < n; ++i) dst[i] = ReferencePixel(r, src[i], dst[i]);
}

template <bool KEY, bool TONE, bool OPAQUE>
RowKernel PickMode(int mode) {
  switch (mode) {
    case 1: return RowSse2<KEY, TONE, OPAQUE, 1>;
    case 2: return RowSse2<KEY, TONE, OPAQUE, 2>;
    case 3: return RowSse2<KEY, TONE, OPAQUE, 3>;
    default: return RowSse2<KEY, TONE, OPAQUE, 0>;
  }
}

template <bool KEY, bool TONE>
RowKernel PickOpaque(const PixelRule& r) {
  return r.opaque ? PickMode<KEY, TONE, true>(r.mode) : PickMode<KEY, TONE, false>(r.mode);
}

}  // namespace

KV_SSE2 void ReverseSse2(const uint32_t* last, uint32_t* out, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - k - 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi32(v, 0x1B));
  }
  for (; k < n; ++k) out[k] = last[-k];
}

RowKernel SelectSse2Kernel(const PixelRule& r) {
  if (!r.useKey && !r.tone && r.opaque && r.mode == 0) return CopyRow;
  if (r.useKey) return r.tone ? PickOpaque<true, true>(r) : PickOpaque<true, false>(r);
  return r.tone ? PickOpaque<false, true>(r) : PickOpaque<false, false>(r);
}

}  // namespace kv

#else

namespace kv {
RowKernel SelectSse2Kernel(const PixelRule& r) { return SelectScalarKernel(r); }
void ReverseSse2(const uint32_t* last, uint32_t* out, int n) { ReverseScalar(last, out, n); }
}  // namespace kv

#endif
