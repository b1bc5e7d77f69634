/*
 * Turns a draw record into a PixelRule and picks the row functions that carry that rule out at a
 * given processor level. Scalar loops apply the Reference functions pixel by pixel, and the
 * selectors return one of these, a SIMD counterpart or null. The processor is probed once and the
 * result kept in shared globals. Most selectors lower a request above the detected level before
 * choosing. The selectors take their level as an argument and don't read the active level, which
 * is only stored here and handed back.
 */
#include "render/pixel_rule.h"

#include <algorithm>

#include "render/render.h"

namespace kv {

// A null object draws with DefaultDrawRecord. The added colour is read only when the tone level is
// below 255; at 255 addedColour has no effect, even if given.
PixelRule MakePixelRule(const ObjectRecord* object, const int32_t* addedColour,
                        uint32_t colourKey) {
  const ObjectRecord& o = object ? *object : DefaultDrawRecord;
  PixelRule r;
  r.useKey = colourKey != kNoColourKey;
  r.key = colourKey;
  int a = ClampByte(o.Alpha);
  int t = ClampByte(o.ToneLevel);
  int mode = o.BlendMode;
  // Mode 1 at full alpha folds into mode 0. This must precede the next test, which forces alpha to
  // 255 for all modes but 1, 2 and 3.
  if (mode == 1 && a == 255) mode = 0;
  if (mode != 1 && mode != 2 && mode != 3) {
    mode = 0;
    a = 255;
  }
  r.mode = mode;
  r.alpha = a;
  r.opaque = (o.DrawMode & 2) != 0;
  r.tone = t < 255;
  if (r.tone) {
    // With t between 0 and 254 this gives 0 to 127, so 200 becomes 100. The fourth lane takes 128
    // whatever the tone.
    int16_t m = static_cast<int16_t>((t + 1) >> 1);
    r.mul[0] = r.mul[1] = r.mul[2] = m;
    r.mul[3] = 128;
    // Each added-colour lane is the low 16 bits of its word, signed, and
    // enters clamped to a byte, so every kernel sees the same small values.
    for (int k = 0; k < 4; ++k) {
      // Going through 16 bits drops the upper half of the word: 0x10005 enters as 5, while 0xffff
      // becomes -1 and is then clamped to 0.
      int lane = addedColour ? static_cast<int16_t>(static_cast<uint16_t>(addedColour[k])) : 0;
      r.add[k] = static_cast<int16_t>(ClampByte(lane));
    }
  }
  return r;
}

namespace {

void ScalarRow(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = ReferencePixel(r, src[i], dst[i]);
}

void ScalarFillRow(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = ReferenceFillPixel(r, src[i], dst[i]);
}

void ScalarBlurRow(const PixelRule& r, const uint32_t* src, uint32_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = ReferenceBlurPixel(r, src[i], dst[i]);
}

void ScalarMaskRow(const PixelRule& r, const uint32_t* src, uint32_t* dst, const uint8_t* m,
                   int n) {
  for (int i = 0; i < n; ++i) dst[i] = ReferenceMaskPixel(r, src[i], dst[i], m[i]);
}

SimdLevel DetectOnce() {
#if defined(__x86_64__) || defined(__i386__)
  // Needed before the checks below because this can run during static initialisation, ahead of the
  // runtime's own setup.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
  if (__builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
#endif
  return SimdLevel::Scalar;
}

// Chosen once when the program starts; scalar until then, which gives the
// same pixels.
SimdLevel g_detected = SimdLevel::Scalar;
SimdLevel g_active = SimdLevel::Scalar;
// Constant-initialised to false, so a static initialiser in another file can call DetectSimdLevel
// before g_levelInit is built and still get a real probe.
bool g_detectedOnce = false;

struct LevelInit {
  LevelInit() {
    g_detected = DetectOnce();
    g_detectedOnce = true;
    g_active = g_detected;
  }
} g_levelInit;

}  // namespace

// MakePixelRule doesn't set weight, so the fill and blur rows are reached only if the rule's
// weight is set elsewhere.
RowKernel SelectScalarKernel(const PixelRule& r) {
  switch (r.weight) {
    case WeightRule::Fill: return ScalarFillRow;
    case WeightRule::Blur: return ScalarBlurRow;
    default: return ScalarRow;
  }
}

MaskRowKernel SelectScalarMaskKernel(const PixelRule&) { return ScalarMaskRow; }

MaskWeights MakeMaskWeights(const int32_t* params) {
  MaskWeights w;
  if (!params) return w;
  auto low16 = [](int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
  w.blue = low16(params[0]);
  w.green = low16(params[1]);
  w.red = low16(params[2]);
  w.offset = low16(params[3]);
  // Comes last because it reads the four fields set above. With null params the function returns
  // earlier, leaving the defaults.
  w.saturating = SaturatingBytes(w);
  return w;
}

// For each colour channel, finds the byte above which that channel alone brings the weighted sum
// to at least 254, whatever the others hold. With weights 2, -1, 0 and offset 0, blue needs 254 +
// 255 = 509, first reached at 255, so its byte is 254. A channel that can't do this, or whose
// weight isn't positive, gets 255, which no byte exceeds.
uint32_t SaturatingBytes(const MaskWeights& w) {
  const int weight[3] = {w.blue, w.green, w.red};
  uint32_t bytes = 0xff000000u;  // alpha weighs nothing
  for (int c = 0; c < 3; ++c) {
    int byte = 255;
    if (weight[c] > 0) {
      // The least the others can add is their negative weights at 255.
      int need = 254 - w.offset;
      for (int k = 0; k < 3; ++k)
        if (k != c && weight[k] < 0) need -= weight[k] * 255;
      // x * weight >= need from x = ceil(need / weight) on; the byte is one below.
      const int least = need <= 0 ? 0 : (need + weight[c] - 1) / weight[c];
      byte = least <= 0 ? 0 : std::min(least - 1, 255);
    }
    bytes |= static_cast<uint32_t>(byte) << (8 * c);
  }
  return bytes;
}

void MaskValueScalar(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(ReferenceMaskValue(w, mask[i]));
}

namespace {

// The function of the best level up to `level` that this processor runs.
template <class Fn>
Fn ByLevel(SimdLevel level, Fn scalar, Fn sse2, Fn avx2) {
#if defined(__x86_64__) || defined(__i386__)
  // The comparison relies on SimdLevel's values rising from Scalar through Sse2 to Avx2.
  if (static_cast<int>(level) > static_cast<int>(DetectSimdLevel())) level = DetectSimdLevel();
  if (level == SimdLevel::Avx2) return avx2;
  if (level == SimdLevel::Sse2) return sse2;
#endif
  (void)level;
  (void)sse2;
  (void)avx2;
  return scalar;
}

}  // namespace

void FillScalar(const PixelRule& r, uint32_t colour, uint32_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = ReferenceFillPixel(r, colour, dst[i]);
}

FillKernel SelectFillKernel(SimdLevel level) {
  return ByLevel<FillKernel>(level, FillScalar, FillSse2, FillAvx2);
}

// A running average along each row, one per channel, held with 11 fraction bits. For k from 0 to
// 2048 the state stays within 255 * 2048 and k * s fits in 32 bits. Starting from the edge pixel
// keeps a flat row exactly flat. With k = 1024, a state of 0 fed 100 twice reads as 50, then 75.
// The width must be at least 1, since the edge pixel is read before the loop.
void BlurPassScalar(const uint8_t* const* rows, int count, int w, int k, int lead, int step,
                    int32_t* const* out) {
  const int keep = 2048 - k;
  for (int r = 0; r < count; ++r) {
    const uint8_t* px = rows[r];
    int e = step > 0 ? 0 : w - 1;
    int32_t s0 = px[4 * e] * 2048, s1 = px[4 * e + 1] * 2048, s2 = px[4 * e + 2] * 2048,
            s3 = px[4 * e + 3] * 2048;
    for (int i = 0; i < w; ++i, e += step) {
      // The input runs lead pixels ahead and sticks at the far edge: with w = 10 and lead = 3,
      // position 8 reads pixel 9.
      int feed = step > 0 ? std::min(e + lead, w - 1) : std::max(e - lead, 0);
      const uint8_t* f = px + 4 * feed;
      s0 = ((k * s0) >> 11) + f[0] * keep;
      s1 = ((k * s1) >> 11) + f[1] * keep;
      s2 = ((k * s2) >> 11) + f[2] * keep;
      s3 = ((k * s3) >> 11) + f[3] * keep;
      int32_t* o = out[r] + 4 * e;
      o[0] = s0;
      o[1] = s1;
      o[2] = s2;
      o[3] = s3;
    }
  }
}

void BlurCombineScalar(const int32_t* a, const int32_t* b, uint32_t alphaOr, uint32_t* out,
                       int w) {
  for (int e = 0; e < w; ++e) {
    uint32_t v = 0;
    for (int c = 0; c < 4; ++c) {
      // Two passes are summed before the shift, so 12 bits both average them and drop the
      // fraction. Either way the result is at most 255 and needs no clamp.
      int32_t x = b ? (a[4 * e + c] + b[4 * e + c]) >> 12 : a[4 * e + c] >> 11;
      v |= static_cast<uint32_t>(x) << (8 * c);
    }
    out[e] = v | alphaOr;
  }
}

// The scratch holds w * 4 values for one pass and twice that for both, and is reused for every
// row. A lone left pass writes to a, because the combine step always reads a. At least one pass
// must be on, or a is never filled.
void BlurRowsScalar(const uint8_t* const* rows, int count, int w, const BlurPasses& p,
                    uint32_t alphaOr, int32_t* scratch, uint32_t* const* out) {
  int32_t* a = scratch;
  int32_t* b = scratch + static_cast<size_t>(w) * 4;
  for (int r = 0; r < count; ++r) {
    if (p.right) BlurPassScalar(rows + r, 1, w, p.kRight, p.leadRight, 1, &a);
    if (p.left) BlurPassScalar(rows + r, 1, w, p.kLeft, p.leadLeft, -1, p.right ? &b : &a);
    BlurCombineScalar(a, p.right && p.left ? b : nullptr, alphaOr, out[r], w);
  }
}

BlurRowsFn SelectBlurRows(SimdLevel level) {
  return ByLevel<BlurRowsFn>(level, BlurRowsScalar, BlurRowsSse2, BlurRowsAvx2);
}

// The SSE2 choice is an argument, so SelectSse2BlurOnto runs whatever level is asked for. Callers
// must handle null.
BlurOntoFn SelectBlurOnto(SimdLevel level, const PixelRule& r) {
  // Only SSE2 has one; elsewhere the blurred rows go to the row kernel.
  return ByLevel<BlurOntoFn>(level, nullptr, SelectSse2BlurOnto(r), nullptr);
}

// Copies drawn where the mask lies in low up to but not including high, or reaches always; other
// pixels keep their value. An always above 255 switches the second test off.
void MaskSelectScalar(const uint8_t* m, int32_t low, int32_t high, int32_t always,
                      const uint32_t* drawn, uint32_t* dst, int n) {
  for (int i = 0; i < n; ++i)
    if ((low <= m[i] && m[i] < high) || m[i] >= always) dst[i] = drawn[i];
}

MaskSelectFn SelectMaskSelect(SimdLevel level) {
  return ByLevel<MaskSelectFn>(level, MaskSelectScalar, MaskSelectSse2, MaskSelectAvx2);
}

void MapIndexScalar(const MapIndexRule& r, const uint32_t* map, uint32_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = ReferenceMapIndex(r, map[i]);
}

// Splits each signed offset into an amount to add and one to subtract, at least one of them zero,
// so -20 gives up 0 and down 20. The field masks keep each channel's top bits, and the shifts pack
// them side by side: bits of 5, 6, 5 give shifts of 3, 5, 8. Each count must be 0 to 8.
MapIndexLanes MakeMapIndexLanes(const MapIndexRule& r) {
  MapIndexLanes l;
  int below = 0;  // bits of the fields below channel c
  for (int c = 0; c < 3; ++c) {
    const uint32_t up = static_cast<uint32_t>(std::clamp<int>(r.offset[c], 0, 255));
    const uint32_t down = static_cast<uint32_t>(std::clamp<int>(-r.offset[c], 0, 255));
    l.up |= up << (8 * c);
    l.down |= down << (8 * c);
    l.field[c] = ((0xffu << (8 - r.bits[c])) & 0xffu) << (8 * c);
    l.shift[c] = 8 * c + 8 - r.bits[c] - below;
    below += r.bits[c];
  }
  return l;
}

MapIndexFn SelectMapIndex(SimdLevel level) {
  return ByLevel<MapIndexFn>(level, MapIndexScalar, MapIndexSse2, MapIndexAvx2);
}

MaskValueFn SelectMaskValue(SimdLevel level) {
  return ByLevel<MaskValueFn>(level, MaskValueScalar, MaskValueSse2, MaskValueAvx2);
}

MaskPictureKernel SelectMaskPictureKernel(SimdLevel level, const PixelRule& r,
                                          const MaskWeights& w) {
  // Null means no combined kernel fits, so the caller needs another route.
  if (r.useKey || r.tone || !r.opaque || !MaskSumsExact(w)) return nullptr;
#if defined(__x86_64__) || defined(__i386__)
  if (static_cast<int>(level) > static_cast<int>(DetectSimdLevel())) level = DetectSimdLevel();
  if (level == SimdLevel::Avx2) return SelectAvx2MaskPictureKernel(r);
  if (level == SimdLevel::Sse2) return SelectSse2MaskPictureKernel(r);
#endif
  (void)level;
  return nullptr;
}

MaskRowKernel SelectMaskRowKernel(SimdLevel level, const PixelRule& r) {
#if defined(__x86_64__) || defined(__i386__)
  if (static_cast<int>(level) > static_cast<int>(DetectSimdLevel())) level = DetectSimdLevel();
  if (level == SimdLevel::Avx2) return SelectAvx2MaskKernel(r);
  if (level == SimdLevel::Sse2) return SelectSse2MaskKernel(r);
#endif
  return SelectScalarMaskKernel(r);
}

void GatherScalar(const uint32_t* row, const int32_t* cols, uint32_t* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = row[cols[k]];
}

// The source pointer is the last pixel of the run, and reading goes back to last[1 - n].
void ReverseScalar(const uint32_t* last, uint32_t* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = last[-k];
}

GatherFn SelectGather(SimdLevel) { return GatherScalar; }

ReverseFn SelectReverse(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  // Each test checks both request and processor, so asking for Avx2 on an SSE2 machine falls to
  // the next line.
  if (level >= SimdLevel::Avx2 && DetectSimdLevel() >= SimdLevel::Avx2) return ReverseAvx2;
  if (level >= SimdLevel::Sse2 && DetectSimdLevel() >= SimdLevel::Sse2) return ReverseSse2;
#endif
  (void)level;
  return ReverseScalar;
}

SimdLevel DetectSimdLevel() {
  if (!g_detectedOnce) {
    g_detected = DetectOnce();
    g_detectedOnce = true;
  }
  return g_detected;
}

SimdLevel ActiveSimdLevel() { return g_active; }

// Can lower the level but not raise it past the processor's. Function pointers already selected
// don't change.
void SetActiveSimdLevel(SimdLevel level) {
  SimdLevel best = DetectSimdLevel();
  g_active = static_cast<int>(level) > static_cast<int>(best) ? best : level;
}

RowKernel SelectRowKernel(SimdLevel level, const PixelRule& r) {
#if defined(__x86_64__) || defined(__i386__)
  if (static_cast<int>(level) > static_cast<int>(DetectSimdLevel())) level = DetectSimdLevel();
  if (level == SimdLevel::Avx2) return SelectAvx2Kernel(r);
  if (level == SimdLevel::Sse2) return SelectSse2Kernel(r);
#endif
  return SelectScalarKernel(r);
}

// Unlike the row selectors, an Avx2 request isn't lowered here; it gets null even on a machine
// that has only SSE2.
BlockKernel SelectBlockKernel(SimdLevel level, const PixelRule& r, int w) {
#if defined(__x86_64__) || defined(__i386__)
  // Asked for on every small draw: the other levels leave at once.
  if (level == SimdLevel::Sse2 && DetectSimdLevel() >= SimdLevel::Sse2)
    return SelectSse2BlockKernel(r, w);
#endif
  return nullptr;
}

}  // namespace kv
