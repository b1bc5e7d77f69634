// The two random generators and the fixed-point trigonometry shared by
// expressions, effects, particles and the sequencer. Angles are 65536
// units to the turn; results are 16.16 fixed point.
#pragma once
#include <cstdint>

namespace kv {

// State of RandomTempered; commands read and put it back to repeat a sequence.
extern uint32_t RandomState;

// The draws and the cosine are inline: particles and effects call them
// for every record or pixel.
namespace random_internal {
extern int32_t g_cos_table[8192];  // the half turn in 8192 steps, built on first use
void BuildCosTable();
uint32_t WideDraw(uint32_t s, uint32_t n);  // the draw below n > 65536

inline uint32_t Temper(uint32_t s) {
  s ^= s >> 11;
  s ^= (s << 7) & 0x9D2C5680u;
  s ^= (s << 15) & 0xEFC60000u;
  s ^= s >> 18;
  return s;
}
}  // namespace random_internal

void MakeTimeSeed();
// RandomTempered on a state the caller holds (a pass that draws many in a
// row keeps it in a register and puts it back in RandomState after). A
// draw above 65536 goes through RandomState, with the state in and out.
inline uint32_t RandomTemperedOn(uint32_t& state, uint32_t n) {
  const uint32_t s = random_internal::Temper(state * 1103515245u + 12345u);
  state = s;
  if (n == 0) return 0;
  // A power of two (a common particle jitter) needs no division.
  if (n <= 65536) return (n & (n - 1)) == 0 ? (s >> 16) & (n - 1) : (s >> 16) % n;
  RandomState = s;
  const uint32_t v = random_internal::WideDraw(s, n);
  state = RandomState;
  return v;
}
// A number below n (0 for n = 0).
inline uint32_t RandomTempered(uint32_t n) { return RandomTemperedOn(RandomState, n); }

void MtSeed(uint32_t seed);
void MtSetSeed(uint32_t seed);
void MtSeedFromTime();
uint32_t MtNext();
uint32_t MtRandom(uint32_t n);  // MtNext() % n, 0 for n = 0
// Forgets the seed (the next MtNext seeds with 5489), for tests.
void MtReset();

// The quadrant picks the table's direction and the sign without a branch:
// quadrants 1 and 3 read it backwards, 1 and 2 negate.
inline int32_t CosFixed(int32_t angle) {
  if (random_internal::g_cos_table[0] != 65536) [[unlikely]]
    random_internal::BuildCosTable();
  // The second half turn is the first negated.
  const uint32_t a = static_cast<uint32_t>(angle);
  const int32_t v = random_internal::g_cos_table[(a & 0x7FFF) >> 2];
  return (a & 0x8000) ? -v : v;
}
inline int32_t SinFixed(int32_t angle) {
  return CosFixed(static_cast<int32_t>(static_cast<uint32_t>(angle) - 16384u));
}
// Angle (65536 per turn, from +x toward +y) and length x 256 of (dx, dy);
// either output may be null.
void FastPolar(int32_t* angle_out, int32_t* length_out, int32_t dx, int32_t dy);

// The time mix of MakeTimeSeed from given clock fields (UTC).
uint32_t TimeSeedMix(uint16_t year, uint16_t month, uint16_t day_of_week, uint16_t day,
                     uint16_t hour, uint16_t minute, uint16_t second, uint32_t timer_ms);

}  // namespace kv
