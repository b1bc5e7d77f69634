// The surface and screen commands' pieces that other code and tests call.
#pragma once
#include <cstdint>

namespace kv {

// Handlers of the surface commands only (RegisterDisplayHandlers also
// registers the screen commands that reach into other subsystems).
void RegisterSurfaceHandlers();
// The screen commands without the two that draw through other subsystems
// (SPrintf, Write).
void RegisterScreenHandlers();
// The thumbnail and filter commands (ScrSnap, ColFilter, BlurFilter).
void RegisterPictureHandlers();

// Builds a framed panel from up to 16 parts of a sheet (PartsBuilt).
void PartsBuilt(int32_t target, int32_t x, int32_t y, int32_t sheet, int32_t sheet_x,
                int32_t sheet_y, int32_t part_width, int32_t part_height, uint32_t mask,
                int32_t middle_columns, int32_t middle_rows);

}  // namespace kv
