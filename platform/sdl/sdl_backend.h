// Internal to the platform layer: the SDL2 backend's pieces that the common
// code calls.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "platform/present.h"
#include "platform/window.h"

namespace kv::platform::sdl {

bool Init();
void Shutdown();
BoxAnswer Box(const char* caption_cp932, const char* text_cp932, BoxKind kind);
bool Present(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync);
// Shows the last page again with the movie overlays over it.
void PresentOverlays();

bool CreateWindow(const char* title_cp932);
void DestroyWindow();
void SetTitle(const char* title_cp932);
void Show(bool show);
void SetFullScreen(bool full);
void MoveWindow(const WinRect& outer, const FrameSize& frame);
WinRect WindowRect(const FrameSize& frame);
bool Borders(FrameSize* out);
bool DesktopSize(int32_t* w, int32_t* h);
bool WorkArea(WinRect* out);
void PumpEvents();
void* NativeWindow();  // SDL_Window*
// Free physical memory and the address space a 32-bit process would have left.
void Memory(uint64_t* physical, uint64_t* virtual_space);

}  // namespace kv::platform::sdl
