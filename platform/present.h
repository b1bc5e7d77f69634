// Presentation of the 800 x 600 logical screen (32-bit B,G,R,A pixels).
#pragma once
#include <cstdint>

namespace kv::platform {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

struct PresentRect {
  int32_t left, top, right, bottom;  // right/bottom exclusive, screen coordinates
};

// Hands a rectangle of the screen image to the presenter: `pixels` is the
// whole 800 x 600 image, `pitch` its row stride in bytes. With `vsync` the
// call waits for the vertical blank. Returns false when the device was lost
// (the caller re-creates the display).
bool PresentScreen(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync);

// Movie overlays: pictures shown above the presented page in screen
// rectangles, drawn in slot order (0-7), kept until removed. Setting one
// copies `pixels` (w x h, B,G,R,A) and shows the page with the overlays at
// once; the page itself is the last one presented.
constexpr int kMovieOverlays = 8;
void SetMovieOverlay(int slot, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels);
void RemoveMovieOverlay(int slot);
bool MovieOverlayShown(int slot);
// The last presented screen with the shown overlays drawn over it
// (800 x 600); headless screenshots use it.
void ComposeScreenWithOverlays(const uint32_t* screen, uint32_t* out);

// Headless: the last presented screen (800 x 600, B,G,R,A), how many
// vertical-blank waits were asked, and a switch that makes the next
// present fail.
const uint32_t* HeadlessScreen();
uint32_t HeadlessVsyncWaits();
uint32_t HeadlessPresentCount();
void HeadlessFailNextPresent();

}  // namespace kv::platform
