// Popups, script menus and control sets on the headless backend: small
// surfaces, objects placed by hand, sounds and voices recorded.
#pragma once
#include <vector>

#include "tests/screens/screens_fixture.h"

namespace kv::screenstest {

struct SoundEvent {
  int32_t channel, id, pick;  // pcm: id = pick = 0
  bool operator==(const SoundEvent&) const = default;
};

class GuiTest : public ScreensTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A surface of w x h filled with `pixel` (BGRA word).
  void MakeSurface(int32_t n, int32_t w, int32_t h, uint32_t pixel);
  void SetPixel(int32_t n, int32_t x, int32_t y, uint32_t pixel);
  // A shown object showing (sx, sy, w, h) of `surface` at (x, y), origin 0.
  ObjectRecord* MakeObject(int32_t id, int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h);
  void PointAt(int32_t x, int32_t y);
  // Where the last warp put the system pointer (read by the next poll).
  void WarpedTo(int32_t* x, int32_t* y);
  std::vector<SoundEvent> sounds;
};

}  // namespace kv::screenstest
