// Golden tests of the script compiler: sources in, code tokens, labels,
// blocks, pool and messages out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/compile_helpers.h"
#include "script/compiler.h"
#include "script/compiler_list.h"
#include "script/image_format.h"
#include "script/keyword_table.h"

namespace kv {
namespace {

using test::Compiled;
using test::CompileSource;

struct TokenCase {
  const char* source;
  const char* tokens;
};

void ExpectTokens(const TokenCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Compiled c = CompileSource(cases[i].source);
    EXPECT_TRUE(c.messages.empty()) << cases[i].source << "\n" << c.AllMessages();
    EXPECT_EQ(c.tokens, cases[i].tokens) << "source: " << cases[i].source;
  }
}

TEST(CompilerStatements, CommandsAndAssignmentsArePostfix) {
  const TokenCase cases[] = {
      {"Wait 10\n", "10 Wait/1 ;"},
      {"Wait 10", "10 Wait/1 ;"},  // no final line end
      {"Return\n", "Return ;"},
      {"  \tWait 1 // comment\n\n\n// only a comment\nWait 2\r\n", "1 Wait/1 ; 2 Wait/1 ;"},
      {"@5 = 3\n", "@5 3 =/1 ;"},
      {"@@7 = 3\n", "@@7 3 =/1 ;"},
      {"RegSet 10, 1, 2 3\n", "10 1 2 3 RegSet/4 ;"},  // adjacent operands: implicit comma
      {"wait 3\n", "3 Wait/1 ;"},                     // names ignore case
      // A parenthesis after a command name is grouping, not part of the name.
      {"CMake(1)\n", "1 CMake/1 ;"},
      {"@1 = %Random(5)\n", "@1 5 %Random(/1 =/1 ;"},
      {"@1 = %MouseX\n", "@1 %MouseX =/1 ;"},
      // An addition on a register is left to run time; its result is a
      // placeholder for the enclosing keyword.
      {"Wait @3 + 1\n", "@3 1 +/1 Wait/1 ;"},
      {"@1 = -@2\n", "@1 @2 u-/1 =/1 ;"},
      // "-" after an operator or a keyword name is unary, after an operand binary.
      {"@1 = @2 - -@3\n", "@1 @2 @3 u-/1 -/1 =/1 ;"},
      {"Wait -@3\n", "@3 u-/1 Wait/1 ;"},
      {"@1 = @2 - 1\n", "@1 @2 1 -/1 =/1 ;"},
      {"@100[5] = 1\n", "@105 1 =/1 ;"},
      {"@(@1) = 2\n", "@1 @/1 2 =/1 ;"},
  };
  ExpectTokens(cases, std::size(cases));
}

TEST(CompilerStatements, PrecedenceAndBinding) {
  const TokenCase cases[] = {
      {"@1 = @2 + @3 * 4\n", "@1 @2 @3 4 */1 +/1 =/1 ;"},
      {"@1 = (@2 + @3) * 4\n", "@1 @2 @3 +/1 4 */1 =/1 ;"},
      {"@1 = @2 = 7\n", "@1 @2 7 =/1 =/1 ;"},  // "=" binds to the right
      {"@1 = @2 << 1 + 2\n", "@1 @2 3 <</1 =/1 ;"},
      {"@1 = @2 == 1 && @3 != 2\n", "@1 @2 1 ==/1 @3 2 !=/1 &&/1 =/1 ;"},
  };
  ExpectTokens(cases, std::size(cases));
}

TEST(CompilerStatements, ConstantsFoldThroughTheOperatorHandlers) {
  const TokenCase cases[] = {
      {"@1 = (1 + 2) * 3\n", "@1 9 =/1 ;"},
      {"@1 = 1 + 2 * 3\n", "@1 7 =/1 ;"},
      {"@1 = 10 - 3 - 2\n", "@1 5 =/1 ;"},      // left-binding "-"
      {"@1 = 1 < 2 < 3\n", "@1 0 =/1 ;"},       // comparisons bind to the right
      {"@1 = 1 | 2 & 3\n", "@1 3 =/1 ;"},
      {"@1 = 1 || 0 && 0\n", "@1 1 =/1 ;"},
      {"@1 = -5\n", "@1 -5 =/1 ;"},
      {"@1 = 3 - -2\n", "@1 5 =/1 ;"},
      {"@1 = 3--2\n", "@1 5 =/1 ;"},
      {"@1 = +4 - +1\n", "@1 3 =/1 ;"},
      {"@1 = ~0\n", "@1 -1 =/1 ;"},
      {"@1 = !7\n", "@1 0 =/1 ;"},
      {"@1 = -7 / 2\n", "@1 -3 =/1 ;"},
      {"@1 = -7 % 3\n", "@1 -1 =/1 ;"},
      {"@1 = 7 / 0\n", "@1 0 =/1 ;"},  // no trap at compile time
      {"@1 = 7 % 0\n", "@1 0 =/1 ;"},
      {"@1 = 1 << 33\n", "@1 2 =/1 ;"},
      {"@1 = -8 >> 1\n", "@1 -4 =/1 ;"},
      {"@1 = %BitSHR(-8, 1)\n", "@1 2147483644 =/1 ;"},
      {"@1 = %BitMask(15, 5)\n", "@1 10 =/1 ;"},
      {"@1 = %Sqrt(17)\n", "@1 4 =/1 ;"},
      {"@1 = %Dist(3, 4)\n", "@1 5 =/1 ;"},
      {"@1 = %Ang(0, 1)\n", "@1 16384 =/1 ;"},
      {"@(2 * 3) = 1\n", "@6 1 =/1 ;"},
      {"@@(1 + 1) = 1\n", "@@2 1 =/1 ;"},
      // Functions that read state are never folded.
      {"@1 = %Random(2 + 3)\n", "@1 5 %Random(/1 =/1 ;"},
  };
  ExpectTokens(cases, std::size(cases));
}

TEST(CompilerLiterals, NumbersInEveryBase) {
  const TokenCase cases[] = {
      {"Wait 010\n", "8 Wait/1 ;"},
      {"Wait 0x1F\n", "31 Wait/1 ;"},
      {"Wait 0XfF\n", "255 Wait/1 ;"},
      {"Wait 0\n", "0 Wait/1 ;"},
      {"Wait 2147483647\n", "2147483647 Wait/1 ;"},
      {"Wait 2147483648\n", "-2147483648 Wait/1 ;"},  // read again unsigned
      {"Wait 4294967295\n", "-1 Wait/1 ;"},
      {"Wait 0xFFFFFFFF\n", "-1 Wait/1 ;"},
      {"Wait 99999999999\n", "-1 Wait/1 ;"},  // out of range: the largest value
  };
  ExpectTokens(cases, std::size(cases));
  // "08" is octal 0 followed by a second number 8: two operands for Wait.
  Compiled c = CompileSource("Wait 08\n");
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "Script Compile Error:Invalid right param num.\n");
}

TEST(CompilerLiterals, StringsGoToThePoolPaddedToEightBytes) {
  Compiled c = CompileSource("RegSetStr 1, \"ab\\\"c\\n\", \"\\\\x\"\nRegSetStr 2, 0, \"tail");
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  EXPECT_EQ(c.tokens, "1 \"ab\\\"c\\n\" \"\\\\x\" RegSetStr/3 ; 2 0 \"tail\" RegSetStr/3 ;");
  const std::string expected_pool("ab\"c\n\0\\x\0tail\0", 14);
  ASSERT_EQ(c.header.pool_size, 16u);
  EXPECT_EQ(c.pool.substr(0, 14), expected_pool);
  EXPECT_EQ(c.pool.substr(14), std::string(2, '\0'));
  // String cells carry flag 0x01 and the pool offset.
  ASSERT_GE(c.code.size(), 3u);
  EXPECT_EQ(c.code[1].flags, kCellPoolString);
  EXPECT_EQ(c.code[1].kind, kOpString);
  EXPECT_EQ(c.code[1].value, 0u);
  EXPECT_EQ(c.code[2].value, 6u);
}

TEST(CompilerImage, HeaderSectionsAndCellFields) {
  Compiled empty = CompileSource("");
  EXPECT_EQ(empty.image.size(), sizeof(CompiledScriptHeader));
  EXPECT_EQ(std::memcmp(empty.header.magic, "GSX1", 4), 0);
  EXPECT_EQ(empty.header.stamp, ComputeKeywordStamp());
  EXPECT_EQ(HashKeywordTable(KeywordTable, kKeywordCount), 1198u);
  EXPECT_EQ(empty.header.stamp, 0x04AE01A7u);
  EXPECT_EQ(empty.header.pool_offset, 40u);
  EXPECT_EQ(empty.header.pool_size + empty.header.label_size + empty.header.block_size +
                empty.header.code_size,
            0u);

  Compiled c = CompileSource(":a\nWait 1\nIf2 1\nEndIf\n");
  const CompiledScriptHeader& h = c.header;
  EXPECT_EQ(h.pool_offset, 40u);
  EXPECT_EQ(h.label_offset, h.pool_offset + h.pool_size);
  EXPECT_EQ(h.block_offset, h.label_offset + h.label_size);
  EXPECT_EQ(h.code_offset, h.block_offset + h.block_size);
  EXPECT_EQ(c.image.size(), h.code_offset + h.code_size);
  EXPECT_EQ(h.label_size, 16u);
  EXPECT_EQ(h.block_size, 16u);
  // Keyword cells: flag 0x08 and the source offset of their line.
  ASSERT_EQ(c.code.size(), 10u);
  EXPECT_EQ(c.code[1].flags, kCellSourceLine);
  EXPECT_EQ(c.code[1].value, 3u);  // "Wait 1" starts at byte 3
  EXPECT_EQ(c.code[0].flags, 0u);
  EXPECT_EQ(c.code[2].value, 3u);  // the line-end ";" belongs to the same line
}

TEST(CompilerLabels, RecordsPointAtTheNextCell) {
  Compiled c = CompileSource(":start\nWait 1\n:next Wait 2\nWait 3\n:end\n");
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  // The statement after a label name on its line is ignored.
  EXPECT_EQ(c.tokens, "1 Wait/1 ; 3 Wait/1 ;");
  ASSERT_EQ(c.labels.size(), 3u);
  EXPECT_EQ(c.PoolAt(c.labels[0].name), "start");
  EXPECT_EQ(c.labels[0].position, 0u);
  EXPECT_EQ(c.PoolAt(c.labels[1].name), "next");
  EXPECT_EQ(c.labels[1].position, 24u);
  EXPECT_EQ(c.PoolAt(c.labels[2].name), "end");
  EXPECT_EQ(c.labels[2].position, 48u);
  EXPECT_EQ(c.labels[0].reserved0 | c.labels[0].reserved8, 0u);
}

TEST(CompilerMessages, TextRunsEscapesAndBlockEnds) {
  const TokenCase cases[] = {
      {"{0 Hello}\n", "0 {/1 \"Hello\" MsgOut/1 } ;"},
      {"{@1 Hi}\n", "@1 {/1 \"Hi\" MsgOut/1 } ;"},
      // Runs go on over line breaks; tabs and leading blanks are dropped,
      // spaces inside stay.
      {"{0\n  Hel\tlo\n\t  wor ld}\n", "0 {/1 \"Hellowor ld\" MsgOut/1 } ;"},
      // An escape without operands ends the run.
      {"{0 Hello\\nWorld}\n", "0 {/1 \"Hello\" MsgOut/1 \\n \"World\" MsgOut/1 } ;"},
      // An escape with operands, separated by "," and closed by ")".
      {"{0 a\\R(\"kan\",\"ru\")b}\n", "0 {/1 \"a\" MsgOut/1 \"kan\" \"ru\" \\R(/2 \"b\" MsgOut/1 } ;"},
      {"{0 \\Col(1 2)x}\n", "0 {/1 1 2 \\Col(/2 \"x\" MsgOut/1 } ;"},
      {"{0 \\m 1,2;x}\n", "0 {/1 1 2 \\m/2 \"x\" MsgOut/1 } ;"},
      // A backslash before a non-escape keeps the character.
      {"{0 a\\}b\\\\c}\n", "0 {/1 \"a}b\\\\c\" MsgOut/1 } ;"},
      {"{0 \\}x}\n", "0 {/1 \"}x\" MsgOut/1 } ;"},
      // Only the one character after the backslash is taken: a '#' there
      // does not carry the byte after it along.
      {"{0 a\\#}\n", "0 {/1 \"a#\" MsgOut/1 } ;"},
      {"{0 \\#}\n", "0 {/1 \"#\" MsgOut/1 } ;"},
      // '#' in text is copied with the byte after it.
      {"{0 #}x}\n", "0 {/1 \"#}x\" MsgOut/1 } ;"},
      // "//" in text starts a comment.
      {"{0 ab // note\ncd}\n", "0 {/1 \"ab cd\" MsgOut/1 } ;"},
      // "}" between runs (after an escape) ends the block without ";": a
      // statement may follow on the line.
      {"{0 a\\n} Wait 1\n", "0 {/1 \"a\" MsgOut/1 \\n } 1 Wait/1 ;"},
      {"{0 \\n}\nWait 1\n", "0 {/1 \\n } 1 Wait/1 ;"},
  };
  ExpectTokens(cases, std::size(cases));

  // After "}" that ends a run an operand is expected: a command is an error.
  Compiled c = CompileSource("{0 a} Wait 1\n");
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "Script Compile Error:Undefined command or macro.\n[{0 a} Wait 1]\n");
  EXPECT_EQ(c.tokens, "0 {/1 \"a\" MsgOut/1 } ;");
}

TEST(CompilerMessages, DoubleByteTextStaysWhole) {
  // cp932: 0x81 0x5C is a full-width dash whose second byte is '\'; 0x83 0x7D
  // has '}' as its second byte. Neither may end the run or start an escape.
  const std::string source = "{0 \x81\x5C\x83\x7D!}\n";
  Compiled c = CompileSource(source);
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  ASSERT_EQ(c.code.size(), 6u);
  EXPECT_EQ(c.PoolAt(c.code[2].value), "\x81\x5C\x83\x7D!");

  // A pair written after a backslash that starts no escape stays whole, in
  // a run and at the start of one.
  struct PairCase {
    const char* source;
    const char* run;
  };
  const PairCase pairs[] = {{"{0 a\\\x81\x5C}\n", "a\x81\x5C"}, {"{0 \\\x81\x5C}\n", "\x81\x5C"}};
  for (const PairCase& pair : pairs) {
    Compiled e = CompileSource(pair.source);
    ASSERT_TRUE(e.messages.empty()) << e.AllMessages();
    ASSERT_EQ(e.code.size(), 6u) << pair.source;
    EXPECT_EQ(e.PoolAt(e.code[2].value), pair.run) << pair.source;
  }
}

TEST(CompilerMessages, RunOpenAtTheEndOfTheTextIsTerminated) {
  Compiled c = CompileSource("{0 abcdefgh");
  ASSERT_EQ(c.pool.size(), 16u);
  EXPECT_EQ(c.PoolAt(0), "abcdefgh");
  EXPECT_EQ(c.pool[8], '\0');
}

TEST(CompilerBlocks, IfElseEndIfEntries) {
  Compiled c = CompileSource(
      "If2 @1 == 1\n"
      "Wait 1\n"
      "Else\n"
      "Wait 2\n"
      "EndIf\n");
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  EXPECT_EQ(c.tokens, "0 @1 1 ==/1 If2/2 ; 1 Wait/1 ; 1 Else/1 ; 2 Wait/1 ; 2 EndIf/1 ;");
  ASSERT_EQ(c.blocks.size(), 3u);
  EXPECT_EQ(c.Block(0), "1 1 0");      // If2: the start of its statement
  EXPECT_EQ(c.Block(1), "1 2 96");     // Else: after the Else statement
  EXPECT_EQ(c.Block(2), "1 4 144");    // EndIf: after its statement
}

TEST(CompilerBlocks, NestingDepthsMatchOpenersAndClosers) {
  Compiled c = CompileSource(
      "If2 1\n"
      "If2 2\n"
      "EndIf\n"
      "Switch 3\n"
      "EndSwitch\n"
      "EndIf\n"
      "If2 4\n"
      "EndIf\n");
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  ASSERT_EQ(c.blocks.size(), 8u);
  const int depths[] = {1, 2, 2, 2, 2, 1, 1, 1};
  const int kinds[] = {1, 1, 4, 16, 64, 4, 1, 4};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c.blocks[i].depth, depths[i]) << i;
    EXPECT_EQ(c.blocks[i].kind, kinds[i]) << i;
  }
}

TEST(CompilerBlocks, SwitchCaseWritesTheImplicitBreak) {
  Compiled c = CompileSource(
      "Switch @1\n"
      "Case 1\n"
      "Wait 1\n"
      "Case 2\n"
      "Break\n"
      "EndSwitch\n"
      "Continue\n");
  ASSERT_TRUE(c.messages.empty()) << c.AllMessages();
  EXPECT_EQ(c.tokens,
            "0 @1 Switch/2 ; 1 Break/1 ; 1 1 Case/2 ; 1 Wait/1 ; 2 Break/1 ; 2 2 Case/2 ; "
            "3 Break/1 ; 3 EndSwitch/1 ; 4 Continue/1 ;");
  ASSERT_EQ(c.blocks.size(), 4u);
  EXPECT_EQ(c.Block(0), "1 16 0");
  EXPECT_EQ(c.Block(1), "1 32 56");   // after the implicit Break, on the Case
  EXPECT_EQ(c.Block(2), "1 32 136");
  EXPECT_EQ(c.Block(3), "1 64 216");
}

TEST(CompilerDirectives, HashLines) {
  Compiled c = CompileSource(
      "#define FOO 1\n"
      "#DEFINE\tBAR\n"
      "#incdef x.gkh\n"
      "Wait 1\n"
      "#include \"x.gkh\"\n"
      "Wait 2\n");
  EXPECT_EQ(c.tokens, "1 Wait/1 ; 2 Wait/1 ;");
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "Script Compile Error:Invalid include exist.\n[#include \"x.gkh\"]\n");
  EXPECT_EQ(c.lines[0], 5);

  // Other '#' lines are read as statements.
  Compiled other = CompileSource("#defined 1\n");
  ASSERT_EQ(other.messages.size(), 1u);
  EXPECT_EQ(other.messages[0], "Script Compile Error:Undefined command.\n[#defined 1]\n");
}

TEST(CompilerErrors, EachMessageAndTheCompileGoesOn) {
  struct ErrorCase {
    const char* source;
    const char* message;
    const char* tail = "";  // closes a message block left open
  };
  const ErrorCase cases[] = {
      {"\"text\"\n", "Script Compile Error:Invalid char.\n[\"text\"]\n"},
      {"12\n", "Script Compile Error:Invalid char.\n[12]\n"},
      {"Wait 1 : 2\n", "Script Compile Error:Invalid char.\n[Wait 1 : 2]\n"},
      {"Wait {\n", "Script Compile Error:Invalid char.\n[Wait {]\n"},
      {"Nonsense 1\n", "Script Compile Error:Undefined command.\n[Nonsense 1]\n"},
      {"Wait nothing\n", "Script Compile Error:Undefined command or macro.\n[Wait nothing]\n"},
      {"Wait\n", "Script Compile Error:Invalid right param num.\n"},
      {"Wait 1, 2\n", "Script Compile Error:Invalid right param num.\n"},
      {"@1 = %Random(1, 2)\n", "Script Compile Error:Invalid right param num.\n"},
      {"@1 = 1; + 2\n", "Script Compile Error:Invalid left param num.\n"},
      {"{0 \\R(1)x}\n", "Script Compile Error:Invalid right param num.\n"},
      {"{0 \\R(:)}\n", "Script Compile Error:Invalid char.\n[{0 \\R(:)}]\n", "}\n"},
      {"{0 \\R()}\n", "Script Compile Error:Invalid char.\n[{0 \\R()}]\n", "}\n"},
      {"{0 \\R(1:)}\n", "Script Compile Error:Invalid char.\n[{0 \\R(1:)}]\n", "}\n"},
      {"{0 \\R(junk)}\n", "Script Compile Error:Undefined command or macro.\n[{0 \\R(junk)}]\n", "}\n"},
  };
  for (const ErrorCase& e : cases) {
    Compiled c = CompileSource(std::string(e.source) + e.tail + "Wait 7\n");
    ASSERT_GE(c.messages.size(), 1u) << e.source;
    EXPECT_EQ(c.messages[0], e.message) << e.source;
    EXPECT_EQ(c.lines[0], 1) << e.source;
    // The next line still compiles.
    EXPECT_NE(c.tokens.find("7 Wait/1 ;"), std::string::npos) << e.source << " -> " << c.tokens;
    // Errors or not, the compile reports 1.
    const std::string text = e.source;
    EXPECT_EQ(CompileScript(0, text.data(), text.size()), 1) << e.source;
    ResetCompilerBuffers();
  }
}

TEST(CompilerErrors, OverlongLineIsCutWithoutOverflow) {
  // The kept part of a line is 8191 bytes; the rest of it is not compiled.
  Compiled c = CompileSource("Wait 1 // " + std::string(9000, 'x') + "\nWait 2\n");
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "Line Buffer Overflow.\n");
  EXPECT_EQ(c.tokens, "1 Wait/1 ; 2 Wait/1 ;");

  // 8191 bytes still fit; 8192 do not.
  const std::string head = "Wait 1 //";
  EXPECT_TRUE(CompileSource(head + std::string(8191 - head.size(), 'x') + "\n").messages.empty());
  EXPECT_EQ(CompileSource(head + std::string(8192 - head.size(), 'x') + "\n").messages.size(), 1u);

  Compiled text = CompileSource("{0 " + std::string(9000, 'x') + "}\n}\n");
  ASSERT_EQ(text.messages.size(), 1u);
  ASSERT_GE(text.code.size(), 3u);
  EXPECT_EQ(text.PoolAt(text.code[2].value), std::string(8188, 'x'));
}

TEST(CompilerReading, KeywordTokensAndLookup) {
  struct LengthCase {
    const char* text;
    int length;
  };
  const LengthCase lengths[] = {
      {"Wait 1", 4}, {"CMake(1)", 6},  {"%Random(5)", 8}, {"\\R(a)", 3}, {"\\nabc", 5},
      {"<=1", 2},    {"-(1)", 2},      {"9abc", 0},       {" x", 0},     {"\x82\xA0", 0},
      {"_a1 b", 3},  {"%%x(", 4},      {"", 0},
  };
  for (const LengthCase& l : lengths) EXPECT_EQ(KeywordTokenLength(l.text), l.length) << l.text;

  struct FindCase {
    uint32_t state;
    const char* text;
    const char* name;  // null: not found
    int index;         // -1: any
  };
  const FindCase finds[] = {
      {kStateOperand, "-5", "-", 13},
      {kStateAfterOperand, "-5", "-", 20},
      {kStateOperand, "+5", "+", 10},
      {kStateAfterOperand, "+5", "+", 19},
      {kStateStatement, "WAITR 1", "WaitR", -1},
      {kStateStatement, "Waitx", "Wait", -1},  // the longest name that starts the text
      {kStateStatement, "CMake(", "CMake", -1},
      {kStateOperand, "%Random2(1)", "%Random2(", -1},
      {kStateTextRun, "\\name(1,2)", "\\Name(", -1},
      {kStateTextRun, "\\nx", "\\n", -1},
      {kStateAfterOperand, "<=", "<=", -1},
      {kStateAfterOperand, ";", ";", 3},
      {kStateStatement, "MsgOut 1", nullptr, -1},  // never matched by name
      {kStateOperand, "Wait", nullptr, -1},
  };
  for (const FindCase& f : finds) {
    int index = -1;
    int found = FindKeyword(&index, f.state, f.text);
    if (!f.name) {
      EXPECT_EQ(found, 0) << f.text;
      continue;
    }
    ASSERT_EQ(found, 1) << f.text;
    EXPECT_STREQ(KeywordTable[index].name, f.name) << f.text;
    if (f.index >= 0) {
      EXPECT_EQ(index, f.index) << f.text;
    }
  }

  EXPECT_EQ(IdentifierLength("abc_9)x"), 5);
  EXPECT_EQ(IdentifierLength("\x82\xA0\x82\xA2z "), 5);
}

TEST(CompilerReading, LineKinds) {
  struct KindCase {
    const char* text;
    int32_t kind;
    const char* line;
  };
  const KindCase kinds[] = {
      {"", kLineEnd, ""},
      {"  // c\n\n", kLineEnd, ""},
      {"#include x\n", kLineInclude, "#include x"},
      {"#INCDEF\tx", kLineIncdef, "#INCDEF\tx"},
      {"#define x", kLineDefine, "#define x"},
      {"#define", kLineHash, "#define"},  // no white space after the word
      {"#x", kLineHash, "#x"},
      {" :lab\r\nnext", kLineLabel, ":lab"},
      {"@1 = 2", kLineAt, "@1 = 2"},
      {"{0 a}", kLineBrace, "{0 a}"},
      {"Wait 1\r\n\r\nWait 2", kLineOther, "Wait 1"},
  };
  for (const KindCase& k : kinds) {
    char line[64];
    int32_t kind = -1;
    ReadScriptLine(k.text, line, sizeof line, &kind);
    EXPECT_EQ(kind, k.kind) << k.text;
    EXPECT_STREQ(line, k.line) << k.text;
  }
  // Following line ends are skipped.
  char line[64];
  int32_t kind = 0;
  const char* text = "Wait 1\r\n\r\nWait 2";
  EXPECT_EQ(ReadScriptLine(text, line, sizeof line, &kind), text + 10);
}

TEST(CompilerEmitter, StatementEndIsNotWrittenTwice) {
  // "}" then the line-end ";" writes one ";" only.
  Compiled c = CompileSource("{0 a}\n");
  EXPECT_EQ(c.tokens, "0 {/1 \"a\" MsgOut/1 } ;");
  // An explicit ";" followed by the line end.
  Compiled d = CompileSource("Wait 1;\n");
  EXPECT_EQ(d.tokens, "1 Wait/1 ;");
}

TEST(CompilerListing, ShowsSectionsAndSteps) {
  Compiled c = CompileSource(":main\nRegSet 1, \"hi\"\nIf2 1\nEndIf\n");
  std::string listing = ListCompiledImage(c.image.data(), c.image.size());
  EXPECT_NE(listing.find("\"main\" -> 0000"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0000   1 \"hi\" RegSet/2"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0 If2 depth 1 -> 0020"), std::string::npos) << listing;
  EXPECT_EQ(ListCompiledImage(c.image.data(), 10).rfind("damaged image", 0), 0u);
}

}  // namespace
}  // namespace kv
