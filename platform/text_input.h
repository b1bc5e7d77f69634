// Text entry from the system: committed text of the input method and the
// clipboard. Neutral until the input-method service lands: text input can
// be switched on and off, but no committed text arrives (TakeCommittedText
// is always empty). The clipboard works (SDL's, or a headless store).
#pragma once
#include <string>

namespace kv::platform {

void StartTextInput();
void StopTextInput();
bool TextInputActive();
// The text committed since the last call (UTF-8).
std::string TakeCommittedText();
// The clipboard's text (UTF-8), empty when there is none.
std::string ClipboardText();
// Headless and tests: what ClipboardText answers.
void SetHeadlessClipboardText(const std::string& utf8);

}  // namespace kv::platform
