// Flow and register commands exercised by script sources: every folder in
// games/ is a small game (system.gks and any other scripts) with an
// expect.txt saying what the registers, message boxes and the run look
// like after a number of logic frames. Each game runs twice: compiled and
// run in this process on the headless backend, and through the
// kelvarin-compile and kelvarin-headless tools when they are built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow/flow_fixture.h"
#include "platform/headless.h"
#include "screens/screens.h"
#include "script/script.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// ---- expectations ------------------------------------------------------------

struct Check {
  enum Kind { kReg, kFloat, kStr, kBox, kNoBox, kLog, kEnded, kRunning } kind;
  int32_t reg = 0;
  int64_t value = 0;
  double fvalue = 0;
  std::string text;
  int line = 0;
};

struct Stage {
  int frames = 0;
  std::vector<Check> checks;
};

// Lines: "frames N" starts a stage checked after N logic frames in all;
// "r REG VALUE", "f REG FLOAT", "s REG TEXT" (the string held from REG),
// "box TEXT" (a message box with that text, without its line feed, was
// shown so far), "nobox", "log TEXT" (a debug-log message so far, in
// process only), "ended" (the run has stopped), "running";
// "inprocess" (the game depends on this process's clock and is not run
// through the tools); '#' starts a comment line.
std::vector<Stage> ParseExpect(const fs::path& file, bool* inprocess_only = nullptr) {
  std::vector<Stage> stages;
  if (inprocess_only) *inprocess_only = false;
  test::ForEachExpectLine(file, [&](int n, const std::string& word, std::istringstream& ls) {
    if (word == "inprocess") {
      if (inprocess_only) *inprocess_only = true;
      return;
    }
    if (word == "frames") {
      Stage s;
      ls >> s.frames;
      stages.push_back(s);
      return;
    }
    if (stages.empty()) stages.push_back(Stage{});
    Check c;
    c.line = n;
    auto rest = [&]() {
      std::string r;
      std::getline(ls, r);
      if (!r.empty() && r[0] == ' ') r.erase(0, 1);
      return r;
    };
    if (word == "r") {
      c.kind = Check::kReg;
      ls >> c.reg >> c.value;
    } else if (word == "f") {
      c.kind = Check::kFloat;
      ls >> c.reg >> c.fvalue;
    } else if (word == "s") {
      c.kind = Check::kStr;
      ls >> c.reg;
      c.text = rest();
    } else if (word == "box") {
      c.kind = Check::kBox;
      c.text = rest() + "\n";
    } else if (word == "log") {
      c.kind = Check::kLog;
      c.text = rest() + "\n";
    } else if (word == "nobox") {
      c.kind = Check::kNoBox;
    } else if (word == "ended") {
      c.kind = Check::kEnded;
    } else if (word == "running") {
      c.kind = Check::kRunning;
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown expectation " << word;
      return;
    }
    stages.back().checks.push_back(c);
  });
  return stages;
}

using test::ReadFile;
using test::ReadRegisters;
using test::StringFromWords;

std::vector<fs::path> Sources(const fs::path& game) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().extension() == ".gks") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Copies the game's data folders (everything but its scripts and
// expectations) into the scratch game folder.
void CopyData(const fs::path& game, const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(game))
    if (e.is_directory())
      fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive);
}

fs::path GamesDir() { return fs::path(KV_FLOW_GAMES_DIR); }

fs::path ScratchFolder(const std::string& tag) {
  fs::path p = test::ScratchFolder("kv_flow_tools_" + tag);
  std::error_code ec;
  fs::create_directories(p / "ScrBin", ec);
  return p;
}

// ---- in-process run ---------------------------------------------------------

class FlowScripts : public flowtest::FlowEngineTest,
                    public ::testing::WithParamInterface<std::string> {};

TEST_P(FlowScripts, InProcess) {
  const fs::path game = GamesDir() / GetParam();
  CopyData(game, Folder());
  for (const fs::path& src : Sources(game)) AddScript(src.stem().string(), ReadFile(src));
  ASSERT_EQ(Start("system.gks"), 1);

  int done = 0;
  for (const Stage& stage : ParseExpect(game / "expect.txt")) {
    Frames(stage.frames - done);
    done = stage.frames;
    const auto& boxes = platform::HeadlessBoxLog();
    for (const Check& c : stage.checks) {
      SCOPED_TRACE("expect.txt line " + std::to_string(c.line) + ", after " +
                   std::to_string(stage.frames) + " frames");
      switch (c.kind) {
        case Check::kReg: EXPECT_EQ(RegGetInt(c.reg), c.value) << "register " << c.reg; break;
        case Check::kFloat: EXPECT_FLOAT_EQ(RegGetFloat(c.reg), c.fvalue) << "register " << c.reg; break;
        case Check::kStr: {
          char buf[4096];
          RegGetString(c.reg, buf, sizeof buf);
          EXPECT_EQ(std::string(buf), c.text) << "string at " << c.reg;
          break;
        }
        case Check::kBox: {
          bool seen = false;
          // Script-flow errors carry the program title as caption.
          for (const auto& b : boxes) seen |= b.text == c.text && b.caption == AppTitle();
          EXPECT_TRUE(seen) << "no box \"" << c.text << "\" titled \"" << AppTitle() << "\" among "
                            << boxes.size();
          break;
        }
        case Check::kNoBox:
          EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes, first: " << boxes[0].text;
          break;
        case Check::kLog: {
          bool seen = false;
          for (const std::string& m : Log()) seen |= m == c.text;
          EXPECT_TRUE(seen) << "no log message \"" << c.text << "\" among " << Log().size();
          break;
        }
        case Check::kEnded: EXPECT_TRUE(ended()); break;
        case Check::kRunning: EXPECT_FALSE(ended()); break;
      }
    }
  }
}

// ---- through the tools -----------------------------------------------------------

// Only with KV_BUILD_DIR set (under ctest): the tools are built apart.
fs::path Tool(const char* name) { return test::ToolPath(name, ""); }

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

// Runs one statement through both tools: whether kelvarin-headless has the
// register handlers plugged in at all.
bool ToolsRunRegisterCommands(const fs::path& compile, const fs::path& headless) {
  static int answer = -1;
  if (answer >= 0) return answer == 1;
  fs::path folder = ScratchFolder("probe");
  // The source stays outside the game folder, where the engine would take
  // it for a compiled script.
  fs::path source = folder / "ScrBin" / "src" / "system.gks";
  fs::create_directories(source.parent_path());
  {
    std::ofstream(source) << ":start\nRegSet 100, 12345\n";
  }
  const fs::path log = folder / "probe.txt";
  if (test::RunTool({compile.string(), "--root", folder.string(), source.string()}, log, log) == 0)
    test::RunTool({headless.string(), "--frames", "2", "--registers", (folder / "registers.txt").string(),
                   folder.string()},
                  log, log);
  std::ifstream in(folder / "registers.txt");
  std::string line;
  for (int i = 0; i <= 100 && std::getline(in, line); ++i) {
  }
  answer = line == "12345" ? 1 : 0;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return answer == 1;
}

TEST_P(FlowScripts, ThroughTools) {
  fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  if (!fs::exists(compile) || !fs::exists(headless))
    GTEST_SKIP() << "kelvarin-compile or kelvarin-headless is not built";
  ASSERT_TRUE(ToolsRunRegisterCommands(compile, headless))
      << "kelvarin-headless does not run the register commands: RegisterAllKeywordHandlers "
         "must call RegisterFlowHandlers and RegisterRegisterHandlers";
  const fs::path game = GamesDir() / GetParam();
  bool inprocess_only = false;
  std::vector<Stage> stages = ParseExpect(game / "expect.txt", &inprocess_only);
  if (inprocess_only) GTEST_SKIP() << "runs in process only";
  const fs::path folder = ScratchFolder(GetParam());
  CopyData(game, folder);
  for (const fs::path& src : Sources(game)) {
    const std::vector<std::string> args = {compile.string(), "--root", folder.string(), src.string()};
    ASSERT_EQ(test::RunTool(args, folder / "compile.out", folder / "compile.err"), 0)
        << CommandLine(args) << "\n" << ReadFile(folder / "compile.err");
  }
  for (const Stage& stage : stages) {
    SCOPED_TRACE("after " + std::to_string(stage.frames) + " frames");
    fs::path regs = folder / "registers.txt", err = folder / "stderr.txt";
    std::error_code ec;
    fs::remove(regs, ec);
    const std::vector<std::string> args = {headless.string(), "--frames", std::to_string(stage.frames),
                                           "--registers", regs.string(), folder.string()};
    // The exit status depends on how the run ended; the checks below decide.
    test::RunOptions run;
    run.err = err;
    test::RunTool(args, run);
    const std::vector<int32_t> words = ReadRegisters(regs);
    ASSERT_EQ(words.size(), static_cast<size_t>(kRegisterCount)) << CommandLine(args);
    std::string errors = ReadFile(err);
    for (const Check& c : stage.checks) {
      SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
      switch (c.kind) {
        case Check::kReg: EXPECT_EQ(words[c.reg], c.value) << "register " << c.reg; break;
        case Check::kFloat: {
          float f;
          std::memcpy(&f, &words[c.reg], 4);
          EXPECT_FLOAT_EQ(f, c.fvalue) << "register " << c.reg;
          break;
        }
        case Check::kStr: EXPECT_EQ(StringFromWords(words, c.reg), c.text); break;
        case Check::kBox: {
          std::string want = c.text.substr(0, c.text.size() - 1);
          EXPECT_NE(errors.find(want), std::string::npos) << "no box \"" << want << "\" in:\n" << errors;
          break;
        }
        default: break;  // the tool's output does not tell these apart
      }
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Games, FlowScripts, ::testing::ValuesIn(test::GameNames(GamesDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kv
