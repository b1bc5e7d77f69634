#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/window.h"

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
      {std::string("save\\~1\x7f\0.dat", 13), std::string("save\\~1\x7f\0.dat", 13)},  // ASCII as it is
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

TEST_F(PlatformTest, WindowQueueReadsInOrderThenTheQuitAndDropsAfterDestroy) {
  ResetWindowState();
  PostWindowMessage({WindowMsg::Paint});  // no window yet: dropped
  EXPECT_FALSE(PeekWindowMessage());
  ASSERT_TRUE(CreateMainPlatformWindow("TestClass", "t\x82\xa0"));
  EXPECT_STREQ(WindowTitle(), "t\x82\xa0");
  EXPECT_FALSE(MainWindowShown());
  PostWindowMessage({WindowMsg::SysKeyDown, kVkF4});
  PostWindowMessage({WindowMsg::Paint});
  PostWindowMessage({WindowMsg::Paint});  // repeated repaints are kept once
  PostWindowMessage({WindowMsg::ActivateApp, 0});
  PostQuit(1);
  EXPECT_EQ(QueuedWindowMessages(), 3);
  WindowMessage m;
  int32_t code = -1;
  ASSERT_TRUE(GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, WindowMsg::SysKeyDown);
  EXPECT_EQ(m.wparam, kVkF4);
  ASSERT_TRUE(GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, WindowMsg::Paint);
  ASSERT_TRUE(GetWindowMessage(&m, &code));
  EXPECT_EQ(m.type, WindowMsg::ActivateApp);
  EXPECT_TRUE(PeekWindowMessage());
  EXPECT_FALSE(GetWindowMessage(&m, &code));  // the quit comes after the messages
  EXPECT_EQ(code, 1);
  // Events still queued when the window goes are dropped.
  PostWindowMessage({WindowMsg::Move});
  DestroyMainPlatformWindow();
  EXPECT_EQ(QueuedWindowMessages(), 0);
  EXPECT_FALSE(PeekWindowMessage());
  EXPECT_EQ(MainWindowNativeHandle(), nullptr);
}

TEST_F(PlatformTest, WindowPlacementAndFullScreenState) {
  ResetWindowState();
  HeadlessSetDesktop(1600, 900, {0, 30, 1600, 900});
  ASSERT_TRUE(CreateMainPlatformWindow("TestClass", "t"));
  const FrameSize frame = WindowFrame(false);
  MoveMainWindow({100, 50, 100 + 800 + frame.left + frame.right, 50 + 600 + frame.top + frame.bottom});
  EXPECT_EQ(MainClientRect().right, 800);
  EXPECT_EQ(MainClientRect().bottom, 600);
  EXPECT_EQ(MainWindowRect().left, 100);
  SetWindowFullScreen(true);
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(WindowFrame(true).top, 0);
  EXPECT_EQ(DesktopWidth(), 1600);
  EXPECT_EQ(DesktopWorkArea().top, 30);
  ShowMainWindow(true);
  EXPECT_TRUE(MainWindowShown());
  ResetWindowState();
  EXPECT_FALSE(MainWindowExists());
}

}  // namespace
}  // namespace kv::platform

namespace kv::platform {
namespace {

// Temporary copies are only ever new files, owner-only, never half written.
TEST(PlatformFiles, WriteNewFileNeverReplacesAndKeepsItToTheOwner) {
  char dir_template[] = "/tmp/kv_newfile_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/NQ7D1.mpg";
  EXPECT_EQ(fs::WriteNewFile(path, "abc", 3), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(fs::WriteNewFile(path, "other", 5), 0);  // the name is taken: left alone
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(fs::WriteNewFile(std::string(dir_template) + "/missing/x", "a", 1), -1);
  unlink(path.c_str());
  rmdir(dir_template);
}

std::string ReadBack(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[64];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// A replaced file keeps its mode, whatever bits the mask would take; a name
// given in another case replaces the file that is there; missing folders
// are made only when asked; temporaries of dead writers go, a live
// writer's stay.
TEST(PlatformFiles, AtomicWritesKeepModesMakeFoldersAndSweepTemporaries) {
  char dir_template[] = "/tmp/kv_atomic_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Under the usual mask 022 the first, second and last modes are made as
  // they are, the others need their bits set again.
  for (const mode_t mode : {0600, 0644, 0664, 0666, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = dir + "/Slot.dat";
    ASSERT_TRUE(fs::WriteFileAtomic(path, "first", 5));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(fs::WriteFileAtomic(dir + "/SLOT.DAT", "second", 6));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadBack(path), "second");
    EXPECT_NE(stat((dir + "/SLOT.DAT").c_str(), &st), 0);
    unlink(path.c_str());
  }

  const std::string deep = dir + "/Save/Deeper/x.dat";
  EXPECT_FALSE(fs::WriteFileAtomic(deep, "a", 1));
  struct stat st;
  EXPECT_NE(stat((dir + "/Save").c_str(), &st), 0);
  ASSERT_TRUE(fs::WriteFileAtomic(deep, "abc", 3, true));
  EXPECT_EQ(ReadBack(deep), "abc");
  ASSERT_TRUE(fs::WriteFileAtomic(deep, "abcd", 4, true));  // the folders are there now
  EXPECT_EQ(ReadBack(deep), "abcd");

  // Temporaries of x.dat: of a process that is gone (a child that ended),
  // of this one, of a live one (this process's parent), and another file's.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  const std::string folder = dir + "/Save/Deeper/";
  const std::string gone = folder + ".x.dat." + std::to_string(child) + ".0.tmp";
  const std::string own = folder + ".x.dat." + std::to_string(getpid()) + ".7.tmp";
  const std::string live = folder + ".x.dat." + std::to_string(getppid()) + ".0.tmp";
  const std::string other = folder + ".y.dat." + std::to_string(child) + ".0.tmp";
  for (const std::string& t : {gone, own, live, other}) {
    const int fd = open(t.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ASSERT_TRUE(fs::WriteFileAtomic(deep, "e", 1, true));
  EXPECT_NE(stat(gone.c_str(), &st), 0);
  EXPECT_NE(stat(own.c_str(), &st), 0);
  EXPECT_EQ(stat(live.c_str(), &st), 0);
  EXPECT_EQ(stat(other.c_str(), &st), 0);
  for (const std::string& t : {live, other, deep}) unlink(t.c_str());
  rmdir((dir + "/Save/Deeper").c_str());
  rmdir((dir + "/Save").c_str());
  rmdir(dir_template);
}

// Movie overlays are drawn over the page in slot order and go when removed.
TEST(PlatformOverlays, OverlaysComposeInSlotOrderOverThePage) {
  std::vector<uint32_t> page(kScreenWidth * kScreenHeight, 0xff000000u), out(page.size());
  const std::vector<uint32_t> red(4 * 4, 0xffff0000u), blue(4 * 4, 0xff0000ffu);
  SetMovieOverlay(1, 2, 2, 4, 4, blue.data());
  SetMovieOverlay(0, 0, 0, 4, 4, red.data());
  SetMovieOverlay(2, kScreenWidth - 2, 0, 4, 4, red.data());  // cut at the screen's edge
  ComposeScreenWithOverlays(page.data(), out.data());
  EXPECT_EQ(out[0], 0xffff0000u);
  EXPECT_EQ(out[3 * kScreenWidth + 3], 0xff0000ffu);  // slot 1 over slot 0
  EXPECT_EQ(out[kScreenWidth - 1], 0xffff0000u);
  EXPECT_EQ(out[10 * kScreenWidth + 10], 0xff000000u);
  for (int s = 0; s < 3; ++s) RemoveMovieOverlay(s);
  EXPECT_FALSE(MovieOverlayShown(0));
  ComposeScreenWithOverlays(page.data(), out.data());
  EXPECT_EQ(out, page);
}

}  // namespace
}  // namespace kv::platform
