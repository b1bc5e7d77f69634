// Text input from the desktop's input method, or plain typed characters
// when there is none: switched on and off by the engine, delivered as
// composition and commit events in cp932. The SDL2 backend takes them
// from SDL's text events; the headless backend from the --input lines
// `text` and `compose`. Events only arrive while text input is active.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

// Clause attributes of a composition, one per cp932 byte (the engine's
// IME layer splits the composition by them).
enum TextAttribute : uint8_t {
  kAttrInput = 0,
  kAttrTargetConverted = 1,
  kAttrConverted = 2,
  kAttrTargetNotConverted = 3,
  kAttrInputError = 4,
  kAttrFixedConverted = 5,
};

struct TextInputEvent {
  enum Kind { Composition, Commit } kind = Commit;
  std::string text;  // cp932; an empty composition ends the composition
  // Composition only, in characters of `text`: the input method's cursor
  // and its selected clause (length 0 = none).
  int32_t cursor = 0;
  int32_t selection_start = 0;
  int32_t selection_length = 0;
  // Per byte of `text` when the backend knows them, else empty.
  std::vector<uint8_t> attributes;
  // Commits: the text as the desktop gave it (UTF-8), when it came so.
  std::string utf8;
};

void SetTextInputActive(bool active);
bool TextInputActive();
// Where the caret stands (logical 800 x 600 pixels), so that the input
// method's candidate list opens next to it.
void SetTextInputRect(int32_t x, int32_t y, int32_t w, int32_t h);
// Whether the input method may show its own composition window.
void SetTextInputShowUi(bool show);
// Drops the input method's current composition.
void CancelComposition();

// Moves the events that came since the last call into *out (appended), in
// arrival order.
void TakeTextInputEvents(std::vector<TextInputEvent>* out);
// The committed text of the queued events (cp932), the compositions
// dropped: for the engine's own dialogs, which take whole commits and
// leave out a character cp932 cannot hold (never '?').
std::string TakeCommittedText();

// The desktop clipboard's text (UTF-8; empty when there is none).
// Headless: the text a test put there.
std::string ClipboardText();
void SetHeadlessClipboardText(const std::string& utf8);

// ---- feeding (backends, tests) ---------------------------------------------
// Queued only while text input is active.
void PushTextInputEvent(TextInputEvent event);
// UTF-8 text to cp932; a character cp932 cannot hold becomes '?'.
std::string TextInputToCp932(const std::string& utf8);
// Byte offset in cp932 `text` of character `index` (clamped to the end).
int32_t Cp932CharOffset(const std::string& text, int32_t index);
// The per-byte attributes of a composition without its own: all input
// when nothing is selected, else converted around a converted target.
std::vector<uint8_t> DefaultTextAttributes(const std::string& text, int32_t selection_start,
                                           int32_t selection_length);

// What the backend was last told (tests) and the start state.
struct TextInputRect {
  int32_t x, y, w, h;
};
TextInputRect LastTextInputRect();
int32_t CancelCompositionCount();
void ResetTextInput();

}  // namespace kv::platform
