// The demo's dialogs through kelvarin-headless: the settings sheet, the
// name dialog and the save/load dialog opened by their keys and worked with
// --input; the registers, the global file and the screenshot show what
// they did.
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

struct DemoRun {
  fs::path work, game;
  std::vector<int32_t> regs;
  std::vector<uint32_t> shot;
};

void RunDemo(const std::string& name, const std::string& input, int frames, DemoRun* out) {
  const fs::path demo = fs::path(KV_BUILD_DIR) / "demo" / "game";
  ASSERT_TRUE(fs::exists(demo / "ScrBin" / "dialogs.gkx"));
  out->work = kv::test::ScratchFolder("dialogs_" + name);
  out->game = out->work / "game";
  fs::copy(demo, out->game, fs::copy_options::recursive);
  fs::remove_all(out->game / "Save");
  fs::remove(out->game / "NQ7D_gbl.dat");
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

// C opens the sheet with the focus on "Window"; Down checks "Full Screen"
// and Enter is OK: the result is 0 and global flag 21 is in the file.
TEST(DialogRuns, SheetFullScreenChoiceAndOk) {
  DemoRun r;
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
  DemoRun r;
  RunDemo("shot", "100 key 0x2E down\n101 key 0x2E up\n", 140, &r);
  EXPECT_EQ(r.shot[300 * 800 + 400] & 0xFFFFFF, 0xF0F0F0u);
  EXPECT_EQ(r.shot[300 * 800 + 184] & 0xFFFFFF, 0x404040u);
  fs::remove_all(r.work);
}

// D opens the name dialog; Tab past both names to OK and Enter: the
// defaults go to registers 1045-1049 and 1040-1044 and the global values.
TEST(DialogRuns, NameDialogStoresTheDefaults) {
  DemoRun r;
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
  DemoRun r;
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

}  // namespace
