// The integer literals of the events' text files (plan file, data tables):
// leading white space (line ends included) and a sign, 0x for hexadecimal,
// a leading 0 for octal, decimal otherwise; a value that does not fit a
// signed 32-bit number is read again as an unsigned one (0xFFFFFFFF when
// it does not fit that either).
#pragma once
#include <cstdint>

namespace kv {

// The position after the literal, or null (and `out` untouched) when it
// has no digits.
const char* ReadIntLiteral(const char* p, uint32_t* out);

}  // namespace kv
