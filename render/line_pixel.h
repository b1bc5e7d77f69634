// The colour step of the anti-aliased line (internal to the renderer):
// the factors of every coverage are formed once per call, the reference
// applies them per byte, and the fast form does the four bytes of a pixel
// as 16-bit lanes where that is exact.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace kv {

struct LineColour {
  uint32_t colour = 0;
  int32_t f = 0, i0 = 0;
  int32_t added[4] = {0, 0, 0, 0};
  int64_t fs[256], fd[256];
  // Fast form: colour term ((c * fs) >> 7) + added per lane, saturated to
  // 16 bits, and fd; exact while |fs| <= 128 and 0 <= fd <= 128.
  bool fast = false;
  bool zeroKeeps = false;  // coverage 0 leaves the pixel as it is
  alignas(16) int16_t term[256][8];
  alignas(16) int16_t fd16[256][8];
};

// f: the factor F; i0: the inverse-factor block's first entry; added: the
// added-colour lanes (low 16 bits, signed, already taken).
void MakeLineColour(uint32_t colour, int32_t f, int32_t i0, const int32_t added[4],
                    LineColour* out);

inline uint32_t ReferenceLinePixel(const LineColour& lc, int cov, uint32_t d) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    int64_t c = (lc.colour >> (8 * k)) & 255, t = (d >> (8 * k)) & 255;
    int64_t v = ((c * lc.fs[cov]) >> 7) + ((t * lc.fd[cov]) >> 7) + lc.added[k];
    out |= static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)) << (8 * k);
  }
  return out;
}

inline uint32_t FastLinePixel(const LineColour& lc, int cov, uint32_t d) {
  const __m128i zero = _mm_setzero_si128();
  __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d)), zero);
  t = _mm_srli_epi16(
      _mm_mullo_epi16(t, _mm_load_si128(reinterpret_cast<const __m128i*>(lc.fd16[cov]))), 7);
  t = _mm_adds_epi16(t, _mm_load_si128(reinterpret_cast<const __m128i*>(lc.term[cov])));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
}

}  // namespace kv
