// SDL2 side of the text-input service.
#pragma once
#include <cstdint>

#include "platform/text_input.h"

namespace kv::platform {

// Maps an SDL text event (SDL_TEXTEDITING, SDL_TEXTEDITING_EXT,
// SDL_TEXTINPUT) to a service event; false for other events.
bool SdlTranslateTextEvent(const void* sdl_event, TextInputEvent* out);

namespace sdl_text {
// The hints the window must be made with; text input off once it exists.
void SetHints();
void AfterWindowCreated();
void SetActive(bool active);
void SetRect(int32_t x, int32_t y, int32_t w, int32_t h);
void SetShowUi(bool show);
void Cancel();
}  // namespace sdl_text

}  // namespace kv::platform
