// Date arithmetic of the calendar and the platform's local time.
#include <gtest/gtest.h>

#include "events/calendar.h"
#include "platform/headless.h"
#include "platform/local_time.h"
#include "platform/platform.h"

namespace kv {
namespace {

// Checks calendar arithmetic on SystemTime values, then the local time that the headless platform
// derives from its virtual clock. The date tests are pure: Date builds a value without checking
// ranges and with weekday 0, a library call changes it in place, and ExpectDate compares the
// result. The clock test instead works on global platform state, which it resets at its start and
// end.
SystemTime Date(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return SystemTime{static_cast<uint16_t>(y), static_cast<uint16_t>(m), 0, static_cast<uint16_t>(d),
                    static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s),
                    static_cast<uint16_t>(ms)};
}

// A negative wd skips the weekday check. The time of day is not compared, so callers check it
// themselves.
void ExpectDate(const SystemTime& t, int y, int m, int d, int wd, const char* what) {
  EXPECT_EQ(t.year, y) << what;
  EXPECT_EQ(t.month, m) << what;
  EXPECT_EQ(t.day, d) << what;
  if (wd >= 0) {
    EXPECT_EQ(t.weekday, wd) << what;
  }
}

TEST(Dates, NormalizeCarriesEveryFieldAndClampsTheYears) {
  struct Case {
    const char* what;
    SystemTime in;
    int y, m, d, wd, h, mi, s, ms;
  };
  // Weekday 0 is Sunday. Month 65535 of year 1 is 65534 months after January, which is 5461 years
  // and 2 months, so March 5462. Clamping replaces the time too: the 5 hours past year 9999 become
  // the last millisecond of that year.
  const Case cases[] = {
      {"day past the month", Date(2005, 3, 32), 2005, 4, 1, 5, 0, 0, 0, 0},
      {"month 13", Date(2004, 13, 1), 2005, 1, 1, 6, 0, 0, 0, 0},
      {"day 0", Date(2004, 3, 0), 2004, 2, 29, 0, 0, 0, 0, 0},
      {"time carries into the next year", Date(2004, 12, 31, 23, 59, 59, 1000), 2005, 1, 1, 6, 0, 0, 0, 0},
      {"hours", Date(2005, 2, 28, 48), 2005, 3, 2, 3, 0, 0, 0, 0},
      {"minutes", Date(2005, 3, 15, 0, 1500), 2005, 3, 16, 3, 1, 0, 0, 0},
      {"below year 1", Date(1, 1, 0), 1, 1, 1, 1, 0, 0, 0, 0},
      {"above year 9999", Date(9999, 12, 32, 5), 9999, 12, 31, 5, 23, 59, 59, 999},
      {"month 65535", Date(1, 65535, 1), 5462, 3, 1, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SystemTime t = c.in;
    EXPECT_EQ(NormalizeSystemTime(&t), 1);
    ExpectDate(t, c.y, c.m, c.d, c.wd, c.what);
    EXPECT_EQ(t.hour, c.h) << c.what;
    EXPECT_EQ(t.minute, c.mi) << c.what;
    EXPECT_EQ(t.second, c.s) << c.what;
    EXPECT_EQ(t.ms, c.ms) << c.what;
  }
}

TEST(Dates, LargeShiftsStayBoundedAndClamped) {
  SystemTime t = Date(2005, 3, 15);
  // The second argument counts days and the third minutes. Adding this many days to a day number
  // would overflow 32 bits.
  NormalizeShifted(&t, INT32_MAX, 0);
  ExpectDate(t, 9999, 12, 31, -1, "far forward");
  t = Date(2005, 3, 15);
  NormalizeShifted(&t, INT32_MIN, INT32_MIN);
  ExpectDate(t, 1, 1, 1, 1, "far back");
  t = Date(2005, 3, 15);
  // 15 days back is 28 February, and 24 h 30 min forward from there is 1 March, 00:30.
  NormalizeShifted(&t, -15, 24 * 60 + 30);
  ExpectDate(t, 2005, 3, 1, 2, "both shifts");
  EXPECT_EQ(t.minute, 30);
}

TEST(Dates, AddDaysCrossesMonthsAndYears) {
  struct Case {
    SystemTime in;
    int n, y, m, d;
  };
  const Case cases[] = {
      {Date(2004, 3, 1), -1, 2004, 2, 29},  {Date(1900, 2, 28), 1, 1900, 3, 1},
      {Date(2000, 2, 28), 1, 2000, 2, 29},  {Date(2005, 12, 31), 1, 2006, 1, 1},
      {Date(2005, 3, 16), -18, 2005, 2, 26}, {Date(2005, 1, 1), 365 * 4 + 1, 2009, 1, 1},
  };
  for (const Case& c : cases) {
    SystemTime t = c.in;
    // Date leaves the weekday at 0, so it is set to match the date before AddDays moves both.
    t.weekday = static_cast<uint16_t>(DayNumber(t) % 7);
    const int wd = (DayNumber(t) + c.n) % 7;
    EXPECT_EQ(AddDays(&t, c.n), 1);
    ExpectDate(t, c.y, c.m, c.d, (wd + 7) % 7, "AddDays");
  }
}

TEST(Dates, DayNumberAndMonthLengths) {
  EXPECT_EQ(DayNumber(Date(1, 1, 1)), 1);
  // Day 1 is a Monday, so a day number modulo 7 is the weekday itself.
  EXPECT_EQ(DayNumber(Date(1, 1, 1)) % 7, 1);  // Monday
  EXPECT_EQ(DayNumber(Date(2005, 3, 15)) % 7, 2);
  EXPECT_EQ(DayNumber(Date(2005, 3, 16)) - DayNumber(Date(2005, 2, 26)), 18);
  EXPECT_EQ(DaysInMonth(Date(2000, 2, 1)), 29);
  // 1900 divides by 100 but not by 400, so it has no leap day, while 2000 has one.
  EXPECT_EQ(DaysInMonth(Date(1900, 2, 1)), 28);
  EXPECT_EQ(DaysInMonth(Date(2004, 2, 1)), 29);
  EXPECT_EQ(DaysInMonth(Date(2005, 4, 1)), 30);
}

// A text that does not parse returns false and leaves the start time as it was.
bool SetStart(const char* text) {
  platform::LocalTimeValue t{};
  if (!platform::ParseLocalTime(text, &t)) return false;
  platform::HeadlessSetLocalTimeStart(t);
  return true;
}

TEST(LocalTime, HeadlessStartMovesWithTheVirtualClock) {
  platform::PlatformInit(platform::Backend::Headless);
  platform::HeadlessReset();
  platform::LocalTimeValue t = platform::LocalTime();
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.weekday, 6);  // a Saturday
  EXPECT_EQ(t.hour, 0);
  ASSERT_TRUE(SetStart("2005-03-15T23:59:59"));
  // 1.5 s after 23:59:59 is 00:00:00.500 of the next day, so the weekday must move as well.
  platform::HeadlessAdvanceClock(1500);
  t = platform::LocalTime();
  EXPECT_EQ(t.year, 2005);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 16);
  EXPECT_EQ(t.weekday, 3);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.ms, 500);
  // The refused texts are a day that 2005 lacks, a space for the T, a one-digit month, an empty
  // text, hour 24 and the year 1600.
  for (const char* bad : {"2005-02-29T00:00:00", "2005-03-15 00:00:00", "2005-3-15T00:00:00", "",
                          "2005-03-15T24:00:00", "1600-01-01T00:00:00"})
    EXPECT_FALSE(SetStart(bad)) << bad;
  platform::HeadlessReset();
  EXPECT_EQ(platform::LocalTime().year, 2000);
}

}  // namespace
}  // namespace kv
