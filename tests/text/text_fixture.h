// A fresh engine for text tests: the main thread current, a module whose
// string pool the tests fill, FontCtrl plugged in, and a recording
// rasteriser that notes every glyph drawn instead of drawing it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "script/script.h"
#include "text/text.h"

namespace kv::texttest {

struct DrawCall {
  std::string face;
  int32_t height, width;  // of the font drawn with
  int32_t x, y;
  uint16_t unit;
  uint32_t colour;
  int64_t back;
};

// A font is a copy of the request that made it; its widest character is
// twice its trial width plus `extra`; a unit is noted and drawn as one
// pixel of its colour at the cell's top-left.
class RecordingRasteriser : public TextRasteriser {
 public:
  void* CreateFont(const RasterFontRequest& request) override;
  void DeleteFont(void* font) override;
  bool Measure(void* font, int32_t* height, int32_t* widest) override;
  void DrawUnit(void* font, const BlitSurface* surface, int32_t x, int32_t y, uint16_t unit,
                uint32_t colour, int64_t back) override;

  int32_t extra = 0;
  std::vector<RasterFontRequest> created;
  std::vector<DrawCall> calls;
  int live = 0;
};

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CodeCell Int(int32_t v) { return {0, 0, kOpInt, static_cast<uint32_t>(v)}; }
  CodeCell Str(const std::string& s);
  uint32_t Call(const char* name, std::initializer_list<CodeCell> ops);
  uint32_t Call(const char* name, const std::vector<CodeCell>& ops);

  // A message window on display object `id` whose surface `surface` is
  // w x h, made current.
  MessageWindow& MakeWindow(int32_t id, int32_t surface, int32_t w, int32_t h);
  static uint32_t Pixel(int32_t surface, int x, int y);

  RecordingRasteriser raster_;
  std::map<std::string, uint32_t> strings_;
  std::vector<std::string> order_;
};

}  // namespace kv::texttest
