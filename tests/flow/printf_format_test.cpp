#include "script/printf_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

std::string Format(const char* f, std::vector<PrintfArg> args, size_t size = 256) {
  std::vector<char> out(size, '#');
  size_t n = FormatWsprintf(out.data(), size, f, args.data(), args.size());
  EXPECT_EQ(n, std::string(out.data()).size());
  return out.data();
}

PrintfArg N(int32_t v) { return {false, v, nullptr}; }
PrintfArg S(const char* t) { return {true, 0, t}; }

TEST(FormatWsprintf, ConversionsAndFlags) {
  struct Case {
    const char* format;
    std::vector<PrintfArg> args;
    const char* want;
  } cases[] = {
      {"%d|%i", {N(-12), N(7)}, "-12|7"},
      {"%u", {N(-1)}, "4294967295"},
      {"%x %X", {N(0xBEEF), N(0xBEEF)}, "beef BEEF"},
      {"%#x %#X", {N(26), N(26)}, "0x1a 0X1A"},
      {"%08x", {N(0x1234)}, "00001234"},
      {"%#06x", {N(0x1f)}, "0x001f"},
      {"%05d", {N(-42)}, "-0042"},
      {"%-5d|", {N(-42)}, "-42  |"},
      {"%-05d|", {N(3)}, "3    |"},  // left alignment wins over zeros
      {"%6.4d", {N(12)}, "  0012"},
      {"%.3d", {N(-5)}, "-005"},
      {"%c%C", {N('a'), N('B')}, "aB"},
      {"%3c|", {N('z')}, "  z|"},
      {"%s=%5s|%-5s|", {S("k"), S("ab"), S("cd")}, "k=   ab|cd   |"},
      {"%.3s", {S("abcdef")}, "abc"},
      {"%ld %lu %hd %lx", {N(-1), N(-1), N(3), N(255)}, "-1 4294967295 3 ff"},
      {"100%%", {}, "100%"},
      {"%d %d", {N(1)}, "1 0"},  // a missing value reads as 0
      {"%q", {N(1)}, "q"},
      {"tail%", {}, "tail"},
      {"%d", {N(INT32_MIN)}, "-2147483648"},
      // The zero flag pads numbers only; fields of text are padded with blanks.
      {"%05s|%03c|", {S("ab"), N('x')}, "   ab|  x|"},
      // Flags are read in the order '-', '#', '0': a '-' after '0' is an
      // unknown conversion, printed as it stands.
      {"%0-5d", {N(1)}, "-5d"},
      {"%.0s|", {S("abc")}, "abc|"},  // precision 0 sets no limit on a string
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
}

TEST(FormatWsprintf, CutsAtTheBufferSize) {
  EXPECT_EQ(Format("%s", {S("abcdefgh")}, 5), "abcd");
  EXPECT_EQ(Format("%10d", {N(5)}, 4), "   ");
  EXPECT_EQ(Format("%99999d", {N(5)}, 8), "       ");
  char one[1] = {'#'};
  EXPECT_EQ(FormatWsprintf(one, 1, "abc", nullptr, 0), 0u);
  EXPECT_EQ(one[0], 0);
}

}  // namespace
}  // namespace kv
