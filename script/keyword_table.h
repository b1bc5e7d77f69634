// The KeywordTable: 423 records whose index is the kind of a keyword cell.
// The record order is part of the compiled-script format.
#pragma once
#include <cstdint>

#include "script/script.h"

namespace kv {

// Compile-time routine: (keyword index, text position) -> text position
// after the keyword. Writes the keyword's cells (script/compiler).
using ParseCallback = const char* (*)(int keyword, const char* text);

struct KeywordRecord {
  const char* name;  // null only in the terminating record
  ParseCallback parse;
  KeywordHandler exec;  // null for four punctuation records
  uint32_t flags;
  int32_t special_token;
  uint32_t context_mask;
  int32_t precedence;
  int32_t left_operands;
  int32_t min_operands;
  int32_t max_operands;  // 999 = any number
  int32_t result_count;
};

enum : uint32_t {
  kKwHasSpecialToken = 0x1,
  kKwPushOperator = 0x100,
  kKwNoFold = 0x10000,
  kKwNotWritten = 0x20000,
  kKwRightBinding = 0x1000000,
  kKwNoOperands = 0x2000000,
};

// 423 records plus the terminating record (index 423).
extern KeywordRecord KeywordTable[kKeywordCount + 1];

// Computed from the table (names and attributes); guards the format.
uint32_t ComputeKeywordStamp();

// The table hash of the stamp over `count` records: every name byte and
// the 32 bytes of the eight numeric fields, h = h * 137 + signed byte,
// modulo 4014. Parse callbacks and exec handlers do not enter it.
uint32_t KeywordTableHash(const KeywordRecord* table, int count);

// The handler of keywords whose work is done elsewhere or not at all: it
// reads nothing (the dispatcher has already taken the operands off the
// stack) and does nothing.
void DebugLogKeyword(OperandCursor cursor);

// Keyword indices the engine itself refers to.
enum : int {
  kKwMsgOut = 0,
  kKwBlockOpen = 1,
  kKwBlockClose = 2,
  kKwStatementEnd = 3,
  kKwGroupOpen = 4,
  kKwIndexOpen = 5,
  kKwGroupClose = 6,
  kKwIndexClose = 7,
  kKwComma = 9,
  kKwLocalRef = 14,
  kKwRegisterRef = 15,
  kKwAssign = 34,
  kKwIf2 = 126,
  kKwBreak = 133,
  kKwIPageStart = 372,
};

}  // namespace kv
