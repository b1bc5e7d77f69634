// The application shell end to end: every folder in games/ is a small game
// whose UTF-8 sources (*.gks) are compiled with kelvarin-compile and run
// with kelvarin-headless; expect.txt says what the runs must give. A
// case's other files and folders are copied into the game folder; a case
// without sources or files is an empty game folder.
//
// expect.txt, one item a line ('#' starts a comment line):
//   input TEXT           a line of the --input file of every run
//   answer BUTTON        queue a message-box answer for every run
//   frames N | none      start a stage: a run of N logic frames, or one
//                        without --frames (default: one run of 600 frames)
//   exit N               the run's exit status
//   maxms N              the run takes at most N ms of real time
//   r REG VALUE          register REG holds VALUE (decimal, or 0x-hex as 32 bits)
//   s REG TEXT           the string held from register REG; {folder} stands
//                        for the game folder's path as the engine keeps it
//   box TEXT             a message box with TEXT was shown
//   nobox                nothing was written to standard error
//   px X Y 0xRRGGBB      the run's screenshot has this pixel
//   folder NAME CP932    the game folder's name (UTF-8, '/' for sub-folders)
//                        and the same in cp932 (\xNN) for {folder}
//   skip REASON          a known fault: the case is skipped
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kv::test::ForEachExpectLine;
using kv::test::ReadFile;
using kv::test::ReadPng;
using kv::test::Rest;
using kv::test::StringFromWords;
using kv::test::Unescape;

struct Check {
  enum Kind { kExit, kReg, kStr, kBox, kNoBox, kMaxMs, kPixel } kind;
  long long reg = 0;
  long long value = 0;
  int x = 0, y = 0;
  std::string text;
  int line = 0;
};

struct Stage {
  long long frames = 600;  // -1: no --frames
  std::vector<Check> checks;
};

struct Expect {
  std::vector<std::string> input, answers;
  std::vector<Stage> stages;
  std::string skip;
  std::string folder = "game", folder_cp932 = "game";
};

long long Number(const std::string& s) {
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoull(s, nullptr, 16)));
  return std::stoll(s);
}

Expect ParseExpect(const fs::path& file) {
  Expect e;
  ForEachExpectLine(file, [&](int n, const std::string& word, std::istringstream& ls) {
    if (word == "input") {
      e.input.push_back(Rest(ls));
    } else if (word == "answer") {
      e.answers.push_back(Rest(ls));
    } else if (word == "skip") {
      e.skip = Rest(ls);
    } else if (word == "folder") {
      ls >> e.folder >> e.folder_cp932;
    } else if (word == "frames") {
      Stage s;
      std::string f;
      ls >> f;
      s.frames = f == "none" ? -1 : std::stoll(f);
      e.stages.push_back(s);
    } else {
      if (e.stages.empty()) e.stages.push_back(Stage{});
      Check c;
      c.line = n;
      std::string a, b;
      if (word == "exit") {
        c.kind = Check::kExit;
        ls >> c.value;
      } else if (word == "maxms") {
        c.kind = Check::kMaxMs;
        ls >> c.value;
      } else if (word == "r") {
        c.kind = Check::kReg;
        ls >> c.reg >> a;
        c.value = Number(a);
      } else if (word == "s") {
        c.kind = Check::kStr;
        ls >> c.reg;
        c.text = Rest(ls);
      } else if (word == "box") {
        c.kind = Check::kBox;
        c.text = Rest(ls);
      } else if (word == "nobox") {
        c.kind = Check::kNoBox;
      } else if (word == "px") {
        c.kind = Check::kPixel;
        ls >> c.x >> c.y >> a;
        c.value = static_cast<uint32_t>(Number(a)) & 0xFFFFFF;
      } else {
        ADD_FAILURE() << file << ":" << n << ": unknown expectation " << word;
        return;
      }
      e.stages.back().checks.push_back(c);
    }
  });
  if (e.stages.empty()) e.stages.push_back(Stage{});
  return e;
}

// The app cases look at the child every 2 ms and give it 12 s.
kv::test::RunOptions AppRun(long long* ms) {
  kv::test::RunOptions o;
  o.timeout_ms = 12000;
  o.poll_us = 2000;
  o.ms = ms;
  return o;
}

// Runs a program with the argument list (no shell); standard output and
// standard error go to the files named. Returns the exit status, -1 when
// it could not run or was killed; *ms gets the real time it took.
int RunApp(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
           long long* ms = nullptr, pid_t* started = nullptr, bool wait = true,
           char* const* env = environ) {
  kv::test::RunOptions o = AppRun(ms);
  o.out = out;
  o.err = err;
  o.started = started;
  o.wait = wait;
  o.env = env;
  return kv::test::RunTool(args, o);
}

int WaitApp(pid_t pid, const std::string& name, long long* ms, std::chrono::steady_clock::time_point t0) {
  return kv::test::WaitTool(pid, name, AppRun(ms), t0);
}

fs::path Tool(const char* name) { return kv::test::ToolPath(name, KV_BUILD_DIR); }
fs::path GamesDir() { return fs::path(KV_ACCEPT_APP_GAMES); }

fs::path Scratch(const std::string& name) { return kv::test::ScratchFolder("kv_accept_app_" + name); }

// A folder as the engine keeps it in its ANSI form: cut to at most 259
// bytes without splitting a double-byte character.
std::string AnsiFolder(const std::string& cp932) {
  size_t at = 0;
  while (at < cp932.size()) {
    const unsigned char b = static_cast<unsigned char>(cp932[at]);
    const bool lead = (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
    if (lead ? at >= 258 : at >= 259) break;
    at += lead ? 2 : 1;
  }
  return cp932.substr(0, at);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Compiles every source of the game into the scratch folder; false when one fails.
bool CompileGame(const fs::path& game, const fs::path& folder) {
  const fs::path compile = Tool("kelvarin-compile");
  bool ok = true;
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().extension() != ".gks") continue;
    const int got = RunApp({compile.string(), "--utf8", "--root", folder.string(), e.path().string()},
                            folder / "compile.out", folder / "compile.err");
    EXPECT_EQ(got, 0) << "kelvarin-compile " << e.path() << ":\n" << ReadFile(folder / "compile.err");
    ok = ok && got == 0;
  }
  return ok;
}

class AppGames : public ::testing::TestWithParam<std::string> {};

TEST_P(AppGames, CompileAndRun) {
  const fs::path headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(Tool("kelvarin-compile")) && fs::exists(headless)) << "the tools are not built";
  const fs::path game = GamesDir() / GetParam();
  const Expect expect = ParseExpect(game / "expect.txt");
  if (!expect.skip.empty()) GTEST_SKIP() << expect.skip;

  // The game folder holds only what the game has; the tools' own files go
  // beside it.
  const fs::path work = Scratch(GetParam());
  const fs::path folder = work / expect.folder;
  fs::create_directories(folder);
  const std::string folder_text = AnsiFolder(work.string() + "/" + Unescape(expect.folder_cp932));
  ASSERT_TRUE(CompileGame(game, folder));
  std::error_code ec;
  fs::remove(folder / "compile.out", ec);
  fs::remove(folder / "compile.err", ec);
  // Everything else of the case (data folders and files) is part of the game.
  for (const auto& e : fs::directory_iterator(game)) {
    const fs::path name = e.path().filename();
    if (e.path().extension() == ".gks" || name == "expect.txt") continue;
    fs::copy(e.path(), folder / name, fs::copy_options::recursive);
  }
  if (!expect.input.empty()) {
    std::ofstream in(work / "input.txt");
    for (const std::string& l : expect.input) in << l << "\n";
  }

  for (const Stage& stage : expect.stages) {
    SCOPED_TRACE("run of " + std::to_string(stage.frames) + " frames");
    const fs::path regs = work / "registers.txt", shot = work / "screen.png";
    fs::remove(regs, ec);
    fs::remove(shot, ec);
    std::vector<std::string> args = {headless.string()};
    if (stage.frames >= 0) args.insert(args.end(), {"--frames", std::to_string(stage.frames)});
    args.insert(args.end(), {"--registers", regs.string(), "--screenshot", shot.string()});
    if (!expect.input.empty()) args.insert(args.end(), {"--input", (work / "input.txt").string()});
    for (const std::string& a : expect.answers) args.insert(args.end(), {"--answer", a});
    args.push_back(folder.string());
    long long ms = 0;
    const int status = RunApp(args, work / "run.out", work / "run.err", &ms);
    const std::string errors = ReadFile(work / "run.err");
    const std::vector<int32_t> words = kv::test::ReadRegisters(regs);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    for (const Check& c : stage.checks) {
      SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
      switch (c.kind) {
        case Check::kExit: EXPECT_EQ(status, c.value) << errors; break;
        case Check::kMaxMs: EXPECT_LE(ms, c.value) << "the run took " << ms << " ms"; break;
        case Check::kReg:
          ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
          EXPECT_EQ(words[c.reg], static_cast<int32_t>(c.value)) << "register " << c.reg;
          break;
        case Check::kStr:
          ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
          EXPECT_EQ(StringFromWords(words, c.reg), Replace(Unescape(c.text), "{folder}", folder_text))
              << "string at " << c.reg;
          break;
        case Check::kBox:
          EXPECT_NE(errors.find(Unescape(c.text)), std::string::npos)
              << "no box \"" << c.text << "\" in:\n" << errors;
          break;
        case Check::kNoBox: EXPECT_EQ(errors, "") << "unexpected output"; break;
        case Check::kPixel:
          if (pixels.empty()) pixels = ReadPng(shot, &w, &h);
          ASSERT_EQ(w, 800) << "no 800 x 600 screenshot; status " << status;
          ASSERT_EQ(h, 600);
          EXPECT_EQ(pixels[static_cast<size_t>(c.y) * w + c.x], static_cast<uint32_t>(c.value))
              << "pixel " << c.x << ", " << c.y;
          break;
      }
    }
  }
  if (!HasFailure()) fs::remove_all(work, ec);
}

INSTANTIATE_TEST_SUITE_P(Games, AppGames, ::testing::ValuesIn(kv::test::GameNames(GamesDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Command lines the tool refuses: status 2 at once, before any game runs,
// and no output file written.
TEST(AppCommandLine, BadCommandLinesGiveStatusTwo) {
  const fs::path headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(headless));
  const fs::path work = Scratch("cmdline");
  const fs::path game = work / "game";
  fs::create_directories(game);
  ASSERT_TRUE(CompileGame(GamesDir() / "frame_count", game));
  const std::string regs = (work / "regs.txt").string();
  std::ofstream(work / "bad_input.txt") << "# fine\n0 key 0x1C down\n3 key 0x1C sideways\n";
  std::ofstream(work / "bad_code.txt") << "0 key 400 down\n";
  std::ofstream(work / "bad_event.txt") << "5 jump\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no folder", {"--registers", regs}},
      {"missing folder", {"--registers", regs, (work / "nowhere").string()}},
      {"a file as folder", {"--registers", regs, (work / "bad_input.txt").string()}},
      {"negative frames", {"--frames", "-1", "--registers", regs, game.string()}},
      {"frames not a number", {"--frames", "ten", "--registers", regs, game.string()}},
      {"frames without value", {"--registers", regs, game.string(), "--frames"}},
      {"unknown option", {"--fast", "--registers", regs, game.string()}},
      {"unknown button", {"--answer", "maybe", "--registers", regs, game.string()}},
      {"two folders", {"--registers", regs, game.string(), game.string()}},
      {"missing input file", {"--input", (work / "none.txt").string(), "--registers", regs, game.string()}},
      {"bad input line", {"--input", (work / "bad_input.txt").string(), "--registers", regs, game.string()}},
      {"key code out of range", {"--input", (work / "bad_code.txt").string(), "--registers", regs, game.string()}},
      {"unknown event", {"--input", (work / "bad_event.txt").string(), "--registers", regs, game.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(regs, ec);
    std::vector<std::string> args = {headless.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    long long ms = 0;
    EXPECT_EQ(RunApp(args, work / "out.txt", work / "err.txt", &ms), 2);
    EXPECT_FALSE(fs::exists(regs)) << "the game ran";
    EXPECT_LT(ms, 5000);
  }
  // A bad input line is reported with its line number.
  RunApp({headless.string(), "--input", (work / "bad_input.txt").string(), game.string()}, work / "out.txt",
          work / "err.txt");
  EXPECT_NE(ReadFile(work / "err.txt").find('3'), std::string::npos) << ReadFile(work / "err.txt");
  std::error_code ec;
  if (!HasFailure()) fs::remove_all(work, ec);
}

// An output file that cannot be written turns a normal end into status 2;
// the other outputs are still written.
TEST(AppCommandLine, UnwritableOutputGivesStatusTwo) {
  const fs::path headless = Tool("kelvarin-headless");
  const fs::path work = Scratch("outputs");
  const fs::path game = work / "game";
  fs::create_directories(game);
  ASSERT_TRUE(CompileGame(GamesDir() / "frame_count", game));
  const std::string nowhere = (work / "no" / "such" / "folder" / "file").string();
  EXPECT_EQ(RunApp({headless.string(), "--frames", "70", "--registers", nowhere, "--screenshot",
                     (work / "s.png").string(), game.string()},
                    work / "out.txt", work / "err.txt"),
            2);
  EXPECT_TRUE(fs::exists(work / "s.png"));
  EXPECT_EQ(RunApp({headless.string(), "--frames", "70", "--screenshot", nowhere, "--registers",
                     (work / "r.txt").string(), game.string()},
                    work / "out.txt", work / "err.txt"),
            2);
  EXPECT_TRUE(fs::exists(work / "r.txt"));
  // A failed start keeps its own status.
  const fs::path empty = work / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(RunApp({headless.string(), "--registers", nowhere, empty.string()}, work / "out.txt",
                    work / "err.txt"),
            19);
  std::error_code ec;
  if (!HasFailure()) fs::remove_all(work, ec);
}

// SIGTERM (and Ctrl+C) end a game that would run on: the program shuts
// down in order, with a normal end and its outputs written.
TEST(AppSignals, TerminationEndsInOrder) {
  const fs::path headless = Tool("kelvarin-headless");
  const fs::path work = Scratch("signal");
  const fs::path game = work / "game";
  fs::create_directories(game);
  ASSERT_TRUE(CompileGame(GamesDir() / "frame_count", game));
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const fs::path regs = work / "regs.txt";
    std::error_code ec;
    fs::remove(regs, ec);
    pid_t pid = 0;
    ASSERT_EQ(RunApp({headless.string(), "--registers", regs.string(), game.string()}, work / "out.txt",
                      work / "err.txt", nullptr, &pid, false),
              0);
    usleep(1500000);  // past the start-up, even on a loaded machine
    kill(pid, sig);
    long long ms = 0;
    EXPECT_EQ(WaitApp(pid, "kelvarin-headless", &ms, std::chrono::steady_clock::now()), 0);
    std::ifstream in(regs);
    std::vector<long long> words;
    long long v;
    while (in >> v) words.push_back(v);
    ASSERT_EQ(words.size(), 5000u);
    EXPECT_GT(words[100], 63) << "the game did not run";
  }
  std::error_code ec;
  if (!HasFailure()) fs::remove_all(work, ec);
}

// The windowed program runs once at a time: while another instance holds
// the lock a start ends at once with status 1, with or without a display.
TEST(AppInstance, SecondStartEndsWithStatusOne) {
  const fs::path kelvarin = Tool("kelvarin");
  if (!fs::exists(kelvarin)) GTEST_SKIP() << "kelvarin is not built";
  const fs::path work = Scratch("instance");
  const fs::path game = work / "game";
  fs::create_directories(game);
  // A private runtime folder and no display: nothing else is touched.
  const std::string runtime = "XDG_RUNTIME_DIR=" + work.string();
  char* env[] = {const_cast<char*>(runtime.c_str()), const_cast<char*>("SDL_VIDEODRIVER=none"), nullptr};
  const int first = RunApp({kelvarin.string(), game.string()}, work / "out.txt", work / "err.txt", nullptr,
                            nullptr, true, env);
  EXPECT_TRUE(first == 18 || first == 19) << "status " << first << "\n" << ReadFile(work / "err.txt");
  fs::path lock;
  for (const auto& e : fs::directory_iterator(work))
    if (e.path().extension() == ".lock") lock = e.path();
  ASSERT_FALSE(lock.empty()) << "no lock file in the runtime folder";
  const int fd = open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the first run kept its lock";
  long long ms = 0;
  EXPECT_EQ(RunApp({kelvarin.string(), game.string()}, work / "out.txt", work / "err.txt", &ms, nullptr,
                    true, env),
            1);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(ReadFile(work / "err.txt"), "") << "a second start shows nothing";
  close(fd);
  std::error_code ec;
  if (!HasFailure()) fs::remove_all(work, ec);
}

}  // namespace
