// Display objects and animation: the frame compositor, particles, the
// stand-picture sequencer and the shared tables. For now only the small
// exact pieces the shell, scripts and renderer use are real; the drawing
// passes answer "nothing drawn" until the compositor lands.
#pragma once
#include <cstdint>

#include "display/display.h"

namespace kv {

// Clip rectangles selected by an object's clip index; entry 0 is the screen.
constexpr int kClipRectCount = 16;
extern SurfaceRect ClipRectTable[kClipRectCount];

// Target rectangle of the latest DrawObjectToSurface, before clipping.
extern SurfaceRect LastDrawnRect;

// Screen rectangles changed by overlays and pointers this turn.
constexpr int kDirtyRectMax = 16;
extern SurfaceRect DirtyRectList[kDirtyRectMax];
extern int32_t DirtyRectCount;
// Appends a rectangle; once the list is full later ones are dropped.
void AddDirtyRect(const SurfaceRect& rect);

extern int32_t FullRedrawRequest;
extern int32_t OverlayOff;

// Ids of the display objects whose scripts run after the main thread;
// a position is also the number of that thread's call stack.
constexpr int kActiveThreadMax = 50;
extern int32_t ActiveThreadList[kActiveThreadMax];
extern int32_t ActiveThreadCount;
// Position of `id` in the list, -1 when absent.
int ActiveThreadPosition(int32_t id);

// Puts the tables above back to their start values.
void ResetObjectServices();

// ---- compositor passes (RunFrame's drawing step) -----------------------
void BuildDrawList();
void SortDrawList();
int DrawPageObjects();
int DrawOverlayObjects(uint32_t flags);
int DrawPointers(uint32_t flags);
void ClearDirtyFlags();
// Empties the compositor's per-frame counters (start-up).
void ResetFrameState();

// ---- per logic frame ----------------------------------------------------
void UpdateChips();
void RunStandSequencer(int32_t run, int32_t slot);

// ---- used by display/ (the Write command) ------------------------------
// Draws one display object into a surface through the blit table; `clip`
// may be null.
void DrawObjectToSurface(int32_t target_surface, int32_t object, const SurfaceRect* clip);

}  // namespace kv
