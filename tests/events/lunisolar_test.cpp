// The lunisolar date: the worked values of its formulas, and a reference
// table of published new moons, equinoxes and solstices.
#include <gtest/gtest.h>

#include <cmath>

#include "events/lunisolar.h"

namespace kv {
namespace {

SystemTime Date(int y, int m, int d, int h = 0, int mi = 0) {
  return SystemTime{static_cast<uint16_t>(y), static_cast<uint16_t>(m), 0, static_cast<uint16_t>(d),
                    static_cast<uint16_t>(h), static_cast<uint16_t>(mi), 0, 0};
}

LunisolarDay Lunar(int y, int m, int d) {
  LunisolarDay out{};
  LunisolarDate(DateToJulianDay(Date(y, m, d)), &out);
  return out;
}

TEST(Lunisolar, JulianDaysBothWays) {
  EXPECT_EQ(DateToJulianDay(Date(2000, 1, 1)), 2451544.0);
  EXPECT_EQ(DateToJulianDay(Date(2000, 3, 1)), 2451604.0);
  EXPECT_EQ(DateToJulianDay(Date(2000, 1, 1, 12)), 2451544.5);
  SystemTime t{};
  JulianDayToDate(&t, 2451544.0);
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  JulianDayToDate(&t, 2453064.0);  // the raw formula gives day 30 here
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
}

TEST(Lunisolar, DegreesAndRokuyo) {
  EXPECT_EQ(NormalizeDegrees(-30), 330);
  EXPECT_EQ(NormalizeDegrees(725), 5);
  EXPECT_EQ(NormalizeDegrees(-360), 360);
  EXPECT_EQ(NormalizeDegrees(0), 0);
  EXPECT_EQ(RokuyoIndex(1, 1), 0);
  EXPECT_EQ(RokuyoIndex(1, 7), 0);
  EXPECT_EQ(RokuyoIndex(2, 6), 0);
  EXPECT_EQ(RokuyoIndex(12, 30), 4);
}

TEST(Lunisolar, SolarTermDayAroundTheVernalEquinox) {
  // The 2005 vernal equinox fell on 20 March (JST).
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 3, 19)), 0), 0);
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 3, 20)), 0), 1);
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 3, 21)), 0), 0);
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 3, 20)), 360), 1);
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 9, 23)), 180), 1);
  EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(2005, 9, 22)), 180), 0);
}

TEST(Lunisolar, WorkedDates) {
  struct Case {
    int y, m, d;
    int year, leap, month, day, length, rokuyo;  // -1: not checked
  };
  const Case cases[] = {
      {2005, 3, 15, 2005, 0, 2, 6, 30, 0},
      {2005, 2, 9, 2005, 0, 1, 1, -1, 0},
      {2023, 3, 22, 2023, 1, 2, 1, -1, 1},
      {2006, 8, 24, 2006, 1, 7, 1, -1, -1},
      {2005, 1, 1, 2004, 0, 11, 21, -1, -1},  // the year of a month 11 is the year before
  };
  for (const Case& c : cases) {
    const LunisolarDay l = Lunar(c.y, c.m, c.d);
    const std::string what = std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d);
    EXPECT_EQ(l.year, c.year) << what;
    EXPECT_EQ(l.leap, c.leap) << what;
    EXPECT_EQ(l.month, c.month) << what;
    EXPECT_EQ(l.day, c.day) << what;
    if (c.length >= 0) {
      EXPECT_EQ(l.length, c.length) << what;
    }
    if (c.rokuyo >= 0) {
      EXPECT_EQ(l.rokuyo, c.rokuyo) << what;
    }
  }
}

TEST(Lunisolar, TheLastOfTheFiveMonthsHasALength) {
  // Every day of two years: lengths are 29 or 30 and the days count up.
  LunisolarDay prev{};
  for (double j = DateToJulianDay(Date(2004, 1, 1)); j < DateToJulianDay(Date(2006, 1, 1)); j += 1) {
    LunisolarDay l{};
    LunisolarDate(j, &l);
    ASSERT_TRUE(l.length == 29 || l.length == 30) << static_cast<int64_t>(j) << " " << l.length;
    ASSERT_GE(l.day, 1);
    ASSERT_LE(l.day, l.length);
    if (prev.length != 0 && l.day != 1) {
      ASSERT_EQ(l.day, prev.day + 1);
      ASSERT_EQ(l.length, prev.length);
    }
    prev = l;
  }
}

TEST(Lunisolar, CursorMatchesTheDirectDate) {
  LunisolarDay cursor{};
  cursor.length = -1;
  SystemTime t = Date(2012, 1, 1);
  for (int i = 0; i < 800; ++i) {
    LunisolarDay direct{};
    LunisolarDate(DateToJulianDay(t), &direct);
    ASSERT_EQ(StepLunisolarCursor(&cursor, t), direct.rokuyo) << i;
    AddDays(&t, 1);
  }
}

// Published times, in JST. New moons: NASA GSFC "Six Millennium Catalog of
// Phases of the Moon" (Espenak), universal time + 9 h. Equinoxes and
// solstices: NAOJ 暦要項 of each year (JST). Only values known for sure are
// listed; the table spans 1973-2024.
struct MoonRow {
  int y, m, d, h, mi;
};
const MoonRow kNewMoons[] = {
    {1973, 6, 30, 20, 38}, {1991, 7, 12, 4, 6},   {1999, 8, 11, 20, 8},  {2000, 1, 7, 3, 14},
    {2005, 2, 9, 7, 28},   {2008, 8, 1, 19, 13},  {2009, 7, 22, 11, 35}, {2010, 7, 12, 4, 40},
    {2012, 5, 21, 8, 47},  {2015, 3, 20, 18, 36}, {2016, 3, 9, 10, 54},  {2017, 8, 22, 3, 30},
    {2019, 7, 3, 4, 16},   {2020, 6, 21, 15, 41}, {2023, 3, 22, 2, 23},  {2024, 4, 9, 3, 21},
};
struct TermRow {
  int y, m, d, h, mi;
  double longitude;
};
const TermRow kQuarterTerms[] = {
    {2000, 3, 20, 16, 35, 0},  {2001, 12, 22, 4, 21, 270}, {2005, 3, 20, 21, 33, 0},
    {2005, 9, 23, 7, 23, 180}, {2012, 3, 20, 14, 14, 0},   {2016, 6, 21, 7, 34, 90},
    {2020, 3, 20, 12, 50, 0},  {2020, 6, 21, 6, 44, 90},   {2020, 12, 21, 19, 2, 270},
    {2023, 3, 21, 6, 24, 0},   {2024, 3, 20, 12, 6, 0},
};

double MinutesOfDay(int h, int mi) { return h * 60.0 + mi; }

TEST(Lunisolar, NewMoonsAgreeWithThePublishedTimes) {
  for (const MoonRow& r : kNewMoons) {
    const double ref = DateToJulianDay(Date(r.y, r.m, r.d, r.h, r.mi));
    const double found = NewMoonBefore(ref + 1.0);
    const std::string what = std::to_string(r.y) + "-" + std::to_string(r.m) + "-" + std::to_string(r.d);
    EXPECT_LT(std::fabs(found - ref) * 1440, 10.0) << what << " off by " << (found - ref) * 1440 << " min";
    // The day of a new moon is day 1, unless the moon is within the margin of midnight.
    const double m = MinutesOfDay(r.h, r.mi);
    if (m < 10 || m > 1430) continue;
    EXPECT_EQ(Lunar(r.y, r.m, r.d).day, 1) << what;
  }
}

TEST(Lunisolar, QuarterTermsAgreeWithThePublishedTimes) {
  for (const TermRow& r : kQuarterTerms) {
    const double ref = DateToJulianDay(Date(r.y, r.m, r.d, r.h, r.mi));
    const SolarTerm term = PrecedingQuarterTerm(ref + 1.0);
    const std::string what = std::to_string(r.y) + "-" + std::to_string(r.m) + "-" + std::to_string(r.d);
    EXPECT_EQ(term.longitude, r.longitude) << what;
    EXPECT_LT(std::fabs(term.time - ref) * 24, 1.0) << what << " off by " << (term.time - ref) * 24 << " h";
    const double m = MinutesOfDay(r.h, r.mi);
    if (m < 60 || m > 1380) continue;
    EXPECT_EQ(IsSolarTermDay(DateToJulianDay(Date(r.y, r.m, r.d)), r.longitude), 1) << what;
  }
}

}  // namespace
}  // namespace kv
