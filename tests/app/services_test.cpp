#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "objects/objects.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {
namespace {

TEST(EngineStateWord, SetStateBitsModesAndTheFastBits) {
  struct Case {
    uint32_t start, bits;
    int32_t mode;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x1000100, 0x400, 1, 0x1000100 | 0x400 | 0x800 | 0x8},  // skip: fast frames and key-down bit
      {0x1000d08, 0x400, 2, 0x1000108},                      // end skip: bit 11 follows, bit 3 stays
      {0x1000100, 0x4000000, 1, 0x1000100 | 0x4000000 | 0x8000000 | 0x8},
      {0xC000000, 0x4000000, 2, 0},
      {0xFFFFFFFF, 0x100, 0, 0x100},  // any other mode stores the word
      {0, 0x800, 7, 0},               // bit 11 cannot stand without bit 10
  };
  for (const Case& c : cases) {
    EngineStateWord = c.start;
    SetStateBits(c.bits, c.mode);
    EXPECT_EQ(EngineStateWord, c.expected) << std::hex << c.start << " " << c.bits << " " << c.mode;
  }
  ResetProgressServices();
  EXPECT_EQ(EngineStateWord, 0x1000100u);
}

TEST(GlobalData, FlagsAndValuesInMemoryWithCheckedIndices) {
  ResetProgressServices();
  SetGlobalFlag(21);
  SetGlobalFlag(3199);
  SetGlobalFlag(3200);  // outside: ignored
  SetGlobalFlag(-1);
  EXPECT_EQ(TestGlobalFlag(21), 1);
  EXPECT_EQ(TestGlobalFlag(3199), 1);
  EXPECT_EQ(TestGlobalFlag(3200), 0);
  EXPECT_EQ(GlobalFlags[0], 1u << 21);
  ClearGlobalFlag(21);
  EXPECT_EQ(TestGlobalFlag(21), 0);
  SetGlobalValue(399, -5);
  SetGlobalValue(400, 9);
  EXPECT_EQ(GetGlobalValue(399), -5);
  EXPECT_EQ(GetGlobalValue(400), 0);
  EXPECT_EQ(GetGlobalValue(-1), 0);
  EXPECT_EQ(ReadGlobalSave(), 0);  // nothing read: defaults stay
  EXPECT_EQ(NullSave(), -1);
  PendingRequestWord = (1u << 24) | 5;
  EXPECT_EQ(LoadPendingSlot(), 0);
  EXPECT_EQ(PendingRequestWord, 5u);
}

TEST(ObjectServices, TablesStartRightAndTheDirtyListDropsOverflow) {
  ResetObjectServices();
  EXPECT_EQ(ClipRectTable[0].right, 800);
  EXPECT_EQ(ClipRectTable[0].bottom, 600);
  for (int i = 0; i < 20; ++i) AddDirtyRect({i, 0, i + 1, 1});
  EXPECT_EQ(DirtyRectCount, 16);
  EXPECT_EQ(DirtyRectList[15].left, 15);
  ActiveThreadList[0] = 7;
  ActiveThreadList[1] = 3;
  ActiveThreadCount = 2;
  EXPECT_EQ(ActiveThreadPosition(3), 1);
  EXPECT_EQ(ActiveThreadPosition(9), -1);
  ActiveThreadCount = 99;  // a damaged count is never read past the list
  EXPECT_EQ(ActiveThreadPosition(-12345), -1);
  ResetObjectServices();
  EXPECT_EQ(ActiveThreadCount, 0);
  EXPECT_EQ(DrawPageObjects(), 0);
}

TEST(ExCmdQueue, CloseBoxEventsQuitAndSetTheExitVoice) {
  ResetScreenServices();
  RegSetInt(kQuitRequestRegister, 0);
  // Dialog group 1 open: the close box puts 0x1F1 at the front, then 0x101.
  DialogSlot[1][0][0] = 1 << 30;
  DialogSlot[15][15][0] = 42;
  int32_t word = 0;
  EXPECT_EQ(ExCmdQueueOp(2, 1, 0, &word), 1 << 30);
  EXPECT_EQ(word, 1 << 30);
  word = 0x1F1;
  ExCmdQueueOp(19, -1, -1, &word);
  word = 0x101;
  ExCmdQueueOp(19, -1, -1, &word);
  ASSERT_EQ(ExCmdQueueCount, 2);
  EXPECT_EQ(ExCmdQueue[0], 0x101u);
  EXPECT_EQ(ExCmdQueue[1], 0x1F1u);
  EXPECT_EQ(ProcessExCmds() & 1, 0);
  EXPECT_EQ(ExitVoiceId, 42);
  EXPECT_EQ(RegGetInt(kQuitRequestRegister), 1);
  EXPECT_EQ(ExCmdQueueCount, 0);
  // A full queue drops further events; out-of-range dialog reads give 0.
  for (int i = 0; i < 20; ++i) {
    word = 0x300 + i;
    ExCmdQueueOp(19, -1, -1, &word);
  }
  EXPECT_EQ(ExCmdQueueCount, kExCmdQueueSize);
  EXPECT_EQ(ExCmdQueueOp(2, 16, 0, &word), 0);
  RegSetInt(kQuitRequestRegister, 0);
  ResetScreenServices();
}

TEST(AppInfo, DefaultsAndTextLimits) {
  ResetScreenServices();
  platform::ResetWindowState();
  ASSERT_TRUE(platform::CreateMainPlatformWindow("c", "old"));
  SetAppInfoDefaults();
  EXPECT_STREQ(GetAppInfoText(0), "KELVARIN\x91\xcc\x8c\xb1\x94\xc5");
  EXPECT_STREQ(GetAppInfoText(0x101), GetAppInfoText(0));
  EXPECT_STREQ(GetAppInfoText(0x100), "%s Ver.%d.%02d");
  EXPECT_EQ(GetAppInfoNumber(0x102), 1);
  EXPECT_EQ(GetAppInfoNumber(0x103), 0);
  EXPECT_STREQ(GetAppInfoText(0x500), "%s");
  EXPECT_STREQ(GetAppInfoText(0x600), "%s");
  EXPECT_STRNE(GetAppInfoText(0x501), "");
  EXPECT_STREQ(platform::WindowTitle(), GetAppInfoText(0));  // id 0 retitles the window
  EXPECT_FALSE(SetAppInfoText(0x102, "x"));                 // a number entry
  EXPECT_FALSE(SetAppInfoNumber(0x999, 1));                 // no such id
  // 254 bytes and a double-byte character: the character does not fit.
  std::string long_text(254, 'a');
  long_text += "\x82\xa0zzz";
  EXPECT_TRUE(SetAppInfoText(0x200, long_text.c_str()));
  EXPECT_EQ(std::strlen(GetAppInfoText(0x200)), 254u);
  platform::ResetWindowState();
  ResetScreenServices();
}

TEST(NeutralServices, SoundAndTextAnswerNothingPlaying) {
  EXPECT_EQ(DSLcreate(nullptr, 2048), 0);
  EXPECT_EQ(AnyMoviePlaying(), 0);
  EXPECT_EQ(PollMovies(), 0);
  EXPECT_EQ(SystemVoicePlaying(7), 0);
  EXPECT_EQ(AlwaysTrue(), 1);
  EXPECT_EQ(MoviePlayerOfSurface(3), -1);
  ResetTextServices();
  EXPECT_EQ(MessageKeyMasks.hold_skip, 0x400000u);
  EXPECT_EQ(MessageKeyMasks.skip_stop, 0xA03Fu);
  EXPECT_EQ(MessageKeyMasks.switch_word, 0xCFu);
  EXPECT_EQ(MessageKeyMasks.option_c, 0x140000u);
}

}  // namespace
}  // namespace kv
