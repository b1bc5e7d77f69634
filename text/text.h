// Text and messages: message windows, fonts, text drawing and IME control.
// Built so far: the text utilities, fonts (FontCtrl), picture glyphs, the
// message text drawer and formatted output (SPrintf), with the window
// records they read; the settings and key masks the shell and input read;
// the IME hooks, which do nothing until the IME code lands.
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

// The run-mode key masks read by the input step.
struct MessageKeyMaskSet {
  uint32_t hold_skip;
  uint32_t skip_toggle_a;
  uint32_t skip_toggle_b;
  uint32_t skip_toggle_c;
  uint32_t skip_stop;
  uint32_t auto_key;
  uint32_t auto_stop;
  uint32_t switch_word;  // bit 2 skip keys, 3 skip stop, 6 auto, 7 auto stop
  // Option words of the hold-to-skip key and the three toggles (fixed).
  uint32_t option_hold;
  uint32_t option_a;
  uint32_t option_b;
  uint32_t option_c;
  uint32_t show_all;  // mask 0: show the rest of a run (switch bit 0)
  uint32_t advance;   // mask 1: end the click and page-end waits (switch bit 1)
};
extern MessageKeyMaskSet MessageKeyMasks;

// Message hiding as the input step and the cursor read it.
extern int32_t MessageWindowHidden;  // non-zero while the message window is hidden
extern uint32_t CursorHideWord;      // bits 16-23 block skip/auto; low byte hides the cursor

int AttachIme(void* window);
int DetachIme();
void SyncImeState();
// Handles an IME window message; non-zero when handled (result in *result).
int FilterImeMessage(void* window, uint32_t message, int32_t wparam, int32_t lparam,
                     int32_t* result);

// The message settings' read/unread selector: 1 while the page shown was
// read before. Unread (0) until the message settings are built.
int MessageShowsReadPage();

// ---- message-window hooks of the in-text escapes --------------------------
// Neutral until the message windows land: selecting the thread's window and
// the shown-text key reset do nothing, the window conditions read false and
// the show-all key reads "not held".
void SelectThreadMessageWindow();
void TextShownKeyReset();
bool CurrentWindowCharWaitOff();  // CharWait below 1
bool CurrentWindowInstant();
bool ShowAllKeyHeld();

// Back to the start values (tests).
void ResetTextServices();

// The installed family (UTF-8) that answers the engine dialogs' face
// "ＭＳ Ｐゴシック".
const char* DialogFontFamily();

// ---- colour sets (used by progress/: choices and the re-display) ---------
// The current text colour set 0-6 (0 ordinary, 1 choice taken before, 2
// choice marked, 3 re-displayed, 4 re-displayed choice not taken, 5 and 6
// the same on the highlighted page); sets outside 0-6 are refused.
extern int32_t CurrentColourSet;
void SetCurrentColourSet(int32_t n);

// ---- what the settings screens read and set --------------------------------
// The message settings are plain words until the message windows land.
// The two message settings sets: 0 for unread pages, 1 for read ones.
struct MessageSettingsSet {
  int32_t text_speed;  // milliseconds per character
  int32_t auto_wait;   // milliseconds the automatic mode waits at a page end
  int32_t voice_wait;  // non-zero: the page end waits for the voice
};
extern MessageSettingsSet MessageSettings[2];
// Operation 1 stores: for each of the eight register numbers that is 0 or
// more the setting takes that register's value, in the order set 0 text
// speed, automatic wait, voice wait, skip stop, then the same for set 1.
// The skip stops are run-mode bits 17 (set 0) and 21 (set 1). Other
// operations do nothing.
void MessageSettingsIO(int32_t op, const int32_t regs[8]);

// ---- message records of the page start, page end and engine snapshot ----
// Storage in the message system's own layout until the message windows
// take them over; progress/ uses them for the page machinery and the
// snapshot.

// Objects hidden and shown with the message window; `Hidden` is
// MessageWindowHidden and the cursor word CursorHideWord (above).
struct MessageHideStateRecord {
  int32_t SavedSmoothOff;
  int32_t TiedCount;
  int32_t TiedObjects[32][2];  // {object id, show mode}
  int32_t HideRequest;
  int32_t ShowRequest;
};
extern MessageHideStateRecord MessageHideState;

// The page's kind (bits 28-31 of page ids) and caption state.
extern int32_t PageKind;
extern uint32_t CaptionFlags;
struct NameCaptionLayout {
  int32_t x, y, pattern, colour, text_shift_x, text_shift_y;
};
extern NameCaptionLayout NameCaptionLayouts[2];

// Which voice the page played, and one saved text extent and voice per
// re-displayed page.
// (SavedTextExtents: text/message_text.h.)
constexpr int kSavedPageRecords = 128;
struct VoiceRecord {
  int32_t slot, character, number, volume;
};
extern VoiceRecord LastVoiceRecord;
extern int32_t VoiceOnPage;
extern VoiceRecord SavedVoiceRecords[kSavedPageRecords];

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

