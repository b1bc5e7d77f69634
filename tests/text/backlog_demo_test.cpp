// End to end: kelvarin-headless --input on the demo game. The pointer over
// the message window's "log" button lights it (register 94); a click opens
// the backlog screen with the earlier lines, the wheel scrolls it
// (registers 180-183), a right click closes it, and "auto" switches its
// second look (register 97).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace kv::texttest {
namespace {

namespace fs = std::filesystem;

struct DemoRun {
  std::vector<int32_t> regs;
  std::vector<uint32_t> screen;
};

fs::path BuildDir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
}

DemoRun Play(int frames, const std::string& input) {
  DemoRun out;
  const fs::path tool = test::ToolPath("kelvarin-headless", BuildDir().string());
  const fs::path game = tool.parent_path().parent_path() / "demo" / "game";
  const fs::path dir = test::ScratchFolder("backlog_demo_" + std::to_string(frames));
  {
    std::ofstream(dir / "input.txt") << input;
  }
  const int status = test::RunTool({tool.string(), "--frames", std::to_string(frames), "--input",
                                    (dir / "input.txt").string(), "--registers", (dir / "regs.txt").string(),
                                    "--screenshot", (dir / "shot.png").string(), game.string()},
                                   dir / "out.txt", {});
  EXPECT_EQ(status, 0) << test::ReadFile(dir / "out.txt");
  out.regs = test::ReadRegisters(dir / "regs.txt");
  test::ReadScreenshot(dir / "shot.png", &out.screen);
  fs::remove_all(dir);
  return out;
}

// Light text pixels in band `line` (0-2) of the backlog panel.
int Ink(const DemoRun& r, int line) {
  int n = 0;
  for (int y = 170 + 60 * line; y < 200 + 60 * line; ++y)
    for (int x = 148; x < 596; ++x) {  // left of the title menu (screens.gks)
      const uint32_t p = r.screen[static_cast<size_t>(y) * 800 + x];
      if (((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200) ++n;
    }
  return n;
}

// The second message page is turned at frame 300 and ended at 420; the
// buttons sit at (600, 548) and (680, 548).
const std::string kToButtons =
    "300 button left down\n302 button left up\n420 button left down\n422 button left up\n500 move 630 560\n";
const std::string kOpenLog = kToButtons + "520 button left down\n522 button left up\n";

TEST(BacklogDemo, ButtonsAndTheBacklogScreen) {
  const DemoRun hover = Play(520, kToButtons);
  ASSERT_EQ(hover.regs.size(), 5000u);
  EXPECT_EQ(hover.regs[90], 3);
  EXPECT_EQ(hover.regs[94], 1);  // "log" under the pointer
  const DemoRun away = Play(520, kToButtons + "510 move 300 300\n");
  EXPECT_EQ(away.regs[94], 0);
  EXPECT_EQ(away.regs[95], 0);

  const DemoRun open = Play(540, kOpenLog);
  ASSERT_EQ(open.screen.size(), 800u * 600u);
  EXPECT_EQ(open.regs[180], 2);
  EXPECT_EQ(open.regs[181], 1);  // the latest three lines
  EXPECT_EQ(open.regs[182], 1);
  EXPECT_EQ(open.regs[183], 3);
  EXPECT_EQ(open.regs[230] & 3, 3);  // laid out and shown
  for (int line = 0; line < 3; ++line) EXPECT_GT(Ink(open, line), 100) << line;

  const DemoRun scrolled = Play(560, kOpenLog + "540 wheel 1\n");
  EXPECT_EQ(scrolled.regs[181], 0);
  EXPECT_EQ(scrolled.regs[182], 0);
  EXPECT_EQ(scrolled.regs[183], 2);
  EXPECT_NE(Ink(scrolled, 0), Ink(open, 0));  // another line at the top
  EXPECT_EQ(Ink(scrolled, 1), Ink(open, 0));  // the old top one line down
  const DemoRun at_top = Play(580, kOpenLog + "540 wheel 1\n560 wheel 1\n");
  EXPECT_EQ(at_top.regs[181], 0);  // no position above the first

  const DemoRun closed = Play(600, kOpenLog + "540 wheel 1\n560 button right down\n562 button right up\n");
  EXPECT_EQ(closed.regs[230] & 3, 0);
  EXPECT_EQ(Ink(closed, 0), 0);
  EXPECT_EQ(closed.screen[200 * 800 + 200], hover.screen[200 * 800 + 200]);

  const DemoRun automatic = Play(600, kToButtons + "560 move 700 560\n570 button left down\n572 button left up\n");
  EXPECT_EQ(automatic.regs[97], 2);
  EXPECT_EQ(automatic.regs[94], 2);
  EXPECT_EQ(automatic.regs[230] & 3, 0);  // the backlog stayed closed
}

}  // namespace
}  // namespace kv::texttest
