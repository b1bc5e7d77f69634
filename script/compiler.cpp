// The script compiler: a line reader with a seven-state machine that cuts
// script text into tokens, and an emitter (shunting-yard over an operator
// stack and the shared OperandStack) that writes postfix code cells,
// folding operations on literals by running their own run-time handlers.
#include "script/compiler.h"

#include <cstring>
#include <string>

#include "script/operand_stack.h"
#include "script/script.h"

namespace kv {

namespace {

constexpr int kOperatorStackSize = 256;
constexpr int kSpecialTokenCount = 21;

// Special-token ids (KeywordRecord::special_token).
enum {
  kTokMsgOut = 0,
  kTokBlockOpen = 1,
  kTokBlockClose = 2,
  kTokStatementEnd = 3,
  kTokClose = 6,
  kTokComma = 9,
  kTokBreak = 19,
};

// The three values sit below those of ordinary operators and steer the loop in EmitCodeCell. A
// pending command at -997 is not lower than a statement end at -999, so the end reduces it, while
// an operator of higher precedence leaves it waiting. Command and closer are also tested by value
// there, so they must stay distinct.
constexpr int32_t kPrecCommand = -997;
constexpr int32_t kPrecCloser = -998;
constexpr int32_t kPrecStatementEnd = -999;

// The base splits the operand stack. Cells from base up are the keyword's right operands, and its
// left operands lie just below base.
struct OperatorEntry {
  CodeCell cell;
  int32_t base;  // OperandStack count when the keyword was pushed
};

// The pointers aim into source or line, so source must not change while a text is being compiled.
// Operator count, operand stack and written mark live outside this struct, and
// ResetCompilerBuffers has to clear them together with it.
struct CompilerContext {
  const char* text_pos = nullptr;
  char line[kLineBufferSize] = {};
  int32_t line_kind = 0;
  const char* line_start = nullptr;    // value of keyword cells
  const char* line_content = nullptr;  // first character of the line, for messages
  uint32_t state = kStateStatement;

  std::string source;  // NUL-terminated copy of the text being compiled
  std::vector<char> pool;
  std::vector<LabelRecord> labels;
  std::vector<BlockEntry> blocks;
  int32_t depth = 0;
  std::vector<CodeCell> code;

  // Set between a "{" and the blank or line end that finishes its argument.
  bool block_argument = false;
  OperatorEntry ops[kOperatorStackSize] = {};

  // The fields from here on derive from the keyword table. They are filled once and survive
  // ResetCompilerBuffers.
  bool initialised = false;
  uint32_t stamp = 0;
  int32_t special[kSpecialTokenCount] = {};
  int32_t name_length[kKeywordCount + 1] = {};
  int32_t record_count = 0;
};

// One context serves the whole program, so two compilations cannot run at the same time or inside
// each other.
CompilerContext& Ctx() {
  static CompilerContext context;
  return context;
}

bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsWordChar(uint8_t c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }
// Wider than what SkipBlanks passes over: vertical tab and form feed end a token here but are not
// skipped there.
bool IsWhite(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLineEnd(uint8_t c) { return c == 0 || c == '\r' || c == '\n'; }
uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }
uint8_t Byte(const char* p) { return static_cast<uint8_t>(*p); }

// A lead byte followed by a byte that can end the pair.
bool IsPair(const char* p) { return IsDbcsLeadByte(Byte(p)) && !IsLineEnd(Byte(p + 1)); }

uint32_t SourceOffset(const char* p) {
  CompilerContext& c = Ctx();
  if (!p || c.source.empty()) return 0;
  return static_cast<uint32_t>(p - c.source.data());
}

// The value is the source offset at which reading of the current line began. Blank or comment
// lines ahead of the statement may lie between that offset and the statement's text.
CodeCell KeywordCell(int index) {
  CodeCell cell{};
  cell.flags = kCellSourceLine;
  cell.count = 0;
  cell.kind = static_cast<uint16_t>(index);
  cell.value = SourceOffset(Ctx().line_start);
  return cell;
}

CodeCell IntCell(uint32_t value) {
  CodeCell cell{};
  cell.kind = kOpInt;
  cell.value = value;
  return cell;
}

int Special(int id) { return Ctx().special[id]; }

void EmitSpecial(int id) { EmitCodeCell(KeywordCell(Special(id))); }

// A byte offset, not a cell index. Only written cells count, so keywords and operands still
// waiting on the stacks are not included.
uint32_t CodePosition() { return static_cast<uint32_t>(Ctx().code.size() * sizeof(CodeCell)); }

// The position in the list is the entry's identity: EmitHidden hands out blocks.size() as the
// index of the entry pushed next, so entries must not be reordered or removed.
void AddBlock(uint16_t kind, uint32_t position) {
  CompilerContext& c = Ctx();
  BlockEntry entry{};
  entry.depth = static_cast<int16_t>(c.depth & 0xFFFF);
  entry.kind = kind;
  entry.position = position;
  c.blocks.push_back(entry);
}

// Call this before AddBlock. With 3 entries recorded the operand is 3, which is the index the
// coming entry will get.
void EmitHidden() { EmitCodeCell(IntCell(static_cast<uint32_t>(Ctx().blocks.size()))); }

// Returns the position after the keyword's name, by the length in the table, not by the length of
// the token in the text.
const char* Advance(int keyword, const char* text) {
  if (!text) return nullptr;
  if (keyword < 0 || keyword >= kKeywordCount) return text + 1;
  return text + Ctx().name_length[keyword];
}

void Log(const char* message) {
  DebugLog(message, Ctx().line);
}

// ---- pool ---------------------------------------------------------------

uint32_t PoolPosition() { return static_cast<uint32_t>(Ctx().pool.size()); }
void PoolPut(char ch) { Ctx().pool.push_back(ch); }

// Starts a string literal in the pool and feeds its operand cell.
void EmitStringStart() {
  // The cell holds the pool offset where the string will begin, so its characters must be the next
  // bytes put into the pool, with nothing else written until the closing NUL.
  CodeCell cell{};
  cell.flags = kCellPoolString;
  cell.kind = kOpString;
  cell.value = PoolPosition();
  EmitCodeCell(cell);
}

// Reads a quoted literal at `p` (the opening quote); returns the position
// after it.
const char* ReadStringLiteral(const char* p) {
  EmitStringStart();
  ++p;
  while (*p) {
    if (*p == '"') {
      ++p;
      break;
    }
    // The second byte of a pair can have the value of a backslash (0x95 0x5C is one character), so
    // pairs must be tested before the escape.
    if (IsPair(p)) {
      PoolPut(p[0]);
      PoolPut(p[1]);
      p += 2;
    } else if (*p == '\\') {
      if (!p[1]) {
        ++p;
        break;
      }
      // Only \n is translated. After any other backslash the next byte is stored as it is, which
      // is how a quote gets into a literal.
      PoolPut(p[1] == 'n' ? '\n' : p[1]);
      p += 2;
    } else {
      PoolPut(*p++);
    }
  }
  PoolPut('\0');
  return p;
}

// strtol in base 0 on a 32-bit long, falling back to strtoul on overflow.
const char* ReadNumber(const char* p, uint32_t* value) {
  // A sign is not read here. "0x1F" gives 31 and "017" gives 1 * 8 + 7 = 15. A digit outside the
  // base ends the number, so "018" gives 1 and leaves "8" unread.
  int base = 10;
  // strchr also finds the terminating NUL of its own string, so p[2] has to be tested as well.
  // Without that, "0x" at the end of a line would count as hexadecimal. As it is, "0x" reads as 0
  // and stops at the "x".
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::strchr("0123456789abcdefABCDEF", p[2]) &&
      p[2]) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (;; ++p) {
    uint8_t ch = Byte(p);
    int d;
    if (IsDigit(ch)) {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      break;
    }
    if (d >= base) break;
    v = v * base + d;
    // Holding v at 2^32 keeps the next v * base + d far inside 64 bits, however many digits
    // follow. 4294967296 therefore ends as 0xFFFFFFFF.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: strtoul gives ULONG_MAX
  }
  *value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return p;
}

// Copies one character of message text (a pair whole, '#' with the byte
// after it).
const char* CopyTextChar(const char* p) {
  if (!*p) return p;
  // Taking the byte after "#" along means that "#}" does not close the block and a backslash after
  // "#" starts no escape.
  if (IsPair(p) || (*p == '#' && p[1])) {
    PoolPut(p[0]);
    PoolPut(p[1]);
    return p + 2;
  }
  PoolPut(*p);
  return p + 1;
}

// Copies the one character written after a backslash that starts no
// escape: a single byte (a '#' too), or a DBCS pair whole.
const char* CopyEscapedChar(const char* p) {
  if (!*p) return p;
  if (IsPair(p)) {
    PoolPut(p[0]);
    PoolPut(p[1]);
    return p + 2;
  }
  PoolPut(*p);
  return p + 1;
}

// The keyword goes first so that its base is taken before the string is pushed, which makes the
// string its right operand. The run stays open until the caller writes the NUL and emits
// kTokClose.
void BeginTextRun() {
  EmitSpecial(kTokMsgOut);
  EmitStringStart();
}

// Rows without a callback of their own use EmitKeyword. The text must not stand on the terminating
// NUL, because the forced step of one byte would leave the line buffer.
const char* CallParse(int index, const char* p) {
  ParseCallback parse = KeywordTable[index].parse ? KeywordTable[index].parse : EmitKeyword;
  const char* next = parse(index, p);
  if (!next || next <= p) next = p + 1;  // always make progress
  return next;
}

// Decides whether a literal that follows needs an implied comma: only kStateAfterOperand inserts
// one.
uint32_t StateAfterKeyword(int index) {
  return KeywordTable[index].max_operands > 0 ? kStateOperand : kStateAfterOperand;
}

// A kKwNoOperands escape goes straight back to text because EmitKeyword has already emitted its
// kTokClose. The others wait for ")" or ";".
uint32_t StateAfterEscape(int index) {
  const KeywordRecord& r = KeywordTable[index];
  if (r.max_operands > 0) return kStateEscapeOperand;
  if (r.flags & kKwNoOperands) return kStateText;
  return kStateEscapeAfterOperand;
}

// Unlike StateAfterEscape this never returns to text: the keyword stands inside the argument list
// of an escape, which is still open.
uint32_t StateAfterEscapeArgument(int index) {
  return KeywordTable[index].max_operands > 0 ? kStateEscapeOperand : kStateEscapeAfterOperand;
}

// The label's position is the code offset of whatever is written next. Only the statement state
// calls this, when no text run is open, so the name cannot land inside a message string.
void DefineLabel(const char* name) {
  CompilerContext& c = Ctx();
  LabelRecord record{};
  record.name = PoolPosition();
  record.position = CodePosition();
  c.labels.push_back(record);
  int length = IdentifierLength(name);
  for (int i = 0; i < length; ++i) PoolPut(name[i]);
  PoolPut('\0');
}

// Used after an error to drop the rest of the line. The state is kept, so the next pass of the
// loop handles the line end as that state requires.
const char* LineEnd(const char* p) { return p + std::strlen(p); }

// Runs the state machine over the line buffer.
void ReadLine() {
  // The state lives in the context, not in a local, because a block or a text run goes on over
  // several lines.
  CompilerContext& c = Ctx();
  const char* p = c.line;
  const uint32_t kBlanks = kSkipSpaces | kSkipTabs | kSkipLineEnds | kSkipComments;
  for (;;) {
    // For "{12 Hi" the brace enters kStateOperand, 12 becomes its operand, and the blank after it
    // closes the argument and switches to text, where "H" starts a run. The test must come before
    // the switch, whose SkipBlanks would swallow that blank.
    if (c.block_argument && (*p == 0 || *p == '\r' || *p == '\n' || *p == '\t' || *p == ' ')) {
      EmitSpecial(kTokClose);
      c.state = kStateText;
      c.block_argument = false;
    }
    int index = 0;
    switch (c.state) {
      case kStateStatement:
        p = SkipBlanks(p, kBlanks);
        if (!*p) return;
        if (*p == ':') {
          // The rest of a label line is ignored.
          DefineLabel(p + 1);
          return;
        }
        if (*p == '"' || IsDigit(Byte(p))) {
          Log("Script Compile Error:Invalid char.\n[%s]\n");
          p = LineEnd(p);
        } else if (*p == '{') {
          p = CallParse(Special(kTokBlockOpen), p);
          c.block_argument = true;
          c.state = kStateOperand;
        } else if (FindKeyword(&index, c.state, p)) {
          p = CallParse(index, p);
          c.state = StateAfterKeyword(index);
        } else {
          Log("Script Compile Error:Undefined command.\n[%s]\n");
          p = LineEnd(p);
        }
        break;

      case kStateAfterOperand:
      case kStateOperand:
        p = SkipBlanks(p, kBlanks);
        if (!*p) {
          // The line end is the statement end here, so a statement cannot go on over the next
          // line.
          EmitSpecial(kTokStatementEnd);
          c.state = kStateStatement;
          return;
        }
        if (*p == ':' || *p == '{') {
          Log("Script Compile Error:Invalid char.\n[%s]\n");
          p = LineEnd(p);
        } else if (*p == '"') {
          // Two literals side by side are separate operands: "1 2" is read like "1, 2".
          if (c.state == kStateAfterOperand) EmitSpecial(kTokComma);
          p = ReadStringLiteral(p);
          c.state = kStateAfterOperand;
        } else if (IsDigit(Byte(p))) {
          if (c.state == kStateAfterOperand) EmitSpecial(kTokComma);
          uint32_t value = 0;
          p = ReadNumber(p, &value);
          EmitCodeCell(IntCell(value));
          c.state = kStateAfterOperand;
        } else if (FindKeyword(&index, c.state, p)) {
          // (No defined names: #define lines are skipped.)
          p = CallParse(index, p);
          c.state = StateAfterKeyword(index);
        } else {
          Log("Script Compile Error:Undefined command or macro.\n[%s]\n");
          p = LineEnd(p);
        }
        break;

      case kStateText:
        p = SkipBlanks(p, kBlanks);
        if (!*p) return;
        if (*p == '\\') {
          // In text a backslash counts as an escape only if a keyword valid in this state matches.
          // Otherwise it is dropped and the character after it starts a run.
          if (FindKeyword(&index, c.state, p)) {
            p = CallParse(index, p);
            c.state = StateAfterEscape(index);
          } else {
            BeginTextRun();
            p = CopyEscapedChar(p + 1);
            c.state = kStateTextRun;
          }
        } else if (*p == '}') {
          p = CallParse(Special(kTokBlockClose), p);
          c.state = kStateStatement;
        } else {
          BeginTextRun();
          p = CopyTextChar(p);
          c.state = kStateTextRun;
        }
        break;

      case kStateTextRun:
        // Spaces are not skipped since they belong to the message. Tabs go, and "//" cuts off the
        // rest of the line.
        p = SkipBlanks(p, kSkipTabs | kSkipLineEnds | kSkipComments);
        if (!*p) return;  // the run goes on on the next line
        if (*p == '\\') {
          if (FindKeyword(&index, c.state, p)) {
            // The string must be terminated before the callback runs, because the escape's own
            // arguments may put strings into the same pool. The kTokClose then reduces the message
            // keyword with its one string.
            PoolPut('\0');
            EmitSpecial(kTokClose);
            p = CallParse(index, p);
            c.state = StateAfterEscape(index);
          } else {
            p = CopyEscapedChar(p + 1);
          }
        } else if (*p == '}') {
          PoolPut('\0');
          EmitSpecial(kTokClose);
          p = CallParse(Special(kTokBlockClose), p);
          // The state after this is kStateOperand, so the line end sends a further statement end.
          // EmitCodeCell writes no second one when the last cell already is one.
          EmitSpecial(kTokStatementEnd);
          c.state = kStateOperand;
        } else {
          p = CopyTextChar(p);
        }
        break;

      case kStateEscapeAfterOperand:
      case kStateEscapeOperand:
        p = SkipBlanks(p, kBlanks);
        if (!*p) {
          c.state = kStateText;
          return;
        }
        // A closing mark is refused while an operand is still due, but accepted once one has been
        // read.
        if (*p == ':' || *p == '{' ||
            (c.state == kStateEscapeOperand && (*p == ')' || *p == ';'))) {
          Log("Script Compile Error:Invalid char.\n[%s]\n");
          p = LineEnd(p);
        } else if (*p == ')' || *p == ';') {
          EmitSpecial(kTokClose);
          ++p;
          c.state = kStateText;
        } else if (*p == '"' || IsDigit(Byte(p))) {
          if (c.state == kStateEscapeAfterOperand) EmitSpecial(kTokComma);
          if (*p == '"') {
            p = ReadStringLiteral(p);
          } else {
            uint32_t value = 0;
            p = ReadNumber(p, &value);
            EmitCodeCell(IntCell(value));
          }
          c.state = kStateEscapeAfterOperand;
        } else if (FindKeyword(&index, c.state, p)) {
          p = CallParse(index, p);
          c.state = StateAfterEscapeArgument(index);
        } else {
          Log("Script Compile Error:Undefined command or macro.\n[%s]\n");
          p = LineEnd(p);
        }
        break;

      default:
        // An unknown state falls back to the start of a statement, and the rest of the line is
        // dropped.
        c.state = kStateStatement;
        return;
    }
  }
}

}  // namespace

// ---- reading helpers ------------------------------------------------------

bool IsDbcsLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// Skipping a comment also takes the line ends after it, even without kSkipLineEnds. Callers use
// this only between tokens, so "//" inside a quoted literal is untouched.
const char* SkipBlanks(const char* text, uint32_t flags) {
  const char* p = text;
  for (;;) {
    char ch = *p;
    if ((ch == ',' && (flags & kSkipCommas)) || (ch == ' ' && (flags & kSkipSpaces)) ||
        (ch == '\t' && (flags & kSkipTabs)) || ((ch == '\r' || ch == '\n') && (flags & kSkipLineEnds))) {
      ++p;
    } else if (ch == '/' && p[1] == '/' && (flags & kSkipComments)) {
      while (!IsLineEnd(Byte(p))) p += IsPair(p) ? 2 : 1;
      while (*p == '\r' || *p == '\n') ++p;
    } else {
      return p;
    }
  }
}

namespace {

// The word must be given in lower case, while the text may use either case. White space has to
// follow, so "#include" directly before a quote or at the end of the text is not a match.
bool DirectiveIs(const char* text, const char* word) {
  size_t n = std::strlen(word);
  for (size_t i = 0; i < n; ++i) {
    if (Lower(Byte(text + i)) != static_cast<uint8_t>(word[i])) return false;
  }
  return IsWhite(Byte(text + n));
}

}  // namespace

// Copies one line without its line end and returns the start of the next, having passed over empty
// lines. The leading blanks are not copied, so a message continued on an indented line gets no
// indentation.
const char* ReadScriptLine(const char* text, char* line, size_t size, int32_t* kind) {
  const char* p = SkipBlanks(text, kSkipSpaces | kSkipTabs | kSkipLineEnds | kSkipComments);
  int32_t k = kLineOther;
  switch (*p) {
    case 0: k = kLineEnd; break;
    case '#':
      if (DirectiveIs(p + 1, "include")) k = kLineInclude;
      else if (DirectiveIs(p + 1, "incdef")) k = kLineIncdef;
      else if (DirectiveIs(p + 1, "define")) k = kLineDefine;
      else k = kLineHash;
      break;
    case ':': k = kLineLabel; break;
    case '@': k = kLineAt; break;
    case '{': k = kLineBrace; break;
    default: break;
  }
  if (kind) *kind = k;
  size_t used = 0;
  bool overflow = false;
  while (!IsLineEnd(Byte(p))) {
    size_t n = IsPair(p) ? 2 : 1;
    // One byte stays free for the NUL, and a pair is never split. With size 8 and 6 bytes used, a
    // single byte still fits, but a pair (6 + 2 >= 8) ends the line at 6 bytes.
    if (used + n >= size) {
      overflow = true;
      break;
    }
    for (size_t i = 0; i < n; ++i) line[used++] = p[i];
    p += n;
  }
  if (size > 0) line[used < size ? used : size - 1] = '\0';
  if (overflow) {
    // The rest of an over-long line is not compiled.
    DebugLog("Line Buffer Overflow.\n");
    while (!IsLineEnd(Byte(p))) ++p;
  }
  while (*p == '\r' || *p == '\n') ++p;
  return p;
}

// Gives the longest stretch a keyword could cover: "abc(1" gives 4, "+=1" gives 2, and a digit,
// blank or lead byte gives 0. An opening parenthesis counts as part of a word, since table names
// may include it.
int KeywordTokenLength(const char* text) {
  uint8_t ch = Byte(text);
  if (ch == 0 || IsWhite(ch) || IsDbcsLeadByte(ch) || IsDigit(ch)) return 0;
  auto is_symbol = [](uint8_t b) {
    return b != 0 && !IsWhite(b) && !IsDbcsLeadByte(b) && !IsWordChar(b);
  };
  int n = 0;
  if (IsAsciiLetter(ch) || ch == '_') {
    while (IsWordChar(Byte(text + n))) ++n;
  } else if (ch == '\\' || ch == '%') {
    // The prefix may be followed by symbols and then by word characters, but "(" is kept for the
    // end.
    n = 1;
    while (is_symbol(Byte(text + n)) && text[n] != '(') ++n;
    while (IsWordChar(Byte(text + n))) ++n;
  } else {
    while (is_symbol(Byte(text + n))) ++n;
    return n;
  }
  if (text[n] == '(') ++n;
  return n;
}

int IdentifierLength(const char* text) {
  if (!text) return 0;
  int n = 0;
  for (;;) {
    if (IsWordChar(Byte(text + n))) {
      ++n;
    } else if (IsDbcsLeadByte(Byte(text + n)) && text[n + 1]) {
      n += 2;
    } else {
      return n;
    }
  }
}

// Takes the longest name, ignoring case, that matches the front of the token and is allowed in the
// state. The name may be shorter than the token: where only "+" is in the table, "+-" yields "+"
// and leaves "-" for the next call.
int FindKeyword(int* index, uint32_t state, const char* text) {
  InitScriptCompiler();
  CompilerContext& c = Ctx();
  int candidate = KeywordTokenLength(text);
  if (candidate <= 0) return 0;
  int best = -1;
  int best_length = 0;
  for (int i = 0; i < c.record_count; ++i) {
    const KeywordRecord& r = KeywordTable[i];
    if (!(r.context_mask & state)) continue;
    int length = c.name_length[i];
    // Equal lengths are passed over too, so among names of the same length the earlier row wins.
    if (length > candidate || length <= best_length) continue;
    int j = 0;
    while (j < length && Lower(Byte(r.name + j)) == Lower(Byte(text + j))) ++j;
    if (j != length) continue;
    best = i;
    best_length = length;
    if (length == candidate) break;
  }
  if (best < 0) return 0;
  if (index) *index = best;
  return 1;
}

// ---- context --------------------------------------------------------------

uint32_t HashKeywordTable(const KeywordRecord* table, int count) {
  if (!table || count <= 0) return 0;
  return KeywordTableHash(table, count);
}

// The table ends at its first row without a name. An id used with Special needs a row that claims
// it, as an unclaimed id stays at index 0; if two rows claim one id, the later wins.
void InitScriptCompiler() {
  CompilerContext& c = Ctx();
  if (c.initialised) return;
  c.initialised = true;
  for (int& s : c.special) s = 0;
  int i = 0;
  for (; i < kKeywordCount && KeywordTable[i].name; ++i) {
    const KeywordRecord& r = KeywordTable[i];
    c.name_length[i] = static_cast<int32_t>(std::strlen(r.name));
    if (r.special_token >= 0 && r.special_token < kSpecialTokenCount) c.special[r.special_token] = i;
  }
  c.record_count = i;
  // The hash's low 16 bits go into the upper half and the row count is added below, so a change of
  // either shows in the stamp.
  c.stamp = (HashKeywordTable(KeywordTable, i) << 16) + static_cast<uint32_t>(i);
}

void ResetCompilerBuffers() {
  CompilerContext& c = Ctx();
  c.pool = {};
  c.labels = {};
  c.blocks = {};
  c.code = {};
  c.depth = 0;
  c.text_pos = nullptr;
  c.line[0] = '\0';
  c.line_kind = 0;
  c.line_start = nullptr;
  c.line_content = nullptr;
  c.state = kStateStatement;
  c.block_argument = false;
  c.source.clear();
  // These three describe the same stacks and must be cleared together. The operand stack is
  // shared, so starting a compilation discards whatever was on it.
  CompilerOperatorCount = 0;
  OperandStack.count = 0;
  CompilerWrittenMark = 0;
}

// Errors are logged and compilation goes on with what follows, so the result is 1 in every case.
// The output stays in the context until the next reset.
int CompileScript(int32_t module, const char* text, size_t length) {
  (void)module;
  InitScriptCompiler();
  ResetCompilerBuffers();
  CompilerContext& c = Ctx();
  // The copy is made after the reset, which clears source, and before text_pos is taken from it.
  if (text && length) c.source.assign(text, length);
  // Buffers sized from the source; they grow if a text needs more.
  c.pool.reserve((length + 7) / 8 * 8);
  c.code.reserve((length + 7) / 8 * 8);
  c.text_pos = c.source.c_str();
  for (;;) {
    c.line_start = c.text_pos;
    c.line_content = SkipBlanks(c.text_pos, kSkipSpaces | kSkipTabs | kSkipLineEnds | kSkipComments);
    c.text_pos = ReadScriptLine(c.text_pos, c.line, sizeof(c.line), &c.line_kind);
    if (c.line_kind == kLineInclude) {
      Log("Script Compile Error:Invalid include exist.\n[%s]\n");
    } else if (c.line_kind != kLineIncdef && c.line_kind != kLineDefine) {
      ReadLine();
    }
    // Tested after ReadLine, so the reader also sees the final empty line.
    if (c.line_kind == kLineEnd) break;
  }
  // A text run still open at the end of the text ends here, so that every
  // string of the pool is terminated.
  if (!c.pool.empty() && c.pool.back() != '\0') c.pool.push_back('\0');
  while (c.pool.size() % 8) c.pool.push_back('\0');
  return 1;
}

// Counts from line_content because line_start may sit on a comment above. In "a\n// c\nb" the
// third line is read from offset 2, but two newlines precede "b", which gives 3. The result is 0
// when no source is loaded.
int CompilerLineNumber() {
  CompilerContext& c = Ctx();
  if (c.source.empty() || !c.line_content) return 0;
  int line = 1;
  for (const char* p = c.source.c_str(); p < c.line_content && *p; ++p) {
    if (*p == '\n') ++line;
  }
  return line;
}

// ---- emitter --------------------------------------------------------------

int EmitCodeCell(const CodeCell& cell) {
  InitScriptCompiler();
  CompilerContext& c = Ctx();
  if (cell.kind >= 0x8000) {
    OperandStackPush(cell);
    return 1;
  }
  if (cell.kind >= c.record_count) return 0;
  const KeywordRecord& r = KeywordTable[cell.kind];
  int result = 1;
  if (CompilerOperatorCount > kOperatorStackSize) CompilerOperatorCount = kOperatorStackSize;
  while (CompilerOperatorCount > 0) {
    OperatorEntry& top = c.ops[CompilerOperatorCount - 1];
    const KeywordRecord& tr = KeywordTable[top.cell.kind];
    if (r.precedence != kPrecCloser) {
      // A command reduces nothing, so it nests inside the operands of whatever is pending.
      if (r.precedence == kPrecCommand) break;
      if (tr.precedence < r.precedence) break;
      // At equal precedence a right-binding operator waits, so the later one is reduced first.
      if ((r.flags & kKwRightBinding) && tr.precedence == r.precedence) break;
    }
    if (OperandStack.count < 0) OperandStack.count = 0;
    // A binary operator pushed with one operand on the stack has base 1. After one more operand n
    // is 1, left is 1 and first is 0, so it takes cells 0 and 1.
    int n = OperandStack.count - top.base;
    int left = tr.left_operands;
    int first = top.base - left;
    // An operand count byte cannot hold more than 255.
    if (n < tr.min_operands || n > tr.max_operands || n > 255 || first < 0) {
      DebugLog("Script Compile Error:Invalid right param num.\n");
      result = 0;
      // Drop the faulty keyword and its operands so the statement stays
      // consistent; its results become placeholders.
      --CompilerOperatorCount;
      if (top.base >= 0 && top.base < OperandStack.count) OperandStack.count = top.base;
      if (CompilerWrittenMark > OperandStack.count) CompilerWrittenMark = OperandStack.count;
      for (int k = 0; k < tr.result_count; ++k) {
        CodeCell placeholder{0, 0, kOpPlaceholder, 0};
        OperandStackPush(placeholder);
      }
    } else {
      bool fold = !(tr.flags & kKwNoFold) && tr.exec != nullptr;
      // One operand kind with bit 0x10 or 0x20 set is enough to prevent folding.
      for (int k = first; fold && k < OperandStack.count; ++k) {
        if (OperandStack.cells[k].kind & 0x30) fold = false;
      }
      CodeCell keyword = top.cell;
      --CompilerOperatorCount;
      if (fold) {
        int total = n + left;
        OperandCursor cursor{0, static_cast<int8_t>(total > 127 ? 127 : total), keyword.kind,
                             keyword.value};
        // The operands are dropped before the handler runs, so that its result takes their place
        // on the stack.
        OperandStackDrop(total);
        tr.exec(cursor);
        if (CompilerWrittenMark > OperandStack.count) CompilerWrittenMark = OperandStack.count;
      } else {
        // Writes the waiting operands, including those of outer keywords, whose place in the code
        // is earlier anyway. With 5 and 7 waiting and a keyword taking one, the code gets 5, 7,
        // keyword; the mark then becomes 1, so 5 is not written again. Placeholders stand for
        // results of code already written and get no cell.
        for (int k = CompilerWrittenMark; k < OperandStack.count; ++k) {
          if (OperandStack.cells[k].kind != kOpPlaceholder) c.code.push_back(OperandStack.cells[k]);
        }
        OperandStackDrop(n + left);
        CompilerWrittenMark = OperandStack.count;
        if (!(tr.flags & kKwNotWritten)) {
          keyword.count = static_cast<uint8_t>(n);
          c.code.push_back(keyword);
        }
        for (int k = 0; k < tr.result_count; ++k) {
          CodeCell placeholder{0, 0, kOpPlaceholder, 0};
          OperandStackPush(placeholder);
        }
      }
    }
    // A closer stops after the innermost command, leaving the enclosing ones open.
    if (r.precedence == kPrecCloser && tr.precedence == kPrecCommand) break;
  }
  if (r.flags & kKwPushOperator) {
    if (OperandStack.count < r.left_operands) {
      DebugLog("Script Compile Error:Invalid left param num.\n");
      return 0;
    }
    if (r.precedence == kPrecStatementEnd) {
      // An end with no code before it, or directly after another end, writes nothing.
      if (!c.code.empty() && c.code.back().kind != cell.kind) {
        CodeCell end = cell;
        end.count = 0;
        c.code.push_back(end);
        CompilerOperatorCount = 0;
        OperandStack.count = 0;
        CompilerWrittenMark = 0;
      }
    } else if (CompilerOperatorCount < kOperatorStackSize) {
      OperatorEntry& entry = c.ops[CompilerOperatorCount++];
      entry.cell = cell;
      // Provisional: when the keyword is written, this count is replaced by the number of its
      // right operands.
      entry.cell.count = static_cast<uint8_t>(OperandStack.count > 255 ? 255 : OperandStack.count);
      entry.base = OperandStack.count;
    }
  }
  return result;
}

// ---- parse callbacks --------------------------------------------------------

const char* EmitKeyword(int keyword, const char* text) {
  InitScriptCompiler();
  if (keyword < 0 || keyword >= Ctx().record_count) return text ? text + 1 : nullptr;
  EmitCodeCell(KeywordCell(keyword));
  if (KeywordTable[keyword].flags & kKwNoOperands) EmitSpecial(kTokClose);
  return Advance(keyword, text);
}

namespace {

// The keyword that opens a block and its hidden operand; the block entry
// records where the keyword starts.
const char* OpenBlock(int keyword, const char* text, uint16_t kind) {
  InitScriptCompiler();
  uint32_t start = CodePosition();
  ++Ctx().depth;
  EmitCodeCell(KeywordCell(keyword));
  EmitHidden();
  AddBlock(kind, start);
  return Advance(keyword, text);
}

// The keyword, its hidden operand, ")" and ";": a closed statement.
void EmitClosedStatement(int keyword) {
  EmitCodeCell(KeywordCell(keyword));
  EmitHidden();
  EmitSpecial(kTokClose);
  EmitSpecial(kTokStatementEnd);
}

// The closed statement that ends a block; the block entry records where
// the code after it starts.
const char* CloseBlock(int keyword, const char* text, uint16_t kind) {
  InitScriptCompiler();
  EmitClosedStatement(keyword);
  // The statement end has flushed the stacks, so the position is exact. The depth drops only after
  // the entry is made.
  AddBlock(kind, CodePosition());
  --Ctx().depth;
  return Advance(keyword, text);
}

}  // namespace

const char* EmitIf2(int keyword, const char* text) { return OpenBlock(keyword, text, kBlockIf2); }

// Works like CloseBlock but keeps the depth, since the block is still open.
const char* EmitElse(int keyword, const char* text) {
  InitScriptCompiler();
  EmitClosedStatement(keyword);
  AddBlock(kBlockElse, CodePosition());
  return Advance(keyword, text);
}

const char* EmitEndIf(int keyword, const char* text) {
  return CloseBlock(keyword, text, kBlockEndIf);
}

const char* EmitSwitch(int keyword, const char* text) {
  return OpenBlock(keyword, text, kBlockSwitch);
}

// The kTokBreak statement comes first, so code running down from the case above meets it before
// this one. No entry is added in between, so both hidden operands hold the same index, that of the
// entry made here. Its position lies after the break.
const char* EmitCase(int keyword, const char* text) {
  InitScriptCompiler();
  EmitClosedStatement(Special(kTokBreak));
  uint32_t between = CodePosition();
  EmitCodeCell(KeywordCell(keyword));
  EmitHidden();
  AddBlock(kBlockCase, between);
  return Advance(keyword, text);
}

const char* EmitEndSwitch(int keyword, const char* text) {
  return CloseBlock(keyword, text, kBlockEndSwitch);
}

// No entry is added, so the hidden operand is the index of whichever block entry comes next.
const char* EmitLoopExit(int keyword, const char* text) {
  InitScriptCompiler();
  EmitClosedStatement(keyword);
  return Advance(keyword, text);
}

// ---- image ------------------------------------------------------------------

namespace {

// Structures are copied byte for byte, so the image has the layout and byte order of the machine
// that built it.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> BuildCompiledImage() {
  InitScriptCompiler();
  CompilerContext& c = Ctx();
  // Padding works on a copy and leaves the context unchanged. A pool of 13 bytes becomes 16.
  std::vector<char> pool = c.pool;
  while (pool.size() % 8) pool.push_back('\0');
  CompiledScriptHeader header{};
  std::memcpy(header.magic, kImageMagic, 4);
  header.stamp = c.stamp;
  header.pool_offset = sizeof(CompiledScriptHeader);
  header.pool_size = static_cast<uint32_t>(pool.size());
  // Offsets count from the start of the image, and each section starts where the one before ends.
  // The PutBytes calls below must keep this same order.
  header.label_offset = header.pool_offset + header.pool_size;
  header.label_size = static_cast<uint32_t>(c.labels.size() * sizeof(LabelRecord));
  header.block_offset = header.label_offset + header.label_size;
  header.block_size = static_cast<uint32_t>(c.blocks.size() * sizeof(BlockEntry));
  header.code_offset = header.block_offset + header.block_size;
  header.code_size = static_cast<uint32_t>(c.code.size() * sizeof(CodeCell));
  std::vector<uint8_t> out;
  out.reserve(header.code_offset + header.code_size);
  PutBytes(out, &header, sizeof(header));
  PutBytes(out, pool.data(), pool.size());
  PutBytes(out, c.labels.data(), header.label_size);
  PutBytes(out, c.blocks.data(), header.block_size);
  PutBytes(out, c.code.data(), header.code_size);
  return out;
}

std::vector<uint8_t> CompileToImage(const char* text, size_t length) {
  CompileScript(0, text, length);
  // The image must be built before the reset, which empties the buffers it is copied from.
  std::vector<uint8_t> image = BuildCompiledImage();
  ResetCompilerBuffers();
  return image;
}

}  // namespace kv
