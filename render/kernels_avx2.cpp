// AVX2 row kernels: eight pixels at a time, the SSE2 scheme on 256-bit
// registers (unpack and pack work per 128-bit half, which keeps pixel order).
#include <cstring>

#include "render/pixel_rule.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KV_AVX2 __attribute__((target("avx2")))

namespace kv {
namespace {

#define M4(a) a[0], a[1], a[2], a[3]

KV_AVX2 inline __m256i ToneLanes(__m256i x, __m256i mul, __m256i add, __m256i zero,
                                 __m256i c255) {
  x = _mm256_srli_epi16(_mm256_mullo_epi16(x, mul), 7);
  x = _mm256_adds_epi16(x, add);
  return _mm256_min_epi16(_mm256_max_epi16(x, zero), c255);
}

// Copies each pixel's 16-bit alpha lane over its four lanes (one byte
// shuffle instead of two word shuffles).
KV_AVX2 inline __m256i BroadcastAlpha(__m256i x) {
  const __m256i pick = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                        6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  return _mm256_shuffle_epi8(x, pick);
}

void CopyRow(const PixelRule&, const uint32_t* src, uint32_t* dst, int n) {
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n) * 4);
}

template <bool KEY, bool TONE, bool OPAQUE, int MODE>
KV_AVX2 void RowAvx2(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i keyv = _mm256_set1_epi32(static_cast<int>(r.key));
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  const __m256i mulv = _mm256_setr_epi16(M4(r.mul), M4(r.mul), M4(r.mul), M4(r.mul));
  const __m256i addv = _mm256_setr_epi16(M4(r.add), M4(r.add), M4(r.add), M4(r.add));
  const __m256i a1v = _mm256_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const int om1 = (r.alpha + 1) >> 1;
  const __m256i m1c = _mm256_set1_epi16(static_cast<int16_t>(om1));
  const __m256i m2c = _mm256_set1_epi16(static_cast<int16_t>(128 - om1));

  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i keep = zero;
    if constexpr (KEY) {
      keep = _mm256_cmpeq_epi32(s, keyv);
      if (_mm256_movemask_epi8(keep) == -1) continue;
    }
    __m256i slo, shi;
    __m256i sp = s;
    if constexpr (TONE) {
      slo = ToneLanes(_mm256_unpacklo_epi8(s, zero), mulv, addv, zero, c255);
      shi = ToneLanes(_mm256_unpackhi_epi8(s, zero), mulv, addv, zero, c255);
      sp = _mm256_packus_epi16(slo, shi);
    }
    // Per-pixel alpha: blocks wholly clear (and, plain, wholly opaque) are
    // settled before any arithmetic.
    bool settled = false;
    if constexpr (!OPAQUE) {
      __m256i aw = _mm256_and_si256(sp, alphaMask);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(aw, zero)) == -1) continue;
      if constexpr (MODE == 0)
        settled = _mm256_movemask_epi8(_mm256_cmpeq_epi32(aw, alphaMask)) == -1;
    }
    __m256i d = zero;
    if (KEY || (!(OPAQUE && MODE == 0) && !settled))
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i res = sp;
    if constexpr (!(OPAQUE && MODE == 0)) {
      if (!settled) {
        if constexpr (!TONE) {
          slo = _mm256_unpacklo_epi8(s, zero);
          shi = _mm256_unpackhi_epi8(s, zero);
        }
        __m256i m1lo = m1c, m1hi = m1c, m2lo = m2c, m2hi = m2c;
        if constexpr (!OPAQUE) {
          __m256i flo = BroadcastAlpha(slo);
          __m256i fhi = BroadcastAlpha(shi);
          if constexpr (MODE != 0) {
            flo = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(flo, a1v), one), 8);
            fhi = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(fhi, a1v), one), 8);
          }
          m1lo = _mm256_srli_epi16(_mm256_add_epi16(flo, one), 1);
          m1hi = _mm256_srli_epi16(_mm256_add_epi16(fhi, one), 1);
          m2lo = _mm256_sub_epi16(c128, m1lo);
          m2hi = _mm256_sub_epi16(c128, m1hi);
        }
        __m256i dlo = _mm256_unpacklo_epi8(d, zero);
        __m256i dhi = _mm256_unpackhi_epi8(d, zero);
        __m256i xlo = _mm256_srli_epi16(_mm256_mullo_epi16(slo, m1lo), 7);
        __m256i xhi = _mm256_srli_epi16(_mm256_mullo_epi16(shi, m1hi), 7);
        __m256i rlo, rhi;
        if constexpr (MODE <= 1) {
          rlo = _mm256_add_epi16(xlo, _mm256_srli_epi16(_mm256_mullo_epi16(dlo, m2lo), 7));
          rhi = _mm256_add_epi16(xhi, _mm256_srli_epi16(_mm256_mullo_epi16(dhi, m2hi), 7));
        } else if constexpr (MODE == 2) {
          rlo = _mm256_add_epi16(dlo, xlo);
          rhi = _mm256_add_epi16(dhi, xhi);
        } else {
          rlo = _mm256_sub_epi16(dlo, xlo);
          rhi = _mm256_sub_epi16(dhi, xhi);
        }
        res = _mm256_packus_epi16(rlo, rhi);
      }
    }
    if constexpr (KEY) res = _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, res));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), res);
  }
  for (; i < n; ++i) dst[i] = ReferencePixel(r, src[i], dst[i]);
}

template <bool KEY, bool TONE, bool OPAQUE>
RowKernel PickMode(int mode) {
  switch (mode) {
    case 1: return RowAvx2<KEY, TONE, OPAQUE, 1>;
    case 2: return RowAvx2<KEY, TONE, OPAQUE, 2>;
    case 3: return RowAvx2<KEY, TONE, OPAQUE, 3>;
    default: return RowAvx2<KEY, TONE, OPAQUE, 0>;
  }
}

template <bool KEY, bool TONE>
RowKernel PickOpaque(const PixelRule& r) {
  return r.opaque ? PickMode<KEY, TONE, true>(r.mode) : PickMode<KEY, TONE, false>(r.mode);
}

}  // namespace

KV_AVX2 void ReverseAvx2(const uint32_t* last, uint32_t* out, int n) {
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last - k - 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(v, rev));
  }
  for (; k < n; ++k) out[k] = last[-k];
}

RowKernel SelectAvx2Kernel(const PixelRule& r) {
  if (!r.useKey && !r.tone && r.opaque && r.mode == 0) return CopyRow;
  if (r.useKey) return r.tone ? PickOpaque<true, true>(r) : PickOpaque<true, false>(r);
  return r.tone ? PickOpaque<false, true>(r) : PickOpaque<false, false>(r);
}

}  // namespace kv

#else

namespace kv {
RowKernel SelectAvx2Kernel(const PixelRule& r) { return SelectScalarKernel(r); }
void ReverseAvx2(const uint32_t* last, uint32_t* out, int n) { ReverseScalar(last, out, n); }
}  // namespace kv

#endif
