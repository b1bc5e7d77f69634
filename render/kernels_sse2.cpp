// SSE2 row kernels: four pixels at a time as eight 16-bit lanes per half.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "render/blur_lanes.h"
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
// compares with zero (-1 where the top bit is set). The blend compares
// with -1 instead (-1 where the top bit is clear, one less than minus the
// bit): the ones cancel, and each compare's first operand is a value
// used once, which spares the register copies of zero.
template <int MODE>
KV_SSE2 inline __m128i Saturated254(__m128i sp, __m128i d, __m128i zero, __m128i ones8) {
  const __m128i a = _mm_subs_epu8(sp, ones8);
  if constexpr (MODE <= 1) {
    __m128i minus1 = _mm_cmpeq_epi8(zero, zero);
    asm("" : "+x"(minus1));  // else the compiler turns the compares back into ones with zero
    return _mm_sub_epi8(_mm_add_epi8(a, _mm_cmpgt_epi8(d, minus1)), _mm_cmpgt_epi8(a, minus1));
  }
  const __m128i x = _mm_add_epi8(a, _mm_cmpgt_epi8(zero, a));
  if constexpr (MODE == 2) return _mm_adds_epu8(d, x);
  return _mm_subs_epu8(d, x);
}

// Rows of at most this many pixels (glyphs, stamps) take the plain blend's
// short-row loop.
constexpr int kShortRow = 48;

// The short-row loop's constants, made once a block of rows.
struct PlainShortConsts {
  __m128i zero = _mm_setzero_si128();
  __m128i one = _mm_set1_epi16(1);
  __m128i c255 = _mm_set1_epi16(255);
  __m128i c256 = _mm_set1_epi16(256);
  __m128i evens = _mm_set1_epi16(-2);
  __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xff00));
};

// The plain blend (mode 0, no key, no tone, weights from the alphas) of a
// short row. A short row changes between clear, opaque and mixed every
// block or two: two blocks a step are settled together by their alphas or
// blended together, with none of the long rows' bookkeeping.
// Always inlined: a call a row is what the block kernel saves.
KV_SSE2 __attribute__((always_inline)) inline void PlainShortRow(const PixelRule& r,
                                                                 const PlainShortConsts& k,
                                                                 const uint32_t* src,
                                                                 uint32_t* dst, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i q[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4))};
    const __m128i alphas = AlphaPair(q[0], q[1]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, k.zero)) == 0xffff) continue;
    __m128i* p = reinterpret_cast<__m128i*>(dst + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, k.c255)) == 0xffff) {
      _mm_storeu_si128(p, q[0]);
      _mm_storeu_si128(p + 1, q[1]);
      continue;
    }
    const __m128i t[2] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1)};
    __m128i res2[2];
    PlainBlendPair(q, t, alphas, k.one, k.evens, k.c256, k.highBytes, res2);
    _mm_storeu_si128(p, res2[0]);
    _mm_storeu_si128(p + 1, res2[1]);
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i aw = _mm_and_si128(q, k.alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, k.zero)) == 0xffff) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(aw, k.alphaMask)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), q);
      continue;
    }
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     PlainBlend4(q, t, k.one, k.evens, k.c256, k.highBytes));
  }
  for (; i < n; ++i) dst[i] = ReferencePixel(r, src[i], dst[i]);
}

// A block of short rows under the plain blend: the constants once a block.
KV_SSE2 void PlainShortBlockSse2(const PixelRule& r, const uint8_t* src, std::ptrdiff_t srcPitch,
                                 uint8_t* dst, std::ptrdiff_t dstPitch, int w, int h) {
  const PlainShortConsts k;
  for (int y = 0; y < h; ++y, src += srcPitch, dst += dstPitch)
    PlainShortRow(r, k, reinterpret_cast<const uint32_t*>(src), reinterpret_cast<uint32_t*>(dst),
                  w);
}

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
    if (n <= kShortRow) {
      PlainShortRow(r, PlainShortConsts(), src, dst, n);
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
  if (i < n) {
    // The last one to three pixels as one block padded with clear words:
    // the same arithmetic as the rest, not the per-pixel rule a pixel.
    const size_t rest = static_cast<size_t>(n - i);
    uint32_t s4[4] = {}, d4[4] = {};
    uint8_t m4[4] = {};
    std::memcpy(s4, src + i, rest * 4);
    std::memcpy(d4, dst + i, rest * 4);
    if constexpr (POLICY == kMask) std::memcpy(m4, mask + i, rest);
    RowSse2<POLICY, KEY, TONE, OPAQUE, MODE>(r, s4, d4, m4, 4);
    std::memcpy(dst + i, d4, rest * 4);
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

BlockKernel SelectSse2BlockKernel(const PixelRule& r, int w) {
  if (r.weight != WeightRule::Blend || r.useKey || r.tone || r.opaque || r.mode != 0 ||
      w > kShortRow)
    return nullptr;
  return PlainShortBlockSse2;
}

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

// The recursive blur with rows in lanes. A group's pixels are turned so
// that one register holds the same pixel of four rows, and each channel
// gets registers of its own (its rows' states in 32-bit lanes): a step
// along the rows is then a few whole-register operations, no gather and
// no scatter. Opaque drawing never looks at the blurred alpha, so it is
// not computed.

namespace {

KV_SSE2 inline void Transpose4(__m128i* a, __m128i* b, __m128i* c, __m128i* d) {
  const __m128i t0 = _mm_unpacklo_epi32(*a, *b), t1 = _mm_unpacklo_epi32(*c, *d);
  const __m128i t2 = _mm_unpackhi_epi32(*a, *b), t3 = _mm_unpackhi_epi32(*c, *d);
  *a = _mm_unpacklo_epi64(t0, t1);
  *b = _mm_unpackhi_epi64(t0, t1);
  *c = _mm_unpacklo_epi64(t2, t3);
  *d = _mm_unpackhi_epi64(t2, t3);
}

// Pixel x of rows 4h to 4h + 3 to cols + 4 (x H + h).
template <int H>
KV_SSE2 void TurnRowsSse2(const uint8_t* const* rows, int w, uint32_t* cols) {
  int x = 0;
  for (; x + 4 <= w; x += 4)
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) {
      const uint8_t* const* r = rows + 4 * h;
      __m128i v[4];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
        v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[j] + 4 * x));
      Transpose4(&v[0], &v[1], &v[2], &v[3]);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 4 * ((x + j) * H + h)), v[j]);
    }
  for (; x < w; ++x)
    for (int j = 0; j < 4 * H; ++j) std::memcpy(cols + 4 * H * x + j, rows[j] + 4 * x, 4);
}

// What TurnColumnsSse2 does with the turned pixels: four at `at`
// (Put) or one (PutOne). Plainly, they are stored.
struct StoreSse2 {
  KV_SSE2 void Put(uint32_t* at, __m128i v) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  }
  void PutOne(uint32_t* at, uint32_t px) const { *at = px; }
};

// The pixels of rows 4h to 4h + 3 at cols + kStride x + 4 h back into the
// rows (rows past `count` are not written back).
template <int H, std::ptrdiff_t kStride, class Out = StoreSse2>
KV_SSE2 void TurnColumnsSse2(const uint32_t* cols, int w, int count, uint32_t* const* out,
                             const Out& o = {}) {
  // Held here, the row pointers are not read again after every store.
  uint32_t* to[4 * H];
  std::copy(out, out + std::min(count, 4 * H), to);
  const auto blocks = [&](auto whole) {
    int x = 0;
    for (; x + 4 <= w; x += 4)
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h) {
        __m128i v[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
          v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + (x + j) * kStride + 4 * h));
        Transpose4(&v[0], &v[1], &v[2], &v[3]);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
          if (decltype(whole)::value || 4 * h + j < count) o.Put(to[4 * h + j] + x, v[j]);
      }
    return x;
  };
  // A whole group (the usual case) has no row to leave out.
  int x = count >= 4 * H ? blocks(std::true_type{}) : blocks(std::false_type{});
  for (; x < w; ++x)
    for (int j = 0; j < count; ++j) o.PutOne(out[j] + x, cols[kStride * x + j]);
}

// Channels of four pixels times the words in lo (blue, green) and hi (red,
// alpha): pmaddwd of the (blue, red) and (green, alpha) byte pairs.
template <bool kAlpha>
KV_SSE2 inline void ChannelsTimesSse2(__m128i px, __m128i lo, __m128i hi, __m128i* f) {
  const __m128i br = _mm_and_si128(px, _mm_set1_epi32(0x00ff00ff));
  const __m128i ga = _mm_srli_epi16(px, 8);
  f[0] = _mm_madd_epi16(br, lo);
  f[1] = _mm_madd_epi16(ga, lo);
  f[2] = _mm_madd_epi16(br, hi);
  if (kAlpha) f[3] = _mm_madd_epi16(ga, hi);
}

struct BlurConstsSse2 {
  __m128i keepLo, keepHi, kHigh, kLow, green, red, alpha;
};

// One step on the column at `from` (fed) and `to` (the step's own; its
// states at st). State = 2048 h + l (h < 256, l < 2048): ((k * state) >>
// 11) = k h + ((k l) >> 11). state << 5 holds l << 5 in its low half and h
// in its high half, so pmaddwd with (0, k) gives k h and pmulhuw with (k,
// 0) gives (32 l k) >> 16 = (k l) >> 11, both exact.
template <int H, bool kAlpha, int kOut>
KV_SSE2 inline void BlurStepSse2(const BlurConstsSse2& k, __m128i (&s)[H][4], const uint32_t* from,
                                 uint32_t* to, int32_t* st) {
  constexpr int kC = kAlpha ? 4 : 3, kShift = kOut == 2 ? 12 : 11;
#pragma GCC unroll 4
  for (int h = 0; h < H; ++h) {
    __m128i fed[4], v[4];
    ChannelsTimesSse2<kAlpha>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * h)),
                              k.keepLo, k.keepHi, fed);
#pragma GCC unroll 4
    for (int c = 0; c < kC; ++c) {
      const __m128i x = _mm_slli_epi32(s[h][c], 5);
      s[h][c] = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x, k.kHigh), _mm_mulhi_epu16(x, k.kLow)),
                              fed[c]);
      __m128i* at = reinterpret_cast<__m128i*>(st + 4 * (kC * h + c));
      if (kOut == 0) _mm_storeu_si128(at, s[h][c]);
      v[c] = kOut == 2 ? _mm_add_epi32(s[h][c], _mm_loadu_si128(at)) : s[h][c];
    }
    if (kOut == 0) continue;
    // Each sum is below 256 << kShift.
    __m128i px = _mm_or_si128(_mm_srli_epi32(v[0], kShift),
                              _mm_and_si128(_mm_srli_epi32(v[1], kShift - 8), k.green));
    px = _mm_or_si128(px, _mm_and_si128(_mm_slli_epi32(v[2], 16 - kShift), k.red));
    px = _mm_or_si128(
        px, kAlpha ? _mm_and_si128(_mm_slli_epi32(v[3], 24 - kShift), k.alpha) : k.alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * h), px);
  }
}

// A column: the pixel of each row; its states: each channel's.
struct Sse2Lanes : blur_lanes::PixelColumns<4> {
  using Vec = __m128i;
  using Consts = BlurConstsSse2;
  static constexpr int kMaxH = 2;
  static constexpr bool kTwoPasses = true;
  template <int H, bool kAlpha>
  using State = Vec[H][4];
  static Consts MakeConsts(int k) {
    Consts c;
    c.keepLo = _mm_set1_epi32(2048 - k);
    c.keepHi = _mm_set1_epi32((2048 - k) << 16);
    c.kHigh = _mm_set1_epi32(k << 16);
    c.kLow = _mm_set1_epi32(k);
    c.green = _mm_set1_epi32(0xff00);
    c.red = _mm_set1_epi32(0xff0000);
    c.alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    return c;
  }
  // The states of the first column: each channel times 2048.
  template <int H, bool kAlpha>
  static void First(const uint32_t* col, Vec (&s)[H][4]) {
    const __m128i lo = _mm_set1_epi32(2048), hi = _mm_set1_epi32(2048 << 16);
    for (int h = 0; h < H; ++h)
      ChannelsTimesSse2<kAlpha>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(col + 4 * h)),
                                lo, hi, s[h]);
  }
  template <int H, bool kAlpha, int kOut>
  static void Step(const Consts& c, Vec (&s)[H][4], const uint32_t* from, uint32_t* to,
                   int32_t* st) {
    BlurStepSse2<H, kAlpha, kOut>(c, s, from, to, st);
  }
  template <int H, bool kAlpha>
  static void TurnRows(const uint8_t* const* rows, int w, uint32_t* cols) {
    TurnRowsSse2<H>(rows, w, cols);
  }
  template <int H, bool kAlpha, class Out = StoreSse2>
  static void TurnColumns(const uint32_t* cols, int w, int count, uint32_t* const* out,
                          const Out& o = {}) {
    TurnColumnsSse2<H, kLanes * H>(cols, w, count, out, o);
  }
};

// One pass alone is cheaper with its states in 16-bit lanes, eight rows a
// register: a state is kept as h = s >> 11 and l = s & 2047 in two
// registers, and the pixels come out of h with a few 16-bit steps. Two
// passes stay in 32-bit lanes: there the first pass's two registers a
// state, stored and read back, and the register copies of the longer step
// cost what the fewer multiplies save.

// A turned column of H registers a channel: channel c of rows 8g to 8g + 7
// in register kC g + c (16-bit lanes), kC channels.
template <int H, bool kAlpha>
constexpr int OnePassRegs() {
  return (kAlpha ? 4 : 3) * H;
}

// Pixel x of rows 0 to 8 H - 1 into column x of cols, channel by channel:
// four pixels of eight rows are a byte transpose (rows interleaved by
// bytes, then pairs, then quads), each channel then widened.
template <int H, bool kAlpha>
KV_SSE2 void TurnRows16Sse2(const uint8_t* const* rows, int w, uint32_t* cols) {
  constexpr int kC = kAlpha ? 4 : 3, kN = kC * H;
  __m128i* out = reinterpret_cast<__m128i*>(cols);
  const __m128i zero = _mm_setzero_si128();
  // Held here, the row pointers are not read again after every store.
  const uint8_t* from[8 * H];
  std::copy(rows, rows + 8 * H, from);
  int x = 0;
  for (; x + 4 <= w; x += 4)
#pragma GCC unroll 2
    for (int g = 0; g < H; ++g) {
      const uint8_t* const* r = from + 8 * g;
      __m128i v[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[j] + 4 * x));
      __m128i b[8];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        b[2 * j] = _mm_unpacklo_epi8(v[2 * j], v[2 * j + 1]);
        b[2 * j + 1] = _mm_unpackhi_epi8(v[2 * j], v[2 * j + 1]);
      }
      // Pixel j of rows 0-3 (lo4[j]) and 4-7 (hi4[j]): four bytes a channel.
      __m128i lo4[4], hi4[4];
#pragma GCC unroll 2
      for (int j = 0; j < 2; ++j) {
        lo4[2 * j] = _mm_unpacklo_epi16(b[j], b[2 + j]);
        lo4[2 * j + 1] = _mm_unpackhi_epi16(b[j], b[2 + j]);
        hi4[2 * j] = _mm_unpacklo_epi16(b[4 + j], b[6 + j]);
        hi4[2 * j + 1] = _mm_unpackhi_epi16(b[4 + j], b[6 + j]);
      }
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        const __m128i bg = _mm_unpacklo_epi32(lo4[j], hi4[j]);
        const __m128i ra = _mm_unpackhi_epi32(lo4[j], hi4[j]);
        __m128i* col = out + static_cast<std::ptrdiff_t>(x + j) * kN + kC * g;
        _mm_storeu_si128(col, _mm_unpacklo_epi8(bg, zero));
        _mm_storeu_si128(col + 1, _mm_unpackhi_epi8(bg, zero));
        _mm_storeu_si128(col + 2, _mm_unpacklo_epi8(ra, zero));
        if (kAlpha) _mm_storeu_si128(col + 3, _mm_unpackhi_epi8(ra, zero));
      }
    }
  uint16_t* lanes = reinterpret_cast<uint16_t*>(cols);
  for (; x < w; ++x)
    for (int j = 0; j < 8 * H; ++j)
      for (int c = 0; c < kC; ++c)
        lanes[(static_cast<std::ptrdiff_t>(x) * kN + kC * (j / 8) + c) * 8 + j % 8] =
            rows[j][4 * x + c];
}

struct OnePassConstsSse2 {
  __m128i k, k32, low11, alpha;
};

// One step on the column at `from` (fed) and `to` (the step's own, whose
// pixels go over it). With f the fed channel and d = h - f, s' = (k s >>
// 11) + (2048 - k) f = 2048 f + k d + ((k l) >> 11); k d = 2048 q + r with
// q = (32 d * k) >> 16 and r = (d * k) & 2047, exact in 16 bits, and (k l)
// >> 11 = (l * 32 k) >> 16, so with t = r + ((k l) >> 11) (below 4096), h'
// = f + q + (t >> 11) and l' = t & 2047. Rows 8g to 8g + 7 go over
// registers 2g and 2g + 1 of the column, which hold no channel of a later
// g.
template <int H, bool kAlpha>
KV_SSE2 inline void OnePassStepSse2(const OnePassConstsSse2& k, __m128i (&s)[2][4 * H],
                                    const uint32_t* from, uint32_t* to) {
  constexpr int kC = kAlpha ? 4 : 3;
  const __m128i* fed = reinterpret_cast<const __m128i*>(from);
  __m128i* px = reinterpret_cast<__m128i*>(to);
#pragma GCC unroll 2
  for (int g = 0; g < H; ++g) {
#pragma GCC unroll 4
    for (int c = 0; c < kC; ++c) {
      const int i = kC * g + c;
      const __m128i f = _mm_loadu_si128(fed + i);
      const __m128i d = _mm_sub_epi16(s[0][i], f);
      const __m128i q = _mm_mulhi_epi16(_mm_slli_epi16(d, 5), k.k);
      const __m128i r = _mm_and_si128(_mm_mullo_epi16(d, k.k), k.low11);
      const __m128i t = _mm_add_epi16(r, _mm_mulhi_epu16(s[1][i], k.k32));
      s[0][i] = _mm_add_epi16(_mm_add_epi16(f, q), _mm_srli_epi16(t, 11));
      s[1][i] = _mm_and_si128(t, k.low11);
    }
    const __m128i* h = s[0] + kC * g;
    const __m128i bg = _mm_or_si128(h[0], _mm_slli_epi16(h[1], 8));
    __m128i ra;
    if constexpr (kAlpha)
      ra = _mm_or_si128(h[2], _mm_slli_epi16(h[3], 8));
    else
      ra = _mm_or_si128(h[2], k.alpha);
    _mm_storeu_si128(px + 2 * g, _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(px + 2 * g + 1, _mm_unpackhi_epi16(bg, ra));
  }
}

struct OnePassLanesSse2 {
  using Consts = OnePassConstsSse2;
  static constexpr int kLanes = 8, kMaxH = 2;
  static constexpr bool kTwoPasses = false;
  // A column: each channel's registers, and no states.
  template <int H, bool kAlpha>
  static constexpr int ColumnWords() {
    return 4 * OnePassRegs<H, kAlpha>();
  }
  template <int H, bool kAlpha>
  static constexpr int StateWords() {
    return 0;
  }
  template <int H, bool kAlpha>
  using State = __m128i[2][4 * H];
  static Consts MakeConsts(int k) {
    Consts c;
    c.k = _mm_set1_epi16(static_cast<int16_t>(k));
    c.k32 = _mm_set1_epi16(static_cast<int16_t>(32 * k));
    c.low11 = _mm_set1_epi16(2047);
    c.alpha = _mm_set1_epi16(static_cast<int16_t>(0xff00));
    return c;
  }
  // The states of the first column: h its channels, l 0.
  template <int H, bool kAlpha>
  static void First(const uint32_t* col, State<H, kAlpha>& s) {
    for (int i = 0; i < OnePassRegs<H, kAlpha>(); ++i) {
      s[0][i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col) + i);
      s[1][i] = _mm_setzero_si128();
    }
  }
  template <int H, bool kAlpha, int kOut>
  static void Step(const Consts& c, State<H, kAlpha>& s, const uint32_t* from, uint32_t* to,
                   int32_t*) {
    static_assert(kOut == 1, "one pass only");
    OnePassStepSse2<H, kAlpha>(c, s, from, to);
  }
  template <int H, bool kAlpha>
  static void TurnRows(const uint8_t* const* rows, int w, uint32_t* cols) {
    TurnRows16Sse2<H, kAlpha>(rows, w, cols);
  }
  template <int H, bool kAlpha, class Out = StoreSse2>
  static void TurnColumns(const uint32_t* cols, int w, int count, uint32_t* const* out,
                          const Out& o = {}) {
    TurnColumnsSse2<2 * H, ColumnWords<H, kAlpha>()>(cols, w, count, out, o);
  }
};

#if defined(__x86_64__)
// Both passes at once, for opaque rows (three channels, eight rows in
// 16-bit lanes as OnePassLanesSse2 keeps them): the right pass walks from
// the left end while the left pass walks from the right end, so their
// chains overlap. Up to the middle each keeps its states; past it each
// meets the states the other kept there and makes the pixels. The twelve
// states stay in registers through a whole stretch, which the compiler
// does not manage with intrinsics (it spills them), so the loops are
// written out: xmm0-5 the right pass's (h, l) of blue, green, red, xmm6-11
// the left pass's, xmm12-13 scratch, xmm14 2047, xmm15 the right pass's
// 32 k (the left pass reads its own from memory, so no register is loaded
// again between the passes' steps, which the loops take in turns).
//
// The step is OnePassStepSse2's in fewer operations: pmulhw(d, 32 k)
// gives floor(k d / 2048) when 32 k fits a signed word (k < 1024), so h' =
// f + that; for k >= 1024 the word reads as 32 k - 65536 and gives
// floor(k d / 2048) - d, so h' = h + that (the "big" form). And l is not
// brought under 2048 at each step: s = 2048 h + l holds for any l, and
// (k l) >> 11 = (l * 32 k) >> 16 for any word l, so l' = r + ((k l) >> 11)
// and the carry into h waits. The loops carry as they start and then
// every BothPassLazySteps steps, so l stays under 32768: the sums' l + l2
// then fit a word, and (h + h2 + ((l + l2) >> 11)) >> 1 is still the
// pixel, h + h2 + ((l + l2) >> 11) being floor((s + s2) / 2048) whatever
// the split.
struct alignas(16) BothPassConsts {
  __m128i kRight, k32Right, kLeft, k32Left, low11, alpha, weight;
};
// Offsets into BothPassConsts, as the loops read them.
#define KV_BP_KR "0"
#define KV_BP_KL "32"

// One channel's step: states H (h) and L (l), fed from fo(F), 32 k at K.
#define KV_BP_STEP_BIG(H, L, F, fo, ko, K)   \
  "movdqa  %%" H ", %%xmm12\n\t"           \
  "psubw   " fo "(%[" F "]), %%xmm12\n\t"  \
  "movdqa  %%xmm12, %%xmm13\n\t"           \
  "pmulhw  " K ", %%xmm13\n\t"             \
  "paddw   %%xmm13, %%" H "\n\t"           \
  "pmullw  " ko "(%[c]), %%xmm12\n\t"      \
  "pand    %%xmm14, %%xmm12\n\t"           \
  "pmulhuw " K ", %%" L "\n\t"             \
  "paddw   %%xmm12, %%" L "\n\t"
#define KV_BP_STEP_SMALL(H, L, F, fo, ko, K) \
  "psubw   " fo "(%[" F "]), %%" H "\n\t"  \
  "movdqa  %%" H ", %%xmm13\n\t"           \
  "pmullw  " ko "(%[c]), %%xmm13\n\t"      \
  "pand    %%xmm14, %%xmm13\n\t"           \
  "pmulhw  " K ", %%" H "\n\t"             \
  "paddw   " fo "(%[" F "]), %%" H "\n\t"  \
  "pmulhuw " K ", %%" L "\n\t"             \
  "paddw   %%xmm13, %%" L "\n\t"
// The carry of the low part into the high: h += l >> 11, l &= 2047.
#define KV_BP_CARRY(H, L)                   \
  "movdqa  %%" L ", %%xmm12\n\t"           \
  "psrlw   $11, %%xmm12\n\t"               \
  "paddw   %%xmm12, %%" H "\n\t"           \
  "pand    %%xmm14, %%" L "\n\t"
#define KV_BP_KEEP(H, L, S, so, so2)           \
  "movdqa  %%" H ", " so "(%[" S "])\n\t"   \
  "movdqa  %%" L ", " so2 "(%[" S "])\n\t"
// A channel of the pixels: (h + h2 + ((l + l2) >> 11)) >> 1, the other
// pass's states at so(S), so2(S).
#define KV_BP_SUM(H, L, T, S, so, so2)         \
  "movdqa  %%" L ", %%" T "\n\t"            \
  "paddw   " so2 "(%[" S "]), %%" T "\n\t"  \
  "psrlw   $11, %%" T "\n\t"                \
  "paddw   %%" H ", %%" T "\n\t"            \
  "paddw   " so "(%[" S "]), %%" T "\n\t"   \
  "psrlw   $1, %%" T "\n\t"
// A channel of the pixels weighed for a blend onto the target: times the
// weight w (w << 8 in the constants), floored at / 256.
#define KV_BP_WEIGH(T) "pmulhuw 96(%[c]), %%" T "\n\t"
#define KV_BP_PLAIN(T) ""
// Both passes' steps, a channel of each in turn (states and feeds as
// KV_BP_LOAD and BothPassStretch keep them); after each, KR(H, L, S, so,
// so2) and KL with the state's registers and where it is kept.
#define KV_BP_BOTH(SR, SL, KR, KL)                                                               \
  SR("xmm0", "xmm1", "fr", "0", KV_BP_KR, "%%xmm15") KR("xmm0", "xmm1", "sr", "0", "16")         \
  SL("xmm6", "xmm7", "fl", "0", KV_BP_KL, "48(%[c])") KL("xmm6", "xmm7", "sl", "0", "16")        \
  SR("xmm2", "xmm3", "fr", "16", KV_BP_KR, "%%xmm15") KR("xmm2", "xmm3", "sr", "32", "48")       \
  SL("xmm8", "xmm9", "fl", "16", KV_BP_KL, "48(%[c])") KL("xmm8", "xmm9", "sl", "32", "48")      \
  SR("xmm4", "xmm5", "fr", "32", KV_BP_KR, "%%xmm15") KR("xmm4", "xmm5", "sr", "64", "80")       \
  SL("xmm10", "xmm11", "fl", "32", KV_BP_KL, "48(%[c])") KL("xmm10", "xmm11", "sl", "64", "80")
#define KV_BP_NONE(H, L, S, so, so2)
// A pass's pixels from its states h0-l2 and the other's at S, over the
// first two registers of the column at TO; xmm15 is scratch here and
// loaded again for the next steps.
#define KV_BP_PACK(W, h0, l0, h1, l1, h2, l2, S, TO)   \
  KV_BP_SUM(h0, l0, "xmm12", S, "0", "16") W("xmm12")  \
  KV_BP_SUM(h1, l1, "xmm13", S, "32", "48") W("xmm13") \
  "psllw   $8, %%xmm13\n\t"                            \
  "por     %%xmm13, %%xmm12\n\t"                       \
  KV_BP_SUM(h2, l2, "xmm13", S, "64", "80") W("xmm13") \
  "por     80(%[c]), %%xmm13\n\t"                      \
  "movdqa  %%xmm12, %%xmm15\n\t"                       \
  "punpcklwd %%xmm13, %%xmm12\n\t"                     \
  "punpckhwd %%xmm13, %%xmm15\n\t"                     \
  "movdqa  %%xmm12, (%[" TO "])\n\t"                   \
  "movdqa  %%xmm15, 16(%[" TO "])\n\t"
#define KV_BP_CARRY_ALL                                                                \
  KV_BP_CARRY("xmm0", "xmm1") KV_BP_CARRY("xmm2", "xmm3") KV_BP_CARRY("xmm4", "xmm5")    \
  KV_BP_CARRY("xmm6", "xmm7") KV_BP_CARRY("xmm8", "xmm9") KV_BP_CARRY("xmm10", "xmm11")
#define KV_BP_LOAD                                                                  \
  "movdqa  0(%[s]), %%xmm0\n\t movdqa 16(%[s]), %%xmm1\n\t"                         \
  "movdqa  32(%[s]), %%xmm2\n\t movdqa 48(%[s]), %%xmm3\n\t"                        \
  "movdqa  64(%[s]), %%xmm4\n\t movdqa 80(%[s]), %%xmm5\n\t"                        \
  "movdqa  96(%[s]), %%xmm6\n\t movdqa 112(%[s]), %%xmm7\n\t"                       \
  "movdqa  128(%[s]), %%xmm8\n\t movdqa 144(%[s]), %%xmm9\n\t"                      \
  "movdqa  160(%[s]), %%xmm10\n\t movdqa 176(%[s]), %%xmm11\n\t"                    \
  "movdqa  64(%[c]), %%xmm14\n\t" KV_BP_CARRY_ALL
// The end of a step of the loops: the carry every `lazy` steps (m counts
// them down), then the next step.
#define KV_BP_NEXT                                                                     \
  "dec     %[m]\n\t jnz 2f\n\t" KV_BP_CARRY_ALL "mov %[lz], %[m]\n\t"                  \
  "2:\n\t dec %[n]\n\t jnz 1b\n\t"
#define KV_BP_SAVE                                                                  \
  "movdqa  %%xmm0, 0(%[s])\n\t movdqa %%xmm1, 16(%[s])\n\t"                         \
  "movdqa  %%xmm2, 32(%[s])\n\t movdqa %%xmm3, 48(%[s])\n\t"                        \
  "movdqa  %%xmm4, 64(%[s])\n\t movdqa %%xmm5, 80(%[s])\n\t"                        \
  "movdqa  %%xmm6, 96(%[s])\n\t movdqa %%xmm7, 112(%[s])\n\t"                       \
  "movdqa  %%xmm8, 128(%[s])\n\t movdqa %%xmm9, 144(%[s])\n\t"                      \
  "movdqa  %%xmm10, 160(%[s])\n\t movdqa %%xmm11, 176(%[s])\n\t"
#define KV_BP_CLOBBERS                                                                     \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc"
#define KV_BP_RIGHT "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5"
#define KV_BP_LEFT "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11"
// Expands a macro M(a, b, c, d, e, f, ...) with the register list first.
#define KV_BP_APPLY(M, ...) M(__VA_ARGS__)
#define KV_BP_KEEP_LOOP(SR, SL)                                                               \
  asm volatile(KV_BP_LOAD "movdqa  16(%[c]), %%xmm15\n\t"                                     \
               "1:\n\t" KV_BP_BOTH(SR, SL, KV_BP_KEEP, KV_BP_KEEP)                            \
               "add     %[dfr], %[fr]\n\t add %[dfl], %[fl]\n\t"                              \
               "add     $96, %[sr]\n\t sub $96, %[sl]\n\t"                                    \
               KV_BP_NEXT KV_BP_SAVE                                                          \
               : [fr] "+r"(a.fedRight), [fl] "+r"(a.fedLeft), [sr] "+r"(a.statesRight),      \
                 [sl] "+r"(a.statesLeft), [n] "+r"(n), [m] "+r"(m)                            \
               : [s] "r"(s), [c] "r"(c), [dfr] "r"(a.fedStepRight), [dfl] "r"(a.fedStepLeft), \
                 [lz] "m"(lazy)                                                               \
               : KV_BP_CLOBBERS)
#define KV_BP_OUT_LOOP(SR, SL, W)                                                             \
  asm volatile(KV_BP_LOAD "1:\n\t"                                                            \
               "movdqa  16(%[c]), %%xmm15\n\t"                                                \
               KV_BP_BOTH(SR, SL, KV_BP_NONE, KV_BP_NONE)                                     \
               KV_BP_APPLY(KV_BP_PACK, W, KV_BP_RIGHT, "sr", "tr")                            \
               KV_BP_APPLY(KV_BP_PACK, W, KV_BP_LEFT, "sl", "tl")                             \
               "add     %[dfr], %[fr]\n\t add %[dfl], %[fl]\n\t"                              \
               "add     $96, %[sr]\n\t sub $96, %[sl]\n\t"                                    \
               "add     $48, %[tr]\n\t sub $48, %[tl]\n\t"                                    \
               KV_BP_NEXT KV_BP_SAVE                                                          \
               : [fr] "+r"(a.fedRight), [fl] "+r"(a.fedLeft), [sr] "+r"(a.statesRight),      \
                 [sl] "+r"(a.statesLeft), [tr] "+r"(a.toRight), [tl] "+r"(a.toLeft),          \
                 [n] "+r"(n), [m] "+r"(m)                                                     \
               : [s] "r"(s), [c] "r"(c), [dfr] "r"(a.fedStepRight), [dfl] "r"(a.fedStepLeft), \
                 [lz] "m"(lazy)                                                               \
               : KV_BP_CLOBBERS)

// Where a stretch of steps starts: each pass's fed column and step (in
// bytes: one column, or 0 once the feed has reached the row's end), the
// states it keeps or meets, and (past the middle) the column its pixels go
// over. The right pass moves up a column a step, the left one down.
struct BothPassStretch {
  const __m128i* fedRight;
  const __m128i* fedLeft;
  long fedStepRight, fedStepLeft;
  __m128i* statesRight;
  __m128i* statesLeft;
  __m128i* toRight;
  __m128i* toLeft;
};

// n (> 0) steps of both passes; the twelve states at s, l carried every
// `lazy` steps. kWeigh: the pixels come out weighed (KV_BP_WEIGH).
template <bool kBigRight, bool kBigLeft, bool kOut, bool kWeigh>
void BothPassStretchSse2(__m128i* s, const BothPassConsts* c, BothPassStretch a, long n,
                         long lazy) {
  long m = lazy;
#define KV_BP_SIDE(SR, SL)                   \
  if constexpr (kOut && kWeigh)              \
    KV_BP_OUT_LOOP(SR, SL, KV_BP_WEIGH);     \
  else if constexpr (kOut)                   \
    KV_BP_OUT_LOOP(SR, SL, KV_BP_PLAIN);     \
  else                                       \
    KV_BP_KEEP_LOOP(SR, SL)
  if constexpr (kBigRight && kBigLeft) {
    KV_BP_SIDE(KV_BP_STEP_BIG, KV_BP_STEP_BIG);
  } else if constexpr (kBigRight) {
    KV_BP_SIDE(KV_BP_STEP_BIG, KV_BP_STEP_SMALL);
  } else if constexpr (kBigLeft) {
    KV_BP_SIDE(KV_BP_STEP_SMALL, KV_BP_STEP_BIG);
  } else {
    KV_BP_SIDE(KV_BP_STEP_SMALL, KV_BP_STEP_SMALL);
  }
#undef KV_BP_SIDE
}

// OnePassStepSse2's step of one pass's three channels, states at v (h, l
// of each), for the middle column of an odd row. It takes any l under
// 32768 and carries.
KV_SSE2 inline void BothPassMiddleStep(__m128i* v, int k, const __m128i* fed) {
  OnePassConstsSse2 c = OnePassLanesSse2::MakeConsts(k);
  __m128i s[2][4];
  for (int i = 0; i < 3; ++i) {
    s[0][i] = v[2 * i];
    s[1][i] = v[2 * i + 1];
  }
  __m128i px[2];
  OnePassStepSse2<1, false>(c, s, reinterpret_cast<const uint32_t*>(fed),
                            reinterpret_cast<uint32_t*>(px));
  for (int i = 0; i < 3; ++i) {
    v[2 * i] = s[0][i];
    v[2 * i + 1] = s[1][i];
  }
}

// The most steps the loops may take between carries (from l under 2048)
// before some l could reach 32768: after n steps l is at most b(n), b(0) = 2047 and b(n
// + 1) = 2047 + ((k b(n)) >> 11). Where that never gets there (2047 /
// (1 - k / 2048) < 32768), no limit.
inline int BothPassLazySteps(int k) {
  if (2047L * 2048 < 32768L * (2048 - k)) return std::numeric_limits<int>::max();
  int n = 0;
  for (long b = 2047;; ++n) {
    b = 2047 + ((k * b) >> 11);
    if (b > 32767) return n;
  }
}

// weight: 1 to 255 when kWeigh, the pixels' channels (alpha 255 among
// them) then come out times weight / 256, floored.
template <bool kBigRight, bool kBigLeft, bool kWeigh>
KV_SSE2 void BothPassesSse2(__m128i* cols, int w, const BlurPasses& p, __m128i* states,
                            int weight) {
  const int kr = p.kRight, kl = p.kLeft;
  const int alpha = kWeigh ? 255 * weight / 256 : 255;
  const BothPassConsts c{_mm_set1_epi16(static_cast<int16_t>(kr)),
                         _mm_set1_epi16(static_cast<int16_t>(32 * kr)),
                         _mm_set1_epi16(static_cast<int16_t>(kl)),
                         _mm_set1_epi16(static_cast<int16_t>(32 * kl)),
                         _mm_set1_epi16(2047),
                         _mm_set1_epi16(static_cast<int16_t>(alpha << 8)),
                         _mm_set1_epi16(static_cast<int16_t>(weight << 8))};
  const int leadRight = std::clamp(p.leadRight, 0, w - 1);
  const int leadLeft = std::clamp(p.leadLeft, 0, w - 1);
  // The first states: each channel of the end column, l 0.
  alignas(16) __m128i s[12];
  for (int i = 0; i < 3; ++i) {
    s[2 * i] = _mm_load_si128(cols + i);
    s[6 + 2 * i] = _mm_load_si128(cols + 3 * static_cast<std::ptrdiff_t>(w - 1) + i);
    s[2 * i + 1] = s[6 + 2 * i + 1] = _mm_setzero_si128();
  }
  // Step i: the right pass at column i, fed from i + leadRight (at most w
  // - 1), the left one at w - 1 - i, fed from w - 1 - i - leadLeft (at
  // least 0). A stretch ends where a feed stops moving or at the middle.
  const int stopRight = w - 1 - leadRight, stopLeft = w - 1 - leadLeft;
  const long lazy = std::min(BothPassLazySteps(kr), BothPassLazySteps(kl));
  auto run = [&](int i, int end, auto out) {
    while (i < end) {
      int to = end;
      if (i < stopRight) to = std::min(to, stopRight);
      if (i < stopLeft) to = std::min(to, stopLeft);
      const std::ptrdiff_t j = w - 1 - i;
      BothPassStretch a;
      a.fedRight = cols + 3 * static_cast<std::ptrdiff_t>(std::min(i + leadRight, w - 1));
      a.fedLeft = cols + 3 * std::max<std::ptrdiff_t>(j - leadLeft, 0);
      a.fedStepRight = i < stopRight ? 48 : 0;
      a.fedStepLeft = i < stopLeft ? -48 : 0;
      a.statesRight = states + 6 * static_cast<std::ptrdiff_t>(i);
      a.statesLeft = states + 6 * j;
      a.toRight = cols + 3 * static_cast<std::ptrdiff_t>(i);
      a.toLeft = cols + 3 * j;
      BothPassStretchSse2<kBigRight, kBigLeft, decltype(out)::value, kWeigh>(s, &c, a, to - i,
                                                                              lazy);
      i = to;
    }
  };
  const int half = w / 2;
  run(0, half, std::false_type{});
  if (w & 1) {
    // The middle column: both passes' states are here at once.
    BothPassMiddleStep(s, kr, cols + 3 * std::min(half + leadRight, w - 1));
    BothPassMiddleStep(s + 6, kl, cols + 3 * std::max(half - leadLeft, 0));
    __m128i o[3];
    for (int i = 0; i < 3; ++i) {
      const __m128i l = _mm_srli_epi16(_mm_add_epi16(s[2 * i + 1], s[6 + 2 * i + 1]), 11);
      o[i] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s[2 * i], s[6 + 2 * i]), l), 1);
      if constexpr (kWeigh) o[i] = _mm_mulhi_epu16(o[i], c.weight);
    }
    const __m128i bg = _mm_or_si128(o[0], _mm_slli_epi16(o[1], 8));
    const __m128i ra = _mm_or_si128(o[2], c.alpha);
    _mm_store_si128(cols + 3 * half, _mm_unpacklo_epi16(bg, ra));
    _mm_store_si128(cols + 3 * half + 1, _mm_unpackhi_epi16(bg, ra));
  }
  run(half + (w & 1), w, std::true_type{});
}

// The loops read their columns and states with aligned loads: the scratch
// is taken from its first 16-byte boundary (BlurScratchWords leaves more
// than the three words that may cost).
inline int32_t* AlignedScratch(int32_t* scratch) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(scratch);
  return reinterpret_cast<int32_t*>((at + 15) & ~std::uintptr_t{15});
}

// Opaque rows, both passes: OnePassLanesSse2's columns, BothPassesSse2's
// states after them. Rows go through BothPassGroups, which aligns the
// scratch.
struct BothPassLanesSse2 : OnePassLanesSse2 {
  static_assert(4 * OnePassRegs<1, false>() * 3 + 3 <= kBlurRows * 5,
                "a column and its states, aligned, in BlurScratchWords");
  static constexpr int kMaxH = 1;
  static constexpr bool kTwoPasses = true, kOpaqueOnly = true, kBothAtOnce = true;
  template <int H, bool kAlpha>
  static constexpr int StateWords() {
    return 8 * OnePassRegs<H, kAlpha>();
  }
  // A turn back with a `weight` member takes the pixels weighed by it.
  template <int H, bool kAlpha, class Back>
  static void BothPasses(uint32_t* cols, int w, const BlurPasses& p, int32_t* states,
                         const Back& back) {
    static_assert(H == 1 && !kAlpha, "opaque rows, eight a group");
    constexpr bool kWeigh = requires { back.weight; };
    int weight = 0;
    if constexpr (kWeigh) weight = back.weight;
    __m128i* c = reinterpret_cast<__m128i*>(cols);
    __m128i* s = reinterpret_cast<__m128i*>(states);
    const bool bigRight = p.kRight >= 1024, bigLeft = p.kLeft >= 1024;
    if (bigRight && bigLeft)
      BothPassesSse2<true, true, kWeigh>(c, w, p, s, weight);
    else if (bigRight)
      BothPassesSse2<true, false, kWeigh>(c, w, p, s, weight);
    else if (bigLeft)
      BothPassesSse2<false, true, kWeigh>(c, w, p, s, weight);
    else
      BothPassesSse2<false, false, kWeigh>(c, w, p, s, weight);
  }
};

template <class Back>
void BothPassGroups(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                    int32_t* scratch, uint32_t* const* out, const Back& back) {
  blur_lanes::Rows<BothPassLanesSse2>(rows, count, w, p, 0xff000000u, AlignedScratch(scratch), out,
                                      back);
}
#endif  // __x86_64__

// Opaque drawing with no key and no tone weighs every pixel alike, so the
// blurred pixels are blended onto the target rows as they are turned
// back, by RowSse2's arithmetic (plain mode copies), with no blurred copy
// to write and read again.
template <int MODE>
struct OntoTargetSse2 {
  const PixelRule* rule;
  __m128i w1, w2, highBytes;
  KV_SSE2 void Put(uint32_t* at, __m128i v) const {
    __m128i* p = reinterpret_cast<__m128i*>(at);
    if constexpr (MODE == 0)
      _mm_storeu_si128(p, v);
    else
      _mm_storeu_si128(p, Combine4<MODE>(v, _mm_loadu_si128(p), w1, w2, highBytes));
  }
  void PutOne(uint32_t* at, uint32_t px) const {
    *at = MODE == 0 ? px : ReferencePixel(*rule, px, *at);
  }
  template <class L, int H, bool kAlpha>
  KV_SSE2 void Turn(const uint32_t* cols, int w, int count, uint32_t* const* dst) const {
    L::template TurnColumns<H, kAlpha>(cols, w, count, dst, *this);
  }
};

#if defined(__x86_64__)
// OntoTargetSse2's blends for pixels that come weighed from the passes (x
// = floor(s w1 / 256) a channel, the part of Combine4 that reads no
// target): mode 1 adds the target's part, modes 2 and 3 add or take x
// with saturation. weight is w1, 1 to 255.
template <int MODE>
struct WeighedOntoSse2 {
  int weight;
  __m128i w2x256, zero;  // (256 - weight) << 8 in 16-bit lanes (below 65536: weight >= 1)
  KV_SSE2 void Put(uint32_t* at, __m128i x) const {
    __m128i* p = reinterpret_cast<__m128i*>(at);
    const __m128i d = _mm_loadu_si128(p);
    __m128i y;
    if constexpr (MODE == 1) {
      // The target's channels widened, each times w2 / 256, floored.
      const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(d, zero), w2x256);
      const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(d, zero), w2x256);
      y = _mm_add_epi8(x, _mm_packus_epi16(lo, hi));  // no byte carries
    } else if constexpr (MODE == 2) {
      y = _mm_adds_epu8(d, x);
    } else {
      y = _mm_subs_epu8(d, x);
    }
    _mm_storeu_si128(p, y);
  }
  void PutOne(uint32_t* at, uint32_t x) const {
    const uint32_t d = *at;
    const int w2s = 256 - weight;
    uint32_t y = 0;
    for (int c = 0; c < 32; c += 8) {
      const int xc = static_cast<int>((x >> c) & 255), dc = static_cast<int>((d >> c) & 255);
      const int v = MODE == 1   ? xc + ((dc * w2s) >> 8)
                    : MODE == 2 ? std::min(dc + xc, 255)
                                : std::max(dc - xc, 0);
      y |= static_cast<uint32_t>(v) << c;
    }
    *at = y;
  }
  template <class L, int H, bool kAlpha>
  KV_SSE2 void Turn(const uint32_t* cols, int w, int count, uint32_t* const* dst) const {
    L::template TurnColumns<H, kAlpha>(cols, w, count, dst, *this);
  }
};
#endif

// Two passes: opaque rows take both at once, rows whose alpha is blurred
// too the 32-bit lanes.
template <class Back>
KV_SSE2 void BothPassRows(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                          uint32_t alphaOr, int32_t* scratch, uint32_t* const* out,
                          const Back& back) {
#if defined(__x86_64__)
  if (alphaOr) {
    BothPassGroups(rows, count, w, p, scratch, out, back);
    return;
  }
#endif
  blur_lanes::Rows<Sse2Lanes>(rows, count, w, p, alphaOr, scratch, out, back);
}

template <int MODE>
KV_SSE2 void BlurOntoSse2(const PixelRule& r, const uint8_t* const* rows, int count, int w,
                          const BlurPasses& p, int32_t* scratch, uint32_t* const* dst) {
  const int om1 = (r.alpha + 1) >> 1;
  const OntoTargetSse2<MODE> onto{&r, _mm_set1_epi16(static_cast<int16_t>(2 * om1)),
                                  _mm_set1_epi16(static_cast<int16_t>(256 - 2 * om1)),
                                  _mm_set1_epi16(static_cast<int16_t>(0xff00))};
#if defined(__x86_64__)
  // Weighed in the passes, the blend reads the target and no more.
  if constexpr (MODE != 0) {
    if (p.right && p.left && om1 >= 1 && 2 * om1 <= 255) {
      const WeighedOntoSse2<MODE> weighed{
          2 * om1, _mm_set1_epi16(static_cast<int16_t>((256 - 2 * om1) << 8)), _mm_setzero_si128()};
      BothPassGroups(rows, count, w, p, scratch, dst, weighed);
      return;
    }
  }
#endif
  if (p.right && p.left)
    BothPassRows(rows, count, w, p, 0xff000000u, scratch, dst, onto);
  else
    blur_lanes::Rows<OnePassLanesSse2>(rows, count, w, p, 0xff000000u, scratch, dst, onto);
}

}  // namespace

BlurOntoFn SelectSse2BlurOnto(const PixelRule& r) {
  if (!r.opaque || r.useKey || r.tone || r.weight != WeightRule::Blend) return nullptr;
  switch (r.mode) {
    case 1: return BlurOntoSse2<1>;
    case 2: return BlurOntoSse2<2>;
    case 3: return BlurOntoSse2<3>;
    default: return BlurOntoSse2<0>;
  }
}

KV_SSE2 void BlurRowsSse2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                          uint32_t alphaOr, int32_t* scratch, uint32_t* const* out) {
  if (p.right && p.left)
    BothPassRows(rows, count, w, p, alphaOr, scratch, out, blur_lanes::IntoRows{});
  else
    blur_lanes::Rows<OnePassLanesSse2>(rows, count, w, p, alphaOr, scratch, out);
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

// Bytewise op of the BLOCKS blocks from p, in up to four chains; blocks
// past the first four come from aligned loads when ALIGNED, which the op
// then takes straight from memory.
template <__m128i (*Op)(__m128i, __m128i), int BLOCKS, bool ALIGNED = false>
KV_SSE2 __attribute__((always_inline)) inline __m128i Fold(const __m128i* p) {
  static_assert(BLOCKS == 2 || BLOCKS % 4 == 0);
  if constexpr (BLOCKS == 2) {
    return Op(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  } else {
    __m128i x[4];
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) x[k] = _mm_loadu_si128(p + k);
    #pragma GCC unroll 16
    for (int k = 4; k < BLOCKS; ++k)
      x[k % 4] = Op(x[k % 4], ALIGNED ? _mm_load_si128(p + k) : _mm_loadu_si128(p + k));
    return Op(Op(x[0], x[1]), Op(x[2], x[3]));
  }
}

// least: in each word place, the least byte of each channel over mask
// pixels (Fold of _mm_min_epu8). True when in every place one channel's
// passes its SaturatingBytes byte, which alone saturates the pixels there.
KV_SSE2 __attribute__((always_inline)) inline bool LeastBytesSaturate(__m128i least,
                                                                      __m128i over) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_subs_epu8(least, over), _mm_setzero_si128())) == 0;
}

// Mask pixels as BLOCKS blocks: in each of the four word places, the least
// byte of a channel over the pixels there (the most, for a channel of
// negative weight) makes the least mask value any of them can have (the
// sums are plain). When that is at least 254 in all four places, all the
// pixels are saturated, whichever channels make it so, as in a smooth ramp
// that no channel alone saturates; false says nothing. With no negative
// weight a channel byte past SaturatingBytes makes such a sum too, so the
// sums alone decide; with one, that byte test spares the second fold.
template <bool NEGATIVE>
struct LeastSumTest {
  MaskSumWeights sums;
  __m128i positive;  // 0xff in the bytes of the channels of positive weight
  __m128i need;      // 253 - offset, each 32-bit lane
  __m128i over;      // SaturatingBytes
  KV_SSE2 explicit LeastSumTest(const MaskWeights& w)
      : sums(w),
        positive(_mm_set1_epi32(static_cast<int>((w.blue > 0 ? 0xffu : 0u) |
                                                 (w.green > 0 ? 0xff00u : 0u) |
                                                 (w.red > 0 ? 0xff0000u : 0u)))),
        need(_mm_set1_epi32(253 - w.offset)),
        over(_mm_set1_epi32(static_cast<int>(w.saturating))) {}
  template <int BLOCKS, bool ALIGNED = false>
  KV_SSE2 __attribute__((always_inline)) bool Passes(const uint32_t* mask) const {
    const __m128i* p = reinterpret_cast<const __m128i*>(mask);
    __m128i least = Fold<_mm_min_epu8, BLOCKS, ALIGNED>(p);
    if constexpr (NEGATIVE) {
      if (LeastBytesSaturate(least, over)) return true;
      asm("" : "+r"(p));  // loaded again: the least take their registers
      least = _mm_or_si128(_mm_and_si128(least, positive),
                           _mm_andnot_si128(positive, Fold<_mm_max_epu8, BLOCKS, ALIGNED>(p)));
    }
    const __m128i sum = MaskSums4(least, sums.lowBytes, sums.wbr, sums.wg);
    return _mm_movemask_epi8(_mm_cmpgt_epi32(sum, need)) == 0xffff;
  }
};

// Saturated254 on BLOCKS blocks.
template <int MODE, int BLOCKS>
KV_SSE2 __attribute__((always_inline)) inline void Saturated254Blocks(const uint32_t* src,
                                                                      uint32_t* dst, __m128i zero,
                                                                      __m128i ones8) {
  __m128i* q = reinterpret_cast<__m128i*>(dst);
  const __m128i* p = reinterpret_cast<const __m128i*>(src);
  #pragma GCC unroll 16
  for (int k = 0; k < BLOCKS; ++k)
    _mm_storeu_si128(q + k, Saturated254<MODE>(_mm_loadu_si128(p + k), _mm_loadu_si128(q + k),
                                               zero, ones8));
}

// After a saturated block at alpha 255: the run from at, while LeastSumTest
// passes. Sixty-four pixels are tested as one and then blended with no test
// between their blocks; where that fails, sixteen at a time up to where the
// run ends, and a row's last eight pixels as a pair of blocks. Gives the
// first pixel not done. ALIGNED: the mask starts on 16 bytes (at is a
// multiple of eight, so its blocks do too).
// Apart from the kernel, whose registers its constants would take.
template <int MODE, bool NEGATIVE, bool ALIGNED>
KV_SSE2 __attribute__((noinline)) int LeastSumRunSse2(const MaskWeights& w, const uint32_t* src,
                                                      uint32_t* dst, const uint32_t* mask, int at,
                                                      int n) {
  const __m128i zero = _mm_setzero_si128(), ones8 = _mm_set1_epi8(1);
  const LeastSumTest<NEGATIVE> least(w);
  for (;;) {
    // Pointers stepped on their own: indexed from at, each block costs an lea.
    const uint32_t *s = src + at, *m = mask + at;
    uint32_t* d = dst + at;
    for (; at + 64 <= n && least.template Passes<16, ALIGNED>(m);
         at += 64, s += 64, d += 64, m += 64)
      Saturated254Blocks<MODE, 16>(s, d, zero, ones8);
    // The least of 64 pixels may miss where each sixteen pass (values that
    // fall in one channel as they rise in another): on again if all four do.
    const int from = at, end = std::min(at + 64, n);
    for (; at + 16 <= end && least.template Passes<4>(mask + at); at += 16)
      Saturated254Blocks<MODE, 4>(src + at, dst + at, zero, ones8);
    if (at + 16 <= end) return at;
    if (at == from + 64) continue;
    // Within sixteen pixels of the row's end: eight of them here spare the
    // kernel a second call.
    if (at + 8 <= n && least.template Passes<2>(mask + at)) {
      Saturated254Blocks<MODE, 2>(src + at, dst + at, zero, ones8);
      at += 8;
    }
    return at;
  }
}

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
  const __m128i over = _mm_set1_epi32(static_cast<int>(w.saturating));
  const bool negative = w.blue < 0 || w.green < 0 || w.red < 0;
  // The saturated run from at; gives the first pixel not done.
  const bool aligned = (reinterpret_cast<uintptr_t>(mask) & 15) == 0;
  auto RunFrom = [&](int at) {
    if (aligned)
      return negative ? LeastSumRunSse2<MODE, true, true>(w, src, dst, mask, at, n)
                      : LeastSumRunSse2<MODE, false, true>(w, src, dst, mask, at, n);
    return negative ? LeastSumRunSse2<MODE, true, false>(w, src, dst, mask, at, n)
                    : LeastSumRunSse2<MODE, false, false>(w, src, dst, mask, at, n);
  };
  bool mixed = false;  // the last block was blended (the next one mostly is too)
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + i);
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i + 4));
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    if (FULL && !mixed) {
      // Saturated values come in runs, mostly from one channel alone, so
      // that byte test (no sums) comes first; after a blended block the
      // sums do. Either way the rest of the run is LeastSumRunSse2's.
      const __m128i below = _mm_or_si128(_mm_cmpeq_epi32(_mm_subs_epu8(x0, over), zero),
                                         _mm_cmpeq_epi32(_mm_subs_epu8(x1, over), zero));
      if (_mm_movemask_epi8(below) == 0) {
        _mm_storeu_si128(p, Saturated254<MODE>(s0, _mm_loadu_si128(p), zero, ones8));
        _mm_storeu_si128(p + 1, Saturated254<MODE>(s1, _mm_loadu_si128(p + 1), zero, ones8));
        i = RunFrom(i + 8) - 8;  // the loop's step comes next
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
    mixed = false;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wt, zero)) == 0xffff) continue;  // f = 0 throughout
    const __m128i d0 = _mm_loadu_si128(p), d1 = _mm_loadu_si128(p + 1);
    if (FULL && _mm_movemask_epi8(_mm_cmpeq_epi16(wt, c254)) == 0xffff) {
      _mm_storeu_si128(p, Saturated254<MODE>(s0, d0, zero, ones8));
      _mm_storeu_si128(p + 1, Saturated254<MODE>(s1, d1, zero, ones8));
      // Saturated by the sums, not by one channel alone: a ramp, whose
      // run the least sums may see.
      if constexpr (FULL) i = RunFrom(i + 8) - 8;
      continue;
    }
    mixed = true;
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
void BlurRowsSse2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                  uint32_t alphaOr, int32_t* scratch, uint32_t* const* out) {
  BlurRowsScalar(rows, count, w, p, alphaOr, scratch, out);
}
BlurOntoFn SelectSse2BlurOnto(const PixelRule&) { return nullptr; }
void MaskSelectSse2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                    const uint32_t* drawn, uint32_t* dst, int n) {
  MaskSelectScalar(m, low, high, always, drawn, dst, n);
}
void MaskValueSse2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  MaskValueScalar(w, mask, out, n);
}
MaskPictureKernel SelectSse2MaskPictureKernel(const PixelRule&) { return nullptr; }
BlockKernel SelectSse2BlockKernel(const PixelRule&, int) { return nullptr; }
void ReverseSse2(const uint32_t* last, uint32_t* out, int n) { ReverseScalar(last, out, n); }
void MapIndexSse2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  MapIndexScalar(r, map, out, n);
}
}  // namespace kv

#endif
