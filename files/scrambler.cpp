// The keyed word scrambler of flagged archive members and save files.
#include <chrono>
#include <cstring>
#include <mutex>

#include "files/files.h"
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
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void StoreWord(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

uint32_t Next(uint32_t s, uint32_t w, uint32_t p) {
  const uint32_t r = g_settings.shift;
  return ((s - w) >> r) ^ ((s + p) << r);
}

uint64_t ScrambledSize(uint64_t length) { return (length + 3) / 4 * 4 + 8; }

}  // namespace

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
  uint32_t s = key;
  uint32_t p = (total - 4) + key;
  for (uint32_t i = total / 4; i-- > 0;) {
    const uint32_t w = LoadWord(bytes + 4 * i);
    StoreWord(bytes + 4 * i, (s ^ w) + p);
    s = Next(s, w, p);
    p -= g_settings.step;
  }
  *size = total;
  return 1;
}

int32_t DescrambleBuffer(void* data, uint32_t* size, int32_t) {
  if (!data || !size) return 0;
  const uint32_t total = *size;
  if (total < 8 || total % 4 != 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(data);
  const uint32_t key = ScrambleKeyWord();
  uint32_t s = key;
  uint32_t p = (total - 4) + key;
  for (uint32_t i = total / 4; i-- > 0;) {
    const uint32_t w = (LoadWord(bytes + 4 * i) - p) ^ s;
    StoreWord(bytes + 4 * i, w);
    s = Next(s, w, p);
    p -= g_settings.step;
  }
  const uint32_t length = LoadWord(bytes + total - 8);
  if (ScrambledSize(length) != total) return 0;
  *size = length;
  return 1;
}

}  // namespace kv
