// Every day of 1961-2099 against ICU's Korean lunisolar (dangi) calendar,
// which since 1961 reckons at UTC+9, the meridian of the engine's dates:
// month number, leap flag and day must agree, except on the days listed.
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "events/lunisolar.h"

namespace kv {
namespace {

// Whole months that differ, first and last day, with the reason.
struct Allowed {
  SystemTime from, to;
  const char* reason;
};
const Allowed kAllowed[] = {
    {{2033, 8, 0, 25, 0, 0, 0, 0}, {2033, 12, 0, 21, 0, 0, 0, 0},
     "the 2033 leap-month case: the rule here makes the month from 2033-08-25 a leap seventh month, "
     "ICU numbers the four months from it 8 to 11"},
    {{2051, 8, 0, 6, 0, 0, 0, 0}, {2051, 9, 0, 4, 0, 0, 0, 0},
     "a new moon minutes from midnight: the series put it at 2051-08-07 00:06 JST, ICU before midnight"},
    {{2074, 8, 0, 22, 0, 0, 0, 0}, {2074, 9, 0, 20, 0, 0, 0, 0},
     "a new moon minutes from midnight: the series put it at 2074-08-23 00:02 JST, ICU before midnight"},
};

bool IsAllowed(const SystemTime& t) {
  const int32_t n = DayNumber(t);
  for (const Allowed& a : kAllowed)
    if (n >= DayNumber(a.from) && n <= DayNumber(a.to)) return true;
  return false;
}

TEST(LunisolarSweep, AgreesWithIcuDangiFrom1961To2099) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone("Asia/Tokyo"), icu::Locale("ko_KR@calendar=dangi"), status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  SystemTime t{1961, 1, 0, 1, 0, 0, 0, 0};
  int differences = 0;
  std::string listed;
  while (t.year < 2100) {
    const double j = DateToJulianDay(t);
    LunisolarDay ours{};
    LunisolarDate(j, &ours);
    // Noon JST of the day in milliseconds since 1970 (1970-01-01 is day 2440587 here).
    const double ms = (j - 2440587.0) * 86400000.0 + 3 * 3600000.0;
    cal->setTime(ms, status);
    const int month = cal->get(UCAL_MONTH, status) + 1;
    const int leap = cal->get(UCAL_IS_LEAP_MONTH, status);
    const int day = cal->get(UCAL_DATE, status);
    ASSERT_TRUE(U_SUCCESS(status));
    if (month != ours.month || leap != ours.leap || day != ours.day) {
      const std::string line = std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
                               std::to_string(t.day) + " icu " + std::to_string(month) + (leap ? "L" : "") +
                               "/" + std::to_string(day) + " ours " + std::to_string(ours.month) +
                               (ours.leap ? "L" : "") + "/" + std::to_string(ours.day);
      if (!IsAllowed(t)) {
        ++differences;
        listed += line + "\n";
      }
    }
    AddDays(&t, 1);
  }
  EXPECT_EQ(differences, 0) << listed;
}

}  // namespace
}  // namespace kv
