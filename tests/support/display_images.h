// Image fixture writers for tests: PNG through libpng's write side and BMP
// by hand, so tests need no picture files.
#pragma once
#include <cstdint>
#include <vector>

namespace kv::testimg {

using Bytes = std::vector<uint8_t>;

struct PngDesc {
  int width = 1;
  int height = 1;
  int colour_type = 2;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bit_depth = 8;
  // Rows as PNG stores them (packed samples, big-endian 16-bit), top first.
  std::vector<Bytes> rows;
  Bytes palette_rgb;    // 3 bytes per entry
  Bytes palette_alpha;  // tRNS of a palette image
  int trns_grey = -1;   // tRNS of a grey image (-1: none)
  int trns_rgb[3] = {-1, -1, -1};  // tRNS of an RGB image
  bool interlaced = false;
};

Bytes EncodePng(const PngDesc& desc);

// Rows: the pixel bytes of each row as the file stores them (without the
// padding to 4 bytes), top row first. Palette entries are B,G,R,A dwords
// as 0xAARRGGBB. Stored bottom-up unless top_down (negative height).
Bytes EncodeBmp(int width, int height, int bits, const std::vector<Bytes>& rows,
                const std::vector<uint32_t>& palette = {}, bool top_down = false);

}  // namespace kv::testimg
