// The one local clock of the engine (save dates, the calendar). SDL
// backend: the system's local time. Headless: a fixed start (by default
// 2000-01-01T00:00:00) moving with the virtual clock, so runs stay
// deterministic.
#pragma once
#include <cstdint>
#include <string>

namespace kv::platform {

struct LocalTimeValue {
  uint16_t year;
  uint16_t month;    // 1-12
  uint16_t weekday;  // 0 Sunday - 6 Saturday
  uint16_t day;      // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t ms;
};

LocalTimeValue LocalTime();
// The same clock in UTC (the random seeds' time fields). Headless: the
// virtual clock has no time zone, so this is LocalTime().
LocalTimeValue UtcTime();

// Headless: the local time at virtual clock 0 (the weekday is worked out).
void HeadlessSetLocalTimeStart(const LocalTimeValue& start);
// Back to 2000-01-01T00:00:00 (HeadlessReset calls it).
void ResetHeadlessLocalTimeStart();
// Parses "YYYY-MM-DDTHH:MM:SS" (years 1601-9999, a real date); false for
// anything else.
bool ParseLocalTime(const std::string& text, LocalTimeValue* out);

}  // namespace kv::platform
