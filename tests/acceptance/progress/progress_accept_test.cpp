// The global save file end to end: a second kelvarin-headless run reads
// what the first wrote (the demo counts its starts), --local-time dates the
// file, and a game killed with SIGKILL at random moments while it changes
// a global value every frame always leaves no file or a good one.
#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

fs::path Tool(const char* name) { return kv::test::ToolPath(name, KV_BUILD_DIR); }

// A global file as the engine wrote it: its header's date and global
// value 0, or false when it is not a good file.
struct GlobalFile {
  uint16_t date[6];
  int32_t value0;
};

bool ReadGlobalFile(const fs::path& p, GlobalFile* out) {
  std::string bytes = kv::test::ReadFile(p);
  if (bytes.size() != 7628) return false;
  kv::InitDataScrambler();
  uint32_t size = 28;
  if (!kv::DescrambleBuffer(bytes.data(), &size) || size != 20) return false;
  if (bytes.compare(12, 8, "NQ7DG100") != 0) return false;
  std::memcpy(out->date, bytes.data(), 12);
  std::memcpy(&out->value0, bytes.data() + 4428, 4);
  return true;
}

// Compiles one source into a fresh game folder.
fs::path MakeGame(const std::string& name, const std::string& source) {
  const fs::path work = kv::test::ScratchFolder("progress_" + name);
  const fs::path game = work / "game";
  fs::create_directories(game / "ScrBin");
  { std::ofstream(work / "system.gks") << source; }
  EXPECT_EQ(kv::test::RunTool({Tool("kelvarin-compile").string(), "--utf8", "-o",
                               (game / "ScrBin" / "system.gkx").string(), (work / "system.gks").string()},
                              work / "compile.out", work / "compile.err"),
            0)
      << kv::test::ReadFile(work / "compile.err");
  return game;
}

// Runs the game and kills it with SIGKILL after 30-130 ms.
// How long one short run of the game takes here (at most 0.3 s): a loaded
// machine starts the engine slowly, and the kill moments begin after half
// of it so that the runs still get to write.
long long StartUs(const fs::path& game) {
  const auto s0 = std::chrono::steady_clock::now();
  kv::test::RunTool({Tool("kelvarin-headless").string(), "--frames", "1", game.string()}, kv::test::RunOptions{});
  return std::min<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - s0).count(), 300000);
}

bool RunAndKill(const fs::path& game, std::mt19937& random, long long start_us, long long later_us = 0) {
  kv::test::RunOptions o;
  o.wait = false;
  pid_t pid = 0;
  o.started = &pid;
  if (kv::test::RunTool({Tool("kelvarin-headless").string(), game.string()}, o) != 0) return false;
  std::this_thread::sleep_for(std::chrono::microseconds(start_us / 2 + 30000 + later_us + random() % 100000));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

const char* const kCounter =
    ":main\n"
    "ILoadGbl\n"
    "IGblValGet 200, 0, 1\n"
    "@200 = @200 + 1\n"
    "IGblValSet 0, 200, 1\n"
    "Wait 1000\n";

TEST(GlobalSaveRuns, TheSecondRunReadsWhatTheFirstWrote) {
  const fs::path game = MakeGame("two_runs", kCounter);
  const fs::path work = game.parent_path();
  for (int run = 1; run <= 2; ++run) {
    const std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", "80",
                                           "--local-time", "2024-02-29T23:59:58",
                                           "--registers", (work / "regs.txt").string(), game.string()};
    ASSERT_EQ(kv::test::RunTool(args, work / "run.out", work / "run.err"), 0) << kv::test::ReadFile(work / "run.err");
    EXPECT_EQ(kv::test::ReadRegisters(work / "regs.txt").at(200), run);
    GlobalFile f{};
    ASSERT_TRUE(ReadGlobalFile(game / "NQ7D_gbl.dat", &f));
    EXPECT_EQ(f.value0, run);
    // Written in the first seconds of the run: still 29 February or just past it.
    EXPECT_EQ(f.date[0], 2024);
    EXPECT_TRUE((f.date[1] == 2 && f.date[2] == 29) || (f.date[1] == 3 && f.date[2] == 1));
  }
  EXPECT_EQ(kv::test::RunTool({Tool("kelvarin-headless").string(), "--local-time", "2024-13-01T00:00:00",
                               game.string()},
                              work / "run.out", work / "run.err"),
            2);
  fs::remove_all(work);
}

// A game with its own global magic counts its starts in a global value:
// the start-up read (under the default magic) leaves the game's file
// where it is, the game's ILoadGbl reads it, and nothing is renamed.
TEST(GlobalSaveRuns, AGameWithItsOwnMagicKeepsItsFile) {
  const fs::path game = MakeGame("own_magic",
                                 ":main\n"
                                 "IFNameSet 0, \"\", \"NQ7D_gbl\", \"dat\", \"MYGAME01\"\n"
                                 "ILoadGbl\n"
                                 "IGblValGet 200, 5, 1\n"
                                 "@200 = @200 + 1\n"
                                 "IGblValSet 5, 200, 1\n"
                                 "Wait 1000\n");
  const fs::path work = game.parent_path();
  for (int run = 1; run <= 3; ++run) {
    const std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", "70", "--registers",
                                           (work / "regs.txt").string(), game.string()};
    ASSERT_EQ(kv::test::RunTool(args, work / "run.out", work / "run.err"), 0) << kv::test::ReadFile(work / "run.err");
    EXPECT_EQ(kv::test::ReadRegisters(work / "regs.txt").at(200), run);
    EXPECT_EQ(kv::test::ReadFile(work / "run.err").find("NQ7D_gbl.dat"), std::string::npos)
        << kv::test::ReadFile(work / "run.err");
    const std::string bytes = kv::test::ReadFile(game / "NQ7D_gbl.dat");
    ASSERT_EQ(bytes.size(), 7628u);
    int32_t value5 = 0;
    std::memcpy(&value5, bytes.data() + 4428 + 4 * 5, 4);
    EXPECT_EQ(value5, run);
  }
  for (const auto& e : fs::directory_iterator(game))
    EXPECT_EQ(e.path().string().find(".refused"), std::string::npos) << e.path();
  fs::remove_all(work);
}

TEST(GlobalSaveRuns, TheDemoCountsItsStarts) {
  const fs::path demo = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "system.gkx"));
  const fs::path work = kv::test::ScratchFolder("progress_demo");
  const fs::path game = work / "game";
  fs::copy(demo, game, fs::copy_options::recursive);
  fs::remove(game / "NQ7D_gbl.dat");
  { std::ofstream(work / "input.txt") << "300 key 0x1C down\n302 key 0x1C up\n420 key 0x1C down\n422 key 0x1C up\n"
                                            "450 key 0x1C down\n452 key 0x1C up\n480 key 0x1C down\n482 key 0x1C up\n"; }
  for (int run = 1; run <= 2; ++run) {
    // The first run stops before its first page ends; the second turns the
    // message page, ends the second one, the name entry and the waiting
    // story page with Enter.
    std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", run == 1 ? "10" : "520",
                                     "--registers", (work / "regs.txt").string()};
    if (run == 2) args.insert(args.end(), {"--input", (work / "input.txt").string()});
    args.push_back(game.string());
    ASSERT_EQ(kv::test::RunTool(args, work / "run.out", work / "run.err"), 0);
    const std::vector<int32_t> regs = kv::test::ReadRegisters(work / "regs.txt");
    EXPECT_EQ(regs.at(111), run);
    EXPECT_EQ(regs.at(130), run == 2 ? 1 : 0);
    // A page is read once its page end is reached.
    const std::string bytes = kv::test::ReadFile(game / "NQ7D_gbl.dat");
    ASSERT_EQ(bytes.size(), 7628u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[28]), run == 2 ? 0x6 : 0x0);
  }
  fs::remove_all(work);
}

TEST(GlobalSaveRuns, KilledAtRandomTheFileIsAbsentOrGood) {
  const fs::path game = MakeGame("kill_loop",
                                 ":main\nILoadGbl\nIGblValGet 200, 0, 1\n:loop\n@200 = @200 + 1\n"
                                 "IGblValSet 0, 200, 1\nWait 1\nJump \"loop\"\n");
  std::mt19937 random(12345);
  int32_t last = 0;
  int good = 0;
  const long long start_us = StartUs(game);
  fs::remove(game / "NQ7D_gbl.dat");
  const auto t0 = std::chrono::steady_clock::now();
  // On a loaded machine a start takes longer than the one measured, and a
  // run killed before it counts tests little: each such run moves the
  // kills later (50 ms while there is no file yet, then 25 ms), each run
  // that counts 10 ms earlier. The rounds go on (up to 300) until the
  // count has moved past 20 and more than 50 kills fell on a file, while
  // the test has run less than 150 s.
  long long later_us = 0;
  const auto more = [&] { return std::chrono::steady_clock::now() - t0 < std::chrono::seconds(150); };
  for (int round = 0; round < 100 || ((last <= 20 || good <= 50) && round < 300 && more()); ++round) {
    ASSERT_TRUE(RunAndKill(game, random, start_us, later_us));
    const fs::path file = game / "NQ7D_gbl.dat";
    const int32_t before = last;
    if (!fs::exists(file)) {
      EXPECT_EQ(last, 0) << "the file went away after round " << round;
    } else {
      GlobalFile f{};
      ASSERT_TRUE(ReadGlobalFile(file, &f)) << "a damaged file after round " << round;
      // Every run counts on from what it read.
      EXPECT_GE(f.value0, last) << "round " << round;
      last = f.value0;
      ++good;
    }
    const long long step = good == 0 ? 50000 : 25000;
    later_us = last == before ? std::min(later_us + step, 2000000ll) : std::max(later_us - 10000, 0ll);
  }
  EXPECT_GT(good, 50);
  EXPECT_GT(last, 20);
  // A hang, not a busy machine: 100 starts and kills take about 30 s
  // alone, and a loaded machine may need three times the rounds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(240));
  fs::remove_all(game.parent_path());
}

}  // namespace

namespace {

// A slot file as the engine wrote it: checked as the loader checks, with
// its saved registers 200 and 201.
bool ReadSlotFile(const fs::path& p, int32_t* r200, int32_t* r201) {
  std::string bytes = kv::test::ReadFile(p);
  if (bytes.size() != 301188) return false;
  kv::InitDataScrambler();
  uint32_t size = 301188;
  if (!kv::DescrambleBuffer(bytes.data(), &size) || size != 301180) return false;
  uint32_t sum = 0, stored = 0;
  for (uint32_t at = 24; at < 301180; at += 4) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    sum += w;
  }
  std::memcpy(&stored, bytes.data(), 4);
  if (sum != stored || bytes.compare(16, 8, "NQ7DS100") != 0) return false;
  std::memcpy(r200, bytes.data() + 24 + 218216 + 4 * 200, 4);
  std::memcpy(r201, bytes.data() + 24 + 218216 + 4 * 201, 4);
  return true;
}

TEST(SlotRuns, KilledWhileSavingEveryFrameTheSlotIsAbsentOrGood) {
  const fs::path game = MakeGame("slot_kill",
                                 ":main\nIFileSet 0, \"system.gks\"\nIPageInit\n:loop\n@200 = @200 + 1\n"
                                 "@201 = @200 * 2\nIPageStart 1\nISave 3\nWait 1\nJump \"loop\"\n");
  std::mt19937 random(99);
  int good = 0;
  const long long start_us = StartUs(game);
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(RunAndKill(game, random, start_us));
    const fs::path file = game / "Save" / "NQ7D_s03.dat";
    if (!fs::exists(file)) continue;
    int32_t r200 = 0, r201 = 0;
    ASSERT_TRUE(ReadSlotFile(file, &r200, &r201)) << "a damaged slot after round " << round;
    // A state the game saved: at a page start, 201 is twice 200.
    EXPECT_GE(r200, 1);
    EXPECT_EQ(r201, 2 * r200) << "round " << round;
    ++good;
  }
  EXPECT_GT(good, 50);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(45));
  // A killed write leaves at most its own temporary; the next good write
  // of the file removes those before it.
  kv::test::RunTool({Tool("kelvarin-headless").string(), "--frames", "70", game.string()}, kv::test::RunOptions{});
  int temporaries = 0;
  for (const auto& e : fs::directory_iterator(game / "Save"))
    if (e.path().extension() == ".tmp") ++temporaries;
  EXPECT_EQ(temporaries, 0);
  const fs::path work = game.parent_path();
  fs::remove_all(work);
}

// Two runs on one game folder: the first saves at its page start and
// changes things after; the second loads that save at once.
TEST(SlotRuns, ASecondRunLoadsTheFirstRunsSave) {
  const fs::path game = MakeGame("slot_two_runs",
                                 ":main\n"
                                 "ILoadGbl\nIGblValGet 150, 0, 1\n@150 = @150 + 1\nIGblValSet 0, 150, 1\n"
                                 "IFileSet 0, \"system.gks\"\nIPageInit\n"
                                 "If2 @150 >= 2\n@2500 = 1\nILoad 3\nWait 1000\nEndIf\n"
                                 "@120 = 77\nCMake 3, 0, 0, 0, 10, 10, 40, 50, 0, 5\nIChrSet 3\n"
                                 "IPageStart 1\n@121 = @121 + 1\n@122 = @120\nISave 3\n"
                                 "@120 = 1\nCPosM 3, 0x20, 0, 30\nWait 1000\n");
  const fs::path work = game.parent_path();
  for (int run = 1; run <= 2; ++run) {
    const std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", "80", "--registers",
                                           (work / "regs.txt").string(), game.string()};
    ASSERT_EQ(kv::test::RunTool(args, work / "run.out", work / "run.err"), 0) << kv::test::ReadFile(work / "run.err");
    const std::vector<int32_t> r = kv::test::ReadRegisters(work / "regs.txt");
    ASSERT_EQ(r.size(), 5000u);
    EXPECT_EQ(r[2500], run == 2 ? 1 : 0);  // the second run took the load path
    EXPECT_EQ(r[121], 1);                  // the page ran once more from its start
    EXPECT_EQ(r[122], 77);                 // with the registers of its start
  }
  fs::remove_all(work);
}

}  // namespace

namespace {

// The demo saves slot 0 on S and loads it on A; a second run loads the
// first run's save: register 130 and the character come back as they
// were at the second page's start.
TEST(SlotRuns, TheDemoLoadsTheFirstRunsSave) {
  const fs::path demo = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "system.gkx"));
  const fs::path work = kv::test::ScratchFolder("slot_demo");
  const fs::path game = work / "game";
  fs::copy(demo, game, fs::copy_options::recursive);
  fs::remove_all(game / "Save");
  { std::ofstream(work / "save.txt") << "200 key 0x1C down\n202 key 0x1C up\n230 key 0x1F down\n232 key 0x1F up\n"; }
  { std::ofstream(work / "load.txt") << "200 key 0x1C down\n202 key 0x1C up\n230 key 0x1E down\n232 key 0x1E up\n"; }
  for (const char* input : {"save.txt", "load.txt"}) {
    const std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", "260", "--input",
                                           (work / input).string(), "--registers", (work / "regs.txt").string(),
                                           "--screenshot", (work / "shot.png").string(), game.string()};
    ASSERT_EQ(kv::test::RunTool(args, work / "run.out", work / "run.err"), 0) << kv::test::ReadFile(work / "run.err");
  }
  EXPECT_EQ(fs::file_size(game / "Save" / "NQ7D_s00.dat"), 301188u);
  const std::vector<int32_t> r = kv::test::ReadRegisters(work / "regs.txt");
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[2101], 1);  // the load was asked for
  EXPECT_EQ(r[130], 0);   // as at the page start: the page waits again
  std::vector<uint32_t> shot;
  ASSERT_TRUE(kv::test::ReadScreenshot(work / "shot.png", &shot));
  // The hop moved the character up by 40; the load put it back, so its
  // bottom rows cover the ground again.
  EXPECT_NE(shot[540 * 800 + 400], 0x3C8C32u);
  fs::remove_all(work);
}

}  // namespace
