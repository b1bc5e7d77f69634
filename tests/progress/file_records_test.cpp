// File records: the query table, duplicate keys, register limits, removal
// and the image-key lookup; and the save and keep lists.
#include <gtest/gtest.h>

#include <string>

#include "display/display.h"
#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/script.h"

namespace kv::progtest {
namespace {

using FileRecords = ProgressTest;

// Writes a place directly, so a test can lay out used and free places without the script commands.
// The key is the stored form, where 0 marks a free place. snprintf cuts a long name, and values
// not given keep what the place held.
void Record(int i, uint32_t key, const char* name, std::initializer_list<int32_t> ints) {
  FileRecordTable[i].key = key;
  std::snprintf(FileRecordTable[i].name, sizeof FileRecordTable[i].name, "%s", name);
  int k = 0;
  for (int32_t v : ints) FileRecordTable[i].ints[k++] = v;
}

TEST(FileRecordQuery, MaskTimesValues) {
  ResetProgressServices();
  Record(0, 1, "a.gks", {5, 1});
  Record(1, 2, "b.gks", {7, 2});
  Record(2, 0, "free", {5, 3});  // free places never match
  Record(3, 3, "c.gks", {-2, 4});
  Record(4, 4, "d.gks", {5, 0});
  struct Case {
    uint32_t mask;
    int32_t v0, v1;
    int32_t count, second;  // the count and the index of the second match
  };
  // Each byte of the mask is one kind of test, and the bit within it picks the ints index, so
  // 0x2000000 tests ints[1] as 0x1000000 tests ints[0]. For 0x10000 with 5 the places 0, 1 and 4
  // pass (5, 7, 5) and -2 fails, giving count 3 and second match 1.
  const Case cases[] = {
      {0, 0, 0, 4, 1},
      {0x1, 5, 0, 2, 4},          // ints[0] == 5
      {0x100, 5, 0, 2, 3},        // ints[0] != 5
      {0x10000, 5, 0, 3, 1},      // ints[0] not below 5 (signed)
      {0x10001, 5, 0, 2, 4},      // both
      {0x1000000, 2, 0, 2, 3},    // ints[0] & 2: 7 and -2
      {0x2000000, 0, 4, 1, -1},   // ints[1] & 4
      {0x202, 0, 1, 0, -1},       // ints[1] == 1 and != 1
  };
  for (const Case& c : cases) {
    int32_t v[8] = {c.v0, c.v1};
    EXPECT_EQ(CountFileRecords(c.mask, v), c.count) << std::hex << c.mask;
    EXPECT_EQ(FindNthFileRecord(c.mask, v, 1), c.second) << std::hex << c.mask;
  }
  int32_t none[8] = {};
  // Matches count from 0, and a negative ordinal gives -1 rather than the first match.
  EXPECT_EQ(FindNthFileRecord(0, none, -1), -1);
  EXPECT_EQ(FindNthFileRecord(0, none, 0), 0);
  ResetProgressServices();
}

TEST_F(FileRecords, CommandsSetQueryAndRemove) {
  // Everything up to "Wait 1" runs in the first Frame, the rest in the second. The repeated
  // IFileSet 7 adds a second record instead of changing the first.
  StartMain(
      ":main\n"
      "IFileSet 7, \"pic.BMP\", 5, 1, 2, 3, 4, 5, 6, 7, \"s0\", \"s1\", \"string two\"\n"
      "IFileSet 7, \"again.bmp\", 6\n"
      "IFileSet2 7, 10, 11\n"
      "IFileNum 200, 0x1, 5\n"
      "IFileNum 201, 0x10001, 5, 0, 0, 0, 0, 0, 0, 0\n"
      "IFileVal 4996, 0, 0\n"
      "IFileVal2 210, 0, 0\n"
      "IFileStr 220, 0, 2, 0\n"
      "IFileStr 4998, 0, 2, 0\n"
      "IFileStr 230, 5, 0, 0\n"
      "IFileNum 5000, 0\n"
      "Wait 1\n"
      "IFileReset 7\n"
      "IFileNum 240, 0\n"
      "IFileSet 9, \"next.gks\"\n"
      "IFileVal 250, 0, 0\n"
      "IFileReset -1\n"
      "IFileNum 241, 0\n"
      "Wait 100\n");
  // A marker value: IFileStr 230 asks for match 5, finds none and must leave the register alone.
  RegSetInt(230, 77);
  Frame();
  EXPECT_STREQ(FindFileRecord(8), "pic.BMP");  // the first of the two records
  EXPECT_EQ(FileRecordTable[0].ints2[0], 10);
  EXPECT_EQ(FileRecordTable[0].ints2[1], 11);
  EXPECT_EQ(FileRecordTable[1].ints2[0], 0);
  // The second IFileSet gave one value, and the others come from its own place, not from the first
  // record of key 7.
  EXPECT_EQ(FileRecordTable[1].ints[1], 0);
  EXPECT_EQ(RegGetInt(200), 1);
  EXPECT_EQ(RegGetInt(201), 1);
  EXPECT_EQ(RegGetInt(4996), 5);
  // Of the eight values only four have registers, 4996 to 4999, so the last one written is
  // ints[3].
  EXPECT_EQ(RegGetInt(4999), 3);
  EXPECT_EQ(RegGetInt(210), 10);
  char text[32] = {};
  RegGetString(220, text, sizeof text);
  EXPECT_STREQ(text, "string two");
  EXPECT_EQ(RegGetInt(4998), 2);  // "string two" does not fit below 5000: IFileVal's value stays
  EXPECT_EQ(RegGetInt(230), 77);   // no sixth record
  // A path with a folder finds no record and gives 0. A bare name matches whatever its extension
  // or case.
  EXPECT_EQ(FileKeyOfImagePath("Graph\\pic.png"), 0u);
  EXPECT_EQ(FileKeyOfImagePath("pic.png"), 8u);
  EXPECT_EQ(FileKeyOfImagePath("AGAIN.fbx"), 8u);
  Frame();
  EXPECT_EQ(RegGetInt(240), 0);  // both records of key 7 removed
  // The place keeps its values as the next IFileSet's defaults.
  EXPECT_EQ(RegGetInt(250), 5);
  // IFileSet 9 took the freed place 0 and gave no values, so ints[7] is still the 7 of "pic.BMP".
  EXPECT_EQ(RegGetInt(257), 7);
  EXPECT_STREQ(FileRecordTable[0].name, "");
  EXPECT_EQ(RegGetInt(241), 0);
}

using KeepLists = ProgressTest;

TEST_F(KeepLists, AddRemoveDuplicatesAndFullLists) {
  StartMain(
      ":main\nISurfSet 12\nISurfSet 30\nISurfSet 12\nWait 1\n"
      "ISurfReset 12\nWait 1\n"
      "ISChrSet 1\nISChrSet 2\nISChrSet 3\nISChrSet 4\nISChrSet 5\nISChrSet 6\nISChrSet 7\nISChrSet 8\n"
      "ISChrSet 9\nISChrSet 10\nISChrSet 11\nISChrSet 12\nISChrSet 13\nISChrSet 14\nISChrSet 15\nISChrSet 16\n"
      "ISChrSet 17\nIChrSet 40\nIChrSet 41\nISSurfSet 50\nWait 1\n"
      "ISChrReset -1\nIChrReset 41\nISSurfReset -1\nISurfReset -1\nWait 100\n");
  Frame();
  // Numbers are stored plus one, so that 0 can mean an empty place. A repeated surface gets a
  // place of its own.
  EXPECT_EQ(SaveSurfaceList[0], 13u);
  EXPECT_EQ(SaveSurfaceList[1], 31u);
  EXPECT_EQ(SaveSurfaceList[2], 13u);
  EXPECT_EQ(SaveSurfaceCount, 3);
  // Loads of surface 12 go to its first place.
  EXPECT_EQ(RecipeIndexOf(12), 0);
  // Gives the two places of surface 12 recipe data, so that the reset's clearing can be seen.
  RecipeCounts[0] = 2;
  RecipeCounts[2] = 1;
  RecipeKeys[0] = RecipeKeys[8] = 5;
  RecipeEntries[0].values[3] = 7;
  Frame();
  // One ISurfReset removes both copies. The places are zeroed where they are, and surface 30 does
  // not move up.
  EXPECT_EQ(SaveSurfaceList[0], 0u);
  EXPECT_EQ(SaveSurfaceList[2], 0u);
  EXPECT_EQ(SaveSurfaceCount, 1);
  for (int place : {0, 2}) {
    EXPECT_EQ(RecipeCounts[place], 0u);
    EXPECT_EQ(RecipeKeys[place * kRecipeOpsPerSurface], 0u);
    const RecipeEntry& e = RecipeEntries[place * kRecipeOpsPerSurface];
    // An empty recipe entry is not all zeros: values[3] rests at 0xFFFFFF.
    EXPECT_EQ(e.values[3], 0xFFFFFFu);
    EXPECT_EQ(e.values[0] | e.values[1] | e.values[2] | e.values[4] | e.values[5], 0u);
  }
  Frame();
  EXPECT_EQ(KeepObjectCount, 16);  // the 17th did not fit
  // This is object 16 stored plus one; object 17 would have been 18.
  EXPECT_EQ(KeepObjectList[15], 17u);
  EXPECT_EQ(SaveObjectCount, 2);
  EXPECT_EQ(KeepSurfaceList[0], 51u);
  EXPECT_EQ(SaveSurfaceList[0], 0u);
  Frame();
  EXPECT_EQ(KeepObjectCount, 0);
  EXPECT_EQ(KeepObjectList[0], 0u);
  EXPECT_EQ(SaveObjectCount, 1);
  // Object 40 stored plus one: IChrReset 41 took out only object 41.
  EXPECT_EQ(SaveObjectList[0], 41u);
  EXPECT_EQ(KeepSurfaceCount, 0);
  EXPECT_EQ(SaveSurfaceCount, 0);
  EXPECT_EQ(SaveSurfaceList[1], 0u);
}

}  // namespace
}  // namespace kv::progtest
