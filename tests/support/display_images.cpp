/*
 * Builds PNG and BMP images in memory for tests. EncodePng hands libpng a write callback that
 * appends each chunk of output to a byte vector, and sends header, palette and transparency before
 * the rows. EncodeBmp sizes its whole buffer first, then fills headers, palette and rows in place
 * through little-endian helpers. Both expect rows top first.
 */
#include "support/display_images.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace kv::testimg {

namespace {

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Bytes EncodePng(const PngDesc& desc) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error inside libpng jumps back to this point, so a description it refuses ends in an empty
  // vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, WriteToVector, Flush);
  png_set_IHDR(png, info, desc.width, desc.height, desc.bit_depth, desc.colour_type,
               desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // Only whole triples become colours: 7 bytes give two entries and the last byte is ignored.
  for (size_t i = 0; i + 2 < desc.palette_rgb.size(); i += 3)
    pal.push_back(png_color{desc.palette_rgb[i], desc.palette_rgb[i + 1], desc.palette_rgb[i + 2]});
  if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  // At most one tRNS chunk is written. Palette alpha wins over grey, grey over RGB, and the RGB
  // case is chosen by its red value alone.
  if (!desc.palette_alpha.empty()) {
    png_set_tRNS(png, info, desc.palette_alpha.data(), static_cast<int>(desc.palette_alpha.size()),
                 nullptr);
  } else if (desc.trns_grey >= 0) {
    png_color_16 c{};
    c.gray = static_cast<png_uint_16>(desc.trns_grey);
    png_set_tRNS(png, info, nullptr, 0, &c);
  } else if (desc.trns_rgb[0] >= 0) {
    png_color_16 c{};
    c.red = static_cast<png_uint_16>(desc.trns_rgb[0]);
    c.green = static_cast<png_uint_16>(desc.trns_rgb[1]);
    c.blue = static_cast<png_uint_16>(desc.trns_rgb[2]);
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  std::vector<Bytes> rows = desc.rows;
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  // Adam7 needs seven passes, otherwise one. Every pass is given all the full rows, and libpng
  // picks the pixels that belong to it.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (auto* r : ptrs) png_write_row(png, r);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes EncodeBmp(int width, int height, int bits, const std::vector<Bytes>& rows,
                const std::vector<uint32_t>& palette, bool top_down) {
  // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, stored as 12.
  size_t stride = ((static_cast<size_t>(width) * bits / 8) + 3) & ~size_t{3};
  size_t pal_bytes = palette.size() * 4;
  size_t offset = 14 + 40 + pal_bytes;
  Bytes b(offset + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, static_cast<uint32_t>(offset));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(top_down ? -height : height));
  Put16(b, 26, 1);
  Put16(b, 28, static_cast<uint16_t>(bits));
  Put32(b, 46, static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) Put32(b, 54 + 4 * i, palette[i]);
  for (int j = 0; j < height; ++j) {
    // With height 3 stored bottom-up, row 0 lands in slot 2 and row 2 in slot 0.
    int stored = top_down ? j : height - 1 - j;
    const Bytes& r = rows[j];
    // A row longer than the stride is cut, and a shorter one leaves the buffer's zeros as padding.
    std::memcpy(b.data() + offset + stride * stored, r.data(), std::min(r.size(), stride));
  }
  return b;
}

}  // namespace kv::testimg
