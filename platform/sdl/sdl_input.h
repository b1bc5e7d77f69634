// SDL event translation for the input layer.
#pragma once
#include <cstdint>
#include <vector>

namespace kv::platform {

// Called by the SDL event pump for every keyboard, mouse, wheel and joystick
// event. sdl_event points to an SDL_Event; other event types are ignored.
void SdlInputHandleEvent(const void* sdl_event);

// The key code (1-255) of an SDL scancode and keycode, 0 for keys the game
// has no code for.
int SdlScancodeToKeyCode(int scancode, int32_t keycode);

// ---- used by platform/input.cpp -----------------------------------------
struct CursorImage {
  struct Frame {
    std::vector<uint32_t> bgra;
    int32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    uint32_t jiffies = 0;
    void* native = nullptr;  // SDL_Cursor*
  };
  bool system_arrow = false;
  std::vector<Frame> frames;
  void* native_arrow = nullptr;
  ~CursorImage();
};

namespace sdl_input {
// Samples what events do not tell: the pointer's window, the focus, the
// joysticks; advances an animated cursor.
void Sample();
void WarpPointer(int32_t x, int32_t y);
void Apply(CursorImage* cursor);  // null hides the cursor
void FreeNative(CursorImage* cursor);
}  // namespace sdl_input

}  // namespace kv::platform
