// Register commands: fill, copy, format, cut, load and compute with the
// RegisterFile, and the shared operation codes of the record commands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/script.h"

namespace kv {

// Shared operation codes (low byte of an operation word).
enum : int32_t {
  kOpSet = 0,
  kOpOr = 1,
  kOpAndNot = 2,
  kOpAnd = 3,
  kOpXor = 4,
  kOpAdd = 16,
  kOpSub = 17,
  kOpMul = 18,
  kOpDiv = 19,
  kOpRem = 20,
  kOpMul2 = 34,
  kOpDiv2 = 35,
  kOpSign = 128,
};

// Applies a shared operation code to integers: d op s. Division and
// remainder by 0, and INT_MIN / -1, give 0. Returns false for a code
// outside the table (the caller then reads the value back); code 35 is a
// signed divide here, as in the record commands.
bool ApplySharedOp(int32_t code, int32_t d, int32_t s, int32_t* result);

// Stores `text` (its first `size` bytes, NUL-padded) from register `reg`
// over `cells` cells: 4 * cells - 1 bytes, the last byte of the last cell
// 0, and a double-byte character cut at the end is dropped whole. Nothing
// past the register file is written; cells <= 0 store nothing.
void StoreTextInCells(int32_t reg, int32_t cells, const char* text, size_t size);

// Copies the data file `file` (resource kind "Dat") into `dest` from byte
// `offset` on, at most `limit` bytes when limit >= 1, and never more than
// `capacity` bytes. Returns the bytes copied; a missing file logs
// "Data Load Error:[%s]\n" and returns 0.
size_t LoadFileIntoRegisters(void* dest, size_t capacity, int32_t limit, const char* file,
                             uint32_t offset);

// The handlers, for direct calls from tests.
void RegSetHandler(OperandCursor c);
void RegSetStrHandler(OperandCursor c);
void RegSetPathHandler(OperandCursor c);
void RegSetNumHandler(OperandCursor c);
void RegLoadHandler(OperandCursor c);
void RegPrintfHandler(OperandCursor c);
void RegCopyHandler(OperandCursor c);
void RegFillHandler(OperandCursor c);
void RegStrLenHandler(OperandCursor c);
void RegStrCutHandler(OperandCursor c);
void RegStrEscHandler(OperandCursor c);
void RegCalcHandler(OperandCursor c);

// Plugs the register keyword handlers into the keyword table.
void RegisterRegisterHandlers();

}  // namespace kv
