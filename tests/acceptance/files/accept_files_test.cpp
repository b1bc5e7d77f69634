// Files and archives as a game sees them: every folder in games/ is a small
// game. Its UTF-8 sources (*.gks) are compiled with kelvarin-compile into
// images kept outside the game folder; layout.txt says where those images
// and other data go (loose files, FPK archives beside the program, nested
// archives, FBX packing, scrambled members); kelvarin-headless runs the
// game and expect.txt says what the registers, the message boxes and the
// exit status look like.
//
// layout.txt, one item a line ('#' starts a comment line):
//   archive NAME [PREFIX|-] [unsorted]   an FPK file NAME in the game folder
//   nested NAME [PREFIX|-]               a nested archive member of the one open
//   end                                  closes the innermost open archive
//   member NAME DATA [fbx] [scrambled|flagged]   a member of the archive
//                                        open (flagged: marked scrambled,
//                                        stored as it stands)
//   file PATH DATA [fbx]                 a loose file (PATH with '/', UTF-8)
//   folder PATH                          an empty folder
//   patch PATH OFFSET HEX                overwrites bytes of a written file
// Member names and prefixes are UTF-8 in the file and cp932 in the
// archive. DATA: script:NAME (the compiled NAME.gks), bmp:WxH (a 24-bit
// BMP), words:1,-2,0x30 (little-endian 32-bit words), hex:0A0B,
// text:abc, noise:N (N bytes that do not repeat), empty. fbx packs the data first; scrambled stores it
// scrambled under the engine's key. Without layout.txt every script goes
// to ScrBin/NAME.gkx.
//
// expect.txt:
//   frames N         a run of N logic frames (each stage runs the game anew)
//   r REG VALUE      register REG (VALUE decimal or 0x-hex, taken as 32 bits)
//   s REG TEXT       the bytes held from register REG up to a NUL
//   bytes REG DATA   the registers from REG hold the bytes of DATA
//   garbled REG DATA the registers from REG hold what descrambling DATA
//                    under the engine's key gives (the whole of it when
//                    its trailer does not check)
//   box N TEXT       N message boxes printed with TEXT in them
//   nobox            no message box printed
//   exit CODE        the exit status
//   deep             the game folder lies deeper than 260 bytes of path
//   skip REASON      the case shows a known fault: reported as skipped
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"
#include "support/tool_runner.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kv {
namespace {

using testfx::Bytes;
using test::GameNames;
using test::Number;
using test::ReadRegisters;
using test::ScratchFolder;
using test::StringFromWords;

constexpr int kRegisters = 5000;

fs::path GamesDir() { return fs::path(KV_SOURCE_DIR) / "tests/acceptance/files/games"; }

fs::path Tool(const char* name) { return test::ToolPath(name, KV_BUILD_DIR); }

void WriteBytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs a tool with an argument list (no shell), in the folder `cwd` when
// one is given; stdout is dropped and stderr goes to `err`. Returns the
// exit status, or -1.
int RunTool(const std::vector<std::string>& args, const fs::path& err, const fs::path& cwd = {}) {
  test::RunOptions o;
  o.err = err;
  o.cwd = cwd;
  return test::RunTool(args, o);
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream ls(line);
  std::vector<std::string> out;
  std::string w;
  while (ls >> w) out.push_back(w);
  return out;
}

// The rest of a line after its first `n` words.
std::string RestAfter(const std::string& line, int n) {
  size_t p = 0;
  for (int i = 0; i < n; ++i) {
    p = line.find_first_not_of(" \t", p);
    p = line.find_first_of(" \t", p);
    if (p == std::string::npos) return std::string();
  }
  p = line.find_first_not_of(" \t", p);
  return p == std::string::npos ? std::string() : line.substr(p);
}

Bytes Hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// ---- the game folder ----------------------------------------------------------

// The bytes a DATA word of layout.txt stands for; false for a bad word.
bool ParseData(const std::string& desc, const std::map<std::string, Bytes>& scripts, Bytes* out) {
  const size_t colon = desc.find(':');
  const std::string kind = desc.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : desc.substr(colon + 1);
  if (kind == "empty") {
    out->clear();
  } else if (kind == "script") {
    auto it = scripts.find(arg);
    if (it == scripts.end()) return false;
    *out = it->second;
  } else if (kind == "bmp") {
    const size_t x = arg.find('x');
    if (x == std::string::npos) return false;
    const int width = std::stoi(arg.substr(0, x)), height = std::stoi(arg.substr(x + 1));
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
      Bytes row;
      for (int i = 0; i < width; ++i) row.insert(row.end(), {0x20, 0x40, 0x80});
      rows.push_back(row);
    }
    *out = testimg::EncodeBmp(width, height, 24, rows);
  } else if (kind == "words") {
    out->clear();
    std::stringstream ss(arg);
    std::string item;
    while (std::getline(ss, item, ',')) {
      const uint32_t v = static_cast<uint32_t>(Number(item));
      for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
  } else if (kind == "hex") {
    *out = Hex(arg);
  } else if (kind == "noise") {
    out->clear();
    uint32_t x = 12345;
    for (int64_t i = Number(arg); i > 0; --i) {
      x = x * 1103515245u + 12345u;
      out->push_back(static_cast<uint8_t>(x >> 23));
    }
  } else if (kind == "text") {
    *out = testfx::ToBytes(platform::Utf8ToCp932(arg));
  } else {
    return false;
  }
  return true;
}


class GameBuilder {
 public:
  GameBuilder(fs::path folder, std::map<std::string, Bytes> scripts)
      : folder_(std::move(folder)), scripts_(std::move(scripts)) {}

  // Lays out the game; false (with a failure added) on a bad layout line.
  bool Build(const fs::path& layout) {
    if (!fs::exists(layout)) {
      for (const auto& [name, image] : scripts_) WriteBytes(folder_ / "ScrBin" / (name + ".gkx"), image);
      return true;
    }
    std::ifstream in(layout);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      const std::vector<std::string> w = Words(line);
      if (w.empty() || w[0][0] == '#') continue;
      if (!Item(w)) {
        ADD_FAILURE() << layout << ":" << n << ": bad layout line: " << line;
        return false;
      }
    }
    if (!open_.empty()) {
      ADD_FAILURE() << layout << ": archive left open";
      return false;
    }
    return true;
  }

 private:
  struct Open {
    std::string name;  // file name (archive) or member name (nested), cp932
    std::unique_ptr<testfx::FpkBuilder> fpk;
  };

  static std::string Prefix(const std::vector<std::string>& w, size_t i) {
    if (w.size() <= i || w[i] == "-") return std::string();
    return platform::Utf8ToCp932(w[i]);
  }

  bool Data(const std::string& desc, Bytes* out) const { return ParseData(desc, scripts_, out); }

  static bool Has(const std::vector<std::string>& w, size_t from, const char* word) {
    return std::find(w.begin() + static_cast<std::ptrdiff_t>(std::min(from, w.size())), w.end(),
                     word) != w.end();
  }

  bool Item(const std::vector<std::string>& w) {
    const std::string& what = w[0];
    if (what == "archive" || what == "nested") {
      if (w.size() < 2 || (what == "nested") == open_.empty()) return false;
      Open o;
      o.name = what == "archive" ? w[1] : platform::Utf8ToCp932(w[1]);
      o.fpk = std::make_unique<testfx::FpkBuilder>(Prefix(w, 2));
      if (Has(w, 2, "unsorted")) o.fpk->KeepOrder();
      open_.push_back(std::move(o));
      return true;
    }
    if (what == "end") {
      if (open_.empty()) return false;
      Open o = std::move(open_.back());
      open_.pop_back();
      if (open_.empty())
        WriteBytes(folder_ / o.name, o.fpk->Build());
      else
        open_.back().fpk->AddNested(o.name, *o.fpk);
      return true;
    }
    if (what == "member" || what == "file") {
      Bytes data;
      if (w.size() < 3 || !Data(w[2], &data)) return false;
      if (Has(w, 3, "fbx")) data = testfx::FbxPack(data);
      if (what == "file") {
        if (Has(w, 3, "scrambled")) return false;
        WriteBytes(folder_ / w[1], data);
        return true;
      }
      if (open_.empty()) return false;
      const std::string name = platform::Utf8ToCp932(w[1]);
      if (Has(w, 3, "scrambled"))
        open_.back().fpk->AddScrambled(name, data);
      else if (Has(w, 3, "flagged"))
        open_.back().fpk->Add(name, data, 1);
      else
        open_.back().fpk->Add(name, data);
      return true;
    }
    if (what == "folder") {
      if (w.size() < 2) return false;
      fs::create_directories(folder_ / w[1]);
      return true;
    }
    if (what == "patch") {
      if (w.size() < 4) return false;
      const fs::path p = folder_ / w[1];
      std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
      if (!f) return false;
      const Bytes bytes = Hex(w[3]);
      f.seekp(static_cast<std::streamoff>(Number(w[2])));
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return static_cast<bool>(f);
    }
    return false;
  }

  fs::path folder_;
  std::map<std::string, Bytes> scripts_;
  std::vector<Open> open_;
};

// ---- expectations ---------------------------------------------------------------

struct Check {
  enum Kind { kReg, kStr, kBytes, kGarbled, kBox, kNoBox, kExit } kind;
  int32_t reg = 0;
  int64_t value = 0;
  std::string text;
  int line = 0;
};

struct Stage {
  int frames = 0;
  std::vector<Check> checks;
};

struct Expect {
  std::vector<Stage> stages;
  std::string skip;
  bool deep = false;
};

Expect ParseExpect(const fs::path& file) {
  Expect e;
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "deep") {
      e.deep = true;
      continue;
    }
    if (w[0] == "skip") {
      e.skip = RestAfter(line, 1);
      continue;
    }
    if (w[0] == "frames" && w.size() == 2) {
      Stage s;
      s.frames = static_cast<int>(Number(w[1]));
      e.stages.push_back(s);
      continue;
    }
    if (e.stages.empty()) {
      ADD_FAILURE() << file << ":" << n << ": expectation before the first frames line";
      continue;
    }
    Stage& s = e.stages.back();
    Check c;
    c.line = n;
    if (w[0] == "r" && w.size() == 3) {
      c.kind = Check::kReg;
      c.reg = static_cast<int32_t>(Number(w[1]));
      c.value = static_cast<int32_t>(static_cast<uint32_t>(Number(w[2])));
    } else if (w[0] == "s" && w.size() >= 2) {
      c.kind = Check::kStr;
      c.reg = static_cast<int32_t>(Number(w[1]));
      c.text = RestAfter(line, 2);
    } else if ((w[0] == "garbled" || w[0] == "bytes") && w.size() == 3) {
      c.kind = w[0] == "bytes" ? Check::kBytes : Check::kGarbled;
      c.reg = static_cast<int32_t>(Number(w[1]));
      c.text = w[2];
    } else if (w[0] == "box" && w.size() >= 3) {
      c.kind = Check::kBox;
      c.value = Number(w[1]);
      c.text = RestAfter(line, 2);
    } else if (w[0] == "nobox") {
      c.kind = Check::kNoBox;
    } else if (w[0] == "exit" && w.size() == 2) {
      c.kind = Check::kExit;
      c.value = Number(w[1]);
    } else {
      ADD_FAILURE() << file << ":" << n << ": unknown expectation: " << line;
      continue;
    }
    s.checks.push_back(c);
  }
  return e;
}

// Message boxes the tool printed that contain `text`.
int BoxesWith(const std::string& errors, const std::string& text) {
  int count = 0;
  std::istringstream in(errors);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("[box]", 0) == 0 && line.find(text) != std::string::npos) ++count;
  return count;
}

// ---- the cases ----------------------------------------------------------------------

class FilesGames : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The members scrambled here must read back in the engine, which sets
    // the same start-up key.
    InitDataScrambler();
    scratch_ = ScratchFolder("kv_accept_files_" + GetParam());
    fs::create_directories(scratch_ / "game");
    fs::create_directories(scratch_ / "bin");
  }
  void TearDown() override {
    if (HasFailure()) return;  // kept for a look
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  fs::path scratch_;
};

TEST_P(FilesGames, PlaysAsExpected) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  if (!fs::exists(compile) || !fs::exists(headless))
    GTEST_SKIP() << "kelvarin-compile or kelvarin-headless is not built";
  const fs::path game = GamesDir() / GetParam();
  const Expect expect = ParseExpect(game / "expect.txt");
  if (!expect.skip.empty()) GTEST_SKIP() << expect.skip;
  ASSERT_FALSE(expect.stages.empty()) << "no frames line in expect.txt";

  std::map<std::string, Bytes> scripts;
  for (const auto& e : fs::directory_iterator(game)) {
    if (e.path().extension() != ".gks") continue;
    const std::string name = e.path().stem().string();
    const fs::path out = scratch_ / "bin" / (name + ".gkx");
    const fs::path err = scratch_ / ("compile_" + name + ".txt");
    ASSERT_EQ(RunTool({compile.string(), "--utf8", "-o", out.string(), e.path().string()}, err), 0)
        << e.path() << ":\n" << test::ReadFile(err);
    const std::string image = test::ReadFile(out);
    scripts[name] = Bytes(image.begin(), image.end());
  }
  const fs::path folder = expect.deep ? scratch_ / std::string(120, 'd') / std::string(120, 'e') / "game"
                                      : scratch_ / "game";
  ASSERT_TRUE(GameBuilder(folder, scripts).Build(game / "layout.txt"));

  for (const Stage& stage : expect.stages) {
    SCOPED_TRACE("run of " + std::to_string(stage.frames) + " frames");
    const fs::path regs = scratch_ / "registers.txt", err = scratch_ / "stderr.txt";
    std::error_code ec;
    fs::remove(regs, ec);
    std::vector<std::string> args = {headless.string(), "--frames", std::to_string(stage.frames),
                                     "--registers", regs.string()};
    args.push_back(folder.string());
    const int status = RunTool(args, err);
    const std::string errors = test::ReadFile(err);
    const std::vector<int32_t> words = ReadRegisters(regs);
    for (const Check& c : stage.checks) {
      SCOPED_TRACE("expect.txt line " + std::to_string(c.line));
      switch (c.kind) {
        case Check::kReg:
          ASSERT_EQ(words.size(), static_cast<size_t>(kRegisters)) << "registers.txt\n" << errors;
          EXPECT_EQ(words[static_cast<size_t>(c.reg)], c.value) << "register " << c.reg;
          break;
        case Check::kStr:
          ASSERT_EQ(words.size(), static_cast<size_t>(kRegisters)) << "registers.txt\n" << errors;
          EXPECT_EQ(platform::Cp932ToUtf8(StringFromWords(words, c.reg)), c.text)
              << "text at " << c.reg;
          break;
        case Check::kBytes:
        case Check::kGarbled: {
          ASSERT_EQ(words.size(), static_cast<size_t>(kRegisters)) << "registers.txt\n" << errors;
          Bytes data;
          ASSERT_TRUE(ParseData(c.text, scripts, &data)) << c.text;
          ASSERT_LE(data.size() + static_cast<size_t>(c.reg) * 4, words.size() * 4) << c.text;
          if (c.kind == Check::kGarbled) {
            uint32_t size = static_cast<uint32_t>(data.size());
            DescrambleBuffer(data.data(), &size);
            data.resize(size);
          }
          Bytes held(data.size());
          std::memcpy(held.data(), &words[static_cast<size_t>(c.reg)], held.size());
          EXPECT_EQ(held, data) << "registers from " << c.reg;
          break;
        }
        case Check::kBox:
          EXPECT_EQ(BoxesWith(errors, c.text), c.value) << "boxes with \"" << c.text << "\" in:\n"
                                                        << errors;
          break;
        case Check::kNoBox:
          EXPECT_EQ(BoxesWith(errors, ""), 0) << errors;
          break;
        case Check::kExit: EXPECT_EQ(status, c.value) << errors; break;
      }
    }
  }
}

// Relative file names on the tools' command lines are relative to the
// folder the tools are started in, although the engine works in the game
// folder.
TEST(FilesTools, RelativePathsOnTheCommandLine) {
  const fs::path compile = Tool("kelvarin-compile"), headless = Tool("kelvarin-headless");
  if (!fs::exists(compile) || !fs::exists(headless))
    GTEST_SKIP() << "kelvarin-compile or kelvarin-headless is not built";
  const fs::path scratch = ScratchFolder("kv_accept_files_paths");
  std::error_code ec;
  fs::create_directories(scratch / "src");
  fs::create_directories(scratch / "game");
  { std::ofstream(scratch / "src" / "system.gks") << ":start\n@100 = 5\n@10 = 1\n"; }
  const fs::path err = scratch / "stderr.txt";
  ASSERT_EQ(RunTool({compile.string(), "--root", "game", "src/system.gks"}, err, scratch), 0)
      << test::ReadFile(err);
  EXPECT_TRUE(fs::exists(scratch / "game" / "ScrBin" / "system.gkx")) << test::ReadFile(err);
  ASSERT_EQ(RunTool({compile.string(), "-o", "copy.gkx", "src/system.gks"}, err, scratch), 0)
      << test::ReadFile(err);
  EXPECT_TRUE(fs::exists(scratch / "copy.gkx"));
  { std::ofstream(scratch / "input.txt") << "# nothing\n"; }
  const int status = RunTool({headless.string(), "--frames", "70", "--registers", "regs.txt",
                              "--screenshot", "shot.png", "--input", "input.txt", "game"},
                             err, scratch);
  EXPECT_EQ(status, 0) << test::ReadFile(err);
  EXPECT_TRUE(fs::exists(scratch / "regs.txt"));
  EXPECT_TRUE(fs::exists(scratch / "shot.png"));
  EXPECT_FALSE(fs::exists(scratch / "game" / "regs.txt"));
  if (!HasFailure()) fs::remove_all(scratch, ec);
}

INSTANTIATE_TEST_SUITE_P(Games, FilesGames, ::testing::ValuesIn(GameNames(GamesDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kv
