// Exec handlers of the operators and expression functions (keyword
// records 3-5 and 10-51). The compiler runs the same handlers when it
// folds constant expressions, so they must never trap.
#pragma once
#include "script/script.h"

namespace kv {

void OpStatementEnd(OperandCursor c);  // ";"
void OpGroup(OperandCursor c);         // "("
void OpIndex(OperandCursor c);         // "["
void OpUnaryPlus(OperandCursor c);
void OpBitNot(OperandCursor c);
void OpLogicalNot(OperandCursor c);
void OpNegate(OperandCursor c);
void OpLocalRef(OperandCursor c);     // "@@"
void OpRegisterRef(OperandCursor c);  // "@"
void OpMultiply(OperandCursor c);
void OpDivide(OperandCursor c);
void OpRemainder(OperandCursor c);
void OpAdd(OperandCursor c);
void OpSubtract(OperandCursor c);
void OpShiftLeft(OperandCursor c);  // also %BitSHL(
void OpShiftRight(OperandCursor c);
void OpLessEqual(OperandCursor c);
void OpLess(OperandCursor c);
void OpGreaterEqual(OperandCursor c);
void OpGreater(OperandCursor c);
void OpEqual(OperandCursor c);
void OpNotEqual(OperandCursor c);
void OpBitAnd(OperandCursor c);
void OpBitXor(OperandCursor c);
void OpBitOr(OperandCursor c);
void OpLogicalAnd(OperandCursor c);
void OpLogicalOr(OperandCursor c);
void OpAssign(OperandCursor c);  // "="
void FnMouseX(OperandCursor c);
void FnMouseY(OperandCursor c);
void FnMouseBL(OperandCursor c);
void FnMouseBR(OperandCursor c);
void FnRandom(OperandCursor c);
void FnRandom2(OperandCursor c);
void FnAinBox(OperandCursor c);
void FnFileFlag(OperandCursor c);
void FnPadAll(OperandCursor c);
void FnBitMask(OperandCursor c);
void FnSinMul(OperandCursor c);
void FnCosMul(OperandCursor c);
void FnAng(OperandCursor c);
void FnDist(OperandCursor c);
void FnSqrt(OperandCursor c);
void FnBitShr(OperandCursor c);

// Integer helpers shared with the register commands: division and
// remainder by zero, and INT32_MIN / -1, give 0 instead of trapping.
int32_t SafeDivide(int32_t a, int32_t b);
int32_t SafeRemainder(int32_t a, int32_t b);

}  // namespace kv
