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

// Every place of a full thread list is found, the last places too; ids
// past the count, and with a count out of range, are not.
TEST(ObjectServices, ThreadLookupsFindEveryPlaceWithinTheCount) {
  ResetObjectServices();
  for (int i = 0; i < kActiveThreadMax; ++i) ActiveThreadList[i] = 100 + i;
  struct Case {
    int32_t count, id, place;
  } cases[] = {
      {kActiveThreadMax, 100, 0},  {kActiveThreadMax, 103, 3},  {kActiveThreadMax, 147, 47},
      {kActiveThreadMax, 148, 48}, {kActiveThreadMax, 149, 49}, {kActiveThreadMax, 150, -1},
      {49, 148, 48},               {49, 149, -1},               {48, 148, -1},
      {1, 100, 0},                 {0, 100, -1},                {-5, 100, -1},
      {1000, 149, 49},             {kActiveThreadMax, 0, -1},
  };
  for (const Case& c : cases) {
    ActiveThreadCount = c.count;
    EXPECT_EQ(ActiveThreadPosition(c.id), c.place) << c.count << " " << c.id;
  }
  ResetObjectServices();
}

void PostEvent(int32_t event) { ExCmdQueueOp(19, -1, -1, &event); }

bool DialogOpen(int group) { return (DialogSlot[group][0][0] & (1 << 30)) != 0; }

// What the window procedure does with the close box: 0x1F1 first when
// dialog 1 is open, then 0x101, both at the front of the queue.
void PressCloseBox() {
  int32_t word = 0;
  if (ExCmdQueueOp(2, 1, 0, &word) & (1 << 30)) PostEvent(0x1F1);
  PostEvent(0x101);
}

TEST(ExCmdQueue, CloseBoxOpensTheQuitDialogThenQuitsWithTheExitVoice) {
  ResetScreenServices();
  RegSetInt(kQuitRequestRegister, 0);
  DialogSlot[15][15][0] = 42;
  PressCloseBox();
  ASSERT_EQ(ExCmdQueueCount, 1);
  EXPECT_EQ(ProcessExCmds() & 1, 0);
  EXPECT_TRUE(DialogOpen(1));
  EXPECT_EQ(RegGetInt(kQuitRequestRegister), 0);  // the first press only opens it
  EXPECT_EQ(ExitVoiceId, 0);
  DialogSlot[3][0][0] |= 1 << 30;  // another dialog above it
  PressCloseBox();
  ASSERT_EQ(ExCmdQueueCount, 2);
  EXPECT_EQ(ExCmdQueue[0], 0x101u);
  EXPECT_EQ(ExCmdQueue[1], 0x1F1u);
  ProcessExCmds();
  EXPECT_EQ(ExitVoiceId, 42);
  EXPECT_EQ(RegGetInt(kQuitRequestRegister), 1);
  EXPECT_FALSE(DialogOpen(1));
  EXPECT_FALSE(DialogOpen(3));
  EXPECT_EQ(ExCmdQueueCount, 0);
  RegSetInt(kQuitRequestRegister, 0);
  ResetScreenServices();
}

TEST(ExCmdQueue, EventCodesOpenCloseAndQuit) {
  struct Case {
    const char* name;
    int32_t event;
    uint32_t open_before;  // bit g: dialog g open
    uint32_t open_after;
    int32_t quit;
    bool save_request;
  };
  const Case cases[] = {
      {"open", 0x201, 0x0, 0x4, 0, false},
      {"close", 0x200, 0x6, 0x2, 0, false},
      {"close a range from group 2", 0x2F0, 0x8007, 0x3, 0, false},
      {"quit closes from its group up", 0x1F1, 0x8007, 0x1, 1, false},
      {"save request", 0x3F2, 0x18, 0x0, 0, true},
      {"quit only", 0x0FF, 0x3, 0x0, 1, false},
      {"a script's own code is only removed", 0x277, 0x4, 0x4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreenServices();
    RegSetInt(kQuitRequestRegister, 0);
    PendingRequestWord = 0;
    for (int g = 0; g < kDialogGroups; ++g) {
      if (c.open_before & (1u << g)) DialogSlot[g][0][0] = 1 << 30;
    }
    PostEvent(c.event);
    EXPECT_EQ(ProcessExCmds() & 1, 0);
    uint32_t open = 0;
    for (int g = 0; g < kDialogGroups; ++g) {
      if (DialogOpen(g)) open |= 1u << g;
    }
    EXPECT_EQ(open, c.open_after);
    EXPECT_EQ(RegGetInt(kQuitRequestRegister), c.quit);
    EXPECT_EQ((PendingRequestWord >> 25) & 1, c.save_request ? 1u : 0u);
    EXPECT_EQ(ExCmdQueueCount, 0);
  }
  RegSetInt(kQuitRequestRegister, 0);
  PendingRequestWord = 0;
  ResetScreenServices();
}

TEST(ExCmdQueue, FullQueueLosesItsLastEventAndGroupsCanYieldTheRest) {
  ResetScreenServices();
  for (int i = 0; i < 17; ++i) PostEvent(0x370 + i);
  ASSERT_EQ(ExCmdQueueCount, kExCmdQueueSize);
  EXPECT_EQ(ExCmdQueue[0], 0x380u);                   // the newest at the front
  EXPECT_EQ(ExCmdQueue[kExCmdQueueSize - 1], 0x371u);  // the oldest (0x370) is lost
  // A group with flag bit 24 leaves the rest of the queue for the next frame.
  ResetScreenServices();
  DialogSlot[2][0][0] = 1 << 24;
  PostEvent(0x302);
  PostEvent(0x301);
  PostEvent(0x201);  // the front: served first
  ProcessExCmds();
  EXPECT_TRUE(DialogOpen(2));
  EXPECT_EQ(ExCmdQueueCount, 2);
  EXPECT_EQ(ExCmdQueue[0], 0x301u);
  EXPECT_FALSE(DialogOpen(3));
  ProcessExCmds();  // group 3 has no such flag: served to the end
  EXPECT_EQ(ExCmdQueueCount, 0);
  EXPECT_TRUE(DialogOpen(3));
  int32_t word = 0;
  EXPECT_EQ(ExCmdQueueOp(2, 16, 0, &word), 0);  // outside the table
  DialogSlot[4][2][7] = 77;
  word = 7;  // the word to read
  EXPECT_EQ(ExCmdQueueOp(2, 4, 2, &word), 77);
  EXPECT_EQ(word, 77);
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
