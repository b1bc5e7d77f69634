// Data tables: allocation, the text loader with its fixtures, the word
// copies and the shape fill, through FreeDBCtrl where the handler matters.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "events/data_tables.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "platform/platform.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

// Writes small text tables under Dat, loads them into numbered slots and compares the raw bytes of
// each slot with hand-worked values. A test either calls the allocator and loader directly,
// through Load and AllocDataTable, or passes script lines to Run and reads the results from
// registers. Both ways end in the same global slots, so the fixture empties them before and after
// each test. HeaderWord, IntAt and FloatAt read a slot back without changing it.
class DataTables : public ObjectsEngineTest {
 protected:
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    RegisterDataTableHandlers();
    ResetTableSlots();
  }
  void TearDown() override {
    ResetTableSlots();
    ObjectsEngineTest::TearDown();
  }
  // The name carries its extension here, while Load is given the bare name. Binary mode keeps CR
  // LF and LF as written, which the line break tests depend on. The temporary stream closes at the
  // end of the statement, so the file is complete before a load.
  void Write(const std::string& name, const std::string& text) {
    const std::filesystem::path dir = std::filesystem::path(platform::ProgramFolderUtf8()) / "Dat";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Old modules are freed first, so a test can call Run several times. One Frame has to carry the
  // body as far as the closing Wait, because callers read registers and slots straight afterwards.
  void Run(const std::string& body) {
    FreeAllScriptModules();
    StartMain(":main\n" + body + "Wait 100\n");
    Frame();
  }
  // As the tests use it, word 0 is the caller's tag, word 1 the record size in bytes, word 2 the
  // number of dimensions, and the extents follow from word 3. A missing or too short table gives
  // 0, so an expected 0 would not prove that the word exists.
  static uint32_t HeaderWord(int32_t slot, int k) {
    const TableSlotView v = TableSlotAt(slot);
    uint32_t w = 0;
    if (v.data && v.size >= 4u * (k + 1)) std::memcpy(&w, v.data + 4 * k, 4);
    return w;
  }
  // The word offset counts from the start of the record and is not checked against its size. An
  // index outside the table gives 0.
  static int32_t IntAt(int32_t slot, std::vector<int32_t> idx, int word) {
    const uint8_t* rec = DataTableElement(slot, idx.data());
    int32_t v = 0;
    if (rec) std::memcpy(&v, rec + 4 * word, 4);
    return v;
  }
  static float FloatAt(int32_t slot, std::vector<int32_t> idx, int word) {
    const uint8_t* rec = DataTableElement(slot, idx.data());
    float v = 0;
    if (rec) std::memcpy(&v, rec + 4 * word, 4);
    return v;
  }
  // The tag 7 marks tables made by the loader, which tells them from those a test allocates with
  // another tag. The loader writes the extent it worked out into dims, and that copy is kept even
  // when the load fails.
  int32_t Load(int32_t slot, const char* name, const char* format, std::vector<int32_t> dims) {
    uint8_t* b = DbTableLoad(slot, name, 7, format, static_cast<int32_t>(dims.size()), dims.data());
    last_dims_ = dims;
    return b ? 1 : 0;
  }
  std::vector<int32_t> last_dims_;
};

TEST_F(DataTables, RecordOfIntegerFloatAndString) {
  Write("t1.txt", "// id, speed, tag\n12, 2.5, \"ab\\\"cdefgh\"\n-3, 1e2, bare\\,x\n");
  ASSERT_EQ(Load(3, "t1", "%d %f %8s", {0}), 1);
  EXPECT_EQ(HeaderWord(3, 0), 7u);
  // Integer 4 bytes, float 4 and text 8 make 16.
  EXPECT_EQ(HeaderWord(3, 1), 16u);  // 4 words
  EXPECT_EQ(HeaderWord(3, 2), 1u);
  EXPECT_EQ(HeaderWord(3, 3), 2u);   // two rows
  EXPECT_EQ(last_dims_[0], 2);
  EXPECT_EQ(IntAt(3, {0}, 0), 12);
  EXPECT_EQ(FloatAt(3, {0}, 1), 2.5f);
  const uint8_t* rec = DataTableElement(3, std::vector<int32_t>{0}.data());
  ASSERT_NE(rec, nullptr);
  // Comparing all 8 bytes includes the terminator: the 9 characters of ab"cdefgh are cut to 7 and
  // a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 8), 8), std::string("ab\"cdef\0", 8));
  rec = DataTableElement(3, std::vector<int32_t>{1}.data());
  EXPECT_EQ(IntAt(3, {1}, 0), -3);
  EXPECT_EQ(FloatAt(3, {1}, 1), 100.0f);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 8), "bare,x");
  EXPECT_EQ(DataTableElement(3, std::vector<int32_t>{2}.data()), nullptr);
  EXPECT_EQ(DataTableElement(3, std::vector<int32_t>{-1}.data()), nullptr);
}

// A backslash takes a line break into the text (CR LF as one), quoted or
// bare, and the row goes on after it.
TEST_F(DataTables, BackslashTakesTheLineBreakIntoTheText) {
  for (const char* lb : {"\r\n", "\n", "\r"})
    for (bool quoted : {true, false}) {
      const std::string q = quoted ? "\"" : "";
      const std::string eol = lb;
      SCOPED_TRACE(std::string(quoted ? "quoted " : "bare ") + (eol == "\r\n" ? "CR LF" : eol == "\n" ? "LF" : "CR"));
      Write("wrap.txt", "1, 1.5, " + q + "a" + q + ", 7" + eol + "2, 2.5, " + q + "x\\" + eol + "y" + q + ", 8" +
                            eol + "3, 3.5, " + q + "z" + q + ", 9" + eol);
      ASSERT_EQ(Load(6, "wrap", "%d %f %8s %d", {0}), 1);
      ASSERT_EQ(last_dims_[0], 3);
      const int32_t ids[3] = {1, 2, 3}, lasts[3] = {7, 8, 9};
      for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(IntAt(6, {r}, 0), ids[r]) << r;
        // The text fills words 2 and 3, so the last column is word 4. Its value in row 1 shows
        // that parsing resumed after the break.
        EXPECT_EQ(IntAt(6, {r}, 4), lasts[r]) << r;
      }
      const uint8_t* rec = DataTableElement(6, std::vector<int32_t>{1}.data());
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(reinterpret_cast<const char*>(rec + 8), "x" + eol + "y");
    }
}

TEST_F(DataTables, CopiesCompletionAndTheFirstRowOverLines) {
  // A star takes the value of the same column in the row above, here the 1.
  Write("t2.txt", "1, 2.5\n*, 3\n");
  ASSERT_EQ(Load(0, "t2", "%d%f", {0}), 1);
  EXPECT_EQ(IntAt(0, {1}, 0), 1);
  EXPECT_EQ(FloatAt(0, {1}, 1), 3.0f);
  // The first row runs on over line ends until all its fields are filled, so 3 belongs to it. A
  // later short row ends with its line and takes the rest from the row before: 7 becomes 7, 2, 3.
  Write("t3.txt", "1, 2\n 3\n7\n\n// only a comment\n8, 9, 10\n");
  ASSERT_EQ(Load(1, "t3", "%d,%d,%d", {0}), 1);
  ASSERT_EQ(last_dims_[0], 3);
  const int32_t want[3][3] = {{1, 2, 3}, {7, 2, 3}, {8, 9, 10}};
  for (int r = 0; r < 3; ++r)
    for (int f = 0; f < 3; ++f) EXPECT_EQ(IntAt(1, {r}, f), want[r][f]) << r << " " << f;
  // A '*' in the first row leaves the field 0; a width before 'd' drops the column.
  Write("t4.txt", "*, 5\n");
  ASSERT_EQ(Load(2, "t4", "%d %3d %d", {0}), 1);
  EXPECT_EQ(HeaderWord(2, 1), 8u);
  // The 5 lands in the second kept field, so the dropped column uses up no value of the text.
  EXPECT_EQ(IntAt(2, {0}, 0), 0);
  EXPECT_EQ(IntAt(2, {0}, 1), 5);
}

TEST_F(DataTables, RowsPadToWholeStepsOfTheLastDimension) {
  std::string text;
  for (int i = 1; i <= 10; ++i) text += std::to_string(i) + "\n";
  Write("t5.txt", text);
  ASSERT_EQ(Load(4, "t5", "%d", {4, 0}), 1);
  // Ten rows in steps of 4 need 3 steps, so the table holds 12 records.
  EXPECT_EQ(last_dims_[1], 3);
  EXPECT_EQ(HeaderWord(4, 4), 3u);
  // The first index varies fastest: {1, 2} is record 1 + 4 x 2 = 9.
  EXPECT_EQ(IntAt(4, {1, 2}, 0), 10);  // row 9
  EXPECT_EQ(IntAt(4, {2, 2}, 0), 10);  // row 10 copies row 9
  EXPECT_EQ(IntAt(4, {3, 2}, 0), 10);
  EXPECT_EQ(IntAt(4, {3, 1}, 0), 8);
  // A step no table can hold is refused before its rows are made (it made
  // 200 million copies of the last row first).
  ASSERT_EQ(Load(4, "t5", "%d", {200000000, 0}), 0);
  EXPECT_EQ(HeaderWord(4, 4), 3u);  // the table loaded before is kept
}

TEST_F(DataTables, EmptyMissingAndForeignFilesLoadNothing) {
  // Tag 1 identifies this table, so a later header word 0 of 1 means that no load replaced it.
  ASSERT_NE(AllocDataTable(5, 1, 4, 0, nullptr), nullptr);
  Write("empty.txt", "// nothing\n\n   \n");
  EXPECT_EQ(Load(5, "empty", "%d", {0}), 0);
  EXPECT_EQ(TableSlotAt(5).data, nullptr);  // no table
  ASSERT_NE(AllocDataTable(5, 1, 4, 0, nullptr), nullptr);
  EXPECT_EQ(Load(5, "missing", "%d", {0}), 0);
  EXPECT_NE(TableSlotAt(5).data, nullptr);  // kept
  Write("letters.txt", "1\n2\nabc\n");
  // One bad row refuses the whole file, although the two rows before it are good.
  EXPECT_EQ(Load(5, "letters", "%d", {0}), 0);
  EXPECT_EQ(HeaderWord(5, 0), 1u);  // kept what it held
  // The explicit length 6 is needed because the text contains a zero byte.
  Write("nul.txt", std::string("1\n\0\n2\n", 6));
  EXPECT_EQ(Load(5, "nul", "%d", {0}), 0);
  EXPECT_EQ(HeaderWord(5, 0), 1u);
  // Over-limit calls.
  EXPECT_EQ(Load(5, std::string(300, 'n').c_str(), "%d", {0}), 0);
  EXPECT_EQ(Load(5, "t5", std::string(5000, 'x').c_str(), {0}), 0);
  std::string many;
  for (int i = 0; i < 1025; ++i) many += "%d";
  Write("one.txt", "1\n");
  // The file exists, so a missing file cannot explain why 1025 fields are refused.
  EXPECT_EQ(Load(5, "one", many.c_str(), {0}), 0);
  EXPECT_EQ(HeaderWord(5, 0), 1u);
}

TEST_F(DataTables, AllocationSizesIn64Bits) {
  // The record count is 2^32, which wraps to 0 in 32 bits and would pass for a tiny table.
  const int32_t big[2] = {65536, 65536};
  EXPECT_EQ(AllocDataTable(6, 0, 4, 2, big), nullptr);  // 16 GiB: refused, slot empty
  EXPECT_EQ(TableSlotAt(6).data, nullptr);
  const int32_t negative[1] = {-1};
  // A valid table goes in first, so the empty slot below shows that a refused allocation also
  // drops the old table.
  ASSERT_NE(AllocDataTable(6, 0, 4, 0, nullptr), nullptr);
  EXPECT_EQ(AllocDataTable(6, 0, 4, 1, negative), nullptr);
  EXPECT_EQ(TableSlotAt(6).data, nullptr);
  EXPECT_EQ(AllocDataTable(6, 0, -4, 0, nullptr), nullptr);
  const int32_t dims[2] = {3, 2};
  ASSERT_NE(AllocDataTable(6, 9, 5, 2, dims), nullptr);
  EXPECT_EQ(HeaderWord(6, 1), 8u);  // rounded up to words
  // 12 fixed header bytes, 4 for each of two extents, then 6 records of 8 bytes: 68.
  EXPECT_EQ(TableSlotAt(6).size, 12u + 8u + 8u * 6u);
}

TEST_F(DataTables, FreeDBCtrlCopiesWordsAndWritesResults) {
  Run("FreeDBCtrl 100, 2, 0, 1, 12, 2, 2, 3\n"       // 3-word records, 2 x 3
      "@200 = 11\n@201 = 22\n@202 = 33\n@203 = 44\n"
      "FreeDBCtrl 101, 2, 0x101, 200, 0, 5, 1, 2\n"  // 5 asked, 3 copied
      "FreeDBCtrl 102, 2, 0x100, 300, 1, 3, 1, 2\n"
      "FreeDBCtrl 103, 2, 0x100, 400, 0, 3, 2, 0\n"  // index out of range
      "FreeDBCtrl 104, 2, 0x100, 4998, 0, 3, 1, 2\n"
      "FreeDBCtrl -1, 2, 0x101, 200, 0, 1, 0, 0\n"
      "FreeDBCtrl 105, 9, 0x100, 400, 0, 3\n"        // no table
      "FreeDBCtrl 106, 9, 0x8000, 0, 0, 4, 0, 0\n"
      "FreeDBCtrl 107, 2, 0xffff\n");
  EXPECT_EQ(RegGetInt(100), 6);
  EXPECT_EQ(RegGetInt(101), 3);
  // Word 1 is the start, so only two of the three words remain.
  EXPECT_EQ(RegGetInt(102), 2);
  EXPECT_EQ(RegGetInt(300), 22);
  EXPECT_EQ(RegGetInt(301), 33);
  EXPECT_EQ(RegGetInt(103), 0);
  // Registers 4998 and 4999 take 11 and 22, and the third word is dropped.
  EXPECT_EQ(RegGetInt(104), 2);  // stops at register 5000
  EXPECT_EQ(RegGetInt(4999), 22);
  EXPECT_EQ(RegGetInt(105), 0);
  EXPECT_EQ(RegGetInt(106), -1);
  // Mode 0xffff frees the table, as the last check shows, and still returns -1.
  EXPECT_EQ(RegGetInt(107), -1);
  EXPECT_EQ(TableSlotAt(2).data, nullptr);
}

TEST_F(DataTables, ShapeFillModesWithinTheTable) {
  MakeFilledSurface(10, 40, 20, 0xFF000000u);
  Run("CMake 7, 10, 0, 0, 40, 20, 0, 0, 0, 0\n");
  ASSERT_NE(Obj(7), nullptr);
  // With the origin at 10, 5 in a 40 x 20 picture, the reaches to the four sides are 10, 30, 5 and
  // 15.
  Obj(7)->OriginX = 10;
  Obj(7)->OriginY = 5;
  // Reads the first float of an 8-byte record. The slot must hold a table, since the pointer is
  // not checked.
  auto value = [](int32_t slot, int record) {
    float v = 0;
    const TableSlotView t = TableSlotAt(slot);
    std::memcpy(&v, t.data + 16 + 8 * record, 4);  // one dimension: 16 header bytes
    return v;
  };
  const int32_t dims[1] = {8};
  ASSERT_NE(AllocDataTable(1, 0, 8, 1, dims), nullptr);
  // Other modes: one value; p = 50 gives 0.5, the largest reach (30) caps at 12 / 30.
  Run("FreeDBCtrl -1, 1, 0x8000, 0, 0, 8, 7, 50, 1, 12\n");
  for (int j = 0; j < 8; ++j) EXPECT_FLOAT_EQ(value(1, j), 0.4f) << j;
  Run("FreeDBCtrl -1, 1, 0x8000, 0, 0, 8, 7, 10, 3, 100\n");  // smallest reach 5: 0.1 x 5 < 3
  EXPECT_FLOAT_EQ(value(1, 0), 0.6f);
  // Mode 0x10, q = 2, r = 1: the ends bend, the middle is p/100.
  Run("FreeDBCtrl -1, 1, 0x8000, 0x10, 0, 8, 7, 100, 1\n");
  // k is about 0.4142, so record 0 is k itself and record 1, where the sine is 1, reaches 1.
  const float k = 1.0f / (1.0f + 1.4142135f);
  EXPECT_FLOAT_EQ(value(1, 0), 1.0f * ((1.0f - k) * std::sin(0.0f) + k));
  EXPECT_FLOAT_EQ(value(1, 1), 1.0f * ((1.0f - k) * std::sin(1.0f * 1.5707964f / 1.0f) + k));
  // Mode 0x20, q = 2.
  Run("FreeDBCtrl -1, 1, 0x8000, 0x20, 0, 8, 7, 0, 100\n");
  // t1 is a quarter of pi, so right is the root of 2 and the expected value is 2 x 1.4142 - 1,
  // about 1.828.
  const float t1 = 1.0f * 1.5707964f / 2.0f;
  const float right = static_cast<float>(std::cos(t1 - 0.7853982f) * 1.0f * 1.4142135f);
  EXPECT_FLOAT_EQ(value(1, 1), (1.0f + 1.0f * 0.5f * (1.0f - std::cos(4.0f * t1))) * right - 1.0f);
  EXPECT_FLOAT_EQ(value(1, 4), value(1, 0));
  // Records past the table are not written: 8 records, start 6, count 16.
  Run("FreeDBCtrl -1, 1, 0x8000, 0, 6, 16, 7, 100, 0, 1000\n");
  EXPECT_FLOAT_EQ(value(1, 7), 1.0f);
  EXPECT_EQ(TableSlotAt(1).size, 16u + 64u);
  // A missing object writes nothing.
  const float before = value(1, 0);
  Run("FreeDBCtrl -1, 1, 0x8000, 0, 0, 8, 99, 300, 0, 1000\n");
  EXPECT_EQ(value(1, 0), before);
}

TEST_F(DataTables, HundredThousandRowsGrowLinearly) {
  std::string text;
  // The longest row, such as 99999,1 with its line feed, is 8 bytes.
  text.reserve(100000 * 8);
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ",1\n";
  Write("big.txt", text);
  ASSERT_EQ(Load(8, "big", "%d %d", {0}), 1);
  EXPECT_EQ(last_dims_[0], 100000);
  // Each row holds its own number, so the last one shows that no row was lost or doubled.
  EXPECT_EQ(IntAt(8, {99999}, 0), 99999);
}

}  // namespace
}  // namespace kv::objtest
