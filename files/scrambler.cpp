// The keyed word scrambler of flagged archive members and save files.
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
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
// position counter `p` of word `first`; returns the state after the last.
uint32_t DescrambleRun(uint8_t* words, int64_t first, int64_t last, uint32_t s, uint32_t p, Walk k) {
  for (int64_t i = first; i >= last; --i) {
    StoreWord(words + 4 * i, DescrambleWord(LoadWord(words + 4 * i), p, s, k.shift));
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
constexpr int kRuns = 8;
constexpr int64_t kWarmUp = 1024;

// Run j was walked from `wrong` (its state at its first word, index
// `first`); `right` is the true state there. Scrambling each word back
// with the wrong state and descrambling it with the right one mends it;
// once the two states meet, the rest of the run is right already.
// Returns the true state after word `last`, given the walked one.
uint32_t MendRun(uint8_t* words, int64_t first, int64_t last, uint32_t wrong, uint32_t right, uint32_t p,
                 uint32_t walked_end, Walk k) {
  for (int64_t i = first; i >= last; --i) {
    if (wrong == right) return walked_end;
    const uint32_t w_wrong = LoadWord(words + 4 * i);
    const uint32_t c = (wrong ^ w_wrong) + p;
    wrong = Next(wrong, w_wrong, p, k.shift);
    StoreWord(words + 4 * i, DescrambleWord(c, p, right, k.shift));
    p -= k.step;
  }
  return right;
}

// m steps of every run, downwards from word top[j] of run j.
#if defined(__SSE2__)
// Four runs in the lanes of one vector: four words of each run loaded
// together and turned so that a vector holds one word of every run.
struct Lanes {
  __m128i s, p;
};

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
  Transpose(a, b, c, d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[0]), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[1]), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[2]), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at[3]), d);
}

void WalkSideBySide(uint8_t* words, const int64_t* top, uint32_t* s, uint32_t* p, int64_t m, Walk k,
                    bool store) {
  static_assert(kRuns == 8);
  const __m128i step = _mm_set1_epi32(static_cast<int32_t>(k.step));
  const __m128i r = _mm_cvtsi32_si128(static_cast<int32_t>(k.shift));
  auto load = [](const uint32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
  Lanes g0{load(s), load(p)}, g1{load(s + 4), load(p + 4)};
  for (int64_t t = 0; t < m; t += 4) {
    uint8_t* const at0[4] = {words + 4 * (top[0] - t - 3), words + 4 * (top[1] - t - 3),
                             words + 4 * (top[2] - t - 3), words + 4 * (top[3] - t - 3)};
    uint8_t* const at1[4] = {words + 4 * (top[4] - t - 3), words + 4 * (top[5] - t - 3),
                             words + 4 * (top[6] - t - 3), words + 4 * (top[7] - t - 3)};
    FourSteps(at0, g0, step, r, store);
    FourSteps(at1, g1, step, r, store);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), g0.s);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4), g1.s);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), g0.p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), g1.p);
}
#else
void WalkSideBySide(uint8_t* words, const int64_t* top, uint32_t* s, uint32_t* p, int64_t m, Walk k,
                    bool store) {
  for (int64_t t = 0; t < m; ++t) {
    for (int j = 0; j < kRuns; ++j) {
      uint8_t* at = words + 4 * (top[j] - t);
      const uint32_t w = DescrambleWord(LoadWord(at), p[j], s[j], k.shift);
      if (store) StoreWord(at, w);
      p[j] -= k.step;
    }
  }
}
#endif

void DescrambleWords(uint8_t* words, int64_t n, uint32_t key, Walk k, int64_t warm_up) {
  const uint32_t p_top = static_cast<uint32_t>(4 * n - 4) + key;
  if (warm_up < 1 || n < kRuns * 4 * (warm_up + 4)) {  // small buffers: one run
    DescrambleRun(words, n - 1, 0, key, p_top, k);
    return;
  }
  const int64_t m = n / kRuns / 4 * 4;  // the last run also takes the rest below
  uint32_t s[kRuns], p[kRuns], start[kRuns];
  int64_t top[kRuns];
  for (int j = 0; j < kRuns; ++j) {
    top[j] = n - 1 - j * m;
    p[j] = p_top - static_cast<uint32_t>(j * m) * k.step;
  }
  // Warm-up over the stored words above each run (not yet descrambled:
  // nothing is written before the side-by-side walk), from state 0; the
  // first run, which starts from the key, walks the second's for nothing.
  const int64_t warm = (warm_up + 3) / 4 * 4;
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
  WalkSideBySide(words, top, s, p, m, k, true);
  s[kRuns - 1] = DescrambleRun(words, top[kRuns - 1] - m, 0, s[kRuns - 1], p[kRuns - 1], k);
  uint32_t right = s[0];
  for (int j = 1; j < kRuns; ++j) {
    const int64_t last = j == kRuns - 1 ? 0 : top[j] - m + 1;
    const uint32_t p_first = p_top - static_cast<uint32_t>(j * m) * k.step;
    right = MendRun(words, top[j], last, start[j], right, p_first, s[j], k);
  }
}

uint64_t ScrambledSize(uint64_t length) { return (length + 3) / 4 * 4 + 8; }

}  // namespace

void files_detail::DescrambleInRuns(void* data, uint32_t words, int64_t warm_up) {
  DescrambleWords(static_cast<uint8_t*>(data), words, ScrambleKeyWord(), Walk{g_settings.shift, g_settings.step},
                  warm_up);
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
  const uint32_t key = ScrambleKeyWord();
  StoreWord(bytes + total - 8, length);
  StoreWord(bytes + total - 4, TrailerWord());
  // Serial by nature: each state follows from the plain word before it.
  const Walk k{g_settings.shift, g_settings.step};
  uint32_t s = key;
  uint32_t p = (total - 4) + key;
  for (uint32_t i = total / 4; i-- > 0;) {
    const uint32_t w = LoadWord(bytes + 4 * i);
    StoreWord(bytes + 4 * i, (s ^ w) + p);
    s = Next(s, w, p, k.shift);
    p -= k.step;
  }
  *size = total;
  return 1;
}

int32_t DescrambleBuffer(void* data, uint32_t* size, int32_t) {
  if (!data || !size) return 0;
  const uint32_t total = *size;
  if (total < 8 || total % 4 != 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(data);
  files_detail::DescrambleInRuns(bytes, total / 4, kWarmUp);
  const uint32_t length = LoadWord(bytes + total - 8);
  if (ScrambledSize(length) != total) return 0;
  *size = length;
  return 1;
}

}  // namespace kv
