// Headless backend: a virtual clock, message boxes answered from a queue,
// and the presented screen kept in memory.
#include "platform/headless.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/headless/headless_backend.h"
#include "platform/local_time.h"
#include "platform/overlay_internal.h"
#include "platform/mixer.h"
#include "platform/present.h"
#include "platform/text_input.h"

namespace kv::platform {
namespace {

// Test controls and the backend functions in the inner headless namespace meet in one state
// object, which is read and written without a lock. A test queues answers, moves the clock or arms
// a present failure first; Box, Sleep, Now and Present then consume or report that state when the
// program calls them. No call waits for real time or for a user: sleeping only moves the clock,
// and a box is answered at once. HeadlessReset returns the object to its start values between
// runs.
constexpr uint64_t kHeadlessPhysicalMemory = 314572800;
constexpr uint64_t kHeadlessVirtualMemory = 1073741824;

// HeadlessReset restores these members one by one, so a new member needs a line there as well or
// its value carries over into the next run.
struct HeadlessState {
  uint64_t clock_ms = 0;
  uint64_t slept_ms = 0;
  std::deque<BoxAnswer> answers;
  std::vector<HeadlessBoxRecord> box_log;
  // Row by row without padding: pixel (x, y) is at y * kScreenWidth + x.
  std::vector<uint32_t> screen = std::vector<uint32_t>(kScreenWidth * kScreenHeight, 0);
  uint32_t vsync_waits = 0;
  uint32_t present_count = 0;
  bool fail_next_present = false;
  bool use_lock = false;
  uint64_t memory_physical = kHeadlessPhysicalMemory;
  uint64_t memory_virtual = kHeadlessVirtualMemory;
};

// Built on the first call, so it is ready even when another file's static initialiser calls in
// early.
HeadlessState& State() {
  static HeadlessState state;
  return state;
}

bool AnswerFitsKind(BoxAnswer a, BoxKind kind) {
  switch (kind) {
    case BoxKind::Ok: return a == BoxAnswer::Ok;
    case BoxKind::OkCancel: return a == BoxAnswer::Ok || a == BoxAnswer::Cancel;
    case BoxKind::RetryCancel: return a == BoxAnswer::Retry || a == BoxAnswer::Cancel;
    case BoxKind::YesNo: return a == BoxAnswer::Yes || a == BoxAnswer::No;
    case BoxKind::YesNoCancel:
      return a == BoxAnswer::Yes || a == BoxAnswer::No || a == BoxAnswer::Cancel;
  }
  return false;
}

// The button a box gets when nobody answers: the one that backs out.
BoxAnswer DefaultAnswer(BoxKind kind) {
  switch (kind) {
    case BoxKind::Ok: return BoxAnswer::Ok;
    case BoxKind::YesNo: return BoxAnswer::No;
    // Reached by OkCancel, RetryCancel and YesNoCancel, which all accept Cancel in AnswerFitsKind.
    default: return BoxAnswer::Cancel;
  }
}

const char* AnswerName(BoxAnswer a) {
  switch (a) {
    case BoxAnswer::Ok: return "ok";
    case BoxAnswer::Cancel: return "cancel";
    case BoxAnswer::Retry: return "retry";
    case BoxAnswer::Yes: return "yes";
    case BoxAnswer::No: return "no";
  }
  return "?";
}

}  // namespace

void HeadlessReset() {
  HeadlessState& s = State();
  s.clock_ms = 0;
  s.slept_ms = 0;
  s.answers.clear();
  s.box_log.clear();
  // Filled in place rather than reallocated, so a pointer obtained from HeadlessScreen stays valid
  // across a reset.
  std::fill(s.screen.begin(), s.screen.end(), 0u);
  s.vsync_waits = 0;
  s.present_count = 0;
  s.fail_next_present = false;
  s.use_lock = false;
  ResetHeadlessLocalTimeStart();
  s.memory_physical = kHeadlessPhysicalMemory;
  s.memory_virtual = kHeadlessVirtualMemory;
  SetProgramFolderOverride("");
  overlay::Reset();
  MixerResetOutput();
  ResetTextInput();
}

// The mixer follows the virtual clock: whenever it moves, sound is
// rendered up to the new time on this thread.
void HeadlessAdvanceClock(uint32_t ms) {
  State().clock_ms += ms;
  MixerClockMoved(State().clock_ms);
}
void HeadlessIdleTurn() { HeadlessAdvanceClock(1); }
void HeadlessSetClock(uint64_t ms) {
  // Sets an absolute time, which may also lie before the current one; slept_ms does not change.
  State().clock_ms = ms;
  MixerClockMoved(ms);
}
uint64_t HeadlessClockMs() { return State().clock_ms; }
uint64_t HeadlessSleptMs() { return State().slept_ms; }

// The answer is not checked against a box kind until Box takes it from the queue.
void HeadlessQueueBoxAnswer(BoxAnswer answer) { State().answers.push_back(answer); }
void HeadlessClearBoxAnswers() { State().answers.clear(); }
size_t HeadlessQueuedBoxAnswers() { return State().answers.size(); }
// This is the live log, not a copy: later boxes append to it, which can move the records, and
// HeadlessReset empties it.
const std::vector<HeadlessBoxRecord>& HeadlessBoxLog() { return State().box_log; }
void HeadlessUseInstanceLock(bool on) { State().use_lock = on; }
void HeadlessSetMemory(uint64_t physical, uint64_t virtual_space) {
  State().memory_physical = physical;
  State().memory_virtual = virtual_space;
}

bool ParseBoxAnswer(const std::string& word, BoxAnswer* out) {
  static const struct { const char* name; BoxAnswer answer; } kNames[] = {
      {"ok", BoxAnswer::Ok},   {"cancel", BoxAnswer::Cancel}, {"retry", BoxAnswer::Retry},
      {"yes", BoxAnswer::Yes}, {"no", BoxAnswer::No},
  };
  // The match is exact, so "OK" is refused; on failure `out` keeps its old value.
  for (const auto& n : kNames) {
    if (word == n.name) {
      *out = n.answer;
      return true;
    }
  }
  return false;
}

const uint32_t* HeadlessScreen() { return State().screen.data(); }
uint32_t HeadlessVsyncWaits() { return State().vsync_waits; }
uint32_t HeadlessPresentCount() { return State().present_count; }
void HeadlessFailNextPresent() { State().fail_next_present = true; }

namespace headless {

void Memory(uint64_t* physical, uint64_t* virtual_space) {
  if (physical) *physical = State().memory_physical;
  if (virtual_space) *virtual_space = State().memory_virtual;
}

// Wraps after 4294967295 ms: a clock of 4294967301 reads as 5.
uint32_t Now() { return static_cast<uint32_t>(State().clock_ms); }

void Sleep(uint32_t ms) {
  State().clock_ms += ms;
  State().slept_ms += ms;
  MixerClockMoved(State().clock_ms);
}

BoxAnswer Box(const char* caption_cp932, const char* text_cp932, BoxKind kind) {
  HeadlessState& s = State();
  const std::string caption = caption_cp932 ? caption_cp932 : "";
  const std::string text = text_cp932 ? text_cp932 : "";
  BoxAnswer answer = DefaultAnswer(kind);
  bool queued = false;
  if (!s.answers.empty()) {
    const BoxAnswer a = s.answers.front();
    // Each box uses up one queued answer even when it does not fit. A Retry queued for a YesNo box
    // is dropped, the box gets No, and the next answer stays for the next box.
    s.answers.pop_front();
    if (AnswerFitsKind(a, kind)) {
      answer = a;
      queued = true;
    } else {
      std::fprintf(stderr, "[box] queued answer '%s' does not fit this box\n", AnswerName(a));
    }
  }
  if (!queued) {
    std::fprintf(stderr, "[box] %s: %s -> %s\n", Cp932ToUtf8(caption).c_str(),
                 Cp932ToUtf8(text).c_str(), AnswerName(answer));
  }
  s.box_log.push_back({caption, text, kind, answer});
  return answer;
}

bool Present(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync) {
  HeadlessState& s = State();
  // A wait is counted even when the present then fails, whereas present_count leaves failed calls
  // out.
  if (vsync) ++s.vsync_waits;
  if (s.fail_next_present) {
    s.fail_next_present = false;
    return false;
  }
  ++s.present_count;
  if (!pixels) return true;
  // The rectangle is clipped to the screen, since it indexes the screen buffer directly. With left
  // -10 and right 50, columns 0 to 49 are copied, 200 bytes a row.
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, kScreenWidth), bottom = std::min(rect.bottom, kScreenHeight);
  if (left >= right || top >= bottom) return true;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(pixels);
  for (int32_t y = top; y < bottom; ++y) {
    // The pitch is in bytes, hence the byte pointer. Source and screen share the same coordinates,
    // so `pixels` is the origin of the whole picture and not the corner of `rect`.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(base + static_cast<ptrdiff_t>(y) * pitch);
    std::memcpy(&s.screen[static_cast<size_t>(y) * kScreenWidth + left], row + left,
                static_cast<size_t>(right - left) * 4);
  }
  return true;
}

bool LockRequested() { return State().use_lock; }

}  // namespace headless
}  // namespace kv::platform
