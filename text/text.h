// Text and messages: message windows, fonts, text drawing and IME control.
// Built so far: the text utilities, fonts (FontCtrl), picture glyphs, the
// message text drawer and formatted output (SPrintf), the message windows
// with their runs, page escapes, window commands, key masks, hiding,
// settings and the records' byte images for the engine snapshot; IME
// control over the platform's text input and the text entry line.
#pragma once
#include <cstdint>

#include "platform/text_input.h"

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

// ---- IME control ------------------------------------------------------------
// The input method is the platform's text-input service: "enabled" and
// "open" are one state, text input active. Text is cp932 throughout.
constexpr int kImeBufferBytes = 4096;
struct ImeStateRecord {
  void* Window;
  int32_t Context;          // 1 from AttachIme to DetachIme
  int32_t Enabled, Open;    // last read
  int32_t UiAllowed;        // the input method may show its own windows
  int32_t ConversionMode;   // stored and answered; no desktop counterpart
  int32_t SentenceMode;
  int32_t Repaint;          // the composition or the boxes must be drawn again
  int32_t SyncGuard, CompositionGuard;
};
extern ImeStateRecord ImeState;
inline int32_t& ImeRepaint = ImeState.Repaint;

// Buffers 0-7: converted before the target, target not converted, target
// converted, unconverted input, converted after the target, other text,
// fixed text, the committed result. Bit n of Bits: buffer n not empty.
// Parts 0-5: composition string, its attributes, clauses; reading, its
// attributes, clauses (only the first two have a source here).
struct ImeCompositionBufferSet {
  char Text[8][kImeBufferBytes];
  int32_t Length[8];
  uint32_t Bits;
  char Part[6][kImeBufferBytes];
  int32_t PartLength[6];
  int32_t Cursor;  // bytes into the composition
};
extern ImeCompositionBufferSet ImeCompositionBuffers;

int AttachIme(void* window);
int DetachIme();
void SyncImeState();
// 1 while text input is active (typing reaches the entry boxes).
int IsImeOpen();
// Handles one text-input event (in place of the window's IME messages);
// 1 when it was taken.
int FilterImeMessage(const platform::TextInputEvent& event);
// A composition or commit into the buffers, cut at the length limit.
void ReadImeComposition(const platform::TextInputEvent& event);
// Takes the text-input events that came since the last call.
void PumpImeEvents();
// Forced-mask tables: each set bit, in table order, replaces the mode.
uint32_t ApplyForcedConversionMask(uint32_t mask, uint32_t mode);
uint32_t ApplyForcedSentenceMask(uint32_t mask, uint32_t mode);
// Splits a composition by its per-byte attributes into buffers 0-6.
void SplitComposition(const char* text, const uint8_t* attributes, int32_t length);
// -1 keeps a mode; the getters give -1 without an input context.
int SetImeConversionStatus(int32_t conversion, int32_t sentence);
int GetImeConversionStatus(int32_t* conversion, int32_t* sentence);

// ---- text entry line ----------------------------------------------------------
constexpr int kTextEntryBoxes = 4;
constexpr int kTextEntryKinds = 8;
struct TextEntryBoxRecord {
  int32_t Object;       // display object showing the box; 0 or less: not in use
  int32_t ByteLimit;
  int32_t Columns;      // half-width columns a line
  int32_t FontEntry;
  int32_t ColumnWidth;  // pixels a column, for the drawing box
  int32_t BoxHeight;
  int32_t PitchX, PitchY;
  int32_t ShadowAFirst, ShadowALast;
  int32_t ShadowBFirst, ShadowBLast;
  int32_t Kept;
};
static_assert(sizeof(TextEntryBoxRecord) == 52);
extern TextEntryBoxRecord TextEntryBox[kTextEntryBoxes];
// Kinds 0-4 the composition buffers 0-4, kind 7 the box's text.
struct TextEntryColourRecord {
  int32_t Text, Back, ShadowA, ShadowB, Kept;
};
extern TextEntryColourRecord TextEntryColours[kTextEntryBoxes][kTextEntryKinds];
struct EntryCaret {
  int32_t Column, Line, AtEnd;
};
struct TextEntryStateRecord {
  char Text[kTextEntryBoxes][kImeBufferBytes];
  EntryCaret Caret[kTextEntryBoxes];
  EntryCaret Shown[kTextEntryBoxes];
  int32_t Current;
};
extern TextEntryStateRecord TextEntryState;

// Ending-action results and flags of the edit step.
constexpr uint32_t kEditNoKeys = 0x80000000u;
// The edit step; the shown caret's pixel position to *x / *y (may be null).
int32_t ImeEditLine(uint32_t flags, int32_t* x, int32_t* y);
// A box's text and the caret at its end (IMMCtrl 0x90); false for a box
// outside 0-3.
bool SetEntryText(int32_t box, const char* text);
// Empties one box with its colours, or all of them when box < 0.
void ClearEntryBoxes(int32_t box);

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

