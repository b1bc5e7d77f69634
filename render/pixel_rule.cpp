#include "render/pixel_rule.h"

#include "render/render.h"

namespace kv {

PixelRule MakePixelRule(const ObjectRecord* object, const int32_t* addedColour,
                        uint32_t colourKey) {
  const ObjectRecord& o = object ? *object : DefaultDrawRecord;
  PixelRule r;
  r.useKey = colourKey != kNoColourKey;
  r.key = colourKey;
  int a = ClampByte(o.Alpha);
  int t = ClampByte(o.ToneLevel);
  int mode = o.BlendMode;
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
    int16_t m = static_cast<int16_t>((t + 1) >> 1);
    r.mul[0] = r.mul[1] = r.mul[2] = m;
    r.mul[3] = 128;
    // Each added-colour lane is the low 16 bits of its word, signed, and
    // enters clamped to a byte, so every kernel sees the same small values.
    for (int k = 0; k < 4; ++k) {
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
bool g_detectedOnce = false;

struct LevelInit {
  LevelInit() {
    g_detected = DetectOnce();
    g_detectedOnce = true;
    g_active = g_detected;
  }
} g_levelInit;

}  // namespace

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
  return w;
}

void MaskValueScalar(const MaskWeights& w, const uint32_t* mask, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(ReferenceMaskValue(w, mask[i]));
}

MaskValueFn SelectMaskValue(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  if (static_cast<int>(level) > static_cast<int>(DetectSimdLevel())) level = DetectSimdLevel();
  if (level == SimdLevel::Avx2) return MaskValueAvx2;
  if (level == SimdLevel::Sse2) return MaskValueSse2;
#endif
  (void)level;
  return MaskValueScalar;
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

void ReverseScalar(const uint32_t* last, uint32_t* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = last[-k];
}

GatherFn SelectGather(SimdLevel) { return GatherScalar; }

ReverseFn SelectReverse(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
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

}  // namespace kv
