// Raw input as the engine sees it: the devices' state in engine key codes
// (0-351), latched between polls, the pointer in logical 800 x 600
// coordinates, the wheel, two joysticks, and the colour cursors.
// The SDL event translation and the headless scripted input both feed it.
#pragma once
#include <cstdint>
#include <memory>

namespace kv::platform {

constexpr int kKeyCodeCount = 352;

// Key code layout (keyboard codes are the set-1 scan codes the game's key
// tables use).
constexpr int kCodeMouseRxNeg = 0x104;
constexpr int kCodeMouseRxPos = 0x105;
constexpr int kCodeWheelForward = 0x106;
constexpr int kCodeWheelBackward = 0x107;
constexpr int kCodeMouseLeft = 0x110;    // then right, middle, X1, X2
constexpr int kCodeJoystick0 = 0x120;
constexpr int kCodeJoystick1 = 0x140;
constexpr int kCodesPerJoystick = 0x20;
constexpr int kJoystickButtonOffset = 16;

constexpr int kMouseButtonCount = 5;
enum MouseButton { kMouseLeft = 0, kMouseRight, kMouseMiddle, kMouseX1, kMouseX2 };

// One wheel step in wheel-delta units (as window messages count them).
constexpr int kWheelDelta = 120;

// Joystick axes, values 0-65535 (rest at the middle).
enum JoyAxis { kJoyAxisX = 0, kJoyAxisY, kJoyAxisZ, kJoyAxisRz, kJoyAxisCount };
constexpr int kJoystickCount = 2;
constexpr int kJoystickButtons = 16;

struct RawJoystick {
  bool present;
  uint16_t axis[kJoyAxisCount];
  uint32_t buttons;  // bit k: button k down now or pressed since the last poll
};

// What one poll hands to the engine. Keyboard codes 1-255 and the mouse
// buttons have `down` (held now) and the latched `pressed` / `released`
// (went down / up at least once since the previous poll), so a press and
// release between two polls is not lost.
struct RawInput {
  uint8_t down[kKeyCodeCount];
  uint8_t pressed[kKeyCodeCount];
  uint8_t released[kKeyCodeCount];
  int32_t wheel;           // wheel-delta units since the last poll, + away from the user
  bool wheel_forward;      // a wheel event with a positive delta came since the last poll
  bool wheel_backward;     // ... and one with a negative delta
  int32_t pointer_x;       // logical screen coordinates
  int32_t pointer_y;
  bool pointer_inside;     // over the window's client area
  bool focused;            // the window is the active one
  RawJoystick joystick[kJoystickCount];
  uint32_t joystick_generation;  // changes whenever a joystick comes or goes
};

// ---- feeding (SDL translation, headless script, tests) -------------------
void RawKeyEvent(int code, bool down);            // codes 1-255
void RawMouseButtonEvent(int button, bool down);  // MouseButton
void RawPointerMove(int32_t x, int32_t y);        // logical coordinates
void RawPointerInside(bool inside);
void RawWheel(int32_t delta);                     // wheel-delta units
void RawFocus(bool focused);
void RawJoystickConnect(int joy, bool present);
void RawJoystickAxis(int joy, int axis, uint16_t value);
void RawJoystickButton(int joy, int button, bool down);
// Forgets every key and button held (for example when the window loses
// focus and the system will not tell us about the releases).
void RawReleaseAll();

// ---- reading --------------------------------------------------------------
// Fills `out` and clears the latches and the wheel. On the headless
// backend this first delivers the scripted events of this logic frame and
// counts the frame; on SDL it samples the joysticks.
void TakeRawInput(RawInput* out);

// Like GetAsyncKeyState with test bits: 0x8000 asks "down now", 0x0001
// "went down since the previous query of this code" (the query clears
// that latch). Codes 1-255 and the mouse buttons 0x110-0x114.
bool AsyncKeyState(int code, uint32_t test_bits);

// Moves the system pointer to a logical screen position.
void WarpPointerTo(int32_t x, int32_t y);

// Puts the raw input state back to its start (tests, start-up).
void ResetRawInput();

// ---- cursors --------------------------------------------------------------
// A colour cursor of one or more frames (an animated cursor shows them in
// turn, each for its number of 1/60 s jiffies), or the system arrow.
struct CursorFrameImage {
  const uint32_t* bgra;  // width x height pixels B,G,R,A, rows top-down
  int32_t width, height;
  int32_t hot_x, hot_y;
  uint32_t jiffies;
};
struct CursorImage;
using CursorHandle = std::shared_ptr<CursorImage>;
// Null when there are no frames or a frame is empty.
CursorHandle CreateColourCursor(const CursorFrameImage* frames, int count);
CursorHandle SystemArrowCursor();
// Shows `cursor`, or hides the system cursor when null.
void ApplyCursor(const CursorHandle& cursor);
// The cursor applied last (null when hidden); for tests.
CursorHandle AppliedCursor();
bool CursorIsSystemArrow(const CursorHandle& cursor);
int CursorFrameCount(const CursorHandle& cursor);
// Frame `index` of a colour cursor (pixels stay owned by the cursor);
// false for the arrow or an index out of range.
bool CursorFrame(const CursorHandle& cursor, int index, CursorFrameImage* out);

}  // namespace kv::platform
