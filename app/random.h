// The two random generators and the fixed-point trigonometry shared by
// expressions, effects, particles and the sequencer. Angles are 65536
// units to the turn; results are 16.16 fixed point.
#pragma once
#include <cstdint>

namespace kv {

// State of RandomTempered; commands read and put it back to repeat a sequence.
extern uint32_t RandomState;

void MakeTimeSeed();
uint32_t RandomTempered(uint32_t n);  // a number below n (0 for n = 0)

void MtSeed(uint32_t seed);
void MtSetSeed(uint32_t seed);
void MtSeedFromTime();
uint32_t MtNext();
uint32_t MtRandom(uint32_t n);  // MtNext() % n, 0 for n = 0
// Forgets the seed (the next MtNext seeds with 5489), for tests.
void MtReset();

int32_t CosFixed(int32_t angle);
int32_t SinFixed(int32_t angle);
// Angle (65536 per turn, from +x toward +y) and length x 256 of (dx, dy);
// either output may be null.
void FastPolar(int32_t* angle_out, int32_t* length_out, int32_t dx, int32_t dy);

// The time mix of MakeTimeSeed from given clock fields (UTC).
uint32_t TimeSeedMix(uint16_t year, uint16_t month, uint16_t day_of_week, uint16_t day,
                     uint16_t hour, uint16_t minute, uint16_t second, uint32_t timer_ms);

}  // namespace kv
