// Readers for cursor files: the icon-directory layout (".CUR", also ".ICO")
// and the RIFF "ACON" animated cursor (".ANI").
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

struct DecodedCursorFrame {
  int32_t width = 0, height = 0;
  int32_t hot_x = 0, hot_y = 0;
  uint32_t jiffies = 0;          // display time in 1/60 s (animated cursors)
  std::vector<uint32_t> pixels;  // B,G,R,A (0xAARRGGBB words), rows top-down
};

// Decodes one image of an icon-directory file: the entry nearest 32 x 32
// (deeper colour first). False for anything malformed or truncated.
bool DecodeCurFile(const uint8_t* data, size_t size, DecodedCursorFrame* out);

// Decodes an animated cursor into the frames in display order (the "seq "
// chunk expanded, "rate" or the header's rate applied). False when the
// file is malformed or holds no decodable frame.
bool DecodeAniFile(const uint8_t* data, size_t size, std::vector<DecodedCursorFrame>* out);

// Either kind, told apart by content ("RIFF" ... "ACON" or an icon directory).
bool DecodeCursorFile(const uint8_t* data, size_t size, std::vector<DecodedCursorFrame>* out);

}  // namespace kv
