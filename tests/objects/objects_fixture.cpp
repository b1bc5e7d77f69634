/*
 * Gives each test a clean engine on the headless backend and drives it one frame at a time. SetUp
 * empties the state that outlives a test, registers the script handlers and opens an 800 x 600
 * display; TearDown undoes this and deletes the scratch folder. StartMain compiles a script into
 * that folder and starts it, after which Frame moves the clock and runs the tick. The engine's
 * tables are global, so tests share one process but cannot overlap.
 */
#include "objects/objects_fixture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/engine_hooks.h"
#include "app/frame.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "progress/progress.h"
#include "progress/run_state.h"
#include "render/render.h"
#include "script/compiler.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/register_commands.h"
#include "script/script.h"
#include "support/script_assembler.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace kv::objtest {

namespace {

// Global because the log sink is a plain function with no fixture pointer; SetUp empties it for
// each test.
std::vector<std::string> g_log;
void CaptureLog(const char* message) { g_log.push_back(message); }

void FreeAllSurfaces() {
  for (int32_t n = 0; n < kSurfaceCount; ++n)
    if (SurfaceTable[n]) DXGLfreeSurf(n);
}

}  // namespace

void ObjectsEngineTest::SetUp() {
  // The platform is started once per process; later tests just reset it.
  static bool started = false;
  if (!started) {
    platform::PlatformInit(platform::Backend::Headless);
    started = true;
  }
  platform::HeadlessReset();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = std::string(info->test_suite_name()) + "_" + info->name();
  // A slash in a parameterised test's name would otherwise split the folder name into nested
  // folders.
  for (char& ch : tag)
    if (ch == '/') ch = '_';
  folder_ = fs::temp_directory_path() / ("kv_objects_" + tag);
  std::error_code ec;
  // Clears leftovers of an earlier run. The error code form does not throw when there is nothing
  // to remove.
  fs::remove_all(folder_, ec);
  fs::create_directories(folder_ / "ScrBin", ec);
  platform::SetProgramFolderOverride(folder_.string());

  FreeAllScriptModules();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  ResetObjectServices();
  ResetProgressServices();
  ResetFlowState();
  ResetEffectParamSlots();
  std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
  std::memset(LocalCellsData(), 0, sizeof(int32_t) * kObjectCount * kLocalCellCount);
  OperandStackClear();
  HandlerStatus = 0;
  RunFlag = 1;
  InitEngineTables();
  RegisterFlowHandlers();
  RegisterRegisterHandlers();
  RegisterDisplayHandlers();
  RegisterObjectHandlers();
  RegisterRunStateHandlers();
  RegisterTextHandlers();
  CurrentThreadId = kMainThreadId;
  // Read after the loop above has passed every id to FreeObject and InitEngineTables has run,
  // since a pointer taken earlier could name a freed record.
  CurrentThread = ObjectTable[kMainThreadId];
  CurrentModule = 0;
  // Emptied before the sink is set, so DebugLines starts with this test's own messages.
  g_log.clear();
  SetDebugLogSink(CaptureLog);

  FreeAllSurfaces();
  // A fatal failure here leaves SetUp at once, and the framework then skips the test body.
  ASSERT_EQ(DXGLcreate(nullptr, 800, 600, 32, 0x300), 1);
  SelectBlitTable();
  ForceNoDraw = 0;
  SetEngineHooks(DefaultEngineHooks());
  KeyClearRequest = 0;
  KeyClearFrames = 0;
  AppActive = AppActivePrevious = 1;
  LogicFrameLimit = -1;
}

void ObjectsEngineTest::TearDown() {
  // Detached first, so messages from the teardown itself are not collected.
  SetDebugLogSink(nullptr);
  FreeAllScriptModules();
  for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
  ResetObjectServices();
  DXGLrelease();
  FreeAllSurfaces();
  platform::SetProgramFolderOverride("");
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void ObjectsEngineTest::AddScript(const std::string& name, const std::string& source) {
  // Remembers where this compile's messages begin, so an error logged earlier is not blamed on
  // this script.
  const size_t before = g_log.size();
  std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
  // The compiler reports through the debug log. Searching for "rror" finds both "Error" and
  // "error".
  for (size_t i = before; i < g_log.size(); ++i)
    EXPECT_EQ(g_log[i].find("rror"), std::string::npos) << name << ": " << g_log[i];
  ASSERT_TRUE(test::WriteScriptImage(folder_.string(), name, image));
}

// Opened in binary mode, so line ends and zero bytes reach the disk unchanged.
void ObjectsEngineTest::AddFile(const std::string& relative, const std::string& bytes) {
  const fs::path path = folder_ / relative;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

void ObjectsEngineTest::StartMain(const std::string& source) {
  // A failed assertion inside AddScript returns from that helper alone, so the start below is
  // still tried and may report a second failure.
  AddScript("system", source);
  ASSERT_EQ(StartMainScript("system.gks"), 1);
}

const std::vector<std::string>& ObjectsEngineTest::DebugLines() { return g_log; }

void ObjectsEngineTest::Frame() {
  // The headless clock stands still by itself; moving it by one period makes exactly one logic
  // frame due.
  platform::HeadlessAdvanceClock(FramePeriod);
  RunFrame(1);
}

void ObjectsEngineTest::Frames(int n) {
  for (int i = 0; i < n; ++i) Frame();
}

uint32_t ObjectsEngineTest::Presents() const { return platform::HeadlessPresentCount(); }

uint32_t ObjectsEngineTest::ScreenAt(int x, int y) const {
  // Drops the top byte, so callers compare plain 0xRRGGBB values.
  return platform::HeadlessScreen()[y * platform::kScreenWidth + x] & 0xFFFFFFu;
}

uint32_t ObjectsEngineTest::SurfacePixel(int32_t surface, int x, int y) {
  const int32_t n = ResolveSurfaceAlias(surface);
  if (n < 0 || n >= kSurfaceCount || !SurfaceTable[n]) return 0;
  SurfaceRecord* r = SurfaceTable[n];
  if (x < 0 || y < 0 || x >= r->Width || y >= r->Height) return 0;
  const uint8_t* p = DXGLlockSurfRec(r, 1);
  if (!p) return 0;
  uint32_t v = 0;
  // Pitch is the row length in bytes and a pixel takes 4, so with a pitch of 256 the pixel 3, 2
  // lies at 2 * 256 + 12 = 524.
  std::memcpy(&v, p + static_cast<size_t>(y) * r->Pitch + 4 * x, 4);
  return v;
}

void ObjectsEngineTest::MakeFilledSurface(int32_t n, int w, int h, uint32_t value) {
  ASSERT_TRUE(DXGLcreateSurf(n, w, h, 0));
  FillRect(n, 0, 0, w, h, value);
}

void ObjectsEngineTest::FillRect(int32_t n, int x, int y, int w, int h, uint32_t value) {
  // Right and bottom are exclusive: x 10 with w 20 covers columns 10 to 29.
  SurfaceRect r{x, y, x + w, y + h};
  DXGLfillRect(n, &r, value);
}

ObjectRecord* ObjectsEngineTest::Obj(int32_t id) {
  // The pointer is the table's own and goes stale once the object is freed. Ids out of range read
  // as null, like empty places.
  return id >= 0 && id < kObjectCount ? ObjectTable[id] : nullptr;
}

}  // namespace kv::objtest
