// Keyword handlers of the thumbnail and filter commands: ScrSnap,
// ColFilter and BlurFilter.
#include <cstring>

#include "display/display.h"
#include "display/display_commands.h"
#include "display/picture_lock.h"
#include "script/script.h"

namespace kv {

namespace {

using Reader = OperandReader;

// Turns script operands into calls of the thumbnail and filter functions. Each handler first reads
// its operands, then asks RedisplayGuard, and a true answer ends it before any surface or setting
// is touched. ScrSnap works on shared state: ops 0 and 1 store settings, 16 and 17 fill ThumbnailA
// or ThumbnailB using the stored stamps, and 32 to 34 draw from those buffers, so a snap has to
// come before its draw.
void SnapThumbnail(uint8_t* out, int32_t surface) {
  int32_t modes[kThumbnailStampCount];
  const char* names[kThumbnailStampCount];
  for (int k = 0; k < kThumbnailStampCount; ++k) {
    modes[k] = ThumbnailStamps[k].mode;
    names[k] = ThumbnailStamps[k].name;
  }
  MakeThumbnail(out, surface, kThumbnailWidth, kThumbnailHeight, 2, 2, modes, names);
}

void HandleScrSnap(OperandCursor cursor) {
  Reader r{cursor};
  const int32_t op = r.Int(-1);
  switch (op) {
    case 0: {
      // The current value is the fallback, so a missing operand leaves the setting as it is.
      const int32_t n = r.Int(SnapshotSurface);
      if (RedisplayGuard()) return;
      SnapshotSurface = n;
      return;
    }
    case 1: {
      const int32_t k = r.Int(-1), mode = r.Int(0);
      char name[kThumbnailStampNameSize];
      r.Str(name);
      if (RedisplayGuard()) return;
      // The fallback of -1 is refused here, before k indexes the stamps.
      if (k < 0 || k >= kThumbnailStampCount) return;
      ThumbnailStamps[k].mode = mode;
      std::memcpy(ThumbnailStamps[k].name, name, sizeof name);
      return;
    }
    case 16:
    case 17: {
      const int32_t surface = r.Int(-1);
      if (RedisplayGuard()) return;
      SnapThumbnail(op == 16 ? ThumbnailA : ThumbnailB, surface);
      // Must follow the snap, since it hands on what ThumbnailA holds by then.
      if (op == 16) CopyThumbnailToPageSnapshot();
      return;
    }
    case 32:
    case 33:
    case 34: {
      const int32_t surface = r.Int(-1), x = r.Int(0), y = r.Int(0);
      // Read for all three ops, but only op 34 uses them.
      const int32_t w = r.Int(kThumbnailWidth), h = r.Int(kThumbnailHeight);
      if (RedisplayGuard()) return;
      if (op == 32)
        DrawThumbnail(surface, x, y, ThumbnailA, kThumbnailWidth, kThumbnailHeight);
      else if (op == 33)
        DrawThumbnail(surface, x, y, ThumbnailB, kThumbnailWidth, kThumbnailHeight);
      else
        DrawThumbnailScaled(surface, x, y, ThumbnailB, kThumbnailWidth, kThumbnailHeight, w, h);
      return;
    }
    default:
      RedisplayGuard();
      return;
  }
}

void HandleColFilter(OperandCursor cursor) {
  Reader r{cursor};
  const int32_t target = r.Int(-1), source = r.Int(-1), strength = r.Int(0), mode = r.Int(0);
  int32_t p[12];
  for (int32_t& v : p) v = r.Int(0);
  if (RedisplayGuard()) return;
  // Three curves of four numbers, laid out as ToneCurve reads them. These are straight lines, so
  // grey 100 stays 100; the second sepia curve bends at 128, taking 128 to 105 and 200 to 190.
  static constexpr int32_t kGrey[12] = {255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255};
  static constexpr int32_t kSepia[12] = {255, 0, 255, 255, 128, 0, 105, 255, 128, 0, 90, 255};
  // Modes 1 and 17 ignore the script's curves. Others keep their low four bits, so 33 becomes 1
  // with the script's own curves.
  if (mode == 1)
    ColorFilterSurface(target, source, strength, 1, kGrey);
  else if (mode == 17)
    ColorFilterSurface(target, source, strength, 1, kSepia);
  else
    ColorFilterSurface(target, source, strength, mode & 15, p);
}

void HandleBlurFilter(OperandCursor cursor) {
  Reader r{cursor};
  const int32_t mode = r.Int(-1), a = r.Int(-1), b = r.Int(-1);
  int32_t p[10] = {};
  if (mode == 2) {
    p[0] = r.Int(0);
    p[1] = r.Int(0);
  } else if (mode == 3) {
    // The depth map's surface; the nine values after it are its offset and the depth settings.
    p[0] = r.Int(-1);
    for (int i = 1; i < 10; ++i) p[i] = r.Int(0);
  }
  if (RedisplayGuard()) return;
  if (mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 255) BlurSurface(mode, a, b, p);
}

}  // namespace

void RegisterPictureHandlers() {
  SetKeywordHandlerByName("ScrSnap", HandleScrSnap);
  SetKeywordHandlerByName("ColFilter", HandleColFilter);
  SetKeywordHandlerByName("BlurFilter", HandleBlurFilter);
}

}  // namespace kv
