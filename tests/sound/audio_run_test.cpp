// kelvarin-headless --audio end to end: a sound started at a known frame
// lies at the computed offset and gain, positions read back, the demo's
// jingle, confirm sound and exit voice are heard, and runs repeat exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "demo/ogg_encode.h"
#include "sound/streams.h"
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

// Compiles `script` into the game and plays it headless, writing
// out.wav (--audio) and regs.txt (--registers) in `work`.
void PlayScript(const fs::path& work, const fs::path& game, const std::string& script) {
  std::ofstream(work / "system.gks") << script;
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
}

TEST(AudioRun, SoundLiesAtItsFrameWithItsGain) {
  const fs::path work = test::ScratchFolder("kv_audio_run");
  const fs::path game = work / "game";
  WriteBytes(game / "Sound" / "ramp.wav", WaveImage(1, 2, 44100, 16, RampPcm(20000)));
  ASSERT_NO_FATAL_FAILURE(PlayScript(work, game,
                                     ":start\n\tWait 100\n\tPcmPlay 3, \"ramp\", -1, -1, 90, 90\n\tPcmGetPos 3, 201\n"
                                     "\tWait 5\n\tPcmGetPos 3, 200\n\tWait 30\n\tPcmGetPos 3, 202\n\t@10 = 1\n\tWait 1\n"));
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

// 16-bit stereo PCM from one function of the frame (both sides alike).
template <typename F>
std::vector<uint8_t> StereoPcm(uint32_t frames, F f) {
  std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(f(i))));
    for (int side = 0; side < 2; ++side) {
      pcm[4 * i + 2 * side] = static_cast<uint8_t>(v);
      pcm[4 * i + 2 * side + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return pcm;
}

// The runs of non-zero output frames (left side) as [first, end) pairs,
// split where at least `gap` zero frames lie between.
std::vector<std::pair<size_t, size_t>> SoundRuns(const std::vector<int16_t>& s, size_t gap) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t last = 0;
  for (size_t i = 0; 2 * i < s.size(); ++i) {
    if (s[2 * i] == 0) continue;
    if (runs.empty() || i - last > gap) runs.push_back({i, i + 1});
    runs.back().second = i + 1;
    last = i;
  }
  return runs;
}

// Magnitudes of the DFT of `x` (its size a power of two).
std::vector<double> Spectrum(std::vector<std::complex<double>> x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * 3.14159265358979323846 / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  std::vector<double> m(n / 2);
  for (size_t k = 0; k < n / 2; ++k) m[k] = std::abs(x[k]);
  return m;
}

// The strongest component other than bin `tone`, in dB against it.
double SpuriousDb(const std::vector<int16_t>& s, size_t from, size_t tone) {
  std::vector<std::complex<double>> x(65536);
  for (size_t i = 0; i < x.size(); ++i) x[i] = s[2 * (from + i)];
  const auto m = Spectrum(std::move(x));
  double worst = 0;
  for (size_t k = 1; k < m.size(); ++k)
    if (k != tone) worst = std::max(worst, m[k]);
  return 20 * std::log10(worst / m[tone]);
}

// Sounds at 11025-96000 Hz: each one-shot lasts its length x 44100 / rate
// output frames, PcmGetPos reads the frame being heard, a loop wraps
// every loop x 44100 / rate frames, and a tone (WAV and Ogg stream) comes
// out pure.
TEST(AudioRun, OtherRatesConvertExactly) {
  const fs::path work = test::ScratchFolder("kv_audio_rates");
  const fs::path game = work / "game";
  const uint32_t rates[] = {48000, 32000, 96000, 22050, 11025};
  std::ostringstream script;
  script << ":start\n\tWait 100\n";
  for (size_t r = 0; r < std::size(rates); ++r) {
    const std::string name = "dc" + std::to_string(rates[r]);
    WriteBytes(game / "Sound" / (name + ".wav"),
               WaveImage(1, 2, rates[r], 16, StereoPcm(2 * rates[r], [](uint32_t) { return 10000.0; })));
    script << "\tPcmPlay 3, \"" << name << "\", -1, -1, 100, 100\n\tWait 40\n\tPcmGetPos 3, " << 200 + r
           << "\n\tWait 100\n";
  }
  // 20000 frames at 48000 Hz: 18375 output frames a lap.
  WriteBytes(game / "Sound" / "ramp48.wav",
             WaveImage(1, 2, 48000, 16, StereoPcm(20000, [](uint32_t i) { return i * 1.5 - 15000.0; })));
  script << "\tPcmPlay 4, \"ramp48\", 0, 20000, 100, 100\n\tWait 160\n\tPcmStop 4\n\tWait 10\n";
  // A tone on output bin 713 of 65536 (about 480 Hz), 3 s at 48000 Hz.
  const double hz = 713 * 44100.0 / 65536;
  const auto tone = [hz](uint32_t i) { return 16000 * std::sin(2 * 3.14159265358979323846 * hz * i / 48000); };
  WriteBytes(game / "Sound" / "tonewav.wav", WaveImage(1, 2, 48000, 16, StereoPcm(3 * 48000, tone)));
  std::vector<int16_t> ogg(2 * 3 * 48000);
  for (size_t i = 0; i < ogg.size(); ++i) ogg[i] = static_cast<int16_t>(std::lround(tone(static_cast<uint32_t>(i / 2))));
  const std::vector<uint8_t> image = oggenc::Encode(ogg, 2, 48000);
  WriteBytes(game / "Sound" / "toneogg.ogg", image);
  // What the codec itself gives back (its own noise lies near -60 dB), as
  // a WAV: the stream must sound the same.
  std::vector<uint8_t> decoded;
  {
    auto decoder = MakeVorbisDecoder();
    ASSERT_TRUE(decoder->Open(image.data(), static_cast<uint32_t>(image.size())));
    char block[8192];
    for (long n; (n = decoder->Read(block, sizeof block)) > 0 || n == kDecodeHole;)
      if (n > 0) decoded.insert(decoded.end(), block, block + n);
  }
  WriteBytes(game / "Sound" / "toneref.wav", WaveImage(1, 2, 48000, 16, decoded));
  script << "\tPcmPlay 5, \"tonewav\", -1, -1, 100, 100\n\tWait 200\n"
         << "\tMPlay 2, \"toneogg\", -1, -1, 100, 100\n\tWait 200\n\tMStop 2\n"
         << "\tPcmPlay 5, \"toneref\", -1, -1, 100, 100\n\tWait 200\n\t@10 = 1\n\tWait 1\n";
  ASSERT_NO_FATAL_FAILURE(PlayScript(work, game, script.str()));
  const auto regs = test::ReadRegisters(work / "regs.txt");
  ASSERT_GE(regs.size(), 205u);
  const auto out = ReadOutput(work / "out.wav");
  const auto runs = SoundRuns(out, 2000);
  ASSERT_EQ(runs.size(), std::size(rates) + 4);
  for (size_t r = 0; r < std::size(rates); ++r) {
    SCOPED_TRACE(rates[r]);
    EXPECT_NEAR(static_cast<double>(runs[r].second - runs[r].first), 88200.0, 1.0);
    // 40 frames of 16 ms after the start; within 10 ms of what is heard.
    EXPECT_NEAR(regs[200 + r], 0.64 * rates[r], 0.01 * rates[r]);
  }
  // The laps: where the ramp falls through 0, on average 18375 apart.
  const auto& lap = runs[std::size(rates)];
  std::vector<double> falls;
  for (size_t i = lap.first + 1; i < lap.second; ++i) {
    const double a = out[2 * (i - 1)], b = out[2 * i];
    if (a > 5000 && b < 5000 && a - b > 2000) {
      // The steepest step of the fall, then its zero crossing.
      size_t k = i;
      while (out[2 * k] > 0) ++k;
      const double p = out[2 * (k - 1)], q = out[2 * k];
      falls.push_back(static_cast<double>(k - 1) + p / (p - q));
      i = k + 1000;
    }
  }
  ASSERT_GE(falls.size(), 5u);
  EXPECT_NEAR((falls.back() - falls.front()) / static_cast<double>(falls.size() - 1), 18375.0, 0.5);
  // The tone from a WAV and from an Ogg stream, both at 48000 Hz.
  EXPECT_NEAR(static_cast<double>(runs[std::size(rates) + 1].second - runs[std::size(rates) + 1].first), 132300.0, 1.0);
  EXPECT_LT(SpuriousDb(out, runs[std::size(rates) + 1].first + 4000, 713), -90.0);
  const auto& stream = runs[std::size(rates) + 2];
  const auto& ref = runs[std::size(rates) + 3];
  ASSERT_GE(stream.second - stream.first, 132300u);
  size_t differ = 0;
  for (size_t i = 0; i < 132300; ++i) differ += std::abs(out[2 * (stream.first + i)] - out[2 * (ref.first + i)]) > 1;
  EXPECT_EQ(differ, 0u);
  fs::remove_all(work);
}

}  // namespace
}  // namespace kv::soundtest
