// The engine's dialogs through kelvarin-headless: on the demo, the settings
// sheet, the name dialog and the save/load dialog opened by their keys and
// worked with --input, the registers, the global file and the screenshot
// showing what they did; on a game of their own (sheet/, compiled with
// kelvarin-compile), the sheet and the name dialog as a player sees them:
// captions beside the trackbars, radio buttons as circles, the cursor
// box's label on two lines, the system voice chosen with the mouse and a
// committed character cp932 cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

fs::path Tool(const char* name) { return kv::test::ToolPath(name, KV_BUILD_DIR); }

// Global flag `n` and global value `v` of the game's global file.
bool ReadGlobal(const fs::path& p, int n, bool* flag, int v, int32_t* value) {
  std::string bytes = kv::test::ReadFile(p);
  if (bytes.size() != 7628) return false;
  kv::InitDataScrambler();
  uint32_t size = 28;
  if (!kv::DescrambleBuffer(bytes.data(), &size)) return false;
  uint32_t word;
  std::memcpy(&word, bytes.data() + 4028 + 4 * (n / 32), 4);
  *flag = (word >> (n % 32)) & 1;
  std::memcpy(value, bytes.data() + 4428 + 4 * v, 4);
  return true;
}

struct GameRun {
  fs::path work, game;
  std::vector<int32_t> regs;
  std::vector<uint32_t> shot;
};

// Runs the game in out->game for `frames` with the input lines; the work
// folder stays for the caller to look at (and remove).
void RunGame(const std::string& input, int frames, GameRun* out) {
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

// The demo, copied without its saves.
void RunDemo(const std::string& name, const std::string& input, int frames, GameRun* out) {
  const fs::path demo = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "dialogs.gkx"));
  out->work = kv::test::ScratchFolder("dialogs_" + name);
  out->game = out->work / "game";
  fs::copy(demo, out->game, fs::copy_options::recursive);
  fs::remove_all(out->game / "Save");
  fs::remove(out->game / "NQ7D_gbl.dat");
  RunGame(input, frames, out);
}

// C opens the sheet with the focus on "Window"; Down checks "Full Screen"
// and Enter is OK: the result is 0 and global flag 21 is in the file.
TEST(DialogRuns, SheetFullScreenChoiceAndOk) {
  GameRun r;
  RunDemo("sheet", "100 key 0x2E down\n101 key 0x2E up\n110 key 0xD0 down\n111 key 0xD0 up\n"
                   "120 key 0x1C down\n121 key 0x1C up\n",
          200, &r);
  EXPECT_EQ(r.regs[270], 0);
  bool flag = false;
  int32_t value = 0;
  ASSERT_TRUE(ReadGlobal(r.game / "NQ7D_gbl.dat", 21, &flag, 25, &value));
  EXPECT_TRUE(flag);
  fs::remove_all(r.work);
}

// The run ends inside the sheet: the screenshot shows it as presented
// (the face colour at the sheet's middle, its frame at x 184).
TEST(DialogRuns, ScreenshotWithTheSheetOpen) {
  GameRun r;
  RunDemo("shot", "100 key 0x2E down\n101 key 0x2E up\n", 140, &r);
  EXPECT_EQ(r.shot[300 * 800 + 400] & 0xFFFFFF, 0xF0F0F0u);
  EXPECT_EQ(r.shot[300 * 800 + 184] & 0xFFFFFF, 0x404040u);
  fs::remove_all(r.work);
}

// D opens the name dialog; Tab past both names to OK and Enter: the
// defaults go to registers 1045-1049 and 1040-1044 and the global values.
TEST(DialogRuns, NameDialogStoresTheDefaults) {
  GameRun r;
  RunDemo("name", "100 key 0x20 down\n101 key 0x20 up\n110 key 0x1C down\n111 key 0x1C up\n", 200, &r);
  EXPECT_EQ(r.regs[272], 0);
  const char family[] = "\x90\x85\x8f\xe9";  // 水城
  int32_t w = 0;
  std::memcpy(&w, family, 4);
  EXPECT_EQ(r.regs[1045], w);
  bool flag = false;
  int32_t value = 0;
  ASSERT_TRUE(ReadGlobal(r.game / "NQ7D_gbl.dat", 0, &flag, 75, &value));
  EXPECT_EQ(value, w);
  fs::remove_all(r.work);
}

// E opens save/load in save mode; Down to line 1 and the action button
// saves slot 0 without a question; "戻る" (Enter on the list) ends with 0.
TEST(DialogRuns, SaveLoadSavesSlotZero) {
  GameRun r;
  RunDemo("save",
          "200 key 0x1C down\n202 key 0x1C up\n"  // the second page starts (a snapshot exists)
          "215 key 0x1C down\n217 key 0x1C up\n"  // the second message page
          "230 key 0x12 down\n231 key 0x12 up\n"
          "240 key 0xD0 down\n241 key 0xD0 up\n"  // line 1: slot 0
          "250 key 0x0F down\n251 key 0x0F up\n"  // Tab: "削除" is disabled, so the action button
          "260 key 0x39 down\n261 key 0x39 up\n"  // Space saves
          "270 key 0x0F down\n271 key 0x0F up\n"  // Tab: the "Save" radio
          "280 key 0x0F down\n281 key 0x0F up\n"  // Tab: "戻る"
          "290 key 0x1C down\n291 key 0x1C up\n",
          330, &r);
  EXPECT_EQ(r.regs[271], 0);
  ASSERT_TRUE(fs::exists(r.game / "Save" / "NQ7D_s00.dat"));
  EXPECT_EQ(fs::file_size(r.game / "Save" / "NQ7D_s00.dat"), 301188u);
  fs::remove_all(r.work);
}

// ---- a game of its own (sheet/) ----------------------------------------------------------
// The page data lists three character voices and the extra system voices
// 100 and 101; C opens the sheet, D the name dialog.

// Compiles sheet/system.gks into a fresh game folder, then runs it.
void PlaySheetGame(const std::string& name, const std::string& input, int frames, GameRun* out) {
  out->work = kv::test::ScratchFolder("sheet_game_" + name);
  out->game = out->work / "game";
  fs::create_directories(out->game / "ScrBin");
  const fs::path source = fs::path(KV_SOURCE_DIR) / "tests" / "acceptance" / "screens" / "sheet" / "system.gks";
  ASSERT_EQ(kv::test::RunTool({Tool("kelvarin-compile").string(), "--utf8", "-o",
                               (out->game / "ScrBin" / "system.gkx").string(), source.string()},
                              out->work / "compile.out", fs::path()),
            0)
      << kv::test::ReadFile(out->work / "compile.out");
  RunGame(input, frames, out);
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
  PlaySheetGame("general", OpenSheetOnPage(0), 140, &r);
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
  PlaySheetGame("message", OpenSheetOnPage(1), 160, &message);
  PlaySheetGame("sound", OpenSheetOnPage(2), 160, &sound);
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
  PlaySheetGame("voice", in, 200, &r);
  EXPECT_EQ(r.regs[270], 0);
  EXPECT_EQ(r.regs[271], 100);  // global value 27
  fs::remove_all(r.work);
}

TEST(SheetGame, TheNameDialogLeavesOutACharacterCp932CannotHold) {
  // D opens the name dialog with the family name selected; the input
  // method commits "b😀c"; Enter is OK.
  GameRun r;
  PlaySheetGame("name", "100 key 0x20 down\n101 key 0x20 up\n110 text b\xF0\x9F\x98\x80" "c\n"
               "120 key 0x1C down\n121 key 0x1C up\n",
       160, &r);
  EXPECT_EQ(r.regs[272], 0);
  EXPECT_EQ(kv::test::StringFromWords(r.regs, 1045), "bc");
  fs::remove_all(r.work);
}

}  // namespace
