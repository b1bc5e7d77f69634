/*
 * Gives each input test a known starting state and runs input by hand, one InputUpdate per logic
 * frame. SetUp starts the headless platform and clears window, raw input, progress, text and input
 * state before InputInit. Script parses event text and queues it, and Frames or Record then runs
 * the updates that meet those events.
 */
#include "tests/input/input_fixture.h"

#include "app/app.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "text/text.h"

namespace kv::inputtest {

void InputTest::SetUp() {
  ASSERT_TRUE(platform::PlatformInit(platform::Backend::Headless));
  platform::PlatformReset();
  platform::ResetWindowState();
  platform::ResetRawInput();
  platform::HeadlessInputReset();
  ResetProgressServices();
  ResetTextServices();
  ResetInputState();
  FullScreenMode = 0;
  DesktopWidth = 1024;
  DesktopHeight = 768;
  InputInit();
}

void InputTest::TearDown() {
  FullScreenMode = 0;
  platform::HeadlessInputReset();
  platform::ResetRawInput();
  platform::ResetWindowState();
}

void InputTest::Frames(int n) {
  for (int i = 0; i < n; ++i) InputUpdate();
}

void InputTest::Script(const std::string& text) {
  std::vector<platform::ScriptedInputEvent> events;
  std::string error;
  // On bad text this leaves only Script: the test is marked failed but runs on, with no new events
  // queued.
  ASSERT_TRUE(platform::ParseScriptedInput(text, &events, &error)) << error;
  platform::HeadlessInputSetEvents(std::move(events));
}

std::vector<KeyStateWordRecord> InputTest::Record(int n) {
  std::vector<KeyStateWordRecord> out;
  for (int i = 0; i < n; ++i) {
    InputUpdate();
    // Taken after the update, so out[0] holds the words of the first frame run.
    out.push_back(KeyStateWords);
  }
  return out;
}

}  // namespace kv::inputtest
