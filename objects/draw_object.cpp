// Drawing one display object into a surface through the blit table.
#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"

namespace kv {
namespace {

const SurfaceRecord* RecordOf(int32_t resolved) {
  if (resolved < 0 || resolved >= kSurfaceCount) return nullptr;
  return SurfaceTable[resolved];
}

}  // namespace

void DrawRecordToSurface(int32_t target_surface, ObjectRecord* obj, const SurfaceRect* clip) {
  if (!obj) return;
  ObjectBlitSetup setup;
  PrepareObjectBlit(*obj, &setup);
  if (!setup.draws) return;
  // Page aliases (1001, 1002, 1004, 1005) name the real page, as in every
  // other drawing operation.
  const int32_t target_number = ResolveSurfaceAlias(target_surface);
  const SurfaceRecord* target = RecordOf(target_number);
  if (!target) return;  // a bad target number draws nothing

  SurfaceRect target_clip = clip ? *clip : SurfaceRect{0, 0, target->Width, target->Height};
  // An index outside the table selects the screen entry.
  const int32_t index = obj->ClipIndex >= 0 && obj->ClipIndex < kClipRectCount ? obj->ClipIndex : 0;
  SurfaceRect ignored = target_clip;
  DXGLclipRect(&ignored, &target_clip, &ClipRectTable[index]);

  const int32_t source_number = ResolveSurfaceAlias(obj->SourceSurface);
  const SurfaceRecord* source = RecordOf(source_number);
  const BlitRect source_clip{0, 0, source ? source->Width : 0, source ? source->Height : 0};

  LastDrawnRect = setup.targetRect;
  CurrentDrawObject = obj;
  int32_t p0 = 0;
  int32_t* params = nullptr;
  if (obj->DrawEffect != 0) {
    EffectParamSlot* ps = EffectParamSlotAt(obj->ParamSlot);
    p0 = ps->p[0];
    params = &ps->p[1];
  }
  const int32_t slot = setup.slot;
  BlitRoutine routine = (slot >= 0 && slot < kBlitTableSize && BlitTableRef) ? BlitTableRef[slot] : nullptr;
  if (routine) {
    // A movie tied to the source surface is held still while it is read.
    const int32_t movie = MoviePlayerOfSurface(source_number);
    if (movie >= 0) LockMoviePlayer(movie);
    routine(target_number, &setup.targetRect, &target_clip, setup.inverseFactors, source_number,
            &setup.sourceRect, source ? &source_clip : nullptr, setup.multipliers, p0, 0, 0, params,
            setup.addedColour, 0, obj->ColourKey);
    if (movie >= 0) UnlockMoviePlayer(movie);
  }
  CurrentDrawObject = nullptr;
}

void DrawObjectToSurface(int32_t target_surface, int32_t object, const SurfaceRect* clip) {
  DrawRecordToSurface(target_surface, DisplayObject(object), clip);
}

}  // namespace kv
