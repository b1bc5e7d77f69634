/*
 * Gives text tests a clean engine and a way to run one statement by name. SetUp resets the engine
 * and plugs in raster_; after that MakeWindow supplies a window to draw in, and Str and Int make
 * the operands. Call lays those on the operand stack, runs the handler found in KeywordTable and
 * returns its status. What the handler draws ends up in raster_.calls and as single pixels on the
 * surface, which Pixel reads back.
 */
#include "text_fixture.h"

#include <cstring>

#include "display/display.h"
#include "render/render.h"
#include "objects/objects.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "support/engine_fixture.h"
#include "support/script_assembler.h"
#include "text/text_internal.h"

namespace kv::texttest {

// The handle is a heap copy of the request, so the other methods read the size straight from it.
// DeleteFont must get it back exactly once; live counts the handles still out.
void* RecordingRasteriser::CreateFont(const RasterFontRequest& request) {
  created.push_back(request);
  ++live;
  return new RasterFontRequest(request);
}

void RecordingRasteriser::DeleteFont(void* font) {
  --live;
  delete static_cast<RasterFontRequest*>(font);
}

bool RecordingRasteriser::Measure(void* font, int32_t* height, int32_t* widest) {
  auto* f = static_cast<RasterFontRequest*>(font);
  *height = f->Height;
  *widest = 2 * f->Width + extra;
  return true;
}

// The call is recorded even with no surface or a position outside it; the bounds check guards the
// pixel alone.
void RecordingRasteriser::DrawUnit(void* font, const BlitSurface* surface, int32_t x, int32_t y,
                                   uint16_t unit, uint32_t colour, int64_t back) {
  auto* f = static_cast<RasterFontRequest*>(font);
  // One pixel of ink at the cell's corner shows where the unit went.
  if (surface && surface->pixels && x >= 0 && y >= 0 && x < surface->width && y < surface->height)
    std::memcpy(surface->pixels + static_cast<size_t>(y) * surface->pitch + x * 4, &colour, 4);
  calls.push_back({f->Face, f->Height, f->Width, x, y, unit, colour, back});
}

void TextTest::SetUp() {
  test::ResetEngine({});
  for (int32_t n = 0; n < kSurfaceCount; ++n)
    if (SurfaceTable[n]) DXGLfreeSurf(n);
  ResetTextServices();
  SetTextRasteriser(&raster_);
  RegisterTextHandlers();
  RedisplayThread = nullptr;
  // Every colour number n shows as 0x00nnnnnn in set 0.
  for (int i = 0; i < 256; ++i) TextColourSet[0][i] = 0x010101u * i;
}

void TextTest::TearDown() {
  // raster_ is a member of the test object, so the engine has to let go of it before that object
  // is destroyed.
  SetTextRasteriser(nullptr);
  ResetTextServices();
  for (int32_t n = 0; n < kSurfaceCount; ++n)
    if (SurfaceTable[n]) DXGLfreeSurf(n);
  test::ReleaseEngine();
}

CodeCell TextTest::Str(const std::string& s) {
  if (!strings_.count(s)) {
    // The module is rebuilt with every new string; the pool keeps the
    // order strings were first asked for, so earlier offsets stay valid.
    order_.push_back(s);
    test::ScriptAssembler a;
    // Offsets belong to the new module's pool, so they are all asked for again before it replaces
    // the current module.
    for (const std::string& text : order_) strings_[text] = a.PoolOffsetOf(text);
    a.Int(0).End();
    FreeAllScriptModules();
    CurrentModule = test::InstallTestModule("texttest", a.Build());
  }
  return {0x01, 0, kOpString, strings_.at(s)};
}

uint32_t TextTest::Call(const char* name, const std::vector<CodeCell>& ops) {
  int index = FindKeyword(name);
  EXPECT_GE(index, 0) << name;
  if (index < 0) return 0;
  OperandStack.count = 0;
  int i = 0;
  for (const CodeCell& c : ops) OperandStack.cells[i++] = c;
  HandlerStatus = 0;
  // The cursor carries the operand count in an int8_t, so one call can pass up to 127.
  KeywordTable[index].exec(OperandCursor{0, static_cast<int8_t>(ops.size()), 0, 0});
  return HandlerStatus;
}

uint32_t TextTest::Call(const char* name, std::initializer_list<CodeCell> ops) {
  return Call(name, std::vector<CodeCell>(ops));
}

MessageWindow& TextTest::MakeWindow(int32_t id, int32_t surface, int32_t w, int32_t h) {
  ObjectRecord* o = AllocObject(id);
  o->SourceSurface = surface;
  o->ColourKey = 0xff00ff00u;
  if (surface >= 0) {
    DXGLcreateSurf(surface, w, h, kSurfDib);
    DXGLfillRect(surface, nullptr, 0xff00ff00u);
  }
  // Record 0 is wiped and reused on each call, so a test has one window of this kind at a time.
  MessageWindow& win = MessageWindows[0];
  win = MessageWindow{};
  win.WindowId = id;
  win.PitchX = win.CharWidth = 24;
  win.PitchY = win.CharHeight = 24;
  win.BackColour = win.RubyBackColour = -1;
  win.ShadowFirst = -1;
  MessageTextState.Current = &win;
  MessageTextState.CurrentId = id;
  return win;
}

uint32_t TextTest::Pixel(int32_t surface, int x, int y) {
  SurfaceRecord* r = SurfaceTable[ResolveSurfaceAlias(surface)];
  if (!r || x < 0 || y < 0 || x >= r->Width || y >= r->Height) return 0;
  const uint8_t* p = DXGLlockSurf(surface, 1);
  uint32_t v;
  std::memcpy(&v, p + static_cast<size_t>(y) * r->Pitch + x * 4, 4);
  return v;
}

}  // namespace kv::texttest
