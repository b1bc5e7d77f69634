#include "script/printf_format.h"

#include <cstring>
#include <vector>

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

namespace {

bool IsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Appends `text` to a NUL-terminated buffer, cutting at `size` - 1 bytes
// without splitting a double-byte character.
void AppendCut(char* buf, size_t size, const char* text) {
  size_t used = std::strlen(buf);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  while (*t) {
    size_t unit = (IsLead(*t) && t[1]) ? 2 : 1;
    if (used + unit > size - 1) break;
    for (size_t k = 0; k < unit; ++k) buf[used++] = static_cast<char>(*t++);
  }
  buf[used] = 0;
}

// Reads one "%..." conversion in the accepted order (-, #, 0, width,
// .precision, letter). Returns the letter, or 0 when the piece is malformed.
char ParseConversion(const char* p) {
  ++p;  // '%'
  if (*p == '-') ++p;
  if (*p == '#') ++p;
  if (*p == '0') ++p;
  if (*p >= '1' && *p <= '9')
    while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    if (*p >= '1' && *p <= '9')
      while (*p >= '0' && *p <= '9') ++p;
  }
  switch (*p) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': case 's': return *p;
    default: return 0;
  }
}

}  // namespace

size_t FormatPieces(char* out, size_t size, const char* format, PrintfValueSource next,
                    void* context) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!format) return 0;
  const size_t len = std::strlen(format);
  const unsigned char* f = reinterpret_cast<const unsigned char*>(format);
  std::vector<char> piece(len + 1), formatted(size);
  auto piece_end = [&](size_t from) {
    size_t j = from;
    while (j < len && f[j] != '%') j += (IsLead(f[j]) && j + 1 < len) ? 2 : 1;
    return j;
  };
  // Text before the first '%' is copied as it stands.
  size_t end = piece_end(0);
  std::memcpy(piece.data(), format, end);
  piece[end] = 0;
  AppendCut(out, size, piece.data());
  size_t i = end;
  while (i < len) {
    // A piece starts at '%'; "%%" is one unit whose piece runs on after it.
    size_t body = (i + 1 < len && f[i + 1] == '%') ? i + 2 : i + 1;
    end = piece_end(body);
    std::memcpy(piece.data(), format + i, end - i);
    piece[end - i] = 0;
    i = end;
    if (piece[1] == '%') {
      AppendCut(out, size, "%");
      AppendCut(out, size, piece.data() + 2);
      continue;
    }
    char conv = ParseConversion(piece.data());
    if (conv == 0) continue;  // dropped, and no value is used
    PrintfArg arg{false, 0, nullptr};
    if (!next || !next(context, conv, &arg)) continue;
    FormatWsprintf(formatted.data(), size, piece.data(), &arg, 1);
    AppendCut(out, size, formatted.data());
  }
  return std::strlen(out);
}

}  // namespace kv
