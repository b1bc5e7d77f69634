// The SDL backend's window messages, on SDL's dummy video driver (no
// display needed). Window events are pushed the way the system would send
// them.
#include <SDL.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/window.h"

namespace kv::platform {
namespace {

class SdlWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ok_ = PlatformInit(Backend::Sdl);
  }
  static void TearDownTestSuite() {
    ResetWindowState();
    PlatformShutdown();
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "SDL could not start";
    ResetWindowState();
    ASSERT_TRUE(CreateMainPlatformWindow("TEST_CLASS", "test"));
    Drain();
  }

  static void PushWindowEvent(uint8_t event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(MainWindowNativeHandle()));
    SDL_PushEvent(&e);
  }

  // The activation messages that reached the queue, as wparam values of
  // ActivateApp (Activate comes with each).
  static std::vector<int32_t> Drain() {
    std::vector<int32_t> app;
    while (PeekWindowMessage()) {
      WindowMessage m{WindowMsg::User};
      int32_t code = 0;
      if (!GetWindowMessage(&m, &code)) break;
      if (m.type == WindowMsg::ActivateApp) app.push_back(m.wparam);
    }
    return app;
  }

  static bool ok_;
};
bool SdlWindow::ok_ = false;

// Hiding the window for a display switch takes the focus away; that loss
// must not read as the user leaving the program, or the switch back to a
// window would follow at once.
TEST_F(SdlWindow, FocusLostWhileTheEngineHidesTheWindowIsNotADeactivation) {
  struct Case {
    const char* name;
    bool hide_first;   // the engine hides the window before the event
    bool show_again;   // and shows it again before the event
    uint8_t event;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"shown, focus lost", false, false, SDL_WINDOWEVENT_FOCUS_LOST, {0}},
      {"hidden by the engine, focus lost", true, false, SDL_WINDOWEVENT_FOCUS_LOST, {}},
      {"shown again, focus lost", true, true, SDL_WINDOWEVENT_FOCUS_LOST, {0}},
      {"hidden, focus gained", true, false, SDL_WINDOWEVENT_FOCUS_GAINED, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowMainWindow(true);
    Drain();
    if (c.hide_first) ShowMainWindow(false);
    if (c.show_again) ShowMainWindow(true);
    Drain();
    PushWindowEvent(c.event);
    EXPECT_EQ(Drain(), c.expected);
  }
}

// A loss that the hiding caused but that is read only after the window is
// back is dropped too.
TEST_F(SdlWindow, LossCausedByTheHidingIsDroppedWhenReadLate) {
  ShowMainWindow(true);
  Drain();
  ShowMainWindow(false);
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  ShowMainWindow(true);
  EXPECT_EQ(Drain(), std::vector<int32_t>{});
}

}  // namespace
}  // namespace kv::platform
