// Draw effect 15: the object's picture stamped once for every record of
// a table slot, each stamp at its own position and zoom. The object's
// words are changed in place during a stamp and put back afterwards.
#include <cstdint>
#include <cstring>

#include "objects/objects.h"
#include "render/blit_common.h"
#include "render/render.h"

namespace kv {

namespace {

// f * 65536 truncated toward zero; saturated to the int32 range (0 for
// NaN) instead of the undefined conversion beyond |f| >= 32768.
int32_t ToFixed(float f) { return static_cast<int32_t>(TruncProduct(f, 65536.0)); }

float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// trunc(v) limited to the int32 range (0 for NaN).
int64_t TruncDouble(double v) { return TruncProduct(v, 1.0); }

}  // namespace

int MultiStampEffect(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
                     const int32_t* inverseFactors, int32_t sourceSurface,
                     const BlitRect* sourceRect, const BlitRect* sourceClip,
                     const int32_t* multipliers, int32_t p0, int32_t zero1, int32_t zero2,
                     int32_t* params, const int32_t* addedColour, int32_t zero3,
                     uint32_t colourKey) {
  (void)targetRect;
  ObjectRecord* object = CurrentDrawObject;
  BlitSurface src;
  if (!object || !LockSurface(sourceSurface, &src)) return 0;
  if (!params || params[2] < 1) return 1;
  const TableSlotView table = TableSlotAt(params[0]);
  const ObjectRecord saved = *object;
  const int64_t first = params[1], end = first + params[2];
  // A record past the slot's bytes (or a negative index) ends the list.
  for (int64_t i = first; i < end && i >= 0 && i <= UINT32_MAX; ++i) {
    const uint8_t* rec = ReadTableRecord(table, static_cast<uint32_t>(i), 44);
    if (!rec) break;
    int32_t flags;
    std::memcpy(&flags, rec, 4);
    if (flags < 0) continue;
    object->PosX = ToFixed(LoadFloat(rec + 4));
    object->PosY = ToFixed(LoadFloat(rec + 8));
    object->PosZ = ToFixed(LoadFloat(rec + 12));
    object->Priority = ToFixed(LoadFloat(rec + 16));
    object->PositionScale = 1.0f / 65536.0f;
    object->ZoomX = LoadFloat(rec + 20);
    object->ZoomY = LoadFloat(rec + 24);
    object->ZoomZ = LoadFloat(rec + 28);

    const double X = static_cast<double>(object->PosX) * object->PositionScale;
    const double Y = static_cast<double>(object->PosY) * object->PositionScale;
    const double ox = saved.OriginX, oy = saved.OriginY;
    const double sw = saved.SourceWidth, sh = saved.SourceHeight;
    BlitRect stamp;
    BlitRoutine blit;
    if (IsExactlyOne(object->ZoomX) && IsExactlyOne(object->ZoomY)) {
      const int64_t left = TruncDouble(X) - saved.OriginX, top = TruncDouble(Y) - saved.OriginY;
      stamp = {ToInt32(left), ToInt32(top), ToInt32(left + saved.SourceWidth),
               ToInt32(top + saved.SourceHeight)};
      blit = BlendBlit;
    } else {
      const double zx = object->ZoomX, zy = object->ZoomY;
      const int64_t left = TruncDouble(X - ox * zx), top = TruncDouble(Y - oy * zy);
      stamp = {ToInt32(left), ToInt32(top), ToInt32(left + TruncDouble(sw * zx)),
               ToInt32(top + TruncDouble(sh * zy))};
      blit = ScaledBlendBlit;
    }
    blit(targetSurface, &stamp, targetClip, inverseFactors, sourceSurface, sourceRect, sourceClip,
         multipliers, p0, zero1, zero2, params, addedColour, zero3, colourKey);
  }
  *object = saved;
  return 1;
}

}  // namespace kv
