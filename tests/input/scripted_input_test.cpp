// The headless input file: parsing and delivery by logic frame.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text_input.h"
#include "platform/window.h"
#include "tests/input/input_fixture.h"

namespace kv::inputtest {
namespace {

using platform::ParseScriptedInput;
using platform::ScriptedInputEvent;

// Feeds input script text to the parser and checks the events it yields, or the line number it
// blames, then hands events to the headless platform layer and steps logic frames to see when they
// show up. Events go in through HeadlessInputSetEvents, a script helper or a file, and come out as
// key words, text events or window messages. The delivery tests work on shared platform state, so
// they drain, switch off or reset what earlier steps left before they compare.
TEST(ScriptedInput, ParsesEveryEventKind) {
  const std::string text =
      "# a comment line\n"
      "\n"
      "0 key 0x1C down   # Enter\n"
      "0 key 28 up\n"
      "3 move -5 601\n"
      "2 button left down\n"
      "2 button middle up\n"
      "4 wheel -2\n"
      "5 close\n"
      "6 activate 0\n"
      "  7   activate 1  \n"
      "8 key 0x15F down\n";
  std::vector<ScriptedInputEvent> ev;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput(text, &ev, &error)) << error;
  // Twelve lines give ten events: the comment line and the blank line yield none.
  ASSERT_EQ(ev.size(), 10u);
  // The expected order is by frame, not by line: "3 move" stands before both "2 button" lines in
  // the text but comes after them here. Events of one frame keep their order in the text, so Enter
  // goes down before it goes up.
  struct Want {
    ScriptedInputEvent::Kind kind;
    uint32_t frame;
    // What a and b hold depends on the kind: code and down flag for a key, button index and down
    // flag for a button (left 0, middle 2), x and y for a move. Wheel steps and the activation
    // flag use a alone.
    int32_t a, b;
  } want[] = {
      {ScriptedInputEvent::Key, 0, 0x1C, 1},    {ScriptedInputEvent::Key, 0, 28, 0},
      {ScriptedInputEvent::Button, 2, 0, 1},    {ScriptedInputEvent::Button, 2, 2, 0},
      {ScriptedInputEvent::Move, 3, -5, 601},   {ScriptedInputEvent::Wheel, 4, -2, 0},
      {ScriptedInputEvent::Close, 5, 0, 0},     {ScriptedInputEvent::Activate, 6, 0, 0},
      {ScriptedInputEvent::Activate, 7, 1, 0},  {ScriptedInputEvent::Key, 8, 0x15F, 1},
  };
  for (size_t i = 0; i < ev.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev[i].kind, want[i].kind);
    EXPECT_EQ(ev[i].frame, want[i].frame);
    EXPECT_EQ(ev[i].a, want[i].a);
    // Close, Wheel and Activate carry no second value, so b is left unchecked for them.
    if (want[i].kind != ScriptedInputEvent::Close && want[i].kind != ScriptedInputEvent::Wheel &&
        want[i].kind != ScriptedInputEvent::Activate) {
      EXPECT_EQ(ev[i].b, want[i].b);
    }
  }
}

TEST(ScriptedInput, BadLinesAreReportedWithTheirNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"x key 1 down", "line 1"},
      {"-1 key 1 down", "line 1"},
      {"0 key 352 down", "line 1"},
      {"0 key 0x160 down", "line 1"},
      {"0 key 1", "line 1"},
      {"0 key 1 pressed", "line 1"},
      {"# ok\n0 move 1", "line 2"},
      {"0 move 1 2 3", "line 1"},
      {"0 button back down", "line 1"},
      {"0 wheel", "line 1"},
      {"0 wheel 1.5", "line 1"},
      {"0 close now", "line 1"},
      {"0 activate 2", "line 1"},
      {"0 jump", "line 1"},
      {"0", "line 1"},
      {"0 move 99999999999 0", "line 1"},
      {"0 text", "line 1"},
      {"0 text ", "line 1"},
      {"0 compose", "line 1"},
      {"0 compose x abc", "line 1"},
      {"0 compose -1 abc", "line 1"},
      {"# ok\n1 text a\n2 compose", "line 3"},
  };
  for (auto [text, where] : cases) {
    SCOPED_TRACE(text);
    // Starts with one element so that an unchanged size shows a failed parse adds nothing, even in
    // the last case, where a valid text line comes before the bad one.
    std::vector<ScriptedInputEvent> ev(1);
    std::string error;
    EXPECT_FALSE(ParseScriptedInput(text, &ev, &error));
    // rfind with position 0 can match only at the start, so the message has to begin with the line
    // number.
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_EQ(ev.size(), 1u);
  }
}

// The text lines take the rest of the line as it stands, '#' included.
TEST(ScriptedInput, TextAndComposeLines) {
  std::vector<ScriptedInputEvent> ev;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("3 text \xE3\x82\xB1\xE3\x82\xA4 #1  x\r\n"
                                 "4 compose 2 \xE3\x81\x8B\xE3\x81\x84\n"
                                 "5 compose 0\n"
                                 "  6  text  two spaces\n",
                                 &ev, &error))
      << error;
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, ScriptedInputEvent::Text);
  // The carriage return of a CRLF ending is dropped, while the '#' and the double space inside the
  // text stay.
  EXPECT_EQ(ev[0].text, "\xE3\x82\xB1\xE3\x82\xA4 #1  x");
  EXPECT_EQ(ev[1].kind, ScriptedInputEvent::Compose);
  EXPECT_EQ(ev[1].a, 2);
  EXPECT_EQ(ev[1].text, "\xE3\x81\x8B\xE3\x81\x84");
  // A compose line may leave out its text, which gives an empty composition; a text line without
  // text is an error.
  EXPECT_EQ(ev[2].text, "");
  // Just one space after the keyword is the separator; the second belongs to the text.
  EXPECT_EQ(ev[3].text, " two spaces");
}

class ScriptedDelivery : public InputTest {};

// Text events arrive in cp932 before their frame's poll, and only while
// text input is active.
TEST_F(ScriptedDelivery, TextEventsOnlyWhileTextInputIsActive) {
  std::vector<ScriptedInputEvent> ev;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("0 text a\n1 text \xE3\x81\x82\xF0\x9F\x98\x80\n1 compose 1 xy\n", &ev,
                                 &error));
  platform::HeadlessInputSetEvents(ev);
  // Frame 0 runs with text input off, so its "a" is dropped, not held back: after activation only
  // the two events of frame 1 arrive.
  platform::SetTextInputActive(false);
  Frames(1);
  std::vector<platform::TextInputEvent> got;
  platform::TakeTextInputEvents(&got);
  EXPECT_TRUE(got.empty());
  platform::SetTextInputActive(true);
  Frames(1);
  platform::TakeTextInputEvents(&got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, platform::TextInputEvent::Commit);
  EXPECT_EQ(got[0].text, "\x82\xA0?");  // a character cp932 lacks becomes '?'
  EXPECT_EQ(got[1].kind, platform::TextInputEvent::Composition);
  EXPECT_EQ(got[1].text, "xy");
  EXPECT_EQ(got[1].cursor, 1);
  EXPECT_EQ(got[1].selection_length, 0);
  platform::SetTextInputActive(false);
}

TEST_F(ScriptedDelivery, EventsArriveBeforeThePollOfTheirFrame) {
  ASSERT_TRUE(platform::CreateMainPlatformWindow("class", "title"));
  const std::string path =
      (std::filesystem::temp_directory_path() / "kv_input_delivery.txt").string();
  {
    // The inner scope closes the stream, which flushes the script to disk before it is loaded.
    std::ofstream f(path);
    f << "2 key 0x2D down\n4 key 0x2D up\n5 close\n6 activate 0\n";
  }
  std::string error;
  ASSERT_TRUE(platform::HeadlessInputLoadFile(path, &error)) << error;
  // The file can go while all four events are still pending, because loading has already read them
  // into memory.
  std::filesystem::remove(path);
  EXPECT_EQ(platform::HeadlessInputPending(), 4u);
  auto w = Record(5);
  EXPECT_EQ(w[1].raw_pressed, 0u);
  // The key down of frame 2 shows as pressed in frame 2 itself, so it was delivered before that
  // frame's poll. Code 0x2D sets two bits, 5 and 9, which makes 32 + 512 = 544.
  EXPECT_EQ(w[2].raw_pressed, (1u << 5) | (1u << 9));
  EXPECT_EQ(w[3].raw_down, (1u << 5) | (1u << 9));
  EXPECT_EQ(w[4].raw_released, (1u << 5) | (1u << 9));
  EXPECT_EQ(platform::HeadlessInputFrame(), 5u);

  // The close box and the activation reach the window's queue.
  while (platform::QueuedWindowMessages() > 0) {
    // Discards what is queued so far, so that the reads below meet only the messages of frames 5
    // and 6.
    platform::WindowMessage m;
    int32_t code = 0;
    platform::GetWindowMessage(&m, &code);
  }
  Frames(1);
  platform::WindowMessage m;
  int32_t code = 0;
  ASSERT_TRUE(platform::GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, platform::WindowMsg::SysCommand);
  EXPECT_EQ(m.wparam, platform::kScClose);
  Frames(1);
  ASSERT_TRUE(platform::GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, platform::WindowMsg::Activate);
  EXPECT_EQ(m.wparam, 0);
  // One "activate 0" line produces two messages, Activate first and then ActivateApp.
  ASSERT_TRUE(platform::GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, platform::WindowMsg::ActivateApp);
  EXPECT_EQ(platform::HeadlessInputPending(), 0u);
}

TEST_F(ScriptedDelivery, KeyCodesAboveTheKeyboardReachTheirDevices) {
  constexpr auto B = [](int a) { return 1u << a; };
  struct Case {
    const char* script;
    int frames;
    // The raw_down word after the last frame run. The wheel code is held for one frame without an
    // up event, so the same script gives bit 30 after one frame and 0 after two.
    uint32_t down;
  } cases[] = {
      {"0 key 0x110 down\n", 1, B(4) | B(8) | B(16)},      // left button
      {"0 key 0x112 down\n", 1, B(15) | B(26)},            // middle button
      {"0 key 0x106 down\n", 1, B(30)},                    // one wheel step
      {"0 key 0x106 down\n", 2, 0},                        // ... for one frame
      {"0 key 0x130 down\n", 2, B(4) | B(8)},              // joystick 0 button 0
      {"0 key 0x121 down\n", 2, B(1)},                     // joystick 0 X high
      {"0 key 0x122 down\n1 key 0x122 up\n", 3, 0},        // Y low, back to rest
      {"0 key 0x100 down\n0 key 0 down\n", 1, 0},          // codes no device sets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The first script never releases its button, so each case has to clear the held state first
    // or its bits would leak into the next comparison.
    ResetInputState();
    platform::ResetRawInput();
    InputInit();
    Script(c.script);
    Frames(c.frames);
    EXPECT_EQ(KeyStateWords.raw_down, c.down);
  }
}

TEST_F(ScriptedDelivery, MissingOrBadFileQueuesNothing) {
  std::string error;
  EXPECT_FALSE(platform::HeadlessInputLoadFile("/nonexistent/kv_input.txt", &error));
  EXPECT_FALSE(error.empty());
  const std::string path = (std::filesystem::temp_directory_path() / "kv_input_bad.txt").string();
  {
    std::ofstream f(path);
    // The first line is valid and the second is not; the pending count of 0 below shows that a bad
    // file is refused whole.
    f << "0 key 1 down\n1 key nine down\n";
  }
  EXPECT_FALSE(platform::HeadlessInputLoadFile(path, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  std::filesystem::remove(path);
  EXPECT_EQ(platform::HeadlessInputPending(), 0u);
}

}  // namespace
}  // namespace kv::inputtest
