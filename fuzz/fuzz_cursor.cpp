// Reads arbitrary bytes as a CUR (icon directory) and as an ANI (RIFF
// "ACON") cursor file; every frame a reader accepts must hold the pixels
// its size says.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/cursor_file.h"

namespace {

void CheckFrame(const kv::DecodedCursorFrame& f) {
  if (f.width <= 0 || f.height <= 0 ||
      f.pixels.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copy, so the sanitizer sees a read past the end.
  std::vector<uint8_t> bytes(data, data + size);
  kv::DecodedCursorFrame frame;
  if (kv::DecodeCurFile(bytes.data(), bytes.size(), &frame)) CheckFrame(frame);
  std::vector<kv::DecodedCursorFrame> frames;
  if (kv::DecodeAniFile(bytes.data(), bytes.size(), &frames)) {
    if (frames.empty()) std::abort();
    for (const kv::DecodedCursorFrame& f : frames) CheckFrame(f);
  }
  frames.clear();
  if (kv::DecodeCursorFile(bytes.data(), bytes.size(), &frames))
    for (const kv::DecodedCursorFrame& f : frames) CheckFrame(f);
  return 0;
}
