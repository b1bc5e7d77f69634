// Display objects and animation: the display side of the object records
// and their commands (objects/object_commands.h), object scripts and
// groups, cell tables, and the frame compositor that draws the objects
// into the screen page every drawn frame.
#pragma once
#include <cstdint>

#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"

namespace kv {

// Clip rectangles selected by an object's clip index; entry 0 is the
// screen. ClipRectCount (object_commands.h) says how many are used.
constexpr int kClipRectCount = 16;
extern SurfaceRect ClipRectTable[kClipRectCount];

// Target rectangle of the latest DrawObjectToSurface that drew, before
// clipping.
extern SurfaceRect LastDrawnRect;

// Screen rectangles changed by overlays and pointers this frame; only
// their union is presented.
constexpr int kDirtyRectMax = 16;
extern SurfaceRect DirtyRectList[kDirtyRectMax];
extern int32_t DirtyRectCount;
// Appends a rectangle; once the list is full it joins the last entry.
void AddDirtyRect(const SurfaceRect& rect);

// Redraw every page object in the next composed frame (set by RedrawAll,
// display re-creation, movies and the pointer pass; lowered after each
// drawn frame), and the overlay layer switch (OvlCtrl).
extern int32_t RedrawAllRequest;
extern int32_t OverlayLayerOff;
// The names the shell and the surface commands use.
inline int32_t& FullRedrawRequest = RedrawAllRequest;
inline int32_t& OverlayOff = OverlayLayerOff;

// Ids of the display objects whose scripts run after the main thread;
// a position is also the number of that thread's call stack.
constexpr int kActiveThreadMax = 50;
extern int32_t ActiveThreadList[kActiveThreadMax];
extern int32_t ActiveThreadCount;
// Position of `id` in the list, -1 when absent.
int ActiveThreadPosition(int32_t id);

// Puts the tables above (and the compositor's state) back to their start
// values.
void ResetObjectServices();

// ---- the frame compositor --------------------------------------------------

// The objects drawn this frame, in drawing order after SortDrawList; the
// second count says how many of them are overlays and keepers.
extern int32_t DrawList[kDisplayObjectCount];
extern int32_t DrawListCount;
extern int32_t DrawListOverlayCount;
// OR of the cover masks of the changed page objects.
extern uint32_t CoverUnion;

// The page area saved under a software pointer, one per pointer id.
struct PointerBackingSlotRecord {
  int32_t image_surface;  // 998
  SurfaceRect image_rect;
  int32_t save_surface;   // 999, 0 = empty slot
  SurfaceRect save_rect;
  int32_t page_surface;
  SurfaceRect screen_rect;
};
extern PointerBackingSlotRecord PointerBackingSlot[kPointerIds];
// Animation of each pointer id, kept for the life of the program.
struct PointerAnimationRecord {
  int32_t frame;    // 0-15
  int32_t elapsed;  // logic frames on the current frame
};
extern PointerAnimationRecord PointerAnimation[kPointerIds];

// The passes of RunFrame's draw phase, in order.
void BuildDrawList();
void SortDrawList();
// 1 when page objects were drawn (the whole page is then presented).
int DrawPageObjects();
// `page_drawn`: non-zero when the page pass drew. 1 when overlays drew.
int DrawOverlayObjects(uint32_t page_drawn);
// `page_changed`: non-zero when the page or the overlays drew. 1 when a
// pointer was drawn.
int DrawPointers(uint32_t page_changed);
void ClearDirtyFlags();
// Every listed object whose kind bit is in `kind_mask` (and overlays while
// the overlay layer is off) onto its target surface.
void DrawObjectsOfKinds(uint32_t kind_mask);
// Empties the compositor's per-frame state (start-up).
void ResetFrameState();
// Pointer animations back to frame 0 (tests).
void ResetPointerAnimation();

// The wait icon of the first message window showing one: its kind and hot
// spot position; 0 when none shows.
int FindWaitIcon(int32_t* kind, int32_t* x, int32_t* y);

// Draws one display object into a surface through the blit table (page
// aliases resolved); `clip` may be null.
void DrawObjectToSurface(int32_t target_surface, int32_t object, const SurfaceRect* clip);
// The same for a record that need not be in the object table.
void DrawRecordToSurface(int32_t target_surface, ObjectRecord* record, const SurfaceRect* clip);

// Display-object keyword handlers (commands, scripts and groups, cells).
void RegisterObjectHandlers();

// ---- per logic frame ---------------------------------------------------------
void UpdateChips();
void RunStandSequencer(int32_t run, int32_t slot);

// ---- particle and stand records of the engine snapshot -----------------------
// Storage in the particle and stand-sequencer layouts (all words), kept by
// the page snapshot; the particle and sequencer code use them once they land.
constexpr int kChipEmitterCount = 4097;  // ids 1-4096; record 0 unused
constexpr int kChipEmitterWords = 102;
extern int32_t ChipEmitters[kChipEmitterCount][kChipEmitterWords];
constexpr int kStandSlotCount = 20;
constexpr int kStandSlotWords = 35;
extern int32_t StandSlots[kStandSlotCount][kStandSlotWords];
constexpr int kStandTargetCount = 1000;
extern uint32_t StandTargets[kStandTargetCount][2];  // {kind, index}
constexpr int kStandStepCount = 10000;
constexpr int kStandStepWords = 17;
extern int32_t StandSteps[kStandStepCount][kStandStepWords];
// What a restore asks of the particles; particles do nothing yet: no
// emitter is made (CreateChip answers 0) and nothing moves.
void DeleteChips(int32_t id);
int32_t CreateChip(int32_t parent);
void ResetChipCamera();

}  // namespace kv
