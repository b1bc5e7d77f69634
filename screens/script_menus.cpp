// The two script menus: items are display objects the script made; each
// call of Menu (SMenu) runs one frame of hover, choice, cancel and
// stepping, and asks to run again until the player has decided.
#include <algorithm>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

ScriptMenuRecord FirstScriptMenu = {};
ScriptMenuRecord SecondScriptMenu = {};

namespace {

// kEnabled and kDisabled are separate bits and kDisabled wins: an item needs the first set and the
// second clear to be chosen or stepped to.
constexpr uint32_t kEnabled = 0x80000000u;
constexpr uint32_t kDisabled = 0x40000000u;
// A forced-on item is shown without the pointer on it; a forced-off item is not turned on by
// hovering.
constexpr uint32_t kForcedOn = 0x8000000u;
constexpr uint32_t kForcedOff = 0x4000000u;
constexpr uint32_t kHit = 0x2000u;
// Set when an item is turned on and cleared at the start of the next pass, so it marks the change
// and not every visible item.
constexpr uint32_t kShownByMenu = 0x800u;
constexpr uint32_t kHiddenByMenu = 0x400u;
constexpr uint32_t kFrameClear = 0x800u | 0x2000u | 0x8000u;

constexpr ActionMask kOkActions = 0xc010u;
constexpr ActionMask kCancelAction = 0x20u;
constexpr ActionMask kPreviousKeys = 0x40000005u;
constexpr ActionMask kNextKeys = 0x8000000au;
// Lies outside the item range 0-31 and differs from -1, so a press beside all items can be told
// from no press at all.
constexpr int32_t kNoItem = 255;
constexpr int32_t kMessageButtonRegister = 94;

// What a run of a menu keeps between its calls.
struct MenuRun {
  // The item under the pointer at the last OK press: -1 before any press in this run, kNoItem for
  // a press that hit no item.
  int32_t pressed = -1;
  // 0 makes the next call mark the tied objects dirty once.
  int32_t started = 0;
};
MenuRun g_runs[2];

struct MenuKind {
  ScriptMenuRecord* menu;
  MenuRun* run;
  bool first;
};
MenuKind Kind(bool first) { return {first ? &FirstScriptMenu : &SecondScriptMenu, &g_runs[first ? 0 : 1], first}; }

// Null for an id out of range or an empty table slot; item and tied ids come from scripts
// unchecked, so they are looked up through here.
ObjectRecord* Object(int32_t id) {
  if (id < 0 || id >= kDisplayObjectCount) return nullptr;
  return ObjectTable[id];
}

bool Usable(uint32_t status) { return (status & kEnabled) && !(status & kDisabled); }

// The menu object on (shown by the menu) or off.
void TurnOn(ObjectRecord* o, uint32_t* status) {
  *status = (*status & ~kHiddenByMenu) | kShownByMenu;
  o->Shown = 1;
  o->Dirty = 1;
}
void TurnOff(ObjectRecord* o, uint32_t* status) {
  *status = (*status & ~kShownByMenu) | kHiddenByMenu;
  o->Shown = 0;
  o->Dirty = 1;
}

bool MessageHidden() {
  return (MessageHideState.Hidden & 0xff) != 0 || (CursorHideWord & 0xff) != 0 || (CursorHideWord >> 24) != 0;
}

bool SurfaceExists(int32_t s) { return s >= 0 && s < kSurfaceCount && SurfaceTable[s] != nullptr; }

// The pixel test through mask A (else B, from the work words' source
// position); neither mask: no hit.
bool MaskHit(int32_t id, int32_t mask_a, int32_t mask_b) {
  // The pixel read works on the object's own record, so the mask is put in as its source for one
  // read and the whole record is restored afterwards. The caller must have checked that the object
  // exists.
  ObjectRecord* o = ObjectTable[id];
  const ObjectRecord kept = *o;
  if (mask_a >= 0 && SurfaceExists(mask_a)) {
    o->SourceSurface = mask_a;
  } else if (mask_b >= 0 && SurfaceExists(mask_b)) {
    o->SourceSurface = mask_b;
    o->SourceX = o->WorkWords[0];
    o->SourceY = o->WorkWords[1];
  } else {
    return false;
  }
  o->ColourKey = 0;
  const uint32_t pixel = ObjectPixelAtMouse(id);
  *o = kept;
  // Only the low 24 bits count: a black mask pixel is a miss whatever its top byte holds.
  return (pixel & 0xffffff) != 0;
}

bool InRect(const ObjectRecord& o, int32_t px, int32_t py) {
  // The right and bottom edges are outside: PosX 100, OriginX 20 and SourceWidth 50 cover x 80 to
  // 129.
  const int32_t left = o.PosX - o.OriginX, top = o.PosY - o.OriginY;
  return left <= px && px < left + o.SourceWidth && top <= py && py < top + o.SourceHeight;
}

void HideLiveItems(ScriptMenuRecord& m, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!m.item_live[i]) continue;
    if (ObjectRecord* o = Object(m.item_ids[i])) TurnOff(o, &m.item_status[i]);
  }
}

// The first menu follows the message window's hide and show requests.
void ApplyMessageHiding(MenuKind k, int32_t count) {
  ScriptMenuRecord& m = *k.menu;
  const int32_t tied = std::clamp(m.tied_count, 0, kMenuTiedMax);
  // At most one change is made per call: a hide request that waits behind a show request is looked
  // at in the next call.
  if (MessageHidden() && MessageHideState.ShowRequest) {
    for (int32_t t = 0; t < tied; ++t) {
      ObjectRecord* o = Object(m.tied_objects[t]);
      if (o && o->Shown == 0) {
        o->Shown = 1;
        o->Dirty = 1;
      }
    }
    for (int32_t i = 0; i < count; ++i) {
      ObjectRecord* o = m.item_live[i] ? Object(m.item_ids[i]) : nullptr;
      if (!o) continue;
      // Only the forced states are applied here; other items stay hidden until the pointer reaches
      // them.
      if ((m.item_status[i] & kForcedOff) && o->Shown) TurnOff(o, &m.item_status[i]);
      else if ((m.item_status[i] & kForcedOn) && !o->Shown) TurnOn(o, &m.item_status[i]);
    }
    MessageHideState.ShowRequest = 0;
    SmoothOff = MessageHideState.SavedSmoothOff;
    MessageHideState.Hidden = 0;
    // A press from before the change must not complete a choice after it. Clearing started, which
    // RunMenu has just set, makes the next call mark the tied objects dirty again.
    k.run->pressed = -1;
    k.run->started = 0;
  } else if (!MessageHidden() && MessageHideState.HideRequest) {
    for (int32_t t = 0; t < tied; ++t) {
      ObjectRecord* o = Object(m.tied_objects[t]);
      if (o && o->Shown) {
        o->Shown = 0;
        o->Dirty = 1;
      }
    }
    HideLiveItems(m, count);
    MessageHideState.SavedSmoothOff = SmoothOff;
    // The request value itself becomes the hidden state, and MessageHidden looks at its low byte.
    MessageHideState.Hidden = MessageHideState.HideRequest;
    MessageHideState.HideRequest = 0;
    k.run->pressed = -1;
    k.run->started = 0;
  }
}

// Ends the run for a choice (the item number) or a cancel (-1), so the next call starts fresh
// without an old press.
void EndMenu(MenuKind k, int32_t result_reg, int32_t value) {
  RegSetInt(result_reg, value);
  k.run->started = 0;
  k.run->pressed = -1;
  // RunMenu forces the cursor visible on each call of the second menu; this releases it.
  if (!k.first) CursorState.forced_visible = 0;
}

void Cancel(MenuKind k, int32_t result_reg, bool sound) {
  if (sound) PlayMenuSound(MenuSound::Cancel);
  EndMenu(k, result_reg, -1);
}

// The next usable item from c in direction step, c itself not tested; -1
// when the search comes back to c.
int32_t StepFrom(const ScriptMenuRecord& m, int32_t c, int32_t count, int32_t step) {
  for (int32_t i = 1; i < count; ++i) {
    // Adding count before the second remainder handles steps below 0: from item 1 of 4 going back
    // two, -1 becomes 3.
    const int32_t t = ((c + step * i) % count + count) % count;
    if (Usable(m.item_status[t])) return t;
  }
  return -1;
}

void RunMenu(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  int32_t count = r.Int(0);
  const int32_t result_reg = r.Int(-1);
  int32_t flags = r.Int(0);
  const int32_t mask_a = r.Int(-1), mask_b = r.Int(-1);
  // The second menu keeps only the low flag byte, so bit 0x8000 can take effect in the first menu
  // alone.
  if (!k.first) {
    CursorState.forced_visible = 1;
    flags &= 0xff;
  } else {
    flags &= 0xffff;
  }
  if (RedisplayGuard()) return;
  ScriptMenuRecord& m = *k.menu;
  count = std::clamp(count, 0, kMenuItems);
  if (!k.run->started) {
    for (int32_t t = 0; t < std::clamp(m.tied_count, 0, kMenuTiedMax); ++t) {
      if (ObjectRecord* o = Object(m.tied_objects[t])) o->Dirty = 1;
    }
    k.run->started = 1;
  }
  if (k.first) ApplyMessageHiding(k, count);

  const int32_t px = MousePosition.x, py = MousePosition.y;
  int32_t hover = kNoItem;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t& st = m.item_status[i];
    // Each pass starts an item as hidden and not hit; TurnOn swaps the two shown and hidden bits.
    st = (st & ~kFrameClear) | kHiddenByMenu;
    if ((k.first && MessageHidden()) || !m.item_live[i]) continue;
    ObjectRecord* o = Object(m.item_ids[i]);
    if (!o) continue;
    // The rectangle test comes first, so the mask read and its swap of the record happen only for
    // items under the pointer.
    const bool hit = InRect(*o, px, py) && MaskHit(m.item_ids[i], mask_a, mask_b);
    if (hit) {
      st |= kHit;
      // Where items overlap, each one hit may be turned on, but the highest number becomes the
      // hovered item.
      hover = i;
      // The move sound belongs to the change from hidden to shown, so resting on an item does not
      // repeat it.
      if (!(st & kForcedOff) && !o->Shown) {
        if (flags & 0x01) PlayMenuSound(MenuSound::Move);
        TurnOn(o, &st);
      }
    } else if ((st & kForcedOn) && !o->Shown) {
      TurnOn(o, &st);
    } else if (!(st & kForcedOn) && o->Shown) {
      TurnOff(o, &st);
    }
  }
  // While the message window is hidden the menu takes no input and writes no result, but keeps
  // running.
  if (k.first && MessageHidden()) {
    HandlerStatus |= kStatusRunAgainNextFrame;
    return;
  }
  // While this register is not 0, a press or release that includes action 0x10 is ignored by the
  // first menu's OK handling, even if another OK action comes with it.
  const int32_t button = k.first ? RegGetInt(kMessageButtonRegister) : 0;
  const ActionMask pressed = KeyStateWords.pressed, released = KeyStateWords.released;
  if ((pressed & kOkActions) && !(button != 0 && (pressed & 0x10))) k.run->pressed = hover;
  if ((released & kOkActions) && !(button != 0 && (released & 0x10))) {
    // A choice needs press and release on the same usable item. The kNoItem test is needed because
    // a press and release beside all items would also compare equal.
    if (hover != kNoItem && k.run->pressed == hover && Usable(m.item_status[hover])) {
      if (flags & 0x02) PlayMenuSound(MenuSound::Ok);
      HideLiveItems(m, count);
      EndMenu(k, result_reg, hover);
      return;
    }
    // Any other OK release can cancel. The first menu also wants a press seen in this run, so
    // letting go of a button held since before the menu does not cancel it; kNoItem counts as a
    // press here.
    if ((flags & 0x40) && (!k.first || k.run->pressed >= 0)) {
      Cancel(k, result_reg, flags & 0x80);
      return;
    }
  }
  if ((released & kCancelAction) && (flags & 0x04)) {
    Cancel(k, result_reg, flags & 0x08);
    return;
  }
  // Right and bottom are exclusive, so a pointer exactly on rect[2] or rect[3] is already outside.
  if ((flags & 0x10) && (px < m.rect[0] || px >= m.rect[2] || py < m.rect[1] || py >= m.rect[3])) {
    Cancel(k, result_reg, flags & 0x20);
    return;
  }
  // Stepping: a count of 0 steps nothing.
  const ActionMask repeat = KeyStateWords.repeat1;
  // The test also keeps StepFrom from dividing by zero.
  if (count > 0) {
    int32_t from = hover, target = -1;
    if (repeat & kPreviousKeys) {
      // With nothing hovered the search starts behind item 0 and wraps, so of 5 usable items the
      // last, 4, is taken.
      if (from == kNoItem) from = 0;
      const int32_t t = StepFrom(m, from, count, -1);
      if (t >= 0 && t != from) target = t;
    }
    if (repeat & kNextKeys) {
      // The mirror case: starting from the last item makes item 0 the first candidate. If both
      // directions repeat in one frame, a result found here replaces the earlier target.
      if (from == kNoItem) from = count - 1;
      const int32_t t = StepFrom(m, from, count, 1);
      if (t >= 0 && t != from) target = t;
    }
    if (target >= 0) {
      if (const ObjectRecord* o = Object(m.item_ids[target])) {
        // Stepping only moves the pointer, and the next pass finds the hovered item from there.
        // The offset is a quarter of the shorter side: 10 pixels each way for an object of 120 by
        // 40.
        const int32_t d = std::min(o->SourceWidth, o->SourceHeight) / 4;
        WarpPointer(o->PosX + d, o->PosY + d);
      }
    }
  }
  // Returns to the script each frame with -2 for undecided. The run is not ended, so a press is
  // remembered until the script calls again.
  if (flags & 0x8000) {
    RegSetInt(result_reg, -2);
    return;
  }
  HandlerStatus |= kStatusRunAgainNextFrame;
}

void MenuInit(MenuKind k, OperandCursor c) {
  (void)c;
  if (RedisplayGuard()) return;
  std::memset(k.menu->item_ids, 0, sizeof k.menu->item_ids);
  // The live flags are what switch the items off, since the cleared id 0 is itself a valid object
  // number.
  std::memset(k.menu->item_live, 0, sizeof k.menu->item_live);
  std::memset(k.menu->item_status, 0, sizeof k.menu->item_status);
  // The old tied ids stay in the array, but nothing reads past the count. The rectangle is kept.
  k.menu->tied_count = 0;
}

void SetItem(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  const int32_t item = r.Int(0), object = r.Int(0), live = r.Int(0);
  if (RedisplayGuard() || item < 0 || item >= kMenuItems) return;
  k.menu->item_ids[item] = object;
  k.menu->item_live[item] = live;
  // Only the enabled bit is added: forced and disabled bits set earlier stay in force.
  k.menu->item_status[item] |= kEnabled;
}

void TieObject(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  const int32_t object = r.Int(0);
  if (RedisplayGuard()) return;
  ScriptMenuRecord& m = *k.menu;
  m.tied_count = std::clamp(m.tied_count, 0, kMenuTiedMax);
  for (int32_t t = 0; t < m.tied_count; ++t) {
    // An object is tied once at most, which lets UntieObject stop at its first match.
    if (m.tied_objects[t] == object) return;
  }
  if (m.tied_count < kMenuTiedMax) m.tied_objects[m.tied_count++] = object;
}

void UntieObject(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  const int32_t object = r.Int(-1);
  if (RedisplayGuard()) return;
  ScriptMenuRecord& m = *k.menu;
  m.tied_count = std::clamp(m.tied_count, 0, kMenuTiedMax);
  // -1 unties everything, and it is also the operand's default.
  if (object == -1) {
    m.tied_count = 0;
    return;
  }
  for (int32_t t = 0; t < m.tied_count; ++t) {
    if (m.tied_objects[t] != object) continue;
    // The later entries move down one place, so the order is kept without a gap.
    for (int32_t u = t; u + 1 < m.tied_count; ++u) m.tied_objects[u] = m.tied_objects[u + 1];
    --m.tied_count;
    return;
  }
}

void StatusGet(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  const int32_t item = r.Int(0), reg = r.Int(-1);
  if (RedisplayGuard() || item < 0 || item >= kMenuItems) return;
  // kEnabled is the sign bit, so the script reads an enabled item's status as a negative number.
  RegSetInt(reg, static_cast<int32_t>(k.menu->item_status[item]));
}

void StatusSet(MenuKind k, OperandCursor c) {
  OperandReader r{c};
  const int32_t item = r.Int(0), bits = r.Int(0), op = r.Int(0);
  if (RedisplayGuard() || item < 0 || item >= kMenuItems) return;
  uint32_t& st = k.menu->item_status[item];
  const uint32_t b = static_cast<uint32_t>(bits);
  // Op 1 adds the bits, op 2 removes them, and any other op replaces the word. Replacing with 0
  // also drops kEnabled, so the item cannot be chosen until it is set again.
  st = op == 1 ? (st | b) : op == 2 ? (st & ~b) : b;
}

void SetMenuRectHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t x = r.Int(0), y = r.Int(0), w = r.Int(0), h = r.Int(0);
  if (RedisplayGuard()) return;
  FirstScriptMenu.rect[0] = x;
  FirstScriptMenu.rect[1] = y;
  // Width becomes an exclusive edge: x 100 and w 200 give 300, so 299 is the last column inside.
  // The 64-bit sum avoids signed overflow before it is wrapped.
  FirstScriptMenu.rect[2] = Wrap32(int64_t{x} + w);
  FirstScriptMenu.rect[3] = Wrap32(int64_t{y} + h);
}

// The keyword table takes plain functions of one cursor, so the menu choice is fixed as a template
// argument and each body serves both menus.
template <void (*F)(MenuKind, OperandCursor), bool First>
void Bound(OperandCursor c) {
  F(Kind(First), c);
}

}  // namespace

void ResetScriptMenus() {
  FirstScriptMenu = {};
  SecondScriptMenu = {};
  g_runs[0] = g_runs[1] = MenuRun{};
}

void RegisterScriptMenuHandlers() {
  SetKeywordHandlerByName("MenuInit", Bound<MenuInit, true>);
  SetKeywordHandlerByName("SetMenu", Bound<SetItem, true>);
  SetKeywordHandlerByName("Menu", Bound<RunMenu, true>);
  SetKeywordHandlerByName("MenuCSet", Bound<TieObject, true>);
  SetKeywordHandlerByName("MenuCReset", Bound<UntieObject, true>);
  SetKeywordHandlerByName("MenuStsGet", Bound<StatusGet, true>);
  SetKeywordHandlerByName("MenuStsSet", Bound<StatusSet, true>);
  SetKeywordHandlerByName("SetMenuRect", SetMenuRectHandler);
  SetKeywordHandlerByName("SMenuInit", Bound<MenuInit, false>);
  SetKeywordHandlerByName("SetSMenu", Bound<SetItem, false>);
  SetKeywordHandlerByName("SMenu", Bound<RunMenu, false>);
  SetKeywordHandlerByName("SMenuCSet", Bound<TieObject, false>);
  SetKeywordHandlerByName("SMenuCReset", Bound<UntieObject, false>);
  SetKeywordHandlerByName("SMenuStsGet", Bound<StatusGet, false>);
  SetKeywordHandlerByName("SMenuStsSet", Bound<StatusSet, false>);
}

}  // namespace kv
