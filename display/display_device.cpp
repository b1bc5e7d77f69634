// The display device: mode list, window or full screen, the primary
// surface (the 800 x 600 screen image), the two screen pages, presentation
// of the current page and the backup of surfaces around a re-creation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "display/display_internal.h"
#include "platform/present.h"
#include "platform/window.h"

namespace kv {

// Builds the software screen for a window and copies the chosen page onto it. Creation runs in a
// fixed order (release, device, mode, primary surface, then pages and staging surface), and a
// failed step ends it with 0. Presenting moves the page through the staging surface to the
// primary, paints uncovered borders and hands the changed rectangle to the platform layer. A reset
// wraps creation between a backup and a restore, which share the backup slots and the flags
// SurfacesBackedUp and DisplayRecreating, so the three stages have to run in that order.
int32_t ScreenOffsetX = 0, ScreenOffsetY = 0;
int32_t ForceNoDraw = 0;
int32_t VSyncWait = 1;
// Set to 1 by DXGLpresent when a needed surface has no pixels or the presenter fails; a later
// successful present does not clear it.
int32_t DisplayLost = 0;
int32_t SurfacesBackedUp = 0;
// Nonzero only while DXGLrecreate runs; it makes DXGLreleaseDevice keep the script surfaces'
// records instead of freeing them.
int32_t DisplayRecreating = 0;

namespace {

constexpr int kMaxModes = 4096;

struct DeviceState {
  bool created;
  void* window;
  int32_t width, height, bits;
  uint32_t flags;
  // Can differ from `bits`, which keeps the depth that was asked for: a request for 16 that
  // settles on the 32-bit mode stores bits 16 and mode_bits 32.
  int32_t mode_bits;  // bit count of the chosen listed mode
};

DeviceState g_device;
DisplayMode g_modes[kMaxModes];
// Stays -1 until the modes are listed, so a search before that loops zero times and finds nothing.
int32_t g_mode_count = -1;
// Slot i belongs to surface number kPrimarySurface + i. Between backup and restore a slot may own
// the evacuated pixel block of its surface.
SurfaceRecord g_backup[8];
bool g_backup_used[8];

// The screen the presenter shows: one mode, 800 x 600 x 32.
void ListModes() {
  // Starting again from zero keeps repeated listings from adding duplicates.
  g_mode_count = 0;
  g_modes[g_mode_count++] = DisplayMode{platform::kScreenWidth, platform::kScreenHeight, 60, 32};
}

bool NonEmpty(const SurfaceRect& r) { return r.right > r.left && r.bottom > r.top; }

// Grows `acc` to the bounding box of all rectangles passed so far. Empty ones are ignored, so
// `any` stays false until something visible was drawn.
void Extend(SurfaceRect* acc, bool* any, const SurfaceRect& r) {
  if (!NonEmpty(r)) return;
  if (!*any) {
    *acc = r;
    *any = true;
    return;
  }
  acc->left = std::min(acc->left, r.left);
  acc->top = std::min(acc->top, r.top);
  acc->right = std::max(acc->right, r.right);
  acc->bottom = std::max(acc->bottom, r.bottom);
}

// Copies rectangle `s` of one 32-bit surface to `d` (same size) of
// another, both cut to their surfaces.
void CopyRect(const SurfaceRecord* from, SurfaceRect s, SurfaceRecord* to, SurfaceRect d) {
  SurfaceRect fb{0, 0, from->Width, from->Height};
  SurfaceRect tb{0, 0, to->Width, to->Height};
  // The first clip cuts the source to its surface and shifts the target with it, the second does
  // the reverse, so both keep the same size and one width and height serve for the copy.
  if (!DXGLclipRect(&d, &s, &fb) || !DXGLclipRect(&s, &d, &tb)) return;
  int32_t w = s.right - s.left, h = s.bottom - s.top;
  // The target is about to receive arbitrary pixels, so it may no longer count as cleared.
  to->KnownClear = false;
  for (int32_t j = 0; j < h; ++j)
    std::memmove(to->Pixels + static_cast<size_t>(d.top + j) * to->Pitch + d.left * 4,
                 from->Pixels + static_cast<size_t>(s.top + j) * from->Pitch + s.left * 4,
                 static_cast<size_t>(w) * 4);
}

// Fills a DirectDraw-kind record's locked pixels, cut to the surface.
void FillLocked(SurfaceRecord* r, SurfaceRect a, uint32_t value) {
  a.left = std::max(a.left, 0);
  a.top = std::max(a.top, 0);
  a.right = std::min(a.right, r->Width);
  a.bottom = std::min(a.bottom, r->Height);
  // Needs the record to be locked already; without a pixel pointer nothing is filled.
  if (!NonEmpty(a) || !r->Pixels) return;
  for (int32_t y = a.top; y < a.bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(r->Pixels + static_cast<size_t>(y) * r->Pitch);
    std::fill(row + a.left, row + a.right, value);
  }
}

bool MakeDdRecord(int32_t number, int32_t width, int32_t height) {
  // The old record goes first, so after a failure the table entry is null rather than stale.
  DXGLfreeSurf(number);
  SurfaceTable[number] = DXGLnewSurf(width, height, kSurfDirectDrawRequest);
  return SurfaceTable[number] != nullptr;
}

}  // namespace

uint32_t DisplayFlags() { return g_device.flags; }
int32_t DisplayModeCount() { return g_mode_count; }
const DisplayMode* DisplayModes() { return g_modes; }

int DXGLenumModes() {
  ListModes();
  if (g_mode_count == 0) g_mode_count = -1;
  return 1;
}

int DXGLfindMode(int32_t width, int32_t height, int32_t bits) {
  for (int32_t i = 0; i < g_mode_count; ++i)
    if (g_modes[i].width == width && g_modes[i].height == height && g_modes[i].bits == bits)
      return i;
  // Callers test for a result below zero; any index from 0 up is a match.
  return -2;
}

uint32_t DXGLgetFreeVidMem() { return 0; }  // emulation only: no video memory

int DXGLcreateDevice(void* window, uint32_t flags) {
  // Has to come before the state is reset and marked as created, because releasing clears
  // `created`.
  DXGLreleaseDevice();
  g_device = DeviceState{};
  g_device.window = window;
  g_device.flags = flags;
  g_device.created = true;
  DXGLenumModes();
  DXGLsetCacheBudget(CacheParameter(0), CacheParameter(1), CacheParameter(2), CacheParameter(3),
                     CacheParameter(4));
  return 1;
}

int DXGLsetMode(int32_t width, int32_t height, int32_t bits) {
  // The requested depth is tried first, then the others from deep to shallow. With only a 32-bit
  // mode listed, a request for 16 misses once and then matches at 32.
  const int32_t depths[5] = {bits, 32, 24, 16, 15};
  int found = -2;
  if (g_device.flags & kDisplayFullScreen) {
    for (int32_t d : depths) {
      found = DXGLfindMode(width, height, d);
      if (found >= 0) break;
    }
    if (found >= 0) {
      platform::SetWindowFullScreen(true);
      // The switch can be refused, so the window's real state decides. On refusal the window is
      // put back to normal and 0 is returned, with the stored mode untouched.
      if (!platform::WindowFullScreen()) found = -2;
    }
    if (found < 0) {
      platform::SetWindowFullScreen(false);
      return 0;
    }
  } else {
    if (platform::WindowFullScreen()) platform::SetWindowFullScreen(false);
    for (int32_t d : depths) {
      found = DXGLfindMode(width, height, d);
      if (found >= 0) break;
    }
    if (found < 0) return 0;
  }
  g_device.mode_bits = g_modes[found].bits;
  g_device.width = width;
  g_device.height = height;
  g_device.bits = bits;
  return 1;
}

int DXGLcreatePages(int32_t width, int32_t height) {
  DXGLfreeSurf(kStagingSurface);
  DXGLfreeSurf(kPageSurface1);
  DXGLfreeSurf(kPageSurface0);
  DXGLcreateSurf(kPageSurface0, width, height, kSurfDib);
  DXGLcreateSurf(kPageSurface1, width, height, kSurfDib);
  // The pages are plain bitmaps, while the staging surface is of the DirectDraw kind, like the
  // primary.
  return MakeDdRecord(kStagingSurface, width, height) ? 1 : 0;
}

int DXGLcreatePrimary(int32_t width, int32_t height) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!MakeDdRecord(kPrimarySurface, width, height)) continue;
    if (DXGLcreatePages(width, height)) return 1;
    // Frees the primary so that the second attempt, or the caller after a failure, does not find a
    // half-built set.
    DXGLfreeSurf(kPrimarySurface);
  }
  return 0;
}

int DXGLreleaseDevice() {
  DXGLclearCache();
  for (int32_t n = 0; n < kScriptSurfaceCount; ++n) {
    if (DisplayRecreating) {
      // The records stay; only their DirectDraw surfaces go.
      SurfaceRecord* r = SurfaceTable[n];
      if (r && r->Surface) {
        // The lock is ended before the surface is destroyed, since the record's pixel pointer
        // would otherwise outlive its memory.
        DXGLlockSurfRec(r, 0);
        DestroyDdSurface(r->Surface);
        r->Surface = nullptr;
      }
    } else {
      DXGLfreeSurf(n);
    }
  }
  // These four go even during a re-creation, which is why DXGLbackupSurfs takes page 0's pixels
  // out of its record beforehand.
  DXGLfreeSurf(kStagingSurface);
  DXGLfreeSurf(kPageSurface1);
  DXGLfreeSurf(kPageSurface0);
  DXGLfreeSurf(kPrimarySurface);
  g_device.created = false;
  return 1;
}

int DXGLrelease() {
  // Shut-down: the loader thread ends before the surfaces go.
  StopImageLoader();
  return DXGLreleaseDevice();
}

int DXGLcreate(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags) {
  // Runs on every creation, so the image loader is stopped before any surface is replaced.
  DXGLrelease();
  if (!DXGLcreateDevice(window, flags)) return 0;
  if (!DXGLsetMode(width, height, bits)) return 0;
  if (!DXGLcreatePrimary(width, height)) return 0;
  return 1;
}

int DXGLpresent(int32_t selector, const SurfaceRect* rects, int32_t count) {
  // Returns 0 without setting DisplayLost, since drawing was suppressed and no surface is missing.
  if (ForceNoDraw) return 0;
  int32_t page = kPageSurface0 + selector;
  if (selector < 0 || selector > 1 || !DXGLhasPixels(kPrimarySurface) || !DXGLhasPixels(page)) {
    DisplayLost = 1;
    return 0;
  }
  SurfaceRecord* primary = SurfaceTable[kPrimarySurface];
  SurfaceRecord* src_page = SurfaceTable[page];
  DXGLlockSurfRec(primary, 0);
  DXGLlockSurfRec(src_page, 0);
  const int32_t W = src_page->Width, H = src_page->Height;
  // An offset of a whole page size or more shows nothing of the page, the
  // same as one of exactly that size; clamping keeps the rectangle sums
  // below within int32 for any offset a script sets.
  const int32_t sx = std::clamp(ScreenOffsetX, -W, W), sy = std::clamp(ScreenOffsetY, -H, H);
  SurfaceRect U{0, 0, 0, 0};
  bool with_rects = rects != nullptr && count > 0;
  // Several rectangles are merged into one bounding box, so pixels between them are copied too:
  // {0,0,10,10} and {100,50,120,60} give {0,0,120,60}.
  if (with_rects) {
    U = rects[0];
    for (int32_t i = 1; i < count; ++i) {
      U.left = std::min(U.left, rects[i].left);
      U.top = std::min(U.top, rects[i].top);
      U.right = std::max(U.right, rects[i].right);
      U.bottom = std::max(U.bottom, rects[i].bottom);
    }
  }
  // What changed on the screen image, handed to the presenter at the end.
  SurfaceRect changed{0, 0, 0, 0};
  bool any = false;
  // Set once a piece has no overlap with U. The remaining pieces are then skipped, but what was
  // already drawn is still presented.
  bool stop = false;
  // The vertical blank is waited for only before the picture is copied.
  bool wait_vblank = false;
  uint8_t* screen = DXGLlockSurfRec(primary, 1);

  // S is the part of the page that stays visible, D its place on the screen. With a width of 800,
  // an offset of 10 maps columns 0-790 to 10-800, and one of -10 maps 10-800 to 0-790. At 800 S is
  // empty and only borders are drawn.
  SurfaceRect S{sx < 0 ? -sx : 0, sy < 0 ? -sy : 0, W - std::max(sx, 0), H - std::max(sy, 0)};
  if (NonEmpty(S)) {
    SurfaceRect D{std::max(sx, 0), std::max(sy, 0), 0, 0};
    D.right = D.left + (S.right - S.left);
    D.bottom = D.top + (S.bottom - S.top);
    if (with_rects && (!DXGLclipRect(&D, &S, &U) || !DXGLclipRect(&S, &D, &U))) {
      stop = true;
    } else {
      if (!DXGLhasPixels(kStagingSurface)) {
        DXGLlockSurfRec(primary, 0);
        DisplayLost = 1;
        return 0;
      }
      SurfaceRecord* staging = SurfaceTable[kStagingSurface];
      DXGLlockSurfRec(staging, 0);
      uint8_t* stage = DXGLlockSurfRec(staging, 1);
      if (!stage || !screen) {
        DXGLlockSurfRec(primary, 0);
        DisplayLost = 1;
        return 0;
      }
      // The page goes to the staging surface, then rectangle S of it to D
      // of the screen; only S of the staging surface is read, so only S
      // is brought over.
      CopyRect(src_page, S, staging, S);
      CopyRect(staging, S, primary, D);
      DXGLlockSurfRec(staging, 0);
      // Only the part that really lies on the primary is reported as changed, as the primary may
      // be smaller than the page.
      SurfaceRect cut = D;
      cut.right = std::min(cut.right, primary->Width);
      cut.bottom = std::min(cut.bottom, primary->Height);
      cut.left = std::max(cut.left, 0);
      cut.top = std::max(cut.top, 0);
      Extend(&changed, &any, cut);
      wait_vblank = VSyncWait != 0;
    }
  }
  // Borders the offset uncovers are painted black.
  auto border = [&](SurfaceRect s2, int32_t dl, int32_t dt, bool draw) {
    if (stop || !draw) return;
    SurfaceRect d2{dl, dt, dl + (s2.right - s2.left), dt + (s2.bottom - s2.top)};
    if (with_rects && (!DXGLclipRect(&d2, &s2, &U) || !DXGLclipRect(&s2, &d2, &U))) {
      stop = true;
      return;
    }
    FillLocked(primary, d2, 0);
    d2.left = std::max(d2.left, 0);
    d2.top = std::max(d2.top, 0);
    d2.right = std::min(d2.right, primary->Width);
    d2.bottom = std::min(d2.bottom, primary->Height);
    Extend(&changed, &any, d2);
  };
  // The uncovered area is split into a column, a row and their corner so that none overlap. For
  // offsets 10 and 20 on 800 x 600 they are {0,20,10,600}, {10,0,800,20} and {0,0,10,20}.
  if (!stop && sx != 0) {
    SurfaceRect s2{sx < 0 ? W + sx : 0, std::max(-sy, 0), sx >= 0 ? sx : W, H - std::max(sy, 0)};
    border(s2, s2.left, std::max(sy, 0), NonEmpty(s2));
  }
  if (!stop && sy != 0) {
    SurfaceRect s2{std::max(-sx, 0), sy < 0 ? H + sy : 0, W - std::max(sx, 0), sy >= 0 ? sy : H};
    border(s2, std::max(sx, 0), s2.top, s2.right > s2.left);
  }
  if (!stop && sx != 0 && sy != 0) {
    SurfaceRect s2{sx < 0 ? W + sx : 0, sy < 0 ? H + sy : 0, sx >= 0 ? sx : W, sy >= 0 ? sy : H};
    border(s2, s2.left, s2.top, NonEmpty(s2));
  }
  // The presenter reads the surface's own buffer, so the lock ends before it is called.
  DXGLlockSurfRec(primary, 0);
  if (!any) return 1;
  platform::PresentRect pr{changed.left, changed.top, changed.right, changed.bottom};
  if (!platform::PresentScreen(reinterpret_cast<const uint32_t*>(primary->Surface->buffer),
                               primary->Pitch, pr, wait_vblank)) {
    DisplayLost = 1;
    return 0;
  }
  return 1;
}

int DXGLbackupSurfs() {
  // A second backup would wipe the slots and lose the blocks they own.
  if (SurfacesBackedUp) return 0;
  // The loader stays paused until DXGLrestoreSurfs ends, so it cannot fill surfaces while they are
  // being replaced.
  DXGLpauseLoader(1);
  for (int32_t n = 0; n < kScriptSurfaceCount; ++n) DXGLevacuateSurf(n);
  for (int i = 0; i < 8; ++i) {
    g_backup[i] = SurfaceRecord{};
    g_backup_used[i] = false;
  }
  for (int32_t n : {kPageSurface0, 1004, 1005, 1006, 1007}) {
    SurfaceRecord* r = SurfaceTable[n];
    if (!r) continue;
    DXGLevacuateSurf(n);
    g_backup[n - kPrimarySurface] = *r;
    g_backup_used[n - kPrimarySurface] = true;
    // The live record forgets the block so releasing it keeps the pixels.
    if (!r->Pixels) r->BitmapOrBackup = nullptr;
  }
  SurfacesBackedUp = 1;
  return 1;
}

int DXGLrecreate(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags) {
  // Without a backup the release inside DXGLcreate would throw away pixels that nothing could
  // bring back.
  if (!SurfacesBackedUp) return 0;
  DisplayRecreating = 1;
  int result = DXGLcreate(window, width, height, bits, flags);
  if (!result && (flags & kDisplayFullScreen)) {
    // Full screen could not be had: keep playing in the window.
    result = DXGLcreate(window, width, height, bits, flags & ~kDisplayFullScreen);
  }
  // The field of view and camera are applied again from ViewCamera, whether or not the creation
  // succeeded.
  DXGLsetFov(ViewCamera.field_of_view);
  DXGLapplyCamera(ViewCamera.position, ViewCamera.distance, ViewCamera.angles);
  DisplayRecreating = 0;
  return result;
}

int DXGLrestoreSurfs() {
  if (!SurfacesBackedUp) return 0;
  for (int32_t n = 0; n < kScriptSurfaceCount; ++n) DXGLrestoreSurf(n);
  for (int i = 0; i < 8; ++i) {
    if (!g_backup_used[i]) continue;
    SurfaceRecord& b = g_backup[i];
    // The field counts as evacuated rows only when the saved record has no live pixels.
    void* block = b.Pixels ? nullptr : b.BitmapOrBackup;
    int32_t n = kPrimarySurface + i;
    if (block) {
      SurfaceRecord* live = SurfaceTable[n];
      // The block holds rows of the old size, so it fits only a record of equal width and height;
      // otherwise it is freed here, as the slot is its only owner.
      if (live && live->Width == b.Width && live->Height == b.Height) {
        // Give the fresh record the evacuated rows, then rebuild it.
        DXGLevacuateSurf(n);
        // Evacuating the fresh record may have given it a block of its own, which has to be freed
        // before the pointer is replaced.
        if (live->BitmapOrBackup && !live->Pixels) std::free(live->BitmapOrBackup);
        live->BitmapOrBackup = block;
        live->Pixels = nullptr;
        if (IsDirectDrawKind(live)) {
          DXGLlockSurfRec(live, 0);
          DestroyDdSurface(live->Surface);
          live->Surface = nullptr;
        }
        DXGLrestoreSurf(n);
      } else {
        std::free(block);
      }
    }
    b = SurfaceRecord{};
    g_backup_used[i] = false;
  }
  // Resumed only after every surface has its pixels again.
  DXGLpauseLoader(0);
  SurfacesBackedUp = 0;
  return 1;
}

int DXGLreset(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags) {
  DXGLbackupSurfs();
  int result = DXGLrecreate(window, width, height, bits, flags);
  // Runs even when the re-creation failed, because it also releases the slots and resumes the
  // loader; the returned result is that of the re-creation alone.
  DXGLrestoreSurfs();
  return result;
}

int DXGLswitchCheck() { return 1; }

}  // namespace kv
