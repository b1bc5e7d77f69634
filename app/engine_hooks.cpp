// The real engine behind the shell's hooks. Only the executables link this
// (through DefaultEngineHooks), so the shell's own tests need none of it.
#include "app/engine_hooks.h"

#include "app/app.h"
#include "app/input.h"
#include "display/display.h"
#include "files/files.h"
#include "objects/objects.h"
#include "platform/input.h"
#include "progress/progress.h"
#include "render/render.h"
#include "screens/screens.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

// Fills the shell's call table with the engine's own functions and variables. Function entries are
// lambdas that capture nothing, which is what lets them become plain function pointers; they
// forward their arguments and look up engine state when called, not when the table is built.
// Pointer entries give the shell direct access to engine globals, so both sides share one value.
// Building the table calls nothing in the engine; the result takes effect once it is handed to
// SetEngineHooks, which must happen before RunApplication.
EngineHooks DefaultEngineHooks() {
  // Starts from the table's defaults, which stay for anything not assigned below: ComInitialize
  // keeps answering 1, while DetectEnvironment and CreateMainWindow already call the real
  // functions.
  EngineHooks h;
  // files
  h.SetScrambleKeyMode = [](int32_t mode) { kv::SetScrambleKeyMode(mode); };
  h.SetScrambleKey = [](uint32_t key) { kv::SetScrambleKey(key); };
  h.SetTrailerWordMode = [](int32_t mode) { kv::SetTrailerWordMode(mode); };
  h.ScrambleKeyWord = [] { return kv::ScrambleKeyWord(); };
  h.MountArchive = [](const char* name, int32_t alt, int32_t slot) { return kv::MountArchive(name, alt, slot); };
  h.UnmountAllArchives = [] { kv::UnmountAllArchives(); };
  h.SetUseWideFileApi = [](int32_t on) { kv::SetUseWideFileApi(on); };
  h.SetAlternateFolderA = [](const char* folder) { kv::SetAlternateFolderA(folder); };
  // game progress
  h.SetGlobalFlag = [](int32_t f) { kv::SetGlobalFlag(f); };
  h.ClearGlobalFlag = [](int32_t f) { kv::ClearGlobalFlag(f); };
  h.TestGlobalFlag = [](int32_t f) { return kv::TestGlobalFlag(f); };
  h.GetGlobalValue = [](int32_t i) { return kv::GetGlobalValue(i); };
  h.SetGlobalValue = [](int32_t i, int32_t v) { kv::SetGlobalValue(i, v); };
  h.ReadGlobalSave = [] { return kv::ReadGlobalSave(); };
  h.CaptureSaveThumbnail = [] { return kv::CaptureSaveThumbnail(); };
  h.NullSave = [] { return kv::NullSave(); };
  h.FlushGlobalSave = [] { return kv::FlushGlobalSave(); };
  // EngineStateWord is a variable, not a function. The lambda reads it on each call, so the shell
  // sees the current word and not the one from start-up.
  h.EngineStateWord = [] { return kv::EngineStateWord; };
  // The address is stored, not the value: what the shell writes through this pointer is the
  // engine's own SkipDrawRequest.
  h.skip_draw_request = &kv::SkipDrawRequest;
  // system screens
  h.SetAppInfoDefaults = [] { kv::SetAppInfoDefaults(); };
  h.AppTitle = [] { return kv::AppTitle(); };
  h.ProcessExCmds = [] { return kv::ProcessExCmds(); };
  h.ExCmdQueueOp = [](int32_t op, int32_t a, int32_t b, int32_t* w) { return kv::ExCmdQueueOp(op, a, b, w); };
  h.MenuCtrlUpdate = [] { kv::MenuCtrlUpdate(); };
  h.ExitVoiceId = [] { return kv::ExitVoiceId; };
  h.ReapLaunchedPrograms = [] { kv::ReapLaunchedPrograms(); };
  // sound and movies
  h.DSLcreate = [](void* w, int32_t f) { return kv::DSLcreate(w, f); };
  h.DSLrelease = [] { kv::DSLrelease(); };
  h.InitStreamSystem = [] { kv::InitStreamSystem(); };
  h.ShutdownStreamSystem = [] { kv::ShutdownStreamSystem(); };
  h.RefreshStreamHost = [] { kv::RefreshStreamHost(); };
  h.InitMoviePlayers = [] { kv::InitMoviePlayers(); };
  h.CloseAllMovies = [] { kv::CloseAllMovies(); };
  h.CloseMoviePlayer = [](int32_t p) { kv::CloseMoviePlayer(p); };
  h.AnyMoviePlaying = [] { return kv::AnyMoviePlaying(); };
  // The cast sets the lambda's return type to int. A lambda converts to a function pointer only
  // when the return types match exactly, so an implicit conversion would not do.
  h.MovieClosing = [] { return static_cast<int>(kv::MovieClosing); };
  h.SuspendMovies = [] { kv::SuspendMovies(); };
  h.ResumeMovies = [] { kv::ResumeMovies(); };
  h.PollMovies = [] { return kv::PollMovies(); };
  h.LoadPcmFile = [](const char* n, int32_t c) { return kv::LoadPcmFile(n, c); };
  h.PlaySystemVoice = [](int32_t c, int32_t id, int32_t pick) { kv::PlaySystemVoice(c, id, pick); };
  h.SystemVoicePlaying = [](int32_t c) { return kv::SystemVoicePlaying(c); };
  // text and IME
  h.AttachIme = [](void* w) { return kv::AttachIme(w); };
  h.DetachIme = [] { return kv::DetachIme(); };
  h.SetImeModes = [](int32_t enable, int32_t open, int32_t ui, uint32_t conv, uint32_t sentence, int32_t limit) {
    // Replaces all six modes in one assignment. The values are matched by position, so their order
    // must follow the members of ImeModes.
    kv::ImeModes = {enable, open, ui, conv, sentence, limit};
  };
  h.SetImeWideText = [](int32_t on) { kv::ImeWideText = on; };
  // Sets defaults only; no text function is called here.
  h.SetMessageTextDefaults = [](int32_t smooth_off, int32_t font) {
    kv::DefaultSmoothOff = smooth_off;
    kv::DefaultFontEntry = font;
  };
  h.SyncImeState = [] { kv::SyncImeState(); };
  // No IME window messages here: text input comes as the platform's own
  // events (PumpImeEvents), so the window procedure's filter keeps its default.
  // display
  h.DXGLcreate = [](void* w, int32_t width, int32_t height, int32_t bits, uint32_t flags) {
    return kv::DXGLcreate(w, width, height, bits, flags);
  };
  h.DXGLrelease = [] { return kv::DXGLrelease(); };
  h.DXGLsetFov = [](float v) { return kv::DXGLsetFov(v); };
  h.DXGLsetCamera = [](const float* p, float d, const float* a) { return kv::DXGLsetCamera(p, d, a); };
  h.DXGLloadSurf = [](int32_t n, const char* name, uint32_t f, int32_t p) { return kv::DXGLloadSurf(n, name, f, p); };
  h.DXGLcreateSurf = [](int32_t n, int32_t w, int32_t ht, uint32_t f) { return kv::DXGLcreateSurf(n, w, ht, f); };
  // The shell passes rectangles as a flat run of integers, and this adapter repacks them as
  // SurfaceRect values in a local array. It also supplies the page, which the shell chooses
  // through present_selector and not as an argument.
  h.DXGLpresent = [](const int32_t* rects, int32_t count) {
    SurfaceRect list[16];
    // A null list or a count of zero or less asks for the whole page, so no rectangles are passed
    // on.
    if (!rects || count <= 0) return kv::DXGLpresent(PresentSelector, nullptr, 0);
    // Keeps the copy inside the 16-element array: a count of 20 presents the first 16 rectangles.
    if (count > 16) count = 16;
    for (int32_t i = 0; i < count; ++i) {
      // Each rectangle takes four integers in the order left, top, right, bottom, so rectangle 2
      // is read from elements 8 to 11.
      list[i] = {rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]};
    }
    return kv::DXGLpresent(PresentSelector, list, count);
  };
  h.DXGLbackupSurfs = [] { return kv::DXGLbackupSurfs(); };
  h.HoldImageLoaderForFrame = [] { kv::HoldImageLoaderForFrame(); };
  h.InstallLoadedImages = [] { kv::InstallLoadedImages(); };
  h.SettleImageLoader = [] { kv::SettleImageLoader(); };
  // The shell chooses only the window and the flags; the page size and depth are fixed here at 800
  // x 600 and 32 bits.
  h.DXGLreset = [](void* w, uint32_t flags) { return kv::DXGLreset(w, 800, 600, 32, flags); };
  h.DisplayFlags = [] { return kv::DisplayFlags(); };
  h.DisplayRecreating = [] { return static_cast<int>(kv::DisplayRecreating); };
  h.SetRecipeSuspended = [](int32_t on) { kv::RecipeSuspended = on; };
  h.vsync_wait = &kv::VSyncWait;
  h.display_lost = &kv::DisplayLost;
  // The DXGLpresent hook above reads this same variable on every call, so a page number stored
  // through the pointer applies from the next present on.
  h.present_selector = &kv::PresentSelector;
  // renderer
  h.SelectBlitTable = [] { return kv::SelectBlitTable(); };
  // input
  h.SetInputUseSwitches = [](int32_t k, int32_t m, int32_t j) {
    kv::InputUseSwitches[0] = k;
    kv::InputUseSwitches[1] = m;
    kv::InputUseSwitches[2] = j;
  };
  h.InputInit = [] { return kv::InputInit(); };
  h.InputRelease = [] { return kv::InputRelease(); };
  h.InputRebind = [] { return kv::InputRebind(); };
  h.InputAcquire = [](int32_t on) { return kv::InputAcquire(on); };
  h.InputUpdate = [] { kv::InputUpdate(); };
  h.ClearKeyStates = [](int32_t a, int32_t b) { kv::ClearKeyStates(a, b); };
  h.LoadCursorFile = [](const char* name) { kv::LoadCursorFile(name); };
  // Returns the live buffer, not a copy, so the text changes with the next cursor load or
  // ForgetCursor. The cast is needed because the plain array would give the lambda a return type
  // of char*.
  h.CursorFileName = [] { return static_cast<const char*>(kv::CursorState.file_name); };
  // Clearing the flag makes CursorLoaded answer false although the cursor handle is still held.
  // Clearing the name matters too: LoadCursorFile returns early when the path it finds equals the
  // stored name, so without this the same file could not be loaded again.
  h.ForgetCursor = [] {
    kv::CursorState.loaded = false;
    kv::CursorState.file_name[0] = '\0';
  };
  // A non-zero force applies the cursor again even if its shown state has not changed since the
  // last call.
  h.RefreshCursor = [](int32_t force) { kv::RefreshCursor(force); };
  h.WarpPointer = [](int32_t x, int32_t y) { return kv::WarpPointer(x, y); };
  // Hands out the position the input code last stored and does not ask the system. Both pointers
  // must be valid.
  h.PointerPosition = [](int32_t* x, int32_t* y) {
    *x = kv::MousePosition.x;
    *y = kv::MousePosition.y;
  };
  h.FlushAsyncKeys = [] {
    // Queries each code from 1 to 255 once and drops the answers, so only the effect of the query
    // itself counts.
    for (int code = 1; code <= 255; ++code) platform::AsyncKeyState(code, 0x8001);
  };
  // script engine
  h.RegisterAllKeywordHandlers = [] { kv::RegisterAllKeywordHandlers(); };
  h.InitEngineTables = [] { kv::InitEngineTables(); };
  h.ReleaseEngineTables = [] { kv::ReleaseEngineTables(); };
  h.StartMainScript = [](const char* name) { return kv::StartMainScript(name); };
  h.RunScriptThreads = [] { return kv::RunScriptThreads(); };
  h.RegGetInt = [](int32_t i) { return kv::RegGetInt(i); };
  h.RegSetInt = [](int32_t i, int32_t v) { kv::RegSetInt(i, v); };
  // With this set, the shell uses the script engine's flag in place of its own, and both see the
  // same value.
  h.run_flag = &kv::RunFlag;
  // display objects
  h.ResetFrameState = [] { kv::ResetFrameState(); };
  h.BuildDrawList = [] { kv::BuildDrawList(); };
  h.SortDrawList = [] { kv::SortDrawList(); };
  h.DrawPageObjects = [] { return kv::DrawPageObjects(); };
  h.DrawOverlayObjects = [](uint32_t f) { return kv::DrawOverlayObjects(f); };
  h.DrawPointers = [](uint32_t f) { return kv::DrawPointers(f); };
  h.ClearDirtyFlags = [] { kv::ClearDirtyFlags(); };
  h.UpdateChips = [] { kv::UpdateChips(); };
  h.RunStandSequencer = [](int32_t run, int32_t slot) { kv::RunStandSequencer(run, slot); };
  h.full_redraw_request = &kv::FullRedrawRequest;
  // Gives the number of rectangles in use in the list that dirty_rects points to; the two must be
  // read together.
  h.dirty_rect_count = &kv::DirtyRectCount;
  // Four 32-bit sides fill 16 bytes with no padding. The flat view set up next depends on this, so
  // a new member in SurfaceRect stops the build here.
  static_assert(sizeof(SurfaceRect) == 16);
  // Rectangle i starts at element 4 * i, so rectangle 3 starts at 12. This is the same layout the
  // DXGLpresent hook takes.
  h.dirty_rects = &kv::DirtyRectList[0].left;
  // The table is returned by value, but copies of it still point to the same engine variables.
  return h;
}

}  // namespace kv
