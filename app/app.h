// The application shell: program entry, engine start-up and shut-down,
// and the shell state they set up. The frame loop is in app/frame.h, the
// main window in app/main_window.h, the environment probe in
// app/environment.h, random numbers and trigonometry in app/random.h.
#pragma once
#include <cstdint>
#include <functional>

#include "app/engine_hooks.h"
#include "app/environment.h"
#include "app/frame.h"
#include "app/main_window.h"
#include "app/random.h"

namespace kv {

// ---- exit codes ----------------------------------------------------------
enum : uint32_t {
  kExitSecondInstance = 1,
  kExitComFailed = 0x8010,
  kExitProbeFailed = 0xC011,
  kExitWindowFailed = 0xE812,
  kExitStartupFailed = 0xE813,
  kExitNormal = 0x6820,
};
// The process status a shell sees: 0 for a normal end, else the low byte.
int ProcessStatusOf(uint32_t exit_code);

constexpr int32_t kQuitRegister = 10;
extern const char kWindowClassName[];
extern const char* const kArchiveNames[14];

// ---- shell state -----------------------------------------------------------
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
extern int32_t FullScreenMode;
extern int32_t EngineActive;
extern int32_t SoundAvailable;
extern int32_t NextArchiveSlot;

struct AppOptions {
  // Stop after this many logic frames (-1: run until the program ends).
  int64_t max_logic_frames = -1;
  // Called once, when the frame limit is reached or as shut-down begins
  // (whichever comes first), while the engine state is still whole.
  std::function<void()> on_stop;
};

// WinMain: start-up, the main loop and clean-up; returns the exit code.
// The platform backend must be initialised and the hooks set.
uint32_t RunApplication(const AppOptions& options = AppOptions());

int EngineStartup(int32_t keep_scripts);
void EngineShutdown(int32_t keep_scripts);

// Plugs every subsystem's keyword handlers into the keyword table; called
// by start-up before the script engine starts.
void RegisterAllKeywordHandlers();

// Back to the start values (tests).
void ResetShellState();

}  // namespace kv
