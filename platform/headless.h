// Test controls of the headless backend: the virtual clock, queued
// message-box answers, the kept screen and the optional instance lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::platform {

// Puts the headless backend back to its start: clock 0, no queued answers,
// empty box log, black screen, counters 0, no pending present failure, no
// lock requested, no program-folder override.
void HeadlessReset();

// The virtual clock (milliseconds, 64-bit inside; NowMs gives the low 32 bits).
void HeadlessAdvanceClock(uint32_t ms);
void HeadlessSetClock(uint64_t ms);
uint64_t HeadlessClockMs();
// Total milliseconds slept through SleepMs since the last reset.
uint64_t HeadlessSleptMs();

// Message boxes: answers are taken first-in first-out.
void HeadlessQueueBoxAnswer(BoxAnswer answer);
void HeadlessClearBoxAnswers();
size_t HeadlessQueuedBoxAnswers();
struct HeadlessBoxRecord {
  std::string caption;  // cp932
  std::string text;     // cp932
  BoxKind kind;
  BoxAnswer answer;
};
const std::vector<HeadlessBoxRecord>& HeadlessBoxLog();

// Makes the headless backend take the real instance lock (off by default
// so tests can run in parallel).
void HeadlessUseInstanceLock(bool on);

// What AvailableMemory answers (the start values are 314572800 and
// 1073741824; HeadlessReset restores them).
void HeadlessSetMemory(uint64_t physical, uint64_t virtual_space);

// Parses "ok", "cancel", "retry", "yes", "no"; false for anything else.
bool ParseBoxAnswer(const std::string& word, BoxAnswer* out);

}  // namespace kv::platform

namespace kv::platform {
// A main-loop turn that neither slept nor ran a frame: 1 ms passes.
void HeadlessIdleTurn();
}  // namespace kv::platform
