// In-memory surfaces for the renderer tests, reached through the blit
// surface locker as the display layer's surfaces are.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "render/pixel_rule.h"
#include "render/render.h"

namespace kv::test {

struct TestSurface {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // bytes; may be larger than width * 4
  std::vector<uint32_t> words;
  uint32_t& at(int x, int y) { return words[static_cast<std::size_t>(y) * (pitch / 4) + x]; }
};

// Installs the locker; surfaces are looked up by number.
void ClearTestSurfaces();
TestSurface& MakeTestSurface(int32_t number, int32_t width, int32_t height, uint32_t fill,
                             int32_t padWords = 0);
TestSurface* FindTestSurface(int32_t number);
int LockCount();

// Random pixels in runs, so the wide loops meet blocks that are all
// opaque, all clear, all keyed and mixed.
void FillPixelRuns(std::mt19937& rng, uint32_t* p, int n, uint32_t key);

// A draw record with the given blend mode, alpha, tone level and draw mode.
ObjectRecord DrawObject(int mode, int alpha, int tone, bool opaque);

// Source and target start offsets (in pixels) covering every alignment of
// both and every skew between them, modulo the widest register.
std::vector<std::array<int, 2>> KernelOffsets();

// The rule of one loop variant, with a random tone level and added colour
// when tone is set and a random key (never 0xffffff) when useKey is.
PixelRule VariantRule(std::mt19937& rng, int mode, int alpha, bool tone, bool opaque,
                      bool useKey);

// The SIMD levels this processor runs, scalar first.
std::vector<SimdLevel> LevelsHere();

// The surface's words after each SIMD level ran the same draw from the
// same start; all must agree (a test failure says which level did not).
std::vector<uint32_t> SameAtEveryLevel(int32_t surface, const std::function<void()>& draw);

}  // namespace kv::test
