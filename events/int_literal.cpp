/*
 * Reads one integer literal in a single pass: white space, sign and base prefix come first, then
 * the digits gather in 64 bits, and the sign is applied last as a 32-bit wrap.
 */
#include "events/int_literal.h"

#include <cctype>

namespace kv {

const char* ReadIntLiteral(const char* p, uint32_t* out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex(p[2])) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t mag = 0;
  bool over = false, any = false;
  for (;; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (base == 16 && hex(*p))
      v = (*p | 0x20) - 'a' + 10;
    else
      break;
    if (v >= base) break;
    any = true;
    // The magnitude stops growing once past 32 bits, so the 64-bit sum cannot wrap however many
    // digits follow.
    if (mag > 0xFFFFFFFFull) over = true;
    else mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
  }
  if (!any) return nullptr;
  if (over || mag > 0xFFFFFFFFull)
    *out = 0xFFFFFFFFu;
  else
    *out = neg ? 0u - static_cast<uint32_t>(mag) : static_cast<uint32_t>(mag);
  return p;
}

}  // namespace kv
