// The README's walk through the demo game, run as it says with
// kelvarin-headless on a fresh copy of the game folder: the inputs are the
// README's own, and each claim it makes about them is checked in the
// screenshot, the --audio output, the registers or the slot file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The README's inputs, as its printf lines write them.
const std::string kSecondPage = "300 button left down\n302 button left up\n";
const std::string kToTheMap =
    "300 button left down\n302 button left up\n420 button left down\n422 button left up\n"
    "450 key 0x1C down\n452 key 0x1C up\n480 key 0x1C down\n482 key 0x1C up\n500 button left down\n"
    "502 button left up\n";
const std::string kMap = kToTheMap + "630 move 400 240\n650 button left down\n652 button left up\n";
const std::string kThumbnail =
    "300 button left down\n302 button left up\n600 key 0x1F down\n602 key 0x1F up\n"
    "620 key 0x12 down\n622 key 0x12 up\n650 key 0xD0 down\n652 key 0xD0 up\n";
// The name box: the walk's clicks up to it.
const std::string kNameBox = "300 button left down\n302 button left up\n420 button left down\n422 button left up\n";

struct DemoRun {
  int status = -1;
  std::vector<int32_t> regs;
  std::vector<uint32_t> screen;  // 0x00RRGGBB
  std::vector<int16_t> audio;    // interleaved stereo
  std::string slot;              // Save/NQ7D_s00.dat, when written
  uint32_t at(int x, int y) const { return screen.empty() ? 0xFF000000u : screen[static_cast<size_t>(y) * 800 + x]; }
};

std::vector<int16_t> ReadWav(const fs::path& file) {
  const std::string bytes = test::ReadFile(file);
  // RIFF, then chunks: the samples are the "data" chunk's.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<int16_t> s(n);
      std::memcpy(s.data(), bytes.data() + at + 8, n * 2);
      return s;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Runs the demo for `frames` (0: to its end) with `input` on a fresh copy
// of the game folder, without the files named in `drop` (paths in it).
DemoRun Play(const std::string& name, const std::string& input, int frames, bool audio = false,
         const std::vector<std::string>& drop = {}) {
  const fs::path headless = test::ToolPath("kelvarin-headless", KV_BUILD_DIR);
  const fs::path work = test::ScratchFolder("kv_demo_walk_" + name);
  const fs::path game = work / "game";
  fs::copy(headless.parent_path().parent_path() / "demo" / "game", game, fs::copy_options::recursive);
  fs::remove(game / "NQ7D_gbl.dat");
  fs::remove_all(game / "Save");
  for (const std::string& d : drop) fs::remove(game / d);
  std::ofstream(work / "in.txt") << input;
  std::vector<std::string> args = {headless.string(), "--input", (work / "in.txt").string(), "--registers",
                                   (work / "regs.txt").string(), "--screenshot", (work / "shot.png").string()};
  if (frames > 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
  if (audio) args.insert(args.end(), {"--audio", (work / "out.wav").string()});
  args.push_back(game.string());
  DemoRun r;
  test::RunOptions options;
  options.out = work / "out.txt";
  options.timeout_ms = 240000;
  r.status = test::RunTool(args, options);
  EXPECT_EQ(r.status, 0) << name << ": " << test::ReadFile(work / "out.txt");
  r.regs = test::ReadRegisters(work / "regs.txt");
  test::ReadScreenshot(work / "shot.png", &r.screen);
  if (audio) r.audio = ReadWav(work / "out.wav");
  r.slot = test::ReadFile(game / "Save" / "NQ7D_s00.dat");
  std::error_code ec;
  fs::remove_all(work, ec);
  return r;
}

// Pixels of (x0, y0)-(x1, y1) for which `ink` holds.
template <typename F>
int Count(const DemoRun& r, int x0, int y0, int x1, int y1, F ink) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += ink(r.at(x, y)) ? 1 : 0;
  return n;
}
bool Light(uint32_t p) { return (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200; }

// The walk's places: the face object at (660, 444), the caption box
// (472, 444)-(652, 472), the name panel at (180, 450) with its field, the
// rokuyo cell at (20, 8), the frame counter at (60, 14), the spectrum bars
// at (480, 8), the title menu at (600, 80), the slider at (560, 216), the
// card at (600, 248) and the title panel at (540, 448).
constexpr uint32_t kFaceHead = 0xFAD7B4, kFaceCell = 0x282846, kNamePanel = 0xF0E8D8, kTitlePanel = 0xF0E8D8;
constexpr uint32_t kRokuyoRed = 0xDC1E1E, kMenuPanel = 0xD0D8E8, kSliderTrack = 0x404858;

TEST(DemoWalkthrough, TheInputsAreTheReadmes) {
  const std::string readme = test::ReadFile(fs::path(KV_SOURCE_DIR) / "README.md");
  ASSERT_FALSE(readme.empty());
  // As the README prints them: "\n" written as a backslash and an n.
  auto printed = [](const std::string& in) {
    std::string out = "printf '";
    for (char c : in) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "'";
  };
  for (const std::string* in : {&kSecondPage, &kToTheMap, &kMap, &kThumbnail})
    EXPECT_NE(readme.find(printed(*in)), std::string::npos) << printed(*in);
}

// The game folder's readme.txt (F1) lists the keys and clicks of the
// README's list: each item's keys, before its first colon, stand in it.
TEST(DemoWalkthrough, TheGameFoldersReadmeListsTheReadmesKeys) {
  const std::string readme = test::ReadFile(fs::path(KV_SOURCE_DIR) / "README.md");
  std::string txt = test::ReadFile(test::ToolPath("kelvarin-headless", KV_BUILD_DIR).parent_path().parent_path() /
                                   "demo" / "game" / "readme.txt");
  ASSERT_FALSE(txt.empty());
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
  };
  txt = lower(txt);
  const size_t list = readme.find("`readme.txt` lists the demo's keys and clicks:\n");
  ASSERT_NE(list, std::string::npos);
  int items = 0;
  const size_t first = readme.find("\n- ", list), end = readme.find("\n\n", first);
  for (size_t at = first; at != std::string::npos && at < end; at = readme.find("\n- ", at + 1)) {
    std::string keys = readme.substr(at + 3, readme.find(':', at) - at - 3);
    keys.erase(std::remove(keys.begin(), keys.end(), '`'), keys.end());
    EXPECT_NE(txt.find(lower(keys)), std::string::npos) << keys;
    ++items;
  }
  EXPECT_GE(items, 8);
  EXPECT_EQ(txt.find("left click: end"), std::string::npos);  // what it said before
}

// "A click at frame 300 turns to the second message page, which the
// screenshot of frame 400 shows": the text, the face and its caption, and
// no name box yet; its voice line and sound effect are heard from frame
// 300 on, above the music.
TEST(DemoWalkthrough, SecondMessagePageWithFaceCaptionVoiceAndEffect) {
  const DemoRun all = Play("page2", kSecondPage, 400, true);
  ASSERT_EQ(all.screen.size(), 800u * 600u);
  EXPECT_EQ(all.at(708, 492), kFaceHead);
  EXPECT_EQ(all.at(664, 448), kFaceCell);
  EXPECT_GT(Count(all, 472, 444, 652, 472, Light), 40);  // "アオイ"
  EXPECT_GT(Count(all, 36, 436, 380, 464, Light), 150);  // "クリックで二ページ目に進みました。"
  EXPECT_NE(all.at(184, 454), kNamePanel);

  // The same run without the voice file, and without the effect's: the
  // differences are the voice and the effect alone.
  const DemoRun no_voice = Play("page2_novoice", kSecondPage, 400, true, {"Sound/00_00001.wav"});
  const DemoRun no_effect = Play("page2_noeffect", kSecondPage, 400, true, {"Sound/SE001.wav"});
  ASSERT_EQ(no_voice.audio.size(), all.audio.size());
  ASSERT_EQ(no_effect.audio.size(), all.audio.size());
  // Frame f's sound starts 16 + (f - 63) x 16 ms into the output.
  const double frame300 = (16 + 237 * 16) * 44.1;
  auto rms = [&](const std::vector<int16_t>& a, const std::vector<int16_t>* b, double from_s, double to_s) {
    const size_t from = static_cast<size_t>(frame300 + from_s * 44100), to = static_cast<size_t>(frame300 + to_s * 44100);
    double sum = 0;
    for (size_t i = from; i < to && 2 * i + 1 < a.size(); ++i)
      for (int c = 0; c < 2; ++c) {
        const double d = a[2 * i + c] - (b ? (*b)[2 * i + c] : 0);
        sum += d * d;
      }
    return std::sqrt(sum / (2.0 * static_cast<double>(to - from)));
  };
  struct Sound {
    const char* name;
    const DemoRun& without;
    double length_s;
  } sounds[] = {{"voice", no_voice, 0.35}, {"effect", no_effect, 0.12}};
  for (const Sound& s : sounds) {
    EXPECT_LT(rms(all.audio, &s.without.audio, -0.3, -0.05), 50) << s.name << " before frame 300";
    EXPECT_GT(rms(all.audio, &s.without.audio, 0.02, s.length_s), 1500) << s.name;
    // Louder than all the rest: the music and the other sound.
    EXPECT_GT(rms(all.audio, nullptr, 0.02, s.length_s), 1.15 * rms(s.without.audio, nullptr, 0.02, s.length_s))
        << s.name << " above the music";
    EXPECT_LT(rms(all.audio, &s.without.audio, 0.55, 0.8), 50) << s.name << " is over";
  }
}

// "The next click ends it, the demo asks for the player's name": the name
// box over the message window, the text and the face gone meanwhile.
TEST(DemoWalkthrough, TheNextClickOpensTheNameBox) {
  const DemoRun r = Play("name", kNameBox, 440);
  ASSERT_EQ(r.screen.size(), 800u * 600u);
  EXPECT_EQ(r.at(184, 454), kNamePanel);
  EXPECT_EQ(r.at(300, 505), 0xFFFFFFu);  // the empty field
  EXPECT_NE(r.at(708, 492), kFaceHead);
  EXPECT_EQ(r.regs.at(130), 0);  // the story page still waits
}

// The walk to the map and the click on the second person: register 130
// set when the story page ended, the click that showed the map seen
// (131), the marker chosen (186-188); while pointed at, that person's
// selection picture stands in the map, with the message window and the
// face gone.
TEST(DemoWalkthrough, ThePageEndsAndTheMapChoosesTheSecondPerson) {
  const DemoRun pointed = Play("map_pointed", kMap, 645);
  ASSERT_EQ(pointed.screen.size(), 800u * 600u);
  EXPECT_EQ(pointed.at(400, 520), 0x50AAE6u);
  EXPECT_NE(pointed.at(100, 100), 0x50AAE6u);
  EXPECT_NE(pointed.at(708, 492), kFaceHead);
  const DemoRun chosen = Play("map_chosen", kMap, 700);
  EXPECT_EQ(chosen.regs.at(130), 1);
  EXPECT_EQ(chosen.regs.at(131), 1);
  EXPECT_EQ(chosen.regs.at(300), 3);
  EXPECT_EQ(chosen.regs.at(186), 0x2101);
  EXPECT_EQ(chosen.regs.at(187), 1);
  EXPECT_EQ(chosen.regs.at(188), 5);
}

// Saved with S while the second message page waits: the save/load dialog
// that E opens shows slot [01] with the scene as its thumbnail (the
// evening sky above the ground) in its right-hand pane, where a black
// thumbnail showed nothing of it.
TEST(DemoWalkthrough, ASavedSlotShowsTheSceneAsItsThumbnail) {
  const DemoRun r = Play("thumbnail", kThumbnail, 700);
  EXPECT_EQ(r.slot.size(), 301188u);
  ASSERT_EQ(r.screen.size(), 800u * 600u);
  auto sky = [](uint32_t p) {
    const int R = p >> 16 & 255, G = p >> 8 & 255, B = p & 255;
    return R > 180 && R - G > 60 && R - B > 40;
  };
  auto ground = [](uint32_t p) {
    const int R = p >> 16 & 255, G = p >> 8 & 255, B = p & 255;
    return G > 120 && R < 90 && B < 80;
  };
  EXPECT_GT(Count(r, 400, 140, 650, 400, sky), 3000);
  EXPECT_GT(Count(r, 400, 140, 650, 400, ground), 1000);
}

// "Snow falling on the right from a particle emitter", seen in the scene
// with its title panel (frame 120) and on the second message page (frame
// 400): the same runs without the flake picture differ only by the
// flakes, added light, right of the character, and behind the pieces
// (the title menu, the slider, the title panel, the message window).
TEST(DemoWalkthrough, SnowFallsOnTheRightBehindThePieces) {
  struct Shot {
    const char* name;
    const std::string& input;
    int frame;
    std::vector<std::array<int, 4>> pieces;  // x0, y0, x1, y1
  } shots[] = {
      {"snow_scene", "", 120, {{600, 80, 720, 208}, {560, 216, 760, 240}, {540, 448, 780, 512}}},
      {"snow_page2", kSecondPage, 400, {{600, 80, 720, 208}, {560, 216, 760, 240}, {20, 430, 780, 580}}},
  };
  for (const Shot& s : shots) {
    const DemoRun snow = Play(s.name, s.input, s.frame);
    const DemoRun none = Play(std::string(s.name) + "_none", s.input, s.frame, false, {"Graph/demo_flake.png"});
    ASSERT_EQ(snow.screen.size(), 800u * 600u) << s.name;
    ASSERT_EQ(none.screen.size(), 800u * 600u) << s.name;
    int right = 0, left = 0, darker = 0;
    std::vector<int> covering(s.pieces.size(), 0);
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) {
        const uint32_t a = snow.at(x, y), b = none.at(x, y);
        if (a == b) continue;
        ++(x >= 470 ? right : left);
        for (int k = 0; k < 3; ++k) darker += (a >> (8 * k) & 255) < (b >> (8 * k) & 255) ? 1 : 0;
        for (size_t i = 0; i < s.pieces.size(); ++i) {
          const auto& p = s.pieces[i];
          covering[i] += x >= p[0] && y >= p[1] && x < p[2] && y < p[3] ? 1 : 0;
        }
      }
    EXPECT_GT(right, 1000) << s.name;
    EXPECT_EQ(left, 0) << s.name;
    EXPECT_EQ(darker, 0) << s.name;
    for (size_t i = 0; i < covering.size(); ++i) EXPECT_EQ(covering[i], 0) << s.name << " piece " << i;
  }
}

// None of the demo's pieces covers another: the scene with its title
// panel (frame 130) and the second message page (frame 400) both show
// every piece where it stands.
TEST(DemoWalkthrough, NoPieceCoversAnother) {
  auto card = [](uint32_t p) { return p == 0x1E3C8Cu || p == 0x5A96E6u || p == 0xFAFAFAu; };
  auto bar = [](uint32_t p) { return (p >> 8 & 255) == 220 && (p & 255) == 40; };
  const DemoRun scene = Play("scene", "", 130);
  const DemoRun page = Play("layout_page2", kSecondPage, 400);
  for (const DemoRun* r : {&scene, &page}) {
    ASSERT_EQ(r->screen.size(), 800u * 600u);
    const char* when = r == &scene ? "frame 130" : "frame 400";
    EXPECT_EQ(r->at(36, 24), kRokuyoRed) << when;
    EXPECT_EQ(r->at(61, 15), 0xFFFFFFu) << when;  // the counter's first glyph
    EXPECT_EQ(r->at(715, 84), kMenuPanel) << when;
    EXPECT_EQ(r->at(715, 204), kMenuPanel) << when;
    EXPECT_EQ(r->at(561, 217), kSliderTrack) << when;
    EXPECT_EQ(r->at(758, 239), kSliderTrack) << when;
    EXPECT_GT(Count(*r, 600, 248, 728, 376, card), 12000) << when;
  }
  EXPECT_GT(Count(page, 480, 8, 572, 72, bar), 0);  // the music is loud enough by then
  // The title panel beside the character, both whole.
  EXPECT_EQ(scene.at(541, 449), kTitlePanel);
  EXPECT_EQ(scene.at(778, 510), kTitlePanel);
  // The character's orange at alpha 131 over the ground.
  const uint32_t body = scene.at(440, 470), want = 0x93812C;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(static_cast<int>(body >> (8 * k) & 255), static_cast<int>(want >> (8 * k) & 255), 4) << std::hex << body;
}

}  // namespace
}  // namespace kv
