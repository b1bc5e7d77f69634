// SDL2 backend: the main window, its renderer and the event pump.
#include <SDL.h>

#include <cstdio>

#include "platform/overlay_internal.h"
#include "platform/present.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/sdl_text_input.h"
#include "platform/text_input.h"
#include "platform/window.h"

namespace kv::platform::sdl {
namespace {

// Owns the one SDL window with its renderer and textures, and carries events and pictures between
// SDL and the engine. PumpEvents turns window events into messages on the shared window queue and
// hands the other events to the input layer. Present copies the changed part of the engine's
// picture into g_texture, then draws that texture and the movie overlays over it. CreateWindow
// must succeed before anything can be drawn; without a window the other calls do nothing or return
// a neutral value.
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
// One texture per shown movie overlay, updated when its picture changes.
struct OverlayTexture {
  SDL_Texture* texture = nullptr;
  int32_t w = 0, h = 0;
  // The overlay version last uploaded. A recreated texture starts again at 0, so an overlay with
  // another version is uploaded in full.
  uint32_t version = 0;
};
OverlayTexture g_overlay_textures[kMovieOverlays];
// The vsync setting last asked of the renderer, so that Present calls SDL only on a change; -1
// until a window has been made.
int g_vsync = -1;
// Set while the engine keeps the window hidden (a display switch, the
// shut-down). The focus the window loses by being hidden is a consequence
// of the switch, not the user leaving the program: reported later (events
// arrive after the switch has changed the mode), it would undo the switch.
bool g_hidden_by_engine = false;

void PostMsg(WindowMsg type, int32_t wparam = 0) {
  WindowMessage m{type};
  m.wparam = wparam;
  // The system's reason for a repaint is not passed on: the whole logical screen is marked.
  if (type == WindowMsg::Paint) m.rect = {0, 0, kScreenWidth, kScreenHeight};
  PostWindowMessage(m);
}

void HandleWindowEvent(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE: PostMsg(WindowMsg::SysCommand, kScClose); break;
    case SDL_WINDOWEVENT_MOVED: PostMsg(WindowMsg::Move); break;
    case SDL_WINDOWEVENT_EXPOSED: PostMsg(WindowMsg::Paint); break;
    case SDL_WINDOWEVENT_ENTER: PostMsg(WindowMsg::SetCursor); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      PostMsg(WindowMsg::Activate, 1);
      PostMsg(WindowMsg::ActivateApp, 1);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (g_hidden_by_engine) break;
      PostMsg(WindowMsg::Activate, 0);
      PostMsg(WindowMsg::ActivateApp, 0);
      break;
    default: break;
  }
}

}  // namespace

// Null before CreateWindow and after DestroyWindow; callers in the message box and text input code
// pass it on or test it.
void* NativeWindow() { return g_window; }

bool CreateWindow(const char* title_cp932) {
  const std::string title = Cp932ToUtf8(title_cp932 ? title_cp932 : "");
  g_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              kScreenWidth, kScreenHeight, SDL_WINDOW_HIDDEN);
  if (!g_window) {
    std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
    return false;
  }
  g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_PRESENTVSYNC);
  // The software renderer is the second choice; when it fails too, the window is taken down again
  // so that no half-made state remains.
  if (!g_renderer) g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
  if (!g_renderer) {
    std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    return false;
  }
  // Drawing stays in kScreenWidth x kScreenHeight coordinates whatever the window's size; SDL
  // scales the result and keeps its proportions.
  SDL_RenderSetLogicalSize(g_renderer, kScreenWidth, kScreenHeight);
  g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                kScreenWidth, kScreenHeight);
  g_vsync = 1;
  // Text input stays off until the engine asks for it.
  sdl_text::AfterWindowCreated();
  // The engine may have switched text input on before this window existed, and the switch outlives
  // a window, so it is applied again here.
  if (TextInputActive()) sdl_text::SetActive(true);
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  return true;
}

// Textures go before their renderer, because SDL frees a renderer's textures with it and the
// pointers would then dangle. The overlay slots are emptied so that the next window builds its
// own.
void DestroyWindow() {
  for (OverlayTexture& t : g_overlay_textures) {
    if (t.texture) SDL_DestroyTexture(t.texture);
    t = OverlayTexture();
  }
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  if (g_window) SDL_DestroyWindow(g_window);
  g_texture = nullptr;
  g_renderer = nullptr;
  g_window = nullptr;
  g_hidden_by_engine = false;
  // Events of the old window must not reach the next one.
  SDL_FlushEvent(SDL_WINDOWEVENT);
}

void SetTitle(const char* title_cp932) {
  if (g_window) SDL_SetWindowTitle(g_window, Cp932ToUtf8(title_cp932 ? title_cp932 : "").c_str());
}

void Show(bool show) {
  if (!g_window) return;
  if (show) {
    // Take in what the hiding caused before the window comes back.
    PumpEvents();
    // Cleared only after the pump: HandleWindowEvent drops a queued focus loss only while this is
    // set.
    g_hidden_by_engine = false;
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
  } else {
    g_hidden_by_engine = true;
    SDL_HideWindow(g_window);
  }
}

void SetFullScreen(bool full) {
  // The desktop variant keeps the display's mode; the logical size scales the picture to it.
  if (g_window) SDL_SetWindowFullscreen(g_window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// The engine counts the borders in, SDL sizes and places the client area. With a frame of 3 left,
// 26 top, 3 right and 3 bottom, an outer rectangle of 0, 0, 806, 629 gives an 800 x 600 client
// area at 3, 26.
void MoveWindow(const WinRect& outer, const FrameSize& frame) {
  if (!g_window) return;
  if (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) return;
  const int w = outer.right - outer.left - frame.left - frame.right;
  const int h = outer.bottom - outer.top - frame.top - frame.bottom;
  if (w > 0 && h > 0) SDL_SetWindowSize(g_window, w, h);
  SDL_SetWindowPosition(g_window, outer.left + frame.left, outer.top + frame.top);
}

// The inverse of MoveWindow: adds the frame around SDL's client area.
WinRect WindowRect(const FrameSize& frame) {
  if (!g_window) return {0, 0, 0, 0};
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(g_window, &x, &y);
  SDL_GetWindowSize(g_window, &w, &h);
  return {x - frame.left, y - frame.top, x + w + frame.right, y + h + frame.bottom};
}

// On false, *out is untouched and WindowFrame uses its fixed sizes. The fifth value is the top
// less the left border: 26 and 3 give 23.
bool Borders(FrameSize* out) {
  if (!g_window) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0) return false;
  if (top == 0 && left == 0) return false;  // not known before the window is mapped
  *out = {left, top, right, bottom, top > left ? top - left : top};
  return true;
}

bool DesktopSize(int32_t* w, int32_t* h) {
  SDL_DisplayMode mode;
  // Display 0 stands in when there is no window yet or SDL cannot tell which display it is on.
  const int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
  if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) != 0) return false;
  *w = mode.w;
  *h = mode.h;
  return true;
}

bool WorkArea(WinRect* out) {
  SDL_Rect r;
  const int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
  if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &r) != 0) return false;
  *out = {r.x, r.y, r.x + r.w, r.y + r.h};
  return true;
}

void PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_WINDOWEVENT: HandleWindowEvent(e.window); break;
      case SDL_QUIT: break;  // the close request already came as a window event
      case SDL_KEYDOWN:
        // Held keys repeat, so only the first press posts a message. The key still goes to the
        // input layer below.
        if ((e.key.keysym.mod & KMOD_ALT) && !e.key.repeat) {
          if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
            PostMsg(WindowMsg::SysKeyDown, kVkReturn);
          } else if (e.key.keysym.sym == SDLK_F4) {
            PostMsg(WindowMsg::SysKeyDown, kVkF4);
          }
        }
        SdlInputHandleEvent(&e);
        break;
      default: SdlInputHandleEvent(&e); break;
    }
  }
}

// Slots are drawn in table order, so a later overlay covers an earlier one. Needs a live renderer,
// which both callers check.
void DrawOverlays() {
  overlay::Overlay* table = overlay::Table();
  for (int s = 0; s < kMovieOverlays; ++s) {
    OverlayTexture& t = g_overlay_textures[s];
    const overlay::Overlay& o = table[s];
    if (!o.shown) {
      if (t.texture) SDL_DestroyTexture(t.texture);
      t = OverlayTexture();
      continue;
    }
    if (!t.texture || t.w != o.w || t.h != o.h) {
      if (t.texture) SDL_DestroyTexture(t.texture);
      t = OverlayTexture();
      t.texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, o.w, o.h);
      // The slot stays empty after a failure, so the next draw tries again.
      if (!t.texture) continue;
      t.w = o.w;
      t.h = o.h;
    }
    if (t.version != o.version) {
      SDL_UpdateTexture(t.texture, nullptr, o.pixels.data(), o.w * 4);
      t.version = o.version;
    }
    const SDL_Rect dst{o.x, o.y, o.w, o.h};
    SDL_RenderCopy(g_renderer, t.texture, nullptr, &dst);
  }
}

// False means that SDL refused the upload or the copy; having nothing to draw on counts as
// success.
bool Present(const uint32_t* pixels, int32_t pitch, const PresentRect& rect, bool vsync) {
  if (!g_renderer || !g_texture || !pixels) return true;
  const int want = vsync ? 1 : 0;
  if (want != g_vsync) {
    SDL_RenderSetVSync(g_renderer, want);
    g_vsync = want;
  }
  SDL_Rect r;
  // Clips the rectangle to the texture. A left of -10 and a right of 50 give x 0 and width 50.
  r.x = rect.left < 0 ? 0 : rect.left;
  r.y = rect.top < 0 ? 0 : rect.top;
  const int right = rect.right > kScreenWidth ? kScreenWidth : rect.right;
  const int bottom = rect.bottom > kScreenHeight ? kScreenHeight : rect.bottom;
  r.w = right - r.x;
  r.h = bottom - r.y;
  if (r.w > 0 && r.h > 0) {
    // pixels is the corner of the whole picture, not of the rectangle, so the start is moved by
    // r.y rows of pitch bytes and r.x pixels of 4 bytes.
    const uint8_t* start = reinterpret_cast<const uint8_t*>(pixels) +
                           static_cast<ptrdiff_t>(r.y) * pitch + static_cast<ptrdiff_t>(r.x) * 4;
    if (SDL_UpdateTexture(g_texture, &r, start, pitch) != 0) return false;
  }
  // The back buffer's contents are not kept after a present, so the full texture is drawn even
  // when a small part changed.
  SDL_RenderClear(g_renderer);
  if (SDL_RenderCopy(g_renderer, g_texture, nullptr, nullptr) != 0) return false;
  DrawOverlays();
  SDL_RenderPresent(g_renderer);
  return true;
}

// Shows the picture last uploaded again with the current overlays, so a movie can advance without
// a new picture from the engine.
void PresentOverlays() {
  if (!g_renderer || !g_texture) return;
  SDL_RenderClear(g_renderer);
  SDL_RenderCopy(g_renderer, g_texture, nullptr, nullptr);
  DrawOverlays();
  SDL_RenderPresent(g_renderer);
}

}  // namespace kv::platform::sdl
