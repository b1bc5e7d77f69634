/*
 * Pushes and drops cells on one shared stack by moving its count; a dropped cell keeps its
 * contents until a later push overwrites it.
 */
#include "script/operand_stack.h"

namespace kv {

OperandStackData OperandStack;
int32_t CompilerOperatorCount = 0;
int32_t CompilerWrittenMark = 0;

bool OperandStackPush(const CodeCell& cell) {
  // A negative count would index before the array.
  if (OperandStack.count < 0) OperandStack.count = 0;
  if (OperandStack.count >= kOperandStackSize) return false;
  OperandStack.cells[OperandStack.count++] = cell;
  return true;
}

void OperandStackDrop(int32_t n) {
  if (n <= 0) return;
  OperandStack.count = (OperandStack.count > n) ? OperandStack.count - n : 0;
}

void OperandStackClear() {
  OperandStack.count = 0;
  CompilerOperatorCount = 0;
  CompilerWrittenMark = 0;
}

}  // namespace kv
