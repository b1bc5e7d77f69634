// The run state beside the run-mode word: the re-display values, the
// shared step that ends requested modes, and the two script commands that
// read and set the word.
#pragma once
#include <cstdint>

namespace kv {

// Written by the message re-display (IMsgDisp).
extern int32_t RedisplayWindow;    // message window IPageEnd uses while re-displaying
extern int32_t RedisplayPageKind;  // page kind the text escapes use instead

// True while the message re-display runs and the running thread is its
// thread: guarded handlers read their operands and do nothing.
bool IsRedisplayThreadRunning();

// Ends the modes whose end was requested (bits 28 and 12), with the keys
// that asked for it cleared from the key state words. Never called while
// the re-display thread runs.
void EndRequestedModes();

// ISkipGet and ISkipSet.
void RegisterRunStateHandlers();

}  // namespace kv
