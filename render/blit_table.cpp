/*
 * Turns an object record into one blit call: PrepareObjectBlit works out the rectangles, the
 * colour factors and a slot, and that slot indexes BlitTable for the routine to run.
 * ComputeDrawFlags supplies both the slot of a draw without an effect and the zoom decision that
 * picks the placement arithmetic. The surface locker, the current object and the table pointer are
 * globals that the blit routines read back, so they have to be set before a routine runs.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "render/blit_common.h"
#include "render/render.h"

namespace kv {

namespace {

// While this is null, LockSurface fails and the effects that lock through it return 0 without
// drawing.
BlitSurfaceLocker g_locker = nullptr;

}  // namespace

void SetBlitSurfaceLocker(BlitSurfaceLocker locker) { g_locker = locker; }
BlitSurfaceLocker GetBlitSurfaceLocker() { return g_locker; }

// May be null: the line effect then takes its strength from the multiplier block, and the polyline
// reads DefaultDrawRecord instead.
ObjectRecord* CurrentDrawObject = nullptr;
namespace {
constexpr ObjectRecord MakeDefaultDrawRecord() {
  ObjectRecord r{};
  r.DrawMode = 0x10003;
  r.ToneLevel = 255;
  r.Alpha = 255;
  return r;
}
}  // namespace

// Constant-initialised, so it is valid before any static constructor runs.
constinit ObjectRecord DefaultDrawRecord = MakeDefaultDrawRecord();

#define B BlendBlit
#define S ScaledBlendBlit
// Order matters, since slots are plain indices. PolylineEffect also calls through kEffectSlotBase
// + 6 for each segment, so that entry has to remain the line routine.
BlitRoutine BlitTable[kBlitTableSize] = {
    // 0-15: chosen by DrawFlags
    B, B, B, B, B, B, B, B, S, S, S, S, S, S, S, S,
    // 16-31: nothing chooses them
    B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B,
    // 32-39: effects 0-7
    ColourFillEffect, SineWaveEffect, MaskBlendEffect, RotateZoomEffect, B, B,
    AntiAliasedLineEffect, PolylineEffect,
    // 40-47: effects 8-15
    B, B, B, B, B, B, B, MultiStampEffect,
    // 48-55: effects 16-23
    B, HalfShrinkEffect, DisplacementMapEffect, PaletteMapEffect, RandomMosaicEffect,
    GridWarpEffect, RasterOffsetEffect, RecursiveBlurEffect,
    // 56-63: effects 24-31
    B, B, B, B, B, NumberGlyphEffect, B, B,
    // 64-71: effects 32-39
    B, B, MaskWindowEffect, ShiftedMaskBlendEffect, B, B, B, B,
    // 72-79: effects 40-47
    B, B, B, B, B, B, B, B};
#undef B
#undef S

BlitRoutine* BlitTableRef = BlitTable;

int HasMmx() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("mmx") ? 1 : 0;
#else
  return 0;
#endif
}

int SelectBlitTable() {
  int mmx = HasMmx();
  if (mmx) BlitTableRef = BlitTable;
  return mmx;
}

// Splits delta into a signed whole step and an unsigned 16-bit fraction whose carry adds sign. The
// fraction rounds up so that the last carry arrives within count steps: delta 7 over 3 gives whole
// 2 and fraction 21846, and three of those make 65538, just past 65536.
void ComputeDdaStep(DdaStep* out, int32_t delta, int32_t count) {
  out->sign = out->whole = out->fraction = out->running = 0;
  if (count <= 0 || delta == 0) return;
  // Widened first, because negating the lowest int32 would overflow.
  int64_t d = delta;
  int32_t sign = 1;
  if (d < 0) {
    sign = -1;
    d = -d;
  }
  out->sign = sign;
  out->whole = static_cast<int32_t>((d / count) * sign);
  uint64_t rem = static_cast<uint64_t>(d % count);
  out->fraction = static_cast<int32_t>((rem * 65536u + static_cast<uint64_t>(count) - 1) /
                                       static_cast<uint64_t>(count));
}

// ---------------------------------------------------------------------------
// Object draw set-up.

namespace {

// One axis of the zoomed placement: source from..to, target left..right.
void ZoomAxis(int32_t srcPos, int32_t size, int32_t origin, int32_t pos, float zoom,
              int32_t* srcFrom, int32_t* srcTo, int32_t* tgtFrom, int32_t* tgtTo) {
  double z = zoom;
  int64_t left, right;
  // A negative zoom mirrors: the source runs backwards to an exclusive end below its first pixel.
  // With srcPos 10, size 4, origin 0, pos 100 and zoom -1, the source goes 13 to 9 and the target
  // 95 to 99.
  if (z < 0) {
    int64_t from = static_cast<int64_t>(srcPos) + size - 1;
    *srcFrom = ToInt32(from);
    *srcTo = ToInt32(from - size);
    left = TruncProduct(static_cast<double>(size) - origin, z) + pos - 1;
    right = left - TruncProduct(size, z);
  } else {
    *srcFrom = srcPos;
    *srcTo = ToInt32(static_cast<int64_t>(srcPos) + size);
    // Origin and size are truncated separately, so the target length does not vary with the
    // position. Zoom 1.5, origin 3, size 5 and pos 100 give 96 to 103.
    left = static_cast<int64_t>(pos) - TruncProduct(origin, z);
    right = left + TruncProduct(size, z);
  }
  *tgtFrom = ToInt32(left);
  *tgtTo = ToInt32(right);
}

}  // namespace

int32_t ComputeDrawFlags(const ObjectRecord& o) {
  int32_t flags = 0;
  bool zoomed = !IsExactlyOne(o.ZoomX) || !IsExactlyOne(o.ZoomY);
  if (o.ColourKey != kNoColourKey) flags |= kDrawFlagKey;
  // Mode 1 at full alpha needs blending only when zoomed; unzoomed it counts as a plain copy.
  bool blend = (o.BlendMode == 1 && (o.Alpha < 255 || zoomed)) || o.BlendMode == 2 ||
               o.BlendMode == 3;
  if (blend) flags |= kDrawFlagBlend | kDrawFlagTone;
  if (o.ToneLevel != 255) flags |= kDrawFlagTone;
  if (zoomed) flags |= kDrawFlagScaled;
  return flags;
}

void PrepareObjectBlit(const ObjectRecord& o, ObjectBlitSetup* out) {
  *out = ObjectBlitSetup{};
  if (o.Shown == 0 || o.Alpha == 0) return;
  // Negative alpha stops modes 2 and 3 here, but mode 1 carries on with it.
  if ((o.BlendMode == 2 || o.BlendMode == 3) && o.Alpha <= 0) return;
  out->draws = true;
  out->drawFlags = ComputeDrawFlags(o);
  bool zoomed = (out->drawFlags & kDrawFlagScaled) != 0;

  if (!zoomed) {
    out->sourceRect = {o.SourceX, o.SourceY,
                       ToInt32(static_cast<int64_t>(o.SourceX) + o.SourceWidth),
                       ToInt32(static_cast<int64_t>(o.SourceY) + o.SourceHeight)};
    int64_t left = static_cast<int64_t>(o.PosX) - o.OriginX;
    int64_t top = static_cast<int64_t>(o.PosY) - o.OriginY;
    out->targetRect = {ToInt32(left), ToInt32(top), ToInt32(left + o.SourceWidth),
                       ToInt32(top + o.SourceHeight)};
  } else {
    ZoomAxis(o.SourceX, o.SourceWidth, o.OriginX, o.PosX, o.ZoomX, &out->sourceRect.left,
             &out->sourceRect.right, &out->targetRect.left, &out->targetRect.right);
    ZoomAxis(o.SourceY, o.SourceHeight, o.OriginY, o.PosY, o.ZoomY, &out->sourceRect.top,
             &out->sourceRect.bottom, &out->targetRect.top, &out->targetRect.bottom);
  }

  int32_t a = o.Alpha;
  int32_t m = 255, inv = 0;
  bool blocksSet = true;
  if (o.BlendMode == 1 && a < 255) {
    m = a;
    // 32-bit wrap-around, as the record's words (a far negative alpha).
    inv = static_cast<int32_t>(255u - static_cast<uint32_t>(a));
  } else if (o.BlendMode == 1 && zoomed) {
    m = 255;
    inv = 0;
  } else if (o.BlendMode == 2) {
    m = a;
    inv = 255;
  } else if (o.BlendMode == 3) {
    m = -a;
    inv = 255;
  } else {
    blocksSet = false;
  }
  // Without a blend the colour lanes get 255 and the fourth lane 0.
  for (int k = 0; k < 4; ++k) {
    out->multipliers[k] = blocksSet ? m : (k < 3 ? 255 : 0);
    out->inverseFactors[k] = blocksSet ? inv : 0;
  }
  // The blocks take the tone level as it stands; the routines clamp it
  // where they read it from the object.
  int64_t t = o.ToneLevel;
  if (t != 255) {
    // Multiplier lanes truncate toward zero, added colours round down.
    for (int k = 0; k < 3; ++k) out->multipliers[k] = ToInt32(out->multipliers[k] * t / 255);
    uint32_t c = o.ToneColour;
    // Lanes blue, green, red of 0x00RRGGBB.
    for (int k = 0; k < 3; ++k) {
      // With tone level 100, a lane of 200 adds 200 * 155 / 255 = 121. A level above 255 makes v
      // negative, hence the separate floor branch.
      int64_t v = static_cast<int64_t>((c >> (8 * k)) & 255) * (255 - t);
      out->addedColour[k] = ToInt32(v >= 0 ? v / 255 : -((-v + 254) / 255));
    }
    out->addedColour[3] = 0;
  }

  // DrawEffect counts from 1, with 0 meaning none, and a set effect overrides the flags as the
  // slot choice. The fallback slot holds BlendBlit, even for a zoomed object.
  if (o.DrawEffect != 0) {
    int64_t e = static_cast<int64_t>(o.DrawEffect) - 1;
    // An effect number outside the table draws as an effect without a
    // routine of its own.
    out->slot = (e >= 0 && e < kEffectCount) ? kEffectSlotBase + static_cast<int32_t>(e) : 16;
  } else {
    out->slot = out->drawFlags;
  }
}

}  // namespace kv
