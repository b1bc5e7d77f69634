// The Japanese lunisolar date and the sun's and moon's positions behind it:
// Julian days on the local (JST) calendar, low-precision longitude series,
// solar terms and new moons by iteration, and the rokuyo of a day.
// Pure double computation; nothing is kept between calls.
#pragma once
#include <cstdint>

#include "events/calendar.h"

namespace kv {

struct LunisolarDay {
  int32_t year;
  int32_t leap;    // 1 in a leap month
  int32_t month;   // 1-12
  int32_t day;     // 1 on the day of the new moon
  int32_t length;  // days of the month
  int32_t rokuyo;  // 0-5
};

struct SolarTerm {
  double time;       // Julian day (JST)
  double longitude;  // degrees, a multiple of the step
};

double DateToJulianDay(const SystemTime& date);
// Only year and month are used by the lunisolar date; the rest is filled too.
void JulianDayToDate(SystemTime* out, double j);
double NormalizeDegrees(double x);
// The time in Julian centuries from a day's integer part i and the fraction
// f of that day counted from universal-time midnight.
double JulianCenturies(double i, double f);
double SolarLongitude(double t);
double LunarLongitude(double t);
SolarTerm PrecedingSolarTerm(double j);    // multiples of 30 degrees
SolarTerm PrecedingQuarterTerm(double j);  // multiples of 90 degrees
double NewMoonBefore(double j);
int32_t IsSolarTermDay(double j, double longitude);
void LunisolarDate(double j, LunisolarDay* out);
int32_t RokuyoIndex(int32_t month, int32_t day);

// The day-by-day cursor of the calendar: the lunisolar date afresh only
// when a month has run out, the following days by counting. Reset it with
// day 0 and length -1. Returns the rokuyo of `date`; afterwards `cursor`
// holds `date`'s lunisolar day plus one (day, rokuyo).
int32_t StepLunisolarCursor(LunisolarDay* cursor, const SystemTime& date);

}  // namespace kv
