// The settings sheet's opening and ticks against one plain frame of the
// compose bench's scene (a background, three alpha stand pictures, a
// message-window picture and 40 keyed pictures), measured in the same run.
// Prints "ratio NAME OURS_MS REF_MS RATIO" for dialog_open_cold,
// dialog_open_warm, sheet_tick_idle and sheet_tick_drag.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "render/render.h"
#include "screens/dialogs.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

void Fill(int32_t n, int w, int h, uint32_t (*pixel)(int x, int y)) {
  DXGLcreateSurf(n, w, h, 0);
  SurfaceRecord* r = SurfaceTable[n];
  uint8_t* p = DXGLlockSurf(n, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = pixel(x, y);
      std::memcpy(p + static_cast<size_t>(y) * r->Pitch + 4 * x, &v, 4);
    }
}

ObjectRecord* Make(int32_t id, int32_t surface, int w, int h, int x, int y, int priority) {
  ObjectRecord* o = AllocObject(id);
  o->SourceSurface = surface;
  o->SourceWidth = w;
  o->SourceHeight = h;
  o->PosX = x;
  o->PosY = y;
  o->Priority = priority;
  o->Shown = 1;
  o->Dirty = 1;
  return o;
}

void SetUpScene() {
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  SelectBlitTable();
  Fill(10, 800, 600, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 3 + y * 7) * 0x010203u; });
  Fill(11, 400, 600, [](int x, int y) {
    const int edge = x < 60 || x >= 340 ? 0 : (x < 80 || x >= 320 ? 128 : 255);
    return static_cast<uint32_t>(edge) << 24 | static_cast<uint32_t>(x + y) * 0x000101u;
  });
  Fill(12, 800, 200, [](int, int y) { return 0xC0000000u | static_cast<uint32_t>(y) * 0x010000u; });
  Fill(13, 32, 32, [](int x, int y) { return (x + y) % 7 == 0 ? 0x00FF00FFu : 0xFF40C0FFu; });
  Make(0, 10, 800, 600, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    ObjectRecord* o = Make(1 + i, 11, 400, 600, -100 + 250 * i, 0, 10 + i);
    o->DrawMode &= ~2u;
  }
  ObjectRecord* window = Make(4, 12, 800, 200, 0, 400, 20);
  window->DrawMode &= ~2u;
  for (int i = 0; i < 40; ++i) {
    ObjectRecord* o = Make(10 + i, 13, 32, 32, 20 + (i % 10) * 76, 20 + (i / 10) * 90, 30);
    o->ColourKey = 0x00FF00FFu;
  }
}

void ComposeFrame() {
  FullRedrawRequest = 1;
  BuildDrawList();
  SortDrawList();
  DirtyRectCount = 0;
  const int page = DrawPageObjects();
  DrawOverlayObjects(page ? 0x80000000u : 0u);
  ClearDirtyFlags();
  FullRedrawRequest = 0;
}

// ---- the dialog runs ------------------------------------------------------------

Clock::time_point g_first_present;
bool g_presented = false;
int32_t g_ticks = 0;
bool g_drag = false;
std::vector<double> g_tick_ms;
Clock::time_point g_last_tick;

void OnPresent(const ui::Dialog&) {
  if (!g_presented) g_first_present = Clock::now();
  g_presented = true;
}

// Ends at once after the first presented frame.
bool OpenOnly(ui::Dialog&, int32_t tick) { return tick == 0; }

// Runs g_ticks ticks; with g_drag the focused trackbar moves each tick.
bool Ticks(ui::Dialog& d, int32_t tick) {
  const Clock::time_point now = Clock::now();
  if (tick >= 2) g_tick_ms.push_back(std::chrono::duration<double, std::milli>(now - g_last_tick).count());
  g_last_tick = now;
  if (tick == 0) {
    ui::KeyState m;
    ui::HandleKey(d, 0x0F, m);  // from the first Mute box to the music trackbar
  } else if (g_drag) {
    ui::KeyState m;
    ui::HandleKey(d, tick % 2 ? 0xCD : 0xCB, m);
  }
  return tick < g_ticks;
}

double OpenMs(bool cold) {
  if (cold) ui::ClearGlyphCache();
  SetModalDriver(OpenOnly);
  g_presented = false;
  const Clock::time_point start = Clock::now();
  OpenSettingsSheet(255, 2);
  return std::chrono::duration<double, std::milli>(g_first_present - start).count();
}

double TickMs(bool drag) {
  g_drag = drag;
  g_ticks = 200;
  g_tick_ms.clear();
  SetModalDriver(Ticks);
  OpenSettingsSheet(255, 2);
  std::sort(g_tick_ms.begin(), g_tick_ms.end());
  return g_tick_ms.empty() ? 0 : g_tick_ms[g_tick_ms.size() / 2];
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ComposeTypicalFrame(benchmark::State& state) {
  for (auto _ : state) {
    ComposeFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComposeTypicalFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetUpScene();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  ModalPresentedHook = OnPresent;
  // The reference: one plain frame, the median of short rounds taken
  // between the dialog runs.
  std::vector<double> ref, cold, warm, idle, drag;
  for (int round = 0; round < 7; ++round) {
    ComposeFrame();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 20; ++i) ComposeFrame();
    ref.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 20);
    cold.push_back(OpenMs(true));
    warm.push_back(OpenMs(false));
    idle.push_back(TickMs(false));
    drag.push_back(TickMs(true));
  }
  const double r = Median(ref);
  const struct {
    const char* name;
    double ms;
  } rows[] = {{"dialog_open_cold", Median(cold)},
              {"dialog_open_warm", Median(warm)},
              {"sheet_tick_idle", Median(idle)},
              {"sheet_tick_drag", Median(drag)}};
  for (const auto& row : rows) std::printf("ratio %s %.4f %.4f %.3f\n", row.name, row.ms, r, row.ms / r);
  benchmark::Shutdown();
  return 0;
}
