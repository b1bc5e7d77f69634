// Game progress and saves. Built so far: the run state (the run-mode
// word with its commands and guard, progress/run_state.h), the pending
// request word, the global flags and values in memory. Reading and writing
// the global save file, thumbnails and slot loads answer their neutral
// values until the save system lands.
#pragma once
#include <cstdint>

#include "progress/run_state.h"

namespace kv {

// ---- run-mode word -------------------------------------------------------
enum : uint32_t {
  kStateRedisplay = 1u << 1,
  kStateHoldSkip = 1u << 2,
  kStateStartKeyDown = 1u << 3,
  kStateSkipAllowed = 1u << 8,
  kStateSkipBlocked = 1u << 9,
  kStateSkip = 1u << 10,
  kStateSkipFast = 1u << 11,
  kStateSkipEndAtPage = 1u << 12,
  kStateStopUnreadA = 1u << 17,
  kStateStopUnreadB = 1u << 18,
  kStateStopAtChoice = 1u << 21,
  kStateAutoAllowed = 1u << 24,
  kStateAutoBlocked = 1u << 25,
  kStateSkip2 = 1u << 26,
  kStateSkip2Fast = 1u << 27,
  kStateSkip2EndAtPage = 1u << 28,
};
constexpr uint32_t kEngineStateStart = 0x1000100;
extern uint32_t EngineStateWord;
// mode 1 ORs `bits` in, 2 clears them, anything else stores them; then bits
// 27/11 (and 3) follow bits 26/10.
void SetStateBits(uint32_t bits, int32_t mode);

extern int32_t FrameLoopBreak;

// Bits 0-23 a slot number, bit 24 a load request, bit 25 the
// thumbnail-capture trigger.
extern uint32_t PendingRequestWord;
// Clears bit 24; restoring a slot is not built yet, so nothing more (0).
int LoadPendingSlot();

// ---- global flags and values ---------------------------------------------
constexpr int kGlobalFlagCount = 3200;
constexpr int kGlobalFlagWords = kGlobalFlagCount / 32;
constexpr int kGlobalValueCount = 400;
extern uint32_t GlobalFlags[kGlobalFlagWords];
extern int32_t GlobalValues[kGlobalValueCount];
extern int32_t GlobalWriteEnable;  // automatic rewriting of the save file
// Indices outside the tables read 0 and write nothing.
int TestGlobalFlag(int32_t flag);
void SetGlobalFlag(int32_t flag);
void ClearGlobalFlag(int32_t flag);
int32_t GetGlobalValue(int32_t index);
void SetGlobalValue(int32_t index, int32_t value);

// Reads the global save file into the tables: not built yet, answers 0 and
// leaves the tables alone.
int ReadGlobalSave();
// Renders a thumbnail into the page snapshot: no snapshot exists yet (0).
int CaptureSaveThumbnail();
// The save-on-exit step: does nothing.
int NullSave();

// ---- message re-display (page log) ----------------------------------------
// The highlighted page of the re-display (-1 none) and the number of
// continuation pages already run; neutral until the page log lands.
extern int32_t RedisplayHighlight;
extern int32_t RedisplayPageIndex;

// ---- the current page (page start and page map) --------------------------
// Neutral until the page start lands: no page (-1), flags 0, and the
// message settings set of unread pages (0).
extern int32_t CurrentPageId;
extern uint32_t CurrentPageFlags;
extern int32_t MessageSettingsSet;

// Back to the start values (tests, start-up).
void ResetProgressServices();

}  // namespace kv
