// Every division by a constant is a multiplication by its reciprocal, and
// the folder builds without contraction, so the results are the same
// doubles on every build.
#include "events/lunisolar.h"

#include <cmath>

namespace kv {
namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kInv36525 = 1.0 / 36525;
constexpr double kInv30 = 1.0 / 30;
constexpr double kInv90 = 1.0 / 90;
constexpr double kInv360 = 1.0 / 360;
constexpr double kInv36524_25 = 1.0 / 36524.25;
constexpr double kInv365_2425 = 1.0 / 365.2425;
constexpr double kInv30_59 = 1.0 / 30.59;
constexpr double kInv11 = 1.0 / 11;
constexpr double kInv24 = 1.0 / 24;
constexpr double kInv1440 = 1.0 / 1440;
constexpr double kInv86400 = 1.0 / 86400;
constexpr double kInv86400000 = 1.0 / 86400000;
constexpr double kTropicalPerDegree = 1.0144444444444445;   // 365.2 / 360
constexpr double kSynodicPerDegree = 0.08202941388888889;   // 29.530589 / 360

// One cosine wave of a longitude series: amplitude * cos(frequency * t + phase), in degrees, with
// t in Julian centuries.
struct Term {
  double frequency, phase, amplitude;
};

const Term kSunTerms[] = {
    {31557, 161, 0.0004}, {29930, 48, 0.0004},    {2281, 221, 0.0005},  {155, 118, 0.0005},
    {33718, 316, 0.0006}, {9038, 64, 0.0007},     {3035, 110, 0.0007},  {65929, 45, 0.0007},
    {22519, 352, 0.0013}, {45038, 254, 0.0015},   {445267, 208, 0.0018}, {19, 159, 0.0018},
    {32964, 158, 0.002},  {71998.1, 265.1, 0.02},
};

const Term kMoonTerms[] = {
    {2322131, 191, 0.0003},       {4067, 70, 0.0003},          {549197, 220, 0.0003},
    {1808933, 58, 0.0003},        {349472, 337, 0.0003},       {381404, 354, 0.0003},
    {958465, 340, 0.0003},        {12006, 187, 0.0004},        {39871, 223, 0.0004},
    {509131, 242, 0.0005},        {1745069, 24, 0.0005},       {1908795, 90, 0.0005},
    {2258267, 156, 0.0006},       {111869, 38, 0.0006},        {27864, 127, 0.0007},
    {485333, 186, 0.0007},        {405201, 50, 0.0007},        {790672, 114, 0.0007},
    {1403732, 98, 0.0008},        {858602, 129, 0.0009},       {1920802, 186, 0.0011},
    {1267871, 249, 0.0012},       {1856938, 152, 0.0016},      {401329, 274, 0.0018},
    {341337, 16, 0.0021},         {71998, 85, 0.0021},         {990397, 357, 0.0021},
    {818536, 151, 0.0022},        {922466, 163, 0.0023},       {99863, 122, 0.0024},
    {1379739, 17, 0.0026},        {918399, 182, 0.0027},       {1934, 145, 0.0028},
    {541062, 259, 0.0037},        {1781068, 21, 0.0038},       {133, 29, 0.004},
    {1844932, 56, 0.004},         {1331734, 283, 0.004},       {481266, 205, 0.005},
    {31932, 107, 0.0052},         {926533, 323, 0.0068},       {449334, 188, 0.0079},
    {826671, 111, 0.0085},        {1431597, 315, 0.01},        {1303870, 246, 0.0107},
    {489205, 142, 0.011},         {1443603, 52, 0.0125},       {75870, 41, 0.0154},
    {513197.9, 222.5, 0.0304},    {445267.1, 27.9, 0.0347},    {441199.8, 47.4, 0.0409},
    {854535.2, 148.2, 0.0458},    {1367733.1, 280.7, 0.0533},  {377336.3, 13.2, 0.0571},
    {63863.5, 124.2, 0.0588},     {966404, 276.5, 0.1144},     {35999.05, 87.53, 0.1851},
    {954397.74, 179.93, 0.2136},  {890534.22, 145.7, 0.6583},  {413335.35, 10.74, 1.274},
    {477198.868, 44.963, 6.2888},
};
static_assert(sizeof(kMoonTerms) / sizeof(kMoonTerms[0]) == 61);

double CosDegrees(double x) { return std::cos(x * kDegToRad); }

template <size_t N>
double SeriesSum(const Term (&terms)[N], double t) {
  // Both tables list their amplitudes in ascending order, so the small terms are added before the
  // large ones can swallow their low bits. Reordering a table can change the last bits of the
  // result.
  double s = 0;
  for (const Term& term : terms) s += term.amplitude * CosDegrees(NormalizeDegrees(term.frequency * t + term.phase));
  return s;
}

// Moves the time (day i, fraction f) back by d days, its whole days and its
// fraction apart; returns the step taken, whole days plus fraction.
double StepBack(double d, double* i, double* f) {
  // Truncation is towards zero, so a negative d moves the time forward. Example: stepping (100,
  // 0.25) back by 1.75 gives (99, -0.5), and the borrow below makes it (98, 0.5).
  const double d1 = std::trunc(d);
  const double d2 = d - d1;
  *i -= d1;
  *f -= d2;
  if (*f < 0) {
    *i -= 1;
    *f += 1;
  }
  return d1 + d2;
}

// Finds when the sun last stood on a multiple of `step` degrees by repeated correction: the
// longitude still to go, times the sun's mean days per degree, is the next step back. It ends when
// a step is one second or less.
SolarTerm PrecedingTerm(double j, double step, double inv_step) {
  double i = std::trunc(j);
  // Takes nine hours (0.375 day) off, from JST to universal time; the return adds them back.
  double f = j - i - 0.375;
  // The target is the multiple at or below the present longitude: 100.5 degrees with step 30 aims
  // at 90.
  const double lambda0 = step * std::trunc(SolarLongitude(JulianCenturies(i, f)) * inv_step);
  double moved = 0;
  do {
    // Near the 0/360 seam the plain difference is almost a full turn, so it is brought within 180
    // degrees; otherwise the search would jump by about a year.
    double dl = SolarLongitude(JulianCenturies(i, f)) - lambda0;
    if (dl > 180)
      dl -= 360;
    else if (dl < -180)
      dl += 360;
    moved = StepBack(dl * kTropicalPerDegree, &i, &f);
  } while (std::fabs(moved) > kInv86400);
  return {f + i + 0.375, lambda0};
}

}  // namespace

double DateToJulianDay(const SystemTime& date) {
  int32_t y = date.year, m = date.month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. 1 January 2000 becomes month 13 of 1999 and yields 2451544, a day
  // number that changes at local midnight.
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  const double whole = std::trunc(365.25 * y) + std::trunc(0.0025 * y) - std::trunc(0.01 * y) +
                       std::trunc(30.59 * (m - 2)) + 1721088 + date.day;
  return whole + date.hour * kInv24 + date.minute * kInv1440 + date.second * kInv86400 +
         date.ms * kInv86400000;
}

void JulianDayToDate(SystemTime* out, double j) {
  // Undoes DateToJulianDay by peeling off centuries (b), years (c) and months (e) in turn. For
  // 2451544 this gives b = 68, c = 99, e = 11, day 1; then f = 1 turns e into month 1 and carries
  // the year to 2000.
  double a = std::trunc(j + 68570);
  const double b = std::trunc(a * kInv36524_25);
  a = a - std::trunc(36524.25 * b + 0.75);
  const double c = std::trunc((a + 1) * kInv365_2425);
  a = a - std::trunc(365.25 * c) + 31;
  const double e = std::trunc(a * kInv30_59);
  int32_t day = static_cast<int32_t>(a - std::trunc(30.59 * e));
  const double f = std::trunc(e * kInv11);
  const int32_t month = static_cast<int32_t>(e - 12 * f + 2);
  const int32_t year = static_cast<int32_t>(100 * b + c + f - 4900);
  // A day past the end of February is pulled back to the month's last day.
  if (month == 2 && day > 28) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    day = leap ? 29 : 28;
  }
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint16_t>(month);
  out->day = static_cast<uint16_t>(day);
  const double frac = j - std::trunc(j);
  int64_t ms = static_cast<int64_t>(frac * 86400000);
  if (ms < 0) ms = 0;
  out->hour = static_cast<uint16_t>(ms / 3600000);
  out->minute = static_cast<uint16_t>(ms / 60000 % 60);
  out->second = static_cast<uint16_t>(ms / 1000 % 60);
  out->ms = static_cast<uint16_t>(ms % 1000);
  out->weekday = 0;
}

// A negative exact multiple of 360 yields 360, not 0; -30 yields 330.
double NormalizeDegrees(double x) {
  if (x >= 0) return x - 360 * std::trunc(x * kInv360);
  return 360 - (-x - 360 * std::trunc(-x * kInv360));
}

// A Julian day begins at noon, hence the 0.5. Day and fraction are scaled apart so that the large
// day number does not cost the fraction its low bits.
double JulianCenturies(double i, double f) {
  return (f + 0.5) * kInv36525 + (i - 2451545) * kInv36525;
}

// Adds the periodic terms to the mean longitude. The largest wave stands outside the table because
// its amplitude, 1.9147 - 0.0048 * t, drifts with time.
double SolarLongitude(double t) {
  double s = SeriesSum(kSunTerms, t);
  const double c = CosDegrees(NormalizeDegrees(35999.05 * t + 267.52));
  s = s - 0.0048 * t * c + 1.9147 * c;
  return NormalizeDegrees(s + NormalizeDegrees(NormalizeDegrees(36000.7695 * t) + 280.4659));
}

double LunarLongitude(double t) {
  const double s = SeriesSum(kMoonTerms, t);
  return NormalizeDegrees(s + NormalizeDegrees(NormalizeDegrees(481267.8809 * t) + 218.3162));
}

SolarTerm PrecedingSolarTerm(double j) { return PrecedingTerm(j, 30, kInv30); }
SolarTerm PrecedingQuarterTerm(double j) { return PrecedingTerm(j, 90, kInv90); }

// Steps back by the moon's lead over the sun, at the mean lunar month's days per degree: a lead of
// 100 degrees moves about 8.2 days. Only the first round forces a negative lead into a full turn,
// so the search heads for an earlier new moon; later rounds may correct forwards.
double NewMoonBefore(double j) {
  double i = std::trunc(j);
  double f = j - i - 0.375;
  for (int r = 1;; ++r) {
    const double t = JulianCenturies(i, f);
    const double ls = SolarLongitude(t);
    const double lm = LunarLongitude(t);
    double dl = lm - ls;
    if (r == 1 && dl < 0)
      dl = NormalizeDegrees(dl);
    else if (ls >= 0 && ls <= 20 && lm >= 300)
      dl = 360 - NormalizeDegrees(dl);
    else if (std::fabs(dl) > 40)
      dl = NormalizeDegrees(dl);
    const bool open = std::fabs(StepBack(dl * kSynodicPerDegree, &i, &f)) > kInv86400;
    // Bounds the search: if round 15 still moves by more than a second it restarts 26 days before
    // j, and after round 30 it gives up and settles on j.
    if (r == 15 && open) {
      i = std::trunc(j - 26);
      f = 0;
    } else if (r > 30 && open) {
      i = j;
      f = 0;
      break;
    }
    if (!open) break;
  }
  return f + i + 0.375;
}

// Tests whether the sun reaches `longitude` between this local midnight and the next. The 0.125 is
// the half day of JulianCenturies less the nine hours of JST.
int32_t IsSolarTermDay(double j, double longitude) {
  const double d = std::trunc(j);
  const double l1 = SolarLongitude((d - 2451545) * kInv36525 + 0.125 * kInv36525);
  const double l2 = SolarLongitude((d + 1 - 2451545) * kInv36525 + 0.125 * kInv36525);
  const double lt = NormalizeDegrees(longitude);
  if (l1 <= l2) return l1 <= lt && lt < l2 ? 1 : 0;
  // The day spans the 360/0 seam: with l1 = 359.6 and l2 = 0.6, longitude 0 matches through the
  // second test.
  return lt >= l1 || lt < l2 ? 1 : 0;
}

// Month 1 day 1 gives 0, and month 8 day 15 gives 21 % 6 = 3.
int32_t RokuyoIndex(int32_t month, int32_t day) {
  const int32_t r = (month + day - 2) % 6;
  return r < 0 ? r + 6 : r;
}

// Builds a frame of four solar terms and five new moons from the last equinox or solstice, numbers
// the lunar months from the terms, then finds the month that holds j. Comparisons use whole days,
// since a month begins on the calendar day of its new moon.
void LunisolarDate(double j, LunisolarDay* out) {
  SolarTerm terms[4];
  terms[0] = PrecedingQuarterTerm(j);
  // Solar terms lie about 30 days apart, so the term preceding a point 32 days on is the next one.
  for (int k = 1; k < 4; ++k) terms[k] = PrecedingSolarTerm(terms[k - 1].time + 32);

  // The next new moon after m, found again 35 days on when 30 land on m itself.
  auto next_moon = [](double m) {
    double n = NewMoonBefore(m + 30);
    if (std::fabs(std::trunc(m) - std::trunc(n)) <= 26) n = NewMoonBefore(m + 35);
    return n;
  };
  double moons[5];
  moons[0] = NewMoonBefore(terms[0].time);
  for (int k = 1; k < 5; ++k) moons[k] = next_moon(moons[k - 1]);

  const double t0 = std::trunc(terms[0].time);
  // Shifts the list so that moon 0 is the last new moon on or before the first term's day; the
  // month numbering below relies on it.
  if (std::trunc(moons[1]) <= t0) {
    for (int k = 0; k < 4; ++k) moons[k] = moons[k + 1];
    moons[4] = NewMoonBefore(moons[3] + 35);
  } else if (std::trunc(moons[0]) > t0) {
    for (int k = 4; k >= 1; --k) moons[k] = moons[k - 1];
    moons[0] = NewMoonBefore(moons[0] - 27);
  }
  // Five new moons on or before the fourth term's day mean four whole months across three term
  // intervals, so one month must be a leap month.
  bool leap = std::trunc(moons[4]) <= std::trunc(terms[3].time);

  struct Month {
    int32_t number, leap;
    double start;
  } months[5];
  // The term's longitude fixes the number: 0 degrees gives month 2, 90 gives 5, 180 gives 8 and
  // 270 gives 11.
  months[0].number = 2 + static_cast<int32_t>(std::trunc(terms[0].longitude * kInv30));
  if (months[0].number > 12) months[0].number -= 12;
  months[0].leap = 0;
  months[0].start = std::trunc(moons[0]);
  for (int k = 1; k < 5; ++k) {
    // Month k - 1 is a leap month when term k - 1 does not fall between its new moon and the next.
    // It repeats the number before it, as in 5, 6, leap 6, 7, and clearing the flag allows only
    // one.
    if (leap && k != 1) {
      const double tk = std::trunc(terms[k - 1].time);
      if (tk <= std::trunc(moons[k - 1]) || tk >= std::trunc(moons[k])) {
        months[k - 1].number = months[k - 2].number;
        months[k - 1].leap = 1;
        months[k - 1].start = std::trunc(moons[k - 1]);
        leap = false;
      }
    }
    months[k].number = months[k - 1].number + 1;
    if (months[k].number > 12) months[k].number -= 12;
    months[k].leap = 0;
    months[k].start = std::trunc(moons[k]);
  }

  const double d = std::trunc(j);
  // Looks for the last month starting on or before d; a search that runs off the end means month
  // 4.
  int n = 0;
  for (; n < 5; ++n) {
    if (months[n].start == d) break;
    if (months[n].start > d) {
      --n;
      break;
    }
  }
  if (n >= 5) n = 4;
  if (n < 0) n = 0;  // before every start: cannot happen, as moon 0 precedes the term before j

  // The last month's length needs the new moon after it.
  const double next_start = n < 4 ? months[n + 1].start : std::trunc(next_moon(moons[4]));
  out->leap = months[n].leap;
  out->month = months[n].number;
  out->day = static_cast<int32_t>(d - months[n].start) + 1;
  out->length = static_cast<int32_t>(next_start - months[n].start);
  SystemTime civil{};
  JulianDayToDate(&civil, j);
  int32_t year = civil.year;
  // A late lunar month that falls early in the civil year belongs to the year before: month 12 in
  // January 2000 is dated 1999.
  if (out->month > 9 && out->month > civil.month) year -= 1;
  out->year = year;
  out->rokuyo = RokuyoIndex(out->month, out->day);
}

// Expects consecutive days, because `date` is read only on a recomputation. In a 29-day month the
// cursor holds day 30 after the 29th, which makes the next call compute afresh.
int32_t StepLunisolarCursor(LunisolarDay* cursor, const SystemTime& date) {
  if (cursor->day > cursor->length) LunisolarDate(DateToJulianDay(date), cursor);
  const int32_t rokuyo = cursor->rokuyo;
  cursor->day += 1;
  cursor->rokuyo = (cursor->rokuyo + 1) % 6;
  return rokuyo;
}

}  // namespace kv
