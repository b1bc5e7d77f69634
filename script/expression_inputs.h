// What the expression functions read of the rest of the engine: the
// pointer and key state of this frame, the random generators and the
// fixed-point sine and cosine. One small seam so that the operators do
// not depend on how the input layer stores its state.
#pragma once
#include <cstdint>

namespace kv {

int32_t ExprMouseX();
int32_t ExprMouseY();
int32_t ExprKeyCurrentByte(int32_t key_code);  // 0x80 while down
uint32_t ExprPadDownWord();
uint32_t ExprRandomTempered(uint32_t n);
uint32_t ExprMtRandom(uint32_t n);
int32_t ExprSinFixed(int32_t angle);
int32_t ExprCosFixed(int32_t angle);

}  // namespace kv
