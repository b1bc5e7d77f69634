// The schedule calendar of the planning screens: date arithmetic on
// eight-field date records, the plan file "AS_PlanS" parsed into plan
// entries, and the matching of entries to days by their repeat rule with
// the Japanese holiday rules. EvtCtrl (events/events.h) drives it.
#pragma once
#include <cstdint>

namespace kv {

// Eight unsigned 16-bit fields, the layout of the stored date records.
struct SystemTime {
  uint16_t year;
  uint16_t month;    // 1-12
  uint16_t weekday;  // 0 Sunday .. 6 Saturday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t ms;
};
static_assert(sizeof(SystemTime) == 16);

int32_t DaysInMonth(const SystemTime& date);
int32_t DayNumber(const SystemTime& date);  // 0001-01-01 is 1; weekday = DayNumber % 7
// Carries every field into range; years are held to 1..9999. Always 1.
int32_t NormalizeSystemTime(SystemTime* date);
// The same with signed shifts added to the day and the minute first,
// computed in 64 bits so that no shift overflows or loops for long.
int32_t NormalizeShifted(SystemTime* date, int64_t day_shift, int64_t minute_shift);
int32_t AddDays(SystemTime* date, int32_t n);

// Rule-code bits of a plan entry.
enum : uint32_t {
  kPlanMarkBit = 0x100,
  kPlanEarlyBit = 0x400,
  kPlanLoadedBit = 0x1000000,
  kPlanUnmarkBit = 0x40000000,
  kPlanDayFlagsMask = 0x00F00000,
};

struct PlanEntry {
  uint32_t rule;
  SystemTime date;
  int32_t values[3];
  char text[32];
  char* long_text;  // heap, or null
};

struct CalendarDay {
  SystemTime date;
  uint32_t rokuyo;
  uint32_t day_flags;
  int32_t match_count;
  int32_t* matches;  // heap, or null
  uint32_t marked;
};

struct ScheduleCalendar {
  uint32_t open;
  int32_t plan_count;
  PlanEntry* plan;
  CalendarDay today;
  int32_t day_count;
  CalendarDay* days;
};

extern ScheduleCalendar TheCalendar;
// "Dat" once EvtCtrl opens the calendar; at most 259 bytes.
extern char PlanFolder[260];

// The names of the repeat rules 0x00-0x4F, ended by {nullptr, 0}; kept for
// the planning tools, not read by the calendar.
struct RepeatRuleName {
  const char* name;  // cp932
  uint32_t code;
};
extern const RepeatRuleName RepeatRuleNames[];

int32_t OpenCalendar(ScheduleCalendar* cal, const SystemTime* first_shown, const SystemTime* today);
int32_t CloseCalendar(ScheduleCalendar* cal);
int32_t BuildCalendarDays(ScheduleCalendar* cal, int32_t offset);
int32_t MatchPlanEntries(CalendarDay* day, const ScheduleCalendar* cal, const CalendarDay* before,
                         const CalendarDay* after);
void ClearDayMatches(CalendarDay* day);
int32_t LoadPlanFile(ScheduleCalendar* cal, const char* name, uint32_t flags);
void ResetPlan(ScheduleCalendar* cal);
void FreePlanEntries(ScheduleCalendar* cal);
int32_t AddPlanEntry(ScheduleCalendar* cal, const PlanEntry& entry);
// Parses a whole plan text (NUL-terminated) and appends its records.
void ParsePlanText(ScheduleCalendar* cal, const char* text, uint32_t flags);

// The field readers of the parser; each returns the position after the
// field and the separators that follow it.
const char* SkipPlanSeparators(const char* p);
const char* SkipPlanField(const char* p);
int32_t PlanFieldLength(const char* p);
const char* ReadPlanText(const char* p, char* out, int32_t size);
const char* CopyPlanField(const char* p, char* out);

}  // namespace kv
