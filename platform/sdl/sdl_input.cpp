// SDL2 keyboard, mouse, wheel and joystick events turned into the engine's
// raw input, and SDL colour cursors.
#include "platform/sdl/sdl_input.h"

#include <SDL.h>

#include <utility>

#include "platform/input.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_text_input.h"

namespace kv::platform {
namespace {

// SDL scancode (USB usage, by key position) -> set-1 scan code.
struct ScanPair {
  SDL_Scancode scancode;
  // Must not be 0, which SdlScancodeToKeyCode returns for a key with no mapping.
  uint8_t code;
};

// Searched from the top by scancode. Several scancodes may share one code, as both backslash-type
// keys do with 0x2B. Keys that have a twin elsewhere on the keyboard differ from it by the 0x80
// bit: left Ctrl is 0x1D and right Ctrl 0x9D, Return is 0x1C and keypad Enter 0x9C.
constexpr ScanPair kScanTable[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C}, {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66},
    // Japanese keyboard keys.
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},  // katakana / hiragana
    {SDL_SCANCODE_LANG3, 0x70},
    {SDL_SCANCODE_LANG4, 0x70},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},  // ro (\ _)
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},  // henkan (convert)
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},  // muhenkan (no convert)
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},  // yen
    {SDL_SCANCODE_LANG5, 0x94},           // zenkaku / hankaku
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_STOP, 0x95},
    {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_KP_COMMA, 0xB3}, {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_SYSREQ, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD}, {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
};

// The mapped joysticks (engine joystick 0 and 1).
SDL_Joystick* g_joy[kJoystickCount] = {};
uint32_t g_anim_start = 0;
// Borrowed, not owned: the cursor Sample animates, or null. FreeNative clears it when that image
// is destroyed, so Sample does not read a dead one.
CursorImage* g_anim_cursor = nullptr;
// The frame last handed to SDL, so Sample sets a cursor only when the frame changes; -1 when no
// frame is active.
int g_anim_frame = -1;

// Finds the slot by SDL's instance id, which stays with a device while it is connected. Returns -1
// for a device that was not given a slot, and the event handlers then drop its input.
int JoystickIndex(SDL_JoystickID id) {
  for (int j = 0; j < kJoystickCount; ++j)
    if (g_joy[j] && SDL_JoystickInstanceID(g_joy[j]) == id) return j;
  return -1;
}

// Takes the first free slot; with all slots in use the device is not opened. The index is valid
// only for the moment of the added event, which is why later lookups go by instance id.
void OpenJoystick(int device_index) {
  for (int j = 0; j < kJoystickCount; ++j) {
    if (g_joy[j]) continue;
    SDL_Joystick* joy = SDL_JoystickOpen(device_index);
    if (!joy) return;
    // Checked before the new handle is stored, or the lookup would find the device just opened.
    // SDL counts opens of the same device, so the close below gives back only this extra one and
    // the other slot's handle stays valid.
    if (JoystickIndex(SDL_JoystickInstanceID(joy)) >= 0) {
      SDL_JoystickClose(joy);  // already open in another slot
      return;
    }
    g_joy[j] = joy;
    RawJoystickConnect(j, true);
    return;
  }
}

// Shifts the signed range to an unsigned one: -32768 becomes 0, the centre 0 becomes 32768 and
// 32767 becomes 65535.
uint16_t AxisValue(int16_t v) { return uint16_t(int32_t(v) + 32768); }

// Builds the SDL cursor on first use and caches it in the frame, so later changes to the frame's
// pixels would not show. If creation fails, the cache stays null, the current cursor remains and
// the next call tries again.
void SetNativeFrame(CursorImage::Frame& f) {
  if (f.native) {
    SDL_SetCursor(static_cast<SDL_Cursor*>(f.native));
    return;
  }
  // The surface only borrows the frame's pixels, so they must stay in place until the cursor has
  // been made from them. Each row is width * 4 bytes.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      f.bgra.data(), f.width, f.height, 32, f.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  f.native = SDL_CreateColorCursor(surface, f.hot_x, f.hot_y);
  SDL_FreeSurface(surface);
  if (f.native) SDL_SetCursor(static_cast<SDL_Cursor*>(f.native));
}

}  // namespace

// The character is tested before the position, because the table alone would give the code of the
// US key in that place. A key at the SDL_SCANCODE_EQUALS position that types a caret gives 0x90,
// not 0x0D.
int SdlScancodeToKeyCode(int scancode, int32_t keycode) {
  // Keys whose character differs on the Japanese layout take its codes.
  if (keycode == SDLK_CARET) return 0x90;
  if (keycode == SDLK_AT) return 0x91;
  if (keycode == SDLK_COLON) return 0x92;
  for (const ScanPair& p : kScanTable)
    if (p.scancode == scancode) return p.code;
  return 0;
}

// Handles one SDL event by passing it on as raw input; null and unlisted types are ignored. A
// SDL_TEXTEDITING_EXT event may be passed only once, since its text is freed here and the event
// still holds the old pointer.
void SdlInputHandleEvent(const void* sdl_event) {
  if (!sdl_event) return;
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.type == SDL_KEYDOWN && e.key.repeat) return;  // held keys stay down
      int code = SdlScancodeToKeyCode(e.key.keysym.scancode, e.key.keysym.sym);
      if (code) RawKeyEvent(code, e.type == SDL_KEYDOWN);
      return;
    }
    case SDL_MOUSEMOTION:
      // SDL also reports touches as mouse motion; those moves are dropped.
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      RawPointerMove(e.motion.x, e.motion.y);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int button = -1;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: button = kMouseLeft; break;
        case SDL_BUTTON_RIGHT: button = kMouseRight; break;
        case SDL_BUTTON_MIDDLE: button = kMouseMiddle; break;
        case SDL_BUTTON_X1: button = kMouseX1; break;
        case SDL_BUTTON_X2: button = kMouseX2; break;
      }
      // The position goes first, so the button change is seen where the click happened. A button
      // outside the five known ones still moves the pointer but sends no press.
      RawPointerMove(e.button.x, e.button.y);
      if (button >= 0) RawMouseButtonEvent(button, e.type == SDL_MOUSEBUTTONDOWN);
      return;
    }
    case SDL_MOUSEWHEEL: {
      int32_t steps = e.wheel.y;
      // A flipped wheel reports the opposite sign, so it is turned back: y = -2 becomes 2 steps,
      // sent as 2 * kWheelDelta.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
      RawWheel(steps * kWheelDelta);
      return;
    }
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT:
    case SDL_TEXTINPUT: {
      TextInputEvent text;
      // Must run before the free below, as the translation reads the event's text.
      if (SdlTranslateTextEvent(&e, &text)) PushTextInputEvent(std::move(text));
      // The long form's text is ours to free.
      if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
      return;
    }
    case SDL_JOYDEVICEADDED:
      // Here `which` is a device index; in the other joystick events it is an instance id.
      OpenJoystick(e.jdevice.which);
      return;
    case SDL_JOYDEVICEREMOVED: {
      int j = JoystickIndex(e.jdevice.which);
      if (j < 0) return;
      SDL_JoystickClose(g_joy[j]);
      // Emptying the slot lets the next device added take this engine joystick number.
      g_joy[j] = nullptr;
      RawJoystickConnect(j, false);
      return;
    }
    case SDL_JOYAXISMOTION: {
      int j = JoystickIndex(e.jaxis.which);
      // Axes past kJoyAxisCount have no place in the engine's joystick and are dropped.
      if (j >= 0 && e.jaxis.axis < kJoyAxisCount)
        RawJoystickAxis(j, e.jaxis.axis, AxisValue(e.jaxis.value));
      return;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      int j = JoystickIndex(e.jbutton.which);
      if (j >= 0) RawJoystickButton(j, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN);
      return;
    }
    default:
      return;
  }
}

CursorImage::~CursorImage() { sdl_input::FreeNative(this); }

namespace sdl_input {

// Brings the raw input state up to date with what SDL reports now: focus, pointer, joystick axes
// and the animated cursor. Does nothing until SDL video is running.
void Sample() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  // Starting the subsystem makes SDL queue an added event for each joystick already plugged in,
  // and those events fill the slots through OpenJoystick. A failed start is tried again on the
  // next call.
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
    // Joysticks are read on the main thread with the other devices.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) SDL_JoystickEventState(SDL_ENABLE);
  }
  SDL_Window* window = static_cast<SDL_Window*>(sdl::NativeWindow());
  bool focused = window && SDL_GetKeyboardFocus() == window;
  RawPointerInside(window && SDL_GetMouseFocus() == window);
  // Starts as true so that a first call without focus also releases everything. The release
  // happens only on the change from focused to unfocused; without it a key held while switching
  // away would stay down, as its release goes to another window.
  static bool was_focused = true;
  if (was_focused && !focused) RawReleaseAll();
  was_focused = focused;
  RawFocus(focused);
  // Button and axis states straight from the devices, in case an event
  // was missed while the window was in the background.
  for (int j = 0; j < kJoystickCount; ++j) {
    if (!g_joy[j]) continue;
    if (!SDL_JoystickGetAttached(g_joy[j])) continue;
    int axes = SDL_JoystickNumAxes(g_joy[j]);
    // The device may have fewer axes than the engine reads. SDL returns a negative count on
    // failure, and then the loop does not run.
    for (int a = 0; a < kJoyAxisCount && a < axes; ++a)
      RawJoystickAxis(j, a, AxisValue(SDL_JoystickGetAxis(g_joy[j], a)));
  }
  // An animated cursor advances with the clock.
  if (g_anim_cursor && g_anim_cursor->frames.size() > 1) {
    uint32_t total = 0;
    // A frame of length 0 counts as 1, so the total is at least the number of frames and the
    // modulo below cannot divide by zero.
    for (const auto& f : g_anim_cursor->frames) total += f.jiffies ? f.jiffies : 1;
    // Milliseconds become 1/60 s units, wrapped to one cycle. With lengths 10, 0 and 20 the total
    // is 31; after 700 ms the count is 42, which wraps to 11. Taking off 10 and then 1 leaves 0,
    // so frame 2 is shown.
    uint32_t t = ((SDL_GetTicks() - g_anim_start) * 60 / 1000) % total;
    int index = 0;
    for (const auto& f : g_anim_cursor->frames) {
      uint32_t len = f.jiffies ? f.jiffies : 1;
      if (t < len) break;
      t -= len;
      ++index;
    }
    if (index != g_anim_frame) {
      g_anim_frame = index;
      SetNativeFrame(g_anim_cursor->frames[size_t(index)]);
    }
  }
}

void WarpPointer(int32_t x, int32_t y) {
  SDL_Window* window = static_cast<SDL_Window*>(sdl::NativeWindow());
  if (!window) return;
  int wx = x, wy = y;
  if (SDL_Renderer* renderer = SDL_GetRenderer(window)) {
    // Turns engine coordinates into window ones when the renderer scales its output: with a
    // logical size of 800 x 600 in a 1600 x 1200 window, (400, 300) becomes (800, 600). Without a
    // renderer they are used as they are.
    SDL_RenderLogicalToWindow(renderer, float(x), float(y), &wx, &wy);
  }
  SDL_WarpMouseInWindow(window, wx, wy);
}

// Makes this the current cursor; null hides the pointer. The image is kept by address for the
// animation, so it must not move while it is in use. An image with neither the arrow flag nor
// frames leaves the previous shape and shows it.
void Apply(CursorImage* cursor) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  // Cleared before any branch, so that Sample cannot put a frame of the old animation over a
  // hidden pointer or the system arrow.
  g_anim_cursor = nullptr;
  g_anim_frame = -1;
  if (!cursor) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  if (cursor->system_arrow) {
    if (!cursor->native_arrow) cursor->native_arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (cursor->native_arrow) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor->native_arrow));
  } else if (!cursor->frames.empty()) {
    SetNativeFrame(cursor->frames[0]);
    g_anim_cursor = cursor;
    g_anim_frame = 0;
    g_anim_start = SDL_GetTicks();
  }
  SDL_ShowCursor(SDL_ENABLE);
}

// Called from the destructor. The native pointers are not reset, so the image must not be used for
// drawing afterwards.
void FreeNative(CursorImage* cursor) {
  // Comes before the video check, because the borrowed pointer has to go even when SDL is already
  // down. SDL frees its cursors when video quits, so nothing is left to free in that case.
  if (g_anim_cursor == cursor) g_anim_cursor = nullptr;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  for (auto& f : cursor->frames)
    if (f.native) SDL_FreeCursor(static_cast<SDL_Cursor*>(f.native));
  if (cursor->native_arrow) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor->native_arrow));
}

}  // namespace sdl_input
}  // namespace kv::platform
