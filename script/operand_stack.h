// The OperandStack: 256 code cells and one count shared by every script
// thread and by the compiler's constant folding. The dispatcher pushes the
// operand cells of a step on it, handlers take their operands from just
// above the count and push their results back.
#pragma once
#include <cstdint>

#include "script/script.h"

namespace kv {

constexpr int kOperandStackSize = 256;

struct OperandStackData {
  CodeCell cells[kOperandStackSize];
  int32_t count;
};

extern OperandStackData OperandStack;

// Pushes one cell; dropped when the stack is full. False when dropped.
bool OperandStackPush(const CodeCell& cell);

// Lowers the count by n, never below zero.
void OperandStackDrop(int32_t n);

// Empties the stack (the ";" step). Also clears the two compiler counters
// below, which the ";" handler resets when it runs during constant folding.
void OperandStackClear();

// The compiler's operator-stack count and its written mark (how many
// OperandStack cells are already written to the code). The compiler keeps
// its counts here so that the shared ";" handler can reset them.
extern int32_t CompilerOperatorCount;
extern int32_t CompilerWrittenMark;

}  // namespace kv
