// Display objects and animation: the display side of the object records
// and their commands (objects/object_commands.h), object scripts and
// groups, cell tables, and the frame compositor that draws the objects
// into the screen page every drawn frame.
#pragma once
#include <cstddef>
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

// ---- table slots -------------------------------------------------------------
// 32 numbered heap blocks shared by palettes, line tables, displacement
// grids, raster tables, axis and parameter maps (and later the data
// tables). Nothing records a slot's kind: each reader takes the block in
// its own format. Slots are not saved; they start empty.
constexpr int kTableSlotCount = 32;
// Blocks above this are refused (no table kind needs more; the fuzz build
// keeps them small).
#ifdef KV_FUZZ_LIMITS
constexpr uint64_t kTableSlotMaxBytes = 1u << 20;
#else
constexpr uint64_t kTableSlotMaxBytes = 256u << 20;
#endif

// The one view through which draw effects read a slot. Empty ({null, 0})
// for a number outside 0-31 and for an empty slot.
struct TableSlotView {
  const uint8_t* data;
  uint32_t size;
};
TableSlotView TableSlotAt(int32_t slot);
// The same block for its owner to write into (the data tables of events/);
// null and size 0 as TableSlotAt.
uint8_t* TableSlotWritable(int32_t slot, uint32_t* size);

// The slot allocation rule: frees what the slot held and gives it a new
// zero-filled block of `bytes`. Null, with the slot as it was, for a
// number outside 0-31 or a size above kTableSlotMaxBytes (logged); null
// with the slot empty when `bytes` is 0 or the allocation fails.
uint8_t* AllocTableSlot(int32_t slot, uint64_t bytes);
// Frees the slot's block; a slot without one stays as it is.
void FreeTableSlot(int32_t slot);
// Empties every slot (start-up, tests).
void ResetTableSlots();

// Little-endian readers over a view; each answers false ("missing") when
// the record does not lie wholly inside the block, leaving its outputs.
// The record `index` of `stride` bytes, or null (LTbl rows, polyline
// points, stamp records).
const uint8_t* ReadTableRecord(TableSlotView view, uint32_t index, uint32_t stride);
// Palette entry i: the 32-bit word at byte 4 i (0x00RRGGBB).
bool ReadPaletteEntry(TableSlotView view, uint32_t index, uint32_t* colour);
// PDiv16 header {u16 w, u16 h} and point (x, y) at byte 4 + 4 (y w + x).
bool ReadPDiv16Header(TableSlotView view, uint32_t* w, uint32_t* h);
bool ReadPDiv16Point(TableSlotView view, uint32_t x, uint32_t y, int16_t* dx, int16_t* dy);
// RstEx record n: three int16 values at byte 6 n.
bool ReadRstEx(TableSlotView view, uint32_t line, int16_t values[3]);
// ParamMap entry k at byte 8 k. The builder's index is
// (i << (b + c)) | (j << c) | k: k, the c-bit field, is lowest, and the
// displacement map effect's p2 (blue) quantises into that lowest field.
struct ParamMapEntry {
  uint8_t falloff;  // byte 3; the effect takes it as its weight
  int16_t dx;
  int16_t dy;
};
bool ReadParamMapEntry(TableSlotView view, uint32_t index, ParamMapEntry* entry);

// Palettes and line tables.
uint8_t* AllocPalette(int32_t slot, int32_t n);
uint8_t* AllocLTbl(int32_t slot, int32_t rows);
// Fills the slot from a palette file (kind "Graph"); null with the slot
// unchanged and *count 0 when the file is missing or empty.
uint8_t* LoadPaletteFile(int32_t slot, const char* file, int32_t* count);
void SetPaletteEntry(int32_t slot, int32_t index, uint32_t colour, int32_t mode, int32_t alpha);
void SetPaletteRange(int32_t slot, uint32_t mask, uint32_t or_bits, uint32_t cmp, uint32_t colour,
                     int32_t mode, int32_t alpha);
// Parses a line-table text file (kind "Dat") into the slot; *rows gets
// the row count (0, slot empty, when the file cannot be read).
uint8_t* ParseLTblText(int32_t slot, const char* file, int32_t* rows);
// The same over text in memory (need not end in a zero byte).
uint8_t* ParseLTblBytes(int32_t slot, const uint8_t* text, size_t size, int32_t* rows);

// Displacement grids, raster tables, axis and parameter maps.
uint8_t* AllocPDiv16(int32_t slot, int32_t w, int32_t h);
void SetPDiv16Point(int32_t slot, int32_t x, int32_t y, int32_t mode, int32_t a, int32_t b, int32_t c,
                    int32_t d);
// e[0..11] are e1 ... e12.
void FillPDiv16(int32_t slot, int32_t pattern, const int32_t e[12]);
uint8_t* AllocRstEx(int32_t slot, int32_t lines);
// e[0..5] are e1 ... e6.
void FillRstEx(int32_t slot, uint32_t ops, int32_t first, int32_t last, const int32_t e[6]);
uint8_t* BuildAxisMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2);
uint8_t* BuildRippleMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2);
uint8_t* BuildAxisMapScaled(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2);
// Modes 0x100-0x133 of AxisMapCtrl on an AxisMap's lookup tables.
void FillAxisLookup(int32_t slot, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d);
uint8_t* BuildParamMap(int32_t slot, int32_t a, int32_t b, int32_t c, int32_t scale);

// Display-object keyword handlers (commands, scripts and groups, cells).
void RegisterObjectHandlers();

// ---- particle emitters -------------------------------------------------------
// 4097 records of 102 words (ids 1-4096; record 0 is never used), stored
// raw in the engine snapshot. A record is free when word 1 (its group) is
// 0; a leader's group is its own id.
constexpr int kChipRecords = 4097;
constexpr int kChipWords = 102;
extern int32_t ChipEmitter[kChipRecords][kChipWords];
extern int32_t ChipNextFree;   // lowest id that may be free (1 at start)
extern int32_t ChipLiveCount;
extern int32_t ChipMode;       // 1: projected particles are pushed and hidden
// The most frames one ChipUpdate runs: well above the presets' 100-400
// warm-up frames.
constexpr int32_t kChipUpdateLimit = 1000;
// A new record of `group` (0: a leader of its own), or 0 when none is free.
int32_t CreateChip(int32_t group);
// 0: every record; a leader: its whole group; a member: itself. 0 when
// nothing was named.
int32_t DeleteChips(int32_t n);
// The particle view: viewport (0, 0, 1, 1, far 5000) and field of view 1.
void ResetChipCamera();
// The leader's next free object in its range (created), or -1.
int32_t NextChipObject(int32_t leader);
void MoveChip(int32_t* record);
void ApplyChipCamera(const int32_t* record);
// Depth x 65536 of the first object projected, 0x80000000 for none.
int32_t ProjectChipObjects(const int32_t* record);
// The sprites' depth fade for a projected depth d (x 65536): hidden beyond
// 65536, fading from 49153 on, else alpha 255.
void ApplyChipDepthFade(ObjectRecord* o, int32_t d);
// One particle frame; the OR of the handlers' results.
int32_t UpdateChips();
// Every record free (start-up, tests).
void ResetChips();
// Recounts the live records and the next-free id from the raw table (after
// a restore wrote ChipEmitter directly).
void RescanChips();
void RegisterChipHandlers();

// ---- stand-picture sequencer ---------------------------------------------------
// Raw tables in their stored layouts: targets {kind, index} (kind 0 a
// register block, 0x10 an object record, 0x11 an object's local cells),
// steps {opcode, flags, 15 parameters}, slots of 35 words.
constexpr int kStandTargets = 1000;
constexpr int kStandSteps = 10000;
constexpr int kStandStepWords = 17;
constexpr int kStandSlots = 20;
constexpr int kStandSlotWords = 35;
extern uint32_t StandTarget[kStandTargets][2];
extern int32_t StandStep[kStandSteps][kStandStepWords];
extern int32_t StandSlot[kStandSlots][kStandSlotWords];

// Step flags (step word 1).
constexpr uint32_t kStepHold = 0x1;
constexpr uint32_t kStepLoop = 0x2;
constexpr uint32_t kStepEndOnKey = 0x1000000;
constexpr uint32_t kStepEndInSkip = 0x2000000;
constexpr uint32_t kStepEndWhenPlain = 0x4000000;
constexpr uint32_t kStepJumpToEnd = 0x10000000;
// Slot flags (slot word 27).
constexpr uint32_t kSlotActive = 0x80000000u;
constexpr uint32_t kSlotRestart = 0x1;
constexpr uint32_t kSlotFirstFrame = 0x2;
constexpr uint32_t kSlotRunAtEnd = 0x400;
constexpr uint32_t kSlotStepDone = 0x20000000;
constexpr uint32_t kSlotStepBegun = 0x40000000;
// Opcodes (step word 0).
constexpr int32_t kStandOpFilter = 0x100F;
constexpr int32_t kStandOpCameraMove = 0x1010;
constexpr int32_t kStandOpCrossFade = 0x1020;
constexpr int32_t kStandOpPicture = 0x2000;
constexpr int32_t kStandOpAddPicture = 0x2001;
constexpr int32_t kStandOpSetView = 0x2010;
constexpr int32_t kStandOpMove = 0x2011;

int32_t ResetStandTables();
int32_t ResetStandSequencer();
int32_t RestartStandSlots();
// 1 when a free slot took the list (its number in *taken), 0 when all 20
// are active.
int32_t RegisterStandSlot(int32_t target, const int32_t steps[8], const int32_t durations[8],
                          int32_t* taken = nullptr);
int32_t ClearStandSlot(int32_t n);
int32_t SetStandTarget(int32_t n, uint32_t kind, uint32_t index);
int32_t GetStandTarget(int32_t out[2], int32_t n);
int32_t SetStandStep(int32_t n, int32_t opcode, const int32_t values[16]);
int32_t GetStandStep(int32_t out[17], int32_t n);
// One frame of slot `slot` (0-19), or of every slot when it is negative.
int32_t RunStandSlots(int32_t slot);
// The shell's per-frame entry: (1, -1). The first argument carries nothing.
void RunStandSequencer(int32_t run, int32_t slot);
// True when slot n is active and `all` is non-zero or its current step
// lacks StepHold (what the waits and ends count).
bool StandSlotCounts(int32_t n, int32_t all);
// Gives SlotStepDone to the active slots whose list holds no StepHold step
// (held 0) or holds one (held 1): for shown-at-once text and the restore.
int32_t MarkStandSlotsDone(int32_t held);
void RegisterStandHandlers();

}  // namespace kv
