// Kept apart from the slot pool so that users of the pool alone do not
// pull in the script engine's object table.
#include "render/render.h"
#include "script/script.h"

namespace kv {

namespace {
bool ObjectHasRecord(int32_t id) {
  return id >= 0 && id < kObjectCount && ObjectTable[id] != nullptr;
}
}  // namespace

void PruneEffectParamSlots() { PruneEffectParamSlotsWith(ObjectHasRecord); }

}  // namespace kv
