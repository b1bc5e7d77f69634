// The platform mixer stepped in this process: gains, sample forms,
// conversion, wrap and refusals, one-shot ends, exact loops, the logical
// position, segment notifications and push voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/headless.h"
#include "platform/mixer.h"
#include "platform/platform.h"

namespace kv::platform {
namespace {

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformInit(Backend::Headless);
    HeadlessReset();
    ASSERT_TRUE(MixerOpen());
  }
  void TearDown() override { MixerClose(); }

  // A 16-bit stereo buffer whose frame i holds (i, -i) (a ramp).
  static Voice Ramp(uint32_t frames) {
    const Voice v = MixerCreateBuffer(PcmFormat(2, 16, kMixerRate), frames * 4);
    std::vector<int16_t> data(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      data[2 * i] = static_cast<int16_t>(i);
      data[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(i));
    }
    EXPECT_EQ(MixerWrite(v, 0, data.data(), frames * 4), frames * 4);
    return v;
  }
  static std::vector<int16_t> Render(uint32_t frames) {
    std::vector<int16_t> out(frames * 2);
    MixerRender(out.data(), frames);
    return out;
  }
};

TEST_F(MixerTest, GainsFollowVolumeAndPan) {
  struct Case {
    int32_t volume, pan;
    double left, right;
  } cases[] = {
      {0, 0, 1.0, 1.0},          {-2000, 0, 0.1, 0.1},        {0, 2000, 0.1, 1.0},
      {0, -2000, 1.0, 0.1},      {-10000, 0, 0.0, 0.0},       {0, -10000, 1.0, 0.0},
      {0, 10000, 0.0, 1.0},      {-600, 400, std::pow(10.0, -1000 / 2000.0), std::pow(10.0, -600 / 2000.0)},
      {-20000, 0, 0.0, 0.0},     {500, 0, 1.0, 1.0},  // clamped to -10000 and 0
  };
  for (const Case& c : cases) {
    const Voice v = MixerCreateBuffer(PcmFormat(2, 16, kMixerRate), 4 * 64);
    std::vector<int16_t> data(128, 20000);
    MixerWrite(v, 0, data.data(), 256);
    ASSERT_TRUE(MixerSetVolume(v, c.volume));
    ASSERT_TRUE(MixerSetPan(v, c.pan));
    int32_t got = 1;
    ASSERT_TRUE(MixerGetVolume(v, &got));
    EXPECT_EQ(got, std::max(-10000, std::min(0, c.volume)));
    ASSERT_TRUE(MixerPlay(v, false));
    const auto out = Render(4);
    EXPECT_NEAR(out[0], 20000 * c.left, 2.0) << c.volume << " " << c.pan;
    EXPECT_NEAR(out[1], 20000 * c.right, 2.0) << c.volume << " " << c.pan;
    MixerRelease(v);
  }
}

TEST_F(MixerTest, EightBitMonoAndStereoForms) {
  // 8-bit mono 0x80 + 10 -> 2560 on both sides; 16-bit mono copies to both;
  // 8-bit stereo keeps its sides.
  const Voice a = MixerCreateBuffer(PcmFormat(1, 8, kMixerRate), 8);
  const uint8_t a_data[8] = {138, 118, 128, 255, 0, 128, 128, 128};
  MixerWrite(a, 0, a_data, 8);
  MixerPlay(a, false);
  auto out = Render(5);
  EXPECT_EQ(out[0], 2560);
  EXPECT_EQ(out[1], 2560);
  EXPECT_EQ(out[2], -2560);
  EXPECT_EQ(out[6], 127 * 256);
  EXPECT_EQ(out[8], -32768);
  MixerRelease(a);

  const Voice b = MixerCreateBuffer(PcmFormat(2, 8, kMixerRate), 4);
  const uint8_t b_data[4] = {129, 127, 128, 128};
  MixerWrite(b, 0, b_data, 4);
  MixerPlay(b, false);
  out = Render(1);
  EXPECT_EQ(out[0], 256);
  EXPECT_EQ(out[1], -256);
  MixerRelease(b);

  const Voice c = MixerCreateBuffer(PcmFormat(1, 16, kMixerRate), 4);
  const int16_t c_data[2] = {-1234, 999};
  MixerWrite(c, 0, c_data, 4);
  MixerPlay(c, false);
  out = Render(2);
  EXPECT_EQ(out[0], -1234);
  EXPECT_EQ(out[1], -1234);
  EXPECT_EQ(out[2], 999);
  MixerRelease(c);
}

TEST_F(MixerTest, SumIsClipped) {
  std::vector<Voice> voices;
  for (int i = 0; i < 3; ++i) {
    const Voice v = MixerCreateBuffer(PcmFormat(2, 16, kMixerRate), 16);
    const int16_t d[8] = {20000, -20000, 20000, -20000, 100, -100, 0, 0};
    MixerWrite(v, 0, d, 16);
    MixerPlay(v, false);
    voices.push_back(v);
  }
  const auto out = Render(3);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[4], 300);
  for (Voice v : voices) MixerRelease(v);
}

// Long renders weigh, sum and clip in blocks; a render of one frame takes
// the plain path. Loud 16-bit voices at uneven gains give the same bytes
// both ways, in runs that end mid-block.
TEST_F(MixerTest, BlockRendersMatchFrameByFrame) {
  constexpr uint32_t kFrames = 1000;
  std::vector<Voice> voices;
  uint32_t seed = 3;
  for (int i = 0; i < 3; ++i) {
    const Voice v = MixerCreateBuffer(PcmFormat(2, 16, kMixerRate), kFrames * 4);
    std::vector<int16_t> d(kFrames * 2);
    for (int16_t& x : d) {
      seed = seed * 1103515245u + 12345u;
      x = static_cast<int16_t>(seed >> 16);
    }
    MixerWrite(v, 0, d.data(), kFrames * 4);
    MixerSetVolume(v, -300 * i);
    MixerSetPan(v, 700 * i - 900);
    voices.push_back(v);
  }
  auto replay = [&] {
    for (Voice v : voices) {
      MixerStop(v);
      MixerSetCursor(v, 0);
      MixerPlay(v, false);
    }
  };
  replay();
  std::vector<int16_t> blocks;
  for (int run = 0; run < 3; ++run) {
    const auto out = Render(333);
    blocks.insert(blocks.end(), out.begin(), out.end());
  }
  replay();
  std::vector<int16_t> single;
  for (uint32_t f = 0; f < 999; ++f) {
    const auto out = Render(1);
    single.insert(single.end(), out.begin(), out.end());
  }
  EXPECT_EQ(blocks, single);
  EXPECT_NE(std::count(blocks.begin(), blocks.end(), 32767), 0);  // the clip is reached
  for (Voice v : voices) MixerRelease(v);
}

TEST_F(MixerTest, ConvertedVoicesPlayTheirWholeLength) {
  // Other rates and channel counts go through conversion; the cursor
  // counts source frames, and the whole sound is heard, its tail included.
  struct Case {
    uint16_t channels;
    uint32_t rate;
  } cases[] = {{1, 22050}, {2, 48000}, {3, 44100}, {4, 44100}, {5, 44100}, {6, 32000}, {7, 22050}, {8, 44100}, {2, 11025}};
  for (const Case& c : cases) {
    const uint32_t frames = c.rate / 10;  // 0.1 s
    const Voice v = MixerCreateBuffer(PcmFormat(c.channels, 16, c.rate), frames * c.channels * 2);
    ASSERT_NE(v, 0) << c.channels << " " << c.rate;
    std::vector<int16_t> d(frames * c.channels, 8000);
    MixerWrite(v, 0, d.data(), static_cast<uint32_t>(d.size() * 2));
    MixerPlay(v, false);
    const auto out = Render(44100 / 2);
    bool playing = true;
    MixerIsPlaying(v, &playing);
    EXPECT_FALSE(playing);
    uint32_t loud = 0, last = 0;
    for (uint32_t i = 0; i < out.size() / 2; ++i) {
      if (std::abs(out[2 * i]) > 2000) {
        ++loud;
        last = i;
      }
    }
    // About 4410 output frames of sound, all of them out (none held back).
    EXPECT_NEAR(loud, 4410.0, 60.0) << c.channels << " " << c.rate;
    EXPECT_LT(last, 4410u + 200u) << c.channels << " " << c.rate;
    MixerRelease(v);
  }
}

TEST_F(MixerTest, RefusedFormatsAndCopies) {
  EXPECT_EQ(MixerCreateBuffer(PcmFormat(2, 24, kMixerRate), 600), 0);
  EXPECT_EQ(MixerCreateBuffer(PcmFormat(9, 16, kMixerRate), 1800), 0);
  EXPECT_EQ(MixerCreateBuffer(PcmFormat(0, 16, kMixerRate), 100), 0);
  WaveFormat adpcm = PcmFormat(1, 16, kMixerRate);
  adpcm.format_tag = 2;
  EXPECT_EQ(MixerCreateBuffer(adpcm, 100), 0);
  WaveFormat bad_align = PcmFormat(2, 16, kMixerRate);
  bad_align.block_align = 2;
  EXPECT_EQ(MixerCreateBuffer(bad_align, 100), 0);
  EXPECT_EQ(MixerCreateBuffer(PcmFormat(1, 8, kMixerRate), 3), 0);
  EXPECT_EQ(MixerCreateBuffer(PcmFormat(1, 8, kMixerRate), 0x10000000), 0);
  // Rates a device takes, and past them (a damaged header's 2 GHz would
  // hold one render for many seconds).
  const struct {
    uint32_t rate;
    bool taken;
  } rates[] = {{0, false}, {99, false}, {100, true}, {8000, true}, {200000, true},
               {200001, false}, {2030043308u, false}, {0x80000000u, false}};
  for (const auto& r : rates) {
    const Voice rv = MixerCreateBuffer(PcmFormat(2, 16, r.rate), 400);
    EXPECT_EQ(rv != 0, r.taken) << r.rate;
    EXPECT_EQ(MixerFormatAccepted(PcmFormat(2, 16, r.rate), 400), r.taken) << r.rate;
    if (rv) {
      MixerPlay(rv, true);
      Render(512);
      MixerRelease(rv);
    }
  }
  WaveFormat ext = PcmFormat(2, 16, kMixerRate);
  ext.format_tag = kWaveFormatExtensible;
  ext.extension_size = 22;
  const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  std::memcpy(ext.sub_format, pcm_guid, 16);
  const Voice e = MixerCreateBuffer(ext, 16);
  EXPECT_NE(e, 0);
  MixerRelease(e);
  ext.sub_format[0] = 3;  // float
  EXPECT_EQ(MixerCreateBuffer(ext, 16), 0);

  const Voice v = MixerCreateBuffer(PcmFormat(1, 8, kMixerRate), 8);
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(MixerWrite(v, 5, six, 6), 6u);  // wraps once
  uint8_t back[8] = {};
  EXPECT_EQ(MixerRead(v, 0, back, 8), 8u);
  const uint8_t expect[8] = {4, 5, 6, 0x80, 0x80, 1, 2, 3};
  EXPECT_EQ(std::memcmp(back, expect, 8), 0);
  EXPECT_EQ(MixerWrite(v, 8, six, 1), 0u);  // offset at the end
  EXPECT_EQ(MixerRead(v, 0, back, 9), 0u);  // larger than the buffer
  EXPECT_FALSE(MixerSetCursor(v, 8));
  EXPECT_TRUE(MixerSetCursor(v, 7));
  MixerRelease(v);
  EXPECT_EQ(MixerWrite(v, 0, six, 1), 0u);  // released
  EXPECT_FALSE(MixerPlay(v, false));
}

TEST_F(MixerTest, OneShotEndsAtCursorZeroAndReplays) {
  const Voice v = Ramp(100);
  MixerPlay(v, false);
  auto out = Render(150);
  EXPECT_EQ(out[2 * 99], 99);
  EXPECT_EQ(out[2 * 100], 0);  // silence after the end
  bool playing = true;
  MixerIsPlaying(v, &playing);
  EXPECT_FALSE(playing);
  uint32_t cursor = 1;
  MixerGetCursor(v, &cursor);
  EXPECT_EQ(cursor, 0u);
  MixerPlay(v, false);
  out = Render(2);
  EXPECT_EQ(out[2], 1);
  // Stop keeps the cursor.
  MixerStop(v);
  MixerGetCursor(v, &cursor);
  EXPECT_EQ(cursor, 2u);
  MixerRelease(v);
}

TEST_F(MixerTest, LoopJumpsAtTheExactFrame) {
  // Frames 0..9999; loop region 1000..5000: after frame 4999 comes 1000.
  const Voice v = Ramp(10000);
  ASSERT_TRUE(MixerSetLoop(v, 1000, 5000));
  MixerPlay(v, true);
  const auto out = Render(5000 + 4000 * 2 + 10);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(out[2 * i], static_cast<int16_t>(i)) << i;
  for (uint32_t lap = 0; lap < 2; ++lap) {
    for (uint32_t i = 0; i < 4000; ++i) ASSERT_EQ(out[2 * (5000 + lap * 4000 + i)], static_cast<int16_t>(1000 + i));
  }
  EXPECT_EQ(out[2 * 13000], 1000);
  // Loop start 0 loops from 0; a negative start plays on (once).
  ASSERT_TRUE(MixerSetLoop(v, 0, 10));
  MixerSetCursor(v, 0);
  auto o2 = Render(25);
  EXPECT_EQ(o2[2 * 9], 9);
  EXPECT_EQ(o2[2 * 10], 0);
  EXPECT_EQ(o2[2 * 24], 4);
  ASSERT_TRUE(MixerSetLoop(v, -1, 10));
  MixerSetCursor(v, 0);
  o2 = Render(12);
  EXPECT_EQ(o2[2 * 11], 11);
  // A loop end past the last frame is refused.
  EXPECT_FALSE(MixerSetLoop(v, 0, 10001));
  EXPECT_TRUE(MixerSetLoop(v, 0, 10000));
  MixerRelease(v);
}

TEST_F(MixerTest, LogicalPositionOverCursorSequences) {
  const Voice v = Ramp(1000);
  int32_t pos = -1;
  // Whole-buffer loop: it grows past the wrap.
  MixerPlay(v, true);
  Render(2500);
  MixerGetLogicalPosition(v, &pos);
  EXPECT_EQ(pos, 2500);
  // Modulo the length.
  MixerSetLogicalPosition(v, 0);
  MixerSetPositionRule(v, {700, -1, -1});
  Render(1500);
  MixerGetLogicalPosition(v, &pos);
  EXPECT_EQ(pos, 1500 % 700);
  // Folded past fold_end back by (end - start).
  MixerSetLogicalPosition(v, 0);
  MixerSetPositionRule(v, {0, 300, 800});
  Render(900);
  MixerGetLogicalPosition(v, &pos);
  EXPECT_EQ(pos, 300 + (900 - 800));
  // A loop jump sets it to the loop start.
  MixerSetPositionRule(v, {0, -1, -1});
  MixerSetCursor(v, 0);
  MixerSetLogicalPosition(v, 0);
  MixerSetLoop(v, 200, 400);
  Render(450);
  MixerGetLogicalPosition(v, &pos);
  EXPECT_EQ(pos, 250);
  MixerRelease(v);
}

TEST_F(MixerTest, SegmentsNotifyEveryLapAndUnderrunStops) {
  // Four segments of 100 frames looping: each passed segment end frees one.
  const Voice v = Ramp(400);
  ASSERT_TRUE(MixerSetSegments(v, 4));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(MixerTakeSegment(v, 0));
  EXPECT_FALSE(MixerTakeSegment(v, 0));
  MixerPlay(v, true);
  uint32_t free_count = 9, underruns = 9;
  for (int lap = 0; lap < 3; ++lap) {
    Render(100);
    MixerSegmentState(v, &free_count, &underruns);
    EXPECT_EQ(free_count, 1u);
    ASSERT_TRUE(MixerTakeSegment(v, 0));  // refilled in time
  }
  // Nothing refilled: three more notifications, the fourth frees the last
  // busy segment: the buffer stops at its start.
  Render(300);
  MixerSegmentState(v, &free_count, &underruns);
  EXPECT_EQ(free_count, 3u);
  EXPECT_EQ(underruns, 0u);
  const auto out = Render(150);
  MixerSegmentState(v, &free_count, &underruns);
  EXPECT_EQ(free_count, 4u);
  EXPECT_EQ(underruns, 1u);
  EXPECT_EQ(out[2 * 99], 299);  // the last busy segment still played
  EXPECT_EQ(out[2 * 100], 0);
  bool playing = true;
  MixerIsPlaying(v, &playing);
  EXPECT_FALSE(playing);
  uint32_t cursor = 7;
  MixerGetCursor(v, &cursor);
  EXPECT_EQ(cursor, 0u);
  // A waiting taker is woken by a notification from another thread.
  for (int i = 0; i < 4; ++i) MixerTakeSegment(v, 0);
  MixerPlay(v, true);
  std::thread renderer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int16_t> out(200);
    MixerRender(out.data(), 100);
  });
  EXPECT_TRUE(MixerTakeSegment(v, 5000));
  renderer.join();
  MixerRelease(v);
  EXPECT_FALSE(MixerTakeSegment(v, 0));
}

TEST_F(MixerTest, PushVoicesCountConsumedFrames) {
  const Voice p = MixerCreatePushVoice();
  ASSERT_NE(p, 0);
  std::vector<int16_t> frames(200);
  for (int i = 0; i < 100; ++i) frames[2 * i] = frames[2 * i + 1] = static_cast<int16_t>(i + 1);
  EXPECT_EQ(MixerPush(p, frames.data(), 100), 100u);
  auto out = Render(10);
  EXPECT_EQ(out[0], 0);  // stopped: nothing consumed
  EXPECT_EQ(MixerPushConsumed(p), 0u);
  MixerPlay(p, true);
  MixerSetPan(p, 10000);
  out = Render(150);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2 * 99 + 1], 100);
  EXPECT_EQ(out[2 * 100 + 1], 0);  // ran dry: silence, not counted
  EXPECT_EQ(MixerPushConsumed(p), 100u);
  EXPECT_EQ(MixerPushQueued(p), 0u);
  MixerPush(p, frames.data(), 50);
  MixerPushClear(p);
  EXPECT_EQ(MixerPushQueued(p), 0u);
  MixerRelease(p);
}

TEST_F(MixerTest, HeadlessClockDrivesTheOutput) {
  std::vector<int16_t> heard;
  MixerSetSink([](const int16_t* f, uint32_t n, void* user) {
    auto* h = static_cast<std::vector<int16_t>*>(user);
    h->insert(h->end(), f, f + n * 2);
  }, &heard);
  HeadlessAdvanceClock(10);
  EXPECT_EQ(MixerRenderedFrames(), 441u);
  const Voice v = Ramp(1000);
  MixerPlay(v, false);
  SleepMs(3);  // to 13 ms: frame 573
  EXPECT_EQ(MixerRenderedFrames(), 573u);
  ASSERT_EQ(heard.size(), 573u * 2);
  EXPECT_EQ(heard[2 * 440], 0);
  EXPECT_EQ(heard[2 * 441], 0);
  EXPECT_EQ(heard[2 * 442], 1);
  MixerSetSink(nullptr, nullptr);
  MixerRelease(v);
}

}  // namespace
}  // namespace kv::platform
