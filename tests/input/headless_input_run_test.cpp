// End to end: kelvarin-headless --input drives a small game that waits for
// Enter and then for a left click, leaving what it saw in its registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/keyword_table.h"
#include "support/script_assembler.h"
#include "support/tool_runner.h"

namespace kv::inputtest {
namespace {

namespace fs = std::filesystem;

// Outside ctest: the build folder this test binary sits in.
fs::path Tool() {
  std::error_code ec;
  // Drops the binary's name and two folders above it. Passing ec makes a failed read give an empty
  // path instead of throwing.
  const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
  return test::ToolPath("kelvarin-headless", build.string());
}

// @320 = 1 once Enter (action 27) was pressed, then @321 = 1 once the left
// button (action 16) was; then the program ends. @330 = 5 and @331 = 0 show
// that the input and flow handlers are plugged into the engine at all.
std::vector<uint8_t> KeyAndClickGame() {
  test::ScriptAssembler a;
  a.Label("main");
  // Sets the 5 that the next command reads back into register 330.
  a.Int(0).Int(5).Int(0).Command("KeyStsSet", 3);
  a.Int(0).Int(330).Command("KeyStsGet", 2);
  // If the jump works, the assignment after it is skipped and register 331 stays 0; if it does
  // nothing, the register becomes 1.
  a.Str("probed").Command("Jump", 1);
  a.Reg(331).Int(1).Kw(kKwAssign, 1).End();
  a.Label("probed");
  a.Reg(320).Int(0).Kw(kKwAssign, 1).End();
  a.Reg(321).Int(0).Kw(kKwAssign, 1).End();
  a.Label("wait_key");
  // Bit 27 of the mask stands for action 27. When the jump is not taken, the script waits and
  // comes back to test again, until the key arrives or the run is out of frames.
  a.Int(1 << 27).Int(0).Str("got_key").Command("KeyJump", 3);
  a.Int(1).Command("Wait", 1);
  a.Str("wait_key").Command("Jump", 1);
  a.Label("got_key");
  a.Reg(320).Int(1).Kw(kKwAssign, 1).End();
  a.Label("wait_click");
  // This loop is reached only through got_key, so a click that comes before Enter leaves both
  // registers 0.
  a.Int(1 << 16).Int(0).Str("got_click").Command("KeyJump", 3);
  a.Int(1).Command("Wait", 1);
  a.Str("wait_click").Command("Jump", 1);
  a.Label("got_click");
  a.Reg(321).Int(1).Kw(kKwAssign, 1).End();
  a.Reg(10).Int(1).Kw(kKwAssign, 1).End();
  a.Int(1).Command("Wait", 1);
  return a.Build();
}

TEST(HeadlessInputRun, GameReactsToAKeyAndAClick) {
  const fs::path tool = Tool();
  if (!fs::exists(tool)) GTEST_SKIP() << "kelvarin-headless not built";
  std::error_code ec;
  const fs::path game = test::ScratchFolder("kv_input_headless_run");
  // Clears what an interrupted run may have left behind.
  fs::remove_all(game, ec);
  fs::create_directories(game, ec);
  ASSERT_TRUE(test::WriteScriptImage(game.string(), "system", KeyAndClickGame()));

  struct Case {
    const char* what;
    // Each line starts with the frame at which its event happens. Most rows start at 80 to be past
    // the first 63 frames. After the window is active again at 72, a key at 90 is 18 frames later
    // and too early, while one at 140 is 68 frames later and is seen.
    const char* input;
    int key_seen, click_seen;
  } cases[] = {
      {"no input", "", 0, 0},
      {"Enter, then a click", "80 key 0x1C down\n82 key 0x1C up\n100 button left down\n"
                              "101 button left up\n", 1, 1},
      {"a click alone is not Enter", "80 button left down\n81 button left up\n", 0, 0},
      {"keys in the first 63 frames are not seen", "10 key 0x1C down\n12 key 0x1C up\n", 0, 0},
      {"nor right after the window is active again",
       "70 activate 0\n72 activate 1\n90 key 0x1C down\n92 key 0x1C up\n", 0, 0},
      {"but later they are", "70 activate 0\n72 activate 1\n140 key 0x1C down\n142 key 0x1C up\n"
                             "150 move 10 10\n160 button left down\n161 button left up\n", 1, 1},
      {"a click with the pointer off the screen is not seen",
       "80 key 0x1C down\n82 key 0x1C up\n90 move 900 10\n100 button left down\n"
       "101 button left up\n", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = game / "input.txt";
    const fs::path regs = game / "registers.txt";
    // Without this, a run that writes nothing would be judged by the registers of the case before
    // it.
    fs::remove(regs, ec);
    {
      // The inner scope closes the file, so its text is on disk before the tool opens it.
      std::ofstream f(input);
      f << c.input;
    }
    // The status does not matter here; the registers tell what the game saw.
    test::RunTool({tool.string(), "--frames", "300", "--input", input.string(), "--registers", regs.string(),
                   game.string()},
                  test::RunOptions{});
    std::ifstream in(regs);
    ASSERT_TRUE(in) << "no register file written";
    std::vector<long> values;
    for (long v; in >> v;) values.push_back(v);
    // The file holds one number per register, so the position is the register number. This must
    // stop the test on failure, because the lines below index up to 330 and beyond.
    ASSERT_EQ(values.size(), 5000u);
    // Several rows expect 0 and 0, which a game whose commands do nothing would also give. These
    // two checks rule that out first.
    ASSERT_EQ(values[330], 5) << "the input handlers are not plugged into the engine";
    ASSERT_EQ(values[331], 0) << "the flow handlers are not plugged into the engine";
    EXPECT_EQ(values[320], c.key_seen);
    EXPECT_EQ(values[321], c.click_seen);
  }
  fs::remove_all(game, ec);
}

TEST(HeadlessInputRun, BadInputFileIsRefusedBeforeTheRun) {
  const fs::path tool = Tool();
  if (!fs::exists(tool)) GTEST_SKIP() << "kelvarin-headless not built";
  std::error_code ec;
  const fs::path game = test::ScratchFolder("kv_input_headless_bad");
  fs::remove_all(game, ec);
  fs::create_directories(game, ec);
  const fs::path input = game / "input.txt";
  {
    std::ofstream f(input);
    // The line has the same form as the good ones above, so only the key code 999 can be the
    // reason to refuse it.
    f << "0 key 999 down\n";
  }
  // Here the exit status is the result under test, unlike in the runs above.
  EXPECT_NE(test::RunTool({tool.string(), "--frames", "5", "--input", input.string(), game.string()},
                          test::RunOptions{}),
            0);
  fs::remove_all(game, ec);
}

}  // namespace
}  // namespace kv::inputtest
