// The page map (the "PageInfo" resource or the scan of the registered
// scripts) and the page-log commands.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/modules.h"
#include "script/script.h"

namespace fs = std::filesystem;

namespace kv::progtest {
namespace {

using PageMap = ProgressTest;

std::vector<uint8_t> PageInfoBytes(size_t size) {
  std::vector<uint8_t> b(size, 0);
  auto put = [&](size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
  };
  put(8 + 4 * 12, 5);                 // page 12 in the file of stored key 5
  put(128008 + 4 * 12, 0x40);         // at code offset 0x40
  put(256008 + 4 * 12, 0x3001);       // with these flags
  return b;
}

TEST_F(PageMap, PageInfoOfTheRightSizeIsTakenElseTheScriptsAreScanned) {
  AddScript("story", ":entry\nIPageStart 7, 0x100\nIPageStart 9\nIPageStart 7, 3\nReturn\n");
  StartMain(":main\nIFileSet 4, \"story.gks\"\nIFileSet 8, \"pic.bmp\"\nIPageInit\nWait 100\n");
  fs::create_directories(Game() / "ScrBin");
  WriteBytes(Game() / "ScrBin" / "PageInfo.ipt", PageInfoBytes(kPageInfoSize));
  Frame();
  EXPECT_EQ(PageFileKeyOf(12), 5u);
  EXPECT_EQ(PageMapCodeOffsets[12], 0x40u);
  EXPECT_EQ(PageFlagsOf(12), 0x3001u);
  EXPECT_EQ(PageFileKeyOf(7), 0u);

  WriteBytes(Game() / "ScrBin" / "PageInfo.ipt", PageInfoBytes(kPageInfoSize - 1));
  ASSERT_EQ(BuildPageMap(), 1);
  EXPECT_EQ(PageFileKeyOf(12), 0u);  // cleared: the file of 384007 bytes is not used
  EXPECT_EQ(PageFileKeyOf(7), 5u);
  EXPECT_EQ(PageFlagsOf(7), 3u);  // the later statement wins
  EXPECT_EQ(PageFileKeyOf(9), 5u);
  EXPECT_EQ(PageFlagsOf(9), 0u);
  EXPECT_EQ(FindScriptModule(-1, "story.gks"), 0);  // loaded for the scan only

  const int32_t module = LoadScriptModule(-1, "story.gks");
  ASSERT_NE(module, 0);
  uint32_t flags = 0;
  // Each position is the statement's first operand cell.
  const CodeCell* seven = CodeCellAt(module, PageCodePosition(7, &flags));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(seven[0].value, 7u);
  EXPECT_EQ(seven[1].value, 3u);
  EXPECT_EQ(seven[2].kind, FindKeyword("IPageStart"));
  const CodeCell* nine = CodeCellAt(module, PageCodePosition(9, nullptr));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine[0].value, 9u);
  EXPECT_EQ(nine[1].kind, FindKeyword("IPageStart"));
  EXPECT_EQ(PageCodePosition(32000, &flags), 0u);
  EXPECT_EQ(flags, 0u);
}

using PageLogCommands = ProgressTest;

void Log(std::initializer_list<uint32_t> ids) {
  PageLog.count = 0;
  for (uint32_t id : ids) {
    PageLog.markers[PageLog.count] = kNoChoice;
    PageLog.ids[PageLog.count++] = id;
  }
}

TEST_F(PageLogCommands, HistoryReadsCountAndEntries) {
  StartMain(
      ":main\nIHistCntGet 200\nIHistGet 1, 201, 202\nIHistGet 2, 203, 204\n"
      "@205 = 77\n@206 = 77\nIHistGet -1, 205, 206\nIHistReset\nIHistCntGet 207\nWait 100\n");
  Log({10, (3u << 28) | 12, 11});
  PageMapFlags[12] = 0x100;
  PageMapFlags[11] = 0x2;
  Frame();
  EXPECT_EQ(RegGetInt(200), 3);
  EXPECT_EQ(RegGetInt(201), 12);
  EXPECT_EQ(RegGetInt(202), 0x3100);
  EXPECT_EQ(RegGetInt(203), 11);
  EXPECT_EQ(RegGetInt(204), 2);
  EXPECT_EQ(RegGetInt(205), 0);  // outside the log: read as nothing
  EXPECT_EQ(RegGetInt(206), 0);
  EXPECT_EQ(RegGetInt(207), 0);
  EXPECT_EQ(PageLogCursor, -1);
  EXPECT_EQ(RedisplayPageIndex, 0);
}

TEST_F(PageLogCommands, RewindCutsTheLogAtThePageOfThisFile) {
  StartMain(":main\nIFileSet 4, \"system.gks\"\nIHistRewind 13\nWait 1\nIHistRewind 99\nWait 1\nIHistRewind 11\nWait 100\n");
  Log({12, (2u << 28) | 13, 14, 11});
  PageMapFileKeys[11] = 9;  // another file's page 11
  for (uint32_t p : {12u, 13u, 14u}) PageMapFileKeys[p] = 5;
  Frame();
  EXPECT_EQ(CurrentPageId, (2u << 28) | 13);
  EXPECT_EQ(PageLog.count, 1u);
  EXPECT_GT(PageCodeOffset, 0u);
  Frame();
  EXPECT_EQ(CurrentPageId, 99u);  // not logged: the bare number, the log unchanged
  EXPECT_EQ(PageLog.count, 1u);
  Log({12, 11});
  Frame();
  EXPECT_EQ(CurrentPageId, 11u);
  EXPECT_EQ(PageLog.count, 2u);
}

// The main thread re-displays; an object thread asking gets 0. Each
// thread is stepped as the dispatcher does (the main thread's waits are
// guarded while it re-displays, so a frame would run it on).
TEST_F(PageLogCommands, HistChkAnswersOnlyTheRedisplayThread) {
  StartMain(":main\nWait 100\n:objcheck\nIHistChk 301\nWait 100\n:maincheck\nIHistChk 300\n");
  const int32_t module = ObjectTable[kMainThreadId]->Module;
  RegSetInt(301, 7);
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = ObjectTable[kMainThreadId];
  uint32_t status = 0;
  CurrentThreadId = 3;
  CurrentThread = AllocObject(3);
  CurrentModule = module;
  StepThread(FindLabel(module, "objcheck", 0), &status);
  EXPECT_EQ(RegGetInt(301), 0);
  CurrentThreadId = kMainThreadId;
  CurrentThread = ObjectTable[kMainThreadId];
  CurrentModule = module;
  StepThread(FindLabel(module, "maincheck", 0), &status);
  EXPECT_EQ(RegGetInt(300), 1);
  EngineStateWord &= ~kStateRedisplay;
  RedisplayThread = nullptr;
}

}  // namespace
}  // namespace kv::progtest
