// Input as a game sees it: every folder in games/ is a small game whose
// UTF-8 sources (system.gks runs first) are compiled with kelvarin-compile
// and run with kelvarin-headless, fed with the timed events of input.txt
// (when there is one) through --input, with the case's subfolders as its
// data; expect.txt says what the registers, the standard error and the
// exit status look like.
// InputFile checks the tool's reading of the input file itself.
//
// expect.txt, one item a line ('#' starts a comment line):
//   frames N                start a stage: a run of N logic frames
//                           (without one: a single run of 600 frames)
//   exit N                  the run's exit status
//   r REG VALUE             register REG holds VALUE (decimal or 0x-hex)
//   range REG LO HI         LO <= register REG <= HI (signed)
//   pulses BASE FIRST LAST F...   of the registers BASE+FIRST to BASE+LAST-1
//                           exactly those at BASE+F are non-zero (a game
//                           that records one word per frame into BASE+frame);
//                           F may be a range A-B
//   px X Y 0xRRGGBB         the last presented screen's pixel at (X, Y)
//   err TEXT                standard error holds TEXT
//   nobox                   nothing was written to standard error
//   skip REASON             a known fault: the case is skipped
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::test;

struct Check {
  enum Kind { kExit, kReg, kRange, kPulses, kPixel, kErr, kNoBox } kind;
  long long reg = 0;
  long long value = 0;
  long long first = 0, last = 0;
  std::vector<long long> frames;
  std::string text;
  int line = 0;
};

struct Stage {
  long long frames = 600;
  std::vector<Check> checks;
};

struct Expect {
  std::vector<Stage> stages;
  std::string skip;
};

Expect ParseExpect(const fs::path& file) {
  Expect e;
  ForEachExpectLine(file, [&](int n, const std::string& word, std::istringstream& ls) {
    if (word == "skip") {
      e.skip = Rest(ls);
      return;
    }
    if (word == "frames") {
      Stage s;
      ls >> s.frames;
      e.stages.push_back(s);
      return;
    }
    if (e.stages.empty()) e.stages.push_back(Stage{});
    Check c;
    c.line = n;
    std::string a, b;
    if (word == "exit") {
      c.kind = Check::kExit;
      ls >> a;
      c.value = Number(a);
    } else if (word == "r") {
      c.kind = Check::kReg;
      ls >> a >> b;
      c.reg = Number(a);
      c.value = Number(b);
    } else if (word == "range") {
      c.kind = Check::kRange;
      std::string l, h;
      ls >> a >> l >> h;
      c.reg = Number(a);
      c.first = Number(l);
      c.last = Number(h);
    } else if (word == "pulses") {
      c.kind = Check::kPulses;
      std::string f, l;
      ls >> a >> f >> l;
      c.reg = Number(a);
      c.first = Number(f);
      c.last = Number(l);
      for (std::string w; ls >> w;) {
        const size_t dash = w.find('-', 1);
        const long long from = Number(w.substr(0, dash));
        const long long to = dash == std::string::npos ? from : Number(w.substr(dash + 1));
        for (long long f = from; f <= to; ++f) c.frames.push_back(f);
      }
    } else if (word == "px") {
      c.kind = Check::kPixel;
      std::string v;
      ls >> a >> b >> v;
      c.first = Number(a);
      c.last = Number(b);
      c.value = Number(v);
    } else if (word == "err") {
      c.kind = Check::kErr;
      c.text = Rest(ls);
    } else if (word == "nobox") {
      c.kind = Check::kNoBox;
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown expectation " << word;
      return;
    }
    e.stages.back().checks.push_back(c);
  });
  if (e.stages.empty()) e.stages.push_back(Stage{});
  return e;
}

fs::path Tool(const char* name) { return ToolPath(name, KV_BUILD_DIR); }

fs::path GamesDir() { return fs::path(KV_ACCEPT_INPUT_GAMES); }

class InputGames : public ::testing::TestWithParam<std::string> {};

TEST_P(InputGames, CompileAndRun) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(compile) && fs::exists(headless)) << "the tools are not built";
  const fs::path game = GamesDir() / GetParam();
  const Expect expect = ParseExpect(game / "expect.txt");
  if (!expect.skip.empty()) GTEST_SKIP() << expect.skip;

  // One scratch folder per case and process: ctest runs them in parallel.
  // The source stays outside the game folder, as a shipped game has none.
  const fs::path folder = ScratchFolder("kv_accept_input_" + GetParam());
  std::error_code ec;
  fs::create_directories(folder / "game" / "ScrBin", ec);
  // Data folders of the case (pictures, cursors) go into the game folder.
  for (const auto& e : fs::directory_iterator(game))
    if (e.is_directory()) fs::copy(e.path(), folder / "game" / e.path().filename(), fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().extension() != ".gks") continue;
    const fs::path image = folder / "game" / "ScrBin" / (e.path().stem().string() + ".gkx");
    const int compiled = RunTool({compile.string(), "--utf8", "-o", image.string(), e.path().string()},
                                 folder / "compile.out", folder / "compile.err");
    ASSERT_EQ(compiled, 0) << e.path() << "\n" << ReadFile(folder / "compile.err");
  }

  for (const Stage& stage : expect.stages) {
    SCOPED_TRACE("run of " + std::to_string(stage.frames) + " frames");
    const fs::path regs = folder / "registers.txt";
    fs::remove(regs, ec);
    std::vector<std::string> args = {headless.string(), "--frames", std::to_string(stage.frames),
                                     "--registers", regs.string()};
    const fs::path input = fs::exists(game / "input.txt") ? game / "input.txt" : fs::path();
    if (!input.empty()) {
      args.push_back("--input");
      args.push_back(input.string());
    }
    const fs::path shot = folder / "screen.png";
    fs::remove(shot, ec);
    const bool wants_screen = std::any_of(stage.checks.begin(), stage.checks.end(),
                                          [](const Check& c) { return c.kind == Check::kPixel; });
    if (wants_screen) {
      args.push_back("--screenshot");
      args.push_back(shot.string());
    }
    args.push_back((folder / "game").string());
    const int status = RunTool(args, folder / "run.out", folder / "run.err");
    std::vector<uint32_t> screen;
    if (wants_screen && !ReadScreenshot(shot, &screen)) screen.clear();
    const std::string errors = ReadFile(folder / "run.err");
    const std::vector<int32_t> words = ReadRegisters(regs);
    for (const Check& c : stage.checks) {
      SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
      switch (c.kind) {
        case Check::kExit: EXPECT_EQ(status, c.value) << errors; break;
        case Check::kReg:
          ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
          EXPECT_EQ(Hex(words[c.reg]), Hex(c.value)) << "register " << c.reg;
          break;
        case Check::kRange:
          ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
          EXPECT_GE(words[c.reg], c.first) << "register " << c.reg;
          EXPECT_LE(words[c.reg], c.last) << "register " << c.reg;
          break;
        case Check::kPulses: {
          ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
          std::vector<long long> got;
          for (long long f = c.first; f < c.last; ++f)
            if (words[c.reg + f] != 0) got.push_back(f);
          EXPECT_EQ(got, c.frames) << "frames with a non-zero word at " << c.reg << "+frame";
          break;
        }
        case Check::kPixel:
          ASSERT_EQ(screen.size(), 800u * 600u) << "no screenshot; status " << status << "\n" << errors;
          ASSERT_TRUE(c.first >= 0 && c.first < 800 && c.last >= 0 && c.last < 600);
          EXPECT_EQ(Hex(screen[c.last * 800 + c.first]), Hex(c.value)) << "pixel " << c.first << ", " << c.last;
          break;
        case Check::kErr:
          EXPECT_NE(errors.find(c.text), std::string::npos) << "no \"" << c.text << "\" in:\n" << errors;
          break;
        case Check::kNoBox: EXPECT_EQ(errors, "") << "unexpected output"; break;
      }
    }
  }
  if (!HasFailure()) fs::remove_all(folder, ec);
}

// The tool's reading of the input file: good lines run, a bad one stops
// the run before it starts with status 2, naming its line.
TEST(InputFile, BadLinesStopTheRunWithTheirNumber) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(compile) && fs::exists(headless)) << "the tools are not built";
  const fs::path folder = ScratchFolder("kv_accept_input_file");
  std::error_code ec;
  fs::create_directories(folder / "game" / "ScrBin", ec);
  {
    std::ofstream src(folder / "system.gks");
    src << ":start\n@100 = 7\nWait 70\n@10 = 1\n";
  }
  ASSERT_EQ(RunTool({compile.string(), "--utf8", "-o", (folder / "game" / "ScrBin" / "system.gkx").string(),
                     (folder / "system.gks").string()},
                    folder / "compile.out", folder / "compile.err"),
            0)
      << ReadFile(folder / "compile.err");

  struct Case {
    const char* text;
    int status;
    const char* message;  // part of standard error for status 2
  } cases[] = {
      {"", 0, ""},
      {"# a comment\n\n   \n\t\n", 0, ""},
      {"70 key 0x1c down   # Enter, lower-case hex\n71 key 28 up\n", 0, ""},
      {"70 key 351 down\n70 key 0 up\n", 0, ""},
      {"70 move -5 -5\n71 move 100000 3\n72 wheel -3\n73 wheel 0\n", 0, ""},
      {"80 button middle down\n70 button right up\n70 activate 0\n71 activate 1\n", 0, ""},
      {"70 key 352 down\n", 2, "line 1"},
      {"70 key -1 down\n", 2, "line 1"},
      {"\n70 key 0x1C sideways\n", 2, "line 2"},
      {"# fine\n70 key 0x1C down\n71 key 0x1C downn\n", 2, "line 3"},
      {"-1 key 1 down\n", 2, "line 1"},
      {"x key 1 down\n", 2, "line 1"},
      {"70\n", 2, "line 1"},
      {"70 jump\n", 2, "line 1"},
      {"70 key 1\n", 2, "line 1"},
      {"70 key 1 down extra\n", 2, "line 1"},
      {"70 move 1\n", 2, "line 1"},
      {"70 move 1 y\n", 2, "line 1"},
      {"70 button x1 down\n", 2, "line 1"},
      {"70 wheel\n", 2, "line 1"},
      {"70 activate 2\n", 2, "line 1"},
      {"70 close now\n", 2, "line 1"},
      {"70 key 0x1G down\n", 2, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.text);
    {
      std::ofstream in(folder / "input.txt", std::ios::binary);
      in << c.text;
    }
    const fs::path regs = folder / "registers.txt";
    fs::remove(regs, ec);
    const int status = RunTool({headless.string(), "--frames", "100", "--registers", regs.string(), "--input",
                                (folder / "input.txt").string(), (folder / "game").string()},
                               folder / "run.out", folder / "run.err");
    EXPECT_EQ(status, c.status) << ReadFile(folder / "run.err");
    if (c.status == 2) {
      EXPECT_NE(ReadFile(folder / "run.err").find(c.message), std::string::npos) << ReadFile(folder / "run.err");
      EXPECT_FALSE(fs::exists(regs)) << "the run started";
    } else {
      EXPECT_NE(ReadFile(regs).find("\n7\n"), std::string::npos) << "the game did not run";
    }
  }
  // A file that cannot be read is a bad command line too.
  EXPECT_EQ(RunTool({headless.string(), "--frames", "10", "--input", (folder / "missing.txt").string(),
                     (folder / "game").string()},
                    folder / "run.out", folder / "run.err"),
            2);
  if (!HasFailure()) fs::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Games, InputGames, ::testing::ValuesIn(GameNames(GamesDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
