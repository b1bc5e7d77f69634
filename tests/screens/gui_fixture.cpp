/*
 * Prepares shared engine state around each GUI test and gives the tests helpers that build
 * surfaces and objects. SetUp routes screen sounds into the fixture's vector and clears input,
 * global values and overlay state; TearDown unhooks the sink and frees the surfaces before the
 * base fixture goes down. The pointer helpers work on two separate positions: PointAt sets the
 * engine's own, WarpedTo takes the platform's raw one.
 */
#include "tests/screens/gui_fixture.h"

#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/input.h"
#include "progress/progress.h"
#include "render/render.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "text/text.h"

namespace kv::screenstest {

namespace {
// The sink's lambdas capture nothing, so they reach the running test's vector through this
// pointer.
std::vector<SoundEvent>* g_sounds = nullptr;
const ScreenSoundSink kSink = {
    [](int32_t ch) { g_sounds->push_back({ch, 0, 0}); },
    [](int32_t ch, int32_t id, int32_t pick) { g_sounds->push_back({ch, id, pick}); },
};
}  // namespace

void GuiTest::SetUp() {
  ScreensTest::SetUp();
  g_sounds = &sounds;
  SetScreenSoundSink(&kSink);
  ResetEffectParamSlots();
  ResetInputState();
  std::memset(GlobalValues, 0, sizeof GlobalValues);
  CursorState.forced_visible = 0;
  OverlayOff = 0;
  platform::ResetRawInput();
}

void GuiTest::TearDown() {
  // Detached first, so no sound can arrive through the pointer cleared next.
  SetScreenSoundSink(nullptr);
  g_sounds = nullptr;
  for (int32_t n = 0; n < kSurfaceCount; ++n)
    if (SurfaceTable[n]) DXGLfreeSurf(n);
  ScreensTest::TearDown();
}

void GuiTest::MakeSurface(int32_t n, int32_t w, int32_t h, uint32_t pixel) {
  ASSERT_EQ(DXGLcreateSurf(n, w, h, kSurfHeap), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(n, x, y, pixel);
}

void GuiTest::SetPixel(int32_t n, int32_t x, int32_t y, uint32_t pixel) {
  SurfaceRecord* r = SurfaceTable[n];
  uint8_t* p = DXGLlockSurf(n, 1);
  ASSERT_NE(p, nullptr);
  // Rows lie Pitch bytes apart, which need not equal width * 4.
  std::memcpy(p + static_cast<size_t>(y) * r->Pitch + static_cast<size_t>(x) * 4, &pixel, 4);
}

ObjectRecord* GuiTest::MakeObject(int32_t id, int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h) {
  ObjectRecord* o = AllocObject(id);
  o->SourceSurface = surface;
  o->SourceX = o->SourceY = 0;
  o->SourceWidth = w;
  o->SourceHeight = h;
  o->OriginX = o->OriginY = 0;
  o->PosX = x;
  o->PosY = y;
  o->Shown = 0;
  return o;
}

void GuiTest::PointAt(int32_t x, int32_t y) { MousePosition = {x, y}; }

void GuiTest::WarpedTo(int32_t* x, int32_t* y) {
  platform::RawInput raw;
  platform::TakeRawInput(&raw);
  *x = raw.pointer_x;
  *y = raw.pointer_y;
}

}  // namespace kv::screenstest
