// One logic-and-draw frame with the screens running (popups, a script
// menu, control sets) against the same composed frame without them.
// Prints "ratio screens_frame OURS_MS REF_MS RATIO" and the screens' logic
// alone as "screens_logic_ms VALUE".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/input.h"
#include "bench/compose/compose_scene.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "render/render.h"
#include "screens/screens.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "script/script.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

using benchscene::ComposeFrame;
using benchscene::Fill;
using benchscene::Make;

// Screens: surfaces 20-27, objects 100-499.
void SetUpScreens() {
  Fill(20, 300, 80, [](int, int) { return 0xFF303848u; });              // popup frame
  Fill(21, 36, 24, [](int, int) { return 0xFFC8C8C8u; });               // button
  Fill(22, 36, 24, [](int, int) { return 0xFFFFD060u; });               // hover
  Fill(23, 36, 24, [](int x, int) { return 0xFF000000u | (x * 7); });  // button mask
  Fill(24, 16, 16, [](int, int) { return 0xFFFFFFFFu; });               // item picture
  Fill(25, 16, 16, [](int x, int y) { return (x + y) % 3 ? 0xFF000000u | (x * 16 + y) : 0u; });  // item mask
  for (int g = 1; g <= 2; ++g) {
    int32_t header[32] = {};
    header[0] = static_cast<int32_t>(0x80000000u | 0x400000u);
    header[1] = 7;
    for (int k = 0; k < 7; ++k) header[6 + 2 * k] = (g << 8) | (0x60 + k);
    ExCmdQueueOp(1, g, 0, header);
    int32_t frame[32] = {20, -1, 100 * g, 0, 0, 300, 80, 0, 0, 50 + 350 * (g - 1), 100, 0, 50};
    ExCmdQueueOp(1, g, 1, frame);
    for (int k = 0; k < 7; ++k) {
      int32_t normal[32] = {21, 23, 100 * g + 1 + k, 0, 0, 36, 24, -(6 + 41 * k), -40, 0, 0, 0, 51};
      int32_t hover[32] = {22, 23, 0, 0, 0, 36, 24, -(6 + 41 * k), -40};
      ExCmdQueueOp(1, g, 2 + 2 * k, normal);
      ExCmdQueueOp(1, g, 3 + 2 * k, hover);
    }
    int32_t open = (g << 8) | 1;
    ExCmdQueueOp(19, -1, -1, &open);
  }
  ProcessExCmds();
  // The menu: 32 items of 16 x 16 in a row of columns, hidden until hit.
  for (int i = 0; i < kMenuItems; ++i) {
    Make(300 + i, 24, 16, 16, 20 + (i % 16) * 48, 260 + (i / 16) * 40, 60)->Shown = 0;
    FirstScriptMenu.item_ids[i] = 300 + i;
    FirstScriptMenu.item_live[i] = 1;
    FirstScriptMenu.item_status[i] = 0x80000000u;
  }
  // Four control sets of 64 items.
  for (int s = 0; s < 4; ++s) {
    ControlSet& set = ControlSets[s];
    set.w[0] = s;
    set.w[75] = 1 | 2 | 0x1000000;
    for (int i = 0; i < kControlItems; ++i) {
      ControlItem& it = set.items[i];
      const int32_t id = 340 + s * 64 + i;
      Make(id, 24, 16, 16, 10 + (i % 32) * 24, 340 + s * 60 + (i / 32) * 24, 70)->Shown = 0;
      it.w[0] = i;
      it.w[1] = 2;
      it.w[74] = 1 | 2 | 0x100 | 0x200 | 0x1000000 | 0x40000;
      it.w[109] = id;
      it.w[369] = 25;
      for (int row = 0; row < 8; ++row) {
        for (int f = 0; f < 8; ++f) {
          int32_t* cell = &it.w[111 + row * 32 + f * 4];
          cell[0] = (row & 1) ? -103 : -104;  // hovered rows show the object
          cell[2] = 3;
        }
      }
      for (int j = 0; j < 32; ++j) {
        it.w[371 + 4 * j] = static_cast<int32_t>(0x2000000u | 0x10000u | (j % 2 ? 0x12u : 0x11u));
        it.w[372 + 4 * j] = j % 2 ? 100 : 0;
      }
    }
  }
}

// One Menu statement as the script engine runs it.
void RunMenu() {
  static const int index = FindKeyword("Menu");
  const CodeCell ops[5] = {{0, 0, kOpInt, 32}, {0, 0, kOpInt, 4000}, {0, 0, kOpInt, 0x03},
                           {0, 0, kOpInt, 25}, {0, 0, kOpInt, static_cast<uint32_t>(-1)}};
  OperandStack.count = 0;
  for (int i = 0; i < 5; ++i) OperandStack.cells[i] = ops[i];
  HandlerStatus = 0;
  KeywordTable[index].exec(OperandCursor{0, 5, 0, 0});
}

int g_frame = 0;

void ScreensLogic() {
  // The pointer sweeps the screen; a key is held for the bindings.
  ++g_frame;
  MousePosition = {(g_frame * 37) % 800, 100 + (g_frame * 13) % 440};
  KeyStateWords.down = 0x5555u;
  KeyStateWords.pressed = KeyStateWords.released = KeyStateWords.repeat1 = 0;
  ProcessExCmds();
  RunMenu();
  MenuCtrlUpdate();
}

void ScreensFrame() {
  ScreensLogic();
  ComposeFrame();
}

void BM_PlainFrame(benchmark::State& state) {
  for (auto _ : state) {
    ComposeFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMillisecond);

void BM_ScreensFrame(benchmark::State& state) {
  for (auto _ : state) {
    ScreensFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScreensFrame)->Unit(benchmark::kMillisecond);

double TimeFrames(void (*frame)(), int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) frame();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  benchscene::SetUpScene();  // the platform, the display and the compose bench's scene
  InitEngineTables();
  RegisterSystemCommandHandlers();
  SetUpScreens();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Alternating short rounds, the best of each (the machine may be busy).
  double ours = 1e9, ref = 1e9, logic = 1e9;
  for (int round = 0; round < 61; ++round) {
    ref = std::min(ref, TimeFrames(ComposeFrame, 20));
    ours = std::min(ours, TimeFrames(ScreensFrame, 20));
    logic = std::min(logic, TimeFrames(ScreensLogic, 20));
  }
  std::printf("screens_logic_ms %.4f\n", logic);
  std::printf("ratio screens_frame %.4f %.4f %.3f\n", ours, ref, ours / ref);
  benchmark::Shutdown();
  return 0;
}
