// The script commands of the global data and the save-file names.
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/script.h"

namespace kv {

namespace {

// Binds the script commands for global flags, global values, the global save file and save-file
// names to the functions that do the work. Each handler reads its operands first and then returns
// without effect while a redisplay runs, so showing old pages again changes no registers or global
// data. Saving is split in two: commands here note a pending change, and FlushGlobalSave writes
// the file later.
void IGblFlgGetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  const int32_t flag = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  RegSetInt(reg, TestGlobalFlag(flag));
}

void IGblFlgSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t flag = r.Int(-1);
  // Left out, it is 1, so the flag alone is enough to set it.
  const int32_t on = r.Int(1);
  if (IsRedisplayThreadRunning()) return;
  if (on != 0) SetGlobalFlag(flag);
  else ClearGlobalFlag(flag);
}

void IGblFlgMskHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t flag = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  ClearGlobalFlag(flag);
}

void IGblValGetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t first_reg = r.Int(0);
  const int32_t first_value = r.Int(0);
  const int32_t count = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  // The second limit ends the loop after kRegisterCount steps however large the script's count is;
  // a negative count copies nothing.
  for (int32_t i = 0; i < count && i < kRegisterCount; ++i) RegSetInt(IndexAt(first_reg, i), GetGlobalValue(IndexAt(first_value, i)));
}

// The operands name the destination first, as in IGblValGet, so here the global value comes before
// the register.
void IGblValSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t first_value = r.Int(0);
  const int32_t first_reg = r.Int(0);
  const int32_t count = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  for (int32_t i = 0; i < count && i < kGlobalValueCount; ++i) SetGlobalValue(IndexAt(first_value, i), RegGetInt(IndexAt(first_reg, i)));
}

void ISaveGblHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) return;
  // The game writes its file on purpose: whatever is there gives way.
  ReleaseGlobalSaveFile();
  WriteGlobalSave();
  GlobalWriteEnable = 1;
}

// Changes still pending are flushed before the read. Its result is not checked: with no file yet,
// later changes must still be able to create one, while a file with a foreign magic stays
// protected by FlushGlobalSave.
void ILoadGblHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) return;
  ReadGlobalSave();
  GlobalWriteEnable = 1;
}

void IFNameSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t kind = r.Int(-1);
  char folder[kSavePathBytes], prefix[kSavePathBytes], extension[kSavePathBytes], magic[kSavePathBytes];
  r.Str(folder);
  r.Str(prefix);
  r.Str(extension);
  r.Str(magic);
  if (IsRedisplayThreadRunning()) return;
  // Kind 0 names the global file, 1 the slots below 0x10000, 2 the slots from there on;
  // SetSaveFileSet ignores other kinds and keeps at most eight bytes of the magic.
  SetSaveFileSet(kind, folder, prefix, extension, magic);
}

}  // namespace

void RegisterGlobalDataHandlers() {
  SetKeywordHandlerByName("IGblFlgGet", IGblFlgGetHandler);
  SetKeywordHandlerByName("IGblFlgSet", IGblFlgSetHandler);
  SetKeywordHandlerByName("IGblFlgMsk", IGblFlgMskHandler);
  SetKeywordHandlerByName("IGblValGet", IGblValGetHandler);
  SetKeywordHandlerByName("IGblValSet", IGblValSetHandler);
  SetKeywordHandlerByName("ISaveGbl", ISaveGblHandler);
  SetKeywordHandlerByName("ILoadGbl", ILoadGblHandler);
  SetKeywordHandlerByName("IFNameSet", IFNameSetHandler);
}

// One call binds every group of progress commands, those of the choices and file records included.
void RegisterProgressHandlers() {
  RegisterRunStateHandlers();
  RegisterGlobalDataHandlers();
  RegisterPageLogHandlers();
  RegisterChoiceHandlers();
  RegisterFileRecordHandlers();
  RegisterKeepListHandlers();
  RegisterPageHandlers();
  RegisterSlotHandlers();
}

}  // namespace kv
