// Cursor file readers. Every offset and size read from a file is checked
// against the file's size before use.
#include "app/cursor_file.h"

#include <cstdlib>
#include <cstring>

#include "display/display.h"

namespace kv {
namespace {

// Turns the bytes of a cursor file into frames of 32-bit pixels with a hot spot and a display
// time. DecodeCursorFile picks the path by the leading bytes: an animated file is walked chunk by
// chunk and its icons are expanded into display order, while a directory file yields its best
// decodable image. Both paths end in the PNG or the bitmap decoder. Each decoder fills local
// buffers and writes to the caller's output only on success, so a refused file leaves that output
// as it was.
constexpr int32_t kMaxCursorSide = 256;
// Bounds both the icons kept and the display steps; the pixel limit below is separate and equals
// 64 frames of 256 x 256.
constexpr uint32_t kMaxAniSteps = 4096;
// Pixels an animated cursor may decode to, frames and steps together, so
// that a small file cannot ask for gigabytes.
constexpr size_t kMaxAniPixels = size_t(1) << 22;

// Builds the value from single bytes, low byte first, so the pointer needs no alignment: 20 00
// reads as 32. Callers check the bounds beforehand.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= 8 && std::memcmp(data, kSig, 8) == 0;
}

// The sides are checked from the header before the buffer is allocated, so a huge declared size
// costs no memory.
bool DecodePngImage(const uint8_t* data, size_t size, DecodedCursorFrame* out) {
  int32_t bits = 0, w = 0, h = 0;
  if (!ReadPngHeader(data, size, &bits, &w, &h)) return false;
  if (w <= 0 || h <= 0 || w > kMaxCursorSide || h > kMaxCursorSide) return false;
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  if (!DecodePngRows(reinterpret_cast<uint8_t*>(pixels.data()), 4, w * 4, w, h, data, size))
    return false;
  out->width = w;
  out->height = h;
  out->pixels = std::move(pixels);
  return true;
}

// A device-independent bitmap with its colour rows followed by the 1-bit
// transparency mask, both bottom-up; the header's height counts both.
bool DecodeDibImage(const uint8_t* data, size_t size, DecodedCursorFrame* out) {
  if (size < 40) return false;
  uint32_t header = U32(data);
  if (header < 40 || header > size) return false;
  int32_t w = I32(data + 4);
  // Read as signed, so a negative height (a top-down bitmap) fails the range check below. A 32 x
  // 32 cursor stores 64 here.
  int32_t h2 = I32(data + 8);
  uint16_t bpp = U16(data + 14);
  uint32_t compression = U32(data + 16);
  uint32_t colours_used = U32(data + 32);
  if (w <= 0 || h2 <= 1 || w > kMaxCursorSide || h2 > 2 * kMaxCursorSide) return false;
  int32_t h = h2 / 2;
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32)) return false;
  size_t pos = header;
  if (compression == 3 && bpp == 32) {
    // With a 40-byte header the three masks follow it as 12 extra bytes; a longer header already
    // contains them.
    if (header == 40) pos += 12;  // colour masks; the usual B,G,R order is assumed
  } else if (compression != 0) {
    return false;
  }
  uint32_t palette_count = 0;
  if (bpp <= 8) {
    // Zero means a full palette for the depth, for example 16 entries at 4 bits. A smaller count
    // is allowed, which is why pixel indexes are checked again later.
    palette_count = colours_used ? colours_used : (1u << bpp);
    if (palette_count > 256) return false;
  }
  const uint8_t* palette = data + pos;
  if (pos + size_t(palette_count) * 4 > size) return false;
  pos += size_t(palette_count) * 4;
  // Rows are padded to whole 4-byte words. At 24 bits, 17 pixels take 51 bytes and the stride is
  // 52.
  size_t xor_stride = ((size_t(w) * bpp + 31) / 32) * 4;
  size_t and_stride = ((size_t(w) + 31) / 32) * 4;
  if (pos + xor_stride * size_t(h) > size) return false;
  const uint8_t* xor_rows = data + pos;
  pos += xor_stride * size_t(h);
  // Only a 32-bit image may lack the mask, since its alpha bytes can replace it. Without a mask,
  // and_rows must not be read.
  bool has_mask = pos + and_stride * size_t(h) <= size;
  if (!has_mask && bpp != 32) return false;
  const uint8_t* and_rows = data + pos;

  // If every alpha byte is zero, the alpha channel is taken as unused and the mask decides;
  // otherwise the whole image would be invisible.
  bool any_alpha = false;
  if (bpp == 32) {
    for (int32_t y = 0; y < h && !any_alpha; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (xor_rows[size_t(y) * xor_stride + size_t(x) * 4 + 3]) {
          any_alpha = true;
          break;
        }
  }
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    // Flips the image: with 32 rows, output row 0 comes from stored row 31. The mask row is
    // flipped the same way to stay in step.
    const uint8_t* row = xor_rows + size_t(h - 1 - y) * xor_stride;
    const uint8_t* mask = and_rows + size_t(h - 1 - y) * and_stride;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t colour = 0;  // 0x00RRGGBB
      uint32_t alpha = 255;
      switch (bpp) {
        case 32:
          colour = U32(row + size_t(x) * 4) & 0xFFFFFF;
          alpha = row[size_t(x) * 4 + 3];
          break;
        case 24:
          colour = uint32_t(row[x * 3]) | (uint32_t(row[x * 3 + 1]) << 8) |
                   (uint32_t(row[x * 3 + 2]) << 16);
          break;
        default: {
          uint32_t index;
          // Packed pixels start at the high end of the byte: at 4 bits, 0xA3 gives index 10 and
          // then 3.
          if (bpp == 8) index = row[x];
          else if (bpp == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
          else index = (row[x / 8] >> (7 - (x & 7))) & 1;
          if (index >= palette_count) index = 0;
          colour = U32(palette + index * 4) & 0xFFFFFF;
          break;
        }
      }
      if (!(bpp == 32 && any_alpha)) {
        bool transparent = has_mask && ((mask[x / 8] >> (7 - (x & 7))) & 1);
        if (transparent) {
          // A set mask bit with a colour would invert the screen, which a
          // colour cursor cannot do: show it as solid black instead.
          alpha = colour ? 255 : 0;
          colour = 0;
        } else {
          alpha = 255;
        }
      }
      pixels[size_t(y) * size_t(w) + size_t(x)] = (alpha << 24) | colour;
    }
  }
  out->width = w;
  out->height = h;
  out->pixels = std::move(pixels);
  return true;
}

bool DecodeImage(const uint8_t* data, size_t size, DecodedCursorFrame* out) {
  if (IsPng(data, size)) return DecodePngImage(data, size, out);
  return DecodeDibImage(data, size, out);
}

}  // namespace

// Lists the directory entries whose data lies inside the file, ranks them, and returns the first
// that decodes. Icons (type 1) are accepted as well as cursors (type 2).
bool DecodeCurFile(const uint8_t* data, size_t size, DecodedCursorFrame* out) {
  if (!data || size < 6) return false;
  uint16_t reserved = U16(data), type = U16(data + 2), count = U16(data + 4);
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return false;
  if (6 + size_t(count) * 16 > size) return false;
  struct Candidate {
    const uint8_t* entry;
    int score;
    int depth;
  };
  std::vector<Candidate> candidates;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + size_t(i) * 16;
    // The directory holds each side in one byte, so 256 is stored as 0.
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    uint32_t length = U32(e + 8), offset = U32(e + 12);
    // Comparing length with size - offset avoids a 32-bit sum that could wrap round. A bad entry
    // is skipped and the others stay in play.
    if (offset > size || length > size - offset || length < 8) continue;
    int depth = IsPng(data + offset, length) ? 32 : (length >= 16 ? U16(data + offset + 14) : 0);
    // The score is the distance from 32 x 32 summed over both sides, so 48 x 48 and 16 x 16 both
    // score 32 and depth settles the tie.
    candidates.push_back({e, std::abs(w - 32) + std::abs(h - 32), depth});
  }
  // Nearest to 32 x 32 first, the deeper colour among equals; the rest
  // are tried in turn when the best one does not decode.
  for (size_t a = 0; a < candidates.size(); ++a)
    for (size_t b = a + 1; b < candidates.size(); ++b) {
      const Candidate& x = candidates[a];
      const Candidate& y = candidates[b];
      if (y.score < x.score || (y.score == x.score && y.depth > x.depth))
        std::swap(candidates[a], candidates[b]);
    }
  for (const Candidate& c : candidates) {
    uint32_t length = U32(c.entry + 8), offset = U32(c.entry + 12);
    DecodedCursorFrame frame;
    if (!DecodeImage(data + offset, length, &frame)) continue;
    // Only cursor entries keep a hot spot in these two words, so an icon gets its centre instead.
    if (type == 2) {
      frame.hot_x = U16(c.entry + 4);
      frame.hot_y = U16(c.entry + 6);
    } else {
      frame.hot_x = frame.width / 2;
      frame.hot_y = frame.height / 2;
    }
    // The decoded size can differ from the directory's, so the hot spot is pulled back inside the
    // real image.
    if (frame.hot_x >= frame.width) frame.hot_x = frame.width - 1;
    if (frame.hot_y >= frame.height) frame.hot_y = frame.height - 1;
    *out = std::move(frame);
    return true;
  }
  return false;
}

bool DecodeAniFile(const uint8_t* data, size_t size, std::vector<DecodedCursorFrame>* out) {
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 ||
      std::memcmp(data + 8, "ACON", 4) != 0)
    return false;
  // The stored size leaves out the first 8 bytes, the tag and the size itself.
  size_t end = size_t(U32(data + 4)) + 8;
  if (end > size) end = size;  // tolerate a RIFF size past the end of the file
  bool have_header = false;
  // These values hold until an "anih" chunk is read: 10 jiffies is a sixth of a second, and
  // attribute bit 0 says each icon is a complete cursor file.
  uint32_t frames_declared = 0, steps = 0, default_rate = 10, attributes = 1;
  const uint8_t* rate = nullptr;
  uint32_t rate_count = 0;
  const uint8_t* seq = nullptr;
  uint32_t seq_count = 0;
  std::vector<DecodedCursorFrame> icons;
  bool icon_failed = false;
  size_t pixel_total = 0;

  // Walks the chunks of [pos, limit); LIST "fram" is entered.
  auto walk = [&](auto&& self, size_t pos, size_t limit, bool top) -> void {
    while (pos + 8 <= limit) {
      const uint8_t* id = data + pos;
      uint32_t length = U32(data + pos + 4);
      size_t body = pos + 8;
      // The walk keeps what it has read so far. Because a list's end has passed this test, the
      // nested walk cannot leave its parent.
      if (length > limit - body) return;  // truncated chunk: stop reading
      if (std::memcmp(id, "anih", 4) == 0 && length >= 36) {
        have_header = true;
        frames_declared = U32(data + body + 4);
        steps = U32(data + body + 8);
        default_rate = U32(data + body + 28);
        attributes = U32(data + body + 32);
      } else if (std::memcmp(id, "rate", 4) == 0) {
        rate = data + body;
        rate_count = length / 4;
      } else if (std::memcmp(id, "seq ", 4) == 0) {
        seq = data + body;
        seq_count = length / 4;
      } else if (top && std::memcmp(id, "LIST", 4) == 0 && length >= 4 &&
                 std::memcmp(data + body, "fram", 4) == 0) {
        // Passing false for top stops further lists from being entered, so the recursion is one
        // level deep.
        self(self, body + 4, body + length, false);
      } else if (std::memcmp(id, "icon", 4) == 0) {
        DecodedCursorFrame frame;
        // The header must come before the icons for its attribute bit to count here. A bare bitmap
        // carries no hot spot, so its frame keeps 0, 0.
        bool ok = (attributes & 1) ? DecodeCurFile(data + body, length, &frame)
                                   : DecodeDibImage(data + body, length, &frame);
        if (ok) {
          pixel_total += frame.pixels.size();
          icons.push_back(std::move(frame));
        } else {
          icon_failed = true;
        }
      }
      // Chunks start on even offsets: a body of 5 bytes is followed by one padding byte.
      pos = body + length + (length & 1);
      if (icons.size() > kMaxAniSteps || pixel_total > kMaxAniPixels) {
        icon_failed = true;
        return;
      }
    }
  };
  walk(walk, 12, end, true);

  // A frame that fails to decode would shift every later index.
  if (icons.empty() || icon_failed) return false;
  if (!have_header) {
    frames_declared = uint32_t(icons.size());
    steps = frames_declared;
  }
  if (steps == 0) steps = frames_declared ? frames_declared : uint32_t(icons.size());
  if (steps > kMaxAniSteps) return false;
  std::vector<DecodedCursorFrame> result;
  size_t result_pixels = 0;
  for (uint32_t s = 0; s < steps; ++s) {
    // With three icons, a sequence of 0, 1, 2, 1 gives four frames. A sequence shorter than the
    // step count yields UINT32_MAX, which the next check refuses.
    uint32_t index = seq ? (s < seq_count ? U32(seq + s * 4) : UINT32_MAX) : s;
    if (index >= icons.size()) return false;
    // Repeats count again because each step holds its own pixels: 64 steps of a 256 x 256 icon fit
    // and the 65th fails.
    result_pixels += icons[index].pixels.size();
    if (result_pixels > kMaxAniPixels) return false;
    // Copied rather than moved, since a later step may show the same icon again.
    DecodedCursorFrame frame = icons[index];
    frame.jiffies = rate && s < rate_count ? U32(rate + s * 4) : default_rate;
    result.push_back(std::move(frame));
  }
  *out = std::move(result);
  return true;
}

// Once the file starts with "RIFF" there is no second try as a directory file. A still cursor
// comes back as one frame with a display time of 0.
bool DecodeCursorFile(const uint8_t* data, size_t size, std::vector<DecodedCursorFrame>* out) {
  if (!data) return false;
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) return DecodeAniFile(data, size, out);
  DecodedCursorFrame frame;
  if (!DecodeCurFile(data, size, &frame)) return false;
  out->clear();
  out->push_back(std::move(frame));
  return true;
}

}  // namespace kv
