// The movie players over fixture clips made by the ffmpeg command (red for
// 0.4 s, then blue for 0.4 s, with a 1 kHz tone), played on the headless
// backend's virtual clock.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "display/display.h"
#include "files/files.h"
#include "platform/headless.h"
#include "platform/mixer.h"
#include "platform/movie.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "script/script.h"
#include "sound/sound.h"
#include "support/files_fixtures.h"
#include "tests/sound/sound_fixture.h"

namespace kv::soundtest {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(fs::path(KV_MOVIE_FIXTURES) / name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Colour { Red, Blue, Black, Other };

Colour ColourOf(uint32_t p) {
  const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  if (r > 180 && g < 80 && b < 80) return Colour::Red;
  if (b > 180 && r < 80 && g < 80) return Colour::Blue;
  if (r < 30 && g < 30 && b < 30) return Colour::Black;
  return Colour::Other;
}

class MovieTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    temp_ = fs::path(folder_->path()) / "tmp";
    fs::create_directories(temp_);
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", temp_.c_str(), 1);
    RegisterMovieHandlers();
    InitMoviePlayers();
    ForceNoDraw = 0;
  }
  void TearDown() override {
    CloseAllMovies();
    platform::SetMovieDecoderDelay(0);
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    SoundTest::TearDown();
  }
  // Moves the virtual clock by `ms` in frames of 16 ms, polling the players.
  void Play(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 16) {
      platform::HeadlessAdvanceClock(16);
      PollMovies();
    }
  }
  // The colour shown at (x, y) of the screen (the page is black).
  Colour At(int x, int y) {
    std::vector<uint32_t> black(800 * 600, 0xff000000u), out(800 * 600);
    platform::ComposeScreenWithOverlays(black.data(), out.data());
    return ColourOf(out[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)]);
  }
  struct Heard {
    std::vector<int16_t> sound;
    std::string picture;  // the colour at (10, 10) after each step: R, B, K (black) or ?
  };
  // A run from the clock's 0, as a new run starts: player 0 plays "clip"
  // (looping or not) for `steps` steps of 32 ms, each heard and then
  // polled, `act(step)` first.
  Heard PlayRun(int32_t loop, int steps, const std::function<void(int)>& act = {}) {
    platform::HeadlessSetClock(0);
    platform::MixerResetOutput();
    Heard run;
    EXPECT_EQ(OpenMovie(0, "clip", 0, 0, 0, -1, -1, 1, loop, -1, -1), 1);
    for (int step = 0; step < steps; ++step) {
      if (act) act(step);
      const std::vector<int16_t> part = Listen(32);
      run.sound.insert(run.sound.end(), part.begin(), part.end());
      PollMovies();
      run.picture += "RBK?"[static_cast<int>(At(10, 10))];
    }
    CloseMoviePlayer(0);
    return run;
  }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path temp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(MovieTest, ThePictureFollowsTheClockAndLoops) {
  for (const char* name : {"clip.mpg", "clip.avi", "clip.wmv"}) {
    SCOPED_TRACE(name);
    Write(std::string("Movie/") + name, Fixture(name));
    ASSERT_EQ(OpenMovie(0, name, 5, 100, 50, -1, -1, 1, 1, -1, -1), 1);
    ASSERT_EQ(MoviePlaying(0), 1);
    int32_t x, y, w, h;
    ASSERT_TRUE(MovieRect(0, &x, &y, &w, &h));
    EXPECT_EQ(w, 64);  // w = h = -1: the movie's own size
    EXPECT_EQ(h, 48);
    EXPECT_EQ(ForceNoDraw, 1);
    EXPECT_EQ(FindMovieByTarget(5), 0);
    Play(160);
    EXPECT_EQ(At(132, 74), Colour::Red);
    EXPECT_EQ(At(99, 74), Colour::Black);  // only the movie's rectangle
    Play(450);
    EXPECT_EQ(At(132, 74), Colour::Blue);
    Play(400);  // past the end: rewound
    EXPECT_EQ(At(132, 74), Colour::Red);
    EXPECT_EQ(MoviePlaying(0), 1);
    CloseMoviePlayer(0);
    EXPECT_FALSE(platform::MovieOverlayShown(0));
    EXPECT_EQ(ForceNoDraw, 0);
  }
}

TEST_F(MovieTest, AnUnloopedPlayerClosesAtItsEndAndMovieSReadsIt) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  RegSetInt(200, 7);
  RunScript(":main\nMovieS 0, 3, \"clip\", 9, 0, 0, 320, 240, 1, 0\nMovieS 128, 3, \"\", 200\nWait 1000\n", 2);
  EXPECT_EQ(RegGetInt(200), 1);
  int32_t x, y, w, h;
  ASSERT_TRUE(MovieRect(3, &x, &y, &w, &h));
  EXPECT_EQ(w, 320);
  Play(300);
  EXPECT_EQ(At(160, 120), Colour::Red);  // scaled to the rectangle
  // StopMovie keeps the picture; the end closes the player.
  Play(800);
  EXPECT_EQ(MoviePlaying(3), 0);
  EXPECT_FALSE(platform::MovieOverlayShown(3));
  EXPECT_EQ(ForceNoDraw, 0);
  EXPECT_EQ(FindMovieByTarget(9), -1);
}

TEST_F(MovieTest, DamagedAndMissingFilesShowNothing) {
  Write("Movie/random.mpg", Fixture("random.mpg"));
  Write("Movie/truncated.mpg", Fixture("truncated.mpg"));
  ForceNoDraw = 0;
  EXPECT_EQ(OpenMovie(1, "random", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  EXPECT_EQ(MoviePlaying(1), 0);
  EXPECT_EQ(MovieStreamCount(1), 0);
  EXPECT_EQ(ForceNoDraw, 0);
  EXPECT_EQ(OpenMovie(1, "nothing_here", 0, 0, 0, -1, -1, 1, 0, -1, -1), 0);
  // A truncated file plays what it has; its early end is the end.
  ASSERT_EQ(OpenMovie(2, "truncated", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  EXPECT_EQ(MoviePlaying(2), 1);
  Play(1200);
  EXPECT_EQ(MoviePlaying(2), 0);
  // Players outside 0-7 are ignored.
  EXPECT_EQ(OpenMovie(8, "truncated", 0, 0, 0, -1, -1, 1, 0, -1, -1), 0);
  RunScript(":main\nMovieS 0, 9, \"truncated\", 0, 0, 0, -1, -1, 1, 0\nMovieS 0, -7, \"truncated\", 0, 0, 0, -1, -1, 1, 0\n", 2);
  EXPECT_EQ(AnyMoviePlaying(), 0);
}

TEST_F(MovieTest, ArchiveCopiesPlayFromATempFileOrFromMemory) {
  Write("m.fpk", testfx::FpkBuilder("Movie\\").Add("clip.mpg", Fixture("clip.mpg")).Add("CAPS.MPG", Fixture("clip.mpg")).Build());
  ASSERT_EQ(MountArchive("m.fpk", 0, 0), 1);
  ASSERT_EQ(OpenMovie(0, "clip", 0, 0, 0, -1, -1, 0x20001, 1, -1, -1), 1);
  const std::vector<std::string> names = TempFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("NQ7D", 0), 0u) << names[0];
  // The resolved name's extension, in whatever case the lookup gave it.
  std::string ext = names[0].substr(names[0].size() - 4);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ext, ".mpg");
  Play(100);
  EXPECT_EQ(At(10, 10), Colour::Red);
  CloseMoviePlayer(0);
  EXPECT_TRUE(TempFiles().empty());
  // In memory, with the extension in capitals.
  ASSERT_EQ(OpenMovie(1, "CAPS", 0, 0, 0, -1, -1, 0x10001, 0, -1, -1), 1);
  EXPECT_TRUE(TempFiles().empty());
  Play(600);
  EXPECT_EQ(At(10, 10), Colour::Blue);
  // Without either bit the archive member cannot be opened.
  ASSERT_EQ(OpenMovie(2, "clip", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  EXPECT_EQ(MoviePlaying(2), 0);
}

TEST_F(MovieTest, SuspendPausesInPlaceAndOnlyOpenPlayersResume) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  ASSERT_EQ(OpenMovie(0, "clip", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  ASSERT_EQ(OpenMovie(1, "clip", 0, 100, 0, -1, -1, 1, 0, -1, -1), 1);
  PauseMovie(1, 1);
  Play(200);
  for (int i = 0; i < 5; ++i) SuspendMovies();
  EXPECT_EQ(MovieSuspendDepth(), 4);
  EXPECT_EQ(MoviePaused(0), 1);
  Play(1000);  // time passes, the movie does not
  EXPECT_EQ(MoviePlaying(0), 1);
  EXPECT_EQ(At(10, 10), Colour::Red);
  CloseMoviePlayer(1);  // closed while suspended: stays closed
  for (int i = 0; i < 5; ++i) ResumeMovies();
  EXPECT_EQ(MovieSuspendDepth(), 0);
  EXPECT_EQ(MoviePaused(0), 0);
  EXPECT_EQ(MoviePlaying(1), 0);
  EXPECT_EQ(MovieStreamCount(1), 0);
  Play(350);  // 0.2 s + 0.35 s of movie: blue
  EXPECT_EQ(At(10, 10), Colour::Blue);
}

TEST_F(MovieTest, FurtherStreamsMixInTheirRectangles) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  Write("Movie/silent.mpg", Fixture("silent.mpg"));
  ASSERT_EQ(OpenMovieStream(0, "clip", 0, 0, 0, 800, 600, 1, 1, 1.0f), 1);
  EXPECT_EQ(MoviePlaying(0), 0);  // not run until asked
  ASSERT_EQ(OpenMovieStream(0, "silent", 0, 400, 0, 400, 300, 1, 1, 1.0f), 1);
  ASSERT_EQ(MovieStreamCount(0), 2);  // a stream without sound counts too
  float r[4], alpha = 0;
  ASSERT_TRUE(MovieStreamRect(0, 1, r, &alpha));
  EXPECT_FLOAT_EQ(r[0], 0.5f);
  EXPECT_FLOAT_EQ(r[1], 0.0f);
  EXPECT_FLOAT_EQ(r[2], 1.0f);
  EXPECT_FLOAT_EQ(r[3], 0.5f);
  EXPECT_FLOAT_EQ(alpha, 1.0f);
  ASSERT_EQ(RunMovie(0, -1, -1), 1);
  Play(100);
  EXPECT_EQ(At(600, 100), Colour::Red);
  EXPECT_EQ(At(100, 500), Colour::Red);
}

TEST_F(MovieTest, StreamsOfANativeSizePlayerAndTheirAlpha) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  Write("Movie/silent.mpg", Fixture("silent.mpg"));
  // w = h = -1: a further stream's rectangle is taken against the own size.
  ASSERT_EQ(OpenMovieStream(0, "clip", 0, 0, 0, -1, -1, 1, 1, 1.0f), 1);
  ASSERT_EQ(OpenMovieStream(0, "silent", 0, 32, 24, 32, 24, 1, 1, 1.0f), 1);
  float r[4], alpha = 0;
  ASSERT_TRUE(MovieStreamRect(0, 1, r, &alpha));
  EXPECT_FLOAT_EQ(r[0], 0.5f);
  EXPECT_FLOAT_EQ(r[3], 1.0f);
  // MovieS 16 gives a further stream the alpha 1 / g, held to 0..1.
  const std::pair<int32_t, float> alphas[] = {{2, 0.5f}, {0, 1.0f}, {-1, 0.0f}};
  for (const auto& a : alphas) {
    CloseMoviePlayer(1);
    RunScript(":main\nMovieS 16, 1, \"clip\", 0, 0, 0, 64, 48, 1, 1\nMovieS 16, 1, \"silent\", 0, 0, 0, 64, 48, 1, " +
                  std::to_string(a.first) + "\n",
              1);
    ASSERT_TRUE(MovieStreamRect(1, 1, r, &alpha)) << a.first;
    EXPECT_FLOAT_EQ(alpha, a.second) << a.first;
  }
}

// Op 2 stores a new rectangle for the next run: the shown movie stays
// where and as large as it was run until op 32 runs it again.
TEST_F(MovieTest, ANewRectangleWaitsForTheNextRun) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  RunScript(":main\nMovieS 16, 1, \"clip\", 0, 200, 200, 320, 240, 1, 1\nMovieS 32, 1\n", 1);
  Play(160);
  EXPECT_EQ(At(360, 320), Colour::Red);
  RunScript(":main\nMovieS 2, 1, \"\", 0, 10, 10, 80, 60, 1\n", 1);
  Play(64);
  int32_t x, y, w, h;
  ASSERT_TRUE(MovieRect(1, &x, &y, &w, &h));
  EXPECT_EQ(x, 200);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(At(360, 320), Colour::Red);
  EXPECT_EQ(At(210, 210), Colour::Red);
  EXPECT_EQ(At(20, 20), Colour::Black);
  EXPECT_EQ(At(300, 220), Colour::Red);
  RunScript(":main\nMovieS 32, 1\n", 1);
  Play(64);
  ASSERT_TRUE(MovieRect(1, &x, &y, &w, &h));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(At(20, 20), Colour::Red);
  EXPECT_EQ(At(360, 320), Colour::Black);
}

TEST_F(MovieTest, SoundAloneHasNoPictureToRun) {
  Write("Movie/tone.mpa", Fixture("tone.mpa"));
  ForceNoDraw = 0;
  ASSERT_EQ(OpenMovie(0, "tone", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  EXPECT_EQ(MovieStreamCount(0), 1);
  EXPECT_EQ(RunMovie(0, -1, -1), 0);
  EXPECT_EQ(MoviePlaying(0), 0);
  EXPECT_EQ(ForceNoDraw, 0);
}

TEST_F(MovieTest, InMemoryWindowsMediaAndFurtherStreamsPlayFromTheImage) {
  Write("w.fpk", testfx::FpkBuilder("Movie\\").Add("clip.wmv", Fixture("clip.wmv")).Add("side.mpg", Fixture("clip.mpg")).Build());
  ASSERT_EQ(MountArchive("w.fpk", 0, 0), 1);
  ASSERT_EQ(OpenMovieStream(0, "clip.wmv", 0, 0, 0, 128, 48, 0x10001, 0, 1.0f), 1);
  ASSERT_EQ(OpenMovieStream(0, "side", 0, 64, 0, 64, 48, 0x10001, 0, 1.0f), 1);
  EXPECT_EQ(MovieStreamCount(0), 2);
  ASSERT_EQ(RunMovie(0, -1, -1), 1);
  Play(600);
  EXPECT_EQ(At(10, 10), Colour::Blue);
  EXPECT_EQ(At(100, 10), Colour::Blue);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(MovieTest, FileKindTablesOfTheOriginalPlayer) {
  const std::pair<const char*, int> asf[] = {
      {"Movie\\op.wmv", 1}, {"a.WMA", 1}, {"x.Wmv.bak", 1}, {"b.asf", 1}, {"c.mpg", 0}, {"wmv", 0}, {"", 0}};
  for (const auto& c : asf) EXPECT_EQ(IsAsfFile(c.first), c.second) << c.first;
  const std::pair<const char*, int> subtypes[] = {
      {"a.mpg", 1}, {"a.mpeg", 1}, {"a.mpa", 1}, {"a.mpe", 1}, {"a.MPG", 0}, {"a.avi", 2}, {"a.AVI", 0},
      {"a.wmv", 0}, {"noext", 0}};
  for (const auto& c : subtypes) EXPECT_EQ(MovieImageSubtype(c.first), c.second) << c.first;
}

double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST_F(MovieTest, SoundPlaysAtTheMusicOrTheEffectMaster) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  Write("Movie/EFclip.mpg", Fixture("clip.mpg"));
  MasterVolumePairs[kGroupMusic] = {100, 100};
  MasterVolumePairs[kGroupSe] = {0, 0};
  ASSERT_EQ(OpenMovie(0, "clip", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  const double music = Rms(Listen(300));
  CloseMoviePlayer(0);
  ASSERT_EQ(OpenMovie(0, "EFclip", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  const double effect = Rms(Listen(300));
  CloseMoviePlayer(0);
  EXPECT_GT(music, 1000.0);
  EXPECT_LT(effect, 1.0);
}

// Sound at another rate is resampled: 0.8 s of a 1 kHz tone at 48000 Hz
// lasts 0.8 s (its tail included) at 1 kHz.
TEST_F(MovieTest, SoundAtAnotherRateKeepsItsLengthAndPitch) {
  Write("Movie/clip48.avi", Fixture("clip48.avi"));
  MasterVolumePairs[kGroupMusic] = {100, 100};
  ASSERT_EQ(OpenMovie(0, "clip48.avi", 0, 0, 0, -1, -1, 1, 0, -1, -1), 1);
  const std::vector<int16_t> s = Listen(1500);
  CloseMoviePlayer(0);
  size_t first = s.size(), last = 0;
  for (size_t i = 0; 2 * i < s.size(); ++i) {
    if (s[2 * i] == 0) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, last);
  EXPECT_NEAR(static_cast<double>(last + 1 - first), 0.8 * 44100, 2.0);
  int crossings = 0;
  for (size_t i = first + 1; i <= last; ++i) crossings += (s[2 * i - 2] < 0) != (s[2 * i] < 0);
  EXPECT_NEAR(crossings, 1600, 2);
}

TEST_F(MovieTest, TwoRunsShowAndSoundTheSame) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  const Heard first = PlayRun(1, 40), second = PlayRun(1, 40);
  EXPECT_EQ(first.picture, second.picture);
  EXPECT_EQ(first.sound, second.sound);
  EXPECT_GT(Rms(first.sound), 1000.0);
}

// A slow decoder (a loaded machine) changes nothing a headless run shows
// or sounds, through every kind of seek: the start, a run again, a
// suspension and the rewinds of a looping movie. The sound clock moves
// by what was rendered only once each seek is done.
TEST_F(MovieTest, ASlowDecoderShowsAndSoundsTheSame) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  const auto seeks = [](int step) {
    if (step == 10) RunMovie(0, -1, -1);
    if (step == 20) {
      SuspendMovies();
      ResumeMovies();
    }
  };
  const Heard quick = PlayRun(1, 40, seeks);
  platform::SetMovieDecoderDelay(10000);
  const Heard slow = PlayRun(1, 40, seeks);
  EXPECT_GT(Rms(quick.sound), 1000.0);
  EXPECT_EQ(slow.picture, quick.picture);
  EXPECT_EQ(slow.sound, quick.sound);
}

// A decoder thread the machine does not run for seconds: the headless
// sound waits for it instead of giving the movie silence, so its clock,
// its pictures and its sound are those of a run without the stall.
TEST_F(MovieTest, ADecoderStalledForSecondsIsWaitedFor) {
  Write("Movie/clip.mpg", Fixture("clip.mpg"));
  platform::SetMovieDecoderDelay(2000);  // so it cannot run far ahead before the stall
  const Heard steady = PlayRun(0, 20);
  const Heard stalled = PlayRun(0, 20, [](int step) {
    if (step == 0) platform::SetMovieDecoderDelay(2000, 2500);
  });
  EXPECT_EQ(stalled.picture, steady.picture);
  EXPECT_EQ(stalled.sound, steady.sound);
}

// The wait before a poll lasts until every frame due is decoded, however
// far the clock moved since the last poll: past the twelve frames after
// which a decoder without sound would stop, with the sound going on ahead.
TEST_F(MovieTest, TheWaitForTheDecoderCoversAClockJump) {
  platform::SetMovieDecoderDelay(5000);
  for (const char* name : {"clip.mpg", "clip.avi", "clip.wmv"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> clip = Fixture(name);
    platform::MovieDecoder* d = platform::OpenMovieDecoder("", clip.data(), clip.size(), nullptr);
    ASSERT_NE(d, nullptr);
    const int32_t voice = platform::MixerCreatePushVoice();
    platform::SetMovieSoundVoice(d, voice);
    platform::SeekMovie(d, 0);
    const int64_t clock = 6000000;  // 600 ms: the frames at 0..600 ms are due
    EXPECT_TRUE(platform::WaitMovieDecodedPast(d, clock, 10000));
    EXPECT_TRUE(platform::TakeMovieFrame(d, clock, nullptr, nullptr, nullptr));
    EXPECT_TRUE(platform::WaitMovieDecodedPast(d, INT64_MAX, 10000));  // to the end
    EXPECT_FALSE(platform::TakeMovieFrame(d, clock, nullptr, nullptr, nullptr));  // none due was left
    platform::CloseMovieDecoder(d);
    platform::MixerRelease(voice);
  }
}

}  // namespace
}  // namespace kv::soundtest
