// Draw effect 23: the picture smeared along its rows by a first-order
// recursive filter, left to right and/or right to left, then drawn.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/blit_common.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv {

int32_t BlurLeadTable[2049] = {};

void FillBlurLeadTable() {
  if (BlurLeadTable[2048] != 0) return;
  const double twoThirds = std::log(2.0 / 3.0);
  BlurLeadTable[0] = 0;
  for (int k = 1; k < 2048; ++k) {
    // Steps after which k / 2048 has decayed to two thirds, halved.
    double steps = std::trunc(twoThirds / std::log(k / 2048.0));
    BlurLeadTable[k] = static_cast<int32_t>(steps) / 2;
  }
  BlurLeadTable[2048] = 999999;
}

namespace {

// One pass over a row of w pixels (4 channels each) with coefficient k and
// lead n; step +1 runs left to right, -1 right to left.
void FilterPass(const uint8_t* px, int w, int k, int n, int step, int32_t* out) {
  const int keep = 2048 - k;
  int e = step > 0 ? 0 : w - 1;
  int32_t s0 = px[4 * e] * 2048, s1 = px[4 * e + 1] * 2048, s2 = px[4 * e + 2] * 2048,
          s3 = px[4 * e + 3] * 2048;
  for (int i = 0; i < w; ++i, e += step) {
    int feed = step > 0 ? std::min(e + n, w - 1) : std::max(e - n, 0);
    const uint8_t* f = px + 4 * feed;
    s0 = ((k * s0) >> 11) + f[0] * keep;
    s1 = ((k * s1) >> 11) + f[1] * keep;
    s2 = ((k * s2) >> 11) + f[2] * keep;
    s3 = ((k * s3) >> 11) + f[3] * keep;
    int32_t* o = out + 4 * e;
    o[0] = s0;
    o[1] = s1;
    o[2] = s2;
    o[3] = s3;
  }
}

struct RowBuffers {
  int32_t* first = nullptr;
  int32_t* second = nullptr;
  ~RowBuffers() {
    std::free(first);
    std::free(second);
  }
};

}  // namespace

int RecursiveBlurEffect(int32_t targetSurface, const BlitRect* targetRect,
                        const BlitRect* targetClip, const int32_t* inverseFactors,
                        int32_t sourceSurface, const BlitRect* sourceRect,
                        const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                        int32_t zero1, int32_t zero2, int32_t* params, const int32_t* addedColour,
                        int32_t zero3, uint32_t) {
  const int32_t p2 = params ? params[1] : 0, p3 = params ? params[2] : 0;
  if (p2 < 1 && p3 < 1)
    return BlendBlit(targetSurface, targetRect, targetClip, inverseFactors, sourceSurface,
                     sourceRect, sourceClip, multipliers, p0, zero1, zero2, params, addedColour,
                     zero3, kNoColourKey);
  FillBlurLeadTable();
  BlitSurface src, dst;
  if (!LockPair(sourceSurface, targetSurface, &src, &dst)) return 0;
  if (!targetRect || !sourceRect) return 1;
  Rect64 s, t;
  if (!PlaceOneToOne(*targetRect, targetClip, *sourceRect, sourceClip, &s, &t)) return 1;
  if (!ClipToSurfaces(src, dst, &s, &t)) return 1;

  PixelRule rule = MakePixelRule(CurrentDrawObject, addedColour, kNoColourKey);
  rule.weight = WeightRule::Blur;
  const int w = static_cast<int>(t.r - t.l);
  RowBuffers buffers;
  buffers.first = static_cast<int32_t*>(std::calloc(static_cast<size_t>(w) * 4, 4));
  if (!buffers.first) return 0;
  buffers.second = static_cast<int32_t*>(std::calloc(static_cast<size_t>(w) * 4, 4));
  if (!buffers.second) return 0;

  const bool both = p2 >= 1 && p3 >= 1;
  const int k2 = std::min(p2, 2047), k3 = std::min(p3, 2047);
  const int lead2 = both ? std::min(BlurLeadTable[k2], w - 1) : 0;
  const int lead3 = both ? std::min(BlurLeadTable[k3], w - 1) : 0;
  const uint32_t opaqueAlpha = rule.opaque ? 0xff000000u : 0;
  RowKernel kernel = SelectRowKernel(ActiveSimdLevel(), rule);
  static thread_local std::vector<uint32_t> row;
  static thread_local std::vector<uint8_t> sourceRow;
  row.resize(static_cast<size_t>(w));
  sourceRow.resize(static_cast<size_t>(w) * 4);
  for (int64_t y = 0; y < t.b - t.t; ++y) {
    // The row is read whole before anything of it is drawn.
    std::memcpy(sourceRow.data(), PixelAt(src, s.l, s.t + y), static_cast<size_t>(w) * 4);
    const uint8_t* px = sourceRow.data();
    if (p2 >= 1) FilterPass(px, w, k2, lead2, 1, buffers.first);
    if (p3 >= 1) FilterPass(px, w, k3, lead3, -1, buffers.second);
    for (int e = 0; e < w; ++e) {
      const int32_t* a = buffers.first + 4 * e;
      const int32_t* b = buffers.second + 4 * e;
      uint32_t v[4];
      for (int ch = 0; ch < 4; ++ch)
        v[ch] = static_cast<uint32_t>(both ? (a[ch] + b[ch]) >> 12
                                           : (p2 >= 1 ? a[ch] : b[ch]) >> 11);
      uint32_t alpha = opaqueAlpha ? opaqueAlpha : v[3] << 24;
      row[static_cast<size_t>(e)] = v[0] | (v[1] << 8) | (v[2] << 16) | alpha;
    }
    kernel(rule, row.data(), PixelAt(dst, t.l, t.t + y), w);
  }
  return 1;
}

}  // namespace kv
