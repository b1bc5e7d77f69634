// The movie overlays above the presented page.
#include <cstring>

#include "platform/overlay_internal.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

namespace kv::platform {

namespace overlay {

namespace {
// Keeps a fixed table of pictures by slot and lays them over a presented page. Setting or removing
// a picture edits its slot and, on the SDL backend only, has the window redrawn at once.
// ComposeScreenWithOverlays reads the same table to build the combined image in memory.
Overlay g_table[kMovieOverlays];
// Reset leaves this counter alone, so a picture set afterwards still gets a new version. Starting
// at 1 keeps the first picture apart from an empty slot's 0.
uint32_t g_next_version = 1;
}  // namespace

Overlay* Table() { return g_table; }

void Reset() {
  for (Overlay& o : g_table) o = Overlay();
}

}  // namespace overlay

void SetMovieOverlay(int slot, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels) {
  if (slot < 0 || slot >= kMovieOverlays || w <= 0 || h <= 0 || !pixels) return;
  overlay::Overlay& o = overlay::Table()[slot];
  o.shown = true;
  o.x = x;
  o.y = y;
  o.w = w;
  o.h = h;
  o.pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h));
  o.version = overlay::g_next_version++;
  if (CurrentBackend() == Backend::Sdl) sdl::PresentOverlays();
}

void RemoveMovieOverlay(int slot) {
  if (slot < 0 || slot >= kMovieOverlays || !overlay::Table()[slot].shown) return;
  overlay::Table()[slot] = overlay::Overlay();
  if (CurrentBackend() == Backend::Sdl) sdl::PresentOverlays();
}

bool MovieOverlayShown(int slot) { return slot >= 0 && slot < kMovieOverlays && overlay::Table()[slot].shown; }

// Starts from a full copy of the page, so the two buffers must not overlap. Overlay pixels replace
// what is below them, with no blending.
void ComposeScreenWithOverlays(const uint32_t* screen, uint32_t* out) {
  std::memcpy(out, screen, sizeof(uint32_t) * kScreenWidth * kScreenHeight);
  for (int s = 0; s < kMovieOverlays; ++s) {
    const overlay::Overlay& o = overlay::Table()[s];
    if (!o.shown) continue;
    for (int32_t row = 0; row < o.h; ++row) {
      const int32_t sy = o.y + row;
      if (sy < 0 || sy >= kScreenHeight) continue;
      for (int32_t col = 0; col < o.w; ++col) {
        // Clipping is per pixel, so a picture may hang off the screen: with x = -10, columns 0 to
        // 9 are skipped and column 10 lands at 0.
        const int32_t sx = o.x + col;
        if (sx < 0 || sx >= kScreenWidth) continue;
        out[sy * kScreenWidth + sx] = o.pixels[static_cast<size_t>(row) * static_cast<size_t>(o.w) + static_cast<size_t>(col)];
      }
    }
  }
}

}  // namespace kv::platform
