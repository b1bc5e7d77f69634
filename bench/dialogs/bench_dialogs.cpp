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

#include "bench/compose/compose_scene.h"
#include "screens/dialogs.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;
using kv::benchscene::ComposeFrame;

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

}  // namespace

int main(int argc, char** argv) {
  kv::benchscene::SetUpScene();
  benchmark::Initialize(&argc, argv);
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
