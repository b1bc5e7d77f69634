/*
 * Gives scripts access to the run-mode word and ends modes whose end was requested. ISkipSet
 * passes through SetStateBits, so the derived bits stay in step, whereas EndRequestedModes masks
 * the word directly. Both handlers leave the word alone on the re-display thread.
 */
#include "progress/run_state.h"

#include "app/input.h"
#include "progress/progress.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

int32_t RedisplayWindow = 0;
int32_t RedisplayPageKind = 0;

bool IsRedisplayThreadRunning() { return RedisplayGuard(); }

namespace {

// The key that ended a mode must do nothing else this frame.
void ClearKeysFromStateWords(uint32_t keys) {
  KeyStateWords.down &= ~keys;
  KeyStateWords.pressed &= ~keys;
  KeyStateWords.released &= ~keys;
  KeyStateWords.repeat1 &= ~keys;
  KeyStateWords.repeat2 &= ~keys;
}

void ISkipGetHandler(OperandCursor c) {
  int32_t reg = -1;
  c = GetIntOperand(c, &reg);
  if (IsRedisplayThreadRunning()) return;
  RegSetInt(reg, static_cast<int32_t>(EngineStateWord));
}

void ISkipSetHandler(OperandCursor c) {
  int32_t bits = 0, mode = 0;
  c = GetIntOperand(c, &bits);
  c = GetIntOperand(c, &mode);
  if (IsRedisplayThreadRunning()) return;
  SetStateBits(static_cast<uint32_t>(bits), mode);
}

}  // namespace

void EndRequestedModes() {
  if (EngineStateWord & kStateSkip2EndAtPage) {
    // Clears bits 26 to 28 and bit 3; the request bit goes too, so the next call does not end the
    // mode again.
    EngineStateWord &= 0xE3FFFFF7u;
    ClearKeysFromStateWords(MessageKeyMasks.auto_stop);
  }
  if (EngineStateWord & kStateSkipEndAtPage) {
    // Clears bits 10 to 12, and the same bit 3 as above.
    EngineStateWord &= 0xFFFFE3F7u;
    ClearKeysFromStateWords(MessageKeyMasks.skip_stop);
  }
}

void RegisterRunStateHandlers() {
  SetKeywordHandlerByName("ISkipGet", ISkipGetHandler);
  SetKeywordHandlerByName("ISkipSet", ISkipSetHandler);
}

}  // namespace kv
