// Scripted input of the headless backend: parser of the input file and
// delivery of its events, frame by frame, into the raw input.
#include "platform/headless/headless_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/input.h"
#include "platform/text_input.h"
#include "platform/window.h"

namespace kv::platform {
namespace {

// Turns a text script into a list of events sorted by frame and replays it through the same
// raw-input, window-message and text-input calls for every run. HeadlessInputLoadFile parses a
// file and hands the result to HeadlessInputSetEvents, which rewinds the replay. Each
// HeadlessInputBeforePoll call then delivers the events that are due and moves on by one frame, so
// frame numbers in a script count those calls, not milliseconds. List, position, frame and Alt
// state are file-wide and have no lock.
std::vector<ScriptedInputEvent> g_events;
// Index of the first event not yet delivered; it never passes g_events.size(), which
// HeadlessInputPending relies on for its subtraction.
size_t g_next = 0;
uint32_t g_frame = 0;
bool g_left_alt = false;   // Alt keys held, for the system-key combinations
bool g_right_alt = false;

// Whole-token integer (decimal or 0x-hex, optional sign) within int32.
bool ParseInt(const std::string& token, int64_t* out) {
  if (token.empty()) return false;
  const char* s = token.c_str();
  bool negative = false;
  if (*s == '-' || *s == '+') {
    negative = *s == '-';
    ++s;
  }
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (!*s) return false;
  // Digits are checked here because strtoull would itself accept a further sign or prefix: "+-5"
  // and "0x0x1F" are refused at this point.
  for (const char* p = s; *p; ++p) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(*p))
                         : std::isdigit(static_cast<unsigned char>(*p));
    if (!ok) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, base);
  // The first limit lets 2147483648 through so that -2147483648 can be written; without the minus
  // sign the range check below refuses it.
  if (errno || *end || v > 0x80000000ull) return false;
  int64_t value = negative ? -int64_t(v) : int64_t(v);
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = value;
  return true;
}

// A key event of a code above the keyboard's goes to the device that
// owns the code: mouse buttons, the wheel, joystick axes and buttons.
// Codes no device sets are ignored.
void DeliverCode(int code, bool down) {
  if (code >= 1 && code <= 0xFF) {
    RawKeyEvent(code, down);
  } else if (code >= kCodeMouseLeft && code < kCodeMouseLeft + kMouseButtonCount) {
    RawMouseButtonEvent(code - kCodeMouseLeft, down);
  } else if (code == kCodeWheelForward || code == kCodeWheelBackward) {
    // A wheel has no held state, so a press turns it by one step and the release does nothing.
    if (down) RawWheel(code == kCodeWheelForward ? kWheelDelta : -kWheelDelta);
  } else if (code >= kCodeJoystick0 && code < kCodeJoystick0 + 2 * kCodesPerJoystick) {
    int joy = (code - kCodeJoystick0) / kCodesPerJoystick;
    int offset = (code - kCodeJoystick0) % kCodesPerJoystick;
    // Offsets 0 to 7 are axis directions, two to an axis: even ones push to 0x0000, odd ones to
    // 0xFFFF, and a release centres at 0x8000. Offset 5 pressed gives kAxisOf[2], the Rz axis, at
    // 0xFFFF. Offsets from 8 up to the first button do nothing.
    if (offset >= kJoystickButtonOffset) {
      RawJoystickButton(joy, offset - kJoystickButtonOffset, down);
    } else if (offset < 8) {
      static const int kAxisOf[4] = {kJoyAxisX, kJoyAxisY, kJoyAxisRz, kJoyAxisZ};
      uint16_t value = !down ? 0x8000 : (offset & 1) ? 0xFFFF : 0x0000;
      RawJoystickAxis(joy, kAxisOf[offset / 2], value);
    }
  }
}

bool ParseDownUp(const std::string& word, int32_t* out) {
  if (word == "down") *out = 1;
  else if (word == "up") *out = 0;
  else return false;
  return true;
}

}  // namespace

bool ParseScriptedInput(const std::string& text, std::vector<ScriptedInputEvent>* events,
                        std::string* error) {
  // Events are collected here and moved to the caller only at the end, so a script with a bad line
  // leaves `events` untouched.
  std::vector<ScriptedInputEvent> parsed;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the one an editor
    // shows.
    ++number;
    // Files with CRLF line ends would otherwise carry the '\r' into the text of text and compose
    // events.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The text lines take the rest of the line as it stands.
    std::string rest;
    {
      std::istringstream head(line);
      std::string f, what;
      head >> f >> what;
      if (what == "text" || what == "compose") {
        // The search starts behind the frame word. Only one space after the keyword is skipped,
        // further ones belong to the text: "12 text  a # b" leaves " a # b" in `rest` and "12 text
        // " in `line`.
        size_t at = line.find(what, line.find(f) + f.size()) + what.size();
        if (at < line.size() && line[at] == ' ') ++at;
        rest = line.substr(at);
        line.resize(at);
        if (what == "compose") {
          // The cursor goes back into `line` to be parsed as an ordinary word. "5 compose 3 abc"
          // gives the words 5, compose, 3 and the text "abc"; without a second space the text is
          // empty, which stands for an empty composition.
          size_t space = rest.find(' ');
          line += ' ' + rest.substr(0, space);
          rest = space == std::string::npos ? "" : rest.substr(space + 1);
        }
      }
    }
    // Comments are cut only after the free text has been moved to `rest`, so a '#' inside typed
    // text is kept.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    int64_t frame = 0;
    if (!ParseInt(w[0], &frame) || frame < 0) return fail("bad frame number '" + w[0] + "'");
    if (w.size() < 2) return fail("missing event");
    ScriptedInputEvent ev{};
    ev.frame = uint32_t(frame);
    ev.line = number;
    const std::string& what = w[1];
    int64_t a = 0, b = 0;
    if (what == "key") {
      if (w.size() != 4) return fail("expected: FRAME key CODE down|up");
      if (!ParseInt(w[2], &a) || a < 0 || a >= kKeyCodeCount)
        return fail("key code must be 0-351");
      ev.kind = ScriptedInputEvent::Key;
      ev.a = int32_t(a);
      if (!ParseDownUp(w[3], &ev.b)) return fail("expected down or up");
    } else if (what == "move") {
      // Any int32 position is accepted, including negative ones, so a script can move the pointer
      // off the screen.
      if (w.size() != 4 || !ParseInt(w[2], &a) || !ParseInt(w[3], &b))
        return fail("expected: FRAME move X Y");
      ev.kind = ScriptedInputEvent::Move;
      ev.a = int32_t(a);
      ev.b = int32_t(b);
    } else if (what == "button") {
      if (w.size() != 4) return fail("expected: FRAME button left|right|middle down|up");
      ev.kind = ScriptedInputEvent::Button;
      if (w[2] == "left") ev.a = kMouseLeft;
      else if (w[2] == "right") ev.a = kMouseRight;
      else if (w[2] == "middle") ev.a = kMouseMiddle;
      else return fail("button must be left, right or middle");
      if (!ParseDownUp(w[3], &ev.b)) return fail("expected down or up");
    } else if (what == "wheel") {
      // The count is multiplied by kWheelDelta on delivery; the limit bounds that product.
      if (w.size() != 3 || !ParseInt(w[2], &a) || a < -100000 || a > 100000)
        return fail("expected: FRAME wheel STEPS");
      ev.kind = ScriptedInputEvent::Wheel;
      ev.a = int32_t(a);
    } else if (what == "close") {
      if (w.size() != 2) return fail("expected: FRAME close");
      ev.kind = ScriptedInputEvent::Close;
    } else if (what == "activate") {
      if (w.size() != 3 || (w[2] != "0" && w[2] != "1"))
        return fail("expected: FRAME activate 0|1");
      ev.kind = ScriptedInputEvent::Activate;
      ev.a = w[2] == "1";
    } else if (what == "text") {
      if (w.size() != 2 || rest.empty()) return fail("expected: FRAME text UTF-8-TEXT");
      ev.kind = ScriptedInputEvent::Text;
      ev.text = rest;
    } else if (what == "compose") {
      if (w.size() != 3 || !ParseInt(w[2], &a) || a < 0 || a > 4096)
        return fail("expected: FRAME compose CURSOR UTF-8-TEXT");
      ev.kind = ScriptedInputEvent::Compose;
      ev.a = int32_t(a);
      ev.text = rest;
    } else {
      return fail("unknown event '" + what + "'");
    }
    parsed.push_back(ev);
  }
  // Lines may stand in any frame order. The sort must be stable so that events of one frame, such
  // as a key going down and up, keep their order in the script.
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const ScriptedInputEvent& x, const ScriptedInputEvent& y) {
                     return x.frame < y.frame;
                   });
  *events = std::move(parsed);
  return true;
}

bool HeadlessInputLoadFile(const std::string& path, std::string* error) {
  // Binary mode passes the bytes on unchanged; the parser deals with line ends itself.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open the file";
    return false;
  }
  std::ostringstream text;
  // An empty file only sets the fail bit of `text`; str() is then empty and the script loads with
  // no events.
  text << file.rdbuf();
  std::vector<ScriptedInputEvent> events;
  std::string why;
  if (!ParseScriptedInput(text.str(), &events, &why)) {
    if (error) *error = why;
    return false;
  }
  HeadlessInputSetEvents(std::move(events));
  return true;
}

void HeadlessInputSetEvents(std::vector<ScriptedInputEvent> events) {
  // Callers may pass a list that did not come from the parser, and the replay stops at the first
  // event that is not yet due, so the order is ensured here again.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptedInputEvent& x, const ScriptedInputEvent& y) {
                     return x.frame < y.frame;
                   });
  // Joysticks the script uses are plugged in from the start.
  for (const ScriptedInputEvent& ev : events)
    if (ev.kind == ScriptedInputEvent::Key && ev.a >= kCodeJoystick0 &&
        ev.a < kCodeJoystick0 + 2 * kCodesPerJoystick)
      RawJoystickConnect((ev.a - kCodeJoystick0) / kCodesPerJoystick, true);
  g_events = std::move(events);
  g_next = 0;
  g_frame = 0;
}

void HeadlessInputBeforePoll() {
  // Frame 0 is delivered by the first call after the events are set. Since g_frame grows by one
  // per call, an event for frame 3 arrives in the fourth.
  while (g_next < g_events.size() && g_events[g_next].frame <= g_frame) {
    // `ev` refers into g_events, so nothing called while it is handled may replace or clear the
    // list.
    const ScriptedInputEvent& ev = g_events[g_next++];
    switch (ev.kind) {
      case ScriptedInputEvent::Key: {
        // Alt+Enter and Alt+F4 also reach the window as system keys, as
        // they do from the real keyboard.
        const bool down = ev.b != 0;
        // The Alt state is updated before the test below, and it lasts over frames: Alt may go
        // down in one frame and Enter in a later one.
        if (ev.a == 0x38) g_left_alt = down;
        if (ev.a == 0xB8) g_right_alt = down;
        // Only the press posts a system key. The key itself is still delivered below, so raw input
        // sees it as well.
        if (down && (g_left_alt || g_right_alt)) {
          if (ev.a == 0x1C || ev.a == 0x9C) {
            PostWindowMessage({WindowMsg::SysKeyDown, kVkReturn, 0, {0, 0, 0, 0}});
          } else if (ev.a == 0x3E) {
            PostWindowMessage({WindowMsg::SysKeyDown, kVkF4, 0, {0, 0, 0, 0}});
          }
        }
        DeliverCode(ev.a, down);
        break;
      }
      case ScriptedInputEvent::Move:
        RawPointerMove(ev.a, ev.b);
        // The upper bounds are exclusive: x 799 is inside, 800 is outside.
        RawPointerInside(ev.a >= 0 && ev.a < 800 && ev.b >= 0 && ev.b < 600);
        break;
      case ScriptedInputEvent::Button:
        RawMouseButtonEvent(ev.a, ev.b != 0);
        break;
      case ScriptedInputEvent::Wheel:
        RawWheel(ev.a * kWheelDelta);
        break;
      case ScriptedInputEvent::Close:
        // Closing is only a request put to the window; the replay goes on with the events that
        // follow.
        PostWindowMessage({WindowMsg::SysCommand, kScClose, 0, {0, 0, 0, 0}});
        break;
      case ScriptedInputEvent::Activate:
        // Focus is set before the messages are posted, so whoever handles them finds it already
        // changed.
        RawFocus(ev.a != 0);
        if (!ev.a) RawReleaseAll();
        PostWindowMessage({WindowMsg::Activate, ev.a, 0, {0, 0, 0, 0}});
        PostWindowMessage({WindowMsg::ActivateApp, ev.a, 0, {0, 0, 0, 0}});
        break;
      case ScriptedInputEvent::Text:
      case ScriptedInputEvent::Compose: {
        // No input method here: a composition has no selection, so it is
        // all input.
        TextInputEvent text;
        text.kind = ev.kind == ScriptedInputEvent::Text ? TextInputEvent::Commit
                                                        : TextInputEvent::Composition;
        text.text = TextInputToCp932(ev.text);
        // Only committed text carries its UTF-8 form; a composition has just the cp932 text.
        if (text.kind == TextInputEvent::Commit) text.utf8 = ev.text;
        text.cursor = ev.a;
        PushTextInputEvent(std::move(text));
        break;
      }
    }
  }
  // Raised after delivery, so between calls HeadlessInputFrame gives the frame the next call will
  // serve.
  ++g_frame;
}

uint32_t HeadlessInputFrame() { return g_frame; }
size_t HeadlessInputPending() { return g_events.size() - g_next; }

void HeadlessInputReset() {
  // Clearing these keeps a script that ended with Alt held from turning a later Enter into a
  // system key.
  g_left_alt = g_right_alt = false;
  g_events.clear();
  g_next = 0;
  g_frame = 0;
}

}  // namespace kv::platform
