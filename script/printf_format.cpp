#include "script/printf_format.h"

#include <cstring>

namespace kv {
namespace {

struct Output {
  char* out;
  size_t size;
  size_t used = 0;

  void Put(char c) {
    if (size != 0 && used + 1 < size) out[used++] = c;
  }
  void PutRepeat(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  void PutBytes(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(p[i]);
  }
};

struct FieldFormat {
  bool left = false;
  bool prefix = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

int ReadNumber(const char*& p) {
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    if (n < 100000) n = n * 10 + (*p - '0');
    ++p;
  }
  return n;
}

// Width and precision are capped so that padding stays bounded; the
// output is cut at the buffer size anyway.
constexpr int kMaxField = 4096;

void EmitNumber(Output& o, const FieldFormat& s, char conv, int32_t value) {
  char digits[16];
  int n = 0;
  bool negative = false;
  uint32_t u;
  unsigned base = 10;
  const char* set = "0123456789abcdef";
  if (conv == 'd' || conv == 'i') {
    negative = value < 0;
    u = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  } else {
    u = static_cast<uint32_t>(value);
    if (conv == 'x' || conv == 'X') base = 16;
    if (conv == 'X') set = "0123456789ABCDEF";
  }
  do {
    digits[n++] = set[u % base];
    u /= base;
  } while (u != 0);
  // A zero precision with the value 0 still prints "0", as the Windows
  // formatter does.
  int zeros = s.precision > n ? s.precision - n : 0;
  const char* pre = "";
  if (negative) pre = "-";
  else if (s.prefix && conv == 'x') pre = "0x";
  else if (s.prefix && conv == 'X') pre = "0X";
  int pre_len = static_cast<int>(std::strlen(pre));
  int body = pre_len + zeros + n;
  if (s.zero && !s.left && s.width > body) {
    zeros += s.width - body;
    body = s.width;
  }
  int pad = s.width > body ? s.width - body : 0;
  if (!s.left) o.PutRepeat(' ', pad);
  o.PutBytes(pre, pre_len);
  o.PutRepeat('0', zeros);
  while (n > 0) o.Put(digits[--n]);
  if (s.left) o.PutRepeat(' ', pad);
}

// Characters and strings are padded with blanks whatever the flags say:
// the zero flag pads numbers only. A precision of 0 (or none) sets no
// limit on a string.
void EmitText(Output& o, const FieldFormat& s, const char* text, size_t len) {
  if (s.precision > 0 && len > static_cast<size_t>(s.precision)) len = s.precision;
  int pad = s.width > static_cast<int>(len) ? s.width - static_cast<int>(len) : 0;
  if (!s.left) o.PutRepeat(' ', pad);
  o.PutBytes(text, len);
  if (s.left) o.PutRepeat(' ', pad);
}

}  // namespace

size_t FormatWsprintf(char* out, size_t size, const char* format, const PrintfArg* args,
                      size_t arg_count) {
  Output o{out, size};
  size_t next = 0;
  auto take = [&]() -> const PrintfArg* { return next < arg_count ? &args[next++] : nullptr; };
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      o.Put(*p++);
      continue;
    }
    // The flags come in this order, each at most once, as the Windows
    // formatter reads them; anything else ends them.
    FieldFormat s;
    if (*p == '-') s.left = true, ++p;
    if (*p == '#') s.prefix = true, ++p;
    if (*p == '0') s.zero = true, ++p;
    s.width = ReadNumber(p);
    if (s.width > kMaxField) s.width = kMaxField;
    if (*p == '.') {
      ++p;
      s.precision = ReadNumber(p);
      if (s.precision > kMaxField) s.precision = kMaxField;
    }
    if (*p == 'h' || *p == 'l') ++p;
    char conv = *p;
    if (conv == 0) break;
    ++p;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': {
        const PrintfArg* a = take();
        EmitNumber(o, s, conv, (a && !a->is_string) ? a->number : 0);
        break;
      }
      case 'c': case 'C': {
        const PrintfArg* a = take();
        char c = static_cast<char>((a && !a->is_string) ? a->number : 0);
        EmitText(o, s, &c, 1);
        break;
      }
      case 's': case 'S': {
        const PrintfArg* a = take();
        const char* t = (a && a->is_string) ? (a->text ? a->text : "(null)") : "";
        EmitText(o, s, t, std::strlen(t));
        break;
      }
      default:
        o.Put(conv);
        break;
    }
  }
  if (size != 0) out[o.used] = 0;
  return o.used;
}

}  // namespace kv
