// The channel layer and wave files: the layer's edge cases as one table,
// the wave fixture table, the loop and release faults, the sample history.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mixer.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"

namespace kv::soundtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The size field counts the payload without the pad byte: 15 bytes of data store 15 but give 24
// bytes in all, 8 of header, 15 of data and one pad.
Bytes Chunk(const char* id, const Bytes& data) {
  Bytes o(id, id + 4);
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(n >> (8 * i)));
  o.insert(o.end(), data.begin(), data.end());
  // RIFF chunks start on even offsets, so without this byte a reader that skips the pad would find
  // the next header one byte early.
  if (n & 1) o.push_back(0);
  return o;
}

class ChannelTest : public SoundTest {
 public:
  // Loads a 16-bit stereo ramp of `frames` frames into `ch`.
  void LoadRamp(int32_t ch, uint32_t frames) {
    Write("ramp.wav", WaveImage(1, 2, 44100, 16, RampPcm(frames)));
    // ASSERT macros return from the enclosing function, so this helper has to stay void. It ends
    // the helper, not the test that called it.
    ASSERT_EQ(DSLloadTable(ch, "ramp.wav"), 1);
    SoundChannels[ch].length_frames = static_cast<int32_t>(frames);
  }
  // Reads the mixer's own value in hundredths of a decibel, below DSLgetVolume's 0-100 steps. The
  // start value 1 lies outside -10000 to 0, so a read that stores nothing cannot pass for a
  // volume.
  int32_t MixerVolume(int32_t ch) {
    int32_t v = 1;
    platform::MixerGetVolume(SoundChannels[ch].buffer, &v);
    return v;
  }
  int32_t MixerPan(int32_t ch) {
    int32_t v = 1;
    platform::MixerGetPan(SoundChannels[ch].buffer, &v);
    return v;
  }
  // Starts at 99, which no test here expects, so a failed read shows up as a mismatch and not as
  // cursor 0.
  uint32_t Cursor(int32_t ch) {
    uint32_t c = 99;
    platform::MixerGetCursor(SoundChannels[ch].buffer, &c);
    return c;
  }
};

// The rows run in order on the same loaded channel 3, and none of them plays it. Channel 4 stays
// empty for the last two, so a new row must not load 4 or start 3 ahead of the rows that expect
// -1.
TEST_F(ChannelTest, EdgeCasesOfTheLayer) {
  LoadRamp(3, 10000);
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the fixture is handed in as
    // an argument.
    int (*act)(ChannelTest*);
    int expect;
  } cases[] = {
      {"volume 150 is 0 dB", [](ChannelTest* t) { DSLsetVolume(3, 150); return t->MixerVolume(3); }, 0},
      {"volume -5 is -100 dB", [](ChannelTest* t) { DSLsetVolume(3, -5); return t->MixerVolume(3); }, -10000},
      {"volume 37 reads back 37",
       [](ChannelTest*) { DSLsetVolume(3, 37); int32_t v = 0; DSLgetVolume(3, &v); return v; }, 37},
      {"pan -250 is full left", [](ChannelTest* t) { DSLsetPan(3, -250); return t->MixerPan(3); }, -10000},
      {"position of a loaded channel not playing", [](ChannelTest*) { return DSLgetPosition(3); }, -1},
      {"stop while not playing is 1", [](ChannelTest*) { return DSLstop(3); }, 1},
      {"status of a stopped channel",
       [](ChannelTest*) { uint32_t s = 7; DSLgetStatus(3, &s); return static_cast<int>(s); }, 0},
      {"an empty channel gives -1", [](ChannelTest*) { return DSLgetPosition(4); }, -1},
      {"volume of an empty channel fails", [](ChannelTest*) { return DSLsetVolume(4, 50); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.act(this), c.expect) << c.what;

  // Stop while not playing leaves the cursor where it is.
  platform::MixerSetCursor(SoundChannels[3].buffer, 77);
  DSLstop(3);
  EXPECT_EQ(Cursor(3), 77u);
}

TEST_F(ChannelTest, CreateRefusalsAndRecreate) {
  EXPECT_EQ(DSLcreate(nullptr, 2048), 0);
  EXPECT_EQ(DebugTexts().back(), "DSLcreate : Windows Handle error\n");
  LoadRamp(5, 100);
  // Keeps the mixer's handle, because the channel's own field is 0 after the create and could no
  // longer show that the voice itself was released.
  const platform::Voice old = SoundChannels[5].buffer;
  static int token = 0;
  // A refused format does not fall back to the earlier setup: the layer, which had just loaded
  // channel 5, now reports itself uninitialised and refuses loads until a create succeeds.
  EXPECT_EQ(DSLcreate(&token, 3), 0);
  EXPECT_EQ(DebugTexts().back(), "DSLcreate : SetFormat play format error\n");
  EXPECT_EQ(DSLisInitialised(), 0);
  EXPECT_EQ(DSLloadTable(5, "ramp.wav"), 0);  // not initialised
  ASSERT_EQ(DSLcreate(&token, 0x8000), 1);     // any table flag; output stays 44100/16/2
  EXPECT_EQ(SoundChannels[5].buffer, 0);
  EXPECT_FALSE(platform::MixerPlay(old, false));  // the earlier buffer is gone
  LoadRamp(5, 100);
  ASSERT_EQ(DSLcreate(&token, 2048), 1);  // a second create releases every buffer
  EXPECT_EQ(SoundChannels[5].buffer, 0);
}

TEST_F(ChannelTest, LoopsJumpExactlyAndAPlayReplacesTheRegion) {
  LoadRamp(2, 10000);
  SoundChannels[2].loop_start = 1000;
  SoundChannels[2].loop_end = 5000;
  ASSERT_EQ(DSLplay(2, 1), 1);
  auto heard = Listen(200);  // 8820 frames
  ASSERT_GE(heard.size(), 2u * 8820);
  // Each ramp frame holds its own number, so the samples show which frame was played. The loop end
  // is exclusive: 4999 is followed by 1000, and output frame 8819 is 3819 frames into the second
  // lap, frame 4819.
  EXPECT_EQ(heard[2 * 4999], 4999);
  EXPECT_EQ(heard[2 * 5000], 1000);
  EXPECT_EQ(heard[2 * 8819], 1000 + 3819);
  // Played again without a stop: the new region holds, the play succeeds.
  SoundChannels[2].loop_start = 0;
  SoundChannels[2].loop_end = 100;
  ASSERT_EQ(DSLplay(2, 1), 1);
  // Read after the play and before any rendering, so it names the frame the next output starts
  // from.
  const uint32_t at = Cursor(2);
  heard = Listen(10);
  EXPECT_EQ(heard[0], static_cast<int16_t>(at < 100 ? at : at));
  EXPECT_LT(Cursor(2), 10000u);
  // A loop end past the buffer's last frame fails the play and stops it.
  SoundChannels[2].loop_end = 10001;
  EXPECT_EQ(DSLplay(2, 1), 0);
  EXPECT_EQ(DSLgetPosition(2), -1);
  EXPECT_EQ(Cursor(2), 0u);
  // Flags 1 without a loop end loops the whole buffer.
  SoundChannels[2].loop_end = 0;
  ASSERT_EQ(DSLplay(2, 1), 1);
  Listen(300);
  EXPECT_GE(DSLgetPosition(2), 0);
  // 300 ms is 13230 frames, and 13230 % 10000 gives 3230. This relies on the failed play above
  // having left the cursor at 0.
  EXPECT_EQ(DSLgetLogicalPosition(2), static_cast<int32_t>(300 * 441 / 10 % 10000));
}

TEST_F(ChannelTest, OneShotEndsAndStatusTakesDownTheLoop) {
  // 441 frames last 10 ms, so the 20 ms listen below runs past the end.
  LoadRamp(1, 441);
  ASSERT_EQ(DSLplay(1, 0), 1);
  uint32_t status = 0;
  DSLgetStatus(1, &status);
  EXPECT_EQ(status, kChannelPlaying);
  Listen(20);
  DSLgetStatus(1, &status);
  EXPECT_EQ(status, 0u);
  // Checked after DSLgetStatus has run, so this does not tell whether the playing bit falls when
  // the sound ends or when the status is asked for.
  EXPECT_EQ(SoundChannels[1].state & kChannelPlaying, 0u);
  EXPECT_EQ(Cursor(1), 0u);
}

TEST_F(ChannelTest, ReleaseWhilePlayingLeavesNothingBehind) {
  for (int32_t ch = 0; ch < 4; ++ch) {
    LoadRamp(ch, 5000);
    SoundChannels[ch].loop_start = 10;
    SoundChannels[ch].loop_end = 4000;
    DSLplay(ch, 1);
  }
  // 30 ms is 1323 frames, short of the loop end at 4000, so the release comes while all four
  // voices are still sounding.
  Listen(30);
  DSLrelease();
  Listen(30);  // nothing reads the freed buffers
  EXPECT_EQ(DSLgetPosition(0), -1);
  EXPECT_EQ(DSLplay(0, 0), 0);
}

TEST_F(ChannelTest, WaveFixtures) {
  const Bytes pcm = RampPcm(10);
  const Bytes fmt16 = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  // The four size bytes after RIFF stay 0. The "data past the end" row is built this way and still
  // has to parse, so the parser must not depend on the outer size.
  auto riff = [](const Bytes& chunks) {
    Bytes o = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    o.insert(o.end(), chunks.begin(), chunks.end());
    return o;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes o;
    for (const Bytes& p : parts) o.insert(o.end(), p.begin(), p.end());
    return o;
  };
  Bytes past_end = riff(cat({Chunk("fmt ", fmt16), Chunk("data", pcm)}));
  // With 40 bytes of payload and no pad, the size field is the four bytes just before the data.
  // Changing its low byte turns 40 into 200, and the parser is expected to cut it back to 40.
  past_end[past_end.size() - pcm.size() - 4] = 200;  // claims 200 bytes, holds 40
  Bytes short_fmt = fmt16;
  short_fmt.resize(14);
  Bytes huge_fmt = riff(Chunk("fmt ", fmt16));
  // The fmt size sits at offsets 16 to 19, after the 12-byte RIFF header and the 4-byte chunk id.
  huge_fmt[16] = 0xFF;
  huge_fmt[17] = 0xFF;
  huge_fmt[18] = 0xFF;
  huge_fmt[19] = 0xFF;  // a chunk size that would wrap 32-bit offsets
  // Parsing and loading are judged apart: the ADPCM and 24-bit rows are well-formed files that
  // parse, yet get no buffer because the mixer refuses their formats.
  struct Case {
    const char* what;
    Bytes image;
    int parsed;
    uint32_t data_size;
    uint16_t extension;
    int loads;
  } cases[] = {
      {"plain", WaveImage(1, 2, 44100, 16, pcm), 1, 40, 0, 1},
      {"LIST chunk between", WaveImage(1, 2, 44100, 16, pcm, 16, Chunk("LIST", Bytes(12, 'x'))), 1, 40, 0, 1},
      {"odd chunk with its pad", WaveImage(1, 2, 44100, 16, pcm, 16, Chunk("junk", Bytes(15, 'y'))), 1, 40, 0, 1},
      {"18-byte fmt", WaveImage(1, 2, 44100, 16, pcm, 18), 1, 40, 0, 1},
      {"40-byte extensible fmt", WaveImage(0xFFFE, 2, 44100, 16, pcm, 40), 1, 40, 22, 1},
      {"no fmt", riff(Chunk("data", pcm)), 0, 0, 0, 0},
      {"no data", riff(Chunk("fmt ", fmt16)), 0, 0, 0, 0},
      {"data before fmt only", riff(cat({Chunk("data", pcm), Chunk("fmt ", fmt16)})), 0, 0, 0, 0},
      {"data past the end", past_end, 1, 40, 0, 1},
      {"fmt under 16 bytes", riff(cat({Chunk("fmt ", short_fmt), Chunk("data", pcm)})), 0, 0, 0, 0},
      {"fmt size past the image", huge_fmt, 0, 0, 0, 0},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, 0, 0, 0},
      {"too short", Bytes{'R', 'I', 'F', 'F'}, 0, 0, 0, 0},
      {"ADPCM", WaveImage(2, 1, 22050, 4, pcm), 1, 40, 0, 0},
      {"24-bit", WaveImage(1, 2, 44100, 24, Bytes(60, 0)), 1, 60, 0, 0},
  };
  for (const Case& c : cases) {
    WaveImageInfo info{};
    EXPECT_EQ(ParseWaveImage(c.image.data(), c.image.size(), &info), c.parsed) << c.what;
    if (c.parsed) {
      EXPECT_EQ(info.data_size, c.data_size) << c.what;
      EXPECT_EQ(info.format.extension_size, c.extension) << c.what;
    }
    Write("fixture.wav", c.image);
    EXPECT_EQ(DSLloadTable(6, "fixture.wav"), c.loads) << c.what;
    // All rows share channel 6, so a failing row also proves that the buffer of an earlier good
    // row is gone: "no fmt" follows a row that loaded.
    EXPECT_EQ(SoundChannels[6].buffer != 0, c.loads == 1) << c.what;
    EXPECT_EQ(SoundChannels[6].file_image, nullptr) << c.what;
  }
  // The extension decides whether the file is parsed.
  Write("caps.WAV", WaveImage(1, 2, 44100, 16, pcm));
  EXPECT_EQ(DSLloadTable(6, "caps.WAV"), 1);
  Write("long.wave", WaveImage(1, 2, 44100, 16, pcm));
  EXPECT_EQ(DSLloadTable(6, "long.wave"), 0);  // read, not parsed: no buffer
  EXPECT_EQ(SoundChannels[6].buffer, 0);
  EXPECT_EQ(DSLloadTable(6, "missing.wav"), 0);
}

TEST_F(ChannelTest, SampleHistoryRingWrapsOnce) {
  // The switch, format and size are set before the stream buffer is created. The ring's 16 bytes
  // match data_size.
  SpectrumCaptureSwitch[8] = 1;
  SoundChannels[8].format = {1, 2, 44100, 176400, 4, 16, 0, 0, 0, {}};
  SoundChannels[8].data_size = 16;
  ASSERT_EQ(DSLcreateStreamBuffer(8), 1);
  SampleHistory* h = SoundChannels[8].history;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ring_size, 16u);
  EXPECT_EQ(h->format_code, 0x1002u);
  EXPECT_EQ(h->mode_word, 0u);
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(DSLwriteStream(8, 0, block, 12), 12u);
  EXPECT_EQ(h->write_pos, 12u);
  EXPECT_EQ(AppendSampleHistory(8, 0, block, 4), 1);  // exactly the room: no wrap
  EXPECT_EQ(h->write_pos, 16u);
  EXPECT_EQ(h->wrap_total, 0u);
  // The ring is full at 16, so the five bytes go in from offset 0 and wrap_total grows by the ring
  // size.
  EXPECT_EQ(AppendSampleHistory(8, 0, block, 5), 1);  // wraps
  EXPECT_EQ(h->write_pos, 5u);
  EXPECT_EQ(h->wrap_total, 16u);
  // From position 5, 11 bytes fill offsets 5 to 15 and the last 5 fill 0 to 4. The position
  // returns to 5, the block's first byte is at ring[5] and its last at ring[4].
  EXPECT_EQ(DSLwriteStream(8, 12, block, 16), 16u);  // a whole ring's block
  EXPECT_EQ(h->write_pos, 5u);
  EXPECT_EQ(h->wrap_total, 32u);
  EXPECT_EQ(h->ring[5], 1);
  EXPECT_EQ(h->ring[4], 16);
  uint8_t back[16];
  // Offset 12 leaves 4 bytes before the buffer's end, so both the write and this read continue
  // with 12 bytes from the start.
  EXPECT_EQ(DSLreadBuffer(8, 12, back, 16), 16u);
  EXPECT_EQ(std::memcmp(back, block, 16), 0);
  EXPECT_EQ(DSLwriteStream(8, 0, block, 17), 0u);  // larger than the buffer
  EXPECT_EQ(AppendSampleHistory(9, 0, block, 1), 0);  // no record
}

}  // namespace
}  // namespace kv::soundtest
