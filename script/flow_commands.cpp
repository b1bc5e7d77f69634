/*
 * Runs the script commands that move a thread through its code: jumps, calls and returns, waits,
 * loops and block keywords. RegisterFlowHandlers binds the handlers to their keywords. A handler
 * takes its operands in order from the cursor and reports a jump, stop or wait by setting bits in
 * HandlerStatus, with the destination in JumpTarget. StartThreadAtLabel and CallExtLabel can also
 * move a thread that is not running, by writing its object record. The call stacks, reserved jumps
 * and forced-jump slots are globals, and RunningCallStackIndex picks the stack that belongs to the
 * running thread.
 */
#include "script/flow_commands.h"

#include <cstdio>
#include <cstring>

#include "app/frame.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/image_format.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv {

// Entries at or above the depth keep their old contents until a push overwrites them; CallPop
// reads an entry it has just popped this way.
CallStackEntry CallStacks[kCallStackCount][kCallStackDepthMax];
// Number of entries in use, which is also the index the next push writes to.
int32_t CallStackDepth[kCallStackCount];
ForcedJumpSlot ForcedJumpSlots[kForcedJumpSlotCount];
// Mode 0 marks a free slot. ReserveJump keeps at most one slot per thread.
ReservedJump ReservedJumps[kReservedJumpCount];
// One value for all threads and nesting levels, set by Switch and compared by Case.
int32_t SwitchValue = 0;
char CurrentScriptName[260];

namespace {

constexpr size_t kLabelSize = 256;
constexpr size_t kFileSize = 260;

// Copies `src` into a fixed field, cut to fit with its NUL.
template <size_t N>
void CopyField(char (&dst)[N], const char* src) {
  // Clearing first ends the text with a NUL and leaves no old bytes behind it. `src` must not
  // point into `dst`, since it would be wiped before it is read. A null `src` gives an empty
  // field.
  std::memset(dst, 0, N);
  if (src) std::memcpy(dst, src, ::strnlen(src, N - 1));
}

// Return entries hold this name, because ReturnHandler hands it back to LoadScriptModule; thread
// records hold the base name instead.
const char* ModuleNameAsPassed(int32_t module) {
  ScriptModule* m = GetScriptModule(module);
  return m ? m->name_as_passed : "";
}

const char* ModuleBaseName(int32_t module) {
  ScriptModule* m = GetScriptModule(module);
  return m ? m->base_name : "";
}

// Only sets the status bit, so a handler must still return by itself afterwards.
void Stop() { HandlerStatus |= kStatusStop; }

// Reads a file name operand and a label operand, each cut to fit.
OperandCursor GetFileAndLabel(OperandCursor c, char (&file)[kFileSize], char (&label)[kLabelSize]) {
  c = GetStringOperand(c, file);
  c = GetStringOperand(c, label);
  file[kFileSize - 1] = 0;
  label[kLabelSize - 1] = 0;
  return c;
}

// Jumps the running thread to `position` of CurrentModule.
void JumpTo(uint32_t position) {
  // Nothing moves yet: the target and the status bit are only recorded, and the handler runs on to
  // its end. CurrentModule must already be the destination module, because the thread's name and
  // module are copied from it.
  JumpTarget = position;
  if (CurrentThread) {
    CopyField(CurrentThread->ScriptName, ModuleBaseName(CurrentModule));
    CurrentThread->Module = CurrentModule;
  }
  HandlerStatus |= kStatusJump;
}

// Pushes a return entry; false when the stack is full.
bool PushReturn(int stack, const char* name, uint32_t offset) {
  if (stack < 0 || stack >= kCallStackCount) return false;
  int32_t& depth = CallStackDepth[stack];
  // A negative depth counts as empty, so the first push lands in entry 0.
  if (depth < 0) depth = 0;
  if (depth >= kCallStackDepthMax) return false;
  CallStackEntry& e = CallStacks[stack][depth];
  CopyField(e.ScriptName, name);
  e.CodeOffset = offset;
  ++depth;
  return true;
}

bool StackFull(int stack) { return CallStackDepth[stack] >= kCallStackDepthMax; }

// Taken from NextPosition, so that a Return goes on behind the calling command instead of running
// the call again.
uint32_t ReturnOffset() { return CodeOffsetFromPosition(NextPosition); }

// Label, then the jump: 0x80 when the label is missing (already reported).
void JumpToLabel(const char* label) {
  uint32_t pos = FindLabel(CurrentModule, label, 1);
  if (pos == 0) {
    Stop();
    return;
  }
  JumpTo(pos);
}

// "file" + ".gks", cut to the name buffer.
void WithGks(char (&out)[kFileSize], const char* file) {
  // The suffix is added without a look at the name, so "ev01" gives "ev01.gks" but "ev01.gks"
  // would give "ev01.gks.gks".
  std::snprintf(out, sizeof out, "%s.gks", file);
}

// ---- DebugT ------------------------------------------------------------

bool stopwatch_ready = false;
uint32_t stopwatch_last = 0;

void DebugTHandler(OperandCursor c) {
  int32_t reg = -1;
  c = GetIntOperand(c, &reg);
  if (RedisplayGuard()) return;
  uint32_t now = platform::NowMs();
  // The first call only starts the stopwatch and so stores 0. Later calls store the milliseconds
  // since the last call that had a valid register.
  if (!stopwatch_ready) {
    stopwatch_ready = true;
    stopwatch_last = now;
  }
  if (reg < 0 || reg >= kRegisterCount) return;
  // The unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32.
  RegSetInt(reg, static_cast<int32_t>(now - stopwatch_last));
  stopwatch_last = now;
}

// ---- Connect, Jump, ExtJump, ForceJump ------------------------------------

void ConnectHandler(OperandCursor c) {
  char file[kFileSize] = {};
  c = GetStringOperand(c, file);
  file[sizeof file - 1] = 0;
  NormalizePathSeparators(file);
  // The name is kept here without ".gks", whereas DoExtCall stores it with the suffix.
  CopyField(CurrentScriptName, file);
  char name[kFileSize];
  WithGks(name, file);
  int32_t module = LoadScriptModule(-1, name);
  // When the module does not load, the command ends without a stop or a jump and the thread goes
  // on.
  if (module == 0) return;
  uint32_t first = FindLabel(module, nullptr, 0);
  if (CurrentThreadId == kMainThreadId) {
    // Has to come before JumpTo, which copies the module into the thread record.
    CurrentModule = module;
    JumpTo(first);
    return;
  }
  // An object thread redirects the main thread and goes on itself.
  ObjectRecord* main = ObjectTable[kMainThreadId];
  if (!main) return;
  main->CodePosition = first;
  CopyField(main->ScriptName, ModuleBaseName(module));
  main->Module = module;
  // Pending text and kept operands belong to the command the main thread was in, so they are
  // dropped along with its old position.
  main->PendingTextRun = 0;
  ClearRerunOperands(kMainThreadId);
}

void JumpHandler(OperandCursor c) {
  char label[kLabelSize] = {};
  c = GetStringOperand(c, label);
  label[sizeof label - 1] = 0;
  JumpToLabel(label);
}

void ExtJumpHandler(OperandCursor c) {
  char file[kFileSize] = {}, label[kLabelSize] = {};
  c = GetFileAndLabel(c, file, label);
  // This clears the whole record of the running thread, so its wait and loop counters start again
  // from 0, while Jump leaves them as they are. The call stack is not touched.
  if (StartThreadAtLabel(CurrentThreadId, file, label) == 0) {
    Stop();
    return;
  }
  HandlerStatus |= kStatusJump;
}

void ForceJumpHandler(OperandCursor c) {
  int32_t mode = 0, slot = -1;
  c = GetIntOperand(c, &mode);
  c = GetIntOperand(c, &slot);
  if (slot < 0 || slot >= kForcedJumpSlotCount) return;
  ForcedJumpSlot& s = ForcedJumpSlots[slot];
  if (mode == 0) {
    // Mode 0 fires the slot by raising its mask bits. A cleared slot has mask 0 and so requests
    // nothing.
    PendingRequestWord |= s.TriggerMask;
    return;
  }
  if (mode != 1) {
    // A mode other than 0 or 1 empties the slot.
    std::memset(&s, 0, sizeof s);
    return;
  }
  int32_t thread = 0, mask = 0;
  char file[kFileSize] = {}, label[kLabelSize] = {};
  int32_t values[9] = {};
  c = GetIntOperand(c, &thread);  // read and ignored: always the main thread
  c = GetFileAndLabel(c, file, label);
  c = GetIntOperand(c, &mask);
  for (int32_t& v : values) c = GetIntOperand(c, &v);
  std::memset(&s, 0, sizeof s);
  s.ThreadId = kMainThreadId;
  s.TriggerMask = static_cast<uint32_t>(mask);
  std::memcpy(s.Values, values, sizeof values);
  CopyField(s.File, file);
  CopyField(s.Label, label);
}

// ---- Call, ExtCall, Return ---------------------------------------------------

// The body of Call: push the return entry, then jump.
void DoCall(const char* label) {
  int stack = RunningCallStackIndex();
  // The entry must be pushed while CurrentModule is still the caller's. The handlers test
  // StackFull first, so the result is not looked at here.
  PushReturn(stack, ModuleNameAsPassed(CurrentModule), ReturnOffset());
  JumpToLabel(label);
}

// The body of ExtCall: the push happens before the lookup.
void DoExtCall(const char* file, const char* label) {
  int stack = RunningCallStackIndex();
  char name[kFileSize];
  WithGks(name, file);
  CopyField(CurrentScriptName, name);
  PushReturn(stack, ModuleNameAsPassed(CurrentModule), ReturnOffset());
  int32_t module = 0;
  uint32_t pos = FindExtLabel(&module, -1, name, label, 1);
  if (pos == 0) {
    Stop();
    return;
  }
  // Switched only after the label is found, so a failed lookup leaves the thread in the caller's
  // module.
  CurrentModule = module;
  JumpTo(pos);
}

void CallHandler(OperandCursor c) {
  char label[kLabelSize] = {};
  c = GetStringOperand(c, label);
  label[sizeof label - 1] = 0;
  if (StackFull(RunningCallStackIndex())) {
    ShowScriptError("Call stack over.\n");
    Stop();
    return;
  }
  DoCall(label);
}

void ExtCallHandler(OperandCursor c) {
  char file[kFileSize] = {}, label[kLabelSize] = {};
  c = GetFileAndLabel(c, file, label);
  if (StackFull(RunningCallStackIndex())) {
    ShowScriptError("Call stack over.\n");
    Stop();
    return;
  }
  DoExtCall(file, label);
}

void ReturnHandler(OperandCursor) {
  int stack = RunningCallStackIndex();
  int32_t& depth = CallStackDepth[stack];
  if (depth > kCallStackDepthMax) depth = kCallStackDepthMax;  // a damaged restore
  if (depth <= 0) {
    depth = 0;
    ShowScriptError("Call stack under.\n");
    Stop();
    return;
  }
  --depth;
  // Depth was lowered first, so it now indexes the newest entry. With depth 3, entry 2 is used and
  // depth stays at 2.
  CallStackEntry e = CallStacks[stack][depth];
  e.ScriptName[sizeof e.ScriptName - 1] = 0;
  int32_t module = LoadScriptModule(-1, e.ScriptName);
  if (module == 0) return;  // dropped; the thread goes on after the Return
  CopyField(CurrentScriptName, e.ScriptName);
  CurrentModule = module;
  JumpTo(CodePositionFromOffset(e.CodeOffset));
}

void ClrRetHandler(OperandCursor) {
  // Empties the stacks of all threads, not just the running one. The entries themselves stay in
  // memory but are no longer reachable by Return.
  for (int32_t& d : CallStackDepth) d = 0;
}

void GetLabelHandler(OperandCursor c) {
  char label[kLabelSize] = {};
  int32_t sreg = -1, ireg = -1;
  c = GetStringOperand(c, label);
  c = GetIntOperand(c, &sreg);
  c = GetIntOperand(c, &ireg);
  label[sizeof label - 1] = 0;
  uint32_t pos = FindLabel(CurrentModule, label, 0);
  if (pos == 0) {
    // A missing label is an ordinary answer here: the integer register gets -1, the string
    // register keeps its value and the thread does not stop.
    if (ireg >= 0) RegSetInt(ireg, -1);
    return;
  }
  if (sreg >= 0) RegSetString(sreg, ModuleNameAsPassed(CurrentModule));
  if (ireg >= 0) RegSetInt(ireg, static_cast<int32_t>(CodeOffsetFromPosition(pos)));
}

void GetExtLabelHandler(OperandCursor c) {
  char file[kFileSize] = {}, label[kLabelSize] = {};
  int32_t ireg = -1;
  c = GetFileAndLabel(c, file, label);
  c = GetIntOperand(c, &ireg);
  int32_t module = 0;
  uint32_t pos = FindExtLabel(&module, -1, file, label, 0);
  if (ireg < 0) return;
  RegSetInt(ireg, pos == 0 ? -1 : static_cast<int32_t>(CodeOffsetFromPosition(pos)));
}

// Stores the value operands after `base` in base, base + 1, ...
OperandCursor StoreArguments(OperandCursor c, int32_t base) {
  for (int32_t i = 0; c.read < c.count; ++i) {
    // The register's present value is the default handed to GetIntOperand. With base 2100 and
    // three operands, registers 2100, 2101 and 2102 are written.
    int32_t v = RegGetInt(IndexAt(base, i));
    c = GetIntOperand(c, &v);
    RegSetInt(IndexAt(base, i), v);
  }
  return c;
}

void CallSubHandler(OperandCursor c) {
  char label[kLabelSize] = {};
  int32_t base = 2100;
  c = GetStringOperand(c, label);
  c = GetIntOperand(c, &base);
  label[sizeof label - 1] = 0;
  // Arguments are stored before the stack is tested, so the registers change even when the call is
  // then ignored.
  c = StoreArguments(c, base);
  if (StackFull(RunningCallStackIndex())) {
    // The call is ignored: no push, no jump.
    DebugLog("CallSub stack overflow in [%s].\n", CurrentScriptName);
    return;
  }
  DoCall(label);
}

void ExtCallSubHandler(OperandCursor c) {
  char file[kFileSize] = {}, label[kLabelSize] = {};
  int32_t base = 2100;
  c = GetFileAndLabel(c, file, label);
  c = GetIntOperand(c, &base);
  c = StoreArguments(c, base);
  if (StackFull(RunningCallStackIndex())) {
    DebugLog("ExtCallSub stack overflow in [%s].\n", CurrentScriptName);
    return;
  }
  DoExtCall(file, label);
}

void CallPopHandler(OperandCursor c) {
  int32_t n = 1, dreg = -1, freg = -1, oreg = -1;
  c = GetIntOperand(c, &n);
  c = GetIntOperand(c, &dreg);
  c = GetIntOperand(c, &freg);
  c = GetIntOperand(c, &oreg);
  int stack = RunningCallStackIndex();
  int32_t& depth = CallStackDepth[stack];
  if (depth < 0) depth = 0;
  if (depth > kCallStackDepthMax) depth = kCallStackDepthMax;
  int32_t at;
  if (n > 0) {
    // Popping more than there is empties the stack. With depth 5 and n = 2, depth becomes 3 and
    // entry 3, the older of the two popped, is reported.
    depth = n >= depth ? 0 : depth - n;
    at = depth;
  } else if (n < 0) {
    // A negative n only looks: with depth 5, n = -1 reports entry 4, the newest, and depth stays
    // 5. The sum is 64-bit so that the lowest int32 value cannot overflow; anything below the
    // bottom reads entry 0.
    int64_t a = int64_t{depth} + n;
    at = a < 0 ? 0 : static_cast<int32_t>(a);
  } else {
    // With n = 0 only the depth is reported; the name and offset registers are left alone.
    if (dreg >= 0) RegSetInt(dreg, depth);
    return;
  }
  if (dreg >= 0) RegSetInt(dreg, depth);
  if (at >= kCallStackDepthMax) at = kCallStackDepthMax - 1;
  const CallStackEntry& e = CallStacks[stack][at];
  char name[sizeof e.ScriptName + 1] = {};
  std::memcpy(name, e.ScriptName, sizeof e.ScriptName);
  if (freg >= 0) RegSetString(freg, name);
  if (oreg >= 0) RegSetInt(oreg, static_cast<int32_t>(e.CodeOffset));
}

void CallPushHandler(OperandCursor c) {
  char file[kFileSize] = {};
  int32_t offset = 0;
  c = GetStringOperand(c, file);
  c = GetIntOperand(c, &offset);
  file[sizeof file - 1] = 0;
  char name[kFileSize];
  WithGks(name, file);
  // A full stack refuses the push.
  PushReturn(RunningCallStackIndex(), name, static_cast<uint32_t>(offset));
}

// ---- ReserveJump, Wait, WaitR --------------------------------------------------

void ReserveJumpHandler(OperandCursor c) {
  int32_t mode = -1, thread = -1;
  char file[kFileSize] = {}, label[kLabelSize] = {};
  c = GetIntOperand(c, &mode);
  c = GetIntOperand(c, &thread);
  c = GetFileAndLabel(c, file, label);
  // Thread -2 with mode 0 clears every reservation, while -1 stands for the main thread in all
  // modes.
  if (mode == 0 && thread == -2) {
    std::memset(ReservedJumps, 0, sizeof ReservedJumps);
    return;
  }
  if (thread == -1) thread = kMainThreadId;
  if (mode == 0) {
    for (ReservedJump& r : ReservedJumps)
      if (r.Mode != 0 && r.ThreadId == thread) std::memset(&r, 0, sizeof r);
    return;
  }
  if (mode != 1 && mode != 2) return;
  // A thread's existing reservation is replaced before a free slot is considered, which keeps it
  // to one per thread. With the table full and no slot of its own, the request is dropped.
  ReservedJump* slot = nullptr;
  for (ReservedJump& r : ReservedJumps)
    if (r.Mode != 0 && r.ThreadId == thread) {
      slot = &r;
      break;
    }
  if (!slot)
    for (ReservedJump& r : ReservedJumps)
      if (r.Mode == 0) {
        slot = &r;
        break;
      }
  if (!slot) return;
  std::memset(slot, 0, sizeof *slot);
  slot->Mode = mode;
  slot->ThreadId = thread;
  // An empty file name is resolved now, to the script running at the time of the reservation, not
  // the one running when the jump is taken.
  CopyField(slot->File, file[0] ? file : CurrentScriptName);
  CopyField(slot->Label, label);
}

void DoWait(int32_t n) {
  if (!CurrentThread) return;
  int32_t& w = CurrentThread->WaitCounter;
  // The command is run anew each frame while time is left. A wait of 32 ms with a FramePeriod of
  // 16 is loaded as 32, then drops to 16, then to 0, and the thread goes on. A counter at or below
  // 0 means no wait is under way, so the next one loads afresh. A negative n cancels the wait.
  if (n < 0) {
    w = 0;
  } else if (w > 0) {
    w -= FramePeriod;
  } else {
    w = FramesToWaitMs(n);
  }
  if (w > 0) HandlerStatus |= kStatusRunAgainNextFrame;
}

void WaitHandler(OperandCursor c) {
  int32_t n = 0;
  c = GetIntOperand(c, &n);
  if (RedisplayGuard()) return;
  DoWait(n);
}

void WaitRHandler(OperandCursor c) {
  int32_t n = 0;
  c = GetIntOperand(c, &n);
  if (RedisplayGuard()) return;
  for (ReservedJump& r : ReservedJumps) {
    if (r.Mode == 0 || r.ThreadId != CurrentThreadId) continue;
    char file[sizeof r.File + 1] = {}, label[sizeof r.Label + 1] = {};
    // Copied out because the slot is cleared before the jump. Clearing first means a reservation
    // is used once, even if its label turns out to be missing.
    std::memcpy(file, r.File, sizeof r.File);
    std::memcpy(label, r.Label, sizeof r.Label);
    int32_t mode = r.Mode;
    std::memset(&r, 0, sizeof r);
    // Mode 1 restarts the thread at the label; mode 2 calls it and pushes NextPosition, so its
    // Return lands behind the WaitR and not back in the wait.
    uint32_t pos = mode == 1 ? StartThreadAtLabel(CurrentThreadId, file, label)
                             : CallExtLabel(CurrentThreadId, file, label);
    if (pos == 0) {
      Stop();
      return;
    }
    HandlerStatus |= kStatusJump;
    return;
  }
  DoWait(n);
}

// ---- If, On --------------------------------------------------------------

void IfHandler(OperandCursor c) {
  int32_t cond = 0;
  char label[kLabelSize] = {};
  c = GetIntOperand(c, &cond);
  c = GetStringOperand(c, label);
  label[sizeof label - 1] = 0;
  // The label is looked up only when the condition holds, so a missing one stops the thread only
  // then.
  if (cond != 0) JumpToLabel(label);
}

void OnHandler(OperandCursor c) {
  int32_t n = -1;
  c = GetIntOperand(c, &n);
  // A negative n would reach operands before the labels: no jump.
  if (n < 0 || n >= c.count - c.read) return;
  // Skips n labels, counting from 0: with three labels left, n = 1 takes the second and n = 3 has
  // already fallen through above. An empty label also means no jump.
  c.read = static_cast<uint8_t>(c.read + n);
  char label[kLabelSize] = {};
  c = GetStringOperand(c, label);
  label[sizeof label - 1] = 0;
  if (label[0] == 0) return;
  JumpToLabel(label);
}

// ---- block keywords -----------------------------------------------------------

// The running module's block table, or null.
const BlockEntry* Blocks(int32_t* count) {
  ScriptModule* m = GetScriptModule(CurrentModule);
  if (!m || !m->blocks) {
    *count = 0;
    return nullptr;
  }
  *count = m->block_count;
  return m->blocks;
}

// Continues at entry `i` (a jump inside the running module).
void ContinueAt(const BlockEntry& e) {
  if (e.position == kNoOffset) return;
  // The module stays the same, so unlike JumpTo this leaves the thread record alone.
  JumpTarget = CodePositionFromOffset(e.position);
  HandlerStatus |= kStatusJump;
}

// Searches forward from `from` (inclusive) for an entry of `kinds` at
// `depth`; a hidden index outside the table finds nothing.
void SearchForward(int32_t hidden, int32_t from, uint16_t kinds) {
  int32_t n;
  const BlockEntry* b = Blocks(&n);
  if (!b || hidden < 0 || hidden >= n) return;
  // `hidden` is the command's own index in the block table. Comparing depths skips nested blocks:
  // from an entry at depth 0, an EndIf at depth 1 is passed over and the next match at depth 0 is
  // taken.
  int16_t depth = b[hidden].depth;
  for (int32_t i = from < 0 ? 0 : from; i < n; ++i)
    if ((b[i].kind & kinds) && b[i].depth == depth) {
      ContinueAt(b[i]);
      return;
    }
}

void If2Handler(OperandCursor c) {
  int32_t hidden = -1, cond = 0;
  c = GetIntOperand(c, &hidden);
  c = GetIntOperand(c, &cond);
  if (cond == 0) SearchForward(hidden, hidden + 1, kBlockElse | kBlockEndIf);
}

void ElseHandler(OperandCursor c) {
  int32_t hidden = -1;
  c = GetIntOperand(c, &hidden);
  // Running into Else skips its body.
  SearchForward(hidden, hidden + 1, kBlockEndIf);
}

void SwitchHandler(OperandCursor c) {
  int32_t hidden = -1, value = 0;
  c = GetIntOperand(c, &hidden);
  c = GetIntOperand(c, &value);
  SwitchValue = value;
  SearchForward(hidden, hidden + 1, kBlockCase | kBlockEndSwitch);
}

void CaseHandler(OperandCursor c) {
  int32_t hidden = -1, value = 0;
  c = GetIntOperand(c, &hidden);
  c = GetIntOperand(c, &value);
  // A match simply runs on into the body. A body without Break that reaches the next Case is
  // compared again, so it does not fall into a body with another value.
  if (value != SwitchValue) SearchForward(hidden, hidden + 1, kBlockCase | kBlockEndSwitch);
}

void ContinueHandler(OperandCursor c) {
  int32_t hidden = -1;
  c = GetIntOperand(c, &hidden);
  int32_t n;
  const BlockEntry* b = Blocks(&n);
  if (!b || hidden < 0 || hidden >= n) return;
  int16_t depth = b[hidden].depth;
  // Searches backwards to the nearest If2 or Switch at the same depth, which runs the block again
  // from its head.
  for (int32_t i = hidden - 1; i >= 0; --i)
    if ((b[i].kind & (kBlockIf2 | kBlockSwitch)) && b[i].depth == depth) {
      ContinueAt(b[i]);
      return;
    }
}

void BreakHandler(OperandCursor c) {
  int32_t hidden = -1;
  c = GetIntOperand(c, &hidden);
  // Starts at the command's own entry rather than the one after it, unlike the other forward
  // searches.
  SearchForward(hidden, hidden, kBlockEndIf | kBlockEndSwitch);
}

// ---- Loop, SkipReset ----------------------------------------------------------

void LoopHandler(OperandCursor c) {
  int32_t count = 0;
  char label[kLabelSize] = {};
  c = GetIntOperand(c, &count);
  c = GetStringOperand(c, label);
  label[sizeof label - 1] = 0;
  if (!CurrentThread) return;
  if (count < 0) {
    // LoopLabel is kept, so the next Loop to that label finds a count of 0 and falls through
    // without loading its own.
    CurrentThread->LoopCount = 0;
    return;
  }
  uint32_t pos = FindLabel(CurrentModule, label, 1);
  if (pos == 0) {
    Stop();
    return;
  }
  int32_t offset = static_cast<int32_t>(CodeOffsetFromPosition(pos));
  // A different label starts a new loop; the same one continues it. With count 3, the first Loop
  // loads 3 and jumps with 2 left, the second jumps with 1 left and the third reaches 0 and goes
  // on, so a body above the Loop runs three times in all.
  if (offset != CurrentThread->LoopLabel) {
    CurrentThread->LoopLabel = offset;
    CurrentThread->LoopCount = count;
  }
  if (CurrentThread->LoopCount > 0) --CurrentThread->LoopCount;
  if (CurrentThread->LoopCount > 0) {
    JumpTo(pos);
    return;
  }
  // Forgetting the label lets the same Loop load its count again when the script comes back to it.
  CurrentThread->LoopLabel = 0;
}

void SkipResetHandler(OperandCursor) {
  if (RedisplayGuard()) return;
  ResetFramePacer();
}

}  // namespace

// Lets other code jump the running thread by label; success and failure both show only in
// HandlerStatus.
void JumpToScriptLabel(const char* label) { JumpToLabel(label); }

// ---- thread starts -----------------------------------------------------------

int CallStackIndexOfThread(int32_t thread_id) {
  int pos = thread_id == kMainThreadId ? -1 : ActiveThreadPosition(thread_id);
  // The index is the place in the active list, not the thread id. The main thread, inactive
  // threads and those too far down the list share the stack at kMainThreadCallStack. Return and
  // StackFull index with the result unchecked.
  return (pos >= 0 && pos < kMainThreadCallStack) ? pos : kMainThreadCallStack;
}

int RunningCallStackIndex() { return CallStackIndexOfThread(CurrentThreadId); }

uint32_t StartThreadAtLabel(int32_t thread_id, const char* file, const char* label) {
  if (thread_id < 0 || thread_id >= kObjectCount) return 0;
  ObjectRecord* r = ObjectTable[thread_id];
  if (!r) return 0;
  // Both names are copied before the record is cleared, so the arguments may point into that
  // record.
  char name[kFileSize] = {}, lab[kLabelSize] = {};
  if (file) std::strncpy(name, file, sizeof name - 1);
  if (label) std::strncpy(lab, label, sizeof lab - 1);
  std::memset(r, 0, sizeof *r);
  // Whatever step the thread was waiting in, it no longer runs again.
  ClearRerunOperands(thread_id);
  CopyField(r->ScriptName, name);
  int32_t module = LoadScriptModule(-1, name);
  r->Module = module;
  if (module == 0) return 0;
  uint32_t pos = FindLabel(module, label ? lab : nullptr, 1);
  r->CodePosition = pos;
  if (thread_id == CurrentThreadId) {
    CopyField(CurrentScriptName, name);
    CurrentModule = module;
    // HandlerStatus is left to the caller, which must set kStatusJump on a nonzero result, as
    // ExtJump and WaitR do.
    JumpTarget = pos;
  }
  return pos;
}

uint32_t CallExtLabel(int32_t thread_id, const char* file, const char* label) {
  if (thread_id < 0 || thread_id >= kObjectCount) return 0;
  ObjectRecord* r = ObjectTable[thread_id];
  if (!r) return 0;
  bool running = thread_id == CurrentThreadId;
  int stack = CallStackIndexOfThread(thread_id);
  // A running thread resumes behind its current command, another one at its stored position. A
  // position below kCodePositionBase cannot be turned into an offset and is saved as 0.
  uint32_t next = running ? NextPosition : r->CodePosition;
  uint32_t offset = next >= kCodePositionBase ? CodeOffsetFromPosition(next) : 0;
  if (!PushReturn(stack, ModuleNameAsPassed(running ? CurrentModule : r->Module), offset)) return 0;
  char name[kFileSize] = {};
  // Leaves five bytes for ".gks" and its NUL.
  if (file) std::strncpy(name, file, sizeof name - 5);
  char* dot = std::strrchr(name, '.');
  char* sep = nullptr;
  for (char* p = name; *p; ++p)
    if (*p == '\\' || *p == ':') sep = p;
  // Cuts an extension only when its dot comes after the last separator: "main.txt" becomes "main",
  // while "dir.v1\main" keeps its dot.
  if (dot && (!sep || dot > sep)) *dot = 0;
  NormalizePathSeparators(name);
  std::strcat(name, ".gks");
  if (running) CopyField(CurrentScriptName, name);
  int32_t module = 0;
  uint32_t pos = FindExtLabel(&module, -1, name, label, 1);
  if (pos == 0) return 0;
  CopyField(r->ScriptName, ModuleBaseName(module));
  r->Module = module;
  if (running) {
    CurrentModule = module;
    JumpTarget = pos;
  } else {
    r->CodePosition = pos;
    // A thread that is not running may hold operands for a command to be repeated; they would not
    // fit the code at the new position.
    ClearRerunOperands(thread_id);
  }
  return pos;
}

void ResetFlowState() {
  // Zero is the empty state of all these tables. Registers, thread records and CurrentModule are
  // not reset here.
  std::memset(CallStacks, 0, sizeof CallStacks);
  std::memset(CallStackDepth, 0, sizeof CallStackDepth);
  std::memset(ForcedJumpSlots, 0, sizeof ForcedJumpSlots);
  std::memset(ReservedJumps, 0, sizeof ReservedJumps);
  SwitchValue = 0;
  std::memset(CurrentScriptName, 0, sizeof CurrentScriptName);
  stopwatch_ready = false;
  stopwatch_last = 0;
}

// The handlers are local to this namespace, so a new one has no effect until it gets a line here
// with its keyword.
void RegisterFlowHandlers() {
  SetKeywordHandlerByName("DebugT", DebugTHandler);
  SetKeywordHandlerByName("Connect", ConnectHandler);
  SetKeywordHandlerByName("Jump", JumpHandler);
  SetKeywordHandlerByName("ExtJump", ExtJumpHandler);
  SetKeywordHandlerByName("ForceJump", ForceJumpHandler);
  SetKeywordHandlerByName("Call", CallHandler);
  SetKeywordHandlerByName("ExtCall", ExtCallHandler);
  SetKeywordHandlerByName("Return", ReturnHandler);
  SetKeywordHandlerByName("ClrRet", ClrRetHandler);
  SetKeywordHandlerByName("GetLabel", GetLabelHandler);
  SetKeywordHandlerByName("GetExtLabel", GetExtLabelHandler);
  SetKeywordHandlerByName("CallSub", CallSubHandler);
  SetKeywordHandlerByName("ExtCallSub", ExtCallSubHandler);
  SetKeywordHandlerByName("CallPop", CallPopHandler);
  SetKeywordHandlerByName("CallPush", CallPushHandler);
  SetKeywordHandlerByName("ReserveJump", ReserveJumpHandler);
  SetKeywordHandlerByName("Wait", WaitHandler);
  SetKeywordHandlerByName("WaitR", WaitRHandler);
  SetKeywordHandlerByName("If", IfHandler);
  SetKeywordHandlerByName("On", OnHandler);
  SetKeywordHandlerByName("If2", If2Handler);
  SetKeywordHandlerByName("Else", ElseHandler);
  SetKeywordHandlerByName("Switch", SwitchHandler);
  SetKeywordHandlerByName("Case", CaseHandler);
  SetKeywordHandlerByName("Continue", ContinueHandler);
  SetKeywordHandlerByName("Break", BreakHandler);
  SetKeywordHandlerByName("Loop", LoopHandler);
  SetKeywordHandlerByName("SkipReset", SkipResetHandler);
}

}  // namespace kv
