// The message drawer with the recording rasteriser: advances, passes,
// backgrounds, ruby, extents and the '#' and '\' units; name captions;
// and real pixels with IPAGothic.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "sound/sound.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

constexpr int32_t kSurf = 40, kObj = 7;

using DrawerTest = TextTest;

TEST_F(DrawerTest, AdvancesInSurfacePixels) {
  struct Case {
    const char* text;
    int32_t pitch, scale, pen, column;
  } cases[] = {
      {"\x8A\xBF\x8E\x9A", 24, 1, 48, 4},
      {"A", 25, 1, 13, 1},
      {"\x8A\xBF\x8E\x9A", 24, 2, 96, 4},
      {"\\#", 24, 1, 12, 1},
      {"", 24, 1, 0, 0},
  };
  for (const Case& c : cases) {
    MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
    ObjectTable[kObj]->DrawEffect = c.scale == 2 ? 18 : 0;
    w.PitchX = c.pitch;
    w.PenX = 6;
    w.Column = 4;
    w.PenY = 8;
    w.Line = 2;
    DrawMessageTextA(c.text);
    EXPECT_EQ(w.PenX, 6 + c.pen) << c.text;
    EXPECT_EQ(w.Column, 4 + c.column) << c.text;
    EXPECT_EQ(w.PenY, 8);
    EXPECT_EQ(w.Line, 2);
  }
  // Smoothing off for the page: scale 1 even with the shrink effect.
  MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
  ObjectTable[kObj]->DrawEffect = 18;
  SmoothOff = 1;
  DrawMessageTextA("\x8A\xBF");
  EXPECT_EQ(w.PenX, 24);
}

TEST_F(DrawerTest, ShadowPassesComeFirstAndOnlyTheFirstLayerHasABackground) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
  ObjectTable[kObj]->SourceX = 100;
  ObjectTable[kObj]->SourceY = 50;
  w.WindowFlags = 1;
  w.ShadowFirst = 0;
  w.ShadowLast = 7;
  w.ShadowColour = 5;
  w.Colour = 9;
  w.BackColour = 3;
  w.PenX = 10;
  w.PenY = 20;
  DrawMessageTextA("A");
  ASSERT_EQ(raster_.calls.size(), 9u);
  for (int k = 0; k < 8; ++k) {
    const DrawCall& c = raster_.calls[k];
    EXPECT_EQ(c.x, 110 + ShadowOffsets[k][0]);
    EXPECT_EQ(c.y, 70 + ShadowOffsets[k][1]);
    EXPECT_EQ(c.colour, 0x050505u);
    EXPECT_EQ(c.back, 0x030303);
  }
  EXPECT_EQ(raster_.calls[8].x, 110);
  EXPECT_EQ(raster_.calls[8].colour, 0x090909u);
  EXPECT_EQ(raster_.calls[8].back, -1);
  EXPECT_EQ(w.PenX, 22);  // one advance, not nine

  struct Case {
    int32_t flags, first, last, colour;
    size_t calls;
    int64_t main_back;
  } cases[] = {
      {1, -1, 7, 9, 1, -1},      // flag set, no range: main pass only, no background
      {0, 0, 7, 9, 1, 0x030303},  // shadows off: the main pass paints it
      {1, 22, 30, 9, 3, -1},     // indexes past 23 are skipped
      {0, 0, 0, 300, 0, 0},      // a colour outside 0-255 draws nothing
  };
  for (const Case& c : cases) {
    raster_.calls.clear();
    w.WindowFlags = c.flags;
    w.ShadowFirst = c.first;
    w.ShadowLast = c.last;
    w.Colour = c.colour;
    DrawMessageTextA("A");
    ASSERT_EQ(raster_.calls.size(), c.calls) << c.first << ".." << c.last;
    if (c.calls) {
      EXPECT_EQ(raster_.calls.back().back, c.main_back);
    }
  }
}

TEST_F(DrawerTest, RubySitsCentredAboveEachCharacter) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
  std::memcpy(w.RubyChar, "r", 2);
  w.RubyPitchX = 12;
  w.RubyPitchY = 10;
  w.RubyColour = 4;
  w.PenX = 30;
  w.PenY = 40;
  DrawMessageTextA("A\x8A\xBF");
  ASSERT_EQ(raster_.calls.size(), 4u);
  EXPECT_EQ(raster_.calls[0].unit, 'r');
  EXPECT_EQ(raster_.calls[0].x, 30);  // (12 - 12) / 2
  EXPECT_EQ(raster_.calls[0].y, 30);
  EXPECT_EQ(raster_.calls[0].colour, 0x040404u);
  EXPECT_EQ(raster_.calls[1].x, 30);
  EXPECT_EQ(raster_.calls[2].x, 42 + 6);  // over the full-width one: (24 - 12) / 2
  EXPECT_EQ(raster_.calls[3].unit, 0x8ABF);
}

TEST_F(DrawerTest, ExtentsGrowInLogicalPixels) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
  ObjectTable[kObj]->DrawEffect = 18;
  w.PenX = 5;
  w.PenY = 7;
  StartTextExtent(&PageTextExtent, 10, 10);
  StartTextExtent(&LogTextExtent, 10, 10);
  DrawMessageTextA("AB");
  for (const TextExtent* e : {&PageTextExtent, &LogTextExtent}) {
    EXPECT_EQ(e->Box[0][0], 2);
    EXPECT_EQ(e->Box[0][1], 10);
    EXPECT_EQ(e->Box[0][2], 26);  // (5 + 48) / 2
    EXPECT_EQ(e->Box[0][3], 27);  // 7 / 2 + 24
    EXPECT_EQ(e->Box[1][0], 2);
    EXPECT_EQ(e->Box[1][1], 3);
    EXPECT_EQ(e->Box[1][2], 26);
    EXPECT_EQ(e->Box[1][3], 27);
  }
  // With a ruby character the top takes the rise, truncated toward zero.
  std::memcpy(w.RubyChar, "r", 2);
  w.RubyPitchY = 10;
  DrawMessageTextA("A");
  EXPECT_EQ(PageTextExtent.Box[0][1], -6);  // (7 - 20) / 2
  // An empty run grows nothing.
  TextExtent before = PageTextExtent;
  DrawMessageTextA("");
  EXPECT_EQ(std::memcmp(&before, &PageTextExtent, sizeof before), 0);
  // No display object: nothing drawn, the pen still moves.
  raster_.calls.clear();
  w.WindowId = 99;
  w.RubyChar[0] = 0;
  int32_t pen = w.PenX;
  DrawMessageTextA("AB");
  EXPECT_EQ(w.PenX, pen + 24);
  for (const DrawCall& c : raster_.calls) EXPECT_EQ(c.face, "");  // null surface, stock font
}

TEST_F(DrawerTest, HashAndBackslashUnits) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 200, 100);
  FontEntry[5] = {2, 1};
  w.TextFontEntry = 5;
  std::strcpy(PictureGlyph[0].Lead, "@");
  PictureGlyph[0].Width = 4;
  for (auto& style : GlyphIndex)
    for (auto& group : style)
      for (int32_t& v : group) v = -1;
  GlyphIndex[0][1][2] = 0;
  struct Case {
    int32_t entry;
    const char* text;
    std::vector<uint16_t> units;
    int32_t advance;
  } cases[] = {
      {5, "#@x", {'x'}, 48 + 12},            // the glyph is drawn by the object drawer
      {6, "#@x", {'@', 'x'}, 24},            // not defined for this group: the plain byte
      {5, "\\#@", {'#', '@'}, 24},           // an escaped '#' is a '#'
      {5, "#", {'#'}, 12},                   // '#' before the NUL stands alone
      {5, "\\", {'\\'}, 12},
      {5, "\x8A", {0x8A}, 12},
  };
  FontEntry[6] = {3, 1};
  for (const Case& c : cases) {
    raster_.calls.clear();
    w.TextFontEntry = c.entry;
    w.PenX = 0;
    DrawMessageTextA(c.text);
    std::vector<uint16_t> got;
    for (const DrawCall& d : raster_.calls) got.push_back(d.unit);
    EXPECT_EQ(got, c.units) << c.text;
    EXPECT_EQ(w.PenX, c.advance) << c.text;
  }
}

// ---- name captions -----------------------------------------------------------

void SetName(int32_t chr, int record, const char* name, const char* reading) {
  std::strcpy(VoiceChrRecords[chr].names[2 * record], name);
  std::strcpy(VoiceChrRecords[chr].names[2 * record + 1], reading);
}

TEST_F(DrawerTest, NameCaptionLayouts) {
  struct Case {
    const char* name;
    const char* reading;
    int32_t pattern, flags, box;
    std::vector<int32_t> reading_x, name_x;
  } cases[] = {
      {"AB", "", 0, 0, 0, {}, {10, 22}},
      {"A", "abc", 1, 0, 0, {10, 16, 22}, {13}},      // one name character centred
      {"ABCD", "ab", 1, 0, 0, {10, 52}, {10, 22, 34, 46}},  // the reading spread, one gap
      {"AB", "", 0, 0x1000000, 100, {}, {48, 60}},   // centred in the box
      {"#\\", "", 0, 0, 0, {}, {10, 22}},            // '#' and '\' as themselves
  };
  for (const Case& c : cases) {
    std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
    SetName(3, 1, c.name, c.reading);
    MessageWindow& w = MakeWindow(kObj, kSurf, 300, 100);
    for (int k : {kCaptionCharWidth, kCaptionCharHeight, kCaptionPitchX, kCaptionPitchY})
      FaceSlotWord(w, 0, k) = 24;
    FaceSlotWord(w, 0, kCaptionBoxWidth) = c.box;
    w.RubyPitchX = w.RubyCharWidth = 12;
    w.RubyFontEntry = 9;  // a 12-pixel row: the reading sits 12 above
    w.PenY = 30;
    raster_.calls.clear();
    const MessageWindow before = w;
    DrawNameCaption(2 + c.pattern, 3, c.flags, 10, 0, 0, 7, 0, 0, 2, 3);
    std::vector<int32_t> rx, nx;
    for (const DrawCall& d : raster_.calls) (d.y == 18 ? rx : nx).push_back(d.x);
    EXPECT_EQ(rx, c.reading_x) << c.name;
    EXPECT_EQ(nx, c.name_x) << c.name;
    if (!raster_.calls.empty() && c.name[0] == '#') {
      EXPECT_EQ(raster_.calls[0].unit, '#');
      EXPECT_EQ(raster_.calls[1].unit, '\\');
    }
    // Everything as before but the pen, which went back and moved by (2, 3).
    MessageWindow want = before;
    want.PenX += 2;
    want.PenY += 3;
    EXPECT_EQ(std::memcmp(&want, &w, sizeof w), 0) << c.name;
  }
  // The kept pen; a pattern past record 3 or a character past 127: no name.
  MessageWindow& w = MakeWindow(kObj, kSurf, 300, 100);
  FaceSlotWord(w, 0, kCaptionPitchX) = FaceSlotWord(w, 0, kCaptionCharWidth) = 24;
  SetName(3, 1, "AB", "");
  DrawNameCaption(2, 3, 0, 10, 0, 0, 7, 0, 1, 0, 0);
  EXPECT_EQ(w.PenX, 10 + 24);
  raster_.calls.clear();
  DrawNameCaption(8, 3, 0, 10, 0, 0, 7, 0, 1, 0, 0);
  DrawNameCaption(2, 300, 0, 10, 0, 0, 7, 0, 1, 0, 0);
  EXPECT_TRUE(raster_.calls.empty());
  std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
}

// ---- pixels with IPAGothic ---------------------------------------------------

class DrawerPixels : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    SetTextRasteriser(nullptr);
    FontGroup[0].Enable = 1;
    std::strcpy(FontGroup[0].Wanted[0], "IPAGothic");
    FontStyle[0] = {24, 12, {400}};
    FontEntry[0] = {0, 0};
    SetUpFonts();
    ASSERT_NE(EntryFont(0, false), nullptr) << "IPAGothic is needed";
  }
};

TEST_F(DrawerPixels, InkInItsCellInItsColourWithAlphaZero) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 100, 60);
  w.PenX = 20;
  w.PenY = 10;
  w.Colour = 200;
  DrawMessageTextA("\x8A\xBF");  // a kanji
  int ink = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t p = Pixel(kSurf, x, y);
      if (p == 0xff00ff00u) continue;
      ++ink;
      EXPECT_EQ(p, 0x00C8C8C8u) << x << "," << y;
      EXPECT_TRUE(x >= 20 && x < 44 && y >= 10 && y < 34) << x << "," << y;
    }
  EXPECT_GT(ink, 40);

  // The opaque cell: the glyph's own advance by the cell height.
  MakeWindow(kObj, kSurf, 100, 60);
  MessageWindows[0].BackColour = 3;
  MessageWindows[0].PenX = 20;
  MessageWindows[0].PenY = 10;
  DrawMessageTextA("A");
  int left = 100, right = -1, top = 60, bottom = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x)
      if (Pixel(kSurf, x, y) != 0xff00ff00u) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(left, 20);
  EXPECT_EQ(right, 31);  // 12 pixels
  EXPECT_EQ(top, 10);
  EXPECT_EQ(bottom, 33);  // 24 pixels
}

TEST_F(DrawerPixels, OutlineRingAroundTheInk) {
  MessageWindow& w = MakeWindow(kObj, kSurf, 100, 60);
  w.PenX = 20;
  w.PenY = 10;
  w.Colour = 200;
  w.ShadowColour = 1;
  w.WindowFlags = 1;
  w.ShadowFirst = 0;
  w.ShadowLast = 7;
  DrawMessageTextA("\x8A\xBF");
  int ring = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      if (Pixel(kSurf, x, y) != 0x00010101u) continue;
      ++ring;
      bool near_ink = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near_ink = near_ink || Pixel(kSurf, x + dx, y + dy) == 0x00C8C8C8u;
      EXPECT_TRUE(near_ink) << x << "," << y;
    }
  EXPECT_GT(ring, 20);
}

// Glyphs at pen positions near the ends of the int32 range (a window
// origin from a damaged save or a script) are clipped to the surface: no
// pixel changes, nothing overflows; one that reaches the surface's edge
// still draws its visible part.
TEST_F(DrawerPixels, GlyphsFarOutsideTheSurfaceAreClipped) {
  std::vector<uint32_t> pixels(64 * 32, 0xff00ff00u);
  BlitSurface surface;
  surface.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  surface.pitch = 64 * 4;
  surface.width = 64;
  surface.height = 32;
  void* font = EntryFont(0, false);
  const int32_t far[] = {INT32_MAX, INT32_MAX - 3, INT32_MIN, INT32_MIN + 3, -100, 64};
  for (int32_t x : far)
    for (int32_t y : far) ActiveTextRasteriser()->DrawUnit(font, &surface, x, y, 'W', 0xC8C8C8u, 0x123456);
  for (int32_t x : far) {
    ActiveTextRasteriser()->DrawUnit(font, &surface, x, 0, 'W', 0xC8C8C8u, 0x123456);
    ActiveTextRasteriser()->DrawUnit(font, &surface, 0, x, 'W', 0xC8C8C8u, 0x123456);
  }
  for (uint32_t p : pixels) ASSERT_EQ(p, 0xff00ff00u);
  ActiveTextRasteriser()->DrawUnit(font, &surface, 58, -10, 'W', 0xC8C8C8u, -1);
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0x00C8C8C8u), 0);
  // Through a window whose origin is at the far end.
  MessageWindow& w = MakeWindow(kObj, kSurf, 100, 60);
  w.Colour = 200;
  w.BackColour = 3;
  for (int32_t x : {INT32_MAX, INT32_MIN}) {
    w.PenX = x;
    w.PenY = 10;
    DrawMessageTextA("AB");
    w.PenX = 10;
    w.PenY = x;
    DrawMessageTextA("AB");
  }
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(Pixel(kSurf, x, y), 0xff00ff00u) << x << "," << y;
}

}  // namespace
}  // namespace kv::texttest

namespace kv::texttest {
namespace {

// An entry without a font draws with the stock font (16-pixel cell).
TEST_F(DrawerTest, NoFontForTheEntryUsesTheStockFont) {
  SetTextRasteriser(nullptr);
  MessageWindow& w = MakeWindow(kObj, kSurf, 100, 60);
  w.TextFontEntry = 30;
  w.Colour = 200;
  DrawMessageTextA("\x8A\xBF" "A");
  int ink = 0, bottom = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x)
      if (Pixel(kSurf, x, y) == 0x00C8C8C8u) {
        ++ink;
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(ink, 20);
  EXPECT_LT(bottom, 16);
}

}  // namespace
}  // namespace kv::texttest

namespace kv::texttest {
namespace {

TEST_F(DrawerTest, RedisplayAtTheRecordedPage) {
  struct Case {
    bool redisplay, on_thread;
    int32_t highlight, index;
    bool want;
  } cases[] = {
      {true, true, 2, 2, true},   {true, true, 2, 1, false}, {true, true, -1, -1, false},
      {false, true, 2, 2, false}, {true, false, 2, 2, false},
  };
  for (const Case& c : cases) {
    EngineStateWord = c.redisplay ? (EngineStateWord | kStateRedisplay) : (EngineStateWord & ~kStateRedisplay);
    RedisplayThread = c.on_thread ? CurrentThread : nullptr;
    RedisplayHighlight = c.highlight;
    RedisplayPageIndex = c.index;
    EXPECT_EQ(IsRedisplayAtPage(), c.want) << c.highlight << " " << c.index;
  }
  RedisplayThread = nullptr;
  ResetProgressServices();
}

}  // namespace
}  // namespace kv::texttest
