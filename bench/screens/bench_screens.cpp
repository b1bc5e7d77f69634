// One logic-and-draw frame with the screens running (popups, a script
// menu, control sets) against the same composed frame without them.
// Prints "ratio screens_frame OURS_MS REF_MS RATIO".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/input.h"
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

// The compose bench's scene.
void SetUpScene() {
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

void ScreensFrame() {
  // The pointer sweeps the screen; a key is held for the bindings.
  ++g_frame;
  MousePosition = {(g_frame * 37) % 800, 100 + (g_frame * 13) % 440};
  KeyStateWords.down = 0x5555u;
  KeyStateWords.pressed = KeyStateWords.released = KeyStateWords.repeat1 = 0;
  ProcessExCmds();
  RunMenu();
  MenuCtrlUpdate();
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
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  SelectBlitTable();
  InitEngineTables();
  RegisterSystemCommandHandlers();
  SetUpScene();
  SetUpScreens();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Alternating rounds, the best of each.
  double ours = 1e9, ref = 1e9;
  for (int round = 0; round < 21; ++round) {
    ref = std::min(ref, TimeFrames(ComposeFrame, 60));
    ours = std::min(ours, TimeFrames(ScreensFrame, 60));
  }
  std::printf("ratio screens_frame %.4f %.4f %.3f\n", ours, ref, ours / ref);
  benchmark::Shutdown();
  return 0;
}
