// Display objects, object scripts, cells, the compositor and the run
// state played as games: every folder in games/ holds a script source
// (system.gks, UTF-8) and an expect.txt. The game is compiled with
// kelvarin-compile, run with kelvarin-headless in a scratch game folder,
// and judged on its exit status, its registers and its screenshot (the
// presented screen).
//
// expect.txt lines ('#' starts a comment):
//   frames N            run length in logic frames (default 70)
//   input TEXT          a line of the --input file
//   exit N              the expected exit status (default 0)
//   r REG VALUE         register REG holds VALUE (decimal, or 0x-hex taken as 32 bits)
//   px X Y 0xRRGGBB     the screenshot's pixel at (X, Y)
//   skip REASON         a known fault: the case is reported as skipped
//
// KV_ACCEPT_COMPILE and KV_ACCEPT_HEADLESS, when set, name other builds of
// the two tools to play the games with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const fs::path kHere = fs::path(KV_SOURCE_DIR) / "tests" / "acceptance" / "objects";

struct Expect {
  int frames = 70;
  int exit_status = 0;
  std::vector<std::string> input;
  struct Reg {
    int reg;
    int32_t value;
    int line;
  };
  std::vector<Reg> regs;
  struct Px {
    int x, y;
    uint32_t rgb;
    int line;
  };
  std::vector<Px> pixels;
  std::string skip;
};

int32_t ParseValue(const std::string& s) {
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(s.substr(2), nullptr, 16)));
  return static_cast<int32_t>(std::stol(s));
}

Expect ReadExpect(const fs::path& file) {
  Expect e;
  kv::test::ForEachExpectLine(file, [&](int n, const std::string& word, std::istringstream& ls) {
    const std::string rest = kv::test::Rest(ls);
    std::istringstream rs(rest);
    if (word == "frames") {
      rs >> e.frames;
    } else if (word == "exit") {
      rs >> e.exit_status;
    } else if (word == "input") {
      e.input.push_back(rest);
    } else if (word == "r") {
      std::string reg, value;
      rs >> reg >> value;
      e.regs.push_back({std::stoi(reg), ParseValue(value), n});
    } else if (word == "px") {
      std::string x, y, v;
      rs >> x >> y >> v;
      e.pixels.push_back({std::stoi(x), std::stoi(y), static_cast<uint32_t>(ParseValue(v)), n});
    } else if (word == "skip") {
      e.skip = rest;
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown line " << word;
    }
  });
  return e;
}

fs::path Tool(const char* name, const char* override_env) {
  if (const char* o = std::getenv(override_env)) return o;
  return fs::path(KV_BUILD_DIR) / "tools" / name;
}

using Outcome = kv::test::GameOutcome;

// Compiles the sources of `game` into a fresh scratch folder and runs it.
Outcome Play(const std::string& tag, const fs::path& game, int frames, const std::vector<std::string>& input) {
  const fs::path folder = kv::test::ScratchFolder("kv_accept_objects_" + tag);
  std::error_code ec;
  fs::create_directories(folder / "ScrBin", ec);
  // Sources live outside the game folder, where the engine would take
  // them for compiled scripts.
  const fs::path src = kv::test::ScratchFolder("kv_accept_objects_" + tag + "_src");
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().extension() == ".gks") sources.push_back(e.path());
    // Data folders (Graph/, Dat/ ...) go into the game folder as they are.
    if (e.is_directory()) fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive, ec);
  }
  return kv::test::CompileAndPlay(Tool("kelvarin-compile", "KV_ACCEPT_COMPILE"),
                                  Tool("kelvarin-headless", "KV_ACCEPT_HEADLESS"), folder, src, sources, frames,
                                  input);
}

class ObjectGames : public ::testing::TestWithParam<std::string> {};

TEST_P(ObjectGames, Plays) {
  const fs::path game = kHere / "games" / GetParam();
  const Expect e = ReadExpect(game / "expect.txt");
  if (!e.skip.empty()) GTEST_SKIP() << e.skip;
  const Outcome o = Play(GetParam(), game, e.frames, e.input);
  ASSERT_TRUE(o.ran) << "compile failed:\n" << o.log;
  EXPECT_EQ(o.status, e.exit_status) << o.log;
  ASSERT_EQ(o.regs.size(), 5000u) << o.log;
  for (const Expect::Reg& r : e.regs)
    EXPECT_EQ(o.regs[r.reg], r.value)
        << "expect.txt:" << r.line << ": register " << r.reg << std::hex << " (0x"
        << static_cast<uint32_t>(o.regs[r.reg]) << " vs 0x" << static_cast<uint32_t>(r.value) << ")";
  if (!e.pixels.empty()) {
    ASSERT_EQ(o.screen.size(), 800u * 600u) << "no screenshot";
    for (const Expect::Px& p : e.pixels)
      EXPECT_EQ(o.screen[static_cast<size_t>(p.y) * 800 + p.x], p.rgb)
          << "expect.txt:" << p.line << ": pixel (" << p.x << ", " << p.y << ")" << std::hex;
  }
}

INSTANTIATE_TEST_SUITE_P(Games, ObjectGames, ::testing::ValuesIn(kv::test::GameNames(kHere / "games")),
                         [](const auto& info) { return info.param; });

}  // namespace
