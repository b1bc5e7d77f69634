// RIFF WAVE parsing: the format and PCM data of a wave image. Kept free of
// the rest of the engine so that the fuzz target can use it alone.
#include <algorithm>
#include <cstring>

#include "sound/sound.h"

namespace kv {

int BytesEqual(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0 ? 1 : 0; }

namespace {
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The first chunk `id` at or after `offset` whose header lies inside the
// image; offsets in 64 bits so that no chunk size can wrap them.
bool FindChunk(const uint8_t* image, size_t size, uint64_t offset, const char* id, uint64_t* found) {
  while (offset + 8 <= size) {
    if (BytesEqual(image + offset, id, 4)) {
      *found = offset;
      return true;
    }
    const uint64_t length = Le32(image + offset + 4);
    offset += 8 + length + (length & 1);
  }
  return false;
}
}  // namespace

int ParseWaveImage(const uint8_t* image, size_t size, WaveImageInfo* out) {
  if (!image || !out || size < 12 || !BytesEqual(image, "RIFF", 4) || !BytesEqual(image + 8, "WAVE", 4)) return 0;
  uint64_t fmt = 0, data = 0;
  if (!FindChunk(image, size, 12, "fmt ", &fmt)) return 0;
  const uint64_t fmt_length = Le32(image + fmt + 4);
  const uint64_t fmt_held = std::min<uint64_t>(fmt_length, size - (fmt + 8));
  if (fmt_length < 16 || fmt_held < 16) return 0;
  if (!FindChunk(image, size, fmt + 8 + fmt_length + (fmt_length & 1), "data", &data)) return 0;
  const uint8_t* f = image + fmt + 8;
  uint32_t extension = 0;
  if (fmt_held >= 18) extension = std::min<uint32_t>(Le16(f + 16), 22);
  const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(18 + extension, fmt_held));
  uint8_t raw[40] = {};
  std::memcpy(raw, f, copy);
  platform::WaveFormat& w = out->format;
  w = platform::WaveFormat{};
  w.format_tag = Le16(raw);
  w.channels = Le16(raw + 2);
  w.samples_per_sec = Le32(raw + 4);
  w.avg_bytes_per_sec = Le32(raw + 8);
  w.block_align = Le16(raw + 12);
  w.bits_per_sample = Le16(raw + 14);
  // Only the extension bytes actually present count.
  w.extension_size = static_cast<uint16_t>(copy > 18 ? copy - 18 : 0);
  w.valid_bits = Le16(raw + 18);
  w.channel_mask = Le32(raw + 20);
  std::memcpy(w.sub_format, raw + 24, 16);
  out->data_offset = static_cast<uint32_t>(data + 8);
  out->data_size = static_cast<uint32_t>(std::min<uint64_t>(Le32(image + data + 4), size - (data + 8)));
  return 1;
}

}  // namespace kv
