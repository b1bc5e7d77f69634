// Image decoding: PNG through libspng from a memory buffer, BMP through a
// table of row converters. Every read is bounded by the buffer's size.
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/display.h"

namespace kv {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// ---- PNG ---------------------------------------------------------------

// The last end chunk of the data, with its length and CRC, lies wholly
// inside the data.
bool EndsWhole(const uint8_t* data, size_t size) {
  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  for (size_t at = size >= 4 ? size - 3 : 0; at-- > 4;) {
    if (std::memcmp(data + at, kEnd + 4, 4) != 0) continue;
    return size - (at - 4) >= 12 && std::memcmp(data + at - 4, kEnd, 12) == 0;
  }
  return false;
}

// Palette, grey and tRNS expanded, 16-bit samples cut to their high
// byte, alpha 255 where the file has none; rows land in the surface as
// they are decoded (an interlaced image visits its rows once per pass).
// A damaged ancillary chunk is skipped, as any reader may; a damaged
// critical one, or data that ends early, refuses the file.
int DecodePngWithSpng(spng_ctx* ctx, uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                      const uint8_t* data, size_t size) {
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (spng_set_png_buffer(ctx, data, size) != 0) return 0;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx, &ihdr) != 0) return 0;
  const uint32_t w = ihdr.width, h = ihdr.height;
  if (w == 0 || h == 0 || w > static_cast<uint32_t>(width) || h > static_cast<uint32_t>(height) ||
      w * 4ull > static_cast<unsigned long long>(pitch))
    return 0;
  size_t row_bytes = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &row_bytes) != 0 || row_bytes != static_cast<size_t>(w) * 4 * h)
    return 0;
  spng_trns trns;
  const bool plain_rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 &&
                         ihdr.interlace_method == SPNG_INTERLACE_NONE && spng_get_trns(ctx, &trns) != 0;
  if (plain_rgb) {
    // The commonest picture: rows taken as stored and widened to B,G,R,A
    // in one pass.
    std::vector<uint8_t> line(static_cast<size_t>(w) * 3);
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) return 0;
    for (;;) {
      spng_row_info row;
      if (spng_get_row_info(ctx, &row) != 0 || row.row_num >= h) return 0;
      const int rc = spng_decode_row(ctx, line.data(), line.size());
      if (rc != 0 && rc != SPNG_EOI) return 0;
      uint8_t* out = pixels + static_cast<size_t>(row.row_num) * pitch;
      const uint8_t* in = line.data();
      for (uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0xFF;
      }
      if (rc == SPNG_EOI) break;
    }
    return spng_decode_chunks(ctx) == 0 && EndsWhole(data, size) ? 1 : 0;
  }
  if (pitch == static_cast<int32_t>(w * 4)) {
    // Rows packed in the surface: the whole image in one call.
    if (spng_decode_image(ctx, pixels, row_bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return 0;
  } else {
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) return 0;
    for (;;) {
      spng_row_info row;
      if (spng_get_row_info(ctx, &row) != 0 || row.row_num >= h) return 0;
      const int rc = spng_decode_row(ctx, pixels + static_cast<size_t>(row.row_num) * pitch, static_cast<size_t>(w) * 4);
      if (rc == SPNG_EOI) break;
      if (rc != 0) return 0;
    }
  }
  // The chunks after the image data, to the end, are read as well, and
  // the end chunk must be there whole (the library does not check its CRC).
  if (spng_decode_chunks(ctx) != 0 || !EndsWhole(data, size)) return 0;
  // R,G,B,A to the surface's B,G,R,A.
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * pitch;
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      const uint8_t r = p[0];
      p[0] = p[2];
      p[2] = r;
    }
  }
  return 1;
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
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 24 || std::memcmp(data, kSignature, 8) != 0) return 0;
  if (std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
  uint32_t w = Be32(data + 16), h = Be32(data + 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return 0;
  if (bits) *bits = 32;
  if (width) *width = static_cast<int32_t>(w);
  if (height) *height = static_cast<int32_t>(h);
  return 1;
}

int DecodePngRows(uint8_t* pixels, int32_t bytes_per_pixel, int32_t pitch, int32_t width,
                  int32_t height, const uint8_t* data, size_t size) {
  if (bytes_per_pixel != 4 || pitch <= 0 || !data || !pixels) return 0;
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return 0;
  const int result = DecodePngWithSpng(ctx, pixels, pitch, width, height, data, size);
  spng_ctx_free(ctx);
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
