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

}  // namespace kv
