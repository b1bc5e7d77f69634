// EvtCtrl run from compiled scripts: definitions, the tick with its private
// random streams, slot edits, finds, picks and the calendar's dates.
#include <cstring>
#include <string>

#include "app/random.h"
#include "events/calendar.h"
#include "events/events.h"
#include "objects/objects_fixture.h"
#include "progress/progress.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

class Scheduler : public ObjectsEngineTest {
 protected:
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    ResetEventServices();
    RegisterEventHandlers();
  }
  void TearDown() override {
    ResetEventServices();
    ObjectsEngineTest::TearDown();
  }
  // Runs `body` as a fresh main script (a script of the same name would
  // otherwise come back from the module cache).
  void Run(const std::string& body) {
    FreeAllScriptModules();
    StartMain(":main\n" + body + "Wait 100\n");
    Frame();
  }
  // An event line: key, enable register, slot, priority, place key,
  // capacity, duration, probability.
  static std::string Event(int key, int enable, int slot, int priority, int place, int capacity,
                           int duration, int probability, const std::string& weights = "0, 0, 0") {
    return "EvtCtrl 4, \"e" + std::to_string(key) + "\", " + std::to_string(key) + ", " + std::to_string(enable) +
           ", " + std::to_string(slot) + ", " + std::to_string(priority) + ", 7, " + std::to_string(place) + ", " +
           std::to_string(capacity) + ", " + std::to_string(duration) + ", 0, " + std::to_string(probability) +
           ", 10, " + weights + "\n";
  }
  static int32_t Count(int slot) { return TimeSlots.count[slot]; }
  static int32_t Entry(int slot, int pos) { return TimeSlots.event_index[slot][pos]; }
  static uint32_t After(uint32_t seed, int draws) {
    const uint32_t saved = RandomState;
    RandomState = seed;
    for (int i = 0; i < draws; ++i) RandomTempered(100);
    const uint32_t s = RandomState;
    RandomState = saved;
    return s;
  }
};

TEST_F(Scheduler, SeededTickWritesItsStreamBackAndLeavesTheSharedOne) {
  RandomState = 0xC0FFEE;
  Run("EvtCtrl 0\n@300 = 1\n@301 = 12345\n" + Event(1, 300, 2, 0, 5, -1, 0, 100) + Event(2, 300, 2, 0, 6, -1, 0, 0) +
      "EvtCtrl 0x30, 301, 0\n");
  EXPECT_EQ(RandomState, 0xC0FFEEu);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(301)), After(12345, 2));
  ASSERT_EQ(Count(2), 1);  // probability 100 always, 0 never
  EXPECT_EQ(Entry(2, 0), 0);
  EXPECT_EQ(TimeSlots.place_use[2][5], 1);
}

TEST_F(Scheduler, SkippedEventsDrawNothing) {
  // Capacity 1 at place 5; an enable byte of 0x80; a slot byte above 4; an
  // enable register of -1; an event already in its slot.
  Run("EvtCtrl 0\n@300 = 1\n@302 = 0x180\n@301 = 99\n" + Event(1, 300, 1, 0, 5, 1, 0, 100) +
      Event(2, 300, 1, 0, 5, 1, 0, 100) + Event(3, 302, 1, 0, 9, -1, 0, 100) + Event(4, 300, 0x105, 0, 9, -1, 0, 100) +
      Event(5, 300, 5, 0, 9, -1, 0, 100) + Event(6, -1, 1, 0, 9, -1, 0, 100) + "EvtCtrl 0x30, 301, 0\n");
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Entry(1, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(301)), After(99, 1));
  for (int s = 0; s < kTimeSlotCount; ++s) {
    if (s != 1) {
      EXPECT_EQ(Count(s), 0) << s;
    }
  }
  // Ticking again: event 0 is in its slot and place 5 is full.
  Run("EvtCtrl 0x30, 301, 0\n");
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(301)), After(99, 1));
}

TEST_F(Scheduler, FifteenEntriesAtMost) {
  std::string defs = "EvtCtrl 0\n@300 = 1\n";
  for (int k = 1; k <= 16; ++k) defs += Event(k, 300, 3, 0, 70, -1, 0, 100);
  Run(defs + "EvtCtrl 0x30, -1, 0\nEvtCtrl 0x18, 3, 1\nEvtCtrl 0x19, 3, 2\nEvtCtrl 0x1c, 3, 0, 1\n"
             "EvtCtrl 0x1d, 3, 0, 2\n");
  EXPECT_EQ(Count(3), 15);
  for (int p = 0; p < 15; ++p) EXPECT_EQ(Entry(3, p), p);
  EXPECT_EQ(Entry(3, 15), 0);
  EXPECT_EQ(TimeSlots.remaining[3][15], 0);
}

TEST_F(Scheduler, EntriesAgeAndLeave) {
  Run("EvtCtrl 0\n@300 = 1\n" + Event(1, 300, 0, 0, 3, -1, 3, 100) + Event(2, 300, 0, 0, 4, -1, 0, 100) +
      "EvtCtrl 0x30, -1, 1\n@300 = 0\nEvtCtrl 0x30, -1, 0\n");
  ASSERT_EQ(Count(0), 2);  // age 0 expires nothing
  EXPECT_EQ(TimeSlots.remaining[0][0], 3);
  for (int tick = 1; tick <= 3; ++tick) {
    Run("EvtCtrl 0x30, -1, 1\n");
    EXPECT_EQ(Count(0), tick < 3 ? 2 : 1) << tick;
  }
  EXPECT_EQ(Entry(0, 0), 1);  // the entry of duration 0 stays
  EXPECT_EQ(TimeSlots.place_use[0][3], 0);
  EXPECT_EQ(TimeSlots.place_use[0][4], 1);
  EXPECT_EQ(Entry(0, 1), 0);
}

TEST_F(Scheduler, PopKeepsThePlaceUsedAndRemovalFreesIt) {
  Run("EvtCtrl 0\n@300 = 1\n" + Event(1, 300, 4, 0, 8, 1, 0, 100) +
      "EvtCtrl 0x30, -1, 0\nEvtCtrl 0x33, 4\nEvtCtrl 0x30, -1, 0\n");
  EXPECT_EQ(Count(4), 0);
  EXPECT_EQ(TimeSlots.place_use[4][8], 1);  // popped, but the place stays taken
  // 0x18 refuses index 0; 0x19 finds key 1 and adds it whatever the capacity.
  Run("EvtCtrl 0x18, 4, 0\nEvtCtrl 0x19, 4, 1\n");
  ASSERT_EQ(Count(4), 1);
  EXPECT_EQ(TimeSlots.place_use[4][8], 2);
  Run("EvtCtrl 0x11, 4, 0\nEvtCtrl 0x30, -1, 0\n");
  EXPECT_EQ(Count(4), 0);
  EXPECT_EQ(TimeSlots.place_use[4][8], 1);
  // Out of range: removal beyond the count, popping an empty slot and
  // emptying slot 9 do nothing.
  Run("EvtCtrl 0x11, 4, 5\nEvtCtrl 0x33, 2\nEvtCtrl 0x33, 4\nEvtCtrl 0x10, 9\n");
  EXPECT_EQ(Count(4), 0);
  EXPECT_EQ(TimeSlots.place_use[4][8], 1);
  Run("EvtCtrl 0x10, -1\nEvtCtrl 0x30, -1, 0\n");
  ASSERT_EQ(Count(4), 1);
  EXPECT_EQ(Entry(4, 0), 0);
  EXPECT_EQ(TimeSlots.place_use[4][8], 1);
}

TEST_F(Scheduler, SortByPriorityTiesByIndex) {
  Run("EvtCtrl 0\n@300 = 1\n" + Event(1, 300, 1, 5, 70, -1, 7, 100) + Event(2, 300, 1, 9, 70, -1, 8, 100) +
      Event(3, 300, 1, 5, 70, -1, 9, 100) + Event(4, 300, 1, 9, 70, -1, 10, 100) +
      "EvtCtrl 0x1c, 1, 0, 2\nEvtCtrl 0x30, -1, 0\nEvtCtrl 0x31\nEvtCtrl 0x32, 400, 1\nEvtCtrl 0x15, 401, 1, 4\n"
      "EvtCtrl 0x15, 402, 1, 15\n");
  // Entries: 2 (inserted first), then 0, 1, 3 by the tick (2 is already in).
  ASSERT_EQ(Count(1), 4);
  const int want[] = {1, 3, 0, 2};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(Entry(1, p), want[p]) << p;
  EXPECT_EQ(TimeSlots.remaining[1][0], 8);
  EXPECT_EQ(TimeSlots.remaining[1][3], 9);
  EXPECT_EQ(RegGetInt(400), 1);
  EXPECT_EQ(RegGetInt(401), 0);
  EXPECT_EQ(RegGetInt(402), 0);
}

TEST_F(Scheduler, WeightedPicks) {
  Run("EvtCtrl 0\n" + Event(1, -1, 0, 0, 0, 0, 0, 0, "0, 0, 0") + Event(2, -1, 0, 0, 0, 0, 0, 0, "0, 5, 0") +
      Event(3, -1, 0, 0, 0, 0, 0, 0, "-5, -1, 2") +
      "@500 = 0\nEvtCtrl 0x21, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 510, 500, 520\n"
      "@501 = 1\n@520 = 42\nEvtCtrl 0x21, 530, 531, -1, -1, -1, -1, -1, -1, 532, 533, 534, 511, 501, 520\n"
      "@502 = 2\nEvtCtrl 0x21, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 512, 502, -1\n"
      "@503 = 9\nEvtCtrl 0x21, -1, 540, -1, -1, -1, -1, -1, -1, -1, -1, -1, 513, 503, -1\n");
  EXPECT_EQ(RegGetInt(510), 3);
  EXPECT_EQ(RegGetInt(511), 1);
  EXPECT_EQ(RegGetInt(512), 3);  // a negative sum
  EXPECT_EQ(RegGetInt(501), 1);
  EXPECT_EQ(RegGetInt(531), 2);
  EXPECT_EQ(RegGetInt(533), 5);
  char name[16];
  RegGetString(530, name, sizeof(name));
  EXPECT_STREQ(name, "e2");
  EXPECT_NE(RegGetInt(520), 42);  // the seed register moved
  EXPECT_EQ(RegGetInt(503), -1);  // beyond the count
  EXPECT_EQ(RegGetInt(540), 0);   // and nothing else written
}

TEST_F(Scheduler, FindsWalkEveryMatchAndKeysConvert) {
  Run("EvtCtrl 0\n" + Event(10, -1, 0, 0, 0, 0, 0, 0) + Event(11, -1, 0, 0, 0, 0, 0, 0) + Event(7, -1, 0, 0, 0, 0, 0, 0) +
      "EvtCtrl 0x18, 0, 1\nEvtCtrl 0x18, 0, 2\nEvtCtrl 0x18, 2, 1\nEvtCtrl 0x18, 4, 1\n"
      "@600 = 0\n@601 = -1\n"
      "EvtCtrl 0x16, 600, 601, 1\n@610 = @600\n@611 = @601\n"
      "EvtCtrl 0x16, 600, 601, 1\n@612 = @600\n@613 = @601\n"
      "EvtCtrl 0x16, 600, 601, 1\n@614 = @600\n@615 = @601\n"
      "EvtCtrl 0x16, 600, 601, 1\n@616 = @600\n@617 = @601\n"
      "@620 = 3\n@621 = 5\nEvtCtrl 0x17, -1, 621, 7\n"  // a -1 register: from slot 0, position 0
      "@630 = 7\n@631 = -1\nEvtCtrl 0x27, 630, 631\n"
      "@632 = -1\n@633 = 1\nEvtCtrl 0x27, 632, 633\n"
      "@634 = -1\n@635 = 9\nEvtCtrl 0x27, 634, 635\n"
      "@636 = 99\n@637 = -1\nEvtCtrl 0x27, 636, 637\n");
  EXPECT_EQ(RegGetInt(610), 0);
  EXPECT_EQ(RegGetInt(611), 0);
  EXPECT_EQ(RegGetInt(612), 2);
  EXPECT_EQ(RegGetInt(613), 0);
  EXPECT_EQ(RegGetInt(614), 4);
  EXPECT_EQ(RegGetInt(615), 0);
  EXPECT_EQ(RegGetInt(616), -1);
  EXPECT_EQ(RegGetInt(617), -1);
  EXPECT_EQ(RegGetInt(621), 1);  // event 2 (key 7) at slot 0, position 1
  EXPECT_EQ(RegGetInt(631), 2);
  EXPECT_EQ(RegGetInt(632), 11);
  EXPECT_EQ(RegGetInt(634), -1);
  EXPECT_EQ(RegGetInt(635), 9);
  EXPECT_EQ(RegGetInt(637), -1);
  // Removal by index and by key.
  Run("EvtCtrl 0x12, 1\nEvtCtrl 0x13, 7\n");
  for (int s = 0; s < kTimeSlotCount; ++s) EXPECT_EQ(Count(s), 0) << s;
}

TEST_F(Scheduler, DefinitionsKeepFieldsAndCutNames) {
  const std::string kyu = "\x8b\x78";  // 休
  const std::string long_name = std::string(30, 'n') + kyu;
  Run("EvtCtrl 0\nEvtCtrl 1, 3, \"" + long_name + "\"\nEvtCtrl 1, 3\nEvtCtrl 2, 3, 1, 4, 5, -2, 6\n"
      "EvtCtrl 2, 3, 2, 9, 9\nEvtCtrl 3, 12, \"p\", 1, 2, 3\nEvtCtrl 3, 12, \"q\"\n" +
      Event(5, 300, 2, 1, 3, 2, 4, 50) + "EvtCtrl 4, \"renamed\", 5, 301\n"
      "@700 = 0x11223344\n@701 = 0x99\n@702 = -1\nEvtCtrl 0x23, 700, 701, -1, 702\n"
      "EvtCtrl 0x24, 700, 710, 711, 712, 713\n");
  ASSERT_EQ(EventScheduler.place_count, 1);
  EXPECT_EQ(std::string(EventScheduler.places[0].name), std::string(30, 'n'));
  EXPECT_EQ(EventScheduler.places[0].steps[1][0].cell, 4);
  EXPECT_EQ(EventScheduler.places[0].steps[1][1].cell, -2);
  EXPECT_EQ(EventScheduler.places[0].steps[1][1].frames, 6);
  ASSERT_EQ(EventScheduler.person_count, 1);
  EXPECT_STREQ(EventScheduler.persons[0].name, "q");
  EXPECT_EQ(EventScheduler.persons[0].values[2], 3);
  ASSERT_EQ(EventScheduler.event_count, 1);
  const EventRecord& e = EventScheduler.events[0];
  EXPECT_STREQ(e.name, "renamed");
  EXPECT_EQ(e.enable_register, 301);
  EXPECT_EQ(e.probability, 50);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(700)), 0x11FF3399u);
  EXPECT_EQ(RegGetInt(710), -103);  // 0x99 sign-extended
  EXPECT_EQ(RegGetInt(711), 0x33);
  EXPECT_EQ(RegGetInt(712), -1);
  EXPECT_EQ(RegGetInt(713), 0x11);
}

TEST_F(Scheduler, CalendarDatesThroughRegisters) {
  // Today is 15 March 2005, the first shown day 31 March 2005.
  Run("EvtCtrl 0\nEvtCtrl 0x42, 800, 0xF0F\n"
      "EvtCtrl 0x42, 820, 0x80000007\nEvtCtrl 0x40, 820, 0x80002007, 1, 0, 0\n"
      "@840 = 2006\n@841 = 1\n@842 = 2\n@843 = 13\n@844 = 45\nEvtCtrl 0x41, 840, 0x3F\n"
      "EvtCtrl 0x40, -1, 0, 0, 1, 30\nEvtCtrl 0x42, 860, 0x3F\n");
  const int32_t want[] = {2005, 3, 15, 2, 0, 0};  // ..., weekday, rokuyo 先勝, day flags
  for (int k = 0; k < 6; ++k) EXPECT_EQ(RegGetInt(800 + k), want[k]) << k;
  char text[8];
  RegGetString(806, text, sizeof(text));
  EXPECT_STREQ(text, "\x89\xce");  // 火
  RegGetString(807, text, sizeof(text));
  EXPECT_STREQ(text, "\x90\xe6\x8f\x9f");  // 先勝
  EXPECT_EQ(RegGetInt(809), 0);
  // The first shown day moved one day on: 1 April, 17 days after today.
  EXPECT_EQ(RegGetInt(820), 2005);
  EXPECT_EQ(RegGetInt(821), 4);
  EXPECT_EQ(RegGetInt(822), 1);
  EXPECT_EQ(RegGetInt(823), -17);
  // Writing skips the weekday: the hour came from 843 and is read back into
  // 844. 0x41 does not normalise, so the weekday is still Tuesday's.
  EXPECT_EQ(RegGetInt(840), 2006);
  EXPECT_EQ(RegGetInt(842), 2);
  EXPECT_EQ(RegGetInt(843), 2);
  EXPECT_EQ(RegGetInt(844), 13);
  EXPECT_EQ(RegGetInt(845), 45);
  // Today then moved by a day and 30 minutes, normalised: Tuesday 3 January.
  EXPECT_EQ(RegGetInt(860), 2006);
  EXPECT_EQ(RegGetInt(862), 3);
  EXPECT_EQ(RegGetInt(863), 2);
  EXPECT_EQ(RegGetInt(864), 14);
  EXPECT_EQ(RegGetInt(865), 15);
  // Fields whose register would be 5000 or more are skipped; a string stops at 4999.
  Run("EvtCtrl 0\n@4999 = 7\nEvtCtrl 0x42, 4998, 0x801\n");
  EXPECT_EQ(RegGetInt(4998), 2005);
  char tail[5] = {};
  const int32_t last = RegGetInt(4999);
  std::memcpy(tail, &last, 4);
  EXPECT_EQ(std::string(tail, 4), "\x90\xe6\x8f\x9f");
}

TEST_F(Scheduler, NothingWhileTheRedisplayRuns) {
  Run("EvtCtrl 0\n@300 = 1\n" + Event(1, 300, 2, 0, 5, -1, 0, 100));
  EngineStateWord |= 2;
  RedisplayThread = ObjectTable[kMainThreadId];
  Run("EvtCtrl 0x30, -1, 0\nEvtCtrl 0x42, 900, 7\nEvtCtrl 1, 5, \"x\"\n");
  RedisplayThread = nullptr;
  EngineStateWord &= ~2u;
  EXPECT_EQ(Count(2), 0);
  EXPECT_EQ(RegGetInt(900), 0);
  EXPECT_EQ(EventScheduler.place_count, 0);
}

}  // namespace
}  // namespace kv::objtest
