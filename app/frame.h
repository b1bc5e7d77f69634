// The frame pacer of the main loop and the per-frame tick (RunFrame).
#pragma once
#include <cstdint>

namespace kv {

// The millisecond clock of the pacer (wraps modulo 2^32).
struct FrameTimerState {
  uint32_t mode;  // 2: the monotonic performance clock
  double unit;    // seconds per clock unit
  uint32_t tick_base;
  int64_t count_base;
};
extern FrameTimerState FrameTimer;
void InitFrameTimer();
void ExitFrameTimer();
uint32_t ReadFrameClock();

constexpr int32_t kFramePeriodMs = 16;
constexpr int kLatenessRingSize = 8;

extern int32_t FrameTimeBase;
extern int32_t LatenessRing[kLatenessRingSize];
extern int32_t LatenessRingIndex;
extern int32_t CatchUpCap;  // 1 (no catch-up), 4, 8 or 16

// Turn statistics (always of the previous turn).
extern int32_t LogicFramesRun;
extern int32_t LogicTimeMs;
extern int32_t DrawTimeMs;
extern int32_t TurnFrameCount;
extern int32_t FrameDrawn;

// Request words served by RunFrame.
extern int32_t KeyClearRequest;
extern int32_t AppActive;
extern int32_t AppActivePrevious;
extern int32_t KeyClearFrames;

// Headless runs: stop after this many logic frames (-1: no limit).
extern int64_t LogicFrameLimit;
extern int64_t LogicFramesTotal;
bool LogicFrameLimitReached();

// Steps 2-8 of a main-loop turn at clock `now`: the number of logic frames
// to run, or -1 when the turn is not due (then *sleep_ms is the sleep, 0
// for none).
int32_t PacerDecide(uint32_t now, uint32_t* sleep_ms);
// One turn of the main loop after the message step: decides and, when
// due, runs RunFrame. Returns the frame count run, or -1.
int32_t PacerTurn();

int RunFrame(int32_t n);
// Presents the current page: one rectangle {left, top, right, bottom}, or
// the whole page for null.
void PresentScreen(const int32_t* rect);
void ResetFramePacer();
void RebaseFrameTime();
// The name later callers use for RebaseFrameTime.
inline void RebaseFramePacer() { RebaseFrameTime(); }

// Back to the start values (tests, start of the main loop).
void ResetPacerState();

}  // namespace kv
