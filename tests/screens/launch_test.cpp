// Launching: the splitters, real spawns of fixture scripts, the desktop
// opener and its refusals, ShellExec's steps around a launch, WinMenu and
// the application title as box caption.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "files/files.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "support/engine_fixture.h"
#include "tests/screens/screens_fixture.h"

namespace kv::screenstest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mode is set explicitly after writing: 0755 makes a script that can be started, 0644 one that
// exists but must be turned down as a program.
void WriteScript(const fs::path& p, const std::string& body, bool executable = true) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
  chmod(p.c_str(), executable ? 0755 : 0644);
}

// The override gives a known folder for targets that name none: "x.sh" must come back as
// "/games/demo" plus "x.sh".
TEST(LaunchSplit, TargetsQuotedWithAFolderAndWithout) {
  platform::SetProgramFolderOverride("/games/demo");
  struct Case {
    const char* target;
    const char* folder;
    const char* file;
  };
  // Targets are double-byte text, so a byte 0x5C counts as a backslash only when it is not a trail
  // byte. In 95 5C 5C 61 the first 5C belongs to the character and the second separates, which
  // leaves folder 95 5C and file "a".
  const Case cases[] = {
      {"\"sub\\prog.sh\" ignored", "sub", "prog.sh"},
      {"\"tools\\my app\\run", "tools\\my app", "run"},  // no closing quote: to the end
      {"tools\\bin\\x", "tools\\bin", "x"},
      {"x.sh", "/games/demo", "x.sh"},
      {"\x95\x5c\\a", "\x95\x5c", "a"},       // the trail byte 0x5C is no separator
      {"\x95\x5c.sh", "/games/demo", "\x95\x5c.sh"},
      {"noext", "/games/demo", "noext"},      // no ".exe" added
  };
  for (const Case& c : cases) {
    const LaunchTargetParts p = SplitLaunchTarget(c.target);
    EXPECT_EQ(p.folder, c.folder) << c.target;
    EXPECT_EQ(p.file, c.file) << c.target;
  }
  platform::SetProgramFolderOverride("");
}

TEST(LaunchSplit, CommandLinesAndArguments) {
  struct Line {
    const char* line;
    const char* program;
    const char* args;
  };
  // A quoted program name ends at its closing quote and the blanks after it are dropped. The rest
  // is handed on raw, so -a "b c" keeps its quotes for SplitLaunchArgs to resolve later.
  const Line lines[] = {
      {"\"Program Files\\my app.sh\"   -a \"b c\"", "Program Files\\my app.sh", "-a \"b c\""},
      {"\x95\x5c\\run.sh x y", "\x95\x5c\\run.sh", "x y"},
      {"plain", "plain", ""},
      {"\"unterminated name", "unterminated name", ""},
      {"", "", ""},
  };
  for (const Line& l : lines) {
    std::string program, args;
    SplitCommandLine(l.line, &program, &args);
    EXPECT_EQ(program, l.program) << l.line;
    EXPECT_EQ(args, l.args) << l.line;
  }
  struct Args {
    const char* args;
    std::vector<std::string> expected;
  };
  // Quotes group text without ending an argument: x"y z"w is the single argument "xy zw". A pair
  // of empty quotes yields one empty argument, while blanks alone yield none. Shell syntax such as
  // $(id), ; and * has no meaning here and stays literal.
  const Args table[] = {
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"say\\\"hi\\\"", {"say\"hi\""}},
      {"\"\"", {""}},
      {"   ", {}},
      {"$(id) ;ls `x` *", {"$(id)", ";ls", "`x`", "*"}},
      {"\x95\x5c\"a b\"", {"\x95\x5c" "a b"}},  // a double-byte character ending in 0x5C escapes nothing
  };
  for (const Args& a : table) EXPECT_EQ(SplitLaunchArgs(a.args), a.expected) << a.args;
}

// Runs real child processes in a folder of its own. The recorder script writes its working
// directory and each argument in brackets to out.txt, then exits with 7, a code that cannot be
// confused with the 0 returned for a failed launch.
class LaunchTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    folder_ = test::PerTestFolder("kv_launch_");
    platform::SetProgramFolderOverride(folder_.string());
    out_ = folder_ / "out.txt";
    WriteScript(folder_ / "Sub" / "rec.sh",
                "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + out_.string() +
                    "'\nexit 7\n");
    start_dir_ = fs::current_path();
  }
  void TearDown() override {
    // Children are reaped before the folder goes, because a script still running would write its
    // output there.
    ReapUntilDone();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of TearDown.
    fs::remove_all(folder_, ec);
    ScreensTest::TearDown();
  }
  static void ReapUntilDone() {
    // Bounded at 500 turns of 10 ms, about five seconds, so a child that hangs cannot block the
    // run; callers check the pending count themselves where it matters.
    for (int i = 0; i < 500 && LaunchedProgramsPending() > 0; ++i) {
      ReapLaunchedPrograms();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  fs::path folder_, out_, start_dir_;
};

TEST_F(LaunchTest, ArgumentsArriveLiterallyInTheProgramsFolder) {
  // Each piece would change if a shell read the line: the touch would create a file named "pwned",
  // and the semicolon and pipe would split the command. The program must instead get six plain
  // arguments, the last being say"hi.
  const char* args = "\"a b\" 'q' ; $(touch${IFS}pwned) \"x;$(id)|y\" say\\\"hi";
  EXPECT_EQ(RunProcessAndWait("sub\\REC.SH", args, 1), 7);  // found without regard to case
  // Compared in canonical form, with symbolic links resolved and the real spelling "Sub", although
  // the launch asked for "sub".
  const std::string expected = fs::canonical(folder_ / "Sub").string() +
                               "\n[a b]\n['q']\n[;]\n[$(touch${IFS}pwned)]\n[x;$(id)|y]\n[say\"hi]\n";
  EXPECT_EQ(ReadText(out_), expected);
  EXPECT_FALSE(fs::exists(folder_ / "Sub" / "pwned"));
  // The child runs in the program's folder, but the test process must find its own working
  // directory unchanged.
  EXPECT_EQ(fs::current_path(), start_dir_);
  EXPECT_EQ(LaunchedProgramsPending(), 0);
}

TEST_F(LaunchTest, ShellExecModesStartTheProgramAndReapWhatNobodyWaitsFor) {
  // 49 waits: the output is there at once.
  Call("ShellExec", {Int(49), Text("Sub\\rec.sh"), Text("one")});
  EXPECT_NE(ReadText(out_).find("[one]"), std::string::npos);
  // Removed so that output of the first launch cannot be taken for that of a later one.
  fs::remove(out_);
  // 48 and 16 do not wait; the next turns reap them.
  Call("ShellExec", {Int(48), Text("Sub\\rec.sh"), Text("two")});
  Call("ShellExec", {Int(16), Text("\"Sub\\rec.sh\" three four")});
  // Only the launches in modes 48 and 16 are counted; the one in mode 49 was already collected by
  // its wait.
  EXPECT_EQ(LaunchedProgramsPending(), 2);
  ReapUntilDone();
  EXPECT_EQ(LaunchedProgramsPending(), 0);
  // No child is left, zombie or not.
  int status = 0;
  // waitpid on -1 considers any child. It fails with ECHILD only if there is none at all; a
  // running child would give 0 and an unreaped one its process id.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(fs::current_path(), start_dir_);
}

TEST_F(LaunchTest, MissingOrNotExecutableProgramsFailWithALogLine) {
  WriteScript(folder_ / "plain.sh", "#!/bin/sh\nexit 0\n", false);
  // This file exists so that the target "rec" would succeed if ".exe" were added to it.
  WriteScript(folder_ / "rec.exe", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* target;
    const char* reason;
  };
  const Case cases[] = {
      {"nothing.sh", "no such file"},
      {"plain.sh", "not an executable file"},
      {"rec", "no such file"},  // ".exe" is never appended
      {"Sub", "not an executable file"},
      {"C:\\windows\\notepad.exe", "no such file"},
  };
  for (const Case& c : cases) {
    // Captured anew for each case, so the reason found belongs to that target alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunProcessAndWait(c.target, "", 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.target << ": " << err;
  }
  EXPECT_EQ(LaunchedProgramsPending(), 0);
}

class DesktopTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    log_ = folder_ / "opened.txt";
    // Logs the argument count before the first argument. A line starting "1|" therefore proves
    // that a target containing blanks, quotes or & arrived in one piece.
    WriteScript(folder_ / "bin" / "xdg-open",
                "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log_.string() + "'\n");
    const char* path = std::getenv("PATH");
    // Copied into a string at once, since getenv may return null and setenv may invalidate what it
    // returned.
    old_path_ = path ? path : "";
    setenv("PATH", ((folder_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    LaunchTest::TearDown();
  }
  fs::path log_;
  std::string old_path_;
};

TEST_F(DesktopTest, AddressesAndDocumentsReachTheOpenerAsOneArgument) {
  fs::create_directories(folder_ / "Docs");
  std::ofstream(folder_ / "Docs" / "ReadMe.txt") << "hello";
  // The expected path has the spelling on disk, while the call below asks for docs\readme.txt: the
  // opener must receive the resolved name.
  const std::string doc = (folder_ / "Docs" / "ReadMe.txt").string();
  const char* addresses[] = {"http://example.com/a?b=1&c=2 x", "HTTPS://example.com/'$(id)'",
                             "mailto:someone@example.com"};
  std::string expected;
  for (const char* a : addresses) {
    // The second parameter must not reach the opener; if it did, the logged count would be 2.
    ShellOpenAndWait(a, "dropped args", 1);
    expected += std::string("1|") + a + "\n";
  }
  ShellOpenAndWait("docs\\readme.txt", "", 1);
  expected += "1|" + doc + "\n";
  EXPECT_EQ(ReadText(log_), expected);
  // Mode 32 does not wait; the opener is reaped later.
  Call("ShellExec", {Int(32), Text("https://example.com/")});
  ReapUntilDone();
  EXPECT_NE(ReadText(log_).find("1|https://example.com/\n"), std::string::npos);
}

TEST_F(DesktopTest, OtherSchemesOptionsAndControlCharactersNeverReachIt) {
  // Covers schemes outside http, https and mailto, words starting with a dash that the opener
  // could read as options, and control characters, here a newline and 0x7F, inside an otherwise
  // accepted address.
  const char* refused[] = {"javascript:x", "file:///etc/passwd", "-x", "--help", "http://a\nb",
                           "ms-settings:privacy", "http://ok/\x7f"};
  for (const char* t : refused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShellOpenAndWait(t, "", 1), 0);
    // The same target also goes through the script keyword, in a mode that opens documents and in
    // mode 7, because neither may get past the check.
    Call("ShellExec", {Int(32), Text(t)});
    Call("ShellExec", {Int(7), Text(t)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused"), std::string::npos) << t;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProcessAndWait("Sub\\rec.sh", "a\tb\x01", 1), 0);  // a control character in the args
  EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
  // Neither log exists, so neither the opener nor the recorder script was ever started.
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(LaunchedProgramsPending(), 0);
}

TEST_F(DesktopTest, AnExecutableDocumentRunsAsAProgram) {
  // The result 7 is the script's own exit code, which shows that the opening call ran it directly,
  // with its arguments split, and waited for it.
  EXPECT_EQ(ShellOpenAndWait("Sub\\rec.sh", "\"x y\"", 1), 7);
  EXPECT_NE(ReadText(out_).find("[x y]"), std::string::npos);
  EXPECT_FALSE(fs::exists(log_));
}

// A launcher that records what ShellExec has set up when it starts.
struct FakeRecord {
  // The -1 defaults differ from the 0 and 1 the tests expect, so a launch that never happened
  // cannot pass for a recorded one.
  int32_t run_flag = -1, reg31 = -1, full_screen = -1;
  bool shown = true;
  int spawns = 0, opens = 0;
  std::string opened;  // the last target handed to the desktop's opener
};
FakeRecord g_fake;

// The state is sampled inside the call because ShellExec puts part of it back before returning:
// RunFlag is 0 here and 1 again afterwards.
int64_t FakeSpawn(const std::string&, const std::vector<std::string>&, const std::string&, std::string*) {
  g_fake.run_flag = RunFlag;
  g_fake.reg31 = RegGetInt(31);
  g_fake.full_screen = FullScreenMode;
  g_fake.shown = platform::MainWindowShown();
  ++g_fake.spawns;
  return 4242;
}
// Reports any id as already exited with code 3, so waits end at once and a single reaping pass is
// enough.
platform::ChildStatus FakePoll(int64_t) { return {platform::ChildState::Exited, 3}; }
int64_t FakeOpen(const std::string& target, std::string*) {
  g_fake.run_flag = RunFlag;
  g_fake.opened = target;
  ++g_fake.opens;
  return 4243;
}
constexpr Launcher kFake = {FakeSpawn, FakePoll, FakeOpen};

// Swaps in the fake launcher after the real setup. Sub\rec.sh still has to exist on disk as an
// executable, but it is never run.
class ShellExecTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    g_fake = FakeRecord();
    SetLauncher(&kFake);
  }
};

TEST_F(ShellExecTest, ShowStatesOutsideZeroToTenBecomeOne) {
  // Pairs of the state passed in and the state recorded: 11 and -1 fall outside the range and
  // become 1, while 0 and 10 are its ends and stay.
  const int32_t cases[][2] = {{11, 1}, {-1, 1}, {0, 0}, {10, 10}, {3, 3}};
  for (const auto& c : cases) {
    Call("ShellExec", {Int(49), Text("Sub\\rec.sh"), Text(""), Int(c[0])});
    EXPECT_EQ(LastLaunchShowState, c[1]) << c[0];
  }
  Call("ShellExec", {Int(49), Text("Sub\\rec.sh")});  // show left out: 1
  EXPECT_EQ(LastLaunchShowState, 1);
  // Five table cases plus the call without a show state.
  EXPECT_EQ(g_fake.spawns, 6);
}

TEST_F(ShellExecTest, ModeSixteenOpensDocumentsAndAddressesAsModeThirtyTwoDoes) {
  std::ofstream(folder_ / "readme.txt") << "hello";
  const std::string doc = fs::canonical(folder_ / "readme.txt").string();
  struct Case {
    const char* line;
    const char* opened;  // "": refused or failed, nothing opened
    bool spawned;
  };
  const Case cases[] = {
      {"readme.txt", doc.c_str(), false},
      {"https://example.invalid/", "https://example.invalid/", false},
      {"\"Sub\\rec.sh\" a b", "", true},  // an executable still runs as a program
      {"javascript:alert(1)", "", false},
      {"-x", "", false},
      {"missing.txt", "", false},
  };
  // Both modes must give the same outcome from different input: mode 16 takes one line and splits
  // it itself, while mode 32 gets program and arguments separately. The test splits the line for
  // mode 32 with the same splitter.
  for (int mode : {16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << mode << " " << c.line);
      g_fake = FakeRecord();
      testing::internal::CaptureStderr();
      if (mode == 16) {
        Call("ShellExec", {Int(16), Text(c.line)});
      } else {
        std::string program, args;
        SplitCommandLine(c.line, &program, &args);
        Call("ShellExec", {Int(32), Text(program), Text(args)});
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(g_fake.opened, c.opened);
      EXPECT_EQ(g_fake.opens, *c.opened ? 1 : 0);
      EXPECT_EQ(g_fake.spawns, c.spawned ? 1 : 0);
      // When nothing was opened or spawned, the log must say so; a silent failure does not pass.
      if (!*c.opened && !c.spawned) {
        EXPECT_NE(err.find("ShellExec: "), std::string::npos);
      }
    }
  }
  ReapLaunchedPrograms();
}

TEST_F(ShellExecTest, FullScreenEndsInAWindowAndTheScriptsAreStoppedMeanwhile) {
  EnterFullScreen();
  Call("ShellExec", {Int(48), Text("Sub\\rec.sh")});
  // These four values were sampled during the spawn: scripts stopped, register 31 set, full screen
  // already left and the main window hidden. RunFlag is then checked again after the return.
  EXPECT_EQ(g_fake.run_flag, 0);
  EXPECT_EQ(g_fake.reg31, 1);
  EXPECT_EQ(g_fake.full_screen, 0);
  EXPECT_FALSE(g_fake.shown);
  EXPECT_EQ(RunFlag, 1);
  // The window's state is checked once the queued messages are handled.
  DrainMessages();
  EXPECT_FALSE(platform::WindowFullScreen());
  EXPECT_TRUE(platform::MainWindowShown());
  // In a window register 31 is left alone.
  RegSetInt(31, 0);
  Call("ShellExec", {Int(33), Text("https://example.com/")});
  EXPECT_EQ(g_fake.opens, 1);
  EXPECT_EQ(g_fake.run_flag, 0);
  EXPECT_EQ(RegGetInt(31), 0);
  EXPECT_EQ(RunFlag, 1);
}

TEST_F(ShellExecTest, ThePacerIsRebasedAfterTheLaunch) {
  platform::HeadlessSetClock(7000);
  for (int mode : {16, 32, 33, 48, 49, 5}) {
    // A stale base is planted before each mode, so a path that skips the rebase fails on its own
    // and cannot profit from the mode before it. With the clock at 7000 the new base must match
    // the frame clock and differ from 100.
    FrameTimeBase = 100;
    Call("ShellExec", {Int(mode), Text("Sub\\rec.sh")});
    EXPECT_EQ(FrameTimeBase, static_cast<int32_t>(ReadFrameClock())) << mode;
    EXPECT_NE(FrameTimeBase, 100) << mode;
  }
  ReapLaunchedPrograms();
}

TEST_F(ShellExecTest, WinMenuPostsOnlyTheSystemMenusItems) {
  struct Case {
    int32_t menu, i1, i2, i3, action;
    int32_t posted;  // -1: nothing
  };
  // Something is posted only for a negative menu, action 0, a known first item and -1 as the
  // second. Item 2 posts 0xF000, but the same row with second item 0 or action 1 posts nothing.
  // The third item plays no part: 3 in the -5 row still posts.
  const Case cases[] = {
      {-1, 2, -1, -1, 0, 0xF000}, {-1, 0, -1, -1, 0, 0xF120}, {-1, 6, -1, -1, 0, 0xF060},
      {-5, 4, -1, 3, 0, 0xF030},  {0, 2, -1, -1, 0, -1},      {3, 2, -1, -1, 0, -1},
      {-1, 2, -1, -1, 1, -1},     {-1, 2, 0, -1, 0, -1},      {-1, 5, -1, -1, 0, -1},
      {-1, 7, -1, -1, 0, -1},     {-1, -1, -1, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.menu << " " << c.i1 << " " << c.i2 << " " << c.i3 << " " << c.action);
    // Emptied first, so the count below covers this call alone.
    DrainMessages();
    Call("WinMenu", {Int(c.menu), Int(c.i1), Int(c.i2), Int(c.i3), Int(c.action), Int(0), Int(0), Int(0),
                     Int(0)});
    if (c.posted < 0) {
      EXPECT_EQ(platform::QueuedWindowMessages(), 0);
      continue;
    }
    ASSERT_EQ(platform::QueuedWindowMessages(), 1);
    platform::WindowMessage msg;
    int32_t code = 0;
    ASSERT_TRUE(platform::GetWindowMessage(&msg, &code));
    EXPECT_EQ(msg.type, platform::WindowMsg::Command);
    EXPECT_EQ(msg.wparam, c.posted);
    EXPECT_EQ(MainWndProc(msg), 0);  // changes nothing
    EXPECT_TRUE(platform::MainWindowExists());
  }
  // With the redisplay bit set and this thread as the redisplay thread, the call that posted
  // 0xF000 in the first row must post nothing.
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = CurrentThread;
  Call("WinMenu", {Int(-1), Int(2), Int(-1), Int(-1), Int(0)});
  EXPECT_EQ(platform::QueuedWindowMessages(), 0);
}

TEST_F(ShellExecTest, TheNewTitleCaptionsTheDataFileOpenersBox) {
  SetAppInfoDefaults();
  // The title travels by register number: SetAppInfo gets 300 and reads the string there. Its last
  // two bytes form one double-byte character and must reach both window title and box caption
  // unchanged.
  RegSetString(300, "New title \x91\xe8");
  Call("SetAppInfo", {Int(0), Int(300)});
  EXPECT_STREQ(platform::WindowTitle(), "New title \x91\xe8");
  // Queued beforehand because the box opens inside ReadWholeFile; Cancel makes the read give up
  // and return null.
  platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Cancel);
  uint32_t size = 0;
  EXPECT_EQ(ReadWholeFile("missing.dat", 0, 0, 1, &size, 0, 0), nullptr);
  ASSERT_FALSE(platform::HeadlessBoxLog().empty());
  EXPECT_EQ(platform::HeadlessBoxLog().back().caption, "New title \x91\xe8");
}

}  // namespace
}  // namespace kv::screenstest
