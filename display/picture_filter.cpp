// Picture filters: per-channel tone curves and the summed-area blurs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/picture_lock.h"

namespace kv {

namespace {

// Recolours surfaces through tone curves and blurs them with summed-area tables.
// ColorFilterSurface bakes ToneCurve and Mix into byte tables, applies them per pixel, and appends
// a recipe entry when source and target are the same surface. Blurring takes two calls of
// BlurSurface: mode 1 writes the sums of picture b into surface a, then mode 2 or 3 takes that
// table as b and overwrites picture a with box averages. The reciprocal table is shared by all
// blurs and is built on the first call with an accepted mode.
int64_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }  // truncates toward zero

// Keeps the low byte of each value, the first one lowest: 255, 0, 255, 255 packs to 0xffff00ff.
uint32_t PackCurve(const int32_t* c) {
  return (static_cast<uint32_t>(c[0]) & 0xff) | (static_cast<uint32_t>(c[1]) & 0xff) << 8 |
         (static_cast<uint32_t>(c[2]) & 0xff) << 16 | (static_cast<uint32_t>(c[3]) & 0xff) << 24;
}

// Strength 0 keeps v and 255 gives the curve value; strength 128 with v 100 and curve 200 gives
// 38300 / 255 = 150. Results outside a byte wrap instead of being clamped.
uint8_t Mix(int32_t strength, int32_t v, int32_t curve) {
  int64_t m = ((255 - static_cast<int64_t>(strength)) * v + static_cast<int64_t>(strength) * curve) / 255;
  return static_cast<uint8_t>(m & 0xff);
}

// ---- reciprocal table: R[n][k] = 2^24 / (n * k) ----

constexpr int kRecipSize = 1023;
// Entry (n, k) sits at n * kRecipSize + k; empty means not built yet.
std::vector<int32_t> g_recip;

void PrepareReciprocals() {
  if (!g_recip.empty()) return;
  g_recip.assign(static_cast<size_t>(kRecipSize) * kRecipSize, 0);
  for (int n = 1; n < kRecipSize; ++n)
    for (int k = 1; k < kRecipSize; ++k)
      g_recip[static_cast<size_t>(n) * kRecipSize + k] = 16777216 / (n * k);
}

// PrepareReciprocals must have run, as the lookup indexes g_recip directly. An empty box gets 0
// and so averages to 0.
uint32_t Reciprocal(int64_t n, int64_t k) {
  if (n <= 0 || k <= 0) return 0;
  if (n < kRecipSize && k < kRecipSize) return static_cast<uint32_t>(g_recip[n * kRecipSize + k]);
  return static_cast<uint32_t>(16777216 / (n * k));  // boxes wider than the table
}

// A summed-area table laid out in a 32-bit surface: cell (row, col) is
// 4 words at row * pitch + col * 16.
struct SumTable {
  // Only a reference, so the lock must outlive the table.
  const PictureLock& lock;
  uint32_t Get(int64_t row, int64_t col, int c) const {
    uint32_t v;
    std::memcpy(&v, lock.at(0, static_cast<int32_t>(row)) + col * 16 + c * 4, 4);
    return v;
  }
  void Set(int64_t row, int64_t col, int c, uint32_t v) const {
    std::memcpy(lock.at(0, static_cast<int32_t>(row)) + col * 16 + c * 4, &v, 4);
  }
};

// One extra row and column hold the zero border, and a cell takes four 32-bit pixels: a 640 x 480
// picture needs a table of 2564 x 481. ok() comes first because the other accessors dereference
// the record.
bool TableFits(const PictureLock& table, int32_t w, int32_t h) {
  return table.ok() && table.bpp() == 4 &&
         static_cast<int64_t>(table.width()) >= 4 * static_cast<int64_t>(w) + 4 &&
         static_cast<int64_t>(table.height()) >= static_cast<int64_t>(h) + 1;
}

int BuildTable(const PictureLock& table, const PictureLock& src) {
  const int32_t w = src.width(), h = src.height();
  if (!TableFits(table, w, h)) return 0;
  SumTable t{table};
  // The zero border lets the recurrence below run without special cases at the top and left edges.
  for (int64_t col = 0; col <= w; ++col)
    for (int c = 0; c < 4; ++c) t.Set(0, col, c, 0);
  for (int64_t row = 0; row <= h; ++row)
    for (int c = 0; c < 4; ++c) t.Set(row, 0, c, 0);
  const int channels = std::min(src.bpp(), 4);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = src.at(x, y);
      for (int c = 0; c < 4; ++c) {
        uint32_t byte = c < channels ? p[c] : 0;
        // Left plus above counts the upper-left area twice, so it is taken off once. For bytes 1 2
        // over 3 4, the last cell is 4 - 1 + 3 + 4 = 10.
        t.Set(y + 1, x + 1, c, t.Get(y + 1, x, c) - t.Get(y, x, c) + t.Get(y, x + 1, c) + byte);
      }
    }
  }
  return 1;
}

void BoxAverage(const SumTable& t, const PictureLock& dst, int32_t x, int32_t y, int64_t rx,
                int64_t ry) {
  const int64_t w = dst.width(), h = dst.height();
  // Half-open bounds cut to the picture, so only pixels inside it count: at x 0 with radius 2 the
  // box is columns 0 to 2 and the divisor uses 3.
  const int64_t left = std::max<int64_t>(0, x - rx), right = std::min<int64_t>(w, x + rx + 1);
  const int64_t top = std::max<int64_t>(0, y - ry), bottom = std::min<int64_t>(h, y + ry + 1);
  const uint32_t recip = Reciprocal(bottom - top, right - left);
  uint8_t* d = dst.at(x, y);
  const int channels = std::min(dst.bpp(), 4);
  for (int c = 0; c < channels; ++c) {
    // The sums may wrap in a large picture; unsigned subtraction still gives the right box sum
    // while that itself fits 32 bits.
    uint32_t sum = t.Get(bottom, right, c) - t.Get(bottom, left, c) - t.Get(top, right, c) +
                   t.Get(top, left, c);
    // The product stays within 255 * 2^24, so it cannot overflow. The reciprocal is rounded down,
    // so a 3 x 3 box of 255s gives 254.
    d[c] = static_cast<uint8_t>((sum * recip) >> 24);
  }
}

bool SameSurface(int32_t a, int32_t b) { return ResolveSurfaceAlias(a) == ResolveSurfaceAlias(b); }

}  // namespace

// Two straight lines: from a at 0 to b at p, then on to c at 255. With 128, 0, 105, 255, an input
// of 64 gives 105 * 64 / 128 = 52. With p below 1 only the second line is used.
int32_t ToneCurve(const int32_t curve[4], int32_t v) {
  const int64_t p = curve[0], a = curve[1], b = curve[2], c = curve[3];
  if (p < 1 || v > p) return static_cast<int32_t>(b + Div((c - b) * (v - p), 255 - p));
  return static_cast<int32_t>(a + Div((b - a) * v, p));
}

int ColorFilterSurface(int32_t target, int32_t source, int32_t strength, int32_t mode,
                       const int32_t parameters[12]) {
  if (!parameters) return 0;
  {
    // The enclosing block releases the locks before the recipe entry is appended.
    PictureLock dst(target);
    if (!dst.record) return 0;
    // Same surface: one lock serves both.
    PictureLock src(SameSurface(target, source) ? -1 : source);
    // In the shared case src was opened with -1 and has no record, so s has to be dst.
    const PictureLock& s = SameSurface(target, source) ? dst : src;
    if (!s.record) return 0;
    // Both need the three colour bytes in every pixel.
    if (dst.ok() && s.ok() && dst.bpp() >= 3 && s.bpp() >= 3 && (mode == 0 || mode == 1)) {
      const int32_t w = std::min(dst.width(), s.width()), h = std::min(dst.height(), s.height());
      // Every input is a byte, so each curve is worked out once per value
      // rather than once per pixel.
      uint8_t mixed[3][256];
      for (int c = 0; c < 3; ++c)
        for (int32_t v = 0; v < 256; ++v)
          mixed[c][v] = Mix(strength, v, ToneCurve(parameters + 4 * c, v));
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* sp = s.at(x, y);
          uint8_t* dp = dst.at(x, y);
          // Copied out first, because sp and dp are the same pixel when filtering in place.
          const int32_t bgr[3] = {sp[0], sp[1], sp[2]};
          if (mode == 0) {
            for (int c = 0; c < 3; ++c) dp[c] = mixed[c][bgr[c]];
          } else {
            const int32_t v = (bgr[0] + bgr[1] + bgr[2]) / 3;
            // Here the first curve goes to byte 2, whereas mode 0 applies it to byte 0. A fourth
            // byte is left alone in both modes.
            dp[2] = mixed[0][v];
            dp[1] = mixed[1][v];
            dp[0] = mixed[2][v];
          }
        }
      }
    }
  }
  if (SameSurface(target, source)) {
    RecipeEntry e{{0, 0, static_cast<uint32_t>(mode) * 256 + static_cast<uint32_t>(strength),
                   PackCurve(parameters), PackCurve(parameters + 4), PackCurve(parameters + 8)}};
    AppendRecipeEntry(ResolveSurfaceAlias(target), 0xffffffffu, e, true);
  }
  return 1;
}

// Gives r0 around the focus, r1 far from it, and linear ramps between. With fp = 100, 0, 8, 10,
// 20, 10, 20, depths 90 to 109 give 0, depth 80 gives 8 * 10 / 20 = 4, and depths below 70 or from
// 130 up give 8.
int32_t DepthBlurRadius(int32_t depth, const int32_t fp[7]) {
  const int64_t d = depth, f = fp[0], r0 = fp[1], r1 = fp[2], n = fp[3], nr = fp[4], rf = fp[5],
                rr = fp[6];
  int64_t r;
  if (d < f - n - nr || d >= f + rf + rr)
    r = r1;
  else if (d >= f - n - nr && d < f - n)
    r = r0 + Div((r1 - r0) * ((f - n) - d), nr);
  else if (d >= f - n && d < f + rf)
    r = r0;
  else if (d >= f + rf && d < f + rf + rr)
    r = r0 + Div((d - f - rf) * (r1 - r0), rr);
  else
    r = r1;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int BlurSurface(int32_t mode, int32_t a, int32_t b, const int32_t* parameters) {
  if (mode == 0 || mode == 255) {
    PrepareReciprocals();
    return 1;
  }
  if (mode < 1 || mode > 3) return 0;
  PrepareReciprocals();
  // One surface is written while the other is read, so they must differ after aliases are
  // resolved.
  if (SameSurface(a, b)) return 0;
  PictureLock la(a), lb(b);
  if (!la.ok() || !lb.ok()) return 0;
  if (mode == 1) return BuildTable(la, lb);
  if (!parameters) return 0;
  if (!TableFits(lb, la.width(), la.height())) return 0;
  SumTable t{lb};
  if (mode == 2) {
    // A negative radius would make an empty box; it blurs nothing.
    const int64_t rx = std::max(0, parameters[0]), ry = std::max(0, parameters[1]);
    for (int32_t y = 0; y < la.height(); ++y)
      for (int32_t x = 0; x < la.width(); ++x) BoxAverage(t, la, x, y, rx, ry);
    return 1;
  }
  const int32_t map = parameters[0];
  // Picture a is overwritten as the loop runs, which would change depths not yet read.
  if (SameSurface(a, map)) return 0;
  PictureLock lm(map);
  if (!lm.ok()) return 0;
  const int64_t mx = parameters[1], my = parameters[2];
  // Depths are map bytes: one radius per possible depth.
  int64_t radii[256];
  for (int32_t d = 0; d < 256; ++d) radii[d] = std::max(0, DepthBlurRadius(d, parameters + 3));
  for (int32_t y = 0; y < la.height(); ++y) {
    for (int32_t x = 0; x < la.width(); ++x) {
      // Positions off the map read as depth 0.
      const int64_t px = mx + x, py = my + y;
      int32_t depth = 0;
      if (px >= 0 && px < lm.width() && py >= 0 && py < lm.height())
        depth = lm.at(static_cast<int32_t>(px), static_cast<int32_t>(py))[0];
      // The averages come from the table alone, so pixels already blurred never feed later ones.
      BoxAverage(t, la, x, y, radii[depth], radii[depth]);
    }
  }
  return 1;
}

}  // namespace kv
