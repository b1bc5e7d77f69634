// Draw effects 21 and 22: the object warped through a displacement grid
// of 16 x 16-pixel cells, and drawn line by line under a raster table.
// Both apply BlendBlit's pixel rule through the row kernels; the tables
// are read through the table-slot readers only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "objects/objects.h"
#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

namespace {

constexpr int64_t kMaxGridCells = 255;  // corner rows hold 256 corners

// Position of a corner edge on line v of its cell row, held as
// 16 * position + bias so that (value >> 4) is PX + trunc(v * d / 16):
// the bias 15 makes the floor of a negative difference truncate toward
// zero, as the per-line step records do. Stepping adds d per line.
struct Edge {
  int64_t x16, y16;  // current line
  int64_t dx, dy;    // difference to the corner below
};

inline int64_t Bias(int64_t d) { return d < 0 ? 15 : 0; }

}  // namespace

int GridWarpEffect(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
                   const int32_t*, int32_t sourceSurface, const BlitRect*, const BlitRect*,
                   const int32_t*, int32_t, int32_t, int32_t, int32_t* params,
                   const int32_t* addedColour, int32_t, uint32_t colourKey) {
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!targetRect || !params) return 1;
  const int64_t gridX = params[1], gridY = params[2], cellsX = params[3], cellsY = params[4];
  if (cellsX <= 0 || cellsY <= 0 || cellsX > kMaxGridCells || gridX < 0 || gridY < 0) return 1;
  // The grid must hold every corner used: the last one lies furthest in.
  const TableSlotView grid = TableSlotAt(params[0]);
  int16_t probeX = 0, probeY = 0;
  if (gridX + cellsX > UINT32_MAX || gridY + cellsY > UINT32_MAX ||
      !ReadPDiv16Point(grid, static_cast<uint32_t>(gridX + cellsX),
                       static_cast<uint32_t>(gridY + cellsY), &probeX, &probeY))
    return 1;

  const ObjectRecord& o = CurrentDrawObject ? *CurrentDrawObject : DefaultDrawRecord;
  // Samples are taken inside the object's source rectangle and the source
  // surface alike.
  const Rect64 ok = ClipToSurface({o.SourceX, o.SourceY, static_cast<int64_t>(o.SourceX) + o.SourceWidth,
                                   static_cast<int64_t>(o.SourceY) + o.SourceHeight},
                                  src);
  if (ok.r <= ok.l || ok.b <= ok.t) return 1;
  const int64_t x0 = static_cast<int64_t>(o.SourceX) + params[5];
  const int64_t y0 = static_cast<int64_t>(o.SourceY) + params[6];

  const int64_t L = targetRect->left, T = targetRect->top;
  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  clip = ClipToSurface(clip, dst);
  const int64_t xEnd = std::min(L + 16 * cellsX, clip.r), yEnd = std::min(T + 16 * cellsY, clip.b);
  const int64_t xBegin = std::max(L, clip.l), yBegin = std::max(T, clip.t);
  if (xEnd <= xBegin || yEnd <= yBegin) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  RowKernel kernel = SelectRowKernel(ActiveSimdLevel(), rule);
  // Within one surface each pixel reads its source when it is drawn.
  const bool sameSurface = src.pixels == dst.pixels;

  // Only the cells that reach the visible columns are walked.
  const int64_t firstCell = (xBegin - L) / 16, lastCell = (xEnd - 1 - L) / 16;
  Edge edges[kMaxGridCells + 1];
  static thread_local std::vector<uint32_t> texels;
  static thread_local std::vector<uint8_t> drawn;
  const int n = static_cast<int>(xEnd - xBegin);
  texels.resize(static_cast<size_t>(n));
  drawn.resize(static_cast<size_t>(n));

  auto corner = [&](int64_t i, int64_t j, int64_t* px, int64_t* py) {
    int16_t dx = 0, dy = 0;
    ReadPDiv16Point(grid, static_cast<uint32_t>(gridX + i), static_cast<uint32_t>(gridY + j), &dx, &dy);
    *px = x0 + 16 * i + dx;
    *py = y0 + 16 * j + dy;
  };

  int64_t row = -1;
  for (int64_t y = yBegin; y < yEnd; ++y) {
    const int64_t j = (y - T) / 16, v = (y - T) % 16;
    if (j != row) {
      // A new cell row: its edges in closed form from its two corner rows,
      // so clipped lines above cost nothing and the mesh stays in place.
      row = j;
      for (int64_t i = firstCell; i <= lastCell + 1; ++i) {
        int64_t ax, ay, bx, by;
        corner(i, j, &ax, &ay);
        corner(i, j + 1, &bx, &by);
        Edge& e = edges[i];
        e.dx = bx - ax;
        e.dy = by - ay;
        e.x16 = ax * 16 + Bias(e.dx) + v * e.dx;
        e.y16 = ay * 16 + Bias(e.dy) + v * e.dy;
      }
    }
    // Samples of the visible part of the line, then the drawn runs. Within
    // one surface each pixel is drawn as soon as it is sampled, so it reads
    // the source as the pixels before it left it.
    uint32_t* drow = PixelAt(dst, xBegin, y);
    uint32_t* tex = texels.data();
    uint8_t* flag = drawn.data();
    bool allIn = true;
    int64_t x = xBegin;
    for (int64_t i = firstCell; i <= lastCell; ++i) {
      const int64_t ex = edges[i].x16 >> 4, ey = edges[i].y16 >> 4;
      const int64_t ddx = (edges[i + 1].x16 >> 4) - ex, ddy = (edges[i + 1].y16 >> 4) - ey;
      const int64_t cellLeft = L + 16 * i;
      const int64_t u0 = x - cellLeft, u1 = std::min<int64_t>(16, xEnd - cellLeft);
      int64_t sx16 = ex * 16 + Bias(ddx) + u0 * ddx, sy16 = ey * 16 + Bias(ddy) + u0 * ddy;
      const int count = static_cast<int>(u1 - u0);
      const size_t k0 = static_cast<size_t>(x - xBegin);
      x += count;
      // Along a cell line both coordinates move one way, so the first and
      // the last sample bound them all.
      const int64_t lastX = (sx16 + (count - 1) * ddx) >> 4, lastY = (sy16 + (count - 1) * ddy) >> 4;
      const int64_t fx = sx16 >> 4, fy = sy16 >> 4;
      constexpr int64_t kSmallStep = int64_t{1} << 20;  // keeps the 32-bit positions exact
      if (!sameSurface && ddx < kSmallStep && ddx > -kSmallStep && ddy < kSmallStep &&
          ddy > -kSmallStep && std::min(fx, lastX) >= ok.l && std::max(fx, lastX) < ok.r &&
          std::min(fy, lastY) >= ok.t && std::max(fy, lastY) < ok.b) {
        // Every sample lies inside: 32-bit positions relative to the
        // source's top-left pixel, no tests.
        const uint8_t* base = src.pixels;
        const int64_t pitch = src.pitch;
        int32_t px = static_cast<int32_t>(sx16), py = static_cast<int32_t>(sy16);
        const int32_t stepX = static_cast<int32_t>(ddx), stepY = static_cast<int32_t>(ddy);
        uint32_t* out = tex + k0;
        for (int u = 0; u < count; ++u) {
          out[u] = *reinterpret_cast<const uint32_t*>(base + (py >> 4) * pitch + (px >> 4) * 4);
          px += stepX;
          py += stepY;
        }
        std::memset(flag + k0, 1, static_cast<size_t>(count));
        continue;
      }
      allIn = false;
      for (int u = 0; u < count; ++u) {
        const int64_t sx = sx16 >> 4, sy = sy16 >> 4;
        const size_t k = k0 + static_cast<size_t>(u);
        const bool in = sx >= ok.l && sx < ok.r && sy >= ok.t && sy < ok.b;
        flag[k] = in;
        if (in) {
          if (sameSurface)
            drow[k] = ReferencePixel(rule, *PixelAt(src, sx, sy), drow[k]);
          else
            tex[k] = *PixelAt(src, sx, sy);
        }
        sx16 += ddx;
        sy16 += ddy;
      }
    }
    if (sameSurface) {
      // drawn already, pixel by pixel
    } else if (allIn) {
      kernel(rule, tex, drow, n);
    } else {
      int k = 0;
      while (k < n) {
        while (k < n && !flag[k]) ++k;
        const int start = k;
        while (k < n && flag[k]) ++k;
        if (k > start) kernel(rule, tex + start, drow + start, k - start);
      }
    }
    // The next line: every edge steps by its difference.
    for (int64_t i = firstCell; i <= lastCell + 1; ++i) {
      edges[i].x16 += edges[i].dx;
      edges[i].y16 += edges[i].dy;
    }
  }
  return 1;
}

int RasterOffsetEffect(int32_t targetSurface, const BlitRect* targetRect,
                       const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                       const BlitRect* sourceRect, const BlitRect* sourceClip, const int32_t*,
                       int32_t, int32_t, int32_t, int32_t* params, const int32_t* addedColour,
                       int32_t, uint32_t colourKey) {
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!targetRect || !sourceRect || !params) return 1;
  const Rect64 sr = To64(*sourceRect);
  const int64_t SW = sr.r - sr.l, SH = sr.b - sr.t;
  if (SW <= 0 || SH <= 0) return 1;
  const TableSlotView table = TableSlotAt(params[0]);
  if (!table.data) return 1;
  const int64_t first = params[1];
  const int32_t drawLow = params[2], drawHigh = params[3], moveLow = params[4], moveHigh = params[5];
  const Rect64 sclip = sourceClip ? To64(*sourceClip) : sr;

  const int64_t L = targetRect->left, T = targetRect->top;
  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  clip = ClipToSurface(clip, dst);
  // Lines above the clip use up their records without being drawn.
  const int64_t yBegin = std::max(T, clip.t), yEnd = std::min(T + SH, clip.b);
  if (yEnd <= yBegin || clip.r <= clip.l) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);
  RowKernel kernel = SelectRowKernel(ActiveSimdLevel(), rule);
  // Within one surface a line must see what it has already written.
  if (src.pixels == dst.pixels) kernel = SelectScalarKernel(rule);

  for (int64_t y = yBegin; y < yEnd; ++y) {
    const int64_t r = first + (y - T);
    int16_t rec[3];
    // A record missing from the table leaves its line out.
    if (r < 0 || r > UINT32_MAX || !ReadRstEx(table, static_cast<uint32_t>(r), rec)) continue;
    const int32_t s = rec[2];
    if (s < drawLow || s > drawHigh) continue;
    int64_t dx = 0, line = sr.t + (y - T);
    if (s >= moveLow && s <= moveHigh) {
      dx = rec[0];
      line -= rec[1];
    }
    if (line < sclip.t) line = sclip.t;
    if (line >= sclip.b) line = sclip.b - 1;
    if (line < 0 || line >= src.height) continue;  // never read off the surface
    // Target columns cut to the clip, source columns to the surface.
    int64_t tx = L + dx, sx = sr.l, count = SW;
    int64_t drop = std::max({clip.l - tx, -sx, int64_t{0}});
    tx += drop;
    sx += drop;
    count -= drop;
    count = std::min({count, clip.r - tx, static_cast<int64_t>(src.width) - sx});
    if (count <= 0) continue;
    kernel(rule, PixelAt(src, sx, line), PixelAt(dst, tx, y), static_cast<int>(count));
  }
  return 1;
}

}  // namespace kv
