/*
 * Drives the register keyword handlers directly and pins down what they leave in the register
 * file, byte for byte where it matters. A test puts numbers or text into registers, passes operand
 * cells through Call, and reads the registers back; texts are handed over as the number of the
 * register they start at. Marker values placed beforehand show that a refused or clipped store
 * left its surroundings alone. The register file, operand stack and running thread are globals, so
 * the fixture resets the script state before each of its tests.
 */
#include "script/register_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/environment.h"
#include "flow/flow_test_util.h"

namespace kv {
namespace {

using namespace flowtest;

// Each test starts with zeroed registers and local cells and with the main thread running. An
// untouched register therefore reads 0, and the local-cell and work-word operands of RegCalc have
// a thread to refer to.
class RegisterCommands : public ::testing::Test {
 protected:
  void SetUp() override { ResetScriptState(); }
};

// Raw bytes of registers [reg, reg + cells).
std::string Bytes(int32_t reg, int cells) {
  // Sized up front with NULs kept, so comparisons also see terminators and padding. The range must
  // lie inside the register file; nothing here clips it.
  std::string out(static_cast<size_t>(cells) * 4, '\0');
  std::memcpy(out.data(), RegisterFileData() + reg, out.size());
  return out;
}

// Division truncates toward zero and the remainder takes the sign of the dividend: 7 / -2 is -3
// with remainder 1, and -7 by 2 leaves -1. A zero divisor gives 0, as does INT32_MIN / -1, whose
// true quotient does not fit in 32 bits. Addition wraps, so INT32_MAX + 1 is INT32_MIN. Code 0x110
// acts as 0x10, that is 16, giving 1 + 2 = 3.
TEST(SharedOperationCodes, TableOfCases) {
  struct Case {
    int32_t code, d, s, want;
    bool known;
  } cases[] = {
      {0, 5, 9, 9, true},      {1, 0x10, 0x01, 0x11, true}, {2, 0x13, 0x01, 0x12, true},
      {3, 0x13, 0x06, 0x02, true}, {4, 0x0F, 0x05, 0x0A, true}, {16, 7, -9, -2, true},
      {17, 7, 9, -2, true},    {18, -3, 4, -12, true},      {34, -3, 4, -12, true},
      {19, 7, -2, -3, true},   {35, 7, -2, -3, true},       {20, 7, -2, 1, true},
      {20, -7, 2, -1, true},   {19, 5, 0, 0, true},         {20, 5, 0, 0, true},
      {19, INT32_MIN, -1, 0, true}, {16, INT32_MAX, 1, INT32_MIN, true},
      {0x110, 1, 2, 3, true},  // only the low byte counts
      {5, 1, 2, 0, false},     {255, 1, 2, 0, false},
  };
  for (const Case& c : cases) {
    int32_t r = 0;
    EXPECT_EQ(ApplySharedOp(c.code, c.d, c.s, &r), c.known) << c.code;
    // For an unknown code only the false return is checked; the 0 in its want column is a filler.
    if (c.known) {
      EXPECT_EQ(r, c.want) << "code " << c.code << " " << c.d << "," << c.s;
    }
  }
}

TEST_F(RegisterCommands, RegSetStoresValuesFromFirstRegister) {
  RegSetInt(7, 99);
  // The values go to registers 5, 6 and 7 in turn. The second operand reads register 7 while it
  // still holds 99, before the third value replaces it with -3.
  Call(RegSetHandler, {Int(5), Int(1), Reg(7), Int(-3)});
  EXPECT_EQ(RegGetInt(5), 1);
  EXPECT_EQ(RegGetInt(6), 99);
  EXPECT_EQ(RegGetInt(7), -3);
  // A run over the end of the register file writes what fits.
  Call(RegSetHandler, {Int(4999), Int(11), Int(12)});
  // Register 4999 is the last one, so 11 is stored and 12, which would go to 5000, is dropped.
  EXPECT_EQ(RegGetInt(4999), 11);
}

// A store of n cells has room for 4 x n - 1 bytes and a NUL, so two cells take seven bytes of
// text. A shorter text has the rest of its cells zeroed: "ab" in two cells is followed by six
// NULs.
TEST_F(RegisterCommands, StringStoreCutsAtCellsWithoutSplittingCharacters) {
  struct Case {
    const char* text;
    int cells;
    std::string want;  // the cells' bytes
  } cases[] = {
      {"abcdefghij", 2, std::string("abcdefg\0", 8)},
      // The seventh byte would be the first half of a two-byte character.
      {"abcdef\x82\xa0xyz", 2, std::string("abcdef\0\0", 8)},
      // A trail byte with a lead-byte value is the end of a whole character.
      {"abcde\x83\x88xyz", 2, std::string("abcde\x83\x88\0", 8)},
      {"ab", 2, std::string("ab\0\0\0\0\0\0", 8)},
      {"abcdefgh", 1, std::string("abc\0", 4)},
  };
  for (const Case& c : cases) {
    // Sixteen marker bytes cover the cells and the register after them. They expose both missing
    // zero padding and a write past the end.
    std::memset(RegisterFileData() + 100, 0x55, 16);
    PutText(3000, c.text);
    Call(RegSetStrHandler, {Int(100), Int(c.cells), Int(3000)});
    EXPECT_EQ(Bytes(100, c.cells), c.want) << c.text;
    EXPECT_EQ(RegGetInt(100 + c.cells), 0x55555555) << "wrote past its cells: " << c.text;
  }
}

TEST_F(RegisterCommands, StringStoreNeverLeavesTheRegisterFile) {
  PutText(3000, "abcdefghijklmnop");
  // The 100 cells asked for shrink to the two registers left, 4998 and 4999: eight bytes, holding
  // seven characters and the NUL.
  Call(RegSetStrHandler, {Int(4998), Int(100), Int(3000)});
  EXPECT_EQ(Bytes(4998, 2), std::string("abcdefg\0", 8));
  // A cell count of zero or less stores nothing, not even a terminator.
  for (int cells : {0, -4}) {
    RegSetInt(200, 0x55555555);
    Call(RegSetStrHandler, {Int(200), Int(cells), Int(3000)});
    EXPECT_EQ(RegGetInt(200), 0x55555555) << cells;
  }
}

// The sign of the width picks the padding: 4 pads with blanks, -4 with zeros. Zero padding also
// makes the value unsigned, so -5 prints as 4294967291, which is 2^32 - 5 and longer than the
// field. Width counts characters, not bytes: full-width -7 at width 3 is a blank, a minus and a 7,
// two bytes each, six in all.
TEST_F(RegisterCommands, RegSetNumFormatsByRadixWidthAndSign) {
  // reg, cells, full width, width, radix, signed, value
  struct Case {
    int32_t full, width, radix, is_signed, value;
    std::string want;
  } cases[] = {
      {0, 4, 10, 1, -5, "  -5"},
      {0, -4, 10, 1, -5, "4294967291"},  // zero padding never carries a sign
      {0, 0, 10, 0, -5, "4294967291"},
      {0, -6, 10, 1, 42, "000042"},
      {0, 0, 16, 1, 255, "ff"},           // only radix 10 is signed
      {0, 0, 16, 1, -1, "ffffffff"},
      {0, 0, 2, 0, 5, "101"},
      {0, 0, 36, 0, 35, "z"},
      {0, 1, 10, 0, 1234, "1234"},        // a narrow field keeps the whole text
      {1, 0, 10, 0, 12, "\x82\x50\x82\x51"},
      {1, 3, 10, 1, -7, "\x81\x40\x81\x7c\x82\x56"},
      {1, 0, 16, 0, 171, "\x82\x81\x82\x82"},
  };
  for (const Case& c : cases) {
    std::memset(RegisterFileData() + 100, 0, 64);
    Call(RegSetNumHandler, {Int(100), Int(16), Int(c.full), Int(c.width), Int(c.radix),
                            Int(c.is_signed), Int(c.value)});
    EXPECT_EQ(RegText(100), c.want) << c.value << " radix " << c.radix << " width " << c.width;
  }
}

TEST_F(RegisterCommands, RegSetNumWithABadRadixStoresNothing) {
  for (int radix : {-1, 0, 1, 37, 1000}) {
    // The marker must survive whole, so a refused radix does not even empty the destination. The
    // values -1, 0, 1 and 37 lie just outside the range 2 to 36, whose two ends the formatting
    // test above prints with.
    RegSetInt(100, 0x55555555);
    Call(RegSetNumHandler, {Int(100), Int(4), Int(0), Int(0), Int(radix), Int(0), Int(12)});
    EXPECT_EQ(RegGetInt(100), 0x55555555) << radix;
  }
}

TEST_F(RegisterCommands, RegSetNumHugeWidthsStayInsideTheBuffer) {
  // The 200 cells offer 800 bytes, so the limit met here is the handler's own and not the
  // destination's. The last character is still the 7, which shows that the padding is shortened
  // and the digits are kept.
  Call(RegSetNumHandler, {Int(100), Int(200), Int(1), Int(-100000), Int(10), Int(0), Int(7)});
  std::string t = RegText(100);
  EXPECT_EQ(t.size(), 134u);  // 67 full-width characters
  EXPECT_EQ(t.substr(t.size() - 2), "\x82\x56");
}

// A %s value is the number of the register where the text starts, so Int(100) and Reg(50), which
// reads 100 from register 50, both find "text". A float given to %d is truncated: -2.75 prints as
// -2. An unknown conversion takes its trailing text with it: in "x%qZ;%d" the piece "%qZ;"
// vanishes and 5 goes to the %d, leaving "x5".
TEST_F(RegisterCommands, RegPrintfFormatsPiecesInOrder) {
  PutText(100, "text");
  struct Case {
    const char* format;
    std::vector<CodeCell> values;
    std::string want;
  } cases[] = {
      {"%05d", {Int(42)}, "00042"},
      {"[%s]", {Int(100)}, "[text]"},
      {"[%s]", {Reg(50)}, "[text]"},  // register 50 holds 100, the string's register
      {"a%%b%d", {Int(3)}, "a%b3"},
      {"%-4d|", {Int(7)}, "7   |"},
      {"%4d|", {Int(-7)}, "  -7|"},
      {"%#x %X", {Int(255), Int(255)}, "0xff FF"},
      {"%u", {Int(-1)}, "4294967295"},
      {"%5.3d", {Int(7)}, "  007"},
      {"%c%c", {Int('O'), Int('K')}, "OK"},
      {"%.2s", {Int(100)}, "te"},
      {"[%06s]", {Int(100)}, "[  text]"},
      {"%d-%s-%d", {Int(1), Int(100), FloatLit(-2.75f)}, "1-text--2"},
      // An unknown conversion drops its piece and uses no value.
      {"x%qZ;%d", {Int(5)}, "x5"},
      {"%ld", {Int(5)}, ""},
      {"no conversions", {}, "no conversions"},
      {"%d", {}, "0"},  // no value given
  };
  RegSetInt(50, 100);
  for (const Case& c : cases) {
    PutText(3000, c.format);
    // Call takes a braced list, but these operands are put together at run time, so the stack and
    // cursor are set up by hand the way Call does it. The count must fit in an int8_t.
    OperandStack.count = 0;
    std::vector<CodeCell> ops = {Int(200), Int(64), Int(3000)};
    ops.insert(ops.end(), c.values.begin(), c.values.end());
    std::memcpy(OperandStack.cells, ops.data(), ops.size() * sizeof(CodeCell));
    HandlerStatus = 0;
    RegPrintfHandler(OperandCursor{0, static_cast<int8_t>(ops.size()), 0, 0});
    EXPECT_EQ(RegText(200), c.want) << c.format;
  }
}

TEST_F(RegisterCommands, RegPrintfStringValueForANumberPrintsNothingForThePiece) {
  // A string literal operand at a %d prints nothing for that piece (its
  // trailing text included); the next value goes to the next conversion.
  PutText(3000, "<%d>[%d]");
  CodeCell str{0x01, 0, kOpString, 0};
  // The format splits into "<", "%d>[" and "%d]". The string operand is used up by the middle
  // piece, which prints nothing, so 9 reaches the last piece and the result is "<9]".
  Call(RegPrintfHandler, {Int(200), Int(16), Int(3000), str, Int(9)});
  EXPECT_EQ(RegText(200), "<9]");
}

TEST_F(RegisterCommands, RegPrintfCutsAtItsBufferAndCells) {
  std::string big(600, 'x');
  PutText(3000, "%s%s");
  PutText(3500, big);
  Call(RegPrintfHandler, {Int(100), Int(1000), Int(3000), Int(3500), Int(3500)});
  // Two strings of 600 make 1200 characters and the 1000 cells would hold them, so the cut at 1023
  // comes from the handler's own buffer.
  EXPECT_EQ(RegText(100).size(), 1023u);
  Call(RegPrintfHandler, {Int(100), Int(2), Int(3000), Int(3500), Int(3500)});
  // Two cells are eight bytes: seven characters and the NUL.
  EXPECT_EQ(RegText(100), "xxxxxxx");
}

TEST_F(RegisterCommands, RegCopyGoesUpwardsOneRegisterAtATime) {
  for (int i = 0; i < 5; ++i) RegSetInt(10 + i, i + 1);
  // The ranges overlap by design. Register 11 takes the 1 from register 10, register 12 then takes
  // that new 1, and so on up to 14. A copy that protected the overlap, as memmove does, would
  // leave 1, 1, 2, 3, 4 instead.
  Call(RegCopyHandler, {Int(11), Int(10), Int(4)});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RegGetInt(10 + i), 1) << i;

  // Ranges that do not overlap come out as a plain copy.
  for (int i = 0; i < 5; ++i) RegSetInt(20 + i, i + 1);
  Call(RegCopyHandler, {Int(30), Int(20), Int(5)});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RegGetInt(30 + i), i + 1);

  // A count of zero or below copies nothing.
  RegSetInt(40, 77);
  Call(RegCopyHandler, {Int(40), Int(20), Int(0)});
  Call(RegCopyHandler, {Int(40), Int(20), Int(-3)});
  EXPECT_EQ(RegGetInt(40), 77);
  // Runs past either end of the register file touch only what exists.
  Call(RegCopyHandler, {Int(4998), Int(20), Int(1000000)});
  // Only two registers exist from 4998 on, so they take the first two source values and the rest
  // of the million is dropped.
  EXPECT_EQ(RegGetInt(4998), 1);
  EXPECT_EQ(RegGetInt(4999), 2);
  Call(RegCopyHandler, {Int(-2), Int(20), Int(4)});
  // Sources 20 and 21 pair with the missing registers -2 and -1 and are skipped. The pairing does
  // not shift, so register 0 gets the value of register 22, which is 3, and register 1 gets 4.
  EXPECT_EQ(RegGetInt(0), 3);
  EXPECT_EQ(RegGetInt(1), 4);
}

TEST_F(RegisterCommands, RegFillAndRegStrLen) {
  // Three registers from 10 are filled, 10 to 12; the checks on 9 and 13 guard both edges.
  Call(RegFillHandler, {Int(10), Int(3), Int(-8)});
  EXPECT_EQ(RegGetInt(9), 0);
  EXPECT_EQ(RegGetInt(10), -8);
  EXPECT_EQ(RegGetInt(12), -8);
  EXPECT_EQ(RegGetInt(13), 0);
  Call(RegFillHandler, {Int(20), Int(0), Int(5)});
  EXPECT_EQ(RegGetInt(20), 0);
  // 4990 + INT32_MAX does not fit in 32 bits. The fill must still reach register 4999, which a
  // wrapped, negative end would prevent.
  Call(RegFillHandler, {Int(4990), Int(INT32_MAX), Int(6)});
  EXPECT_EQ(RegGetInt(4999), 6);

  PutText(100, "hello, world");
  Call(RegStrLenHandler, {Int(5), Int(100)});
  EXPECT_EQ(RegGetInt(5), 12);
  // Neither a source beyond the register file nor a destination of -1 may store a length, so
  // register 6 keeps its 33.
  RegSetInt(6, 33);
  Call(RegStrLenHandler, {Int(6), Int(5000)});
  Call(RegStrLenHandler, {Int(-1), Int(100)});
  EXPECT_EQ(RegGetInt(6), 33);
  // A string running to the end of the file is measured up to that end.
  std::memset(RegisterFileData() + 4998, 'a', 8);
  Call(RegStrLenHandler, {Int(6), Int(4998)});
  EXPECT_EQ(RegGetInt(6), 8);
}

// Mode 0 cuts plain bytes, and a start before the text uses up part of the count: -2 with count 4
// covers bytes -2 to 1 and yields "ab". Modes 1 and 2 also take byte ranges but drop a character
// that is only half inside: start 1, count 4 ends on a lead byte, which is left out. 0x100 counts
// characters and 0x200 counts lines. The unlisted mode 3 stores an empty text.
TEST_F(RegisterCommands, RegStrCutModes) {
  // destination, cells, source, mode, start, count
  struct Case {
    // Literals with a b straight after an escape are split in two, because b is a hex digit and
    // would be read as part of the escape.
    const char* source;
    int32_t cells, mode, start, count;
    std::string want;
  } cases[] = {
      {"abcdef", 8, 0, 1, 3, "bcd"},
      {"abcdef", 8, 0, 4, 100, "ef"},
      {"abcdef", 8, 0, -2, 4, "ab"},
      {"abcdef", 1, 0, 0, 6, "abc"},  // 4 x cells - 1 bytes fit
      // Byte ranges keep whole characters only.
      {"a\x82\xa0" "b\x82\xa2", 8, 1, 0, 2, "a"},
      {"a\x82\xa0" "b\x82\xa2", 8, 2, 1, 4, "\x82\xa0" "b"},
      {"a\x82\xa0" "b\x82\xa2", 8, 1, 2, 4, "b\x82\xa2"},
      // Character positions.
      {"a\x82\xa0" "b\x82\xa2", 8, 0x100, 1, 2, "\x82\xa0" "b"},
      {"a\x82\xa0" "b\x82\xa2", 1, 0x100, 0, 4, "a\x82\xa0"},
      // Lines, joined without their line feeds.
      {"one\ntwo\nthree", 8, 0x200, 1, 1, "two"},
      {"one\ntwo\nthree", 8, 0x200, 0, 3, "onetwothree"},
      {"one\ntwo\nthree", 8, 0x200, 2, 5, "three"},
      {"abcdef", 8, 3, 0, 6, ""},
  };
  for (const Case& c : cases) {
    PutText(100, c.source);
    // The cells start out without any NUL, so the expected text can only be read back if the
    // handler writes its own terminator, for an empty result too.
    std::memset(RegisterFileData() + 200, 0x55, 64);
    Call(RegStrCutHandler, {Int(200), Int(c.cells), Int(100), Int(c.mode), Int(c.start), Int(c.count)});
    EXPECT_EQ(RegText(200), c.want) << c.source << " mode " << c.mode << " " << c.start << "+" << c.count;
  }
}

TEST_F(RegisterCommands, RegStrCutIntoItsOwnSource) {
  PutText(100, "abcdef");
  // Source and destination are the same register, so the cut must not read bytes it has already
  // overwritten.
  Call(RegStrCutHandler, {Int(100), Int(8), Int(100), Int(0), Int(2), Int(3)});
  EXPECT_EQ(RegText(100), "cde");
}

TEST_F(RegisterCommands, RegStrEscDoublesBackslashes) {
  // Without the C++ escaping, a\b\\c becomes a\\b\\\\c: three backslashes turn into six, and
  // existing pairs are doubled like single ones. The text is rewritten in place.
  PutText(100, "a\\b\\\\c");
  Call(RegStrEscHandler, {Int(100)});
  EXPECT_EQ(RegText(100), "a\\\\b\\\\\\\\c");
  // 0x5C as the second byte of a double-byte character is not an escape.
  PutText(100, "\x95\x5c\\");
  Call(RegStrEscHandler, {Int(100)});
  EXPECT_EQ(RegText(100), "\x95\x5c\\\\");
  // The result is cut at 4095 bytes.
  std::string many(3000, '\\');
  PutText(100, many);
  Call(RegStrEscHandler, {Int(100)});
  // 3000 backslashes would double to 6000. The length is 4094 and not 4095 because the cut falls
  // between pairs: 2047 whole ones remain.
  EXPECT_EQ(RegText(100).size(), 4094u);
  // And never runs past the register file.
  PutText(4997, "\\\\\\\\\\\\");
  Call(RegStrEscHandler, {Int(4997)});
  // Registers 4997 to 4999 hold 12 bytes. Six doubled backslashes and a NUL would need 13, so the
  // sixth pair is dropped.
  EXPECT_EQ(RegText(4997).size(), 10u);  // five doubled, and the NUL
}

// The bits from 8 up pick the folder, so 0x0FF gives the same one as 0x000. Kind 0x401 stores an
// empty text, while 0x500 and 0x10000 leave the cells as they were; the "untouched" marker tells
// these two outcomes apart.
TEST_F(RegisterCommands, RegSetPathStoresEachFolder) {
  SetFolderForms(&ProgramFolder, "C:\\prog");
  SetFolderForms(&ModuleFolderCopy, "C:\\copy");
  SetFolderForms(&NonCdProgramFolder, "C:\\noncd");
  SetFolderForms(&ModuleFolder, "C:\\module");
  SetFolderForms(&AlternateFolder, "D:\\alt");
  struct Case {
    uint32_t kind;
    const char* want;  // null: nothing stored
  } cases[] = {
      {0x000, "C:\\prog"},  {0x0FF, "C:\\prog"},   {0x100, "C:\\copy"},
      {0x200, "C:\\noncd"}, {0x300, "C:\\module"}, {0x400, "D:\\alt"},
      {0x401, ""},           {0x500, nullptr},      {0x10000, nullptr},
  };
  for (const Case& c : cases) {
    PutText(100, "untouched");
    Call(RegSetPathHandler, {Int(100), Int(16), Int(static_cast<int32_t>(c.kind))});
    EXPECT_EQ(RegText(100), c.want ? c.want : "untouched") << std::hex << c.kind;
  }
  // The wide form: UTF-16 units as they are, ended inside the cells.
  Call(RegSetPathHandler, {Int(100), Int(2), Int(static_cast<int32_t>(0x80000300u))});
  // Bit 31 on top of kind 0x300 asks for the wide form of C:\module, of which two cells hold three
  // characters.
  const char16_t* units = reinterpret_cast<const char16_t*>(RegisterFileData() + 100);
  EXPECT_EQ(std::u16string(units), u"C:\\");  // 4 units, the last the terminator
  // The folders are globals that ResetScriptState does not touch, so paths left here would carry
  // over into later tests in the same process.
  SetFolderForms(&ProgramFolder, "");
  SetFolderForms(&ModuleFolderCopy, "");
  SetFolderForms(&NonCdProgramFolder, "");
  SetFolderForms(&ModuleFolder, "");
  SetFolderForms(&AlternateFolder, "");
}

// RegCalc operation word: code | source kind << 16 | source float << 20 |
// destination kind << 24 | destination float << 28.
int32_t Word(int code, int src_kind = 0, bool src_float = false, int dst_kind = 0,
             bool dst_float = false) {
  // The kinds are 0 for a register, 1 for a work word, 2 for a local cell and 3 for an immediate.
  // Word(17, 3, false, 2) is 0x02030011: subtract an immediate from a local cell.
  return code | (src_kind << 16) | (src_float ? 1 << 20 : 0) | (dst_kind << 24) |
         (dst_float ? 1 << 28 : 0);
}

// Code 35 divides unsigned here: -8 is 0xFFFFFFF8, and half of that is 0x7FFFFFFC, where code 19
// would give -4. Code 128 yields the sign of the source as -1, 0 or 1 and ignores the old
// destination. Code 4 is an exclusive or: 6 and 3 give 5. Codes 5, 127 and 255 are unknown and
// leave the 7 in place.
TEST_F(RegisterCommands, RegCalcIntegerCodes) {
  struct Case {
    int code;
    int32_t d, s, want;
  } cases[] = {
      {0, 1, 9, 9},     {1, 4, 1, 5},     {2, 7, 2, 5},    {3, 6, 3, 2},
      {4, 6, 3, 5},     {16, 7, 5, 12},   {17, 7, 5, 2},   {18, 7, -5, -35},
      {34, 7, -5, -35}, {19, 7, -2, -3},  {20, 7, -2, 1},  {35, -8, 2, 0x7FFFFFFC},
      {128, 9, -4, -1}, {128, 9, 0, 0},   {128, 9, 12, 1}, {19, 7, 0, 0},
      {35, 7, 0, 0},    {20, 7, 0, 0},    {19, INT32_MIN, -1, 0},
      {5, 7, 3, 7},     {127, 7, 3, 7},   {255, 7, 3, 7},
  };
  for (const Case& c : cases) {
    RegSetInt(10, c.d);
    RegSetInt(11, c.s);
    Call(RegCalcHandler, {Int(10), Int(11), Int(Word(c.code))});
    EXPECT_EQ(RegGetInt(10), c.want) << "code " << c.code << " " << c.d << "," << c.s;
  }
}

TEST_F(RegisterCommands, RegCalcSourceAndDestinationKinds) {
  ObjectRecord* t = CurrentThread;
  // Immediate source into a register.
  RegSetInt(10, 1);
  // With an immediate source the second operand is the value itself, not a register number: 1 + 41
  // = 42.
  Call(RegCalcHandler, {Int(10), Int(41), Int(Word(16, 3))});
  EXPECT_EQ(RegGetInt(10), 42);
  // Work word as source and as destination.
  t->WorkWords[2] = 5;
  // The operand 2 now names a work word of the running thread, whose 5 is copied to register 10.
  Call(RegCalcHandler, {Int(10), Int(2), Int(Word(0, 1))});
  EXPECT_EQ(RegGetInt(10), 5);
  Call(RegCalcHandler, {Int(3), Int(10), Int(Word(18, 0, false, 1))});
  EXPECT_EQ(t->WorkWords[3], 0);  // 0 x 5
  t->WorkWords[3] = 2;
  Call(RegCalcHandler, {Int(3), Int(10), Int(Word(18, 0, false, 1))});
  EXPECT_EQ(t->WorkWords[3], 10);
  // Work-word indices outside 0-3 are ignored on both sides.
  int32_t before[4];
  // Indices 4 and -1 lie just past either end, so the four words are compared as a whole to catch
  // a stray write.
  std::memcpy(before, t->WorkWords, sizeof before);
  Call(RegCalcHandler, {Int(4), Int(7), Int(Word(0, 3, false, 1))});
  Call(RegCalcHandler, {Int(-1), Int(7), Int(Word(0, 3, false, 1))});
  EXPECT_EQ(std::memcmp(before, t->WorkWords, sizeof before), 0);
  RegSetInt(10, 3);
  // A source index out of range cancels the operation; register 10 keeps its 3 and is not set to
  // 0.
  Call(RegCalcHandler, {Int(10), Int(4), Int(Word(0, 1))});
  EXPECT_EQ(RegGetInt(10), 3);
  // Local cells of the running thread.
  LocalSetInt(kMainThreadId, 7, 100);
  Call(RegCalcHandler, {Int(8), Int(7), Int(Word(0, 2, false, 2))});
  EXPECT_EQ(LocalGetInt(kMainThreadId, 8), 100);
  // The destination is also the left operand: local cell 8 holds 100 from the copy before, and 100
  // - 3 = 97.
  Call(RegCalcHandler, {Int(8), Int(3), Int(Word(17, 3, false, 2))});
  EXPECT_EQ(LocalGetInt(kMainThreadId, 8), 97);
  // An immediate destination computes and stores nothing.
  std::vector<int32_t> regs(RegisterFileData(), RegisterFileData() + kRegisterCount);
  Call(RegCalcHandler, {Int(10), Int(3), Int(Word(16, 3, false, 3))});
  EXPECT_TRUE(std::equal(regs.begin(), regs.end(), RegisterFileData()));
  // Register and local indices outside their tables are ignored.
  Call(RegCalcHandler, {Int(5000), Int(3), Int(Word(0, 3))});
  Call(RegCalcHandler, {Int(64), Int(3), Int(Word(0, 3, false, 2))});
  // The snapshot taken before the immediate-destination call still applies, since none of the
  // calls after it may change a register either.
  EXPECT_TRUE(std::equal(regs.begin(), regs.end(), RegisterFileData()));
}

TEST_F(RegisterCommands, RegCalcFloatForms) {
  struct Case {
    int code;
    bool src_float, dst_float;
    float d, s;  // taken as integers where the side is not float
    float want;  // read as integer where the destination is not float
  } cases[] = {
      // integer destination, float source
      {0, true, false, 9, -2.75f, -2},
      {1, true, false, 4, 1.9f, 5},
      {16, true, false, 5, 2.5f, 7},
      {17, true, false, 5, 2.5f, 2},
      {18, true, false, 5, 2.5f, 12},
      {19, true, false, 7, 2.0f, 3},
      {19, true, false, 7, 0.5f, 14},
      {20, true, false, 7, 2.9f, 1},
      {34, true, false, 7, 2.9f, 14},
      {35, true, false, 7, 2.9f, 3},
      {128, true, false, 7, -0.5f, -1},
      {5, true, false, 7, 2.0f, 7},
      // float destination, integer source
      {0, false, true, 1.5f, 3, 3.0f},
      {16, false, true, 1.5f, 3, 4.5f},
      {19, false, true, 7.0f, 2, 3.5f},
      {3, false, true, 7.9f, 6, 6.0f},
      {20, false, true, 7.9f, 4, 3.0f},
      {128, false, true, 7.0f, -3, -1.0f},
      {5, false, true, 7.25f, 2, 7.25f},
      {34, false, true, -1.0f, 1, 4294967296.0f},  // the product read as unsigned
      {35, false, true, -8.0f, 2, 2147483644.0f},
      // both floats
      {0, true, true, 1.0f, 2.25f, 2.25f},
      {16, true, true, 1.5f, 2.25f, 3.75f},
      {18, true, true, 1.5f, 2.0f, 3.0f},
      {19, true, true, 1.0f, 4.0f, 0.25f},
      {1, true, true, 4.5f, 1.5f, 5.0f},
      {128, true, true, 4.5f, 0.0f, 0.0f},
      {128, true, true, 4.5f, -0.5f, -1.0f},
      {20, true, true, 7.5f, 2.0f, 1.0f},
      {34, true, true, -1.0f, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    // The table keeps operands as floats; an integer side is converted here, so the register holds
    // a real integer and not float bits.
    if (c.dst_float) RegSetFloat(10, c.d);
    else RegSetInt(10, static_cast<int32_t>(c.d));
    if (c.src_float) RegSetFloat(11, c.s);
    else RegSetInt(11, static_cast<int32_t>(c.s));
    Call(RegCalcHandler, {Int(10), Int(11), Int(Word(c.code, 0, c.src_float, 0, c.dst_float))});
    // The float comparison allows for rounding, which the large unsigned results need: 4294967295
    // has no exact float and becomes 4294967296.
    if (c.dst_float) EXPECT_FLOAT_EQ(RegGetFloat(10), c.want) << "code " << c.code;
    else EXPECT_EQ(RegGetInt(10), static_cast<int32_t>(c.want)) << "code " << c.code << " s " << c.s;
  }
}

TEST_F(RegisterCommands, RegCalcFloatEdgesDoNotTrap) {
  RegSetInt(10, 5);
  RegSetFloat(11, 0.0f);
  Call(RegCalcHandler, {Int(10), Int(11), Int(Word(19, 0, true))});
  // 5 / 0.0 is computed in floating point, so the integer rule that a zero divisor gives 0 does
  // not apply here.
  EXPECT_EQ(RegGetInt(10), INT32_MIN);  // an infinite quotient truncates to the indefinite value
  RegSetFloat(11, 1e20f);
  Call(RegCalcHandler, {Int(10), Int(11), Int(Word(0, 0, true))});
  // 1e20 is finite but far beyond 32 bits, and it ends in the same value as infinity.
  EXPECT_EQ(RegGetInt(10), INT32_MIN);
  RegSetFloat(10, 1.0f);
  RegSetInt(11, 0);
  Call(RegCalcHandler, {Int(10), Int(11), Int(Word(20, 0, false, 0, true))});
  // The remainder is taken on integers even for a float destination, so a zero divisor gives 0 and
  // not a NaN.
  EXPECT_FLOAT_EQ(RegGetFloat(10), 0.0f);
}

}  // namespace
}  // namespace kv
