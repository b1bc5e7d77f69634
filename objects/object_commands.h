// Display-object commands, object scripts, groups and cell tables: the
// operations other subsystems call besides the keyword handlers.
#pragma once
#include <cstdint>

#include "display/display.h"
#include "script/object_record.h"

namespace kv {

// The record of display object `id` (0-1499), or null. Id 1500, the main
// script thread, is never a display object. Inline: the particle and
// compositor passes look an object up for every record.
extern ObjectRecord* ObjectTable[kObjectCount];  // script/script.h's table
inline ObjectRecord* DisplayObject(int32_t id) {
  if (id < 0 || id >= kDisplayObjectCount) return nullptr;
  return ObjectTable[id];
}

// CMake's record: a new object on `surface` with the given source
// rectangle, position and priority, hidden and clean at alpha 256; null for
// an id outside 0-1499.
ObjectRecord* MakeObject(int32_t id, int32_t surface, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t x,
                         int32_t y, int32_t z, int32_t priority);

// Number of used ClipRectTable entries (starts at 1: the screen).
extern int32_t ClipRectCount;
// Finds or appends the rectangle and makes it the object's clip; the
// index, or -1 when the table is full (the object keeps its clip).
int32_t InternClipRect(int32_t id, const SurfaceRect& rect);

// Object scripts.
int32_t AttachObjectScriptFile(int32_t id, const char* file, const char* label, int32_t report);
int ShowObjectGroup(int32_t mode, uint32_t mask, int32_t value, int32_t push);
// Copies the master's placement into the object (CSyncB).
void SyncWithMaster(int32_t id);

// Cell tables of surfaces.
int32_t DXGLsetCells(int32_t surface, const CellRecord* records, int32_t count);
int32_t DXGLfreeCells(int32_t surface);
int32_t DXGLselectCell(int32_t id, int32_t cell, int32_t surface);
// Drops the open cell definition (tests, start-up).
void ResetCellBuffer();

// The shared operation codes on one word: true when `op` is one of them
// (the word then changed, except for a zero divisor, which leaves it).
bool ApplyObjectOp(int32_t* word, int32_t value, int32_t op);

// The keyword handlers of each group; RegisterObjectHandlers plugs all in.
void RegisterObjectCommandHandlers();
void RegisterObjectScriptHandlers();
void RegisterCellHandlers();

}  // namespace kv
