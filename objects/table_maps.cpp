// Displacement grids (PDiv16), raster tables (RstEx), axis maps and
// parameter maps: allocation, single entries, the generated patterns and
// their keyword handlers.
//
// Products are taken in 64 bits and cut to 32, except in SetPDiv16Point,
// whose grid formats keep their 32-bit products; values are stored as
// their low 16 bits. Where a parameter makes a divisor zero the divided
// term is 0 (see Div in table_internal.h): no trap and no NaN reaches a
// conversion.
#include <algorithm>
#include <cmath>

#include "app/random.h"
#include "objects/objects.h"
#include "objects/table_internal.h"
#include "script/script.h"

namespace kv {

using namespace tables;

namespace {

// Script keywords reach this code through handlers that read their operands in order and hand them
// to functions working on a block of little-endian 16-bit words held in a table slot. A slot has
// to be allocated first. The functions that fill it later take its dimensions from the block's own
// header or size, not from the script, and leave an empty slot alone. The patterns are mostly
// fixed point: an angle has 65536 units per turn, and sines and cosines are scaled by 65536, hence
// the many shifts by 16. Besides the slots, the random patterns share one generator, so the number
// and order of their draws affect later results.
constexpr double kPi = 3.14159265358979323846;

// Cutting the angle to 32 bits loses nothing, because 2^32 is a whole number of 65536-unit turns.
// Callers can therefore let phases grow in 64 bits.
int64_t Cos(int64_t angle) { return CosFixed(Wrap(angle)); }
int64_t Sin(int64_t angle) { return SinFixed(Wrap(angle)); }

// A PDiv16 grid in a slot: its block and dimensions, or false when the
// slot is empty or too short for its own header.
struct Grid {
  uint8_t* block = nullptr;
  uint32_t w = 0, h = 0;

  // Must return true before Put is used, since it sets the block and the width that Put relies on.
  // The size is computed in 64 bits because 4 * w * h can pass 32 bits with 16-bit dimensions.
  bool Open(int32_t slot) {
    uint32_t size = 0;
    block = SlotBlock(slot, &size);
    if (!ReadPDiv16Header(TableSlotAt(slot), &w, &h)) return false;
    return 4 + 4 * static_cast<uint64_t>(w) * h <= size;
  }
  // Does no bounds check, so callers keep x < w and y < h. Cells lie row by row after the 4-byte
  // header: with w = 10, cell (3, 2) starts at byte 4 + 4 * 23 = 96, dx first and dy two bytes
  // later.
  void Put(uint32_t x, uint32_t y, int64_t dx, int64_t dy) {
    uint8_t* p = block + 4 + 4 * (static_cast<size_t>(y) * w + x);
    Store16(p, Wrap(dx));
    Store16(p + 2, Wrap(dy));
  }
};

}  // namespace

uint8_t* AllocPDiv16(int32_t slot, int32_t w, int32_t h) {
  if (slot < 0 || slot >= kTableSlotCount) return nullptr;
  // The limits match the unsigned 16-bit header fields, and a refused size returns before the slot
  // is touched.
  if (!CountInRange("PDiv16Alloc", w, 1, 65535) || !CountInRange("PDiv16Alloc", h, 1, 65535)) return nullptr;
  uint8_t* block = AllocTableSlot(slot, 4 + 4 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
  if (!block) return nullptr;
  Store16(block, w);
  Store16(block + 2, h);
  return block;
}

// Overwrites one cell and ignores points outside the grid. Mode 16 takes c as an angle and d as a
// length; mode 32 turns the vector (a, b) by c and lengthens it by d; other modes store a and b
// directly. With (3, 4), c = 0 and d = 5, mode 32 makes the length 5 + 5 = 10 and gives about (6,
// 8).
void SetPDiv16Point(int32_t slot, int32_t x, int32_t y, int32_t mode, int32_t a, int32_t b, int32_t c,
                    int32_t d) {
  Grid g;
  if (!g.Open(slot) || x < 0 || y < 0 || static_cast<uint32_t>(x) >= g.w || static_cast<uint32_t>(y) >= g.h) return;
  int32_t dx = a, dy = b;
  if (mode == 16) {
    // The product wraps at 32 bits before the shift. With a cosine of 65536, d = 32767 gives
    // 32767, but d = 32768 gives -32768, so a 64-bit product would change the results for long
    // vectors.
    dx = Mul32(CosFixed(c), d) >> 16;
    dy = Mul32(SinFixed(c), d) >> 16;
  } else if (mode == 32) {
    // The factor 10430.378 is 65536 / (2 * pi) and turns radians into the angle units that c uses.
    const int32_t angle = Add32(c, SatTrunc(std::atan2(static_cast<double>(b), static_cast<double>(a)) * 10430.378));
    const double length = std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b);
    const int32_t radius = Add32(d, SatTrunc(length));
    dx = Mul32(CosFixed(angle), radius) >> 16;
    dy = Mul32(SinFixed(angle), radius) >> 16;
  }
  g.Put(static_cast<uint32_t>(x), static_cast<uint32_t>(y), dx, dy);
}

namespace {

// The perspective plane (pattern 128), in doubles.
void FillPerspective(Grid& g, const int32_t* e) {
  const double f = e[3], s8 = e[7] / 65536.0, s9 = e[8] / 65536.0;
  const double cA = CosFixed(e[11]) / 65536.0, sA = SinFixed(e[11]) / 65536.0;
  const double cB = CosFixed(e[9]) / 65536.0, sB = SinFixed(e[9]) / 65536.0;
  const double cC = CosFixed(e[10]) / 65536.0, sC = SinFixed(e[10]) / 65536.0;
  const double k1 = (cC * cA + sC * sB * sA) * s8 * f, k2 = (sC * sB * cA - cC * sA) * s9 * f;
  const double k3 = cB * sA * s8 * f, k4 = cB * cA * s9 * f;
  const double k5 = (cC * sB * sA - sC * cA) * s8, k6 = (cC * sB * cA + sC * sA) * s9;
  const double e7f = static_cast<double>(e[6]) + f;
  // Within +-16384 truncated, else the nearer limit; NaN gives 0.
  auto limit = [](double v) -> int32_t {
    if (std::isnan(v)) return 0;
    if (v > 16384.0) return 16384;
    if (v < -16384.0) return -16384;
    return static_cast<int32_t>(v);
  };
  for (uint32_t r = 0; r < g.h; ++r) {
    const double y = static_cast<double>(16 * static_cast<int64_t>(r) - e[1]);
    // These three depend on the row alone, so they are computed once per row; u0, v0 and s are the
    // matching terms for the column.
    const double p = k3 - k5 * y, q = k4 - k6 * y, rr = e7f * y - static_cast<double>(e[5]) * f;
    for (uint32_t c = 0; c < g.w; ++c) {
      const double x = static_cast<double>(16 * static_cast<int64_t>(c) - e[0]);
      const double u0 = k1 - k5 * x, v0 = k2 - k6 * x, s = e7f * x - static_cast<double>(e[4]) * f;
      // den_v is den_u negated, matching the reversed numerator of v. Both are zero when the two
      // equations have no single solution, and u and v then take the 16384 limit.
      const double den_u = q * u0 - p * v0, den_v = p * v0 - q * u0;
      double u = den_u != 0.0 ? (q * s - rr * v0) / den_u : 16384.0;
      double v = den_v != 0.0 ? (p * s - rr * u0) / den_v : 16384.0;
      if (u * k5 + v * k6 + e7f < 0.0) {  // behind the viewer
        // The solved point has the wrong sign here, so each coordinate is thrown to the limit on
        // the opposite side.
        u = u < 0.0 ? 16384.0 : -16384.0;
        v = v < 0.0 ? 16384.0 : -16384.0;
      }
      g.Put(c, r, limit(u - x), limit(v - y));
    }
  }
}

}  // namespace

// Rewrites the whole grid with one pattern; an unknown pattern number leaves it unchanged. Cells
// stand 16 units apart and are measured from the origin (e[0], e[1]). Patterns from 16 up also use
// the cell's angle and distance from that origin.
void FillPDiv16(int32_t slot, int32_t pattern, const int32_t e[12]) {
  Grid g;
  if (!g.Open(slot)) return;
  if (pattern == 128) {
    FillPerspective(g, e);
    return;
  }
  if (pattern != 0 && pattern != 1 && (pattern < 16 || pattern > 20)) return;
  // These names count from one, so e3 holds e[2] and e8 holds e[7].
  const int64_t e3 = e[2], e4 = e[3], e5 = e[4], e6 = e[5], e7 = e[6], e8 = e[7];
  // Handles the case where k = 2 * e5 - e4 would not be positive, so that case 19 below can divide
  // by k. With e4 = 10, e5 = 5 gives k = 0 and fills the grid here, while e5 = 6 gives k = 2 and
  // goes on.
  if (pattern == 19 && e4 >= 1 && e4 >= e5 && 2 * e5 - e4 < 1) {
    for (uint32_t r = 0; r < g.h; ++r)
      for (uint32_t c = 0; c < g.w; ++c) g.Put(c, r, -4096, -4096);
    return;
  }
  // Keeps 8 fraction bits, which case 20 removes with its shift by 24. With a sine of 65536 and e5
  // = 10 this is -2560, and at the crest with a cosine of 65536 dx becomes -10. The minus sign
  // turns a positive bump toward the origin.
  const int64_t bump = pattern == 20 ? -((Sin(e3) * e5) >> 8) : 0;
  for (uint32_t r = 0; r < g.h; ++r) {
    for (uint32_t c = 0; c < g.w; ++c) {
      const int32_t x = Wrap(16 * static_cast<int64_t>(c) - e[0]), y = Wrap(16 * static_cast<int64_t>(r) - e[1]);
      int32_t alpha = 0, dist = 0;
      if (pattern >= 16) FastPolar(&alpha, &dist, x, y);
      // FastPolar's distance carries 8 fraction bits, and rho is the whole part.
      const int64_t rho = dist >> 8;
      int64_t dx = 0, dy = 0;
      switch (pattern) {
        case 0: {
          // Adding 65536 and dividing by 131072 maps the cosine from -1..1 to 0..1, so the
          // amplitude swings between 0 and e4 from row to row and is e4 / 2 where the cosine is 0.
          const int64_t amp = Wrap(Div((Cos(e7 + r * e8) + 65536) * e4, 131072));
          const int64_t phi = e3 + r * e6 + c * e5;
          dx = Wrap((Cos(phi) * amp) >> 16);
          dy = Wrap((Sin(phi) * amp) >> 16);
          break;
        }
        case 1: {
          // Two draws per cell, direction first. The radius is e4 times the cosine of an angle in
          // the first quarter turn, which favours long vectors: about two thirds of the draws
          // exceed half of e4.
          const uint32_t u = RandomTempered(65536), v = RandomTempered(16384);
          const int64_t radius = Wrap((Cos(v) * e4) >> 16);
          dx = Wrap((Cos(u) * radius) >> 16);
          dy = Wrap((Sin(u) * radius) >> 16);
          break;
        }
        case 16: {
          int64_t amp = e4;
          // A positive e6 turns on the fade. When e6 < e7 the amplitude is full up to e6, falls
          // along a quarter cosine and is 0 past e7: with e6 = 100 and e7 = 200, rho = 150 gives
          // an angle of 8192 and about 0.71 of it. When e6 >= e7 it is cut sharply past e7.
          if (e6 > 0) {
            if (e6 < e7) {
              if (rho > e7)
                amp = 0;
              else if (rho > e6)
                amp = Wrap((Cos(Div((rho - e6) * 16384, e7 - e6)) * amp) >> 16);
            } else if (rho > e7) {
              amp = 0;
            }
          }
          // e5 is the wavelength and e3 the phase. With e5 = 20, rho = 30 leaves 10, which is
          // 32768 or half a turn, the trough when e3 is 0. A zero e5 leaves the phase alone, so
          // there are no rings.
          const int64_t wave = Wrap((Cos(Div(Mod(rho, e5) * 65536, e5) + e3) * amp) >> 16);
          // A negative e8 pushes each cell along its own radius; otherwise all cells move along
          // the fixed angle e8.
          const int64_t dir = e8 < 0 ? alpha : e8;
          dx = Wrap((Cos(dir) * wave) >> 16);
          dy = Wrap((Sin(dir) * wave) >> 16);
          break;
        }
        case 17:
        case 18: {
          // The twist is close to 0 at the origin and grows to e5 at radius e4. The cosine there
          // is of angle 0, so it joins the constant e5 outside without a step. e3 turns everything
          // alike.
          const int64_t twist = rho > e4 ? e5 : Wrap((Cos(Div((e4 - rho) * 16384, e4)) * e5) >> 16);
          const int64_t beta = alpha + twist + e3;
          // The grid holds displacements, so the cell's own position is taken off the rotated one.
          dx = Wrap((Cos(beta) * rho) >> 16) - static_cast<int64_t>(x);
          dy = Wrap((Sin(beta) * rho) >> 16) - static_cast<int64_t>(y);
          break;
        }
        case 19: {
          if (e4 < 1 || rho >= e4) break;  // (0, 0)
          int64_t beta, radius;
          if (e4 < e5) {
            // The turn is the full e3 at the origin and shrinks to nothing at radius e4, so the
            // edge meets the still area outside.
            beta = (alpha - Div((e4 - rho) * e3, e4)) & 0xffff;
            radius = rho;
          } else {
            const int64_t k = 2 * e5 - e4;
            // Magnifies the radius by e5 / k, and the turn below uses the magnified value. With e4
            // = 100 and e5 = 75, k is 50: rho = 20 gives s = 30 and a turn of 70 hundredths of e3.
            // When e4 equals e5 the radius is unchanged.
            const int64_t s = Div(std::min(rho, 2 * k) * e5, k);
            beta = (alpha - Div((e4 - s) * e3, e4)) & 0xffff;
            radius = std::min<int64_t>(s, 2048);
          }
          dx = Wrap((Cos(beta) * radius) >> 16) - static_cast<int64_t>(x);
          dy = Wrap((Sin(beta) * radius) >> 16) - static_cast<int64_t>(y);
          break;
        }
        case 20: {
          // rho = e4 maps to 32768, half a turn, so the push is 0 at the origin, strongest at e4 /
          // 2 and 0 again at e4. Farther out the sine changes sign and the push reverses.
          const int64_t m = Wrap((Sin(Div(rho << 15, e4)) * bump) >> 16);
          dx = Wrap((Cos(alpha) * m) >> 24);
          dy = Wrap((Sin(alpha) * m) >> 24);
          break;
        }
        default: break;
      }
      g.Put(c, r, dx, dy);
    }
  }
}

// ---- raster tables ----------------------------------------------------------

uint8_t* AllocRstEx(int32_t slot, int32_t lines) {
  if (slot < 0 || slot >= kTableSlotCount || !CountInRange("RstExAlloc", lines, 0, INT32_MAX)) return nullptr;
  return AllocTableSlot(slot, 6 * static_cast<uint64_t>(lines));
}

// Applies up to three operations, one per 16-bit column, column 0 taking the low byte of ops. For
// example 0xFF10 adds a ramp to column 0, clears column 1 and leaves column 2 alone. Ops 16 to 35
// and 49 add to what is stored, so effects pile up over calls until op 255 clears the column.
void FillRstEx(int32_t slot, uint32_t ops, int32_t first, int32_t last, const int32_t e[6]) {
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block) return;
  const int64_t lines = size / 6;
  // last is exclusive. Only the loop bounds are clipped to the table; ramps and phases still count
  // from the given first and last, so a range hanging over the edge keeps its shape.
  const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(last, lines);
  const int64_t span = static_cast<int64_t>(last) - first;
  const int64_t e1 = e[0], e2 = e[1], e3 = e[2], e4 = e[3], e5 = e[4];
  for (int k = 0; k < 3; ++k) {
    const uint32_t op = (ops >> (8 * k)) & 255;
    auto at = [&](int64_t l) { return block + 6 * l + 2 * k; };
    auto add = [&](int64_t l, int64_t v) { Store16(at(l), Wrap(Load16(at(l)) + v)); };
    // The wave phase of line l: e2 advanced by e3 per line from `first`.
    auto phase = [&](int64_t l) { return static_cast<int64_t>(static_cast<uint64_t>(e2 + (l - first) * e3) & 0xffff); };
    switch (op) {
      case 16:
        for (int64_t l = from; l < to; ++l) add(l, Div((l - first) * e2 + (last - l) * e1, span));
        break;
      case 32:
        for (int64_t l = from; l < to; ++l) add(l, phase(l) < 32768 ? e1 : -e1);
        break;
      case 33:
        for (int64_t l = from; l < to; ++l) {
          // A triangle wave running from -16384 to 16384: phase 8192 gives t = 8192, 32768 gives 0
          // and 49152 gives -16384. With e1 = 100 the first adds 50.
          const int64_t p = phase(l), t = p < 16384 ? p : p < 49152 ? 32768 - p : p - 65536;
          add(l, Div(t * e1, 16384));
        }
        break;
      case 34:
        for (int64_t l = from; l < to; ++l) add(l, Div(Sin(phase(l)) * e1, 65536));
        break;
      case 35:
        // For a positive e1 the bound covers both signs and zero: e1 = 3 draws 0 to 6 and adds -3
        // to 3.
        for (int64_t l = from; l < to; ++l) add(l, static_cast<int64_t>(RandomTempered(Bound(2 * e1 + 1))) - e1);
        break;
      case 48:
        for (int64_t l = from; l < to; ++l) {
          // The partner comes from the unclipped range, so it can fall outside the table; that
          // line then stays in place, though its draw has been used.
          const int64_t j = first + static_cast<int64_t>(RandomTempered(Bound(span)));
          if (j < 0 || j >= lines) continue;
          const int16_t a = Load16(at(l)), b = Load16(at(j));
          Store16(at(l), b);
          Store16(at(j), a);
        }
        break;
      case 49: {
        // Each bump costs its four draws and the lines it touches; a count
        // past the step budget would only pile more noise on the table.
        StepBudget budget{"RstExAuto bumps"};
        for (int64_t n = 0; n < e5 && budget.Take(4); ++n) {
          const int64_t m = first + static_cast<int64_t>(RandomTempered(Bound(span)));
          const int64_t g = e1 + static_cast<int64_t>(RandomTempered(Bound(e2 - e1)));
          const int64_t len = e3 + static_cast<int64_t>(RandomTempered(Bound(e4 - e3)));
          // Removing this draw would shift the generator and change the bumps that follow.
          RandomTempered(2);  // drawn and not used
          const int64_t h = len / 2;
          const int64_t lo = std::max(m - h, from), hi = std::min(m + h, to);
          // A bump whose lines exceed the remaining budget is dropped whole, and the loop ends.
          if (!budget.Take(std::max<int64_t>(hi - lo, 0))) break;
          // Each bump is a full sine cycle, up and then down. With len = 8, line m - 4 has angle
          // 0, m - 2 adds about g, m adds 0 and m + 2 takes about g away.
          for (int64_t i = lo; i < hi; ++i) add(i, Div(Sin(Div((i - m + h) << 16, len)) * g, 65536));
        }
        break;
      }
      case 50:
        // e1 is a factor with 16 fraction bits, so 32768 halves the column. Truncation is toward
        // zero: -3 becomes -1.
        for (int64_t l = from; l < to; ++l) Store16(at(l), Wrap(Div(Load16(at(l)) * e1, 65536)));
        break;
      case 255:
        for (int64_t l = from; l < to; ++l) Store16(at(l), 0);
        break;
      default: break;
    }
  }
}

// ---- axis maps ----------------------------------------------------------------

namespace {

constexpr uint32_t kAxisHeader = 20;

// Allocates an AxisMap with its header; null (slot unchanged) for sizes
// outside the header's int16 fields.
uint8_t* AllocAxisMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2) {
  if (slot < 0 || slot >= kTableSlotCount) return nullptr;
  if (!CountInRange("AxisMapCtrl", w, 1, 32767) || !CountInRange("AxisMapCtrl", h, 1, 32767) ||
      !CountInRange("AxisMapCtrl", l1, 0, 32767) || !CountInRange("AxisMapCtrl", l2, 0, 32767))
    return nullptr;
  // The block holds the header, w * h map entries and then two tables of l1 and l2 entries, 4
  // bytes each. With w = 4, h = 2 and l1 = 10 they start at bytes 20, 52 and 92.
  const uint64_t cells = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  uint8_t* block = AllocTableSlot(slot, kAxisHeader + 4 * (cells + l1 + l2));
  if (!block) return nullptr;
  Store16(block, w);
  Store16(block + 2, h);
  Store16(block + 4, l1);
  Store16(block + 6, l2);
  // Positions are byte offsets from the block start.
  const uint32_t map = kAxisHeader, first = map + 4 * static_cast<uint32_t>(cells), second = first + 4 * l1;
  Store32(block + 8, map);
  Store32(block + 12, first);
  // At the largest sizes accepted this offset is 4294836244, which still fits 32 bits; raising the
  // limits would break that.
  Store32(block + 16, second);
  return block;
}

// Fills each map entry (x, y) of a new AxisMap with fn(x, y, dx, dy).
template <typename Fn>
uint8_t* BuildMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2, Fn fn) {
  uint8_t* block = AllocAxisMap(slot, w, h, l1, l2);
  if (!block) return nullptr;
  uint8_t* p = block + kAxisHeader;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x, p += 4) {
      // The offsets passed to fn put the centre at (w / 2, h / 2): a width of 5 gives dx from -2
      // to 2, a width of 4 from -2 to 1. Only the map is filled here; the two tables are left to
      // FillAxisLookup.
      int64_t a = 0, b = 0;
      fn(x, y, x - w / 2, y - h / 2, &a, &b);
      Store16(p, Wrap(a));
      Store16(p + 2, Wrap(b));
    }
  }
  return block;
}

// The angle of (dx, dy) in 65536 units per turn, taken unsigned 16-bit.
int64_t Angle16(int32_t dx, int32_t dy) {
  // The mask brings negative angles into 0..65535: straight along negative dy, -16384 becomes
  // 49152.
  return SatTrunc(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 32768.0 / kPi) & 0xffff;
}
int64_t Radius(int32_t dx, int32_t dy) {
  return SatTrunc(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
}

}  // namespace

// Polar map: the first word is the distance from the centre, held to l1 - 1, and the second is the
// angle scaled to l2 steps. With l1 = 4 and l2 = 8, (3, 4) has distance 5 and stores 3, and (-1,
// 0) has angle 32768 and stores 4.
uint8_t* BuildAxisMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2) {
  return BuildMap(slot, w, h, l1, l2, [&](int32_t, int32_t, int32_t dx, int32_t dy, int64_t* a, int64_t* b) {
    *a = std::min<int64_t>(Radius(dx, dy), l1 - 1);
    *b = (Angle16(dx, dy) * l2) >> 16;
  });
}

// Reads x as a radius and y as an angle, with h rows to the turn, and converts them to a point
// around (l1 / 2, l2 / 2). Row 0 at x = 10 gives l1 / 2 + 10 and l2 / 2.
uint8_t* BuildRippleMap(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2) {
  return BuildMap(slot, w, h, l1, l2, [&](int32_t x, int32_t y, int32_t, int32_t, int64_t* a, int64_t* b) {
    const int64_t angle = Div(static_cast<int64_t>(y) << 16, h);
    *a = Wrap((Cos(angle) * x) >> 16) + l1 / 2;
    *b = Wrap((Sin(angle) * x) >> 16) + l2 / 2;
  });
}

// The first word is the angle scaled to l1 steps. The second falls as the distance grows: before
// the cap, l2 = 1000 gives 1000 at the centre and 80000000 / 160000 = 500 at distance 80.
uint8_t* BuildAxisMapScaled(int32_t slot, int32_t w, int32_t h, int32_t l1, int32_t l2) {
  return BuildMap(slot, w, h, l1, l2, [&](int32_t, int32_t, int32_t dx, int32_t dy, int64_t* a, int64_t* b) {
    *a = (Angle16(dx, dy) * l1) >> 16;
    *b = std::min<int64_t>(Div(80000 * static_cast<int64_t>(l2), Radius(dx, dy) * l2 + 80000), l1 - 1);
  });
}

// Fills one column of a table in a map built earlier. The low two bits of mode choose it: 0 and 1
// are the two words of the first table, 2 and 3 those of the second. Bits 4 and 5 choose the
// shape. So 0x112 writes a ramp to the first word of the second table.
void FillAxisLookup(int32_t slot, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (mode < 0x100 || mode > 0x133 || (mode & 0xC) != 0) return;
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block || size < kAxisHeader) return;
  const int t = mode & 3;
  const int64_t n = Load16(block + (t < 2 ? 4 : 6));
  const uint64_t start = Load32(block + (t < 2 ? 12 : 16));
  // The slot may hold another kind of table, so the count and offset just read are checked against
  // the block size, in 64 bits so that the sum cannot wrap.
  if (n <= 0 || start + 4 * static_cast<uint64_t>(n) > size) return;  // not an AxisMap's table
  uint8_t* table = block + start + 2 * (t & 1);
  for (int64_t i = 0; i < n; ++i) {
    int64_t v = 0;
    switch ((mode >> 4) & 3) {
      case 0: v = a; break;
      case 1:
        // Holds b before entry a and d after entry c, with a straight line between: a = 10, b = 0,
        // c = 20, d = 100 gives 50 at entry 15.
        v = i < a ? b : i > c ? d : Div((c - i) * b + (i - a) * d, static_cast<int64_t>(c) - a);
        break;
      // b is the number of cycles over the table, c the starting phase and a the amplitude.
      case 2: v = (Sin(Div((i << 16) * b, n) + c) * a) >> 16; break;
      default: {
        // The same sine with an amplitude falling in a straight line from a at entry 0 to 0 at
        // entry d: a = 100 and d = 50 leave 50 at entry 25.
        const int64_t fade = i < d ? Div((d - i) * a, d) : 0;
        v = (Sin(Div((i << 16) * b, n) + c) * fade) >> 16;
        break;
      }
    }
    Store16(table + 4 * i, Wrap(v));
  }
}

// ---- parameter maps -------------------------------------------------------------

uint8_t* BuildParamMap(int32_t slot, int32_t a, int32_t b, int32_t c, int32_t scale) {
  if (slot < 0 || slot >= kTableSlotCount) return nullptr;
  if (!CountInRange("PrmMapCtrl", a, 0, 8) || !CountInRange("PrmMapCtrl", b, 0, 8) ||
      !CountInRange("PrmMapCtrl", c, 0, 8))
    return nullptr;
  // The sizes are powers of two, with 8 bytes per entry; the limit of 8 on each exponent keeps the
  // block within 8 << 24 bytes.
  uint8_t* block = AllocTableSlot(slot, 8ull << (a + b + c));
  if (!block) return nullptr;
  const int64_t n = (1 << c) - 1, jn = (1 << b) - 1;
  const double two_pi = static_cast<double>(6.2831855f);
  for (int64_t i = 0; i < (1 << a); ++i) {
    for (int64_t j = 0; j < (1 << b); ++j) {
      // Dividing by the last index makes the first and last j point the same way: four steps give
      // 0, 120, 240 and 360 degrees. A single step uses 0 instead of dividing by zero.
      const double theta = jn != 0 ? static_cast<double>(j) * two_pi / static_cast<double>(jn) : 0.0;
      for (int64_t k = 0; k < (1 << c); ++k) {
        // k takes the lowest bits, then j, then i. With b = 2 and c = 3, i = 1, j = 2, k = 5 is
        // entry 32 + 16 + 5 = 53. Bytes 3 to 7 of the entry are written.
        uint8_t* p = block + 8 * ((i << (b + c)) | (j << c) | k);
        // Falls from 255 at k = 0 to 0 at the last k along a parabola: with n = 7, k = 3 gives
        // 10200 / 7 = 1457, then 208. When c is 0, n is 0 and the byte is 0.
        p[3] = static_cast<uint8_t>(Div(Div(255 * (n * n - k * k), n), n));
        const double ik = static_cast<double>(i * k);
        Store16(p + 4, scale != 0 ? SatTrunc(ik * std::cos(theta) / scale) : 0);
        Store16(p + 6, scale != 0 ? SatTrunc(ik * std::sin(theta) / scale) : 0);
      }
    }
  }
  return block;
}

// ---- keyword handlers -------------------------------------------------------------

namespace {

using Reader = OperandReader;

void PDiv16AllocHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), w = r.Int(0), h = r.Int(0);
  AllocPDiv16(slot, w, h);
}

void PDiv16GetHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), x = r.Int(0), y = r.Int(0), rdx = r.Int(-1), rdy = r.Int(-1);
  int16_t dx = 0, dy = 0;
  // The signs are tested before the casts, which would turn a negative coordinate into a huge one.
  // On failure the registers keep their values; a negative register number means that half is not
  // wanted.
  if (x < 0 || y < 0 || !ReadPDiv16Point(TableSlotAt(slot), static_cast<uint32_t>(x), static_cast<uint32_t>(y), &dx, &dy))
    return;
  if (rdx >= 0) RegSetInt(rdx, dx);
  if (rdy >= 0) RegSetInt(rdy, dy);
}

void PDiv16SetHandler(OperandCursor cur) {
  Reader r{cur};
  int32_t v[8];
  for (int32_t& x : v) x = r.Int(0);
  SetPDiv16Point(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

void PDiv16AutoHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), pattern = r.Int(0);
  int32_t e[12];
  for (int32_t& x : e) x = r.Int(0);
  FillPDiv16(slot, pattern, e);
}

void RstExAllocHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), lines = r.Int(0), realloc = r.Int(1);
  // With a zero third operand, a block already of the right size keeps its contents; any other
  // size is allocated anew.
  if (realloc == 0 && lines >= 0) {
    const TableSlotView v = TableSlotAt(slot);
    if (v.data && v.size == 6 * static_cast<uint64_t>(lines)) return;  // kept as it is
  }
  AllocRstEx(slot, lines);
}

void RstExGetHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), line = r.Int(0);
  int32_t regs[3];
  for (int32_t& x : regs) x = r.Int(-1);
  int16_t values[3];
  if (line < 0 || !ReadRstEx(TableSlotAt(slot), static_cast<uint32_t>(line), values)) return;
  for (int k = 0; k < 3; ++k)
    if (regs[k] >= 0) RegSetInt(regs[k], values[k]);
}

void RstExSetHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), line = r.Int(0);
  int32_t regs[3];
  for (int32_t& x : regs) x = r.Int(-1);
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block || line < 0 || static_cast<uint64_t>(line) >= size / 6) return;
  // The last three operands are register numbers, as in RstExGetHandler, and the values held in
  // those registers are stored.
  for (int k = 0; k < 3; ++k) Store16(block + 6 * static_cast<size_t>(line) + 2 * k, RegGetInt(regs[k]));
}

void RstExAutoHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t slot = r.Int(0), ops = r.Int(0), first = r.Int(0), last = r.Int(0);
  int32_t e[6];
  for (int32_t& x : e) x = r.Int(0);
  FillRstEx(slot, static_cast<uint32_t>(ops), first, last, e);
}

void AxisMapCtrlHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t mode = r.Int(0), slot = r.Int(0), a = r.Int(0), b = r.Int(0), c = r.Int(0), d = r.Int(0);
  switch (mode) {
    case 0: BuildAxisMap(slot, a, b, c, d); break;
    case 1: BuildRippleMap(slot, a, b, c, d); break;
    case 16: BuildAxisMapScaled(slot, a, b, c, d); break;
    // The builders take a to d as width, height and the two table lengths. Any other mode comes
    // here, where FillAxisLookup ignores values outside its own range.
    default: FillAxisLookup(slot, mode, a, b, c, d); break;
  }
}

void PrmMapCtrlHandler(OperandCursor cur) {
  Reader r{cur};
  const int32_t mode = r.Int(0), slot = r.Int(0), a = r.Int(0), b = r.Int(0), c = r.Int(0), scale = r.Int(0);
  if (mode == 0)
    BuildParamMap(slot, a, b, c, scale);
  else if (mode == 255)
    FreeTableSlot(slot);
}

}  // namespace

namespace tables {

void RegisterMapTableHandlers() {
  SetKeywordHandlerByName("PDiv16Alloc", PDiv16AllocHandler);
  SetKeywordHandlerByName("PDiv16Get", PDiv16GetHandler);
  SetKeywordHandlerByName("PDiv16Set", PDiv16SetHandler);
  SetKeywordHandlerByName("PDiv16Auto", PDiv16AutoHandler);
  SetKeywordHandlerByName("RstExAlloc", RstExAllocHandler);
  SetKeywordHandlerByName("RstExGet", RstExGetHandler);
  SetKeywordHandlerByName("RstExSet", RstExSetHandler);
  SetKeywordHandlerByName("RstExAuto", RstExAutoHandler);
  SetKeywordHandlerByName("AxisMapCtrl", AxisMapCtrlHandler);
  SetKeywordHandlerByName("PrmMapCtrl", PrmMapCtrlHandler);
}

}  // namespace tables

}  // namespace kv
