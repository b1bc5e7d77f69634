// The demo game's scene as the build makes it: run in this process and by
// kelvarin-headless with a screenshot, checked at a few pixels after the
// character has slid in and faded to about half.
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "platform/platform.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
  const char* env = std::getenv("KV_BUILD_DIR");
  return env && env[0] ? fs::path(env) : fs::path(KV_BUILD_DIR);
}

fs::path DemoGame() { return BuildDir() / "demo" / "game"; }

uint32_t Mix(uint32_t src, uint32_t dst, int a) {
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    const int s = (src >> (8 * k)) & 255, d = (dst >> (8 * k)) & 255;
    out |= static_cast<uint32_t>((s * a + d * (255 - a)) / 255) << (8 * k);
  }
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(static_cast<int>((a >> (8 * k)) & 255) - static_cast<int>((b >> (8 * k)) & 255)) > tolerance)
      return false;
  return true;
}

// The scene at frame 130: the character (orange) at x 300-499, y 150-549,
// drawn at alpha 131 over the sky; the spinner at (740, 20), tinted; the
// title panel at (540, 448), 240 x 64, with two lines printed in black;
// the frame counter at (60, 14).
void CheckScene(const std::function<uint32_t(int, int)>& at) {
  const uint32_t sky100 = 0x345CC8u, sky300 = 0x4D75C8u, ground = 0x3C8C32u, orange = 0xE67828u;
  EXPECT_EQ(at(100, 100), sky100);
  EXPECT_EQ(at(100, 500), ground);
  EXPECT_EQ(at(250, 300), sky300);  // where the character started is sky again
  EXPECT_TRUE(Near(at(400, 300), Mix(orange, sky300, 131), 4)) << std::hex << at(400, 300);
  // The spinner, tinted by the palette cycle: drawn, and no longer a pure
  // cell colour.
  const uint32_t panel = 0xF0E8D8u;
  EXPECT_EQ(at(541, 449), panel);
  EXPECT_EQ(at(778, 510), panel);
  int ink_top = 0, ink_bottom = 0, other = 0;
  for (int y = 448; y < 512; ++y)
    for (int x = 540; x < 780; ++x) {
      const uint32_t p = at(x, y);
      if (p == 0) (y < 480 ? ink_top : ink_bottom)++;
      else if (p != panel) ++other;  // the smoothed edges
    }
  EXPECT_GT(ink_top, 150);  // the title
  EXPECT_GT(ink_bottom, 80);  // "@110 = 331"
  EXPECT_GT(other, 100);
  // The frame counter's first glyph (a padding zero, number glyph effect)
  // and the gap after it.
  EXPECT_EQ(at(61, 15), 0xFFFFFFu);
  EXPECT_EQ(at(72, 15), at(170, 15));  // the sky, as right of the counter
  const uint32_t spinner = at(756, 36);
  EXPECT_NE(spinner, at(720, 36)) << std::hex << spinner;
  EXPECT_FALSE(spinner == 0xFF0000u || spinner == 0xFFFF00u || spinner == 0x00FF00u || spinner == 0x0000FFu)
      << std::hex << spinner;
  // The star outline of lines.gks (a polyline about (120, 220), radii 34
  // and 80, turning): its pixels are the line colour 0xFFE080, or mixed
  // with the sky (the colour of its row at x 230) at the soft edges;
  // inside its inner ring the sky shows.
  int line = 0, soft = 0;
  for (int y = 140; y < 301; ++y)
    for (int x = 40; x < 201; ++x) {
      const uint32_t p = at(x, y);
      if (p == 0xFFE080u) ++line;
      else if (p != at(230, y)) ++soft;
    }
  EXPECT_GT(line, 300);
  EXPECT_GT(soft, 100);
  EXPECT_EQ(at(120, 220), at(230, 220));
  EXPECT_EQ(at(120, 190), at(230, 190));
}

// palmap.gks: the strip at (200, 8), 256 x 24, shows palette entry
// (x + bias) mod 256 in column x, entry t being red tri(t), green
// tri(t + 85), blue tri(t + 170) with tri a 0-254 triangle wave. The bias
// of the frame, or -1 when the strip is not that.
int StripBias(const std::function<uint32_t(int, int)>& at) {
  auto tri = [](int t) { t &= 255; return static_cast<uint32_t>(2 * (t < 128 ? t : 255 - t)); };
  auto entry = [&](int t) { return tri(t) << 16 | tri(t + 85) << 8 | tri(t + 170); };
  for (int bias = 0; bias < 256; ++bias) {
    bool all = true;
    for (int x = 0; x < 256 && all; ++x)
      all = at(200 + x, 8) == entry(x + bias) && at(200 + x, 31) == entry(x + bias);
    if (all) return bias;
  }
  return -1;
}

using DemoScene = ObjectsEngineTest;

uint32_t g_shot_width = 0;
std::vector<uint8_t> g_shot;
uint32_t ShotAt(int x, int y) {
  const uint8_t* p = &g_shot[(static_cast<size_t>(y) * g_shot_width + x) * 3];
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

TEST_F(DemoScene, RunsInThisProcess) {
  ASSERT_TRUE(fs::exists(DemoGame() / "ScrBin" / "system.gkx"));
  platform::SetProgramFolderOverride(DemoGame().string());
  ASSERT_EQ(StartMainScript("system.gks"), 1);
  Frames(130);
  CheckScene([this](int x, int y) { return ScreenAt(x, y); });
  // The palette-mapped strip moves its bias by 2 each frame.
  const int bias = StripBias([this](int x, int y) { return ScreenAt(x, y); });
  EXPECT_GE(bias, 0);
  Frames(1);
  EXPECT_EQ(StripBias([this](int x, int y) { return ScreenAt(x, y); }), (bias + 2) % 256);
  // The character was placed by the stand-picture sequence (its slot has
  // ended), and the snow emitter runs over objects 200-499.
  ASSERT_NE(Obj(1), nullptr);
  EXPECT_EQ(Obj(1)->PosX, 300);
  EXPECT_EQ(StandSlot[0][27], 0);
  EXPECT_EQ(ChipEmitter[1][1], 1);
  EXPECT_GT(ChipLiveCount, 1);
}

// Runs the demo headless for `frames` and reads its screenshot into g_shot.
// With `input`, those --input lines are fed to the run.
void TakeShot(int frames, const std::string& input = "") {
  const fs::path game = DemoGame();
  ASSERT_TRUE(fs::exists(game / "ScrBin" / "system.gkx"));
  const std::string tag = std::to_string(frames) + "_" + std::to_string(::getpid());
  const fs::path shot = fs::temp_directory_path() / ("kv_objects_demo_shot_" + tag + ".png");
  const fs::path in = fs::temp_directory_path() / ("kv_objects_demo_input_" + tag + ".txt");
  if (!input.empty()) std::ofstream(in) << input;
  fs::remove(shot);
  const std::string command = (BuildDir() / "tools" / "kelvarin-headless").string() +
                              (input.empty() ? std::string() : " --input " + in.string()) + " --frames " +
                              std::to_string(frames) + " --screenshot " + shot.string() + " " + game.string() +
                              " >/dev/null 2>&1";
  std::system(command.c_str());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.string().c_str()));
  image.format = PNG_FORMAT_RGB;
  g_shot.assign(PNG_IMAGE_SIZE(image), 0);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, g_shot.data(), 0, nullptr));
  ASSERT_EQ(image.width, 800u);
  g_shot_width = image.width;
  fs::remove(shot);
  fs::remove(in);
}

// The plain background at (x, y) and the warp card's own pixel (u, v).
uint32_t Background(int y) {
  return y < 400 ? (static_cast<uint32_t>(40 + y / 8) << 16 | static_cast<uint32_t>(80 + y / 8) << 8 | 200u)
                 : 0x3C8C32u;
}
uint32_t Card(int u, int v) {
  const double r = std::sqrt((u - 63.5) * (u - 63.5) + (v - 63.5) * (v - 63.5));
  if (r > 40 && r < 46) return 0xFAFAFAu;
  return ((u / 16) + (v / 16)) % 2 == 0 ? 0x1E3C8Cu : 0x5A96E6u;
}

// warp.gks: the horizon band (lines 368-431) shows lines moved by the
// raster table, and the card at (600, 248) ripples through its grid.
void CheckWarp() {
  int moved = 0;
  for (int y = 368; y < 432; ++y) moved += ShotAt(100, y) != Background(y);
  EXPECT_GT(moved, 2);
  EXPECT_EQ(ShotAt(100, 360), Background(360));
  int card = 0, unwarped = 0;
  for (int v = 0; v < 128; ++v)
    for (int u = 0; u < 128; ++u) {
      const uint32_t p = ShotAt(600 + u, 248 + v);
      card += p == 0x1E3C8Cu || p == 0x5A96E6u || p == 0xFAFAFAu;
      unwarped += p == Card(u, v);
    }
  EXPECT_GT(card, 12000);
  EXPECT_LT(unwarped, card - 500);
}

TEST(DemoSceneTool, ScreenshotOfTheHeadlessRun) {
  TakeShot(130);
  CheckScene(ShotAt);
  CheckWarp();
  EXPECT_GE(StripBias(ShotAt), 0);
}

// Once the scene is over, the second background (loaded by the image
// loader thread meanwhile) is shown: an evening sky over the same ground.
TEST(DemoSceneTool, SecondBackgroundAfterTheScene) {
  TakeShot(400);
  EXPECT_EQ(ShotAt(100, 100), 0xD4646Eu) << std::hex << ShotAt(100, 100);
  // (Left of the message window, which covers the ground from x 20 on.)
  EXPECT_EQ(ShotAt(10, 500), 0x3C8C32u) << std::hex << ShotAt(10, 500);
}

// The message window of the demo (20, 430)-(780, 580) after `frames`
// frames of kelvarin-headless with `input` lines, as RGB bytes.
std::vector<uint8_t> WindowShot(int frames, const std::string& input) {
  const fs::path dir = fs::temp_directory_path() / ("kv_objects_demo_pages_" + std::to_string(frames) + "_" +
                                                    std::to_string(std::hash<std::string>{}(input)));
  fs::create_directories(dir);
  const fs::path shot = dir / "shot.png", in = dir / "input.txt";
  std::string command = (BuildDir() / "tools" / "kelvarin-headless").string() + " --frames " +
                        std::to_string(frames) + " --screenshot " + shot.string();
  if (!input.empty()) {
    FILE* f = std::fopen(in.string().c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    command += " --input ";
    command += in.string();
  }
  command += ' ';
  command += DemoGame().string();
  command += " >/dev/null 2>&1";
  std::system(command.c_str());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> out;
  if (!png_image_begin_read_from_file(&image, shot.string().c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> all(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, all.data(), 0, nullptr)) return out;
  for (int y = 430; y < 580; ++y)
    out.insert(out.end(), all.begin() + (y * 800 + 20) * 3, all.begin() + (y * 800 + 780) * 3);
  fs::remove_all(dir);
  return out;
}

// Page 1 waits at its click: the window stays as it is until a click,
// which brings page 2; Enter while a line is drawn shows it at once.
TEST(DemoSceneTool, MessagePagesAdvanceOnlyOnAClick) {
  ASSERT_TRUE(fs::exists(DemoGame() / "ScrBin" / "message.gkx"));
  const std::vector<uint8_t> waiting = WindowShot(300, "");
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(WindowShot(360, ""), waiting);
  const std::vector<uint8_t> clicked = WindowShot(360, "305 button left down\n307 button left up\n");
  ASSERT_FALSE(clicked.empty());
  EXPECT_NE(clicked, waiting);
  EXPECT_NE(WindowShot(250, ""), waiting);  // the second line is still coming
  EXPECT_EQ(WindowShot(250, "244 key 0x1C down\n246 key 0x1C up\n"), waiting);
}

// The M key plays the demo's clip over the frozen scene; the screenshot of
// a run that stops inside the clip shows it.
TEST(DemoSceneTool, TheMKeyMovieIsInTheScreenshot) {
  ASSERT_TRUE(fs::exists(DemoGame() / "Movie" / "demo_clip.mpg"));
  for (bool pressed : {true, false}) {
    TakeShot(150, pressed ? "100 key 0x32 down\n101 key 0x32 up\n" : "");
    // The clip's left bar (red) at 200-266 x 150-449, else the scene.
    const uint32_t p = ShotAt(230, 300);
    const bool red = (p >> 16) > 200 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60;
    EXPECT_EQ(red, pressed) << std::hex << p;
  }
}

}  // namespace
}  // namespace kv::objtest

namespace kv::objtest {
namespace {

// Dark (text) pixels in the name box's field (196, 490)-(604, 522).
int FieldInk() {
  int n = 0;
  for (int y = 490; y < 522; ++y)
    for (int x = 196; x < 604; ++x)
      if ((ShotAt(x, y) & 0xFF) < 0x90) ++n;
  return n;
}

// The name entry after the second page (a click turns to it, another ends
// it): a composition shows in the box at once, committed text stays in it,
// and Enter turns it into the greeting.
TEST(DemoSceneTool, NameEntryShowsTheCompositionAndTheText) {
  const std::string click = "300 button left down\n302 button left up\n400 button left down\n402 button left up\n";
  TakeShot(430, click);
  EXPECT_EQ(FieldInk(), 0);  // the box is open and empty
  TakeShot(430, click + "425 compose 2 \xE3\x81\x91\xE3\x81\x84\n");  // "けい"
  const int composed = FieldInk();
  EXPECT_GT(composed, 20);
  TakeShot(430, click + "425 compose 2 \xE3\x81\x91\xE3\x81\x84\n427 compose 0\n");
  EXPECT_EQ(FieldInk(), 0);  // an empty composition ends it
  TakeShot(430, click + "425 text \xE3\x82\xB1\xE3\x82\xA4#\n");  // "ケイ#"
  EXPECT_GT(FieldInk(), composed);
  // Enter ends the entry: the box goes, the message window greets.
  TakeShot(500, click + "425 text \xE3\x82\xB1\xE3\x82\xA4\n440 key 0x1C down\n442 key 0x1C up\n");
  EXPECT_NE(ShotAt(300, 505), 0xFFFFFFu);
}

}  // namespace
}  // namespace kv::objtest
