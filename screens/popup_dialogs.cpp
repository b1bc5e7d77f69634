// Popup dialogs of the dialog table: opened and closed by the queue's
// events, then run each frame by the engine itself (hover looks, the keys
// stepping the pointer, a choice or a cancel posting the button's event).
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "render/render.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

namespace {

// Bits of header word 0. The low byte has no constant here: RunDialogFrames keeps one bit per
// hovered button in it. Bits 9 and 11 are no settings but state that OpenDialog saves for
// CloseDialog.
constexpr int32_t kFlagOverlay = 1 << 9;
constexpr int32_t kFlagForcedVisible = 1 << 11;
constexpr int32_t kFlagAtPointer = 1 << 12;
constexpr int32_t kFlagWarpToDefault = 1 << 13;
constexpr int32_t kFlagOnPress = 1 << 16;
constexpr int32_t kFlagSoundOk = 1 << 20;
constexpr int32_t kFlagSoundCancel = 1 << 21;
constexpr int32_t kFlagSoundMove = 1 << 22;
constexpr int32_t kFlagTakesFrame = 1 << 25;
constexpr int32_t kFlagBlocksHigher = 1 << 26;
constexpr int32_t kFlagHidesHigher = 1 << 27;
constexpr int32_t kFlagOpen = 1 << 30;
// Unsigned because bit 31 is the sign bit of int32_t; RunDialogFrames converts the header word
// before testing it.
constexpr uint32_t kFlagRuns = 1u << 31;

constexpr ActionMask kActionOk = 1u << 4;
constexpr ActionMask kActionCancel = 1u << 5;
constexpr ActionMask kPreviousKeys = 0x40000005u;
constexpr ActionMask kNextKeys = 0x8000000au;

// Button 6 is the last one: its looks are rows 14 and 15 of the group, its event and voice are
// header words 18 and 19.
constexpr int kMaxButtons = 7;
constexpr int kVoiceChannel = 7;

// Look words.
enum { kLookSurface, kLookMask, kLookObject, kLookSrcX, kLookSrcY, kLookWidth, kLookHeight, kLookOriginX,
       kLookOriginY, kLookPosX, kLookPosY, kLookZ, kLookPriority };

const ScreenSoundSink* g_sink = nullptr;

// Row 0 of a group. Word 0 holds the flags, 1 the button count, 2 the default button, 3 the
// opening voice, 4 and 5 the cancel event and voice. From 6 on come event and voice pairs per
// button; 30 keeps the saved CursorHideWord and 31 the last event posted.
int32_t* Header(int32_t g) { return DialogSlot[g][0]; }
// The button count, held to 0-7 so that the looks stay inside the group.
int32_t Buttons(int32_t g) {
  const int32_t n = Header(g)[1];
  return n < 0 ? 0 : n > kMaxButtons ? kMaxButtons : n;
}
// Row 1 is the frame and the looks follow in pairs: button 0 has rows 2 and 3, button 1 has rows 4
// and 5.
const int32_t* NormalLook(int32_t g, int32_t k) { return DialogSlot[g][2 + 2 * k]; }
const int32_t* HoverLook(int32_t g, int32_t k) { return DialogSlot[g][3 + 2 * k]; }

// Null for an id outside the table and for an empty entry, so callers must test the result.
ObjectRecord* LookObject(const int32_t* look) {
  const int32_t id = look[kLookObject];
  if (id < 0 || id >= kDisplayObjectCount) return nullptr;
  return ObjectTable[id];
}

void SetLookImage(ObjectRecord* o, const int32_t* look) {
  o->SourceSurface = look[kLookSurface];
  o->SourceX = look[kLookSrcX];
  o->SourceY = look[kLookSrcY];
  o->SourceWidth = look[kLookWidth];
  o->SourceHeight = look[kLookHeight];
  o->OriginX = look[kLookOriginX];
  o->OriginY = look[kLookOriginY];
}

// Compares exactly the fields SetLookImage writes. A field added to one must be added to the
// other, or a hover change in it goes unnoticed.
bool LookDiffers(const ObjectRecord& o, const int32_t* look) {
  return o.SourceSurface != look[kLookSurface] || o.SourceX != look[kLookSrcX] || o.SourceY != look[kLookSrcY] ||
         o.SourceWidth != look[kLookWidth] || o.SourceHeight != look[kLookHeight] ||
         o.OriginX != look[kLookOriginX] || o.OriginY != look[kLookOriginY];
}

// A frame or normal-look object, placed at (x, y), shown.
void MakeLookObject(const int32_t* look, int32_t x, int32_t y) {
  const int32_t id = look[kLookObject];
  if (id < 0 || id >= kDisplayObjectCount) return;
  ObjectRecord* o = AllocObject(id);
  if (!o) return;
  o->DrawMode = 0x7030301;
  o->CoverMask = 0xffffffffu;
  o->FollowMask = 0xffffffffu;
  SetLookImage(o, look);
  if (look[kLookMask] >= 0) {
    // The mask's blue channel is the per-pixel blend factor.
    if (o->ParamSlot <= 0) o->ParamSlot = AcquireEffectParamSlot(id);
    if (EffectParamSlot* slot = EffectParamSlotAt(o->ParamSlot)) {
      o->DrawEffect = 2;
      std::memset(slot->p, 0, sizeof slot->p);
      slot->p[0] = look[kLookMask];
      slot->p[1] = 1;
    }
  } else {
    o->DrawEffect = 0;
    o->ColourKey = 0xff00ff00u;
  }
  // The position is the one passed in, not the look's own. Buttons share the frame's position and
  // are set apart by their origins.
  o->PosX = x;
  o->PosY = y;
  o->PosZ = look[kLookZ];
  o->Priority = look[kLookPriority];
  o->Shown = 1;
  o->Dirty = 1;
}

void FreeLookObject(const int32_t* look) {
  ObjectRecord* o = LookObject(look);
  if (!o) return;
  // The slot number lives in the record, so it has to be released before the object is freed.
  if (o->ParamSlot > 0) ReleaseEffectParamSlot(o->ParamSlot);
  FreeObject(look[kLookObject]);
}

bool ValidDefault(int32_t g) {
  const int32_t d = Header(g)[2];
  return d >= 0 && d < Buttons(g);
}

// The centre of button k's normal look with the frame at (x, y).
void WarpToButton(int32_t g, int32_t k, int32_t x, int32_t y) {
  const int32_t* b = NormalLook(g, k);
  // With x 100, width 60 and origin -20 the button spans 120 to 179, and the pointer goes to 100 +
  // 30 + 20 = 150.
  WarpPointer(x + b[kLookWidth] / 2 - b[kLookOriginX], y + b[kLookHeight] / 2 - b[kLookOriginY]);
}

// Posting does not close the dialog; it stays open and running until CloseDialog is called.
void PostDialogEvent(int32_t g, int32_t event) {
  int32_t word = event;
  ExCmdQueueOp(19, g, 0, &word);
  Header(g)[31] = event;
}

bool PointerIn(const ObjectRecord& o) {
  const int32_t px = MousePosition.x, py = MousePosition.y;
  const int32_t left = o.PosX - o.OriginX, top = o.PosY - o.OriginY;
  // The right and bottom edges are outside: left 100 and width 60 cover 100 to 159. The whole
  // rectangle counts, whatever the mask hides.
  return left <= px && px < left + o.SourceWidth && top <= py && py < top + o.SourceHeight;
}

void ShowObject(ObjectRecord* o, bool show) {
  if (!o) return;
  // Dirty is set only on a real change, so calling this every frame causes no needless redraw.
  if (show && o->Shown == 0) {
    o->Shown = 1;
    o->Dirty = 1;
  } else if (!show && o->Shown != 0) {
    o->Shown = 0;
    o->Dirty = 1;
  }
}

}  // namespace

void SetScreenSoundSink(const ScreenSoundSink* sink) { g_sink = sink; }

void PlayMenuSound(MenuSound sound) {
  const int32_t ch = static_cast<int32_t>(sound);
  // The two sink callbacks are tested separately, so a sink may take over sounds and leave voices
  // to the engine, or the reverse.
  if (g_sink && g_sink->pcm) {
    g_sink->pcm(ch);
    return;
  }
  const char* name = sound == MenuSound::Ok ? "SEok" : sound == MenuSound::Cancel ? "SEcancel" : "SEcmove";
  PlayLoadedPcm(name, ch, -1, -1, 100, 100);
}

void PlayScreenVoice(int32_t channel, int32_t id, int32_t pick) {
  if (g_sink && g_sink->voice) {
    g_sink->voice(channel, id, pick);
    return;
  }
  PlaySystemVoice(channel, id, pick);
}

void PlayDialogVoice(int32_t v) {
  if (v == 0) return;
  // From 100 up the number carries its own pick: 305 plays id 5 with pick 3. Smaller numbers take
  // the pick from global value 27, where 1 is a special case: 4 then plays id 4 with pick -1, and
  // -4 plays id 4 with pick -3.
  if (v >= 100) {
    PlayScreenVoice(kVoiceChannel, v % 100, v / 100);
    return;
  }
  const int32_t pick = GetGlobalValue(27);
  if (pick != 1) {
    PlayScreenVoice(kVoiceChannel, v, pick);
  } else if (v > 0) {
    PlayScreenVoice(kVoiceChannel, v, -1);
  } else {
    PlayScreenVoice(kVoiceChannel, -v, -3);
  }
}

void OpenDialog(int32_t g) {
  if (g < 0 || g >= kDialogGroups) return;
  int32_t* h = Header(g);
  // A second opening would overwrite the saved cursor and overlay state with the dialog's own, and
  // CloseDialog could no longer restore the original.
  if (h[0] & kFlagOpen) return;
  const int32_t* frame = DialogSlot[g][1];
  const int32_t n = Buttons(g);
  int32_t x = frame[kLookPosX], y = frame[kLookPosY];
  // A default button outside the group opens at the frame's own position.
  if ((h[0] & kFlagAtPointer) && ValidDefault(g)) {
    const int32_t* d = NormalLook(g, h[2]);
    // Solves for the frame position that puts the default button's centre under the pointer. With
    // a frame origin of 0, pointer 400, button width 60 and origin -20, x is 400 - 20 - 30 = 350.
    x = MousePosition.x + (d[kLookOriginX] - d[kLookWidth] / 2) - frame[kLookOriginX];
    y = MousePosition.y + (d[kLookOriginY] - d[kLookHeight] / 2) - frame[kLookOriginY];
  }
  const int32_t ox = frame[kLookOriginX], oy = frame[kLookOriginY];
  const int32_t w = frame[kLookWidth], hh = frame[kLookHeight];
  // Keeps the frame inside the 800 by 600 screen. Origin 0, width 300 and x 600 would reach 900,
  // so x becomes 500.
  if (x - ox < 0) x = ox;
  if (y - oy < 0) y = oy;
  if (w - ox + x >= 800) x = ox - w + 800;
  if (hh - oy + y >= 600) y = oy - hh + 600;
  MakeLookObject(frame, x, y);
  for (int32_t k = 0; k < n; ++k) MakeLookObject(NormalLook(g, k), x, y);

  SuspendMovies();
  // The old values are saved before they are overwritten. Dialogs open at the same time should
  // close in reverse order, as each puts back the state it found.
  if (CursorState.forced_visible) h[0] |= kFlagForcedVisible;
  else h[0] &= ~kFlagForcedVisible;
  CursorState.forced_visible = 1;
  RefreshCursor(1);
  h[30] = static_cast<int32_t>(CursorHideWord);
  CursorHideWord |= 0x8000u | 0x800000u;
  if ((h[0] & kFlagWarpToDefault) && ValidDefault(g)) WarpToButton(g, h[2], x, y);
  if (OverlayLayerOff) h[0] |= kFlagOverlay;
  else h[0] &= ~kFlagOverlay;
  OverlayLayerOff = 1;
  FullRedrawRequest = 1;
  PlayDialogVoice(h[3]);
  // The click that opened the dialog must not act in it.
  KeyStateWords.pressed = KeyStateWords.released = KeyStateWords.down = 0;
  KeyStateWords.repeat1 = KeyStateWords.repeat2 = 0;
  h[0] |= kFlagOpen;
}

void CloseDialog(int32_t g) {
  if (g < 0 || g >= kDialogGroups) return;
  int32_t* h = Header(g);
  if (!(h[0] & kFlagOpen)) return;
  // Rows and button count are read afresh, so they must not change while the dialog is open, or
  // objects made by OpenDialog stay behind.
  FreeLookObject(DialogSlot[g][1]);
  for (int32_t k = 0; k < Buttons(g); ++k) FreeLookObject(NormalLook(g, k));
  ResumeMovies();
  CursorState.forced_visible = (h[0] & kFlagForcedVisible) ? 1 : 0;
  RefreshCursor(1);
  CursorHideWord = static_cast<uint32_t>(h[30]);
  OverlayLayerOff = (h[0] & kFlagOverlay) ? 1 : 0;
  FullRedrawRequest = 1;
  h[0] &= ~kFlagOpen;
}

int RunDialogFrames() {
  int result = 0;
  bool hide_higher = false, block_higher = false;
  // Lower groups come first, and the blocking and hiding flags of one act only on the groups after
  // it. The loop starts at 1, so group 0 is not run here.
  for (int32_t g = 1; g < kDialogGroups; ++g) {
    int32_t* h = Header(g);
    const uint32_t flags = static_cast<uint32_t>(h[0]);
    if (!(flags & kFlagRuns) || !(flags & kFlagOpen)) continue;
    const int32_t n = Buttons(g);
    ShowObject(LookObject(DialogSlot[g][1]), !hide_higher);
    for (int32_t k = 0; k < n; ++k) ShowObject(LookObject(NormalLook(g, k)), !hide_higher);

    const int32_t previous = h[0] & 0xff;
    h[0] &= ~0xff;
    for (int32_t k = 0; k < n; ++k) {
      ObjectRecord* o = LookObject(NormalLook(g, k));
      if (!o) continue;
      // Measured against the image the object has now, so a hovered button is tested with the size
      // of its hover look.
      const bool over = !block_higher && PointerIn(*o);
      const int32_t* look = over ? HoverLook(g, k) : NormalLook(g, k);
      if (LookDiffers(*o, look)) {
        SetLookImage(o, look);
        o->Dirty = 1;
      }
      if (o->DrawEffect == 2) {
        // LookDiffers does not compare the mask, so it is written on each pass.
        if (EffectParamSlot* slot = EffectParamSlotAt(o->ParamSlot)) slot->p[0] = look[kLookMask];
      }
      if (over) h[0] |= 1 << k;
    }
    const int32_t hover = h[0] & 0xff;
    // Overlapping buttons can be hovered together; the lowest number wins, so bits 1 and 2 give
    // button 1.
    const int32_t lowest = hover ? __builtin_ctz(static_cast<uint32_t>(hover)) : -1;
    const ActionMask keys = (h[0] & kFlagOnPress) ? KeyStateWords.pressed : KeyStateWords.released;
    if (keys & kActionOk) {
      // OK over no button: nothing else in this frame.
      if (lowest >= 0) {
        if (h[0] & kFlagSoundOk) PlayMenuSound(MenuSound::Ok);
        PlayDialogVoice(h[7 + 2 * lowest]);
        PostDialogEvent(g, h[6 + 2 * lowest]);
      }
    } else if (keys & kActionCancel) {
      if (h[0] & kFlagSoundCancel) PlayMenuSound(MenuSound::Cancel);
      PlayDialogVoice(h[5]);
      PostDialogEvent(g, h[4]);
    } else if (n > 0 && (KeyStateWords.repeat1 & (kPreviousKeys | kNextKeys))) {
      int32_t target;
      // With no button hovered, either direction goes to the default button, or nowhere if that is
      // not valid.
      if (lowest < 0) target = ValidDefault(g) ? h[2] : -1;
      else if (KeyStateWords.repeat1 & kPreviousKeys) target = (lowest - 1 + n) % n;
      else target = (lowest + 1) % n;
      // The object holds the position after clamping, which can differ from the one in the frame's
      // look.
      const ObjectRecord* frame = LookObject(DialogSlot[g][1]);
      if (target >= 0 && frame) WarpToButton(g, target, frame->PosX, frame->PosY);
    }
    // Sounds when the pointer reaches a new set of buttons; leaving them all is silent.
    if ((h[0] & kFlagSoundMove) && hover != 0 && hover != previous) PlayMenuSound(MenuSound::Move);
    if (h[0] & kFlagBlocksHigher) block_higher = true;
    if (h[0] & kFlagHidesHigher) hide_higher = true;
    if (h[0] & kFlagTakesFrame) result = 1;
  }
  return result;
}

}  // namespace kv
