// Helpers for calling keyword handlers directly: operand cells are laid on
// the operand stack as the dispatcher lays them, and the main thread is
// the running thread.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>

#include "script/operand_stack.h"
#include "script/script.h"

namespace kv::flowtest {

inline CodeCell Int(int32_t v) { return {0, 0, kOpInt, static_cast<uint32_t>(v)}; }
inline CodeCell Reg(int32_t r) { return {0, 0, kOpIntReg, static_cast<uint32_t>(r)}; }
inline CodeCell Local(int32_t c) { return {0, 0, kOpIntLocal, static_cast<uint32_t>(c)}; }
inline CodeCell FloatLit(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return {0, 0, kOpFloat, bits};
}
inline CodeCell FloatReg(int32_t r) { return {0, 0, kOpFloatReg, static_cast<uint32_t>(r)}; }

inline uint32_t Call(KeywordHandler h, std::initializer_list<CodeCell> ops) {
  OperandStack.count = 0;
  int i = 0;
  for (const CodeCell& c : ops) OperandStack.cells[i++] = c;
  OperandCursor cursor{0, static_cast<int8_t>(ops.size()), 0, 0};
  HandlerStatus = 0;
  h(cursor);
  return HandlerStatus;
}

// The bytes held from register `reg` on, up to the NUL (bounded).
inline std::string RegText(int32_t reg) {
  char buf[4096];
  RegGetString(reg, buf, sizeof buf);
  return buf;
}

inline void PutText(int32_t reg, const std::string& s) { RegSetString(reg, s.c_str()); }

inline float RegFloat(int32_t r) { return RegGetFloat(r); }
inline int32_t FloatBits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Resets registers, local cells and the main thread record.
inline void ResetScriptState() {
  std::memset(RegisterFileData(), 0, kRegisterCount * 4);
  std::memset(LocalCellsData(), 0, size_t{kObjectCount} * kLocalCellCount * 4);
  AllocObject(kMainThreadId);
  CurrentThreadId = kMainThreadId;
  CurrentThread = ObjectTable[kMainThreadId];
}

}  // namespace kv::flowtest
