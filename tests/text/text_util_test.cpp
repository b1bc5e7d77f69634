// Character metrics, wrapping, the class filter, escaping and the unit
// walker shared by the drawer.
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace kv {
namespace {

// Five full-width characters (cp932 "あいうえお").
const char kFive[] = "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8";

TEST(TextUtilities, MetricsWrapAndLocate) {
  int32_t bytes, cols;
  EXPECT_EQ(NextCharMetrics(&bytes, &cols, kFive, 0), 2);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(NextCharMetrics(&bytes, &cols, "a", 1), 1);  // NUL: (0, 0)
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(PrevCharMetrics(&bytes, &cols, kFive, 0), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(PrevCharMetrics(&bytes, &cols, "a\x82\xA0", 3), 1);
  EXPECT_EQ(cols, 2);

  int32_t column, line, at_end;
  CountWrappedLines(&column, &line, &at_end, 100, 10, kFive, 10);
  EXPECT_EQ(line, 1);  // a full line puts the caret on the next
  EXPECT_EQ(column, 0);
  EXPECT_EQ(at_end, 1);
  CountWrappedLines(&column, &line, &at_end, 100, 10, kFive, 6);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 6);
  EXPECT_EQ(at_end, 0);
  // A half-width letter then full-width ones: the fifth no longer fits.
  std::string mixed = std::string("a") + kFive;
  CountWrappedLines(&column, &line, &at_end, 100, 10, mixed.c_str(), 11);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 2);
  // Below the wrap limit only: past it nothing wraps.
  CountWrappedLines(&column, &line, &at_end, 0, 10, kFive, 10);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 10);

  int32_t offset;
  LocateLineColumn(&offset, &at_end, 100, 10, mixed.c_str(), 0, 1);
  EXPECT_EQ(offset, 9);  // the fifth full-width character starts line 1
  LocateLineColumn(&offset, &at_end, 100, 10, mixed.c_str(), 3, 0);
  EXPECT_EQ(offset, 3);  // first position at or after column 3
  LocateLineColumn(&offset, &at_end, 100, 10, mixed.c_str(), 0, 7);
  EXPECT_EQ(offset, 11);
  EXPECT_EQ(at_end, 1);
}

TEST(TextUtilities, FilterAndEscaping) {
  char out[64];
  EXPECT_EQ(FilterByCharClass(out, "a\tb\xB1\x7F" "c"), 4);
  EXPECT_STREQ(out, "ab\xB1" "c");  // TAB and DEL dropped, half-width katakana kept
  EXPECT_EQ(FilterByCharClass(out, "\x82\xA0%"), 3);

  EXPECT_EQ(EscapeEditText(out, "a#b\\c"), 7);
  EXPECT_STREQ(out, "a\\#b\\\\c");
  // "表" is 0x95 0x5C: its trail byte is no backslash.
  EXPECT_EQ(EscapeMessageChars(out, "\x95\x5C#"), 4);
  EXPECT_STREQ(out, "\x95\x5C\\#");
  std::string long_text(2000, '#');
  char big[1024];
  EXPECT_EQ(EscapeMessageChars(big, long_text.c_str()), 1022);  // pairs never split
  EXPECT_EQ(CharClassTable[0x80], 0);
  EXPECT_EQ(CharClassTable[0xE0], 1);
  EXPECT_EQ(CharClassTable['_'], 4);
}

TEST(TextUtilities, UnitsEndAtANul) {
  struct Case {
    const char* text;
    int32_t bytes;
    TextUnit::Kind kind;
  } cases[] = {
      {"#a", 2, TextUnit::Hash},     {"#", 1, TextUnit::Byte},
      {"\\#", 2, TextUnit::Escaped}, {"\\", 1, TextUnit::Byte},
      {"\x82\xA0", 2, TextUnit::Pair}, {"\x82", 1, TextUnit::Byte},
      {"ab", 1, TextUnit::Byte},     {"", 0, TextUnit::End},
  };
  for (const Case& c : cases) {
    TextUnit u = NextTextUnit(c.text);
    EXPECT_EQ(u.bytes, c.bytes) << c.text;
    EXPECT_EQ(u.kind, c.kind) << c.text;
  }
}

}  // namespace
}  // namespace kv
