// Particle emitters: groups of records that each own one display object,
// move it in a small 3-D world in 8.8 fixed point, project it through the
// particle view and free it when it leaves its world box.
//
// Sums wrap as 32-bit words and products are 64-bit with arithmetic
// shifts (Wrap, MulShift of table_internal.h); float-to-int conversions
// saturate.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/random.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/table_internal.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "script/script.h"

namespace kv {

using tables::SatTrunc;
using tables::Wrap;

int32_t ChipEmitter[kChipRecords][kChipWords] = {};
int32_t ChipNextFree = 1;
int32_t ChipLiveCount = 0;
int32_t ChipMode = 0;

namespace {

using Chip = int32_t[kChipWords];

// One past the highest id handed out since the table was last empty: the
// passes of UpdateChips stop there instead of reading every record.
int32_t g_chip_end = 1;

bool ChipLive(int32_t id) { return id >= 1 && id < kChipRecords && ChipEmitter[id][1] != 0; }

uint32_t Rand(int64_t n) { return RandomTempered(static_cast<uint32_t>(static_cast<uint64_t>(n))); }
int64_t Cos(int64_t a) { return CosFixed(Wrap(a)); }
int64_t Sin(int64_t a) { return SinFixed(Wrap(a)); }
int32_t Fx(int64_t a, int64_t b) { return Wrap((a * b) >> 16); }

// An object id of the particle range: display objects only, never the
// main thread's record.
bool ParticleObjectId(int64_t id) { return id >= 0 && id < kDisplayObjectCount; }

void FreeParticleObject(int32_t id) {
  if (!ParticleObjectId(id)) return;
  if (ObjectRecord* o = DisplayObject(id)) {
    if (o->ParamSlot != 0) ReleaseEffectParamSlot(o->ParamSlot);
  }
  FreeObject(id);
}

void DeleteOne(int32_t id) {
  Chip& r = ChipEmitter[id];
  // Only a member owns its object; a leader's word 10 names the object it
  // last handed to a member.
  if (r[1] != id && r[10] >= 0) FreeParticleObject(r[10]);
  if (id < ChipNextFree) ChipNextFree = id;
  --ChipLiveCount;
  std::memset(r, 0, sizeof r);
}

void PushShown(ObjectRecord* o) {
  if (o->ShowDepth >= 0 && o->ShowDepth < 3) o->ShowStack[o->ShowDepth++] = o->Shown;
  o->Shown = 0;
}

}  // namespace

int32_t CreateChip(int32_t group) {
  const int32_t id = ChipNextFree;
  if (id < 1 || id >= kChipRecords) return 0;
  Chip& r = ChipEmitter[id];
  r[0] = id;
  r[1] = group != 0 ? group : id;
  r[10] = -1;
  int32_t next = id + 1;
  while (next < kChipRecords && ChipEmitter[next][1] >= 1) ++next;
  ChipNextFree = next;
  ++ChipLiveCount;
  g_chip_end = std::max(g_chip_end, id + 1);
  return id;
}

int32_t DeleteChips(int32_t n) {
  if (n < 0 || n >= kChipRecords) return 0;
  if (n != 0 && !ChipLive(n)) return 0;
  if (n != 0 && ChipEmitter[n][1] != n) {
    DeleteOne(n);  // a member alone
    return 1;
  }
  // No record at or above the end is live (the end only moves down when
  // the table is empty): the 4096 records need not all be read.
  for (int32_t id = 1, end = g_chip_end; id < end; ++id)
    if (ChipEmitter[id][1] != 0 && (n == 0 || ChipEmitter[id][1] == n)) DeleteOne(id);
  return 1;
}

void ResetChips() {
  std::memset(ChipEmitter, 0, sizeof ChipEmitter);
  ChipNextFree = 1;
  ChipLiveCount = 0;
  ChipMode = 0;
  g_chip_end = 1;
}

void RescanChips() {
  ChipLiveCount = 0;
  ChipNextFree = kChipRecords;
  g_chip_end = 1;
  for (int32_t id = kChipRecords - 1; id >= 1; --id) {
    if (ChipEmitter[id][1] < 1) {
      ChipNextFree = id;
      continue;
    }
    ++ChipLiveCount;
    g_chip_end = std::max(g_chip_end, id + 1);
  }
}

void ResetChipCamera() {
  DXGLsetViewport(0.0f, 0.0f, 1.0f, 1.0f, 5000.0f);
  DXGLsetFov(1.0f);
}

int32_t NextChipObject(int32_t leader) {
  if (!ChipLive(leader)) return -1;
  Chip& l = ChipEmitter[leader];
  // The range kept to display objects, the step at least 1.
  const int64_t first = std::clamp<int64_t>(l[11], 0, kDisplayObjectCount - 1);
  const int64_t end = std::clamp<int64_t>(l[13], first + 1, kDisplayObjectCount);
  const int64_t step = std::max<int32_t>(l[12], 1);
  int64_t start = std::max<int64_t>(l[10], first);
  if (start >= end) start = first;
  // The rotation: start, start + step, ... below end, then from first on
  // again; an id the first round reached is not tried twice.
  for (int round = 0; round < 2; ++round) {
    for (int64_t id = round == 0 ? start : first; id < end; id += step) {
      if (round == 1 && id >= start && (id - start) % step == 0) break;  // back where it began
      if (DisplayObject(static_cast<int32_t>(id))) continue;
      if (!AllocObject(static_cast<int32_t>(id))) return -1;
      l[10] = static_cast<int32_t>(id);
      return l[10];
    }
  }
  return -1;
}

namespace {

// (a x b x c) >> 32 without overflow: the triple product can reach 2^63.
int64_t Triple(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>((static_cast<__int128>(a) * b * c) >> 32);
}

}  // namespace

void ApplyChipCamera(const int32_t* r) {
  const int64_t a46 = r[46], a47 = r[47], dist = r[49];
  const float position[3] = {
      static_cast<float>(static_cast<int64_t>(r[43]) + Triple(Cos(a46), Sin(a47), dist)) / 256.0f,
      static_cast<float>(static_cast<int64_t>(r[44]) + ((Sin(a46) * dist) >> 16)) / 256.0f,
      static_cast<float>(static_cast<int64_t>(r[45]) + Triple(Cos(a47), Cos(a46), dist)) / 256.0f};
  const float angles[3] = {static_cast<float>(r[46]) * 9.58738e-5f, static_cast<float>(r[47]) * 9.58738e-5f,
                           static_cast<float>(r[48]) * 9.58738e-5f};
  DXGLsetCamera(position, static_cast<float>(r[49]) / 256.0f, angles);
}

namespace {

// The view matrix as ResetViewCamera leaves it.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool IdentityView() { return std::memcmp(ViewCamera.view, kIdentity, sizeof kIdentity) == 0; }

// A record's point through the particle view: the normalised projection's
// x, y and z, and the x of the unit step the zoom is measured by.
struct Projected {
  float p[3];
  float q0;
};

Projected ProjectPoint(const int32_t* r) {
  const ViewCameraState& cam = ViewCamera;
  float p[4] = {static_cast<float>(r[39]) / 256.0f, static_cast<float>(r[40]) / 256.0f,
                static_cast<float>(r[41]) / 256.0f, 1.0f};
  if (IdentityView()) {
    // The identity's product: each sum adds only zeros to its component
    // (which turns -0 into +0) and the last is exactly 1.
    for (int i = 0; i < 3; ++i) p[i] += 0.0f;
  } else {
    TransformVector4(p, p, cam.view);
  }
  float q[4] = {1.0f, 0.0f, p[2], 1.0f};
  TransformNormalizeVector4(p, p, cam.projection);
  TransformNormalizeVector4(q, q, cam.projection);
  return {{p[0], p[1], p[2]}, q[0]};
}

// The numbers of the viewport PlaceFor works with, the same for every
// record of a pass.
struct ViewportFloats {
  float vw, vh, left, top;
};

ViewportFloats CurrentViewport() {
  const ViewCameraState& cam = ViewCamera;
  return {static_cast<float>(static_cast<int64_t>(cam.viewport[2]) - cam.viewport[0]),
          static_cast<float>(static_cast<int64_t>(cam.viewport[3]) - cam.viewport[1]),
          static_cast<float>(cam.viewport[0]), static_cast<float>(cam.viewport[1])};
}

#if defined(__SSE2__)
// TransformNormalizeVector4 of four vectors held one component a register
// (lane i is vector i): the same sums in the same order, the same tests
// and quotients, lane by lane. Normalises the first n components.
void NormalizeFour(__m128* v, int n) {
  const __m128 sq = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v[0], v[0]), _mm_mul_ps(v[1], v[1])),
                                          _mm_mul_ps(v[2], v[2])),
                               _mm_mul_ps(v[3], v[3]));
  const __m128 distance = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(sq, _mm_set1_ps(1.0f)));
  const __m128 unit = _mm_cmple_ps(distance, _mm_set1_ps(1.1920929e-7f));
  const __m128 tiny = _mm_andnot_ps(unit, _mm_cmplt_ps(sq, _mm_set1_ps(1.1754944e-38f)));
  const __m128 divide = _mm_andnot_ps(_mm_or_ps(unit, tiny), _mm_castsi128_ps(_mm_set1_epi32(-1)));
  const __m128 len = _mm_sqrt_ps(sq);
  for (int c = 0; c < n; ++c)
    v[c] = _mm_or_ps(_mm_and_ps(unit, v[c]), _mm_and_ps(divide, _mm_div_ps(v[c], len)));
}

// PlaceFor's results of several records side by side, with the depth word.
struct PlacedLanes {
  int32_t pos_x[8], pos_y[8], pos_z[8], depth[8], seen[8];
  float zoom[8];
};

// SatTrunc of floats: the truncation's 0x80000000 is right for values at
// or below -2^31, values at or above 2^31 take INT32_MAX and NaN 0.
__m128i SatTruncFour(__m128 v) {
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128i big = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
  const __m128i ordered = _mm_castps_si128(_mm_cmpord_ps(v, v));
  return _mm_and_si128(ordered, _mm_xor_si128(t, _mm_and_si128(big, _mm_set1_epi32(-1))));
}

// SatTrunc of two doubles, in the low half.
__m128i SatTruncTwo(__m128d v) {
  const __m128d hi = _mm_cmpge_pd(v, _mm_set1_pd(2147483647.0));
  const __m128d lo = _mm_cmple_pd(v, _mm_set1_pd(-2147483648.0));
  const __m128d clamped = _mm_or_pd(_mm_and_pd(hi, _mm_set1_pd(2147483647.0)),
                                    _mm_andnot_pd(hi, _mm_or_pd(_mm_and_pd(lo, _mm_set1_pd(-2147483648.0)),
                                                                _mm_andnot_pd(lo, v))));
  // NaN compares false both ways: 0 for it.
  return _mm_cvttpd_epi32(_mm_and_pd(_mm_cmpord_pd(v, v), clamped));
}

// PlaceFor of four records side by side from their normalised lanes:
// the same float sums in the same order, the depth product in doubles.
void PlaceFour(int32_t* const* rs, const __m128* p, __m128 q0, const ViewportFloats& vp, PlacedLanes* out,
               int at) {
  const __m128 vw = _mm_set1_ps(vp.vw), vh = _mm_set1_ps(vp.vh), left = _mm_set1_ps(vp.left),
               top = _mm_set1_ps(vp.top);
  const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p[0], vw), left), _mm_set1_ps(400.0f));
  const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p[1], vh), top), _mm_set1_ps(300.0f));
  const __m128 size = _mm_cvtepi32_ps(_mm_setr_epi32(rs[0][101], rs[1][101], rs[2][101], rs[3][101]));
  const __m128 zoom =
      _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(q0, vw), left), size), _mm_set1_ps(1.9073486e-8f));
  const __m128 z = p[2];
  const __m128i seen = _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(z, _mm_set1_ps(-1.0f)), _mm_cmple_ps(z, _mm_set1_ps(1.0f))));
  // The depth between the near and far words: r15 + (r18 - r15) z ahead
  // of the middle, r15 - (r21 - r15) z behind it.
  const __m128i base = _mm_setr_epi32(rs[0][15], rs[1][15], rs[2][15], rs[3][15]);
  const __m128i near_word = _mm_setr_epi32(rs[0][18], rs[1][18], rs[2][18], rs[3][18]);
  const __m128i far_word = _mm_setr_epi32(rs[0][21], rs[1][21], rs[2][21], rs[3][21]);
  const __m128i ahead = _mm_castps_si128(_mm_cmpge_ps(z, _mm_setzero_ps()));
  const __m128i word = _mm_or_si128(_mm_and_si128(ahead, near_word), _mm_andnot_si128(ahead, far_word));
  const __m128d z_lo = _mm_cvtps_pd(z), z_hi = _mm_cvtps_pd(_mm_movehl_ps(z, z));
  const __m128d span_lo = _mm_sub_pd(_mm_cvtepi32_pd(word), _mm_cvtepi32_pd(base));
  const __m128d span_hi =
      _mm_sub_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(word, word)), _mm_cvtepi32_pd(_mm_unpackhi_epi64(base, base)));
  const __m128i step =
      _mm_unpacklo_epi64(SatTruncTwo(_mm_mul_pd(span_lo, z_lo)), SatTruncTwo(_mm_mul_pd(span_hi, z_hi)));
  const __m128i pos_z = _mm_or_si128(_mm_and_si128(ahead, _mm_add_epi32(base, step)),
                                     _mm_andnot_si128(ahead, _mm_sub_epi32(base, step)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->pos_x + at), SatTruncFour(x));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->pos_y + at), SatTruncFour(y));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->pos_z + at), pos_z);
  // z 65536 is exact in floats too (or overflows to a saturated word).
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->depth + at), SatTruncFour(_mm_mul_ps(z, _mm_set1_ps(65536.0f))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->seen + at), seen);
  _mm_storeu_ps(out->zoom + at, zoom);
}

// ProjectPoint and PlaceFor of four records under the identity view,
// side by side. A word over 256 is the word times 2^-8, exactly: the
// product needs no division.
void ProjectFour(int32_t* const* rs, const ViewportFloats& vp, PlacedLanes* out, int at) {
  const float* m = ViewCamera.projection;
  __m128 in[3];
  for (int c = 0; c < 3; ++c)
    in[c] = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(rs[0][39 + c], rs[1][39 + c], rs[2][39 + c],
                                                                 rs[3][39 + c])),
                                  _mm_set1_ps(1.0f / 256.0f)),
                       _mm_setzero_ps());
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  __m128 p[4], q[4];
  for (int j = 0; j < 4; ++j) {
    p[j] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(in[0], _mm_set1_ps(m[j])), _mm_mul_ps(in[1], _mm_set1_ps(m[4 + j]))),
                                 _mm_mul_ps(in[2], _mm_set1_ps(m[8 + j]))),
                      _mm_mul_ps(one, _mm_set1_ps(m[12 + j])));
    q[j] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(one, _mm_set1_ps(m[j])), _mm_mul_ps(zero, _mm_set1_ps(m[4 + j]))),
                                 _mm_mul_ps(in[2], _mm_set1_ps(m[8 + j]))),
                      _mm_mul_ps(one, _mm_set1_ps(m[12 + j])));
  }
  NormalizeFour(p, 3);
  NormalizeFour(q, 1);
  PlaceFour(rs, p, q[0], vp, out, at);
}
#endif

#if defined(__x86_64__)
#define KV_AVX2 __attribute__((target("avx2")))
// NormalizeFour eight lanes wide (no fused products: the same floats).
KV_AVX2 void NormalizeEight(__m256* v, int n) {
  const __m256 sq = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v[0], v[0]), _mm256_mul_ps(v[1], v[1])), _mm256_mul_ps(v[2], v[2])),
      _mm256_mul_ps(v[3], v[3]));
  const __m256 distance = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(sq, _mm256_set1_ps(1.0f)));
  const __m256 unit = _mm256_cmp_ps(distance, _mm256_set1_ps(1.1920929e-7f), _CMP_LE_OS);
  const __m256 tiny = _mm256_andnot_ps(unit, _mm256_cmp_ps(sq, _mm256_set1_ps(1.1754944e-38f), _CMP_LT_OS));
  const __m256 divide = _mm256_andnot_ps(_mm256_or_ps(unit, tiny), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  const __m256 len = _mm256_sqrt_ps(sq);
  for (int c = 0; c < n; ++c)
    v[c] = _mm256_or_ps(_mm256_and_ps(unit, v[c]), _mm256_and_ps(divide, _mm256_div_ps(v[c], len)));
}

KV_AVX2 __m256i SatTruncEight(__m256 v) {
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256i big = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
  const __m256i ordered = _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_ORD_Q));
  return _mm256_and_si256(ordered, _mm256_xor_si256(t, _mm256_and_si256(big, _mm256_set1_epi32(-1))));
}

KV_AVX2 __m128i SatTruncFourDoubles(__m256d v) {
  const __m256d clamped =
      _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-2147483648.0)), _mm256_set1_pd(2147483647.0));
  return _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(v, v, _CMP_ORD_Q), clamped));
}

// PlaceFour eight lanes wide.
KV_AVX2 void PlaceEight(int32_t* const* rs, const __m256* p, __m256 q0, const ViewportFloats& vp,
                        PlacedLanes* out) {
  const __m256 vw = _mm256_set1_ps(vp.vw), vh = _mm256_set1_ps(vp.vh), left = _mm256_set1_ps(vp.left),
               top = _mm256_set1_ps(vp.top);
  const __m256 x = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p[0], vw), left), _mm256_set1_ps(400.0f));
  const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p[1], vh), top), _mm256_set1_ps(300.0f));
  const __m256 size = _mm256_cvtepi32_ps(_mm256_setr_epi32(rs[0][101], rs[1][101], rs[2][101], rs[3][101],
                                                           rs[4][101], rs[5][101], rs[6][101], rs[7][101]));
  const __m256 zoom = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(q0, vw), left), size),
                                    _mm256_set1_ps(1.9073486e-8f));
  const __m256 z = p[2];
  const __m256 seen = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_set1_ps(-1.0f), _CMP_GE_OQ),
                                    _mm256_cmp_ps(z, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
  const __m256i base = _mm256_setr_epi32(rs[0][15], rs[1][15], rs[2][15], rs[3][15], rs[4][15], rs[5][15],
                                         rs[6][15], rs[7][15]);
  const __m256i near_word = _mm256_setr_epi32(rs[0][18], rs[1][18], rs[2][18], rs[3][18], rs[4][18], rs[5][18],
                                              rs[6][18], rs[7][18]);
  const __m256i far_word = _mm256_setr_epi32(rs[0][21], rs[1][21], rs[2][21], rs[3][21], rs[4][21], rs[5][21],
                                             rs[6][21], rs[7][21]);
  const __m256 ahead = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GE_OQ);
  const __m256i word = _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(far_word), _mm256_castsi256_ps(near_word), ahead));
  __m128i step[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i w = h ? _mm256_extracti128_si256(word, 1) : _mm256_castsi256_si128(word);
    const __m128i b = h ? _mm256_extracti128_si256(base, 1) : _mm256_castsi256_si128(base);
    const __m256d span = _mm256_sub_pd(_mm256_cvtepi32_pd(w), _mm256_cvtepi32_pd(b));
    const __m256d zd = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(z, 1) : _mm256_castps256_ps128(z));
    step[h] = SatTruncFourDoubles(_mm256_mul_pd(span, zd));
  }
  const __m256i st = _mm256_inserti128_si256(_mm256_castsi128_si256(step[0]), step[1], 1);
  const __m256i pos_z = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_sub_epi32(base, st)),
                                                             _mm256_castsi256_ps(_mm256_add_epi32(base, st)), ahead));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->pos_x), SatTruncEight(x));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->pos_y), SatTruncEight(y));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->pos_z), pos_z);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->depth), SatTruncEight(_mm256_mul_ps(z, _mm256_set1_ps(65536.0f))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->seen), _mm256_castps_si256(seen));
  _mm256_storeu_ps(out->zoom, zoom);
}

// ProjectFour of eight records.
KV_AVX2 void ProjectEight(int32_t* const* rs, const ViewportFloats& vp, PlacedLanes* out) {
  const float* m = ViewCamera.projection;
  __m256 in[3];
  for (int c = 0; c < 3; ++c)
    in[c] = _mm256_add_ps(
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_setr_epi32(rs[0][39 + c], rs[1][39 + c], rs[2][39 + c], rs[3][39 + c],
                                                           rs[4][39 + c], rs[5][39 + c], rs[6][39 + c], rs[7][39 + c])),
                      _mm256_set1_ps(1.0f / 256.0f)),
        _mm256_setzero_ps());
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  __m256 p[4], q[4];
  for (int j = 0; j < 4; ++j) {
    const __m256 m0 = _mm256_set1_ps(m[j]), m1 = _mm256_set1_ps(m[4 + j]), m2 = _mm256_set1_ps(m[8 + j]),
                 m3 = _mm256_set1_ps(m[12 + j]);
    p[j] = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(in[0], m0), _mm256_mul_ps(in[1], m1)), _mm256_mul_ps(in[2], m2)),
        _mm256_mul_ps(one, m3));
    q[j] = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(one, m0), _mm256_mul_ps(zero, m1)), _mm256_mul_ps(in[2], m2)),
        _mm256_mul_ps(one, m3));
  }
  NormalizeEight(p, 3);
  NormalizeEight(q, 1);
  PlaceEight(rs, p, q[0], vp, out);
}
#undef KV_AVX2
#endif

// Where a projected point puts an object: computed once for the record,
// given to each object of its range.
struct Placement {
  int32_t pos_x, pos_y, pos_z;
  float zoom, z;
  bool seen;
};

Placement PlaceFor(const int32_t* r, const Projected& pr) {
  const auto [vw, vh, left, top] = CurrentViewport();
  const float x = pr.p[0] * vw + left + 400.0f, y = pr.p[1] * vh + top + 300.0f;
  const float zoom = (pr.q0 * vw + left) * static_cast<float>(r[101]) * 1.9073486e-8f;
  const float z = pr.p[2];
  Placement pl{0, 0, 0, zoom, z, z >= -1.0f && z <= 1.0f};
  if (pl.seen) {
    pl.pos_x = SatTrunc(x);
    pl.pos_y = SatTrunc(y);
    if (z >= 0.0f)
      pl.pos_z = Wrap(static_cast<int64_t>(r[15]) + SatTrunc(static_cast<double>(static_cast<int64_t>(r[18]) - r[15]) * z));
    else
      pl.pos_z = Wrap(static_cast<int64_t>(r[15]) - SatTrunc(static_cast<double>(static_cast<int64_t>(r[21]) - r[15]) * z));
  }
  return pl;
}

inline void PutPlacement(ObjectRecord* o, const Placement& pl) {
  if (pl.seen) {
    o->PosX = pl.pos_x;
    o->PosY = pl.pos_y;
    o->PosZ = pl.pos_z;
    o->ZoomX = o->ZoomY = pl.zoom;
    o->Shown = 1;
  } else {
    o->Shown = 0;
  }
  o->Dirty = 1;
  if (ChipMode == 1) PushShown(o);
}

int32_t DepthWord(const Placement& pl) { return SatTrunc(static_cast<double>(pl.z) * 65536.0); }

// The projected point given to the objects of the record's range.
int32_t PlaceChipObjects(const int32_t* r, const Projected& pr) {
  const int64_t from = std::max<int64_t>(r[11], 0), to = std::min<int64_t>(r[13], kDisplayObjectCount);
  if (from >= to) return static_cast<int32_t>(0x80000000u);
  const Placement pl = PlaceFor(r, pr);
  bool any = false;
  for (int64_t id = from; id < to; ++id) {
    ObjectRecord* o = DisplayObject(static_cast<int32_t>(id));
    if (!o) continue;
    any = true;
    PutPlacement(o, pl);
  }
  return any ? DepthWord(pl) : static_cast<int32_t>(0x80000000u);
}

}  // namespace

int32_t ProjectChipObjects(const int32_t* r) { return PlaceChipObjects(r, ProjectPoint(r)); }

namespace {

// ApplyChipDepthFade, inline for the sprite passes.
[[gnu::always_inline]] inline void DepthFade(ObjectRecord* o, int32_t d) {
  if (d > 65536)
    o->Shown = 0;
  else if (d >= 49153)
    o->Alpha = (65536 - d) * 255 / 16384;
  else
    o->Alpha = 255;
}

}  // namespace

void ApplyChipDepthFade(ObjectRecord* o, int32_t d) { DepthFade(o, d); }

namespace {

// The polar term of a mode byte: s turned by the cosines and sines its
// bits 2-7 name, in bit order. Inline: most calls have no bits set.
[[gnu::always_inline]] inline int64_t Polar(uint32_t m, int64_t s, const int32_t* angles) {
  if ((m & 0xFC) == 0) return 0;
  int64_t t = s;
  if (m & 0x04) t = Fx(Cos(angles[0]), t);
  if (m & 0x08) t = Fx(Sin(angles[0]), t);
  if (m & 0x10) t = Fx(Cos(angles[1]), t);
  if (m & 0x20) t = Fx(Sin(angles[1]), t);
  if (m & 0x40) t = Fx(Cos(angles[2]), t);
  if (m & 0x80) t = Fx(Sin(angles[2]), t);
  return t;
}

void Add(int32_t& word, int64_t v) { word = Wrap(static_cast<int64_t>(word) + v); }

}  // namespace

namespace {

// MoveChip with the draws from a state the caller holds (in a register:
// the record's stores need not be followed by reloads of RandomState).
[[gnu::always_inline]] inline void MoveHeld(int32_t* r, uint32_t& state) {
  const int32_t* l = ChipEmitter[ChipLive(r[1]) ? r[1] : 0];
  // rand(n) when n is not 0, else nothing drawn.
  auto noise = [&state](int32_t n) -> int64_t {
    return n != 0 ? static_cast<int64_t>(RandomTemperedOn(state, static_cast<uint32_t>(n))) : 0;
  };
  Add(r[62], static_cast<int64_t>(r[82]) + noise(r[89]));
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    Add(r[56 + k], static_cast<int64_t>(r[76 + k]) + noise(r[83 + k]) + l[90 + k]);
    Add(r[59 + k], static_cast<int64_t>(r[79 + k]) + noise(r[86 + k]));
    Add(r[56 + k], Polar((static_cast<uint32_t>(r[75]) >> (8 * k)) & 255, r[82], r + 79));
  }
  Add(r[49], static_cast<int64_t>(r[62]) + noise(r[69]));
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    Add(r[43 + k], static_cast<int64_t>(r[56 + k]) + noise(r[63 + k]) + l[70 + k]);
    Add(r[46 + k], static_cast<int64_t>(r[59 + k]) + noise(r[66 + k]));
    Add(r[43 + k], Polar((static_cast<uint32_t>(r[55]) >> (8 * k)) & 255, r[62], r + 59));
  }
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k)
    r[39 + k] = Wrap(static_cast<int64_t>(r[43 + k]) + l[50 + k] +
                     Polar((static_cast<uint32_t>(r[42]) >> (8 * k)) & 255, r[49], r + 46));
}

}  // namespace

void MoveChip(int32_t* r) {
  uint32_t state = RandomState;
  MoveHeld(r, state);
  RandomState = state;
}

namespace {

int32_t RunSpawnKind(int32_t kind, int32_t id);

int32_t Range(int32_t lo, int32_t hi) { return Wrap(static_cast<int64_t>(lo) + Rand(static_cast<int64_t>(hi) - lo)); }

void DrawStart(int32_t* r) {
  const uint32_t mode = static_cast<uint32_t>(r[32]);
  int64_t x, y, z;
  if ((mode & 0xFFF) == 0x111) {
    const int64_t rx = Range(r[33], r[36]), ry = Range(r[34], r[37]), rz = Range(r[35], r[38]);
    const int64_t a = Rand(65536), b = Rand(65536);
    x = Fx(Fx(Cos(a), rx), Cos(b));
    y = Fx(Sin(a), ry);
    z = Fx(Sin(b), rz);
  } else if ((mode & 0xFF) == 0x11) {
    const int64_t rx = Range(r[33], r[36]), ry = Range(r[34], r[37]), a = Rand(65536);
    x = Fx(Cos(a), rx);
    y = Fx(Sin(a), ry);
    z = Range(r[35], r[38]);
  } else if ((mode & 0xFF0) == 0x110) {
    const int64_t ry = Range(r[34], r[37]), rz = Range(r[35], r[38]), a = Rand(65536);
    y = Fx(Cos(a), ry);
    z = Fx(Sin(a), rz);
    x = Range(r[33], r[36]);
  } else if ((mode & 0xF0F) == 0x101) {
    const int64_t rz = Range(r[35], r[38]), rx = Range(r[33], r[36]), a = Rand(65536);
    z = Fx(Cos(a), rz);
    x = Fx(Sin(a), rx);
    y = Range(r[34], r[37]);
  } else {
    x = Range(r[33], r[36]);
    y = Range(r[34], r[37]);
    z = Range(r[35], r[38]);
  }
  r[43] = Wrap(x);
  r[44] = Wrap(y);
  r[45] = Wrap(z);
}

int32_t SpawnChildChip(int32_t leader) {
  const int32_t id = CreateChip(ChipEmitter[leader][1]);
  if (id == 0) return 0;
  Chip& r = ChipEmitter[id];
  std::memcpy(r, ChipEmitter[leader], sizeof r);
  r[0] = id;
  r[10] = -1;  // no object of its own yet: a failed spawn frees nothing
  DrawStart(r);
  // A member that would spawn members of its own (kind 1) is deleted at
  // once: the recursion would only fill and empty the whole table.
  const int32_t kind = r[7];
  if (kind == 1 || RunSpawnKind(kind, id) == 0) {
    DeleteOne(id);
    return 0;
  }
  return 1;
}

// The common start of spawn kinds 2-4: the member's object, or null.
ObjectRecord* TakeObject(int32_t* r) {
  const int32_t obj = NextChipObject(r[1]);
  if (obj < 0) return nullptr;
  r[10] = r[11] = obj;
  r[13] = Wrap(static_cast<int64_t>(r[12]) + obj);
  return DisplayObject(obj);
}

// Source surface, cell or whole surface centred, additive at full alpha.
void SetUpSprite(ObjectRecord* o, const int32_t* r) {
  o->SourceSurface = r[95];
  const SurfaceRecord* s = r[95] >= 0 && r[95] < kSurfaceCount ? SurfaceTable[r[95]] : nullptr;
  if (s && s->Cells) {
    DXGLselectCell(r[10], r[96], r[95]);
  } else {
    const int32_t w = s ? s->Width : 0, h = s ? s->Height : 0;
    o->SourceX = o->SourceY = 0;
    o->SourceWidth = w;
    o->SourceHeight = h;
    o->OriginX = w / 2;
    o->OriginY = h / 2;
  }
  o->BlendMode = 2;
  o->Alpha = 255;
}

void StartPosition(int32_t* r) {
  for (int k = 0; k < 3; ++k) r[39 + k] = r[43 + k];
}

int32_t SpawnSpriteChip(int32_t id) {
  int32_t* r = ChipEmitter[id];
  ObjectRecord* o = TakeObject(r);
  if (!o) return 0;
  SetUpSprite(o, r);
  r[48] = static_cast<int32_t>(Rand(65536));
  StartPosition(r);
  ApplyChipDepthFade(o, ProjectChipObjects(r));
  if (ChipMode == 1) PushShown(o);
  return 1;
}

uint32_t Magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v); }

// The streak's trail pairs: (2, 3) <- (9, 10) <- (11, 12) <- (13, 14) <-
// (4, 5) <- the object's position.
constexpr int kTrail[5][2] = {{2, 3}, {9, 10}, {11, 12}, {13, 14}, {4, 5}};

int32_t SpawnStreakChip(int32_t id) {
  int32_t* r = ChipEmitter[id];
  ObjectRecord* o = TakeObject(r);
  if (!o) return 0;
  o->BlendMode = 0;
  o->Alpha = 255;
  const int32_t slot = AcquireEffectParamSlot(r[10]);
  o->ParamSlot = slot;
  o->DrawEffect = 7;
  ApplyEffectParamOp(slot, 1, 0xFFFFF, 0);
  ApplyEffectParamOp(slot, 6, 1, 0);
  ApplyEffectParamOp(slot, 7, 0, 0);
  ApplyEffectParamOp(slot, 8, 0, 0);
  const int64_t phi = Rand(65536);
  r[48] = static_cast<int32_t>(phi);
  const uint32_t s = Magnitude(r[57]);
  r[56] = Fx(static_cast<int64_t>(Rand(s) >> 3), Cos(phi));
  r[58] = Fx(static_cast<int64_t>(Rand(s) >> 3), Sin(phi));
  StartPosition(r);
  ProjectChipObjects(r);
  for (const auto& pair : kTrail) {
    ApplyEffectParamOp(slot, pair[0], o->PosX, 0);
    ApplyEffectParamOp(slot, pair[1], o->PosY, 0);
  }
  return 1;
}

int32_t SpawnTwinkleChip(int32_t id) {
  int32_t* r = ChipEmitter[id];
  ObjectRecord* o = TakeObject(r);
  if (!o) return 0;
  SetUpSprite(o, r);
  const int64_t phi = Rand(65536);
  const uint32_t s = Magnitude(r[57]);
  r[56] = Wrap((static_cast<int64_t>(Rand(s)) * Cos(phi) * 2) >> 16);
  r[58] = Wrap((static_cast<int64_t>(Rand(s)) * Sin(phi) * 2) >> 16);
  r[48] = static_cast<int32_t>(Rand(65536));
  r[100] = static_cast<int32_t>(Rand(65536));
  StartPosition(r);
  ProjectChipObjects(r);
  return 1;
}

int32_t RunSpawnKind(int32_t kind, int32_t id) {
  switch (kind) {
    case 1: return SpawnChildChip(id);
    case 2: return SpawnSpriteChip(id);
    case 3: return SpawnStreakChip(id);
    case 4: return SpawnTwinkleChip(id);
    default: return 0;
  }
}

// One time in a hundred a new heading, from a state the caller holds.
void TurnHeld(int32_t* r, uint32_t& state) {
  if (RandomTemperedOn(state, 100) == 0) r[61] = static_cast<int32_t>(RandomTemperedOn(state, 65536));
}

void MaybeTurn(int32_t* r) {
  uint32_t state = RandomState;
  TurnHeld(r, state);
  RandomState = state;
}

// The end of a sprite member's update: its projection, the depth fade
// and the screen box.
// The record's range is o alone (see MayWait).
void FinishPlaced(const int32_t* r, ObjectRecord* o, const Placement& pl, int32_t depth) {
  PutPlacement(o, pl);
  DepthFade(o, depth);
  if (o->PosX < r[22] || o->PosX > r[23] || o->PosY < r[24] || o->PosY > r[25]) o->Shown = 0;
}

void FinishSprite(const int32_t* r, ObjectRecord* o, const Projected& pr) {
  const Placement pl = PlaceFor(r, pr);
  FinishPlaced(r, o, pl, DepthWord(pl));
}

// Sprite members whose projections wait so that four of them run side by
// side (their latency chains are long and serial). Only a member whose
// range is its own object waits, and the queue is emptied before anything
// else of the pass runs: every object still sees its writes in the order
// of the records.
// At AVX2 eight wait, side by side across the wide lanes.
int32_t* g_waiting[8];
ObjectRecord* g_waiting_object[8];
int g_waiting_count = 0;
int g_waiting_full = 4;

// FinishSprite from a lane of placed records.
void FinishPlacedSprite(const int32_t* r, ObjectRecord* o, const PlacedLanes& pl, int i) {
  // z is only read for the depth word, which the lanes give.
  FinishPlaced(r, o, {pl.pos_x[i], pl.pos_y[i], pl.pos_z[i], pl.zoom[i], 0.0f, pl.seen[i] != 0}, pl.depth[i]);
}

void FinishWaiting() {
  int done = 0;
#if defined(__SSE2__)
  if (g_waiting_count >= 4) {
    const ViewportFloats vp = CurrentViewport();
    PlacedLanes pl;
#if defined(__x86_64__)
    if (g_waiting_count == 8) {
      ProjectEight(g_waiting, vp, &pl);
      done = 8;
    }
#endif
    if (g_waiting_count - done >= 4) {
      ProjectFour(g_waiting + done, vp, &pl, done);
      done += 4;
    }
    for (int i = 0; i < done; ++i) FinishPlacedSprite(g_waiting[i], g_waiting_object[i], pl, i);
  }
#endif
  for (int i = done; i < g_waiting_count; ++i) FinishSprite(g_waiting[i], g_waiting_object[i], ProjectPoint(g_waiting[i]));
  g_waiting_count = 0;
}

// Whether the sprite member's projection may wait (see g_waiting).
bool MayWait(const int32_t* r, bool identity_view) {
  return identity_view && ChipMode != 1 && r[9] == 2 && r[11] == r[10] && static_cast<int64_t>(r[13]) == r[11] + 1;
}

// A sprite member whose projection may wait (see MayWait): moved, turned,
// then queued, or deleted when it left its world box.
int32_t UpdateWaitingSprite(int32_t id) {
  int32_t* r = ChipEmitter[id];
  ObjectRecord* o = ParticleObjectId(r[10]) ? DisplayObject(r[10]) : nullptr;
  if (!o) {
    DeleteOne(id);
    return 0;
  }
  // The motion and the turn draw from one held state.
  uint32_t state = RandomState;
  MoveHeld(r, state);
  TurnHeld(r, state);
  RandomState = state;
  const bool inside = r[43] >= r[26] && r[43] <= r[27] && r[44] >= r[28] && r[44] <= r[29] && r[45] >= r[30] &&
                      r[45] <= r[31];
  if (!inside) {
    FinishWaiting();  // the objects' writes stay in record order
    ApplyChipDepthFade(o, ProjectChipObjects(r));
    DeleteOne(id);  // frees the object too
    return 0;
  }
  g_waiting_object[g_waiting_count] = o;
  g_waiting[g_waiting_count++] = r;
  if (g_waiting_count == g_waiting_full) FinishWaiting();
  return 1;
}

// Member update kinds 2-4.
int32_t UpdateMemberChip(int32_t kind, int32_t id) {
  int32_t* r = ChipEmitter[id];
  ObjectRecord* o = ParticleObjectId(r[10]) ? DisplayObject(r[10]) : nullptr;
  if (!o) {
    DeleteOne(id);
    return 0;
  }
  MoveChip(r);
  if (kind == 2) {
    MaybeTurn(r);
    ApplyChipDepthFade(o, ProjectChipObjects(r));
    if (ChipMode == 1) PushShown(o);
  } else if (kind == 3) {
    ProjectChipObjects(r);
    if (o->ParamSlot != 0 && EffectParamSlotTaken(o->ParamSlot)) {
      int32_t* p = EffectParamSlotAt(o->ParamSlot)->p;
      for (int i = 0; i < 4; ++i) {
        p[kTrail[i][0]] = p[kTrail[i + 1][0]];
        p[kTrail[i][1]] = p[kTrail[i + 1][1]];
      }
      p[4] = o->PosX;
      p[5] = o->PosY;
    }
  } else {
    MaybeTurn(r);
    ProjectChipObjects(r);
    r[100] = Wrap(static_cast<int64_t>(r[100]) + Rand(512));
    o->Alpha = 127 + (SinFixed(r[100]) >> 9);
  }
  const bool inside = r[43] >= r[26] && r[43] <= r[27] && r[44] >= r[28] && r[44] <= r[29] &&
                      r[45] >= r[30] && r[45] <= r[31];
  if (!inside) {
    DeleteOne(id);  // frees the object too
    return 0;
  }
  if (o->PosX < r[22] || o->PosX > r[23] || o->PosY < r[24] || o->PosY > r[25]) o->Shown = 0;
  if (ChipMode == 1) PushShown(o);
  return 1;
}

int32_t RunUpdateKind(int32_t kind, int32_t id) {
  switch (kind) {
    case 1: ApplyChipCamera(ChipEmitter[id]); return 1;
    case 2:
    case 3:
    case 4: return UpdateMemberChip(kind, id);
    default: return 0;
  }
}

}  // namespace

int32_t UpdateChips() {
  if (ChipLiveCount <= 0) {
    g_chip_end = 1;
    return 0;
  }
  int32_t result = 0;
  for (int32_t id = 1; id < g_chip_end; ++id)
    if (ChipEmitter[id][1] == id) result |= RunUpdateKind(ChipEmitter[id][8], id);
  if (ChipLiveCount <= 0) return result;
  // g_chip_end is read afresh: a member spawned at a higher id is updated
  // in the same pass.
  const bool identity_view = IdentityView();
  g_waiting_full = ActiveSimdLevel() == SimdLevel::Avx2 ? 8 : 4;
  for (int32_t id = 1; id < g_chip_end; ++id) {
    int32_t* r = ChipEmitter[id];
    if (r[1] == 0) continue;
    if (r[1] != id && MayWait(r, identity_view)) {
      result |= UpdateWaitingSprite(id);
      continue;
    }
    FinishWaiting();
    if (r[1] != id) {
      result |= RunUpdateKind(r[9], id);
      continue;
    }
    if (r[4] < r[3]) ++r[4];
    if (r[4] >= r[3]) {
      // Each spawn that succeeds takes one of the kChipRecords records, so
      // no more than that many can succeed in a frame; a larger count (a
      // damaged save, a script's ChipPrm) would only loop on failures.
      const int32_t spawns = std::min(r[5], kChipRecords);
      for (int32_t n = 0; n < spawns && ChipEmitter[id][1] == id; ++n) result |= RunSpawnKind(r[2], id);
      r[4] = 0;
    }
  }
  FinishWaiting();
  return result;
}

// ---- keyword handlers ---------------------------------------------------------

namespace {

using Reader = OperandReader;

struct PresetWords {
  int32_t spawns, warmup, kind, z_far, world[6], start_y, start_max[3], radius, base_mode, vy;
};

void FillPreset(int32_t* r, int32_t preset, int32_t first, int32_t step, int32_t end, int32_t surface,
                int32_t size) {
  r[2] = 1;
  r[3] = 1;
  r[4] = 0;
  r[8] = 1;
  r[11] = first;
  r[12] = step;
  r[13] = end;
  r[14] = 0;
  r[15] = 70;
  r[16] = r[17] = 0;
  r[18] = 45;
  r[19] = r[20] = 0;
  r[22] = -160;
  r[23] = 960;
  r[24] = -120;
  r[25] = 720;
  r[32] = 0x101;
  r[33] = r[35] = 0;
  for (int w = 43; w <= 48; ++w) r[w] = 0;
  static const PresetWords kPresets[3] = {
      {2, 250, 2, 95, {-4608, 4608, -4608, 1536, -4608, 4608}, -1536, {3072, -1536, 3072}, 768, 0x880048, 6},
      {32, 100, 3, 90, {-1536, 1536, -4608, 1536, -1536, 1536}, -1536, {1536, -1536, 1536}, 0, 0, 64},
      {2, 400, 4, 90, {-4608, 4608, -4608, 1536, -4608, 4608}, 1536, {1536, 1536, 1536}, 768, 0x880048, -8},
  };
  const PresetWords& p = kPresets[preset];
  r[5] = p.spawns;
  r[6] = p.warmup;
  r[7] = r[9] = p.kind;
  r[21] = p.z_far;
  for (int i = 0; i < 6; ++i) r[26 + i] = p.world[i];
  r[34] = p.start_y;
  for (int i = 0; i < 3; ++i) r[36 + i] = p.start_max[i];
  r[49] = p.radius;
  r[55] = p.base_mode;
  r[57] = p.vy;
  if (preset != 1) {  // the streak preset leaves these words
    r[62] = 4;
    r[64] = preset == 0 ? 6 : 4;
    r[79] = r[86] = 256;
    r[95] = surface;
    r[101] = size;
  }
}

void ChipModeHandler(OperandCursor c) {
  Reader r{c};
  const int32_t v = r.Int(0);
  if (RedisplayGuard()) return;
  ChipMode = v;
}

void ChipAllocHandler(OperandCursor c) {
  Reader r{c};
  const int32_t reg = r.Int(-1), preset = r.Int(-1);
  int32_t first = r.Int(0);
  const int32_t step = r.Int(1);
  int32_t end = r.Int(0);
  const int32_t surface = r.Int(0), size = r.Int(0);
  if (RedisplayGuard()) return;
  // The range stays within the display objects (id 1500 is the main
  // thread's record).
  first = std::clamp(first, 0, kDisplayObjectCount - 1);
  end = std::clamp(end, first + 1, kDisplayObjectCount);
  const int32_t id = CreateChip(0);
  if (id != 0 && preset >= 0 && preset <= 2) {
    FillPreset(ChipEmitter[id], preset, first, step, end, surface, size);
    ResetChipCamera();
  }
  if (reg >= 0) RegSetInt(reg, id);
}

void ChipPrmHandler(OperandCursor c) {
  Reader r{c};
  const int32_t chip = r.Int(0), field = r.Int(0), value = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  if (!ChipLive(chip) || field < 0 || field >= kChipWords) return;
  int32_t& word = ChipEmitter[chip][field];
  if (!ApplyObjectOp(&word, value, op) && value >= 0) RegSetInt(value, word);
}

void ChipDelHandler(OperandCursor c) {
  Reader r{c};
  const int32_t chip = r.Int(0);
  if (RedisplayGuard()) return;
  DeleteChips(chip);
}

void ChipUpdateHandler(OperandCursor c) {
  Reader r{c};
  const int32_t n = r.Int(1);
  if (RedisplayGuard()) return;
  // A warm-up; frames past the bound would only hold the frame thread, and
  // once no record is live an update changes nothing.
  const int64_t frames = BoundCount("ChipUpdate", n, kChipUpdateLimit);
  for (int64_t i = 0; i < frames && ChipLiveCount > 0; ++i) UpdateChips();
}

}  // namespace

void RegisterChipHandlers() {
  SetKeywordHandlerByName("ChipMode", ChipModeHandler);
  SetKeywordHandlerByName("ChipAlloc", ChipAllocHandler);
  SetKeywordHandlerByName("ChipPrm", ChipPrmHandler);
  SetKeywordHandlerByName("ChipDel", ChipDelHandler);
  SetKeywordHandlerByName("ChipUpdate", ChipUpdateHandler);
}

}  // namespace kv
