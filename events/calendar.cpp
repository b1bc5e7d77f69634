/*
 * Turns a text plan of dated and repeating entries into a run of calendar days, each with its
 * matching entries, merged flags and rokuyo. OpenCalendar drives it: the plan file is read and
 * parsed into cal->plan, today is set, and BuildCalendarDays matches the plan against the shown
 * days and today. Some rules look at the flags of the neighbouring days, so days are matched in
 * two passes over a padded working copy. A day's matches are indices into cal->plan, so they hold
 * only as long as that plan does. Plan entries own their long text, days own their match lists,
 * and CloseCalendar frees both.
 */
#include "events/calendar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "events/int_literal.h"
#include "events/lunisolar.h"
#include "files/files.h"
#include "platform/local_time.h"
#include "script/script.h"

namespace kv {

ScheduleCalendar TheCalendar{};
// When empty, plan names are used as paths as they stand; otherwise LoadPlanFile puts a backslash
// between folder and name.
char PlanFolder[260] = "";

// The codes are what RuleMatches finds in the low byte of an entry's rule. In the 0x3N and 0x4N
// rows the interval is N + 1 weeks or days, so 0x31 is every two weeks. A null name ends the
// table.
const RepeatRuleName RepeatRuleNames[] = {
    {"\x8e\x77\x92\xe8\x93\xfa\x8e\x9e", 0x00},                          // 指定日時
    {"\x96\x88\x94\x4e", 0x10},                                          // 毎年
    {"\x96\x88\x94\x4e\x81\x9b\x8c\x8e\x91\xe6\x81\x7e\x81\xa2\x97\x6a", 0x12},  // 毎年○月第×△曜
    {"\x96\x88\x8c\x8e", 0x20},                                          // 毎月
    {"\x96\x88\x8c\x8e(\x96\x96\x94\xf6\x91\x8a\x91\xce)", 0x21},        // 毎月(末尾相対)
    {"\x96\x88\x8c\x8e\x91\xe6\x81\x7e\x81\xa2\x97\x6a", 0x22},          // 毎月第×△曜
    {"\x96\x88\x8f\x54", 0x30},                                          // 毎週
    {"\x82\x51\x8f\x54\x96\x88", 0x31},   {"\x82\x52\x8f\x54\x96\x88", 0x32},
    {"\x82\x53\x8f\x54\x96\x88", 0x33},   {"\x82\x54\x8f\x54\x96\x88", 0x34},
    {"\x82\x55\x8f\x54\x96\x88", 0x35},   {"\x82\x56\x8f\x54\x96\x88", 0x36},
    {"\x82\x57\x8f\x54\x96\x88", 0x37},   {"\x82\x58\x8f\x54\x96\x88", 0x38},
    {"\x82\x50\x82\x4f\x8f\x54\x96\x88", 0x39}, {"\x82\x50\x82\x50\x8f\x54\x96\x88", 0x3A},
    {"\x82\x50\x82\x51\x8f\x54\x96\x88", 0x3B}, {"\x82\x50\x82\x52\x8f\x54\x96\x88", 0x3C},
    {"\x82\x50\x82\x53\x8f\x54\x96\x88", 0x3D}, {"\x82\x50\x82\x54\x8f\x54\x96\x88", 0x3E},
    {"\x82\x50\x82\x55\x8f\x54\x96\x88", 0x3F},
    {"\x96\x88\x93\xfa", 0x40},                                          // 毎日
    {"\x82\x51\x93\xfa\x96\x88", 0x41},   {"\x82\x52\x93\xfa\x96\x88", 0x42},
    {"\x82\x53\x93\xfa\x96\x88", 0x43},   {"\x82\x54\x93\xfa\x96\x88", 0x44},
    {"\x82\x55\x93\xfa\x96\x88", 0x45},   {"\x82\x56\x93\xfa\x96\x88", 0x46},
    {"\x82\x57\x93\xfa\x96\x88", 0x47},   {"\x82\x58\x93\xfa\x96\x88", 0x48},
    {"\x82\x50\x82\x4f\x93\xfa\x96\x88", 0x49}, {"\x82\x50\x82\x50\x93\xfa\x96\x88", 0x4A},
    {"\x82\x50\x82\x51\x93\xfa\x96\x88", 0x4B}, {"\x82\x50\x82\x52\x93\xfa\x96\x88", 0x4C},
    {"\x82\x50\x82\x53\x93\xfa\x96\x88", 0x4D}, {"\x82\x50\x82\x54\x93\xfa\x96\x88", 0x4E},
    {"\x82\x50\x82\x55\x93\xfa\x96\x88", 0x4F},
    {nullptr, 0},
};

// ---- dates -------------------------------------------------------------------

namespace {

constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Counts for a common year; WideDayNumber adds the leap day itself for dates after February.
constexpr int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked.
int64_t MonthLength(int64_t y, int64_t m) {
  return m == 2 && IsLeapYear(y) ? 29 : kMonthDays[m - 1];
}

// C++ division rounds toward zero, which would break carries below zero. Here -1 over 12 gives -1
// with remainder 11, so month index -1 becomes December of the year before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days of the proleptic Gregorian calendar with 0001-01-01 as 1, for any
// year (floor divisions, so year 0 and before stay consistent).
int64_t WideDayNumber(int64_t y, int64_t m, int64_t d) {
  // For 2024-03-01, p is 2023 and the sum is 738395 + 505 - 20 + 5 + 59 + 1 = 738945; the leap day
  // makes it 738946.
  const int64_t p = y - 1;
  int64_t n = 365 * p + FloorDiv(p, 4) - FloorDiv(p, 100) + FloorDiv(p, 400) + kDaysBefore[m - 1] + d;
  if (m > 2 && IsLeapYear(y)) n += 1;
  return n;
}

void CivilFromDayNumber(int64_t n, int64_t* y, int64_t* m, int64_t* d) {
  // Days since 0000-03-01 (the day before 0001-01-01 is day 305 of year 0).
  int64_t z = n + 305;
  // Years are counted from March, which puts the leap day at the very end of a year, and 400 of
  // them always take 146097 days. For n = 1, z is 306, era and yoe are 0, mp is 10, and the result
  // is day 1 of month 1, year 1.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// Fields are wide and signed so that shifts can leave them negative or far too large until
// NormalizeWide settles them. There is no weekday because it is worked out anew from the date.
struct WideTime {
  int64_t year, month, day, hour, minute, second, ms;
};

WideTime Widen(const SystemTime& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.ms};
}

// Moves whole multiples of base from low to high and leaves low in 0 to base - 1: minute -1
// becomes 59 and takes one from the hour.
void Carry(int64_t* low, int64_t* high, int64_t base) {
  *high += FloorDiv(*low, base);
  *low = FloorMod(*low, base);
}

void NormalizeWide(WideTime w, SystemTime* out) {
  // The month has to be brought into 1 to 12 before WideDayNumber uses it as a table index.
  int64_t m0 = w.month - 1;
  Carry(&m0, &w.year, 12);
  w.month = m0 + 1;
  // The units go from smallest to largest, since each carry can push the next one over its limit.
  Carry(&w.ms, &w.second, 1000);
  Carry(&w.second, &w.minute, 60);
  Carry(&w.minute, &w.hour, 60);
  Carry(&w.hour, &w.day, 24);
  // Carrying the day month by month is the same as counting days; years
  // far outside the range are clamped below before they matter.
  constexpr int64_t kYearGuard = 1000000000;
  w.year = std::clamp<int64_t>(w.year, -kYearGuard, kYearGuard);
  // Counting from the first of the month lets the day be any number: day 0 of March 2024 comes out
  // as February 29.
  const int64_t n = WideDayNumber(w.year, w.month, 1) + w.day - 1;
  CivilFromDayNumber(n, &w.year, &w.month, &w.day);
  // Outside years 1 to 9999 the whole value snaps to the first or last moment of the range, time
  // of day included.
  if (w.year < 1) {
    w = {1, 1, 1, 0, 0, 0, 0};
  } else if (w.year > 9999) {
    w = {9999, 12, 31, 23, 59, 59, 999};
  }
  w.day = std::min(w.day, MonthLength(w.year, w.month));
  out->year = static_cast<uint16_t>(w.year);
  out->month = static_cast<uint16_t>(w.month);
  out->day = static_cast<uint16_t>(w.day);
  out->hour = static_cast<uint16_t>(w.hour);
  out->minute = static_cast<uint16_t>(w.minute);
  out->second = static_cast<uint16_t>(w.second);
  out->ms = static_cast<uint16_t>(w.ms);
  // Day 1 is a Monday, so the remainder gives 0 for Sunday to 6 for Saturday; 738946 gives 5, a
  // Friday. It reads the date back from out, so the fields above must be stored first.
  out->weekday = static_cast<uint16_t>(DayNumber(*out) % 7);
}

}  // namespace

int32_t DaysInMonth(const SystemTime& date) {
  const int m = date.month;
  if (m < 1 || m > 12) return 31;  // not a month: no date needs it, nothing is read out of range
  return static_cast<int32_t>(MonthLength(date.year, m));
}

int32_t DayNumber(const SystemTime& date) {
  // A month out of range counts as January to keep the table index valid. The day is not checked
  // and simply counts on from the first of the month.
  const int64_t m = date.month >= 1 && date.month <= 12 ? date.month : 1;
  return static_cast<int32_t>(WideDayNumber(date.year, m, date.day));
}

int32_t NormalizeSystemTime(SystemTime* date) {
  NormalizeWide(Widen(*date), date);
  return 1;
}

// Both shifts are added before anything is carried, so 23:50 plus 20 minutes becomes 00:10 of the
// next day. The incoming weekday is ignored and replaced.
int32_t NormalizeShifted(SystemTime* date, int64_t day_shift, int64_t minute_shift) {
  WideTime w = Widen(*date);
  w.day += day_shift;
  w.minute += minute_shift;
  NormalizeWide(w, date);
  return 1;
}

int32_t AddDays(SystemTime* date, int32_t n) {
  int64_t m0 = static_cast<int64_t>(date->month) - 1;
  int64_t year = date->year;
  Carry(&m0, &year, 12);
  int64_t y, m, d;
  CivilFromDayNumber(WideDayNumber(year, m0 + 1, 1) + date->day - 1 + n, &y, &m, &d);
  date->year = static_cast<uint16_t>(y);
  date->month = static_cast<uint16_t>(m);
  date->day = static_cast<uint16_t>(d);
  // The weekday is stepped from the one passed in, not derived from the date, so it must be right
  // beforehand. Sunday (0) moved by -15 gives 6, Saturday. The time of day is left alone.
  date->weekday = static_cast<uint16_t>(FloorMod(static_cast<int64_t>(date->weekday) + n, 7));
  return 1;
}

// ---- plan entries ------------------------------------------------------------

void FreePlanEntries(ScheduleCalendar* cal) {
  // The array holds only pointers to the long texts, so they have to go before it does.
  for (int32_t i = 0; i < cal->plan_count; ++i) std::free(cal->plan[i].long_text);
  std::free(cal->plan);
  cal->plan = nullptr;
  cal->plan_count = 0;
}

void ResetPlan(ScheduleCalendar* cal) { FreePlanEntries(cal); }

// Takes over entry.long_text whether it succeeds or fails, so the caller must not free it
// afterwards.
int32_t AddPlanEntry(ScheduleCalendar* cal, const PlanEntry& entry) {
  auto* grown = static_cast<PlanEntry*>(
      std::realloc(cal->plan, sizeof(PlanEntry) * (static_cast<size_t>(cal->plan_count) + 1)));
  // A failed realloc leaves the old block in place, and cal->plan is not yet overwritten, so the
  // entries so far survive.
  if (!grown) {
    std::free(entry.long_text);
    return 0;
  }
  cal->plan = grown;
  PlanEntry& e = cal->plan[cal->plan_count++];
  e = entry;
  e.text[sizeof(e.text) - 1] = 0;
  // An entry without a long text gets a heap copy of its short one. If that allocation fails,
  // long_text stays null and the entry is still added.
  if (!e.long_text && e.text[0] != 0) {
    const size_t n = std::strlen(e.text) + 1;
    e.long_text = static_cast<char*>(std::malloc(n));
    if (e.long_text) std::memcpy(e.long_text, e.text, n);
  }
  return 1;
}

// ---- the plan parser ---------------------------------------------------------

namespace {

// Line breaks count as blanks too, so a record may run over several lines.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// A lead byte directly before the terminator does not count as one, which keeps two-byte steps
// from jumping over the end of the text.
bool Lead(const char* p) { return IsCp932LeadByte(static_cast<uint8_t>(*p)) && p[1] != 0; }

const char* SkipToLineEnd(const char* p) {
  while (*p && *p != '\r' && *p != '\n') p += Lead(p) ? 2 : 1;
  return p;
}

// One character of a text field as it is stored, and the bytes the length
// count gives it.
struct TextChar {
  char bytes[2];
  int n;
  // At least n, but a written line break stores 2 bytes and counts 3, so lengths summed from
  // weights are an upper bound on the bytes stored.
  int weight;
};

// Walks a quoted or bare text field, handing each character to `put`;
// returns the position after the field (without the separators).
template <class Put>
const char* ScanTextField(const char* p, Put&& put) {
  // A quoted field runs to the closing quote, across line breaks, or to the end of the text when
  // the quote is missing.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') {
      // \N gives CR LF and \T a tab; before anything else the backslash is dropped, so \" puts a
      // quote in the field. A backslash that ends the text is kept as a plain character.
      if (*p == '\\' && p[1] != 0) {
        const char c = p[1];
        if (c == 'N' || c == 'n') {
          put(TextChar{{'\r', '\n'}, 2, 3});
          p += 2;
        } else if (c == 'T' || c == 't') {
          put(TextChar{{'\t', 0}, 1, 1});
          p += 2;
        } else if (Lead(p + 1)) {
          put(TextChar{{p[1], p[2]}, 2, 2});
          p += 3;
        } else {
          put(TextChar{{c, 0}, 1, 1});
          p += 2;
        }
      } else if (Lead(p)) {
        // Both bytes are taken together because the second byte of a CP932 character can equal a
        // backslash, which would otherwise be read as an escape.
        put(TextChar{{p[0], p[1]}, 2, 2});
        p += 2;
      } else {
        put(TextChar{{p[0], 0}, 1, 1});
        p += 1;
      }
    }
    if (*p == '"') ++p;
    return p;
  }
  // A bare field takes its first character whatever it is and then only word bytes, so "a-b" stops
  // before the dash. Taking that first one ensures the scan moves forward on unexpected input.
  if (*p == 0) return p;
  if (Lead(p)) {
    put(TextChar{{p[0], p[1]}, 2, 2});
    p += 2;
  } else {
    put(TextChar{{p[0], 0}, 1, 1});
    p += 1;
  }
  while (IsWordByte(static_cast<unsigned char>(*p))) {
    put(TextChar{{p[0], 0}, 1, 1});
    ++p;
  }
  return p;
}

// A number field: an integer literal, or false when it has no digits.
bool ReadPlanNumber(const char* p, int32_t* value, const char** end) {
  uint32_t v = 0;
  const char* after = ReadIntLiteral(p, &v);
  if (!after) return false;
  *value = static_cast<int32_t>(v);
  *end = after;
  return true;
}

}  // namespace

// Runs of separators collapse, so "1,,2" is two fields and not three; an empty text field has to
// be written as \"\" with its quotes. Comments starting with // are skipped up to the line end.
const char* SkipPlanSeparators(const char* p) {
  for (;;) {
    if (IsBlank(static_cast<unsigned char>(*p)) || *p == ',') {
      ++p;
    } else if (p[0] == '/' && p[1] == '/') {
      p = SkipToLineEnd(p);
    } else {
      return p;
    }
  }
}

const char* SkipPlanField(const char* p) {
  return SkipPlanSeparators(ScanTextField(p, [](const TextChar&) {}));
}

int32_t PlanFieldLength(const char* p) {
  // Starts at 1 for the terminator. A quoted a\n counts 1 + 1 + 3 = 5, while CopyPlanField writes
  // 4 bytes for it.
  int32_t n = 1;
  ScanTextField(p, [&](const TextChar& c) { n += c.weight; });
  return n;
}

// Stores at most size - 1 bytes and a terminator, but the returned position lies past the whole
// field even when its text was cut.
const char* ReadPlanText(const char* p, char* out, int32_t size) {
  int32_t used = 0;
  bool full = size <= 0;
  const bool bare = *p != '"';
  bool last_lead = false;
  const char* end = ScanTextField(p, [&](const TextChar& c) {
    if (full) return;
    if (used + c.n > size - 1) {
      // Once a character does not fit, the rest is dropped, even a shorter one that would: with
      // size 4, "ab" followed by a line break and "c" stores just "ab".
      full = true;
      return;
    }
    std::memcpy(out + used, c.bytes, static_cast<size_t>(c.n));
    used += c.n;
    last_lead = c.n == 1 && IsCp932LeadByte(static_cast<uint8_t>(c.bytes[0]));
  });
  // A cut bare word does not end in half a character.
  if (bare && full && last_lead) --used;
  if (size > 0) out[used] = 0;
  return SkipPlanSeparators(end);
}

// Has no limit of its own: out must hold at least PlanFieldLength(p) bytes.
const char* CopyPlanField(const char* p, char* out) {
  size_t used = 0;
  const char* end = ScanTextField(p, [&](const TextChar& c) {
    std::memcpy(out + used, c.bytes, static_cast<size_t>(c.n));
    used += static_cast<size_t>(c.n);
  });
  out[used] = 0;
  return SkipPlanSeparators(end);
}

void ParsePlanText(ScheduleCalendar* cal, const char* text, uint32_t flags) {
  const char* p = SkipPlanSeparators(text);
  while (*p) {
    PlanEntry e{};
    bool bad = false;
    int field = 0;
    // A record has 14 fields: the rule, eight for date and time, three values, the short text and
    // the long text. They are told apart by position alone.
    for (; field < 14 && *p && !bad; ++field) {
      if (field == 12) {
        p = ReadPlanText(p, e.text, sizeof(e.text));
        continue;
      }
      if (field == 13) {
        char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(PlanFieldLength(p))));
        if (!buf) {
          bad = true;
          break;
        }
        p = CopyPlanField(p, buf);
        // An empty long text becomes null, which makes AddPlanEntry copy the short text in its
        // place.
        if (buf[0] == 0) {
          std::free(buf);
          buf = nullptr;
        }
        e.long_text = buf;
        continue;
      }
      int32_t v = 0;
      const char* end = p;
      if (!ReadPlanNumber(p, &v, &end)) {
        bad = true;
        break;
      }
      switch (field) {
        case 0: e.rule = static_cast<uint32_t>(v); break;
        case 1: bad = v < 1 || v > 9999; e.date.year = static_cast<uint16_t>(v); break;
        case 2: bad = v < 1 || v > 12; e.date.month = static_cast<uint16_t>(v); break;
        // The day check relies on year and month having been stored by the two fields before it:
        // 2023, 2, 29 is refused because that February has 28 days.
        case 3: bad = v < 1 || v > DaysInMonth(e.date); e.date.day = static_cast<uint16_t>(v); break;
        case 4: bad = v < 0 || v > 7; e.date.weekday = static_cast<uint16_t>(v); break;
        case 5: e.date.hour = static_cast<uint16_t>(v); break;
        case 6: e.date.minute = static_cast<uint16_t>(v); break;
        case 7: e.date.second = static_cast<uint16_t>(v); break;
        case 8: e.date.ms = static_cast<uint16_t>(v); break;
        default: e.values[field - 9] = v; break;
      }
      if (bad) break;
      p = SkipPlanSeparators(end);
    }
    // A bad record costs the rest of the line on which it failed, and parsing goes on with the
    // next line as a new record. Entries already added stay.
    if (bad) {
      std::free(e.long_text);
      p = SkipPlanSeparators(SkipToLineEnd(p));
      continue;
    }
    if (field < 14) {  // the text ended inside a record
      std::free(e.long_text);
      break;
    }
    // The caller's flags cannot set bit 31, but the value read from the text keeps its own.
    // AddPlanEntry now owns e.long_text.
    e.rule |= flags & 0x7FFFFFFFu;
    AddPlanEntry(cal, e);
  }
}

// Adds to the entries already in the plan. Returns 0 with the plan unchanged when the path is too
// long or no file can be read, and 1 once a text was parsed, even if it gave no entries.
int32_t LoadPlanFile(ScheduleCalendar* cal, const char* name, uint32_t flags) {
  char path[kPathBytes];
  int n = PlanFolder[0] ? std::snprintf(path, sizeof(path), "%s\\%s", PlanFolder, name)
                        : std::snprintf(path, sizeof(path), "%s", name);
  // A result as long as the buffer means the path was cut and would name some other file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) return 0;
  const bool has_ext = *FileExtA(path) != 0;
  if (!has_ext || !FileExistsA(path, 1, 0)) {
    // Without its own extension (or when that file is missing) the packed
    // and the plain plan file are tried, in that order.
    char* ext = const_cast<char*>(FileExtA(path));
    // The stem is the length before the dot: "AS_PlanS" keeps 8 and becomes AS_PlanS.FBX, then
    // AS_PlanS.CPD, while a missing "plan.txt" keeps 4 and becomes plan.FBX.
    size_t stem = static_cast<size_t>(ext - path);
    if (has_ext) stem -= 1;  // the '.'
    bool found = false;
    for (const char* try_ext : {"FBX", "CPD"}) {
      if (stem + 1 + std::strlen(try_ext) + 1 > sizeof(path)) break;
      std::snprintf(path + stem, sizeof(path) - stem, ".%s", try_ext);
      if (FileExistsA(path, 1, 0)) {
        found = true;
        break;
      }
    }
    if (!found) return 0;
  }
  uint32_t size = 0;
  char* block = static_cast<char*>(ReadWholeFile(path, 1, 0, 1, &size, 0, 0));
  if (!block) return 0;
  // A text file holds no NUL before its end; such a file is not a plan.
  if (size > 1 && std::memchr(block, 0, size - 1) != nullptr) {
    DebugLog("Plan file refused [%s]: a NUL byte inside, not a text file\n", path);
    FreeFileBlock(block);
    return 0;
  }
  // The extra zeroed byte ends the text for the parser, which knows no length and stops at NUL.
  char* text = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (!text) {
    FreeFileBlock(block);
    return 0;
  }
  std::memcpy(text, block, size);
  FreeFileBlock(block);
  ParsePlanText(cal, text, flags);
  std::free(text);
  return 1;
}

// ---- matching ----------------------------------------------------------------

namespace {

// Counts from 0 in steps of seven days from the first, not in calendar rows: days 1 to 7 give 0
// and day 15 gives 2, the third such weekday.
int32_t WeekOfMonth(const SystemTime& t) { return (static_cast<int32_t>(t.day) - 1) / 7; }

// The distance has no sign, so interval rules also repeat backwards from the entry's own date.
int64_t DayDistance(const SystemTime& a, const SystemTime& b) {
  const int64_t d = static_cast<int64_t>(DayNumber(a)) - DayNumber(b);
  return d < 0 ? -d : d;
}

constexpr uint32_t kHoliday = 0x800000;    // bit 23
constexpr uint32_t kRestDays = 0x600000;   // bits 21 and 22
constexpr uint32_t kAnyMark = 0xE00000;    // bits 21-23

bool RuleMatches(const PlanEntry& entry, const CalendarDay& day, const CalendarDay* before,
                 const CalendarDay* after) {
  const SystemTime& d = day.date;
  const SystemTime& e = entry.date;
  const uint32_t code = entry.rule & 0xFF;
  switch (code) {
    case 0x00: return d.year == e.year && d.month == e.month && d.day == e.day;
    case 0x10: return d.month == e.month && d.day == e.day;
    case 0x12: return d.month == e.month && WeekOfMonth(d) == WeekOfMonth(e) && d.weekday == e.weekday;
    case 0x20: return d.day == e.day;
    // Compares the days left in the month: an entry on January 30 has one left and matches
    // February 27 in a common year.
    case 0x21: return DaysInMonth(d) - d.day == DaysInMonth(e) - e.day;
    case 0x22: return WeekOfMonth(d) == WeekOfMonth(e) && d.weekday == e.weekday;
    case 0x30: return d.weekday == e.weekday;
    case 0x40: return true;
    case 0x50:
      // The day must follow one with bits 22 and 23 both set and have no mark yet. day_flags grows
      // as the plan is walked, so an entry with this rule sees only marks from entries earlier in
      // the plan.
      return before && (before->day_flags & 0xC00000) == 0xC00000 && (day.day_flags & kAnyMark) == 0;
    case 0x51:
      return d.month == 3 && d.day >= 18 && d.day <= 24 && IsSolarTermDay(DateToJulianDay(d), 0);
    case 0x52:
      return d.month == 9 && d.day >= 20 && d.day <= 26 && IsSolarTermDay(DateToJulianDay(d), 180);
    case 0x53:
      // Matches an unmarked day between two that carry bit 23 without either rest bit. It needs
      // the flags of the following day, which is why BuildCalendarDays matches twice.
      return before && after && (before->day_flags & kHoliday) && (after->day_flags & kHoliday) &&
             !(before->day_flags & kRestDays) && !(after->day_flags & kRestDays) &&
             (day.day_flags & kAnyMark) == 0;
    default: break;
  }
  if (code >= 0x31 && code <= 0x3F)
    return d.weekday == e.weekday && DayDistance(e, d) % (7 * (code - 0x2F)) == 0;
  // Code 0x41 gives 2, every second day, and 0x4F gives 16. The weekly codes above work the same
  // way with 0x2F, so 0x31 repeats every 14 days.
  if (code >= 0x41 && code <= 0x4F) return DayDistance(e, d) % (code - 0x3F) == 0;
  return false;
}

int64_t SortKey(const PlanEntry& entry) {
  const SystemTime& t = entry.date;
  int64_t key = ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.ms;
  // Taking off a day's worth of milliseconds sorts these entries ahead of the others: 23:00
  // becomes -3600000, which is before midnight at 0.
  if (entry.rule & kPlanEarlyBit) key -= 86400000;
  return key;
}

}  // namespace

// Date and rokuyo are kept. The pointer is nulled, so clearing twice does no harm, but a new
// record must start out zeroed.
void ClearDayMatches(CalendarDay* day) {
  std::free(day->matches);
  day->matches = nullptr;
  day->match_count = 0;
  day->marked = 0;
  day->day_flags = 0;
}

// Clears the day's old result first. The neighbours may be null, and their day_flags must already
// be filled in for the rules that read them.
int32_t MatchPlanEntries(CalendarDay* day, const ScheduleCalendar* cal, const CalendarDay* before,
                         const CalendarDay* after) {
  ClearDayMatches(day);
  bool list_ok = true;
  for (int32_t i = 0; i < cal->plan_count; ++i) {
    const PlanEntry& entry = cal->plan[i];
    if (!RuleMatches(entry, *day, before, after)) continue;
    // Flags are merged even after the list was given up, because later rules and the neighbouring
    // days depend on them.
    day->day_flags |= entry.rule & kPlanDayFlagsMask;
    if (!list_ok) continue;
    auto* grown = static_cast<int32_t*>(
        std::realloc(day->matches, sizeof(int32_t) * (static_cast<size_t>(day->match_count) + 1)));
    if (!grown) {
      // The flags stay; the day goes without its list.
      std::free(day->matches);
      day->matches = nullptr;
      day->match_count = 0;
      list_ok = false;
      continue;
    }
    day->matches = grown;
    day->matches[day->match_count++] = i;
  }
  if (day->match_count > 1) {
    // The stable sort keeps entries with equal times in plan order.
    std::stable_sort(day->matches, day->matches + day->match_count,
                     [cal](int32_t a, int32_t b) { return SortKey(cal->plan[a]) < SortKey(cal->plan[b]); });
  }
  for (int32_t k = 0; k < day->match_count; ++k) {
    const uint32_t rule = cal->plan[day->matches[k]].rule;
    // The unmark bit works within one entry only; it does not cancel the mark of another. A day
    // that lost its list stays unmarked.
    if ((rule & kPlanMarkBit) && !(rule & kPlanUnmarkBit)) day->marked = 1;
  }
  return 1;
}

// ---- the calendar ------------------------------------------------------------

namespace {

SystemTime Shifted(SystemTime t, int32_t n) {
  AddDays(&t, n);
  return t;
}

void FreeDays(ScheduleCalendar* cal) {
  for (int32_t i = 0; i < cal->day_count && cal->days; ++i) ClearDayMatches(&cal->days[i]);
  std::free(cal->days);
  cal->days = nullptr;
  cal->day_count = 0;
}

// Matches records i = 0..n-1 each with the one before it and the one after.
void MatchRun(CalendarDay* work, int32_t n, const ScheduleCalendar* cal) {
  // Going left to right, the day before is already matched while the day after still has its
  // earlier flags, which are zero in fresh records.
  for (int32_t i = 0; i < n; ++i)
    MatchPlanEntries(&work[i], cal, i > 0 ? &work[i - 1] : nullptr, i + 1 < n ? &work[i + 1] : nullptr);
}

}  // namespace

// Moves the run by offset days from its current first day and rebuilds it, then matches today
// again.
int32_t BuildCalendarDays(ScheduleCalendar* cal, int32_t offset) {
  if (!cal->days || cal->day_count < 1) return 0;
  const int32_t count = cal->day_count;
  // One extra day at each end gives the first and last shown day real neighbours: work[i + 1] has
  // the date of days[i].
  const int32_t work_count = count + 2;
  auto* work = static_cast<CalendarDay*>(std::calloc(static_cast<size_t>(work_count), sizeof(CalendarDay)));
  if (!work) return 0;
  // Copied up front, since the loop below overwrites days[0].date.
  const SystemTime start = Shifted(cal->days[0].date, offset);
  for (int32_t i = 0; i < work_count; ++i) work[i].date = Shifted(start, i - 1);
  MatchRun(work, work_count, cal);

  LunisolarDay cursor{};
  cursor.day = 0;
  cursor.length = -1;
  for (int32_t i = 0; i < count; ++i) {
    CalendarDay& day = cal->days[i];
    day.date = Shifted(start, i);
    // This second pass reads neighbours whose flags the first pass filled in, so rules that look
    // at the following day can match here.
    MatchPlanEntries(&day, cal, &work[i], &work[i + 2]);
    // One cursor is handed along the whole run, so the days have to be visited in date order.
    day.rokuyo = static_cast<uint32_t>(StepLunisolarCursor(&cursor, day.date));
  }

  for (int32_t i = 0; i < work_count; ++i) ClearDayMatches(&work[i]);
  // Today may lie outside the shown run, so it gets its own three-day window. The first three work
  // records are reused, which always exist because there are at least count + 2 of them.
  ClearDayMatches(&cal->today);
  for (int32_t i = 0; i < 3; ++i) work[i].date = Shifted(cal->today.date, i - 1);
  MatchRun(work, 3, cal);
  MatchPlanEntries(&cal->today, cal, &work[0], &work[2]);
  LunisolarDay today{};
  LunisolarDate(DateToJulianDay(cal->today.date), &today);
  cal->today.rokuyo = static_cast<uint32_t>(today.rokuyo);
  // The match lists are separate blocks and would leak if only the array were freed.
  for (int32_t i = 0; i < 3; ++i) ClearDayMatches(&work[i]);
  std::free(work);
  return 1;
}

// cal must be zeroed or hold an earlier calendar, as its old days and plan are freed first. The
// result is 1 even without a plan file or when the day record could not be allocated.
int32_t OpenCalendar(ScheduleCalendar* cal, const SystemTime* first_shown, const SystemTime* today) {
  FreeDays(cal);
  cal->day_count = 1;
  cal->days = static_cast<CalendarDay*>(std::calloc(1, sizeof(CalendarDay)));
  if (!cal->days) cal->day_count = 0;
  // The old plan has to be dropped here because loading appends to it.
  ResetPlan(cal);
  LoadPlanFile(cal, "AS_PlanS", kPlanLoadedBit);

  ClearDayMatches(&cal->today);
  if (today) {
    cal->today.date = *today;
    NormalizeSystemTime(&cal->today.date);
  } else {
    const platform::LocalTimeValue now = platform::LocalTime();
    // The weekday comes before the day in this initializer, following the field order of
    // SystemTime.
    cal->today.date = {now.year, now.month, now.weekday, now.day, now.hour, now.minute, now.second, now.ms};
  }
  // Set here as well as in BuildCalendarDays, which is not called when there is no day record.
  LunisolarDay lunar{};
  LunisolarDate(DateToJulianDay(cal->today.date), &lunar);
  cal->today.rokuyo = static_cast<uint32_t>(lunar.rokuyo);

  if (cal->days) {
    SystemTime first;
    if (first_shown) {
      first = *first_shown;
      NormalizeSystemTime(&first);
    } else {
      first = cal->today.date;
      // Steps back to Sunday and then 15 days more, so the run begins on a Saturday: from
      // Wednesday 2024-03-06 to March 3, then to February 17. The limit of 7 ends the loop even if
      // the weekday is out of range.
      for (int k = 0; k < 7 && first.weekday != 0; ++k) AddDays(&first, -1);
      AddDays(&first, -15);
    }
    cal->days[0].date = first;
    BuildCalendarDays(cal, 0);
  }
  cal->open = 1;
  return 1;
}

// The freed pointers and counts are reset, so the same calendar can be closed again or reopened.
int32_t CloseCalendar(ScheduleCalendar* cal) {
  FreeDays(cal);
  ClearDayMatches(&cal->today);
  FreePlanEntries(cal);
  cal->open = 0;
  return 1;
}

}  // namespace kv
