// Background music through its keyword handlers: the play ladder, the
// same music left alone, loads and loaded plays, stops, volumes, the file
// record link, marks, and format changes reloading it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "demo/ogg_encode.h"
#include "platform/mixer.h"
#include "progress/progress.h"
#include "script/script.h"
#include "sound/bgm.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"
#include "sound/streams.h"

namespace kv::soundtest {
namespace {

std::vector<uint8_t> SineOgg(uint32_t frames) {
  std::vector<int16_t> s(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(i * 0.03));
  return oggenc::Encode(s, 2, 44100);
}

class BgmTest : public SoundTest {
 public:
  void SetUp() override {
    SoundTest::SetUp();
    InitStreamSystem();
    std::memset(FileRecordTable, 0, sizeof FileRecordTable);
    static const auto ogg = SineOgg(44100 * 4);
    Write("Sound/m1.ogg", ogg);
    Write("Sound/m2.ogg", ogg);
    Write("Sound/m2.wav", WaveImage(1, 2, 44100, 16, RampPcm(44100)));
    Write("Sound/w1.wav", WaveImage(1, 2, 44100, 16, RampPcm(44100)));
    Write("Sound/bad.ogg", {'n', 'o', 't', ' ', 'o', 'g', 'g'});
    Write("Sound/bad.wav", WaveImage(1, 2, 44100, 16, RampPcm(4410)));
    Write("bgm/m3.ogg", ogg);
  }
  void TearDown() override {
    ShutdownStreamSystem();
    std::memset(FileRecordTable, 0, sizeof FileRecordTable);
    SoundTest::TearDown();
  }
  bool Streaming(int32_t ch) { return GetStreamPosition(ch) >= 0; }
};

TEST_F(BgmTest, PlayTheSameMusicAgainLeavesItAlone) {
  RunScript("MPlay 5, \"m1\", 0, 44100, 80, 80\nMGetPos 5, 300\n");
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  EXPECT_STREQ(BgmCall.name, "Sound\\m1.ogg");
  EXPECT_EQ(BgmMusicChannel(), 5);
  EXPECT_EQ(RegGetInt(300), 0);
  Listen(500);
  const int32_t before = GetStreamPosition(5);
  EXPECT_EQ(before, 22050);
  RunScript("MPlay 5, \"m1\", 100, 200, 50, 50\nMGetPos 5, 301\n");
  EXPECT_GT(RegGetInt(301), before);  // not restarted: one frame later
  EXPECT_EQ(BgmCall.calls[kSoundOgg].loop_start, 100);
  EXPECT_EQ(BgmCall.calls[kSoundOgg].left, 50);
  int32_t v = 0;
  DSLgetVolume(5, &v);
  EXPECT_EQ(v, 80);  // the playing volume stays
  // Preference 3 with only an Ogg file: not found, the music plays on.
  FormatPreference[kGroupMusic] = 3;
  EXPECT_EQ(PlayBgmFile("m1", 6, -1, -1, 100, 100), 0);
  EXPECT_TRUE(Streaming(5));
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  // MStop with any channel stops the music on its own channel.
  RunScript("MStop 17\nMGetPos 5, 302\n");
  EXPECT_FALSE(Streaming(5));
  EXPECT_EQ(BgmCall.kind, kSoundNone);
  EXPECT_EQ(RegGetInt(302), -1);
}

TEST_F(BgmTest, FoldersLinksMarksAndVolumes) {
  FileRecordTable[3] = FileRecord{8, "other.gks", {}, {}, {}};
  FileRecordTable[5] = FileRecord{21, "m3.ogg", {}, {}, {}};
  FileRecordTable[9] = FileRecord{22, "m3b", {}, {}, {}};
  // A name with a folder is not looked for under Sound.
  EXPECT_EQ(PlayBgmFile("bgm\\m3", 4, -1, -1, 60, 90), kSoundOgg);
  EXPECT_STREQ(BgmCall.name, "bgm\\m3.ogg");
  EXPECT_EQ(BgmFileLink.key, 0);  // "bgm\m3" begins no record's name
  EXPECT_EQ(PlayBgmFile("m2", 4, -1, -1, 60, 90), kSoundOgg);
  EXPECT_EQ(BgmFileLink.key, 0);
  FileRecordTable[6] = FileRecord{23, "Sound\\M2.OGG", {}, {}, {}};
  EXPECT_EQ(PlayBgmFile("m2.ogg", 4, -1, -1, 60, 90), kSoundOgg);  // the same music: recorded again
  EXPECT_EQ(BgmFileLink.key, 23);
  EXPECT_EQ(BgmFileLink.kind, kSoundOgg);
  EXPECT_EQ(BgmFileLink.channel, 4);
  EXPECT_EQ(BgmFileLink.right, 90);
  // MVol from another channel: the voice masters; mode -1 keeps the pair.
  MasterVolumePairs[kGroupVoice] = {50, 50};
  RunScript("MVol 9, 100, 100, -1\n");
  int32_t v = 0;
  DSLgetVolume(4, &v);
  EXPECT_EQ(v, 50);
  EXPECT_EQ(BgmFileLink.left, 100);
  RunScript("BgmMVol 30, 30\n");  // re-applies the recorded pair with the music masters
  DSLgetVolume(4, &v);
  EXPECT_EQ(v, 30);
  // IMPlay records and links without a sound; IMStop clears the link only.
  RunScript("MStop 4\nIMPlay 7, \"m3.ogg\", 1, 2, 3, 4\n");
  EXPECT_STREQ(BgmCall.name, "");  // found nowhere: nothing recorded
  RunScript("IMPlay 7, \"bgm\\\\m3\", 1, 2, 3, 4\n");
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  EXPECT_FALSE(Streaming(7));
  RunScript("IMStop 0\n");
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  EXPECT_EQ(BgmFileLink.key, 0);
}

TEST_F(BgmTest, LoadPlayLoadedStopAndAgain) {
  RunScript("MLoad 3, \"m1\"\n");
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  OggStream* s = ChannelStream(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->loop_start(), -1);      // -2: no loop start
  EXPECT_EQ(s->loop_end(), 44100 * 4);  // -2: the file's end
  EXPECT_FALSE(Streaming(3));
  RunScript("MLPlay 3, \"m1\", 0, 44100, 100, 100\n");
  EXPECT_TRUE(Streaming(3));
  Listen(100);
  RunScript("MStop 3\nMLPlay 3, \"m1\", 0, 44100, 100, 100\n");
  EXPECT_TRUE(Streaming(3));  // started again on the kept decoder
  EXPECT_EQ(GetStreamPosition(3), 0);
  // A .ogg that is not Ogg Vorbis with a WAV beside it: the WAV plays.
  EXPECT_EQ(PlayBgmFile("bad", 3, -1, -1, 100, 100), kSoundWav);
  EXPECT_STREQ(BgmCall.name, "Sound\\bad.WAV");
  EXPECT_GE(DSLgetPosition(3), 0);
  // PcmStop -1 stops the music through the music's stop.
  RunScript("PcmStop -1\n");
  EXPECT_EQ(BgmCall.kind, kSoundNone);
  EXPECT_EQ(DSLgetPosition(3), -1);
}

TEST_F(BgmTest, FormatChangesReloadTheMusic) {
  RunScript("MPlay 6, \"m2\", -1, -1, 70, 90\n");
  ASSERT_EQ(BgmCall.kind, kSoundOgg);
  RegSetInt(210, 4);
  RegSetInt(211, 4);
  RegSetInt(212, 3);
  RunScript("Config 1, 0, 210, 211, 212\n");
  EXPECT_FALSE(Streaming(6));
  EXPECT_GE(DSLgetPosition(6), 0);
  EXPECT_STREQ(BgmCall.name, "Sound\\m2.WAV");
  EXPECT_EQ(BgmCall.kind, kSoundWav);
  EXPECT_EQ(BgmCall.calls[kSoundWav].channel, 6);
  EXPECT_EQ(BgmCall.calls[kSoundWav].right, 90);
  int32_t v = 0;
  DSLgetVolume(6, &v);
  EXPECT_EQ(v, 90);
  RegSetInt(212, 4);
  RunScript("Config 1, 0, 210, 211, 212\n");
  EXPECT_TRUE(Streaming(6));
  EXPECT_EQ(BgmCall.kind, kSoundOgg);
  EXPECT_STREQ(BgmCall.name, "Sound\\m2.ogg");
  // Mode 3 never reloads the music.
  RegSetInt(212, 3);
  RunScript("Config 3, 0, 210, 211, 212\n");
  EXPECT_TRUE(Streaming(6));
  // An Ogg effect is decoded whole into a buffer.
  EXPECT_EQ(PlayPcmFile("SEx", 9, -1, -1, 100, 100), 0);
  Write("Sound/SEx.ogg", SineOgg(4410));
  EXPECT_EQ(PlayPcmFile("SEx", 9, -1, -1, 100, 100), kSoundWav);
  EXPECT_STREQ(ChannelSoundName[9], "Sound\\SEx.ogg");
  EXPECT_EQ(SoundChannels[9].length_frames, 4410);
  EXPECT_GE(DSLgetPosition(9), 0);
  EXPECT_EQ(ChannelStream(9), nullptr);  // the stream was closed
}

// Volume words at the ends of the int32 range (from a script, or from a
// save whose music link or looping-effect registers hold them) scale in
// 64 bits and end within the 0-100 steps the channel takes.
TEST_F(BgmTest, VolumesAtTheEndsOfTheRangeAreHeld) {
  auto volume = [](int32_t ch) {
    int32_t v = -1;
    DSLgetVolume(ch, &v);
    return v;
  };
  MasterVolumePairs[kGroupMusic] = {100, 100};
  MasterVolumePairs[kGroupSe] = {100, 100};
  MasterVolumePairs[kGroupVoice] = {100, 100};
  Write("Sound/SEw.wav", WaveImage(1, 2, 44100, 16, RampPcm(4410)));
  struct Case {
    const char* script;
    int32_t ch;
    int32_t want;
  };
  const Case cases[] = {
      {"MPlay 4, \"w1\", 0, 0, 0x7FFFFFFF, 100\n", 4, 100},
      {"MVol 4, 0x7FFFFFFF, 0x7FFFFFFF, 1\n", 4, 100},
      {"MVol 4, 0x80000000, 0x80000000, -1\nMVol 4, 0x7FFFFFFF, 0x7FFFFFFF, 1\n", 4, 0},
      {"MVol 4, 0x7FFFFFFF, 50, -1\nBgmMVol 0x7FFFFFFF, 0x7FFFFFFF\n", 4, 100},
      {"BgmMVol 0x80000000, 0x80000000\n", 4, 0},
      {"BgmMVol 100, 100\nMStop 4\nMPlay 4, \"w1\", 0, 0, 0x80000000, 0x80000000\n", 4, 0},
      {"PcmPlay 6, \"SEw\", -1, -1, 0x7FFFFFFF, 100\n", 6, 100},
      {"PcmVol 6, 0x7FFFFFFF, 0x7FFFFFFF, 1\n", 6, 100},
      {"SeMVol 0x7FFFFFFF, 0x7FFFFFFF\n", 6, 100},
      {"SeMVol 0x80000000, 0x80000000\n", 6, 0},
      {"SeMVol 100, 100\nPcmPlay 6, \"SEw\", -1, -1, 0x80000000, 0x7FFFFFFF\n", 6, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunScript(c.script);
    EXPECT_EQ(volume(c.ch), c.want);
  }
  // The restore's scaled forms, with the scale at the far end too.
  MasterVolumePairs[kGroupMusic] = {100, 100};
  StopBgm(4);
  EXPECT_EQ(PlayBgmFileScaled("w1", 4, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN), kSoundWav);
  EXPECT_EQ(volume(4), 100);
  MasterVolumePairs[kGroupSe] = {100, 100};
  EXPECT_EQ(PlayPcmFileScaled("SEw", 6, -1, -1, INT32_MIN, INT32_MAX, 100, INT32_MAX), kSoundWav);
  EXPECT_EQ(volume(6), 100);
}

}  // namespace
}  // namespace kv::soundtest
