// The script language end to end: every folder in games/ is a small game
// whose UTF-8 sources (*.gks) are compiled with kelvarin-compile and run
// with kelvarin-headless; expect.txt says what the compiler, the registers,
// the message boxes and the exit status look like.
//
// expect.txt, one item a line ('#' starts a comment line):
//   compile NAME STATUS     kelvarin-compile's status for NAME.gks (default 0)
//   cerr TEXT               the compilers' standard error holds TEXT
//   list NAME TEXT          the listing of NAME.gkx holds TEXT
//   nolist NAME TEXT        ... does not hold TEXT
//   norun                   only compile
//   answer BUTTON           queue a message-box answer for every run
//   input EVENT             a line of the --input file of every run
//   frames N                start a stage: a run of N logic frames
//                           (without one: a single run of 600 frames)
//   exit N                  the run's exit status
//   r REG VALUE             register REG holds VALUE (signed decimal)
//   s REG TEXT              the string held from register REG (\xNN and \n
//                           escapes; $GAME is the game folder)
//   box TEXT                a message box with TEXT was shown
//   nobox                   no message box was shown
//   skip REASON             a known fault: the case is skipped
//   inprocess GROUPS        also run in process with these handler groups
//                           (accept_inprocess_test.cpp)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::test;

struct Check {
  enum Kind { kExit, kReg, kStr, kBox, kNoBox } kind;
  long long reg = 0;
  long long value = 0;
  std::string text;
  int line = 0;
};

struct Stage {
  long long frames = 600;
  std::vector<Check> checks;
};

struct ListCheck {
  std::string name, text;
  bool present = true;
  int line = 0;
};

struct Expect {
  std::vector<std::pair<std::string, int>> compile_status;
  std::vector<std::string> compile_errors;
  std::vector<ListCheck> lists;
  std::vector<std::string> answers;
  std::vector<std::string> input;
  std::vector<Stage> stages;
  bool run = true;
  std::string skip;
};

Expect ParseExpect(const fs::path& file) {
  Expect e;
  ForEachExpectLine(file, [&](int n, const std::string& word, std::istringstream& ls) {
    if (word == "compile") {
      std::string name;
      int status = 0;
      ls >> name >> status;
      e.compile_status.emplace_back(name, status);
    } else if (word == "cerr") {
      e.compile_errors.push_back(Rest(ls));
    } else if (word == "list" || word == "nolist") {
      ListCheck c;
      ls >> c.name;
      c.text = Rest(ls);
      c.present = word == "list";
      c.line = n;
      e.lists.push_back(c);
    } else if (word == "norun") {
      e.run = false;
    } else if (word == "answer") {
      e.answers.push_back(Rest(ls));
    } else if (word == "input") {
      e.input.push_back(Rest(ls));
    } else if (word == "skip") {
      e.skip = Rest(ls);
    } else if (word == "inprocess") {
      // read by accept_inprocess_test.cpp
    } else if (word == "frames") {
      Stage s;
      ls >> s.frames;
      e.stages.push_back(s);
    } else {
      if (e.stages.empty()) e.stages.push_back(Stage{});
      Check c;
      c.line = n;
      if (word == "exit") {
        c.kind = Check::kExit;
        ls >> c.value;
      } else if (word == "r") {
        c.kind = Check::kReg;
        ls >> c.reg >> c.value;
      } else if (word == "s") {
        c.kind = Check::kStr;
        ls >> c.reg;
        c.text = Rest(ls);
      } else if (word == "box") {
        c.kind = Check::kBox;
        c.text = Rest(ls);
      } else if (word == "nobox") {
        c.kind = Check::kNoBox;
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

fs::path Tool(const char* name) { return ToolPath(name, KV_BUILD_DIR); }

fs::path GamesDir() { return fs::path(KV_ACCEPT_SCRIPT_GAMES); }

// "$GAME" stands for the game folder of the run.
std::string WithGame(std::string text, const fs::path& folder) {
  const size_t at = text.find("$GAME");
  if (at != std::string::npos) text.replace(at, 5, folder.string());
  return text;
}

class ScriptGames : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptGames, CompileAndRun) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(compile) && fs::exists(headless)) << "the tools are not built";
  const fs::path game = GamesDir() / GetParam();
  const Expect expect = ParseExpect(game / "expect.txt");
  if (!expect.skip.empty()) GTEST_SKIP() << expect.skip;

  // One scratch folder per process: ctest runs the cases in parallel.
  const fs::path folder = ScratchFolder("kv_accept_script_" + GetParam());
  std::error_code ec;
  fs::create_directories(folder / "ScrBin", ec);
  for (const auto& e : fs::directory_iterator(game))
    if (e.is_directory()) fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive);

  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().extension() == ".gks") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());

  std::string compile_errors;
  for (const fs::path& src : sources) {
    const std::string name = src.stem().string();
    int want = 0;
    for (const auto& [n, s] : expect.compile_status)
      if (n == name) want = s;
    const int got = RunTool({compile.string(), "--utf8", "--root", folder.string(), src.string()},
                        folder / "compile.out", folder / "compile.err");
    const std::string err = ReadFile(folder / "compile.err");
    compile_errors += err;
    EXPECT_EQ(got, want) << "kelvarin-compile " << src << ":\n" << err;
  }
  for (const std::string& text : expect.compile_errors)
    EXPECT_NE(compile_errors.find(text), std::string::npos)
        << "no compile message \"" << text << "\" in:\n" << compile_errors;
  for (const ListCheck& c : expect.lists) {
    SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
    RunTool({compile.string(), "--list", (folder / "ScrBin" / (c.name + ".gkx")).string()},
        folder / "list.out", folder / "list.err");
    const std::string listing = ReadFile(folder / "list.out");
    if (c.present)
      EXPECT_NE(listing.find(c.text), std::string::npos) << "\"" << c.text << "\" not in:\n" << listing;
    else
      EXPECT_EQ(listing.find(c.text), std::string::npos) << "\"" << c.text << "\" in:\n" << listing;
  }

  if (expect.run) {
    for (const Stage& stage : expect.stages) {
      SCOPED_TRACE("run of " + std::to_string(stage.frames) + " frames");
      const fs::path regs = folder / "registers.txt";
      fs::remove(regs, ec);
      std::vector<std::string> args = {headless.string(), "--frames", std::to_string(stage.frames),
                                       "--registers", regs.string()};
      if (!expect.input.empty()) {
        std::ofstream events(folder / "input.txt");
        for (const std::string& line : expect.input) events << line << "\n";
        args.push_back("--input");
        args.push_back((folder / "input.txt").string());
      }
      for (const std::string& a : expect.answers) {
        args.push_back("--answer");
        args.push_back(a);
      }
      args.push_back(folder.string());
      const int status = RunTool(args, folder / "run.out", folder / "run.err");
      const std::string errors = ReadFile(folder / "run.err");
      const std::vector<int32_t> words = ReadRegisters(regs);
      for (const Check& c : stage.checks) {
        SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
        switch (c.kind) {
          case Check::kExit: EXPECT_EQ(status, c.value) << errors; break;
          case Check::kReg:
            ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
            EXPECT_EQ(words[c.reg], static_cast<int32_t>(c.value)) << "register " << c.reg;
            break;
          case Check::kStr:
            ASSERT_EQ(words.size(), 5000u) << "no registers written; status " << status << "\n" << errors;
            EXPECT_EQ(StringFromWords(words, c.reg), WithGame(Unescape(c.text), folder))
                << "string at " << c.reg;
            break;
          case Check::kBox:
            EXPECT_NE(errors.find(c.text), std::string::npos) << "no box \"" << c.text << "\" in:\n" << errors;
            break;
          case Check::kNoBox: EXPECT_EQ(errors, "") << "unexpected output"; break;
        }
      }
    }
  }
  if (!HasFailure()) fs::remove_all(folder, ec);
}

// The compiler's command line: statuses 2 for a bad command line or an
// unreadable file, 1 for a damaged image given to --list.
TEST(ScriptCompilerTool, CommandLineStatuses) {
  const fs::path compile = Tool("kelvarin-compile");
  ASSERT_TRUE(fs::exists(compile)) << "kelvarin-compile is not built";
  const fs::path folder = ScratchFolder("kv_accept_script_cli");
  std::error_code ec;
  std::ofstream(folder / "damaged.gkx") << "GSX1 damaged";
  std::ofstream(folder / "good.gks") << ":start\n@100 = 1\n";
  const std::string c = compile.string(), f = folder.string();
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{c}, 2},
      {{c, "--bogus", f + "/good.gks"}, 2},
      {{c, f + "/absent.gks"}, 2},
      {{c, f + "/good.gks", f + "/good.gks"}, 2},
      {{c, "-o", f + "/good.gks/x.gkx", f + "/good.gks"}, 2},
      {{c, "--list", f + "/damaged.gkx"}, 1},
      {{c, "--list", f + "/absent.gkx"}, 2},
      {{c, "-o", f + "/good.gkx", f + "/good.gks"}, 0},
      {{c, "--list", f + "/good.gkx"}, 0},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& a : k.args) line += a + " ";
    EXPECT_EQ(RunTool(k.args, folder / "out.txt", folder / "err.txt"), k.status) << line;
  }
  EXPECT_NE(ReadFile(folder / "out.txt").find("\"start\" -> 0000"), std::string::npos);
  fs::remove_all(folder, ec);
}

// Damaged compiled first scripts: whatever a damaged image holds, the
// engine either refuses it at start (status 19) or runs it to an end
// (status 0); it never crashes (the sanitizers turn a stray access into
// another status).
namespace damage {

uint32_t Word(const std::string& img, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(img[at + i]);
  return v;
}
void Put(std::string* img, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*img)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Byte position of the first code cell of `kind` (the nth when n > 0).
size_t CellOfKind(const std::string& img, uint32_t kind, int n = 0) {
  const uint32_t code = Word(img, 32), size = Word(img, 36);
  for (uint32_t at = code; at + 8 <= code + size; at += 8) {
    const uint32_t k = static_cast<uint8_t>(img[at + 2]) | (static_cast<uint8_t>(img[at + 3]) << 8);
    if (k == kind && n-- == 0) return at;
  }
  return std::string::npos;
}

}  // namespace damage

TEST(ScriptDamagedImages, RefusedOrRunWithoutCrash) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  ASSERT_TRUE(fs::exists(compile) && fs::exists(headless)) << "the tools are not built";
  const fs::path folder = ScratchFolder("kv_accept_script_damaged");
  std::error_code ec;
  fs::create_directories(folder / "ScrBin", ec);
  std::ofstream(folder / "good.gks") << ":start\n"
                                        "RegSetStr 100, 8, \"hello\"\n"
                                        "@101 = 5\n"
                                        "If2 @101 == 5\n"
                                        "  @102 = @@2\n"
                                        "EndIf\n"
                                        "Jump \"next\"\n"
                                        ":next\n"
                                        "@199 = 1\n";
  ASSERT_EQ(RunTool({compile.string(), "-o", (folder / "good.gkx").string(), (folder / "good.gks").string()},
                    folder / "out.txt", folder / "err.txt"),
            0);
  const std::string good = ReadFile(folder / "good.gkx");
  ASSERT_GE(good.size(), 40u);
  using namespace damage;
  const uint32_t pool = Word(good, 8), labels = Word(good, 16), blocks = Word(good, 24);
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    int want = -1;  // -1: refused (19) or run (0)
  } cases[] = {
      {"another keyword stamp", [](std::string* i) { Put(i, 4, Word(*i, 4) ^ 0x10000u); }, 19},
      {"another magic", [](std::string* i) { (*i)[3] = '2'; }, 19},
      {"string literal beyond the pool", [](std::string* i) { Put(i, CellOfKind(*i, 0x8002) + 4, 0xFFFFFF00u); }},
      {"pool without a terminating zero",
       [&](std::string* i) { std::fill(i->begin() + pool, i->begin() + pool + Word(good, 12), 'A'); }},
      {"label beyond the code", [&](std::string* i) { Put(i, labels + 12, 0x7FFFFFF8u); }},
      {"label name beyond the pool", [&](std::string* i) { Put(i, labels + 4, 0x7FFFFFF0u); }},
      {"block entry beyond the code", [&](std::string* i) { Put(i, blocks + 4, 0x7FFFFFF8u); }},
      {"block entry at an odd offset", [&](std::string* i) { Put(i, blocks + 4, 3); }},
      {"hidden block index beyond the table",
       [](std::string* i) { Put(i, CellOfKind(*i, 126) - 4 * 8 + 4, 100000); }},  // If2's hidden operand
      {"EndIf's hidden block index beyond the table",
       [](std::string* i) { Put(i, CellOfKind(*i, 128) - 8 + 4, 0x7FFFFFFF); }},
      {"keyword index beyond the table",
       [](std::string* i) {
         const size_t at = CellOfKind(*i, 325);  // RegSetStr
         (*i)[at + 2] = static_cast<char>(0xFF);
         (*i)[at + 3] = 0x7F;
       }},
      {"operand count above the operands", [&](std::string* i) { (*i)[CellOfKind(*i, 325) + 1] = 0x7F; }},
      {"register beyond the file", [](std::string* i) { Put(i, CellOfKind(*i, 0x8010) + 4, 0xFFFFFFF0u); }},
      {"local cell beyond the thread's", [](std::string* i) { Put(i, CellOfKind(*i, 0x8110) + 4, 100000); }},
      {"code size beyond the file", [](std::string* i) { Put(i, 36, 0x7FFFFFF8u); }},
      {"code size not a whole cell", [](std::string* i) { Put(i, 36, Word(*i, 36) - 3); }},
      {"pool offset beyond the file", [](std::string* i) { Put(i, 8, 0xFFFFFFF0u); }},
      {"label table size beyond the file", [](std::string* i) { Put(i, 20, 0x7FFFFFF0u); }},
      {"block table size beyond the file", [](std::string* i) { Put(i, 28, 0x7FFFFFF0u); }},
      {"cut after the header", [](std::string* i) { i->resize(44); }},
      {"cut inside the header", [](std::string* i) { i->resize(20); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string img = good;
    k.damage(&img);
    {
      std::ofstream out(folder / "ScrBin" / "system.gkx", std::ios::binary | std::ios::trunc);
      out << img;
    }
    const int status = RunTool({headless.string(), "--frames", "100", folder.string()}, folder / "run.out",
                               folder / "run.err");
    if (k.want >= 0)
      EXPECT_EQ(status, k.want) << ReadFile(folder / "run.err");
    else
      EXPECT_TRUE(status == 0 || status == 19) << "status " << status << "\n" << ReadFile(folder / "run.err");
  }
  fs::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Games, ScriptGames, ::testing::ValuesIn(GameNames(GamesDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
