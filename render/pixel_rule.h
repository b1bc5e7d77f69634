// The per-pixel rule shared by every blit routine, its plain reference
// form, and the row kernels (scalar, SSE2, AVX2) that apply it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/object_record.h"

namespace kv {

// How a kernel forms the weight and combines. Blend is BlendBlit's rule.
// Fill and Blur weigh f = (alpha(s') * (a + 1)) >> 8 without the -1 and
// combine mode 0 like mode 1 (Blur's source carries alpha 255 when drawn
// opaque, so that case stores s' whole). Mask takes its base value from a
// per-pixel mask value (kernels of type MaskRowKernel).
enum class WeightRule : uint8_t { Blend, Fill, Mask, Blur };

// Settings of one draw, fixed once per call.
struct PixelRule {
  WeightRule weight = WeightRule::Blend;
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

// The tone step alone on one source word (every weight rule shares it).
inline uint32_t ReferenceTone(const PixelRule& r, uint32_t s) {
  if (!r.tone) return s;
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    int x = static_cast<int>((s >> (8 * k)) & 255);
    int v = ((x * r.mul[k]) >> 7) + r.add[k];
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    out |= static_cast<uint32_t>(ClampByte(v)) << (8 * k);
  }
  return out;
}

// The combine step with weight f; modes 0 and 1 both blend.
inline uint32_t ReferenceCombine(int mode, uint32_t sp, uint32_t d, int f) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    int sl = static_cast<int>((sp >> (8 * k)) & 255);
    int dl = static_cast<int>((d >> (8 * k)) & 255);
    int v;
    if (mode <= 1) {
      v = ScaleLane(sl, f) + ScaleLane(dl, 255 - f);
    } else if (mode == 2) {
      v = dl + ScaleLane(sl, f);
    } else {
      v = dl - ScaleLane(sl, f);
    }
    out |= static_cast<uint32_t>(ClampByte(v)) << (8 * k);
  }
  return out;
}

// Colour fill: colour c (toned when the rule has tone) over d with
// f = (alpha(c') * (a + 1)) >> 8; no key, no opaque flag.
inline uint32_t ReferenceFillPixel(const PixelRule& r, uint32_t c, uint32_t d) {
  uint32_t cp = ReferenceTone(r, c);
  int f = (static_cast<int>(cp >> 24) * (r.alpha + 1)) >> 8;
  return ReferenceCombine(r.mode, cp, d, f);
}

// Recursive blur: s holds the blurred lanes with alpha A (255 for opaque
// drawing); the same weight as the fill, no key test.
inline uint32_t ReferenceBlurPixel(const PixelRule& r, uint32_t s, uint32_t d) {
  uint32_t sp = ReferenceTone(r, s);
  int f = (static_cast<int>(sp >> 24) * (r.alpha + 1)) >> 8;
  return ReferenceCombine(r.mode, sp, d, f);
}

// Mask blend with mask value m (0-255): key test, tone step, base value b
// (m opaque, else max(alpha(s') * m - 1, 0) >> 8), f = max(b * (a + 1) - 1,
// 0) >> 8, mode 0 combining like mode 1.
inline uint32_t ReferenceMaskPixel(const PixelRule& r, uint32_t s, uint32_t d, int m) {
  if (r.useKey && s == r.key) return d;
  uint32_t sp = ReferenceTone(r, s);
  int b;
  if (r.opaque) {
    b = m;
  } else {
    int p = static_cast<int>(sp >> 24) * m - 1;
    b = (p < 0 ? 0 : p) >> 8;
  }
  int q = b * (r.alpha + 1) - 1;
  int f = (q < 0 ? 0 : q) >> 8;
  return ReferenceCombine(r.mode, sp, d, f);
}

// Weights of the mask value: the low 16 bits of p1-p4, signed.
// saturating holds SaturatingBytes of the four, made once a draw
// (MakeMaskWeights) rather than once a row; its default passes no byte.
struct MaskWeights {
  int16_t blue = 0, green = 0, red = 0, offset = 0;
  uint32_t saturating = 0xffffffffu;
};
MaskWeights MakeMaskWeights(const int32_t* params);

inline int16_t SaturateI16(int v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
// m of one mask pixel: 16-bit wrapped products, summed in order with
// saturation, clamped to 0-255.
inline int ReferenceMaskValue(const MaskWeights& w, uint32_t maskPixel) {
  auto product = [](uint32_t byte, int16_t weight) {
    return static_cast<int16_t>(static_cast<uint16_t>(byte * static_cast<uint32_t>(
                                                                  static_cast<uint16_t>(weight))));
  };
  int16_t pb = product(maskPixel & 255, w.blue);
  int16_t pg = product((maskPixel >> 8) & 255, w.green);
  int16_t pr = product((maskPixel >> 16) & 255, w.red);
  int16_t sum = SaturateI16(pb + pg);
  sum = SaturateI16(sum + pr);
  sum = SaturateI16(sum + w.offset);
  return ClampByte(sum);
}
// Weights so small that no product wraps and no partial sum saturates:
// the mask value is then the plain sum, clamped, which pmaddwd gives.
inline bool MaskSumsExact(const MaskWeights& w) {
  auto mag = [](int16_t v) { return v < 0 ? -int32_t{v} : int32_t{v}; };
  return 255 * (mag(w.blue) + mag(w.green) + mag(w.red)) + mag(w.offset) <= 32767;
}

// A byte per channel of a mask pixel (blue lowest): where a channel's byte
// passes its own, that channel alone makes the mask value at least 254,
// whatever the others hold (255: never). Weights summed plainly only.
uint32_t SaturatingBytes(const MaskWeights& w);

// Applies the rule to n pixels: dst[i] = rule(src[i], dst[i]).
using RowKernel = void (*)(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n);

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best level this processor runs (decided once).
SimdLevel DetectSimdLevel();
// The level the blit routines use: DetectSimdLevel() from start-up on.
SimdLevel ActiveSimdLevel();
void SetActiveSimdLevel(SimdLevel level);  // tests and benchmarks; clamped to Detect

// The kernel of one of the loop variants of the rule's weight rule (Blend,
// Fill or Blur) at a level.
RowKernel SelectRowKernel(SimdLevel level, const PixelRule& r);

// The rule over a block of h rows of w pixels, rows pitch bytes apart:
// the same pixels as the level's row kernel on every row, with the row
// set-up paid once a block. Null where the level has none for the rule
// and width (small pictures under the plain blend have one at SSE2).
using BlockKernel = void (*)(const PixelRule& r, const uint8_t* src, std::ptrdiff_t srcPitch,
                             uint8_t* dst, std::ptrdiff_t dstPitch, int w, int h);
BlockKernel SelectBlockKernel(SimdLevel level, const PixelRule& r, int w);
BlockKernel SelectSse2BlockKernel(const PixelRule& r, int w);

// The fill's rule with one colour for every pixel: dst[i] =
// ReferenceFillPixel(r, colour, dst[i]), the colour already toned (the rule
// then has no tone).
using FillKernel = void (*)(const PixelRule& r, uint32_t colour, uint32_t* dst, int n);
FillKernel SelectFillKernel(SimdLevel level);
void FillScalar(const PixelRule& r, uint32_t colour, uint32_t* dst, int n);
void FillSse2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n);
void FillAvx2(const PixelRule& r, uint32_t colour, uint32_t* dst, int n);

// One pass of the recursive blur over `count` rows of w pixels: state =
// s[first] * 2048, then state = ((k * state) >> 11) + s[feed] * (2048 - k)
// for every pixel in the pass's direction (step +1 left to right, -1 right
// to left), the feed `lead` pixels ahead and held at the row's end;
// out[r][4 * e + c] = the state of channel c after pixel e.
void BlurPassScalar(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                    int32_t* const* out);
// The blurred row from the passes' states: each channel (a + b) >> 12 (both
// passes) or a >> 11 (b null: one pass), packed to bytes, alpha or-ed with
// alphaOr (0xff000000 for opaque drawing).
void BlurCombineScalar(const int32_t* a, const int32_t* b, uint32_t alphaOr, uint32_t* out,
                       int w);
// The passes of one blur: left to right with (kRight, leadRight) when
// right, right to left with (kLeft, leadLeft) when left (at least one).
struct BlurPasses {
  bool right = false, left = false;
  int kRight = 0, leadRight = 0, kLeft = 0, leadLeft = 0;
};
// Rows a BlurRowsFn takes at once, and the words of scratch memory it needs
// for rows of w pixels.
constexpr int kBlurRows = 16;
inline std::size_t BlurScratchWords(int w) {
  return static_cast<std::size_t>(w) * kBlurRows * 5;
}
// The blurred pixels of `count` rows (1 to kBlurRows) of w pixels: out[r] =
// BlurCombine of the passes' states of row r. alphaOr is 0 or 0xff000000
// (then the blurred alpha is not looked at). scratch holds
// BlurScratchWords(w) words.
using BlurRowsFn = void (*)(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                            uint32_t alphaOr, int32_t* scratch, uint32_t* const* out);
BlurRowsFn SelectBlurRows(SimdLevel level);
void BlurRowsScalar(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                    uint32_t alphaOr, int32_t* scratch, uint32_t* const* out);
void BlurRowsSse2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                  uint32_t alphaOr, int32_t* scratch, uint32_t* const* out);
void BlurRowsAvx2(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                  uint32_t alphaOr, int32_t* scratch, uint32_t* const* out);
// The blurred rows of a BlurRowsFn (alphaOr 0xff000000) drawn onto the
// target rows dst[r] by r's row kernel as they are turned back, with no
// blurred copy between: the same pixels as the blurred rows and then
// SelectRowKernel(level, r). For rules that weigh every pixel alike
// (opaque, no key, no tone); null where the level has none for r.
using BlurOntoFn = void (*)(const PixelRule& r, const uint8_t* const* rows, int count, int w,
                            const BlurPasses& p, int32_t* scratch, uint32_t* const* dst);
BlurOntoFn SelectBlurOnto(SimdLevel level, const PixelRule& r);
BlurOntoFn SelectSse2BlurOnto(const PixelRule& r);

// Mask weight rule: dst[i] = rule(src[i], dst[i], m[i]).
using MaskRowKernel = void (*)(const PixelRule& r, const uint32_t* src, uint32_t* dst,
                               const uint8_t* m, int n);
MaskRowKernel SelectMaskRowKernel(SimdLevel level, const PixelRule& r);
MaskRowKernel SelectScalarMaskKernel(const PixelRule& r);
MaskRowKernel SelectSse2MaskKernel(const PixelRule& r);
MaskRowKernel SelectAvx2MaskKernel(const PixelRule& r);

// Mask blend read straight from the mask picture: dst[i] = rule(src[i],
// dst[i], mask value of mask[i]), each block's values made in registers and
// tested whole (all keeping the target, all saturated) before any blending.
// Only opaque rules without key or tone under plainly summed weights
// (MaskSumsExact) have one; the selector gives null for the rest, which
// take mask values, then MaskRowKernel.
using MaskPictureKernel = void (*)(const PixelRule& r, const MaskWeights& w,
                                   const uint32_t* src, uint32_t* dst, const uint32_t* mask,
                                   int n);
MaskPictureKernel SelectMaskPictureKernel(SimdLevel level, const PixelRule& r,
                                          const MaskWeights& w);
MaskPictureKernel SelectSse2MaskPictureKernel(const PixelRule& r);
MaskPictureKernel SelectAvx2MaskPictureKernel(const PixelRule& r);

// Effect 34's choice: dst[i] = drawn[i] where low <= m[i] < high or m[i] >=
// always, else dst[i] stays.
using MaskSelectFn = void (*)(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                              const uint32_t* drawn, uint32_t* dst, int n);
MaskSelectFn SelectMaskSelect(SimdLevel level);
void MaskSelectScalar(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                      const uint32_t* drawn, uint32_t* dst, int n);
void MaskSelectSse2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                    const uint32_t* drawn, uint32_t* dst, int n);
void MaskSelectAvx2(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                    const uint32_t* drawn, uint32_t* dst, int n);

// out[i] = mask value of mask[i].
using MaskValueFn = void (*)(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n);
MaskValueFn SelectMaskValue(SimdLevel level);
void MaskValueScalar(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n);
void MaskValueSse2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n);
void MaskValueAvx2(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n);

// Entry index of a displacement map word: per channel (blue lowest)
// clamp(byte + offset, 0, 255) >> (8 - bits), the fields packed blue first.
// The offsets are the low 16 bits of p5-p7, signed; bits 0-8.
struct MapIndexRule {
  int16_t offset[3] = {0, 0, 0};
  int bits[3] = {0, 0, 0};
};
inline uint32_t ReferenceMapIndex(const MapIndexRule& r, uint32_t word) {
  uint32_t k = 0;
  for (int c = 2; c >= 0; --c) {
    const int v = ClampByte(static_cast<int>((word >> (8 * c)) & 255) + r.offset[c]);
    k = (k << r.bits[c]) | static_cast<uint32_t>(v >> (8 - r.bits[c]));
  }
  return k;
}
// The index as byte lanes: clamp(byte + offset) is (byte +sat up) -sat
// down, and channel c's field is ((word & field[c]) >> shift[c]).
struct MapIndexLanes {
  uint32_t up = 0, down = 0;
  uint32_t field[3] = {0, 0, 0};
  int shift[3] = {0, 0, 0};
};
MapIndexLanes MakeMapIndexLanes(const MapIndexRule& r);
using MapIndexFn = void (*)(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n);
MapIndexFn SelectMapIndex(SimdLevel level);
void MapIndexScalar(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n);
void MapIndexSse2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n);
void MapIndexAvx2(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n);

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
