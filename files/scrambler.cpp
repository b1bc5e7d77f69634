// The keyed word scrambler of flagged archive members and save files.
#include <bit>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
// GCC 12's 512-bit intrinsics start some results from a deliberately
// undefined vector, which its own checks then take for a fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#include "files/files.h"
#include "files/files_internal.h"
#include "platform/fs.h"

namespace kv {
namespace {

constexpr uint32_t kDefaultStartupKey = 0x5A3C96E1u;

// Every fixed value of the scrambler lives here; files written with other
// values read back only with those values.
ScramblerSettings g_settings = {
    /*shift=*/16,  // 16 keeps every bit of the state: a change never dies out
    /*step=*/0x6D2B79F5u,
    /*seed=*/0x2F6B1D3Bu,
    /*multiplier=*/0x01000193u,
    /*addend=*/0x7F4A7C15u,
    /*startup_key=*/kDefaultStartupKey,
};

struct ScramblerState {
  // The key starts at the start-up setting, so a start-up that sets the
  // key from its current value gets the setting.
  uint32_t key = kDefaultStartupKey;
  int32_t key_mode = 0;
  uint32_t trailer = 0;
  int32_t trailer_mode = 1;
};
ScramblerState g_state;
std::mutex g_mutex;

uint32_t FromText(const char* text) {
  uint32_t v = g_settings.seed;
  if (!text) return v;
  for (int i = 0; i < 12 && text[i]; ++i) {
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[i])));
    v = c - (c + g_settings.multiplier) * v + g_settings.addend;
  }
  return v;
}

uint32_t FromClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto days = floor<std::chrono::days>(now);
  const year_month_day ymd{days};
  const weekday wd{days};
  const hh_mm_ss<milliseconds> tod{floor<milliseconds>(now - days)};
  const uint32_t year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  const uint32_t month = static_cast<unsigned>(ymd.month());
  const uint32_t day = static_cast<unsigned>(ymd.day());
  const uint32_t dow = wd.c_encoding();
  const uint32_t hour = static_cast<uint32_t>(tod.hours().count());
  const uint32_t minute = static_cast<uint32_t>(tod.minutes().count());
  const uint32_t second = static_cast<uint32_t>(tod.seconds().count());
  const uint32_t t = platform::NowMs();
  const uint32_t m = g_settings.multiplier;
  return (second * minute) * m - (year + day * month + t + hour * dow) * m + g_settings.addend;
}

uint32_t Derive(int32_t mode, uint32_t value, const char* text) {
  switch (mode) {
    case 1: return FromText(text);
    case 2: return FromClock();
    default: return value;
  }
}

uint32_t LoadWord(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void StoreWord(uint8_t* p, uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, 4);
    return;
  }
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// The walk's fixed values, taken once so that no store into the buffer
// can make the loops read them again.
struct Walk {
  uint32_t shift;
  uint32_t step;
};

uint32_t Next(uint32_t s, uint32_t w, uint32_t p, uint32_t r) { return ((s - w) >> r) ^ ((s + p) << r); }

// One descrambled word; `s` moves on.
uint32_t DescrambleWord(uint32_t c, uint32_t p, uint32_t& s, uint32_t r) {
  const uint32_t w = (c - p) ^ s;
  s = Next(s, w, p, r);
  return w;
}

// Words first..last (downwards, inclusive) of `words`, from state `s` and
// position counter `p` of word `first`, each added to `sum`; returns the
// state after the last.
uint32_t DescrambleRun(uint8_t* words, int64_t first, int64_t last, uint32_t s, uint32_t p, Walk k,
                       uint32_t& sum) {
  for (int64_t i = first; i >= last; --i) {
    const uint32_t w = DescrambleWord(LoadWord(words + 4 * i), p, s, k.shift);
    StoreWord(words + 4 * i, w);
    sum += w;
    p -= k.step;
  }
  return s;
}

// The descrambling state forgets where it started: from any state, the
// walk over the same stored words meets the true state within a few
// hundred words (in practice; the proof is the check below). So the
// buffer is cut into runs walked side by side, each but the first started
// from a guess a warm-up stretch above it; a run whose state at its start
// is not the true one (the previous run's last) is mended afterwards.
constexpr int kRuns = 16;
constexpr int64_t kWarmUp = 256;  // the runs of slot images meet well within it

// Run j was walked from `wrong` (its state at its first word, index
// `first`); `right` is the true state there. Scrambling each word back
// with the wrong state and descrambling it with the right one mends it;
// once the two states meet, the rest of the run is right already.
// Returns the true state after word `last`, given the walked one.
uint32_t MendRun(uint8_t* words, int64_t first, int64_t last, uint32_t wrong, uint32_t right, uint32_t p,
                 uint32_t walked_end, Walk k, uint32_t& sum) {
  for (int64_t i = first; i >= last; --i) {
    if (wrong == right) return walked_end;
    const uint32_t w_wrong = LoadWord(words + 4 * i);
    const uint32_t c = (wrong ^ w_wrong) + p;
    wrong = Next(wrong, w_wrong, p, k.shift);
    const uint32_t w = DescrambleWord(c, p, right, k.shift);
    StoreWord(words + 4 * i, w);
    sum += w - w_wrong;
    p -= k.step;
  }
  return right;
}

// m steps of every run (a multiple of 16), downwards from word top[j] of run j.
#if defined(__SSE2__)
// Four runs in the lanes of one vector: four words of each run loaded
// together and turned so that a vector holds one word of every run.
struct Lanes {
  __m128i s, p, sum;
};

inline uint32_t AddLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i Step(__m128i c, Lanes& l, __m128i step, __m128i r) {
  const __m128i w = _mm_xor_si128(_mm_sub_epi32(c, l.p), l.s);
  l.s = _mm_xor_si128(_mm_srl_epi32(_mm_sub_epi32(l.s, w), r), _mm_sll_epi32(_mm_add_epi32(l.s, l.p), r));
  l.p = _mm_sub_epi32(l.p, step);
  return w;
}

// Four steps of the four runs whose words start at at[0..3] (the lowest
// of the four words of each run).
inline void FourSteps(uint8_t* const at[4], Lanes& l, __m128i step, __m128i r, bool store) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[0]));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[1]));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[2]));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[3]));
  Transpose(a, b, c, d);
  d = Step(d, l, step, r);
  c = Step(c, l, step, r);
  b = Step(b, l, step, r);
  a = Step(a, l, step, r);
  if (!store) return;
  l.sum = _mm_add_epi32(l.sum, _mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d)));
  Transpose(a, b, c, d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[0]), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[1]), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[2]), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[3]), d);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KV_SCRAMBLER_AVX2 1
// Rows (eight words of one run) to columns (one word of every run), and
// back after the steps. The 128-bit halves are loaded and stored straight
// into and out of the two lanes (row j low, row j + 4 high), so only the
// in-lane 4 x 4 turns are left to the shuffles. Everything here is
// unrolled by force: a loop left rolled keeps the vectors in memory.
#define KV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
KV_AVX2_INLINE void TurnInLanes(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1);
  b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3);
  d = _mm256_unpackhi_epi64(t2, t3);
}

KV_AVX2_INLINE __m256i LoadHalves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

KV_AVX2_INLINE void StoreHalves(uint8_t* low, uint8_t* high, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

// Eight steps of the eight runs starting at top[0..7], step t.
KV_AVX2_INLINE void EightSteps(uint8_t* words, const int64_t* top, int64_t t, __m256i& vs, __m256i& vp,
                               __m256i& sum, __m256i step, __m256i r, bool store) {
  uint8_t* row[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) row[j] = words + 4 * (top[j] - t - 7);
  __m256i v[8];
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) v[4 * h + j] = LoadHalves(row[j] + 16 * h, row[j + 4] + 16 * h);
  TurnInLanes(v[0], v[1], v[2], v[3]);
  TurnInLanes(v[4], v[5], v[6], v[7]);
#pragma GCC unroll 8
  for (int q = 7; q >= 0; --q) {
    const __m256i w = _mm256_xor_si256(_mm256_sub_epi32(v[q], vp), vs);
    vs = _mm256_xor_si256(_mm256_srlv_epi32(_mm256_sub_epi32(vs, w), r),
                          _mm256_sllv_epi32(_mm256_add_epi32(vs, vp), r));
    vp = _mm256_sub_epi32(vp, step);
    v[q] = w;
  }
  if (!store) return;
  const __m256i s01 = _mm256_add_epi32(v[0], v[1]), s23 = _mm256_add_epi32(v[2], v[3]);
  const __m256i s45 = _mm256_add_epi32(v[4], v[5]), s67 = _mm256_add_epi32(v[6], v[7]);
  sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_add_epi32(s01, s23), _mm256_add_epi32(s45, s67)));
  TurnInLanes(v[0], v[1], v[2], v[3]);
  TurnInLanes(v[4], v[5], v[6], v[7]);
#pragma GCC unroll 8
  for (int h = 0; h < 2; ++h)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) StoreHalves(row[j] + 16 * h, row[j + 4] + 16 * h, v[4 * h + j]);
}

// Sixteen runs in the lanes of two 256-bit vectors, eight words of each at a
// time; only on processors that have the instructions.
__attribute__((target("avx2"))) uint32_t WalkSideBySideAvx2(uint8_t* words, const int64_t* top, uint32_t* s,
                                                           uint32_t* p, int64_t m, Walk k, bool store) {
  static_assert(kRuns == 16);
  const __m256i step = _mm256_set1_epi32(static_cast<int32_t>(k.step));
  // Shifts by a count in every lane: one short instruction each, where
  // the shift by one common count takes two on the chain's path.
  const __m256i r = _mm256_set1_epi32(static_cast<int32_t>(k.shift));
  __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8));
  __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
  __m256i sum0 = _mm256_setzero_si256(), sum1 = _mm256_setzero_si256();
  for (int64_t t = 0; t < m; t += 8) {
    EightSteps(words, top, t, s0, p0, sum0, step, r, store);
    EightSteps(words, top + 8, t, s1, p1, sum1, step, r, store);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), s0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), p0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + 8), s1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 8), p1);
  const __m256i both = _mm256_add_epi32(sum0, sum1);
  return AddLanes(_mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1)));
}

// The sixteen runs in the lanes of one 512-bit vector, sixteen words of
// each at a time: rows (sixteen words of one run) are turned into columns
// (one word of every run) and back by four rounds of shuffles. (Loading the
// rows' quarters into the lanes, as the 256-bit walk does, is slower here:
// the inserts and extracts cost more than the two rounds they save.)
#define KV_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline
KV_AVX512_INLINE void Turn16(__m512i* v) {
  __m512i t[16];
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
  }
  // v[4g + k], lane L: word 4L + k of rows 4g..4g + 3.
#pragma GCC unroll 4
  for (int g = 0; g < 16; g += 4) {
    v[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
    v[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
    v[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
    v[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
  }
  // Word 4L + k of all sixteen rows: lane L of v[k], v[4 + k], v[8 + k], v[12 + k].
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m512i x = _mm512_shuffle_i32x4(v[k], v[4 + k], 0x88), y = _mm512_shuffle_i32x4(v[k], v[4 + k], 0xDD);
    const __m512i x2 = _mm512_shuffle_i32x4(v[8 + k], v[12 + k], 0x88);
    const __m512i y2 = _mm512_shuffle_i32x4(v[8 + k], v[12 + k], 0xDD);
    t[k] = _mm512_shuffle_i32x4(x, x2, 0x88);
    t[8 + k] = _mm512_shuffle_i32x4(x, x2, 0xDD);
    t[4 + k] = _mm512_shuffle_i32x4(y, y2, 0x88);
    t[12 + k] = _mm512_shuffle_i32x4(y, y2, 0xDD);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) v[i] = t[i];
}

// (low >> 16) | (high << 16) per word: the state's step at the shift of
// 16 in one instruction where the shifts and their join take three (the
// two halves never overlap, so the join's xor is an or). Written out: the
// walk's target leaves out the instruction set it needs (AVX512-VBMI2),
// so that nothing else in the walk can come to use it.
KV_AVX512_INLINE __m512i ShiftPair16(__m512i low, __m512i high) {
  __m512i out;
  asm("vpshrdd $16, %2, %1, %0" : "=v"(out) : "v"(low), "v"(high));
  return out;
}

template <bool kShiftPair>
__attribute__((target("avx512f"))) uint32_t WalkSideBySideAvx512(uint8_t* words, const int64_t* top, uint32_t* s,
                                                               uint32_t* p, int64_t m, Walk k, bool store) {
  static_assert(kRuns == 16);
  const __m512i step = _mm512_set1_epi32(static_cast<int32_t>(k.step));
  [[maybe_unused]] const __m512i r = _mm512_set1_epi32(static_cast<int32_t>(k.shift));
  __m512i vs = _mm512_loadu_si512(s);
  __m512i vp = _mm512_loadu_si512(p);
  __m512i sum = _mm512_setzero_si512();
  for (int64_t t = 0; t < m; t += 16) {
    uint8_t* row[16];
    __m512i v[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      row[j] = words + 4 * (top[j] - t - 15);
      v[j] = _mm512_loadu_si512(row[j]);
    }
    Turn16(v);
#pragma GCC unroll 16
    for (int q = 15; q >= 0; --q) {
      const __m512i w = _mm512_xor_si512(_mm512_sub_epi32(v[q], vp), vs);
      if constexpr (kShiftPair) {
        vs = ShiftPair16(_mm512_sub_epi32(vs, w), _mm512_add_epi32(vs, vp));
      } else {
        vs = _mm512_xor_si512(_mm512_srlv_epi32(_mm512_sub_epi32(vs, w), r),
                              _mm512_sllv_epi32(_mm512_add_epi32(vs, vp), r));
      }
      vp = _mm512_sub_epi32(vp, step);
      v[q] = w;
    }
    if (!store) continue;
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) sum = _mm512_add_epi32(sum, v[q]);
    Turn16(v);
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm512_storeu_si512(row[j], v[j]);
  }
  _mm512_storeu_si512(s, vs);
  _mm512_storeu_si512(p, vp);
  // Added up as words that wrap (the library's reduction adds signed ints).
  const __m256i half = _mm256_add_epi32(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
  return AddLanes(_mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1)));
}

// The widest vectors the walk may use (tests narrow it).
std::atomic<int> g_width_allowed{512};

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has && g_width_allowed.load(std::memory_order_relaxed) >= 512;
}
std::atomic<bool> g_shift_pair_allowed{true};
bool HasShiftPair(Walk k) {
  static const bool has = __builtin_cpu_supports("avx512vbmi2");
  return k.shift == 16 && has && g_shift_pair_allowed.load(std::memory_order_relaxed);
}
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && g_width_allowed.load(std::memory_order_relaxed) >= 256;
}
#endif

// Returns the sum of the words written (0 without `store`).
uint32_t WalkSideBySide(uint8_t* words, const int64_t* top, uint32_t* s, uint32_t* p, int64_t m, Walk k,
                        bool store) {
  static_assert(kRuns % 8 == 0);
#if defined(KV_SCRAMBLER_AVX2)
  if (HasAvx512()) {
    if (HasShiftPair(k)) return WalkSideBySideAvx512<true>(words, top, s, p, m, k, store);
    return WalkSideBySideAvx512<false>(words, top, s, p, m, k, store);
  }
  if (HasAvx2()) return WalkSideBySideAvx2(words, top, s, p, m, k, store);
#endif
  constexpr int kGroups = kRuns / 4;
  const __m128i step = _mm_set1_epi32(static_cast<int32_t>(k.step));
  const __m128i r = _mm_cvtsi32_si128(static_cast<int32_t>(k.shift));
  auto load = [](const uint32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
  Lanes g[kGroups];
  for (int i = 0; i < kGroups; ++i) g[i] = Lanes{load(s + 4 * i), load(p + 4 * i), _mm_setzero_si128()};
  for (int64_t t = 0; t < m; t += 4) {
    for (int i = 0; i < kGroups; ++i) {
      uint8_t* const at[4] = {words + 4 * (top[4 * i] - t - 3), words + 4 * (top[4 * i + 1] - t - 3),
                              words + 4 * (top[4 * i + 2] - t - 3), words + 4 * (top[4 * i + 3] - t - 3)};
      FourSteps(at, g[i], step, r, store);
    }
  }
  uint32_t sum = 0;
  for (int i = 0; i < kGroups; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4 * i), g[i].s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), g[i].p);
    sum += AddLanes(g[i].sum);
  }
  return sum;
}
#else
uint32_t WalkSideBySide(uint8_t* words, const int64_t* top, uint32_t* s, uint32_t* p, int64_t m, Walk k,
                        bool store) {
  uint32_t sum = 0;
  for (int64_t t = 0; t < m; ++t) {
    for (int j = 0; j < kRuns; ++j) {
      uint8_t* at = words + 4 * (top[j] - t);
      const uint32_t w = DescrambleWord(LoadWord(at), p[j], s[j], k.shift);
      if (store) {
        StoreWord(at, w);
        sum += w;
      }
      p[j] -= k.step;
    }
  }
  return sum;
}
#endif

// Returns the sum of the descrambled words.
uint32_t DescrambleWords(uint8_t* words, int64_t n, uint32_t key, Walk k, int64_t warm_up) {
  const uint32_t p_top = static_cast<uint32_t>(4 * n - 4) + key;
  uint32_t sum = 0;
  if (warm_up < 1 || n < kRuns * 4 * (warm_up + 8)) {  // small buffers: one run
    DescrambleRun(words, n - 1, 0, key, p_top, k, sum);
    return sum;
  }
  const int64_t m = n / kRuns / 16 * 16;  // the last run also takes the rest below
  uint32_t s[kRuns], p[kRuns], start[kRuns];
  int64_t top[kRuns];
  for (int j = 0; j < kRuns; ++j) {
    top[j] = n - 1 - j * m;
    p[j] = p_top - static_cast<uint32_t>(j * m) * k.step;
  }
  // Warm-up over the stored words above each run (not yet descrambled:
  // nothing is written before the side-by-side walk), from state 0; the
  // first run, which starts from the key, walks the second's for nothing.
  const int64_t warm = (warm_up + 15) / 16 * 16;
  int64_t warm_top[kRuns];
  uint32_t warm_p[kRuns];
  for (int j = 0; j < kRuns; ++j) {
    warm_top[j] = top[j > 0 ? j : 1] + warm;
    warm_p[j] = p[j > 0 ? j : 1] + static_cast<uint32_t>(warm) * k.step;
    s[j] = 0;
  }
  WalkSideBySide(words, warm_top, s, warm_p, warm, k, false);
  s[0] = key;
  for (int j = 0; j < kRuns; ++j) start[j] = s[j];
  // Run j - 1 writes its lowest words (run j's warm-up) only at its end.
  sum = WalkSideBySide(words, top, s, p, m, k, true);
  s[kRuns - 1] = DescrambleRun(words, top[kRuns - 1] - m, 0, s[kRuns - 1], p[kRuns - 1], k, sum);
  uint32_t right = s[0];
  for (int j = 1; j < kRuns; ++j) {
    const int64_t last = j == kRuns - 1 ? 0 : top[j] - m + 1;
    const uint32_t p_first = p_top - static_cast<uint32_t>(j * m) * k.step;
    right = MendRun(words, top[j], last, start[j], right, p_first, s[j], k, sum);
  }
  return sum;
}

// Scrambling, serial by nature: each state follows from the state and the
// plain word before it by a step that loses nothing (any two states stay
// apart for good), so no walk from a guessed state ever meets the true
// one. The top `count` of the `words` words of `in`, downwards, into the
// same places of `out` (which may be `in`); returns the plain words added
// up (taken on the way: the caller need not read them again).
uint32_t ScrambleWords(uint8_t* out, const uint8_t* in, uint32_t words, uint32_t count, uint32_t& s,
                       uint32_t& p, Walk k) {
  uint32_t state = s, position = p, sum = 0;
  const uint32_t end = words - count;
  if (k.shift == 16 && count > 0) {
    // With a shift of half a word the two shifted terms do not overlap:
    // ((s - w) >> 16) ^ ((s + p) << 16) is (s - w) turned by half a word
    // plus (w + p) << 16. Carried as a = s - w from word to word, the
    // chain is one turn and one add a word; the rest is off the chain.
    const uint8_t* from = in + 4 * (words - 1);
    const uint8_t* const stop = in + 4 * end;
    uint8_t* to = out + 4 * (words - 1);
    uint32_t w = LoadWord(from);
    uint32_t a = state - w;
    for (; from != stop; to -= 4) {
      from -= 4;
      const uint32_t below = LoadWord(from);
      StoreWord(to, ((a + w) ^ w) + position);
      sum += w;
      uint32_t add = ((w + position) << 16) - below;
#if defined(__GNUC__)
      // Kept whole: spread over the chain, its two terms cost a step more.
      __asm__("" : "+r"(add));
#endif
      a = std::rotr(a, 16) + add;
      w = below;
      position -= k.step;
    }
    state = a + w;
    StoreWord(to, (state ^ w) + position);
    sum += w;
    state = Next(state, w, position, k.shift);
    position -= k.step;
  } else {
    for (uint32_t i = words; i-- > end;) {
      const uint32_t w = LoadWord(in + 4 * i);
      StoreWord(out + 4 * i, (state ^ w) + position);
      sum += w;
      state = Next(state, w, position, k.shift);
      position -= k.step;
    }
  }
  s = state;
  p = position;
  return sum;
}

uint64_t ScrambledSize(uint64_t length) { return (length + 3) / 4 * 4 + 8; }

}  // namespace

bool files_detail::AllowDescrambleWidth(int bits) {
#if defined(KV_SCRAMBLER_AVX2)
  g_width_allowed.store(bits);
  if (bits >= 512) return __builtin_cpu_supports("avx512f");
  if (bits >= 256) return __builtin_cpu_supports("avx2");
#endif
  return bits <= 128;
}

bool files_detail::AllowDescrambleShiftPair(bool allow) {
#if defined(KV_SCRAMBLER_AVX2)
  g_shift_pair_allowed.store(allow);
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vbmi2");
#else
  (void)allow;
  return false;
#endif
}

uint32_t files_detail::DescrambleInRuns(void* data, uint32_t words, int64_t warm_up) {
  return DescrambleWords(static_cast<uint8_t*>(data), words, ScrambleKeyWord(),
                         Walk{g_settings.shift, g_settings.step}, warm_up);
}

const ScramblerSettings& GetScramblerSettings() { return g_settings; }
void SetStartupScrambleKey(uint32_t key) { g_settings.startup_key = key; }
uint32_t StartupScrambleKey() { return g_settings.startup_key; }

void SetScrambleKeyMode(int32_t mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (mode >= 0 && mode <= 2) g_state.key_mode = mode;
}

void SetScrambleKey(uint32_t value, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.key = Derive(g_state.key_mode, value, text);
}

void SetTrailerWordMode(int32_t mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (mode >= 0 && mode <= 2) g_state.trailer_mode = mode;
}

void SetTrailerWord(uint32_t value, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.trailer = Derive(g_state.trailer_mode, value, text);
}

uint32_t ScrambleKeyWord() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.key;
}

uint32_t TrailerWord() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.trailer;
}

void InitDataScrambler() {
  SetScrambleKeyMode(0);
  SetScrambleKey(StartupScrambleKey());
  SetTrailerWordMode(2);
}

int32_t ScrambleBuffer(void* data, uint32_t* size, int32_t may_grow) {
  if (!data || !size) return 0;
  const uint32_t length = *size;
  const uint64_t total64 = ScrambledSize(length);
  if (total64 > UINT32_MAX) return 0;
  const uint32_t total = static_cast<uint32_t>(total64);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  if (may_grow) {
    // Blocks are never moved: the caller keeps its pointer.
    if (platform::fs::HeapBlockCapacity(data) < total) return 0;
    std::memset(bytes + length, 0, total - 8 - length);
  }
  StoreWord(bytes + total - 8, length);
  StoreWord(bytes + total - 4, TrailerWord());
  const Walk k{g_settings.shift, g_settings.step};
  uint32_t s = ScrambleKeyWord();
  uint32_t p = (total - 4) + s;
  ScrambleWords(bytes, bytes, total / 4, total / 4, s, p, k);
  *size = total;
  return 1;
}

int32_t ScrambleBufferJoined(void* data, uint32_t* size, uint32_t split, const void* tail, int64_t tail_sum_at) {
  if (!data || !size || (!tail && split < *size) || split % 4 != 0 || split > *size) return 0;
  if (tail_sum_at >= 0 && (tail_sum_at % 4 != 0 || tail_sum_at + 4 > split || (*size - split) % 4 != 0))
    return 0;
  const uint32_t length = *size;
  const uint64_t total64 = ScrambledSize(length);
  if (total64 > UINT32_MAX) return 0;
  const uint32_t total = static_cast<uint32_t>(total64);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  const auto* from = static_cast<const uint8_t*>(tail);
  // The word that holds the data's last bytes and the fill bytes after
  // them is put together in place first; whole words come from the tail.
  const uint32_t whole_end = split + (length - split) / 4 * 4;
  if (whole_end < length) std::memcpy(bytes + whole_end, from + (whole_end - split), length - whole_end);
  StoreWord(bytes + total - 8, length);
  StoreWord(bytes + total - 4, TrailerWord());
  const Walk k{g_settings.shift, g_settings.step};
  uint32_t s = ScrambleKeyWord();
  uint32_t p = (total - 4) + s;
  // Above the tail's whole words: the buffer's own; then the tail's; then
  // the buffer's words below the split.
  const uint32_t top = whole_end / 4, low = split / 4, words = total / 4;
  ScrambleWords(bytes, bytes, words, words - top, s, p, k);
  const uint32_t tail_sum = ScrambleWords(bytes + split, from, top - low, top - low, s, p, k);
  if (tail_sum_at >= 0) StoreWord(bytes + tail_sum_at, tail_sum);
  ScrambleWords(bytes, bytes, low, low, s, p, k);
  *size = total;
  return 1;
}

int32_t DescrambleBuffer(void* data, uint32_t* size, int32_t) { return DescrambleBufferSum(data, size, nullptr); }

int32_t DescrambleBufferSum(void* data, uint32_t* size, uint32_t* word_sum) {
  if (!data || !size) return 0;
  const uint32_t total = *size;
  if (total < 8 || total % 4 != 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(data);
  const uint32_t sum = files_detail::DescrambleInRuns(bytes, total / 4, kWarmUp);
  if (word_sum) *word_sum = sum;
  const uint32_t length = LoadWord(bytes + total - 8);
  if (ScrambledSize(length) != total) return 0;
  *size = length;
  return 1;
}

}  // namespace kv
