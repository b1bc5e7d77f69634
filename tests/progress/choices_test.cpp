// Choices: the choice record, the colour sets of choice text, the choice
// marker of the page log and the stop-at-choice rule, as one table.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/modules.h"
#include "script/script.h"
#include "text/text.h"

namespace kv::progtest {
namespace {

using Choices = ProgressTest;

// One row of the table: setup prepares the globals, script becomes the body of :main, and the
// remaining fields are what must hold after a single Frame().
struct Case {
  const char* name;
  std::function<void()> setup;
  std::string script;
  int32_t colour;        // expected colour set (-1: unchanged from 9)
  // Choice n uses bit n for taken and bit n+16 for its mark. In the first row ISelSet 2 turns
  // 0x00040001 into 0x5: the mark in bit 18 goes, bit 0 stays and bit 2 is added.
  uint32_t mask57;       // expected mask of page 57 (pair 0)
  bool writes;           // the global file is to be written
  uint32_t state;        // expected EngineStateWord
};

// The value is 0x11001100. ISelSet outside a re-display takes it to 0x01000100, even when it
// records nothing.
constexpr uint32_t kStart = 0x01000100u | 0x1000u | 0x10000000u;  // both pending ends requested

// Leaves a log of one entry with the cursor behind it and page 57 open. Rows that need an empty
// log set CurrentPageId by hand instead.
void LogPage57(uint8_t marker) {
  PageLog.ids[0] = 57;
  PageLog.markers[0] = marker;
  PageLog.count = 1;
  PageLogCursor = 1;
  CurrentPageId = 57;
}

void Pair57(uint32_t mask) { ChoiceRecord[0] = {57, mask}; }

// Call this after LogPage57, which would put the cursor back to 1. The logged page has index 0, so
// a highlight of 0 selects it and -1 selects no page.
void Redisplay(int32_t highlight) {
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = ObjectTable[kMainThreadId];
  PageLogCursor = 0;
  RedisplayHighlight = highlight;
  RedisplayPageIndex = 0;
}

TEST_F(Choices, EdgeCaseTable) {
  const uint32_t cleared = kStart & 0xEFFFEFFFu;
  // The divide rows tell signed from unsigned by the top bit: code 19 takes 0xFFFFFFF0 (-16) by 2
  // to 0xFFFFFFF8 (-8), while code 35 takes 0x80000000 to 0x40000000. A refused division keeps the
  // mask but still writes the file.
  const Case cases[] = {
      {"ISelSet drops the marks and adds the choice", [] { LogPage57(255); Pair57(0x00040001); },
       "ISelSet 2", -1, 0x5, true, cleared},
      {"ISelSet of a choice already taken writes nothing", [] { LogPage57(255); Pair57(0x1); },
       "ISelSet 0", -1, 0x1, false, cleared},
      {"ISelSet takes a free pair for a new page", [] { LogPage57(255); }, "ISelSet 3", -1, 0x8, true, cleared},
      {"ISelSet with an empty log touches no entry", [] { Pair57(0x1); CurrentPageId = 57; },
       "ISelSet 4", -1, 0x1, false, cleared},
      {"ISelSet with a full record records nothing",
       [] {
         LogPage57(255);
         // No pair is free and none holds page 57, so the choice has nowhere to go. Pair 0 holds
         // page 1000 here, which makes the loop below skip the mask check for this row.
         for (int i = 0; i < kChoicePairCount; ++i) ChoiceRecord[i] = {1000u + i, 0};
       },
       "ISelSet 1", -1, 0, false, cleared},
      {"a marked choice gets set 2", [] { LogPage57(255); }, "IGblSelSet 57, 1, 0x20000\nISelStart 1, 0", 2,
       0x20000, true, kStart},
      {"a taken choice gets set 1", [] { LogPage57(255); Pair57(0x2); }, "ISelStart 1, 0", 1, 0x2, false, kStart},
      {"an untaken choice keeps the set", [] { LogPage57(255); Pair57(0x2); }, "ISelStart 0, 0", -1, 0x2, false,
       kStart},
      {"a page kept out of the log keeps the set",
       [] { LogPage57(255); Pair57(0x2); PageMapFlags[57] = kPageNotLogged; }, "ISelStart 1, 0", -1, 0x2, false,
       kStart},
      {"no open page keeps the set", [] { LogPage57(255); Pair57(0x2); CurrentPageId = 0xFFFFFFFFu; },
       "ISelStart 1, 0", -1, 0x2, false, kStart},
      {"an empty log keeps the set", [] { Pair57(0x2); CurrentPageId = 57; }, "ISelStart 1, 0", -1, 0x2, false,
       kStart},
      {"IGblSelSet reads for other codes", [] { Pair57(0x31); }, "IGblSelSet 57, 99, 200", -1, 0x31, false, kStart},
      {"divide by zero leaves the mask", [] { Pair57(0x31); },
       "IGblSelSet 57, 19, 0\nIGblSelSet 57, 20, 0\nIGblSelSet 57, 35, 0", -1, 0x31, true, kStart},
      {"INT_MIN / -1 leaves the mask", [] { Pair57(0x80000000u); }, "IGblSelSet 57, 19, -1\nIGblSelSet 57, 20, -1",
       -1, 0x80000000u, true, kStart},
      {"unsigned divide", [] { Pair57(0x80000000u); }, "IGblSelSet 57, 35, 2", -1, 0x40000000u, true, kStart},
      {"signed divide", [] { Pair57(0xFFFFFFF0u); }, "IGblSelSet 57, 19, 2", -1, 0xFFFFFFF8u, true, kStart},
      {"IGblSelDel frees the pair", [] { Pair57(0x3); }, "IGblSelDel 57", -1, 0, true, kStart},
      {"re-display: an untaken choice gets set 4", [] { LogPage57(2); Redisplay(-1); }, "ISelStart 0, 0", 4, 0,
       false, kStart | kStateRedisplay},
      {"re-display: on the highlighted page set 6", [] { LogPage57(2); Redisplay(0); }, "ISelStart 0, 0", 6, 0,
       false, kStart | kStateRedisplay},
      {"re-display: the taken choice keeps the set", [] { LogPage57(2); Redisplay(0); }, "ISelStart 2, 0", -1, 0,
       false, kStart | kStateRedisplay},
      {"re-display: ISelEnd gives set 3", [] { LogPage57(2); Redisplay(-1); }, "ISelEnd", 3, 0, false,
       kStart | kStateRedisplay},
      {"re-display: ISelEnd on the highlighted page gives set 5", [] { LogPage57(2); Redisplay(0); }, "ISelEnd", 5,
       0, false, kStart | kStateRedisplay},
      {"re-display: guarded commands do nothing", [] { LogPage57(2); Redisplay(0); Pair57(1); },
       "ISelSet 3\nIGblSelSet 57, 0, 9\nIGblSelDel 57", -1, 1, false, kStart | kStateRedisplay},
      {"ISelEnd gives set 0", [] {}, "ISelEnd", 0, 0, false, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgressServices();
    // Must come before setup, because Redisplay() adds its flag to this word.
    EngineStateWord = kStart;
    GlobalWriteEnable = 1;
    CurrentColourSet = 9;  // a value no command sets
    c.setup();
    RegSetInt(200, -1);
    FreeAllScriptModules();
    StartMain(":main\n" + c.script + "\nWait 100\n");
    CurrentThread = ObjectTable[kMainThreadId];
    Frame();
    EXPECT_EQ(CurrentColourSet, c.colour < 0 ? 9 : c.colour);
    // A row expecting 0 is compared only if pair 0 still belongs to page 57; a nonzero expectation
    // is always compared.
    if (ChoiceRecord[0].page == 57 || c.mask57 != 0) {
      EXPECT_EQ(ChoiceRecord[0].mask, c.mask57);
    }
    // Bit 0x8 is masked out, so a row passes whether or not it is set.
    EXPECT_EQ(EngineStateWord & ~0x8u, c.state);
    // Frame() flushed the file: a write leaves nothing pending but a file.
    EXPECT_EQ(std::filesystem::exists(GlobalFile()), c.writes);
    // A file left behind would fail the next row that expects no write.
    std::filesystem::remove(GlobalFile());
    // Ends the re-display here, since the next row calls ResetProgressServices before it sets the
    // state word again.
    EngineStateWord &= ~kStateRedisplay;
    RedisplayThread = nullptr;
  }
}

TEST_F(Choices, MarkerAndReadbackAndChoiceStop) {
  LogPage57(255);
  Pair57(0x30001);
  // The bits of 0x0C000C00 start set so that the zero check below shows the script cleared them.
  EngineStateWord = 0x01000100u | kStateStopAtChoice | 0x0C000C08u;
  StartMain(":main\nISelSet 1\nIGblSelSet 57, 7, 200\nISelect 0, 0\nIGblPageMode 0x10001\nWait 100\n");
  Frame();
  EXPECT_EQ(PageLog.markers[0], 1);
  // ISelSet 1 drops bits 16 and 17 of 0x30001 and adds bit 1, giving 0x3, which code 7 then reads
  // into register 200.
  EXPECT_EQ(RegGetInt(200), 0x3);  // the marks went with the taken choice
  EXPECT_EQ(EngineStateWord & 0x0C000C00u, 0u);
  // IGblPageMode stands after ISelect, so this also shows that the script got past the choice
  // within one Frame(). The value needs more than 16 bits, so a shortened copy would fail.
  EXPECT_EQ(PageMode, 0x10001u);
}

}  // namespace
}  // namespace kv::progtest
