/*
 * Stands in for the engine behind the shell: a table of hooks that capture nothing, append a line
 * to one shared log or bump a counter, and answer from the fields of a single FakeEngine.
 * InstallFakeEngine has to run first, since the hooks and the helpers reach that object through
 * one pointer. A test then sets fields to steer the answers, drives the shell, and reads the log
 * and the recorded state. The request words work differently: the shell gets their addresses and
 * shares them with the test directly.
 */
#include "app_fakes.h"

#include <algorithm>

#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace kv::testing {
namespace {

// Null until the first InstallFakeEngine call. Log, Fake and the hooks dereference it without a
// check.
FakeEngine* g_fake = nullptr;

void Log(const std::string& s) { g_fake->log.push_back(s); }

}  // namespace

// Matches whole entries, arguments included: "DXGLreset" alone does not count an entry "DXGLreset
// 0x300".
int FakeEngine::Count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Comparing two results gives the order of two calls, but check for -1 first, as it sorts before
// any real index.
int FakeEngine::IndexOf(const std::string& entry) const {
  const auto it = std::find(log.begin(), log.end(), entry);
  return it == log.end() ? -1 : static_cast<int>(it - log.begin());
}

FakeEngine& Fake() { return *g_fake; }

// Each call returns the same static object, so a reference kept from an earlier call stays valid
// but sees its fields back at their defaults. Set behaviour switches after this call, not before.
FakeEngine& InstallFakeEngine() {
  static FakeEngine fake;
  // Assigning over the object, rather than making a new one, keeps its address, so field addresses
  // given out by an earlier install still point at live words.
  fake = FakeEngine{};
  g_fake = &fake;
  platform::PlatformInit(platform::Backend::Headless);
  platform::PlatformReset();
  platform::ResetWindowState();
  ResetShellState();

  EngineHooks h;
  h.ComInitialize = [] { return g_fake->fail_com ? 0 : 1; };
  h.DetectEnvironment = [] {
    Log("DetectEnvironment");
    return g_fake->fail_probe ? 0 : 1;
  };
  // Unless told to fail, this runs the real window creation, so window state seen by later hooks
  // is genuine.
  h.CreateMainWindow = [] {
    Log("CreateMainWindow");
    return g_fake->fail_window ? 0 : kv::CreateMainWindow();
  };
  h.SetScrambleKeyMode = [](int32_t m) { Log("SetScrambleKeyMode " + std::to_string(m)); };
  h.SetScrambleKey = [](uint32_t) { Log("SetScrambleKey"); };
  h.SetTrailerWordMode = [](int32_t m) { Log("SetTrailerWordMode " + std::to_string(m)); };
  // An archive missing from archive_slots answers 0. With {"a", 3} in the map, mounting "a"
  // answers 3. The call is logged either way.
  h.MountArchive = [](const char* name, int32_t alt, int32_t slot) {
    Log("MountArchive " + std::string(name) + " " + std::to_string(alt) + " " + std::to_string(slot));
    const auto it = g_fake->archive_slots.find(name);
    return it == g_fake->archive_slots.end() ? 0 : it->second;
  };
  h.UnmountAllArchives = [] { Log("UnmountAllArchives"); };
  h.SetGlobalFlag = [](int32_t f) {
    Log("SetGlobalFlag " + std::to_string(f));
    g_fake->global_flags[f] = true;
  };
  h.ClearGlobalFlag = [](int32_t f) {
    Log("ClearGlobalFlag " + std::to_string(f));
    g_fake->global_flags[f] = false;
  };
  // Indexing the map inserts a missing entry as false, so a flag that was never set reads 0.
  // Global values and registers read 0 the same way.
  h.TestGlobalFlag = [](int32_t f) { return g_fake->global_flags[f] ? 1 : 0; };
  h.GetGlobalValue = [](int32_t i) { return g_fake->global_values[i]; };
  h.SetGlobalValue = [](int32_t i, int32_t v) {
    // Values 11 and 12 are stored like the others but leave no log entry, so a test must check
    // them through global_values.
    if (i != 11 && i != 12) Log("SetGlobalValue " + std::to_string(i) + " " + std::to_string(v));
    g_fake->global_values[i] = v;
  };
  h.ReadGlobalSave = [] {
    Log("ReadGlobalSave");
    return 0;
  };
  h.CaptureSaveThumbnail = [] {
    Log("CaptureSaveThumbnail");
    return 1;
  };
  h.NullSave = [] {
    Log("NullSave");
    return -1;
  };
  h.SetAppInfoDefaults = [] { Log("SetAppInfoDefaults"); };
  h.ProcessExCmds = [] { return g_fake->process_ex_cmds_result; };
  // The word behind w is an output for op 2 and an input for op 19. Other ops answer 1 and leave
  // it alone.
  h.ExCmdQueueOp = [](int32_t op, int32_t, int32_t, int32_t* w) {
    if (op == 2) {
      *w = g_fake->dialog_word;
      return g_fake->dialog_word;
    }
    if (op == 19) g_fake->queued_events.push_back(*w);
    return 1;
  };
  h.ExitVoiceId = [] { return g_fake->exit_voice; };
  h.DSLcreate = [](void*, int32_t f) {
    Log("DSLcreate " + std::to_string(f));
    return 1;
  };
  h.DSLrelease = [] { Log("DSLrelease"); };
  h.InitStreamSystem = [] { Log("InitStreamSystem"); };
  h.ShutdownStreamSystem = [] { Log("ShutdownStreamSystem"); };
  h.RefreshStreamHost = [] { Log("RefreshStreamHost"); };
  h.InitMoviePlayers = [] { Log("InitMoviePlayers"); };
  h.CloseAllMovies = [] { Log("CloseAllMovies"); };
  h.CloseMoviePlayer = [](int32_t p) { Log("CloseMoviePlayer " + std::to_string(p)); };
  h.AnyMoviePlaying = [] { return 0; };
  h.MovieClosing = [] { return g_fake->movie_closing; };
  h.SuspendMovies = [] { Log("SuspendMovies"); };
  h.ResumeMovies = [] { Log("ResumeMovies"); };
  h.PlaySystemVoice = [](int32_t c, int32_t id, int32_t pick) {
    Log("PlaySystemVoice " + std::to_string(c) + " " + std::to_string(id) + " " + std::to_string(pick));
  };
  // Counts down one per call: with voice_plays_for at 2 the answers are 1, 1, 0, giving three log
  // entries. Each entry records whether the main window was shown at that moment.
  h.SystemVoicePlaying = [](int32_t) {
    Log(platform::MainWindowShown() ? "VoiceWait shown" : "VoiceWait hidden");
    if (g_fake->voice_plays_for > 0) {
      --g_fake->voice_plays_for;
      return 1;
    }
    return 0;
  };
  h.AttachIme = [](void* w) {
    Log(w ? "AttachIme" : "AttachIme null");
    return 1;
  };
  h.DetachIme = [] {
    Log("DetachIme");
    return 1;
  };
  // The first five numbers are joined without separators: 1, 0, 1, 2, 3 with limit 40 logs
  // "SetImeModes 10123 40".
  h.SetImeModes = [](int32_t e, int32_t o, int32_t u, uint32_t c, uint32_t s, int32_t limit) {
    Log("SetImeModes " + std::to_string(e) + std::to_string(o) + std::to_string(u) + std::to_string(c) +
        std::to_string(s) + " " + std::to_string(limit));
  };
  h.SetMessageTextDefaults = [](int32_t smooth_off, int32_t font) {
    Log("SetMessageTextDefaults " + std::to_string(smooth_off) + " " + std::to_string(font));
  };
  h.DXGLcreate = [](void*, int32_t w, int32_t ht, int32_t bits, uint32_t flags) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "DXGLcreate %dx%dx%d 0x%x", w, ht, bits, flags);
    Log(buf);
    // Kept even when creation is set to fail, so DisplayFlags reports the last flags asked for.
    // DXGLreset updates the same field.
    g_fake->display_flags = flags;
    return g_fake->fail_dxgl_create ? 0 : 1;
  };
  h.DXGLrelease = [] {
    Log("DXGLrelease");
    return 1;
  };
  h.DXGLsetFov = [](float v) {
    Log(v == 0.25f ? "DXGLsetFov 0.25" : "DXGLsetFov ?");
    return 1;
  };
  // Compares floats exactly. Any other value logs the entry with a "?", so a search for the plain
  // name finds nothing.
  h.DXGLsetCamera = [](const float* p, float d, const float* a) {
    const bool ok = p[0] == 0 && p[1] == 0 && p[2] == 0 && d == 20.0f && a[0] == 0.5235988f &&
                    a[1] == 0.7853982f && a[2] == 0;
    Log(ok ? "DXGLsetCamera" : "DXGLsetCamera ?");
    return 1;
  };
  h.DXGLloadSurf = [](int32_t n, const char* name, uint32_t f, int32_t p) {
    Log("DXGLloadSurf " + std::to_string(n) + " " + name + " " + std::to_string(f) + " " + std::to_string(p));
    return 0;
  };
  h.DXGLcreateSurf = [](int32_t n, int32_t w, int32_t ht, uint32_t f) {
    Log("DXGLcreateSurf " + std::to_string(n) + " " + std::to_string(w) + "x" + std::to_string(ht) + " " +
        std::to_string(f));
    return 0;
  };
  h.DXGLpresent = [](const int32_t* rects, int32_t count) {
    // Copies the values, because the caller's array can change after the present. Two rectangles
    // give eight values, and null gives an empty list. The selector is pushed alongside, so both
    // lists share one index.
    g_fake->presents.push_back(rects ? std::vector<int32_t>(rects, rects + 4 * count) : std::vector<int32_t>{});
    g_fake->present_selectors.push_back(g_fake->present_selector);
    return 1;
  };
  h.DXGLbackupSurfs = [] {
    Log("DXGLbackupSurfs");
    return 1;
  };
  h.DXGLreset = [](void*, uint32_t flags) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "DXGLreset 0x%x", flags);
    Log(buf);
    g_fake->display_flags = flags;
    return 1;
  };
  h.DisplayFlags = [] { return g_fake->display_flags; };
  h.DisplayRecreating = [] { return g_fake->display_recreating; };
  h.SetRecipeSuspended = [](int32_t on) { Log("RecipeSuspended " + std::to_string(on)); };
  h.SelectBlitTable = [] {
    Log("SelectBlitTable");
    return 1;
  };
  h.SetInputUseSwitches = [](int32_t k, int32_t m, int32_t j) {
    Log("InputUseSwitches " + std::to_string(k) + std::to_string(m) + std::to_string(j));
  };
  h.InputInit = [] {
    Log("InputInit");
    return 1;
  };
  h.InputRelease = [] {
    Log("InputRelease");
    return 1;
  };
  h.InputRebind = [] {
    Log("InputRebind");
    return 1;
  };
  h.InputAcquire = [](int32_t on) {
    Log("InputAcquire " + std::to_string(on));
    return 1;
  };
  h.InputUpdate = [] { ++g_fake->input_updates; };
  // Counted rather than logged. Only arguments other than 1, 1 leave an entry.
  h.ClearKeyStates = [](int32_t a, int32_t b) {
    ++g_fake->key_clears;
    if (a != 1 || b != 1) Log("ClearKeyStates ?");
  };
  // The null check matters: appending a null char pointer to a std::string is undefined.
  h.LoadCursorFile = [](const char* name) { Log(std::string("LoadCursorFile ") + (name ? name : "(none)")); };
  h.CursorFileName = [] { return "hand.cur"; };
  h.ForgetCursor = [] { Log("ForgetCursor"); };
  h.WarpPointer = [](int32_t x, int32_t y) {
    Log("WarpPointer " + std::to_string(x) + " " + std::to_string(y));
    return 1;
  };
  h.PointerPosition = [](int32_t* x, int32_t* y) {
    *x = 123;
    *y = 45;
  };
  h.FlushAsyncKeys = [] { Log("FlushAsyncKeys"); };
  h.RegisterAllKeywordHandlers = [] { Log("RegisterAllKeywordHandlers"); };
  h.InitEngineTables = [] { Log("InitEngineTables"); };
  h.ReleaseEngineTables = [] { Log("ReleaseEngineTables"); };
  h.StartMainScript = [](const char* name) {
    Log(std::string("StartMainScript ") + name);
    return g_fake->fail_main_script ? 0 : 1;
  };
  h.RunScriptThreads = [] {
    ++g_fake->script_frames;
    // Tests for equality after the increment, so quit_after_frames = 113 answers 1 on the 113th
    // call only. The default -1 never matches the rising count.
    return g_fake->script_frames == g_fake->quit_after_frames ? 1 : 0;
  };
  h.RegGetInt = [](int32_t i) { return g_fake->registers[i]; };
  h.RegSetInt = [](int32_t i, int32_t v) { g_fake->registers[i] = v; };
  h.ResetFrameState = [] { Log("ResetFrameState"); };
  h.DrawPageObjects = [] { return g_fake->draw_page; };
  h.DrawOverlayObjects = [](uint32_t flags) {
    // Logs just the top bit: 0x80000000 gives "DrawOverlayObjects 1".
    Log("DrawOverlayObjects " + std::to_string(flags >> 31));
    return g_fake->draw_overlays;
  };
  h.DrawPointers = [](uint32_t flags) {
    // Top bit first, then the lowest: 0x80000001 logs "DrawPointers 11".
    Log("DrawPointers " + std::to_string(flags >> 31) + std::to_string(flags & 1));
    return g_fake->draw_pointers;
  };
  h.EngineStateWord = [] { return g_fake->state_word; };
  // These point into the static object, so a write by the shell shows up in the test's reference
  // at once, and the other way round.
  h.run_flag = &fake.run_flag;
  h.full_redraw_request = &fake.full_redraw;
  h.dirty_rect_count = &fake.dirty_count;
  h.dirty_rects = fake.dirty_rects;
  h.skip_draw_request = &fake.skip_draw_request;
  h.vsync_wait = &fake.vsync_wait;
  h.display_lost = &fake.display_lost;
  h.present_selector = &fake.present_selector;
  SetEngineHooks(h);
  return fake;
}

}  // namespace kv::testing
