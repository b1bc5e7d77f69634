/*
 * Seeds and draws pseudo-random numbers and fills two lookup tables, one of cosines and one for
 * polar conversion. The Mersenne Twister keeps its own state: MtSeed fills the words, MtNext
 * renews them in blocks of 624 and hands out tempered values, and MtRandom reduces those to a
 * range. RandomState is separate from it and is seeded by MakeTimeSeed. FastPolar builds its table
 * on first use, while the cosine table needs a call to BuildCosTable.
 */
#include "app/random.h"

#include <cmath>

#include "platform/local_time.h"
#include "platform/platform.h"

namespace kv {

uint32_t RandomState = 0;

namespace {

constexpr int kMtWords = 624;
uint32_t g_mt[kMtWords];
uint32_t g_mt_out[kMtWords];
int32_t g_mt_index = 625;  // 625: never seeded

// Angles count 65536 to the full turn; lengths are in units of 1/256.
struct PolarEntry {
  int32_t angle, length;
};
PolarEntry g_polar[257 * 257];

// From the engine's clock, not the OS's: headless, the virtual one, so that
// a run draws the same numbers whenever it runs.
uint32_t NowSeed() {
  const platform::LocalTimeValue utc = platform::UtcTime();
  return TimeSeedMix(utc.year, utc.month, utc.weekday, utc.day, utc.hour, utc.minute, utc.second,
                     platform::NowMs());
}

void BuildPolarTable() {
  for (int x = 0; x <= 256; ++x) {
    for (int y = 0; y <= 256; ++y) {
      PolarEntry& e = g_polar[x * 257 + y];
      // The factor is 65536 / (2 pi), so the diagonal, an eighth of a turn, gives 8192. Adding 0.5
      // rounds to nearest, as no value here is negative.
      e.angle = static_cast<int32_t>(std::atan2(static_cast<double>(y), static_cast<double>(x)) *
                                         10430.37806021874 + 0.5);
      e.length = static_cast<int32_t>(std::sqrt(static_cast<double>(x * x + y * y)) * 256.0 + 0.5);
    }
  }
}

}  // namespace

uint32_t TimeSeedMix(uint16_t year, uint16_t month, uint16_t day_of_week, uint16_t day,
                     uint16_t hour, uint16_t minute, uint16_t second, uint32_t timer_ms) {
  // Widened first so that the arithmetic wraps modulo 2^32: hour 1, weekday 2, minute 10 and
  // second 30 give 2 - 300, which simply becomes a large unsigned number.
  const uint32_t y = year, mo = month, dw = day_of_week, d = day, h = hour, mi = minute, s = second;
  return y + d * mo + timer_ms + (h * dw - s * mi);
}

void MakeTimeSeed() { RandomState = NowSeed(); }

namespace random_internal {

int32_t g_cos_table[8192];

void BuildCosTable() {
  // The quarter turn in single precision, the cosine in extended precision;
  // the second quarter is the first mirrored and negated.
  const long double h = static_cast<long double>(1.5707964f);
  // One entry more than the 4096 steps, because the mirrored half starts from quarter[4096]. It
  // ends at index 8191 with -quarter[1].
  int32_t quarter[4097];
  for (int i = 0; i <= 4096; ++i) {
    const long double c = std::cos(static_cast<long double>(i) * h / 4096.0L) * 65536.0L;
    quarter[i] = static_cast<int32_t>(c);
  }
  for (int j = 4096; j < 8192; ++j) g_cos_table[j] = -quarter[8192 - j];
  for (int i = 0; i < 4096; ++i) g_cos_table[i] = quarter[i];
}

// Joins the upper half of s to a new draw: s = 0x12345678 and a draw of 0xABCD make 0x1234ABCD
// before the modulo. n must not be 0.
uint32_t WideDraw(uint32_t s, uint32_t n) {
  const uint32_t t = RandomTempered(65536);
  return ((s & 0xFFFF0000u) + t) % n;
}

}  // namespace random_internal

void MtSeed(uint32_t seed) {
  g_mt[0] = seed;
  for (uint32_t i = 1; i < kMtWords; ++i) {
    g_mt[i] = 1812433253u * (g_mt[i - 1] ^ (g_mt[i - 1] >> 30)) + i;
  }
  // Marks the block as used up, so that the next MtNext generates a new one first.
  g_mt_index = kMtWords;
}

void MtSetSeed(uint32_t seed) { MtSeed(seed); }
void MtSeedFromTime() { MtSetSeed(NowSeed()); }
// The next draw then seeds with 5489 again and repeats the sequence of a generator that was never
// seeded.
void MtReset() { g_mt_index = 625; }

uint32_t MtNext() {
  if (g_mt_index >= kMtWords) {
    if (g_mt_index == 625) MtSeed(5489);
    for (int i = 0; i < kMtWords; ++i) {
      const uint32_t y = (g_mt[i] & 0x80000000u) | (g_mt[(i + 1) % kMtWords] & 0x7FFFFFFFu);
      // The words are renewed in place, so from i = 227 on the index wraps and reads words already
      // renewed in this pass. The loop order is therefore part of the sequence.
      g_mt[i] = g_mt[(i + 397) % kMtWords] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    for (int i = 0; i < kMtWords; ++i) g_mt_out[i] = random_internal::Temper(g_mt[i]);
    g_mt_index = 0;
  }
  return g_mt_out[g_mt_index++];
}

uint32_t MtRandom(uint32_t n) {
  // Drawn before the test for 0, so that each call advances the sequence by one.
  const uint32_t v = MtNext();
  return n == 0 ? 0 : v % n;
}

void FastPolar(int32_t* angle_out, int32_t* length_out, int32_t dx, int32_t dy) {
  // This entry is 0 until the table is built and 8192 afterwards, so it doubles as the mark that
  // the table is ready.
  if (g_polar[256 * 257 + 256].angle != 8192) BuildPolarTable();
  int flags = 0;
  // Work unsigned so that the most negative input does not overflow.
  uint32_t ux = static_cast<uint32_t>(dx), uy = static_cast<uint32_t>(dy);
  if (dx < 0) {
    flags |= 1;
    ux = 0u - ux;
  }
  if (dy < 0) {
    flags |= 2;
    uy = 0u - uy;
  }
  int s = 0;
  while (s < 31 && (ux >= (256u << s) || uy >= (256u << s))) ++s;
  uint32_t angle, length;
  // Small offsets are read straight from the table: 3, 4 gives angle 9672 and length 1280, which
  // is 5 * 256.
  if (s == 0) {
    angle = static_cast<uint32_t>(g_polar[ux * 257 + uy].angle);
    length = static_cast<uint32_t>(g_polar[ux * 257 + uy].length);
  } else {
    const uint32_t u = 1u << s;
    const uint32_t fx = ux & (u - 1), fy = uy & (u - 1);
    uint32_t x = ux >> s, y = uy >> s;
    if (x > 255) x = 255;  // only reached by inputs near the int32 limits
    if (y > 255) y = 255;
    const PolarEntry& a00 = g_polar[x * 257 + y];
    const PolarEntry& a10 = g_polar[(x + 1) * 257 + y];
    const PolarEntry& a01 = g_polar[x * 257 + y + 1];
    const PolarEntry& a11 = g_polar[(x + 1) * 257 + y + 1];
    // Weights the four neighbours by the bits shifted out. For dx = 1001, dy = 0 the shift is 2, x
    // is 250 and fx is 1; the lengths 256000 and 257024 blend to 256256, which is 1001 * 256.
    auto blend = [&](uint32_t v00, uint32_t v10, uint32_t v01, uint32_t v11) {
      return ((v10 * fx + v00 * (u - fx)) * (u - fy) + (v11 * fx + v01 * (u - fx)) * fy) / u / u;
    };
    angle = blend(static_cast<uint32_t>(a00.angle), static_cast<uint32_t>(a10.angle),
                  static_cast<uint32_t>(a01.angle), static_cast<uint32_t>(a11.angle));
    length = blend(static_cast<uint32_t>(a00.length) << s, static_cast<uint32_t>(a10.length) << s,
                   static_cast<uint32_t>(a01.length) << s, static_cast<uint32_t>(a11.length) << s);
  }
  // The table covers only the first quarter, so the signs are put back by mirroring: for -1, -1
  // the angle 8192 becomes 24576 here and 40960 on the next line.
  if (flags & 1) angle = (32768u - angle) & 0xFFFF;
  if (flags & 2) angle = (0u - angle) & 0xFFFF;
  if (angle_out) *angle_out = static_cast<int32_t>(angle);
  if (length_out) *length_out = static_cast<int32_t>(length);
}

}  // namespace kv
