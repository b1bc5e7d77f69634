// SDL2 backend: start-up and message boxes.
#include <SDL.h>

#include <cstdio>

#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_text_input.h"

namespace kv::platform::sdl {

// Brings SDL up and down for the windowed backend and asks the user questions through SDL's own
// message boxes. Init sets the hints first, since SDL reads some of them only while it starts, and
// reports failure only when video, events or timer cannot start. Box turns a kind into a row of
// buttons and maps the button pressed back to an answer.
bool Init() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Losing the focus in full screen returns the engine to a window; the
  // window must not be minimised behind its back.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  sdl_text::SetHints();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return false;
  }
  // Joysticks are optional: a machine without the subsystem still runs.
  SDL_InitSubSystem(SDL_INIT_JOYSTICK);
  return true;
}

void Shutdown() { SDL_Quit(); }

BoxAnswer Box(const char* caption_cp932, const char* text_cp932, BoxKind kind) {
  const std::string caption = Cp932ToUtf8(caption_cp932 ? caption_cp932 : "");
  const std::string text = Cp932ToUtf8(text_cp932 ? text_cp932 : "");
  struct Button { BoxAnswer answer; const char* label; };
  Button buttons[3];
  int count = 0;
  switch (kind) {
    case BoxKind::Ok: buttons[count++] = {BoxAnswer::Ok, "OK"}; break;
    case BoxKind::OkCancel:
      buttons[count++] = {BoxAnswer::Ok, "OK"};
      buttons[count++] = {BoxAnswer::Cancel, "Cancel"};
      break;
    case BoxKind::RetryCancel:
      buttons[count++] = {BoxAnswer::Retry, "Retry"};
      buttons[count++] = {BoxAnswer::Cancel, "Cancel"};
      break;
    case BoxKind::YesNo:
      buttons[count++] = {BoxAnswer::Yes, "Yes"};
      buttons[count++] = {BoxAnswer::No, "No"};
      break;
    case BoxKind::YesNoCancel:
      buttons[count++] = {BoxAnswer::Yes, "Yes"};
      buttons[count++] = {BoxAnswer::No, "No"};
      buttons[count++] = {BoxAnswer::Cancel, "Cancel"};
      break;
  }
  // The last button doubles as the answer when none was pressed: Cancel for YesNoCancel, No for
  // YesNo, OK for a box with a single button.
  const BoxAnswer fallback = buttons[count - 1].answer;
  SDL_MessageBoxButtonData data[3];
  for (int i = 0; i < count; ++i) {
    data[i].flags = 0;
    if (i == 0) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    // With one button, i is both 0 and count - 1, so Return and Escape both press it.
    if (i == count - 1) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data[i].buttonid = i;
    data[i].text = buttons[i].label;
  }
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_INFORMATION;
  box.window = static_cast<SDL_Window*>(NativeWindow());
  box.title = caption.c_str();
  box.message = text.c_str();
  box.numbuttons = count;
  box.buttons = data;
  int hit = -1;
  // hit stays -1 when the box cannot be shown or is closed without a button; the text then goes to
  // stderr so that it is not lost.
  if (SDL_ShowMessageBox(&box, &hit) != 0 || hit < 0 || hit >= count) {
    if (hit < 0) std::fprintf(stderr, "[box] %s: %s\n", caption.c_str(), text.c_str());
    return fallback;
  }
  return buttons[hit].answer;
}

}  // namespace kv::platform::sdl
