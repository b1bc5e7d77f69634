/*
 * Handles the main window's messages and keeps its size, style and display in agreement. A switch
 * between window and full screen runs in two halves: SwitchDisplay saves cursor and pointer,
 * resets the display and changes the style, then posts ModeSwitchDone, whose handler places the
 * window, restores what was saved and lifts the holds. ModeSwitchBusy stays set between the halves
 * and turns further switch requests away. RecreateDisplay goes through similar steps in one call,
 * without a mode change. The window position lives in two global values, which are checked against
 * the work area before a windowed placement.
 */
#include "app/main_window.h"

#include <cstring>
#include <string>

#include "app/app.h"
#include "app/engine_hooks.h"
#include "app/frame.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace kv {

// Set at shut-down, so that a ModeSwitchDone handled later neither shows the window again nor
// changes the full-screen flag.
int32_t WindowClosing = 0;
int32_t ModeSwitchBusy = 0;
int32_t WheelAccumulator = 0;

namespace {

using platform::WindowMessage;
using platform::WindowMsg;
using platform::WinRect;

// Added to saved coordinates so that 0 can mean not saved yet while small negative positions still
// work: -8 is stored as 65528 and 100 as 65636.
constexpr int32_t kPositionBias = 0x10000;
constexpr int32_t kValueWindowLeft = 11;
constexpr int32_t kValueWindowTop = 12;
constexpr int32_t kFlagFullScreen = 21;
constexpr uint32_t kDisplayFullScreenBit = 0x4;

// What a display switch keeps across the re-creation.
std::string g_saved_cursor;
int32_t g_saved_x = 0, g_saved_y = 0;

// Outer size of a window whose client is the logical screen, in the
// current style.
void OuterSize(int32_t* w, int32_t* h) {
  const platform::FrameSize f = platform::WindowFrame(FullScreenMode != 0);
  *w = ScreenWidth + f.left + f.right;
  *h = ScreenHeight + f.top + f.bottom;
}

// The name is copied, not just pointed to, because BeginDisplayReset unloads the cursor right
// afterwards. No name is kept as an empty string, which on restoring means no cursor.
void SaveSwitchState() {
  const char* name = Hooks().CursorFileName();
  g_saved_cursor = name ? name : "";
  Hooks().PointerPosition(&g_saved_x, &g_saved_y);
}

void PresentWholePage() { PresentScreen(nullptr); }

// The first steps of every display re-creation: hold the draw and the
// movies, keep the surfaces, the cursor and the pointer position.
void BeginDisplayReset() {
  EngineHooks& h = Hooks();
  ModeSwitchBusy = 1;
  h.SetRecipeSuspended(1);
  h.SuspendMovies();
  h.DXGLbackupSurfs();
  SaveSwitchState();
  h.LoadCursorFile(nullptr);
}

// Brings back the cursor and the pointer kept by BeginDisplayReset and asks
// for a repaint of the whole screen.
void RestoreSwitchState() {
  Hooks().LoadCursorFile(g_saved_cursor.c_str());
  Hooks().WarpPointer(g_saved_x, g_saved_y);
  platform::PostWindowMessage(WindowMessage{WindowMsg::Paint, 0, 0, {0, 0, ScreenWidth, ScreenHeight}});
}

// The shared steps of both switches.
int SwitchDisplay(bool to_full) {
  EngineHooks& h = Hooks();
  BeginDisplayReset();
  platform::ShowMainWindow(false);
  uint32_t flags = h.DisplayFlags();
  flags = to_full ? (flags | kDisplayFullScreenBit) : (flags & ~kDisplayFullScreenBit);
  h.DXGLreset(MainWindowHandle(), flags);
  // Changed before the style call and the posted message, since PlaceMainWindow and OuterSize
  // decide by FullScreenMode.
  FullScreenMode = to_full ? 1 : 0;
  SetWindowStyleMode(FullScreenMode);
  h.ResumeMovies();
  h.InputRebind();
  h.RefreshStreamHost();
  h.WarpPointer(g_saved_x, g_saved_y);
  // The remaining steps wait for this message: the recipe suspension and ModeSwitchBusy stay on
  // until MainWndProc handles it. wparam carries the direction, 1 for full screen.
  WindowMessage done{WindowMsg::ModeSwitchDone};
  done.wparam = to_full ? 1 : 0;
  platform::PostWindowMessage(done);
  return 1;
}

// The shut-down run by the destroy and close handling.
void ShutDownFromWindow() {
  EngineHooks& h = Hooks();
  *h.run_flag = 0;
  // Must come before the switch below, whose ModeSwitchDone would otherwise show the window again.
  WindowClosing = 1;
  if (FullScreenMode) {
    SwitchToWindowed();
    // Full screen is left here only in order to shut down, so the flag is set to keep it recorded
    // as the chosen mode.
    h.SetGlobalFlag(kFlagFullScreen);
  }
  h.ForgetCursor();
  EngineShutdown(0);
  // Lets a destroy message that follows a close skip the shut-down and only post the quit.
  EngineActive = 0;
}

}  // namespace

void* MainWindowHandle() {
  return platform::MainWindowNativeHandle();
}

int CreateMainWindow() {
  if (!platform::CreateMainPlatformWindow(kWindowClassName, "KELVARIN\x91\xcc\x8c\xb1\x94\xc5")) return 0;
  PlaceMainWindow(0);
  SetWindowStyleMode(FullScreenMode);
  return 1;
}

void DestroyMainWindow() {
  if (!platform::MainWindowExists()) return;
  // Runs while the window still exists, because the shut-down may switch out of full screen and
  // reset the display with the window's handle.
  MainWndProc(WindowMessage{WindowMsg::Destroy});
  platform::DestroyMainPlatformWindow();
}

int SaveWindowPosition(int32_t x, int32_t y) {
  Hooks().SetGlobalValue(kValueWindowLeft, x + kPositionBias);
  Hooks().SetGlobalValue(kValueWindowTop, y + kPositionBias);
  return 1;
}

// Hands back the saved position in screen coordinates, without the bias, after pulling a lost
// window back into the work area. Either output may be null.
int ClampWindowToWorkArea(int32_t* x_out, int32_t* y_out) {
  EngineHooks& h = Hooks();
  int32_t x = h.GetGlobalValue(kValueWindowLeft);
  int32_t y = h.GetGlobalValue(kValueWindowTop);
  const platform::FrameSize frame = platform::WindowFrame(false);
  const int32_t fw = ScreenWidth + frame.left + frame.right;
  const int32_t fh = ScreenHeight + frame.top + frame.bottom;
  // One missing coordinate is enough to centre both. The centre is saved and read back, so that
  // both paths go on with biased values. A frame 806 wide on a desktop 1920 wide gets x = 557.
  if (x == 0 || y == 0) {
    SaveWindowPosition((platform::DesktopWidth() - fw) / 2, (platform::DesktopHeight() - fh) / 2);
    x = h.GetGlobalValue(kValueWindowLeft);
    y = h.GetGlobalValue(kValueWindowTop);
  }
  x -= kPositionBias;
  y -= kPositionBias;
  const int32_t b = frame.left;
  const int32_t c = frame.caption;
  const WinRect work = platform::DesktopWorkArea();
  bool changed = false;
  // Sideways the middle of the client decides. With a client 800 wide, a border of 3 and a work
  // area starting at 0, x = -403 sums to 0 and is moved to 0, while -402 stays.
  if (x + b + ScreenWidth / 2 <= work.left) {
    x = work.left;
    changed = true;
  }
  if (x + b + ScreenWidth / 2 >= work.right) {
    x = work.right - fw;
    changed = true;
  }
  // Up and down the middle of the caption decides, so that part of it stays within reach of the
  // mouse. With border 3 and caption 19, half is 9: y = -13 sums to 0 and is moved to a top edge
  // of 0, while -12 stays.
  const int32_t half = c / 2;
  if (y + b + c - half <= work.top) {
    y = work.top;
    changed = true;
  }
  if (y + b + half >= work.bottom) {
    y = work.bottom - fh;
    changed = true;
  }
  if (changed) SaveWindowPosition(x, y);
  if (x_out) *x_out = x;
  if (y_out) *y_out = y;
  return 1;
}

int PlaceMainWindow(int32_t) {
  WinRect outer;
  if (FullScreenMode) {
    outer = {0, 0, platform::DesktopWidth(), platform::DesktopHeight()};
  } else {
    int32_t w, h, x = 0, y = 0;
    OuterSize(&w, &h);
    ClampWindowToWorkArea(&x, &y);
    outer = {x, y, x + w, y + h};
  }
  platform::MoveMainWindow(outer);
  // The program owns no other top-level windows here, so there are no
  // dialogs to centre after the move.
  return 1;
}

int SetWindowStyleMode(int32_t full_screen) {
  platform::SetWindowFullScreen(full_screen != 0);
  return full_screen;
}

int SwitchToWindowed() {
  // Being windowed already or in the middle of a switch also returns 1, so the result does not
  // tell whether a switch began.
  if (!FullScreenMode || ModeSwitchBusy) return 1;
  return SwitchDisplay(false);
}

int SwitchToFullScreen() {
  if (FullScreenMode || ModeSwitchBusy) return 1;
  const WinRect r = platform::MainWindowRect();
  // Saved while the window still has its windowed place, which PlaceMainWindow reads back when
  // full screen ends.
  SaveWindowPosition(r.left, r.top);
  return SwitchDisplay(true);
}

// Finishes here and not through ModeSwitchDone, as the mode stays the same. The suspension is
// lifted before the page is presented, and ModeSwitchBusy drops last.
int RecreateDisplay() {
  EngineHooks& h = Hooks();
  BeginDisplayReset();
  h.DXGLreset(MainWindowHandle(), h.DisplayFlags());
  PlaceMainWindow(0);
  h.ResumeMovies();
  RestoreSwitchState();
  h.SetRecipeSuspended(0);
  PresentWholePage();
  ModeSwitchBusy = 0;
  return 1;
}

int32_t MainWndProc(const WindowMessage& msg) {
  EngineHooks& h = Hooks();
  switch (msg.type) {
    case WindowMsg::Destroy:
      if (EngineActive) ShutDownFromWindow();
      platform::PostQuit(1);
      return 0;
    case WindowMsg::Close:
      if (EngineActive) {
        ShutDownFromWindow();
        platform::PostQuit(1);
      }
      return 0;
    case WindowMsg::Move:
      if (*h.run_flag && !FullScreenMode) {
        const WinRect client = platform::MainClientRect();
        // Only a client of the full logical size counts, so that a minimised window does not
        // overwrite the saved position.
        if (client.right - client.left == ScreenWidth && client.bottom - client.top == ScreenHeight) {
          const WinRect r = platform::MainWindowRect();
          SaveWindowPosition(r.left, r.top);
        }
      }
      return 0;
    case WindowMsg::Activate:
      h.InputAcquire(msg.wparam != 0 ? 1 : 0);
      return 0;
    case WindowMsg::ActivateApp:
      AppActive = msg.wparam;
      // Losing the focus ends full screen, except while the display is being re-created, a movie
      // is closing or the shut-down is under way.
      if (FullScreenMode && msg.wparam == 0 && !h.DisplayRecreating() && !WindowClosing &&
          !h.MovieClosing()) {
        SwitchToWindowed();
      }
      return 0;
    case WindowMsg::Paint:
      if (*h.run_flag) {
        const int32_t rect[4] = {msg.rect.left, msg.rect.top, msg.rect.right, msg.rect.bottom};
        PresentScreen(rect);
      }
      return 0;
    case WindowMsg::SetCursor:
      h.RefreshCursor(1);
      // The result 1 tells the system that the cursor has been set, so that it does not apply its
      // default one.
      return 1;
    case WindowMsg::SysKeyDown:
      // Alt+Enter. The run flag is down during the switch, so that Move and Paint messages handled
      // inside it do nothing. The key states are cleared afterwards to keep this keystroke from
      // counting as input.
      if (msg.wparam == platform::kVkReturn) {
        *h.run_flag = 0;
        if (FullScreenMode) SwitchToWindowed();
        else SwitchToFullScreen();
        h.ClearKeyStates(1, 1);
        KeyClearRequest = 1;
        *h.run_flag = 1;
      } else if (msg.wparam == platform::kVkF4) {
        // Alt+F4 only sets the register; the window is not closed from here.
        h.RegSetInt(kQuitRegister, 1);
      }
      return 0;
    case WindowMsg::SysCommand:
      if (msg.wparam == platform::kScClose) {
        if (h.RegGetInt(kQuitRegister) != 0) return 0;
        if (h.AnyMoviePlaying()) h.CloseMoviePlayer(-1);
        // Starts at 0, so that bit 30 counts as clear if the call writes nothing.
        int32_t word = 0;
        h.ExCmdQueueOp(2, 1, 0, &word);
        // 0x1F1 is queued ahead of 0x101 when bit 30 is set; 0x101 is queued either way.
        if (word & (1 << 30)) {
          int32_t quit = 0x1F1;
          h.ExCmdQueueOp(19, -1, -1, &quit);
        }
        int32_t open = 0x101;
        h.ExCmdQueueOp(19, -1, -1, &open);
      }
      return 0;
    case WindowMsg::MouseWheel:
      WheelAccumulator += msg.wparam;
      return 0;
    case WindowMsg::ModeSwitchDone:
      if (!WindowClosing) platform::ShowMainWindow(true);
      PlaceMainWindow(0);
      RestoreSwitchState();
      if (!WindowClosing) {
        if (msg.wparam) h.SetGlobalFlag(kFlagFullScreen);
        else h.ClearGlobalFlag(kFlagFullScreen);
        h.RegSetInt(31, 1);
      }
      h.SetRecipeSuspended(0);
      if (EngineActive) PresentWholePage();
      // Cleared last, so that a focus loss during the steps above cannot start another switch.
      ModeSwitchBusy = 0;
      return 0;
    case WindowMsg::User:
      return 0;
    case WindowMsg::Command:
      return 0;  // the window has no menu commands of its own
  }
  return 0;
}

int32_t ShowMessageBox(void*, const char* text_cp932, const char* caption_cp932, uint32_t type) {
  platform::BoxKind kind = platform::BoxKind::Ok;
  // Only the low four bits choose the buttons, so 0x24 is treated as kMbYesNo. A value without a
  // case gets the plain Ok box.
  switch (type & 0xF) {
    case kMbOkCancel: kind = platform::BoxKind::OkCancel; break;
    case kMbYesNoCancel: kind = platform::BoxKind::YesNoCancel; break;
    case kMbYesNo: kind = platform::BoxKind::YesNo; break;
    case kMbRetryCancel: kind = platform::BoxKind::RetryCancel; break;
    default: break;
  }
  switch (platform::ShowBox(caption_cp932, text_cp932, kind)) {
    case platform::BoxAnswer::Ok: return kIdOk;
    case platform::BoxAnswer::Cancel: return kIdCancel;
    case platform::BoxAnswer::Retry: return kIdRetry;
    case platform::BoxAnswer::Yes: return kIdYes;
    case platform::BoxAnswer::No: return kIdNo;
  }
  return kIdCancel;
}

void ResetMainWindowState() {
  WindowClosing = 0;
  ModeSwitchBusy = 0;
  WheelAccumulator = 0;
  g_saved_cursor.clear();
  g_saved_x = g_saved_y = 0;
}

}  // namespace kv
