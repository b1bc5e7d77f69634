// Small helpers shared by the display tests.
#pragma once
#include <cstdint>
#include <cstring>

#include "display/display.h"

namespace kv::dtest {

inline uint32_t PixelAt(int32_t number, int32_t x, int32_t y) {
  SurfaceRecord* r = SurfaceTable[number];
  uint8_t* p = DXGLlockSurfRec(r, 1);
  uint32_t v;
  std::memcpy(&v, p + static_cast<size_t>(y) * r->Pitch + static_cast<size_t>(x) * 4, 4);
  return v;
}

inline void SetPixel(int32_t number, int32_t x, int32_t y, uint32_t v) {
  SurfaceRecord* r = SurfaceTable[number];
  uint8_t* p = DXGLlockSurfRec(r, 1);
  std::memcpy(p + static_cast<size_t>(y) * r->Pitch + static_cast<size_t>(x) * 4, &v, 4);
}

// Frees every surface and clears recipes and presentation state.
inline void ResetDisplayState() {
  RecipeSuspended = 0;
  for (int32_t n = 0; n < kSurfaceCount; ++n) DXGLfreeSurf(n);
  std::memset(SaveSurfaceList, 0, sizeof SaveSurfaceList);
  std::memset(RecipeCounts, 0, sizeof RecipeCounts);
  std::memset(RecipeKeys, 0, sizeof RecipeKeys);
  std::memset(RecipeEntries, 0, sizeof RecipeEntries);
  ScreenOffsetX = ScreenOffsetY = 0;
  ForceNoDraw = 0;
  VSyncWait = 1;
  DisplayLost = 0;
  PresentSelector = 0;
  SetFileKeyLookup(nullptr);
}

}  // namespace kv::dtest
