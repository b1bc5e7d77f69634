// Shared by the table-slot files: mutable access to a slot's block, the
// little-endian stores and the wrapping and saturating arithmetic the
// table builders use.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "objects/objects.h"
#include "script/script.h"

namespace kv::tables {

// The slot's block and size for writing; null for a bad number or an
// empty slot.
uint8_t* SlotBlock(int32_t slot, uint32_t* size);

inline void Store16(uint8_t* p, int32_t v) {
  const uint16_t u = static_cast<uint16_t>(static_cast<uint32_t>(v));
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline int16_t Load16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// 32-bit wrapping sum and product (the word arithmetic of the tables).
inline int32_t Wrap(int64_t v) { return Wrap32(v); }
inline int32_t Add32(int32_t a, int32_t b) { return Wrap(static_cast<int64_t>(a) + b); }
inline int32_t Mul32(int32_t a, int32_t b) { return Wrap(static_cast<int64_t>(a) * b); }
// A 64-bit product shifted right (arithmetic) and cut to 32 bits.
inline int32_t MulShift(int64_t a, int64_t b, int shift) { return Wrap((a * b) >> shift); }

// Division truncating toward zero; a zero divisor makes the divided term
// 0, and the one overflowing quotient wraps.
inline int64_t Div(int64_t n, int64_t d) {
  if (d == 0) return 0;
  if (d == -1) return static_cast<int64_t>(0ull - static_cast<uint64_t>(n));
  return n / d;
}
inline int64_t Mod(int64_t n, int64_t d) {
  if (d == 0 || d == -1) return 0;
  return n % d;
}

// Double to int32, truncated; saturates, and NaN gives 0.
inline int32_t SatTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The bound of RandomTempered for a signed count: 0 (the draw still
// happens and gives 0) when it is 0 or less.
inline uint32_t Bound(int64_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }

// Refuses a count outside [lo, hi] with a debug-log line naming `what`.
bool CountInRange(const char* what, int64_t value, int64_t lo, int64_t hi);

void RegisterPalTableHandlers();
void RegisterMapTableHandlers();

}  // namespace kv::tables
