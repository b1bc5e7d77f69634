// The main window: creation, title, showing, placement, window/full-screen
// switch, and the message queue the main loop reads one message per turn.
// Both backends feed the queue: SDL from its events, headless from tests
// and the scripted input (PostWindowMessage).
#pragma once
#include <cstdint>

namespace kv::platform {

enum class WindowMsg : uint32_t {
  Destroy,
  Close,
  Move,            // the window moved
  Activate,        // wparam 1 activated, 0 deactivated
  ActivateApp,     // wparam 1 the program became active, 0 inactive
  Paint,           // rect: the area to repaint
  SetCursor,
  SysKeyDown,      // wparam: kVkReturn, kVkF4, kVkMenu, kVkF10
  SysCommand,      // wparam: kScClose, kScSize, kScMaximize
  MouseWheel,      // wparam: signed wheel delta
  ModeSwitchDone,  // wparam 1 now full screen, 0 a window
  User,            // wparam/lparam free
  Command,         // wparam: a menu item's identifier (low 16 bits)
};

constexpr int32_t kVkReturn = 0x0D;
constexpr int32_t kVkMenu = 0x12;
constexpr int32_t kVkF4 = 0x73;
constexpr int32_t kVkF10 = 0x79;
constexpr int32_t kScSize = 0xF000;
constexpr int32_t kScMaximize = 0xF030;
constexpr int32_t kScClose = 0xF060;

struct WinRect {
  int32_t left, top, right, bottom;
};

struct WindowMessage {
  WindowMsg type;
  int32_t wparam = 0;
  int32_t lparam = 0;
  WinRect rect = {0, 0, 0, 0};
};

// The window frame in a window: border widths and the caption (included in
// `top`). Full screen has no frame.
struct FrameSize {
  int32_t left, top, right, bottom;
  int32_t caption;
};

// Creates the main window, hidden, with the cp932 title; its client is the
// 800 x 600 logical screen. False when no window can be made.
bool CreateMainPlatformWindow(const char* class_name, const char* title_cp932);
// Destroys it; queued window messages are dropped (the quit stays).
void DestroyMainPlatformWindow();
bool MainWindowExists();
// An opaque handle of the window (null when there is none).
void* MainWindowNativeHandle();

void SetWindowTitle(const char* title_cp932);
const char* WindowTitle();  // cp932
void ShowMainWindow(bool show);
bool MainWindowShown();

// Full screen: desktop-sized, borderless, the 800 x 600 image scaled in;
// the pointer is reported in logical coordinates either way.
void SetWindowFullScreen(bool full);
bool WindowFullScreen();

// The outer window rectangle (frame included) in desktop coordinates.
void MoveMainWindow(const WinRect& outer);
WinRect MainWindowRect();
// The client rectangle (client coordinates: 0, 0, width, height).
WinRect MainClientRect();
// Frame of a captioned window (zero frame for full screen).
FrameSize WindowFrame(bool full_screen);

// The desktop: its size and the work area (without panels).
int32_t DesktopWidth();
int32_t DesktopHeight();
WinRect DesktopWorkArea();

// ---- messages ------------------------------------------------------------
// Collects what the system has to say (SDL events) into the queue;
// keyboard, mouse, wheel and joystick events go to the input layer.
void PumpWindowEvents();
// True when a message or the quit waits (after pumping).
bool PeekWindowMessage();
// Takes the next message; false (and `*code` set) once the quit is due and
// no message is left before it.
bool GetWindowMessage(WindowMessage* msg, int32_t* quit_code);
// Appends a message (dropped after the window is destroyed).
void PostWindowMessage(const WindowMessage& msg);
void PostQuit(int32_t code);
// Number of queued messages (tests).
int QueuedWindowMessages();

// Back to the start (tests): no window, empty queue, no quit.
void ResetWindowState();

// Headless: the desktop the placement code sees.
void HeadlessSetDesktop(int32_t width, int32_t height, const WinRect& work_area);

}  // namespace kv::platform
