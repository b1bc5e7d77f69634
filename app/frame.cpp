/*
 * Paces the main loop and runs its turns. PacerTurn asks PacerDecide how many logic frames are
 * due, then either sleeps or hands the count to RunFrame, which runs them and draws once.
 * RunFrame's time measurements feed the next decision, and lateness is carried between turns in a
 * ring of eight entries. Other code talks to the tick through request words that are cleared once
 * served.
 */
#include "app/frame.h"

#include "app/app.h"
#include "app/engine_hooks.h"
#include "app/main_window.h"
#include "platform/headless.h"
#include "platform/platform.h"

namespace kv {

FrameTimerState FrameTimer = {2, 0.001, 0, 0};

int32_t FrameTimeBase = 0;
int32_t LatenessRing[kLatenessRingSize] = {};
int32_t LatenessRingIndex = 0;
int32_t CatchUpCap = 8;
int32_t LogicFramesRun = 0;
int32_t LogicTimeMs = 0;
int32_t DrawTimeMs = 0;
int32_t TurnFrameCount = 0;
int32_t FrameDrawn = 0;
int32_t KeyClearRequest = 1;
int32_t AppActive = 1;
int32_t AppActivePrevious = 1;
int32_t KeyClearFrames = 0;
int64_t LogicFrameLimit = -1;
int64_t LogicFramesTotal = 0;

namespace {

constexpr int32_t kFastForwardRegister = 150;
constexpr uint32_t kStateSkipBit = 1u << 10;

// The platform clock is already relative to a base taken at start and
// wraps modulo 2^32, so the 32-bit differences below stay meaningful.
uint32_t ClockNow() { return platform::NowMs(); }

void DestroyForQuit() {
  WindowClosing = 1;
  DestroyMainWindow();
}

// The frame clock exists from static initialisation to process exit.
struct FrameTimerStaticInit {
  FrameTimerStaticInit() { InitFrameTimer(); }
  ~FrameTimerStaticInit() { ExitFrameTimer(); }
};
const FrameTimerStaticInit g_frame_timer_init;

}  // namespace

void InitFrameTimer() {
  FrameTimer.mode = 2;
  FrameTimer.unit = 0.001;
  FrameTimer.count_base = ClockNow();
}

void ExitFrameTimer() {}

uint32_t ReadFrameClock() { return ClockNow(); }

bool LogicFrameLimitReached() { return LogicFrameLimit >= 0 && LogicFramesTotal >= LogicFrameLimit; }

int32_t PacerDecide(uint32_t now, uint32_t* sleep_ms) {
  EngineHooks& h = Hooks();
  *sleep_ms = 0;
  // Fast-forward halves the interval to 8 ms, raises the default cap from 8 to 32 and turns off
  // the vsync wait.
  const bool fast = (h.EngineStateWord() & kStateSkipBit) && h.RegGetInt(kFastForwardRegister) == 0;
  const int32_t interval = fast ? kFramePeriodMs / 2 : kFramePeriodMs;
  const int32_t cap = fast ? CatchUpCap * 4 : CatchUpCap;
  *h.vsync_wait = fast ? 0 : 1;
  // Unsigned subtraction survives the clock wrap: base 0xFFFFFFF5 and now 5 give 16.
  const int32_t d = static_cast<int32_t>(now - static_cast<uint32_t>(FrameTimeBase));
  if (d < interval) {
    // Stops one millisecond short of the due time: 5 ms into a 16 ms interval gives 10, and at 15
    // ms no sleep is asked for.
    const int32_t wait = static_cast<int32_t>(static_cast<uint32_t>(FrameTimeBase) - now) + interval - 1;
    if (wait > 0) *sleep_ms = static_cast<uint32_t>(wait);
    return -1;
  }
  FrameTimeBase = static_cast<int32_t>(now);
  LatenessRing[LatenessRingIndex] = d - interval;
  int32_t n = 1;
  int32_t sum = 0;
  for (int32_t v : LatenessRing) sum += v;
  // A full interval of summed lateness becomes extra frames and the remainder goes back into the
  // ring. With interval 16 and sum 40, n is 48 / 16 + 1 = 4 and the carry is 40 - 48 = -8.
  if (sum >= interval) {
    for (int32_t& v : LatenessRing) v = 0;
    n = (kFramePeriodMs / 2 + sum) / interval + 1;
    LatenessRing[LatenessRingIndex] = sum - (n - 1) * interval;
  } else if (sum <= -interval) {
    n = 0;
  }
  LatenessRingIndex = (LatenessRingIndex + 1) % kLatenessRingSize;
  // The carry was computed before this cut, so frames above the cap are dropped, not postponed.
  if (n > cap) n = cap;
  // If last turn's logic frames averaged longer than its drawing, catching up is given up; this
  // also lifts 0 to 1. The first test prevents a division by zero.
  if (LogicFramesRun > 0 && LogicTimeMs / LogicFramesRun > DrawTimeMs) n = 1;
  return n;
}

int32_t PacerTurn() {
  uint32_t sleep_ms = 0;
  const int32_t n = PacerDecide(ReadFrameClock(), &sleep_ms);
  if (n < 0) {
    if (sleep_ms > 0) platform::SleepMs(sleep_ms);
    else if (platform::CurrentBackend() == platform::Backend::Headless) platform::HeadlessIdleTurn();
    return -1;
  }
  // A count of 0 still draws; it only skips the logic loop.
  RunFrame(n);
  return n;
}

// Returns 1 when the turn ends without drawing, 0 once it has drawn.
int RunFrame(int32_t n) {
  EngineHooks& h = Hooks();
  const uint32_t turn_start = ReadFrameClock();
  h.SyncImeState();
  LogicFramesRun = 0;
  TurnFrameCount = n;
  int32_t remaining = n;
  while (remaining > 0) {
    --remaining;
    if (h.RegGetInt(kQuitRegister) == 1) {
      DestroyForQuit();
      return 1;
    }
    if (*h.run_flag == 0) return 1;
    // Leaves only the loop, so the turn still draws.
    if (LogicFrameLimitReached()) break;
    h.HoldImageLoaderForFrame();
    h.InstallLoadedImages();
    h.InputUpdate();
    if ((AppActive && !AppActivePrevious) || KeyClearRequest) {
      KeyClearRequest = 0;
      // 1000 / 16 gives 62 frames of discarded input.
      KeyClearFrames = 1000 / kFramePeriodMs;
    }
    if (KeyClearFrames > 0) {
      h.ClearKeyStates(1, 1);
      --KeyClearFrames;
      remaining = 1;
    }
    // Must follow the activation test above, which compares against the previous frame's value.
    AppActivePrevious = AppActive;
    if (*h.display_lost) {
      RecreateDisplay();
      *h.full_redraw_request = 1;
      *h.display_lost = 0;
      h.ClearKeyStates(1, 1);
    }
    // Bit 0 of the result holds back scripts, menu, chips and stand sequencer, yet the frame is
    // still counted and saved.
    if ((h.ProcessExCmds() & 1) == 0) {
      if (h.RunScriptThreads() != 0) {
        DestroyForQuit();
        return 1;
      }
      h.MenuCtrlUpdate();
      h.UpdateChips();
      h.RunStandSequencer(1, -1);
    }
    h.SettleImageLoader();
    ++LogicFramesRun;
    ++LogicFramesTotal;
    // The changes of one frame reach the global file together.
    h.FlushGlobalSave();
    FrameDrawn = 0;
    // Drops the remaining logic frames and goes straight to drawing.
    if (*h.skip_draw_request) {
      *h.skip_draw_request = 0;
      break;
    }
  }
  LogicTimeMs = static_cast<int32_t>(ReadFrameClock() - turn_start);
  if (*h.run_flag == 0) return 1;

  *h.present_selector = 0;
  h.BuildDrawList();
  h.SortDrawList();
  *h.full_redraw_request += h.PollMovies();
  *h.dirty_rect_count = 0;
  const int page = h.DrawPageObjects();
  // Later layers learn what was drawn beneath them: bit 31 stands for the page, bit 0 for
  // overlays.
  const uint32_t page_bit = page ? 0x80000000u : 0u;
  const int overlays = h.DrawOverlayObjects(page_bit);
  const int pointers = h.DrawPointers(page_bit | (overlays ? 1u : 0u));
  h.ClearDirtyFlags();
  DrawTimeMs = static_cast<int32_t>(ReadFrameClock() - static_cast<uint32_t>(LogicTimeMs) - turn_start);
  if (page) {
    h.DXGLpresent(nullptr, 0);
  } else if (overlays || pointers) {
    int32_t count = *h.dirty_rect_count;
    // The default rectangle storage has room for 16 entries of four values.
    if (count > 16) count = 16;
    if (count > 0) h.DXGLpresent(h.dirty_rects, count);
    else h.DXGLpresent(nullptr, 0);
  }
  FrameDrawn = 1;
  *h.full_redraw_request = 0;
  return 0;
}

void PresentScreen(const int32_t* rect) {
  if (rect) Hooks().DXGLpresent(rect, 1);
  else Hooks().DXGLpresent(nullptr, 0);
}

void ResetFramePacer() {
  FrameTimeBase = static_cast<int32_t>(ReadFrameClock());
  for (int32_t& v : LatenessRing) v = 0;
  LatenessRingIndex = 0;
}

// Unlike ResetFramePacer, this keeps the collected lateness.
void RebaseFrameTime() { FrameTimeBase = static_cast<int32_t>(ReadFrameClock()); }

// LogicFrameLimit keeps its value, while the total counted against it restarts at 0.
void ResetPacerState() {
  ResetFramePacer();
  CatchUpCap = 8;
  LogicFramesRun = 0;
  LogicTimeMs = 0;
  DrawTimeMs = 0;
  TurnFrameCount = 0;
  FrameDrawn = 0;
  KeyClearRequest = 1;
  AppActive = 1;
  AppActivePrevious = 1;
  KeyClearFrames = 0;
  LogicFramesTotal = 0;
}

}  // namespace kv
