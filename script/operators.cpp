// Operators and expression functions. Every value is a 32-bit integer;
// arithmetic wraps, comparisons give 0 or 1, nothing short-circuits. The
// compiler's constant folding calls the same handlers, so none may trap.
#include "script/operators.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>

#include "script/expression_inputs.h"
#include "script/operand_stack.h"

namespace kv {

// INT32_MIN / -1 is caught because its quotient, 2147483648, does not fit in 32 bits. Other
// quotients round toward zero: -7 / 2 gives -3.
int32_t SafeDivide(int32_t a, int32_t b) {
  if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
  return a / b;
}

// Every remainder by -1 is 0, so answering early changes no result and avoids the overflow of
// INT32_MIN % -1. The sign follows a: -7 % 2 gives -1.
int32_t SafeRemainder(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

namespace {

// Arithmetic runs on unsigned values and is turned back here, because signed overflow is undefined
// in C++. 2147483647 + 1 thus becomes -2147483648.
inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Reads operands a and b (0 when missing or a string literal).
inline OperandCursor ReadTwo(OperandCursor c, int32_t* a, int32_t* b) {
  *a = 0;
  *b = 0;
  // Each read returns the advanced cursor, so the left operand must be read first and the new
  // cursor passed on.
  c = GetIntOperand(c, a);
  return GetIntOperand(c, b);
}

inline void Unary(OperandCursor c, int32_t (*op)(int32_t)) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushIntResult(c, op(a));
}

inline void Binary(OperandCursor c, int32_t (*op)(int32_t, int32_t)) {
  int32_t a, b;
  // ReadTwo sets both values to 0 before reading, so they need no initialiser here.
  c = ReadTwo(c, &a, &b);
  PushIntResult(c, op(a, b));
}

}  // namespace

void OpStatementEnd(OperandCursor) { OperandStackClear(); }

void OpGroup(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushIntResult(c, a);
}

// Only adds base and index, with the same wrap as OpAdd; it does not read a register itself.
void OpIndex(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) + U(b)); });
}

void OpUnaryPlus(OperandCursor c) {
  Unary(c, [](int32_t a) { return a; });
}
void OpBitNot(OperandCursor c) {
  Unary(c, [](int32_t a) { return ~a; });
}
void OpLogicalNot(OperandCursor c) {
  Unary(c, [](int32_t a) { return a == 0 ? 1 : 0; });
}
// Negating INT32_MIN wraps back to INT32_MIN.
void OpNegate(OperandCursor c) {
  Unary(c, [](int32_t a) { return Wrap(0u - U(a)); });
}

// Pushes a reference, not the value behind it: OpAssign needs the cell's kind and index to know
// where to store.
void OpLocalRef(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushLocalRef(c, a);
}

void OpRegisterRef(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushRegisterRef(c, a);
}

void OpMultiply(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) * U(b)); });
}
void OpDivide(OperandCursor c) { Binary(c, SafeDivide); }
void OpRemainder(OperandCursor c) { Binary(c, SafeRemainder); }
void OpAdd(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) + U(b)); });
}
void OpSubtract(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) - U(b)); });
}
// Only the low five bits of the count are used, since a shift by 32 or more is undefined: a count
// of 33 shifts by 1, and -1 shifts by 31.
void OpShiftLeft(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) << (U(b) & 31u)); });
}
void OpShiftRight(OperandCursor c) {
  // Arithmetic shift: the sign bit is copied in.
  Binary(c, [](int32_t a, int32_t b) { return a >> (U(b) & 31u); });
}
// Logical shift: zeros come in from the left, so -1 shifted by 28 gives 15, where OpShiftRight
// gives -1.
void FnBitShr(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return Wrap(U(a) >> (U(b) & 31u)); });
}
void OpLessEqual(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a <= b ? 1 : 0; });
}
void OpLess(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a < b ? 1 : 0; });
}
void OpGreaterEqual(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a >= b ? 1 : 0; });
}
void OpGreater(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a > b ? 1 : 0; });
}
void OpEqual(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a == b ? 1 : 0; });
}
void OpNotEqual(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a != b ? 1 : 0; });
}
void OpBitAnd(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a & b; });
}
void OpBitXor(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a ^ b; });
}
void OpBitOr(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a | b; });
}
void OpLogicalAnd(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return (a != 0 && b != 0) ? 1 : 0; });
}
void OpLogicalOr(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return (a != 0 || b != 0) ? 1 : 0; });
}
// Clears in a the bits that are set in b: 255 and 15 give 240.
void FnBitMask(OperandCursor c) {
  Binary(c, [](int32_t a, int32_t b) { return a & ~b; });
}

// The left operand is read raw to keep its kind and index, the right one as an integer. The value
// is pushed even when nothing was stored, so an assignment can serve as an operand.
void OpAssign(OperandCursor c) {
  // Preset as an integer literal, so a target that is not filled in reaches the default case and
  // stores nothing.
  CodeCell target{0, 0, kOpInt, 0};
  int32_t value = 0;
  c = GetRawOperand(c, &target);
  c = GetIntOperand(c, &value);
  int32_t index = static_cast<int32_t>(target.value);
  switch (target.kind) {
    case kOpIntReg:
      RegSetInt(index, value);
      break;
    // Integers beyond 24 bits can lose precision here: 16777217 is stored as 16777216, while the
    // pushed result stays exact.
    case kOpFloatReg:
      RegSetFloat(index, static_cast<float>(value));
      break;
    case kOpIntLocal:
      LocalSetInt(CurrentThreadId, index, value);
      break;
    // Locals are written as 32-bit integers, so a float local holds the float's bit pattern: 1 is
    // stored as 0x3F800000.
    case kOpFloatLocal: {
      float f = static_cast<float>(value);
      int32_t bits;
      static_assert(sizeof bits == sizeof f);
      std::memcpy(&bits, &f, sizeof bits);
      LocalSetInt(CurrentThreadId, index, bits);
      break;
    }
    default:
      break;  // a literal on the left stores nothing
  }
  PushIntResult(c, value);
}

void FnMouseX(OperandCursor c) { PushIntResult(c, ExprMouseX()); }
void FnMouseY(OperandCursor c) { PushIntResult(c, ExprMouseY()); }
void FnMouseBL(OperandCursor c) { PushIntResult(c, ExprKeyCurrentByte(0x110)); }
void FnMouseBR(OperandCursor c) { PushIntResult(c, ExprKeyCurrentByte(0x111)); }

void FnRandom(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushIntResult(c, Wrap(ExprRandomTempered(U(a))));
}

void FnRandom2(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  PushIntResult(c, Wrap(ExprMtRandom(U(a))));
}

void FnAinBox(OperandCursor c) {
  int32_t left = 0, top = 0, w = 0, h = 0;
  c = GetIntOperand(c, &left);
  c = GetIntOperand(c, &top);
  c = GetIntOperand(c, &w);
  c = GetIntOperand(c, &h);
  // 64-bit sums so that a huge width cannot wrap the right edge.
  int64_t x = ExprMouseX(), y = ExprMouseY();
  // The right and bottom edges are outside: left 10 with width 5 covers x 10 to 14. A zero or
  // negative size contains no point.
  bool in = x >= left && x < int64_t{left} + w && y >= top && y < int64_t{top} + h;
  PushIntResult(c, in ? 1 : 0);
}

void FnFileFlag(OperandCursor c) { PushIntResult(c, 0); }
void FnPadAll(OperandCursor c) { PushIntResult(c, Wrap(ExprPadDownWord())); }

namespace {

// 16.16 product divided by 65536, signed and rounded toward zero, taken on
// the wrapped 32-bit product (scripts see the overflow).
inline int32_t FixedMul(int32_t fixed, int32_t b) {
  // 32768 times 100 gives 3276800, which divided by 65536 is 50. With 65536 and 40000 the product
  // wraps and the result is -25536. A right shift is no substitute for the division, as it rounds
  // negative products down.
  int32_t product = Wrap(U(fixed) * U(b));
  return product / 65536;
}

}  // namespace

void FnSinMul(OperandCursor c) {
  int32_t a, b;
  c = ReadTwo(c, &a, &b);
  PushIntResult(c, FixedMul(ExprSinFixed(a), b));
}

void FnCosMul(OperandCursor c) {
  int32_t a, b;
  c = ReadTwo(c, &a, &b);
  PushIntResult(c, FixedMul(ExprCosFixed(a), b));
}

namespace {

// Double to int32 truncated toward zero, saturating instead of trapping.
inline int32_t TruncToInt(double v) {
  if (!(v == v)) return 0;  // NaN
  // Converting an out-of-range double to int is undefined, so both ends are tested before the
  // cast.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// Takes a as the horizontal and b as the vertical part; 32768 is half a turn. (1, 1) gives 8192,
// (0, 1) gives 16384, (-1, 0) gives 32768 and (0, 0) gives 0.
void FnAng(OperandCursor c) {
  int32_t a, b;
  c = ReadTwo(c, &a, &b);
  const double pi = 3.14159265358979323846;
  PushIntResult(c, TruncToInt(std::atan2(static_cast<double>(b), static_cast<double>(a)) *
                              32768.0 / pi));
}

// Squares are taken in double, as 32-bit ones would overflow above 46340. 3 and 4 give 5; a
// distance too large for an integer gives INT32_MAX.
void FnDist(OperandCursor c) {
  int32_t a, b;
  c = ReadTwo(c, &a, &b);
  double da = a, db = b;
  PushIntResult(c, TruncToInt(std::sqrt(da * da + db * db)));
}

void FnSqrt(OperandCursor c) {
  int32_t a = 0;
  c = GetIntOperand(c, &a);
  // The root of a negative number has no meaning here; it gives 0.
  PushIntResult(c, a < 0 ? 0 : TruncToInt(std::sqrt(static_cast<double>(a))));
}

}  // namespace kv
