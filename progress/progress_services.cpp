/*
 * Holds the shared progress state and its accessors: the run-mode word, read-page bits, global
 * flags and global values. Setters for the last three check the range, compare with the stored
 * value and call WriteGlobalSave only on a real change, while run-mode changes write nothing. The
 * reset restores this state first, then runs the reset parts declared in the internal header.
 */
#include "progress/progress.h"

#include <cstring>

#include "progress/progress_internal.h"

namespace kv {

uint32_t EngineStateWord = kEngineStateStart;
int32_t SkipDrawRequest = 0;
uint32_t PendingRequestWord = 0;
uint32_t PageReadBits[kPageReadWords] = {};
uint32_t GlobalFlags[kGlobalFlagWords] = {};
int32_t GlobalValues[kGlobalValueCount] = {};
ChoicePair ChoiceRecord[kChoicePairCount] = {};
int32_t GlobalWriteEnable = 0;
// Mode 1 adds the bits, mode 2 removes them, and any other mode replaces the whole word.
void SetStateBits(uint32_t bits, int32_t mode) {
  uint32_t w = EngineStateWord;
  if (mode == 1) w |= bits;
  else if (mode == 2) w &= ~bits;
  else w = bits;
  // Both fast bits are derived anew on each call, so one passed without its skip bit is dropped.
  if (w & kStateSkip2) w |= kStateSkip2Fast | kStateStartKeyDown;
  else w &= ~kStateSkip2Fast;
  if (w & kStateSkip) w |= kStateSkipFast | kStateStartKeyDown;
  else w &= ~kStateSkipFast;
  EngineStateWord = w;
}

namespace {

int TestBit(const uint32_t* words, int32_t n, int32_t limit) {
  // Negative numbers would index before the array; n = 37 tests bit 5 of word 1.
  if (n < 0 || n >= limit) return 0;
  return (words[n / 32] >> (n % 32)) & 1;
}

// Sets or clears bit n; a change rewrites the global file.
void ChangeBit(uint32_t* words, int32_t n, int32_t limit, bool on) {
  if (n < 0 || n >= limit) return;
  const uint32_t bit = 1u << (n % 32);
  uint32_t& w = words[n / 32];
  if (((w & bit) != 0) == on) return;
  w = on ? (w | bit) : (w & ~bit);
  WriteGlobalSave();
}

}  // namespace

int TestGlobalFlag(int32_t flag) { return TestBit(GlobalFlags, flag, kGlobalFlagCount); }
void SetGlobalFlag(int32_t flag) { ChangeBit(GlobalFlags, flag, kGlobalFlagCount, true); }
void ClearGlobalFlag(int32_t flag) { ChangeBit(GlobalFlags, flag, kGlobalFlagCount, false); }
int IsPageRead(int32_t page) { return TestBit(PageReadBits, page, kPageCount); }
void MarkPageRead(int32_t page) { ChangeBit(PageReadBits, page, kPageCount, true); }

int32_t GetGlobalValue(int32_t index) {
  if (index < 0 || index >= kGlobalValueCount) return 0;
  return GlobalValues[index];
}

void SetGlobalValue(int32_t index, int32_t value) {
  if (index < 0 || index >= kGlobalValueCount) return;
  if (GlobalValues[index] == value) return;
  GlobalValues[index] = value;
  WriteGlobalSave();
}


void ResetProgressServices() {
  // Cleared directly, because the setters would call WriteGlobalSave for changed entries.
  EngineStateWord = kEngineStateStart;
  SkipDrawRequest = 0;
  PendingRequestWord = 0;
  std::memset(PageReadBits, 0, sizeof PageReadBits);
  std::memset(GlobalFlags, 0, sizeof GlobalFlags);
  std::memset(GlobalValues, 0, sizeof GlobalValues);
  std::memset(ChoiceRecord, 0, sizeof ChoiceRecord);
  GlobalWriteEnable = 0;
  ResetGlobalSaveState();
  ResetPageTables();
  ResetFileRecords();
  ResetKeepLists();
  ResetPageState();
  ResetSlotState();
}

}  // namespace kv
