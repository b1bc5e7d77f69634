// CfgCtrl: the settings page data, the font summary and the live settings.
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/input.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "sound/sound.h"
#include "tests/screens/screens_fixture.h"
#include "text/text.h"

namespace kv::screenstest {
namespace {

class CfgCtrlTest : public ScreensTest {};

// Subcommands 1, 3 and 2 fill the lists a, b and s of one page. Each call replaces its whole list,
// so the 77s and "old" put in first must vanish from items given no value and survive in pages not
// named.
TEST_F(CfgCtrlTest, PagesTakeTheirValuesWithMissingOnesZeroOrEmpty) {
  for (auto& p : SettingsPageData) {
    for (int i = 0; i < kSettingsItems; ++i) {
      p.a[i] = p.b[i] = 77;
      std::strcpy(p.s[i], "old");
    }
  }
  Call("CfgCtrl", {Int(1), Int(0), Int(5), Int(-6)});
  Call("CfgCtrl", {Int(3), Int(3), Int(9)});
  Call("CfgCtrl", {Int(2), Int(2), Text("a"), Text("\x83\x41\x83\x43")});
  EXPECT_EQ(SettingsPageData[0].a[0], 5);
  EXPECT_EQ(SettingsPageData[0].a[1], -6);
  EXPECT_EQ(SettingsPageData[3].b[0], 9);
  for (int i = 2; i < kSettingsItems; ++i) EXPECT_EQ(SettingsPageData[0].a[i], 0) << i;
  for (int i = 1; i < kSettingsItems; ++i) EXPECT_EQ(SettingsPageData[3].b[i], 0) << i;
  EXPECT_STREQ(SettingsPageData[2].s[0], "a");
  EXPECT_STREQ(SettingsPageData[2].s[1], "\x83\x41\x83\x43");
  for (int i = 2; i < kSettingsItems; ++i) EXPECT_STREQ(SettingsPageData[2].s[i], "") << i;
  // The pages not named keep what they had; a page outside 0-3 changes none.
  EXPECT_EQ(SettingsPageData[1].a[0], 77);
  for (int page : {4, -1}) {
    Call("CfgCtrl", {Int(1), Int(page), Int(1)});
    Call("CfgCtrl", {Int(2), Int(page), Text("x")});
  }
  EXPECT_EQ(SettingsPageData[1].a[0], 77);
  EXPECT_STREQ(SettingsPageData[1].s[0], "old");
}

// With 254 single bytes only one byte is left, so the two-byte character is dropped whole. After
// 253 it fits exactly and just the tail is lost.
TEST_F(CfgCtrlTest, LongStringsStopAt255BytesWithoutHalfACharacter) {
  // 254 single bytes then a double-byte character: it would end at byte 256.
  const std::string cut(254, 'x');
  Call("CfgCtrl", {Int(2), Int(0), Text(cut + "\x82\xa0" + "tail")});
  EXPECT_EQ(std::string(SettingsPageData[0].s[0]), cut);
  const std::string whole(253, 'y');
  Call("CfgCtrl", {Int(2), Int(0), Text(whole + "\x82\xa0" + "tail")});
  EXPECT_EQ(std::string(SettingsPageData[0].s[0]), whole + "\x82\xa0");
}

TEST_F(CfgCtrlTest, ReadsStopAtTheFirstOperandOutOfRange) {
  for (int i = 0; i < kSettingsItems; ++i) {
    SettingsPageData[1].a[i] = 100 + i;
    SettingsPageData[1].b[i] = 200 + i;
    std::strcpy(SettingsPageData[1].s[i], "abcdef");
  }
  struct Case {
    // Subcommands 0x11, 0x13 and 0x12 copy one item of a, b or s into registers from reg on.
    // Register 5000, page 4 and item 16 are the first ones too high, and a single bad operand
    // means nothing is written.
    int32_t sub, reg, page, index;
    bool writes;
  };
  const Case cases[] = {
      {0x11, 50, 1, 3, true},    {0x13, 50, 1, 15, true},  {0x12, 50, 1, 0, true},
      {0x11, -1, 1, 3, false},   {0x11, 5000, 1, 3, false}, {0x13, 50, 4, 3, false},
      {0x12, 50, -1, 3, false},  {0x11, 50, 1, 16, false}, {0x13, 50, 1, -1, false},
      {0x12, 4999, 7, 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.sub << std::dec << " " << c.reg << " " << c.page << " "
                                    << c.index);
    std::memset(RegisterFileData(), 0, sizeof(int32_t) * 3000);
    RegSetInt(4999, 0);
    Call("CfgCtrl", {Int(c.sub), Int(c.reg), Int(c.page), Int(c.index)});
    int32_t changed = 0;
    // The filled items are all non-zero, so a copied one shows as a register that is no longer 0.
    // Register 4999 lies outside the cleared range and is reset and checked on its own.
    for (int r = 0; r < 3000; ++r) changed += RegGetInt(r) != 0;
    changed += RegGetInt(4999) != 0;
    if (!c.writes) {
      EXPECT_EQ(changed, 0);
      continue;
    }
    if (c.sub == 0x11) {
      EXPECT_EQ(RegGetInt(50), 100 + c.index);
    } else if (c.sub == 0x13) {
      EXPECT_EQ(RegGetInt(50), 200 + c.index);
    }
    if (c.sub == 0x12) {
      // Inline, four bytes to a register, the zero after the text.
      EXPECT_EQ(static_cast<uint32_t>(RegGetInt(50)), 0x64636261u);
      EXPECT_EQ(static_cast<uint32_t>(RegGetInt(51)) & 0xffffu, 0x6665u);
      char back[16];
      RegGetString(50, back, sizeof back);
      EXPECT_STREQ(back, "abcdef");
    }
  }
}

TEST_F(CfgCtrlTest, FontSummaryPacksTheGroupsThatServeEachFontGroup) {
  struct Case {
    const char* name;
    int32_t index[3], used[3];  // style 0 of groups 0-2 (style 0 absent: style 2 of group 2)
    // A used value of -1 means the group serves itself; otherwise it is a place in the group's
    // Fallback list. Group 1 with used 1 takes Fallback[1], which is 2.
    int32_t fallback_of_group1;
    // One byte a group with group 0 lowest, and the page font entry on top: 0x34020200 is entry
    // 0x34, group 2 served by 2, group 1 by 2 and group 0 by 0. A group without a face gives 0xff.
    uint32_t expected;
  };
  PageFontEntry = 0x1234;  // only the low byte is packed
  const Case cases[] = {
      {"own faces", {4, 0, 9}, {-1, -1, -1}, -1, 0x34020100u},
      {"group 1 falls back to group 2", {4, 3, 9}, {-1, 1, -1}, 2, 0x34020200u},
      {"group 2 has no face", {4, 3, -1}, {-1, -1, -1}, -1, 0x34ff0100u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTextServices();
    // The reset clears the entry, so each case sets it again; the check after the loop does not
    // and expects a top byte of 0.
    PageFontEntry = 0x1234;
    for (int g = 0; g < 3; ++g) {
      FontIndex[g][0] = c.index[g];
      FontFallbackUsed[g][0] = c.used[g];
    }
    // A decoy: if the place in used were ignored, 5 would turn up in the second case.
    FontGroup[1].Fallback[0] = 5;
    FontGroup[1].Fallback[1] = c.fallback_of_group1;
    RegSetInt(60, 7);
    Call("CfgCtrl", {Int(0xfe00), Int(60), Int(15)});  // not 16: nothing
    EXPECT_EQ(RegGetInt(60), 7);
    Call("CfgCtrl", {Int(0xfe00), Int(60), Int(16)});
    EXPECT_EQ(static_cast<uint32_t>(RegGetInt(60)), c.expected);
  }
  // The first style with a face counts, not style 0.
  ResetTextServices();
  FontIndex[0][5] = 1;
  FontIndex[1][3] = 1;
  FontIndex[2][31] = 1;
  Call("CfgCtrl", {Int(0xfe00), Int(61), Int(16)});
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(61)), 0x00020100u);
  Call("CfgCtrl", {Int(0xfe00), Int(5000), Int(16)});  // out of range: nothing, no crash
}

TEST_F(CfgCtrlTest, DisplayModeSwitchesOnlyWhenItChangesAndKeepsTheValue) {
  struct Case {
    const char* name;
    bool full_before;
    int32_t mode;
    // The flag keeps the value as given, even 2 or 5, while the window moves only for 0 and 1.
    int32_t flag_after;
    bool full_screen_after;
  };
  const Case cases[] = {
      {"window to full screen", false, 1, 1, true},
      {"full screen to window", true, 0, 0, false},
      {"already full screen", true, 1, 1, true},
      {"already a window", false, 0, 0, false},
      {"other value in a window", false, 2, 2, false},
      {"other value in full screen", true, 5, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (FullScreenMode) {
      SwitchToWindowed();
      DrainMessages();
    }
    // The case with value 2 leaves that number in the flag over a plain window, so it is set to 0
    // outright to give the next case a known start.
    FullScreenMode = 0;
    if (c.full_before) EnterFullScreen();
    // Preparing the case may itself have switched the window and left a 1 here, which would pass
    // for a switch made by the call.
    RegSetInt(31, 0);
    Call("CfgCtrl", {Int(0xff00), Int(0), Int(c.mode)});
    DrainMessages();
    EXPECT_EQ(FullScreenMode, c.flag_after);
    EXPECT_EQ(platform::WindowFullScreen(), c.full_screen_after);
    // A real switch tells the scripts through register 31.
    EXPECT_EQ(RegGetInt(31), c.full_before != c.full_screen_after ? 1 : 0);
  }
}

TEST_F(CfgCtrlTest, LiveSettingsReachTheirOwners) {
  // Pairs of class and resulting cap. Classes 1, 2 and 3 give 4, 8 and 16; 0, -1 and 255 give 1,
  // and the remaining ones tried fall back to 8.
  const int32_t cap_cases[][2] = {{0, 1}, {-1, 1}, {255, 1}, {1, 4}, {3, 16}, {2, 8}, {4, 8}, {-2, 8}};
  for (const auto& c : cap_cases) {
    CatchUpCap = 99;
    Call("CfgCtrl", {Int(0xff00), Int(1), Int(c[0])});
    EXPECT_EQ(CatchUpCap, c[1]) << "class " << c[0];
  }
  // A cap of 1 runs one logic frame however late the turn is.
  FrameTimeBase = 0;
  uint32_t sleep_ms = 0;
  CatchUpCap = 1;
  EXPECT_EQ(PacerDecide(5000, &sleep_ms), 1);

  std::strcpy(CursorState.file_name, "");
  Call("CfgCtrl", {Int(0xff00), Int(2), Int(1)});
  EXPECT_EQ(RegGetInt(4), 1);
  Call("CfgCtrl", {Int(0xff00), Int(2), Int(0)});
  EXPECT_EQ(RegGetInt(4), 0);

  Call("CfgCtrl", {Int(0xff00), Int(16), Int(2)});
  EXPECT_EQ(DefaultFontEntry, 2);
  // The operand says on but the variable says off, so the sense turns over: 0 gives 1 and 3 gives
  // 0.
  Call("CfgCtrl", {Int(0xff00), Int(17), Int(0)});
  EXPECT_EQ(DefaultSmoothOff, 1);
  Call("CfgCtrl", {Int(0xff00), Int(17), Int(3)});
  EXPECT_EQ(DefaultSmoothOff, 0);

  Call("CfgCtrl", {Int(0xff00), Int(64), Int(6)});
  EXPECT_EQ(SkipDrawInterval, 6);
}

// The eight values are two sets of four: text speed, automatic wait and two switches, the first
// set in registers 15 to 18 and the second in 19 to 22. Both the registers and the settings made
// from them must change.
TEST_F(CfgCtrlTest, MessageSpeedsGoThroughRegisters15To22) {
  EngineStateWord = kEngineStateStart | kStateStopAtChoice;
  Call("CfgCtrl", {Int(0xff00), Int(18), Int(40), Int(1500), Int(1), Int(1), Int(10), Int(800), Int(0),
                   Int(0)});
  const int32_t expected_regs[] = {40, 1500, 1, 1, 10, 800, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RegGetInt(15 + i), expected_regs[i]) << 15 + i;
  EXPECT_EQ(MessageSettings.TextSpeed[0], 40);
  EXPECT_EQ(MessageSettings.AutoWait[0], 1500);
  EXPECT_NE(VoiceWaitBits & 1u, 0u);  // unread pages wait for their voice
  EXPECT_EQ(MessageSettings.TextSpeed[1], 10);
  EXPECT_EQ(MessageSettings.AutoWait[1], 800);
  EXPECT_EQ(VoiceWaitBits & 2u, 0u);
  EXPECT_NE(EngineStateWord & kStateStopUnreadA, 0u);
  EXPECT_EQ(EngineStateWord & kStateStopAtChoice, 0u);
  // Missing values are 0.
  Call("CfgCtrl", {Int(0xff00), Int(18), Int(25)});
  EXPECT_EQ(RegGetInt(15), 25);
  // The short call must not keep 1500 from the one before: the wait drops to 0 and the unread stop
  // is cleared.
  EXPECT_EQ(RegGetInt(16), 0);
  EXPECT_EQ(MessageSettings.AutoWait[0], 0);
  EXPECT_EQ(EngineStateWord & kStateStopUnreadA, 0u);
}

TEST_F(CfgCtrlTest, VolumeStepsSetTheRegisterAndBothSidesOfTheMaster) {
  struct Case {
    // The master agrees with the attenuation table checked at the end: step 50 has -1000, so 100 -
    // 10 = 90, and step 1 has -6644, so 100 - 66.44 = 33.56, cut to 33. The entries match 1000
    // times log2(step / 100), with -10000 standing for step 0.
    int32_t step, master;
  };
  // Steps outside 0-100 are held at the table's ends.
  const Case cases[] = {{0, 0}, {50, 90}, {100, 100}, {150, 100}, {-5, 0}, {1, 33}};
  for (const Case& c : cases) {
    for (int what : {32, 33, 34}) {
      SCOPED_TRACE(testing::Message() << "step " << c.step << " item " << what);
      // The -1 marks what the call leaves alone, which shows that both sides of one group are set
      // and the other groups are not.
      for (VolumePair& pair : MasterVolumePairs) pair = {-1, -1};
      Call("CfgCtrl", {Int(0xff00), Int(what), Int(c.step)});
      // Items 32, 33 and 34 use registers 1, 2 and 3. The register keeps the raw step, so 150 and
      // -5 stay there although the master is held at 100 and 0.
      EXPECT_EQ(RegGetInt(what - 31), c.step);
      const int group = what == 32 ? kGroupMusic : what == 33 ? kGroupSe : kGroupVoice;
      EXPECT_EQ(MasterVolumePairs[group].left, c.master);
      EXPECT_EQ(MasterVolumePairs[group].right, c.master);
      for (int other = 0; other < 3; ++other) {
        if (other != group) {
          EXPECT_EQ(MasterVolumePairs[other].left, -1);
        }
      }
    }
  }
  EXPECT_EQ(AttenuationTable[0], -10000);
  EXPECT_EQ(AttenuationTable[1], -6644);
  EXPECT_EQ(AttenuationTable[50], -1000);
  EXPECT_EQ(AttenuationTable[100], 0);
}

TEST_F(CfgCtrlTest, DuringTheRedisplayNothingChanges) {
  EngineStateWord |= kStateRedisplay;
  // The guard needs both the state bit and the current thread being the redisplay's own. It stops
  // reads as well as writes, so register 70 keeps its 3.
  RedisplayThread = CurrentThread;
  Call("CfgCtrl", {Int(1), Int(0), Int(5)});
  Call("CfgCtrl", {Int(0xff00), Int(33), Int(50)});
  RegSetInt(70, 3);
  Call("CfgCtrl", {Int(0xfe00), Int(70), Int(16)});
  EXPECT_EQ(SettingsPageData[0].a[0], 0);
  EXPECT_EQ(RegGetInt(2), 0);
  EXPECT_EQ(MasterVolumePairs[kGroupSe].left, 100);
  EXPECT_EQ(RegGetInt(70), 3);
  // Another thread during the redisplay is not guarded.
  RedisplayThread = nullptr;
  // The state bit is still set here; only the thread comparison differs, and the same call now
  // goes through.
  Call("CfgCtrl", {Int(1), Int(0), Int(5)});
  EXPECT_EQ(SettingsPageData[0].a[0], 5);
}

}  // namespace
}  // namespace kv::screenstest
