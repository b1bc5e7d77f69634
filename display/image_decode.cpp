// Image decoding: PNG from a memory buffer (the direct decoder for the
// common files, libpng for the rest), BMP through a table of row
// converters. Every read is bounded by the buffer's size.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "display/display_internal.h"

namespace kv {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// ---- PNG ---------------------------------------------------------------

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t position;
  png_bytep* rows;  // kept here (in memory) so it survives a longjmp
};

void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->position) png_error(png, "read past the end of the data");
  std::memcpy(out, src->data + src->position, length);
  src->position += length;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Whether every chunk up to IEND, as its length word says, lies within the
// data. libpng reads all of them and refuses the file at the first that
// does not, but only after it has made (and cleared) a buffer of the
// length claimed: up to 2 GB for a damaged length word. Data shorter than
// the signature is refused too.
bool ChunksWithinData(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  for (size_t at = 8; size - at >= 12;) {
    const uint32_t length = ReadBe32(data + at);
    if (length > size - at - 12) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
    at += 12 + static_cast<size_t>(length);
  }
  return true;
}

// ---- BMP rows ------------------------------------------------------------

inline uint32_t Expand5(uint32_t c5) { return (c5 << 3) | (c5 != 0 ? 7 : 0); }

inline uint16_t Reduce555(uint8_t b, uint8_t g, uint8_t r) {
  return static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
}

// One source pixel as B, G, R, A.
struct Bgra {
  uint8_t b, g, r, a;
};

inline Bgra SourcePixel(int src_bits, const uint8_t* row, int32_t x, const uint8_t* palette) {
  switch (src_bits) {
    case 8: {
      const uint8_t* e = palette + 4 * row[x];
      return {e[0], e[1], e[2], e[3]};
    }
    case 16: {
      uint32_t v = Le16(row + 2 * x);
      return {static_cast<uint8_t>(Expand5(v & 31)), static_cast<uint8_t>(Expand5((v >> 5) & 31)),
              static_cast<uint8_t>(Expand5((v >> 10) & 31)), 0};
    }
    case 24: {
      const uint8_t* p = row + 3 * x;
      return {p[0], p[1], p[2], 0};
    }
    default: {
      const uint8_t* p = row + 4 * x;
      return {p[0], p[1], p[2], p[3]};
    }
  }
}

}  // namespace

int ReadPngHeader(const uint8_t* data, size_t size, int32_t* bits, int32_t* width,
                  int32_t* height) {
  if (!data || size < 24 || png_sig_cmp(data, 0, 8) != 0) return 0;
  if (std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
  uint32_t w = ReadBe32(data + 16), h = ReadBe32(data + 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return 0;
  if (bits) *bits = 32;
  if (width) *width = static_cast<int32_t>(w);
  if (height) *height = static_cast<int32_t>(h);
  return 1;
}

int DecodePngRows(uint8_t* pixels, int32_t bytes_per_pixel, int32_t pitch, int32_t width,
                  int32_t height, const uint8_t* data, size_t size) {
  if (bytes_per_pixel != 4 || pitch <= 0 || !data || !pixels) return 0;
  if (DecodePngDirect(pixels, pitch, width, height, data, size, ActiveSimdLevel())) return 1;
  return DecodePngWithLibpng(pixels, pitch, width, height, data, size);
}

int DecodePngWithLibpng(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                        const uint8_t* data, size_t size) {
  if (pitch <= 0 || !data || !pixels || !ChunksWithinData(data, size)) return 0;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  png_infop end_info = info ? png_create_info_struct(png) : nullptr;
  if (!info || !end_info) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return 0;
  }
  PngSource src{data, size, 0, nullptr};
  // Locals changed after setjmp and read after a longjmp are volatile.
  volatile int result = 0;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, ReadPngFromMemory);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || w > static_cast<png_uint_32>(width) ||
        h > static_cast<png_uint_32>(height) || w * 4ull > static_cast<unsigned long long>(pitch))
      png_error(png, "image larger than its surface");
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    // Two-bit samples need nothing more: the expansions above already
    // widen them to 8 bits.
    if (depth == 16) png_set_strip_16(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4)
      png_error(png, "unexpected row format");
    src.rows = static_cast<png_bytep*>(std::calloc(h, sizeof(png_bytep)));
    if (!src.rows) png_error(png, "out of memory");
    for (png_uint_32 i = 0; i < h; ++i) src.rows[i] = pixels + static_cast<size_t>(i) * pitch;
    png_read_image(png, src.rows);
    png_read_end(png, end_info);
    result = 1;
  }
  std::free(src.rows);
  png_destroy_read_struct(&png, &info, &end_info);
  return result;
}

bool ReadBmpHeader(const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                   int32_t* bits) {
  // File header (14) and at least the 40-byte info header.
  if (!data || size < 54) return false;
  uint32_t info_size = Le32(data + 14);
  if (info_size < 40 || info_size > size - 14) return false;
  int32_t w = static_cast<int32_t>(Le32(data + 18));
  int32_t h = static_cast<int32_t>(Le32(data + 22));
  if (w <= 0 || h == 0 || h == INT32_MIN) return false;
  // The signature is not required, but a file without it must carry a
  // plain Windows header of a depth we read, so other files are refused.
  if (data[0] != 'B' || data[1] != 'M') {
    uint16_t d = Le16(data + 28);
    bool known_header = info_size == 40 || info_size == 52 || info_size == 56 ||
                        info_size == 108 || info_size == 124;
    if (!known_header || Le16(data + 26) != 1 || (d != 8 && d != 16 && d != 24 && d != 32))
      return false;
  }
  if (width) *width = w;
  if (height) *height = h < 0 ? -h : h;
  if (bits) *bits = Le16(data + 28);
  return true;
}

bool DecodeBmpRows(const uint8_t* data, size_t size, uint8_t* pixels, int32_t bytes_per_pixel,
                   int32_t pitch, int32_t width, int32_t height) {
  int32_t w = 0, h = 0, src_bits = 0;
  if (!ReadBmpHeader(data, size, &w, &h, &src_bits) || !pixels) return false;
  if (w > width || h > height) return false;
  bool top_down = static_cast<int32_t>(Le32(data + 22)) < 0;
  size_t stored;
  switch (src_bits) {
    case 8: stored = (static_cast<size_t>(w) + 3) & ~size_t{3}; break;
    case 16: stored = (2 * static_cast<size_t>(w) + 3) & ~size_t{3}; break;
    case 24: stored = (3 * static_cast<size_t>(w) + 3) & ~size_t{3}; break;
    case 32: stored = 4 * static_cast<size_t>(w); break;
    default: return false;
  }
  if (bytes_per_pixel != 2 && bytes_per_pixel != 3 && bytes_per_pixel != 4) return false;
  size_t offset = Le32(data + 10);
  if (offset > size || stored > (size - offset) / static_cast<size_t>(h)) return false;
  // The palette follows the info header; entries beyond the file are
  // refused, entries not stored read as zero.
  uint8_t palette[1024] = {};
  if (src_bits == 8) {
    size_t at = 14 + Le32(data + 14);
    uint32_t used = Le32(data + 46);
    if (used == 0 || used > 256) used = 256;
    size_t avail = at < size ? size - at : 0;
    size_t bytes = used * 4;
    if (bytes > avail) {
      if (avail < 4) return false;
      bytes = avail & ~size_t{3};
    }
    std::memcpy(palette, data + at, bytes);
  }
  for (int32_t j = 0; j < h; ++j) {
    int32_t file_row = top_down ? j : h - 1 - j;
    const uint8_t* row = data + offset + stored * file_row;
    uint8_t* out = pixels + static_cast<size_t>(j) * pitch;
    if (bytes_per_pixel == 2 && src_bits == 16) {
      // Copied by pixel pairs; an odd last pixel is not copied.
      std::memcpy(out, row, static_cast<size_t>(w / 2) * 4);
      continue;
    }
    for (int32_t i = 0; i < w; ++i) {
      Bgra p = SourcePixel(src_bits, row, i, palette);
      switch (bytes_per_pixel) {
        case 4: {
          uint8_t* o = out + 4 * i;
          o[0] = p.b;
          o[1] = p.g;
          o[2] = p.r;
          o[3] = p.a;
          break;
        }
        case 3: {
          uint8_t* o = out + 3 * i;
          o[0] = p.b;
          o[1] = p.g;
          o[2] = p.r;
          break;
        }
        default: {
          uint16_t v = Reduce555(p.b, p.g, p.r);
          out[2 * i] = static_cast<uint8_t>(v);
          out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace kv
