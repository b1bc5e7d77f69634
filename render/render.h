// Software renderer: the blit table of 32-bit draw routines, the pixel
// rule they share, and the effect parameter slots of draw effects.
#pragma once
#include <cstdint>

#include "script/object_record.h"

namespace kv {

// {left, top, right, bottom}, the layout of a Win32 RECT.
struct BlitRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---------------------------------------------------------------------------
// Surfaces as the renderer sees them. The display layer owns the surface
// records; it installs a locker that turns a surface number into locked
// 32-bit B,G,R,A pixels (the lock is kept, as for every renderer draw).
struct BlitSurface {
  uint8_t* pixels = nullptr;  // top-left pixel
  int32_t pitch = 0;          // bytes from one row to the next
  int32_t width = 0;
  int32_t height = 0;
};

// Returns 0 when the number has no surface record (out left untouched),
// else locks the surface, fills out and returns 1.
using BlitSurfaceLocker = int (*)(int32_t surface, BlitSurface* out);
void SetBlitSurfaceLocker(BlitSurfaceLocker locker);
BlitSurfaceLocker GetBlitSurfaceLocker();

// ---------------------------------------------------------------------------
// The blit table.
using BlitRoutine = int (*)(int32_t targetSurface, const BlitRect* targetRect,
                            const BlitRect* targetClip, const int32_t* inverseFactors,
                            int32_t sourceSurface, const BlitRect* sourceRect,
                            const BlitRect* sourceClip, const int32_t* multipliers,
                            int32_t p0, int32_t zero1, int32_t zero2, int32_t* params,
                            const int32_t* addedColour, int32_t zero3, uint32_t colourKey);

constexpr int kBlitTableSize = 80;
constexpr int kEffectSlotBase = 32;  // slot of draw effect e is 32 + e
constexpr int kEffectCount = 48;     // effects 0-47
constexpr uint32_t kNoColourKey = 0xffffff;

extern BlitRoutine BlitTable[kBlitTableSize];
extern BlitRoutine* BlitTableRef;  // the table the drawers call through

int SelectBlitTable();
int HasMmx();

// The object being drawn; the routines read alpha, tone, blend mode and the
// draw mode word through it. Null is read as the default draw record.
extern ObjectRecord* CurrentDrawObject;
// Draw mode 0x10003, tone 255, alpha 255, blend 0, tone colour 0, rest zero.
extern ObjectRecord DefaultDrawRecord;

int BlendBlit(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
              const int32_t* inverseFactors, int32_t sourceSurface, const BlitRect* sourceRect,
              const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
              int32_t zero1, int32_t zero2, int32_t* params, const int32_t* addedColour,
              int32_t zero3, uint32_t colourKey);
int ScaledBlendBlit(int32_t targetSurface, const BlitRect* targetRect,
                    const BlitRect* targetClip, const int32_t* inverseFactors,
                    int32_t sourceSurface, const BlitRect* sourceRect,
                    const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                    int32_t zero1, int32_t zero2, int32_t* params,
                    const int32_t* addedColour, int32_t zero3, uint32_t colourKey);

// Draw effects with routines of their own (slots 32 + e). The
// table-reading effects read their records through the table slots of
// objects/.
int ColourFillEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int SineWaveEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                   const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                   int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int MaskBlendEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                    const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                    int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int RotateZoomEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int AntiAliasedLineEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                          const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                          int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int PolylineEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                   const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                   int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int MultiStampEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int HalfShrinkEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
// Effect 17 reads the message system's smoothing-off switch of the
// current page through this pointer (text/ installs it; null reads 0).
void SetHalfShrinkSmoothOffSwitch(const int32_t* smoothOff);
int DisplacementMapEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                          const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                          int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int PaletteMapEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int RandomMosaicEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                       const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                       int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int GridWarpEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                   const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                   int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int RasterOffsetEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                       const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                       int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int RecursiveBlurEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                        const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                        int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int NumberGlyphEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                      const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                      int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int MaskWindowEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                     const BlitRect*, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t*, const int32_t*, int32_t, uint32_t);
int ShiftedMaskBlendEffect(int32_t, const BlitRect*, const BlitRect*, const int32_t*,
                           int32_t, const BlitRect*, const BlitRect*, const int32_t*, int32_t,
                           int32_t, int32_t, int32_t*, const int32_t*, int32_t, uint32_t);

// Glyph list of the number glyph effect from p1-p11 (params[0] = p1):
// entry 0 is the rightmost glyph. Returns the number of glyphs drawn, at
// most kNumberGlyphMax (a wider field keeps its least significant ones).
constexpr int kNumberGlyphMax = 20;
int BuildNumberGlyphList(const int32_t* params, int32_t glyphs[kNumberGlyphMax]);

// Lead of each blur strength k (0-2047); entry 2048 is 999999 once filled.
extern int32_t BlurLeadTable[2049];
void FillBlurLeadTable();

// ---------------------------------------------------------------------------
// 16.16 stepping.
struct DdaStep {
  int32_t sign;
  int32_t whole;
  int32_t fraction;  // 0-65535, in 1/65536, rounded up
  int32_t running;   // running fraction of the stepping loops, starts 0
};
void ComputeDdaStep(DdaStep* out, int32_t delta, int32_t count);

// ---------------------------------------------------------------------------
// What a drawer of one display object passes to the table (the contract
// of the object drawer): rectangles, factor blocks, flags and slot.
constexpr int32_t kDrawFlagKey = 1;
constexpr int32_t kDrawFlagBlend = 2;
constexpr int32_t kDrawFlagTone = 4;
constexpr int32_t kDrawFlagScaled = 8;

struct ObjectBlitSetup {
  bool draws = false;  // false: not shown, alpha 0, or add/subtract at alpha <= 0
  int32_t drawFlags = 0;
  int32_t slot = 0;  // BlitTable slot to call
  BlitRect sourceRect{};
  BlitRect targetRect{};  // before any clipping (the object's LastDrawnRect)
  int32_t multipliers[4]{};
  int32_t inverseFactors[4]{};
  int32_t addedColour[4]{};
};
// Fills the setup from the object's display fields. Zoom products are
// formed in double and truncated toward zero, limited to the int32 range.
void PrepareObjectBlit(const ObjectRecord& object, ObjectBlitSetup* out);
int32_t ComputeDrawFlags(const ObjectRecord& object);

// ---------------------------------------------------------------------------
// Effect parameter slots 1-1501 (0 = none).
constexpr int kEffectParamSlotCount = 1501;
constexpr int kEffectParamCount = 19;  // p0-p18

struct EffectParamSlot {
  uint32_t owner;  // object id holding the slot
  int32_t p[kEffectParamCount];
};

int32_t AcquireEffectParamSlot(int32_t objectId);
int32_t ReleaseEffectParamSlot(int32_t slot);
// Frees every held slot whose owner object no longer has a record.
void PruneEffectParamSlots();
// The same with the existence test given (PruneEffectParamSlots uses
// the object table).
void PruneEffectParamSlotsWith(bool (*objectExists)(int32_t objectId));
int32_t ApplyEffectParamOp(int32_t slot, int32_t k, int32_t value, int32_t op);
// The shared operation on one value; false (value unchanged) for a read
// code, a divide by zero or the overflowing INT_MIN / -1.
bool ApplySharedOp(int32_t* target, int32_t value, int32_t op);
// Slot record for drawing: slot 0 or a number outside 1-1501 gives the
// all-zero record. Never null.
EffectParamSlot* EffectParamSlotAt(int32_t slot);
bool EffectParamSlotTaken(int32_t slot);
void ResetEffectParamSlots();  // all free and zero (engine start, tests)

}  // namespace kv
