// The text-input service: the active switch, the caret rectangle, the
// queue of composition and commit events, and the cp932 helpers the
// backends share.
#include "platform/text_input.h"

#include "platform/platform.h"
#include "platform/sdl/sdl_text_input.h"

namespace kv::platform {
namespace {

// Holds the text-input state that the engine sets and the queue of events that the backends fill.
// Each switch is recorded here and passed to SDL only when that backend is in use, so the headless
// one works from the same variables. Events enter through PushTextInputEvent while input is active
// and leave by one of the two Take functions, each of which empties the queue.
bool g_active = false;
TextInputRect g_rect = {0, 0, 0, 0};
int32_t g_cancels = 0;
std::vector<TextInputEvent> g_queue;
std::string g_clipboard;

bool Sdl() { return CurrentBackend() == Backend::Sdl; }

// A lead byte at the very end of the text has no partner and counts as one byte, so a walk never
// steps past the end.
int32_t CharBytes(const std::string& text, size_t at) {
  const uint8_t b = static_cast<uint8_t>(text[at]);
  const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return lead && at + 1 < text.size() ? 2 : 1;
}

}  // namespace

void SetTextInputActive(bool active) {
  if (active == g_active) return;
  g_active = active;
  // Events not yet read are dropped, so old text cannot turn up when input is switched on again.
  if (!active) g_queue.clear();
  if (Sdl()) sdl_text::SetActive(active);
}

bool TextInputActive() { return g_active; }

void SetTextInputRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  g_rect = {x, y, w, h};
  if (Sdl()) sdl_text::SetRect(x, y, w, h);
}

void SetTextInputShowUi(bool show) {
  if (Sdl()) sdl_text::SetShowUi(show);
}

void CancelComposition() {
  ++g_cancels;
  if (Sdl()) sdl_text::Cancel();
}

void TakeTextInputEvents(std::vector<TextInputEvent>* out) {
  for (TextInputEvent& e : g_queue) out->push_back(std::move(e));
  g_queue.clear();
}

// Converts again from the UTF-8 where there is some, since e.text may already hold '?' for a
// character that cp932 lacks.
std::string TakeCommittedText() {
  std::string text;
  for (const TextInputEvent& e : g_queue)
    if (e.kind == TextInputEvent::Commit) text += e.utf8.empty() ? e.text : Utf8ToCp932Strict(e.utf8);
  g_queue.clear();
  return text;
}

std::string ClipboardText() { return Sdl() ? sdl_text::Clipboard() : g_clipboard; }

void SetHeadlessClipboardText(const std::string& utf8) { g_clipboard = utf8; }

void PushTextInputEvent(TextInputEvent event) {
  if (!g_active) return;
  // A queue nobody reads stays bounded.
  if (g_queue.size() >= 1024) g_queue.erase(g_queue.begin());
  g_queue.push_back(std::move(event));
}

std::string TextInputToCp932(const std::string& utf8) { return Utf8ToCp932(utf8); }

// For the bytes 41 82 A0 42, index 2 gives offset 3: one byte, then a pair.
int32_t Cp932CharOffset(const std::string& text, int32_t index) {
  size_t at = 0;
  for (int32_t i = 0; i < index && at < text.size(); ++i) at += size_t(CharBytes(text, at));
  return static_cast<int32_t>(at > text.size() ? text.size() : at);
}

std::vector<uint8_t> DefaultTextAttributes(const std::string& text, int32_t selection_start,
                                           int32_t selection_length) {
  std::vector<uint8_t> attrs(text.size(), kAttrInput);
  if (selection_length <= 0) return attrs;
  // Characters become byte offsets here. In two double-byte characters, start 1 and length 1 give
  // 2 to 4, so the last two bytes are the target.
  const size_t from = size_t(Cp932CharOffset(text, selection_start < 0 ? 0 : selection_start));
  const size_t to = size_t(Cp932CharOffset(text, (selection_start < 0 ? 0 : selection_start) + selection_length));
  for (size_t i = 0; i < attrs.size(); ++i)
    attrs[i] = i >= from && i < to ? kAttrTargetConverted : kAttrConverted;
  return attrs;
}

TextInputRect LastTextInputRect() { return g_rect; }
int32_t CancelCompositionCount() { return g_cancels; }

void ResetTextInput() {
  g_active = false;
  g_rect = {0, 0, 0, 0};
  g_cancels = 0;
  g_queue.clear();
  g_clipboard.clear();
}

}  // namespace kv::platform
