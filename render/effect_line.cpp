// Draw effects 6 and 7: an anti-aliased line of a given width in one
// colour, and a chain of such lines through the points of a table slot.
// The line is rasterised as its rectangle grown by one pixel on every
// side; each pixel's coverage comes from its position across (s) and
// along (t) the line in sixteenths of a pixel, walked with steppers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/random.h"
#include "objects/objects.h"
#include "render/blit_common.h"
#include "render/line_pixel.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

namespace {

// The stepper record in 64 bits (the 32-bit one overflows for long
// lines); for 32-bit inputs it holds the same values as ComputeDdaStep.
struct Step {
  int64_t sign = 0, whole = 0, fraction = 0, acc = 0;
  void Advance(int64_t& v) {
    v += whole;
    acc += fraction;
    if (acc >= 65536) {
      v += sign;
      acc -= 65536;
    }
  }
  // n steps at once: each step carries at most once (fraction <= 65536).
  void AdvanceBy(int64_t& v, int64_t n) {
    if (n <= 0) return;
    int64_t sum = acc + n * fraction;
    v += n * whole + sign * (sum >> 16);
    acc = sum & 0xffff;
  }
};

Step MakeStep(int64_t delta, int64_t count) {
  Step s;
  if (count <= 0 || delta == 0) return s;
  s.sign = delta < 0 ? -1 : 1;
  int64_t d = delta < 0 ? -delta : delta;
  s.whole = (d / count) * s.sign;
  s.fraction = ((d % count) * 65536 + count - 1) / count;
  return s;
}

// v / 65536 rounded to nearest, halves away from zero.
int64_t RoundFixed(int64_t v) { return v >= 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16); }

struct Corner {
  int64_t x, y;
  int64_t s, t;  // line coordinates
  int id;        // K0-K3
};

bool After(const Corner& p, const Corner& q) { return p.y > q.y || (p.y == q.y && p.x > q.x); }

// One side of the walk: its upper and lower edge steppers, and for the
// left side the walkers of s and t.
struct Part {
  Step edge, ws, wt;
};

int LineCoverage(int64_t s, int64_t t, int64_t W16, int64_t tEnd) {
  if (s < 0 || t < 16 || t >= tEnd) return 0;
  if (s < 16) return static_cast<int>(255 * s / 16);
  if (s < W16) return 255;
  if (s < W16 + 16) return static_cast<int>(255 * (W16 + 16 - s) / 16);
  return 0;
}

// The factors of the last call, kept while colour, F, I0 and the added
// colour stay the same (a polyline's segments share them).
LineColour g_lineColour;
bool g_lineColourSet = false;

const LineColour& LineColourFor(uint32_t colour, int32_t f, int32_t i0, const int32_t added[4]) {
  LineColour& lc = g_lineColour;
  if (!g_lineColourSet || lc.colour != colour || lc.f != f || lc.i0 != i0 ||
      std::memcmp(lc.added, added, sizeof lc.added) != 0) {
    MakeLineColour(colour, f, i0, added, &lc);
    g_lineColourSet = true;
  }
  return lc;
}

}  // namespace

void MakeLineColour(uint32_t colour, int32_t f, int32_t i0, const int32_t added[4],
                    LineColour* out) {
  out->colour = colour;
  out->f = f;
  out->i0 = i0;
  out->fast = true;
  for (int k = 0; k < 4; ++k) out->added[k] = added[k];
  for (int cov = 0; cov < 256; ++cov) {
    int64_t e = (int64_t{cov} * f) / 255;
    int64_t g = ((255 - int64_t{i0}) * cov) / 255;
    int64_t fs = (e + 1) >> 1, fd = (256 - g) >> 1;
    out->fs[cov] = fs;
    out->fd[cov] = fd;
    if (fs < -128 || fs > 128 || fd < 0 || fd > 128) out->fast = false;
    for (int k = 0; k < 8; ++k) {
      int64_t c = k < 4 ? (colour >> (8 * k)) & 255 : 0;
      int64_t v = ((c * fs) >> 7) + (k < 4 ? added[k] : 0);
      out->term[cov][k] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
      out->fd16[cov][k] = static_cast<int16_t>(fd < 0 ? 0 : (fd > 128 ? 128 : fd));
    }
  }
  out->zeroKeeps = out->fs[0] == 0 && out->fd[0] == 128 && added[0] == 0 && added[1] == 0 &&
                   added[2] == 0 && added[3] == 0;
}

int AntiAliasedLineEffect(int32_t targetSurface, const BlitRect*, const BlitRect* targetClip,
                          const int32_t* inverseFactors, int32_t, const BlitRect*,
                          const BlitRect*, const int32_t* multipliers, int32_t, int32_t, int32_t,
                          int32_t* params, const int32_t* addedColour, int32_t, uint32_t) {
  BlitSurface dst;
  if (!LockSurface(targetSurface, &dst)) return 0;
  if (!params) return 1;
  const int64_t p2 = params[1], p3 = params[2], p4 = params[3], p5 = params[4];
  const int64_t p6 = params[5], p7 = params[6], p8 = params[7];
  const uint32_t colour = static_cast<uint32_t>(params[0]);

  // Set-up in 64 bits: the same values as 32-bit arithmetic wherever that
  // does not overflow (|dx|, |dy| below 2048), and no overflow beyond.
  const int64_t dx = p4 - p2, dy = p5 - p3;
  const double len = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  const int64_t L16 = static_cast<int64_t>(std::floor(16.0 * len));
  if (p6 < 1 || L16 < 1 || L16 + 16 * (p7 + p8) < 1) return 1;
  const int64_t W16 = 16 * p6, S16 = 16 * (p6 + 2), T16 = 16 * (p7 + p8 + 2) + L16;
  const int64_t h = W16 / 2;
  const int64_t s0 = -1 - h / 16, s1 = (S16 - h) / 16 - 1;
  const int64_t t0 = -p7 - 1, t1 = (16 * (p8 + 2) + L16) / 16 - 1;
  if (s1 <= s0 || t1 <= t0) return 1;
  const int64_t A = (dy * (int64_t{1} << 20)) / L16, B = (-dx * (int64_t{1} << 20)) / L16;

  auto place = [&](int64_t s, int64_t t, int64_t ls, int64_t lt, int id) {
    return Corner{p2 + RoundFixed(A * s - B * t), p3 + RoundFixed(B * s + A * t), ls, lt, id};
  };
  Corner a = place(s0, t0, 0, 0, 0), b = place(s1, t0, S16, 0, 1);
  Corner c = place(s0, t1, 0, T16, 2), d = place(s1, t1, S16, T16, 3);
  if (After(a, b)) std::swap(a, b), std::swap(c, d);
  if (After(a, c)) std::swap(a, c), std::swap(b, d);
  if (After(a, d)) std::swap(a, d);
  if (After(a, b)) std::swap(a, b), std::swap(c, d);
  if ((c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x) < 0) std::swap(b, c);

  Part leftUp, leftLow, rightUp, rightLow;
  leftUp.edge = MakeStep(c.x - a.x, c.y - a.y);
  leftLow.edge = MakeStep(d.x - c.x, d.y - c.y + 1);
  rightUp.edge = MakeStep(b.x - a.x, b.y - a.y);
  rightLow.edge = MakeStep(d.x - b.x, d.y - b.y + 1);
  const bool sameEnd = (a.id < 2) == (b.id < 2);
  const int64_t toOtherEnd = a.t == 0 ? T16 : -T16;
  const int64_t toOtherSide = a.s == 0 ? S16 : -S16;
  if (sameEnd) {
    leftUp.wt = MakeStep(toOtherEnd, c.y - a.y);
    leftLow.ws = MakeStep(toOtherSide, d.y - c.y + 1);
  } else {
    leftUp.ws = MakeStep(toOtherSide, c.y - a.y);
    leftLow.wt = MakeStep(toOtherEnd, d.y - c.y + 1);
  }
  Step SX = MakeStep(A * S16 / (s1 - s0), 65536);
  Step TX = MakeStep(-(B * T16 / (t1 - t0)), 65536);

  // Colour factors of every coverage, once per call.
  int32_t F;
  const int32_t i0 = inverseFactors ? inverseFactors[0] : 0;
  if (CurrentDrawObject) {
    const ObjectRecord& o = *CurrentDrawObject;
    int64_t k = o.BlendMode == 0 ? 255 : (o.BlendMode == 3 ? -255 : ClampByte(o.Alpha));
    F = static_cast<int32_t>(ClampByte(o.ToneLevel) * k / 255);
  } else {
    int32_t m = multipliers ? multipliers[0] : 255;
    F = i0 == 255 ? m : ToInt32(255 - int64_t{i0});
  }
  int32_t added[4] = {0, 0, 0, 0};
  if (addedColour)
    for (int k = 0; k < 4; ++k) added[k] = static_cast<int16_t>(addedColour[k] & 0xffff);
  const LineColour& lc = LineColourFor(colour, F, i0, added);

  Rect64 clip = targetClip ? To64(*targetClip) : Rect64{0, 0, dst.width, dst.height};
  clip = ClipToSurface(clip, dst);
  if (clip.r <= clip.l || clip.b <= clip.t) return 1;

  // Rows above the clip are stepped in closed form, in their parts.
  int64_t xl = a.x, xr = a.y == b.y ? b.x : a.x, s = a.s, t = a.t;
  int64_t y = std::max(a.y, clip.t);
  const int64_t yEnd = std::min(d.y, clip.b);
  if (y >= yEnd) return 1;
  {
    int64_t upL = std::min(y, c.y) - a.y, lowL = y - std::min(y, c.y);
    leftUp.edge.AdvanceBy(xl, upL);
    leftUp.ws.AdvanceBy(s, upL);
    leftUp.wt.AdvanceBy(t, upL);
    leftLow.edge.AdvanceBy(xl, lowL);
    leftLow.ws.AdvanceBy(s, lowL);
    leftLow.wt.AdvanceBy(t, lowL);
    int64_t upR = std::min(y, b.y) - a.y, lowR = y - std::min(y, b.y);
    rightUp.edge.AdvanceBy(xr, upR);
    rightLow.edge.AdvanceBy(xr, lowR);
  }

  const int64_t tEnd = L16 + 16 * (p7 + p8 + 1);
  for (; y < yEnd; ++y) {
    Part& left = y <= c.y ? leftUp : leftLow;
    int64_t e = 0;
    if (left.ws.sign == 0 && left.edge.whole == 0) {
      int64_t m = (left.edge.acc * 16) >> 16;
      e = left.edge.sign * SX.sign >= 0 ? -m : m;
    }
    int64_t x0 = std::max(xl, clip.l), x1 = std::min(xr + 1, clip.r);
    if (x0 < x1) {
      Step sx = SX, tx = TX;
      int64_t ps = s, pt = t;
      sx.AdvanceBy(ps, x0 - xl);
      tx.AdvanceBy(pt, x0 - xl);
      uint32_t* px = PixelAt(dst, 0, y);
      if (lc.fast) {
        for (int64_t x = x0; x < x1; ++x) {
          int cov = LineCoverage(ps + e, pt, W16, tEnd);
          if (cov != 0 || !lc.zeroKeeps) px[x] = FastLinePixel(lc, cov, px[x]);
          sx.Advance(ps);
          tx.Advance(pt);
        }
      } else {
        for (int64_t x = x0; x < x1; ++x) {
          px[x] = ReferenceLinePixel(lc, LineCoverage(ps + e, pt, W16, tEnd), px[x]);
          sx.Advance(ps);
          tx.Advance(pt);
        }
      }
    }
    // After the row the left side turns at c, the right side at b.
    Part& nl = y >= c.y ? leftLow : leftUp;
    nl.edge.Advance(xl);
    nl.ws.Advance(s);
    nl.wt.Advance(t);
    (y >= b.y ? rightLow : rightUp).edge.Advance(xr);
  }
  return 1;
}

int PolylineEffect(int32_t targetSurface, const BlitRect* targetRect, const BlitRect* targetClip,
                   const int32_t* inverseFactors, int32_t sourceSurface, const BlitRect* sourceRect,
                   const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                   int32_t zero1, int32_t zero2, int32_t* params, const int32_t* addedColour,
                   int32_t zero3, uint32_t colourKey) {
  if (!params || params[2] < 1) return 1;
  const ObjectRecord& o = CurrentDrawObject ? *CurrentDrawObject : DefaultDrawRecord;
  const int64_t co = CosFixed(params[3]), si = SinFixed(params[3]);
  const TableSlotView table = TableSlotAt(params[0]);
  const int64_t first = params[1], end = first + params[2];
  bool havePrevious = false;
  int32_t px = 0, py = 0;
  // A record past the slot's bytes (or a negative index) ends the list.
  for (int64_t i = first; i < end && i >= 0 && i <= UINT32_MAX; ++i) {
    const uint8_t* rec = ReadTableRecord(table, static_cast<uint32_t>(i), 24);
    if (!rec) break;
    int32_t flags;
    float fx, fy;
    std::memcpy(&flags, rec, 4);
    std::memcpy(&fx, rec + 4, 4);
    std::memcpy(&fy, rec + 8, 4);
    if (flags < 0) continue;
    const int64_t x = TruncProduct(fx, o.ZoomX), y = TruncProduct(o.ZoomY, fy);
    const int32_t X = ToInt32(int64_t{o.PosX} + ((x * co - y * si) >> 16));
    const int32_t Y = ToInt32(int64_t{o.PosY} + ((x * si + y * co) >> 16));
    if (havePrevious) {
      int32_t segment[18] = {params[4], px, py, X, Y, params[5], params[6], params[7]};
      BlitTableRef[kEffectSlotBase + 6](targetSurface, targetRect, targetClip, inverseFactors,
                                        sourceSurface, sourceRect, sourceClip, multipliers, p0,
                                        zero1, zero2, segment, addedColour, zero3, colourKey);
      if (flags & 1) break;
    }
    havePrevious = true;
    px = X;
    py = Y;
  }
  return 1;
}

}  // namespace kv
