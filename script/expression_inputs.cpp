/*
 * Forwards the inputs that expressions read to the engine's pointer, key, random and fixed-point
 * code, keeping no state of its own.
 */
#include "script/expression_inputs.h"

#include "app/input.h"
#include "app/random.h"

namespace kv {

int32_t ExprMouseX() { return MousePosition.x; }
int32_t ExprMouseY() { return MousePosition.y; }

int32_t ExprKeyCurrentByte(int32_t key_code) {
  // A code outside the array reads as 0, like a key that is up.
  if (key_code < 0 || key_code >= kKeyCodes) return 0;
  return KeyStateArrays.current[key_code];
}

uint32_t ExprPadDownWord() { return KeyStateWords.down; }
uint32_t ExprRandomTempered(uint32_t n) { return RandomTempered(n); }
uint32_t ExprMtRandom(uint32_t n) { return MtRandom(n); }
int32_t ExprSinFixed(int32_t angle) { return SinFixed(angle); }
int32_t ExprCosFixed(int32_t angle) { return CosFixed(angle); }

}  // namespace kv
