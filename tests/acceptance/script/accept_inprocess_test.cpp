// Games whose keywords kelvarin-headless does not serve yet (expect.txt
// holds "inprocess HANDLERS"), run in this process with those handlers
// plugged in, so that what the script engine does with them is checked
// already. Only the "r" and "s" expectations of the last stage are read.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "screens/screens.h"
#include "script/compiler.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/register_commands.h"
#include "script/script.h"
#include "support/engine_fixture.h"
#include "support/script_assembler.h"
#include "support/tool_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

fs::path GamesDir() { return fs::path(KV_ACCEPT_SCRIPT_GAMES); }

std::vector<std::string> InProcessGameNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(GamesDir())) {
    std::ifstream in(e.path() / "expect.txt");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("inprocess ", 0) == 0) names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("none");
  return names;
}

using test::ReadFile;

// A fresh engine state for each game, on the headless backend, with the
// game folder (one per process, as ctest runs cases in parallel) as the
// program folder.
class InProcessGames : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    test::ResetEngine({.input = false, .app_info = true, .flow_handlers = true});
    folder_ = test::ScratchFolder("kv_accept_script_inproc_" + GetParam());
    std::error_code ec;
    fs::create_directories(folder_ / "ScrBin", ec);
    platform::SetProgramFolderOverride(folder_.string());
  }
  void TearDown() override {
    test::ReleaseEngine();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void AddScript(const std::string& name, const std::string& source) {
    std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
    ASSERT_TRUE(test::WriteScriptImage(folder_.string(), name, image));
  }
  // One logic frame; true when the run has ended.
  bool Frame() {
    platform::HeadlessAdvanceClock(FramePeriod);
    return RunScriptThreads() != 0;
  }

  fs::path folder_;
};

TEST_P(InProcessGames, Run) {
  if (GetParam() == "none") GTEST_SKIP() << "no game needs it";
  const fs::path game = GamesDir() / GetParam();
  std::ifstream in(game / "expect.txt");
  std::string line;
  long long frames = 600;
  struct Want {
    char kind;
    int reg;
    long long value;
    std::string text;
    int line;
  };
  std::vector<Want> wants;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "inprocess") {
      std::string group;
      while (ls >> group)
        if (group == "objects") RegisterObjectHandlers();
    } else if (word == "frames") {
      ls >> frames;
      wants.clear();
    } else if (word == "r") {
      Want w{'r', 0, 0, "", n};
      ls >> w.reg >> w.value;
      wants.push_back(w);
    } else if (word == "s") {
      Want w{'s', 0, 0, "", n};
      ls >> w.reg;
      std::getline(ls, w.text);
      if (!w.text.empty() && w.text[0] == ' ') w.text.erase(0, 1);
      wants.push_back(w);
    }
  }
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().extension() == ".gks") AddScript(e.path().stem().string(), ReadFile(e.path()));
  ASSERT_EQ(StartMainScript("system.gks"), 1);
  // Register 10 set to 1 quits at the next frame, as in the engine.
  for (long long i = 0; i < frames && RegGetInt(10) != 1; ++i)
    if (Frame()) break;
  for (const Want& w : wants) {
    SCOPED_TRACE("expect.txt line " + std::to_string(w.line));
    if (w.kind == 'r') {
      EXPECT_EQ(RegGetInt(w.reg), static_cast<int32_t>(w.value)) << "register " << w.reg;
    } else {
      char buf[4096];
      RegGetString(w.reg, buf, sizeof buf);
      EXPECT_EQ(std::string(buf), w.text) << "string at " << w.reg;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Games, InProcessGames, ::testing::ValuesIn(InProcessGameNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kv
