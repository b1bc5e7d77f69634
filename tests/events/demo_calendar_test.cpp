// The demo game's calendar, through kelvarin-headless: today's date,
// weekday, rokuyo and day difference in registers 140-145, and the rokuyo
// cell (先勝, red) in the upper left corner.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(DemoCalendar, HeadlessRunWritesTodayAndShowsItsRokuyo) {
  const fs::path headless = test::ToolPath("kelvarin-headless", KV_BUILD_DIR);
  const fs::path game = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(game / "ScrBin" / "calendar.gkx"));
  const fs::path work = test::ScratchFolder("kv_demo_calendar");
  const fs::path regs = work / "regs.txt", shot = work / "shot.png";
  ASSERT_EQ(test::RunTool({headless.string(), "--frames", "80", "--registers", regs.string(), "--screenshot",
                           shot.string(), game.string()},
                          work / "out.txt", work / "err.txt"),
            0)
      << test::ReadFile(work / "err.txt");
  const std::vector<int32_t> r = test::ReadRegisters(regs);
  ASSERT_EQ(r.size(), 5000u);
  const int32_t want[] = {2005, 3, 15, 2, 0, -16};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r[140 + k], want[k]) << 140 + k;
  std::vector<uint32_t> screen;
  ASSERT_TRUE(test::ReadScreenshot(shot, &screen));
  EXPECT_EQ(screen[24 * 800 + 36], 0xDC1E1Eu);  // the middle of cell 0
  EXPECT_EQ(screen[8 * 800 + 20], 0x141414u);   // its frame

  // The local time is an option of the headless tool; a bad one stops the run.
  EXPECT_EQ(test::RunTool({headless.string(), "--frames", "1", "--local-time", "2005-13-01T00:00:00", game.string()},
                          work / "out.txt", work / "err.txt"),
            2);
  EXPECT_NE(test::ReadFile(work / "err.txt").find("--local-time"), std::string::npos);
  fs::remove_all(work);
}

// The map scene after the first part: the README's input file points at
// person 8's marker and clicks it.
TEST(DemoMap, ClickedMarkerLandsInTheRegisters) {
  const fs::path headless = test::ToolPath("kelvarin-headless", KV_BUILD_DIR);
  const fs::path game = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(game / "ScrBin" / "map.gkx"));
  const fs::path work = test::ScratchFolder("kv_demo_map");
  const fs::path input = work / "map.txt", regs = work / "regs.txt", shot = work / "shot.png";
  {
    std::ofstream out(input);
    out << "300 button left down\n302 button left up\n420 button left down\n422 button left up\n"
           "450 key 0x1C down\n452 key 0x1C up\n480 key 0x1C down\n482 key 0x1C up\n"
           "500 button left down\n502 button left up\n630 move 400 240\n650 button left down\n652 button left up\n";
  }
  ASSERT_EQ(test::RunTool({headless.string(), "--input", input.string(), "--registers", regs.string(), game.string()},
                          work / "out.txt", work / "err.txt"),
            0);
  const std::vector<int32_t> r = test::ReadRegisters(regs);
  ASSERT_EQ(r.size(), 5000u);
  EXPECT_EQ(r[300], 3);       // rows of Dat/demo_pos.txt
  EXPECT_EQ(r[186], 0x2101);  // marker 1: person 8
  EXPECT_EQ(r[187], 1);       // its event
  EXPECT_EQ(r[188], 5);       // its item
  EXPECT_EQ(r[10], 1);
  // While pointed at, person 8's selection picture has grown to its place.
  ASSERT_EQ(test::RunTool({headless.string(), "--frames", "645", "--input", input.string(), "--screenshot",
                           shot.string(), game.string()},
                          work / "out.txt", work / "err.txt"),
            0);
  std::vector<uint32_t> screen;
  ASSERT_TRUE(test::ReadScreenshot(shot, &screen));
  EXPECT_EQ(screen[520 * 800 + 400], 0x50AAE6u);
  EXPECT_NE(screen[100 * 800 + 100], 0x50AAE6u);
  fs::remove_all(work);
}

}  // namespace
}  // namespace kv
