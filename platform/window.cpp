// The main window's state and message queue, shared by both backends.
#include "platform/window.h"

#include <deque>
#include <string>

#include "platform/platform.h"
#include "platform/present.h"
#include "platform/sdl/sdl_backend.h"

namespace kv::platform {
namespace {

// Keeps the main window's state and its message queue in one place for both backends. Setters
// record the value and pass it to SDL when that backend runs; getters ask SDL first where it knows
// better and otherwise return the recorded value. Messages arrive through PostWindowMessage,
// mostly during a pump, and the frame loop takes them with GetWindowMessage. Most calls do nothing
// until CreateMainPlatformWindow has succeeded.
struct WindowState {
  bool exists = false;
  bool shown = false;
  bool full_screen = false;
  std::string title;
  WinRect rect = {0, 0, 0, 0};  // headless outer rectangle
  std::deque<WindowMessage> queue;
  bool quit = false;
  int32_t quit_code = 0;
  int32_t desktop_w = 1920, desktop_h = 1080;
  WinRect work = {0, 0, 1920, 1040};
};

// Built on first use, so it does not depend on the order in which other files' globals are set up.
WindowState& W() {
  static WindowState state;
  return state;
}

bool Sdl() { return CurrentBackend() == Backend::Sdl; }

// Messages the system repeats (repaint, pointer over the window, move)
// are kept once in the queue; the frame loop reads one message per turn.
bool Coalesces(WindowMsg t) {
  return t == WindowMsg::Paint || t == WindowMsg::SetCursor || t == WindowMsg::Move;
}

}  // namespace

bool CreateMainPlatformWindow(const char* class_name, const char* title_cp932) {
  (void)class_name;
  WindowState& w = W();
  // A second call keeps the existing window and its title.
  if (w.exists) return true;
  w.title = title_cp932 ? title_cp932 : "";
  if (Sdl() && !sdl::CreateWindow(w.title.c_str())) return false;
  w.exists = true;
  w.shown = false;
  w.full_screen = false;
  w.rect = {0, 0, 0, 0};
  return true;
}

void DestroyMainPlatformWindow() {
  WindowState& w = W();
  if (!w.exists) return;
  if (Sdl()) sdl::DestroyWindow();
  w.exists = false;
  w.shown = false;
  // quit is left alone, so a PostQuit made around the destruction still reaches the loop.
  w.queue.clear();
}

bool MainWindowExists() { return W().exists; }

void* MainWindowNativeHandle() {
  static int headless_token = 0;
  if (!W().exists) return nullptr;
  if (Sdl()) return sdl::NativeWindow();
  // Headless callers get a non-null address that stands for the window; it points to no real one.
  return &headless_token;
}

void SetWindowTitle(const char* title_cp932) {
  WindowState& w = W();
  w.title = title_cp932 ? title_cp932 : "";
  if (w.exists && Sdl()) sdl::SetTitle(w.title.c_str());
}

const char* WindowTitle() { return W().title.c_str(); }

void ShowMainWindow(bool show) {
  WindowState& w = W();
  if (!w.exists) return;
  w.shown = show;
  if (Sdl()) sdl::Show(show);
}

bool MainWindowShown() { return W().shown; }

void SetWindowFullScreen(bool full) {
  WindowState& w = W();
  if (!w.exists) return;
  w.full_screen = full;
  if (Sdl()) sdl::SetFullScreen(full);
}

bool WindowFullScreen() { return W().full_screen; }

void MoveMainWindow(const WinRect& outer) {
  WindowState& w = W();
  if (!w.exists) return;
  w.rect = outer;
  if (Sdl()) sdl::MoveWindow(outer, WindowFrame(w.full_screen));
}

WinRect MainWindowRect() {
  WindowState& w = W();
  if (w.exists && Sdl()) return sdl::WindowRect(WindowFrame(w.full_screen));
  return w.rect;
}

// The client area in its own coordinates, so it starts at 0, 0. A rectangle smaller than its frame
// gives 0, not a negative size.
WinRect MainClientRect() {
  const WinRect outer = MainWindowRect();
  const FrameSize f = WindowFrame(W().full_screen);
  const int32_t width = outer.right - outer.left - f.left - f.right;
  const int32_t height = outer.bottom - outer.top - f.top - f.bottom;
  return {0, 0, width > 0 ? width : 0, height > 0 ? height : 0};
}

FrameSize WindowFrame(bool full_screen) {
  if (full_screen) return {0, 0, 0, 0, 0};
  if (Sdl() && W().exists) {
    FrameSize f;
    if (sdl::Borders(&f)) return f;
  }
  // Used headless and while SDL does not know the borders yet: left 3, top 26, right 3, bottom 3,
  // and 23 for the top less the left, as Borders works it out.
  return {3, 26, 3, 3, 23};
}

int32_t DesktopWidth() {
  int32_t w = 0, h = 0;
  if (Sdl() && sdl::DesktopSize(&w, &h)) return w;
  return W().desktop_w;
}

int32_t DesktopHeight() {
  int32_t w = 0, h = 0;
  if (Sdl() && sdl::DesktopSize(&w, &h)) return h;
  return W().desktop_h;
}

WinRect DesktopWorkArea() {
  WinRect r;
  if (Sdl() && sdl::WorkArea(&r)) return r;
  return W().work;
}

void PumpWindowEvents() {
  if (Sdl()) sdl::PumpEvents();
}

// True for a pending quit as well, so that the caller goes on to GetWindowMessage and learns of
// it.
bool PeekWindowMessage() {
  PumpWindowEvents();
  return !W().queue.empty() || W().quit;
}

// Never waits. Queued messages come before a quit, the quit is reported once by returning false,
// and with neither the caller gets a User message and true.
bool GetWindowMessage(WindowMessage* msg, int32_t* quit_code) {
  WindowState& w = W();
  if (!w.queue.empty()) {
    *msg = w.queue.front();
    w.queue.pop_front();
    return true;
  }
  if (w.quit) {
    w.quit = false;
    if (quit_code) *quit_code = w.quit_code;
    return false;
  }
  *msg = WindowMessage{WindowMsg::User};
  return true;
}

void PostWindowMessage(const WindowMessage& msg) {
  WindowState& w = W();
  if (!w.exists) return;
  if (Coalesces(msg.type)) {
    for (const auto& m : w.queue) {
      // The message already waiting keeps its place and its contents; the new one is dropped.
      if (m.type == msg.type) return;
    }
  }
  w.queue.push_back(msg);
}

void PostQuit(int32_t code) {
  W().quit = true;
  W().quit_code = code;
}

int QueuedWindowMessages() { return static_cast<int>(W().queue.size()); }

void ResetWindowState() {
  WindowState& w = W();
  if (w.exists && Sdl()) sdl::DestroyWindow();
  // The desktop sizes survive the reset, so values given to HeadlessSetDesktop still hold
  // afterwards.
  const int32_t dw = w.desktop_w, dh = w.desktop_h;
  const WinRect work = w.work;
  w = WindowState{};
  w.desktop_w = dw;
  w.desktop_h = dh;
  w.work = work;
}

// The desktop getters return these values when SDL is not in use or cannot answer.
void HeadlessSetDesktop(int32_t width, int32_t height, const WinRect& work_area) {
  W().desktop_w = width;
  W().desktop_h = height;
  W().work = work_area;
}

}  // namespace kv::platform
