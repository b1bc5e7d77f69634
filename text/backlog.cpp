// The backlog screen (HistoryCtrl): the entry list the script fills, up
// to 16 screen elements with roles, their layout, and the per-frame
// update that turns the pointer, the buttons, the wheel and the keys into
// events in a status register. The message window buttons (MWBTSet,
// MWBTUpdate) share the pointer hooks.
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "progress/progress.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Only the first BacklogCount entries count. Values[0] and Values[1] are the voice slot and
// character, and Values[4] to Values[7] the rectangle x, y, w, h that the pointer is tested
// against.
BacklogEntry BacklogEntries[kBacklogEntryCount];
int32_t BacklogCount = 0;
int32_t BacklogElement[kBacklogElementCount][kBacklogElementWords];
// State is the button state of this frame and Shown the one whose picture was last chosen. Laid
// keeps the register values a bar was placed from, so the bar moves only when they change.
BacklogElementStateRecord BacklogElementState[kBacklogElementCount];
// Runs parallel to BacklogEntries and uses the same 0 to 4 states as the voice button.
int32_t BacklogEntryState[kBacklogEntryCount];
// Index of the entry the highlight object is on, -1 when it is hidden, or kHighlightForgotten to
// force a new placement.
int32_t BacklogHighlightShown = -1;

namespace {

// The status starts at 0, so a channel whose status is not filled in reads as silent.
int DefaultChannelPlaying(int32_t channel) {
  uint32_t status = 0;
  DSLgetStatus(channel, &status);
  return (status & kChannelPlaying) != 0;
}

constexpr PointerHitHooks kPointerHitStart = {ObjectPixelAtMouse, DefaultChannelPlaying,
                                              PlayLoadedPcm};

}  // namespace

PointerHitHooks PointerHit = kPointerHitStart;

namespace {

// Element flags (word 0).
constexpr int32_t kLaidOut = 0x1, kShowHide = 0x10, kSetsSurface = 0x20, kHitTested = 0x100,
                  kTestOwnPicture = 0x200, kTestPixel = 0x400, kTestSourcePosition = 0x800,
                  kBlocksEntries = 0x1000, kAnyStateClicks = 0x2000;
// The values are row indexes into BacklogElement, so they must match the slot numbers scripts
// pass. Track also uses 0 and 1 as its default cell numbers.
enum Slot { kThumb = 0, kMarker, kClose, kVoice, kUp, kDown, kHighlight };
// Status bits.
constexpr uint32_t kStLaidOut = 0x1, kStShown = 0x2, kStTouched = 0x80000000u, kStClose = 0x10000,
                   kStVoice = 0x20000, kStEntryVoice = 0x40000, kStScrolled = 0x40000000;
// A highlight the next update must place again, whatever it was.
constexpr int32_t kHighlightForgotten = -2;
// Registers of the screen.
constexpr int32_t kRegCount = 180, kRegPosition = 181, kRegFirstShown = 182, kRegLastShown = 183,
                  kRegVoiceSlot = 196, kRegVoiceCharacter = 197;

// The shift is unsigned because action 31 needs the top bit.
uint32_t ActionBit(int a) { return 1u << a; }

// Gives null for a number that resolves outside the table, so callers test the result before using
// it.
SurfaceRecord* Surface(int32_t number) {
  const int32_t n = ResolveSurfaceAlias(number);
  return n >= 0 && n < kSurfaceCount ? SurfaceTable[n] : nullptr;
}

// The top bit of the stored count is not part of the number and is masked off. A null surface
// gives 0, so a test for more than 0 cells covers the null case too.
int32_t CellCount(const SurfaceRecord* s) {
  return s && s->Cells ? static_cast<int32_t>(s->CellCount & 0x7FFFFFFFu) : 0;
}

// As used here, word 0 holds the flags, 1 the object, 2 the surface, 3 the base cell, and 4 and 5
// the surface and cell used for hit tests and tracks.
int32_t* Words(int slot) { return BacklogElement[slot]; }
ObjectRecord* ElementObject(int slot) { return DisplayObject(Words(slot)[1]); }

// The character's own voice switch; a character outside the table has no
// voice. The voices-on switch (flag 73) is the page's and \Voice('s, not
// the backlog's: a replay goes by the character alone.
bool VoiceOn(int32_t character) {
  if (character < 0 || character >= kVoiceCharacters) return false;
  return TestGlobalFlag(VoiceChrRecords[character].voice_flag);
}

// The voice-area state of a slot and character: 0 without a voice, 3 (or
// kept 4) while the slot's channel plays, else 1 (or kept 2).
int32_t VoiceAreaState(int32_t state, int32_t slot, int32_t character) {
  if (slot < 0 || slot > 3 || !VoiceOn(character)) return 0;
  // States 3 and 4 survive while the channel plays, so the pointer part of the state is kept. When
  // it stops, 4 falls back to 1, and StepState makes that 2 again if the pointer is still there.
  if (PointerHit.channel_playing(VoiceChannels[slot])) return state < 3 ? 3 : state;
  return state == 1 || state == 2 ? state : 1;
}

// State 0 is disabled and stays so. Otherwise even means the pointer is on it and odd that it is
// not: 1 and 2 when silent, 3 and 4 when playing. For example, 3 with a hit becomes 4, and without
// one returns to 3.
int32_t StepState(int32_t t, bool hit) {
  if (t == 0) return 0;
  if (hit) return t > 2 ? 4 : 2;
  return t > 2 ? 3 : 1;
}

// The right and bottom edges are outside: x 10 with w 5 covers 10 to 14. The 64-bit sums keep x +
// w from overflowing.
bool PointIn(int64_t px, int64_t py, int64_t x, int64_t y, int64_t w, int64_t h) {
  return x <= px && px < x + w && y <= py && py < y + h;
}

// Tests the pointer against the element, if need be by dressing its object in another surface or
// cell for the test and then putting the whole record back. An element without the hit flag, an
// object or a surface is never hit.
bool HitElement(int slot, bool* blocked) {
  const int32_t* w = Words(slot);
  ObjectRecord* o = ElementObject(slot);
  if (!(w[0] & kHitTested) || !o || !Surface(o->SourceSurface)) return false;
  // The copy is restored after the test, so neither the borrowed picture nor any change that
  // selecting its cell makes to the record reaches the screen.
  const ObjectRecord kept = *o;
  bool changed = false;
  if (w[0] & kTestOwnPicture) {
    if (Surface(w[4])) {
      o->SourceSurface = w[4];
      changed = true;
    }
    if (w[5] >= 0 && CellCount(Surface(o->SourceSurface)) > 0) {
      DXGLselectCell(w[1], w[5], -1);
      changed = true;
    }
  }
  bool hit;
  if (w[0] & kTestPixel) {
    // A borrowed picture is read without the object's colour key, and the top byte of the pixel is
    // dropped below, so only its colour bits decide the hit.
    if (changed) o->ColourKey = 0;
    uint32_t pixel = PointerHit.pixel_at_mouse(w[1]);
    if (changed) pixel &= 0xFFFFFF;
    hit = pixel != 0;
  } else {
    const bool src = (w[0] & kTestSourcePosition) != 0;
    const int64_t x = int64_t{src ? o->SourceX : o->PosX} - o->OriginX;
    const int64_t y = int64_t{src ? o->SourceY : o->PosY} - o->OriginY;
    hit = PointIn(PointerPosition.x, PointerPosition.y, x, y, o->SourceWidth, o->SourceHeight);
  }
  *o = kept;
  // The flag is only ever set here, not cleared, so one blocking element under the pointer holds
  // for the rest of the frame.
  if (hit && (w[0] & kBlocksEntries)) *blocked = true;
  return hit;
}

// The button state step with its picture: cell base + state when it
// changed (the voice button selects every frame).
void StepButton(int slot, bool hit, bool always_select) {
  BacklogElementStateRecord& st = BacklogElementState[slot];
  ObjectRecord* o = ElementObject(slot);
  st.State = StepState(st.State, hit);
  const int32_t base = Words(slot)[3];
  if (always_select) {
    DXGLselectCell(Words(slot)[1], static_cast<int32_t>(int64_t{base} + st.State), -1);
    // The cell is selected every frame, but a redraw is asked for only when the state differs from
    // the one last shown.
    if (st.State != st.Shown) o->Dirty = 1;
  } else if (st.State != st.Shown && base >= 0 && CellCount(Surface(o->SourceSurface)) > 0) {
    DXGLselectCell(Words(slot)[1], static_cast<int32_t>(int64_t{base} + st.State), -1);
    o->Dirty = 1;
  }
  st.Shown = st.State;
}

// The track of slot 0 or 1 {x, y, w, h}: a cell of word 4's surface (or
// of the object's own); false when there is none.
bool Track(int slot, int32_t track[4]) {
  const int32_t* w = Words(slot);
  ObjectRecord* o = ElementObject(slot);
  if (!o) return false;
  const SurfaceRecord* s = Surface(w[4] >= 0 ? w[4] : o->SourceSurface);
  const int32_t cell = w[5] >= 0 ? w[5] : slot;
  // CellCount is 0 for a null surface, so this test also guards the use of s below.
  if (cell >= CellCount(s)) return false;
  const CellRecord& c = s->Cells[cell];
  track[0] = c.x;
  track[1] = c.y;
  track[2] = c.width;
  track[3] = c.height;
  return true;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Places the bar by moving the object and resizing its source rectangle to cover positions first
// up to, but not including, end. Without a track or with n at 0 or less the object is left as it
// was.
void PlaceBar(int slot, int64_t first, int64_t end, int64_t n) {
  int32_t track[4], y, h;
  ObjectRecord* o = ElementObject(slot);
  if (!o || !Track(slot, track) || !BacklogBarExtent(track, first, end, n, &y, &h)) return;
  o->PosX = track[0];
  o->PosY = y;
  o->SourceWidth = track[2];
  o->SourceHeight = h;
  o->OriginX = o->OriginY = 0;
  o->Dirty = 1;
}

// The thumb covers one position out of the count. On a track with y 100 and height 200, position 3
// of 10 gives y 160 and height 20. Laid is recorded even if no bar could be placed, so FrameUpdate
// does not retry until a register changes.
void PlaceThumb() {
  int32_t* laid = BacklogElementState[kThumb].Laid;
  laid[0] = RegGetInt(kRegPosition);
  laid[1] = RegGetInt(kRegCount);
  PlaceBar(kThumb, laid[0], int64_t{laid[0]} + 1, laid[1]);
}

void PlaceMarker() {
  int32_t* laid = BacklogElementState[kMarker].Laid;
  laid[0] = RegGetInt(kRegFirstShown);
  laid[1] = RegGetInt(kRegLastShown);
  laid[2] = RegGetInt(kRegCount);
  // The last shown position is inclusive, hence the + 1 for the end of the bar.
  PlaceBar(kMarker, laid[0], int64_t{laid[1]} + 1, laid[2]);
}

void Layout() {
  for (int slot = 0; slot < kBacklogElementCount; ++slot) {
    const int32_t* w = Words(slot);
    ObjectRecord* o = ElementObject(slot);
    if (!(w[0] & kLaidOut) || !o) continue;
    // Both are reset together so that they agree with the base cell selected below, which is the
    // picture of state 0.
    BacklogElementState[slot].State = BacklogElementState[slot].Shown = 0;
    if (!(w[0] & kSetsSurface)) continue;
    if (Surface(w[2]) && w[2] != o->SourceSurface) {
      o->SourceSurface = w[2];
      o->Dirty = 1;
    }
    if (w[3] >= 0 && CellCount(Surface(o->SourceSurface)) > 0) {
      DXGLselectCell(w[1], w[3], -1);
      o->Dirty = 1;
    }
  }
  // The bars come after the loop because a track may lie on the object's own surface, which the
  // loop may just have changed, and because selecting a cell there could otherwise undo their
  // size.
  PlaceThumb();
  PlaceMarker();
}

void ShowElements(int32_t shown) {
  for (int slot = 0; slot < kBacklogElementCount; ++slot) {
    ObjectRecord* o = ElementObject(slot);
    if (!(Words(slot)[0] & kShowHide) || !o) continue;
    o->Shown = shown;
    o->Dirty = 1;
  }
}

// A frame yields at most one event. The value is the new position for To and the entry index for
// Entry; the other kinds leave it 0.
struct Event {
  enum Kind { None, Close, Up, Down, To, Voice, Entry } kind = None;
  int32_t value = 0;
};

// One frame of the screen; the status bits of its event.
uint32_t FrameUpdate() {
  const KeyStateWordRecord& k = KeyStateWords;
  const int32_t pos = RegGetInt(kRegPosition), count = RegGetInt(kRegCount);
  bool blocked = false;
  Event ev;
  // Stores the enabled state, then steps it with the hit test. It gives false without an object,
  // which also turns off the keys tied to that button.
  auto button = [&](int slot, int32_t state, bool always_select) -> bool {
    if (!ElementObject(slot)) return false;
    BacklogElementState[slot].State = state;
    StepButton(slot, HitElement(slot, &blocked), always_select);
    return true;
  };
  auto state_of = [](int slot) { return BacklogElementState[slot].State; };
  // A button that becomes enabled starts at state 1; one already enabled keeps its state, so its
  // picture does not flicker through 1.
  auto enabled = [&](int slot, bool on) { return on ? (state_of(slot) == 0 ? 1 : state_of(slot)) : 0; };

  if (button(kClose, enabled(kClose, true), false)) {
    // Action 4 closes only with the pointer on the button, while action 5 closes from anywhere.
    if ((state_of(kClose) == 2 && (k.pressed & ActionBit(4))) || (k.pressed & ActionBit(5)))
      ev.kind = Event::Close;
  }
  if (button(kUp, enabled(kUp, pos >= 1), false) && ev.kind == Event::None) {
    const int32_t s = state_of(kUp);
    // A disabled button has state 0, so at position 0 neither the click nor actions 2 and 30 can
    // scroll below the start.
    if ((s == 2 && (k.repeat1 & ActionBit(4))) || (s != 0 && (k.repeat1 & (ActionBit(2) | ActionBit(30)))))
      ev.kind = Event::Up;
  }
  // The last position is count - 1, so position 9 of 10 disables the button. The 64-bit sum keeps
  // count - 1 from overflowing.
  if (button(kDown, enabled(kDown, int64_t{pos} < int64_t{count} - 1), false) && ev.kind == Event::None) {
    const int32_t s = state_of(kDown);
    if ((s == 2 && (k.repeat1 & ActionBit(4))) || (s != 0 && (k.repeat1 & (ActionBit(3) | ActionBit(31)))))
      ev.kind = Event::Down;
  }
  if (ElementObject(kThumb)) {
    const int32_t* laid = BacklogElementState[kThumb].Laid;
    // The thumb is placed before its hit test, so the test sees the geometry of the current
    // position.
    if (laid[0] != pos || laid[1] != count) PlaceThumb();
    const bool hit = HitElement(kThumb, &blocked);
    int32_t track[4];
    // This reads the held state, not the press, so dragging goes on in each frame that still hits
    // the thumb's test area. A drag that stays on the same position raises no event.
    if (ev.kind == Event::None && hit && (k.down & ActionBit(4)) && count > 0 && Track(kThumb, track)) {
      const int32_t q = BacklogDragPosition(track, count, PointerPosition.y);
      if (q != pos) ev = {Event::To, q};
    }
  }
  if (ElementObject(kMarker)) {
    const int32_t* laid = BacklogElementState[kMarker].Laid;
    if (laid[0] != RegGetInt(kRegFirstShown) || laid[1] != RegGetInt(kRegLastShown) || laid[2] != count)
      PlaceMarker();
  }
  if (button(kVoice,
             VoiceAreaState(state_of(kVoice), RegGetInt(kRegVoiceSlot), RegGetInt(kRegVoiceCharacter)),
             true) &&
      !blocked && ev.kind == Event::None && (k.pressed & ActionBit(4))) {
    const int32_t s = state_of(kVoice);
    if (s == 2 || s == 4 || ((Words(kVoice)[0] & kAnyStateClicks) && s != 0)) ev.kind = Event::Voice;
  }
  // Entries are tested only when the highlight object exists; without it they cannot be clicked.
  if (ObjectRecord* hl = ElementObject(kHighlight)) {
    const bool testable = (Words(kHighlight)[0] & kHitTested) && Surface(hl->SourceSurface);
    int32_t highlighted = -1;
    for (int32_t i = 0; i < BacklogCount; ++i) {
      const int32_t* v = BacklogEntries[i].Values;
      int32_t& s = BacklogEntryState[i];
      s = VoiceAreaState(s, v[0], v[1]);
      s = StepState(s, testable && PointIn(PointerPosition.x, PointerPosition.y, v[4], v[5], v[6], v[7]));
      if (ev.kind != Event::None) {
        highlighted = i;
        break;
      }
      // The first voiced entry under the pointer wins where rectangles overlap. Entries without a
      // voice have state 0 and are passed over.
      if (s == 2 || s == 4) {
        highlighted = i;
        if (!blocked && (k.pressed & ActionBit(4))) ev = {Event::Entry, i};
        break;
      }
    }
    // The object is touched only when the highlight changes. kHighlightForgotten equals neither -1
    // nor an index, so it always gets through.
    if (highlighted != BacklogHighlightShown) {
      if (highlighted < 0) {
        hl->Shown = 0;
      } else {
        const int32_t* v = BacklogEntries[highlighted].Values;
        hl->SourceX = v[4];
        hl->SourceY = v[5];
        hl->SourceWidth = v[6];
        hl->SourceHeight = v[7];
        hl->OriginX = hl->OriginY = 0;
        hl->PosX = v[4];
        hl->PosY = v[5];
        hl->Shown = 1;
      }
      hl->Dirty = 1;
      BacklogHighlightShown = highlighted;
    }
  }
  // Moves the position register and forgets the highlight, since after a scroll the same index may
  // stand for another entry and rectangle. The thumb follows on the next update, because this one
  // has already placed it.
  auto scroll = [&](int64_t to) {
    RegSetInt(kRegPosition, Clamp32(to));
    BacklogHighlightShown = kHighlightForgotten;
    return kStScrolled;
  };
  switch (ev.kind) {
    case Event::To: return scroll(ev.value);
    case Event::Up: return scroll(int64_t{pos} - 1);
    case Event::Down: return scroll(int64_t{pos} + 1);
    case Event::Close: return kStClose;
    case Event::Voice: return kStVoice;
    // The entry index sits from bit 20 up: entry 5 gives 0x540000. Indexes must stay below 1024 to
    // keep clear of the scrolled bit.
    case Event::Entry: return kStEntryVoice | (static_cast<uint32_t>(ev.value) << 20);
    case Event::None: break;
  }
  return 0;
}

// Copies a text into register `reg` on, cut where it would run past the
// last register, at a character boundary.
void TextToRegister(int32_t reg, const char* text) {
  if (reg < 0 || reg >= kRegisterCount) return;
  char buffer[kBacklogTextBytes];
  // A register holds 4 bytes, so a text starting at the second-last register has room for 8.
  const size_t room = static_cast<size_t>(kRegisterCount - reg) * 4;
  const size_t size = room < sizeof buffer ? room : sizeof buffer;
  // strncpy adds no end mark when the text fills the size, so the cut has to come before the
  // buffer is used as a string.
  std::strncpy(buffer, text, size);
  CutAtCharacter(buffer, size);
  RegSetString(reg, buffer);
}

void HistoryCtrlHandler(OperandCursor c) {
  int32_t sub = -1, reg = -1;
  c = GetIntOperand(c, &sub);
  c = GetIntOperand(c, &reg);
  const bool has_status = reg >= 0 && reg < kRegisterCount;
  // Only the low 16 bits carry over, so the events of one call and the touched bit are gone at the
  // next, whatever its sub-command, while laid out and shown persist.
  uint32_t st = has_status ? static_cast<uint32_t>(RegGetInt(reg)) & 0xFFFFu : 0;
  switch (sub) {
    case 0:
      std::memset(BacklogElement, 0, sizeof BacklogElement);
      st = 0;
      break;
    case 1: {
      int32_t slot = -1;
      c = GetIntOperand(c, &slot);
      int32_t scratch[kBacklogElementWords];
      // For a slot out of range the operands are still read, but into scratch, so no element
      // changes.
      int32_t* w = slot >= 0 && slot < kBacklogElementCount ? BacklogElement[slot] : scratch;
      for (int i = 0; i < kBacklogElementWords; ++i) c = GetIntOperand(c, &w[i]);
      break;
    }
    // Only the count drops. The old texts and values stay in memory, out of reach of the
    // sub-commands and the frame update until overwritten.
    case 8: BacklogCount = 0; break;
    case 9: {
      // An entry past the capacity is dropped without any sign in the status.
      if (BacklogCount >= kBacklogEntryCount) break;
      BacklogEntry& e = BacklogEntries[BacklogCount++];
      for (char* text : e.Texts) {
        c = GetStringOperand(c, text, kBacklogTextBytes);
        CutAtCharacter(text, kBacklogTextBytes);
      }
      for (int32_t& v : e.Values) c = GetIntOperand(c, &v);
      break;
    }
    case 10: {
      int32_t entry = -1, regs[20];
      c = GetIntOperand(c, &entry);
      for (int32_t& r : regs) {
        // TextToRegister ignores -1. The first four registers take the texts and the other sixteen
        // the values.
        r = -1;
        c = GetIntOperand(c, &r);
      }
      if (entry < 0 || entry >= BacklogCount) break;
      const BacklogEntry& e = BacklogEntries[entry];
      for (int i = 0; i < 4; ++i) TextToRegister(regs[i], e.Texts[i]);
      for (int i = 0; i < 16; ++i) RegSetInt(regs[4 + i], e.Values[i]);
      break;
    }
    case 15:
      Layout();
      st |= kStTouched | kStLaidOut;
      break;
    case 16:
      ShowElements(1);
      st |= kStTouched | kStShown;
      break;
    case 32:
      ShowElements(0);
      st = (st & ~kStShown) | kStTouched;
      break;
    // Clears only the laid-out bit; the objects and their states are left alone.
    case 48: st = (st & ~kStLaidOut) | kStTouched; break;
    case 64: st |= FrameUpdate(); break;
    case 128: {
      int32_t x = 0, y = 0, unused = 0;
      c = GetIntOperand(c, &x);
      c = GetIntOperand(c, &y);
      c = GetIntOperand(c, &unused);
      MessageTextState.BacklogOffsetX = x;
      MessageTextState.BacklogOffsetY = y;
      break;
    }
    default: break;
  }
  // Written last, so the status wins if the sub-command stored something in the same register.
  // Without a valid register the sub-command still takes effect, but its events are lost.
  if (has_status) RegSetInt(reg, static_cast<int32_t>(st));
}

// ---- message window buttons ------------------------------------------------------

constexpr int32_t kRegPresent = 90, kRegPointed = 94, kRegPointedBefore = 95, kRegSwitchedOff = 96,
                  kRegSecondLook = 97, kRegThirdLook = 98;
constexpr int32_t kPointerSoundFlag = 0x40000;
constexpr int32_t kPointerSoundChannel = 31;

// The third look outranks the second, and both outrank the present and switched-off bits. With
// present 3 and switched off 2, button 0 gives 1 and button 1 gives 0.
int32_t ButtonState(int n) {
  const uint32_t bit = 1u << n;
  if (static_cast<uint32_t>(RegGetInt(kRegThirdLook)) & bit) return 3;
  if (static_cast<uint32_t>(RegGetInt(kRegSecondLook)) & bit) return 2;
  const uint32_t present = static_cast<uint32_t>(RegGetInt(kRegPresent));
  const uint32_t off = static_cast<uint32_t>(RegGetInt(kRegSwitchedOff));
  return (present & bit) && !(off & bit) ? 1 : 0;
}

void MWBTSetHandler(OperandCursor c) {
  int32_t n = -1, object = 0, base = 0, hit = 0;
  c = GetIntOperand(c, &n);
  c = GetIntOperand(c, &object);
  c = GetIntOperand(c, &base);
  c = GetIntOperand(c, &hit);
  // The check follows the operand reads, so during a redisplay they are still read but the button
  // table is not changed.
  if (RedisplayGuard() || n < 0 || n >= kWindowButtonCount) return;
  MessageWindowButtons[n] = {object, base, hit};
}

// Finds the pointed button from a pixel, filters it by state, picks each button's cell and stores
// the result. masks[k] holds the buttons that may be pointed at while in state k.
void MWBTUpdateHandler(OperandCursor c) {
  int32_t count = 0, masks[4] = {}, flags = 0;
  c = GetIntOperand(c, &count);
  for (int32_t& m : masks) c = GetIntOperand(c, &m);
  c = GetIntOperand(c, &flags);
  if (RedisplayGuard()) return;
  if (count > kWindowButtonCount) count = kWindowButtonCount;
  // Taken before register 94 is overwritten at the end; it is what tells a newly pointed button
  // from one already pointed at.
  const uint32_t before = static_cast<uint32_t>(RegGetInt(kRegPointed));
  RegSetInt(kRegPointedBefore, static_cast<int32_t>(before));
  // One pixel read per distinct hit object (one read already found no
  // button there); a value past the 32 buttons names none.
  uint32_t pointed = 0;
  int32_t tested[kWindowButtonCount];
  int tested_count = 0;
  for (int n = 0; n < count; ++n) {
    const int32_t hit = MessageWindowButtons[n].HitObject;
    bool seen = false;
    for (int i = 0; i < tested_count && !seen; ++i) seen = tested[i] == hit;
    if (seen) continue;
    tested[tested_count++] = hit;
    // Bits 2 to 7 of the pixel hold the button number plus one. A pixel of 0x14 gives 5, which is
    // button 4 and bit 0x10. The number comes from the picture, not from the loop index.
    const uint32_t v = (PointerHit.pixel_at_mouse(hit) >> 2) & 63;
    if (v == 0) continue;
    pointed = v <= 32 ? 1u << (v - 1) : 0;
    break;
  }
  uint32_t out = pointed & static_cast<uint32_t>(RegGetInt(kRegPresent)) &
                 ~static_cast<uint32_t>(RegGetInt(kRegSwitchedOff));
  for (int n = 0; n < count; ++n) {
    const MessageWindowButton& b = MessageWindowButtons[n];
    ObjectRecord* o = DisplayObject(b.Object);
    if (!o) continue;
    const uint32_t bit = 1u << n;
    const int32_t k = ButtonState(n);
    if (!(static_cast<uint32_t>(masks[k]) & bit)) out &= ~bit;
    const bool lit = (out & bit) != 0;
    // The sound plays only in the update where the bit first appears, not while the pointer rests
    // on the button.
    if (lit && (flags & kPointerSoundFlag) && !(before & bit))
      PointerHit.play_loaded("SEcmove", kPointerSoundChannel, -1, -1, 100, 100);
    // Cells come in pairs per state, plain then lit: base 20, state 2 and lit gives 25.
    const int64_t cell = int64_t{b.BaseCell} + 2 * k + (lit ? 1 : 0);
    if (cell < 0 || cell > INT32_MAX) continue;
    // The cell is selected on every update, so the geometry is compared before and after to ask
    // for a redraw only when the picture really moved to another cell.
    const int32_t sx = o->SourceX, sy = o->SourceY, sw = o->SourceWidth, sh = o->SourceHeight,
                  ox = o->OriginX, oy = o->OriginY;
    DXGLselectCell(b.Object, static_cast<int32_t>(cell), -1);
    if (sx != o->SourceX || sy != o->SourceY || sw != o->SourceWidth || sh != o->SourceHeight ||
        ox != o->OriginX || oy != o->OriginY)
      o->Dirty = 1;
  }
  RegSetInt(kRegPointed, static_cast<int32_t>(out));
}

}  // namespace

MessageWindowButton MessageWindowButtons[kWindowButtonCount];

// Both edges are scaled separately, so neighbouring positions meet without gaps: a height of 100
// over 3 positions gives 33, 33 and 34. The outputs are left untouched when n is 0 or less.
bool BacklogBarExtent(const int32_t track[4], int64_t first, int64_t end, int64_t n, int32_t* y,
                      int32_t* height) {
  if (n <= 0) return false;
  const int64_t top = first * track[3] / n + track[1];
  const int64_t bottom = end * track[3] / n + track[1];
  *y = Clamp32(top);
  *height = Clamp32(bottom - top);
  return true;
}

// The reverse of BacklogBarExtent: finds the position whose band holds the pointer. With y 100,
// height 200 and 10 positions, pointer 165 gives 3, whose band is 160 to 179. Above the track
// gives 0 and below it the last position.
int32_t BacklogDragPosition(const int32_t track[4], int32_t n, int32_t pointer_y) {
  if (n <= 0) return 0;
  const int64_t h = track[3], y = track[1];
  auto below = [&](int64_t i) { return pointer_y < (i + 1) * h / n + y; };
  if (below(0)) return 0;
  if (h <= 0 || !below(n - 1)) return n - 1;
  // The first position whose band ends below the pointer.
  int64_t lo = 0, hi = n - 1;
  // Throughout, the band of lo ends at or above the pointer and that of hi ends below it, so hi is
  // the answer once they are neighbours. The checks above make this true at the start.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (below(mid) ? hi : lo) = mid;
  }
  return static_cast<int32_t>(hi);
}

void RegisterBacklogHandlers() {
  SetKeywordHandlerByName("HistoryCtrl", HistoryCtrlHandler);
  SetKeywordHandlerByName("MWBTSet", MWBTSetHandler);
  SetKeywordHandlerByName("MWBTUpdate", MWBTUpdateHandler);
}

void ResetBacklogAndButtons() {
  std::memset(BacklogEntries, 0, sizeof BacklogEntries);
  BacklogCount = 0;
  std::memset(BacklogElement, 0, sizeof BacklogElement);
  std::memset(BacklogElementState, 0, sizeof BacklogElementState);
  std::memset(BacklogEntryState, 0, sizeof BacklogEntryState);
  // Not 0, which would mean that entry 0 is already highlighted.
  BacklogHighlightShown = -1;
  std::memset(MessageWindowButtons, 0, sizeof MessageWindowButtons);
  // Any replaced hooks are dropped here, so they have to be set again after a reset.
  PointerHit = kPointerHitStart;
}

}  // namespace kv
