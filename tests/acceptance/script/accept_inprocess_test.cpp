// Games whose keywords kelvarin-headless does not serve yet (expect.txt
// holds "inprocess HANDLERS"), run in this process with those handlers
// plugged in, so that what the script engine does with them is checked
// already. Only the "r" and "s" expectations of the last stage are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow/flow_fixture.h"
#include "objects/objects.h"
#include "script/script.h"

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

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InProcessGames : public flowtest::FlowEngineTest,
                       public ::testing::WithParamInterface<std::string> {};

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
  ASSERT_EQ(Start("system.gks"), 1);
  // Register 10 set to 1 quits at the next frame, as in the engine.
  for (long long i = 0; i < frames && !ended() && RegGetInt(10) != 1; ++i) Frames(1);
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
