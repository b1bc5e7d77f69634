// The pixel of a display object's source under the pointer, for
// pixel-exact hit tests.
#include <cmath>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "script/script.h"

namespace kv {

uint32_t ObjectPixelAtMouse(int32_t object) {
  if (object < 0 || object >= kDisplayObjectCount || !ObjectTable[object]) return 0;
  const ObjectRecord& o = *ObjectTable[object];
  int32_t s = o.SourceSurface;
  if (s < 0 || s >= kSurfaceCount || !SurfaceTable[s]) return 0;
  const int32_t mx = MousePosition.x, my = MousePosition.y;
  if (mx < 0 || mx >= 800 || my < 0 || my >= 600) return 0;
  const float zx = o.ZoomX, zy = o.ZoomY;
  if (zx == 0 || zy == 0 || !std::isfinite(zx) || !std::isfinite(zy)) return 0;
  // Truncation toward zero, held to +-2^62 so that the sums below stay
  // within int64 for any position, origin, size and zoom.
  auto trunc = [](float v) -> int64_t {
    constexpr int64_t kLimit = int64_t{1} << 62;
    if (!(std::fabs(v) < 4.0e18f)) return v < 0 ? -kLimit : kLimit;
    return static_cast<int64_t>(std::trunc(v));
  };
  const int64_t pos_x = o.PosX, pos_y = o.PosY, ox = o.OriginX, oy = o.OriginY;
  int64_t left = pos_x - trunc(o.OriginX * zx);
  int64_t right = pos_x - trunc(static_cast<float>(ox - o.SourceWidth) * zx);
  int64_t top = pos_y - trunc(o.OriginY * zy);
  int64_t bottom = pos_y - trunc(static_cast<float>(oy - o.SourceHeight) * zy);
  if (mx < left || mx >= right || my < top || my >= bottom) return 0;
  int64_t u = trunc(static_cast<float>(mx - pos_x + trunc(o.OriginX * zx)) / zx) + o.SourceX;
  int64_t v = trunc(static_cast<float>(my - pos_y + trunc(o.OriginY * zy)) / zy) + o.SourceY;
  SurfaceRecord* rec = SurfaceTable[s];
  // The source rectangle may lie partly outside its surface: no pixel there.
  if (u < 0 || v < 0 || u >= rec->Width || v >= rec->Height) return 0;
  uint8_t* px = DXGLlockSurfRec(rec, 1);
  if (!px) return 0;
  const uint8_t* p = px + static_cast<size_t>(v) * rec->Pitch + static_cast<size_t>(u) * rec->BytesPerPixel;
  uint32_t pixel;
  switch (rec->BytesPerPixel) {
    case 2: pixel = static_cast<uint32_t>(p[0] | p[1] << 8); break;
    case 3: pixel = 0xff000000u | static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]; break;
    case 4: std::memcpy(&pixel, p, 4); break;
    default: return 0;
  }
  if (o.DrawMode & 2) {
    if (o.ColourKey != kNoColourKey && pixel == o.ColourKey) return 0;
    return pixel;
  }
  return (pixel >> 24) != 0 ? pixel : 0;
}

}  // namespace kv
