// Character metrics, wrapping, the character-class filter and escaping,
// for cp932 text (positions and lengths are byte offsets).
#include <cstring>

#include "files/files.h"
#include "text/text.h"

namespace kv {


namespace {

// A lead byte right before the NUL counts as one byte, so a walk that adds `bytes` cannot step
// over the terminator.
void Metrics(const uint8_t* p, int32_t* bytes, int32_t* columns) {
  if (*p == 0) *bytes = *columns = 0;
  else if (IsCp932LeadByte(*p) && p[1] != 0) *bytes = *columns = 2;
  else *bytes = *columns = 1;
}

const uint8_t* Bytes(const char* t) { return reinterpret_cast<const uint8_t*>(t); }

constexpr uint8_t MakeClass(int b) {
  if (b >= 0x81 && b <= 0x9F) return 1;
  if (b >= 0xE0 && b <= 0xFC) return 1;
  // Must come before the punctuation test, whose range 0x21-0x2F includes '%'. What no test
  // catches, such as control codes, gets 0, which FilterByCharClass drops.
  if (b == '%' || b == '\\') return 2;
  if (b == ' ' || b == '_') return 4;
  if (b >= 0xA1 && b <= 0xDF) return 5;
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 6;
  if (b >= '0' && b <= '9') return 7;
  if ((b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || b == 0x5B || b == 0x5D ||
      b == 0x5E || b == 0x60 || (b >= 0x7B && b <= 0x7E))
    return 3;
  return 0;
}

struct ClassTable {
  uint8_t v[256];
  constexpr ClassTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = MakeClass(i);
  }
};
constexpr ClassTable kClasses;

// The shared walk of the wrap routines: calls `stop_here(offset, line,
// column)` before each character; wraps by the rule of both.
template <typename Stop>
int32_t WalkWrapped(const char* text, int32_t wrap_limit, int32_t width, int32_t* column,
                    int32_t* line, Stop stop_here) {
  int32_t off = 0;
  *column = *line = 0;
  for (;;) {
    int32_t bytes, cols;
    Metrics(Bytes(text) + off, &bytes, &cols);
    if (off < wrap_limit && *column + cols > width && bytes != 0) {
      *column = 0;
      ++*line;
    }
    if (bytes == 0 || stop_here(off, *line, *column)) break;
    *column += cols;
    off += bytes;
  }
  return off;
}

}  // namespace

const uint8_t CharClassTable[256] = {
#define R(i) kClasses.v[i], kClasses.v[i + 1], kClasses.v[i + 2], kClasses.v[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
#undef R
};

int32_t NextCharMetrics(int32_t* byte_length, int32_t* columns, const char* text,
                        int32_t position) {
  // At the terminator both results are 0 and the position comes back unchanged. The position must
  // lie on a character boundary.
  Metrics(Bytes(text) + position, byte_length, columns);
  return position + *byte_length;
}

int32_t PrevCharMetrics(int32_t* byte_length, int32_t* columns, const char* text,
                        int32_t position) {
  *byte_length = *columns = 0;
  if (position <= 0) return position;
  // Walk from the start: a trail byte can look like a lead byte.
  int32_t off = 0, last = 0;
  while (off < position) {
    int32_t b, c;
    Metrics(Bytes(text) + off, &b, &c);
    if (b == 0) break;
    last = off;
    off += b;
  }
  // `last` is the start of the character before the position: with two pairs and position 4 it is
  // 2, and the result is 4 - 2 = 2.
  Metrics(Bytes(text) + last, byte_length, columns);
  return position - *byte_length;
}

void CountWrappedLines(int32_t* column, int32_t* line, int32_t* at_end, int32_t wrap_limit,
                       int32_t width, const char* text, int32_t stop) {
  int32_t off = WalkWrapped(text, wrap_limit, width, column, line,
                            [&](int32_t o, int32_t, int32_t) { return o >= stop; });
  if (off < wrap_limit && *column >= width) {
    *column = 0;
    ++*line;
  }
  *at_end = text[off] == 0;
}

void LocateLineColumn(int32_t* offset, int32_t* at_end, int32_t wrap_limit, int32_t width,
                      const char* text, int32_t column, int32_t line) {
  int32_t c, l;
  *offset = WalkWrapped(text, wrap_limit, width, &c, &l, [&](int32_t, int32_t ln, int32_t col) {
    // A column past the end of its line stops at the first character of the next line, or at the
    // end of the text.
    return ln > line || (ln == line && col >= column);
  });
  *at_end = text[*offset] == 0;
}

int32_t FilterByCharClass(char* out, const char* in) {
  const uint8_t* p = Bytes(in);
  int32_t n = 0;
  while (*p) {
    int32_t bytes, cols;
    Metrics(p, &bytes, &cols);
    // The first byte decides for the whole character, so trail bytes are copied untested. The
    // output never exceeds the input's length plus the NUL.
    if (CharClassTable[*p] != 0)
      for (int32_t k = 0; k < bytes; ++k) out[n++] = static_cast<char>(p[k]);
    p += bytes;
  }
  out[n] = 0;
  return n;
}

namespace {
int32_t Escape(char* out, const char* in, size_t cap) {
  const uint8_t* p = Bytes(in);
  size_t n = 0;
  while (*p) {
    int32_t bytes, cols;
    Metrics(p, &bytes, &cols);
    size_t need = static_cast<size_t>(bytes) + ((*p == '#' || *p == '\\') ? 1 : 0);
    // Stops before a character that would not fit whole with its escape, so neither a pair nor an
    // escape is split. The NUL comes on top: `out` needs cap + 1 bytes.
    if (n + need > cap) break;
    // Only first bytes are tested, so a trail byte equal to '\' inside a pair is not escaped.
    if (*p == '#' || *p == '\\') out[n++] = '\\';
    for (int32_t k = 0; k < bytes; ++k) out[n++] = static_cast<char>(p[k]);
    p += bytes;
  }
  out[n] = 0;
  return static_cast<int32_t>(n);
}
}  // namespace

int32_t EscapeEditText(char* out, const char* in) {
  // Escaping at most doubles the text, so this limit never cuts it; `out` must hold twice the
  // length plus one.
  return Escape(out, in, 2 * std::strlen(in));
}

// Cuts at 1023 bytes, for a buffer of 1024.
int32_t EscapeMessageChars(char* out, const char* in) { return Escape(out, in, 1023); }

TextUnit NextTextUnit(const char* text) {
  const uint8_t* p = Bytes(text);
  if (p[0] == 0) return {0, 0, 0, TextUnit::End};
  // A '#', '\' or lead byte just before the NUL falls through to a single Byte, so adding `bytes`
  // never passes the end.
  if (p[1] != 0) {
    if (p[0] == '#') return {2, p[0], p[1], TextUnit::Hash};
    if (p[0] == '\\') return {2, p[0], p[1], TextUnit::Escaped};
    if (IsCp932LeadByte(p[0])) return {2, p[0], p[1], TextUnit::Pair};
  }
  return {1, p[0], 0, TextUnit::Byte};
}

}  // namespace kv
