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

TEST(GlobalSaveRuns, TheDemoCountsItsStarts) {
  const fs::path demo = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "system.gkx"));
  const fs::path work = kv::test::ScratchFolder("progress_demo");
  const fs::path game = work / "game";
  fs::copy(demo, game, fs::copy_options::recursive);
  fs::remove(game / "NQ7D_gbl.dat");
  { std::ofstream(work / "input.txt") << "300 key 0x1C down\n302 key 0x1C up\n420 key 0x1C down\n422 key 0x1C up\n"; }
  for (int run = 1; run <= 2; ++run) {
    // The first run stops before its first page ends; the second turns the
    // message page and ends the waiting second page with Enter.
    std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", run == 1 ? "10" : "460",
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
  // A loaded machine starts the engine slowly: the kill moments begin
  // after the measured start of one short run, so the runs still get to
  // write.
  const auto s0 = std::chrono::steady_clock::now();
  kv::test::RunTool({Tool("kelvarin-headless").string(), "--frames", "1", game.string()}, kv::test::RunOptions{});
  const long long start_us = std::min<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - s0).count(), 300000);
  fs::remove(game / "NQ7D_gbl.dat");
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 100; ++round) {
    kv::test::RunOptions o;
    o.wait = false;
    pid_t pid = 0;
    o.started = &pid;
    ASSERT_EQ(kv::test::RunTool({Tool("kelvarin-headless").string(), game.string()}, o), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(start_us / 2 + 30000 + random() % 100000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const fs::path file = game / "NQ7D_gbl.dat";
    if (!fs::exists(file)) {
      EXPECT_EQ(last, 0) << "the file went away after round " << round;
      continue;
    }
    GlobalFile f{};
    ASSERT_TRUE(ReadGlobalFile(file, &f)) << "a damaged file after round " << round;
    // Every run counts on from what it read.
    EXPECT_GE(f.value0, last) << "round " << round;
    last = f.value0;
    ++good;
  }
  EXPECT_GT(good, 50);
  EXPECT_GT(last, 20);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(45));
  fs::remove_all(game.parent_path());
}

}  // namespace
