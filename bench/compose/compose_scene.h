// The compose benchmark's scene, shared with the benchmarks that measure
// against the same frame: a background, three 400 x 600 alpha stand
// pictures, an 800 x 200 message-window picture and 40 small keyed
// pictures (surfaces 10-13, objects 0-49), all redrawn each frame.
#pragma once
#include <cstring>

#include "display/display.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "render/render.h"
#include "script/script.h"

namespace kv::benchscene {

inline void Fill(int32_t n, int w, int h, uint32_t (*pixel)(int x, int y)) {
  DXGLcreateSurf(n, w, h, 0);
  SurfaceRecord* r = SurfaceTable[n];
  uint8_t* p = DXGLlockSurf(n, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = pixel(x, y);
      std::memcpy(p + static_cast<size_t>(y) * r->Pitch + 4 * x, &v, 4);
    }
}

inline ObjectRecord* Make(int32_t id, int32_t surface, int w, int h, int x, int y, int priority) {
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

inline void SetUpScene() {
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  SelectBlitTable();
  Fill(10, 800, 600, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 3 + y * 7) * 0x010203u; });
  // Stand pictures: a figure of varying alpha, transparent at the sides.
  Fill(11, 400, 600, [](int x, int y) {
    const int edge = x < 60 || x >= 340 ? 0 : (x < 80 || x >= 320 ? 128 : 255);
    return static_cast<uint32_t>(edge) << 24 | static_cast<uint32_t>(x + y) * 0x000101u;
  });
  Fill(12, 800, 200, [](int, int y) { return 0xC0000000u | static_cast<uint32_t>(y) * 0x010000u; });
  Fill(13, 32, 32, [](int x, int y) { return (x + y) % 7 == 0 ? 0x00FF00FFu : 0xFF40C0FFu; });
  Make(0, 10, 800, 600, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    ObjectRecord* o = Make(1 + i, 11, 400, 600, -100 + 250 * i, 0, 10 + i);
    o->DrawMode &= ~2u;  // per-pixel alpha
  }
  ObjectRecord* window = Make(4, 12, 800, 200, 0, 400, 20);
  window->DrawMode &= ~2u;
  for (int i = 0; i < 40; ++i) {
    ObjectRecord* o = Make(10 + i, 13, 32, 32, 20 + (i % 10) * 76, 20 + (i / 10) * 90, 30);
    o->ColourKey = 0x00FF00FFu;
  }
}

inline void ComposeFrame() {
  FullRedrawRequest = 1;
  BuildDrawList();
  SortDrawList();
  DirtyRectCount = 0;
  const int page = DrawPageObjects();
  DrawOverlayObjects(page ? 0x80000000u : 0u);
  ClearDirtyFlags();
  FullRedrawRequest = 0;
}

}  // namespace kv::benchscene
