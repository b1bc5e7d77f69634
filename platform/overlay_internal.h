// Internal to the platform layer: the movie overlay table both backends read.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/present.h"

namespace kv::platform::overlay {

struct Overlay {
  bool shown = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<uint32_t> pixels;
  uint32_t version = 0;  // changes with every new picture
};

// The table; main thread only.
Overlay* Table();
void Reset();

}  // namespace kv::platform::overlay
