#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/present.h"

namespace kv::platform {
namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlatformInit(Backend::Headless));
    PlatformReset();
  }
};

TEST_F(PlatformTest, Cp932ConversionsRoundTripAndReplaceBadUnits) {
  struct Case { std::string cp932; std::string utf8; };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"\x82\xa0\x83\x41", "\xe3\x81\x82\xe3\x82\xa2"},    // hiragana a, katakana a
      {"\x87\x40", "\xe2\x91\xa0"},                        // NEC circled one
      {"\xb1", "\xef\xbd\xb1"},                            // half-width katakana
      {"\x81\x5f", "\xef\xbc\xbc"},                        // full-width reverse solidus
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8);
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932);
    EXPECT_EQ(Utf16ToCp932(Cp932ToUtf16(c.cp932)), c.cp932);
  }
  // A lead byte cut short at the end, a lone invalid byte, an unmappable
  // character and broken UTF-8 each become one '?', the rest survives.
  EXPECT_EQ(Cp932ToUtf8("a\x82"), "a?");
  EXPECT_EQ(Cp932ToUtf8("a\xa0z"), "a?z");
  EXPECT_EQ(Utf8ToCp932("x\xf0\x9f\x98\x80y"), "x?y");   // emoji: no cp932 form
  EXPECT_EQ(Utf8ToCp932("x\xc3y"), "x?y");
  EXPECT_EQ(Utf16ToCp932(u"a\xd800" u"b"), "a?b");       // lone surrogate
  EXPECT_EQ(Cp932ToUtf16("\x82\xa0"), std::u16string(u"\u3042"));
}

TEST_F(PlatformTest, VirtualClockMovesOnlyThroughSleepsAndAdvances) {
  EXPECT_EQ(NowMs(), 0u);
  SleepMs(16);
  HeadlessAdvanceClock(4);
  EXPECT_EQ(NowMs(), 20u);
  EXPECT_EQ(HeadlessSleptMs(), 16u);
  HeadlessSetClock(0xFFFFFFF0ull);
  SleepMs(0x20);
  EXPECT_EQ(NowMs(), 0x10u);  // 32-bit readers see it wrap
}

TEST_F(PlatformTest, BoxesTakeQueuedAnswersElseTheBackingOutButton) {
  HeadlessQueueBoxAnswer(BoxAnswer::Retry);
  HeadlessQueueBoxAnswer(BoxAnswer::Yes);  // does not fit an OK box: default instead
  EXPECT_EQ(ShowBox("cap", "text", BoxKind::RetryCancel), BoxAnswer::Retry);
  EXPECT_EQ(ShowBox("cap", "text", BoxKind::Ok), BoxAnswer::Ok);
  struct Case { BoxKind kind; BoxAnswer expected; };
  for (const Case& c : {Case{BoxKind::Ok, BoxAnswer::Ok}, Case{BoxKind::RetryCancel, BoxAnswer::Cancel},
                        Case{BoxKind::YesNo, BoxAnswer::No}, Case{BoxKind::OkCancel, BoxAnswer::Cancel},
                        Case{BoxKind::YesNoCancel, BoxAnswer::Cancel}}) {
    EXPECT_EQ(ShowBox("c", "t", c.kind), c.expected);
  }
  ASSERT_EQ(HeadlessBoxLog().size(), 7u);
  EXPECT_EQ(HeadlessBoxLog()[0].caption, "cap");
  EXPECT_EQ(HeadlessBoxLog()[0].text, "text");
  BoxAnswer a;
  EXPECT_TRUE(ParseBoxAnswer("retry", &a));
  EXPECT_EQ(a, BoxAnswer::Retry);
  EXPECT_FALSE(ParseBoxAnswer("Retry", &a));
}

TEST_F(PlatformTest, PresenterKeepsTheRectangleCountsWaitsAndFailsOnRequest) {
  std::vector<uint32_t> image(kScreenWidth * kScreenHeight, 0x11223344u);
  ASSERT_TRUE(PresentScreen(image.data(), kScreenWidth * 4, {10, 20, 30, 40}, true));
  const uint32_t* shown = HeadlessScreen();
  EXPECT_EQ(shown[20 * kScreenWidth + 10], 0x11223344u);
  EXPECT_EQ(shown[39 * kScreenWidth + 29], 0x11223344u);
  EXPECT_EQ(shown[40 * kScreenWidth + 29], 0u);
  EXPECT_EQ(shown[39 * kScreenWidth + 30], 0u);
  EXPECT_EQ(shown[19 * kScreenWidth + 10], 0u);
  // A rectangle reaching past the screen is cut to it.
  ASSERT_TRUE(PresentScreen(image.data(), kScreenWidth * 4, {790, 590, 900, 700}, false));
  EXPECT_EQ(shown[599 * kScreenWidth + 799], 0x11223344u);
  EXPECT_EQ(HeadlessVsyncWaits(), 1u);
  EXPECT_EQ(HeadlessPresentCount(), 2u);
  HeadlessFailNextPresent();
  EXPECT_FALSE(PresentScreen(image.data(), kScreenWidth * 4, {0, 0, 800, 600}, false));
  EXPECT_TRUE(PresentScreen(image.data(), kScreenWidth * 4, {0, 0, 800, 600}, false));
}

TEST_F(PlatformTest, InstanceLockIsTakenOnlyWhenAskedAndRefusesASecondHolder) {
  const std::string dir = ::testing::TempDir() + "kvlock" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string path = dir + "/LockTestClass-" + std::to_string(getuid()) + ".lock";
  const int other = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(AcquireInstanceLock("LockTestClass"));  // headless: no lock by default
  HeadlessUseInstanceLock(true);
  EXPECT_FALSE(AcquireInstanceLock("LockTestClass"));
  close(other);
  EXPECT_TRUE(AcquireInstanceLock("LockTestClass"));
  ReleaseInstanceLock();
}

TEST_F(PlatformTest, ProgramFolderIsTheOverrideElseTheExecutablesFolder) {
  const std::string exe_folder = ProgramFolderUtf8();
  EXPECT_NE(exe_folder.find("tests/platform"), std::string::npos);
  SetProgramFolderOverride("/some/game/");
  EXPECT_EQ(ProgramFolderUtf8(), "/some/game");
  SetProgramFolderOverride("");
  EXPECT_EQ(ProgramFolderUtf8(), exe_folder);
}

}  // namespace
}  // namespace kv::platform
