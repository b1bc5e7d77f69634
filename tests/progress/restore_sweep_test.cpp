// Loads of a good slot with one saved word at a time set to 0x7FFFFFFF,
// 0x80000000 and -1 (the checksum made good again), each followed by a
// frame: every load either is refused with one line and leaves the game
// as it was, or restores and the restored game runs a frame. Built for
// the sanitizer build, where an overflow or a bad index stops the run.
//
// The suite loads a sample of the words (the words the restore multiplies,
// adds to positions or uses as counts and indices, and every 4001st word);
// KV_RESTORE_SWEEP=full loads every word of the image, and
// KV_RESTORE_SWEEP_SHARD=i/n only every n-th of them from the i-th on;
// KV_RESTORE_SWEEP_WORDS=a,b,... loads only the words listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "display/display.h"
#include "files/files.h"
#include "platform/headless.h"
#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/script.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"
#include "text/message_text.h"

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kv::progtest {
namespace {

constexpr uint32_t kImageAt = 24;
constexpr uint32_t kImageWords = kSaveStateImageSize / 4;

// The words of a good image that a restore multiplies, adds to positions
// or uses as counts and indices: checked in every run.
std::vector<uint32_t> HotWords(const std::vector<uint8_t>& good) {
  std::vector<uint32_t> w;
  auto range = [&w](uint32_t byte_offset, uint32_t words) {
    for (uint32_t k = 0; k < words; ++k) w.push_back(byte_offset / 4 + k);
  };
  range(kImageMusic, 7);       // the music link
  range(kImageRecipeCounts, 7);  // the game's seven places: counts, and the entries replayed
  for (uint32_t p = 0; p < 7; ++p) {
    uint32_t count;
    std::memcpy(&count, &good[kImageAt + kImageRecipeCounts + 4 * p], 4);
    for (uint32_t op = 0; op < std::max(count, 1u); ++op) {
      range(kImageRecipeKeys + 4 * (p * 4 + op), 1);
      range(kImageRecipeValues + 24 * (p * 4 + op), 6);
    }
  }
  range(kImageObjects, 82);                        // the saved object
  range(kImageChipEmitter, 16);                    // the particle emitter's head
  range(kImageLogCount, 4);                        // log count, page words
  range(kImageMessageWindows + 29 * 4, 38);        // window 0: sizes, colours, origin, pen
  range(kImageRegisters + 40 * 4, 10);             // the looping effect
  range(218012 + 50 * 4, 1);                       // the main stack's depth
  range(159260 + 50 * 32 * 36 + 32, 1);            // and its entry's code offset
  range(226216, 35);                               // stand slot 0
  range(230856, 5), range(235292, 2);              // time-slot counts, map count, snapshot source
  return w;
}

class RestoreSweep : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    ResetSoundState();
    RegisterAllKeywordHandlers();
    static int window_token = 0;
    ASSERT_EQ(DSLcreate(&window_token, 2048), 1);
    // A face for the page's text, as a game's font set-up gives it.
    FontGroup[0].Enable = 1;
    std::strcpy(FontGroup[0].Wanted[0], "IPAGothic");
    FontStyle[0] = {24, 12, {400}};
    for (FontEntryRecord& e : FontEntry) e = {0, 0};
    SetUpFonts();
    ASSERT_NE(EntryFont(24, false), nullptr) << "IPAGothic is needed";
  }
  void TearDown() override {
    ResetSoundState();
    ProgressTest::TearDown();
  }
  // Standard error of one load goes to a file of a fixed name: a
  // sanitizer that stops the process in a load leaves its report there.
  static fs::path ErrFile() {
    return fs::temp_directory_path() / ("kv_restore_sweep_" + std::to_string(getpid()) + ".err");
  }
  static std::string FrameWithErrToFile() {
    std::fflush(stderr);
    const int saved = dup(2);
    const int f = open(ErrFile().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(f, 2);
    close(f);
    Frame();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const std::vector<uint8_t> b = ReadBytes(ErrFile());
    return std::string(b.begin(), b.end());
  }
  static void Frame() {
    platform::HeadlessAdvanceClock(FramePeriod);
    RunFrame(1);
  }
  static fs::path SlotFile() { return Game() / "Save" / "NQ7D_s03.dat"; }
  // A game whose one page uses every kind of saved state the restore
  // rebuilds: recorded surfaces of each recipe kind, a saved object with a
  // script, a particle emitter, music, a looping effect and a message
  // window with text; its page saves slot 3 the first time it starts.
  void MakeGame() {
    AddFile("Graph/pic.bmp", TestPicture(32, 24, 200, 120, 40));
    AddFile("Graph/over.bmp", TestPicture(8, 8, 10, 220, 250));
    AddFile("Graph/mask.bmp", TestPicture(8, 8, 128, 128, 128));
    const std::vector<uint8_t> wave = soundtest::WaveImage(1, 2, 44100, 16, soundtest::SquarePcm(4410, 3000));
    AddFile("Sound/bgm.wav", std::string(wave.begin(), wave.end()));
    AddFile("Sound/seloop.wav", std::string(wave.begin(), wave.end()));
    AddScript("objs", ":run\nCPosM 5, 0x20, 1, 1\nWait 1\nJump \"run\"\n");
    StartMain(
        ":main\n"
        "IFileSet 0, \"system.gks\"\nIFileSet 1, \"objs.gks\"\n"
        "IFileSet 10, \"Graph\\\\pic\"\nIFileSet 11, \"Graph\\\\over\"\nIFileSet 12, \"Graph\\\\mask\"\n"
        "IFileSet 13, \"Sound\\\\bgm\"\n"
        "IPageInit\n"
        "ISurfSet 40\nISurfSet 41\nISurfSet 42\nISurfSet 43\nISurfSet 44\nISurfSet 45\nISurfSet 46\n"
        "SMake 40, 48, 20\n"
        "LoadPic 41, \"pic\"\n"
        "LoadPic 42, \"pic\"\nLoadPicAdd 42, 4, 3, \"over\"\n"
        "LoadPic 44, \"pic\"\nLoadPic 43, \"pic\"\nLoadPicAddA 43, 44, 6, 5, \"over\", \"mask\"\n"
        "LoadPic 45, \"pic\"\nColFilter 45, 45, 200, 17\n"
        "LoadPic 46, \"pic\"\nColFilter 46, 46, 160, 16, 128, 0, 200, 255, 100, 50, 60, 200, 0, 255, 0, 255\n"
        "ColFilter 46, 46, 255, 1\n"
        "CMake 5, 41, 0, 0, 16, 16, 100, 100, 0, 10\nCShow 5, 1\nIChrSet 5\n"
        "ChipAlloc 60, 0, 200, 1, 210, 41, 4\n"
        "MPlay 2, \"bgm\", 0, 0, 90, 80\n"
        "@45 = 5\n@46 = 0\n@47 = 0\n@48 = 70\n@49 = 60\n"
        "TSet 31, 24, 0, 0, 0, 1, 0, 1\n"
        "SMake 31, 400, 100\nCMake 31, 31, 0, 0, 400, 100, 20, 430, 0, 40\nCShow 31, 1\n"
        "{31 \\FontCol(1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF)\\xp 16, 8;}\n"
        "@5 = 5\n"
        "IPageStart 1\n"
        "{31 \\eA page of text.}\n"
        "If2 @2100 == 0\n@2100 = 1\nISave 3\nEndIf\n"
        ":idle\nWait 1\nJump \"idle\"\n");
    // The looping effect's name; the page start saves it with the rest.
    RegSetString(40, "seloop");
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_TRUE(fs::exists(SlotFile()));
  }

  struct Tally {
    uint64_t loads = 0, refused = 0, restored = 0, same = 0;
    double slowest_ms = 0;
    uint32_t slowest_word = 0;
  };

  // One load of the good image with word `index` set to `value`.
  void LoadWith(const std::vector<uint8_t>& good, uint32_t index, uint32_t value, Tally* t) {
    std::vector<uint8_t> b = good;
    uint32_t old;
    std::memcpy(&old, &b[kImageAt + 4 * index], 4);
    if (old == value) {
      ++t->same;
      return;
    }
    std::memcpy(&b[kImageAt + 4 * index], &value, 4);
    WritePlainSlot(SlotFile(), b);
    RegSetInt(5, 42);
    RegSetInt(4000, 77);
    const auto t0 = std::chrono::steady_clock::now();
    PendingRequestWord = (1u << 24) | 3;
    const std::string err = FrameWithErrToFile();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > t->slowest_ms) {
      t->slowest_ms = ms;
      t->slowest_word = index;
    }
    ++t->loads;
    const bool refused = err.find("refused: ") != std::string::npos;
    if (refused) {
      ++t->refused;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "word " << index << " = " << value << "\n" << err;
      EXPECT_EQ(RegGetInt(5), 42) << "word " << index << " = " << value << ": refused, but the game changed";
    } else {
      ++t->restored;
      if (index != kImageRegisters / 4 + 5) {
        EXPECT_EQ(RegGetInt(5), 5) << "word " << index << " = " << value;
      }
    }
    EXPECT_EQ(RegGetInt(4000), 77);
  }
};

TEST_F(RestoreSweep, EveryWordAtTheEdgesLoadsOrIsRefused) {
  MakeGame();
  const std::vector<uint8_t> good = [] {
    std::vector<uint8_t> b = ReadBytes(SlotFile());
    uint32_t size = static_cast<uint32_t>(b.size());
    EXPECT_EQ(DescrambleBuffer(b.data(), &size), 1);
    return b;
  }();
  ASSERT_EQ(good.size(), kSlotFileSize);
  // The good slot itself restores.
  RegSetInt(5, 42);
  PendingRequestWord = (1u << 24) | 3;
  Frame();
  ASSERT_EQ(RegGetInt(5), 5);
  // What the sweep is to reach: recorded surfaces with their file keys,
  // the music link, the looping effect, the emitter and the window text.
  uint32_t w;
  std::memcpy(&w, &good[kImageAt + kImageRecipeKeys + 4 * 4 * 4], 4);  // place 4, the masked composition
  ASSERT_EQ(w, 11u);
  std::memcpy(&w, &good[kImageAt + kImageRecipeCounts + 4 * 6], 4);  // place 6: load and two filters
  ASSERT_EQ(w, 3u);
  std::memcpy(&w, &good[kImageAt + kImageMusic], 4);
  ASSERT_EQ(w, 14u);
  ASSERT_NE(SoundChannels[5].buffer, 0u);
  std::memcpy(&w, &good[kImageAt + kImageChipEmitter + 4], 4);
  ASSERT_GE(static_cast<int32_t>(w), 0);
  const char* mode = std::getenv("KV_RESTORE_SWEEP");
  const bool full = mode && std::strcmp(mode, "full") == 0;
  uint32_t shard = 0, shards = 1;
  if (const char* s = std::getenv("KV_RESTORE_SWEEP_SHARD")) std::sscanf(s, "%u/%u", &shard, &shards);
  if (shards == 0) shards = 1;
  std::vector<uint32_t> words;
  if (const char* list = std::getenv("KV_RESTORE_SWEEP_WORDS")) {
    for (const char* p = list; *p;) {
      char* end = nullptr;
      words.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 0)));
      p = *end ? end + 1 : end;
    }
  } else if (full) {
    for (uint32_t i = shard; i < kImageWords; i += shards) words.push_back(i);
  } else {
    words = HotWords(good);
    for (uint32_t i = 0; i < kImageWords; i += 4001) words.push_back(i);
  }
  std::printf("restore sweep: %zu words; a load that stops the process leaves its report in %s\n", words.size(),
              ErrFile().c_str());
  std::fflush(stdout);
  Tally t;
  for (uint32_t index : words) {
    for (uint32_t value : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) LoadWith(good, index, value, &t);
    if (HasFailure()) break;
  }
  std::printf("restore sweep: %zu words, %llu loads (%llu refused, %llu restored), %llu unchanged; "
              "slowest %.1f ms (word %u)\n",
              words.size(), static_cast<unsigned long long>(t.loads), static_cast<unsigned long long>(t.refused),
              static_cast<unsigned long long>(t.restored), static_cast<unsigned long long>(t.same), t.slowest_ms,
              t.slowest_word);
  fs::remove(ErrFile());
}

}  // namespace
}  // namespace kv::progtest
