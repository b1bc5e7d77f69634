// Input: the key state arrays filled once per logic frame from the
// devices, the 32 logical actions with key repeat, the run-mode keys, the
// pointer and cursor, and the input keyword handlers.
#pragma once
#include <cstdint>

namespace kv {

// ---- key state arrays (devices and polling) -------------------------------
constexpr int kKeyCodes = 352;  // key codes 0-351
struct KeyStateArrayRecord {
  uint8_t current[kKeyCodes];   // 0x80: down now
  uint8_t previous[kKeyCodes];  // 0x80: down in the previous frame
  uint8_t pressed[kKeyCodes];   // 0x80: went down this frame
  uint8_t released[kKeyCodes];  // 0x80: went up this frame
};
extern KeyStateArrayRecord KeyStateArrays;

// Mouse button mask: bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
extern uint32_t MouseButtonMask;

struct PointPos {
  int32_t x, y;
};
// The pointer in client coordinates (logical screen), from the last poll.
extern PointPos PointerPos;

struct PointerClipRecord {
  int32_t x, y, width, height;
  int32_t on;
};
extern PointerClipRecord PointerClip;

// Joystick thresholds per joystick: X low, X high, Y low, Y high, Z low,
// Z high, R low, R high (axis values 0-65535).
extern uint16_t JoyThresholds[2][8];

// The device switches: keyboard, mouse, joysticks (all 1).
extern int32_t InputUseSwitches[3];

int InputInit();
int InputRelease();
int InputRebind();
int InputAcquire(int32_t on);
int InitKeyboardDevice();
int InitMouseDevice();
int InitJoysticks();
int ReleaseKeyboardDevice();
int ReleaseMouseDevice();
int ReleaseJoysticks();
void RollKeyStates();
void InputPoll();
// With a rectangle stores it and the switch; with null only the switch.
void SetCursorClip(const PointerClipRecord* rect, int32_t on);
void SetPointerPos(int32_t x, int32_t y);

struct PointerInfoRecord {
  uint32_t buttons;
  int32_t client_x, client_y;
  int32_t screen_x, screen_y;
};
extern PointerInfoRecord PointerInfo;
void GetPointerInfo(PointerInfoRecord* out);

// ---- logical actions and key repeat ----------------------------------------
using ActionMask = uint32_t;

constexpr int kActionCount = 32;
constexpr int kBindingCodes = 8;
// Per action up to 8 key codes, ended by 0.
extern const uint16_t KeyBindingTable[kActionCount][kBindingCodes];

struct KeyStateWordRecord {
  ActionMask down, pressed, released, repeat1, repeat2;  // after the exclusions
  ActionMask raw_down, raw_repeat1, raw_pressed, raw_released, raw_repeat2;  // before
  uint32_t mouse_pressed, mouse_released, mouse_down, mouse_repeat;  // button layout
};
extern KeyStateWordRecord KeyStateWords;

struct KeyRepeatChannel {
  int32_t delay;
  int32_t interval;
  uint32_t last;
};
extern KeyRepeatChannel KeyRepeat[3];

// The pointer of this frame (screen position in full screen, else the
// client position), logical 800 x 600 coordinates.
extern PointPos MousePosition;
inline PointPos& PointerPosition = MousePosition;

// The keyboard-driven pointer switch (KeyMouse; bit 31 the GUI controls).
extern int32_t KeyboardPointerSwitch;

void InputUpdate();
ActionMask ActionsHeld(int32_t set);
ActionMask ActionsPressed(int32_t set);
ActionMask ActionsReleased(int32_t set);
ActionMask ActionsAsyncHeld(int32_t set, ActionMask actions, uint32_t test_bits);
void ResetKeyRepeat();
// Zeroes the masked group (down, pressed, released, both repeats, the four
// mouse words) and/or the unmasked group. The repeat channels stay.
void ClearKeyStates(int32_t masked, int32_t unmasked);

// The GUI controls' copy of the input that KeyReset refreshes (read by
// the GUI control sets): key arrays, mouse words and the five words.
struct GuiInputCopyRecord {
  uint8_t current[kKeyCodes];
  uint8_t pressed[kKeyCodes];
  uint8_t released[kKeyCodes];
  uint32_t mouse_pressed, mouse_released, mouse_down, mouse_repeat;
  ActionMask down, pressed_word, released_word, repeat1, repeat2;
};
extern GuiInputCopyRecord GuiInputCopy;
extern int32_t GuiInputHold;

// ---- pointer, cursor and input commands --------------------------------------
struct PointerFrameRecord {
  int32_t duration;
  int32_t step;  // next frame = this frame + step + 1
  int32_t x, y, width, height;  // in surface 998
  int32_t hot_x, hot_y;
};
constexpr int kPointerIds = 8;
constexpr int kPointerFrames = 16;
extern PointerFrameRecord PointerFrame[kPointerIds][kPointerFrames];
extern int32_t PointerIdTable[kPointerIds];

constexpr int kCursorNameSize = 260;
struct CursorStateRecord {
  bool loaded;                    // a Windows-style cursor is in use
  char file_name[kCursorNameSize];
  int32_t visibility_mode;
  int32_t forced_visible;
  int32_t last_shown;
  int32_t last_over_frame;
};
extern CursorStateRecord CursorState;

// Loads a cursor file (cp932 name, from "Cursor\" as needed). Null or
// empty: no cursor.
void LoadCursorFile(const char* name);
void RefreshCursor(int32_t force);
int WarpPointer(int32_t x, int32_t y);
// What the visible cursor is for the pointer pass: true while a Windows
// cursor is loaded (the software pointer then is not drawn).
bool CursorLoaded();

// KeyJump, KeyStsGet, KeyStsSet, KeyMouse, KeyReset, Mouse, MPos, MClip,
// MouseReset, CurCtrl.
void RegisterInputHandlers();

// Back to the start state (tests): arrays, words, repeat, pointer, and
// (ResetCursorState) the cursor and pointer frames.
void ResetInputState();
void ResetCursorState();

}  // namespace kv
