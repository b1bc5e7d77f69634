// The local date and time, the engine's one clock reading with calendar
// fields. SDL backend: the system clock in the local time zone. Headless:
// a start time (default 2000-01-01T00:00:00) moved by the virtual clock, so
// runs stay deterministic.
#pragma once
#include <cstdint>
#include <string>

namespace kv::platform {

struct LocalTimeFields {
  uint16_t year;
  uint16_t month;    // 1-12
  uint16_t weekday;  // 0 Sunday .. 6 Saturday
  uint16_t day;      // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t ms;
};

LocalTimeFields LocalTime();

// Headless: the local time at virtual clock 0, as "YYYY-MM-DDTHH:MM:SS"
// (years 1601-9999, a real date). False, and nothing changed, for any
// other text.
bool SetHeadlessLocalTimeStart(const std::string& text);
// Back to 2000-01-01T00:00:00 (HeadlessReset calls it).
void ResetHeadlessLocalTimeStart();

}  // namespace kv::platform
