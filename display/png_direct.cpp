// The direct PNG decoder: 8-bit RGB and RGBA without interlace, the whole
// file in memory. The IDAT data is inflated in one call into a buffer of
// the whole filtered image (no per-row calls, no sliding-window copies),
// then each row is unfiltered and converted straight into the surface.
//
// It only takes files that libpng decodes, and gives libpng's pixels;
// anything else (another format, an unknown or pixel-changing
// chunk, a bad CRC, a short or long stream, a bad filter byte) is left to
// libpng untouched, so damaged files fail exactly as they always did.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_PNG_X86 1
#endif

#include "display/display_internal.h"

namespace kv {

namespace {

bool ChunkIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Ancillary chunks that libpng reads but that change no pixel with the
// engine's transforms (no gamma, background or shift is asked for); a
// malformed one is only a warning there. tRNS is not among them.
bool HarmlessAncillary(const uint8_t* type) {
  static const char kNames[][5] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "pHYs",
                                   "tEXt", "zTXt", "iTXt", "tIME", "bKGD"};
  for (const char* n : kNames)
    if (ChunkIs(type, n)) return true;
  return false;
}

// libpng's default limits: larger images and (non-IDAT) chunks are
// refused there, so they are left to it.
constexpr uint32_t kMaxSide = 1000000;
constexpr uint32_t kMaxChunk = 8000000;

// A block kept per thread between decodes, so the big scratch buffers are
// not mapped and faulted in anew for every picture; one above kKeep bytes
// is given back after use.
constexpr size_t kKeep = size_t{8} << 20;
struct Scratch {
  uint8_t* block = nullptr;
  size_t capacity = 0;
  ~Scratch() { std::free(block); }
  uint8_t* Get(size_t n) {
    if (n > capacity) {
      std::free(block);
      block = static_cast<uint8_t*>(std::malloc(n));
      capacity = block ? n : 0;
    }
    return block;
  }
  void Trim() {
    if (capacity > kKeep) {
      std::free(block);
      block = nullptr;
      capacity = 0;
    }
  }
};
thread_local Scratch t_filtered;
thread_local Scratch t_gathered;

// ---- unfiltering (in place; `prev` is the row above, unfiltered) ----------

inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <int bpp>
void UnfilterScalar(int filter, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (filter) {
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    case 3:
      for (int i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      break;
    case 4:
      for (int i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
      break;
    default:
      break;
  }
}

#if KV_PNG_X86
// One pixel of `kBpp` (3 or 4) bytes into the low lanes and back, through
// general registers (a 3-byte pixel as 2 + 1 bytes, never the byte after
// it), so no store has to be forwarded to a wider load.
template <int kBpp>
inline __m128i LoadPixel(const uint8_t* p) {
  uint32_t v;
  if constexpr (kBpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t low;
    std::memcpy(&low, p, 2);
    v = low | static_cast<uint32_t>(p[2]) << 16;
  }
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <int kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if constexpr (kBpp == 4) {
    std::memcpy(p, &x, 4);
  } else {
    const uint16_t low = static_cast<uint16_t>(x);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<uint8_t>(x >> 16);
  }
}

// Pixel by pixel as the scalar filters, the channels side by side in
// 16-bit lanes, so the sums are the same.
template <int bpp>
void UnfilterSse2(int filter, uint8_t* row, const uint8_t* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  switch (filter) {
    case 1: {
      __m128i a = zero;
      for (size_t i = 0; i < n; i += bpp) {
        a = _mm_add_epi8(a, LoadPixel<bpp>(row + i));
        StorePixel<bpp>(row + i, a);
      }
      break;
    }
    case 2: {
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(r, b));
      }
      for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    }
    case 3: {
      // (a + b) >> 1 without carry out of the byte: avg rounds up, so the
      // carried-in bit of a ^ b is taken off again.
      const __m128i one = _mm_set1_epi8(1);
      __m128i a = zero;
      for (size_t i = 0; i < n; i += bpp) {
        const __m128i b = LoadPixel<bpp>(prev + i);
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(LoadPixel<bpp>(row + i), avg);
        StorePixel<bpp>(row + i, a);
      }
      break;
    }
    case 4: {
      __m128i a = zero, c = zero;  // 16-bit lanes
      for (size_t i = 0; i < n; i += bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<bpp>(prev + i), zero);
        const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c);
        const __m128i pc0 = _mm_add_epi16(pa0, pb0);
        // |x| as max(x, -x) in signed 16-bit lanes.
        const __m128i pa = _mm_max_epi16(pa0, _mm_sub_epi16(zero, pa0));
        const __m128i pb = _mm_max_epi16(pb0, _mm_sub_epi16(zero, pb0));
        const __m128i pc = _mm_max_epi16(pc0, _mm_sub_epi16(zero, pc0));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        const __m128i take_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                                _mm_set1_epi16(-1));
        const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
        const __m128i bc = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        const __m128i pred = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, bc));
        const __m128i x = _mm_add_epi8(LoadPixel<bpp>(row + i), _mm_packus_epi16(pred, zero));
        StorePixel<bpp>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
      }
      break;
    }
    default:
      break;
  }
}
#endif

// ---- conversion into the surface's B, G, R, A --------------------------------

void ConvertScalar(uint8_t* out, const uint8_t* in, uint32_t w, int bpp) {
  for (uint32_t x = 0; x < w; ++x, in += bpp, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = bpp == 4 ? in[3] : 0xff;
  }
}

#if KV_PNG_X86
void ConvertSse2(uint8_t* out, const uint8_t* in, uint32_t w, int bpp) {
  uint32_t x = 0;
  if (bpp == 4) {
    const __m128i rb_mask = _mm_set1_epi32(0x00ff00ff);
    for (; x + 4 <= w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
      const __m128i rb = _mm_and_si128(v, rb_mask);
      const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                       _mm_or_si128(_mm_andnot_si128(rb_mask, v), swapped));
    }
  }
  ConvertScalar(out + 4 * x, in + static_cast<size_t>(bpp) * x, w - x, bpp);
}

#define KV_PNG_AVX2 __attribute__((target("avx2")))
KV_PNG_AVX2 void ConvertAvx2(uint8_t* out, const uint8_t* in, uint32_t w, int bpp) {
  uint32_t x = 0;
  if (bpp == 4) {
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
                                          3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (; x + 8 <= w; x += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_shuffle_epi8(v, swap));
    }
  } else {
    // Four pixels from 12 bytes; the 16-byte load stays inside the row
    // while two more pixels follow (the scalar tail takes the rest).
    const __m128i spread = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 6 <= w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
    }
  }
  ConvertScalar(out + 4 * x, in + static_cast<size_t>(bpp) * x, w - x, bpp);
}
#undef KV_PNG_AVX2
#endif

using UnfilterFn = void (*)(int, uint8_t*, const uint8_t*, size_t);
using ConvertFn = void (*)(uint8_t*, const uint8_t*, uint32_t, int);

// The chunks of an accepted file: IHDR first, harmless ancillary chunks,
// one run of IDATs, harmless ancillary chunks, IEND; every CRC right.
struct Layout {
  uint32_t width = 0, height = 0;
  int bpp = 0;
  const uint8_t* first_idat = nullptr;  // the chunk's data
  size_t idat_count = 0, idat_bytes = 0;
  const uint8_t* idat_end = nullptr;    // just past the run's last chunk
};

bool ReadLayout(const uint8_t* data, size_t size, Layout* l) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t at = 8;
  bool in_idat = false, idat_done = false;
  for (;;) {
    if (size - at < 12) return false;
    const uint32_t length = ReadBe32(data + at);
    const uint8_t* type = data + at + 4;
    if (length > kMaxChunk || length > size - at - 12) return false;
    const uint8_t* body = type + 4;
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4));
    if (crc != ReadBe32(body + length)) return false;
    const bool idat = ChunkIs(type, "IDAT");
    if (in_idat && !idat) {
      in_idat = false;
      idat_done = true;
      l->idat_end = type - 4;
    }
    if (at == 8) {
      if (!ChunkIs(type, "IHDR") || length != 13) return false;
      l->width = ReadBe32(body);
      l->height = ReadBe32(body + 4);
      // Depth 8, RGB (2) or RGBA (6), deflate, filter method 0, no interlace.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
      if (l->width == 0 || l->height == 0 || l->width > kMaxSide || l->height > kMaxSide) return false;
      l->bpp = body[9] == 6 ? 4 : 3;
    } else if (idat) {
      if (idat_done) return false;
      if (!in_idat) l->first_idat = body;
      in_idat = true;
      ++l->idat_count;
      l->idat_bytes += length;
    } else if (ChunkIs(type, "IEND")) {
      // What follows IEND is never read by libpng; left to it all the same.
      return length == 0 && idat_done && at + 12 == size;
    } else if (!HarmlessAncillary(type)) {
      return false;
    }
    at += 12 + static_cast<size_t>(length);
  }
}

// The IDAT data in one piece: the chunk itself when there is one.
const uint8_t* GatherIdat(const Layout& l) {
  if (l.idat_count == 1) return l.first_idat;
  uint8_t* out = t_gathered.Get(l.idat_bytes ? l.idat_bytes : 1);
  if (!out) return nullptr;
  size_t at = 0;
  for (const uint8_t* chunk = l.first_idat - 8; chunk < l.idat_end;) {
    const uint32_t length = ReadBe32(chunk);
    std::memcpy(out + at, chunk + 8, length);
    at += length;
    chunk += 12 + static_cast<size_t>(length);
  }
  return out;
}

// ---- adler32 (the stream's check value), as zlib's at every level -----------

using Adler32Fn = uint32_t (*)(uint32_t, const uint8_t*, size_t);
constexpr uint32_t kAdlerBase = 65521;
// Bytes per block before the sums are reduced; the lanes' share of the
// weighted sum stays below 2^32 (255 * 5536 * 5537 / 2).
constexpr size_t kAdlerBlock = 5536;

#if KV_PNG_X86
inline uint64_t SumLanes(__m128i v) {
  uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
  return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// The block loop around a level's sums of one block (a multiple of `step`
// bytes): their plain sum and their sum weighted block .. 1.
using AdlerSumsFn = void (*)(const uint8_t*, size_t, uint64_t* sum, uint64_t* weighted);
uint32_t Adler32Blocks(uint32_t adler, const uint8_t* p, size_t n, size_t step, AdlerSumsFn sums) {
  uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
  while (n >= step) {
    const size_t block = std::min(n, kAdlerBlock) / step * step;
    uint64_t sum = 0, weighted = 0;
    sums(p, block, &sum, &weighted);
    s2 = (s2 + s1 * block + weighted) % kAdlerBase;
    s1 = (s1 + sum) % kAdlerBase;
    p += block;
    n -= block;
  }
  return static_cast<uint32_t>(adler32(static_cast<uLong>(s2 << 16 | s1), p, static_cast<uInt>(n)));
}

// Per 16 bytes: their sum, their sum weighted 16 .. 1, and 16 times the
// sum of the bytes before them (kept in `before`, added at the end).
void AdlerSumsSse2(const uint8_t* p, size_t block, uint64_t* sum, uint64_t* weighted) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i w_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i v1 = zero, v2 = zero, before = zero;
  for (size_t i = 0; i < block; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    before = _mm_add_epi32(before, v1);
    v1 = _mm_add_epi32(v1, _mm_sad_epu8(v, zero));
    v2 = _mm_add_epi32(v2, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_low),
                                         _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_high)));
  }
  *sum = SumLanes(v1);
  *weighted = SumLanes(_mm_add_epi32(v2, _mm_slli_epi32(before, 4)));
}

uint32_t Adler32Sse2(uint32_t adler, const uint8_t* p, size_t n) {
  return Adler32Blocks(adler, p, n, 16, AdlerSumsSse2);
}

// The same per 32 bytes.
#define KV_PNG_AVX2 __attribute__((target("avx2")))
KV_PNG_AVX2 void AdlerSumsAvx2(const uint8_t* p, size_t block, uint64_t* sum, uint64_t* weighted) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i v1 = zero, v2 = zero, before = zero;
  for (size_t i = 0; i < block; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    before = _mm256_add_epi32(before, v1);
    v1 = _mm256_add_epi32(v1, _mm256_sad_epu8(v, zero));
    // 255 * 32 + 255 * 31 fits the pairs' signed 16 bits.
    v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
  }
  v2 = _mm256_add_epi32(v2, _mm256_slli_epi32(before, 5));
  *sum = SumLanes(_mm_add_epi32(_mm256_castsi256_si128(v1), _mm256_extracti128_si256(v1, 1)));
  *weighted = SumLanes(_mm_add_epi32(_mm256_castsi256_si128(v2), _mm256_extracti128_si256(v2, 1)));
}

uint32_t Adler32Avx2(uint32_t adler, const uint8_t* p, size_t n) {
  return Adler32Blocks(adler, p, n, 32, AdlerSumsAvx2);
}
#undef KV_PNG_AVX2
#endif

uint32_t Adler32Scalar(uint32_t adler, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(adler32_z(adler, p, n));
}

Adler32Fn SelectAdler32(SimdLevel level) {
#if KV_PNG_X86
  if (level >= SimdLevel::Avx2 && DetectSimdLevel() >= SimdLevel::Avx2) return Adler32Avx2;
  if (level >= SimdLevel::Sse2 && DetectSimdLevel() >= SimdLevel::Sse2) return Adler32Sse2;
#endif
  (void)level;
  return Adler32Scalar;
}

// One raw inflate into exactly `size` bytes: the stream must end there with
// nothing but its check value after it, and the check value right. The
// two-byte header is checked as zlib checks it.
bool InflateExactly(const uint8_t* in, size_t in_size, uint8_t* out, size_t size, Adler32Fn adler) {
  if (in_size < 6 || in_size > UINT32_MAX || size > UINT32_MAX) return false;
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) return false;
  // libpng keeps the window the header names; distances beyond a smaller
  // one fail there. They cannot occur while the image fits in it.
  const int window_bits = static_cast<int>(cmf >> 4) + 8;
  if (window_bits < 15 && size > (size_t{1} << window_bits)) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in + 2);
  zs.avail_in = static_cast<uInt>(in_size - 2);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(size);
  const int ret = inflate(&zs, Z_FINISH);
  const bool ended = ret == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 4;
  inflateEnd(&zs);
  return ended && adler(1, out, size) == ReadBe32(in + in_size - 4);
}

}  // namespace

uint32_t PngAdler32(uint32_t adler, const uint8_t* data, size_t size, SimdLevel level) {
  return SelectAdler32(level)(adler, data, size);
}

bool DecodePngDirect(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, const uint8_t* data,
                     size_t size, SimdLevel level) {
  if (!pixels || !data || pitch <= 0 || width <= 0 || height <= 0) return false;
  Layout l;
  if (!ReadLayout(data, size, &l)) return false;
  if (l.width > static_cast<uint32_t>(width) || l.height > static_cast<uint32_t>(height) ||
      l.width * 4ull > static_cast<unsigned long long>(pitch))
    return false;
  const size_t rowbytes = static_cast<size_t>(l.width) * l.bpp;
  const size_t stride = rowbytes + 1;
  const size_t filtered = stride * l.height;
  // One inflate call takes at most 4 GB either way.
  if (filtered > UINT32_MAX || l.idat_bytes > UINT32_MAX) return false;
  const bool rgba = l.bpp == 4;
  UnfilterFn unfilter = rgba ? UnfilterScalar<4> : UnfilterScalar<3>;
  ConvertFn convert = ConvertScalar;
  const Adler32Fn adler = SelectAdler32(level);
#if KV_PNG_X86
  if (level >= SimdLevel::Sse2 && DetectSimdLevel() >= SimdLevel::Sse2) {
    unfilter = rgba ? UnfilterSse2<4> : UnfilterSse2<3>;
    convert = ConvertSse2;
  }
  if (level >= SimdLevel::Avx2 && DetectSimdLevel() >= SimdLevel::Avx2) convert = ConvertAvx2;
#endif
  // A zero row above the image: the first row's "previous" one.
  uint8_t* block = t_filtered.Get(stride + filtered);
  const uint8_t* idat = block ? GatherIdat(l) : nullptr;
  bool ok = false;
  if (idat && InflateExactly(idat, l.idat_bytes, block + stride, filtered, adler)) {
    ok = true;
    for (uint32_t y = 0; y < l.height && ok; ++y) ok = block[stride + y * stride] <= 4;
  }
  if (ok) {
    std::memset(block, 0, stride);
    for (uint32_t y = 0; y < l.height; ++y) {
      uint8_t* row = block + stride + y * stride;
      unfilter(row[0], row + 1, row + 1 - stride, rowbytes);
      convert(pixels + static_cast<size_t>(y) * pitch, row + 1, l.width, l.bpp);
    }
  }
  t_filtered.Trim();
  t_gathered.Trim();
  return ok;
}

}  // namespace kv
