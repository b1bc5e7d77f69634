// Text and messages: message windows, fonts, text drawing and IME control.
// Built so far: the text utilities, fonts (FontCtrl), picture glyphs, the
// message text drawer and formatted output (SPrintf), the message windows
// with their runs, page escapes, window commands, key masks, hiding,
// settings and the records' byte images for the engine snapshot; the IME
// hooks, which do nothing until the IME code lands.
#pragma once
#include <cstdint>

namespace kv {

// IME settings enforced once per turn by SyncImeState (0 off, 1 on, other
// values left to the user).
struct ImeModeSet {
  int32_t enable_mode;
  int32_t open_mode;
  int32_t ui_allowed_mode;
  uint32_t forced_conversion_mask;
  uint32_t forced_sentence_mask;
  int32_t composition_limit;
};
extern ImeModeSet ImeModes;
extern int32_t ImeWideText;  // the IME layer's copy of the wide-text switch
extern int32_t ImeKeyHold;

// Message text settings the shell writes at start.
extern int32_t DefaultSmoothOff;  // 1: message text without smoothing (negated MsgSmooth)

// The message keys (ActionMasks), in their stored order: the show-all and
// advance keys, the hold-to-skip key and three skip keys each with its
// skip settings word, the skip-stop, automatic and automatic-stop keys,
// and the switch word (bit 0 mask 0, bit 1 mask 1, bit 2 masks 2-5, bit
// 3 the skip stop, bit 6 the automatic key, bit 7 the automatic stop).
struct MessageKeyMaskSet {
  uint32_t show_all;
  uint32_t advance;
  uint32_t hold_skip;
  uint32_t option_hold;
  uint32_t skip_toggle_a;
  uint32_t option_a;
  uint32_t skip_toggle_b;
  uint32_t option_b;
  uint32_t skip_toggle_c;
  uint32_t option_c;
  uint32_t skip_stop;
  uint32_t auto_key;
  uint32_t auto_stop;
  uint32_t switch_word;
};
extern MessageKeyMaskSet MessageKeyMasks;

// Message hiding: the objects tied to the window, the pending requests,
// the hidden state and the cursor-hide word (byte 0 hides the pointer,
// byte 1 the wait icon, byte 2 holds the waits and the skip keys).
struct TiedObject {
  int32_t id, mode;
};
struct MessageHideStateRecord {
  int32_t SavedSmoothOff;
  int32_t TiedCount;
  TiedObject TiedObjects[32];
  int32_t HideRequest;
  int32_t ShowRequest;
  int32_t Hidden;
  uint32_t CursorHideWord;
};
extern MessageHideStateRecord MessageHideState;
inline uint32_t& CursorHideWord = MessageHideState.CursorHideWord;

// Whether the input method is open for text entry (the GUI control sets
// then fire key bindings only while a mouse button is held): ImeOpenWord,
// which stays 0 (closed) until the IME code lands and keeps it.
extern int32_t ImeOpenWord;
int IsImeOpen();

int AttachIme(void* window);
int DetachIme();
void SyncImeState();
// Handles an IME window message; non-zero when handled (result in *result).
int FilterImeMessage(void* window, uint32_t message, int32_t wparam, int32_t lparam,
                     int32_t* result);

// The message settings' read/unread selector: 1 while the page shown was
// read before (the page start's MessageSettingsSelector).
int MessageShowsReadPage();

// The show-at-once conditions of the current window (none: false) and
// the show-all key (mask 0, while switch bit 0 is on), for the escapes.
bool CurrentWindowCharWaitOff();  // CharWait below 1
bool CurrentWindowInstant();
bool ShowAllKeyHeld();

// Back to the start values (tests).
void ResetTextServices();

// ---- colour sets (used by progress/: choices and the re-display) ---------
// The current text colour set 0-6 (0 ordinary, 1 choice taken before, 2
// choice marked, 3 re-displayed, 4 re-displayed choice not taken, 5 and 6
// the same on the highlighted page); sets outside 0-6 are refused.
extern int32_t CurrentColourSet;
void SetCurrentColourSet(int32_t n);

// ---- used by display/ (the SPrintf command) ----------------------------
struct CodeCell;
// Formats `format` with the 16 raw argument cells and draws it into the
// surface at (x, y) within width x height; the settings are SPrintf's
// operands 6-13 in order. Surface 0 is borrowed and put back.
void PrintFormattedToSurface(int32_t surface, int32_t zero1, int32_t zero2, int32_t x, int32_t y,
                             int32_t width, int32_t height, int32_t one1, int32_t font,
                             int32_t pitch_x, int32_t pitch_y, int32_t one2, int32_t colour,
                             int32_t shadow_first, int32_t shadow_last, int32_t shadow_colour,
                             int32_t background, const char* format, const CodeCell* args);

}  // namespace kv

#include "text/message_text.h"

