// The channel front end, master volumes, the level meter, voices and
// system voices, mostly through their keyword handlers.
#include <gtest/gtest.h>

#include <cstring>

#include "app/random.h"
#include "platform/mixer.h"
#include "platform/platform.h"
#include "script/script.h"
#include "sound/bgm.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"

namespace kv::soundtest {
namespace {

class FrontEndTest : public SoundTest {
 public:
  // The position is -1 for a stopped channel and for an empty one, so false does not tell the two
  // apart.
  bool Playing(int32_t ch) { return DSLgetPosition(ch) >= 0; }
  int32_t Volume(int32_t ch) {
    int32_t v = -1;
    DSLgetVolume(ch, &v);
    return v;
  }
  // The default of 4410 frames is a tenth of a second. The ladder test tells its new sound from
  // the 44100-frame previous one by this length.
  void WriteWav(const std::string& rel, uint32_t frames = 4410) {
    Write(rel, WaveImage(1, 2, 44100, 16, RampPcm(frames)));
  }
};

// Each row ends in one of three ways: the new sound plays, the previous one plays on, or the
// channel falls silent. The last happens where a bare "Sound\SE001." style path is recorded with
// kind 0.
TEST_F(FrontEndTest, FindAndPlayLadder) {
  struct Case {
    const char* what;
    int32_t preference;  // of the name's group
    std::vector<std::string> files;
    const char* name;
    int32_t kind;
    const char* path;  // recorded ("" when nothing is recorded)
    bool plays;
    bool keeps_previous;  // the sound already on the channel plays on
  } cases[] = {
      {"bare name, WAV present", 4, {"Sound/SE001.wav"}, "SE001", 3, "Sound\\SE001.WAV", true, false},
      {"own extension", 4, {"Sound/SE001.wav"}, "SE001.wav", 3, "Sound\\SE001.wav", true, false},
      {"unknown extension", 4, {"Sound/SE001.mp3"}, "SE001.mp3", 0, "", false, true},
      {"silent group records", 0, {"Sound/SE001.wav"}, "SE001", 3, "Sound\\SE001.WAV", false, true},
      {"preference 3, only Ogg", 3, {"Sound/SE001.ogg"}, "SE001", 0, "", false, true},
      {"only MID", 4, {"Sound/SE001.mid"}, "SE001", 0, "Sound\\SE001.", false, false},
      {"preference 1 finds no DA", 1, {"Sound/SE001.wav"}, "SE001", 0, "", false, true},
      {"named Ogg without a stream", 4, {"Sound/SE001.ogg"}, "SE001.ogg", 0, "Sound\\SE001.", false, false},
      {"a folder is not looked for under Sound", 4, {"voice/v001.wav", "Sound/voice/v001.wav"}, "voice\\v001",
       3, "voice\\v001.WAV", true, false},
      {"a voice name uses the voice preference", 3, {"Sound/v002.wav"}, "v002", 3, "Sound\\v002.WAV", true,
       false},
      {"damaged WAV", 4, {"Sound/SE002.wav:damaged"}, "SE002", 0, "Sound\\SE002.", false, false},
  };
  for (const Case& c : cases) {
    // Each row gets fresh sound state, a new create and its own folder, so files and channel
    // records from an earlier row cannot decide a later one. The folder override must be set again
    // because the path changes.
    ResetSoundState();
    static int token = 0;
    ASSERT_EQ(DSLcreate(&token, 2048), 1);
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    platform::SetProgramFolderOverride(folder_->path());
    WriteWav("Sound/previous.wav", 44100);
    ASSERT_EQ(PlayPcmFile("previous", 4, 0, 0, 100, 100), 3);
    for (std::string f : c.files) {
      // The marker is 8 characters long. The length test comes first so that size() - 8 cannot
      // wrap below zero. "Sound/SE002.wav:damaged" writes Sound/SE002.wav with 7 bytes that are
      // found but do not load.
      if (f.size() > 8 && f.substr(f.size() - 8) == ":damaged") {
        Write(f.substr(0, f.size() - 8), {'R', 'I', 'F', 'F', 1, 2, 3});
      } else {
        WriteWav(f);
      }
    }
    // Set after "previous" has started, so a row that silences or narrows a group cannot affect
    // that sound.
    FormatPreference[IsSoundEffectName(c.name) ? kGroupSe : kGroupVoice] = c.preference;
    EXPECT_EQ(PlayPcmFile(c.name, 4, -1, -1, 100, 100), c.kind) << c.what;
    // An empty path in the table means the channel's record was not touched, so the name and kind
    // of "previous" must still be there.
    EXPECT_STREQ(ChannelSoundName[4], c.path[0] ? c.path : "Sound\\previous.WAV") << c.what;
    EXPECT_EQ(ChannelSoundKind[4], c.path[0] ? c.kind : 3) << c.what;
    const bool playing = Playing(4);
    EXPECT_EQ(playing, c.plays || c.keeps_previous) << c.what;
    if (c.plays) {
      EXPECT_EQ(SoundChannels[4].length_frames, 4410) << c.what;
    }
  }
}

TEST_F(FrontEndTest, LoadAndPlayLoaded) {
  WriteWav("Sound/SEok.wav", 441);
  EXPECT_EQ(LoadPcmFile("SEok", 30), 3);
  EXPECT_FALSE(Playing(30));
  EXPECT_EQ(ChannelCallRecord[30][3].channel, 30);
  // A load writes its call record with volume 0; the volumes come with the later play.
  EXPECT_EQ(ChannelCallRecord[30][3].left, 0);
  EXPECT_EQ(PlayLoadedPcm("SEok", 30, -1, -1, 100, 100), 3);
  EXPECT_TRUE(Playing(30));
  Listen(50);
  EXPECT_FALSE(Playing(30));  // a one-shot ended at cursor 0
  EXPECT_EQ(PlayLoadedPcm("SEok", 30, -1, -1, 100, 100), 3);
  const auto heard = Listen(5);
  // Frame 1 of the ramp holds 1, so the replay began at frame 0.
  EXPECT_EQ(heard[2 * 1], 1);  // from the start again
  // PlayLoadedPcm goes by the channel and not just the name: SEok is loaded on 30, so channel 12
  // has nothing to start. It still records the name, without an extension and with kind 0
  // returned.
  EXPECT_EQ(PlayLoadedPcm("SEok", 12, -1, -1, 100, 100), 0);  // nothing loaded there
  EXPECT_STREQ(ChannelSoundName[12], "Sound\\SEok.");
}

TEST_F(FrontEndTest, StopAllAndAllButOne) {
  WriteWav("Sound/SE1.wav", 44100);
  for (int32_t ch : {1, 5, 9}) PlayPcmFile("SE1", ch, 0, 0, 100, 100);
  // The music's record names channel 5 (as a WAV buffer).
  std::snprintf(BgmCall.name, sizeof BgmCall.name, "Sound\\SE1.WAV");
  BgmCall.kind = kSoundWav;
  // Written by hand instead of playing music, so that the stop code takes channel 5 for the
  // music's.
  BgmCall.calls[kSoundWav] = {5, 0, 0, 100, 100};
  RunScript("PcmStop -7\n");  // all but channel 5
  EXPECT_FALSE(Playing(1));
  EXPECT_FALSE(Playing(9));
  EXPECT_TRUE(Playing(5));
  EXPECT_EQ(BgmCall.kind, kSoundWav);
  // Unlike -7, which spares one channel, -1 reaches the music too and clears its record. The
  // channel's own name outlives that, and the direct stop of channel 5 below is what clears it.
  RunScript("PcmStop -1\n");
  EXPECT_FALSE(Playing(5));
  EXPECT_EQ(BgmCall.kind, kSoundNone);
  EXPECT_STREQ(BgmCall.name, "");
  EXPECT_STREQ(ChannelSoundName[5], "Sound\\SE1.WAV");  // stopped through the music, not forgotten
  RunScript("PcmStop 5\n");
  EXPECT_STREQ(ChannelSoundName[5], "");
  EXPECT_EQ(ChannelSoundKind[5], 0);
  EXPECT_EQ(ChannelCallRecord[5][3].left, 0);
}

TEST_F(FrontEndTest, VolumesModesAndMasters) {
  WriteWav("Sound/SE003.wav", 44100);
  WriteWav("Sound/v100.wav", 44100);
  RunScript(
      "PcmPlay 3, \"SE003\", 0, 0, 80, 80\n"
      "PcmPlay 4, \"v100\", 0, 0, 80, 80\n"
      "PcmVol 3, 50, 50, 1\n");
  // Mode 1 scales the recorded 80 by 50 % to 40 for the channel and leaves the record alone, while
  // mode -15 below stores the scaled 40 in it.
  EXPECT_EQ(Volume(3), 40);
  EXPECT_EQ(ChannelCallRecord[3][3].left, 80);  // mode 1 only
  RunScript("PcmVol 3, 50, 50, -15\n");
  EXPECT_EQ(ChannelCallRecord[3][3].left, 40);
  EXPECT_EQ(ChannelCallRecord[3][3].right, 40);
  RunScript("PcmVol 3, 80, 80, 0\nSeMVol 50, 50\n");
  // Mode 0 with 80, 80 did not change the record. Had it done so, the 50 % master would give 40
  // here.
  EXPECT_EQ(Volume(3), 20);  // the record (40) at 50 %
  EXPECT_EQ(Volume(4), 80);  // a voice: unchanged
  RunScript("VoiceMVol 25, 50\n");
  // The recorded pair 80, 80 becomes 20 and 40 under masters of 25 and 50. The channel takes the
  // louder side and the pan turns the left one down, hence the positive pan.
  EXPECT_EQ(Volume(4), 40);  // max(20, 40)
  int32_t pan = 0;
  platform::MixerGetPan(SoundChannels[4].buffer, &pan);
  EXPECT_EQ(pan, 2000);
  // Channel 0 is the music channel: its volume goes by the music masters.
  RunScript("BgmMVol 10, 10\nPcmPlay 0, \"SE003\", 0, 0, 100, 100\nPcmVol 0, 100, 100, 0\n");
  // SE003 is an effect by name, and the effect masters are still at 50, so a result of 10 shows
  // that channel 0 decides the group.
  EXPECT_EQ(Volume(0), 10);
  EXPECT_EQ(MasterPercentOfStep(50), 90);
  EXPECT_EQ(MasterPercentOfStep(0), 0);
  EXPECT_EQ(MasterPercentOfStep(100), 100);
  EXPECT_EQ(AttenuationTable[1], -6644);
  EXPECT_EQ(GainTable[99], 9330);
}

TEST_F(FrontEndTest, ConfigAndTheLoopingEffect) {
  // Mode 0 reads the three preferences out into the registers; modes 1 and 3 below take them from
  // registers. The second register is the effects' preference and the third the music's.
  RunScript("Config 0, 0, 200, 201, 202\n");
  EXPECT_EQ(RegGetInt(200), 4);
  EXPECT_EQ(RegGetInt(201), 4);
  EXPECT_EQ(RegGetInt(202), 4);
  WriteWav("Sound/SEloop.wav", 44100);
  // The looping effect kept in registers 40-49, played under a bare name.
  RegSetString(40, "SEloop");
  // Register 45 is the channel and 48 and 49 the volumes. They match the play below, so Config
  // finds the loop on channel 6 and can start it again from the registers.
  RegSetInt(45, 6);
  RegSetInt(46, 0);
  RegSetInt(47, 0);
  RegSetInt(48, 100);
  RegSetInt(49, 100);
  PlayPcmFile("SEloop", 6, 0, 0, 100, 100);
  ASSERT_TRUE(Playing(6));
  RegSetInt(210, 4);
  RegSetInt(211, 0);
  RegSetInt(212, 4);
  RunScript("Config 1, 0, 210, 211, 212\n");  // effects silenced: the loop stops
  EXPECT_FALSE(Playing(6));
  EXPECT_EQ(FormatPreference[kGroupSe], 0);
  RegSetInt(211, 3);
  RunScript("Config 1, 0, 210, 211, 212\n");  // back on: it plays again
  EXPECT_TRUE(Playing(6));
  EXPECT_STREQ(ChannelSoundName[6], "Sound\\SEloop.WAV");
  RegSetInt(212, 2);
  RunScript("Config 3, 0, 210, 211, 212\n");
  EXPECT_EQ(FormatPreference[kGroupMusic], 2);
  EXPECT_TRUE(Playing(6));  // the effect's preference did not change
}

TEST_F(FrontEndTest, PositionsAndLevels) {
  Write("Sound/sq.wav", WaveImage(1, 2, 44100, 16, SquarePcm(44100, 10000)));
  Write("Sound/sq8.wav", WaveImage(1, 1, 44100, 8, {128 + 39, 128 - 39, 128 + 39, 128 - 39}));
  RunScript(
      "PcmGetPos 8, 300\n"
      "PcmPlay 8, \"sq\", 0, 0, 100, 100\n");
  EXPECT_EQ(RegGetInt(300), -1);
  // Sound moves on only as time is stepped, so without this the position would not yet be above 0.
  Listen(10);
  RunScript(
      "PcmGetPos 8, 301\n"
      "MGetVol 302, 8, -1, 0, 1024\n"
      "MGetVol 303, 8, 0, 0, 1024\n"
      "PcmVol 8, 90, 90, 0\n"
      "MGetVol 304, 8, -1, 0, 1024\n"
      "MGetVol 305, 9, -1, 0, 1024\n"
      "MGetVol 306, 8, -1, 10, 10\n");
  EXPECT_GT(RegGetInt(301), 0);
  EXPECT_EQ(RegGetInt(302), 10000);
  EXPECT_EQ(RegGetInt(303), 10000);
  // The level follows the channel's volume, but not in proportion: ten steps down halves 10000 to
  // 5000 and does not give 9000.
  EXPECT_EQ(RegGetInt(304), 5000);
  EXPECT_EQ(RegGetInt(305), 0);  // nothing there
  EXPECT_EQ(RegGetInt(306), 0);  // an empty window
  // 8-bit samples are centred on 128: (39 x 256) = 9984.
  EXPECT_EQ(PlayPcmFile("sq8", 10, 0, 0, 100, 100), 3);
  EXPECT_EQ(MeasureChannelLevel(10, -1, 0, 4), 9984);
}

TEST_F(FrontEndTest, SystemVoicesByWeight) {
  WriteWav("Sound/sv1.wav", 441);
  WriteWav("Sound/sv2.wav", 441);
  WriteWav("Sound/sv3.wav", 441);
  RunScript(
      "SysVoice 0\n"
      "SysVoice 1, 5, 1, 1, 1, \"sv1\"\n"
      "SysVoice 1, 5, 2, 1, 1, \"sv2\"\n"
      "SysVoice 1, 5, 3, 2, 1, \"sv3\"\n"
      "SysVoice 1, 5, 4, 0, 1, \"sv1\"\n"      // weight 0: never drawn
      "SysVoice 1, 5, 5, 9, 0, \"sv2\"\n"      // not enabled
      "SysVoice 1, 0, 1, 1, 1, \"sv1\"\n"      // id 0: ignored
      "SysVoice 16, 7, 5, -2, 400\n");         // never played: nothing
  EXPECT_EQ(RegGetInt(400), 0);
  uint32_t seed = 0;
  for (;; ++seed) {
    // The enabled weights are 1, 1 and 2, four in all. A draw of 0 picks variant 1, 1 picks
    // variant 2, and 2 or 3 picks variant 3, so this looks for a seed whose first draw is 2.
    RandomState = seed;
    if (RandomTempered(4) == 2) break;
  }
  // Puts the seed back after the trial draw, so that the play draws the same 2 and lands on
  // variant 3.
  RandomState = seed;
  EXPECT_EQ(PlaySystemVoice(7, 5, -1), 3);
  EXPECT_EQ(SystemVoicePlaying(7), 1);
  EXPECT_STREQ(ChannelSoundName[7], "Sound\\sv3.WAV");
  EXPECT_EQ(PlaySystemVoice(7, 5, 4), 4);  // by number, weight 0 or not
  // -2 repeats the last pick of this id, and -3 takes the last number picked under any id, which
  // fails if the id asked for has no such variant.
  EXPECT_EQ(PlaySystemVoice(7, 5, -2), 4);
  EXPECT_EQ(SystemVoiceTable[0][0].last_pick, 4);
  EXPECT_EQ(PlaySystemVoice(7, 5, -3), 4);  // the last of any id
  EXPECT_EQ(PlaySystemVoice(7, 6, -3), 0);  // id 6 has no variant 4
  EXPECT_EQ(PlaySystemVoice(7, 5, 6), 0);   // empty entry
  RunScript("SysVoice 16, 7, 5, 2\nSysVoice 17, 401, 7\n");  // no result register: none written
  EXPECT_EQ(RegGetInt(401), 1);
  Listen(50);
  RunScript("SysVoice 17, 402, 7\n");
  EXPECT_EQ(RegGetInt(402), 0);
}

TEST_F(FrontEndTest, VoiceRecordsAndWaits) {
  RunScript(
      "SEKWaitSet 0, 3\n"
      "@500 = 0\n");
  EXPECT_EQ(VoiceWaitBits, 3u);
  for (int32_t ch : VoiceChannels) EXPECT_EQ(ch, -1);
  // The first call takes the bits from 3 to 2 and ignores the channel numbers, as VoiceChannels[0]
  // staying -1 shows. The script below passes the same channels with mode 0, which stores them.
  RunScript("SEKWaitSet 2, 1, 11, 12\nSEKWaitSet 19, 0\nSEKWaitSet 99, 501\n");
  EXPECT_EQ(VoiceWaitBits, 2u);  // divide by 0 left it
  EXPECT_EQ(RegGetInt(501), 2);
  EXPECT_EQ(VoiceChannels[0], -1);
  RunScript(
      "SEKWaitSet 0, 1, 11, 12\n"
      "VoiceInit \"a\", \"b\", 30, 31, 32, 33\n"
      "VoiceChrSet 17, 5, 6, 0x87, 1, 2, 3, 4, \"Name\", \"Reading of the first name\", \"n2\", \"r2\", \"n3\", \"r3\", \"n4\", \"r4\"\n"
      "VoiceChrGet 600, 17, 17\n"
      "VoiceChrGet 610, 17, 2\n"
      "VoiceChrGet 4995, 17, 16\n"
      "VoiceChrGet 611, 200, 0\n");
  EXPECT_EQ(VoiceSlotObjects[3], 33);
  // One byte longer than the 32 copied and zeroed first, so the text is terminated even if the
  // field is full.
  char text[33] = {};
  std::memcpy(text, RegisterFileData() + 600, 32);
  EXPECT_STREQ(text, "Reading of the first name");
  EXPECT_EQ(RegGetInt(610), 0x87);
  EXPECT_EQ(RegGetInt(4995), 0);  // would run past the registers
  EXPECT_EQ(RegGetInt(611), 0);
  EXPECT_EQ(VoiceStillPlaying(0), 0);
  WriteWav("Sound/v1.wav", 44100);
  PlayPcmFile("v1", 11, -1, -1, 100, 100);
  // Slot 0 waits on channel 11 and slot 1 on channel 12; -1 asks about any slot. Only 11 is
  // playing, so slot 1 gives 0.
  EXPECT_EQ(VoiceStillPlaying(0), 1);
  EXPECT_EQ(VoiceStillPlaying(-1), 1);
  EXPECT_EQ(VoiceStillPlaying(1), 0);
  DSLsetVolume(11, 0);
  EXPECT_EQ(VoiceStillPlaying(0), 0);  // heard at volume 0: no wait
  // Makes the voice audible again, so that the last 0 comes from the wait bits and not from
  // silence.
  DSLsetVolume(11, 50);
  VoiceWaitBits = 2;                  // only read pages wait; this page is unread
  EXPECT_EQ(VoiceStillPlaying(0), 0);
}

}  // namespace
}  // namespace kv::soundtest
