// The main window: creation and placement, the window/full-screen switches
// with display re-creation, the window procedure, and the message box
// through which every prompt is shown.
#pragma once
#include <cstdint>

#include "platform/window.h"

namespace kv {

extern int32_t WindowClosing;
extern int32_t ModeSwitchBusy;
extern int32_t WheelAccumulator;

// The window's native handle for the subsystems that want one (may be null).
void* MainWindowHandle();

int CreateMainWindow();
// DestroyWindow: runs the destroy handling, then removes the window.
void DestroyMainWindow();
// Handles one message; returns the window procedure's result.
int32_t MainWndProc(const platform::WindowMessage& msg);

int PlaceMainWindow(int32_t unused);
int ClampWindowToWorkArea(int32_t* x_out, int32_t* y_out);
int SaveWindowPosition(int32_t x, int32_t y);
int SetWindowStyleMode(int32_t full_screen);
int SwitchToWindowed();
int SwitchToFullScreen();
int RecreateDisplay();

// Message box types and answers as the scripts use them.
enum : uint32_t {
  kMbOk = 0,
  kMbOkCancel = 1,
  kMbYesNoCancel = 3,
  kMbYesNo = 4,
  kMbRetryCancel = 5,
};
enum : int32_t { kIdOk = 1, kIdCancel = 2, kIdRetry = 4, kIdYes = 6, kIdNo = 7 };
int32_t ShowMessageBox(void* owner, const char* text_cp932, const char* caption_cp932, uint32_t type);

// Back to the start values (tests).
void ResetMainWindowState();

}  // namespace kv
