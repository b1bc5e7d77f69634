/*
 * Runs the whole program, or just its shut-down, against a fake engine and checks the recorded
 * calls, exit codes and leftover state. Tests that run anything call InstallFakeEngine first;
 * fields set on the fake then choose the failures and the length of the run before RunApplication
 * or EngineShutdown does the work. Tests that need their own hook copy the table with Hooks(),
 * replace a member and hand it back through SetEngineHooks. Those hooks are lambdas without
 * captures, so they report through static variables.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fakes.h"
#include "platform/headless.h"
#include "platform/window.h"

namespace kv {
namespace {

using testing::Fake;
using testing::InstallFakeEngine;

// Entries that must appear in this order (others may come in between).
void ExpectInOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
  // The position is shared by the whole list, so each search goes on behind the last match. With a
  // log of A, B, A, the expected list A, A matches places 0 and 2, while B, B fails.
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < log.size() && log[at] != want) ++at;
    // ASSERT returns from this helper and not from the calling test, so the test still makes its
    // other checks after a missing entry.
    ASSERT_LT(at, log.size()) << "missing or out of order: " << want;
    ++at;
  }
}

TEST(Startup, RunsItsStagesInOrderAndEndsNormally) {
  auto& f = InstallFakeEngine();
  // These numbers show up in the last mount argument, a running total: AD9 mounts at 0 and adds 1,
  // the archives not listed add nothing, Sys mounts at 1 and adds 3, so Grp and Bgm get 4.
  f.archive_slots = {{"NQ7D_AD9.fpk", 1}, {"NQ7D_Sys.fpk", 3}};
  f.quit_after_frames = 70;
  EXPECT_EQ(RunApplication(), kExitNormal);
  ExpectInOrder(f.log, {
      "DetectEnvironment", "SetScrambleKeyMode 0", "SetScrambleKey", "SetTrailerWordMode 2",
      "MountArchive NQ7D_AD9.fpk 0 0", "MountArchive NQ7D_AD8.fpk 0 1", "MountArchive NQ7D_AD1.fpk 0 1",
      "MountArchive NQ7D_Sys.fpk 0 1", "MountArchive NQ7D_Grp.fpk 0 4", "MountArchive NQ7D_Bgm.fpk 0 4",
      "SetAppInfoDefaults", "SetGlobalFlag 11", "SetGlobalValue 31 0", "SetGlobalValue 32 1", "ReadGlobalSave",
      "SetMessageTextDefaults 0 0", "InputUseSwitches 111", "CreateMainWindow",
      // EngineStartup
      "DSLcreate 2048", "InitStreamSystem", "DXGLcreate 800x600x32 0x300", "DXGLsetFov 0.25", "DXGLsetCamera",
      "SelectBlitTable", "InputInit", "WarpPointer 400 300", "InitMoviePlayers", "AttachIme",
      "SetImeModes 00000 200", "ResetFrameState", "RegisterAllKeywordHandlers", "InitEngineTables", "StartMainScript system.gks",
      "DXGLloadSurf 998 cur.fbx 0 -1", "DXGLloadSurf 999 cur.fbx 0 -1", "DXGLcreateSurf 997 800x600 0",
      "FlushAsyncKeys",
      // EngineShutdown, run by the window's destruction
      "ReleaseEngineTables", "DetachIme", "CloseAllMovies", "DXGLrelease", "ShutdownStreamSystem", "DSLrelease",
      "InputRelease", "UnmountAllArchives"});
  // ExpectInOrder lets repeated entries pass, so the single mount is checked on its own.
  EXPECT_EQ(f.Count("MountArchive NQ7D_AD9.fpk 0 0"), 1);
  EXPECT_EQ(f.script_frames, 70);
  EXPECT_EQ(f.registers[9], 1);  // message smoothing default
  EXPECT_EQ(f.registers[8], 0);  // font choice default
  EXPECT_FALSE(platform::MainWindowExists());
  EXPECT_EQ(f.IndexOf("CaptureSaveThumbnail"), -1);  // register 23 bit 16 clear
}

TEST(Startup, EachFailureGivesItsExitCodeAndOnlyItsCleanUp) {
  struct Case {
    const char* name;
    void (*arrange)(testing::FakeEngine&);
    uint32_t code;
    // True for failures after the archives were mounted; the earlier ones must not unmount
    // anything.
    bool unmounts;
    // Null when the failure comes before the first recorded stage.
    const char* last_stage;  // a stage that must have run
    const char* not_reached;
  };
  const Case cases[] = {
      {"com", [](testing::FakeEngine& f) { f.fail_com = true; }, 0x8010, false, nullptr, "DetectEnvironment"},
      {"probe", [](testing::FakeEngine& f) { f.fail_probe = true; }, 0xC011, false, "DetectEnvironment",
       "SetScrambleKeyMode 0"},
      {"window", [](testing::FakeEngine& f) { f.fail_window = true; }, 0xE812, true, "CreateMainWindow",
       "DSLcreate 2048"},
      {"display", [](testing::FakeEngine& f) { f.fail_dxgl_create = true; }, 0xE813, true,
       "DXGLcreate 800x600x32 0x300", "SelectBlitTable"},
      {"script", [](testing::FakeEngine& f) { f.fail_main_script = true; }, 0xE813, true,
       "StartMainScript system.gks", "DXGLloadSurf 998 cur.fbx 0 -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps the log of the case before from satisfying these checks.
    auto& f = InstallFakeEngine();
    c.arrange(f);
    EXPECT_EQ(RunApplication(), c.code);
    EXPECT_EQ(f.Count("UnmountAllArchives"), c.unmounts ? 1 : 0);
    if (c.last_stage) {
      EXPECT_GE(f.IndexOf(c.last_stage), 0);
    }
    EXPECT_EQ(f.IndexOf(c.not_reached), -1);
    // A failed start-up runs no shut-down of the partly started engine.
    EXPECT_EQ(f.IndexOf("DXGLrelease"), -1);
  }
}

TEST(Startup, MissingMainScriptFailsAfterTheWindowWasShown) {
  auto& f = InstallFakeEngine();
  f.fail_main_script = true;
  bool shown_at_script = false;
  EngineHooks h = Hooks();
  // The hook has no captures, so a static pointer gives it the address of the local flag.
  static bool* seen = nullptr;
  seen = &shown_at_script;
  h.StartMainScript = [](const char*) {
    *seen = platform::MainWindowShown();
    return 0;
  };
  SetEngineHooks(h);
  EXPECT_EQ(RunApplication(), kExitStartupFailed);
  EXPECT_TRUE(shown_at_script);
}

TEST(Startup, ASecondInstanceEndsWithCodeOneAndShowsNothing) {
  auto& f = InstallFakeEngine();
  const std::string dir = ::testing::TempDir() + "kvapp" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // Must be set before the run: the lock path below lies in this folder and has to be the one the
  // program tries.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string path = dir + "/" + kWindowClassName + "-" + std::to_string(getuid()) + ".lock";
  const int other = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file and not to the process, so this lock also blocks a second
  // open of the same path from within the test. LOCK_NB makes a clash fail at once instead of
  // hanging.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  platform::HeadlessUseInstanceLock(true);
  EXPECT_EQ(RunApplication(), kExitSecondInstance);
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(platform::HeadlessBoxLog().empty());
  close(other);
  // Switched off again so that later tests start without the lock.
  platform::HeadlessUseInstanceLock(false);
}

TEST(Startup, GlobalFullScreenFlagOpensFullScreen) {
  auto& f = InstallFakeEngine();
  f.global_flags[21] = true;
  f.quit_after_frames = 1;
  EXPECT_EQ(RunApplication(), kExitNormal);
  // 0x304 is the windowed 0x300 with bit 2 added.
  EXPECT_GE(f.IndexOf("DXGLcreate 800x600x32 0x304"), 0);
  // Closing from full screen goes back to a window first and keeps the choice.
  EXPECT_GE(f.IndexOf("DXGLreset 0x300"), 0);
  EXPECT_TRUE(f.global_flags[21]);
}

// The catch-up cap gets its default before the global save is read, and
// whatever the settings gave it stays once the loop runs.
TEST(Startup, CatchUpCapDefaultsBeforeTheSavedSettingsAndKeepsThem) {
  struct Case {
    const char* name;
    // 16 differs from both expected values, so a start that leaves the old cap in place fails the
    // test.
    int32_t before_start;  // left by an earlier run
    int32_t from_settings;  // 0: the save file sets nothing
    int32_t expected;
  };
  const Case cases[] = {
      {"default", 16, 0, 8},
      {"set by the saved settings", 16, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFakeEngine();
    static int32_t setting = 0;
    static int32_t cap_in_loop = 0;
    // Statics keep their values from case to case, so both are set again here.
    setting = c.from_settings;
    cap_in_loop = 0;
    EngineHooks h = Hooks();
    h.ReadGlobalSave = [] {
      if (setting) CatchUpCap = setting;
      return 1;
    };
    h.RunScriptThreads = [] {
      cap_in_loop = CatchUpCap;
      return 1;
    };
    SetEngineHooks(h);
    CatchUpCap = c.before_start;
    EXPECT_EQ(RunApplication(), kExitNormal);
    EXPECT_EQ(cap_in_loop, c.expected);
  }
}

TEST(Startup, FrameLimitStopsInOrderAndReportsBeforeShutDown) {
  auto& f = InstallFakeEngine();
  AppOptions options;
  options.max_logic_frames = 100;
  // -1 cannot be a frame count, so a callback that did not run shows up.
  static int frames_at_stop = -1;
  static bool engine_whole = false;
  options.on_stop = [] {
    frames_at_stop = Fake().script_frames;
    // The shut-down logs this entry, so its absence means the engine is still up when the callback
    // runs.
    engine_whole = Fake().IndexOf("ReleaseEngineTables") == -1;
  };
  EXPECT_EQ(RunApplication(options), kExitNormal);
  EXPECT_EQ(frames_at_stop, 100);
  EXPECT_TRUE(engine_whole);
  EXPECT_EQ(f.script_frames, 100);
  EXPECT_GE(f.IndexOf("ReleaseEngineTables"), 0);
  // 63 frames in the first turn, then one per 16 ms of virtual time.
  EXPECT_GE(platform::HeadlessClockMs(), (100u - 63u) * 16u);
  // 37 frames remain after the first turn: at least 592 ms, and two turns of slack allow 624. Both
  // bounds need the virtual clock to start at zero.
  EXPECT_LE(platform::HeadlessClockMs(), (100u - 63u + 2u) * 16u);
}

TEST(Startup, QuitSignalEndsTheProgramInOrder) {
  auto& f = InstallFakeEngine();
  EngineHooks h = Hooks();
  h.RunScriptThreads = [] {
    // Raised within frame 80; the exact count checked below shows that no further frame starts
    // after it.
    if (++Fake().script_frames == 80) platform::RaiseQuitSignalForTest();
    return 0;
  };
  SetEngineHooks(h);
  EXPECT_EQ(RunApplication(), kExitNormal);
  EXPECT_EQ(f.script_frames, 80);
  EXPECT_GE(f.IndexOf("InputRelease"), 0);
  EXPECT_FALSE(platform::QuitSignalReceived());
}

TEST(Shutdown, RunsInOrderWithTheExitVoiceAndThumbnail) {
  auto& f = InstallFakeEngine();
  ASSERT_TRUE(CreateMainWindow());
  platform::ShowMainWindow(true);
  // Bit 16 asks for the thumbnail; the normal run leaves it clear and captures none.
  f.registers[23] = 0x10000;
  f.exit_voice = 12;
  f.global_values[27] = 1;
  f.voice_plays_for = 3;
  const uint64_t before = platform::HeadlessSleptMs();
  EngineShutdown(0);
  ExpectInOrder(f.log, {"CaptureSaveThumbnail", "NullSave", "PlaySystemVoice 7 12 -1", "ReleaseEngineTables",
                        "DetachIme", "CloseAllMovies", "DXGLrelease", "VoiceWait hidden", "ShutdownStreamSystem",
                        "DSLrelease", "InputRelease"});
  // Three polls find the voice playing and the fourth finds it ended, so there are three sleeps of
  // 8 ms, 24 ms in total.
  EXPECT_EQ(f.Count("VoiceWait hidden"), 4);
  EXPECT_EQ(platform::HeadlessSleptMs() - before, 3u * 8u);
}

TEST(Shutdown, ExitVoicePickAndBoundedWait) {
  struct Case {
    int32_t id, value27;
    const char* play;
  };
  // Only value 1 changes the arguments: a positive id is played with -1, and a negative one is
  // negated and played with -3, so -4 becomes 4. With 2 or 0 the id goes through with its sign and
  // the value itself is the last argument.
  const Case cases[] = {
      {12, 1, "PlaySystemVoice 7 12 -1"}, {-4, 1, "PlaySystemVoice 7 4 -3"},
      {12, 2, "PlaySystemVoice 7 12 2"},  {-4, 0, "PlaySystemVoice 7 -4 0"},
  };
  for (const Case& c : cases) {
    auto& f = InstallFakeEngine();
    f.exit_voice = c.id;
    f.global_values[27] = c.value27;
    EngineShutdown(0);
    EXPECT_GE(f.IndexOf(c.play), 0) << c.play;
  }
  // A voice that never ends does not keep the program alive.
  auto& f = InstallFakeEngine();
  f.exit_voice = 3;
  // At 8 ms a poll this voice would last about 99 days; the wait has to give up within 6 seconds.
  f.voice_plays_for = 1 << 30;
  EngineShutdown(0);
  EXPECT_LE(platform::HeadlessSleptMs(), 6000u);
  EXPECT_GE(f.IndexOf("InputRelease"), 0);
}

// The expected status is the low byte of the exit code, so 0xE813 gives 0x13; a POSIX parent
// normally sees just eight bits of it.
TEST(Startup, ProcessStatusMapsExitCodes) {
  EXPECT_EQ(ProcessStatusOf(kExitNormal), 0);
  EXPECT_EQ(ProcessStatusOf(kExitSecondInstance), 1);
  EXPECT_EQ(ProcessStatusOf(kExitComFailed), 0x10);
  EXPECT_EQ(ProcessStatusOf(kExitProbeFailed), 0x11);
  EXPECT_EQ(ProcessStatusOf(kExitWindowFailed), 0x12);
  EXPECT_EQ(ProcessStatusOf(kExitStartupFailed), 0x13);
}

}  // namespace
}  // namespace kv
