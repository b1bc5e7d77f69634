// SDL keyboard and mouse events turned into the engine's key codes.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/sdl/sdl_input.h"

namespace kv::platform {
namespace {

// Checks the table from SDL keys to engine key codes, then passes hand-built SDL events straight
// to SdlInputHandleEvent and reads the outcome with TakeRawInput. Handled events build up in
// shared raw input state until the next take, which reports held keys along with the presses since
// the previous take, so the order of events and takes matters. That state outlives a test, hence
// the resets at both ends.
TEST(SdlKeys, ScancodesMapToTheGameKeyCodes) {
  struct Case {
    SDL_Scancode scancode;
    // The scancode alone is not enough: the left bracket position gives 0x91 when its character is
    // '@' and 0x1A when it is '['.
    SDL_Keycode keycode;
    // 0 stands for a key without an engine code, such as F24.
    int code;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0x01},     {SDL_SCANCODE_RETURN, SDLK_RETURN, 0x1C},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0x9C}, {SDL_SCANCODE_SPACE, SDLK_SPACE, 0x39},
      {SDL_SCANCODE_Z, SDLK_z, 0x2C},               {SDL_SCANCODE_X, SDLK_x, 0x2D},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0x1D},       {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0x9D},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0x2A},     {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0x36},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, 0xCB},         {SDL_SCANCODE_DOWN, SDLK_DOWN, 0xD0},
      {SDL_SCANCODE_KP_4, SDLK_KP_4, 0x4B},         {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0xB5},
      {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0xC9},     {SDL_SCANCODE_DELETE, SDLK_DELETE, 0xD3},
      {SDL_SCANCODE_F1, SDLK_F1, 0x3B},             {SDL_SCANCODE_F12, SDLK_F12, 0x58},
      // Japanese keyboard: yen, ro, conversion keys, and the keys whose
      // characters differ from the US layout.
      {SDL_SCANCODE_INTERNATIONAL3, SDLK_UNKNOWN, 0x7D},
      {SDL_SCANCODE_INTERNATIONAL1, SDLK_UNKNOWN, 0x73},
      {SDL_SCANCODE_INTERNATIONAL4, SDLK_UNKNOWN, 0x79},
      {SDL_SCANCODE_INTERNATIONAL5, SDLK_UNKNOWN, 0x7B},
      {SDL_SCANCODE_LEFTBRACKET, SDLK_AT, 0x91},
      {SDL_SCANCODE_APOSTROPHE, SDLK_COLON, 0x92},
      {SDL_SCANCODE_EQUALS, SDLK_CARET, 0x90},
      {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 0x1A},
      {SDL_SCANCODE_F24, SDLK_F24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    EXPECT_EQ(SdlScancodeToKeyCode(c.scancode, c.keycode), c.code);
  }
}

TEST(SdlKeys, EventsFeedTheRawInputAndKeyRepeatIsIgnored) {
  ResetRawInput();
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_RETURN;
  e.key.keysym.sym = SDLK_RETURN;
  SdlInputHandleEvent(&e);
  RawInput raw;
  TakeRawInput(&raw);
  EXPECT_EQ(raw.down[0x1C], 0x80);
  EXPECT_EQ(raw.pressed[0x1C], 0x80);
  // No key up was sent, so Enter stays down, but a repeat must not count as a new press after the
  // first take consumed the real one.
  e.key.repeat = 1;
  SdlInputHandleEvent(&e);
  TakeRawInput(&raw);
  EXPECT_EQ(raw.pressed[0x1C], 0);
  EXPECT_EQ(raw.down[0x1C], 0x80);

  // SDL_Event is a union, so it is cleared before another member is filled; leftover key fields
  // would otherwise be read as button fields.
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 30;
  e.button.y = 40;
  SdlInputHandleEvent(&e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -1;
  SdlInputHandleEvent(&e);
  TakeRawInput(&raw);
  // Mouse buttons share the down array with the keys, offset from kCodeMouseLeft.
  EXPECT_EQ(raw.down[kCodeMouseLeft + kMouseRight], 0x80);
  // No motion event was sent: the pointer position comes from the button event itself.
  EXPECT_EQ(raw.pointer_x, 30);
  EXPECT_EQ(raw.pointer_y, 40);
  EXPECT_EQ(raw.wheel, -kWheelDelta);
  SdlInputHandleEvent(nullptr);
  // Enter and the right button are still held at this point, and the reset keeps them out of later
  // tests.
  ResetRawInput();
}

}  // namespace
}  // namespace kv::platform
