// The script engine's public face: the keyword-handler protocol that every
// subsystem's handlers use, the register file and local cells, and the
// thread records. Implemented in script/.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

#include "script/object_record.h"

namespace kv {

// One 8-byte code cell. kind < 0x8000: keyword index; else an OperandKind.
struct CodeCell {
  uint8_t flags;
  uint8_t count;
  uint16_t kind;
  uint32_t value;
};
static_assert(sizeof(CodeCell) == 8);

// Operand kinds (bit 15 set).
enum : uint16_t {
  kOpInt = 0x8000,
  kOpFloat = 0x8001,
  kOpString = 0x8002,     // value: string-pool offset of the running module
  kOpIntReg = 0x8010,
  kOpFloatReg = 0x8011,
  kOpIntLocal = 0x8110,
  kOpFloatLocal = 0x8111,
};

// The single argument of every handler: a copy of the keyword cell whose
// flags byte counts operands read and whose count byte is the operand count.
struct OperandCursor {
  uint8_t read;
  int8_t count;
  uint16_t kind;
  uint32_t value;
};
static_assert(sizeof(OperandCursor) == 8);

using KeywordHandler = void (*)(OperandCursor);

// HandlerStatus bits.
enum : uint32_t {
  kStatusYield = 0x01,
  kStatusEnded = 0x40,
  kStatusStop = 0x80,
  kStatusJump = 0x100,
  kStatusRunAgainNow = 0x200,
  kStatusRunAgainNextFrame = 0x201,
};

extern uint32_t HandlerStatus;
extern uint32_t JumpTarget;    // code position (offset handle) in CurrentModule
extern uint32_t NextPosition;  // position after the running step's keyword cell
extern int32_t CurrentModule;
extern int32_t CurrentThreadId;
extern ObjectRecord* CurrentThread;
extern int32_t RunFlag;
extern ObjectRecord* RedisplayThread;

// Operand readers: read operand cursor.read and advance; when the operands
// are used up, leave both destination and cursor unchanged. A null
// destination skips the operand. String reads never write past `size`.
OperandCursor GetIntOperand(OperandCursor cursor, int32_t* dest);
OperandCursor GetStringOperand(OperandCursor cursor, char* dest, size_t size);
template <size_t N>
inline OperandCursor GetStringOperand(OperandCursor cursor, char (&dest)[N]) {
  return GetStringOperand(cursor, dest, N);
}
OperandCursor GetRawOperand(OperandCursor cursor, CodeCell* dest);
// Integer value of a raw operand cell (literal, register or local cell,
// float forms truncated); false for any other kind (a string).
bool CellIntValue(const CodeCell& cell, int32_t* out);

// Reads a handler's operands in order: each read returns the operand, or
// the default when the statement gave no more.
struct OperandReader {
  OperandCursor c;
  int32_t Int(int32_t def) {
    int32_t v = def;
    c = GetIntOperand(c, &v);
    return v;
  }
  // Leaves `out` as it was when the operand is missing.
  void Text(char* out, size_t size) {
    if (size == 0) return;
    c = GetStringOperand(c, out, size);
    out[size - 1] = 0;
  }
  // Presets `def`, then reads.
  template <size_t N>
  void Str(char (&out)[N], const char* def = "") {
    size_t i = 0;
    for (; def[i] != 0 && i + 1 < N; ++i) out[i] = def[i];
    out[i] = 0;
    Text(out, N);
  }
};

// Result pushers (dropped when the operand stack is full).
OperandCursor PushIntResult(OperandCursor cursor, int32_t value);
OperandCursor PushRegisterRef(OperandCursor cursor, int32_t reg);
OperandCursor PushLocalRef(OperandCursor cursor, int32_t cell);

// Replaces ':' and '/' by '\' in place.
void NormalizePathSeparators(char* name);

// Keyword table access for handler registration. Handlers of every
// subsystem are plugged in by record index at start-up.
constexpr int kKeywordCount = 423;
int FindKeyword(const char* name);  // record index, or -1
void SetKeywordHandler(int index, KeywordHandler handler);
bool SetKeywordHandlerByName(const char* name, KeywordHandler handler);

// Register file: 5000 typeless 32-bit registers. Every access is checked:
// an index outside 0-4999 reads as 0 and writes nothing.
constexpr int kRegisterCount = 5000;
constexpr int kQuitRequestRegister = 10;
int32_t RegGetInt(int32_t index);
void RegSetInt(int32_t index, int32_t value);
float RegGetFloat(int32_t index);
void RegSetFloat(int32_t index, float value);
// Strings stored inline from register `index` on; both cut at the end of
// the register file (and at `size`).
void RegGetString(int32_t index, char* dest, size_t size);
void RegSetString(int32_t index, const char* text);
int32_t* RegisterFileData();  // the 5000 words, for save state
// A sum or product of script values taken in 64 bits, cut to the 32-bit
// word the engine stores (wrapping, as the word arithmetic always has).
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Index `base` + `offset` of a numbered table taken without overflow: -1,
// which no table has, when the sum leaves the int range.
inline int32_t IndexAt(int64_t base, int64_t offset) {
  const int64_t i = base + offset;
  return i >= 0 && i <= INT32_MAX ? static_cast<int32_t>(i) : -1;
}

// Local cells: 64 per thread id (0-1500); same checking as registers.
constexpr int kLocalCellCount = 64;
int32_t LocalGetInt(int32_t thread, int32_t cell);
void LocalSetInt(int32_t thread, int32_t cell, int32_t value);

// Object records (ids 0-1500).
extern ObjectRecord* ObjectTable[kObjectCount];
ObjectRecord* AllocObject(int32_t id);
void FreeObject(int32_t id);
// Between the two, the records of freed objects are kept and handed to
// the allocations (as fresh records) instead of going back to the heap: a
// restore frees the objects and makes most of them again.
void HoldFreedObjectRecords();
void ReleaseHeldObjectRecords();

// ---- code positions -----------------------------------------------------
// A code position is a 32-bit handle, never a pointer, so that thread
// records and saves keep their word layout: the byte offset of a cell in
// its module's code plus kCodePositionBase. 0 means none / not started.
constexpr uint32_t kCodePositionBase = 8;
inline uint32_t CodePositionFromOffset(uint32_t code_offset) {
  return code_offset + kCodePositionBase;
}
inline uint32_t CodeOffsetFromPosition(uint32_t position) {
  return position - kCodePositionBase;
}
// The cell at a position of a module, or null when the module is not
// loaded or the position is 0, unaligned or outside its code.
const CodeCell* CodeCellAt(int32_t module, uint32_t position);

// ---- threads and the dispatcher -------------------------------------------
constexpr int32_t FramePeriod = 16;  // milliseconds of one logic frame
// A wait of `frames` logic frames in the milliseconds of a WaitCounter;
// one past the int range (a script's count) holds at its end.
inline int32_t FramesToWaitMs(int64_t frames) {
  const int64_t ms = frames * FramePeriod;
  return ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ms);
}
constexpr int kMaxObjectThreads = 50;

// Start-up: record 1500 (the main thread) with no code position, and the
// fonts. Shut-down: the fonts and record 1500.
void InitEngineTables();
void ReleaseEngineTables();

// Loads `name` and starts the main thread at its first label; 0 when the
// script cannot be loaded.
int StartMainScript(const char* name);

// Once per logic frame: serves the PendingRequestWord, runs the main
// thread and every object thread. 1 when the program must end.
int RunScriptThreads();

// Runs the current thread (CurrentThread, CurrentModule) from `position`
// until a handler yields, ends or stops it; stores the final status and
// returns the position to resume at.
uint32_t StepThread(uint32_t position, uint32_t* status);

// Gives display object `id` the script `file_name` (current module) at
// `position` and enters it in the ActiveThreadList with an empty call
// stack. Refused (0) when the object does not exist or 50 other object
// threads already run. 1 when attached.
int AttachObjectScript(int32_t id, const char* file_name, uint32_t position);

// Ends the scripts of display object `id` (-1: every object 0-1499):
// script name, module and code position cleared, the id removed from the
// ActiveThreadList with the later ids and their call stacks moving down.
void StopObjectScripts(int32_t id);

// For a restore that reads every call stack back whole once it has stopped
// and started the objects' scripts: until the end, the stacks that
// stopping and attaching would clear are only marked (they move with the
// list as their stacks would); the end clears the marked ones unless
// `stacks_rewritten` (every stack written whole since). Nothing may read
// or push call stack entries in between.
void DeferCallStackClears();
void EndCallStackClearDeferral(bool stacks_rewritten);

// Forgets the operands a thread kept for a step that asked to run again
// (a thread placed somewhere new must not get them back).
void ClearRerunOperands(int32_t id);

// Local cells of every thread id, 1501 x 64 words (for save state).
int32_t* LocalCellsData();

// True when the running handler must only read its operands because the
// message re-display thread is running (EngineStateWord bit 1).
bool RedisplayGuard();

// Compile and load messages; silent inside the engine. A tool may install
// a sink to print them.
void DebugLog(const char* format, ...);
using DebugLogSink = void (*)(const char* message);
void SetDebugLogSink(DebugLogSink sink);

// Steps one command may take for a count that comes from a script, a
// register or a file. Real uses stay far below it; past it the work only
// repeats itself and would hold the frame thread, so the command stops
// there with one DebugLog line.
constexpr int64_t kCommandStepLimit = 1 << 20;

// A command's allowance of steps: Take(n) is false, and logs once naming
// `what`, when fewer than n steps are left.
struct StepBudget {
  const char* what;
  int64_t left = kCommandStepLimit;
  bool logged = false;
  bool Take(int64_t n);
};

// `count` held to `limit`, with one DebugLog line naming `what` when it
// was above it.
int64_t BoundCount(const char* what, int64_t count, int64_t limit = kCommandStepLimit);

}  // namespace kv
