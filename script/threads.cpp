// Attaching scripts to display objects and stopping them: the
// ActiveThreadList positions double as call-stack numbers, so stacks move
// with the ids.
#include <cstdint>
#include <cstring>

#include "objects/objects.h"
#include "script/flow_commands.h"
#include "script/script.h"

namespace kv {

namespace {

// The positions whose stacks owe a clear while clears are deferred; a
// bit per position (the list has 50).
static_assert(kActiveThreadMax <= 64);
bool g_clears_deferred = false;
uint64_t g_clears_owed = 0;

uint64_t PositionBit(int pos) { return uint64_t{1} << pos; }

void ClearStackEntries(int pos) {
  if (g_clears_deferred) {
    g_clears_owed |= PositionBit(pos);
    return;
  }
  std::memset(CallStacks[pos], 0, sizeof CallStacks[pos]);
}

// Stack `from` moves to position `to`, with its owed clear.
void MoveStack(int to, int from) {
  if (g_clears_owed & PositionBit(from)) {
    g_clears_owed |= PositionBit(to);
    return;
  }
  g_clears_owed &= ~PositionBit(to);
  std::memcpy(CallStacks[to], CallStacks[from], sizeof CallStacks[to]);
}

}  // namespace

void DeferCallStackClears() {
  g_clears_deferred = true;
  g_clears_owed = 0;
}

void EndCallStackClearDeferral(bool stacks_rewritten) {
  g_clears_deferred = false;
  for (int pos = 0; pos < kActiveThreadMax && !stacks_rewritten; ++pos)
    if (g_clears_owed & PositionBit(pos)) std::memset(CallStacks[pos], 0, sizeof CallStacks[pos]);
  g_clears_owed = 0;
}

int AttachObjectScript(int32_t id, const char* file_name, uint32_t position) {
  if (id < 0 || id >= kDisplayObjectCount) return 0;
  ObjectRecord* r = ObjectTable[id];
  if (!r) return 0;
  int pos = ActiveThreadPosition(id);
  bool fresh = pos < 0;
  if (fresh) {
    if (ActiveThreadCount < 0) ActiveThreadCount = 0;
    // Position 50 would be the main thread's call stack: refuse instead.
    if (ActiveThreadCount >= kActiveThreadMax || ActiveThreadCount >= kMaxObjectThreads) return 0;
    pos = ActiveThreadCount;
  }
  std::memset(r->ScriptName, 0, sizeof r->ScriptName);
  if (file_name) std::strncpy(r->ScriptName, file_name, sizeof r->ScriptName - 1);
  r->Module = CurrentModule;
  r->CodePosition = position;
  ClearStackEntries(pos);
  CallStackDepth[pos] = 0;
  ActiveThreadList[pos] = id;
  if (fresh) ++ActiveThreadCount;
  ClearRerunOperands(id);
  return 1;
}

namespace {

void StopOne(int32_t id) {
  ObjectRecord* r = ObjectTable[id];
  if (!r) return;
  std::memset(r->ScriptName, 0, sizeof r->ScriptName);
  r->Module = 0;
  r->CodePosition = 0;
  ClearRerunOperands(id);
  int pos = ActiveThreadPosition(id);
  if (pos < 0) return;
  int count = ActiveThreadCount < kActiveThreadMax ? ActiveThreadCount : kActiveThreadMax;
  for (int i = pos; i + 1 < count; ++i) {
    ActiveThreadList[i] = ActiveThreadList[i + 1];
    MoveStack(i, i + 1);
    CallStackDepth[i] = CallStackDepth[i + 1];
  }
  if (count > 0) {
    ActiveThreadList[count - 1] = 0;
    ClearStackEntries(count - 1);
    CallStackDepth[count - 1] = 0;
  }
  ActiveThreadCount = count - 1;
}

}  // namespace

void StopObjectScripts(int32_t id) {
  if (id == -1) {
    for (int32_t i = 0; i < kDisplayObjectCount; ++i) StopOne(i);
    return;
  }
  if (id < 0 || id >= kDisplayObjectCount) return;
  StopOne(id);
}

}  // namespace kv
