#include "platform/local_time.h"

#include <ctime>

#include "platform/headless.h"
#include "platform/platform.h"

namespace kv::platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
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
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysIn(int64_t y, int64_t m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

constexpr int64_t kMsPerDay = 86400000;
// 2000-01-01T00:00:00 in milliseconds since 1970.
constexpr int64_t kDefaultStartMs = 10957 * kMsPerDay;
int64_t g_start_ms = kDefaultStartMs;

LocalTimeFields FieldsFromMs(int64_t ms_since_1970) {
  int64_t days = ms_since_1970 / kMsPerDay;
  int64_t rest = ms_since_1970 % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  int64_t y, m, d;
  CivilFromDays(days, &y, &m, &d);
  LocalTimeFields f{};
  f.year = static_cast<uint16_t>(y);
  f.month = static_cast<uint16_t>(m);
  f.day = static_cast<uint16_t>(d);
  f.weekday = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  f.hour = static_cast<uint16_t>(rest / 3600000);
  f.minute = static_cast<uint16_t>(rest / 60000 % 60);
  f.second = static_cast<uint16_t>(rest / 1000 % 60);
  f.ms = static_cast<uint16_t>(rest % 1000);
  return f;
}

LocalTimeFields SystemLocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  std::tm tm{};
  localtime_r(&secs, &tm);
  LocalTimeFields f{};
  f.year = static_cast<uint16_t>(tm.tm_year + 1900);
  f.month = static_cast<uint16_t>(tm.tm_mon + 1);
  f.weekday = static_cast<uint16_t>(tm.tm_wday);
  f.day = static_cast<uint16_t>(tm.tm_mday);
  f.hour = static_cast<uint16_t>(tm.tm_hour);
  f.minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second shows as :59, as the date fields allow no :60.
  f.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  f.ms = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return f;
}

bool ReadDigits(const std::string& s, size_t at, size_t n, int64_t* out) {
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

LocalTimeFields LocalTime() {
  if (CurrentBackend() == Backend::Headless)
    return FieldsFromMs(g_start_ms + static_cast<int64_t>(HeadlessClockMs()));
  return SystemLocalTime();
}

bool SetHeadlessLocalTimeStart(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return false;
  int64_t y, mo, d, h, mi, s;
  if (!ReadDigits(text, 0, 4, &y) || !ReadDigits(text, 5, 2, &mo) || !ReadDigits(text, 8, 2, &d) ||
      !ReadDigits(text, 11, 2, &h) || !ReadDigits(text, 14, 2, &mi) || !ReadDigits(text, 17, 2, &s))
    return false;
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || s > 59)
    return false;
  g_start_ms = DaysFromCivil(y, mo, d) * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000;
  return true;
}

void ResetHeadlessLocalTimeStart() { g_start_ms = kDefaultStartMs; }

}  // namespace kv::platform
