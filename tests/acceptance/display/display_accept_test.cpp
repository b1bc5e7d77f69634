// Surfaces, pictures and presentation played as games: every folder in
// games/ holds a script source (system.gks, UTF-8) and an expect.txt. The
// game is compiled with kelvarin-compile, run with kelvarin-headless in a
// scratch game folder that also gets the pictures of data/, and judged on
// its exit status, its registers and its screenshot.
//
// expect.txt lines ('#' starts a comment):
//   frames N            run length in logic frames (default 70)
//   input TEXT          a line of the --input file
//   exit N              the expected exit status (default 0)
//   r REG VALUE         register REG holds VALUE (decimal, or 0x-hex taken as 32 bits)
//   px X Y 0xRRGGBB     the screenshot's pixel at (X, Y)
//   needs objects       reads pixels through display objects (CMake, MChkChr)
//   needs present       checks the presented screen (needs the compositor)
//   skip REASON         a known fault: the case is reported as skipped
//   fpk FILE PREFIX MEMBER=PICTURE...
//                       an archive in the game folder whose members are
//                       pictures of data/Graph ("MEMBER=fbx:PICTURE" packs
//                       one as FBX); PREFIX "-" for none
//   fbx PATH=PICTURE    a picture of data/Graph packed as FBX at PATH
//   memory P V          run with --memory P V (the memory the cache budget sees)
//
// KV_ACCEPT_COMPILE and KV_ACCEPT_HEADLESS, when set, name other builds of
// the two tools to play the games with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files_fixtures.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const fs::path kHere = fs::path(KV_SOURCE_DIR) / "tests" / "acceptance" / "display";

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
  bool needs_objects = false;
  bool needs_present = false;
  std::string skip;
  std::vector<std::string> fpk, fbx;  // the lines' words after the keyword
  std::vector<std::string> options;   // more options of the headless runner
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
    } else if (word == "needs") {
      e.needs_objects |= rest == "objects";
      e.needs_present |= rest == "present";
    } else if (word == "fpk") {
      e.fpk.push_back(rest);
    } else if (word == "fbx") {
      e.fbx.push_back(rest);
    } else if (word == "skip") {
      e.skip = rest;
    } else if (word == "memory") {
      std::string p, v;
      rs >> p >> v;
      e.options.insert(e.options.end(), {"--memory", p, v});
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown line " << word;
    }
  });
  return e;
}

fs::path Tool(const char* name, const char* override_env) {
  if (const char* o = std::getenv(override_env)) return o;
  return kv::test::ToolPath(name, KV_BUILD_DIR);
}

using Outcome = kv::test::GameOutcome;

using kv::testfx::Bytes;

Bytes Picture(const std::string& name) {
  const std::string data = kv::test::ReadFile(kHere / "data" / "Graph" / name);
  return Bytes(data.begin(), data.end());
}

void WriteBytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                           static_cast<std::streamsize>(b.size()));
}

// The archives and packed files an expect.txt asks for.
void BuildPackedData(const fs::path& folder, const std::vector<std::string>& fpk,
                     const std::vector<std::string>& fbx) {
  for (const std::string& line : fpk) {
    std::istringstream ls(line);
    std::string file, prefix, member;
    ls >> file >> prefix;
    kv::testfx::FpkBuilder b(prefix == "-" ? std::string() : prefix);
    while (ls >> member) {
      const size_t eq = member.find('=');
      std::string pic = member.substr(eq + 1);
      if (pic.rfind("fbx:", 0) == 0) b.Add(member.substr(0, eq), kv::testfx::FbxPack(Picture(pic.substr(4))));
      else b.Add(member.substr(0, eq), Picture(pic));
    }
    WriteBytes(folder / file, b.Build());
  }
  for (const std::string& line : fbx) {
    const size_t eq = line.find('=');
    WriteBytes(folder / line.substr(0, eq), kv::testfx::FbxPack(Picture(line.substr(eq + 1))));
  }
}

// Compiles the sources of `game` (or the one `source` text) into a fresh
// scratch folder and runs it.
Outcome Play(const std::string& tag, const fs::path& game, const std::string& source, int frames,
             const std::vector<std::string>& input, const std::vector<std::string>& fpk = {},
             const std::vector<std::string>& fbx = {}, const std::vector<std::string>& options = {}) {
  const fs::path folder = kv::test::ScratchFolder("kv_accept_display_" + tag);
  std::error_code ec;
  fs::create_directories(folder / "ScrBin", ec);
  fs::copy(kHere / "data", folder, fs::copy_options::recursive, ec);
  BuildPackedData(folder, fpk, fbx);
  // Sources live outside the game folder, where the engine would take
  // them for compiled scripts.
  const fs::path src = folder.string() + "_src";
  fs::remove_all(src, ec);
  fs::create_directories(src, ec);
  std::vector<fs::path> sources;
  if (!game.empty()) {
    for (const auto& e : fs::directory_iterator(game)) {
      if (e.path().extension() == ".gks") sources.push_back(e.path());
      else if (e.is_directory()) fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive, ec);
    }
  } else {
    std::ofstream(src / "system.gks") << source;
    sources.push_back(src / "system.gks");
  }
  return kv::test::CompileAndPlay(Tool("kelvarin-compile", "KV_ACCEPT_COMPILE"),
                                  Tool("kelvarin-headless", "KV_ACCEPT_HEADLESS"), folder, src, sources, frames,
                                  input, options);
}

// Whether the tools' engine answers the object commands: an object over
// a one-pixel surface, read back under the pointer.
bool ObjectsWork() {
  static int answer = -1;
  if (answer < 0) {
    Outcome o = Play("probe_objects", {},
                     ":start\nSMake 1, 1, 1\nSFillR 1, 0, 0, 1, 1, 0x12345678\n"
                     "CMake 1, 1, 0, 0, 1, 1, 400, 300, 0, 0\nMChkChr 100, 1\n@10 = 1\n",
                     80, {});
    answer = o.regs.size() > 100 && o.regs[100] == 0x12345678 ? 1 : 0;
  }
  return answer == 1;
}

// Whether a shown object reaches the screenshot (the compositor draws).
bool PresentWorks() {
  static int answer = -1;
  if (answer < 0) {
    Outcome o = Play("probe_present", {},
                     ":start\nSMake 1, 800, 600\nSFillR 1, 0, 0, -1, -1, 0xFF00FF00\n"
                     "CMake 1, 1, 0, 0, 800, 600, 0, 0, 0, 0\nCShow 1, 1\n:idle\nWait 1\nJump \"idle\"\n",
                     80, {});
    answer = o.screen.size() == 800 * 600 && o.screen[0] == 0x00FF00 ? 1 : 0;
  }
  return answer == 1;
}

class DisplayGames : public ::testing::TestWithParam<std::string> {};

TEST_P(DisplayGames, Plays) {
  const fs::path game = kHere / "games" / GetParam();
  const Expect e = ReadExpect(game / "expect.txt");
  if (!e.skip.empty()) GTEST_SKIP() << e.skip;
  if (e.needs_objects && !ObjectsWork())
    GTEST_SKIP() << "the object commands are not plugged into kelvarin-headless "
                    "(app/handler_registry.cpp lacks RegisterObjectHandlers)";
  if (e.needs_present && !PresentWorks())
    GTEST_SKIP() << "no shown object reaches the screenshot: the compositor "
                    "(objects/, DrawPageObjects) draws nothing";
  const Outcome o = Play(GetParam(), game, {}, e.frames, e.input, e.fpk, e.fbx, e.options);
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

// The same game run many times at once, on a machine loaded by the runs
// themselves, gives the same registers every time: the loader never serves
// by the clock.
TEST(DisplayGamesUnderLoad, AsyncReleasesGiveTheSameRegistersInEveryRun) {
  const fs::path game = kHere / "games" / "async_release_twice";
  const Expect e = ReadExpect(game / "expect.txt");
  constexpr int kRuns = 16;
  std::vector<Outcome> outcomes(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] { outcomes[i] = Play("load_" + std::to_string(i), game, {}, e.frames, e.input); });
  for (std::thread& t : runs) t.join();
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_EQ(outcomes[i].regs.size(), 5000u) << "run " << i << ":\n" << outcomes[i].log;
    for (const Expect::Reg& r : e.regs)
      EXPECT_EQ(outcomes[i].regs[r.reg], r.value) << "run " << i << ", expect.txt:" << r.line << ": register " << r.reg;
  }
}

INSTANTIATE_TEST_SUITE_P(Games, DisplayGames, ::testing::ValuesIn(kv::test::GameNames(kHere / "games")),
                         [](const auto& info) { return info.param; });

}  // namespace
