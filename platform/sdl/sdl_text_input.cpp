// SDL2 text input: the hints, the start/stop switch, the caret rectangle
// and the translation of SDL's text events (UTF-8) into cp932 events.
#include "platform/sdl/sdl_text_input.h"

#include <SDL.h>

#include "platform/sdl/sdl_backend.h"

namespace kv::platform {

namespace {
// SDL counts the editing cursor and selection in characters of the UTF-8
// text; cp932 conversion keeps one character per character.
TextInputEvent Composition(const char* utf8, int32_t start, int32_t length) {
  TextInputEvent e;
  e.kind = TextInputEvent::Composition;
  e.text = TextInputToCp932(utf8 ? utf8 : "");
  // Without a selection SDL's start is the cursor.
  e.cursor = start < 0 ? 0 : start;
  e.selection_start = start < 0 ? 0 : start;
  e.selection_length = length < 0 ? 0 : length;
  return e;
}
}  // namespace

bool SdlTranslateTextEvent(const void* sdl_event, TextInputEvent* out) {
  if (!sdl_event || !out) return false;
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  switch (e.type) {
    case SDL_TEXTEDITING:
      *out = Composition(e.edit.text, e.edit.start, e.edit.length);
      return true;
    case SDL_TEXTEDITING_EXT:
      *out = Composition(e.editExt.text, e.editExt.start, e.editExt.length);
      return true;
    case SDL_TEXTINPUT:
      *out = TextInputEvent{};
      out->kind = TextInputEvent::Commit;
      out->text = TextInputToCp932(e.text.text);
      out->utf8 = e.text.text;
      return true;
    default:
      return false;
  }
}

namespace sdl_text {

void SetHints() {
  // The game draws the composition itself; long compositions come whole.
  SDL_SetHint(SDL_HINT_IME_INTERNAL_EDITING, "0");
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
}

void AfterWindowCreated() { SDL_StopTextInput(); }

void SetActive(bool active) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (active) SDL_StartTextInput();
  else SDL_StopTextInput();
}

void SetRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Window* window = static_cast<SDL_Window*>(sdl::NativeWindow());
  int wx = x, wy = y, wx2 = x + w, wy2 = y + h;
  if (window) {
    if (SDL_Renderer* renderer = SDL_GetRenderer(window)) {
      SDL_RenderLogicalToWindow(renderer, float(x), float(y), &wx, &wy);
      SDL_RenderLogicalToWindow(renderer, float(x + w), float(y + h), &wx2, &wy2);
    }
  }
  SDL_Rect r{wx, wy, wx2 - wx, wy2 - wy};
  SDL_SetTextInputRect(&r);
}

void SetShowUi(bool show) { SDL_SetHint(SDL_HINT_IME_SHOW_UI, show ? "1" : "0"); }

void Cancel() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ClearComposition();
}

std::string Clipboard() {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return {};
  char* text = SDL_GetClipboardText();
  std::string out = text ? text : "";
  SDL_free(text);
  return out;
}

}  // namespace sdl_text
}  // namespace kv::platform
