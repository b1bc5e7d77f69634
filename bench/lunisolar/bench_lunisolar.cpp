// Lunisolar month, leap flag and day of every day of 2000-01-01 to
// 2099-12-31 (36525 days). Ours: as the calendar builds its days (the
// lunisolar date afresh only when a month has run out, the following days
// by counting) and one full computation a day. Reference: ICU's Korean
// lunisolar (dangi) calendar at JST noon of the same days. Besides the
// benchmark table it prints "ratio NAME OURS_US REFERENCE_US RATIO" in
// microseconds a day, both sides measured in this run.
#include <benchmark/benchmark.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "events/calendar.h"
#include "events/lunisolar.h"

namespace {

using namespace kv;

constexpr kv::SystemTime kFirst{2000, 1, 6, 1, 0, 0, 0, 0};
constexpr int kDays = 36525;

std::unique_ptr<icu::Calendar> g_icu;
int64_t g_sink = 0;

// The calendar's cursor: month, leap flag and day by counting.
void OursCalendar(int days) {
  LunisolarDay cursor{};
  cursor.length = -1;
  SystemTime t = kFirst;
  int64_t sum = 0;
  for (int i = 0; i < days; ++i) {
    sum += StepLunisolarCursor(&cursor, t);
    sum += cursor.month + cursor.leap + cursor.day;
    AddDays(&t, 1);
  }
  g_sink += sum;
}

void OursDirect(int days) {
  SystemTime t = kFirst;
  int64_t sum = 0;
  for (int i = 0; i < days; ++i) {
    LunisolarDay l{};
    LunisolarDate(DateToJulianDay(t), &l);
    sum += l.month + l.leap + l.day + l.rokuyo;
    AddDays(&t, 1);
  }
  g_sink += sum;
}

void Icu(int days) {
  UErrorCode status = U_ZERO_ERROR;
  // Noon JST of 2000-01-01 in milliseconds since 1970.
  const double first = 10957.0 * 86400000.0 + 3 * 3600000.0;
  int64_t sum = 0;
  for (int i = 0; i < days; ++i) {
    g_icu->setTime(first + i * 86400000.0, status);
    sum += g_icu->get(UCAL_MONTH, status) + g_icu->get(UCAL_IS_LEAP_MONTH, status) +
           g_icu->get(UCAL_DATE, status);
  }
  g_sink += sum;
}

using Sweep = void (*)(int);

void Bench(benchmark::State& st, Sweep f) {
  for (auto _ : st) f(366);
  st.SetItemsProcessed(st.iterations() * 366);
}

double MicrosPerDay(Sweep f) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  f(kDays);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kDays;
}

// Ours and the reference alternate sweep by sweep, so load from other
// programs falls on both alike; each keeps its fastest sweep.
void RatioLines() {
  struct Line {
    const char* name;
    Sweep ours;
  };
  const Line lines[] = {{"lunisolar_calendar", OursCalendar}, {"lunisolar_direct", OursDirect}};
  for (const Line& line : lines) {
    double ours = 1e30, ref = 1e30;
    for (int round = 0; round < 3; ++round) {
      ours = std::min(ours, MicrosPerDay(line.ours));
      ref = std::min(ref, MicrosPerDay(Icu));
    }
    std::printf("ratio %s %.3f %.3f %.4f\n", line.name, ours, ref, ours / ref);
  }
}

}  // namespace

int main(int argc, char** argv) {
  UErrorCode status = U_ZERO_ERROR;
  g_icu.reset(icu::Calendar::createInstance(icu::TimeZone::createTimeZone("Asia/Tokyo"),
                                             icu::Locale("ko_KR@calendar=dangi"), status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "ICU dangi calendar: %s\n", u_errorName(status));
    return 1;
  }
  benchmark::RegisterBenchmark("year_2000/ours_calendar", Bench, OursCalendar)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("year_2000/ours_direct", Bench, OursDirect)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("year_2000/icu_dangi", Bench, Icu)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  RatioLines();
  std::printf("checksum %lld\n", static_cast<long long>(g_sink));
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
