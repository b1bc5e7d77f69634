// Formatted output: the formatter over raw cells, lines, the borrowed
// state, and where plain and object mode put the pixels.
#include <cstring>
#include <string>

#include "display/display.h"
#include "objects/objects.h"
#include "script/printf_format.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

using FormattedTest = TextTest;

TEST_F(FormattedTest, FormatterOverRawCells) {
  RegSetString(100, "reg");
  RegSetInt(20, 100);
  struct Case {
    const char* format;
    std::vector<CodeCell> cells;
    std::string want;
  } cases[] = {
      {"%05d", {Int(42)}, "00042"},
      {"%s!", {Str("lit")}, "lit!"},
      {"%s", {Int(100)}, "reg"},
      {"%s", {{0, 0, kOpIntReg, 20}}, "reg"},  // a register holding the index
      {"%d", {{0, 0, kOpIntReg, 20}}, "100"},
      {"a%%b", {}, "a%b"},
      {"x%qy%d", {Int(1)}, "x1"},  // an unknown letter drops its piece, takes no value
      {"%c", {Int(0x141)}, "A"},
      {"%-4s|", {Str("ab")}, "ab  |"},
      {"%x %X", {Int(255), Int(255)}, "ff FF"},
      {"%.05d-", {Int(3)}, ""},  // a precision from 0 is no conversion
      {"%s", {Int(5000)}, ""},   // outside the register file
      {"%d", {Str("no")}, ""},   // a text is no number
      {"[%d]", {}, "["},         // no value left
  };
  for (const Case& c : cases) {
    std::vector<CodeCell> cells = c.cells;
    char out[kFormattedMax + 1];
    FormatFromCells(out, sizeof out, c.format, cells.data(), cells.size());
    EXPECT_EQ(std::string(out), c.want) << c.format;
  }
  // The 4095-byte cut, never through a double-byte character.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\x82\xA0";
  RegSetString(200, wide.c_str());
  std::vector<CodeCell> four(4, Int(200));
  char out[kFormattedMax + 1];
  EXPECT_EQ(FormatFromCells(out, sizeof out, "%s%s%s%s", four.data(), 4), 4094u);
  std::string narrow(1000, 'a');
  RegSetString(200, narrow.c_str());
  std::vector<CodeCell> five(5, Int(200));
  EXPECT_EQ(FormatFromCells(out, sizeof out, "%s%s%s%s%s", five.data(), 5), 4095u);
}

// A font entry of the 12 x 6 row, scale 2 unless told.
void Print(int32_t target, int32_t object_mode, const char* text, int32_t smooth = 1) {
  PrintFormattedA(target, 0, 0, 10, 5, 50, 20, object_mode, 9, -1, -1, smooth, 9, -1, -1, 0, -1,
                  text, nullptr, 0);
}

TEST_F(FormattedTest, LinesAndTheBorrowedState) {
  DXGLcreateSurf(0, 4, 4, kSurfDib);
  DXGLfillRect(0, nullptr, 0x12345678u);
  SurfaceRecord* zero = SurfaceTable[0];
  MessageWindow& w = MakeWindow(3, 41, 20, 20);
  const MessageWindow before = w;
  SmoothOff = 1;
  PageFontEntry = 6;
  DefaultFontEntry = 3;
  DXGLcreateSurf(60, 200, 100, kSurfDib);
  for (const char* text : {"A\nB", "A\r\nB", "A\n\rB"}) {
    raster_.calls.clear();
    Print(60, 1, text);
    ASSERT_EQ(raster_.calls.size(), 2u) << text;
    EXPECT_EQ(raster_.calls[1].x, 0);
    EXPECT_EQ(raster_.calls[1].y, 24);  // one pitch of 12, doubled
  }
  raster_.calls.clear();
  Print(60, 1, "A\r\rB");
  ASSERT_EQ(raster_.calls.size(), 2u);
  EXPECT_EQ(raster_.calls[1].y, 48);
  EXPECT_EQ(SurfaceTable[0], zero);
  EXPECT_EQ(Pixel(0, 3, 3), 0x12345678u);
  EXPECT_EQ(MessageTextState.Current, &w);
  EXPECT_EQ(std::memcmp(&before, &w, sizeof w), 0);
  EXPECT_EQ(SmoothOff, 1);
  EXPECT_EQ(PageFontEntry, 6);
  for (int id = 0; id < kDisplayObjectCount; ++id)
    if (id != 3) {
      ASSERT_EQ(ObjectTable[id], nullptr) << id;
    }
}

TEST_F(FormattedTest, PlainAndObjectModePixels) {
  struct Case {
    int32_t object_mode, smooth;
    int x, y;
    uint32_t want;
  } cases[] = {
      {0, 1, 20, 10, 0x00090909u},  // plain: at (x * s, y * s), copied as drawn
      {0, 1, 21, 10, 0xff00ff00u},  // the work surface's key is copied too
      {0, 1, 26, 10, 0xff000000u},  // past the text's box nothing is copied
      {1, 1, 10, 5, 0xff020202u},   // shrunk: one ink pixel of four
      {1, 1, 11, 5, 0xff000000u},
      {0, 0, 10, 5, 0x00090909u},   // scale 1
  };
  for (const Case& c : cases) {
    DXGLcreateSurf(60, 200, 100, kSurfDib);
    DXGLfillRect(60, nullptr, 0xff000000u);
    Print(60, c.object_mode, "A", c.smooth);
    EXPECT_EQ(Pixel(60, c.x, c.y), c.want) << c.object_mode << " " << c.x << "," << c.y;
  }
  EXPECT_EQ(LogTextExtent.Box[0][2], 3);
  EXPECT_EQ(LogTextExtent.Box[0][3], 12);
}

}  // namespace
}  // namespace kv::texttest
