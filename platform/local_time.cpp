/*
 * Gives the current date and time as calendar fields, local or UTC. On the SDL backend the fields
 * come from the system clock; headless they come from a start time in milliseconds plus the
 * virtual clock, so the time zone plays no part. Conversion between fields and milliseconds since
 * 1970 goes through a day count, and the text parser uses that round trip to reject dates that
 * don't exist. The headless start is shared state that the setter and the reset replace and later
 * readings use.
 */
#include "platform/local_time.h"

#include <time.h>

#include <cstdio>

#include "platform/headless.h"

namespace kv::platform {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so the leap day falls last. For 2000-01-01 y becomes 1999, era 4,
  // yoe 399, doy 306 and doe 146037, which gives day 10957.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365: doe 146037 gives 145940 / 365 = 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = yoe + era * 400 + (*m <= 2);
}

int64_t ToMs(const LocalTimeValue& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.ms;
}

LocalTimeValue FromMs(int64_t ms) {
  int64_t days = ms / 86400000, rest = ms % 86400000;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 ms becomes day -1 with
  // rest 86399999, which is 23:59:59.999.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int64_t y, m, d;
  CivilFromDays(days, &y, &m, &d);
  LocalTimeValue t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  // 11 is Thursday's 4 plus 7, which keeps the sum positive for negative days: day -1 gives 10 % 7
  // = 3, Wednesday.
  t.weekday = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<uint16_t>(rest / 3600000);
  t.minute = static_cast<uint16_t>(rest / 60000 % 60);
  t.second = static_cast<uint16_t>(rest / 1000 % 60);
  t.ms = static_cast<uint16_t>(rest % 1000);
  return t;
}

const int64_t kDefaultStartMs = DaysFromCivil(2000, 1, 1) * 86400000;
int64_t g_headless_start_ms = kDefaultStartMs;

// The system clock's fields, local or UTC; headless the virtual clock.
LocalTimeValue SystemTime(bool utc) {
  if (CurrentBackend() == Backend::Headless)
    return FromMs(g_headless_start_ms + static_cast<int64_t>(HeadlessClockMs()));
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  if (utc)
    gmtime_r(&ts.tv_sec, &tm);
  else
    localtime_r(&ts.tv_sec, &tm);
  LocalTimeValue t{};
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.weekday = static_cast<uint16_t>(tm.tm_wday);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  t.second = static_cast<uint16_t>(tm.tm_sec);
  t.ms = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace

LocalTimeValue LocalTime() { return SystemTime(false); }
LocalTimeValue UtcTime() { return SystemTime(true); }

void HeadlessSetLocalTimeStart(const LocalTimeValue& start) { g_headless_start_ms = ToMs(start); }

void ResetHeadlessLocalTimeStart() { g_headless_start_ms = kDefaultStartMs; }

bool ParseLocalTime(const std::string& text, LocalTimeValue* out) {
  int y, mo, d, h, mi, s;
  char tail;
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return false;
  // sscanf would accept signs and spaces, as in "+1", so the digits are checked first.
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16) continue;
    if (text[i] < '0' || text[i] > '9') return false;
  }
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return false;
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  LocalTimeValue t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  // An impossible day rolls over: 2001-02-30 comes back as 03-02 and so fails below. `back` also
  // has the weekday worked out.
  LocalTimeValue back = FromMs(ToMs(t));
  if (back.day != t.day || back.month != t.month) return false;  // 2001-02-30 and the like
  if (out) *out = back;
  return true;
}

}  // namespace kv::platform
