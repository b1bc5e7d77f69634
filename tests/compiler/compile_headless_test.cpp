// End to end: sources compiled by kelvarin-compile into a game folder and
// run by kelvarin-headless, checked through its register dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CompileAndRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("KV_BUILD_DIR");
    build_ = build && build[0] ? build : KV_TEST_BUILD_DIR;
    // Named after the process too: other runs of the suite on the machine
    // use the same test names.
    game_ = fs::temp_directory_path() /
            ("kv_compile_run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(::getpid()));
    fs::remove_all(game_);
    fs::create_directories(game_);
  }
  void TearDown() override {
    if (game_.empty()) return;
    fs::remove_all(game_);
    fs::remove_all(game_.string() + "_src");
  }

  // Compiles `source` as `name` into the game folder; true on success. The
  // source stays outside the game folder: a "system.gks" there would be
  // found (and refused) before ScrBin\system.gkx.
  bool Compile(const std::string& name, const std::string& source) {
    fs::create_directories(game_.string() + "_src");
    const fs::path path = fs::path(game_.string() + "_src") / name;
    std::ofstream(path, std::ios::binary) << source;
    std::string command = (build_ / "tools" / "kelvarin-compile").string() + " --utf8 --root " +
                          game_.string() + " " + path.string() + " 2>" + game_.string() + "_src/compile.txt";
    return std::system(command.c_str()) == 0;
  }

  // Runs the game folder for at most `frames` frames and reads the
  // register dump (empty when none was written).
  // With `input`, those lines are fed as the scripted input.
  std::vector<int32_t> Run(const fs::path& game, int frames, const std::string& input = "") {
    fs::create_directories(game_.string() + "_src");
    const fs::path dump = fs::path(game_.string() + "_src") / "registers.txt";
    fs::remove(dump);
    std::string input_option;
    if (!input.empty()) {
      const fs::path input_file = fs::path(game_.string() + "_src") / "input.txt";
      std::ofstream(input_file) << input;
      input_option = " --input " + input_file.string();
    }
    std::string command = (build_ / "tools" / "kelvarin-headless").string() + " --frames " +
                          std::to_string(frames) + input_option + " --registers " + dump.string() + " " +
                          game.string() + " >" + game_.string() + "_src/run.txt 2>&1";
    const int status = std::system(command.c_str());
    std::vector<int32_t> registers;
    std::ifstream in(dump);
    long long value = 0;
    while (in >> value) registers.push_back(static_cast<int32_t>(value));
    if (registers.empty()) {
      // Say why the run wrote nothing.
      std::ifstream log(game_.string() + "_src/run.txt");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << "no register dump (status " << status << "); the run printed:\n" << text;
    }
    return registers;
  }

  fs::path build_;
  fs::path game_;
};

TEST_F(CompileAndRun, RegistersWaitsCallsAndTheQuitRequest) {
  ASSERT_TRUE(Compile("system.gks",
                      ":main\n"
                      "@200 = (1 + 2) * 3\n"
                      "@201 = @200 - 10\n"
                      "@202 = 0\n"
                      "Call \"bump\"\n"
                      "Call \"bump\"\n"
                      "Wait 5\n"
                      "@203 = -@201 << 2\n"
                      "@10 = 1\n"
                      "Wait 1\n"
                      "@204 = 99\n"  // never reached: the program has ended
                      ":bump\n"
                      "@202 = @202 + 1\n"
                      "Return\n"));
  std::vector<int32_t> r = Run(game_, 300);
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[200], 9);
  EXPECT_EQ(r[201], -1);
  EXPECT_EQ(r[202], 2);
  EXPECT_EQ(r[203], 4);
  EXPECT_EQ(r[10], 1);
  EXPECT_EQ(r[204], 0);
}

TEST_F(CompileAndRun, ExtCallIntoASecondScript) {
  ASSERT_TRUE(Compile("system.gks",
                      ":main\n"
                      "ExtCall \"helper\", \"entry\"\n"
                      "@301 = @300 + 1\n"
                      "@10 = 1\n"
                      "Wait 1\n"));
  ASSERT_TRUE(Compile("helper.gks", ":entry\n@300 = 41\nReturn\n"));
  std::vector<int32_t> r = Run(game_, 100);
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[300], 41);
  EXPECT_EQ(r[301], 42);
}

// The demo game the build makes checks the script engine, shows two
// message pages on its second story page, asks for a name, then waits
// there for the player: an advance key ends the page, then a click ends
// the demo.
TEST_F(CompileAndRun, DemoGameRunsToItsEnd) {
  const fs::path demo = build_ / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "system.gkx"));
  // A click leads from the first message page to the second, another ends
  // it; Enter ends the name entry; then the key, and the click that ends it.
  const std::string key_and_click =
      "300 button left down\n302 button left up\n420 button left down\n422 button left up\n"
      "450 key 0x1C down\n452 key 0x1C up\n480 key 0x1C down\n482 key 0x1C up\n"
      "490 move 400 300\n500 button left down\n502 button left up\n";
  std::vector<int32_t> r = Run(demo, 2000, key_and_click);
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[110], 331);
  EXPECT_EQ(r[130], 1);  // the key was seen
  EXPECT_EQ(r[131], 1);  // then the click
  EXPECT_EQ(r[10], 1);
  EXPECT_EQ(r[170], 1);  // the cache was turned on
  EXPECT_EQ(r[171], 1);  // the second background was loaded in the background

  // Without the player it keeps waiting.
  r = Run(demo, 600);
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[110], 331);
  EXPECT_EQ(r[130], 0);
  EXPECT_EQ(r[10], 0);

  // A click also ends the waiting page (after the clicks that turned and
  // ended the message pages and Enter that ended the name entry); only the
  // next click ends the demo.
  r = Run(demo, 600,
          "300 button left down\n302 button left up\n420 button left down\n422 button left up\n"
          "450 key 0x1C down\n452 key 0x1C up\n470 move 400 300\n480 button left down\n482 button left up\n");
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[130], 1);
  EXPECT_EQ(r[131], 0);
  EXPECT_EQ(r[10], 0);
}

// The demo's name entry driven by the text and compose lines: what is
// committed lands in the box, the composition only when committed, and
// the name goes to registers 1040-1044 (cp932) when Enter ends it.
TEST_F(CompileAndRun, DemoNameEntryKeepsTheCommittedName) {
  const fs::path demo = build_ / "demo" / "game";
  struct Case {
    const char* input;
    std::string name;
  } cases[] = {
      {"410 compose 1 \xE3\x81\x91\n412 compose 2 \xE3\x81\x91\xE3\x81\x84\n414 compose 0\n"
       "416 text \xE3\x82\xB1\xE3\x82\xA4\n430 key 0x1C down\n432 key 0x1C up\n",
       "\x83\x50\x83\x43"},
      {"410 text Kay\n411 text \xE3\x81\x82\n430 key 0x1C down\n432 key 0x1C up\n", "Kay\x82\xA0"},
      {"410 text 0123456789abcdefgh\n430 key 0x1C down\n432 key 0x1C up\n", "0123456789abcdef"},  // 16 bytes
      {"410 compose 1 x\n430 key 0x1C down\n432 key 0x1C up\n", ""},  // composing: Enter goes to it
      {"430 key 0x1C down\n432 key 0x1C up\n", "\x83\x51\x83\x58\x83\x67"},  // nothing typed: "ゲスト"
  };
  for (const Case& c : cases) {
    std::vector<int32_t> r =
        Run(demo, 500, std::string("300 button left down\n302 button left up\n400 button left down\n402 button left up\n") +
                           c.input);
    ASSERT_EQ(r.size(), 5000u) << c.input;
    std::string name(reinterpret_cast<const char*>(&r[1040]), 20);
    name.resize(name.find('\0') == std::string::npos ? 20 : name.find('\0'));
    EXPECT_EQ(name, c.name) << c.input;
    EXPECT_EQ(r[250], c.name.empty() ? 0 : 0x10) << c.input;
    EXPECT_EQ(r[1045], 0) << c.input;  // nothing past register 1044
  }
}

// F2 switches between a window and full screen; the demo keeps the
// full-screen flag in register 120.
TEST_F(CompileAndRun, DemoGameSwitchesTheDisplayModeOnF2) {
  const fs::path demo = build_ / "demo" / "game";
  struct Case {
    const char* input;
    int32_t flag;
  };
  const Case cases[] = {
      {"", 0},
      {"100 key 0x3C down\n101 key 0x3C up\n", 1},
      {"100 key 0x3C down\n101 key 0x3C up\n150 key 0x3C down\n151 key 0x3C up\n", 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> r = Run(demo, 200, c.input);
    ASSERT_EQ(r.size(), 5000u) << c.input;
    EXPECT_EQ(r[120], c.flag) << c.input;
    EXPECT_EQ(r[110], 331) << c.input;  // the game ran on meanwhile
  }
}

}  // namespace
