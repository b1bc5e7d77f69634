// Raw input state shared by both backends: held keys, the latches that
// keep a press and release between two polls, pointer, wheel, joysticks,
// asynchronous key queries and the cursors.
#include "platform/input.h"

#include <cstring>

#include "platform/headless/headless_input.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_input.h"

namespace kv::platform {
namespace {

// The feeders and both readers share one instance. `down` follows the events live, `pressed` and
// `released` last until TakeRawInput copies them, and `async_pressed` lasts until AsyncKeyState
// asks for that code, so neither reader uses up the other's latches.
struct RawState {
  uint8_t down[kKeyCodeCount];
  uint8_t pressed[kKeyCodeCount];
  uint8_t released[kKeyCodeCount];
  uint8_t async_pressed[kKeyCodeCount];
  int32_t wheel;
  bool wheel_forward, wheel_backward;
  int32_t x, y;
  bool inside;
  bool focused;
  RawJoystick joy[kJoystickCount];
  uint32_t joy_held[kJoystickCount];     // buttons held now
  uint32_t joy_pressed[kJoystickCount];  // buttons that went down since the last poll
  uint32_t joy_generation;
};

RawState g_raw;
CursorHandle g_applied;

bool ValidCode(int code) { return code > 0 && code < kKeyCodeCount; }

void SetCode(int code, bool down) {
  if (!ValidCode(code)) return;
  if (down) {
    // Only an up-to-down change arms the query latch, so repeated down events for a held key count
    // once. The test has to come before `down` is set.
    if (!g_raw.down[code]) g_raw.async_pressed[code] = 1;
    g_raw.down[code] = 0x80;
    g_raw.pressed[code] = 0x80;
  } else {
    // `pressed` is left alone here: a tap between two polls then shows as `down` 0 with both
    // latches set.
    g_raw.down[code] = 0;
    g_raw.released[code] = 0x80;
  }
}

void ResetJoystick(int j) {
  g_raw.joy[j].present = false;
  // 0x8000 is the middle of the 0-65535 range; a zeroed axis would read as pushed fully to one
  // end.
  for (uint16_t& a : g_raw.joy[j].axis) a = 0x8000;
  g_raw.joy[j].buttons = 0;
  g_raw.joy_held[j] = 0;
  g_raw.joy_pressed[j] = 0;
}

}  // namespace

void ResetRawInput() {
  std::memset(&g_raw, 0, sizeof g_raw);
  for (int j = 0; j < kJoystickCount; ++j) ResetJoystick(j);
  g_raw.inside = true;
  g_raw.focused = true;
  g_raw.x = 400;
  g_raw.y = 300;
  g_applied.reset();
}

namespace {
// Runs during static initialisation, after g_raw and g_applied, which are defined earlier in this
// file, so the pointer and the axes have their rest values before main.
struct Init {
  Init() { ResetRawInput(); }
} g_init;
}  // namespace

void RawKeyEvent(int code, bool down) {
  if (code < 1 || code > 0xFF) return;
  SetCode(code, down);
}

void RawMouseButtonEvent(int button, bool down) {
  if (button < 0 || button >= kMouseButtonCount) return;
  SetCode(kCodeMouseLeft + button, down);
}

void RawPointerMove(int32_t x, int32_t y) {
  g_raw.x = x;
  g_raw.y = y;
}

void RawPointerInside(bool inside) { g_raw.inside = inside; }

void RawWheel(int32_t delta) {
  // Saturate rather than wrap on absurd input.
  int64_t sum = int64_t(g_raw.wheel) + delta;
  if (sum > INT32_MAX) sum = INT32_MAX;
  if (sum < INT32_MIN) sum = INT32_MIN;
  g_raw.wheel = int32_t(sum);
  // The flags record direction separately from the sum: +120 and then -120 between two polls leave
  // the wheel at 0 but both flags true.
  if (delta > 0) g_raw.wheel_forward = true;
  if (delta < 0) g_raw.wheel_backward = true;
}

void RawFocus(bool focused) { g_raw.focused = focused; }

void RawJoystickConnect(int joy, bool present) {
  if (joy < 0 || joy >= kJoystickCount) return;
  // A repeated report of the same state must not reset the axes and buttons or raise the
  // generation.
  if (g_raw.joy[joy].present == present) return;
  ResetJoystick(joy);
  g_raw.joy[joy].present = present;
  ++g_raw.joy_generation;
}

void RawJoystickAxis(int joy, int axis, uint16_t value) {
  if (joy < 0 || joy >= kJoystickCount || axis < 0 || axis >= kJoyAxisCount) return;
  g_raw.joy[joy].axis[axis] = value;
}

void RawJoystickButton(int joy, int button, bool down) {
  if (joy < 0 || joy >= kJoystickCount || button < 0 || button >= kJoystickButtons) return;
  uint32_t bit = 1u << button;
  if (down) {
    g_raw.joy_held[joy] |= bit;
    g_raw.joy_pressed[joy] |= bit;
  } else {
    g_raw.joy_held[joy] &= ~bit;
  }
}

void RawReleaseAll() {
  // Going through SetCode sets the `released` latch for each held code, so the next poll sees the
  // releases. joy_pressed stays, so a button press not yet polled is still reported once.
  for (int code = 1; code < kKeyCodeCount; ++code)
    if (g_raw.down[code]) SetCode(code, false);
  for (int j = 0; j < kJoystickCount; ++j) g_raw.joy_held[j] = 0;
}

void TakeRawInput(RawInput* out) {
  if (CurrentBackend() == Backend::Headless)
    HeadlessInputBeforePoll();
  else
    sdl_input::Sample();
  std::memcpy(out->down, g_raw.down, sizeof out->down);
  std::memcpy(out->pressed, g_raw.pressed, sizeof out->pressed);
  std::memcpy(out->released, g_raw.released, sizeof out->released);
  out->wheel = g_raw.wheel;
  out->wheel_forward = g_raw.wheel_forward;
  out->wheel_backward = g_raw.wheel_backward;
  out->pointer_x = g_raw.x;
  out->pointer_y = g_raw.y;
  out->pointer_inside = g_raw.inside;
  out->focused = g_raw.focused;
  for (int j = 0; j < kJoystickCount; ++j) {
    out->joystick[j] = g_raw.joy[j];
    // Button 3 pressed and let go between polls has no held bit but the pressed bit 0x8; this poll
    // reports 0x8, the next one 0.
    out->joystick[j].buttons = g_raw.joy_held[j] | g_raw.joy_pressed[j];
  }
  out->joystick_generation = g_raw.joy_generation;
  // Cleared only after the copy above, or presses would be lost. async_pressed is not touched.
  std::memset(g_raw.pressed, 0, sizeof g_raw.pressed);
  std::memset(g_raw.released, 0, sizeof g_raw.released);
  g_raw.wheel = 0;
  g_raw.wheel_forward = g_raw.wheel_backward = false;
  for (int j = 0; j < kJoystickCount; ++j) g_raw.joy_pressed[j] = 0;
}

bool AsyncKeyState(int code, uint32_t test_bits) {
  if (!ValidCode(code)) return false;
  bool held = (test_bits & 0x8000) && g_raw.down[code];
  bool since = (test_bits & 0x0001) && g_raw.async_pressed[code];
  // Dropped whatever test_bits asked: a query with only 0x8000 also uses up an earlier press.
  g_raw.async_pressed[code] = 0;
  return held || since;
}

void WarpPointerTo(int32_t x, int32_t y) {
  if (CurrentBackend() == Backend::Sdl) sdl_input::WarpPointer(x, y);
  g_raw.x = x;
  g_raw.y = y;
}

// ---- cursors ---------------------------------------------------------------

CursorHandle CreateColourCursor(const CursorFrameImage* frames, int count) {
  if (!frames || count <= 0) return nullptr;
  auto cursor = std::make_shared<CursorImage>();
  for (int i = 0; i < count; ++i) {
    const CursorFrameImage& f = frames[i];
    if (!f.bgra || f.width <= 0 || f.height <= 0 || f.width > 1024 || f.height > 1024)
      return nullptr;
    CursorImage::Frame frame;
    // The pixels are copied, so the caller may free its own afterwards.
    frame.bgra.assign(f.bgra, f.bgra + size_t(f.width) * size_t(f.height));
    frame.width = f.width;
    frame.height = f.height;
    // The hot spot is held inside the image: at width 32, 40 becomes 31 and -5 becomes 0.
    frame.hot_x = f.hot_x < 0 ? 0 : (f.hot_x >= f.width ? f.width - 1 : f.hot_x);
    frame.hot_y = f.hot_y < 0 ? 0 : (f.hot_y >= f.height ? f.height - 1 : f.hot_y);
    frame.jiffies = f.jiffies;
    cursor->frames.push_back(std::move(frame));
  }
  return cursor;
}

CursorHandle SystemArrowCursor() {
  static CursorHandle arrow = [] {
    auto c = std::make_shared<CursorImage>();
    c->system_arrow = true;
    return c;
  }();
  return arrow;
}

void ApplyCursor(const CursorHandle& cursor) {
  // Keeps the image alive, since sdl_input::Apply gets only a raw pointer.
  g_applied = cursor;
  if (CurrentBackend() == Backend::Sdl) sdl_input::Apply(cursor.get());
}

CursorHandle AppliedCursor() { return g_applied; }

bool CursorIsSystemArrow(const CursorHandle& cursor) { return cursor && cursor->system_arrow; }

int CursorFrameCount(const CursorHandle& cursor) {
  return cursor ? int(cursor->frames.size()) : 0;
}

bool CursorFrame(const CursorHandle& cursor, int index, CursorFrameImage* out) {
  // The system arrow is made without frames, so every index fails here.
  if (!cursor || index < 0 || index >= int(cursor->frames.size())) return false;
  const CursorImage::Frame& f = cursor->frames[size_t(index)];
  *out = {f.bgra.data(), f.width, f.height, f.hot_x, f.hot_y, f.jiffies};
  return true;
}

}  // namespace kv::platform
