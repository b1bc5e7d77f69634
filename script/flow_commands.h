// Flow commands: jumps, calls and returns within and across script files,
// forced and reserved jumps, block keywords, loops and frame waits, with
// the call stacks and jump slots they keep.
#pragma once
#include <cstdint>

namespace kv {

// ---- call stacks -------------------------------------------------------
// One stack per ActiveThreadList position (0-49) and one for the main
// thread (50). Entries keep script file names, not module indices, so an
// evicted module is simply loaded again on return.
constexpr int kCallStackCount = 51;
constexpr int kCallStackDepthMax = 32;
constexpr int kMainThreadCallStack = 50;

struct CallStackEntry {
  char ScriptName[32];  // NUL-terminated
  uint32_t CodeOffset;  // byte offset into that script's code
};
static_assert(sizeof(CallStackEntry) == 36);

extern CallStackEntry CallStacks[kCallStackCount][kCallStackDepthMax];
extern int32_t CallStackDepth[kCallStackCount];

// The call stack of the running thread: its ActiveThreadList position, or
// 50 when it is not in the list (the main thread).
int RunningCallStackIndex();
// Same for any thread id.
int CallStackIndexOfThread(int32_t thread_id);

// ---- forced jumps (served by RunScriptThreads) -------------------------
constexpr int kForcedJumpSlotCount = 8;
struct ForcedJumpSlot {
  int32_t ThreadId;
  uint32_t TriggerMask;
  int32_t Values[9];  // stored, no effect
  char File[260];
  char Label[256];
};
static_assert(sizeof(ForcedJumpSlot) == 560);  // saved as it stands
extern ForcedJumpSlot ForcedJumpSlots[kForcedJumpSlotCount];

// ---- reserved jumps (taken by WaitR) -----------------------------------
constexpr int kReservedJumpCount = 51;
struct ReservedJump {
  int32_t Mode;      // 0 free, 1 jump, 2 call
  int32_t ThreadId;  // 1500 for the main thread
  char File[32];
  char Label[256];
};
static_assert(sizeof(ReservedJump) == 296);  // saved as it stands
extern ReservedJump ReservedJumps[kReservedJumpCount];

// ---- other flow state ----------------------------------------------------
extern int32_t SwitchValue;           // shared by every Switch/Case
extern char CurrentScriptName[260];   // file last entered by the running thread

// Clears the thread's whole record, loads `file` and places the thread at
// `label`. Returns the code position, or 0 when the script or the label is
// missing. For the running thread CurrentScriptName, CurrentModule and
// JumpTarget follow.
uint32_t StartThreadAtLabel(int32_t thread_id, const char* file, const char* label);

// The call form used by WaitR: pushes a return entry on the thread's stack
// first. Returns the code position, or 0.
uint32_t CallExtLabel(int32_t thread_id, const char* file, const char* label);

// Empties every call stack, forced and reserved slot and the switch value
// (engine start and tests).
void ResetFlowState();

// Plugs the flow keyword handlers into the keyword table.
// Continues the running thread at `label` of the current module, as Jump
// does; a missing label is reported and stops the script run.
void JumpToScriptLabel(const char* label);

void RegisterFlowHandlers();

}  // namespace kv
