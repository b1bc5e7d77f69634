// The commands that draw through other subsystems (formatted text, one
// display object), and the registration of every display command.
#include "display/display.h"
#include "display/display_commands.h"
#include "objects/objects.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

namespace {

using Reader = OperandReader;

void HandleSPrintf(OperandCursor cursor) {
  Reader r{cursor};
  int32_t surface = r.Int(1001);
  int32_t v[12];
  for (int i = 0; i < 12; ++i) v[i] = r.Int(0);
  char format[1024] = {};
  r.c = GetStringOperand(r.c, format);
  CodeCell args[16] = {};
  for (CodeCell& a : args) r.c = GetRawOperand(r.c, &a);
  if (RedisplayGuard()) return;
  // v: width, height, x, y, font, pitch x, pitch y, colour, shadow first,
  // shadow last, shadow colour, background.
  PrintFormattedToSurface(surface, 0, 0, v[2], v[3], v[0], v[1], 1, v[4], v[5], v[6], 1, v[7],
                          v[8], v[9], v[10], v[11], format, args);
}

void HandleWrite(OperandCursor cursor) {
  Reader r{cursor};
  int32_t surface = r.Int(-1), object = r.Int(-1);
  if (RedisplayGuard()) return;
  int32_t real = ResolveSurfaceAlias(surface);
  if (real < 0 || real >= kSurfaceCount || !SurfaceTable[real]) return;
  if (object < 0 || object >= kDisplayObjectCount || !ObjectTable[object]) return;
  DrawObjectToSurface(surface, object, nullptr);
}

}  // namespace

void RegisterDisplayHandlers() {
  RegisterSurfaceHandlers();
  RegisterScreenHandlers();
  RegisterPictureHandlers();
  SetKeywordHandlerByName("SPrintf", HandleSPrintf);
  SetKeywordHandlerByName("Write", HandleWrite);
}

}  // namespace kv
