#include "progress/progress.h"

#include <cstring>

namespace kv {

uint32_t EngineStateWord = kEngineStateStart;
int32_t FrameLoopBreak = 0;
uint32_t PendingRequestWord = 0;
uint32_t GlobalFlags[kGlobalFlagWords] = {};
int32_t GlobalValues[kGlobalValueCount] = {};
int32_t GlobalWriteEnable = 0;
int32_t RedisplayHighlight = -1;
int32_t RedisplayPageIndex = 0;
int32_t CurrentPageId = -1;
uint32_t CurrentPageFlags = 0;
int32_t MessageSettingsSet = 0;

void SetStateBits(uint32_t bits, int32_t mode) {
  uint32_t w = EngineStateWord;
  if (mode == 1) w |= bits;
  else if (mode == 2) w &= ~bits;
  else w = bits;
  if (w & kStateSkip2) w |= kStateSkip2Fast | kStateStartKeyDown;
  else w &= ~kStateSkip2Fast;
  if (w & kStateSkip) w |= kStateSkipFast | kStateStartKeyDown;
  else w &= ~kStateSkipFast;
  EngineStateWord = w;
}

int LoadPendingSlot() {
  PendingRequestWord &= ~(1u << 24);
  return 0;
}

int TestGlobalFlag(int32_t flag) {
  if (flag < 0 || flag >= kGlobalFlagCount) return 0;
  return (GlobalFlags[flag / 32] >> (flag % 32)) & 1;
}

void SetGlobalFlag(int32_t flag) {
  if (flag < 0 || flag >= kGlobalFlagCount) return;
  GlobalFlags[flag / 32] |= 1u << (flag % 32);
}

void ClearGlobalFlag(int32_t flag) {
  if (flag < 0 || flag >= kGlobalFlagCount) return;
  GlobalFlags[flag / 32] &= ~(1u << (flag % 32));
}

int32_t GetGlobalValue(int32_t index) {
  if (index < 0 || index >= kGlobalValueCount) return 0;
  return GlobalValues[index];
}

void SetGlobalValue(int32_t index, int32_t value) {
  if (index < 0 || index >= kGlobalValueCount) return;
  GlobalValues[index] = value;
}

int ReadGlobalSave() { return 0; }
int CaptureSaveThumbnail() { return 0; }
int NullSave() { return -1; }

void ResetProgressServices() {
  EngineStateWord = kEngineStateStart;
  FrameLoopBreak = 0;
  PendingRequestWord = 0;
  std::memset(GlobalFlags, 0, sizeof GlobalFlags);
  std::memset(GlobalValues, 0, sizeof GlobalValues);
  GlobalWriteEnable = 0;
  RedisplayHighlight = -1;
  RedisplayPageIndex = 0;
  CurrentPageId = -1;
  CurrentPageFlags = 0;
  MessageSettingsSet = 0;
}

}  // namespace kv
