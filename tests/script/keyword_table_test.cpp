/*
 * Pins down the keyword table that compiled script images refer to by index. The expected hash and
 * a sample of records are written as literals, so moving, renaming or renumbering a checked record
 * shows up here. Changes to names and numbers are tried on copies, while the last test swaps
 * handlers in the shared table itself and has to put back what it replaces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/keyword_table.h"
#include "script/operators.h"

namespace kv {
namespace {

// Works on a copy, since KeywordTable is shared by the whole process; the nameless record that
// ends the table is left out.
std::vector<KeywordRecord> TableCopy() {
  return std::vector<KeywordRecord>(KeywordTable, KeywordTable + kKeywordCount);
}

TEST(KeywordTable, StampComesFromTheTable) {
  EXPECT_EQ(KeywordTableHash(KeywordTable, kKeywordCount), 1198u);
  // The stamp packs the hash into the high half and the record count into the low half: 1198 is
  // 0x04AE and 423 is 0x01A7.
  EXPECT_EQ(ComputeKeywordStamp(), 0x04AE01A7u);
  EXPECT_EQ(KeywordTable[kKeywordCount].name, nullptr);
}

TEST(KeywordTable, StampReactsToNamesAndNumbersButNotToHandlers) {
  const uint32_t base = KeywordTableHash(KeywordTable, kKeywordCount);
  // One record fewer changes the count in the stamp's low half.
  EXPECT_NE(KeywordTableHash(KeywordTable, kKeywordCount - 1) << 16 | (kKeywordCount - 1),
            base << 16 | kKeywordCount);

  auto table = TableCopy();
  table[200].max_operands += 1;
  EXPECT_NE(KeywordTableHash(table.data(), kKeywordCount), base);

  table = TableCopy();
  table[3].name = ",";
  EXPECT_NE(KeywordTableHash(table.data(), kKeywordCount), base);

  table = TableCopy();
  // Handlers stay out of the hash, so registering one at run time does not change the stamp and
  // images compiled earlier still match.
  table[17].exec = OpAdd;
  table[17].parse = nullptr;
  EXPECT_EQ(KeywordTableHash(table.data(), kKeywordCount), base);
}

TEST(KeywordTable, RecordsAtFixedIndices) {
  struct Case {
    int index;
    const char* name;
    uint32_t flags;
    int32_t special;
    int32_t precedence;
    int32_t min, max;
  } cases[] = {
      {0, "MsgOut", 0x10101, 0, -997, 1, 1},
      {3, ";", 0x10101, 3, -999, 0, 0},
      {8, ";", 0x1, 8, -997, 0, 0},
      {13, "-", 0x1000100, -1, 15, 1, 1},
      {20, "-", 0x100, -1, 11, 1, 1},
      {34, "=", 0x1010100, -1, 1, 1, 1},
      {41, "%AINBOX(", 0x10100, -1, -997, 4, 4},
      {89, "\\x", 0x2010100, -1, -997, 0, 0},
      {102, "DebugS", 0x10100, -1, -997, 1, 3},
      {126, "If2", 0x10101, 12, -997, 2, 2},
      {133, "Break", 0x10101, 19, -997, 1, 1},
      {324, "RegSet", 0x10100, -1, -997, 1, 999},
      {372, "IPageStart", 0x10101, 20, -997, 1, 2},
      {422, "SLGPrmCtrl", 0x10100, -1, -997, 1, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const KeywordRecord& r = KeywordTable[c.index];
    ASSERT_NE(r.name, nullptr);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.special_token, c.special);
    EXPECT_EQ(r.precedence, c.precedence);
    EXPECT_EQ(r.min_operands, c.min);
    EXPECT_EQ(r.max_operands, c.max);
  }
  // Special-token ids 0-20 each name exactly one record.
  int seen[21] = {};
  for (int i = 0; i < kKeywordCount; ++i) {
    int32_t id = KeywordTable[i].special_token;
    if (id >= 0) {
      // The bound has to stop the test before id is used to index seen, which has 21 entries.
      ASSERT_LT(id, 21);
      ++seen[id];
      EXPECT_TRUE(KeywordTable[i].flags & kKwHasSpecialToken) << i;
    }
  }
  for (int id = 0; id < 21; ++id) EXPECT_EQ(seen[id], 1) << id;
}

TEST(KeywordTable, HandlersAndRegistration) {
  for (int i = 6; i <= 9; ++i) EXPECT_EQ(KeywordTable[i].exec, nullptr) << i;
  EXPECT_EQ(KeywordTable[50].exec, KeywordTable[21].exec);  // %BitSHL( is "<<"
  for (int i = 102; i < kKeywordCount; ++i) EXPECT_NE(KeywordTable[i].exec, nullptr) << i;

  // Lookup ignores case: the record is registered below as RegCalc.
  EXPECT_EQ(FindKeyword("regcalc"), 335);
  EXPECT_EQ(FindKeyword("%random("), 39);
  EXPECT_EQ(FindKeyword("NoSuchKeyword"), -1);

  // Saved so that the shared table gets its handler back; otherwise later code in this process
  // would run OpAdd for RegCalc.
  KeywordHandler saved = KeywordTable[335].exec;
  EXPECT_TRUE(SetKeywordHandlerByName("RegCalc", OpAdd));
  EXPECT_EQ(KeywordTable[335].exec, OpAdd);
  SetKeywordHandler(335, saved);
  EXPECT_FALSE(SetKeywordHandlerByName("NoSuchKeyword", OpAdd));
  SetKeywordHandler(7, OpAdd);  // punctuation keeps no handler
  EXPECT_EQ(KeywordTable[7].exec, nullptr);
  SetKeywordHandler(kKeywordCount, OpAdd);  // out of range: ignored
  SetKeywordHandler(-1, OpAdd);
}

}  // namespace
}  // namespace kv
