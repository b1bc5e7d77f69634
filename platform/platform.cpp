// Backend choice, the clock, message boxes and presentation dispatch.
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/headless/headless_backend.h"
#include "platform/mixer.h"
#include "platform/present.h"
#include "platform/sdl/sdl_backend.h"

namespace kv::platform {
namespace {

// Headless until told otherwise, so a test that forgets PlatformInit still
// runs on the virtual clock and never opens a window.
Backend g_backend = Backend::Headless;
// Set only after sdl::Init succeeds, so PlatformShutdown stops SDL only if it was started and a
// repeated PlatformInit does not start it twice.
bool g_sdl_started = false;
std::chrono::steady_clock::time_point g_clock_base = std::chrono::steady_clock::now();
volatile std::sig_atomic_t g_quit_signal = 0;

// Does nothing but store the flag, since little else is allowed inside a signal handler.
void OnQuitSignal(int) { g_quit_signal = 1; }

}  // namespace

// Each call restarts the clock, even when SDL is already running. The backend is chosen before
// sdl::Init runs, so it stays Sdl when that fails.
bool PlatformInit(Backend backend) {
  g_backend = backend;
  g_clock_base = std::chrono::steady_clock::now();
  if (backend == Backend::Sdl) {
    if (!g_sdl_started && !sdl::Init()) return false;
    g_sdl_started = true;
  }
  return true;
}

// The mixer is closed first, while SDL is still up.
void PlatformShutdown() {
  MixerCloseCapture();
  MixerClose();
  if (g_sdl_started) {
    sdl::Shutdown();
    g_sdl_started = false;
  }
}

Backend CurrentBackend() { return g_backend; }

uint32_t NowMs() {
  if (g_backend == Backend::Headless) return headless::Now();
  const auto elapsed = std::chrono::steady_clock::now() - g_clock_base;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Keeps the low 32 bits: 4294967301 ms gives 5. Unsigned subtraction of two readings still gives
  // the right gap across the wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SleepMs(uint32_t ms) {
  if (g_backend == Backend::Headless) {
    headless::Sleep(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BoxAnswer ShowBox(const char* caption_cp932, const char* text_cp932, BoxKind kind) {
  if (g_backend == Backend::Sdl) return sdl::Box(caption_cp932, text_cp932, kind);
  return headless::Box(caption_cp932, text_cp932, kind);
}

bool PresentScreen(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync) {
  if (g_backend == Backend::Sdl) return sdl::Present(pixels, pitch, rect, vsync);
  return headless::Present(pixels, pitch, rect, vsync);
}

void AvailableMemory(uint64_t* physical, uint64_t* virtual_space) {
  if (g_backend == Backend::Headless) {
    headless::Memory(physical, virtual_space);
    return;
  }
  sdl::Memory(physical, virtual_space);
}

void InstallQuitSignalHandlers() {
  std::signal(SIGINT, OnQuitSignal);
  std::signal(SIGTERM, OnQuitSignal);
}

// Reading does not clear the flag; it stays set until ClearQuitSignal or PlatformReset.
bool QuitSignalReceived() { return g_quit_signal != 0; }
void ClearQuitSignal() { g_quit_signal = 0; }
void RaiseQuitSignalForTest() { g_quit_signal = 1; }

}  // namespace kv::platform

#include "platform/headless.h"

namespace kv::platform {

// On the SDL backend only the quit flag is cleared; the window, the clock base and g_sdl_started
// are left as they are.
void PlatformReset() {
  if (g_backend == Backend::Headless) HeadlessReset();
  ClearQuitSignal();
}

}  // namespace kv::platform
