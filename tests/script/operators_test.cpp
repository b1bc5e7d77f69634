/*
 * Checks the operator and function handlers, first one at a time and then inside running scripts.
 * The direct tests hand operand cells to RunHandler and read what it leaves on the operand stack
 * through Results, so they clear the stack between cases. The script tests install an image, set
 * CurrentModule and let StepThread dispatch the handlers, with registers as the visible outcome.
 * The last one compares constants folded by the compiler with values computed at run time, since
 * both go through the same handlers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "app/input.h"
#include "app/random.h"
#include "script/compiler.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/operators.h"
#include "script_env.h"
#include "support/script_assembler.h"

namespace kv::test {
namespace {

using Operators = ScriptTest;

struct OpCase {
  const char* what;
  KeywordHandler handler;
  std::vector<CodeCell> operands;
  int32_t expected;
};

TEST_F(Operators, TableOfResults) {
  RegSetInt(5, 10);
  // Arithmetic is 32-bit and wraps: 0x10000 * 0x10000 is 2^32 and leaves 0. Shift counts use their
  // low five bits, so 33 acts as 1 and 1 << 33 gives 2. Division by zero and INT_MIN / -1, both
  // undefined in C++, have to give 0. A full turn is 65536 angle units, so 16384 is a quarter. The
  // distance for INT_MIN is 2^31, one too large for the result, and is held at INT32_MAX.
  const OpCase cases[] = {
      {"group", OpGroup, {IntCell(9)}, 9},
      {"index", OpIndex, {IntCell(10), IntCell(5)}, 15},
      {"unary plus", OpUnaryPlus, {IntCell(-7)}, -7},
      {"bit not", OpBitNot, {IntCell(0)}, -1},
      {"not 0", OpLogicalNot, {IntCell(0)}, 1},
      {"not 5", OpLogicalNot, {IntCell(5)}, 0},
      {"negate 5 (folded)", OpNegate, {IntCell(5)}, -5},
      {"negate INT_MIN", OpNegate, {IntCell(INT32_MIN)}, INT32_MIN},
      {"multiply wraps", OpMultiply, {IntCell(0x10000), IntCell(0x10000)}, 0},
      {"multiply signed", OpMultiply, {IntCell(-3), IntCell(4)}, -12},
      {"divide toward zero", OpDivide, {IntCell(-7), IntCell(2)}, -3},
      {"divide by zero", OpDivide, {IntCell(5), IntCell(0)}, 0},
      {"INT_MIN / -1", OpDivide, {IntCell(INT32_MIN), IntCell(-1)}, 0},
      {"remainder sign of a", OpRemainder, {IntCell(-7), IntCell(2)}, -1},
      {"remainder by negative", OpRemainder, {IntCell(7), IntCell(-2)}, 1},
      {"remainder by zero", OpRemainder, {IntCell(5), IntCell(0)}, 0},
      {"INT_MIN % -1", OpRemainder, {IntCell(INT32_MIN), IntCell(-1)}, 0},
      {"add wraps", OpAdd, {IntCell(INT32_MAX), IntCell(1)}, INT32_MIN},
      {"subtract wraps", OpSubtract, {IntCell(INT32_MIN), IntCell(1)}, INT32_MAX},
      {"add a register", OpAdd, {RegCell(5), IntCell(1)}, 11},
      {"string operand counts 0", OpAdd, {StrCell(0), IntCell(5)}, 5},
      {"shift left by 33", OpShiftLeft, {IntCell(1), IntCell(33)}, 2},
      {"shift left into sign", OpShiftLeft, {IntCell(1), IntCell(31)}, INT32_MIN},
      {"shift right keeps sign", OpShiftRight, {IntCell(-8), IntCell(1)}, -4},
      {"shift right by 33", OpShiftRight, {IntCell(-1), IntCell(33)}, -1},
      {"BitSHR zero fill", FnBitShr, {IntCell(-8), IntCell(1)}, 0x7FFFFFFC},
      {"BitSHR by 33", FnBitShr, {IntCell(8), IntCell(33)}, 4},
      {"<= equal", OpLessEqual, {IntCell(3), IntCell(3)}, 1},
      {"< signed", OpLess, {IntCell(-1), IntCell(0)}, 1},
      {">= less", OpGreaterEqual, {IntCell(2), IntCell(3)}, 0},
      {"> signed", OpGreater, {IntCell(0), IntCell(-1)}, 1},
      {"==", OpEqual, {IntCell(-1), IntCell(-1)}, 1},
      {"!=", OpNotEqual, {IntCell(1), IntCell(2)}, 1},
      {"&", OpBitAnd, {IntCell(0xF0F), IntCell(0x0FF)}, 0x00F},
      {"^", OpBitXor, {IntCell(0xF0F), IntCell(0x0FF)}, 0xFF0},
      {"|", OpBitOr, {IntCell(0xF00), IntCell(0x00F)}, 0xF0F},
      {"&& both", OpLogicalAnd, {IntCell(2), IntCell(3)}, 1},
      {"&& left 0", OpLogicalAnd, {IntCell(0), IntCell(3)}, 0},
      {"|| right", OpLogicalOr, {IntCell(0), IntCell(-5)}, 1},
      {"|| none", OpLogicalOr, {IntCell(0), IntCell(0)}, 0},
      {"BitMask", FnBitMask, {IntCell(0xFF), IntCell(0x0F)}, 0xF0},
      {"BitSHL is <<", KeywordTable[50].exec, {IntCell(3), IntCell(33)}, 6},
      {"SinMul quarter turn", FnSinMul, {IntCell(16384), IntCell(100)}, 100},
      {"SinMul zero", FnSinMul, {IntCell(0), IntCell(100)}, 0},
      {"CosMul zero", FnCosMul, {IntCell(0), IntCell(-100)}, -100},
      {"CosMul half turn", FnCosMul, {IntCell(32768), IntCell(100)}, -100},
      {"CosMul 32-bit product", FnCosMul, {IntCell(0), IntCell(65536)}, 0},
      {"Ang (1,0)", FnAng, {IntCell(1), IntCell(0)}, 0},
      {"Ang (0,1)", FnAng, {IntCell(0), IntCell(1)}, 16384},
      {"Ang (-1,0)", FnAng, {IntCell(-1), IntCell(0)}, 32768},
      {"Ang (0,-1)", FnAng, {IntCell(0), IntCell(-1)}, -16384},
      {"Ang (1,1)", FnAng, {IntCell(1), IntCell(1)}, 8192},
      {"Dist 3 4", FnDist, {IntCell(3), IntCell(4)}, 5},
      {"Dist truncates", FnDist, {IntCell(1), IntCell(1)}, 1},
      {"Dist of big values", FnDist, {IntCell(INT32_MIN), IntCell(0)}, INT32_MAX},
      {"Sqrt 16", FnSqrt, {IntCell(16)}, 4},
      {"Sqrt 15", FnSqrt, {IntCell(15)}, 3},
      {"Sqrt negative", FnSqrt, {IntCell(-4)}, 0},
      {"FileFlag", FnFileFlag, {}, 0},
      {"Random 0", FnRandom, {IntCell(0)}, 0},
      {"Random 1", FnRandom, {IntCell(1)}, 0},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.handler, nullptr);
    OperandStackClear();
    RunHandler(c.handler, c.operands);
    auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    // The result is a plain integer cell even when an operand was a register: @5 holds 10, so the
    // register row gives 10 + 1 = 11.
    EXPECT_EQ(results[0].kind, kOpInt);
    EXPECT_EQ(static_cast<int32_t>(results[0].value), c.expected);
  }
}

TEST_F(Operators, RandomFunctionsUseTheEngineGenerators) {
  MtReset();
  RunHandler(FnRandom2, {IntCell(1000)});
  ASSERT_EQ(Results().size(), 1u);
  EXPECT_EQ(Results()[0].value, 612u);  // first MT19937 output of seed 5489, mod 1000
  OperandStackClear();
  for (int i = 0; i < 20; ++i) {
    RunHandler(FnRandom, {IntCell(7)});
    ASSERT_EQ(Results().size(), 1u);
    // The cell's value is unsigned, so a negative result would turn into a huge number and fail
    // this check too.
    EXPECT_LT(Results()[0].value, 7u);
    OperandStackClear();
  }
}

TEST_F(Operators, PointerAndKeyFunctions) {
  MousePosition = {100, 50};
  KeyStateArrays.current[0x110] = 0x80;
  KeyStateWords.down = 0x1234;
  // An AINBOX box includes its left and top edges and excludes the right and bottom ones. With x
  // 90 and width 10 it ends at 100 and misses the pointer at 100, while x 91 has 100 as its last
  // column.
  struct Case {
    const char* what;
    KeywordHandler handler;
    std::vector<CodeCell> operands;
    int32_t expected;
  } cases[] = {
      {"MouseX", FnMouseX, {}, 100},
      {"MouseY", FnMouseY, {}, 50},
      {"MouseBL", FnMouseBL, {}, 0x80},
      {"MouseBR", FnMouseBR, {}, 0},
      {"PADALL", FnPadAll, {}, 0x1234},
      {"AINBOX top-left corner", FnAinBox, {IntCell(100), IntCell(50), IntCell(10), IntCell(10)}, 1},
      {"AINBOX on right edge", FnAinBox, {IntCell(90), IntCell(45), IntCell(10), IntCell(10)}, 0},
      {"AINBOX on bottom edge", FnAinBox, {IntCell(95), IntCell(40), IntCell(10), IntCell(10)}, 0},
      {"AINBOX inside last column", FnAinBox, {IntCell(91), IntCell(41), IntCell(10), IntCell(10)}, 1},
      {"AINBOX left of box", FnAinBox, {IntCell(101), IntCell(50), IntCell(10), IntCell(10)}, 0},
      {"AINBOX huge width", FnAinBox, {IntCell(0), IntCell(0), IntCell(INT32_MAX), IntCell(INT32_MAX)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OperandStackClear();
    RunHandler(c.handler, c.operands);
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(Results()[0].value), c.expected);
  }
}

TEST_F(Operators, ReferencesAndAssignment) {
  RunHandler(OpRegisterRef, {IntCell(5)});
  ASSERT_EQ(Results().size(), 1u);
  // The reference handlers turn a number into a register or local operand without reading what is
  // stored there; OpAssign needs such a cell as its target to store anything.
  EXPECT_EQ(Results()[0].kind, kOpIntReg);
  EXPECT_EQ(Results()[0].value, 5u);
  OperandStackClear();
  RunHandler(OpLocalRef, {IntCell(3)});
  EXPECT_EQ(Results()[0].kind, kOpIntLocal);
  EXPECT_EQ(Results()[0].value, 3u);

  // An integer assigned to a float target is converted, so 3 is stored as 3.0f, yet the cell left
  // on the stack keeps the integer value.
  struct Case {
    CodeCell target;
    int32_t value;
  } cases[] = {
      {RegCell(7), 42},
      {LocalCell(2), -9},
      {CodeCell{0, 0, kOpFloatReg, 8}, 3},
      {CodeCell{0, 0, kOpFloatLocal, 4}, -2},
      {IntCell(9), 55},  // a literal on the left: nothing stored
  };
  for (const Case& c : cases) {
    OperandStackClear();
    RunHandler(OpAssign, {c.target, IntCell(c.value)});
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(Results()[0].value), c.value);  // "=" yields b
  }
  EXPECT_EQ(RegGetInt(7), 42);
  EXPECT_EQ(LocalGetInt(kMainThreadId, 2), -9);
  EXPECT_EQ(RegGetFloat(8), 3.0f);
  // LocalGetInt returns the raw 32 bits of the slot, so the float has to be read back with memcpy;
  // a numeric conversion would give a large unrelated number.
  int32_t bits = LocalGetInt(kMainThreadId, 4);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  EXPECT_EQ(f, -2.0f);
  EXPECT_EQ(RegGetInt(9), 0);

  // Register numbers outside the file are ignored.
  OperandStackClear();
  RunHandler(OpAssign, {RegCell(kRegisterCount), IntCell(1)});
  RunHandler(OpAssign, {LocalCell(64), IntCell(1)});
  // Local 63 is the last valid one; it must not have caught the write aimed at 64.
  EXPECT_EQ(LocalGetInt(kMainThreadId + 0, 63), 0);
}

TEST_F(Operators, StatementEndEmptiesTheStackAndTheCompilerCounts) {
  OperandStackPush(IntCell(1));
  OperandStackPush(IntCell(2));
  CompilerOperatorCount = 3;
  CompilerWrittenMark = 2;
  // The compiler runs these same handlers while folding, so a statement end has to reset its two
  // counters along with the operand stack, or one statement's leftovers would carry into the next.
  RunHandler(OpStatementEnd, {});
  EXPECT_EQ(OperandStack.count, 0);
  EXPECT_EQ(CompilerOperatorCount, 0);
  EXPECT_EQ(CompilerWrittenMark, 0);
}

// Expressions run through the dispatcher: evaluation order, no
// short-circuit, run-time unary minus and assignment through "[".
TEST_F(Operators, ExpressionsAtRunTime) {
  // @5 stays 7 throughout: one statement negates it to -7 and another adds it to 100, which makes
  // the target register 107.
  RegSetInt(5, 7);
  ScriptAssembler a;
  // @1 = 0 && (@2 = 5)
  a.Reg(1).Int(0).Reg(2).Int(5).Kw(kKwAssign, 1).Kw(32, 1).Kw(kKwAssign, 1).End();
  // @3 = -@5
  a.Reg(3).Reg(5).Kw(13, 1).Kw(kKwAssign, 1).End();
  // @(100 [ @5) = 9   (register 100 + 7)
  a.Int(100).Reg(5).Kw(kKwIndexOpen, 1).Kw(kKwRegisterRef, 1).Int(9).Kw(kKwAssign, 1).End();
  // @4 = 1 || (@6 = 8)
  a.Reg(4).Int(1).Reg(6).Int(8).Kw(kKwAssign, 1).Kw(33, 1).Kw(kKwAssign, 1).End();
  a.Kw("Wait", 0).End();
  int32_t module = InstallTestModule("expr", a.Build());
  ASSERT_NE(module, 0);
  CurrentModule = module;
  // Wait must have its handler before StepThread reaches it. The handler reports through
  // HandlerStatus, which stops the run and comes back in status.
  SetKeywordHandlerByName("Wait", [](OperandCursor) { HandlerStatus = kStatusYield; });
  uint32_t status = 0;
  StepThread(FindLabel(module, nullptr, 0), &status);
  SetKeywordHandlerByName("Wait", nullptr);
  EXPECT_EQ(status, kStatusYield);
  EXPECT_EQ(RegGetInt(1), 0);
  EXPECT_EQ(RegGetInt(2), 5);  // the right side ran although the left was 0
  EXPECT_EQ(RegGetInt(3), -7);
  EXPECT_EQ(RegGetInt(107), 9);
  EXPECT_EQ(RegGetInt(4), 1);
  EXPECT_EQ(RegGetInt(6), 8);
  EXPECT_EQ(OperandStack.count, 0);
}

// The compiler folds operators on literals by running these handlers and
// leaves the others to run time; both give the same values.
TEST_F(Operators, FoldedAndRunTimeResultsAgree) {
  // (1 + 2) * 3 is 9, and 9 << 33 shifts by 1 and gives 18. 7 / 0 gives 0 from two literals. The
  // last line divides by zero again, but its operands are registers, so that division cannot be
  // folded and happens at run time.
  const char text[] =
      "@1 = -5\r\n"
      "@2 = -@1\r\n"
      "@3 = (1 + 2) * 3\r\n"
      "@4 = @3 << 33\r\n"
      "@5 = 7 / 0\r\n"
      "@6 = @3 / (@5 - @5)\r\n";
  std::vector<uint8_t> image = CompileToImage(text, sizeof text - 1);
  int32_t m = InstallTestModule("fold", image);
  ASSERT_NE(m, 0);
  ScriptModule* mod = GetScriptModule(m);
  ASSERT_NE(mod, nullptr);
  // The first statement holds no unary minus cell: it was folded to -5.
  ASSERT_GE(mod->cell_count, 4);
  EXPECT_EQ(mod->code[0].kind, kOpIntReg);
  EXPECT_EQ(mod->code[1].kind, kOpInt);
  EXPECT_EQ(static_cast<int32_t>(mod->code[1].value), -5);
  EXPECT_EQ(mod->code[2].kind, kKwAssign);
  // The second keeps it for run time.
  bool runtime_minus = false;
  // The first statement takes cells 0 to 3, so the second begins at 4, and the search stops at its
  // statement end. A keyword cell's kind is its index in KeywordTable, and 13 is the unary minus.
  for (int i = 4; i < mod->cell_count && mod->code[i].kind != kKwStatementEnd; ++i) {
    if (mod->code[i].kind == 13) runtime_minus = true;
  }
  EXPECT_TRUE(runtime_minus);

  CurrentModule = m;
  uint32_t status = 0;
  StepThread(FindLabel(m, nullptr, 0), &status);
  // No keyword here yields, so the run ends by passing the last statement.
  EXPECT_EQ(status, kStatusEnded);
  EXPECT_EQ(RegGetInt(1), -5);
  EXPECT_EQ(RegGetInt(2), 5);
  EXPECT_EQ(RegGetInt(3), 9);
  EXPECT_EQ(RegGetInt(4), 18);
  EXPECT_EQ(RegGetInt(5), 0);
  EXPECT_EQ(RegGetInt(6), 0);
}

}  // namespace
}  // namespace kv::test
