#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "app/random.h"
#include "platform/headless.h"
#include "platform/local_time.h"
#include "platform/platform.h"

namespace kv {
namespace {

TEST(Random, MtRandomFollowsTheReferenceSequence) {
  MtReset();
  EXPECT_EQ(MtRandom(1000), 612u);  // 3499211612 % 1000: unseeded means seed 5489
  MtReset();
  EXPECT_EQ(MtNext(), 3499211612u);
  EXPECT_EQ(MtNext(), 581869302u);
  for (int i = 3; i < 10000; ++i) MtNext();
  EXPECT_EQ(MtNext(), 4123659995u);  // the 10000th output of seed 5489
  MtSetSeed(1);
  EXPECT_EQ(MtNext(), 1791095845u);
  EXPECT_EQ(MtRandom(0), 0u);
}

TEST(Random, RandomTemperedSequenceAndRanges) {
  RandomState = 0;
  struct Step {
    uint32_t n;
    uint32_t result;
    uint32_t state;
  };
  const Step steps[] = {
      {1000, 846, 0x034e266c},
      {0, 0, 0xdfcc3728},  // n = 0 still draws
      {1, 0, 0x01bbbe14},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(RandomTempered(s.n), s.result);
    EXPECT_EQ(RandomState, s.state);
  }
  // Above 65536 a second draw fills the low half.
  RandomState = 12345;
  EXPECT_EQ(RandomTempered(0x7fffffff), 1596252950u);
  EXPECT_EQ(RandomState, 0xe316bd2au);
  // Putting the state back repeats the sequence.
  RandomState = 777;
  const uint32_t a = RandomTempered(100), b = RandomTempered(100);
  RandomState = 777;
  EXPECT_EQ(RandomTempered(100), a);
  EXPECT_EQ(RandomTempered(100), b);
}

// A state held by the caller draws what RandomState draws, wide draws
// (which take a second number) included, and ends at the same state.
TEST(Random, DrawsOnAHeldStateFollowTheSameSequence) {
  const uint32_t bounds[] = {0, 1, 6, 100, 256, 65536, 65537, 0x7fffffff, 0xffffffff, 3, 0x10000 * 7 + 1};
  RandomState = 4242;
  std::vector<uint32_t> expected;
  for (const uint32_t n : bounds) expected.push_back(RandomTempered(n));
  const uint32_t end = RandomState;
  RandomState = 99;  // not the held state: only wide draws go through it
  uint32_t held = 4242;
  for (size_t i = 0; i < std::size(bounds); ++i) EXPECT_EQ(RandomTemperedOn(held, bounds[i]), expected[i]) << i;
  EXPECT_EQ(held, end);
}

TEST(Random, TimeSeedMixesTheClockFields) {
  // year + day * month + timer + (hour * weekday - second * minute)
  EXPECT_EQ(TimeSeedMix(2026, 12, 5, 18, 23, 40, 30, 1000), 2026u + 18u * 12u + 1000u + (23u * 5u - 30u * 40u));
}

// Headless, both seeds come from the virtual clock and the --local-time
// start, so a run draws the same numbers whenever it runs: a seed from the
// OS clock made particle positions, and so screenshots, differ from one
// second to the next.
TEST(Random, HeadlessTimeSeedsFollowTheVirtualClock) {
  platform::PlatformInit(platform::Backend::Headless);
  platform::HeadlessReset();
  platform::LocalTimeValue start{};
  ASSERT_TRUE(platform::ParseLocalTime("2026-12-18T23:40:29", &start));  // a Friday
  platform::HeadlessSetLocalTimeStart(start);
  platform::HeadlessAdvanceClock(1250);
  const uint32_t want = TimeSeedMix(2026, 12, 5, 18, 23, 40, 30, 1250);
  EXPECT_EQ(platform::UtcTime().second, 30);
  MakeTimeSeed();
  EXPECT_EQ(RandomState, want);
  MtSeedFromTime();
  const uint32_t first = MtNext();
  MtSetSeed(want);
  EXPECT_EQ(first, MtNext());
  platform::HeadlessReset();
}

TEST(Trig, TableValuesAtTheQuadrantEdges) {
  struct Case {
    int32_t angle;
    int32_t cos;
  };
  const Case cases[] = {
      {0, 65536},      {4, 65535},       {8192, 46340},  {16380, 25},     {16384, 0},
      {16388, -25},    {32768, -65536},  {49152, 0},     {49148, -25},    {65532, 65535},
      {65536 + 5, 65535}, {-16384, 0},   {-32768, -65536},
  };
  for (const Case& c : cases) EXPECT_EQ(CosFixed(c.angle), c.cos) << c.angle;
  EXPECT_EQ(CosFixed(65541), CosFixed(5));
  EXPECT_EQ(SinFixed(16384), 65536);
  EXPECT_EQ(SinFixed(0), 0);
  EXPECT_EQ(SinFixed(49152), -65536);
}

TEST(Trig, FastPolarAnglesAndLengths) {
  struct Case {
    int32_t dx, dy;
    int32_t angle, length;
  };
  const Case cases[] = {
      {0, 0, 0, 0},          {100, 0, 0, 25600},      {0, 100, 16384, 25600},
      {-100, 0, 32768, 25600}, {0, -100, 49152, 25600}, {256, 256, 8192, 92682},
      {300, 400, -1, 128000},
  };
  for (const Case& c : cases) {
    int32_t angle = -7, length = -7;
    FastPolar(&angle, &length, c.dx, c.dy);
    if (c.angle >= 0) {
      EXPECT_EQ(angle, c.angle) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(length, c.length) << c.dx << "," << c.dy;
  }
  int32_t angle = -1;
  FastPolar(&angle, nullptr, 0, 100);  // either output may be left out
  EXPECT_EQ(angle, 16384);
}

}  // namespace
}  // namespace kv
