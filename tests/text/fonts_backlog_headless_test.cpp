// End to end through kelvarin-compile and kelvarin-headless: a font group
// that refuses a fragment under any name of a face, and the backlog's
// voice button and entry voices going by the character's own voice flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace kv::texttest {
namespace {

// The same line in three font entries, 50 pixels apart, black on white:
// entry 0 wants "IPA" and refuses "ゴシック", entry 1 wants "明朝",
// entry 2 wants "ゴシック".
const char kFontGame[] = R"(:start
SMake 1, 800, 600
SFillR 1, 0, 0, -1, -1, 0xFFFFFFFF
FontCtrl 0, 0x100
FontCtrl 0, 0x111, 0, 1
FontCtrl 0, 0x111, 1, 1
FontCtrl 0, 0x111, 2, 1
FontCtrl 0, 0x112, 0, "IPA"
FontCtrl 0, 0x113, 0, "ゴシック"
FontCtrl 0, 0x112, 1, "明朝"
FontCtrl 0, 0x112, 2, "ゴシック"
FontCtrl 0, 0x121, 0, 24, 12, 400
FontCtrl 0, 0x132, 0, 3, 0, 0, 1, 0, 2, 0
FontCtrl 0, 0
SPrintf 1, 700, 30, 10, 10, 0, 24, 24, 0, -1, -1, 0, -1, "永字八法あいう漢字ABC"
SPrintf 1, 700, 30, 10, 60, 1, 24, 24, 0, -1, -1, 0, -1, "永字八法あいう漢字ABC"
SPrintf 1, 700, 30, 10, 110, 2, 24, 24, 0, -1, -1, 0, -1, "永字八法あいう漢字ABC"
CMake 0, 1, 0, 0, 800, 600, 0, 0, 0, 0
CShow 0, 1
:idle
Wait 1
Jump "idle"
)";

// The pixels of the band of text line `line`, and how many are dark.
std::vector<uint32_t> Band(const std::vector<uint32_t>& screen, int line, int* ink) {
  std::vector<uint32_t> band;
  *ink = 0;
  for (int y = 10 + 50 * line; y < 40 + 50 * line; ++y)
    for (int x = 0; x < 720; ++x) {
      const uint32_t p = screen[static_cast<size_t>(y) * 800 + x];
      band.push_back(p);
      if ((p & 0xFF) < 128) ++*ink;
    }
  return band;
}

TEST(FontsHeadless, RefusedFragmentRefusesTheFaceUnderEveryName) {
  const test::GameOutcome o = test::PlaySource(KV_BUILD_DIR, "kv_text_fonts_refused", kFontGame, {}, 10, {});
  ASSERT_TRUE(o.ran) << o.log;
  ASSERT_EQ(o.screen.size(), 800u * 600u) << o.log;
  int ink[3];
  const std::vector<uint32_t> refused = Band(o.screen, 0, &ink[0]), mincho = Band(o.screen, 1, &ink[1]),
                              gothic = Band(o.screen, 2, &ink[2]);
  for (int k = 0; k < 3; ++k) EXPECT_GT(ink[k], 300) << "line " << k << " drew no text";
  // "IPAGothic" holds "IPA" and not "ゴシック", but its face is named
  // "IPAゴシック" too: the group falls to the mincho face.
  EXPECT_TRUE(refused == mincho);
  EXPECT_FALSE(refused == gothic);
}

// Character 1's voice flag is 51; registers 196 = 0 and 197 = 1 name its
// voice for the button (object 40 at 100-139), entry 0 has it too (area
// 300-499 x 300-319). Voice-button events are counted in @240, the status
// of an entry-voice event kept in @241. Frames 1-199: flag 51 on, flag 73
// off; at frame 200 that part's @240 and @241 move to @242 and @243, and
// flag 51 goes off, flag 73 on.
const char kBacklogGame[] = R"(:start
VoiceChrSet 1, 51, 61, 0, -1, -1, -1, -1, "", "", "", "", "", "", "", ""
IGblFlgSet 51, 1
IGblFlgSet 73, 0
SMake 40, 40, 40
SFillR 40, 0, 0, -1, -1, 0xFFFFFFFF
CMake 40, 40, 0, 0, 40, 40, 100, 100, 0, 10
SMake 41, 200, 20
SFillR 41, 0, 0, -1, -1, 0xFF808080
CMake 41, 41, 0, 0, 200, 20, 0, 0, 0, 11
HistoryCtrl 0, 230
HistoryCtrl 1, 230, 3, 0x101, 40, -1, -1
HistoryCtrl 1, 230, 6, 0x100, 41, -1, -1
HistoryCtrl 8, 230
HistoryCtrl 9, 230, "a", "", "", "", 0, 1, 0, 0, 300, 300, 200, 20
@196 = 0
@197 = 1
HistoryCtrl 15, 230
:frame
Wait 1
@250 = @250 + 1
If2 @250 == 200
@242 = @240
@243 = @241
@240 = 0
@241 = 0
IGblFlgSet 51, 0
IGblFlgSet 73, 1
EndIf
HistoryCtrl 64, 230
@233 = @230 & 0x20000
If2 @233 != 0
@240 = @240 + 1
EndIf
@233 = @230 & 0x40000
If2 @233 != 0
@241 = @230
EndIf
Jump "frame"
)";

TEST(BacklogHeadless, VoiceClicksGoByTheCharactersOwnFlag) {
  const std::vector<std::string> clicks = {
      "100 move 120 120", "110 button left down", "112 button left up",   // the voice button
      "130 move 400 310", "140 button left down", "142 button left up",   // entry 0
      "250 move 120 120", "260 button left down", "262 button left up",   // again, flag 51 off
      "280 move 400 310", "290 button left down", "292 button left up"};
  const test::GameOutcome o = test::PlaySource(KV_BUILD_DIR, "kv_text_backlog_voice", kBacklogGame, {}, 320, clicks);
  ASSERT_TRUE(o.ran) << o.log;
  ASSERT_EQ(o.regs.size(), 5000u) << o.log;
  EXPECT_GT(o.regs[250], 290) << "the frame loop did not run";
  // Flag 51 alone, flag 73 off: the button and the entry take their clicks.
  EXPECT_EQ(o.regs[242], 1);
  EXPECT_EQ(static_cast<uint32_t>(o.regs[243]) & 0xFFFF0000u, 0x40000u);  // entry 0
  // Flag 51 off: no voice, whatever flag 73 says.
  EXPECT_EQ(o.regs[240], 0);
  EXPECT_EQ(o.regs[241], 0);
}

}  // namespace
}  // namespace kv::texttest
