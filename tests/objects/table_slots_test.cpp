// Table slots: the pool and its checked view, palettes and line tables,
// displacement grids, raster tables, axis and parameter maps, through the
// operations and through compiled scripts.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/random.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

using TableSlots = ObjectsEngineTest;

// A read that fails marks the test as failed and returns 0xDEADBEEF, so the comparison made with
// the result fails as well.
uint32_t Entry(int32_t slot, uint32_t i) {
  uint32_t c = 0xDEADBEEF;
  EXPECT_TRUE(ReadPaletteEntry(TableSlotAt(slot), i, &c)) << "entry " << i;
  return c;
}

// Copies one 32-byte record out as eight 32-bit values. A row that does not exist gives an empty
// vector, which can't equal an eight-value expectation, so a missing row shows up as a mismatch
// and not as a row of zeros.
std::vector<int32_t> Row(int32_t slot, uint32_t r) {
  const uint8_t* p = ReadTableRecord(TableSlotAt(slot), r, 32);
  std::vector<int32_t> out;
  if (!p) return out;
  for (int c = 0; c < 8; ++c) {
    int32_t v;
    std::memcpy(&v, p + 4 * c, 4);
    out.push_back(v);
  }
  return out;
}

// Works only for points inside the grid: a refused read fails the test, with the coordinates in
// the message, and (0, 0) is returned.
std::pair<int, int> Point(int32_t slot, uint32_t x, uint32_t y) {
  int16_t dx = 0, dy = 0;
  EXPECT_TRUE(ReadPDiv16Point(TableSlotAt(slot), x, y, &dx, &dy)) << x << "," << y;
  return {dx, dy};
}

// FNV-1a over the slot's bytes.
uint32_t Checksum(int32_t slot) {
  // The sum covers the whole block, header included, so a change of grid size changes it even if
  // the points stay equal. An empty slot has size 0 and gives the start value.
  const TableSlotView v = TableSlotAt(slot);
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < v.size; ++i) h = (h ^ v.data[i]) * 16777619u;
  return h;
}

// Collects value k (0 to 2) of each line until the reader refuses the next one. The length of the
// result is therefore the line count, and comparing it with a five-value list also checks the
// table's size.
std::vector<int> Component(int32_t slot, int k) {
  std::vector<int> out;
  int16_t v[3];
  for (uint32_t l = 0; ReadRstEx(TableSlotAt(slot), l, v); ++l) out.push_back(v[k]);
  return out;
}

TEST_F(TableSlots, PaletteModesBlendAddAndSubtract) {
  // One entry is given old_colour, then colour is applied with mode and alpha. For the blend at
  // 128, red becomes 255 x 128 / 255 = 0x80 and blue keeps 255 x 127 / 255 = 0x7F. Modes 0 and 9
  // store the colour whole even with alpha 0, so alpha has no part in a plain set.
  struct Case {
    uint32_t old_colour, colour;
    int32_t mode, alpha;
    uint32_t expect;
  } const cases[] = {
      {0x000000FF, 0xAB123456, 0, 0, 0xAB123456},   // set: all 32 bits
      {0x000000FF, 0x00FF0000, 1, 128, 0x0080007F},  // red over blue at 128
      {0x00A0A0A0, 0x00808080, 2, 255, 0x00FFFFFF},  // add saturates
      {0x00303030, 0x00404040, 3, 255, 0x00000000},  // subtract stops at 0
      {0x00808080, 0x00102030, 3, 255, 0x00706050},
      {0xFF101010, 0xFF000000, 2, 255, 0x00101010},  // modes 1-3 drop the top byte
      {0x00000000, 0x12345678, 9, 0, 0x12345678},    // other modes set
      {0x00000000, 0x00FF0000, 1, 999, 0x00FF0000},  // alpha taken as 255
  };
  for (const Case& c : cases) {
    ASSERT_NE(AllocPalette(3, 1), nullptr);
    // Mode 0 stores all 32 bits, which makes it fit to lay down the old colour, top byte included,
    // before the mode under test runs.
    SetPaletteEntry(3, 0, c.old_colour, 0, 0);
    SetPaletteEntry(3, 0, c.colour, c.mode, c.alpha);
    EXPECT_EQ(Entry(3, 0), c.expect) << std::hex << c.colour << " mode " << c.mode;
  }
}

TEST_F(TableSlots, PaletteCommandsThroughAScript) {
  // The length 10 is given because the data holds zero bytes, at which a plain literal would end.
  // Ten bytes make two whole 4-byte entries and two bytes left over; the lowest byte comes first,
  // so 11 22 33 00 reads as 0x00332211.
  AddFile("Graph/p10.pal", std::string("\x11\x22\x33\x00\x44\x55\x66\x00\x77\x88", 10));
  AddFile("Graph/empty.pal", "");
  StartMain(
      ":main\n"
      "PalAlloc 0, 6\n"
      "PalSetGroup 0, 1, 0, 1, 0x00ABCDEF, 0, 0\n"
      "PalGet 0, 0, 6, 100\n"
      "PalLoad 1, \"p10.pal\", 110\n"
      "PalGet 1, 0, 3, 111\n"
      "PalLoad 1, \"empty.pal\", 120\n"
      "PalLoad 1, \"missing.pal\", 121\n"
      "PalGet 1, 0, 2, 122\n"
      "PalSet 1, 1, 0x00FF0000, 1, 128\n"
      "PalGet 1, 1, 1, 130\n"
      "PalFree 1\nPalFree 1\n"
      "PalGet 1, 0, 1, 131\n"
      "Wait 100\n");
  // The value -7 tells a register that was left alone from one that was set to 0: after the frame
  // 113 and 131 must still hold it, while 120 and 121 must have become 0.
  for (int r = 110; r < 140; ++r) RegSetInt(r, -7);
  RegSetInt(120, -7);
  Frame();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(RegGetInt(100 + i), i % 2 ? 0x00ABCDEF : 0) << i;
  EXPECT_EQ(RegGetInt(110), 2);
  EXPECT_EQ(RegGetInt(111), 0x00332211);
  EXPECT_EQ(RegGetInt(112), 0x00665544);
  EXPECT_EQ(RegGetInt(113), -7);  // the two bytes after the last whole entry are no entry
  EXPECT_EQ(RegGetInt(120), 0);   // an empty file and a missing one: count 0, slot kept
  EXPECT_EQ(RegGetInt(121), 0);
  EXPECT_EQ(RegGetInt(122), 0x00332211);
  // Each channel is cut down, not rounded: red (255 x 128 + 0x66 x 127) / 255 = 178 = 0xB2, green
  // 85 x 127 / 255 = 42 = 0x2A, blue 68 x 127 / 255 = 33 = 0x21.
  EXPECT_EQ(RegGetInt(130), 0x00B22A21);  // 0x665544 blended with red at 128
  EXPECT_EQ(RegGetInt(131), -7);          // freed
  // The script frees the slot twice; the second call meets an empty slot and must do no harm.
  EXPECT_EQ(TableSlotAt(1).data, nullptr);
}

// A row starts as a copy of the row above, or zeros for the first, and the values on the line
// replace it from the left; a star keeps the inherited value. A ninth value opens another row, and
// lines without values make none. Numbers may be decimal, octal (010 is 8) or hex. Positive ones
// keep their 32-bit pattern up to 0xFFFFFFFF and stay there beyond it, while negative ones stop at
// INT32_MIN. A zero byte ends the reading.
TEST_F(TableSlots, LineTableGrammar) {
  struct Case {
    std::string text;
    std::vector<std::vector<int32_t>> rows;
  } const cases[] = {
      {"1 2 3\n* 9", {{1, 2, 3, 0, 0, 0, 0, 0}, {1, 9, 3, 0, 0, 0, 0, 0}}},
      {"1 2 3 4 5 6 7 8 9 10\n", {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 3, 4, 5, 6, 7, 8}}},
      {"1 5\r\n  // only a comment\r\n\n2\n", {{1, 5, 0, 0, 0, 0, 0, 0}, {2, 5, 0, 0, 0, 0, 0, 0}}},
      {"1, 2 ,3\t,4", {{1, 2, 3, 4, 0, 0, 0, 0}}},
      {"0x10 010 0xFFFFFFFF -5 +7 4294967296 2147483648 -2147483649",
       {{16, 8, -1, -5, 7, -1, INT32_MIN, INT32_MIN}}},
      {std::string("1 2\0 3", 6), {{1, 2, 0, 0, 0, 0, 0, 0}}},
      {"4 // \x82\xa0 and more\n5", {{4, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}}},
      {"6 7 // ends in a lead byte \x81", {{6, 7, 0, 0, 0, 0, 0, 0}}},
      {"* *\n// nothing\n", {{0, 0, 0, 0, 0, 0, 0, 0}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is copied to a buffer of its exact size: no zero byte follows.
    std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    // Starts at -1 so that the empty text proves the parser writes a count of 0 and does not just
    // leave the variable alone.
    int32_t rows = -1;
    ParseLTblBytes(4, bytes.data(), bytes.size(), &rows);
    ASSERT_EQ(rows, static_cast<int32_t>(c.rows.size()));
    EXPECT_EQ(TableSlotAt(4).size, 32u * rows);
    for (int32_t r = 0; r < rows; ++r) EXPECT_EQ(Row(4, r), c.rows[r]) << "row " << r;
  }
}

// Slot 2 begins as a palette, and the load must replace it. LTblSet then overwrites the whole of
// row 1 from registers 200 to 207, dropping the inherited 10, 20, 30 and 40. LTblSet2 comes after
// it and puts 66 at index 6 of both rows, its third operand 5 reaching past the two that exist.
// Swapping these two commands would lose the 66 in row 1.
TEST_F(TableSlots, LineTableCommandsThroughAScript) {
  AddFile("Dat/lines.txt", "10 20 30\n* * * 40\n");
  StartMain(
      ":main\n"
      "PalAlloc 2, 4\n"
      "LTblLoad 2, \"lines\", 100\n"
      "LTblLoad 3, \"nothing\", 101\n"
      "@200 = 7\n@201 = 8\n@207 = 9\n"
      "LTblSet 2, 1, 200\n"
      "LTblSet2 2, 0, 5, 6, 66\n"
      "LTblAlloc 5, 3\n"
      "LTblSet 5, 0, 4995\n"
      "Wait 100\n");
  // Eight values from register 4995 would run to 5002, but 4999 is the last register. The row
  // takes 4995 to 4999 as its first five values, and the other three stay 0.
  RegSetInt(4995, 1);
  RegSetInt(4999, 5);
  Frame();
  EXPECT_EQ(RegGetInt(100), 2);
  EXPECT_EQ(RegGetInt(101), 0);
  EXPECT_EQ(Row(2, 0), (std::vector<int32_t>{10, 20, 30, 0, 0, 0, 66, 0}));
  EXPECT_EQ(Row(2, 1), (std::vector<int32_t>{7, 8, 0, 0, 0, 0, 66, 9}));
  EXPECT_EQ(TableSlotAt(5).size, 96u);
  // Only the registers inside the file are copied.
  EXPECT_EQ(Row(5, 0), (std::vector<int32_t>{1, 0, 0, 0, 5, 0, 0, 0}));
}

// A block is a 4-byte header followed by 4 bytes a point, so 3 x 2 takes 28 bytes. The fourth
// argument picks how a point is given. With 16 the last two arguments are an angle, 65536 to the
// full turn, and a length: 16384 and 100 give (0, 100). With 5 the pair before them is stored
// directly and the last two are not used.
TEST_F(TableSlots, PDiv16PointsDirectAndPolar) {
  ASSERT_NE(AllocPDiv16(0, 3, 2), nullptr);
  EXPECT_EQ(TableSlotAt(0).size, 4u + 4 * 6);
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ReadPDiv16Header(TableSlotAt(0), &w, &h));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  SetPDiv16Point(0, 0, 0, 16, 0, 0, 16384, 100);
  SetPDiv16Point(0, 1, 0, 32, 0, 0, 0, 10);
  SetPDiv16Point(0, 2, 1, 5, -7, 70000, 1, 1);
  SetPDiv16Point(0, 1, 1, 32, 3, 4, 0, 0);  // radius 5 along (3, 4)
  SetPDiv16Point(0, 3, 0, 0, 1, 1, 0, 0);   // outside: ignored
  EXPECT_EQ(Point(0, 0, 0), std::make_pair(0, 100));
  EXPECT_EQ(Point(0, 1, 0), std::make_pair(10, 0));
  EXPECT_EQ(Point(0, 2, 1), std::make_pair(-7, 70000 - 65536));  // low 16 bits
  // The point goes through angle and length and back, and the result is cut to whole numbers, so
  // each part may be off by 1.
  const auto p = Point(0, 1, 1);
  EXPECT_NEAR(p.first, 3, 1);
  EXPECT_NEAR(p.second, 4, 1);
}

TEST_F(TableSlots, PDiv16PatternsMatchTheirGoldenGrids) {
  // Each case pins a whole 4 x 3 grid by its checksum. The two cases of pattern 19 differ only in
  // e5, to cover both sides of its comparison with e4.
  struct Case {
    int32_t pattern;
    int32_t e[12];
    uint32_t checksum;
  } const cases[] = {
      {0, {8, 8, 1000, 300, 2000, 3000, 4000, 500}, 0xa8e2aabd},
      {1, {0, 0, 0, 300}, 0x474b9152},
      {16, {24, 16, 0, 200, 40, 10, 30, -1}, 0xc83d541e},
      {17, {24, 16, 4096, 40, 8192}, 0xb57e31a2},
      {19, {24, 16, 8192, 40, 60}, 0xc5ee4602},    // e4 < e5
      {19, {24, 16, 8192, 40, 30}, 0x329792e2},    // e4 >= e5, k = 20
      {20, {24, 16, 16384, 40, 256}, 0xb7bde61e},
      {128, {24, 16, 0, 256, 8, 8, 64, 65536, 65536, 2000, 1000, 500}, 0x3cfb2a9b},
  };
  for (const Case& c : cases) {
    ASSERT_NE(AllocPDiv16(0, 4, 3), nullptr);
    // Seeded for each case because pattern 1 draws from the shared generator; without this its sum
    // would depend on what ran before.
    RandomState = 12345;
    FillPDiv16(0, c.pattern, c.e);
    // On a mismatch the message prints the new sum in hex. Any change in the rounding or the
    // layout of a grid changes it, even if only one point moves by 1.
    const uint32_t sum = Checksum(0);
    EXPECT_EQ(sum, c.checksum) << "pattern " << c.pattern << std::hex << " 0x" << sum;
  }
}

TEST_F(TableSlots, PDiv16PatternsHandCases) {
  const int32_t none[12] = {};
  // Fills a fresh 4 x 3 grid after setting point (2, 2) to (9, 9). That mark separates a pattern
  // that clears the grid, which leaves (0, 0) there, from one that does not touch it, which leaves
  // (9, 9).
  auto fill = [&](int32_t pattern, std::initializer_list<int32_t> es) {
    int32_t e[12] = {};
    int i = 0;
    for (int32_t v : es) e[i++] = v;
    ASSERT_NE(AllocPDiv16(0, 4, 3), nullptr);
    SetPDiv16Point(0, 2, 2, 0, 9, 9, 0, 0);
    FillPDiv16(0, pattern, e);
  };
  // Sine field with no wave terms: amplitude e4 along e3 everywhere.
  fill(0, {0, 0, 16384, 200});
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Point(0, x, y), std::make_pair(0, 200));
  // Random: two draws per point.
  RandomState = 99;
  fill(1, {0, 0, 0, 300});
  // The swap puts the generator back to 99 and keeps the state the fill ended with in expect.
  // Replaying 12 points x 2 draws, with the bounds 65536 and 16384 in turn, must then arrive at
  // that same state; an extra or missing draw would shift every later random value in a script.
  uint32_t expect = 99;
  std::swap(RandomState, expect);
  for (int i = 0; i < 24; ++i) RandomTempered(i % 2 ? 16384 : 65536);
  EXPECT_EQ(RandomState, expect);
  // Ripple with e6 = 0: the full amplitude at every radius (centre: 100).
  fill(16, {0, 0, 0, 100, 64, 0, 0, 0});
  EXPECT_EQ(Point(0, 0, 0), std::make_pair(100, 0));
  // Vortex: e4 = 0 clears the grid; e4 >= e5 with e5 <= e4 / 2 fills -4096.
  fill(19, {0, 0, 100, 0, 10});
  EXPECT_EQ(Point(0, 2, 2), std::make_pair(0, 0));
  fill(19, {0, 0, 100, 40, 20});
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Point(0, x, y), std::make_pair(-4096, -4096));
  // Zero divisors give a zero term: no trap, finite values.
  for (int32_t pattern : {16, 17, 18, 20}) fill(pattern, {3, 5, 7, 0, 0, 0, 0, 0});
  // With amplitude e4 = 0 each point must come out as (0, 0), whatever the other terms give.
  fill(20, {0, 0, 16384, 0, 256});
  EXPECT_EQ(Point(0, 3, 2), std::make_pair(0, 0));
  // Other patterns leave the grid.
  fill(5, {});
  EXPECT_EQ(Point(0, 2, 2), std::make_pair(9, 9));
  FillPDiv16(31, 0, none);  // an empty slot: nothing
}

TEST_F(TableSlots, RstExAutoOperations) {
  struct Case {
    uint32_t ops;
    int32_t first, last;
    int32_t e[6];
    int16_t start;  // every value before the operation
    std::vector<int> c0, c1, c2;
  } const cases[] = {
      // Ramp component 0, clear component 1, leave component 2.
      {0x00FF10, 0, 4, {0, 400}, 3, {3, 103, 203, 303, 3}, {0, 0, 0, 0, 3}, {3, 3, 3, 3, 3}},
      {0x20, 1, 5, {5, 0, 32768}, 0, {0, 5, -5, 5, -5}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {0x21, 0, 5, {16384, 8192, 16384}, 0, {8192, 8192, -8192, -8192, 8192}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {0x22 << 8, 0, 2, {65536, 16384, 16384}, 1, {1, 1, 1, 1, 1}, {1, -65535 + 65536, 1, 1, 1}, {1, 1, 1, 1, 1}},
      // 16-bit wrap of the sum.
      {0x10, 0, 1, {1, 1}, 32767, {-32768, 32767, 32767, 32767, 32767}, {32767, 32767, 32767, 32767, 32767},
       {32767, 32767, 32767, 32767, 32767}},
      {0x32, 0, 5, {32768}, -1001, {-500, -500, -500, -500, -500}, {-1001, -1001, -1001, -1001, -1001},
       {-1001, -1001, -1001, -1001, -1001}},
      {0x0F0F0F, 0, 5, {1, 2, 3}, 4, {4, 4, 4, 4, 4}, {4, 4, 4, 4, 4}, {4, 4, 4, 4, 4}},
      // Lines outside the table are skipped; the ramp still counts from first.
      {0x10, -2, 3, {0, 500}, 0, {200, 300, 400, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    ASSERT_NE(AllocRstEx(6, 5), nullptr);
    uint32_t size = 0;
    for (int l = 0; l < 5; ++l) {
      int16_t v[3] = {c.start, c.start, c.start};
      // The reader returns a pointer into the slot's own block, so the cast lets the test write
      // start values straight into a line of three 16-bit numbers.
      uint8_t* p = const_cast<uint8_t*>(ReadTableRecord(TableSlotAt(6), l, 6));
      std::memcpy(p, v, 6);
    }
    (void)size;
    FillRstEx(6, c.ops, c.first, c.last, c.e);
    EXPECT_EQ(Component(6, 0), c.c0);
    EXPECT_EQ(Component(6, 1), c.c1);
    EXPECT_EQ(Component(6, 2), c.c2);
  }
}

TEST_F(TableSlots, RstExRandomOperationsDrawInOrder) {
  ASSERT_NE(AllocRstEx(7, 6), nullptr);
  // Noise on component 0, then a shuffle of component 1 (filled 0-5), then
  // two bumps on component 2.
  for (int l = 0; l < 6; ++l) {
    uint8_t* p = const_cast<uint8_t*>(ReadTableRecord(TableSlotAt(7), l, 6));
    const int16_t v[3] = {0, static_cast<int16_t>(l), 0};
    std::memcpy(p, v, 6);
  }
  RandomState = 777;
  const int32_t e[6] = {10, 20, 2, 4, 2, 0};
  FillRstEx(7, 0x313023, 1, 5, e);
  // The same draws replayed: noise 4 lines, shuffle 4 lines, bumps 2 x 4.
  uint32_t expect = 777;
  // Swapping back to the seed lets the loops below repeat the draws. The bounds and their order
  // must match the fill: the component 0 loop comes first, so its values are the first four draws,
  // and RandomTempered(21) - 10 gives -10 to 10.
  std::swap(RandomState, expect);
  std::vector<int> noise;
  for (int i = 0; i < 4; ++i) noise.push_back(static_cast<int>(RandomTempered(21)) - 10);
  for (int i = 0; i < 4; ++i) RandomTempered(4);
  for (int i = 0; i < 2; ++i) {
    RandomTempered(4);
    RandomTempered(10);
    RandomTempered(2);
    RandomTempered(2);
  }
  EXPECT_EQ(RandomState, expect);
  EXPECT_EQ(Component(7, 0), (std::vector<int>{0, noise[0], noise[1], noise[2], noise[3], 0}));
  std::vector<int> shuffled = Component(7, 1);
  // The order after a shuffle is not pinned; sorting checks that no value was lost or doubled.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Component(7, 2)[0], 0);
  EXPECT_EQ(Component(7, 2)[5], 0);
}

TEST_F(TableSlots, AxisMapsAndLookupTables) {
  // Takes a byte offset into the block and returns the two 16-bit halves found there. An offset
  // past the end gives (0, 0).
  auto entry = [](int32_t slot, uint32_t at) {
    const uint8_t* p = ReadTableRecord(TableSlotAt(slot), at / 4, 4);
    int16_t v[2] = {};
    if (p) std::memcpy(v, p, 4);
    return std::make_pair(static_cast<int>(v[0]), static_cast<int>(v[1]));
  };
  // Reads a header word with the palette reader, which works on any block because it knows only
  // 32-bit words and the block's size.
  auto header = [](int32_t slot, int i) {
    uint32_t v = 0;
    ReadPaletteEntry(TableSlotAt(slot), i, &v);
    return v;
  };
  // Mode 0: radius and angle around the centre (1, 1).
  ASSERT_NE(BuildAxisMap(8, 3, 3, 4, 8), nullptr);
  // A 20-byte header is followed by the 3 x 3 map, a table of 4 entries and one of 8, each entry 4
  // bytes. Header words 2, 3 and 4 hold the byte offsets of these three parts.
  EXPECT_EQ(TableSlotAt(8).size, 20u + 4 * (9 + 4 + 8));
  EXPECT_EQ(header(8, 2), 20u);
  EXPECT_EQ(header(8, 3), 20u + 36);
  EXPECT_EQ(header(8, 4), 20u + 36 + 16);
  // Pairs are radius and angle, here in eighths of a turn. Angle 0 points right and grows
  // downward: the point below the centre has angle 2, and the top left corner has 5. Corner radii
  // of 1.41 are cut to 1.
  const std::pair<int, int> mode0[9] = {{1, 5}, {1, 6}, {1, 7}, {1, 4}, {0, 0}, {1, 0}, {1, 3}, {1, 2}, {1, 1}};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(entry(8, 20 + 4 * i), mode0[i]) << i;
  // Mode 1: rows are angles (quarter turns), columns radii, offset by L1/2, L2/2.
  ASSERT_NE(BuildRippleMap(8, 2, 4, 10, 20), nullptr);
  // Row 1 is a quarter turn, so its column of radius 1 gives (5 + 0, 10 + 1) = (5, 11), and row 3
  // goes the other way to (5, 9).
  const std::pair<int, int> mode1[8] = {{5, 10}, {6, 10}, {5, 10}, {5, 11}, {5, 10}, {4, 10}, {5, 10}, {5, 9}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(entry(8, 20 + 4 * i), mode1[i]) << i;
  // Mode 16: angle scaled by L1, depth 80000 L2 / (r L2 + 80000).
  ASSERT_NE(BuildAxisMapScaled(8, 3, 1, 8, 1), nullptr);
  // The left point lies half a turn round, 4 of 8, and its depth 80000 / 80001 is cut to 0. Only
  // the centre, with radius 0, reaches depth 1.
  const std::pair<int, int> mode16[3] = {{4, 0}, {0, 1}, {0, 0}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(8, 20 + 4 * i), mode16[i]) << i;

  // Lookup tables: a ramp into the first value of the first table.
  ASSERT_NE(BuildAxisMap(9, 1, 1, 8, 4), nullptr);
  // The lowest digit of the mode picks the target: 0 and 1 are the two values of the first table,
  // 2 and 3 those of the second. The digit above it picks a constant, a ramp, a wave or a fading
  // wave. This ramp goes from 0 at entry 2 to 300 at entry 5, so entry 3 holds 100, and entries
  // outside that span keep the nearer end value.
  FillAxisLookup(9, 0x110, 2, 0, 5, 300);
  const int ramp[8] = {0, 0, 0, 100, 200, 300, 300, 300};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(entry(9, 24 + 4 * i), std::make_pair(ramp[i], 0)) << i;
  FillAxisLookup(9, 0x103, 77, 0, 0, 0);  // second value of the second table
  for (int i = 0; i < 4; ++i) EXPECT_EQ(entry(9, 56 + 4 * i), std::make_pair(0, 77)) << i;
  FillAxisLookup(9, 0x122, 1000, 1, 0, 0);  // one sine period over 4 entries
  EXPECT_EQ(entry(9, 56 + 4 * 1).first, 1000);
  EXPECT_EQ(entry(9, 56 + 4 * 3).first, -1000);
  FillAxisLookup(9, 0x132, 1000, 1, 16384, 2);  // fading: 1000, 500, then 0
  EXPECT_EQ(entry(9, 56).first, 1000);
  EXPECT_EQ(entry(9, 60).first, 0);  // cos(pi/2) x 500
  EXPECT_EQ(entry(9, 64).first, 0);
  // c = a and d = 0 divide by nothing.
  FillAxisLookup(9, 0x111, 3, 5, 3, 9);
  EXPECT_EQ(entry(9, 24 + 4 * 3).second, 0);
  FillAxisLookup(9, 0x131, 3, 5, 3, 0);
  FillAxisLookup(9, 0x104, 1, 1, 1, 1);  // no such mode
  // A lookup mode on a block that is no AxisMap does nothing.
  ASSERT_NE(AllocPalette(10, 2), nullptr);
  FillAxisLookup(10, 0x100, 5, 0, 0, 0);
  EXPECT_EQ(header(10, 0), 0u);
}

// An entry takes 8 bytes, and the index packs three bit fields of a, b and c bits with i on top, j
// in the middle and k lowest. The block therefore has 8 << (a + b + c) bytes: 64 for 1, 1, 1.
TEST_F(TableSlots, ParamMapEntries) {
  ASSERT_NE(BuildParamMap(11, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(TableSlotAt(11).size, 64u);
  for (uint32_t index = 0; index < 8; ++index) {
    ParamMapEntry e{};
    ASSERT_TRUE(ReadParamMapEntry(TableSlotAt(11), index, &e));
    EXPECT_EQ(e.falloff, (index & 1) ? 0 : 255) << index;  // k is the lowest field
    EXPECT_EQ(TableSlotAt(11).data[8 * index], 0);
  }
  ParamMapEntry e{};
  ASSERT_TRUE(ReadParamMapEntry(TableSlotAt(11), 0b101, &e));  // i 1, j 0, k 1
  EXPECT_EQ(e.dx, 1);
  EXPECT_EQ(e.dy, 0);
  // The cosine of the single-precision angle falls just short of 1, and cutting it gives 0 where j
  // = 0 gave 1. A more exact 2 pi would change dx to 1.
  ASSERT_TRUE(ReadParamMapEntry(TableSlotAt(11), 0b111, &e));  // theta: single-precision 2 pi
  EXPECT_EQ(e.dx, 0);
  EXPECT_EQ(e.dy, 0);
  // b = 0, c = 0 and scale 0 leave zero terms.
  ASSERT_NE(BuildParamMap(11, 2, 0, 0, 0), nullptr);
  EXPECT_EQ(TableSlotAt(11).size, 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(TableSlotAt(11).data[i], 0) << i;
  ASSERT_NE(BuildParamMap(11, 3, 2, 2, 2), nullptr);
  ASSERT_TRUE(ReadParamMapEntry(TableSlotAt(11), (7 << 4) | (0 << 2) | 3, &e));
  EXPECT_EQ(e.falloff, 0);
  EXPECT_EQ(e.dx, 10);  // 7 x 3 / 2
  ASSERT_TRUE(ReadParamMapEntry(TableSlotAt(11), (1 << 4) | 1, &e));
  // The falloff goes from 255 at k = 0 to 0 at the largest k. With c = 2 that is 3, so k = 1 gives
  // 2040 / 3 = 680, then 680 / 3 = 226 in whole numbers.
  EXPECT_EQ(e.falloff, 226);  // 255 x (9 - 1) / 3 / 3
}

TEST_F(TableSlots, TableSlotAtAndTheReadersStayInsideTheBlock) {
  // Slots run from 0 to 31, and 12 is a valid number that holds nothing yet. All five must look
  // alike to a caller: no data, size 0, and an output variable left as it was.
  for (int32_t slot : {-1, 32, INT_MAX, INT_MIN, 12}) {
    const TableSlotView v = TableSlotAt(slot);
    EXPECT_EQ(v.data, nullptr) << slot;
    EXPECT_EQ(v.size, 0u);
    uint32_t c = 5;
    EXPECT_FALSE(ReadPaletteEntry(v, 0, &c));
    EXPECT_EQ(c, 5u);
  }
  // A 2-entry palette whose first word claims a 100 x 100 grid.
  ASSERT_NE(AllocPalette(12, 2), nullptr);
  // Readers must go by the block's 8 bytes and not by a size written inside it. After a 4-byte
  // grid header only point (0, 0) fits, although the header speaks of 100 columns.
  SetPaletteEntry(12, 0, 0x00640064, 0, 0);
  const TableSlotView v = TableSlotAt(12);
  uint32_t c = 0;
  EXPECT_TRUE(ReadPaletteEntry(v, 1, &c));
  EXPECT_FALSE(ReadPaletteEntry(v, 2, &c));
  EXPECT_FALSE(ReadPaletteEntry(v, 0x40000000, &c));  // 4 i wraps 32 bits
  int16_t dx = 1, dy = 1, three[3];
  EXPECT_TRUE(ReadPDiv16Point(v, 0, 0, &dx, &dy));
  EXPECT_FALSE(ReadPDiv16Point(v, 1, 0, &dx, &dy));
  EXPECT_FALSE(ReadPDiv16Point(v, 0, 1, &dx, &dy));
  EXPECT_FALSE(ReadPDiv16Point(v, 100, 0, &dx, &dy));
  EXPECT_TRUE(ReadRstEx(v, 0, three));
  EXPECT_FALSE(ReadRstEx(v, 1, three));
  ParamMapEntry e{};
  EXPECT_TRUE(ReadParamMapEntry(v, 0, &e));
  EXPECT_FALSE(ReadParamMapEntry(v, 1, &e));
  EXPECT_EQ(ReadTableRecord(v, 0, 9), nullptr);
  EXPECT_EQ(ReadTableRecord(v, 0, 8), v.data);
  // In 32 bits this product would wrap round to 1 and seem to fit, so the bounds test must not
  // multiply in that width.
  EXPECT_EQ(ReadTableRecord(v, 0xFFFFFFFF, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(ReadTableRecord(v, 0, 0), nullptr);
}

TEST_F(TableSlots, RefusedSizesLeaveTheSlotAsItWas) {
  ASSERT_NE(AllocPalette(13, 3), nullptr);
  SetPaletteEntry(13, 2, 0x123456, 0, 0);
  const TableSlotView before = TableSlotAt(13);
  const int32_t wide[12] = {};
  // The lambdas capture nothing, which lets them be stored as plain function pointers. Each one
  // asks slot 13 for a size that has to be turned down.
  struct Refused {
    const char* what;
    void (*run)();
  } const refused[] = {
      {"PalAlloc -1", [] { AllocPalette(13, -1); }},
      {"PalAlloc 2^31-1", [] { AllocPalette(13, INT_MAX); }},
      {"LTblAlloc -5", [] { AllocLTbl(13, -5); }},
      {"LTblAlloc 16M rows", [] { AllocLTbl(13, 1 << 24); }},
      {"RstExAlloc -1", [] { AllocRstEx(13, -1); }},
      {"PDiv16Alloc 0 wide", [] { AllocPDiv16(13, 0, 4); }},
      {"PDiv16Alloc 65536 wide", [] { AllocPDiv16(13, 65536, 1); }},
      {"PDiv16Alloc 1 x -1", [] { AllocPDiv16(13, 1, -1); }},
      {"PDiv16Alloc 65535 x 65535", [] { AllocPDiv16(13, 65535, 65535); }},
      {"AxisMap 32768 wide", [] { BuildAxisMap(13, 32768, 1, 0, 0); }},
      {"AxisMap h 0", [] { BuildRippleMap(13, 4, 0, 0, 0); }},
      {"AxisMap L1 -1", [] { BuildAxisMapScaled(13, 1, 1, -1, 0); }},
      {"AxisMap L2 32768", [] { BuildAxisMap(13, 1, 1, 0, 32768); }},
      {"AxisMap 32767 x 32767", [] { BuildAxisMap(13, 32767, 32767, 0, 0); }},
      {"ParamMap a 9", [] { BuildParamMap(13, 9, 0, 0, 1); }},
      {"ParamMap c -1", [] { BuildParamMap(13, 0, 0, -1, 1); }},
      {"ParamMap a + b + c = 25", [] { BuildParamMap(13, 8, 8, 9, 1); }},
      {"AllocTableSlot 257 MiB", [] { AllocTableSlot(13, (257ull << 20)); }},
  };
  for (const Refused& r : refused) {
    r.run();
    const TableSlotView now = TableSlotAt(13);
    // The same address and size show that a request is checked before the old block is given up.
    // The entry read after the loop shows that the contents survived too.
    EXPECT_EQ(now.data, before.data) << r.what;
    EXPECT_EQ(now.size, 12u) << r.what;
  }
  EXPECT_EQ(Entry(13, 2), 0x123456u);
  // Bad slot numbers change nothing anywhere.
  for (int32_t slot : {-1, 32}) {
    EXPECT_EQ(AllocPalette(slot, 1), nullptr);
    EXPECT_EQ(AllocPDiv16(slot, 1, 1), nullptr);
    EXPECT_EQ(BuildParamMap(slot, 1, 1, 1, 1), nullptr);
    FillPDiv16(slot, 0, wide);
    FreeTableSlot(slot);
  }
  // Each field may reach 8.
  ASSERT_NE(BuildParamMap(14, 8, 0, 0, 1), nullptr);
  // Eight bits in one field make 256 entries of 8 bytes, 2048 in all.
  EXPECT_EQ(TableSlotAt(14).size, 8u << 8);
  ASSERT_NE(BuildParamMap(14, 0, 0, 8, 1), nullptr);
  EXPECT_EQ(TableSlotAt(14).size, 8u << 8);
}

// Counts, offsets and line ranges near the 32-bit limits must be clipped to what exists before any
// sum or loop uses them. Several of these commands have no expectation of their own: for them, the
// check is that the frame ends and leaves the rest alone.
TEST_F(TableSlots, HostileOperandsThroughAScript) {
  StartMain(
      ":main\n"
      "PalAlloc 0, 4\n"
      "PalSet 0, 3, 0x00112233, 0, 0\n"
      "PalGet 0, 0, 0x7FFFFFFF, 4998\n"
      "PalGet 0, -2, 4, 100\n"
      "PalGet 0, 0x7FFFFFFF, 0x7FFFFFFF, 110\n"
      "PalGet 0, 0, 4, -0x7FFFFFFF\n"
      "PalSet 0, 0x7FFFFFFF, 1, 0, 0\n"
      "PalSet -1, 0, 1, 0, 0\n"
      "PalAlloc 32, 4\n"
      "PalAlloc 0, -3\n"
      "LTblAlloc 1, 2\n"
      "LTblSet 1, 0x7FFFFFFF, 0\n"
      "LTblSet2 1, 1, 0x7FFFFFFF, 3, 9\n"
      "LTblSet2 1, 0x7FFFFFFF, 0x7FFFFFFF, 0, 9\n"
      "LTblSet2 1, 0, 2, 8, 9\n"
      "PDiv16Alloc 2, 2, 2\n"
      "PDiv16Get 2, 0x7FFFFFFF, 0, 120, 121\n"
      "PDiv16Get 2, 1, 1, 5000, 122\n"
      "PDiv16Alloc 2, 70000, 1\n"
      "RstExAlloc 3, 2\n"
      "RstExGet 3, 0x7FFFFFFF, 130, 131, 132\n"
      "RstExAuto 3, 0x10, -0x7FFFFFFF, 0x7FFFFFFF, 1, 2\n"
      "RstExAuto 3, 0x31, 0, 2, 1, 1, 1, 0, 3\n"
      "AxisMapCtrl 0, 4, 0, 5, 1, 1\n"
      "PrmMapCtrl 0, 5, 1, 9, 1, 1\n"
      "Wait 100\n");
  for (int r = 100; r < 140; ++r) RegSetInt(r, -7);
  Frame();
  EXPECT_EQ(RegGetInt(4998), 0);
  EXPECT_EQ(RegGetInt(4999), 0);
  EXPECT_EQ(RegGetInt(100), -7);  // entries -2, -1 do not exist
  EXPECT_EQ(RegGetInt(101), -7);
  // Clipping keeps the pairing of entry and register: entry 0 goes to 100 + 2, not to the first
  // register of the group.
  EXPECT_EQ(RegGetInt(102), 0);
  EXPECT_EQ(RegGetInt(103), 0);
  // Register 122 is the exception because the two outputs of PDiv16Get are checked one by one:
  // 5000 is no register and is skipped, while the second value is still written.
  for (int r = 104; r < 140; ++r) EXPECT_EQ(RegGetInt(r), r == 122 ? 0 : -7) << r;
  EXPECT_EQ(Entry(0, 3), 0x00112233u);
  EXPECT_EQ(TableSlotAt(0).size, 16u);
  // Only value 3 of row 1 was set, by the command whose count runs past the table. Value index 8
  // is outside 0 to 7, so row 0 stays zero.
  EXPECT_EQ(Row(1, 1), (std::vector<int32_t>{0, 0, 0, 9, 0, 0, 0, 0}));
  EXPECT_EQ(Row(1, 0), (std::vector<int32_t>(8, 0)));
  // The 2 x 2 grid of 4 + 4 x 4 bytes is still there, as the later request for a width of 70000
  // was refused.
  EXPECT_EQ(TableSlotAt(2).size, 20u);
  EXPECT_EQ(TableSlotAt(4).data, nullptr);
  EXPECT_EQ(TableSlotAt(5).data, nullptr);
}

TEST_F(TableSlots, MapCommandsThroughAScript) {
  StartMain(
      ":main\n"
      "PDiv16Alloc 0, 3, 2\n"
      "PDiv16Set 0, 1, 1, 16, 0, 0, 16384, 100\n"
      "PDiv16Set 0, 2, 0, 0, -3, 4, 0, 0\n"
      "PDiv16Get 0, 1, 1, 100, 101\n"
      "PDiv16Get 0, 2, 0, 102, -1\n"
      "PDiv16Auto 0, 0, 0, 0, 16384, 200\n"
      "PDiv16Get 0, 0, 0, 103, 104\n"
      "@200 = 11\n@201 = 0x12345\n@202 = -9\n"
      "RstExAlloc 1, 4\n"
      "RstExSet 1, 2, 200, 201, 202\n"
      "RstExGet 1, 2, 110, 111, 112\n"
      "RstExAlloc 1, 4, 0\n"
      "RstExGet 1, 2, 113, -1, -1\n"
      "RstExAlloc 1, 4\n"
      "RstExGet 1, 2, 114, -1, -1\n"
      "RstExSet 1, 0, 200, 200, 200\n"
      "RstExAuto 1, 0x00FF10, 0, 4, 0, 400\n"
      "RstExGet 1, 3, 115, 116, 117\n"
      "AxisMapCtrl 0, 2, 3, 3, 8, 4\n"
      "AxisMapCtrl 0x110, 2, 2, 0, 5, 300\n"
      "PrmMapCtrl 0, 3, 1, 1, 1, 1\n"
      "PrmMapCtrl 7, 3\n"
      "PrmMapCtrl 255, 4\n"
      "RstExFree 1\nPDiv16Free 9\n"
      "Wait 100\n");
  // Each result is copied to its own register before a later command overwrites the table, so one
  // frame can check several states of the same slot. A register number of -1 leaves that output
  // out.
  Frame();
  EXPECT_EQ(RegGetInt(100), 0);
  EXPECT_EQ(RegGetInt(101), 100);
  EXPECT_EQ(RegGetInt(102), -3);
  EXPECT_EQ(RegGetInt(103), 0);
  EXPECT_EQ(RegGetInt(104), 200);
  EXPECT_EQ(RegGetInt(110), 11);
  // Table values are 16 bits wide, so 0x12345 keeps only 0x2345.
  EXPECT_EQ(RegGetInt(111), 0x2345);
  EXPECT_EQ(RegGetInt(112), -9);
  EXPECT_EQ(RegGetInt(113), 11);  // realloc 0 with the same size keeps the values
  // Without the trailing 0, an allocation of the same size clears the lines.
  EXPECT_EQ(RegGetInt(114), 0);
  EXPECT_EQ(RegGetInt(115), 300);
  EXPECT_EQ(RegGetInt(116), 0);
  EXPECT_EQ(RegGetInt(117), 0);
  EXPECT_EQ(TableSlotAt(1).data, nullptr);
  EXPECT_EQ(TableSlotAt(2).size, 20u + 4 * (9 + 8 + 4));
  // The command with first operand 7 did not disturb the map of eight entries built just before
  // it.
  EXPECT_EQ(TableSlotAt(3).size, 64u);
}

}  // namespace
}  // namespace kv::objtest
