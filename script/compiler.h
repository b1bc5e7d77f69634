// Script compiler: turns script text into compiled script images.
#pragma once
#include <cstdint>

#include "script/keyword_table.h"

namespace kv {

// Parse callbacks referenced by the KeywordTable (ParseCallback signature).
const char* EmitKeyword(int keyword, const char* text);
const char* EmitIf2(int keyword, const char* text);
const char* EmitElse(int keyword, const char* text);
const char* EmitEndIf(int keyword, const char* text);
const char* EmitSwitch(int keyword, const char* text);
const char* EmitCase(int keyword, const char* text);
const char* EmitEndSwitch(int keyword, const char* text);
const char* EmitLoopExit(int keyword, const char* text);

}  // namespace kv
