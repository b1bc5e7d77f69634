// The plan file parser and the matching of plan entries to days.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "events/calendar.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "script/script.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

SystemTime Date(int y, int m, int d, int h = 0, int mi = 0) {
  SystemTime t{static_cast<uint16_t>(y), static_cast<uint16_t>(m), 0, static_cast<uint16_t>(d),
               static_cast<uint16_t>(h), static_cast<uint16_t>(mi), 0, 0};
  t.weekday = static_cast<uint16_t>(DayNumber(t) % 7);
  return t;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    std::snprintf(PlanFolder, sizeof(PlanFolder), "Dat");
  }
  void TearDown() override {
    CloseCalendar(&cal_);
    PlanFolder[0] = 0;
  }
  void Parse(const std::string& text) {
    FreePlanEntries(&cal_);
    ParsePlanText(&cal_, text.c_str(), 0);
  }
  const PlanEntry& At(int i) { return cal_.plan[i]; }
  ScheduleCalendar cal_{};
};

// A record line: rule, date, weekday, time, three values, text, long text.
std::string Line(const std::string& rule, const std::string& date, const std::string& texts) {
  return rule + ", " + date + ", 0, 9,0,0,0, 1,2,3, " + texts + "\n";
}

TEST_F(PlanTest, CommentsAndRecordsSpanningLines) {
  Parse("// a plan\n0x10, 2005, 1, 1, // new year\n 6, 0, 0, 0, 0, 0, 0, 0,\n \"A\" \"Long\"\n"
        "0x40 2005 3 15 2 10 30 0 0 -1 -2 -3 B C // no commas\n");
  ASSERT_EQ(cal_.plan_count, 2);
  EXPECT_EQ(At(0).rule, 0x10u);
  EXPECT_EQ(At(0).date.year, 2005);
  EXPECT_STREQ(At(0).text, "A");
  EXPECT_STREQ(At(0).long_text, "Long");
  EXPECT_EQ(At(1).date.hour, 10);
  EXPECT_EQ(At(1).date.minute, 30);
  EXPECT_EQ(At(1).values[2], -3);
  EXPECT_STREQ(At(1).text, "B");
  EXPECT_STREQ(At(1).long_text, "C");
}

TEST_F(PlanTest, NumberBasesAndTheUnsignedReread) {
  Parse("0x00F00010, 2005, 012, 0x1F, 1, 0, 0, 0, 0, 4294967295, -2147483648, 2147483648, a, b\n"
        "99999999999, 2005, 1, 1, 0, 0, 0, 0, 0, -3000000000, 0, 0, a, b\n");
  ASSERT_EQ(cal_.plan_count, 2);
  EXPECT_EQ(At(0).rule, 0x00F00010u);
  EXPECT_EQ(At(0).date.month, 10);  // octal
  EXPECT_EQ(At(0).date.day, 31);
  EXPECT_EQ(At(0).values[0], -1);  // 0xFFFFFFFF read unsigned
  EXPECT_EQ(At(0).values[1], INT32_MIN);
  EXPECT_EQ(At(0).values[2], INT32_MIN);  // 0x80000000 read unsigned
  EXPECT_EQ(At(1).rule, 0xFFFFFFFFu);     // beyond 32 bits: the unsigned read saturates
  EXPECT_EQ(At(1).values[0], 1294967296);  // the negated unsigned value
}

TEST_F(PlanTest, BadFieldsDropTheirLineAndTheNextLineStartsAfresh) {
  Parse(Line("0", "2005, 13, 1", "x, y") +      // month 13
        Line("0", "2005, 2, 29", "x, y") +      // no 29 February in 2005
        Line("0", "0, 1, 1", "x, y") +          // year 0
        "0, 2005, 1, 1, 8, 9,0,0,0, 1,2,3, x, y\n" +  // weekday 8
        "0, 2005, zz, 1, 0, 9,0,0,0, 1,2,3, x, y\n" +  // no digits
        Line("0x40", "2004, 2, 29", "ok, fine"));
  ASSERT_EQ(cal_.plan_count, 1);
  EXPECT_EQ(At(0).rule, 0x40u);
  EXPECT_STREQ(At(0).text, "ok");
}

TEST_F(PlanTest, QuotedTextsWithEscapesAndTheirCut) {
  // 29 bytes, then CR LF: it fits exactly (31 bytes); the tab after it is cut.
  const std::string a29(29, 'a');
  Parse(Line("0", "2005, 1, 1", "\"" + a29 + "\\N\\tzz\", \"q\\\"x\\n\\T\\\\\""));
  ASSERT_EQ(cal_.plan_count, 1);
  EXPECT_EQ(std::string(At(0).text), a29 + "\r\n");
  EXPECT_STREQ(At(0).long_text, "q\"x\r\n\t\\");
  EXPECT_EQ(PlanFieldLength("\"ab\\Nc\""), 1 + 1 + 1 + 3 + 1);
  // 30 bytes, then CR LF: it does not fit and is dropped with the rest.
  const std::string a30(30, 'a');
  Parse(Line("0", "2005, 1, 1", "\"" + a30 + "\\Nb\", x"));
  EXPECT_EQ(std::string(At(0).text), a30);
}

TEST_F(PlanTest, TheCutKeepsDoubleByteCharactersWhole) {
  const std::string kyu = "\x8b\x78";  // 休
  const std::string a30(30, 'a');
  Parse(Line("0", "2005, 1, 1", "\"" + a30 + kyu + "\", x") +
        Line("0", "2005, 1, 1", "\"a" + kyu + kyu + "\", x"));
  ASSERT_EQ(cal_.plan_count, 2);
  EXPECT_EQ(std::string(At(0).text), a30);
  EXPECT_EQ(std::string(At(1).text), "a" + kyu + kyu);
  // A bare word ends at a double-byte character: 休日 keeps 休.
  const std::string kyujitsu = "\x8b\x78\x93\xfa";
  Parse(Line("0", "2005, 1, 1", kyujitsu + " x") + Line("0", "2005, 1, 2", "\"" + kyujitsu + "\", x"));
  ASSERT_EQ(cal_.plan_count, 2);
  EXPECT_EQ(std::string(At(0).text), kyu);
  EXPECT_EQ(std::string(At(1).text), kyujitsu);
  // A bare word of more than 31 bytes is cut.
  Parse(Line("0", "2005, 1, 1", std::string(40, 'w') + " x"));
  EXPECT_EQ(std::string(At(0).text), std::string(31, 'w'));
}

TEST_F(PlanTest, AnEmptyLongTextIsACopyOfTheText) {
  Parse(Line("0", "2005, 1, 1", "Name, \"\"") + Line("0", "2005, 1, 1", "\"\", \"\""));
  ASSERT_EQ(cal_.plan_count, 2);
  EXPECT_STREQ(At(0).long_text, "Name");
  EXPECT_EQ(At(1).long_text, nullptr);
}

TEST_F(PlanTest, LoadTriesFbxThenCpdAndRefusesForeignFiles) {
  testfx::TempProgramFolder folder;
  std::vector<std::string> log;
  static std::vector<std::string>* sink;
  sink = &log;
  SetDebugLogSink([](const char* m) { sink->push_back(m); });

  EXPECT_EQ(LoadPlanFile(&cal_, "AS_PlanS", kPlanLoadedBit), 0);  // missing
  EXPECT_EQ(cal_.plan_count, 0);

  folder.Write("Dat/AS_PlanS.CPD", Line("0x20", "2005, 1, 1", "cpd, x"));
  EXPECT_EQ(LoadPlanFile(&cal_, "AS_PlanS", kPlanLoadedBit | 0x80000000u), 1);
  ASSERT_EQ(cal_.plan_count, 1);
  EXPECT_STREQ(At(0).text, "cpd");
  EXPECT_EQ(At(0).rule, 0x20u | kPlanLoadedBit);  // bit 31 of the flags is not given

  folder.Write("Dat/as_plans.fbx", testfx::FbxPack(testfx::ToBytes(Line("0x20", "2005, 1, 1", "fbx, x")), "CPD"));
  ResetPlan(&cal_);
  EXPECT_EQ(LoadPlanFile(&cal_, "AS_PlanS", 0), 1);
  ASSERT_EQ(cal_.plan_count, 1);
  EXPECT_STREQ(At(0).text, "fbx");

  // A NUL before the last byte: not a text file. The last byte may be 0.
  std::string foreign = Line("0x20", "2005, 1, 1", "a, b") + std::string(1, '\0') + Line("0", "2005, 1, 1", "c, d");
  folder.Write("Dat/Other.CPD", foreign);
  ResetPlan(&cal_);
  log.clear();
  EXPECT_EQ(LoadPlanFile(&cal_, "Other", 0), 0);
  EXPECT_EQ(cal_.plan_count, 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Dat\\Other.CPD"), std::string::npos) << log[0];
  folder.Write("Dat/Other.CPD", Line("0x20", "2005, 1, 1", "a, b") + std::string(1, '\0'));
  EXPECT_EQ(LoadPlanFile(&cal_, "Other", 0), 1);
  EXPECT_EQ(cal_.plan_count, 1);
  SetDebugLogSink(nullptr);
}

// ---- matching ------------------------------------------------------------------

class MatchTest : public PlanTest {
 protected:
  // The flags and entries of `d` matched alone, with the given neighbours.
  std::vector<int32_t> Match(const SystemTime& d, const CalendarDay* before = nullptr,
                             const CalendarDay* after = nullptr, uint32_t* flags = nullptr) {
    CalendarDay day{};
    day.date = d;
    MatchPlanEntries(&day, &cal_, before, after);
    std::vector<int32_t> out(day.matches, day.matches + day.match_count);
    if (flags) *flags = day.day_flags;
    marked_ = day.marked;
    ClearDayMatches(&day);
    return out;
  }
  uint32_t marked_ = 0;
};

TEST_F(MatchTest, EveryRepeatRule) {
  struct Case {
    const char* rule;
    SystemTime e;
    SystemTime day;
    bool match;
  };
  const Case cases[] = {
      {"0x00", Date(2005, 3, 15), Date(2005, 3, 15), true},
      {"0x00", Date(2005, 3, 15), Date(2006, 3, 15), false},
      {"0x10", Date(2000, 3, 15), Date(2005, 3, 15), true},
      {"0x10", Date(2000, 3, 15), Date(2005, 3, 16), false},
      {"0x12", Date(2005, 1, 10), Date(2006, 1, 9), true},    // second Monday of January
      {"0x12", Date(2005, 1, 10), Date(2006, 1, 2), false},   // first Monday
      {"0x20", Date(2005, 1, 15), Date(2005, 7, 15), true},
      {"0x21", Date(2005, 2, 28), Date(2005, 4, 30), true},   // month ends
      {"0x21", Date(2005, 2, 28), Date(2004, 2, 29), true},
      {"0x21", Date(2005, 2, 28), Date(2005, 3, 30), false},
      {"0x21", Date(2005, 2, 27), Date(2005, 3, 30), true},   // one day before the end
      {"0x22", Date(2005, 1, 10), Date(2005, 8, 8), true},    // second Monday of any month
      {"0x22", Date(2005, 1, 10), Date(2005, 8, 15), false},
      {"0x30", Date(2005, 3, 15), Date(2005, 3, 22), true},
      {"0x30", Date(2005, 3, 15), Date(2005, 3, 23), false},
      {"0x31", Date(2005, 3, 14), Date(2005, 3, 28), true},   // every second Monday, after e
      {"0x31", Date(2005, 3, 14), Date(2005, 2, 28), true},   // and before it
      {"0x31", Date(2005, 3, 14), Date(2005, 3, 21), false},
      {"0x33", Date(2005, 3, 14), Date(2005, 4, 11), true},   // every fourth
      {"0x33", Date(2005, 3, 14), Date(2005, 3, 28), false},
      {"0x3F", Date(2005, 3, 14), Date(2005, 7, 4), true},    // every sixteenth (112 days)
      {"0x40", Date(2005, 3, 14), Date(1999, 7, 4), true},
      {"0x41", Date(2005, 3, 14), Date(2005, 3, 16), true},   // every second day, both ways
      {"0x41", Date(2005, 3, 14), Date(2005, 3, 10), true},
      {"0x41", Date(2005, 3, 14), Date(2005, 3, 15), false},
      {"0x4F", Date(2005, 3, 1), Date(2005, 3, 17), true},    // every sixteenth day
      {"0x4F", Date(2005, 3, 1), Date(2005, 3, 16), false},
      {"0x54", Date(2005, 3, 1), Date(2005, 3, 1), false},    // no such rule
  };
  for (const Case& c : cases) {
    const SystemTime& e = c.e;
    Parse(std::string(c.rule) + ", " + std::to_string(e.year) + ", " + std::to_string(e.month) + ", " +
          std::to_string(e.day) + ", " + std::to_string(e.weekday) + ", 0,0,0,0, 0,0,0, t, u\n");
    ASSERT_EQ(cal_.plan_count, 1) << c.rule;
    EXPECT_EQ(Match(c.day).size(), c.match ? 1u : 0u)
        << c.rule << " " << c.day.year << "-" << c.day.month << "-" << c.day.day;
  }
}

TEST_F(MatchTest, SubstituteHolidayAndTheDayBetweenTwoHolidays) {
  CalendarDay sunday{};
  sunday.date = Date(2005, 1, 9);
  sunday.day_flags = 0xC00000;
  // The substitute entry matches unless an earlier entry marked the day.
  Parse("0x50, 2005,1,1,0, 0,0,0,0, 0,0,0, sub, x\n");
  EXPECT_EQ(Match(Date(2005, 1, 10), &sunday).size(), 1u);
  EXPECT_EQ(Match(Date(2005, 1, 10), nullptr).size(), 0u);
  Parse("0x00200000, 2005,1,10,0, 0,0,0,0, 0,0,0, rest, x\n0x50, 2005,1,1,0, 0,0,0,0, 0,0,0, sub, x\n");
  EXPECT_EQ(Match(Date(2005, 1, 10), &sunday).size(), 1u);  // only the rest-day entry
  Parse("0x50, 2005,1,1,0, 0,0,0,0, 0,0,0, sub, x\n0x00200000, 2005,1,10,0, 0,0,0,0, 0,0,0, rest, x\n");
  EXPECT_EQ(Match(Date(2005, 1, 10), &sunday).size(), 2u);  // the later entry comes too late
  sunday.day_flags = 0x800000;  // bit 22 missing
  Parse("0x50, 2005,1,1,0, 0,0,0,0, 0,0,0, sub, x\n");
  EXPECT_EQ(Match(Date(2005, 1, 10), &sunday).size(), 0u);

  CalendarDay before{}, after{};
  before.day_flags = after.day_flags = 0x800000;
  Parse("0x53, 2005,1,1,0, 0,0,0,0, 0,0,0, between, x\n");
  EXPECT_EQ(Match(Date(2005, 5, 4), &before, &after).size(), 1u);
  EXPECT_EQ(Match(Date(2005, 5, 4), &before, nullptr).size(), 0u);
  CalendarDay empty{};
  EXPECT_EQ(Match(Date(2005, 5, 4), &before, &empty).size(), 0u);
  after.day_flags = 0xC00000;
  EXPECT_EQ(Match(Date(2005, 5, 4), &before, &after).size(), 0u);
}

TEST_F(MatchTest, DayBetweenTwoHolidaysInTheBuiltCalendar) {
  // 3 and 5 May are holidays. The shown day 4 May sees both matched; the
  // work record of 4 May was matched before 5 May, so it sees it empty.
  Parse("0x00800010, 2005,5,3,0, 0,0,0,0, 0,0,0, h3, x\n"
        "0x00800010, 2005,5,5,0, 0,0,0,0, 0,0,0, h5, x\n"
        "0x00800053, 2005,1,1,0, 0,0,0,0, 0,0,0, between, x\n"
        "0x00100010, 2005,5,5,0, 0,0,0,0, 0,0,0, five, x\n");
  cal_.day_count = 1;
  cal_.days = static_cast<CalendarDay*>(std::calloc(1, sizeof(CalendarDay)));
  cal_.days[0].date = Date(2005, 5, 4);
  cal_.today.date = Date(2005, 5, 4);
  ASSERT_EQ(BuildCalendarDays(&cal_, 0), 1);
  EXPECT_EQ(cal_.days[0].match_count, 1);
  EXPECT_EQ(cal_.days[0].day_flags, 0x800000u);
  EXPECT_EQ(cal_.today.match_count, 1);
  // One day on: 5 May, whose day before (4 May) saw its own next day empty.
  ASSERT_EQ(BuildCalendarDays(&cal_, 1), 1);
  EXPECT_EQ(cal_.days[0].date.day, 5);
  EXPECT_EQ(cal_.days[0].match_count, 2);
  EXPECT_EQ(cal_.days[0].day_flags, 0x900000u);
}

TEST_F(MatchTest, EquinoxRules) {
  Parse("0x00800051, 2005,1,1,0, 0,0,0,0, 0,0,0, spring, x\n0x00800052, 2005,1,1,0, 0,0,0,0, 0,0,0, autumn, x\n");
  EXPECT_EQ(Match(Date(2005, 3, 20)), std::vector<int32_t>{0});
  EXPECT_TRUE(Match(Date(2005, 3, 21)).empty());
  EXPECT_EQ(Match(Date(2005, 9, 23)), std::vector<int32_t>{1});
  EXPECT_TRUE(Match(Date(2005, 9, 22)).empty());
}

TEST_F(MatchTest, OrderMarksAndFlags) {
  Parse("0x40, 2005,1,1,0, 9,0,0,0, 0,0,0, b, x\n"
        "0x00100140, 2005,1,1,0, 9,0,0,0, 0,0,0, c, x\n"
        "0x00200440, 2005,1,1,0, 23,0,0,0, 0,0,0, a, x\n"
        "0x40, 2005,1,1,0, 8,59,59,999, 0,0,0, first, x\n");
  uint32_t flags = 0;
  EXPECT_EQ(Match(Date(2005, 3, 1), nullptr, nullptr, &flags), (std::vector<int32_t>{2, 3, 0, 1}));
  EXPECT_EQ(flags, 0x300000u);
  EXPECT_EQ(marked_, 1u);
  Parse("0x40000140, 2005,1,1,0, 9,0,0,0, 0,0,0, b, x\n");
  Match(Date(2005, 3, 1));
  EXPECT_EQ(marked_, 0u);  // bit 30 cancels the mark
}

TEST_F(MatchTest, OpenCalendarShowsFromTheSundayTwoWeeksBefore) {
  const SystemTime today = Date(2005, 3, 16);
  OpenCalendar(&cal_, nullptr, &today);
  EXPECT_EQ(cal_.open, 1u);
  ASSERT_EQ(cal_.day_count, 1);
  EXPECT_EQ(cal_.days[0].date.year, 2005);
  EXPECT_EQ(cal_.days[0].date.month, 2);
  EXPECT_EQ(cal_.days[0].date.day, 26);
  EXPECT_EQ(cal_.plan_count, 0);  // no plan file
  EXPECT_EQ(cal_.today.rokuyo, 1u);  // 2/7 (lunisolar): 友引
  CloseCalendar(&cal_);
  EXPECT_EQ(cal_.open, 0u);
  EXPECT_EQ(cal_.days, nullptr);
  // Without dates: today is the local time (headless: Saturday 2000-01-01).
  OpenCalendar(&cal_, nullptr, nullptr);
  EXPECT_EQ(cal_.today.date.year, 2000);
  EXPECT_EQ(cal_.today.date.weekday, 6);
  EXPECT_EQ(cal_.days[0].date.year, 1999);
  EXPECT_EQ(cal_.days[0].date.month, 12);
  EXPECT_EQ(cal_.days[0].date.day, 11);  // Sunday 26 December, then 15 days back
}

}  // namespace
}  // namespace kv
