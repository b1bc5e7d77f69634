// Drawing one display object into a surface through the blit table.
#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"

namespace kv {
namespace {

BlitRect ToBlit(const SurfaceRect& r) { return {r.left, r.top, r.right, r.bottom}; }

const SurfaceRecord* RecordOf(int32_t number) {
  const int32_t n = ResolveSurfaceAlias(number);
  if (n < 0 || n >= kSurfaceCount) return nullptr;
  return SurfaceTable[n];
}

}  // namespace

void DrawObjectToSurface(int32_t target_surface, int32_t object, const SurfaceRect* clip) {
  if (object < 0 || object >= kObjectCount) return;
  ObjectRecord* obj = ObjectTable[object];
  if (!obj) return;
  ObjectBlitSetup setup;
  PrepareObjectBlit(*obj, &setup);
  if (!setup.draws) return;
  const SurfaceRecord* target = RecordOf(target_surface);
  if (!target) return;  // callers name an existing surface; a bad number draws nothing

  SurfaceRect target_clip = clip ? *clip : SurfaceRect{0, 0, target->Width, target->Height};
  // An index outside the table selects the screen entry.
  const int32_t index = obj->ClipIndex >= 0 && obj->ClipIndex < kClipRectCount ? obj->ClipIndex : 0;
  SurfaceRect ignored = target_clip;
  DXGLclipRect(&ignored, &target_clip, &ClipRectTable[index]);

  const SurfaceRecord* source = RecordOf(obj->SourceSurface);
  BlitRect source_clip{0, 0, source ? source->Width : 0, source ? source->Height : 0};
  const BlitRect tclip = ToBlit(target_clip);

  LastDrawnRect = {setup.targetRect.left, setup.targetRect.top, setup.targetRect.right, setup.targetRect.bottom};
  CurrentDrawObject = obj;
  int32_t slot = setup.slot;
  int32_t p0 = 0;
  int32_t* params = nullptr;
  if (obj->DrawEffect != 0) {
    const int32_t effect = obj->DrawEffect - 1;
    if (effect < 0 || effect >= kEffectCount) {
      CurrentDrawObject = nullptr;
      return;
    }
    slot = kEffectSlotBase + effect;
    EffectParamSlot* ps = EffectParamSlotAt(obj->ParamSlot);
    p0 = ps->p[0];
    params = &ps->p[1];
  }
  BlitRoutine routine = (slot >= 0 && slot < kBlitTableSize && BlitTableRef) ? BlitTableRef[slot] : nullptr;
  if (routine) {
    routine(target_surface, &setup.targetRect, &tclip, setup.inverseFactors, obj->SourceSurface,
            &setup.sourceRect, source ? &source_clip : nullptr, setup.multipliers, p0, 0, 0, params,
            setup.addedColour, 0, obj->ColourKey);
  }
  CurrentDrawObject = nullptr;
}

}  // namespace kv
