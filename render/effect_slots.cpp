#include <cstring>
#include <limits>

#include "render/render.h"

namespace kv {

namespace {

// Index 0 is the "no slot" record: never handed out, never written, so
// an effect drawn with slot 0 reads all its parameters as 0.
EffectParamSlot g_slots[kEffectParamSlotCount + 1];
// Taken flags beside the owner words: object 0 owns its slot like any
// other object, although its owner word reads 0.
bool g_taken[kEffectParamSlotCount + 1];

bool ValidSlot(int32_t slot) { return slot >= 1 && slot <= kEffectParamSlotCount; }

// A non-zero owner word always means taken, also when written directly.
bool IsTaken(int32_t s) { return g_taken[s] || g_slots[s].owner != 0; }

}  // namespace

int32_t AcquireEffectParamSlot(int32_t objectId) {
  uint32_t id = static_cast<uint32_t>(objectId);
  for (int32_t s = 1; s <= kEffectParamSlotCount; ++s)
    if (IsTaken(s) && g_slots[s].owner == id) return s;
  for (int32_t s = 1; s <= kEffectParamSlotCount; ++s) {
    if (!IsTaken(s)) {
      g_taken[s] = true;
      g_slots[s].owner = id;
      return s;
    }
  }
  return 0;
}

int32_t ReleaseEffectParamSlot(int32_t slot) {
  if (ValidSlot(slot)) {
    g_taken[slot] = false;
    g_slots[slot].owner = 0;
  }
  return 0;
}

void PruneEffectParamSlotsWith(bool (*objectExists)(int32_t objectId)) {
  for (int32_t s = 1; s <= kEffectParamSlotCount; ++s) {
    if (!IsTaken(s)) continue;
    int32_t owner = static_cast<int32_t>(g_slots[s].owner);
    if (!objectExists || !objectExists(owner)) ReleaseEffectParamSlot(s);
  }
}

bool ApplySharedOp(int32_t* target, int32_t value, int32_t op) {
  uint32_t p = static_cast<uint32_t>(*target);
  uint32_t v = static_cast<uint32_t>(value);
  switch (op) {
    case 0: p = v; break;
    case 1: p |= v; break;
    case 2: p &= ~v; break;
    case 3: p &= v; break;
    case 4: p ^= v; break;
    case 16: p += v; break;
    case 17: p -= v; break;
    case 18:
    case 34: p *= v; break;
    case 19:
    case 35:
    case 20:
      // No result for a divide by zero or INT_MIN / -1: the value stays.
      if (value == 0) return false;
      if (*target == std::numeric_limits<int32_t>::min() && value == -1) {
        if (op != 20) return false;
        p = 0;
        break;
      }
      p = static_cast<uint32_t>(op == 20 ? *target % value : *target / value);
      break;
    default: return false;
  }
  *target = static_cast<int32_t>(p);
  return true;
}

int32_t ApplyEffectParamOp(int32_t slot, int32_t k, int32_t value, int32_t op) {
  if (!ValidSlot(slot) || k < 0 || k >= kEffectParamCount) return 0;
  int32_t* param = &g_slots[slot].p[k];
  ApplySharedOp(param, value, op);
  return *param;
}

EffectParamSlot* EffectParamSlotAt(int32_t slot) {
  if (!ValidSlot(slot)) {
    std::memset(&g_slots[0], 0, sizeof g_slots[0]);
    return &g_slots[0];
  }
  return &g_slots[slot];
}

bool EffectParamSlotTaken(int32_t slot) { return ValidSlot(slot) && IsTaken(slot); }

void ResetEffectParamSlots() {
  std::memset(g_slots, 0, sizeof g_slots);
  std::memset(g_taken, 0, sizeof g_taken);
}

}  // namespace kv
