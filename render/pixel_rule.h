// The per-pixel rule shared by every blit routine, its plain reference
// form, and the row kernels (scalar, SSE2, AVX2) that apply it.
#pragma once
#include <cstdint>

#include "script/object_record.h"

namespace kv {

// Settings of one draw, fixed once per call.
struct PixelRule {
  bool useKey = false;
  uint32_t key = 0xffffff;
  bool tone = false;    // tone level below 255
  bool opaque = false;  // draw mode bit 1: object alpha is the weight
  int mode = 0;         // 0 plain, 1 blend, 2 add, 3 subtract (after the mode rules)
  int alpha = 255;      // 0-255
  int16_t mul[4] = {128, 128, 128, 128};  // tone multipliers, lanes b, g, r, a
  int16_t add[4] = {0, 0, 0, 0};          // added colour, lanes b, g, r, a
};

// Reads alpha, tone level, blend mode and draw mode from the object (null:
// the default draw record) and the added colour (null: zero).
PixelRule MakePixelRule(const ObjectRecord* object, const int32_t* addedColour,
                        uint32_t colourKey);

inline int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int ScaleLane(int x, int g) {
  if (g == 0) return 0;
  if (g == 255) return x;
  return (x * ((g + 1) >> 1)) >> 7;
}

// The rule for one pixel written plainly: the reference the fast kernels
// are checked against. Returns the new target pixel.
inline uint32_t ReferencePixel(const PixelRule& r, uint32_t s, uint32_t d) {
  if (r.useKey && s == r.key) return d;
  int sp[4];
  for (int k = 0; k < 4; ++k) {
    int x = static_cast<int>((s >> (8 * k)) & 255);
    if (r.tone) {
      int v = ((x * r.mul[k]) >> 7) + r.add[k];
      if (v > 32767) v = 32767;
      if (v < -32768) v = -32768;
      x = ClampByte(v);
    }
    sp[k] = x;
  }
  int f;
  if (r.opaque) {
    f = r.alpha;
  } else if (r.mode == 0) {
    f = sp[3];
  } else {
    int p = sp[3] * (r.alpha + 1) - 1;
    f = (p < 0 ? 0 : p) >> 8;
  }
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    int dl = static_cast<int>((d >> (8 * k)) & 255);
    int v;
    if (r.opaque && r.mode == 0) {
      v = sp[k];
    } else if (r.mode <= 1) {
      v = ScaleLane(sp[k], f) + ScaleLane(dl, 255 - f);
    } else if (r.mode == 2) {
      v = dl + ScaleLane(sp[k], f);
    } else {
      v = dl - ScaleLane(sp[k], f);
    }
    out |= static_cast<uint32_t>(ClampByte(v)) << (8 * k);
  }
  return out;
}

// Applies the rule to n pixels: dst[i] = rule(src[i], dst[i]).
using RowKernel = void (*)(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n);

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best level this processor runs (decided once).
SimdLevel DetectSimdLevel();
// The level the blit routines use: DetectSimdLevel() from start-up on.
SimdLevel ActiveSimdLevel();
void SetActiveSimdLevel(SimdLevel level);  // tests and benchmarks; clamped to Detect

// The kernel of one of the 32 loop variants at a level.
RowKernel SelectRowKernel(SimdLevel level, const PixelRule& r);

// Row fetches of the scaled blit: out[k] = row[cols[k]], and
// out[k] = last[-k] (a mirrored run).
using GatherFn = void (*)(const uint32_t* row, const int32_t* cols, uint32_t* out, int n);
using ReverseFn = void (*)(const uint32_t* last, uint32_t* out, int n);
// Plain loads: the gather instruction is no faster on the processors tried.
GatherFn SelectGather(SimdLevel level);
ReverseFn SelectReverse(SimdLevel level);
void GatherScalar(const uint32_t* row, const int32_t* cols, uint32_t* out, int n);
void ReverseScalar(const uint32_t* last, uint32_t* out, int n);
void ReverseSse2(const uint32_t* last, uint32_t* out, int n);
void ReverseAvx2(const uint32_t* last, uint32_t* out, int n);

RowKernel SelectScalarKernel(const PixelRule& r);
RowKernel SelectSse2Kernel(const PixelRule& r);
RowKernel SelectAvx2Kernel(const PixelRule& r);

}  // namespace kv
