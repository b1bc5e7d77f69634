// The demo's screens through kelvarin-headless: the close box's quit
// popup (its hover look in the screenshot; はい quits, いいえ closes), the
// title menu and the volume slider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

struct DemoRun {
  int status = -1;
  std::vector<int32_t> regs;
  std::vector<uint32_t> screen;
};

DemoRun PlayDemo(const std::string& name, const std::string& input, int frames) {
  const fs::path headless = kv::test::ToolPath("kelvarin-headless", KV_BUILD_DIR);
  const fs::path game = headless.parent_path().parent_path() / "demo" / "game";
  const fs::path work = kv::test::ScratchFolder("kv_screens_demo_" + name);
  {
    FILE* f = std::fopen((work / "in.txt").c_str(), "wb");
    std::fputs(input.c_str(), f);
    std::fclose(f);
  }
  DemoRun run;
  run.status = kv::test::RunTool({headless.string(), "--input", (work / "in.txt").string(), "--frames",
                                  std::to_string(frames), "--registers", (work / "regs.txt").string(),
                                  "--screenshot", (work / "shot.png").string(), game.string()},
                                 work / "out.txt", fs::path());
  run.regs = kv::test::ReadRegisters(work / "regs.txt");
  kv::test::ReadScreenshot(work / "shot.png", &run.screen);
  std::error_code ec;
  fs::remove_all(work, ec);
  return run;
}

uint32_t At(const DemoRun& r, int x, int y) { return r.screen.empty() ? 0 : r.screen[y * 800 + x]; }

constexpr uint32_t kFrame = 0xE8E0D0, kButton = 0xC8C8C8, kHover = 0xFFD060;

TEST(DemoScreens, CloseBoxShowsTheQuitPopupWithTheDefaultButtonHovered) {
  // The README's command: the close box at frame 100, a shot at 130.
  const DemoRun r = PlayDemo("popup", "100 close\n", 130);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.screen.size(), 800u * 600u);
  EXPECT_EQ(At(r, 255, 300), kFrame);
  EXPECT_EQ(At(r, 284, 312), kButton);  // はい
  EXPECT_EQ(At(r, 424, 312), kHover);   // いいえ: the pointer was put on it
  EXPECT_EQ(r.regs.at(10), 0);
}

TEST(DemoScreens, YesQuitsNoCloses) {
  const DemoRun yes = PlayDemo("yes", "100 close\n110 move 330 326\n112 button left down\n113 button left up\n", 400);
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.regs.at(10), 1);
  const DemoRun no = PlayDemo("no", "100 close\n110 move 470 326\n112 button left down\n113 button left up\n", 140);
  EXPECT_EQ(no.regs.at(10), 0);
  EXPECT_NE(At(no, 255, 300), kFrame);  // the scene again
}

TEST(DemoScreens, TitleMenuAndVolumeSlider) {
  // After the start's key clearing (62 frames): 終了 opens the quit popup; スタート counts a start.
  const DemoRun quit = PlayDemo("menu_quit", "70 move 660 190\n72 button left down\n73 button left up\n", 110);
  EXPECT_EQ(quit.regs.at(200), 3);
  EXPECT_EQ(At(quit, 255, 300), kFrame);
  const DemoRun start = PlayDemo("menu_start", "70 move 660 90\n72 button left down\n73 button left up\n", 110);
  EXPECT_EQ(start.regs.at(200), 0);
  EXPECT_EQ(start.regs.at(201), 1);
  // A press half way along the slider: step 50 for the music volume
  // (register 1 keeps it).
  const DemoRun slider = PlayDemo("slider", "70 move 660 228\n72 button left down\n74 button left up\n", 110);
  EXPECT_EQ(slider.regs.at(204), 50);
  EXPECT_EQ(slider.regs.at(1), 50);
}

}  // namespace
