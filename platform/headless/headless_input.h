// Scripted input for the headless backend (kelvarin-headless --input FILE).
// One event a line, '#' starts a comment; FRAME is the logic frame (0 at
// the first logic frame of the run) before whose input poll it arrives:
//   FRAME key CODE down|up          CODE 0-351, decimal or 0x-hex: keyboard
//                                   codes, mouse buttons 0x110-0x114, the
//                                   wheel 0x106/0x107 (down = one step),
//                                   joystick axes and buttons 0x120-0x15F
//                                   (a joystick used is plugged in at the
//                                   start); codes no device sets do nothing
//   FRAME move X Y                  logical position; outside 800 x 600 = outside
//   FRAME button left|right|middle down|up
//   FRAME wheel STEPS               + away from the user
//   FRAME close                     the window's close box (SysCommand close)
//   FRAME activate 0|1              the window loses / gains activation
//                                   (Activate and ActivateApp messages)
//   FRAME text UTF-8-TEXT           text committed by the input method (the
//                                   rest of the line, '#' included)
//   FRAME compose CURSOR UTF-8-TEXT the composition, its cursor in characters;
//                                   empty text ends it
// Text events count only while text input is active.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

struct ScriptedInputEvent {
  enum Kind { Key, Move, Button, Wheel, Close, Activate, Text, Compose } kind;
  uint32_t frame;
  int32_t a;  // key code, x, button, steps, activation
  int32_t b;  // down (1) / up (0), y
  int line;
  std::string text = {};  // Text, Compose: UTF-8
};

// Parses the text of an input file. On a bad line returns false with
// "line N: reason" in *error and leaves *events unchanged. Events come out
// in frame order, lines of the same frame in file order.
bool ParseScriptedInput(const std::string& text, std::vector<ScriptedInputEvent>* events,
                        std::string* error);

// Reads and parses FILE (UTF-8 path) and queues its events for the run;
// false with a message on failure (nothing queued then).
bool HeadlessInputLoadFile(const std::string& path, std::string* error);
// Queues already parsed events (tests).
void HeadlessInputSetEvents(std::vector<ScriptedInputEvent> events);

// Delivers the events of the current logic frame and counts the frame.
// Called by TakeRawInput on the headless backend before every poll, so the
// frame loop needs no call of its own.
void HeadlessInputBeforePoll();

// Logic frames counted so far; events not yet delivered.
uint32_t HeadlessInputFrame();
size_t HeadlessInputPending();
// Drops the queued events and sets the frame count to 0.
void HeadlessInputReset();

}  // namespace kv::platform
