// Internal to the platform layer: the headless backend's pieces that the
// common dispatch code calls.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "platform/present.h"

namespace kv::platform::headless {

uint32_t Now();
void Sleep(uint32_t ms);
BoxAnswer Box(const char* caption_cp932, const char* text_cp932, BoxKind kind);
bool Present(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync);
bool LockRequested();
void Memory(uint64_t* physical, uint64_t* virtual_space);

}  // namespace kv::platform::headless
