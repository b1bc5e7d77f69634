// AVX2 row kernels: eight pixels at a time, the SSE2 scheme on 256-bit
// registers (unpack and pack work per 128-bit half, which keeps pixel order).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "render/pixel_rule.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KV_AVX2 __attribute__((target("avx2")))

// The shared blur scheme compiled for AVX2, so its steps go in line (the
// headers it includes are in already, outside the target).
#pragma GCC push_options
#pragma GCC target("avx2")
#include "render/blur_lanes.h"
#pragma GCC pop_options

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

// Weight rules of the kernel template: BlendBlit's, the unbiased one of
// the fill and the blur, and the mask's.
enum Policy { kBlend = 0, kUnbiased = 1, kMask = 2 };

// Mask values of eight pixels spread over their lanes in the order the
// in-lane unpacks give: lo holds pixels 0, 1, 4 and 5, hi 2, 3, 6 and 7.
KV_AVX2 inline void SpreadMask(const uint8_t* m, __m256i* lo, __m256i* hi) {
  __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m)));
  __m256i w = _mm256_or_si256(v, _mm256_slli_epi32(v, 16));
  *lo = _mm256_unpacklo_epi32(w, w);
  *hi = _mm256_unpackhi_epi32(w, w);
}

// Mask 255 at alpha 255: f = 254 in every lane, (x * 127) >> 7 =
// x - (x > 0) - (x > 128) on bytes, and the target adds its top bit.
// The SSE2 form: with a = x - (x > 0), x > 128 is a's top bit.
template <int MODE>
KV_AVX2 inline __m256i Saturated254(__m256i sp, __m256i d, __m256i zero, __m256i ones8) {
  const __m256i a = _mm256_subs_epu8(sp, ones8);
  const __m256i x = _mm256_add_epi8(a, _mm256_cmpgt_epi8(zero, a));
  if constexpr (MODE <= 1) return _mm256_sub_epi8(x, _mm256_cmpgt_epi8(zero, d));
  if constexpr (MODE == 2) return _mm256_adds_epu8(d, x);
  return _mm256_subs_epu8(d, x);
}

template <int POLICY, bool KEY, bool TONE, bool OPAQUE, int MODE>
KV_AVX2 void RowAvx2(const PixelRule& r, const uint32_t* src, uint32_t* dst, const uint8_t* mask,
                     int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
    const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i keyv = _mm256_set1_epi32(static_cast<int>(r.key));
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  const __m256i mulv = _mm256_setr_epi16(M4(r.mul), M4(r.mul), M4(r.mul), M4(r.mul));
  const __m256i addv = _mm256_setr_epi16(M4(r.add), M4(r.add), M4(r.add), M4(r.add));
  const __m256i a1v = _mm256_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const int om1 = (r.alpha + 1) >> 1;
  // Weights are kept doubled (2 m, 256 - 2 m): the high half of the
  // product with a byte in the high half of its lane is (x * m) >> 7.
  const __m256i m1c = _mm256_set1_epi16(static_cast<int16_t>(2 * om1));
  const __m256i m2c = _mm256_set1_epi16(static_cast<int16_t>(256 - 2 * om1));
  const __m256i c256 = _mm256_set1_epi16(256);
  const __m256i evens = _mm256_set1_epi16(-2);

  // Opaque mask blocks: the last weights, and the saturated case.
  const bool full254 = r.alpha == 255;
  const __m256i ones8 = _mm256_set1_epi8(1);
  uint64_t lastMask = 0;
  __m256i last1lo = zero, last1hi = zero, last2lo = zero, last2hi = zero;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight = 0;
    if constexpr (POLICY == kMask) {
      std::memcpy(&eight, mask + i, sizeof eight);
      if (eight == 0) continue;  // mask value 0 keeps the target
    }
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
    if constexpr (POLICY == kMask && OPAQUE) {
      if (full254 && eight == ~uint64_t{0}) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i res = Saturated254<MODE>(sp, d, zero, ones8);
        if constexpr (KEY) res = _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, res));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), res);
        if constexpr (!KEY && !TONE) {
          // Saturated mask values come in runs: sixteen pixels a step while they last.
          for (i += 8; i + 16 <= n; i += 16) {
            uint64_t m0, m1;
            std::memcpy(&m0, mask + i, sizeof m0);
            std::memcpy(&m1, mask + i + 8, sizeof m1);
            if ((m0 & m1) != ~uint64_t{0}) break;
            __m256i* p = reinterpret_cast<__m256i*>(dst + i);
            const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
            const __m256i d0 = _mm256_loadu_si256(p), d1 = _mm256_loadu_si256(p + 1);
            _mm256_storeu_si256(p, Saturated254<MODE>(s0, d0, zero, ones8));
            _mm256_storeu_si256(p + 1, Saturated254<MODE>(s1, d1, zero, ones8));
          }
          i -= 8;  // the loop's step comes next
        }
        continue;
      }
    }
    // Weights from the alpha byte: blocks wholly clear (and, plain, wholly
    // opaque) are settled before any arithmetic.
    bool settled = false;
    if constexpr (!OPAQUE) {
      __m256i aw = _mm256_and_si256(sp, alphaMask);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(aw, zero)) == -1) continue;
      if constexpr (MODE == 0 && POLICY != kMask)
        settled = _mm256_movemask_epi8(_mm256_cmpeq_epi32(aw, alphaMask)) == -1;
    }
    constexpr bool kCopies = OPAQUE && MODE == 0 && POLICY == kBlend;
    __m256i d = zero;
    if (KEY || (!kCopies && !settled))
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i res = sp;
    if constexpr (!kCopies) {
      if (!settled) {
        if constexpr (!TONE) {
          slo = _mm256_unpacklo_epi8(s, zero);
          shi = _mm256_unpackhi_epi8(s, zero);
        }
        __m256i m1lo = m1c, m1hi = m1c, m2lo = m2c, m2hi = m2c;
        if constexpr (POLICY == kMask && OPAQUE) {
          if (eight == lastMask) {
            // The weights of the block before: opaque, they follow the mask alone.
            m1lo = last1lo, m1hi = last1hi, m2lo = last2lo, m2hi = last2hi;
          } else {
            __m256i blo, bhi;
            SpreadMask(mask + i, &blo, &bhi);
            __m256i flo = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(blo, a1v), one), 8);
            __m256i fhi = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(bhi, a1v), one), 8);
            m1lo = last1lo = _mm256_and_si256(_mm256_add_epi16(flo, one), evens);
            m1hi = last1hi = _mm256_and_si256(_mm256_add_epi16(fhi, one), evens);
            m2lo = last2lo = _mm256_sub_epi16(c256, m1lo);
            m2hi = last2hi = _mm256_sub_epi16(c256, m1hi);
            lastMask = eight;
          }
        } else if constexpr (POLICY == kMask) {
          __m256i blo, bhi;
          SpreadMask(mask + i, &blo, &bhi);
          if constexpr (!OPAQUE) {
            blo = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(BroadcastAlpha(slo), blo), one), 8);
            bhi = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(BroadcastAlpha(shi), bhi), one), 8);
          }
          __m256i flo = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(blo, a1v), one), 8);
          __m256i fhi = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(bhi, a1v), one), 8);
          m1lo = _mm256_and_si256(_mm256_add_epi16(flo, one), evens);
          m1hi = _mm256_and_si256(_mm256_add_epi16(fhi, one), evens);
          m2lo = _mm256_sub_epi16(c256, m1lo);
          m2hi = _mm256_sub_epi16(c256, m1hi);
        } else if constexpr (!OPAQUE) {
          __m256i flo = BroadcastAlpha(slo);
          __m256i fhi = BroadcastAlpha(shi);
          if constexpr (POLICY == kUnbiased) {
            flo = _mm256_srli_epi16(_mm256_mullo_epi16(flo, a1v), 8);
            fhi = _mm256_srli_epi16(_mm256_mullo_epi16(fhi, a1v), 8);
          } else if constexpr (MODE != 0) {
            flo = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(flo, a1v), one), 8);
            fhi = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(fhi, a1v), one), 8);
          }
          m1lo = _mm256_and_si256(_mm256_add_epi16(flo, one), evens);
          m1hi = _mm256_and_si256(_mm256_add_epi16(fhi, one), evens);
          m2lo = _mm256_sub_epi16(c256, m1lo);
          m2hi = _mm256_sub_epi16(c256, m1hi);
        }
        __m256i xlo = _mm256_mulhi_epu16(_mm256_slli_epi16(slo, 8), m1lo);
        __m256i xhi = _mm256_mulhi_epu16(_mm256_slli_epi16(shi, 8), m1hi);
        __m256i rlo, rhi;
        if constexpr (MODE <= 1) {
          rlo = _mm256_add_epi16(xlo, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, d), m2lo));
          rhi = _mm256_add_epi16(xhi, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, d), m2hi));
        } else if constexpr (MODE == 2) {
          const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
          rlo = _mm256_add_epi16(dlo, xlo);
          rhi = _mm256_add_epi16(dhi, xhi);
        } else {
          const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
          rlo = _mm256_sub_epi16(dlo, xlo);
          rhi = _mm256_sub_epi16(dhi, xhi);
        }
        res = _mm256_packus_epi16(rlo, rhi);
      }
    }
    if constexpr (KEY) res = _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, res));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), res);
  }
  for (; i < n; ++i) {
    if constexpr (POLICY == kMask)
      dst[i] = ReferenceMaskPixel(r, src[i], dst[i], mask[i]);
    else if constexpr (POLICY == kUnbiased)
      dst[i] = ReferenceBlurPixel(r, src[i], dst[i]);
    else
      dst[i] = ReferencePixel(r, src[i], dst[i]);
  }
}

template <int POLICY, bool KEY, bool TONE, bool OPAQUE, int MODE>
void RowOf(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  RowAvx2<POLICY, KEY, TONE, OPAQUE, MODE>(r, src, dst, nullptr, n);
}

template <bool KEY, bool TONE, bool OPAQUE>
RowKernel PickMode(int mode) {
  switch (mode) {
    case 1: return RowOf<kBlend, KEY, TONE, OPAQUE, 1>;
    case 2: return RowOf<kBlend, KEY, TONE, OPAQUE, 2>;
    case 3: return RowOf<kBlend, KEY, TONE, OPAQUE, 3>;
    default: return RowOf<kBlend, KEY, TONE, OPAQUE, 0>;
  }
}

template <bool KEY, bool TONE>
RowKernel PickOpaque(const PixelRule& r) {
  return r.opaque ? PickMode<KEY, TONE, true>(r.mode) : PickMode<KEY, TONE, false>(r.mode);
}

// Fill and blur: no key, the weight always from the alpha lane.
template <bool TONE>
RowKernel PickUnbiased(int mode) {
  switch (mode) {
    case 1: return RowOf<kUnbiased, false, TONE, false, 1>;
    case 2: return RowOf<kUnbiased, false, TONE, false, 2>;
    case 3: return RowOf<kUnbiased, false, TONE, false, 3>;
    default: return RowOf<kUnbiased, false, TONE, false, 0>;
  }
}

// Mode 0 blends like mode 1 under a mask.
template <bool KEY, bool TONE, bool OPAQUE>
MaskRowKernel PickMaskMode(int mode) {
  switch (mode) {
    case 2: return RowAvx2<kMask, KEY, TONE, OPAQUE, 2>;
    case 3: return RowAvx2<kMask, KEY, TONE, OPAQUE, 3>;
    default: return RowAvx2<kMask, KEY, TONE, OPAQUE, 1>;
  }
}

template <bool KEY, bool TONE>
MaskRowKernel PickMaskOpaque(const PixelRule& r) {
  return r.opaque ? PickMaskMode<KEY, TONE, true>(r.mode)
                  : PickMaskMode<KEY, TONE, false>(r.mode);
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

// The fill: scale(c', f) is the same for every pixel, so modes 2 and 3 are
// saturating byte adds and subtracts and modes 0 and 1 scale only the
// target.
KV_AVX2 void FillAvx2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n) {
  const int f = (static_cast<int>(colour >> 24) * (r.alpha + 1)) >> 8;
  if (f == 0 || n <= 0) return;
  uint32_t scaled = 0;
  for (int k = 0; k < 4; ++k)
    scaled |= static_cast<uint32_t>(ScaleLane(static_cast<int>((colour >> (8 * k)) & 255), f))
              << (8 * k);
  const __m256i x = _mm256_set1_epi32(static_cast<int>(scaled));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m2 = _mm256_set1_epi16(static_cast<int16_t>((256 - f) >> 1));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i* p = reinterpret_cast<__m256i*>(dst + i);
    __m256i d = _mm256_loadu_si256(p);
    __m256i res;
    if (r.mode == 2) {
      res = _mm256_adds_epu8(d, x);
    } else if (r.mode == 3) {
      res = _mm256_subs_epu8(d, x);
    } else if (f == 255) {
      res = x;
    } else {
      __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), m2), 7);
      __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), m2), 7);
      res = _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), x);
    }
    _mm256_storeu_si256(p, res);
  }
  for (; i < n; ++i) dst[i] = ReferenceFillPixel(r, colour, dst[i]);
}

// Eight at a time, the SSE2 scheme.
KV_AVX2 void MaskSelectAvx2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                            const uint32_t* drawn, uint32_t* dst, int n) {
  auto cut = [](int32_t v) { return v < 0 ? 0 : (v > 256 ? 256 : v); };
  const __m256i lowBelow = _mm256_set1_epi32(cut(low) - 1), highv = _mm256_set1_epi32(cut(high));
  const __m256i alwaysBelow = _mm256_set1_epi32(cut(always) - 1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + i)));
    __m256i pass = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(v, lowBelow), _mm256_cmpgt_epi32(highv, v)),
        _mm256_cmpgt_epi32(v, alwaysBelow));
    __m256i* p = reinterpret_cast<__m256i*>(dst + i);
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(drawn + i));
    _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), s, pass));
  }
  if (i < n) MaskSelectSse2(m + i, low, high, always, drawn + i, dst + i, n - i);
}

// MaskSums4 of eight mask pixels, the offset left out.
KV_AVX2 inline __m256i MaskSums8(__m256i x, __m256i lowBytes, __m256i wbr, __m256i wg) {
  const __m256i br = _mm256_madd_epi16(_mm256_and_si256(x, lowBytes), wbr);
  return _mm256_add_epi32(br, _mm256_madd_epi16(_mm256_srli_epi16(x, 8), wg));
}

// The constants of MaskSums8.
struct MaskSumWeights8 {
  __m256i lowBytes, wbr, wg, off;
  KV_AVX2 explicit MaskSumWeights8(const MaskWeights& w)
      : lowBytes(_mm256_set1_epi32(0x00ff00ff)),
        wbr(_mm256_set1_epi32(static_cast<int>(static_cast<uint16_t>(w.blue) |
                                               (uint32_t{static_cast<uint16_t>(w.red)} << 16)))),
        wg(_mm256_set1_epi32(static_cast<uint16_t>(w.green))),
        off(_mm256_set1_epi16(w.offset)) {}
  // The mask values of sixteen mask pixels (two registers) in 16-bit
  // lanes, in the order the in-lane pack gives: pixels 0-3, 8-11, then
  // 4-7, 12-15.
  KV_AVX2 __m256i Values(__m256i x0, __m256i x1) const {
    const __m256i sums = _mm256_packs_epi32(MaskSums8(x0, lowBytes, wbr, wg),
                                            MaskSums8(x1, lowBytes, wbr, wg));
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_adds_epi16(sums, off), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
  }
  KV_AVX2 __m256i Values(const uint32_t* mask) const {
    return Values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)),
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 8)));
  }
};

KV_AVX2 void MaskValueAvx2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  const __m256i low = _mm256_set1_epi32(255);
  const __m256i pb = _mm256_set1_epi16(w.blue), pg = _mm256_set1_epi16(w.green);
  const __m256i pr = _mm256_set1_epi16(w.red), po = _mm256_set1_epi16(w.offset);
  // The packs interleave the 128-bit halves; this puts the four-pixel
  // groups back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  if (MaskSumsExact(w)) {
    const MaskSumWeights8 sums(w);
    for (; i + 16 <= n; i += 16) {
      const __m256i v = sums.Values(mask + i);
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
  }
  for (; i + 16 <= n; i += 16) {
    __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
    __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i + 8));
    __m256i b = _mm256_packs_epi32(_mm256_and_si256(x0, low), _mm256_and_si256(x1, low));
    __m256i g = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(x0, 8), low),
                                   _mm256_and_si256(_mm256_srli_epi32(x1, 8), low));
    __m256i r = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(x0, 16), low),
                                   _mm256_and_si256(_mm256_srli_epi32(x1, 16), low));
    // pmullw keeps the low 16 bits of each product; the sums saturate in order.
    __m256i sum = _mm256_adds_epi16(_mm256_mullo_epi16(b, pb), _mm256_mullo_epi16(g, pg));
    sum = _mm256_adds_epi16(sum, _mm256_mullo_epi16(r, pr));
    sum = _mm256_adds_epi16(sum, po);
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum, sum), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  if (i < n) MaskValueSse2(w, mask + i, out + i, n - i);
}

// The recursive blur with rows in lanes, the SSE2 scheme with eight rows a
// register and exact 32-bit products (pmulld), so a step is pmulld, shift
// and add per channel. Sixteen rows take two registers a channel, whose
// recursions overlap pmulld's latency.

namespace {

// Written out: as loops over arrays GCC keeps the rows on the stack.
KV_AVX2 inline void Transpose8(__m256i* v) {
  const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Pixel x of rows 8h to 8h + 7 to cols + 8 (x H + h), and back (rows past
// `count` are not written back).
template <int H>
KV_AVX2 void TurnRowsAvx2(const uint8_t* const* rows, int w, uint32_t* cols) {
  int x = 0;
  for (; x + 8 <= w; x += 8)
#pragma GCC unroll 2
    for (int h = 0; h < H; ++h) {
      const uint8_t* const* r = rows + 8 * h;
      __m256i v[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[j] + 4 * x));
      Transpose8(v);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + 8 * ((x + j) * H + h)), v[j]);
    }
  for (; x < w; ++x)
    for (int j = 0; j < 8 * H; ++j) std::memcpy(cols + 8 * H * x + j, rows[j] + 4 * x, 4);
}

template <int H>
KV_AVX2 void TurnColumnsAvx2(const uint32_t* cols, int w, int count, uint32_t* const* out) {
  int x = 0;
  for (; x + 8 <= w; x += 8)
#pragma GCC unroll 2
    for (int h = 0; h < H; ++h) {
      __m256i v[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + 8 * ((x + j) * H + h)));
      Transpose8(v);
      for (int j = 0; j < 8 && 8 * h + j < count; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[8 * h + j] + x), v[j]);
    }
  for (; x < w; ++x)
    for (int j = 0; j < count; ++j) out[j][x] = cols[8 * H * x + j];
}

// Channels of eight pixels times the words in lo (blue, green) and hi
// (red, alpha).
template <bool kAlpha>
KV_AVX2 inline void ChannelsTimesAvx2(__m256i px, __m256i lo, __m256i hi, __m256i* f) {
  const __m256i br = _mm256_and_si256(px, _mm256_set1_epi32(0x00ff00ff));
  const __m256i ga = _mm256_srli_epi16(px, 8);
  f[0] = _mm256_madd_epi16(br, lo);
  f[1] = _mm256_madd_epi16(ga, lo);
  f[2] = _mm256_madd_epi16(br, hi);
  if (kAlpha) f[3] = _mm256_madd_epi16(ga, hi);
}

struct BlurConstsAvx2 {
  __m256i keepLo, keepHi, k, green, red, alpha;
};

// One step, as BlurStepSse2.
template <int H, bool kAlpha, int kOut>
KV_AVX2 inline void BlurStepAvx2(const BlurConstsAvx2& k, __m256i (&s)[H][4], const uint32_t* from,
                                 uint32_t* to, int32_t* st) {
  constexpr int kC = kAlpha ? 4 : 3, kShift = kOut == 2 ? 12 : 11;
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    __m256i fed[4], v[4];
    ChannelsTimesAvx2<kAlpha>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8 * h)),
                              k.keepLo, k.keepHi, fed);
#pragma GCC unroll 4
    for (int c = 0; c < kC; ++c) {
      s[h][c] = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(s[h][c], k.k), 11), fed[c]);
      __m256i* at = reinterpret_cast<__m256i*>(st + 8 * (kC * h + c));
      if (kOut == 0) _mm256_storeu_si256(at, s[h][c]);
      v[c] = kOut == 2 ? _mm256_add_epi32(s[h][c], _mm256_loadu_si256(at)) : s[h][c];
    }
    if (kOut == 0) continue;
    __m256i px = _mm256_or_si256(_mm256_srli_epi32(v[0], kShift),
                                 _mm256_and_si256(_mm256_srli_epi32(v[1], kShift - 8), k.green));
    px = _mm256_or_si256(px, _mm256_and_si256(_mm256_slli_epi32(v[2], 16 - kShift), k.red));
    px = _mm256_or_si256(
        px, kAlpha ? _mm256_and_si256(_mm256_slli_epi32(v[3], 24 - kShift), k.alpha) : k.alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8 * h), px);
  }
}

// A column: the pixel of each row; its states: each channel's.
struct Avx2Lanes : blur_lanes::PixelColumns<8> {
  using Vec = __m256i;
  using Consts = BlurConstsAvx2;
  static constexpr int kMaxH = 2;
  static constexpr bool kTwoPasses = true;
  template <int H, bool kAlpha>
  using State = Vec[H][4];
  KV_AVX2 static Consts MakeConsts(int k) {
    Consts c;
    c.keepLo = _mm256_set1_epi32(2048 - k);
    c.keepHi = _mm256_set1_epi32((2048 - k) << 16);
    c.k = _mm256_set1_epi32(k);
    c.green = _mm256_set1_epi32(0xff00);
    c.red = _mm256_set1_epi32(0xff0000);
    c.alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    return c;
  }
  template <int H, bool kAlpha>
  KV_AVX2 static void First(const uint32_t* col, Vec (&s)[H][4]) {
    const __m256i lo = _mm256_set1_epi32(2048), hi = _mm256_set1_epi32(2048 << 16);
    for (int h = 0; h < H; ++h)
      ChannelsTimesAvx2<kAlpha>(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + 8 * h)), lo, hi, s[h]);
  }
  template <int H, bool kAlpha, int kOut>
  KV_AVX2 static void Step(const Consts& c, Vec (&s)[H][4], const uint32_t* from, uint32_t* to,
                           int32_t* st) {
    BlurStepAvx2<H, kAlpha, kOut>(c, s, from, to, st);
  }
  template <int H, bool kAlpha>
  KV_AVX2 static void TurnRows(const uint8_t* const* rows, int w, uint32_t* cols) {
    TurnRowsAvx2<H>(rows, w, cols);
  }
  template <int H, bool kAlpha>
  KV_AVX2 static void TurnColumns(const uint32_t* cols, int w, int count, uint32_t* const* out) {
    TurnColumnsAvx2<H>(cols, w, count, out);
  }
};

}  // namespace

KV_AVX2 void BlurRowsAvx2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                          uint32_t alphaOr, int32_t* scratch, uint32_t* const* out) {
  blur_lanes::Rows<Avx2Lanes>(rows, count, w, p, alphaOr, scratch, out);
}

namespace {

// Combine4 of the SSE2 kernels on eight pixels.
template <int MODE>
KV_AVX2 inline __m256i Combine8(__m256i sp, __m256i d, __m256i w1, __m256i w2,
                                __m256i highBytes) {
  const __m256i xl = _mm256_mulhi_epu16(_mm256_slli_epi16(sp, 8), w1);
  const __m256i xh = _mm256_mulhi_epu16(_mm256_and_si256(sp, highBytes), w1);
  if constexpr (MODE <= 1) {
    const __m256i yl = _mm256_add_epi16(xl, _mm256_mulhi_epu16(_mm256_slli_epi16(d, 8), w2));
    const __m256i yh =
        _mm256_add_epi16(xh, _mm256_mulhi_epu16(_mm256_and_si256(d, highBytes), w2));
    return _mm256_or_si256(yl, _mm256_slli_epi16(yh, 8));
  }
  const __m256i x = _mm256_or_si256(xl, _mm256_slli_epi16(xh, 8));
  return MODE == 2 ? _mm256_adds_epu8(d, x) : _mm256_subs_epu8(d, x);
}

// Bytewise op of the BLOCKS blocks (eight pixels each) from p, in up to
// four chains.
template <__m256i (*Op)(__m256i, __m256i), int BLOCKS>
KV_AVX2 __attribute__((always_inline)) inline __m256i Fold8(const __m256i* p) {
  static_assert(BLOCKS == 1 || BLOCKS == 2 || BLOCKS % 4 == 0);
  if constexpr (BLOCKS == 1) {
    return _mm256_loadu_si256(p);
  } else if constexpr (BLOCKS == 2) {
    return Op(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
  } else {
    __m256i x[4];
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) x[k] = _mm256_loadu_si256(p + k);
    #pragma GCC unroll 16
    for (int k = 4; k < BLOCKS; ++k) x[k % 4] = Op(x[k % 4], _mm256_loadu_si256(p + k));
    return Op(Op(x[0], x[1]), Op(x[2], x[3]));
  }
}

// The SSE2 kernel's least-sum test on 256-bit blocks: in each of the eight
// word places, the least byte of a channel over the pixels there (the most,
// for a channel of negative weight) makes the least mask value any of them
// can have; true when that is at least 254 in every place, which saturates
// them all. With no negative weight the sums alone decide; with one, the
// single-channel byte test spares the second fold.
template <bool NEGATIVE>
struct LeastSumTest8 {
  MaskSumWeights8 sums;
  __m256i positive;  // 0xff in the bytes of the channels of positive weight
  __m256i need;      // 253 - offset, each 32-bit lane
  __m256i over;      // SaturatingBytes
  KV_AVX2 explicit LeastSumTest8(const MaskWeights& w)
      : sums(w),
        positive(_mm256_set1_epi32(static_cast<int>((w.blue > 0 ? 0xffu : 0u) |
                                                    (w.green > 0 ? 0xff00u : 0u) |
                                                    (w.red > 0 ? 0xff0000u : 0u)))),
        need(_mm256_set1_epi32(253 - w.offset)),
        over(_mm256_set1_epi32(static_cast<int>(w.saturating))) {}
  template <int BLOCKS>
  KV_AVX2 __attribute__((always_inline)) bool Passes(const uint32_t* mask) const {
    const __m256i* p = reinterpret_cast<const __m256i*>(mask);
    __m256i least = Fold8<_mm256_min_epu8, BLOCKS>(p);
    if constexpr (NEGATIVE) {
      const __m256i below =
          _mm256_cmpeq_epi32(_mm256_subs_epu8(least, over), _mm256_setzero_si256());
      if (_mm256_testz_si256(below, below)) return true;
      asm("" : "+r"(p));  // loaded again: the least take their registers
      least = _mm256_or_si256(_mm256_and_si256(least, positive),
                              _mm256_andnot_si256(positive, Fold8<_mm256_max_epu8, BLOCKS>(p)));
    }
    const __m256i sum = MaskSums8(least, sums.lowBytes, sums.wbr, sums.wg);
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(sum, need)) == -1;
  }
};

// Saturated254 on BLOCKS blocks of eight pixels.
template <int MODE, int BLOCKS>
KV_AVX2 __attribute__((always_inline)) inline void Saturated254Blocks8(const uint32_t* src,
                                                                       uint32_t* dst, __m256i zero,
                                                                       __m256i ones8) {
  __m256i* q = reinterpret_cast<__m256i*>(dst);
  const __m256i* p = reinterpret_cast<const __m256i*>(src);
  #pragma GCC unroll 16
  for (int k = 0; k < BLOCKS; ++k)
    _mm256_storeu_si256(q + k, Saturated254<MODE>(_mm256_loadu_si256(p + k),
                                                  _mm256_loadu_si256(q + k), zero, ones8));
}

// After a saturated step at alpha 255: the run from at, while
// LeastSumTest8 passes. Sixty-four pixels are tested as one and then
// blended with no test between their blocks; where that fails, sixteen at
// a time up to where the run ends, and the last eight pixels before n as
// one block. Gives the first pixel not done. Apart from the kernel, whose
// registers its constants would take.
template <int MODE, bool NEGATIVE>
KV_AVX2 __attribute__((noinline)) int LeastSumRunAvx2(const MaskWeights& w, const uint32_t* src,
                                                      uint32_t* dst, const uint32_t* mask, int at,
                                                      int n) {
  const __m256i zero = _mm256_setzero_si256(), ones8 = _mm256_set1_epi8(1);
  const LeastSumTest8<NEGATIVE> least(w);
  for (;;) {
    // Pointers stepped on their own: indexed from at, each block costs an lea.
    const uint32_t *s = src + at, *m = mask + at;
    uint32_t* d = dst + at;
    for (; at + 64 <= n && least.template Passes<8>(m); at += 64, s += 64, d += 64, m += 64)
      Saturated254Blocks8<MODE, 8>(s, d, zero, ones8);
    // The least of 64 pixels may miss where each sixteen pass (values that
    // fall in one channel as they rise in another): on again if all four do.
    const int from = at, end = std::min(at + 64, n);
    for (; at + 16 <= end && least.template Passes<2>(mask + at); at += 16)
      Saturated254Blocks8<MODE, 2>(src + at, dst + at, zero, ones8);
    if (at + 16 <= end) return at;
    if (at == from + 64) continue;
    // Within sixteen pixels of n: eight of them here spare the kernel its
    // own blend of them.
    if (at + 8 <= n && least.template Passes<1>(mask + at)) {
      Saturated254Blocks8<MODE, 1>(src + at, dst + at, zero, ones8);
      at += 8;
    }
    return at;
  }
}

// Doubled weights 2 ((f + 1) >> 1) of packed mask values, as at SSE2; at
// alpha 255 that is m & -2.
template <bool FULL>
KV_AVX2 inline __m256i MaskPictureWeights(__m256i m, __m256i a1v) {
  const __m256i one = _mm256_set1_epi16(1), evens = _mm256_set1_epi16(-2);
  if constexpr (FULL) return _mm256_and_si256(m, evens);
  return _mm256_and_si256(
      _mm256_add_epi16(
          _mm256_srli_epi16(_mm256_subs_epu16(_mm256_mullo_epi16(m, a1v), one), 8), one),
      evens);
}

// The eight pixels from the pointers, blended from the target as it is.
template <int MODE, bool FULL>
KV_AVX2 inline __m256i MaskPicture8(const MaskSumWeights8& sums, __m256i a1v, const uint32_t* src,
                                    const uint32_t* dst, const uint32_t* mask) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask));
  const __m256i wt = MaskPictureWeights<FULL>(sums.Values(x, x), a1v);
  const __m256i w0 = _mm256_unpacklo_epi16(wt, wt);
  return Combine8<MODE>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst)), w0,
                        _mm256_sub_epi16(_mm256_set1_epi16(256), w0),
                        _mm256_set1_epi16(static_cast<int16_t>(0xff00)));
}

// The SSE2 scheme on sixteen pixels a step; the in-lane unpacks of the
// packed weights give pixels 0-7 and 8-15 back in order.
template <int MODE, bool FULL>
KV_AVX2 void MaskPictureAvx2(const PixelRule& r, const MaskWeights& w, const uint32_t* src,
                             uint32_t* dst, const uint32_t* mask, int n) {
  const MaskSumWeights8 sums(w);
  const __m256i zero = _mm256_setzero_si256(), c254 = _mm256_set1_epi16(254);
  const __m256i c256 = _mm256_set1_epi16(256), ones8 = _mm256_set1_epi8(1);
  const __m256i highBytes = _mm256_set1_epi16(static_cast<int16_t>(0xff00));
  const __m256i a1v = _mm256_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const __m256i over = _mm256_set1_epi32(static_cast<int>(w.saturating));
  const bool negative = w.blue < 0 || w.green < 0 || w.red < 0;
  if (n < 16) {
    SelectSse2MaskPictureKernel(r)(r, w, src, dst, mask, n);
    return;
  }
  // Blocks on the target's 32-byte boundaries (in a surface the source's
  // and the mask's mostly are too), so no load or store splits a cache
  // line. The row's first and last eight pixels are blended up front from
  // the target as it was, and stored at the end over what the blocks made
  // of the pixels they share, the same (each pixel's blend reads only its
  // own three pixels, and none of the rows overlap).
  const int lead = static_cast<int>((0 - (reinterpret_cast<uintptr_t>(dst) >> 2)) & 7);
  const int last = n - ((n - lead) & 7);  // the aligned blocks end here
  __m256i head = zero, tail = zero;
  if (lead) head = MaskPicture8<MODE, FULL>(sums, a1v, src, dst, mask);
  if (last < n) tail = MaskPicture8<MODE, FULL>(sums, a1v, src + n - 8, dst + n - 8, mask + n - 8);
  // The saturated run from at; gives the first pixel not done.
  auto RunFrom = [&](int at) {
    return negative ? LeastSumRunAvx2<MODE, true>(w, src, dst, mask, at, last)
                    : LeastSumRunAvx2<MODE, false>(w, src, dst, mask, at, last);
  };
  bool mixed = false;  // the last step was blended (the next one mostly is too)
  int i = lead;
  for (; i + 16 <= last; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(dst + i);
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i + 8));
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
    if (FULL && !mixed) {
      // The byte test of the SSE2 kernel first; either way the rest of a
      // saturated run is LeastSumRunAvx2's.
      const __m256i below =
          _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_subs_epu8(x0, over), zero),
                          _mm256_cmpeq_epi32(_mm256_subs_epu8(x1, over), zero));
      if (_mm256_testz_si256(below, below)) {
        _mm256_storeu_si256(p, Saturated254<MODE>(s0, _mm256_loadu_si256(p), zero, ones8));
        _mm256_storeu_si256(p + 1, Saturated254<MODE>(s1, _mm256_loadu_si256(p + 1), zero, ones8));
        i = RunFrom(i + 16) - 16;  // the loop's step comes next
        continue;
      }
    }
    const __m256i wt = MaskPictureWeights<FULL>(sums.Values(x0, x1), a1v);
    mixed = false;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(wt, zero)) == -1) continue;  // f = 0 throughout
    const __m256i d0 = _mm256_loadu_si256(p), d1 = _mm256_loadu_si256(p + 1);
    if (FULL && _mm256_movemask_epi8(_mm256_cmpeq_epi16(wt, c254)) == -1) {
      _mm256_storeu_si256(p, Saturated254<MODE>(s0, d0, zero, ones8));
      _mm256_storeu_si256(p + 1, Saturated254<MODE>(s1, d1, zero, ones8));
      // Saturated by the sums, not by one channel alone: a ramp, whose
      // run the least sums may see.
      if constexpr (FULL) i = RunFrom(i + 16) - 16;
      continue;
    }
    mixed = true;
    const __m256i w0 = _mm256_unpacklo_epi16(wt, wt), w1 = _mm256_unpackhi_epi16(wt, wt);
    _mm256_storeu_si256(p, Combine8<MODE>(s0, d0, w0, _mm256_sub_epi16(c256, w0), highBytes));
    _mm256_storeu_si256(p + 1, Combine8<MODE>(s1, d1, w1, _mm256_sub_epi16(c256, w1), highBytes));
  }
  if (i < last)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        MaskPicture8<MODE, FULL>(sums, a1v, src + i, dst + i, mask + i));
  if (lead) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), head);
  if (last < n) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 8), tail);
}

}  // namespace

MaskPictureKernel SelectAvx2MaskPictureKernel(const PixelRule& r) {
  const bool full = r.alpha == 255;
  switch (r.mode) {
    case 2: return full ? MaskPictureAvx2<2, true> : MaskPictureAvx2<2, false>;
    case 3: return full ? MaskPictureAvx2<3, true> : MaskPictureAvx2<3, false>;
    default: return full ? MaskPictureAvx2<1, true> : MaskPictureAvx2<1, false>;
  }
}

MaskRowKernel SelectAvx2MaskKernel(const PixelRule& r) {
  if (r.useKey) return r.tone ? PickMaskOpaque<true, true>(r) : PickMaskOpaque<true, false>(r);
  return r.tone ? PickMaskOpaque<false, true>(r) : PickMaskOpaque<false, false>(r);
}

RowKernel SelectAvx2Kernel(const PixelRule& r) {
  if (r.weight == WeightRule::Fill || r.weight == WeightRule::Blur)
    return r.tone ? PickUnbiased<true>(r.mode) : PickUnbiased<false>(r.mode);
  if (!r.useKey && !r.tone && r.opaque && r.mode == 0) return CopyRow;
  if (r.useKey) return r.tone ? PickOpaque<true, true>(r) : PickOpaque<true, false>(r);
  return r.tone ? PickOpaque<false, true>(r) : PickOpaque<false, false>(r);
}

// The SSE2 form's steps on eight words.
KV_AVX2 void MapIndexAvx2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  const MapIndexLanes lanes = MakeMapIndexLanes(r);
  const __m256i up = _mm256_set1_epi32(static_cast<int>(lanes.up)),
                down = _mm256_set1_epi32(static_cast<int>(lanes.down));
  __m256i field[3];
  __m128i shift[3];
  for (int c = 0; c < 3; ++c) {
    field[c] = _mm256_set1_epi32(static_cast<int>(lanes.field[c]));
    shift[c] = _mm_cvtsi32_si128(lanes.shift[c]);
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    #pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i + 8 * h));
      x = _mm256_subs_epu8(_mm256_adds_epu8(x, up), down);
      const __m256i k = _mm256_or_si256(
          _mm256_or_si256(_mm256_srl_epi32(_mm256_and_si256(x, field[0]), shift[0]),
                          _mm256_srl_epi32(_mm256_and_si256(x, field[1]), shift[1])),
          _mm256_srl_epi32(_mm256_and_si256(x, field[2]), shift[2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8 * h), k);
    }
  }
  if (i < n) MapIndexSse2(r, map + i, out + i, n - i);
}

}  // namespace kv

#else

namespace kv {
RowKernel SelectAvx2Kernel(const PixelRule& r) { return SelectScalarKernel(r); }
MaskRowKernel SelectAvx2MaskKernel(const PixelRule& r) { return SelectScalarMaskKernel(r); }
void FillAvx2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n) {
  FillScalar(r, colour, dst, n);
}
void MaskSelectAvx2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                    const uint32_t* drawn, uint32_t* dst, int n) {
  MaskSelectScalar(m, low, high, always, drawn, dst, n);
}
void BlurRowsAvx2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                  uint32_t alphaOr, int32_t* scratch, uint32_t* const* out) {
  BlurRowsScalar(rows, count, w, p, alphaOr, scratch, out);
}
void MaskValueAvx2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  MaskValueScalar(w, mask, out, n);
}
void ReverseAvx2(const uint32_t* last, uint32_t* out, int n) { ReverseScalar(last, out, n); }
void MapIndexAvx2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  MapIndexScalar(r, map, out, n);
}
MaskPictureKernel SelectAvx2MaskPictureKernel(const PixelRule&) { return nullptr; }
}  // namespace kv

#endif
