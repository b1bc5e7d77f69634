// Draw effects 18-20: the displacement map scatter, the palette map and
// the random mosaic. Each reads its table through the table-slot view, so
// a short or empty table can never be read past its end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

bool Inside(const BlitSurface& s, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < s.width && y < s.height;
}

}  // namespace

// The scatter writes strictly in row-major order: later pixels blend over
// what earlier ones wrote. Its rule is the mask blend's with the entry's
// weight as the mask value (weight 0 leaves the target as it is).
int DisplacementMapEffect(int32_t targetSurface, const BlitRect* targetRect,
                          const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                          const BlitRect* sourceRect, const BlitRect*, const int32_t*,
                          int32_t p0, int32_t, int32_t, int32_t* params,
                          const int32_t* addedColour, int32_t, uint32_t colourKey) {
  BlitSurface src, dst, map;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst) || !LockSurface(p0, &map)) return 0;
  if (!targetRect || !sourceRect || !targetClip) return 1;
  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  rule.weight = WeightRule::Mask;
  const TableSlotView table = TableSlotAt(Param(params, 1));
  MapIndexRule indexRule;
  for (int c = 0; c < 3; ++c) {
    indexRule.bits[c] = ClampShift(Param(params, 2 + c));
    indexRule.offset[c] = static_cast<int16_t>(Param(params, 5 + c));
  }
  const uint64_t entries = table.size / 8;
  // The clip as given, cut to the target so no write can leave it.
  const Rect64 clip = ClipToSurface(To64(*targetClip), dst);
  const int64_t w = int64_t{sourceRect->right} - sourceRect->left;
  const int64_t h = int64_t{sourceRect->bottom} - sourceRect->top;
  // Columns whose source and map pixels both exist.
  const int64_t c0 = std::max<int64_t>(0, -int64_t{sourceRect->left});
  const int64_t c1 = std::min<int64_t>(
      w, int64_t{std::min(src.width, map.width)} - sourceRect->left);
  if (c1 <= c0 || clip.r <= clip.l || clip.b <= clip.t || entries == 0) return 1;
  auto wholeSpan = [](const BlitSurface& b) { return SpanOf(b, 0, 0, b.width, b.height); };
  const Span target = wholeSpan(dst);
  const bool aliased = Overlaps(wholeSpan(src), target) || Overlaps(wholeSpan(map), target);
  const SimdLevel level = ActiveSimdLevel();
  const MaskRowKernel kernel = SelectMaskRowKernel(level, rule);
  const MapIndexFn mapIndex = SelectMapIndex(level);
  static thread_local std::vector<uint8_t> weights;
  static thread_local std::vector<uint32_t> indices;
  weights.resize(static_cast<size_t>(c1 - c0));
  indices.resize(static_cast<size_t>(c1 - c0));
  for (int64_t row = 0; row < h; ++row) {
    const int64_t sy = int64_t{sourceRect->top} + row;
    if (sy < 0 || sy >= src.height || sy >= map.height) continue;
    // Both rows start at column c0.
    const uint32_t* mapRow = PixelAt(map, sourceRect->left + c0, sy);
    const uint32_t* srcRow = PixelAt(src, sourceRect->left + c0, sy);
    if (level == SimdLevel::Scalar || aliased) {
      // The plain loop: each pixel read when its turn comes.
      for (int64_t col = c0; col < c1; ++col) {
        const uint32_t k = ReferenceMapIndex(indexRule, mapRow[col - c0]);
        ParamMapEntry e;
        if (!ReadParamMapEntry(table, k, &e) || e.falloff == 0) continue;
        const int64_t X = int64_t{targetRect->left} + col + e.dx;
        const int64_t Y = int64_t{targetRect->top} + row + e.dy;
        if (X < clip.l || X >= clip.r || Y < clip.t || Y >= clip.b) continue;
        uint32_t* d = PixelAt(dst, X, Y);
        *d = ReferenceMaskPixel(rule, srcRow[col - c0], *d, e.falloff);
      }
      continue;
    }
    // Each run of one move writes distinct target pixels in order, so the
    // row kernel draws it as the plain loop would. A pixel of weight 0
    // takes its neighbour's move, so runs stay long.
    uint8_t* const weightOut = weights.data();
    uint32_t* const indexOut = indices.data();
    const uint8_t* const entry = table.data;
    const int64_t n = c1 - c0;
    auto drawRun = [&](int64_t a, int64_t b, uint32_t move) {
      const int64_t Y = int64_t{targetRect->top} + row + static_cast<int16_t>(move >> 16);
      const int64_t shift = int64_t{targetRect->left} + c0 + static_cast<int16_t>(move & 0xffff);
      const int64_t lo = std::max(a, clip.l - shift), hi = std::min(b, clip.r - shift);
      if (Y >= clip.t && Y < clip.b && lo < hi)
        kernel(rule, srcRow + lo, PixelAt(dst, shift + lo, Y), weightOut + lo,
               static_cast<int>(hi - lo));
    };
    uint32_t move = 0;
    int64_t start = 0;
    mapIndex(indexRule, mapRow, indexOut, static_cast<int>(n));
    // Neighbours of one index share an entry: it is read once a run.
    uint32_t lastIndex = 0;
    uint8_t weight = 0;
    for (int64_t i = 0; i < n; ++i) {
      // Eight at a time while the index stays.
      while (i > 0 && i + 8 <= n) {
        uint32_t differ = 0;
        for (int j = 0; j < 8; ++j) differ |= indexOut[i + j] ^ lastIndex;
        if (differ) break;
        std::memset(weightOut + i, weight, 8);
        i += 8;
      }
      if (i >= n) break;
      const uint32_t k = indexOut[i];
      if (i == 0 || k != lastIndex) {
        lastIndex = k;
        uint64_t record = 0;  // weight in byte 3, the move in bytes 4-7
        if (k < entries) std::memcpy(&record, entry + 8 * uint64_t{k}, 8);
        weight = static_cast<uint8_t>(record >> 24);
        const uint32_t next = static_cast<uint32_t>(record >> 32);
        if (weight && next != move) {
          drawRun(start, i, move);
          start = i;
          move = next;
        }
      }
      weightOut[i] = weight;
    }
    drawRun(start, n, move);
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
  auto colourOf = [&](uint32_t word) {
    const int32_t index = static_cast<int32_t>(((word & mask) >> shift) + bias);
    uint32_t c;
    std::memcpy(&c, palette.data + 4 * std::clamp<int64_t>(index, 0, reach - 1), 4);
    return c;
  };
  auto blend = [&](uint32_t c, uint32_t d) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
      const int cl = static_cast<int>((c >> (8 * i)) & 255);
      const int dl = static_cast<int>((d >> (8 * i)) & 255);
      const int v = SatShort(SatShort(((cl * fs[i]) >> 7) + ((dl * fd[i]) >> 7)) + add[i]);
      out |= static_cast<uint32_t>(ClampByte(v)) << (8 * i);
    }
    return out;
  };
  const int64_t w = t.r - t.l, h = t.b - t.t;
  // The masked and shifted word takes at most `values` values; when they
  // are no more than the pixels, what each gives is worked out once.
  const uint64_t values = uint64_t{mask >> shift} + 1;
  const bool aliased = Overlaps(SpanOf(src, s.l, s.t, s.r, s.b), SpanOf(dst, t.l, t.t, t.r, t.b));
  if (ActiveSimdLevel() == SimdLevel::Scalar || aliased || values > 65536 ||
      values > static_cast<uint64_t>(w * h)) {
    // The plain loop: each pixel read when its turn comes.
    for (int64_t y = 0; y < h; ++y) {
      const uint32_t* sp = PixelAt(src, s.l, s.t + y);
      uint32_t* dp = PixelAt(dst, t.l, t.t + y);
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t c = colourOf(sp[x]);
        if (c != colourKey) dp[x] = blend(c, dp[x]);
      }
    }
    return 1;
  }
  static thread_local std::vector<uint32_t> colours;
  static thread_local std::vector<uint8_t> keyed;
  colours.resize(values);
  keyed.resize(values);
  bool anyKeyed = false;
  const bool targetFree = fd[0] == 0 && fd[1] == 0 && fd[2] == 0 && fd[3] == 0;
  for (uint64_t v = 0; v < values; ++v) {
    const uint32_t c = colourOf(static_cast<uint32_t>(v << shift));
    keyed[v] = c == colourKey;
    anyKeyed |= c == colourKey;
    // Without a target factor the result is the entry's alone.
    colours[v] = targetFree ? blend(c, 0) : c;
  }
  const uint32_t* lut = colours.data();
  for (int64_t y = 0; y < h; ++y) {
    const uint32_t* sp = PixelAt(src, s.l, s.t + y);
    uint32_t* dp = PixelAt(dst, t.l, t.t + y);
    if (targetFree && !anyKeyed) {
      for (int64_t x = 0; x < w; ++x) dp[x] = lut[(sp[x] & mask) >> shift];
      continue;
    }
    for (int64_t x = 0; x < w; ++x) {
      const uint32_t v = (sp[x] & mask) >> shift;
      if (keyed[v]) continue;
      dp[x] = targetFree ? lut[v] : blend(lut[v], dp[x]);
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
  // Samples of one cell's window (ww, wh and the steps are at least 1).
  const int64_t cellSamples = (ww < 1 || wh < 1)
                                  ? 0
                                  : ((ww + stepX - 1) / stepX) * ((wh + stepY - 1) / stepY);
  uint32_t candidates[256];
  // Where each sample of a window lies from the window's first pixel, in
  // the order the window is read: a window on the frame then needs no
  // copy of its samples unless the excluded colour is among them.
  int64_t sampleAt[256];
  if (cellSamples <= 256) {
    int k = 0;
    for (int64_t sy = 0; sy < wh; sy += stepY)
      for (int64_t sx = 0; sx < ww; sx += stepX) sampleAt[k++] = sy * sample.pitch + sx * 4;
  }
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
      uint32_t colour = 0;
      const int64_t x0 = gx + bx + wx, y0 = gy + by + wy;
      if (x0 >= frame.l && y0 >= frame.t && x0 + ww <= frame.r && y0 + wh <= frame.b &&
          cellSamples <= 256) {
        // The window lies on the frame and holds at most 256 samples: no
        // clamps and no count tests. The excluded colour is squeezed out
        // only where it occurs.
        const uint8_t* base = reinterpret_cast<const uint8_t*>(PixelAt(sample, x0, y0));
        n = static_cast<int>(cellSamples);
        bool hit = false;
        for (int k = 0; k < n; ++k) {
          uint32_t v;
          std::memcpy(&v, base + sampleAt[k], 4);
          hit |= v == never;
        }
        if (hit) {
          const int taken = n;
          n = 0;
          for (int k = 0; k < taken; ++k) {
            std::memcpy(&candidates[n], base + sampleAt[k], 4);
            n += candidates[n] != never;
          }
          if (n == 0) continue;
          colour = candidates[RandomTempered(static_cast<uint32_t>(n))];
        } else {
          if (n == 0) continue;
          std::memcpy(&colour, base + sampleAt[RandomTempered(static_cast<uint32_t>(n))], 4);
        }
      } else {
        for (int64_t sy = y0; sy < y0 + wh && n < 256; sy += stepY) {
          const int64_t cy = std::clamp(sy, frame.t, frame.b - 1);
          for (int64_t sx = x0; sx < x0 + ww && n < 256; sx += stepX) {
            const uint32_t v = *PixelAt(sample, std::clamp(sx, frame.l, frame.r - 1), cy);
            if (v != never) candidates[n++] = v;
          }
        }
        if (n == 0) continue;
        colour = candidates[RandomTempered(static_cast<uint32_t>(n))];
      }
      const int64_t l = std::max(int64_t{o.PosX} - hw + gx - sl, clip.l);
      const int64_t t = std::max(int64_t{o.PosY} - hh + gy - st, clip.t);
      const int64_t r = std::min(int64_t{o.PosX} - hw + gx - sl + tw, clip.r);
      const int64_t b = std::min(int64_t{o.PosY} - hh + gy - st + th, clip.b);
      if (l >= r || t >= b) continue;
      const int64_t tileW = r - l;
      uint8_t* line = reinterpret_cast<uint8_t*>(PixelAt(dst, l, t));
      if (tileW >= 4) {
        // Four pixels a store, the last store ending at the tile's edge
        // (it may write some pixels twice, with the same colour).
        const uint32_t quad[4] = {colour, colour, colour, colour};
        for (int64_t y = t; y < b; ++y, line += dst.pitch) {
          for (int64_t x = 0; x + 4 < tileW; x += 4) std::memcpy(line + 4 * x, quad, 16);
          std::memcpy(line + 4 * (tileW - 4), quad, 16);
        }
        continue;
      }
      for (int64_t y = t; y < b; ++y, line += dst.pitch)
        for (int64_t x = 0; x < tileW; ++x) std::memcpy(line + 4 * x, &colour, 4);
    }
  }
  return 1;
}

}  // namespace kv
