// Keyword handlers of the screen commands that reach into the objects and
// frame-loop state.
#include "app/frame.h"
#include "display/display.h"
#include "display/display_commands.h"
#include "objects/objects.h"
#include "script/script.h"

namespace kv {

namespace {

using Reader = OperandReader;

// Flags the objects that exist as dirty and not shown, then clears the screen page straight away.
void HandleDispOff(OperandCursor) {
  if (RedisplayGuard()) return;
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) {
    if (!ObjectTable[id]) continue;
    ObjectTable[id]->Dirty = 1;
    ObjectTable[id]->Shown = 0;
  }
  // A null rectangle fills the whole surface. The number passes through ResolveSurfaceAlias, so
  // the page cleared depends on PresentSelector.
  DXGLfillRect(kPageSurface0, nullptr, 0);
}

void HandleMChkChr(OperandCursor cursor) {
  Reader r{cursor};
  // Declarators are evaluated left to right, so the register is the first operand and the object
  // the second.
  int32_t reg = r.Int(-1), object = r.Int(-1);
  if (RedisplayGuard()) return;
  RegSetInt(reg, static_cast<int32_t>(ObjectPixelAtMouse(object)));
}

void HandleRedrawWait(OperandCursor) {
  if (RedisplayGuard()) return;
  // Or-ing the bit in keeps other status bits. With FrameDrawn nonzero the command simply ends.
  if (FrameDrawn == 0) HandlerStatus |= kStatusRunAgainNextFrame;
}

void HandleOvlCtrl(OperandCursor cursor) {
  Reader r{cursor};
  int32_t on = r.Int(0);
  // The operand is inverted: 0 gives OverlayOff 1, while 5 or -1 gives 0.
  OverlayOff = on == 0 ? 1 : 0;
  FullRedrawRequest = 1;
}

void HandleRedrawAll(OperandCursor) { FullRedrawRequest = 1; }

}  // namespace

void RegisterScreenHandlers() {
  SetKeywordHandlerByName("DispOff", HandleDispOff);
  SetKeywordHandlerByName("MChkChr", HandleMChkChr);
  SetKeywordHandlerByName("RedrawWait", HandleRedrawWait);
  SetKeywordHandlerByName("OvlCtrl", HandleOvlCtrl);
  SetKeywordHandlerByName("RedrawAll", HandleRedrawAll);
}

}  // namespace kv
