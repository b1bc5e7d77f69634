#include "platform/text_input.h"

#include <SDL.h>

#include "platform/platform.h"

namespace kv::platform {
namespace {
bool g_active = false;
std::string g_clipboard;
}  // namespace

void StartTextInput() {
  g_active = true;
  if (CurrentBackend() == Backend::Sdl) SDL_StartTextInput();
}

void StopTextInput() {
  g_active = false;
  if (CurrentBackend() == Backend::Sdl) SDL_StopTextInput();
}

bool TextInputActive() { return g_active; }

std::string TakeCommittedText() { return {}; }

std::string ClipboardText() {
  if (CurrentBackend() != Backend::Sdl) return g_clipboard;
  char* text = SDL_GetClipboardText();
  std::string out = text ? text : "";
  SDL_free(text);
  return out;
}

void SetHeadlessClipboardText(const std::string& utf8) { g_clipboard = utf8; }

}  // namespace kv::platform
