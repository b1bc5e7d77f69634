// Every call the shell makes into other subsystems goes through this table,
// so start-up, the frame loop and shut-down can be driven on their own.
// A default-constructed table does nothing and answers success;
// DefaultEngineHooks() (engine_hooks.cpp) binds the real engine.
#pragma once
#include <cstdint>

#include "app/environment.h"
#include "app/main_window.h"

namespace kv {

struct EngineHooks {
  // ---- the shell's own stages (tests replace them to reach each failure)
  int (*ComInitialize)() = [] { return 1; };
  int (*DetectEnvironment)() = [] { return kv::DetectEnvironment(); };
  int (*CreateMainWindow)() = [] { return kv::CreateMainWindow(); };
  // ---- files
  void (*SetScrambleKeyMode)(int32_t) = [](int32_t) {};
  void (*SetScrambleKey)(uint32_t) = [](uint32_t) {};
  void (*SetTrailerWordMode)(int32_t) = [](int32_t) {};
  uint32_t (*ScrambleKeyWord)() = [] { return 0u; };
  int32_t (*MountArchive)(const char*, int32_t, int32_t) = [](const char*, int32_t, int32_t) { return 0; };
  void (*UnmountAllArchives)() = [] {};
  void (*SetUseWideFileApi)(int32_t) = [](int32_t) {};
  void (*SetAlternateFolderA)(const char*) = [](const char*) {};
  // ---- game progress
  void (*SetGlobalFlag)(int32_t) = [](int32_t) {};
  void (*ClearGlobalFlag)(int32_t) = [](int32_t) {};
  int (*TestGlobalFlag)(int32_t) = [](int32_t) { return 0; };
  int32_t (*GetGlobalValue)(int32_t) = [](int32_t) { return 0; };
  void (*SetGlobalValue)(int32_t, int32_t) = [](int32_t, int32_t) {};
  int (*ReadGlobalSave)() = [] { return 0; };
  int (*CaptureSaveThumbnail)() = [] { return 0; };
  int (*NullSave)() = [] { return -1; };
  // Writes the global save file when a change is pending (end of every
  // logic frame, shut-down).
  int (*FlushGlobalSave)() = [] { return 0; };
  // ---- system screens
  void (*SetAppInfoDefaults)() = [] {};
  const char* (*AppTitle)() = [] { return "KELVARIN\x91\xcc\x8c\xb1\x94\xc5"; };
  int (*ProcessExCmds)() = [] { return 0; };
  int (*ExCmdQueueOp)(int32_t, int32_t, int32_t, int32_t*) = [](int32_t, int32_t, int32_t, int32_t*) { return 0; };
  void (*MenuCtrlUpdate)() = [] {};
  int32_t (*ExitVoiceId)() = [] { return 0; };
  void (*ReapLaunchedPrograms)() = [] {};
  // ---- sound and movies
  int (*DSLcreate)(void*, int32_t) = [](void*, int32_t) { return 1; };
  void (*DSLrelease)() = [] {};
  void (*InitStreamSystem)() = [] {};
  void (*ShutdownStreamSystem)() = [] {};
  void (*RefreshStreamHost)() = [] {};
  void (*InitMoviePlayers)() = [] {};
  void (*CloseAllMovies)() = [] {};
  void (*CloseMoviePlayer)(int32_t) = [](int32_t) {};
  int (*AnyMoviePlaying)() = [] { return 0; };
  int (*MovieClosing)() = [] { return 0; };
  void (*SuspendMovies)() = [] {};
  void (*ResumeMovies)() = [] {};
  int (*PollMovies)() = [] { return 0; };
  int (*LoadPcmFile)(const char*, int32_t) = [](const char*, int32_t) { return 1; };
  void (*PlaySystemVoice)(int32_t, int32_t, int32_t) = [](int32_t, int32_t, int32_t) {};
  int (*SystemVoicePlaying)(int32_t) = [](int32_t) { return 0; };
  // ---- text and IME
  int (*AttachIme)(void*) = [](void*) { return 1; };
  int (*DetachIme)() = [] { return 1; };
  void (*SetImeModes)(int32_t enable, int32_t open, int32_t ui, uint32_t conv, uint32_t sentence,
                      int32_t limit) = [](int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {};
  void (*SetImeWideText)(int32_t) = [](int32_t) {};
  void (*SetMessageTextDefaults)(int32_t smooth_off, int32_t font) = [](int32_t, int32_t) {};
  void (*SyncImeState)() = [] {};
  int (*FilterImeMessage)(uint32_t, int32_t, int32_t, int32_t*) = [](uint32_t, int32_t, int32_t, int32_t*) { return 0; };
  // ---- display
  int (*DXGLcreate)(void*, int32_t, int32_t, int32_t, uint32_t) =
      [](void*, int32_t, int32_t, int32_t, uint32_t) { return 1; };
  int (*DXGLrelease)() = [] { return 1; };
  int (*DXGLsetFov)(float) = [](float) { return 1; };
  int (*DXGLsetCamera)(const float*, float, const float*) = [](const float*, float, const float*) { return 1; };
  int (*DXGLloadSurf)(int32_t, const char*, uint32_t, int32_t) = [](int32_t, const char*, uint32_t, int32_t) { return 1; };
  int (*DXGLcreateSurf)(int32_t, int32_t, int32_t, uint32_t) = [](int32_t, int32_t, int32_t, uint32_t) { return 1; };
  // rect: left, top, right, bottom; null = the whole page.
  int (*DXGLpresent)(const int32_t* rects, int32_t count) = [](const int32_t*, int32_t) { return 1; };
  int (*DXGLbackupSurfs)() = [] { return 1; };
  int (*DXGLreset)(void*, uint32_t flags) = [](void*, uint32_t) { return 1; };
  uint32_t (*DisplayFlags)() = [] { return 0x300u; };
  int (*DisplayRecreating)() = [] { return 0; };
  void (*SetRecipeSuspended)(int32_t) = [](int32_t) {};
  // Image loader: finished background loads are installed at the start of
  // each logic frame; the headless backend holds the loader from there and
  // at the frame's end lets it serve and waits for it.
  void (*HoldImageLoaderForFrame)() = [] {};
  void (*InstallLoadedImages)() = [] {};
  void (*SettleImageLoader)() = [] {};
  // ---- renderer
  int (*SelectBlitTable)() = [] { return 1; };
  // ---- input
  void (*SetInputUseSwitches)(int32_t keyboard, int32_t mouse, int32_t joysticks) =
      [](int32_t, int32_t, int32_t) {};
  int (*InputInit)() = [] { return 1; };
  int (*InputRelease)() = [] { return 1; };
  int (*InputRebind)() = [] { return 1; };
  int (*InputAcquire)(int32_t) = [](int32_t) { return 1; };
  void (*InputUpdate)() = [] {};
  void (*ClearKeyStates)(int32_t, int32_t) = [](int32_t, int32_t) {};
  void (*LoadCursorFile)(const char*) = [](const char*) {};
  const char* (*CursorFileName)() = [] { return ""; };
  void (*ForgetCursor)() = [] {};
  void (*RefreshCursor)(int32_t) = [](int32_t) {};
  int (*WarpPointer)(int32_t, int32_t) = [](int32_t, int32_t) { return 1; };
  void (*PointerPosition)(int32_t* x, int32_t* y) = [](int32_t* x, int32_t* y) { *x = 0; *y = 0; };
  void (*FlushAsyncKeys)() = [] {};
  // ---- script engine
  void (*RegisterAllKeywordHandlers)() = [] {};
  void (*InitEngineTables)() = [] {};
  void (*ReleaseEngineTables)() = [] {};
  int (*StartMainScript)(const char*) = [](const char*) { return 1; };
  int (*RunScriptThreads)() = [] { return 0; };
  int32_t (*RegGetInt)(int32_t) = [](int32_t) { return 0; };
  void (*RegSetInt)(int32_t, int32_t) = [](int32_t, int32_t) {};
  int32_t* run_flag = nullptr;  // the script engine's RunFlag; null: the shell's own
  // ---- display objects
  void (*ResetFrameState)() = [] {};
  void (*BuildDrawList)() = [] {};
  void (*SortDrawList)() = [] {};
  int (*DrawPageObjects)() = [] { return 0; };
  int (*DrawOverlayObjects)(uint32_t) = [](uint32_t) { return 0; };
  int (*DrawPointers)(uint32_t) = [](uint32_t) { return 0; };
  void (*ClearDirtyFlags)() = [] {};
  void (*UpdateChips)() = [] {};
  void (*RunStandSequencer)(int32_t, int32_t) = [](int32_t, int32_t) {};
  int32_t* full_redraw_request = nullptr;
  int32_t* dirty_rect_count = nullptr;
  const int32_t* dirty_rects = nullptr;  // 16 x {left, top, right, bottom}
  int32_t* skip_draw_request = nullptr;
  // ---- run-mode word and the fast-forward register
  uint32_t (*EngineStateWord)() = [] { return 0u; };
  // ---- display state read by the frame loop
  int32_t* vsync_wait = nullptr;
  int32_t* display_lost = nullptr;
  int32_t* present_selector = nullptr;  // the page DXGLpresent shows (0: the current page)
};

// The table in use. Set it before RunApplication.
EngineHooks& Hooks();
void SetEngineHooks(const EngineHooks& hooks);
// The real engine (defined with the executables' link of every subsystem).
EngineHooks DefaultEngineHooks();

}  // namespace kv
