/*
 * Keeps the tests' pixel buffers in one map keyed by surface number and lends their memory to the
 * blit code through a callback, so a draw and the test that checks it see the same words. Making
 * or clearing surfaces installs that callback, so one of the two has to come before a draw. The
 * remaining helpers build test data and replay one draw at each SIMD level this machine has.
 */
#include "test_surfaces.h"

#include <gtest/gtest.h>

#include <map>

namespace kv::test {

namespace {
std::map<int32_t, TestSurface> g_surfaces;
int g_locks = 0;

int Lock(int32_t number, BlitSurface* out) {
  auto it = g_surfaces.find(number);
  if (it == g_surfaces.end()) return 0;
  // Counted after the lookup, so a failed lock doesn't raise LockCount().
  ++g_locks;
  out->pixels = reinterpret_cast<uint8_t*>(it->second.words.data());
  out->pitch = it->second.pitch;
  out->width = it->second.width;
  out->height = it->second.height;
  return 1;
}
}  // namespace

void ClearTestSurfaces() {
  g_surfaces.clear();
  g_locks = 0;
  SetBlitSurfaceLocker(Lock);
}

TestSurface& MakeTestSurface(int32_t number, int32_t width, int32_t height, uint32_t fill,
                             int32_t padWords) {
  SetBlitSurfaceLocker(Lock);
  // A number already in the map reuses its entry, and std::map never moves entries, so references
  // from earlier calls stay valid until ClearTestSurfaces().
  TestSurface& s = g_surfaces[number];
  s.width = width;
  s.height = height;
  s.pitch = (width + padWords) * 4;
  s.words.assign(static_cast<std::size_t>(width + padWords) * height, fill);
  return s;
}

TestSurface* FindTestSurface(int32_t number) {
  auto it = g_surfaces.find(number);
  return it == g_surfaces.end() ? nullptr : &it->second;
}

int LockCount() { return g_locks; }

void FillPixelRuns(std::mt19937& rng, uint32_t* p, int n, uint32_t key) {
  int i = 0;
  while (i < n) {
    int len = 1 + static_cast<int>(rng() % 12);
    int kind = static_cast<int>(rng() % 6);
    // The test on i cuts the last run short at n, so nothing is written past p[n - 1].
    for (int k = 0; k < len && i < n; ++k, ++i) {
      uint32_t v = rng();
      switch (kind) {
        case 0: v |= 0xff000000u; break;
        case 1: v &= 0x00ffffffu; break;
        case 2: v = key; break;
        case 3: v = (key & 0x00ffffffu) | (v & 0xff000000u); break;
        default: break;
      }
      p[i] = v;
    }
  }
}

ObjectRecord DrawObject(int mode, int alpha, int tone, bool opaque) {
  ObjectRecord o = DefaultDrawRecord;
  o.BlendMode = mode;
  o.Alpha = alpha;
  o.ToneLevel = tone;
  o.DrawMode = opaque ? 0x10003u : 0x10001u;
  return o;
}

std::vector<std::array<int, 2>> KernelOffsets() {
  std::vector<std::array<int, 2>> offsets;
  for (int k = 0; k < 8; ++k) {
    offsets.push_back({k, 0});
    offsets.push_back({0, k});
    offsets.push_back({k, 7 - k});
  }
  return offsets;
}

PixelRule VariantRule(std::mt19937& rng, int mode, int alpha, bool tone, bool opaque,
                      bool useKey) {
  ObjectRecord o = DrawObject(mode, alpha, tone ? static_cast<int>(rng() % 255) : 255, opaque);
  int32_t added[4];
  for (int32_t& a : added) a = static_cast<int32_t>(rng() % 400) - 60;
  // Bit 24 is forced on, so a random key can't come out as 0x00ffffff.
  uint32_t key = useKey ? (rng() | 0x01000000u) : kNoColourKey;
  return MakePixelRule(&o, added, key);
}

std::vector<SimdLevel> LevelsHere() {
  std::vector<SimdLevel> v{SimdLevel::Scalar};
  if (DetectSimdLevel() >= SimdLevel::Sse2) v.push_back(SimdLevel::Sse2);
  if (DetectSimdLevel() >= SimdLevel::Avx2) v.push_back(SimdLevel::Avx2);
  return v;
}

std::vector<uint32_t> SameAtEveryLevel(int32_t surface, const std::function<void()>& draw) {
  TestSurface* t = FindTestSurface(surface);
  // A copy, because each draw overwrites the words; without the reset, a blend at the second level
  // would start from the first level's result.
  const std::vector<uint32_t> start = t->words;
  std::vector<uint32_t> first;
  for (SimdLevel level : LevelsHere()) {
    t->words = start;
    SetActiveSimdLevel(level);
    draw();
    if (first.empty()) first = t->words;
    EXPECT_EQ(t->words, first) << "level " << static_cast<int>(level);
  }
  SetActiveSimdLevel(DetectSimdLevel());
  return first;
}

}  // namespace kv::test
