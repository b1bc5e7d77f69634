/*
 * Runs the script commands that set, copy, format, load, cut and calculate on the register file. A
 * handler reads its operands in a fixed order through a cursor, into locals preset for the case
 * that an operand is not filled in. Integers are stored with RegSetInt, while text and file bytes
 * go straight into the register memory, four bytes to a register, so one string can span many
 * registers. Text commands build their result in a buffer and hand it to StoreTextInCells or
 * WriteRegBytes. RegisterRegisterHandlers ties the handlers to their keywords.
 */
#include "script/register_commands.h"

#include <cmath>
#include <cstring>

#include "app/environment.h"
#include "files/files.h"
#include "script/printf_format.h"

namespace kv {
namespace {

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Byte view of the register file: register r starts at byte r * 4. A string's NUL can fall in the
// middle of a register.
unsigned char* RegisterBytes() { return reinterpret_cast<unsigned char*>(RegisterFileData()); }
constexpr int64_t kRegisterBytes = int64_t{kRegisterCount} * 4;

// Float to integer as the processor's truncating conversion does it: out of
// range and NaN give INT32_MIN instead of undefined behaviour.
int32_t TruncToInt(double v) {
  // The test is negated so that NaN, which fails both comparisons, also gives INT32_MIN. The lower
  // bound lies one below INT32_MIN because -2147483648.5 still truncates to a value that fits. The
  // helper of the same name in operators.cpp saturates instead, so the two are not
  // interchangeable.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Reinterprets the 32 bits instead of converting the number: 0x3F800000 becomes 1.0f.
float BitsToFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

int32_t FloatToBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Length of the string held from `reg`, cut at the register file's end.
size_t RegStringLength(int32_t reg) {
  // An index outside the file counts as an empty string, which also keeps ReadRegString from
  // copying from an address out of range.
  if (reg < 0 || reg >= kRegisterCount) return 0;
  const unsigned char* b = RegisterBytes();
  int64_t i = int64_t{reg} * 4;
  size_t n = 0;
  while (i < kRegisterBytes && b[i] != 0) {
    ++i;
    ++n;
  }
  return n;
}

// Copies the string held from `reg` into `out` (at most size - 1 bytes).
size_t ReadRegString(int32_t reg, char* out, size_t size) {
  size_t len = RegStringLength(reg);
  // Needs a size of at least 1, or the subtraction wraps. Both callers pass one byte more than the
  // whole file holds, so they get the string uncut.
  if (len >= size) len = size - 1;
  if (len) std::memcpy(out, RegisterBytes() + int64_t{reg} * 4, len);
  out[len] = 0;
  return len;
}

// Writes `n` bytes from register `reg` on, skipping bytes outside the file.
void WriteRegBytes(int32_t reg, const unsigned char* src, int64_t n) {
  int64_t base = int64_t{reg} * 4;
  // With a negative register the first bytes fall before the file and are skipped, not moved:
  // register -1 with 6 bytes stores only src[4] and src[5], at bytes 0 and 1. A register past the
  // end makes `to` zero or less, so the loop does not run.
  int64_t from = base < 0 ? -base : 0;
  int64_t to = n;
  if (base + to > kRegisterBytes) to = kRegisterBytes - base;
  unsigned char* b = RegisterBytes();
  for (int64_t i = from; i < to; ++i) b[base + i] = src[i];
}


}  // namespace

// Turns an operand cell into an integer according to its kind: a literal gives its own value, a
// reference the register or the current thread's local. Floats are truncated. A string or unknown
// kind returns false and leaves `out` as it was.
bool CellIntValue(const CodeCell& cell, int32_t* out) {
  switch (cell.kind) {
    case kOpInt: *out = static_cast<int32_t>(cell.value); return true;
    case kOpFloat: *out = TruncToInt(BitsToFloat(static_cast<int32_t>(cell.value))); return true;
    case kOpIntReg: *out = RegGetInt(static_cast<int32_t>(cell.value)); return true;
    case kOpFloatReg: *out = TruncToInt(RegGetFloat(static_cast<int32_t>(cell.value))); return true;
    case kOpIntLocal: *out = LocalGetInt(CurrentThreadId, static_cast<int32_t>(cell.value)); return true;
    // A float local is kept as bits in the integer storage, the way OpAssign writes it, so it is
    // reinterpreted before it is truncated.
    case kOpFloatLocal:
      *out = TruncToInt(BitsToFloat(LocalGetInt(CurrentThreadId, static_cast<int32_t>(cell.value))));
      return true;
    default: return false;
  }
}

// Applies an operation to destination value d and source value s; only the low byte of the code
// counts. Add, subtract and multiply go through unsigned so that overflow wraps. An unknown code
// returns false with *result untouched, so callers must test the return value first.
bool ApplySharedOp(int32_t code, int32_t d, int32_t s, int32_t* result) {
  uint32_t ud = static_cast<uint32_t>(d), us = static_cast<uint32_t>(s);
  switch (code & 0xFF) {
    case kOpSet: *result = s; return true;
    case kOpOr: *result = d | s; return true;
    case kOpAndNot: *result = d & ~s; return true;
    case kOpAnd: *result = d & s; return true;
    case kOpXor: *result = d ^ s; return true;
    case kOpAdd: *result = static_cast<int32_t>(ud + us); return true;
    case kOpSub: *result = static_cast<int32_t>(ud - us); return true;
    case kOpMul:
    case kOpMul2: *result = static_cast<int32_t>(ud * us); return true;
    case kOpDiv:
    case kOpDiv2: *result = (s == 0 || (d == INT32_MIN && s == -1)) ? 0 : d / s; return true;
    case kOpRem: *result = (s == 0 || (d == INT32_MIN && s == -1)) ? 0 : d % s; return true;
    default: return false;
  }
}

// Fills a field of `cells` registers with text, cut to fit, padded with zeros and NUL-terminated.
// Two cells make 8 bytes, so "ABCDEFGHIJ" is kept as "ABCDEFG". The whole field is overwritten,
// even behind a short text. `size` is the number of bytes that may be read at `text`.
void StoreTextInCells(int32_t reg, int32_t cells, const char* text, size_t size) {
  if (cells <= 0) return;
  // Cells past the end of the register file are dropped, so the string is
  // still terminated inside it.
  int64_t total = int64_t{cells} * 4;
  if (reg >= 0 && int64_t{reg} * 4 + total > kRegisterBytes) total = kRegisterBytes - int64_t{reg} * 4;
  // A negative register passes the clipping above, so this cap is what keeps total within buf.
  if (total > kRegisterBytes) total = kRegisterBytes;
  if (total <= 0) return;
  static unsigned char buf[kRegisterCount * 4];
  int64_t keep = total - 1;
  int64_t avail = static_cast<int64_t>(size) < keep ? static_cast<int64_t>(size) : keep;
  if (avail > 0) std::memcpy(buf, text, avail);
  if (keep > avail) std::memset(buf + avail, 0, keep - avail);
  buf[total - 1] = 0;
  // Drop a lead byte whose trail byte was cut off; walking from the start
  // tells a lead byte from a trail byte of the same value.
  for (int64_t j = 0; j < total - 1 && buf[j] != 0;) {
    if (IsLeadByte(buf[j])) {
      // total - 2 is the last text byte before the final NUL. In an 8-byte field a lead byte at
      // index 6 has lost its partner, and the string then ends after 6 bytes.
      if (j == total - 2) {
        buf[j] = 0;
        break;
      }
      j += 2;
    } else {
      ++j;
    }
  }
  WriteRegBytes(reg, buf, total);
}

// ---- RegSet ------------------------------------------------------------

void RegSetHandler(OperandCursor c) {
  int32_t first = -1;
  c = GetIntOperand(c, &first);
  for (int32_t i = 0; c.read < c.count; ++i) {
    // Starts from the register's present value, so if GetIntOperand leaves v alone the register
    // keeps its content.
    int32_t v = RegGetInt(IndexAt(first, i));
    c = GetIntOperand(c, &v);
    RegSetInt(IndexAt(first, i), v);
  }
}

// ---- RegSetStr ---------------------------------------------------------

void RegSetStrHandler(OperandCursor c) {
  // StoreTextInCells does nothing for 0 cells, so a count that is not filled in means no write.
  int32_t reg = -1, cells = 0;
  char text[1024] = {};
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  c = GetStringOperand(c, text);
  text[sizeof text - 1] = 0;
  StoreTextInCells(reg, cells, text, sizeof text);
}

// ---- RegSetPath --------------------------------------------------------

void RegSetPathHandler(OperandCursor c) {
  // In kind, bits 8-30 choose the folder, the low byte matters only for 0x400, and the top bit
  // chooses UTF-16: 0x80000100 means ModuleFolderCopy in UTF-16. If kind keeps its preset -1, the
  // masked value 0x7FFFFF00 matches no case and nothing is written.
  int32_t reg = -1, cells = 0, kind = -1;
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  c = GetIntOperand(c, &kind);
  const uint32_t k = static_cast<uint32_t>(kind);
  const bool wide = (k & 0x80000000u) != 0;
  const FolderForms* folder = nullptr;
  switch (k & 0x7FFFFF00u) {
    case 0x000: folder = &ProgramFolder; break;
    case 0x100: folder = &ModuleFolderCopy; break;
    case 0x200: folder = &NonCdProgramFolder; break;
    case 0x300: folder = &ModuleFolder; break;
    case 0x400:
      // The low byte picks an alternate folder; there is only entry 0.
      folder = (k & 0xFF) == 0 ? &AlternateFolder : nullptr;
      // An unknown alternate folder stores an empty string, whereas an unknown folder group leaves
      // the registers untouched.
      if (!folder) {
        StoreTextInCells(reg, cells, "", 1);
        return;
      }
      break;
    default: return;
  }
  if (!wide) {
    // One byte longer than the copy, so a NUL follows even when the folder text fills all its
    // bytes.
    char text[kFolderChars + 1] = {};
    std::memcpy(text, folder->ansi, kFolderChars);
    StoreTextInCells(reg, cells, text, sizeof text);
    return;
  }
  // The UTF-16 form, bytes as they are; the last whole unit of the cells
  // becomes the terminator.
  if (cells <= 0) return;
  unsigned char bytes[kFolderChars * 2 + 2] = {};
  std::memcpy(bytes, folder->wide, kFolderChars * 2);
  bytes[kFolderChars * 2 - 2] = bytes[kFolderChars * 2 - 1] = 0;
  int64_t total = int64_t{cells} * 4;
  if (reg >= 0 && int64_t{reg} * 4 + total > kRegisterBytes) total = kRegisterBytes - int64_t{reg} * 4;
  if (total <= 0) return;
  static unsigned char buf[kRegisterCount * 4];
  int64_t avail = total < static_cast<int64_t>(sizeof bytes) ? total : static_cast<int64_t>(sizeof bytes);
  std::memcpy(buf, bytes, avail);
  if (total > avail) std::memset(buf + avail, 0, total - avail);
  buf[total - 1] = 0;
  if (total >= 2) buf[total - 2] = 0;
  WriteRegBytes(reg, buf, total);
}

// ---- RegSetNum ---------------------------------------------------------

void RegSetNumHandler(OperandCursor c) {
  int32_t reg = -1, cells = 0, full = 0, width = 0, radix = 10, is_signed = 0, value = 0;
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  c = GetIntOperand(c, &full);
  c = GetIntOperand(c, &width);
  c = GetIntOperand(c, &radix);
  c = GetIntOperand(c, &is_signed);
  c = GetIntOperand(c, &value);
  if (radix < 2 || radix > 36) return;

  constexpr int kTextMax = 67;  // the text buffer holds 67 bytes and a NUL
  // The longest case is 32 binary digits, so 40 bytes suffice.
  char digits[40];
  int n = 0;
  // A minus sign needs a signed decimal and a width that is not negative; otherwise the bits print
  // as unsigned. -5 with width 4 gives "  -5", but with width -4 it gives "4294967291".
  bool negative = width >= 0 && is_signed != 0 && radix == 10 && value < 0;
  uint32_t u = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Digits come out lowest first and the sign last; the copy into text reverses them. Testing at
  // the end makes 0 print one digit.
  do {
    digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[u % static_cast<uint32_t>(radix)];
    u /= static_cast<uint32_t>(radix);
  } while (u != 0);
  if (negative) digits[n++] = '-';

  char text[kTextMax + 1];
  // The limit is tested before the negation so that INT32_MIN is not negated. Capping at kTextMax
  // keeps the padding inside text.
  int field = width < 0 ? (width < -kTextMax ? kTextMax : -width) : (width > kTextMax ? kTextMax : width);
  int pad = field > n ? field - n : 0;
  int len = 0;
  for (int i = 0; i < pad; ++i) text[len++] = width < 0 ? '0' : ' ';
  while (n > 0) text[len++] = digits[--n];
  text[len] = 0;

  char out[2 * kTextMax + 2];
  if (full == 1) {
    int o = 0;
    for (int i = 0; i < len; ++i) {
      unsigned ch = static_cast<unsigned char>(text[i]);
      // Each character becomes two bytes, high byte first: '7' gives 0x8256, stored as 0x82 0x56.
      // A character without a mapping, such as a padding blank, keeps 0x8140. The doubled length
      // is why out is twice as large as text.
      unsigned code = 0x8140;
      if (ch >= '0' && ch <= '9') code = 0x824F + (ch - '0');
      else if (ch >= 'a' && ch <= 'z') code = 0x8281 + (ch - 'a');
      else if (ch >= 'A' && ch <= 'Z') code = 0x8260 + (ch - 'A');
      else if (ch == '-') code = 0x817C;
      out[o++] = static_cast<char>(code >> 8);
      out[o++] = static_cast<char>(code & 0xFF);
    }
    out[o] = 0;
  } else {
    std::memcpy(out, text, len + 1);
  }
  StoreTextInCells(reg, cells, out, std::strlen(out) + 1);
}

// ---- RegPrintf ---------------------------------------------------------

namespace {

// State carried between the callbacks of one format run: the cursor, which each value moves on,
// and the buffer that PrintfArg::text points into. The next 's' value overwrites that buffer,
// which works because FormatPieces formats each value before asking for another.
struct PrintfCells {
  OperandCursor c;
  char text[1024];
};

// Values for RegPrintf come straight from the operands; a missing one
// prints as 0 or the empty text.
bool NextPrintfOperand(void* context, char conversion, PrintfArg* arg) {
  PrintfCells& p = *static_cast<PrintfCells*>(context);
  CodeCell cell{0, 0, kOpInt, 0};
  // Looks at the operand through a copied cursor, so its kind is known before it is consumed.
  OperandCursor peek = p.c;
  GetRawOperand(peek, &cell);
  if (conversion == 's') {
    bool printable = cell.kind == kOpString || cell.kind == kOpInt || cell.kind == kOpFloat ||
                     cell.kind == kOpIntReg || cell.kind == kOpFloatReg ||
                     cell.kind == kOpIntLocal || cell.kind == kOpFloatLocal;
    p.text[0] = 0;
    if (p.c.read < p.c.count) {
      p.c = GetStringOperand(p.c, p.text);
      p.text[sizeof p.text - 1] = 0;
    }
    *arg = {true, 0, p.text};
    return printable;
  }
  *arg = {false, 0, nullptr};
  bool printable = CellIntValue(cell, &arg->number);
  // The operand is consumed even when it is refused: a string given to %d drops that piece, but
  // the next conversion still gets its own operand.
  p.c = GetRawOperand(p.c, nullptr);
  return printable;
}

}  // namespace

void RegPrintfHandler(OperandCursor c) {
  int32_t reg = -1, cells = 0;
  char format[1024] = {};
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  c = GetStringOperand(c, format);
  format[sizeof format - 1] = 0;

  char result[1024] = {};
  PrintfCells values{c, {}};
  // Values are pulled as conversions are met: "HP%d/%d" with 5 and 9 is split into "HP", "%d/" and
  // "%d" and gives "HP5/9".
  FormatPieces(result, sizeof result, format, NextPrintfOperand, &values);
  StoreTextInCells(reg, cells, result, sizeof result);
}

// ---- RegLoad -----------------------------------------------------------

size_t LoadFileIntoRegisters(void* dest, size_t capacity, int32_t limit, const char* file,
                             uint32_t offset) {
  char path[kPathBytes] = {};
  uint32_t size = 0;
  void* data = nullptr;
  if (ResolveResourcePath(path, sizeof path, nullptr, file, "Dat", kResolveTable | kResolveArchives))
    data = ReadWholeFile(path, 1, 0, 1, &size, 0, 0);
  // Covers both a name that was not resolved and a file that was not read. The 0 returned here
  // looks the same to a caller as an empty file or an offset past its end.
  if (!data) {
    DebugLog("Data Load Error:[%s]\n", file);
    return 0;
  }
  // The comparison keeps the unsigned subtraction from wrapping. A limit below 1 means no limit,
  // which leaves capacity as the last bound. For a 100-byte file, offset 20 and limit 50 copy
  // bytes 20 to 69.
  size_t n = offset < size ? size - offset : 0;
  if (limit >= 1 && n > static_cast<size_t>(limit)) n = static_cast<size_t>(limit);
  if (n > capacity) n = capacity;
  if (n) std::memcpy(dest, static_cast<const uint8_t*>(data) + offset, n);
  FreeFileBlock(data);
  return n;
}

// Copies raw file bytes with no terminator or padding: a 5-byte file changes the first register
// and one byte of the next. With cells at 0 or below, as much is loaded as fits.
void RegLoadHandler(OperandCursor c) {
  int32_t reg = -1, cells = 0;
  char file[260] = {};
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  c = GetStringOperand(c, file);
  file[sizeof file - 1] = 0;
  // The bytes land from `reg` up to the end of the register file at most;
  // registers below 0 are never reached.
  if (reg < 0 || reg >= kRegisterCount) return;
  size_t capacity = static_cast<size_t>(kRegisterBytes - int64_t{reg} * 4);
  int64_t limit = int64_t{cells} * 4;
  // Clamped, not just cast: 0x40000000 cells make 2^32 bytes, which would wrap to 0 and so mean no
  // limit.
  int32_t lim = limit > INT32_MAX ? INT32_MAX : (limit < INT32_MIN ? INT32_MIN : static_cast<int32_t>(limit));
  LoadFileIntoRegisters(RegisterBytes() + int64_t{reg} * 4, capacity, lim, file, 0);
}

// ---- RegCopy, RegFill, RegStrLen ------------------------------------------

namespace {

// The steps [from, to) of `count` registers from `first` that land inside
// the register file.
void ReachableSpan(int32_t first, int32_t count, int64_t* from, int64_t* to) {
  *from = first < 0 ? -int64_t{first} : 0;
  *to = count;
  // first -2 with count 5 gives steps 2 to 4, which are registers 0 to 2. For a start past the
  // end, *to is not above *from and the callers' loops do nothing. The work is bounded by the
  // file's size, however large count is.
  if (int64_t{first} + *to > kRegisterCount) *to = kRegisterCount - int64_t{first};
}

}  // namespace

void RegCopyHandler(OperandCursor c) {
  int32_t dest = -1, src = -1, count = 0;
  c = GetIntOperand(c, &dest);
  c = GetIntOperand(c, &src);
  c = GetIntOperand(c, &count);
  if (count <= 0) return;
  // Upwards one register at a time, so an overlapping copy to a higher
  // destination repeats the first registers; only reachable destinations
  // are visited.
  int64_t from, to;
  ReachableSpan(dest, count, &from, &to);
  // Copying three registers that hold 7, 8, 9 one place up leaves 7, 7, 7 in the destination.
  for (int64_t i = from; i < to; ++i) {
    int64_t s = int64_t{src} + i;
    // A source register outside the file reads as 0, so the destination is cleared there, not
    // skipped.
    int32_t v = (s >= 0 && s < kRegisterCount) ? RegGetInt(static_cast<int32_t>(s)) : 0;
    RegSetInt(static_cast<int32_t>(dest + i), v);
  }
}

void RegFillHandler(OperandCursor c) {
  int32_t first = -1, count = 0, value = 0;
  c = GetIntOperand(c, &first);
  c = GetIntOperand(c, &count);
  c = GetIntOperand(c, &value);
  if (count <= 0) return;
  int64_t from, to;
  ReachableSpan(first, count, &from, &to);
  for (int64_t i = from; i < to; ++i) RegSetInt(static_cast<int32_t>(first + i), value);
}

// The length is in bytes, so a double-byte character counts as 2. It is complete before the write,
// so reg and str may be the same register.
void RegStrLenHandler(OperandCursor c) {
  int32_t reg = -1, str = -1;
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &str);
  if (reg < 0 || reg >= kRegisterCount || str < 0 || str >= kRegisterCount) return;
  RegSetInt(reg, static_cast<int32_t>(RegStringLength(str)));
}

// ---- RegStrCut ---------------------------------------------------------

void RegStrCutHandler(OperandCursor c) {
  int32_t dest = -1, cells = 0, src = -1, mode = 0, start = 0, count = 0;
  c = GetIntOperand(c, &dest);
  c = GetIntOperand(c, &cells);
  c = GetIntOperand(c, &src);
  c = GetIntOperand(c, &mode);
  c = GetIntOperand(c, &start);
  c = GetIntOperand(c, &count);
  if (cells <= 0) return;
  static char source[kRegisterCount * 4 + 1];
  static unsigned char out[kRegisterCount * 4];
  size_t len = ReadRegString(src, source, sizeof source);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  // Text bytes that fit beside the NUL: 2 cells give 7. Unlike StoreTextInCells, this command
  // writes just the text and its NUL and leaves the rest of the field alone.
  int64_t room = int64_t{cells} * 4 - 1;
  if (dest >= 0 && int64_t{dest} * 4 + room + 1 > kRegisterBytes) room = kRegisterBytes - int64_t{dest} * 4 - 1;
  if (room > kRegisterBytes - 1) room = kRegisterBytes - 1;
  if (room < 0) return;
  // The range is [lo, hi), held in 64 bits so that start + count cannot wrap.
  int64_t lo = start, hi = int64_t{start} + count;
  int64_t n = 0;
  auto unit_at = [&](size_t i) -> size_t { return (IsLeadByte(s[i]) && i + 1 < len) ? 2 : 1; };
  // Takes a unit whole or not at all. Mode 0 passes single bytes, so there a double-byte character
  // can still be split.
  auto put = [&](size_t i, size_t u) {
    if (n + static_cast<int64_t>(u) > room) return false;
    for (size_t k = 0; k < u; ++k) out[n++] = s[i + k];
    return true;
  };
  switch (mode) {
    case 0:
      for (int64_t i = lo < 0 ? 0 : lo; i < hi && i < static_cast<int64_t>(len); ++i)
        if (!put(static_cast<size_t>(i), 1)) break;
      break;
    case 1:
    case 2:
      for (size_t i = 0; i < len;) {
        size_t u = unit_at(i);
        // A character is taken only if it lies entirely in the range. One at bytes 2 and 3 is left
        // out both when the range starts at 3 and when it ends before 3.
        if (static_cast<int64_t>(i) >= lo && static_cast<int64_t>(i + u) <= hi && !put(i, u)) break;
        i += u;
      }
      break;
    case 0x100: {
      int64_t ch = 0;
      // A double-byte character counts as one: if one is followed by "AB", start 1 and count 2
      // give "AB".
      for (size_t i = 0; i < len; ++ch) {
        size_t u = unit_at(i);
        if (ch >= lo && ch < hi && !put(i, u)) break;
        i += u;
      }
      break;
    }
    case 0x200: {
      int64_t line = 0;
      for (size_t i = 0; i < len;) {
        size_t u = unit_at(i);
        // The newline only moves the line count and is not copied: start 1 and count 1 on
        // "a\nb\nc" give "b".
        if (u == 1 && s[i] == '\n') {
          ++line;
        } else if (line >= lo && line < hi && !put(i, u)) {
          break;
        }
        i += u;
      }
      break;
    }
    default:
      break;
  }
  out[n] = 0;
  WriteRegBytes(dest, out, n + 1);
}

// ---- RegStrEsc ---------------------------------------------------------

void RegStrEscHandler(OperandCursor c) {
  int32_t reg = -1;
  c = GetIntOperand(c, &reg);
  if (reg < 0 || reg >= kRegisterCount) return;
  static char source[kRegisterCount * 4 + 1];
  size_t len = ReadRegString(reg, source, sizeof source);
  unsigned char out[4096];
  size_t n = 0;
  // The result stays inside the buffer and, with its NUL, inside the file.
  size_t limit = sizeof out - 1;
  size_t file_room = static_cast<size_t>(kRegisterBytes - int64_t{reg} * 4 - 1);
  if (file_room < limit) limit = file_room;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  // A backslash byte that is the second half of a double-byte character
  // is part of that character, not an escape.
  for (size_t i = 0; i < len;) {
    size_t u = (IsLeadByte(s[i]) && i + 1 < len) ? 2 : 1;
    size_t need = (u == 1 && s[i] == '\\') ? 2 : u;
    // Stops before a unit that does not fit together with its added backslash, so the cut leaves
    // no half escape and no half character.
    if (n + need > limit) break;
    for (size_t k = 0; k < u; ++k) out[n++] = s[i + k];
    if (need == 2 && u == 1) out[n++] = '\\';
    i += u;
  }
  out[n] = 0;
  WriteRegBytes(reg, out, static_cast<int64_t>(n) + 1);
}

// ---- RegCalc -----------------------------------------------------------

namespace {

// The numbers are what RegCalc's control word carries in its two kind fields, so renumbering them
// would change the meaning of existing scripts.
enum CellKind { kCellRegister = 0, kCellWork = 1, kCellLocal = 2, kCellImmediate = 3 };

bool ReadCalcCell(int kind, int32_t index, int32_t* bits) {
  switch (kind) {
    case kCellRegister: *bits = RegGetInt(index); return true;
    case kCellWork:
      // A thread record has four work words. Without a current thread, or with another index, the
      // read fails and RegCalcHandler ends without writing.
      if (!CurrentThread || index < 0 || index > 3) return false;
      *bits = CurrentThread->WorkWords[index];
      return true;
    case kCellLocal: *bits = LocalGetInt(CurrentThreadId, index); return true;
    case kCellImmediate: *bits = index; return true;
    default: return false;
  }
}

void WriteCalcCell(int kind, int32_t index, int32_t bits) {
  switch (kind) {
    case kCellRegister: RegSetInt(index, bits); break;
    case kCellWork:
      if (CurrentThread && index >= 0 && index <= 3) CurrentThread->WorkWords[index] = bits;
      break;
    case kCellLocal: LocalSetInt(CurrentThreadId, index, bits); break;
    default: break;  // immediate: computed and discarded
  }
}

template <typename T>
T SignOf(T v) {
  // NaN fails both comparisons and gives 0.
  return v > 0 ? T(1) : (v < 0 ? T(-1) : T(0));
}

bool IntegerOnlyCode(int code) {
  // The range test treats every code from kOpOr to kOpXor as an integer operation, so a code for
  // float arithmetic must not be numbered between them.
  return (code >= kOpOr && code <= kOpXor) || code == kOpRem || code == kOpMul2 || code == kOpDiv2;
}

// The integer forms of RegCalc: like the shared codes, but 35 divides
// unsigned and 128 gives the sign. False for any other code.
bool CalcIntegers(int code, int32_t d, int32_t s, int32_t* r) {
  // Must come before ApplySharedOp, which divides signed for this code. For d = -1 and s = 2 this
  // gives 4294967295 / 2 = 2147483647, where the shared form gives 0.
  if (code == kOpDiv2) {
    uint32_t ud = static_cast<uint32_t>(d), us = static_cast<uint32_t>(s);
    *r = us == 0 ? 0 : static_cast<int32_t>(ud / us);
    return true;
  }
  if (code == kOpSign) {
    *r = SignOf(s);
    return true;
  }
  return ApplySharedOp(code, d, s, r);
}

bool CalcFloat(int code, double d, double s, double* r) {
  switch (code) {
    case kOpAdd: *r = d + s; return true;
    case kOpSub: *r = d - s; return true;
    case kOpMul: *r = d * s; return true;
    case kOpDiv: *r = d / s; return true;  // IEEE: a zero divisor gives inf or NaN
    default: return false;
  }
}

}  // namespace

// Computes dest = dest op src, where each side can be a register, a work word, a local or an
// immediate, and either integer or float.
void RegCalcHandler(OperandCursor c) {
  int32_t dest = -1, src = 0, word = 0;
  c = GetIntOperand(c, &dest);
  c = GetIntOperand(c, &src);
  c = GetIntOperand(c, &word);
  // Control word: bits 0-7 operation, 16-19 source kind, 20 source is float, 24-27 destination
  // kind, 28 destination is float. 0x10130000 plus a code means a float register as destination
  // and an immediate whose bits are a float as source.
  const int code = word & 0xFF;
  const int src_kind = (word >> 16) & 0xF;
  const int dst_kind = (word >> 24) & 0xF;
  const bool src_float = (word >> 20) & 1;
  const bool dst_float = (word >> 28) & 1;

  int32_t s_bits = 0, d_bits = 0;
  if (!ReadCalcCell(src_kind, src, &s_bits)) return;
  if (dst_kind == kCellImmediate) d_bits = dest;
  else if (!ReadCalcCell(dst_kind, dest, &d_bits)) return;

  // Starts as the old value, so an unknown code writes the destination back unchanged.
  int32_t out = d_bits;
  if (!dst_float && !src_float) {
    int32_t r;
    if (CalcIntegers(code, d_bits, s_bits, &r)) out = r;
  } else if (!dst_float) {
    float s = BitsToFloat(s_bits);
    // Integer destination, float source: kOpSet and the integer codes use this truncated source,
    // while the four arithmetic codes calculate in double and truncate the result. 7 times 2.9
    // gives 20 with kOpMul but 7 * 2 = 14 with kOpMul2.
    int32_t st = TruncToInt(s);
    double r;
    int32_t ri;
    if (code == kOpSign) out = SignOf(s);
    else if ((code >= kOpSet && code <= kOpXor) || code == kOpRem || code == kOpMul2 || code == kOpDiv2) {
      if (CalcIntegers(code, d_bits, st, &ri)) out = ri;
    } else if (CalcFloat(code, static_cast<double>(d_bits), s, &r)) {
      out = TruncToInt(r);
    }
  } else {
    float d = BitsToFloat(d_bits);
    double s = src_float ? static_cast<double>(BitsToFloat(s_bits)) : static_cast<double>(s_bits);
    int32_t st = src_float ? TruncToInt(s) : s_bits;
    double r;
    // A float source is copied bit for bit; an integer source is converted to the nearest float
    // first.
    if (code == kOpSet) out = src_float ? s_bits : FloatToBits(static_cast<float>(s));
    else if (code == kOpSign) out = FloatToBits(static_cast<float>(SignOf(s)));
    else if (IntegerOnlyCode(code)) {
      int32_t ri;
      // Both sides become integers and the result goes back to float: 7.8 with kOpRem and 4 gives
      // 3.0.
      if (CalcIntegers(code, TruncToInt(d), st, &ri)) {
        // With an integer source 34 and 35 give unsigned results.
        bool as_unsigned = !src_float && (code == kOpMul2 || code == kOpDiv2);
        float f = as_unsigned ? static_cast<float>(static_cast<uint32_t>(ri)) : static_cast<float>(ri);
        out = FloatToBits(f);
      }
    } else if (CalcFloat(code, d, s, &r)) {
      out = FloatToBits(static_cast<float>(r));
    }
  }
  if (dst_kind != kCellImmediate) WriteCalcCell(dst_kind, dest, out);
}

// ---- registration ------------------------------------------------------

void RegisterRegisterHandlers() {
  SetKeywordHandlerByName("RegSet", RegSetHandler);
  SetKeywordHandlerByName("RegSetStr", RegSetStrHandler);
  SetKeywordHandlerByName("RegSetPath", RegSetPathHandler);
  SetKeywordHandlerByName("RegSetNum", RegSetNumHandler);
  SetKeywordHandlerByName("RegLoad", RegLoadHandler);
  SetKeywordHandlerByName("RegPrintf", RegPrintfHandler);
  SetKeywordHandlerByName("RegCopy", RegCopyHandler);
  SetKeywordHandlerByName("RegFill", RegFillHandler);
  SetKeywordHandlerByName("RegStrLen", RegStrLenHandler);
  SetKeywordHandlerByName("RegStrCut", RegStrCutHandler);
  SetKeywordHandlerByName("RegStrEsc", RegStrEscHandler);
  SetKeywordHandlerByName("RegCalc", RegCalcHandler);
}

}  // namespace kv
