// Display internals shared between the files of display/.
#pragma once
#include <cstdint>

#include "display/display.h"

namespace kv {

void DestroyDdSurface(DdSurface* surface);

// Sums of coordinates that scripts give, held to the int32 range so that
// extreme values make empty or clipped rectangles instead of overflowing.
inline int32_t SatInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t SatAdd(int32_t a, int32_t b) { return SatInt32(static_cast<int64_t>(a) + b); }
inline int32_t SatSub(int32_t a, int32_t b) { return SatInt32(static_cast<int64_t>(a) - b); }

}  // namespace kv
