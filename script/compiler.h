// Script compiler: turns script text (cp932) into compiled script images.
// One static compiler context; compiling is synchronous.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/image_format.h"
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

constexpr size_t kLineBufferSize = 8192;

// Line kinds returned by ReadScriptLine.
enum : int32_t {
  kLineEnd = 0,
  kLineHash = 0x10000,
  kLineInclude = 0x10001,
  kLineIncdef = 0x10002,
  kLineDefine = 0x10003,
  kLineLabel = 0x20000,
  kLineAt = 0x30000,
  kLineBrace = 0x40000,
  kLineOther = 0x7FFFFFFF,
};

// Reader states; the bit values are those of KeywordRecord::context_mask.
enum : uint32_t {
  kStateStatement = 0x1,
  kStateAfterOperand = 0x100,
  kStateOperand = 0x1000,
  kStateText = 0x10000,
  kStateTextRun = 0x100000,
  kStateEscapeAfterOperand = 0x1000000,
  kStateEscapeOperand = 0x10000000,
};

// SkipBlanks flags.
enum : uint32_t {
  kSkipCommas = 0x1,
  kSkipSpaces = 0x2,
  kSkipTabs = 0x4,
  kSkipLineEnds = 0x8,
  kSkipComments = 0x10,
};

// The table hash of the keyword stamp (0-4013) over the first `count`
// records of `table`.
uint32_t HashKeywordTable(const KeywordRecord* table, int count);

// Builds the special-token map and the keyword stamp. Idempotent;
// CompileScript calls it when it has not run.
void InitScriptCompiler();
// Frees the output buffers and clears the stacks and reader fields.
void ResetCompilerBuffers();

// Compiles the whole text into the context's buffers. Always returns 1:
// errors go to DebugLog and the compile goes on.
int CompileScript(int32_t module, const char* text, size_t length);

// Feeds one cell to the emitter (operand or keyword). 1, or 0 after an
// argument-count error or for a cell that names no keyword.
int EmitCodeCell(const CodeCell& cell);

// The image of the last compile (header and four sections, file layout).
std::vector<uint8_t> BuildCompiledImage();

// Compile + build + reset in one go.
std::vector<uint8_t> CompileToImage(const char* text, size_t length);

// Reading helpers.
const char* SkipBlanks(const char* text, uint32_t flags);
const char* ReadScriptLine(const char* text, char* line, size_t size, int32_t* kind);
int KeywordTokenLength(const char* text);
int IdentifierLength(const char* text);
// Longest keyword whose context mask holds `state` and whose name starts
// the text (ASCII case ignored). 1 and *index when found, else 0.
int FindKeyword(int* index, uint32_t state, const char* text);
bool IsDbcsLeadByte(uint8_t byte);

// 1-based line of the source line being compiled (for tool messages).
int CompilerLineNumber();

}  // namespace kv
