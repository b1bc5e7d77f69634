// The SDL backend's window messages, on SDL's dummy video driver (no
// display needed). Window events are pushed the way the system would send
// them.
#include <SDL.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/sdl/sdl_text_input.h"
#include "platform/text_input.h"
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

// SDL's text events become the service's cp932 events: editing with its
// cursor and selection (in characters), the long form, and commits.
TEST(SdlTextInput, EventsMapToTheService) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  std::strcpy(e.edit.text, "\xE3\x81\x8B\xE3\x81\x84x");  // "かい" x
  e.edit.start = 1;
  e.edit.length = 1;
  TextInputEvent out;
  ASSERT_TRUE(SdlTranslateTextEvent(&e, &out));
  EXPECT_EQ(out.kind, TextInputEvent::Composition);
  EXPECT_EQ(out.text, "\x82\xA9\x82\xA2x");
  EXPECT_EQ(out.cursor, 1);
  EXPECT_EQ(out.selection_start, 1);
  EXPECT_EQ(out.selection_length, 1);
  EXPECT_EQ(DefaultTextAttributes(out.text, 1, 1),
            (std::vector<uint8_t>{kAttrConverted, kAttrConverted, kAttrTargetConverted, kAttrTargetConverted,
                                  kAttrConverted}));
  EXPECT_EQ(DefaultTextAttributes(out.text, 1, 0), std::vector<uint8_t>(5, kAttrInput));

  char long_text[] = "abc";
  e = SDL_Event{};
  e.type = SDL_TEXTEDITING_EXT;
  e.editExt.text = long_text;
  e.editExt.start = 3;
  e.editExt.length = 0;
  ASSERT_TRUE(SdlTranslateTextEvent(&e, &out));
  EXPECT_EQ(out.text, "abc");
  EXPECT_EQ(out.cursor, 3);

  e = SDL_Event{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "\xF0\x9F\x98\x80k");  // an emoji cp932 lacks
  ASSERT_TRUE(SdlTranslateTextEvent(&e, &out));
  EXPECT_EQ(out.kind, TextInputEvent::Commit);
  EXPECT_EQ(out.text, "?k");

  e = SDL_Event{};
  e.type = SDL_KEYDOWN;
  EXPECT_FALSE(SdlTranslateTextEvent(&e, &out));
}

// Text input is off once the window exists, follows the service, and the
// pump queues commits only while it is on.
TEST_F(SdlWindow, TextInputFollowsTheServiceSwitch) {
  ResetTextInput();
  EXPECT_FALSE(SDL_IsTextInputActive());
  SetTextInputActive(true);
  EXPECT_TRUE(SDL_IsTextInputActive());
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "a");
  SDL_PushEvent(&e);
  Drain();
  std::vector<TextInputEvent> got;
  TakeTextInputEvents(&got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "a");
  SetTextInputActive(false);
  EXPECT_FALSE(SDL_IsTextInputActive());
  SDL_PushEvent(&e);
  Drain();
  got.clear();
  TakeTextInputEvents(&got);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace kv::platform
