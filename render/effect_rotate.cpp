// Draw effect 3: the source rectangle turned about a pivot and scaled to
// the target rectangle, filled row by row as a textured quadrilateral with
// one nearest texel per pixel. The set-up is in 64 bits; the fill only
// adds and carries.
#include <vector>

#include "app/random.h"
#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

namespace {

// ComputeDdaStep's record with 64-bit steps (the same values wherever the
// 32-bit one does not overflow).
struct Step {
  int64_t sign = 0, whole = 0, fraction = 0, running = 0;
};

Step MakeStep(int64_t delta, int64_t count) {
  Step s;
  if (count <= 0 || delta == 0) return s;
  s.sign = delta < 0 ? -1 : 1;
  uint64_t d = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
  uint64_t c = static_cast<uint64_t>(count);
  s.whole = static_cast<int64_t>(d / c) * s.sign;
  s.fraction = static_cast<int64_t>(((static_cast<unsigned __int128>(d % c) << 16) + c - 1) / c);
  return s;
}

// One step: the whole step, and the sign whenever the fraction carries.
inline void Advance(Step& s, int64_t& value) {
  value += s.whole;
  s.running += s.fraction;
  if (s.running >= 65536) {
    s.running -= 65536;
    value += s.sign;
  }
}

// k steps at once. The sum is held inside the 64-bit range, which only a
// geometry far beyond any surface reaches (its texels then fail the tests).
void AdvanceBy(Step& s, int64_t& value, int64_t k) {
  if (k <= 0) return;
  __int128 carry = static_cast<__int128>(s.running) + static_cast<__int128>(s.fraction) * k;
  __int128 v = static_cast<__int128>(value) + static_cast<__int128>(s.whole) * k +
               s.sign * (carry >> 16);
  const __int128 limit = static_cast<__int128>(1) << 62;
  value = static_cast<int64_t>(v > limit ? limit : (v < -limit ? -limit : v));
  s.running = static_cast<int64_t>(carry & 0xffff);
}

struct Corner {
  int id;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right (source corner)
  int64_t x, y;
};

}  // namespace

int RotateZoomEffect(int32_t targetSurface, const BlitRect* targetRect,
                     const BlitRect* targetClip, const int32_t*, int32_t sourceSurface,
                     const BlitRect* sourceRect, const BlitRect*, const int32_t*, int32_t, int32_t,
                     int32_t, int32_t* params, const int32_t* addedColour, int32_t,
                     uint32_t colourKey) {
  if (!targetRect) return 1;
  const Rect64 tr = To64(*targetRect);
  const int64_t W = tr.r - tr.l, H = tr.b - tr.t;
  if (W == 0 || H == 0) return 1;
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!sourceRect) return 1;
  const Rect64 sr = To64(*sourceRect);
  const int64_t srcW = sr.r - sr.l, srcH = sr.b - sr.t;
  if (srcW == 0 || srcH == 0) return 1;
  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, colourKey);

  int32_t angle = params ? params[0] : 0, pivotX = params ? params[1] : 0,
          pivotY = params ? params[2] : 0;
  angle &= 0xffff;
  const int64_t c = CosFixed(angle), s = SinFixed(angle);
  // Pivot and corners are held within 2^40 of the origin: only a pivot far
  // outside the picture gets there, and the walk is bounded by the clip.
  auto hold = [](__int128 v) {
    const __int128 limit = static_cast<__int128>(1) << 40;
    return static_cast<int64_t>(v > limit ? limit : (v < -limit ? -limit : v));
  };
  const int64_t cx = hold(static_cast<__int128>(pivotX) * W / srcW);
  const int64_t cy = hold(static_cast<__int128>(pivotY) * H / srcH);
  const int64_t px = tr.l + cx, py = tr.t + cy;
  const int64_t offX[4] = {-cx, W - cx, -cx, W - cx};
  const int64_t offY[4] = {-cy, -cy, H - cy, H - cy};
  Corner k[4];
  for (int i = 0; i < 4; ++i) {
    __int128 x = offX[i], y = offY[i];
    k[i] = {i, hold(px + (x * c - y * s) / 65536), hold(py + (x * s + y * c) / 65536)};
  }
  // Selection sort by Y, then X; a later corner wins only when smaller.
  for (int pos = 0; pos < 3; ++pos) {
    int best = pos;
    for (int j = pos + 1; j < 4; ++j)
      if (k[j].y < k[best].y || (k[j].y == k[best].y && k[j].x < k[best].x)) best = j;
    std::swap(k[pos], k[best]);
  }
  const Corner T = k[0], B = k[3];
  const bool secondIsRight = k[2].x > k[1].x;
  const Corner R = secondIsRight ? k[2] : k[1];
  const Corner L = secondIsRight ? k[1] : k[2];

  Step leftUp = MakeStep(L.x - T.x, L.y - T.y), rightUp = MakeStep(R.x - T.x, R.y - T.y);
  Step leftLow = MakeStep(B.x - L.x, B.y - L.y + 1), rightLow = MakeStep(B.x - R.x, B.y - R.y + 1);
  int64_t rowU = (T.id == 0 || T.id == 2) ? sr.l : sr.r - 1;
  int64_t rowV = (T.id == 0 || T.id == 1) ? sr.t : sr.b - 1;
  // Texture walkers: which coordinate moves, by how much, in each part.
  bool upperOnU, lowerOnU;
  int64_t upperDelta, lowerDelta;
  const int64_t du = (T.id == 0 || T.id == 2) ? srcW : -srcW;
  const int64_t dv = (T.id == 0 || T.id == 1) ? srcH : -srcH;
  static const int kSideOf[4] = {1, 0, 3, 2};  // the corner beside T along its row
  if (R.id == kSideOf[T.id]) {
    upperOnU = false, upperDelta = dv, lowerOnU = true, lowerDelta = du;
  } else {
    upperOnU = true, upperDelta = du, lowerOnU = false, lowerDelta = dv;
  }
  Step texUp = MakeStep(upperDelta, L.y - T.y), texLow = MakeStep(lowerDelta, B.y - L.y + 1);
  const Step spanU = MakeStep(srcW * c / W, 65536), spanV = MakeStep(-(srcH * s / H), 65536);

  // Texels outside the surface fail the source test like those outside the
  // source rectangle.
  const Rect64 ok = ClipToSurface(sr, src);
  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  clip = ClipToSurface(clip, dst);
  RowKernel kernel = SelectRowKernel(ActiveSimdLevel(), rule);
  const bool sameSurface = src.pixels == dst.pixels;
  static thread_local std::vector<uint32_t> texels;

  int64_t xl = T.x, xr = R.y == T.y ? R.x : T.x;
  bool leftLower = false, rightLower = false;
  auto endRow = [&](int64_t y) {
    if (y == L.y) leftLower = true;
    if (y == R.y) rightLower = true;
    Step& tex = leftLower ? texLow : texUp;
    Advance(tex, (leftLower ? lowerOnU : upperOnU) ? rowU : rowV);
    Advance(leftLower ? leftLow : leftUp, xl);
    Advance(rightLower ? rightLow : rightUp, xr);
  };
  int64_t y = T.y;
  // Rows above the clip are stepped in closed form, up to each part switch.
  const int64_t firstRow = std::min(B.y, clip.t);
  while (y < firstRow) {
    int64_t stop = firstRow;
    if (!leftLower && L.y >= y) stop = std::min(stop, L.y);
    if (!rightLower && R.y >= y) stop = std::min(stop, R.y);
    int64_t rows = stop - y;
    Step& tex = leftLower ? texLow : texUp;
    AdvanceBy(tex, (leftLower ? lowerOnU : upperOnU) ? rowU : rowV, rows);
    AdvanceBy(leftLower ? leftLow : leftUp, xl, rows);
    AdvanceBy(rightLower ? rightLow : rightUp, xr, rows);
    y = stop;
    if (y < firstRow) endRow(y++);
  }
  for (; y < B.y && y < clip.b; ++y) {
    int64_t x0 = std::max(xl, clip.l), x1 = std::min(xr, clip.r);
    if (x1 > x0) {
      Step stepU = spanU, stepV = spanV;
      int64_t u = rowU, v = rowV;
      AdvanceBy(stepU, u, x0 - xl);
      AdvanceBy(stepV, v, x0 - xl);
      uint32_t* drow = PixelAt(dst, 0, y);
      int n = static_cast<int>(x1 - x0);
      if (sameSurface) {
        for (int i = 0; i < n; ++i) {
          if (u >= ok.l && u < ok.r && v >= ok.t && v < ok.b)
            drow[x0 + i] = ReferencePixel(rule, *PixelAt(src, u, v), drow[x0 + i]);
          Advance(stepU, u);
          Advance(stepV, v);
        }
      } else {
        // u and v move one way along the row, so the texels that pass form
        // one run.
        texels.resize(static_cast<size_t>(n));
        int first = -1, last = -1;
        for (int i = 0; i < n; ++i) {
          if (u >= ok.l && u < ok.r && v >= ok.t && v < ok.b) {
            if (first < 0) first = i;
            last = i;
            texels[static_cast<size_t>(i)] = *PixelAt(src, u, v);
          } else if (first >= 0) {
            break;
          }
          Advance(stepU, u);
          Advance(stepV, v);
        }
        if (first >= 0) kernel(rule, texels.data() + first, drow + x0 + first, last - first + 1);
      }
    }
    endRow(y);
  }
  return 1;
}

}  // namespace kv
