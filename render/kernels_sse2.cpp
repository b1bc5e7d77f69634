// SSE2 row kernels: four pixels at a time as eight 16-bit lanes per half.
#include <algorithm>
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

void CopyRow(const PixelRule&, const uint32_t* src, uint32_t* dst, int n) {
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n) * 4);
}

// Weight rules of the kernel template: BlendBlit's, the unbiased one of
// the fill and the blur, and the mask's.
enum Policy { kBlend = 0, kUnbiased = 1, kMask = 2 };

// Weights of four pixels, one in the low half of each 32-bit lane (the
// 16-bit steps keep the high halves 0), to the doubled pair (2 m, 256 -
// 2 m) in both halves: the high half of the product with a byte in the
// high half of a 16-bit lane is then (x * m) >> 7.
KV_SSE2 inline void DoubledWeights(__m128i f, __m128i one, __m128i evens, __m128i c256,
                                   __m128i* w1, __m128i* w2) {
  const __m128i m = _mm_and_si128(_mm_add_epi16(f, one), evens);
  *w1 = _mm_or_si128(m, _mm_slli_epi32(m, 16));
  *w2 = _mm_sub_epi16(c256, *w1);
}

// The combine of four pixels under doubled weights w1 (source) and w2
// (target), each pixel's in both halves of its 32-bit lane. The channels
// are weighed in place, blue and red in the low bytes of the 16-bit lanes
// and green and alpha in the high ones, so nothing is unpacked; blending,
// the two terms never pass 255 together.
template <int MODE>
KV_SSE2 inline __m128i Combine4(__m128i sp, __m128i d, __m128i w1, __m128i w2,
                                __m128i highBytes) {
  const __m128i xl = _mm_mulhi_epu16(_mm_slli_epi16(sp, 8), w1);
  const __m128i xh = _mm_mulhi_epu16(_mm_and_si128(sp, highBytes), w1);
  if constexpr (MODE <= 1) {
    const __m128i yl = _mm_add_epi16(xl, _mm_mulhi_epu16(_mm_slli_epi16(d, 8), w2));
    const __m128i yh = _mm_add_epi16(xh, _mm_mulhi_epu16(_mm_and_si128(d, highBytes), w2));
    return _mm_or_si128(yl, _mm_slli_epi16(yh, 8));
  }
  const __m128i x = _mm_or_si128(xl, _mm_slli_epi16(xh, 8));
  return MODE == 2 ? _mm_adds_epu8(d, x) : _mm_subs_epu8(d, x);
}

// BlendBlit's plain blend (mode 0) of four pixels, weights from their
// alpha bytes.
KV_SSE2 inline __m128i PlainBlend4(__m128i sp, __m128i d, __m128i one, __m128i evens, __m128i c256,
                                   __m128i highBytes) {
  __m128i w1, w2;
  DoubledWeights(_mm_srli_epi32(sp, 24), one, evens, c256, &w1, &w2);
  return Combine4<0>(sp, d, w1, w2, highBytes);
}

// The alpha bytes of two blocks as eight 16-bit lanes.
KV_SSE2 inline __m128i AlphaPair(__m128i s0, __m128i s1) {
  return _mm_packs_epi32(_mm_srli_epi32(s0, 24), _mm_srli_epi32(s1, 24));
}

// PlainBlend4 on two blocks, their weights made side by side from their
// alphas (AlphaPair).
KV_SSE2 inline void PlainBlendPair(const __m128i* sp, const __m128i* d, __m128i alphas,
                                   __m128i one, __m128i evens, __m128i c256, __m128i highBytes,
                                   __m128i* out) {
  const __m128i m = _mm_and_si128(_mm_add_epi16(alphas, one), evens);
  const __m128i w1[2] = {_mm_unpacklo_epi16(m, m), _mm_unpackhi_epi16(m, m)};
  out[0] = Combine4<0>(sp[0], d[0], w1[0], _mm_sub_epi16(c256, w1[0]), highBytes);
  out[1] = Combine4<0>(sp[1], d[1], w1[1], _mm_sub_epi16(c256, w1[1]), highBytes);
}

// Mask 255 at alpha 255: f = 254 in every lane, (x * 127) >> 7 =
// x - (x > 0) - (x > 128) on bytes, and the target adds its top bit. With
// a = x - (x > 0), x > 128 is a's top bit, so both come from signed
// compares with zero (-1 where the top bit is set).
template <int MODE>
KV_SSE2 inline __m128i Saturated254(__m128i sp, __m128i d, __m128i zero, __m128i ones8) {
  const __m128i a = _mm_subs_epu8(sp, ones8);
  if constexpr (MODE <= 1)
    return _mm_sub_epi8(_mm_add_epi8(a, _mm_cmpgt_epi8(zero, a)), _mm_cmpgt_epi8(zero, d));
  const __m128i x = _mm_add_epi8(a, _mm_cmpgt_epi8(zero, a));
  if constexpr (MODE == 2) return _mm_adds_epu8(d, x);
  return _mm_subs_epu8(d, x);
}

// Rows of at most this many pixels (glyphs, stamps) take the plain blend's
// short-row loop.
constexpr int kShortRow = 48;

// The channels are weighed in place (Combine4).
template <int POLICY, bool KEY, bool TONE, bool OPAQUE, int MODE>
KV_SSE2 void RowSse2(const PixelRule& r, const uint32_t* src, uint32_t* dst, const uint8_t* mask,
                     int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i keyv = _mm_set1_epi32(static_cast<int>(r.key));
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xff00));
  const __m128i mulv = _mm_setr_epi16(r.mul[0], r.mul[1], r.mul[2], r.mul[3], r.mul[0],
                                      r.mul[1], r.mul[2], r.mul[3]);
  const __m128i addv = _mm_setr_epi16(r.add[0], r.add[1], r.add[2], r.add[3], r.add[0],
                                      r.add[1], r.add[2], r.add[3]);
  const __m128i a1v = _mm_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const int om1 = (r.alpha + 1) >> 1;
  const __m128i w1c = _mm_set1_epi16(static_cast<int16_t>(2 * om1));
  const __m128i w2c = _mm_set1_epi16(static_cast<int16_t>(256 - 2 * om1));
  const __m128i c256 = _mm_set1_epi16(256);
  const __m128i evens = _mm_set1_epi16(-2);

  // Opaque mask blocks: the last weights, and the saturated case.
  const bool full254 = r.alpha == 255;
  const __m128i ones8 = _mm_set1_epi8(1);
  uint32_t lastMask = 0;
  __m128i last1 = zero, last2 = zero;
  // After a block settled by its alpha alone, what follows goes sixteen
  // pixels a step while it stays wholly clear (or, plain, wholly opaque).
  bool inRun = false, checkAlpha = true;
  int i = 0;
  if constexpr (POLICY == kBlend && MODE == 0 && !KEY && !TONE && !OPAQUE) {
    // A short row changes between clear, opaque and mixed every block or
    // two: two blocks a step are settled together by their alphas or
    // blended together, with none of the long rows' bookkeeping.
    if (n <= kShortRow) {
      for (; i + 8 <= n; i += 8) {
        const __m128i q[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4))};
        const __m128i alphas = AlphaPair(q[0], q[1]);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, zero)) == 0xffff) continue;
        __m128i* p = reinterpret_cast<__m128i*>(dst + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, c255)) == 0xffff) {
          _mm_storeu_si128(p, q[0]);
          _mm_storeu_si128(p + 1, q[1]);
          continue;
        }
        const __m128i t[2] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1)};
        __m128i res2[2];
        PlainBlendPair(q, t, alphas, one, evens, c256, highBytes, res2);
        _mm_storeu_si128(p, res2[0]);
        _mm_storeu_si128(p + 1, res2[1]);
      }
      for (; i + 4 <= n; i += 4) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i aw = _mm_and_si128(q, alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, zero)) == 0xffff) continue;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, alphaMask)) == 0xffff) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), q);
          continue;
        }
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         PlainBlend4(q, t, one, evens, c256, highBytes));
      }
      for (; i < n; ++i) dst[i] = ReferencePixel(r, src[i], dst[i]);
      return;
    }
  }
  for (; i + 4 <= n; i += 4) {
    if constexpr (!TONE && !OPAQUE && POLICY != kMask) {
      while (inRun && i + 16 <= n) {
        __m128i q[4];
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
          q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4 * k));
        const __m128i any = _mm_and_si128(
            _mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3])), alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xffff) {
          i += 16;
          continue;
        }
        if constexpr (MODE == 0 && !KEY) {
          const __m128i all = _mm_and_si128(
              _mm_and_si128(_mm_and_si128(q[0], q[1]), _mm_and_si128(q[2], q[3])), alphaMask);
          if (_mm_movemask_epi8(_mm_cmpeq_epi32(all, alphaMask)) == 0xffff) {
            #pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
              _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4 * k), q[k]);
            i += 16;
            continue;
          }
        }
        inRun = false;
      }
      if (i + 4 > n) break;
    }
    uint32_t four = 0;
    if constexpr (POLICY == kMask) {
      std::memcpy(&four, mask + i, sizeof four);
      if (four == 0) continue;  // mask value 0 keeps the target
    }
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i keep = zero;
    if constexpr (KEY) {
      keep = _mm_cmpeq_epi32(s, keyv);
      if (_mm_movemask_epi8(keep) == 0xffff) continue;
    }
    __m128i sp = s;
    if constexpr (TONE) {
      sp = _mm_packus_epi16(ToneLanes(_mm_unpacklo_epi8(s, zero), mulv, addv, zero, c255),
                            ToneLanes(_mm_unpackhi_epi8(s, zero), mulv, addv, zero, c255));
    }
    if constexpr (POLICY == kMask && OPAQUE) {
      if (full254 && four == 0xffffffffu) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i res = Saturated254<MODE>(sp, d, zero, ones8);
        if constexpr (KEY) res = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, res));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), res);
        if constexpr (!KEY && !TONE) {
          // Saturated mask values come in runs: eight pixels a step while they last.
          for (i += 4; i + 8 <= n; i += 8) {
            uint64_t eight;
            std::memcpy(&eight, mask + i, sizeof eight);
            if (eight != ~uint64_t{0}) break;
            __m128i* p = reinterpret_cast<__m128i*>(dst + i);
            const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
            const __m128i d0 = _mm_loadu_si128(p), d1 = _mm_loadu_si128(p + 1);
            _mm_storeu_si128(p, Saturated254<MODE>(s0, d0, zero, ones8));
            _mm_storeu_si128(p + 1, Saturated254<MODE>(s1, d1, zero, ones8));
          }
          i -= 4;  // the loop's step comes next
        }
        continue;
      }
    }
    // Weights from the alpha byte: blocks wholly clear (and, plain, wholly
    // opaque) are settled before any arithmetic. The arithmetic gives the
    // same pixels, so after a mixed block the next one goes to it
    // unchecked (mixed blocks tend to come in runs).
    bool settled = false;
    if constexpr (!OPAQUE) {
      if (checkAlpha) {
        __m128i aw = _mm_and_si128(sp, alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, zero)) == 0xffff) {
          inRun = true;
          continue;
        }
        if constexpr (MODE == 0 && POLICY != kMask)
          settled = _mm_movemask_epi8(_mm_cmpeq_epi32(aw, alphaMask)) == 0xffff;
        inRun = checkAlpha = settled;
      } else {
        checkAlpha = true;
      }
    }
    constexpr bool kCopies = OPAQUE && MODE == 0 && POLICY == kBlend;
    __m128i d = zero;
    if (KEY || (!kCopies && !settled))
      d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i res = sp;
    if constexpr (!kCopies) {
      if (!settled) {
        __m128i w1 = w1c, w2 = w2c;
        if constexpr (POLICY == kMask) {
          if (!OPAQUE || four != lastMask) {
            const __m128i m = _mm_unpacklo_epi16(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
            __m128i b = m;
            if constexpr (!OPAQUE)
              b = _mm_srli_epi16(_mm_subs_epu16(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), m), one), 8);
            const __m128i f = _mm_srli_epi16(_mm_subs_epu16(_mm_mullo_epi16(b, a1v), one), 8);
            DoubledWeights(f, one, evens, c256, &w1, &w2);
            if constexpr (OPAQUE) {
              // Opaque, the weights follow the mask alone: kept for the next block.
              last1 = w1, last2 = w2, lastMask = four;
            }
          } else {
            w1 = last1, w2 = last2;
          }
        } else if constexpr (!OPAQUE) {
          __m128i f = _mm_srli_epi32(sp, 24);
          if constexpr (POLICY == kUnbiased)
            f = _mm_srli_epi16(_mm_mullo_epi16(f, a1v), 8);
          else if constexpr (MODE != 0)
            f = _mm_srli_epi16(_mm_subs_epu16(_mm_mullo_epi16(f, a1v), one), 8);
          DoubledWeights(f, one, evens, c256, &w1, &w2);
        }
        res = Combine4<MODE>(sp, d, w1, w2, highBytes);
      }
    }
    if constexpr (KEY) res = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, res));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), res);
    if constexpr (POLICY == kBlend && MODE == 0 && !KEY && !TONE && !OPAQUE) {
      // After a mixed block the next pixels go to the arithmetic four blocks
      // a step, while the first two of a step are not wholly clear or wholly
      // opaque (the test reads the alphas the weights are made from); then
      // a block is checked again.
      if (!checkAlpha) {
        while (i + 20 <= n) {
          __m128i q[4], t[4], res4[4];
          #pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4 + 4 * k));
          const __m128i alphas = AlphaPair(q[0], q[1]);
          if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, zero)) == 0xffff ||
              _mm_movemask_epi8(_mm_cmpeq_epi16(alphas, c255)) == 0xffff)
            break;
          #pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            t[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 4 + 4 * k));
          PlainBlendPair(q, t, alphas, one, evens, c256, highBytes, res4);
          PlainBlendPair(q + 2, t + 2, AlphaPair(q[2], q[3]), one, evens, c256, highBytes,
                         res4 + 2);
          #pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4 + 4 * k), res4[k]);
          i += 16;
        }
        checkAlpha = true;
      }
    }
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
  RowSse2<POLICY, KEY, TONE, OPAQUE, MODE>(r, src, dst, nullptr, n);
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
    case 2: return RowSse2<kMask, KEY, TONE, OPAQUE, 2>;
    case 3: return RowSse2<kMask, KEY, TONE, OPAQUE, 3>;
    default: return RowSse2<kMask, KEY, TONE, OPAQUE, 1>;
  }
}

template <bool KEY, bool TONE>
MaskRowKernel PickMaskOpaque(const PixelRule& r) {
  return r.opaque ? PickMaskMode<KEY, TONE, true>(r.mode)
                  : PickMaskMode<KEY, TONE, false>(r.mode);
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

// The fill: scale(c', f) is the same for every pixel, so modes 2 and 3 are
// saturating byte adds and subtracts and modes 0 and 1 scale only the
// target.
KV_SSE2 void FillSse2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n) {
  const int f = (static_cast<int>(colour >> 24) * (r.alpha + 1)) >> 8;
  if (f == 0 || n <= 0) return;
  uint32_t scaled = 0;
  for (int k = 0; k < 4; ++k)
    scaled |= static_cast<uint32_t>(ScaleLane(static_cast<int>((colour >> (8 * k)) & 255), f))
              << (8 * k);
  const __m128i x = _mm_set1_epi32(static_cast<int>(scaled));
  const __m128i zero = _mm_setzero_si128();
  const __m128i m2 = _mm_set1_epi16(static_cast<int16_t>((256 - f) >> 1));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + i);
    __m128i d = _mm_loadu_si128(p);
    __m128i res;
    if (r.mode == 2) {
      res = _mm_adds_epu8(d, x);
    } else if (r.mode == 3) {
      res = _mm_subs_epu8(d, x);
    } else if (f == 255) {
      res = x;
    } else {
      __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), m2), 7);
      __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), m2), 7);
      res = _mm_adds_epu8(_mm_packus_epi16(lo, hi), x);
    }
    _mm_storeu_si128(p, res);
  }
  for (; i < n; ++i) dst[i] = ReferenceFillPixel(r, colour, dst[i]);
}

// The window bounds matter only within 0-256 for values 0-255, so they
// are cut to that range and compared as 32-bit lanes.
KV_SSE2 void MaskSelectSse2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                            const uint32_t* drawn, uint32_t* dst, int n) {
  auto cut = [](int32_t v) { return v < 0 ? 0 : (v > 256 ? 256 : v); };
  const __m128i lowBelow = _mm_set1_epi32(cut(low) - 1), highv = _mm_set1_epi32(cut(high));
  const __m128i alwaysBelow = _mm_set1_epi32(cut(always) - 1);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t four;
    std::memcpy(&four, m + i, 4);
    __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero),
                                   zero);
    __m128i pass = _mm_or_si128(
        _mm_and_si128(_mm_cmpgt_epi32(v, lowBelow), _mm_cmpgt_epi32(highv, v)),
        _mm_cmpgt_epi32(v, alwaysBelow));
    __m128i* p = reinterpret_cast<__m128i*>(dst + i);
    __m128i d = _mm_loadu_si128(p);
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drawn + i));
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(pass, s), _mm_andnot_si128(pass, d)));
  }
  if (i < n) MaskSelectScalar(m + i, low, high, always, drawn + i, dst + i, n - i);
}

// Pixel e's channels as four 32-bit lanes.
KV_SSE2 inline __m128i PixelLanes(const uint8_t* row, int e, __m128i zero) {
  uint32_t p;
  std::memcpy(&p, row + 4 * e, 4);
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero), zero);
}

// One step, state = 2048 h + l (h < 256, l < 2048): ((k * state) >> 11) =
// k h + ((k l) >> 11). state << 5 holds l << 5 in its low half and h in its
// high half, so pmaddwd with (0, k) gives k h and pmulhuw with (k, 0) gives
// (32 l k) >> 16 = (k l) >> 11, both exact; fed = s[feed] * (2048 - k) is
// made off the chain.
KV_SSE2 inline __m128i BlurStepSse2(__m128i state, __m128i fed, __m128i kHigh, __m128i kLow) {
  const __m128i x = _mm_slli_epi32(state, 5);
  return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x, kHigh), _mm_mulhi_epu16(x, kLow)), fed);
}

// A pass on up to eight rows (fewer repeat the last), one register (one
// pixel's four channels) a row, so the rows' recursions overlap. kOut 0
// stores the states; 1 and 2 are the last pass of one or two, each state
// combined into its pixel as it is made. For opaque drawing the alpha lane
// gets 255 added before the packs, which saturate it to 255: the or of
// 0xff000000 without a step of its own.
template <int kOut>
KV_SSE2 void BlurRowsSse2(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                          int32_t* const* states, const int32_t* const* other, uint32_t alphaOr,
                          uint32_t* const* out) {
  if (count <= 0 || w <= 0) return;
  const uint8_t* r[8];
  int32_t* so[8];
  const int32_t* a[8];
  uint32_t* o[8];
  for (int i = 0; i < 8; ++i) {
    int j = i < count ? i : count - 1;
    r[i] = rows[j];
    so[i] = kOut == 0 ? states[j] : nullptr;
    a[i] = kOut == 2 ? other[j] : nullptr;
    o[i] = kOut != 0 ? out[j] : nullptr;
  }
  constexpr int kShift = kOut == 2 ? 12 : 11;
  const __m128i zero = _mm_setzero_si128(), keep = _mm_set1_epi32(2048 - k);
  const __m128i kHigh = _mm_set1_epi32(k << 16), kLow = _mm_set1_epi32(k);
  const __m128i bias = _mm_set_epi32(alphaOr ? 255 << kShift : 0, 0, 0, 0);
  int e = step > 0 ? 0 : w - 1;
  __m128i st[8];
  for (int j = 0; j < 8; ++j) st[j] = _mm_slli_epi32(PixelLanes(r[j], e, zero), 11);
  for (int i = 0; i < w; ++i, e += step) {
    int f = step > 0 ? std::min(e + lead, w - 1) : std::max(e - lead, 0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      st[j] = BlurStepSse2(st[j], _mm_madd_epi16(PixelLanes(r[j], f, zero), keep), kHigh, kLow);
      if (kOut == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(so[j] + 4 * e), st[j]);
        continue;
      }
      __m128i x = _mm_add_epi32(st[j], bias);
      if (kOut == 2)
        x = _mm_add_epi32(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[j] + 4 * e)));
      x = _mm_srli_epi32(x, kShift);
      x = _mm_packs_epi32(x, x);
      o[j][e] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
    }
  }
}

KV_SSE2 void BlurPassSse2(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                          int32_t* const* out) {
  BlurRowsSse2<0>(rows, count, w, k, lead, step, out, nullptr, 0, nullptr);
}

KV_SSE2 void BlurFinishSse2(const uint8_t* const* rows, int count, int w, int k, int lead,
                            int step, const int32_t* const* other, uint32_t alphaOr,
                            uint32_t* const* out) {
  if (other)
    BlurRowsSse2<2>(rows, count, w, k, lead, step, nullptr, other, alphaOr, out);
  else
    BlurRowsSse2<1>(rows, count, w, k, lead, step, nullptr, nullptr, alphaOr, out);
}

// Plain sums (MaskSumsExact) of four mask pixels in 32-bit lanes, the
// offset left out: blue and red weighed in one pmaddwd, green (beside alpha
// weighed 0) in another. Every partial sum fits 16 bits, so the offset is
// added once the sums are packed.
KV_SSE2 inline __m128i MaskSums4(__m128i x, __m128i lowBytes, __m128i wbr, __m128i wg) {
  const __m128i br = _mm_madd_epi16(_mm_and_si128(x, lowBytes), wbr);
  return _mm_add_epi32(br, _mm_madd_epi16(_mm_srli_epi16(x, 8), wg));
}

// The constants of MaskSums4.
struct MaskSumWeights {
  __m128i lowBytes, wbr, wg, off;
  KV_SSE2 explicit MaskSumWeights(const MaskWeights& w)
      : lowBytes(_mm_set1_epi32(0x00ff00ff)),
        wbr(_mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(w.blue) |
                                            (uint32_t{static_cast<uint16_t>(w.red)} << 16)))),
        wg(_mm_set1_epi32(static_cast<uint16_t>(w.green))),
        off(_mm_set1_epi16(w.offset)) {}
  // The mask values of eight mask pixels (two registers) in 16-bit lanes.
  KV_SSE2 __m128i Values(__m128i x0, __m128i x1) const {
    const __m128i sums = _mm_packs_epi32(MaskSums4(x0, lowBytes, wbr, wg),
                                         MaskSums4(x1, lowBytes, wbr, wg));
    return _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(sums, off), _mm_setzero_si128()),
                         _mm_set1_epi16(255));
  }
  KV_SSE2 __m128i Values(const uint32_t* mask) const {
    return Values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 4)));
  }
};

KV_SSE2 void MaskValueSse2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  int i = 0;
  if (MaskSumsExact(w)) {
    const MaskSumWeights sums(w);
    for (; i + 8 <= n; i += 8) {
      const __m128i v = sums.Values(mask + i);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
  }
  const __m128i low = _mm_set1_epi32(255);
  const __m128i pb = _mm_set1_epi16(w.blue), pg = _mm_set1_epi16(w.green);
  const __m128i pr = _mm_set1_epi16(w.red), po = _mm_set1_epi16(w.offset);
  for (; i + 8 <= n; i += 8) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i + 4));
    __m128i b = _mm_packs_epi32(_mm_and_si128(x0, low), _mm_and_si128(x1, low));
    __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 8), low),
                                _mm_and_si128(_mm_srli_epi32(x1, 8), low));
    __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 16), low),
                                _mm_and_si128(_mm_srli_epi32(x1, 16), low));
    // pmullw keeps the low 16 bits of each product; the sums saturate in order.
    __m128i sum = _mm_adds_epi16(_mm_mullo_epi16(b, pb), _mm_mullo_epi16(g, pg));
    sum = _mm_adds_epi16(sum, _mm_mullo_epi16(r, pr));
    sum = _mm_adds_epi16(sum, po);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sum, sum));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(ReferenceMaskValue(w, mask[i]));
}

// The words in place, eight a step: the offset is a saturating byte add
// or subtract (the clamp itself), and each channel's top bits are masked
// and shifted straight to their field.
KV_SSE2 void MapIndexSse2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  const MapIndexLanes lanes = MakeMapIndexLanes(r);
  const __m128i up = _mm_set1_epi32(static_cast<int>(lanes.up)),
                down = _mm_set1_epi32(static_cast<int>(lanes.down));
  __m128i field[3], shift[3];
  for (int c = 0; c < 3; ++c) {
    field[c] = _mm_set1_epi32(static_cast<int>(lanes.field[c]));
    shift[c] = _mm_cvtsi32_si128(lanes.shift[c]);
  }
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    #pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + i + 4 * h));
      x = _mm_subs_epu8(_mm_adds_epu8(x, up), down);
      const __m128i k = _mm_or_si128(
          _mm_or_si128(_mm_srl_epi32(_mm_and_si128(x, field[0]), shift[0]),
                       _mm_srl_epi32(_mm_and_si128(x, field[1]), shift[1])),
          _mm_srl_epi32(_mm_and_si128(x, field[2]), shift[2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * h), k);
    }
  }
  for (; i < n; ++i) out[i] = ReferenceMapIndex(r, map[i]);
}

namespace {

// Opaque, no key, no tone: the weight follows the mask value alone, so
// eight values are made in 16-bit lanes, turned into doubled weights there,
// and a block whose weights all keep the target, or (alpha 255) all give
// f = 253 or 254 (the same weights), is settled whole.
template <int MODE, bool FULL>
KV_SSE2 void MaskPictureSse2(const PixelRule& r, const MaskWeights& w, const uint32_t* src,
                             uint32_t* dst, const uint32_t* mask, int n) {
  const MaskSumWeights sums(w);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i evens = _mm_set1_epi16(-2), c256 = _mm_set1_epi16(256);
  const __m128i ones8 = _mm_set1_epi8(1);
  const __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xff00));
  const __m128i a1v = _mm_set1_epi16(static_cast<int16_t>(r.alpha + 1));
  const __m128i c254 = _mm_set1_epi16(254);
  const __m128i over = _mm_set1_epi32(static_cast<int>(SaturatingBytes(w)));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + i);
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i + 4));
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    if constexpr (FULL) {
      // Saturated values come in runs, mostly from one channel alone, so
      // that byte test (no sums) comes first.
      const __m128i below = _mm_or_si128(_mm_cmpeq_epi32(_mm_subs_epu8(x0, over), zero),
                                         _mm_cmpeq_epi32(_mm_subs_epu8(x1, over), zero));
      if (_mm_movemask_epi8(below) == 0) {
        _mm_storeu_si128(p, Saturated254<MODE>(s0, _mm_loadu_si128(p), zero, ones8));
        _mm_storeu_si128(p + 1, Saturated254<MODE>(s1, _mm_loadu_si128(p + 1), zero, ones8));
        // Sixteen pixels a step while the run lasts.
        for (i += 8; i + 16 <= n; i += 16) {
          __m128i x[4];
          #pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            x[k] = _mm_subs_epu8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i + 4 * k)), over);
          // The signed packs keep a word nonzero (it is below 2^24) and put
          // one byte a pixel in order.
          const __m128i passed = _mm_packs_epi16(_mm_packs_epi32(x[0], x[1]),
                                                 _mm_packs_epi32(x[2], x[3]));
          if (_mm_movemask_epi8(_mm_cmpeq_epi8(passed, zero))) break;
          __m128i* q = reinterpret_cast<__m128i*>(dst + i);
          #pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(q + k, Saturated254<MODE>(
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4 * k)),
                                        _mm_loadu_si128(q + k), zero, ones8));
        }
        i -= 8;  // the loop's step comes next
        continue;
      }
    }
    const __m128i m = sums.Values(x0, x1);
    // 2 ((f + 1) >> 1), f = max(m (a + 1) - 1, 0) >> 8; at alpha 255 f = m - 1
    // (0 for m = 0), which makes it m & -2.
    const __m128i wt =
        FULL ? _mm_and_si128(m, evens)
             : _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(
                                               _mm_subs_epu16(_mm_mullo_epi16(m, a1v), one), 8),
                                           one),
                             evens);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wt, zero)) == 0xffff) continue;  // f = 0 throughout
    const __m128i d0 = _mm_loadu_si128(p), d1 = _mm_loadu_si128(p + 1);
    if (FULL && _mm_movemask_epi8(_mm_cmpeq_epi16(wt, c254)) == 0xffff) {
      _mm_storeu_si128(p, Saturated254<MODE>(s0, d0, zero, ones8));
      _mm_storeu_si128(p + 1, Saturated254<MODE>(s1, d1, zero, ones8));
      continue;
    }
    const __m128i w0 = _mm_unpacklo_epi16(wt, wt), w1 = _mm_unpackhi_epi16(wt, wt);
    _mm_storeu_si128(p, Combine4<MODE>(s0, d0, w0, _mm_sub_epi16(c256, w0), highBytes));
    _mm_storeu_si128(p + 1, Combine4<MODE>(s1, d1, w1, _mm_sub_epi16(c256, w1), highBytes));
  }
  for (; i < n; ++i)
    dst[i] = ReferenceMaskPixel(r, src[i], dst[i], ReferenceMaskValue(w, mask[i]));
}

}  // namespace

MaskPictureKernel SelectSse2MaskPictureKernel(const PixelRule& r) {
  const bool full = r.alpha == 255;
  switch (r.mode) {
    case 2: return full ? MaskPictureSse2<2, true> : MaskPictureSse2<2, false>;
    case 3: return full ? MaskPictureSse2<3, true> : MaskPictureSse2<3, false>;
    default: return full ? MaskPictureSse2<1, true> : MaskPictureSse2<1, false>;
  }
}

MaskRowKernel SelectSse2MaskKernel(const PixelRule& r) {
  if (r.useKey) return r.tone ? PickMaskOpaque<true, true>(r) : PickMaskOpaque<true, false>(r);
  return r.tone ? PickMaskOpaque<false, true>(r) : PickMaskOpaque<false, false>(r);
}

RowKernel SelectSse2Kernel(const PixelRule& r) {
  if (r.weight == WeightRule::Fill || r.weight == WeightRule::Blur)
    return r.tone ? PickUnbiased<true>(r.mode) : PickUnbiased<false>(r.mode);
  if (!r.useKey && !r.tone && r.opaque && r.mode == 0) return CopyRow;
  if (r.useKey) return r.tone ? PickOpaque<true, true>(r) : PickOpaque<true, false>(r);
  return r.tone ? PickOpaque<false, true>(r) : PickOpaque<false, false>(r);
}

}  // namespace kv

#else

namespace kv {
RowKernel SelectSse2Kernel(const PixelRule& r) { return SelectScalarKernel(r); }
MaskRowKernel SelectSse2MaskKernel(const PixelRule& r) { return SelectScalarMaskKernel(r); }
void FillSse2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n) {
  FillScalar(r, colour, dst, n);
}
void BlurPassSse2(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                  int32_t* const* out) {
  BlurPassScalar(rows, count, w, k, lead, step, out);
}
void MaskSelectSse2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                    const uint32_t* drawn, uint32_t* dst, int n) {
  MaskSelectScalar(m, low, high, always, drawn, dst, n);
}
void BlurFinishSse2(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                    const int32_t* const* other, uint32_t alphaOr, uint32_t* const* out) {
  BlurFinishScalar(rows, count, w, k, lead, step, other, alphaOr, out);
}
void MaskValueSse2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  MaskValueScalar(w, mask, out, n);
}
MaskPictureKernel SelectSse2MaskPictureKernel(const PixelRule&) { return nullptr; }
void ReverseSse2(const uint32_t* last, uint32_t* out, int n) { ReverseScalar(last, out, n); }
void MapIndexSse2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  MapIndexScalar(r, map, out, n);
}
}  // namespace kv

#endif
