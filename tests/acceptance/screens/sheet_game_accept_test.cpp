// The settings sheet and the name dialog as a player sees them, through
// kelvarin-compile and kelvarin-headless on a game of their own (sheet/):
// the screenshot of each page (captions beside the trackbars, radio
// buttons as circles, the cursor box's label on two lines), the system
// voice chosen with the mouse, and a committed character cp932 cannot
// hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

fs::path Tool(const char* name) { return kv::test::ToolPath(name, KV_BUILD_DIR); }

struct GameRun {
  fs::path work, game;
  std::vector<int32_t> regs;
  std::vector<uint32_t> shot;
};

// Compiles the game, then runs it for `frames` with the input lines; the
// work folder stays for the caller to look at (and remove).
void Play(const std::string& name, const std::string& input, int frames, GameRun* out) {
  out->work = kv::test::ScratchFolder("sheet_game_" + name);
  out->game = out->work / "game";
  fs::create_directories(out->game / "ScrBin");
  const fs::path source = fs::path(KV_SOURCE_DIR) / "tests" / "acceptance" / "screens" / "sheet" / "system.gks";
  ASSERT_EQ(kv::test::RunTool({Tool("kelvarin-compile").string(), "--utf8", "-o",
                               (out->game / "ScrBin" / "system.gkx").string(), source.string()},
                              out->work / "compile.out", fs::path()),
            0)
      << kv::test::ReadFile(out->work / "compile.out");
  { std::ofstream(out->work / "in.txt") << input; }
  const std::vector<std::string> args = {Tool("kelvarin-headless").string(), "--frames", std::to_string(frames),
                                         "--input", (out->work / "in.txt").string(), "--registers",
                                         (out->work / "regs.txt").string(), "--screenshot",
                                         (out->work / "shot.png").string(), out->game.string()};
  ASSERT_EQ(kv::test::RunTool(args, out->work / "run.out", out->work / "run.err"), 0)
      << kv::test::ReadFile(out->work / "run.err");
  out->regs = kv::test::ReadRegisters(out->work / "regs.txt");
  ASSERT_EQ(out->regs.size(), 5000u);
  ASSERT_TRUE(kv::test::ReadScreenshot(out->work / "shot.png", &out->shot));
}

// C opens the sheet (frame 100); then `pages` Ctrl+Tab presses.
std::string OpenSheetOnPage(int pages) {
  std::string in = "100 key 0x2E down\n101 key 0x2E up\n";
  for (int k = 0, f = 110; k < pages; ++k, f += 10)
    in += std::to_string(f) + " key 0x1D down\n" + std::to_string(f + 1) + " key 0x0F down\n" +
          std::to_string(f + 2) + " key 0x0F up\n" + std::to_string(f + 3) + " key 0x1D up\n";
  return in;
}

// The sheet is 440 x 480 at (184, 60); a control's client rectangle
// starts 3 pixels right of that and 22 below.
constexpr int kClientX = 187, kClientY = 82;

struct Box {
  int x, y, w, h;  // in the sheet's client area
};

// The pixels of a box of the screenshot, and how many are black (ink).
std::vector<uint32_t> Pixels(const GameRun& r, const Box& b) {
  std::vector<uint32_t> px;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x) px.push_back(r.shot[(kClientY + y) * 800 + kClientX + x] & 0xFFFFFF);
  return px;
}
int Ink(const GameRun& r, const Box& b) {
  int n = 0;
  for (uint32_t p : Pixels(r, b)) n += p == 0;
  return n;
}
uint32_t At(const GameRun& r, int x, int y) { return r.shot[(kClientY + y) * 800 + kClientX + x] & 0xFFFFFF; }

TEST(SheetGame, GeneralPageRadioCirclesAndTheCursorLabelOnTwoLines) {
  GameRun r;
  Play("general", OpenSheetOnPage(0), 140, &r);
  // "Window" (checked) at (28, 54, 160 x 18): its mark's corner shows the
  // face, its middle the dot, between them the white disc.
  const int mx = 28, my = 54 + (18 - 13) / 2;
  EXPECT_EQ(At(r, mx, my), 0xF0F0F0u);
  EXPECT_EQ(At(r, mx + 6, my + 6), 0x000000u);
  EXPECT_EQ(At(r, mx + 3, my + 3), 0xFFFFFFu);
  // "Full Screen" (not checked) has no dot.
  EXPECT_EQ(At(r, mx + 6, my + 22 + 6), 0xFFFFFFu);
  // The cursor box (222, 120, 200 x 36): a second line of label below
  // where one centred line would end.
  EXPECT_GT(Ink(r, {222 + 17, 120 + 25, 200 - 17, 36 - 25}), 10);
  fs::remove_all(r.work);
}

TEST(SheetGame, MessageAndSoundPagesCaptionEveryTrackbarRow) {
  GameRun message, sound;
  Play("message", OpenSheetOnPage(1), 160, &message);
  Play("sound", OpenSheetOnPage(2), 160, &sound);
  // Left of each speed trackbar its caption, "表示速度" above "ｵｰﾄﾌﾟﾚｲ速度".
  const Box speed[4] = {{28, 164, 70, 16}, {28, 194, 70, 16}, {28, 274, 70, 16}, {28, 304, 70, 16}};
  for (const Box& b : speed) EXPECT_GT(Ink(message, b), 20) << b.y;
  EXPECT_NE(Pixels(message, speed[0]), Pixels(message, speed[1]));
  EXPECT_EQ(Pixels(message, speed[0]), Pixels(message, speed[2]));
  // The sound page's three volume rows are told apart by their captions.
  const Box rows[3] = {{28, 58, 48, 16}, {28, 90, 48, 16}, {28, 122, 48, 16}};
  for (const Box& b : rows) EXPECT_GT(Ink(sound, b), 10) << b.y;
  EXPECT_NE(Pixels(sound, rows[0]), Pixels(sound, rows[1]));
  EXPECT_NE(Pixels(sound, rows[1]), Pixels(sound, rows[2]));
  EXPECT_NE(Pixels(sound, rows[0]), Pixels(sound, rows[2]));
  fs::remove_all(message.work);
  fs::remove_all(sound.work);
}

TEST(SheetGame, TheExtraSystemVoiceChosenWithTheMouseIsStored) {
  // The system-voice drop-down (140, 266, 180 x 22) opened by a click;
  // its third line "起動" taken; OK.
  auto click = [](int frame, int x, int y) {
    return std::to_string(frame) + " move " + std::to_string(x) + " " + std::to_string(y) + "\n" +
           std::to_string(frame + 1) + " button left down\n" + std::to_string(frame + 2) + " button left up\n";
  };
  const int list_x = kClientX + 140 + 60, list_y = kClientY + 266 + 11;
  const int third_line = kClientY + 266 + 22 + 1 + 2 * 14 + 7;
  const std::string in = OpenSheetOnPage(2) + click(140, list_x, list_y) + click(150, list_x, third_line) +
                         click(160, kClientX + 258 + 40, kClientY + 424 + 12);
  GameRun r;
  Play("voice", in, 200, &r);
  EXPECT_EQ(r.regs[270], 0);
  EXPECT_EQ(r.regs[271], 100);  // global value 27
  fs::remove_all(r.work);
}

TEST(SheetGame, TheNameDialogLeavesOutACharacterCp932CannotHold) {
  // D opens the name dialog with the family name selected; the input
  // method commits "b😀c"; Enter is OK.
  GameRun r;
  Play("name", "100 key 0x20 down\n101 key 0x20 up\n110 text b\xF0\x9F\x98\x80" "c\n"
               "120 key 0x1C down\n121 key 0x1C up\n",
       160, &r);
  EXPECT_EQ(r.regs[272], 0);
  EXPECT_EQ(kv::test::StringFromWords(r.regs, 1045), "bc");
  fs::remove_all(r.work);
}

}  // namespace
