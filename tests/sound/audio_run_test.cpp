// kelvarin-headless --audio end to end: a sound started at a known frame
// lies at the computed offset and gain, positions read back, the demo's
// jingle, confirm sound and exit voice are heard, and runs repeat exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "demo/ogg_encode.h"
#include "sound/sound_fixture.h"
#include "support/tool_runner.h"

namespace kv::soundtest {
namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
  const char* env = std::getenv("KV_BUILD_DIR");
  return env && env[0] ? fs::path(env) : fs::path(KV_BUILD_DIR);
}
fs::path Headless() { return test::ToolPath("kelvarin-headless", KV_BUILD_DIR); }
fs::path Compiler() { return test::ToolPath("kelvarin-compile", KV_BUILD_DIR); }

// The interleaved samples of a 44100 Hz 16-bit stereo WAV written by --audio.
std::vector<int16_t> ReadOutput(const fs::path& file) {
  const std::string bytes = test::ReadFile(file);
  EXPECT_GE(bytes.size(), 44u);
  if (bytes.size() < 44) return {};
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
  uint32_t rate = 0, data = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bytes[22], 2);
  EXPECT_EQ(data, bytes.size() - 44);
  std::vector<int16_t> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(AudioRun, SoundLiesAtItsFrameWithItsGain) {
  const fs::path work = test::ScratchFolder("kv_audio_run");
  const fs::path game = work / "game";
  WriteBytes(game / "Sound" / "ramp.wav", WaveImage(1, 2, 44100, 16, RampPcm(20000)));
  {
    std::ofstream src(work / "system.gks");
    src << ":start\n\tWait 100\n\tPcmPlay 3, \"ramp\", -1, -1, 90, 90\n\tPcmGetPos 3, 201\n\tWait 5\n"
           "\tPcmGetPos 3, 200\n\tWait 30\n\tPcmGetPos 3, 202\n\t@10 = 1\n\tWait 1\n";
  }
  fs::create_directories(game / "ScrBin");
  ASSERT_EQ(test::RunTool({Compiler().string(), "--utf8", "-o", (game / "ScrBin" / "system.gkx").string(),
                           (work / "system.gks").string()},
                          work / "compile.log", ""),
            0);
  ASSERT_EQ(test::RunTool({Headless().string(), "--audio", (work / "out.wav").string(), "--registers",
                           (work / "regs.txt").string(), game.string()},
                          work / "run.log", ""),
            0)
      << test::ReadFile(work / "run.log");
  const auto regs = test::ReadRegisters(work / "regs.txt");
  ASSERT_GE(regs.size(), 203u);
  EXPECT_EQ(regs[201], 0);
  EXPECT_EQ(regs[200], 5 * 16 * 441 / 10);  // five frames of 16 ms
  EXPECT_EQ(regs[202], -1);                  // ended by itself
  const auto out = ReadOutput(work / "out.wav");
  // Frames 1-63 run in the first turn at 16 ms, later ones 16 ms apart:
  // the 101st frame runs at 16 + 38 x 16 ms.
  const size_t start = static_cast<size_t>((16 + 38 * 16) * 441 / 10);
  ASSERT_GE(out.size(), 2 * (start + 20000));
  for (size_t i = 0; i < start; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  const double gain = std::pow(10.0, -1000 / 2000.0);  // volume 90: -10 dB
  for (size_t i = 0; i < 20000; ++i) {
    ASSERT_NEAR(out[2 * (start + i)], i * gain, 1.0) << i;
    ASSERT_NEAR(out[2 * (start + i) + 1], -(i * gain), 1.0) << i;
  }
  EXPECT_EQ(out[2 * (start + 20000)], 0);
  // An output that cannot be written: status 2 before anything runs.
  EXPECT_EQ(test::RunTool({Headless().string(), "--audio", (work / "no" / "such" / "x.wav").string(), game.string()},
                          work / "run2.log", ""),
            2);
  fs::remove_all(work);
}

// The peak of |left| over output frames [from, to).
int Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < to && 2 * i < s.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(s[2 * i])));
  return peak;
}

TEST(AudioRun, DemoJingleConfirmAndExitVoiceRepeatExactly) {
  const fs::path work = test::ScratchFolder("kv_audio_demo");
  {
    std::ofstream in(work / "input.txt");
    // A click turns the message page and another ends it, Enter ends the
    // name entry and the story page, a click ends the demo.
    in << "300 button left down\n302 button left up\n420 button left down\n422 button left up\n"
          "450 key 0x1C down\n452 key 0x1C up\n480 key 0x1C down\n482 key 0x1C up\n"
          "500 button left down\n502 button left up\n";
  }
  std::vector<int16_t> runs[2];
  for (int r = 0; r < 2; ++r) {
    const fs::path wav = work / ("out" + std::to_string(r) + ".wav");
    ASSERT_EQ(test::RunTool({Headless().string(), "--input", (work / "input.txt").string(), "--audio", wav.string(),
                             "--registers", (work / "regs.txt").string(), (BuildDir() / "demo" / "game").string()},
                            work / "run.log", ""),
              0)
        << test::ReadFile(work / "run.log");
    runs[r] = ReadOutput(wav);
  }
  EXPECT_EQ(runs[0], runs[1]);
  const auto regs = test::ReadRegisters(work / "regs.txt");
  ASSERT_GE(regs.size(), 142u);
  EXPECT_EQ(regs[160], 1);  // the exit voice's variant
  EXPECT_EQ(regs[161], 0);  // waited until it ended
  const auto& s = runs[0];
  // The jingle from the first frame (16 ms): its first note, then the loop.
  EXPECT_GT(Peak(s, 705, 705 + 11025), 5000);
  // The click at frame 500 (16 + 437 x 16 ms): the jingle stops, the exit
  // voice (0.6 s) follows and is heard to its end before the program ends.
  const size_t click = (16 + 437 * 16) * 441 / 10;
  const size_t end = s.size() / 2;
  EXPECT_GT(end, click + 26460);
  EXPECT_GT(Peak(s, click + 2000, click + 13000), 2000);
  EXPECT_LT(Peak(s, end - 500, end), 200);
  fs::remove_all(work);
}

TEST(AudioRun, OggMusicLoopsAtItsSeamAndEndsNormally) {
  const fs::path work = test::ScratchFolder("kv_audio_ogg");
  const fs::path game = work / "game";
  std::vector<int16_t> tone(2 * 60000);
  for (size_t i = 0; i < 60000; ++i) {
    tone[2 * i] = static_cast<int16_t>(9000 * std::sin(i * 0.031) * (1.0 + (i % 7000) / 7000.0) / 2);
    tone[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(i * 0.017));
  }
  WriteBytes(game / "Sound" / "tune.ogg", oggenc::Encode(tone, 2, 44100));
  WriteBytes(game / "Sound" / "bad.ogg", {'n', 'o', 't', ' ', 'o', 'g', 'g'});
  WriteBytes(game / "Sound" / "bad.wav", WaveImage(1, 2, 44100, 16, RampPcm(4000)));
  {
    std::ofstream src(work / "system.gks");
    src << ":start\n\tWait 100\n\tMPlay 2, \"tune\", 10000, 30000, 100, 100\n\tWait 5\n\tMGetPos 2, 200\n"
           "\tWait 60\n\tMStop 2\n\tMGetPos 2, 201\n"
           "\tMLoad 3, \"tune\"\n\tMLPlay 3, \"tune\", -1, -1, 100, 100\n\tWait 3\n\tMStop 3\n"
           "\tMLPlay 3, \"tune\", -1, -1, 100, 100\n\tWait 3\n\tMGetPos 3, 202\n"
           "\tMPlay 4, \"bad\", -1, -1, 100, 100\n\tMGetPos 4, 203\n\tWait 10\n\t@10 = 1\n\tWait 1\n";
  }
  fs::create_directories(game / "ScrBin");
  ASSERT_EQ(test::RunTool({Compiler().string(), "--utf8", "-o", (game / "ScrBin" / "system.gkx").string(),
                           (work / "system.gks").string()},
                          work / "compile.log", ""),
            0);
  std::vector<int16_t> runs[2];
  for (int r = 0; r < 2; ++r) {
    const fs::path wav = work / ("out" + std::to_string(r) + ".wav");
    ASSERT_EQ(test::RunTool({Headless().string(), "--audio", wav.string(), "--registers", (work / "regs.txt").string(),
                             game.string()},
                            work / "run.log", ""),
              0)
        << test::ReadFile(work / "run.log");
    runs[r] = ReadOutput(wav);
  }
  EXPECT_EQ(runs[0], runs[1]);
  const auto regs = test::ReadRegisters(work / "regs.txt");
  ASSERT_GE(regs.size(), 204u);
  EXPECT_EQ(regs[200], 5 * 16 * 441 / 10);  // the stream's logical position
  EXPECT_EQ(regs[201], -1);
  EXPECT_NEAR(regs[202], 3 * 16 * 44.1, 1.0);  // played again from its start
  EXPECT_EQ(regs[203], 0);                  // the WAV beside the damaged Ogg
  const auto& s = runs[0];
  const size_t start = static_cast<size_t>((16 + 38 * 16) * 441 / 10);
  ASSERT_GE(s.size(), 2 * (start + 45000));
  EXPECT_EQ(s[2 * (start - 1)], 0);
  // After frame 29999 comes frame 10000 again: the seam repeats the loop.
  size_t differ = 0;
  for (size_t i = 0; i < 15000; ++i) differ += s[2 * (start + 30000 + i)] != s[2 * (start + 10000 + i)];
  EXPECT_EQ(differ, 0u);
  fs::remove_all(work);
}

TEST(AudioRun, SpectrumOfAStreamedToneHasItsBandHigh) {
  const fs::path work = test::ScratchFolder("kv_audio_spectrum");
  const fs::path game = work / "game";
  std::vector<int16_t> tone(2 * 44100 * 3);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265358979 * 1000 * i / 44100.0));
  WriteBytes(game / "Sound" / "tone.ogg", oggenc::Encode(tone, 2, 44100));
  // The band holding 1 kHz (output k at k x 44100 / 65536 Hz).
  int band = 0;
  const double k = 1000.0 * 65536 / 44100;
  for (int b = 0; b < 256; ++b) {
    const int lo = static_cast<int>(std::pow(2.0, std::log2(28.721542358398438) + b * std::log2(1034.7822078898366) / 256)) + 1;
    const int hi = static_cast<int>(std::pow(2.0, std::log2(28.721542358398438) + (b + 1) * std::log2(1034.7822078898366) / 256)) + 1;
    if (k >= lo && k < hi) band = b;
  }
  {
    std::ofstream src(work / "system.gks");
    src << ":start\n\tWait 100\n\tSndDCTCtrl -1, 0x100, 2, 1\n\tMPlay 2, \"tone\", 0, -1, 100, 100\n\t@200 = 0\n"
           ":frame\n\tSndDCTCtrl 203, 0x200, 2, 100\n\t@200 = @200 + 1\n\tWait 1\n\tIf2 @200 < 60\n\t\tJump \"frame\"\n\tEndIf\n"
        << "\tSndDCTCtrl 201, 0x201, 2, 0, 2, " << band << ", 1, 4\n"
        << "\tSndDCTCtrl 202, 0x201, 2, 0, 2, 20, 1, 4\n\t@10 = 1\n\tWait 1\n";
  }
  fs::create_directories(game / "ScrBin");
  ASSERT_EQ(test::RunTool({Compiler().string(), "--utf8", "-o", (game / "ScrBin" / "system.gkx").string(),
                           (work / "system.gks").string()},
                          work / "compile.log", ""),
            0);
  ASSERT_EQ(test::RunTool({Headless().string(), "--registers", (work / "regs.txt").string(), game.string()},
                          work / "run.log", ""),
            0)
      << test::ReadFile(work / "run.log");
  const auto regs = test::ReadRegisters(work / "regs.txt");
  ASSERT_GE(regs.size(), 204u);
  EXPECT_EQ(regs[203], 1);      // the analysis ran
  EXPECT_GT(regs[201], 50000);  // the tone's band
  EXPECT_LT(regs[202], 10000);  // a band far below it
  fs::remove_all(work);
}

}  // namespace
}  // namespace kv::soundtest
