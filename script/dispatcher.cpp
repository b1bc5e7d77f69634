// The dispatcher: operand readers and result pushers of the handler
// protocol, the object records, and StepThread / RunScriptThreads that run
// the main thread and the object threads once per logic frame.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_CHECKS 1
#endif
#endif
#if defined(KV_ADDRESS_CHECKS)
#include <sanitizer/asan_interface.h>
#endif

#include "objects/objects.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/flow_commands.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

uint32_t HandlerStatus = 0;
uint32_t JumpTarget = 0;
uint32_t NextPosition = 0;
int32_t CurrentModule = 0;
int32_t CurrentThreadId = kMainThreadId;
ObjectRecord* CurrentThread = nullptr;
int32_t RunFlag = 0;
ObjectRecord* RedisplayThread = nullptr;
ObjectRecord* ObjectTable[kObjectCount] = {};

// ---- debug log -------------------------------------------------------------

namespace {
// The image loader thread logs too: lines reach the sink one at a time.
std::mutex g_debug_mutex;
DebugLogSink g_debug_sink = nullptr;
}  // namespace

void DebugLog(const char* format, ...) {
  if (!format) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  if (g_debug_sink) g_debug_sink(buffer);
}

bool StepBudget::Take(int64_t n) {
  if (n <= left) {
    left -= n;
    return true;
  }
  if (!logged) DebugLog("%s: stopped after %lld steps\n", what, static_cast<long long>(kCommandStepLimit - left));
  logged = true;
  left = 0;
  return false;
}

int64_t BoundCount(const char* what, int64_t count, int64_t limit) {
  if (count <= limit) return count;
  DebugLog("%s: count %lld held to %lld\n", what, static_cast<long long>(count), static_cast<long long>(limit));
  return limit;
}

void SetDebugLogSink(DebugLogSink sink) {
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  g_debug_sink = sink;
}

// ---- operand readers -------------------------------------------------------

namespace {

inline float BitsToFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Float to int truncated toward zero; out-of-range values saturate rather
// than invoke undefined behaviour.
inline int32_t TruncFloat(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483647.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

inline const CodeCell* OperandCell(const OperandCursor& c) {
  int32_t index = OperandStack.count + c.read;
  if (index < 0 || index >= kOperandStackSize) return nullptr;
  return &OperandStack.cells[index];
}

inline bool Exhausted(const OperandCursor& c) {
  return static_cast<int32_t>(c.read) >= static_cast<int32_t>(c.count);
}

inline OperandCursor Advance(OperandCursor c) {
  c.read = static_cast<uint8_t>(c.read + 1);
  return c;
}

// The text of a string literal of the running module; empty when the
// offset is none or the module is gone.
const char* PoolString(uint32_t offset) {
  const char* s = ScriptPoolString(CurrentModule, offset);
  return s ? s : "";
}

void CopyBounded(char* dest, size_t size, const char* src) {
  if (!dest || size == 0) return;
  size_t n = 0;
  while (n + 1 < size && src[n] != '\0') {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = '\0';
}

}  // namespace

OperandCursor GetIntOperand(OperandCursor cursor, int32_t* dest) {
  if (Exhausted(cursor)) return cursor;
  const CodeCell* cell = OperandCell(cursor);
  cursor = Advance(cursor);
  if (!cell || !dest) return cursor;
  int32_t v = static_cast<int32_t>(cell->value);
  switch (cell->kind) {
    case kOpInt:
      *dest = v;
      break;
    case kOpFloat:
      *dest = TruncFloat(BitsToFloat(v));
      break;
    case kOpIntReg:
      *dest = RegGetInt(v);
      break;
    case kOpFloatReg:
      *dest = TruncFloat(RegGetFloat(v));
      break;
    case kOpIntLocal:
      *dest = LocalGetInt(CurrentThreadId, v);
      break;
    case kOpFloatLocal:
      *dest = TruncFloat(BitsToFloat(LocalGetInt(CurrentThreadId, v)));
      break;
    default:
      break;  // string literals and unknown kinds leave the preset value
  }
  return cursor;
}

OperandCursor GetStringOperand(OperandCursor cursor, char* dest, size_t size) {
  if (Exhausted(cursor)) return cursor;
  const CodeCell* cell = OperandCell(cursor);
  cursor = Advance(cursor);
  if (!cell || !dest || size == 0) return cursor;
  int32_t v = static_cast<int32_t>(cell->value);
  switch (cell->kind) {
    case kOpString:
      CopyBounded(dest, size, PoolString(cell->value));
      break;
    case kOpInt:
      RegGetString(v, dest, size);
      break;
    case kOpFloat:
      RegGetString(TruncFloat(BitsToFloat(v)), dest, size);
      break;
    case kOpIntReg:
      RegGetString(RegGetInt(v), dest, size);
      break;
    case kOpFloatReg:
      RegGetString(TruncFloat(RegGetFloat(v)), dest, size);
      break;
    case kOpIntLocal:
      RegGetString(LocalGetInt(CurrentThreadId, v), dest, size);
      break;
    case kOpFloatLocal:
      RegGetString(TruncFloat(BitsToFloat(LocalGetInt(CurrentThreadId, v))), dest, size);
      break;
    default:
      break;
  }
  return cursor;
}

OperandCursor GetRawOperand(OperandCursor cursor, CodeCell* dest) {
  if (Exhausted(cursor)) return cursor;
  const CodeCell* cell = OperandCell(cursor);
  cursor = Advance(cursor);
  if (cell && dest) *dest = *cell;
  return cursor;
}

namespace {

OperandCursor PushCell(OperandCursor cursor, uint16_t kind, int32_t value) {
  CodeCell cell{0, 0, kind, static_cast<uint32_t>(value)};
  OperandStackPush(cell);
  return cursor;
}

}  // namespace

OperandCursor PushIntResult(OperandCursor cursor, int32_t value) {
  return PushCell(cursor, kOpInt, value);
}
OperandCursor PushRegisterRef(OperandCursor cursor, int32_t reg) {
  return PushCell(cursor, kOpIntReg, reg);
}
OperandCursor PushLocalRef(OperandCursor cursor, int32_t cell) {
  return PushCell(cursor, kOpIntLocal, cell);
}

void NormalizePathSeparators(char* name) {
  if (!name) return;
  for (char* p = name; *p; ++p) {
    if (*p == ':' || *p == '/') *p = '\\';
  }
}

bool RedisplayGuard() {
  return (EngineStateWord & kStateRedisplay) != 0 && CurrentThread != nullptr &&
         CurrentThread == RedisplayThread;
}

// ---- object records ----------------------------------------------------------

namespace {

bool g_holding_records = false;
ObjectRecord* g_held_records[kObjectCount];
int g_held_record_count = 0;

// A held record is out of bounds for the memory checker, as a freed one.
void MarkHeld(ObjectRecord* r, bool held) {
#if defined(KV_ADDRESS_CHECKS)
  if (held) __asan_poison_memory_region(r, sizeof *r);
  else __asan_unpoison_memory_region(r, sizeof *r);
#else
  (void)r, (void)held;
#endif
}

}  // namespace

void HoldFreedObjectRecords() { g_holding_records = true; }

void ReleaseHeldObjectRecords() {
  g_holding_records = false;
  while (g_held_record_count > 0) {
    ObjectRecord* r = g_held_records[--g_held_record_count];
    MarkHeld(r, false);
    delete r;
  }
}

ObjectRecord* AllocObject(int32_t id) {
  if (id < 0 || id >= kObjectCount) return nullptr;
  FreeObject(id);
  ObjectRecord* r = nullptr;
  if (g_held_record_count > 0) {
    r = g_held_records[--g_held_record_count];
    MarkHeld(r, false);
    *r = ObjectRecord{};
  } else {
    r = new (std::nothrow) ObjectRecord{};
  }
  if (!r) return nullptr;
  r->TargetSurface = 1001;
  r->CoverMask = 0xFFFFFFFFu;
  r->FollowMask = 0xFFFFFFFFu;
  r->DrawMode = 0x10003;
  r->PositionScale = 1.0f;
  r->ZoomX = r->ZoomY = r->ZoomZ = 1.0f;
  r->ToneLevel = 255;
  r->Alpha = 255;
  r->ColourKey = 0xFFFFFFu;
  ObjectTable[id] = r;
  return r;
}

void FreeObject(int32_t id) {
  if (id < 0 || id >= kObjectCount || !ObjectTable[id]) return;
  if (id < kDisplayObjectCount) StopObjectScripts(id);
  ObjectRecord* r = ObjectTable[id];
  if (CurrentThread == r) CurrentThread = nullptr;
  if (RedisplayThread == r) RedisplayThread = nullptr;
  ObjectTable[id] = nullptr;
  if (g_holding_records && g_held_record_count < kObjectCount) {
    MarkHeld(r, true);
    g_held_records[g_held_record_count++] = r;
    return;
  }
  delete r;
}

// ---- re-run operands ------------------------------------------------------------
//
// A step that answers 0x200 or 0x201 runs again, but by then the ";" of
// any thread may have emptied the shared OperandStack. The stack as the
// step saw it is kept per thread id and put back for the re-run.

namespace {

struct RerunRecord {
  int32_t module;
  uint32_t position;  // 0 = none
  int32_t count;
  CodeCell cells[kOperandStackSize];
};

std::unique_ptr<RerunRecord[]> g_rerun;

RerunRecord* RerunOf(int32_t id) {
  if (id < 0 || id >= kObjectCount) return nullptr;
  if (!g_rerun) {
    g_rerun.reset(new (std::nothrow) RerunRecord[kObjectCount]);
    if (!g_rerun) return nullptr;
    for (int i = 0; i < kObjectCount; ++i) g_rerun[i].position = 0;
  }
  return &g_rerun[id];
}

}  // namespace

void ClearRerunOperands(int32_t id) {
  if (!g_rerun || id < 0 || id >= kObjectCount) return;
  g_rerun[id].position = 0;
}

// ---- StepThread ------------------------------------------------------------------

const CodeCell* CodeCellAt(int32_t module, uint32_t position) {
  if (position < kCodePositionBase) return nullptr;
  uint32_t offset = CodeOffsetFromPosition(position);
  if (offset % sizeof(CodeCell) != 0) return nullptr;
  ScriptModule* m = GetScriptModule(module);
  if (!m || !m->code) return nullptr;
  uint32_t index = offset / sizeof(CodeCell);
  if (index >= static_cast<uint32_t>(m->cell_count)) return nullptr;
  return &m->code[index];
}

namespace {

// The running thread has no code left to run: it ends. An object thread
// leaves the ActiveThreadList, as the runner expects of status 0x40, and
// the step answers that status.
void EndRunningThread(uint32_t* status) {
  ObjectRecord* r = CurrentThread;
  if (r) r->CodePosition = 0;
  if (CurrentThreadId >= 0 && CurrentThreadId < kDisplayObjectCount) {
    StopObjectScripts(CurrentThreadId);
  }
  HandlerStatus = kStatusEnded;
  if (status) *status = kStatusEnded;
}

}  // namespace

uint32_t StepThread(uint32_t position, uint32_t* status) {
  HandlerStatus = 0;
  if (status) *status = 0;
  CodeCell operands[kOperandStackSize];
  uint32_t steps = 0;
  for (;;) {
    if (!RunFlag) {
      if (status) *status = kStatusStop;
      return position;
    }
    // A script that loops without ever yielding never returns to the main
    // loop, which turns SIGINT/SIGTERM into the quit request; stop it here.
    if ((++steps & 0xFFFF) == 0 && platform::QuitSignalReceived()) {
      if (status) *status = kStatusStop;
      return position;
    }
    JumpTarget = position;
    const uint32_t step_start = position;
    const CodeCell* cell = CodeCellAt(CurrentModule, position);
    if (!cell) {
      EndRunningThread(status);
      return 0;
    }
    RerunRecord* rerun = RerunOf(CurrentThreadId);
    const bool restoring = rerun && rerun->position != 0 && rerun->position == step_start &&
                           rerun->module == CurrentModule;
    if (rerun && rerun->position != 0 && !restoring) rerun->position = 0;
    if (restoring) {
      // The stack as the step saw it the first time; its own operand
      // cells are among those cells already.
      std::memcpy(OperandStack.cells, rerun->cells, sizeof(CodeCell) * rerun->count);
      OperandStack.count = rerun->count;
    }
    while (cell && (cell->kind & 0x8000u)) {
      if (!restoring) OperandStackPush(*cell);
      position += sizeof(CodeCell);
      cell = CodeCellAt(CurrentModule, position);
    }
    if (!cell) {
      EndRunningThread(status);
      return 0;
    }
    HandlerStatus = 0;
    NextPosition = position + sizeof(CodeCell);
    const KeywordRecord& record = KeywordTable[cell->kind < kKeywordCount ? cell->kind : kKeywordCount];
    if (cell->kind < kKeywordCount && record.exec) {
      int32_t count = static_cast<int32_t>(cell->count) + record.left_operands;
      if (OperandStack.count < 0) OperandStack.count = 0;
      if (count > OperandStack.count) count = OperandStack.count;
      const int32_t full = OperandStack.count;
      OperandStackDrop(count);
      // Handlers only push above the count (or empty the stack at ";"), so
      // the cells below stay as they are; only the step's own operands can
      // be overwritten by its results and need keeping for a re-run.
      const int32_t base = OperandStack.count;
      std::memcpy(operands, OperandStack.cells + base, sizeof(CodeCell) * (full - base));
      // The cursor's count byte is signed: a step with more than 127
      // operands still has all of them taken off the stack, and its
      // handler reads the first 127 of them.
      const int32_t readable = count > 127 ? 127 : count;
      OperandCursor cursor{0, static_cast<int8_t>(readable), cell->kind, cell->value};
      record.exec(cursor);
      if (OperandStack.count < 0) OperandStack.count = 0;
      if ((HandlerStatus & kStatusRunAgainNow) && !(HandlerStatus & kStatusJump) && rerun) {
        rerun->module = CurrentModule;
        rerun->position = step_start;
        rerun->count = full;
        std::memcpy(rerun->cells, OperandStack.cells, sizeof(CodeCell) * base);
        std::memcpy(rerun->cells + base, operands, sizeof(CodeCell) * (full - base));
      } else if (rerun) {
        rerun->position = 0;
      }
    }
    uint32_t next = NextPosition;
    if (HandlerStatus & kStatusJump) {
      next = JumpTarget;
    } else if (HandlerStatus & kStatusRunAgainNow) {
      next = step_start;
    }
    position = next;
    if (HandlerStatus & 0xFDu) {
      if (status) *status = HandlerStatus;
      return position;
    }
  }
}

// ---- start-up and the per-frame runner ---------------------------------------------

void InitEngineTables() {
  ObjectRecord* main = AllocObject(kMainThreadId);
  if (main) main->CodePosition = 0;
  ClearRerunOperands(kMainThreadId);
  SetUpFonts();
}

void ReleaseEngineTables() {
  FreeGlyphPicture();
  DeleteAllFonts();
  FreeObject(kMainThreadId);
}

int StartMainScript(const char* name) {
  int32_t module = LoadScriptModule(-1, name);
  if (module == 0) return 0;
  ObjectRecord* main = ObjectTable[kMainThreadId];
  if (!main) main = AllocObject(kMainThreadId);
  if (!main) return 0;
  ScriptModule* m = GetScriptModule(module);
  main->CodePosition = FindLabel(module, nullptr, 0);
  main->PendingTextRun = 0;
  main->Module = module;
  CurrentModule = module;
  std::memset(main->ScriptName, 0, sizeof main->ScriptName);
  if (m) std::memcpy(main->ScriptName, m->base_name, ::strnlen(m->base_name, sizeof main->ScriptName - 1));
  ClearRerunOperands(kMainThreadId);
  return 1;
}

namespace {

// Makes the thread `id` with record `r` the running one.
void EnterThread(int32_t id, ObjectRecord* r) {
  CurrentThreadId = id;
  CurrentThread = r;
  CurrentModule = r->Module;
}

}  // namespace

int RunScriptThreads() {
  // A load is served first; the forced jumps then see the word as the
  // load left it, in the same frame.
  if (PendingRequestWord & (1u << 24)) LoadPendingSlot();
  for (int i = 0; i < kForcedJumpSlotCount; ++i) {
    ForcedJumpSlot& slot = ForcedJumpSlots[i];
    if ((slot.TriggerMask & PendingRequestWord) && !(PendingRequestWord & (1u << 24))) {
      char file[sizeof slot.File];
      char label[sizeof slot.Label];
      std::memcpy(file, slot.File, sizeof file);
      std::memcpy(label, slot.Label, sizeof label);
      file[sizeof file - 1] = '\0';
      label[sizeof label - 1] = '\0';
      uint32_t mask = slot.TriggerMask;
      uint32_t pos = StartThreadAtLabel(slot.ThreadId, file, label);
      PendingRequestWord &= ~mask;
      if (pos == 0) return 1;
    }
  }

  ObjectRecord* main = ObjectTable[kMainThreadId];
  if (!main) return 1;
  EnterThread(kMainThreadId, main);
  for (;;) {
    uint32_t status = 0;
    uint32_t pos = StepThread(main->CodePosition, &status);
    if (!RunFlag || (status & (kStatusStop | kStatusEnded))) return 1;
    // A handler may have freed or replaced the record.
    main = ObjectTable[kMainThreadId];
    if (!main) return 1;
    main->CodePosition = pos;
    main->Module = CurrentModule;
    if (status & 0xFDu) break;
  }

  int i = 0;
  while (i < ActiveThreadCount && i < kActiveThreadMax) {
    int32_t id = ActiveThreadList[i];
    ObjectRecord* r = (id >= 0 && id < kDisplayObjectCount) ? ObjectTable[id] : nullptr;
    if (!r) {
      // A listed id without a record cannot run; drop it so the list moves on.
      StopObjectScripts(id);
      if (i < ActiveThreadCount && ActiveThreadList[i] == id) ++i;
      continue;
    }
    EnterThread(id, r);
    for (;;) {
      uint32_t status = 0;
      uint32_t pos = StepThread(r->CodePosition, &status);
      if (!RunFlag || (status & kStatusStop)) return 1;
      if (status & kStatusEnded) {
        // It removed itself, so the next thread now stands at i; one that
        // claims to have ended but is still listed is passed over.
        if (i < ActiveThreadCount && ActiveThreadList[i] == id) ++i;
        break;
      }
      r = ObjectTable[id];
      if (r) {
        r->CodePosition = pos;
        r->Module = CurrentModule;
      }
      if ((status & 0xFDu) || !r) {
        ++i;
        break;
      }
    }
  }
  CurrentThreadId = kMainThreadId;
  CurrentThread = ObjectTable[kMainThreadId];
  if (CurrentThread) CurrentModule = CurrentThread->Module;
  return 0;
}

}  // namespace kv
