// Pixel access for the thumbnail and filter code: a lock that gives the
// surface back in the lock state it was found in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/display.h"

namespace kv {

struct PictureLock {
  SurfaceRecord* record = nullptr;
  uint8_t* pixels = nullptr;
  bool was_locked = false;

  explicit PictureLock(int32_t number) {
    number = ResolveSurfaceAlias(number);
    if (number < 0 || number >= kSurfaceCount) return;
    record = SurfaceTable[number];
    if (!record) return;
    was_locked = record->Pixels != nullptr;
    pixels = DXGLlockSurfRec(record, 1);
  }
  ~PictureLock() {
    if (record && pixels && !was_locked) DXGLlockSurfRec(record, 0);
  }
  PictureLock(const PictureLock&) = delete;
  PictureLock& operator=(const PictureLock&) = delete;

  bool ok() const {
    return pixels && record->Width > 0 && record->Height > 0 && record->BytesPerPixel > 0 &&
           record->Pitch >= record->Width * record->BytesPerPixel;
  }
  int32_t width() const { return record->Width; }
  int32_t height() const { return record->Height; }
  int32_t bpp() const { return record->BytesPerPixel; }
  uint8_t* at(int32_t x, int32_t y) const {
    return pixels + static_cast<size_t>(y) * static_cast<size_t>(record->Pitch) +
           static_cast<size_t>(x) * static_cast<size_t>(record->BytesPerPixel);
  }
};

}  // namespace kv

namespace kv {
// Hands ThumbnailA to the page snapshot's sink (ScrSnap 16).
void CopyThumbnailToPageSnapshot();
}  // namespace kv
