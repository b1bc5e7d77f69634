// Program entry (WinMain), engine start-up and shut-down.
#include <cstdio>

#include "app/app.h"
#include "app/engine_hooks.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace kv {

const char kWindowClassName[] = "QUENTAR_GAMES_CLASS";
const char* const kArchiveNames[14] = {
    "NQ7D_AD9.fpk", "NQ7D_AD8.fpk", "NQ7D_AD7.fpk", "NQ7D_AD6.fpk", "NQ7D_AD5.fpk",
    "NQ7D_AD4.fpk", "NQ7D_AD3.fpk", "NQ7D_AD2.fpk", "NQ7D_AD1.fpk", "NQ7D_Sys.fpk",
    "NQ7D_Grp.fpk", "NQ7D_Snd.fpk", "NQ7D_Vo1.fpk", "NQ7D_Bgm.fpk",
};

int32_t ScreenWidth = 800;
int32_t ScreenHeight = 600;
int32_t FullScreenMode = 0;
int32_t EngineActive = 1;
int32_t SoundAvailable = 0;
int32_t NextArchiveSlot = 0;

namespace {

enum : uint32_t {
  kStageCom = 0x10,
  kStageProbe = 0x11,
  kStageWindow = 0x12,
  kStageStartup = 0x13,
  kStageLoopEnd = 0x20,
  kBitFailed = 0x8000,
  kBitEndCom = 0x4000,
  kBitArchives = 0x2000,
  kBitDisplay = 0x0800,
};

constexpr int32_t kExitVoiceChannel = 7;
// Shut-down waits for the exit voice at most this long, so the program
// never stays behind hidden.
constexpr int kExitVoiceWaitMs = 5000;

const AppOptions* g_options = nullptr;
bool g_stop_reported = false;

void ReportStop() {
  if (g_stop_reported) return;
  g_stop_reported = true;
  if (g_options && g_options->on_stop) g_options->on_stop();
}

// The main loop: one message per turn, then the pacer. Returns when the
// quit message arrives.
void MainLoop() {
  EngineHooks& h = Hooks();
  // The pacer's time base and lateness ring start with the loop; the cap
  // is a setting and keeps what start-up gave it.
  ResetFramePacer();
  for (;;) {
    if (platform::PeekWindowMessage()) {
      platform::WindowMessage msg;
      int32_t quit_code = 0;
      if (!platform::GetWindowMessage(&msg, &quit_code)) return;
      MainWndProc(msg);
    }
    h.ReapLaunchedPrograms();
    if (platform::QuitSignalReceived()) {
      platform::ClearQuitSignal();
      h.RegSetInt(kQuitRegister, 1);
    }
    if (LogicFrameLimitReached() && !g_stop_reported) {
      ReportStop();
      h.RegSetInt(kQuitRegister, 1);
    }
    if (!platform::MainWindowExists()) {
      // Nothing can end the loop but the quit, which is already posted.
      platform::PostQuit(1);
      continue;
    }
    PacerTurn();
  }
}

// Start-up in WinMain's order; the first failure gives the exit code.
// The bits of the code say what the clean-up has to undo.
uint32_t StartAndRun() {
  EngineHooks& h = Hooks();
  if (!platform::AcquireInstanceLock(kWindowClassName)) return kExitSecondInstance;
  // There is no COM on this platform; the stage is kept for its code.
  if (!h.ComInitialize()) return kExitComFailed;
  uint32_t code = kBitEndCom | kStageProbe;
  if (!h.DetectEnvironment()) return code | kBitFailed;

  h.SetScrambleKeyMode(0);
  h.SetScrambleKey(h.ScrambleKeyWord());
  h.SetTrailerWordMode(2);
  code |= kBitArchives;
  NextArchiveSlot = 0;
  for (const char* name : kArchiveNames) {
    NextArchiveSlot += h.MountArchive(name, 0, NextArchiveSlot);
  }
  h.SetAppInfoDefaults();
  CatchUpCap = 8;
  ScreenWidth = 800;
  ScreenHeight = 600;
  code = (code & ~0xffu) | kBitDisplay | kStageWindow;

  h.SetGlobalFlag(11);
  h.SetGlobalValue(31, 0);
  h.SetGlobalValue(32, 1);
  h.ReadGlobalSave();
  FullScreenMode = h.TestGlobalFlag(21) ? 1 : 0;
  const int32_t smoothing = h.GetGlobalValue(32);
  h.RegSetInt(9, smoothing);
  const int32_t font = h.GetGlobalValue(31);
  h.RegSetInt(8, font);
  h.SetMessageTextDefaults(smoothing == 0 ? 1 : 0, font);
  h.SetInputUseSwitches(1, 1, 1);

  if (!h.CreateMainWindow()) return code | kBitFailed;
  code = (code & ~0xffu) | kStageStartup;
  if (!EngineStartup(0)) return code | kBitFailed;
  EngineActive = 1;
  *h.run_flag = 1;
  MainLoop();
  return (code & ~0xffu) | kStageLoopEnd;
}

}  // namespace

int ProcessStatusOf(uint32_t exit_code) {
  if (exit_code == kExitNormal) return 0;
  return static_cast<int>(exit_code & 0xff);
}

uint32_t RunApplication(const AppOptions& options) {
  g_options = &options;
  g_stop_reported = false;
  LogicFrameLimit = options.max_logic_frames;
  LogicFramesTotal = 0;
  const uint32_t code = StartAndRun();
  ReportStop();
  if (code & kBitArchives) Hooks().UnmountAllArchives();
  // Ending COM and repainting the desktop have no counterpart here. The
  // window of a failed start-up would go with the process; drop it now so
  // the program can be run again in the same process (tests).
  platform::DestroyMainPlatformWindow();
  if (code != kExitSecondInstance) platform::ReleaseInstanceLock();
  g_options = nullptr;
  return code;
}

int EngineStartup(int32_t keep_scripts) {
  EngineHooks& h = Hooks();
  void* window = MainWindowHandle();
  SoundAvailable = 0;
  if (h.DSLcreate(window, 2048)) SoundAvailable = 1;
  h.InitStreamSystem();
  if (!h.DXGLcreate(window, 800, 600, 32, FullScreenMode ? 0x304u : 0x300u)) return 0;
  const float position[3] = {0.0f, 0.0f, 0.0f};
  const float angles[3] = {0.5235988f, 0.7853982f, 0.0f};
  h.DXGLsetFov(0.25f);
  h.DXGLsetCamera(position, 20.0f, angles);
  h.SelectBlitTable();
  platform::ShowMainWindow(true);
  PlaceMainWindow(0);
  h.InputInit();
  h.WarpPointer(ScreenWidth / 2, ScreenHeight / 2);
  h.InitMoviePlayers();
  h.AttachIme(window);
  h.SetImeModes(0, 0, 0, 0, 0, 200);
  h.ResetFrameState();
  if (!keep_scripts) {
    h.RegisterAllKeywordHandlers();
    h.InitEngineTables();
    if (!h.StartMainScript("system.gks")) return 0;
    MakeTimeSeed();
    MtSeedFromTime();
  }
  h.DXGLloadSurf(998, "cur.fbx", 0, -1);
  h.DXGLloadSurf(999, "cur.fbx", 0, -1);
  h.DXGLcreateSurf(997, 800, 600, 0);
  h.LoadPcmFile("SEcmove", 31);
  h.LoadPcmFile("SEok", 30);
  h.LoadPcmFile("SEcancel", 29);
  h.FlushAsyncKeys();
  return 1;
}

void EngineShutdown(int32_t keep_scripts) {
  EngineHooks& h = Hooks();
  ReportStop();
  if (h.RegGetInt(23) & 0x10000) {
    if (h.CaptureSaveThumbnail()) h.NullSave();
  }
  h.FlushGlobalSave();
  const int32_t exit_voice = h.ExitVoiceId();
  if (exit_voice != 0) {
    int32_t id = exit_voice;
    int32_t pick = h.GetGlobalValue(27);
    if (pick == 1) {
      if (id > 0) {
        pick = -1;
      } else {
        pick = -3;
        id = -id;
      }
    }
    h.PlaySystemVoice(kExitVoiceChannel, id, pick);
  }
  if (!keep_scripts) h.ReleaseEngineTables();
  h.DetachIme();
  h.CloseAllMovies();
  h.DXGLrelease();
  platform::ShowMainWindow(false);
  for (int waited = 0; exit_voice != 0 && waited < kExitVoiceWaitMs && h.SystemVoicePlaying(kExitVoiceChannel);
       waited += 8) {
    platform::SleepMs(8);
  }
  h.ShutdownStreamSystem();
  h.DSLrelease();
  h.InputRelease();
  h.ReapLaunchedPrograms();
}

void ResetShellState() {
  ScreenWidth = 800;
  ScreenHeight = 600;
  FullScreenMode = 0;
  EngineActive = 1;
  SoundAvailable = 0;
  NextArchiveSlot = 0;
  ResetMainWindowState();
  ResetPacerState();
  LogicFrameLimit = -1;
}

}  // namespace kv
