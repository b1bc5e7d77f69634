// Small helpers shared by the display tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "script/script.h"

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

// Stops the image loader, empties the cache, frees every surface and
// clears recipes and presentation state.
inline void ResetDisplayState() {
  StopImageLoader();
  SetImageReadHook(nullptr);
  DXGLsetCacheBudget(0, 0, 0, 0, 0);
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

// An operand: an integer, or a text passed through a register.
struct Arg {
  bool is_text;
  int32_t value;
  std::string text;
  Arg(int32_t v) : is_text(false), value(v) {}  // NOLINT
  Arg(const char* t) : is_text(true), value(0), text(t) {}  // NOLINT
};

// Runs the handler of `keyword` with the operands, as the dispatcher does.
inline void Cmd(const char* keyword, std::vector<Arg> args) {
  int index = FindKeyword(keyword);
  ASSERT_GE(index, 0) << keyword;
  ASSERT_NE(KeywordTable[index].exec, nullptr) << keyword;
  OperandStack.count = 0;
  int32_t text_reg = 4000;
  for (size_t i = 0; i < args.size(); ++i) {
    CodeCell& c = OperandStack.cells[i];
    c = CodeCell{0, 0, kOpInt, static_cast<uint32_t>(args[i].value)};
    if (args[i].is_text) {
      RegSetString(text_reg, args[i].text.c_str());
      c.value = static_cast<uint32_t>(text_reg);
      text_reg += 80;
    }
  }
  OperandCursor cursor{0, static_cast<int8_t>(args.size()), static_cast<uint16_t>(index), 0};
  KeywordTable[index].exec(cursor);
}

}  // namespace kv::dtest
