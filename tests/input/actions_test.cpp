// Devices, key codes to actions, edges over frames, key repeat, the
// exclusions and the pointer-outside rule, on the headless backend.
#include <functional>
#include <set>

#include "app/app.h"
#include "app/main_window.h"
#include "platform/window.h"
#include "tests/input/input_fixture.h"

namespace kv::inputtest {
namespace {

using platform::RawJoystickAxis;
using platform::RawJoystickButton;
using platform::RawKeyEvent;
using platform::RawMouseButtonEvent;

// Turns an action number into its bit in a 32-bit action word, so B(4) | B(8) is 0x110. The number
// must stay in 0 to 31, since a wider shift is undefined.
constexpr uint32_t B(int a) { return 1u << a; }
// One wheel notch as the accumulator counts it. A script's "wheel 1" adds the same amount, which
// is why the two can cancel or outweigh each other in the wheel test.
constexpr int32_t kWheelStep = 120;

// One input and the whole action word it must give. The word is compared for equality, so a
// surplus action fails the case just as a lacking one does.
struct BindingCase {
  const char* what;
  std::function<void()> press;
  uint32_t actions;
};

// Sends the press alone. The key stays down until the test sends RawKeyEvent(code, false) or
// resets the raw input.
void Key(int code) { RawKeyEvent(code, true); }

// The raw words are checked because the exclusions do not touch them, so each row is simply the
// union of the actions bound to that input. Enter, for example, must give B(4) | B(8) | B(27),
// which is 0x08000110.
TEST_F(InputTest, EachInputGivesTheActionsOfTheDefaultBindings) {
  const BindingCase cases[] = {
      {"Left", [] { Key(0xCB); }, B(0)},
      {"numpad 4", [] { Key(0x4B); }, B(0)},
      {"Right", [] { Key(0xCD); }, B(1)},
      {"Up", [] { Key(0xC8); }, B(2)},
      {"numpad 2", [] { Key(0x50); }, B(3)},
      {"Enter", [] { Key(0x1C); }, B(4) | B(8) | B(27)},
      {"numpad Enter", [] { Key(0x9C); }, B(4) | B(8) | B(27)},
      {"Space", [] { Key(0x39); }, B(4) | B(8)},
      {"Z", [] { Key(0x2C); }, B(4) | B(8)},
      {"X", [] { Key(0x2D); }, B(5) | B(9)},
      {"numpad 0", [] { Key(0x52); }, B(5) | B(9)},
      {"F1", [] { Key(0x3B); }, B(6)},
      {"Escape", [] { Key(0x01); }, B(7) | B(9) | B(28)},
      {"C", [] { Key(0x2E); }, B(10)},
      {"A", [] { Key(0x1E); }, B(11)},
      {"Insert", [] { Key(0xD2); }, B(12)},
      {"S", [] { Key(0x1F); }, B(12)},
      {"D", [] { Key(0x20); }, B(13)},
      {"Delete", [] { Key(0xD3); }, B(13) | B(24)},
      {"Home", [] { Key(0xC7); }, B(14)},
      {"W", [] { Key(0x11); }, B(14) | B(22)},
      {"E", [] { Key(0x12); }, B(15)},
      {"End", [] { Key(0xCF); }, B(15)},
      {"left Ctrl", [] { Key(0x1D); }, B(22)},
      {"right Ctrl", [] { Key(0x9D); }, B(22)},
      {"Q", [] { Key(0x10); }, B(23)},
      {"right Shift", [] { Key(0x36); }, B(23)},
      {"Backspace", [] { Key(0x0E); }, B(25)},
      {"Tab", [] { Key(0x0F); }, B(26)},
      {"Page Up", [] { Key(0xC9); }, B(30)},
      {"Page Down", [] { Key(0xD1); }, B(31)},
      {"B (unbound)", [] { Key(0x30); }, 0},
      {"left button", [] { RawMouseButtonEvent(platform::kMouseLeft, true); },
       B(4) | B(8) | B(16)},
      {"right button", [] { RawMouseButtonEvent(platform::kMouseRight, true); },
       B(5) | B(9) | B(17)},
      {"middle button", [] { RawMouseButtonEvent(platform::kMouseMiddle, true); },
       B(15) | B(26)},
      {"X1 button", [] { RawMouseButtonEvent(platform::kMouseX1, true); }, B(12)},
      {"X2 button", [] { RawMouseButtonEvent(platform::kMouseX2, true); }, B(14)},
      {"wheel forward", [] { platform::RawWheel(120); }, B(30)},
      {"wheel backward", [] { platform::RawWheel(-120); }, B(31)},
      {"joystick X low", [] { RawJoystickAxis(0, platform::kJoyAxisX, 0x1000); }, B(0)},
      {"joystick X high", [] { RawJoystickAxis(0, platform::kJoyAxisX, 0xF000); }, B(1)},
      {"joystick Y low", [] { RawJoystickAxis(0, platform::kJoyAxisY, 0x1000); }, B(2)},
      {"joystick Y high", [] { RawJoystickAxis(0, platform::kJoyAxisY, 0xF000); }, B(3)},
      {"joystick button 0", [] { RawJoystickButton(0, 0, true); }, B(4) | B(8)},
      {"joystick button 1", [] { RawJoystickButton(0, 1, true); }, B(5) | B(9)},
      {"joystick button 2", [] { RawJoystickButton(0, 2, true); }, B(10) | B(30)},
      {"joystick button 7", [] { RawJoystickButton(0, 7, true); }, B(15) | B(26)},
      {"joystick button 9", [] { RawJoystickButton(0, 9, true); }, B(7)},
      {"joystick 1 button 0 (unbound)", [] { RawJoystickButton(1, 0, true); }, 0},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing held. Without both resets the previous row's key would still
    // be down and its actions would be added to this row's word.
    ResetInputState();
    platform::ResetRawInput();
    InputInit();
    platform::RawJoystickConnect(0, true);
    platform::RawJoystickConnect(1, true);
    Frames(1);  // the frame that notices the joysticks reads none
    // The press has to come after the joystick frame. Sent earlier, a key would spend its pressed
    // edge there, and raw_pressed would be empty in the frame that is checked.
    c.press();
    Frames(1);
    EXPECT_EQ(KeyStateWords.raw_pressed, c.actions);
    EXPECT_EQ(KeyStateWords.raw_down, c.actions);
  }
}

// The key comes up in frame 3, so the held frames are 0, 1 and 2. Frame 3 has the released edge
// without the down state, and frame 4 has nothing.
TEST_F(InputTest, HeldKeyIsDownEachFramePressedFirstAndReleasedAfter) {
  Script("0 key 0x2C down\n3 key 0x2C up\n");
  // Record is indexed by frame here, entry 0 being the first frame after the script was given.
  auto w = Record(5);
  const uint32_t ok = B(4) | B(8);
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(w[size_t(f)].raw_pressed, f == 0 ? ok : 0u);
    EXPECT_EQ(w[size_t(f)].raw_down, f < 3 ? ok : 0u);
    EXPECT_EQ(w[size_t(f)].raw_released, f == 3 ? ok : 0u);
  }
}

// A keyboard tap within one frame leaves the key's current byte at 0 but sets both edge bytes in
// that same frame. The action word still counts it as down, so a script that looks only at the
// down word does not miss the tap.
TEST_F(InputTest, PressAndReleaseBetweenTwoPollsStillCounts) {
  Script("0 key 0x2C down\n0 key 0x2C up\n");
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x2C], 0);
  EXPECT_EQ(KeyStateArrays.pressed[0x2C], 0x80);
  EXPECT_EQ(KeyStateArrays.released[0x2C], 0x80);
  EXPECT_EQ(KeyStateWords.down & B(4), B(4));

  // A short click shows as down for one frame and released in the next.
  Script("0 button left down\n0 button left up\n");
  // Frame numbers in a script count from the call of Script, so the second script's "0" means this
  // frame although one has already run.
  Frames(1);
  EXPECT_EQ(KeyStateWords.mouse_pressed, 1u);
  EXPECT_EQ(KeyStateWords.mouse_down, 1u);
  EXPECT_EQ(KeyStateWords.raw_pressed & B(16), B(16));
  // The mouse differs from the keyboard here: the release of a short click is held back by a frame
  // instead of arriving together with the press.
  Frames(1);
  EXPECT_EQ(KeyStateWords.mouse_released, 1u);
  EXPECT_EQ(KeyStateWords.mouse_down, 0u);
}

// Code 0x106 is a forward wheel step and 0x107 a backward one. A step has no held state: its
// current and pressed bytes last for the same single frame, and no released edge follows.
TEST_F(InputTest, OneWheelNotchIsCurrentAndPressedForOneFrame) {
  Script("1 wheel 1\n");
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    Frames(1);
    uint8_t expect = f == 1 ? 0x80 : 0;
    EXPECT_EQ(KeyStateArrays.current[0x106], expect);
    EXPECT_EQ(KeyStateArrays.pressed[0x106], expect);
    EXPECT_EQ(KeyStateArrays.released[0x106], 0);
    EXPECT_EQ(KeyStateArrays.current[0x107], 0);
  }
}

// With the device, a forward and a backward event in one frame set both codes. Without it the
// deltas are summed first and only the sign counts: 120 - 240 = -120 gives one backward step, and
// 120 - 120 = 0 gives none.
TEST_F(InputTest, WheelStepsBothWaysInOneFrame) {
  // The mouse device reports each wheel event; without it only the sum of
  // the deltas (also those the window procedure collected) counts, once.
  struct Case {
    int32_t mouse_device;
    const char* input;
    // In the last row the scripted notch adds 120 to the collected -240, which leaves -120 and so
    // a backward step.
    int32_t collected;  // WheelAccumulator before the poll
    uint8_t forward, backward;
  } cases[] = {
      {1, "0 wheel 1\n0 wheel -1\n", 0, 0x80, 0x80},
      {1, "0 wheel -2\n", 0, 0, 0x80},
      {1, "", -kWheelStep, 0, 0},
      {0, "0 wheel 1\n0 wheel -1\n", 0, 0, 0},
      {0, "0 wheel 1\n0 wheel -2\n", 0, 0, 0x80},
      {0, "", -kWheelStep, 0, 0x80},
      {0, "0 wheel 1\n", -kWheelStep * 2, 0, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mouse_device << ": " << c.input << c.collected);
    ResetInputState();
    platform::ResetRawInput();
    // The switch is set after the reset and before InputInit, the same order as in the test that
    // runs without the devices.
    InputUseSwitches[1] = c.mouse_device;
    InputInit();
    Script(c.input);
    WheelAccumulator = c.collected;
    Frames(1);
    EXPECT_EQ(KeyStateArrays.current[0x106], c.forward);
    EXPECT_EQ(KeyStateArrays.current[0x107], c.backward);
    // The poll empties the accumulator in both modes. With the device its content is dropped
    // unused, as the -120 row shows, so it cannot turn into a step later.
    EXPECT_EQ(WheelAccumulator, 0);
    // A second frame without input shows that a step does not last and that nothing was left over
    // from the sum.
    Frames(1);
    EXPECT_EQ(KeyStateArrays.current[0x106] | KeyStateArrays.current[0x107], 0);
  }
}

// Lists the frames in which the chosen word is not zero. It takes a pointer to member so that one
// helper serves all the repeat words. It does not say which bits were set, so the tests check the
// word itself separately.
std::vector<int> PulseFrames(const std::vector<KeyStateWordRecord>& w,
                             uint32_t KeyStateWordRecord::*word) {
  std::vector<int> frames;
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i].*word) frames.push_back(int(i));
  return frames;
}

// The first channel pulses on the press, again at frame 46 and then every 6 frames; the second
// waits until 81 and then goes by 20. A recording of 125 frames ends with frame 124, which is just
// enough to include the last pulse listed.
TEST_F(InputTest, RepeatChannelsPulseFirstThenAfterTheDelayThenByPeriod) {
  Script("0 key 0xCD down\n");  // hold Right
  auto w = Record(125);
  EXPECT_EQ(PulseFrames(w, &KeyStateWordRecord::repeat1),
            (std::vector<int>{0, 46, 52, 58, 64, 70, 76, 82, 88, 94, 100, 106, 112, 118, 124}));
  EXPECT_EQ(PulseFrames(w, &KeyStateWordRecord::repeat2), (std::vector<int>{0, 81, 101, 121}));
  // Each pulse carries the held action and nothing else, here action 1 for Right.
  for (int f : PulseFrames(w, &KeyStateWordRecord::repeat1)) EXPECT_EQ(w[size_t(f)].repeat1, B(1));
}

// From the change at frame 50 a fresh count would pulse at 50 + 46 = 96. The three interval counts
// already used bring it forward to 93, and from there the period of 6 gives 99.
TEST_F(InputTest, ChangeOfHeldSetPulsesAtOnceAndKeepsTheIntervalCount) {
  // Right from frame 0, Left added at frame 50: the interval counter left
  // at 3 by frames 47-49 carries over the new delay.
  Script("0 key 0xCD down\n50 key 0xCB down\n");
  auto w = Record(100);
  EXPECT_EQ(PulseFrames(w, &KeyStateWordRecord::repeat1), (std::vector<int>{0, 46, 50, 93, 99}));
  // The pulse at the change holds the whole held set, not only the key that was added, and both
  // channels give it in the same frame.
  EXPECT_EQ(w[50].repeat1, B(0) | B(1));
  EXPECT_EQ(w[50].repeat2, B(0) | B(1));
}

// Unlike the key channels, this one gives no pulse in the frame of the press. The first comes at
// 45 and the rest follow every 6 frames. The word uses the mouse button bits, where 1 is left and
// 2 is right.
TEST_F(InputTest, MouseRepeatWaitsFromTheResetAndPulsesHeldButtons) {
  Script("0 button right down\n");
  auto w = Record(60);
  EXPECT_EQ(PulseFrames(w, &KeyStateWordRecord::mouse_repeat), (std::vector<int>{45, 51, 57}));
  EXPECT_EQ(w[45].mouse_repeat, 2u);
}

// An exclusion drops single actions and not the whole key. For Up with W the raw word is 0x404004,
// and without action 14 the masked word is 0x400004, so W's action 22 still works.
TEST_F(InputTest, ExclusionsApplyToMaskedWordsOnly) {
  struct Case {
    const char* keys;
    // Bits that must be gone from the masked words. The expected masked value is worked out as raw
    // & ~removed.
    uint32_t removed;
    uint32_t raw;
  } cases[] = {
      // Up with W: W's action 14 goes; its action 22 stays.
      {"0 key 0xC8 down\n0 key 0x11 down\n", B(14), B(2) | B(14) | B(22)},
      // Enter with X: cancel goes.
      {"0 key 0x1C down\n0 key 0x2D down\n", B(5), B(4) | B(8) | B(27) | B(5) | B(9)},
      // The wheel with End: action 15 goes.
      {"0 wheel -1\n0 key 0xCF down\n", B(15), B(31) | B(15)},
      // Home with X: cancel removes 14 first, so nothing is left to remove cancel.
      {"0 key 0xC7 down\n0 key 0x2D down\n", B(14), B(14) | B(5) | B(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ResetInputState();
    platform::ResetRawInput();
    InputInit();
    Script(c.keys);
    Frames(1);
    EXPECT_EQ(KeyStateWords.raw_down, c.raw);
    EXPECT_EQ(KeyStateWords.raw_pressed, c.raw);
    EXPECT_EQ(KeyStateWords.down, c.raw & ~c.removed);
    EXPECT_EQ(KeyStateWords.pressed, c.raw & ~c.removed);
    // The repeat words can be compared with the same value because a new held set pulses at once
    // in both channels. They also show that an excluded action does not pulse.
    EXPECT_EQ(KeyStateWords.repeat1, c.raw & ~c.removed);
    EXPECT_EQ(KeyStateWords.repeat2, c.raw & ~c.removed);
  }
}

// Joins the fourteen masked, raw and mouse words, so the result is 0 only when each of them is 0.
// A word left out of this expression would not be covered by the tests that expect a full clear.
uint32_t AnyWord(const KeyStateWordRecord& w) {
  return w.down | w.pressed | w.released | w.repeat1 | w.repeat2 | w.raw_down | w.raw_repeat1 |
         w.raw_pressed | w.raw_released | w.raw_repeat2 | w.mouse_pressed | w.mouse_released |
         w.mouse_down | w.mouse_repeat;
}

// The screen is 800 by 600, so 799,599 is the last point inside and 800 or 600 is already outside.
// Enter and the left button are both held to give the key words and the mouse words something to
// lose.
TEST_F(InputTest, PointerOutsideTheScreenClearsEveryWord) {
  struct Case {
    int x, y;
    bool outside;
  } cases[] = {
      {0, 0, false}, {799, 599, false}, {-1, 300, true}, {800, 300, true},
      {400, -1, true}, {400, 600, true}, {-5000, -5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    ResetInputState();
    platform::ResetRawInput();
    InputInit();
    Script("0 key 0x1C down\n0 button left down\n0 move " + std::to_string(c.x) + " " +
           std::to_string(c.y) + "\n");
    Frames(1);
    // The position is reported as it is, negative values included. Only the words are cleared; the
    // pointer is not pulled back to the edge.
    EXPECT_EQ(MousePosition.x, c.x);
    EXPECT_EQ(MousePosition.y, c.y);
    if (c.outside)
      EXPECT_EQ(AnyWord(KeyStateWords), 0u);
    else
      EXPECT_NE(KeyStateWords.down & B(4), 0u);
  }
}

// The device position 10,10 lies within the screen, yet a pointer that has left the window must
// count as outside. The poll therefore reports an x that is out of range until the pointer comes
// back.
TEST_F(InputTest, PointerThatLeftTheWindowCountsAsOutside) {
  Script("0 key 0x1C down\n");
  platform::RawPointerMove(10, 10);
  platform::RawPointerInside(false);
  Frames(1);
  EXPECT_TRUE(MousePosition.x < 0 || MousePosition.x >= 800);
  EXPECT_EQ(AnyWord(KeyStateWords), 0u);
  platform::RawPointerInside(true);
  Frames(1);
  EXPECT_EQ(MousePosition.x, 10);
  // Enter was held through the cleared frame, and its actions return without a new key event.
  // Clearing the words does not forget which keys are down.
  EXPECT_EQ(KeyStateWords.down, B(4) | B(8) | B(27));
}

// The first argument clears the masked and mouse words, the second the raw ones. Either group can
// go while the other keeps its values.
TEST_F(InputTest, ClearKeyStatesClearsOnlyTheChosenGroup) {
  Script("0 key 0x1C down\n0 button left down\n");
  Frames(1);
  const KeyStateWordRecord before = KeyStateWords;
  ClearKeyStates(1, 0);
  EXPECT_EQ(KeyStateWords.down | KeyStateWords.pressed | KeyStateWords.repeat1 |
                KeyStateWords.repeat2 | KeyStateWords.mouse_down | KeyStateWords.mouse_pressed,
            0u);
  EXPECT_EQ(KeyStateWords.raw_down, before.raw_down);
  ClearKeyStates(0, 1);
  EXPECT_EQ(AnyWord(KeyStateWords), 0u);
  // The repeat channels keep counting: the next frame is no change.
  Frames(1);
  // Enter is still held, so a repeat state lost in the clear would make this frame look like a new
  // held set and pulse. The commands test shows KeyReset doing just that.
  EXPECT_EQ(KeyStateWords.repeat1, 0u);
  EXPECT_EQ(KeyStateWords.down & B(4), B(4));
}

// These queries read the keys at the moment of the call, so the first ones need no frame. In the
// last argument 0x8000 asks for keys held now, and 0x8001 also accepts a press since the previous
// query.
TEST_F(InputTest, AsyncHeldFollowsVirtualKeysAndTheLastPointer) {
  Key(0x1C);
  EXPECT_EQ(ActionsAsyncHeld(0, B(27), 0x8000), B(27));
  // Enter has to be let go first. It gives action 27 as numpad Enter does, and would make the next
  // query succeed.
  RawKeyEvent(0x1C, false);
  // Numpad Enter has no virtual key of its own: never held this way.
  Key(0x9C);
  EXPECT_EQ(ActionsAsyncHeld(0, B(27), 0x8000), 0u);
  // "Pressed since the last query" holds once.
  Key(0x2D);
  RawKeyEvent(0x2D, false);
  EXPECT_EQ(ActionsAsyncHeld(0, B(5), 0x8001), B(5));
  EXPECT_EQ(ActionsAsyncHeld(0, B(5), 0x8001), 0u);
  // The wheel and joystick codes use this frame's bytes.
  platform::RawWheel(120);
  // The wheel has no held state to ask for, so the frame must run first to set its byte. Both
  // wheel actions are then asked for, and only the forward one comes back.
  Frames(1);
  EXPECT_EQ(ActionsAsyncHeld(0, B(30) | B(31), 0x8000), B(30));
  // Nothing while last frame's pointer is outside.
  Key(0x1C);
  // The position is written directly, without a frame, to show that the query goes by the stored
  // value. Enter is held, so only the pointer can be the reason for the empty answer.
  MousePosition = {-1, 0};
  EXPECT_EQ(ActionsAsyncHeld(0, B(27), 0x8000), 0u);
}

// An axis runs from 0 to 0xFFFF with its middle at 0x8000. Both limits are strict: 0x3FFF is low
// but 0x4000 is not, and 0xC001 is high but 0xC000 is not. Between them neither code is set.
TEST_F(InputTest, JoystickAxesUseTheQuarterThresholds) {
  struct Case {
    uint16_t value;
    bool low, high;
  } cases[] = {{0x0000, true, false}, {0x3FFF, true, false}, {0x4000, false, false},
               {0x8000, false, false}, {0xC000, false, false}, {0xC001, false, true},
               {0xFFFF, false, true}};
  platform::RawJoystickConnect(0, true);
  // The first frame only notices the joystick. Without it the first value in the table would be
  // checked against codes that have not been read yet.
  Frames(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (int axis = 0; axis < platform::kJoyAxisCount; ++axis)
      RawJoystickAxis(0, axis, c.value);
    Frames(1);
    // +0/+1 X, +2/+3 Y, +6/+7 Z, +4/+5 Rz.
    for (int offset : {0, 2, 4, 6}) {
      EXPECT_EQ(KeyStateArrays.current[0x120 + offset], c.low ? 0x80 : 0) << offset;
      EXPECT_EQ(KeyStateArrays.current[0x121 + offset], c.high ? 0x80 : 0) << offset;
    }
  }
}

// Button codes start at 0x130, so button 0 is 0x130 and button 2 is 0x132. Pulling out the
// joystick drops a held button without a released edge, so scripts do not take the loss for the
// player letting go.
TEST_F(InputTest, JoystickComingOrGoingClearsItsCodesForAFrame) {
  platform::RawJoystickConnect(0, true);
  Frames(1);
  RawJoystickButton(0, 0, true);
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x130], 0x80);
  EXPECT_EQ(KeyStateArrays.pressed[0x130], 0x80);
  platform::RawJoystickConnect(0, false);
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x130], 0);
  EXPECT_EQ(KeyStateArrays.released[0x130], 0);
  EXPECT_EQ(KeyStateWords.raw_down, 0u);
}

TEST_F(InputTest, JoystickThatStaysThroughARescanKeepsItsStateWithoutEdges) {
  platform::RawJoystickConnect(0, true);
  RawJoystickButton(0, 1, true);
  // Two frames are needed: the first notices the joystick, the second reads the held button 1.
  Frames(2);
  // A second joystick is enough to make the set differ, and the first one is then read again in
  // that same frame while its buttons change.
  platform::RawJoystickConnect(1, true);  // the set changes
  RawJoystickButton(0, 1, false);
  RawJoystickButton(0, 2, true);
  Frames(1);
  // The devices are read again at once; edges wait for the next frame.
  EXPECT_EQ(KeyStateArrays.current[0x131], 0);
  EXPECT_EQ(KeyStateArrays.current[0x132], 0x80);
  EXPECT_EQ(KeyStateArrays.pressed[0x132] | KeyStateArrays.released[0x131], 0);
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x132], 0x80);
  // The rescan frame already stored button 2 as held, so this frame sees no change. The press that
  // fell into the rescan never gets an edge, although its later release does.
  EXPECT_EQ(KeyStateArrays.pressed[0x132], 0);
  // A button held at one poll and let go before the next reads as up.
  RawJoystickButton(0, 2, false);
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x132], 0);
  EXPECT_EQ(KeyStateArrays.released[0x132], 0x80);
}

// The rectangle starts at 100,100 and is 200 by 100, so its last points are x 299 and y 199. A
// pointer at 50,300 is moved to the nearest point inside, 100,199.
TEST_F(InputTest, FullScreenClipKeepsThePointerInside) {
  ASSERT_TRUE(platform::CreateMainPlatformWindow("class", "title"));
  platform::SetWindowFullScreen(true);
  // The platform window and the engine's own mode are set separately here, and later taken back
  // together, so that both agree on full screen.
  FullScreenMode = 1;
  PointerClipRecord clip = {100, 100, 200, 100, 0};
  SetCursorClip(&clip, 1);
  Script("0 move 50 300\n");
  Frames(1);
  EXPECT_EQ(PointerPos.x, 100);
  EXPECT_EQ(PointerPos.y, 199);
  // Switched off, or in a window, the clip does not apply.
  SetCursorClip(nullptr, 0);
  // The position returns to 50 without another move, so the clip changed only the value that was
  // read and not the pointer of the headless backend.
  Frames(1);
  EXPECT_EQ(PointerPos.x, 50);
  // The clip is switched on again before leaving full screen, so in the last checks it is the
  // window mode alone that keeps it from applying.
  SetCursorClip(nullptr, 1);
  platform::SetWindowFullScreen(false);
  FullScreenMode = 0;
  Frames(1);
  EXPECT_EQ(PointerPos.x, 50);
  EXPECT_EQ(PointerPos.y, 300);
}

// Enter and the left button go down and up wholly in the background. In frame 2 the window is
// active again, and the word must hold X's actions 5 and 9 alone, with nothing made up for the
// missed input.
TEST_F(InputTest, InTheBackgroundNeitherKeysNorButtonsAreRead) {
  Script("0 activate 0\n0 button left down\n0 key 0x1C down\n"
         "1 button left up\n1 key 0x1C up\n2 activate 1\n2 key 0x2D down\n");
  Frames(1);
  EXPECT_EQ(MouseButtonMask, 0u);
  EXPECT_EQ(KeyStateWords.raw_down, 0u);
  Frames(2);
  EXPECT_EQ(KeyStateWords.raw_down, B(5) | B(9));
}

TEST_F(InputTest, MouseDeviceInTheBackgroundGivesNoWheelAndNoButtonEdges) {
  // A button held when the window loses activation does not read as
  // released, and wheel steps in the background are not seen.
  Script("0 button left down\n1 activate 0\n1 wheel 1\n2 wheel -1\n3 activate 1\n");
  // Code 0x110 is the left button. It must be read as held before activation is lost, or the
  // missing released edge below would prove nothing.
  Frames(1);
  ASSERT_EQ(KeyStateArrays.current[0x110], 0x80);
  for (int f = 1; f <= 2; ++f) {
    SCOPED_TRACE(f);
    Frames(1);
    EXPECT_EQ(KeyStateArrays.released[0x110], 0);
    EXPECT_EQ(KeyStateArrays.current[0x106] | KeyStateArrays.current[0x107], 0);
    EXPECT_EQ(KeyStateWords.raw_released, 0u);
  }
}

TEST_F(InputTest, WithoutTheDevicesKeysAreReadAsHeldAndButtonsStillCount) {
  ResetInputState();
  // Index 0 is the keyboard device and index 1 the mouse device. InputInit comes after the
  // switches, so it starts with both turned off.
  InputUseSwitches[0] = InputUseSwitches[1] = 0;
  InputInit();
  // Numeric pad Enter (0x9C) has no virtual key; a tap between two polls
  // is not seen without the keyboard device.
  Script("0 key 0x1C down\n0 key 0x9C down\n0 button right down\n"
         "1 key 0x2D down\n1 key 0x2D up\n2 key 0x1C up\n");
  Frames(1);
  EXPECT_EQ(KeyStateArrays.current[0x1C], 0x80);
  EXPECT_EQ(KeyStateArrays.pressed[0x1C], 0x80);
  // Numpad Enter shares the actions of Enter, so the action word could not show whether it was
  // read. Its own byte can.
  EXPECT_EQ(KeyStateArrays.current[0x9C], 0);
  EXPECT_EQ(MouseButtonMask, 2u);
  // Enter gives 4, 8 and 27, and the right button gives 5, 9 and 17. The button arrives although
  // the mouse device is off.
  EXPECT_EQ(KeyStateWords.raw_pressed, B(4) | B(5) | B(8) | B(9) | B(17) | B(27));
  Frames(1);
  EXPECT_EQ(KeyStateArrays.pressed[0x2D], 0);
  // Edges are found by comparing with the previous frame, so a key that stays held is not pressed
  // again, and its release two frames later still shows.
  EXPECT_EQ(KeyStateArrays.pressed[0x1C], 0);
  Frames(1);
  EXPECT_EQ(KeyStateArrays.released[0x1C], 0x80);
}

// A step is 12 pixels, or 4 or 36 with the step keys, and the larger wins when both are held. The
// desktop's edge limits the move and not the 800 pixel screen: 790 + 12 gives 802, while 1020 + 12
// stops at 1023.
TEST_F(InputTest, KeyboardPointerMovesByRepeatPulsesWithTheStepKeys) {
  DesktopWidth = 1024;
  DesktopHeight = 768;
  struct Case {
    const char* keys;
    int x0, y0;
    int x1, y1;  // after the first frame
  } cases[] = {
      {"0 key 0xCB down\n0 key 0x2A down\n", 100, 300, 96, 300},  // Left + Shift: 4
      {"0 key 0xCB down\n0 key 0x2A down\n", 2, 300, 0, 300},     // stops at 0
      {"0 key 0xC8 down\n", 100, 300, 100, 288},                  // Up: 12
      {"0 key 0xD0 down\n0 key 0x1D down\n", 100, 300, 100, 336}, // Down + Ctrl: 36
      {"0 key 0xCD down\n0 key 0x10 down\n0 key 0x9D down\n", 100, 300, 136, 300},  // 36 wins
      {"0 key 0xCD down\n", 790, 300, 802, 300},                 // past the screen
      {"0 key 0xCD down\n", 1020, 300, 1023, 300},               // to the desktop's edge
      // Actions 14 and 15 count after the exclusions: Up drops Home's 14.
      {"0 key 0xC8 down\n0 key 0xC7 down\n", 100, 300, 100, 288},
      {"0 key 0xCB down\n0 key 0xC7 down\n", 100, 300, 96, 300},  // Left keeps it
      {"0 key 0xCD down\n0 key 0xCF down\n", 100, 300, 136, 300},  // End: 36
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ResetInputState();
    platform::ResetRawInput();
    InputInit();
    KeyboardPointerSwitch = 1;
    platform::RawPointerMove(c.x0, c.y0);
    // Steps are counted from MousePosition, so the start point must be polled before the direction
    // key goes down.
    Frames(1);  // MousePosition takes the start point
    Script(c.keys);
    Frames(1);
    Frames(1);  // the warped pointer is read back
    EXPECT_EQ(MousePosition.x, c.x1);
    EXPECT_EQ(MousePosition.y, c.y1);
  }
  // Later moves come with the repeat pulses only (the next 46 frames later).
  ResetInputState();
  platform::ResetRawInput();
  InputInit();
  KeyboardPointerSwitch = 1;
  platform::RawPointerMove(100, 300);
  Frames(1);
  Script("0 key 0xCB down\n0 key 0x2A down\n");
  std::set<int> moved;
  int last = 100;
  for (int f = 0; f < 60; ++f) {
    Frames(1);
    // The change is seen a frame after the pulse, because the warped pointer is only read back
    // then. Pulses at 0, 46, 52 and 58 therefore show as 1, 47, 53 and 59.
    if (MousePosition.x != last) moved.insert(f);
    last = MousePosition.x;
  }
  EXPECT_EQ(moved, (std::set<int>{1, 47, 53, 59}));
  // Four pulses of 4 pixels each: 100 - 16 = 84.
  EXPECT_EQ(MousePosition.x, 84);
}

}  // namespace
}  // namespace kv::inputtest
