// cp932 <-> UTF-8 / UTF-16 through iconv. Bytes or characters that do not
// convert become '?', one per bad unit, so a damaged name still shows.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kv::platform {
namespace {

// Length of the unit to skip at `p` when it does not convert.
using SkipFn = size_t (*)(const unsigned char* p, size_t left);

size_t SkipCp932(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  const bool lead = (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
  if (lead && left >= 2) {
    const unsigned char t = p[1];
    if (t >= 0x40 && t <= 0xfc && t != 0x7f) return 2;  // a pair with no mapping
  }
  return 1;
}

size_t SkipUtf8(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 1;
  if (c >= 0xf0 && c < 0xf8) n = 4;
  else if (c >= 0xe0) n = 3;
  else if (c >= 0xc0) n = 2;
  if (n > left) n = left;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return i;
  }
  return n;
}

size_t SkipUtf16(const unsigned char* p, size_t left) {
  if (left < 2) return left;
  const uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
  if (u >= 0xd800 && u <= 0xdbff && left >= 4) {
    const uint16_t v = static_cast<uint16_t>(p[2] | (p[3] << 8));
    if (v >= 0xdc00 && v <= 0xdfff) return 4;
  }
  return 2;
}

// Converts `in` from `from` to `to`; each unconvertible unit (as measured
// by `skip`) becomes `bad` (the replacement in the target encoding).
std::string Convert(const char* to, const char* from, const std::string& in, SkipFn skip,
                    const std::string& bad) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (cut short at the end): skip one unit.
    const size_t n = skip(reinterpret_cast<const unsigned char*>(src), src_left);
    const size_t step = n == 0 ? 1 : n;
    src += step;
    src_left -= step < src_left ? step : src_left;
    out += bad;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

std::string U16Bytes(const std::u16string& s) {
  std::string b;
  b.reserve(s.size() * 2);
  for (char16_t c : s) {
    b.push_back(static_cast<char>(c & 0xff));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}

std::u16string BytesU16(const std::string& b) {
  std::u16string s;
  s.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    s.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                      (static_cast<unsigned char>(b[i + 1]) << 8)));
  }
  return s;
}

// Bytes below 0x80 are the same characters in cp932 and UTF-8: such text
// (most names and paths) needs no converter opened.
bool Ascii(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& cp932) {
  if (Ascii(cp932)) return cp932;
  return Convert("UTF-8", "CP932", cp932, SkipCp932, "?");
}

std::string Utf8ToCp932(const std::string& utf8) {
  if (Ascii(utf8)) return utf8;
  return Convert("CP932", "UTF-8", utf8, SkipUtf8, "?");
}

std::string Utf8ToCp932Strict(const std::string& utf8) {
  if (Ascii(utf8)) return utf8;
  return Convert("CP932", "UTF-8", utf8, SkipUtf8, "");
}

std::u16string Cp932ToUtf16(const std::string& cp932) {
  return BytesU16(Convert("UTF-16LE", "CP932", cp932, SkipCp932, std::string("?\0", 2)));
}

std::string Utf16ToCp932(const std::u16string& utf16) {
  return Convert("CP932", "UTF-16LE", U16Bytes(utf16), SkipUtf16, "?");
}

}  // namespace kv::platform
