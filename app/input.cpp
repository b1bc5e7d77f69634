// Devices and polling, logical actions, key repeat, the run-mode keys and
// the keyboard-driven pointer.
#include "app/input.h"

#include <cstring>

#include "app/app.h"
#include "app/main_window.h"
#include "platform/input.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

KeyStateArrayRecord KeyStateArrays;
uint32_t MouseButtonMask;
PointPos PointerPos = {400, 300};
PointerClipRecord PointerClip;
uint16_t JoyThresholds[2][8];
int32_t InputUseSwitches[3] = {1, 1, 1};
PointerInfoRecord PointerInfo;
KeyStateWordRecord KeyStateWords;
KeyRepeatChannel KeyRepeat[3];
PointPos MousePosition = {400, 300};
int32_t KeyboardPointerSwitch;

// clang-format off
const uint16_t KeyBindingTable[kActionCount][kBindingCodes] = {
    {0xCB, 0x4B, 0x120},                          // 0 left
    {0xCD, 0x4D, 0x121},                          // 1 right
    {0xC8, 0x48, 0x122},                          // 2 up
    {0xD0, 0x50, 0x123},                          // 3 down
    {0x1C, 0x9C, 0x39, 0x130, 0x110, 0x2C},       // 4 OK
    {0x52, 0x131, 0x111, 0x2D},                   // 5 cancel
    {0x3B, 0x138},                                // 6
    {0x01, 0x139},                                // 7
    {0x1C, 0x9C, 0x39, 0x130, 0x110, 0x2C},       // 8
    {0x01, 0x52, 0x131, 0x111, 0x2D},             // 9
    {0x132, 0x2E},                                // 10
    {0x133, 0x1E},                                // 11
    {0x113, 0xB5, 0xD2, 0x134, 0x1F},             // 12
    {0x115, 0x4A, 0xD3, 0x135, 0x20},             // 13
    {0x114, 0x37, 0xC7, 0x136, 0x11},             // 14
    {0x112, 0x4E, 0xCF, 0x137, 0x12},             // 15
    {0x110},                                      // 16
    {0x111},                                      // 17
    {0x3C}, {0x32}, {}, {},                       // 18 F2, 19 M, 20-21
    {0x11, 0x1D, 0x9D},                           // 22
    {0x10, 0x2A, 0x36},                           // 23
    {0xD3},                                       // 24
    {0x0E},                                       // 25
    {0x112, 0x0F, 0x137},                         // 26
    {0x1C, 0x9C},                                 // 27
    {0x01},                                       // 28
    {},                                           // 29
    {0x106, 0xC9, 0x132},                         // 30 wheel forward
    {0x107, 0xD1, 0x133},                         // 31 wheel backward
};
// clang-format on

namespace {

constexpr int kRepeatDelay[3] = {41, 62, 41};
constexpr int kRepeatInterval[3] = {6, 20, 6};

// Keyboard codes that have a virtual key of their own: the targets of the
// virtual-key table plus the side-specific Shift, Ctrl and Alt keys.
// Codes without one never count as held for the asynchronous test.
constexpr uint8_t kVirtualKeyCodes[] = {
    0x95, 0x0E, 0x0F, 0x1C, 0x2A, 0x1D, 0x38, 0x3A, 0x70, 0x94, 0x01, 0x7B, 0x39, 0xC9,
    0xD1, 0xCF, 0xC7, 0xCB, 0xC8, 0xCD, 0xD0, 0xB7, 0xD2, 0xD3, 0x0B, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23,
    0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F,
    0x11, 0x2D, 0x15, 0x2C, 0xDB, 0xDC, 0xDD, 0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D,
    0x47, 0x48, 0x49, 0x37, 0x4E, 0xB3, 0x4A, 0x53, 0xB5, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x64, 0x65, 0x66, 0x45, 0x46, 0x8D, 0x36,
    0x9D, 0xB8, 0x92, 0x27, 0x33, 0x0C, 0x34, 0x35, 0x91, 0x1A, 0x7D, 0x1B, 0x90, 0x93,
    0x2B,
};

bool HasVirtualKey(int code) {
  if (code >= 0x110 && code <= 0x114) return true;  // the mouse buttons
  for (uint8_t c : kVirtualKeyCodes)
    if (c == code) return true;
  return false;
}

bool g_keyboard_device = false;
bool g_mouse_device = false;
bool g_joystick_devices = false;
uint32_t g_joy_generation = 0;

bool FullScreen() { return FullScreenMode != 0; }

bool OutsideScreen(const PointPos& p) { return p.x < 0 || p.x >= 800 || p.y < 0 || p.y >= 600; }

uint32_t PackMouse(const uint8_t* bytes) {
  uint32_t mask = 0;
  for (int b = 0; b < 5; ++b)
    if (bytes[0x110 + b] & 0x80) mask |= 1u << b;
  return mask;
}

// pressed/released of [first, last] from current and previous.
void DeriveEdges(int first, int last) {
  KeyStateArrayRecord& k = KeyStateArrays;
  for (int c = first; c <= last; ++c) {
    k.pressed[c] |= (k.current[c] & ~k.previous[c]) & 0x80;
    k.released[c] |= (k.previous[c] & ~k.current[c]) & 0x80;
  }
}

void SetMotionCode(int code) {
  KeyStateArrayRecord& k = KeyStateArrays;
  k.current[code] = 0x80;
  if (!k.previous[code]) k.pressed[code] = 0x80;
}

void ReadJoystick(int j, const platform::RawJoystick& joy) {
  KeyStateArrayRecord& k = KeyStateArrays;
  const int base = j == 0 ? platform::kCodeJoystick0 : platform::kCodeJoystick1;
  const uint16_t* t = JoyThresholds[j];
  auto set = [&](int offset, bool on) {
    if (on) k.current[base + offset] = 0x80;
  };
  set(0, joy.axis[platform::kJoyAxisX] < t[0]);
  set(1, joy.axis[platform::kJoyAxisX] > t[1]);
  set(2, joy.axis[platform::kJoyAxisY] < t[2]);
  set(3, joy.axis[platform::kJoyAxisY] > t[3]);
  set(4, joy.axis[platform::kJoyAxisRz] < t[6]);
  set(5, joy.axis[platform::kJoyAxisRz] > t[7]);
  set(6, joy.axis[platform::kJoyAxisZ] < t[4]);
  set(7, joy.axis[platform::kJoyAxisZ] > t[5]);
  for (int b = 0; b < platform::kJoystickButtons; ++b)
    set(platform::kJoystickButtonOffset + b, (joy.buttons >> b) & 1);
}

void ResetThresholds() {
  for (auto& joy : JoyThresholds)
    for (int i = 0; i < 8; ++i) joy[i] = (i & 1) ? 0xC000 : 0x4000;
}

ActionMask ActionsFrom(const uint8_t* bytes) {
  ActionMask mask = 0;
  for (int a = 0; a < kActionCount; ++a)
    for (int i = 0; i < kBindingCodes && KeyBindingTable[a][i]; ++i)
      if (bytes[KeyBindingTable[a][i]] & 0x80) {
        mask |= 1u << a;
        break;
      }
  return mask;
}

void ApplySkipOptions(uint32_t option) {
  if (option & 0x10000) {
    SetStateBits(kStateStopUnreadA | kStateStopUnreadB, 2);
  } else if (option & 0x20000) {
    SetStateBits(kStateStopUnreadA, 1);
    SetStateBits(kStateStopUnreadB, 2);
  } else if (option & 0x40000) {
    SetStateBits(kStateStopUnreadA, 2);
    SetStateBits(kStateStopUnreadB, 1);
  }
  if (option & 0x100000) SetStateBits(kStateStopAtChoice, 2);
  else if (option & 0x200000) SetStateBits(kStateStopAtChoice, 1);
}

void RunModeKeys(ActionMask async_held) {
  const uint32_t s = EngineStateWord;
  const MessageKeyMaskSet& m = MessageKeyMasks;
  const uint32_t w = m.switch_word;
  const ActionMask d = KeyStateWords.down;
  const ActionMask r = KeyStateWords.released;
  const bool usable = ((CursorHideWord >> 16) & 0xFF) == 0 && MessageHideState.Hidden == 0;
  const bool reg150_zero = RegGetInt(150) == 0;
  auto bit = [s](int n) { return ((s >> n) & 1) != 0; };
  auto wbit = [w](int n) { return ((w >> n) & 1) != 0; };
  const ActionMask dr = d | r;

  [&] {
    // 1. The skip stop key, unless a skip or auto key is acting too.
    if (bit(10) && !bit(12) && wbit(3) && reg150_zero && !bit(3) && (async_held & m.skip_stop)) {
      bool toggle = bit(8) && !bit(9) && !bit(2) && wbit(2) && usable &&
                    (dr & (m.skip_toggle_a | m.skip_toggle_b | m.skip_toggle_c));
      bool autokey = bit(24) && !bit(25) && bit(26) && wbit(6) && usable && (dr & m.auto_key);
      if (!toggle && !autokey) {
        SetStateBits(kStateSkipEndAtPage, 1);
        return;
      }
    }
    // 2. Hold-to-skip starts.
    if (bit(8) && !bit(9) && !bit(10) && !bit(2) && wbit(2) && usable && (d & m.hold_skip)) {
      SetStateBits(kStateSkip2 | kStateSkip2Fast, 2);
      ApplySkipOptions(m.option_hold);
      SetStateBits(kStateHoldSkip, 1);
      SetStateBits(kStateSkip, 1);
      return;
    }
    // 3. Hold-to-skip ends.
    if (bit(8) && !bit(9) && bit(2) && wbit(2) && usable && !(d & m.hold_skip)) {
      SetStateBits(kStateHoldSkip, 2);
      SetStateBits(kStateSkipEndAtPage, 1);
      return;
    }
    // 4. The skip toggles.
    if (bit(8) && !bit(9) && !bit(10) && wbit(2) && usable) {
      uint32_t option = 0;
      bool hit = true;
      if (r & m.skip_toggle_a) option = m.option_a;
      else if (r & m.skip_toggle_b) option = m.option_b;
      else if (r & m.skip_toggle_c) option = m.option_c;
      else hit = false;
      if (hit) {
        SetStateBits(kStateSkip2 | kStateSkip2Fast, 2);
        ApplySkipOptions(option);
        SetStateBits(kStateSkip, 1);
        return;
      }
    }
    // 5. The auto stop key.
    if (bit(26) && !bit(28) && wbit(7) && reg150_zero && !bit(2) && !bit(3) &&
        (async_held & m.auto_stop)) {
      SetStateBits(kStateSkip2EndAtPage, 1);
      return;
    }
    // 6. The auto key: stops a running skip, else starts the auto mode.
    if (bit(24) && !bit(26) && wbit(6) && usable && (r & m.auto_key)) {
      if (bit(11)) SetStateBits(kStateSkip | kStateSkipFast, 2);
      else SetStateBits(kStateSkip2, 1);
      return;
    }
  }();

  // 7. Bit 3 lasts while every enabled group still has a key held.
  if (EngineStateWord & kStateStartKeyDown) {
    bool held = true;
    if (wbit(2))
      held = held && (async_held & m.skip_toggle_a) && (async_held & m.skip_toggle_b) &&
             (async_held & m.skip_toggle_c);
    if (wbit(6)) held = held && (async_held & m.auto_key);
    if (wbit(3)) held = held && (async_held & m.skip_stop);
    if (wbit(7)) held = held && (async_held & m.auto_stop);
    // Cleared directly: SetStateBits would set it again while a mode runs,
    // and the stop keys, which wait for it to clear, would never act.
    if (!held) EngineStateWord &= ~uint32_t(kStateStartKeyDown);
  }
}

uint32_t RunRepeat(KeyRepeatChannel& ch, uint32_t down, int channel) {
  uint32_t r = 0;
  ch.delay -= 1;
  if (down != ch.last) {
    r = down;
    ch.delay = kRepeatDelay[channel];
  } else if (ch.delay <= 0) {
    ch.interval -= 1;
    if (ch.interval <= 0) {
      r = down;
      ch.interval = kRepeatInterval[channel];
    }
    ch.delay += 1;
  }
  ch.last = down;
  return r;
}

void KeyboardPointer() {
  if (KeyboardPointerSwitch == 0) return;
  const uint8_t* cur = KeyStateArrays.current;
  int step = 12;
  // Actions 14 and 15 count as they stand after the exclusions.
  if ((KeyStateWords.down & (1u << 14)) || cur[0x10] || cur[0x2A] || cur[0x36]) step = 4;
  if ((KeyStateWords.down & (1u << 15)) || cur[0x11] || cur[0x1D] || cur[0x9D]) step = 36;
  const ActionMask rep = KeyStateWords.repeat1;
  int32_t x = MousePosition.x, y = MousePosition.y;
  const int32_t max_x = DesktopWidth - 1, max_y = DesktopHeight - 1;
  if (rep & 1) x = x - step < 0 ? 0 : x - step;
  if (rep & 4) y = y - step < 0 ? 0 : y - step;
  if (rep & 2) x = x + step > max_x ? max_x : x + step;
  if (rep & 8) y = y + step > max_y ? max_y : y + step;
  if (x != MousePosition.x || y != MousePosition.y) SetPointerPos(x, y);
}

}  // namespace

// ---- devices and polling ---------------------------------------------------

int InputInit() {
  ResetThresholds();
  InputRebind();
  std::memset(KeyStateArrays.current, 0, sizeof KeyStateArrays.current);
  RollKeyStates();
  return 1;
}

int InputRelease() {
  ReleaseJoysticks();
  ReleaseMouseDevice();
  ReleaseKeyboardDevice();
  return 1;
}

int InputRebind() {
  ReleaseJoysticks();
  ReleaseMouseDevice();
  ReleaseKeyboardDevice();
  InitKeyboardDevice();
  InitMouseDevice();
  InitJoysticks();
  std::memset(KeyStateArrays.current, 0, sizeof KeyStateArrays.current);
  RollKeyStates();
  return 1;
}

// The devices are read only while the window has the focus (the poll
// checks it), which is what acquiring in the foreground amounts to.
int InputAcquire(int32_t) { return 1; }

int InitKeyboardDevice() {
  g_keyboard_device = InputUseSwitches[0] != 0;
  ResetKeyRepeat();
  return 1;
}

int InitMouseDevice() {
  g_mouse_device = InputUseSwitches[1] != 0;
  return 1;
}

int InitJoysticks() {
  g_joystick_devices = InputUseSwitches[2] != 0;
  return 1;
}

int ReleaseKeyboardDevice() {
  g_keyboard_device = false;
  return 1;
}

int ReleaseMouseDevice() {
  g_mouse_device = false;
  return 1;
}

int ReleaseJoysticks() {
  g_joystick_devices = false;
  return 1;
}

void RollKeyStates() {
  KeyStateArrayRecord& k = KeyStateArrays;
  std::memcpy(k.previous, k.current, sizeof k.previous);
  std::memset(k.current, 0, sizeof k.current);
  std::memset(k.pressed, 0, sizeof k.pressed);
  std::memset(k.released, 0, sizeof k.released);
  MouseButtonMask = 0;
}

void InputPoll() {
  static platform::RawInput raw;
  platform::TakeRawInput(&raw);
  KeyStateArrayRecord& k = KeyStateArrays;

  // Keyboard: held keys and the latched edges; nothing while the window
  // is in the background.
  if (g_keyboard_device && raw.focused) {
    for (int c = 1; c < 0x100; ++c) {
      k.current[c] = raw.down[c];
      if (raw.pressed[c]) k.pressed[c] = 0x80;
      if (raw.released[c]) k.released[c] = 0x80;
    }
  } else if (!g_keyboard_device && raw.focused) {
    // Without the keyboard device only the keys that have a virtual key
    // are seen, as held or not; the edges come from the previous frame.
    for (uint8_t c : kVirtualKeyCodes) {
      k.current[c] |= raw.down[c] & 0x80;
      k.pressed[c] |= (k.current[c] & ~k.previous[c]) & 0x80;
      k.released[c] |= (k.previous[c] & ~k.current[c]) & 0x80;
    }
  }

  // The mouse device gives nothing while the window is in the background:
  // no buttons, no wheel, not even the button edges. Without the device
  // the wheel still counts and the buttons read as up.
  const bool mouse_read = !g_mouse_device || raw.focused;
  if (mouse_read) {
    // Buttons, only for the active window. A click that came and went
    // since the last poll counts as down for this frame.
    if (raw.focused) {
      for (int b = 0; b < platform::kMouseButtonCount; ++b) {
        int code = platform::kCodeMouseLeft + b;
        if ((raw.down[code] | raw.pressed[code]) & 0x80) MouseButtonMask |= 1u << b;
      }
    }
    for (int b = 0; b < platform::kMouseButtonCount; ++b)
      k.current[platform::kCodeMouseLeft + b] = ((MouseButtonMask >> b) & 1) ? 0x80 : 0;
    DeriveEdges(0x110, 0x11F);

    // Wheel: the device reports each wheel event, so steps both ways in
    // one frame set both codes; without it only the sum of the deltas the
    // window procedure collected counts.
    if (g_mouse_device) {
      if (raw.wheel_backward) SetMotionCode(platform::kCodeWheelBackward);
      if (raw.wheel_forward) SetMotionCode(platform::kCodeWheelForward);
    } else {
      const int64_t wheel = int64_t(raw.wheel) + WheelAccumulator;
      if (wheel < 0) SetMotionCode(platform::kCodeWheelBackward);
      if (wheel > 0) SetMotionCode(platform::kCodeWheelForward);
    }
  }
  WheelAccumulator = 0;

  // Position: a pointer that left the window reads as outside the screen.
  PointerPos.x = raw.pointer_x;
  PointerPos.y = raw.pointer_y;
  if (!raw.pointer_inside && !OutsideScreen(PointerPos)) PointerPos.x = PointerPos.x < 400 ? -1 : 800;
  if (FullScreen() && PointerClip.on) {
    int32_t x1 = PointerClip.x + PointerClip.width - 1;
    int32_t y1 = PointerClip.y + PointerClip.height - 1;
    if (PointerPos.x > x1) PointerPos.x = x1;
    if (PointerPos.x < PointerClip.x) PointerPos.x = PointerClip.x;
    if (PointerPos.y > y1) PointerPos.y = y1;
    if (PointerPos.y < PointerClip.y) PointerPos.y = PointerClip.y;
  }

  // Joysticks. When one came or went the set is opened afresh: their
  // codes are cleared and the new devices give their state, but no edges,
  // in this frame.
  if (g_joystick_devices) {
    const bool rescanned = raw.joystick_generation != g_joy_generation;
    if (rescanned) {
      g_joy_generation = raw.joystick_generation;
      for (int c = platform::kCodeJoystick0; c < kKeyCodes; ++c)
        k.current[c] = k.pressed[c] = k.released[c] = 0;
    }
    for (int j = 0; j < platform::kJoystickCount; ++j)
      if (raw.joystick[j].present) ReadJoystick(j, raw.joystick[j]);
    if (!rescanned) DeriveEdges(platform::kCodeJoystick0, kKeyCodes - 1);
  }

  k.current[0] = k.pressed[0] = k.released[0] = 0;
}

void SetCursorClip(const PointerClipRecord* rect, int32_t on) {
  if (rect) {
    PointerClip.x = rect->x;
    PointerClip.y = rect->y;
    PointerClip.width = rect->width;
    PointerClip.height = rect->height;
  }
  PointerClip.on = on;
}

void SetPointerPos(int32_t x, int32_t y) {
  if (FullScreen()) {
    PointerPos.x = x;
    PointerPos.y = y;
  }
  platform::WarpPointerTo(x, y);
}

void GetPointerInfo(PointerInfoRecord* out) {
  out->buttons = MouseButtonMask;
  out->client_x = PointerPos.x;
  out->client_y = PointerPos.y;
  out->screen_x = PointerPos.x;
  out->screen_y = PointerPos.y;
  if (!FullScreen() && platform::MainWindowExists()) {
    platform::WinRect outer = platform::MainWindowRect();
    platform::FrameSize frame = platform::WindowFrame(false);
    out->screen_x += outer.left + frame.left;
    out->screen_y += outer.top + frame.top;
  }
}

// ---- logical actions ------------------------------------------------------------

ActionMask ActionsHeld(int32_t) { return ActionsFrom(KeyStateArrays.current); }
ActionMask ActionsPressed(int32_t) { return ActionsFrom(KeyStateArrays.pressed); }
ActionMask ActionsReleased(int32_t) { return ActionsFrom(KeyStateArrays.released); }

ActionMask ActionsAsyncHeld(int32_t, ActionMask actions, uint32_t test_bits) {
  if (OutsideScreen(MousePosition)) return 0;
  const KeyStateArrayRecord& k = KeyStateArrays;
  ActionMask mask = 0;
  for (int a = 0; a < kActionCount; ++a) {
    if (!((actions >> a) & 1)) continue;
    for (int i = 0; i < kBindingCodes && KeyBindingTable[a][i]; ++i) {
      int code = KeyBindingTable[a][i];
      bool held;
      if ((code >= 0x104 && code <= 0x107) || (code >= 0x115 && code < kKeyCodes))
        held = ((k.pressed[code] | k.current[code]) & 0x80) != 0;
      else
        held = HasVirtualKey(code) && platform::AsyncKeyState(code, test_bits);
      if (held) {
        mask |= 1u << a;
        break;
      }
    }
  }
  return mask;
}

void ResetKeyRepeat() {
  for (int c = 0; c < 3; ++c) {
    KeyRepeat[c].delay = kRepeatDelay[c];
    KeyRepeat[c].interval = kRepeatInterval[c];
    KeyRepeat[c].last = 0;
  }
}

void ClearKeyStates(int32_t masked, int32_t unmasked) {
  KeyStateWordRecord& w = KeyStateWords;
  if (masked) {
    w.down = w.pressed = w.released = w.repeat1 = w.repeat2 = 0;
    w.mouse_pressed = w.mouse_released = w.mouse_down = w.mouse_repeat = 0;
  }
  if (unmasked) w.raw_down = w.raw_repeat1 = w.raw_pressed = w.raw_released = w.raw_repeat2 = 0;
}

void InputUpdate() {
  RollKeyStates();
  InputPoll();
  GetPointerInfo(&PointerInfo);

  KeyStateWordRecord& w = KeyStateWords;
  const KeyStateArrayRecord& k = KeyStateArrays;
  const ActionMask pressed = ActionsPressed(0);
  const ActionMask released = ActionsReleased(0);
  const ActionMask down = ActionsHeld(0) | pressed;
  w.mouse_pressed = PackMouse(k.pressed);
  w.mouse_released = PackMouse(k.released);
  w.mouse_down = w.mouse_pressed | PackMouse(k.current);

  const ActionMask repeat1 = RunRepeat(KeyRepeat[0], down, 0);
  const ActionMask repeat2 = RunRepeat(KeyRepeat[1], down, 1);

  // Channel 3 pulses the mouse buttons that are down, with no change test.
  KeyRepeatChannel& m = KeyRepeat[2];
  w.mouse_repeat = 0;
  m.delay -= 1;
  if (m.delay <= 0) {
    m.interval -= 1;
    if (m.interval <= 0) {
      w.mouse_repeat = w.mouse_down;
      m.interval = kRepeatInterval[2];
    }
    m.delay += 1;
  }

  w.raw_down = down;
  w.raw_repeat1 = repeat1;
  w.raw_pressed = pressed;
  w.raw_released = released;
  w.raw_repeat2 = repeat2;

  // Exclusions on the masked words: a direction, cancel, the auto key or
  // the wheel drops the fast/slow modifiers; OK or a modifier drops cancel.
  ActionMask words[5] = {down, pressed, released, repeat1, repeat2};
  auto any = [&](ActionMask mask) {
    for (ActionMask x : words)
      if (x & mask) return true;
    return false;
  };
  if (any(0xC000202Cu))
    for (ActionMask& x : words) x &= ~0xC000u;
  if (any(0xC010u))
    for (ActionMask& x : words) x &= ~0x20u;
  w.down = words[0];
  w.pressed = words[1];
  w.released = words[2];
  w.repeat1 = words[3];
  w.repeat2 = words[4];

  // MousePosition still holds last frame's pointer here, which is what the
  // asynchronous test looks at.
  const ActionMask async_held = ActionsAsyncHeld(0, 0xFFFFFFFFu, 0x8001);

  RunModeKeys(async_held);

  // The pointer of this frame.
  if (FullScreen()) {
    MousePosition.x = PointerInfo.screen_x;
    MousePosition.y = PointerInfo.screen_y;
  } else {
    MousePosition.x = PointerInfo.client_x;
    MousePosition.y = PointerInfo.client_y;
  }
  KeyboardPointer();
  if (OutsideScreen(MousePosition)) ClearKeyStates(1, 1);
}

void ResetInputState() {
  std::memset(&KeyStateArrays, 0, sizeof KeyStateArrays);
  MouseButtonMask = 0;
  PointerPos = {400, 300};
  PointerClip = {};
  ResetThresholds();
  InputUseSwitches[0] = InputUseSwitches[1] = InputUseSwitches[2] = 1;
  PointerInfo = {};
  KeyStateWords = {};
  ResetKeyRepeat();
  MousePosition = {400, 300};
  KeyboardPointerSwitch = 0;
  g_keyboard_device = g_mouse_device = g_joystick_devices = false;
  g_joy_generation = 0;
  std::memset(&GuiInputCopy, 0, sizeof GuiInputCopy);
  GuiInputHold = 0;
  ResetCursorState();
}

}  // namespace kv
