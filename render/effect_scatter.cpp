// Draw effects 18-20: the displacement map scatter, the palette map and
// the random mosaic. Each reads its table through the table-slot view, so
// a short or empty table can never be read past its end.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/random.h"
#include "objects/objects.h"
#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "script/script.h"

namespace kv {

namespace {

int32_t Param(const int32_t* params, int k) { return params ? params[k - 1] : 0; }

int ClampShift(int32_t bits) { return bits < 0 ? 0 : (bits > 8 ? 8 : bits); }

// The offset map byte: byte + signed 16-bit offset, held to 0..255.
int OffsetByte(uint32_t word, int lane, int32_t offset) {
  int v = static_cast<int>((word >> (8 * lane)) & 255) + static_cast<int16_t>(offset);
  return ClampByte(v);
}

bool Inside(const BlitSurface& s, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < s.width && y < s.height;
}

}  // namespace

// The scatter writes strictly in row-major order: later pixels blend over
// what earlier ones wrote, so the loop stays scalar.
int DisplacementMapEffect(int32_t targetSurface, const BlitRect* targetRect,
                          const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                          const BlitRect* sourceRect, const BlitRect*, const int32_t*,
                          int32_t p0, int32_t, int32_t, int32_t* params,
                          const int32_t* addedColour, int32_t, uint32_t colourKey) {
  BlitSurface src, dst, map;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst) || !LockSurface(p0, &map)) return 0;
  if (!targetRect || !sourceRect || !targetClip) return 1;
  const PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  const int a1 = rule.alpha + 1;  // 256 for plain drawing
  const TableSlotView table = TableSlotAt(Param(params, 1));
  const int bb = ClampShift(Param(params, 2));
  const int gb = ClampShift(Param(params, 3));
  const int rb = ClampShift(Param(params, 4));
  const int32_t ob = Param(params, 5), og = Param(params, 6), orr = Param(params, 7);
  // The clip as given, cut to the target so no write can leave it.
  const Rect64 clip = ClipToSurface(To64(*targetClip), dst);
  const int64_t w = int64_t{sourceRect->right} - sourceRect->left;
  const int64_t h = int64_t{sourceRect->bottom} - sourceRect->top;
  for (int64_t row = 0; row < h; ++row) {
    const int64_t sy = int64_t{sourceRect->top} + row;
    if (sy < 0 || sy >= src.height || sy >= map.height) continue;
    for (int64_t col = 0; col < w; ++col) {
      const int64_t sx = int64_t{sourceRect->left} + col;
      if (!Inside(src, sx, sy) || !Inside(map, sx, sy)) continue;
      const uint32_t m = *PixelAt(map, sx, sy);
      const uint32_t k = static_cast<uint32_t>(OffsetByte(m, 0, ob) >> (8 - bb)) |
                         (static_cast<uint32_t>(OffsetByte(m, 1, og) >> (8 - gb)) << bb) |
                         (static_cast<uint32_t>(OffsetByte(m, 2, orr) >> (8 - rb)) << (bb + gb));
      ParamMapEntry e;
      if (!ReadParamMapEntry(table, k, &e) || e.falloff == 0) continue;
      const int64_t X = int64_t{targetRect->left} + col + e.dx;
      const int64_t Y = int64_t{targetRect->top} + row + e.dy;
      if (X < clip.l || X >= clip.r || Y < clip.t || Y >= clip.b) continue;
      const uint32_t s = *PixelAt(src, sx, sy);
      if (rule.useKey && s == rule.key) continue;
      const uint32_t sp = ReferenceTone(rule, s);
      int f;
      if (rule.opaque) {
        f = std::max(e.falloff * a1 - 1, 0) >> 8;
      } else {
        const int b = std::max(static_cast<int>(sp >> 24) * e.falloff - 1, 0) >> 8;
        f = std::max(b * a1 - 1, 0) >> 8;
      }
      uint32_t* d = PixelAt(dst, X, Y);
      *d = ReferenceCombine(rule.mode, sp, *d, f);
    }
  }
  return 1;
}

namespace {

int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int SatShort(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

}  // namespace

int PaletteMapEffect(int32_t targetSurface, const BlitRect* targetRect,
                     const BlitRect* targetClip, const int32_t* inverseFactors,
                     int32_t sourceSurface, const BlitRect* sourceRect,
                     const BlitRect* sourceClip, const int32_t* multipliers, int32_t,
                     int32_t, int32_t, int32_t* params, const int32_t* addedColour, int32_t,
                     uint32_t colourKey) {
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!targetRect || !sourceRect) return 1;
  Rect64 s, t;
  if (!PlaceOneToOne(*targetRect, targetClip, *sourceRect, sourceClip, &s, &t) ||
      !ClipToSurfaces(src, dst, &s, &t))
    return 1;
  const TableSlotView palette = TableSlotAt(Param(params, 1));
  const int64_t entries = palette.size / 4;
  if (entries == 0) return 1;
  // The index reaches p2 entries, never past what the slot holds.
  const int64_t reach = std::clamp<int64_t>(Param(params, 2), 1, entries);
  const uint32_t mask = static_cast<uint32_t>(Param(params, 3));
  const int shift = Param(params, 4) & 31;
  const uint32_t bias = static_cast<uint32_t>(Param(params, 5));
  int fs[4], fd[4], add[4];
  for (int i = 0; i < 4; ++i) {
    fs[i] = static_cast<int16_t>(Low16(multipliers ? multipliers[i] : 0) + 1) >> 1;
    fd[i] = static_cast<int16_t>(Low16(inverseFactors ? inverseFactors[i] : 0) + 1) >> 1;
    add[i] = Low16(addedColour ? addedColour[i] : 0);
  }
  for (int64_t y = 0; y < t.b - t.t; ++y) {
    const uint32_t* sp = PixelAt(src, s.l, s.t + y);
    uint32_t* dp = PixelAt(dst, t.l, t.t + y);
    for (int64_t x = 0; x < t.r - t.l; ++x) {
      const int32_t index = static_cast<int32_t>(((sp[x] & mask) >> shift) + bias);
      uint32_t c;
      std::memcpy(&c, palette.data + 4 * std::clamp<int64_t>(index, 0, reach - 1), 4);
      if (c == colourKey) continue;
      const uint32_t d = dp[x];
      uint32_t out = 0;
      for (int i = 0; i < 4; ++i) {
        const int cl = static_cast<int>((c >> (8 * i)) & 255);
        const int dl = static_cast<int>((d >> (8 * i)) & 255);
        const int v = SatShort(SatShort(((cl * fs[i]) >> 7) + ((dl * fd[i]) >> 7)) + add[i]);
        out |= static_cast<uint32_t>(ClampByte(v)) << (8 * i);
      }
      dp[x] = out;
    }
  }
  return 1;
}

int RandomMosaicEffect(int32_t targetSurface, const BlitRect*, const BlitRect* targetClip,
                       const int32_t*, int32_t sourceSurface, const BlitRect*,
                       const BlitRect*, const int32_t*, int32_t p0, int32_t, int32_t,
                       int32_t* params, const int32_t*, int32_t, uint32_t colourKey) {
  BlitSurface sample, dst, src;
  if (!LockSurface(p0, &sample)) return 0;
  if (!LockSurface(targetSurface, &dst) || !targetClip || !CurrentDrawObject) return 1;
  const bool sourceTest = sourceSurface >= 0 && LockSurface(sourceSurface, &src);
  const ObjectRecord& o = *CurrentDrawObject;
  const int64_t tw = Param(params, 3), th = Param(params, 4);
  const int64_t stepX = Param(params, 11), stepY = Param(params, 12);
  if (tw < 1 || th < 1 || stepX < 1 || stepY < 1) return 1;
  const int64_t hw = tw / 2, hh = th / 2;
  auto phase = [](int64_t p, int64_t size, int64_t half) {
    const int64_t r = (p - half) % size;
    return r > 0 ? r - half : r + half;
  };
  const int64_t phx = phase(Param(params, 1), tw, hw);
  const int64_t phy = phase(Param(params, 2), th, hh);
  const int64_t sl = o.SourceX, st = o.SourceY, w = o.SourceWidth, h = o.SourceHeight;
  const int64_t nx = (w - phx + hw + tw - 1) / tw + 1;
  const int64_t ny = (h - phy + hh + th - 1) / th + 1;
  // Tiles past a 4096 x 4096 grid of one-pixel tiles come only from a
  // source rectangle no surface has: such an object draws nothing rather
  // than hold the frame.
  constexpr int64_t kTileLimit = int64_t{1} << 24;
  if (nx > 0 && ny > 0 && (nx > kTileLimit || ny > kTileLimit || nx * ny > kTileLimit)) {
    DebugLog("random mosaic: %lld x %lld tiles, not drawn\n", static_cast<long long>(nx), static_cast<long long>(ny));
    return 1;
  }
  const int32_t rule5 = Param(params, 5);
  const uint32_t never = static_cast<uint32_t>(Param(params, 6));
  const int64_t wx = Param(params, 7), wy = Param(params, 8);
  const int64_t ww = Param(params, 9), wh = Param(params, 10);
  const bool onTarget = p0 == targetSurface;
  const int64_t bx = onTarget ? int64_t{o.PosX} - sl : 0;
  const int64_t by = onTarget ? int64_t{o.PosY} - st : 0;
  Rect64 frame = onTarget ? To64(*targetClip) : Rect64{sl, st, sl + w, st + h};
  // Samples stay on the sample surface even where the frame is larger.
  frame = ClipToSurface(frame, sample);
  if (frame.r <= frame.l || frame.b <= frame.t) return 1;
  const Rect64 clip = ClipToSurface(To64(*targetClip), dst);
  uint32_t candidates[256];
  for (int64_t j = 0; j < ny; ++j) {
    const int64_t gy = st + phy + j * th;
    for (int64_t i = 0; i < nx; ++i) {
      const int64_t gx = sl + phx + i * tw;
      if (sourceTest) {
        const bool inside = gx >= sl && gx < sl + w && gy >= st && gy < st + h;
        const int32_t rule = inside ? -1 : rule5;
        if (rule == 0) continue;
        // A point off the source surface has no pixel to match the key.
        if (rule < 0 && Inside(src, gx, gy) && *PixelAt(src, gx, gy) == colourKey) continue;
      }
      int n = 0;
      const int64_t x0 = gx + bx + wx, y0 = gy + by + wy;
      for (int64_t sy = y0; sy < y0 + wh && n < 256; sy += stepY) {
        const int64_t cy = std::clamp(sy, frame.t, frame.b - 1);
        for (int64_t sx = x0; sx < x0 + ww && n < 256; sx += stepX) {
          const uint32_t v = *PixelAt(sample, std::clamp(sx, frame.l, frame.r - 1), cy);
          if (v != never) candidates[n++] = v;
        }
      }
      if (n == 0) continue;
      const uint32_t colour = candidates[RandomTempered(static_cast<uint32_t>(n))];
      const int64_t l = std::max(int64_t{o.PosX} - hw + gx - sl, clip.l);
      const int64_t t = std::max(int64_t{o.PosY} - hh + gy - st, clip.t);
      const int64_t r = std::min(int64_t{o.PosX} - hw + gx - sl + tw, clip.r);
      const int64_t b = std::min(int64_t{o.PosY} - hh + gy - st + th, clip.b);
      if (l >= r) continue;
      for (int64_t y = t; y < b; ++y) std::fill(PixelAt(dst, l, y), PixelAt(dst, r, y), colour);
    }
  }
  return 1;
}

}  // namespace kv
