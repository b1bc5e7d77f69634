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

#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/compiler.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/register_commands.h"
#include "script/script.h"
#include "support/script_assembler.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// ---- expectations ------------------------------------------------------------

struct Check {
  enum Kind { kReg, kFloat, kStr, kBox, kNoBox, kEnded, kRunning } kind;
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
// shown so far), "nobox", "ended" (the run has stopped), "running";
// '#' starts a comment line.
std::vector<Stage> ParseExpect(const fs::path& file) {
  std::vector<Stage> stages;
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "frames") {
      Stage s;
      ls >> s.frames;
      stages.push_back(s);
      continue;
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
    } else if (word == "nobox") {
      c.kind = Check::kNoBox;
    } else if (word == "ended") {
      c.kind = Check::kEnded;
    } else if (word == "running") {
      c.kind = Check::kRunning;
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown expectation " << word;
      continue;
    }
    stages.back().checks.push_back(c);
  }
  return stages;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> Sources(const fs::path& game) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().extension() == ".gks") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string StringFromWords(const std::vector<int32_t>& regs, int32_t reg) {
  std::string s;
  for (size_t i = static_cast<size_t>(reg) * 4; i < regs.size() * 4; ++i) {
    char b = static_cast<char>((static_cast<uint32_t>(regs[i / 4]) >> (8 * (i % 4))) & 0xFF);
    if (b == 0) break;
    s.push_back(b);
  }
  return s;
}

fs::path GamesDir() { return fs::path(KV_FLOW_GAMES_DIR); }

std::vector<std::string> GameNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(GamesDir()))
    if (e.is_directory() && fs::exists(e.path() / "expect.txt")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path ScratchFolder(const std::string& tag) {
  fs::path p = fs::temp_directory_path() / ("kv_flow_" + tag);
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p / "ScrBin", ec);
  return p;
}

// ---- in-process run ---------------------------------------------------------

std::vector<std::string> g_log;
void CaptureLog(const char* message) { g_log.push_back(message); }

class FlowScripts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    static bool started = false;
    if (!started) {
      platform::PlatformInit(platform::Backend::Headless);
      started = true;
    }
    platform::HeadlessReset();
    FreeAllScriptModules();
    ResetObjectServices();
    ResetProgressServices();
    ResetFlowState();
    for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
    std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
    std::memset(LocalCellsData(), 0, sizeof(int32_t) * kObjectCount * kLocalCellCount);
    OperandStackClear();
    HandlerStatus = 0;
    RunFlag = 1;
    InitEngineTables();
    RegisterFlowHandlers();
    RegisterRegisterHandlers();
    g_log.clear();
    SetDebugLogSink(CaptureLog);
  }
  void TearDown() override {
    SetDebugLogSink(nullptr);
    FreeAllScriptModules();
    for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
    ResetObjectServices();
    platform::SetProgramFolderOverride("");
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  fs::path folder_;
};

TEST_P(FlowScripts, InProcess) {
  const fs::path game = GamesDir() / GetParam();
  folder_ = ScratchFolder("inproc_" + GetParam());
  for (const fs::path& src : Sources(game)) {
    std::string text = ReadFile(src);
    g_log.clear();
    std::vector<uint8_t> image = CompileToImage(text.c_str(), text.size());
    for (const std::string& m : g_log)
      EXPECT_EQ(m.find("Error"), std::string::npos) << src.filename() << ": " << m;
    ASSERT_TRUE(test::WriteScriptImage(folder_.string(), src.stem().string(), image));
  }
  g_log.clear();
  platform::SetProgramFolderOverride(folder_.string());
  ASSERT_EQ(StartMainScript("system.gks"), 1);

  bool ended = false;
  int done = 0;
  for (const Stage& stage : ParseExpect(game / "expect.txt")) {
    for (; done < stage.frames; ++done) {
      if (ended) continue;
      // The virtual clock moves one logic frame per turn.
      platform::HeadlessAdvanceClock(FramePeriod);
      if (RunScriptThreads()) ended = true;
    }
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
          for (const auto& b : boxes) seen |= b.text == c.text;
          EXPECT_TRUE(seen) << "no box \"" << c.text << "\" among " << boxes.size();
          break;
        }
        case Check::kNoBox:
          EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes, first: " << boxes[0].text;
          break;
        case Check::kEnded: EXPECT_TRUE(ended); break;
        case Check::kRunning: EXPECT_FALSE(ended); break;
      }
    }
  }
}

// ---- through the tools -----------------------------------------------------------

fs::path Tool(const char* name) {
  const char* build = std::getenv("KV_BUILD_DIR");
  return build ? fs::path(build) / "tools" / name : fs::path();
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

TEST_P(FlowScripts, ThroughTools) {
  fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  if (!fs::exists(compile) || !fs::exists(headless))
    GTEST_SKIP() << "kelvarin-compile or kelvarin-headless is not built";
  const fs::path game = GamesDir() / GetParam();
  folder_ = ScratchFolder("tools_" + GetParam());
  for (const fs::path& src : Sources(game)) {
    std::string cmd = Quote(compile) + " --root " + Quote(folder_) + " " + Quote(src);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  for (const Stage& stage : ParseExpect(game / "expect.txt")) {
    SCOPED_TRACE("after " + std::to_string(stage.frames) + " frames");
    fs::path regs = folder_ / "registers.txt", err = folder_ / "stderr.txt";
    std::error_code ec;
    fs::remove(regs, ec);
    std::string cmd = Quote(headless) + " --frames " + std::to_string(stage.frames) +
                      " --registers " + Quote(regs) + " " + Quote(folder_) + " 2> " + Quote(err) +
                      " > /dev/null";
    int rc = std::system(cmd.c_str());
    (void)rc;  // the exit status depends on how the run ended; the checks below decide
    std::vector<int32_t> words;
    {
      std::ifstream in(regs);
      long long v;
      while (in >> v) words.push_back(static_cast<int32_t>(v));
    }
    ASSERT_EQ(words.size(), static_cast<size_t>(kRegisterCount)) << cmd;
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
}

INSTANTIATE_TEST_SUITE_P(Games, FlowScripts, ::testing::ValuesIn(GameNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kv
