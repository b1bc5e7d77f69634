// The frame compositor: which objects are drawn again this frame, the page
// pass, the overlay pass with its background keepers, the software
// pointers, and the rectangles handed to the presenter.
#include <algorithm>
#include <cstring>

#include "app/frame.h"
#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

// Holds object ids, not pointers, so every reader looks the id up in ObjectTable again and skips
// it if the entry is now null. Only the first DrawListCount entries are current.
int32_t DrawList[kDisplayObjectCount] = {};
int32_t DrawListCount = 0;
int32_t DrawListOverlayCount = 0;
// Joined CoverMask bits of the page objects being redrawn; a clean page object whose FollowMask
// shares a bit is drawn again too.
uint32_t CoverUnion = 0;
PointerBackingSlotRecord PointerBackingSlot[kPointerIds] = {};
PointerAnimationRecord PointerAnimation[kPointerIds] = {};

namespace {

// Pointers were drawn in the previous frame.
bool g_pointers_drawn = false;
// A full redraw asked for by the pointer pass: RunFrame lowers the
// request at the end of the frame that asked, so it is kept here and
// raised again when the next frame builds its list.
bool g_redraw_next_frame = false;

constexpr int32_t kPointerImageSurface = 998;
constexpr int32_t kPointerSaveSurface = 999;
constexpr uint32_t kPointerKey = 0xFF00FF00u;

// With OverlayOff set, kind 2 objects are treated as page objects, while kind 3 keepers match
// neither branch of BuildDrawList and stay out of the list.
bool IsPageKindObject(const ObjectRecord* o) { return o->ObjectKind == 0 || (o->ObjectKind == 2 && OverlayOff); }
bool OverlayKind(const ObjectRecord* o) { return o->ObjectKind == 2 || o->ObjectKind == 3; }

bool SurfaceExists(int32_t number) {
  // The alias is resolved first because the range test and the table lookup need the real index.
  const int32_t n = ResolveSurfaceAlias(number);
  return n >= 0 && n < kSurfaceCount && SurfaceTable[n] != nullptr;
}

// One pointer to draw this frame.
struct PointerDraw {
  int32_t id;
  SurfaceRect image;
  SurfaceRect screen;
};

// Steps a pointer's animation by the logic frames of this turn and gives
// its image and screen rectangles with the hot spot at (x, y).
bool PlacePointer(int32_t pointer, int32_t x, int32_t y, PointerDraw* out) {
  if (pointer < 0 || pointer >= kPointerIds) return false;
  PointerAnimationRecord& a = PointerAnimation[pointer];
  if (a.frame < 0 || a.frame >= kPointerFrames) a.frame = 0;
  // Time left over from the last step is carried on. With a duration of 3 and a step of 0 on each
  // frame, an elapsed value of 7 moves two frames on and leaves 1.
  a.elapsed += LogicFramesRun;
  // A duration of 0 or less holds the frame; a step out of the 16 frames
  // starts the animation again.
  for (int guard = 0; guard < kPointerFrames * 4; ++guard) {
    const PointerFrameRecord& f = PointerFrame[pointer][a.frame];
    if (f.duration <= 0 || a.elapsed < f.duration) break;
    a.elapsed -= f.duration;
    // The step is relative to the following frame: 0 goes to the next one, -1 repeats the current
    // one, and -3 on frame 2 goes back to frame 0.
    a.frame += f.step + 1;
    if (a.frame < 0 || a.frame >= kPointerFrames) a.frame = 0;
  }
  if (a.elapsed < 0) a.elapsed = 0;
  const PointerFrameRecord& f = PointerFrame[pointer][a.frame];
  out->id = pointer;
  out->image = {f.x, f.y, f.x + f.width, f.y + f.height};
  // The hot spot lies inside the image, so the rectangle starts up and left of (x, y): x = 100
  // with hot_x = 4 gives left = 96.
  const int32_t left = x - f.hot_x, top = y - f.hot_y;
  out->screen = {left, top, left + f.width, top + f.height};
  return true;
}

}  // namespace

void AddDirtyRect(const SurfaceRect& rect) {
  if (DirtyRectCount < 0) DirtyRectCount = 0;
  if (DirtyRectCount < kDirtyRectMax) {
    DirtyRectList[DirtyRectCount++] = rect;
    return;
  }
  // Only the union of the list is presented, so a rectangle past the last
  // entry joins that entry instead of being lost.
  DirtyRectCount = kDirtyRectMax;
  SurfaceRect& last = DirtyRectList[kDirtyRectMax - 1];
  last.left = std::min(last.left, rect.left);
  last.top = std::min(last.top, rect.top);
  last.right = std::max(last.right, rect.right);
  last.bottom = std::max(last.bottom, rect.bottom);
}

void BuildDrawList() {
  DrawListCount = 0;
  DrawListOverlayCount = 0;
  CoverUnion = 0;
  if (ForceNoDraw) return;
  // This has to come before the loops below, which both read FullRedrawRequest. A frame with
  // ForceNoDraw has already returned, so the request stays pending for the next frame that draws.
  if (g_redraw_next_frame) {
    FullRedrawRequest = 1;
    g_redraw_next_frame = false;
  }
  // The masks are gathered in a pass of their own so that an object can follow one with a higher
  // id. Following goes one level deep: an object drawn only through its FollowMask does not add
  // its own CoverMask.
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) {
    const ObjectRecord* o = ObjectTable[id];
    if (o && IsPageKindObject(o) && (o->Dirty || FullRedrawRequest)) CoverUnion |= o->CoverMask;
  }
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) {
    const ObjectRecord* o = ObjectTable[id];
    if (!o) continue;
    // Overlay objects are listed even when clean, since DrawOverlayObjects decides later which of
    // them to draw. Their separate count lets DrawPageObjects tell whether any page object is
    // listed.
    if (!OverlayOff && OverlayKind(o)) {
      DrawList[DrawListCount++] = id;
      ++DrawListOverlayCount;
    } else if (IsPageKindObject(o) && (FullRedrawRequest || o->Dirty || (o->FollowMask & CoverUnion))) {
      DrawList[DrawListCount++] = id;
    }
  }
}

void SortDrawList() {
  if (ForceNoDraw) return;
  const int32_t count = std::clamp(DrawListCount, 0, kDisplayObjectCount);
  std::sort(DrawList, DrawList + count, [](int32_t a, int32_t b) {
    const ObjectRecord* oa = ObjectTable[a];
    const ObjectRecord* ob = ObjectTable[b];
    const int32_t pa = oa ? oa->Priority : 0, pb = ob ? ob->Priority : 0;
    // Lower priorities come first and so end up underneath. Equal priorities fall back to the id,
    // because std::sort does not keep the order of equal elements and overlapping objects could
    // otherwise swap.
    return pa != pb ? pa < pb : a < b;
  });
}

void DrawObjectsOfKinds(uint32_t kind_mask) {
  for (int32_t i = 0; i < DrawListCount; ++i) {
    const int32_t id = DrawList[i];
    const ObjectRecord* o = ObjectTable[id];
    if (!o) continue;
    const int32_t kind = o->ObjectKind;
    // The kind is range checked before the shift, as shifting a 32-bit value by a negative amount
    // or by 32 or more is undefined. A kind 2 object under OverlayOff is drawn whatever the mask
    // says.
    const bool selected = (kind >= 0 && kind < 32 && (kind_mask >> kind) & 1) || (kind == 2 && OverlayOff);
    if (selected) DrawObjectToSurface(o->TargetSurface, id, nullptr);
  }
}

int DrawPageObjects() {
  if (ForceNoDraw || DrawListCount <= DrawListOverlayCount) return 0;
  DrawObjectsOfKinds(1);
  return 1;
}

// Works in three steps whose order matters: keepers put back the page, keepers capture the page at
// the new positions, then the overlay objects are drawn. Returns 1 if the page or anything in the
// overlay was drawn. Once drew is set, it makes all later keepers restore and all shown overlay
// objects redraw, since a restore can wipe parts of clean neighbours.
int DrawOverlayObjects(uint32_t page_drawn_flags) {
  if (ForceNoDraw || OverlayOff) return 0;
  bool page_drawn = page_drawn_flags != 0 || FullRedrawRequest != 0;
  bool drew = page_drawn;
  // After a page draw the restore is skipped, because the pixels the keepers hold are older than
  // the page.
  if (!page_drawn) {
    for (int32_t i = 0; i < DrawListCount && !drew; ++i) {
      const ObjectRecord* o = ObjectTable[DrawList[i]];
      if (o && o->ObjectKind == 2 && o->Dirty) drew = true;
    }
    // Keepers paint back the page where their parents were.
    for (int32_t i = 0; i < DrawListCount; ++i) {
      const int32_t id = DrawList[i];
      const ObjectRecord* k = ObjectTable[id];
      if (!k || k->ObjectKind != 3) continue;
      // Shown and Dirty still hold what the previous pass stored. If a parent was hidden without
      // being dirty, the keeper was left with Shown 0 and Dirty 0, so it restores now; the loop
      // below then sets Dirty to 1, which stops it restoring again on every later frame.
      const bool restore = drew || (k->Shown == 1 && k->Dirty) || (k->Shown == 0 && !k->Dirty) ||
                           (k->Shown != 0 && k->Shown != 1);
      if (!restore) continue;
      DrawObjectToSurface(k->TargetSurface, id, nullptr);
      AddDirtyRect(LastDrawnRect);
      drew = true;
    }
  }
  // Keepers follow their parents and capture the page under them.
  for (int32_t i = 0; i < DrawListCount; ++i) {
    ObjectRecord* k = ObjectTable[DrawList[i]];
    if (!k || k->ObjectKind != 3) continue;
    const ObjectRecord* parent = DisplayObject(k->KeeperParent);
    if (!parent) continue;
    k->PosX = parent->PosX;
    k->PosY = parent->PosY;
    // Must run before Shown is overwritten: a keeper that was hidden until now counts as dirty, so
    // a parent that has just appeared gets its background captured even if it is clean itself.
    k->Dirty = (k->Shown == 0 || parent->Dirty) ? 1 : 0;
    k->Shown = parent->Shown;
    if (!parent->Shown || !(k->Dirty || FullRedrawRequest || page_drawn)) continue;
    // The copy turns the keeper's drawing round, reading from the page and writing to the keeper's
    // own source area. With PosX 300, OriginX 20 and SourceX 0, it reads the page from x = 280 and
    // writes at x = 0. Zoom, alpha, blend, tone and colour key are neutralised so the pixels are
    // stored unchanged, and the keeper's own record keeps its settings.
    ObjectRecord capture = *k;
    capture.SourceSurface = kPageSurface0;
    capture.SourceX = k->PosX - k->OriginX;
    capture.SourceY = k->PosY - k->OriginY;
    capture.PosX = k->SourceX;
    capture.PosY = k->SourceY;
    capture.OriginX = capture.OriginY = 0;
    capture.ZoomX = capture.ZoomY = capture.ZoomZ = 1.0f;
    capture.Alpha = 255;
    capture.BlendMode = 0;
    capture.ToneLevel = 255;
    capture.ToneColour = 0;
    capture.ColourKey = kNoColourKey;
    capture.Shown = 1;
    capture.Dirty = 1;
    DrawRecordToSurface(k->SourceSurface, &capture, nullptr);
  }
  // Starts only after all captures are done, otherwise a keeper would store overlay pixels as
  // background and paint them back later.
  for (int32_t i = 0; i < DrawListCount; ++i) {
    const int32_t id = DrawList[i];
    const ObjectRecord* o = ObjectTable[id];
    if (!o || o->ObjectKind != 2 || !o->Shown || !(o->Dirty || drew)) continue;
    DrawObjectToSurface(o->TargetSurface, id, nullptr);
    AddDirtyRect(LastDrawnRect);
    drew = true;
  }
  return drew ? 1 : 0;
}


// Removes last frame's pointers, places the wait icon and the mouse pointer, then saves the page
// under them and draws them. At most two pointers are drawn, which is the size of draws. Returns 1
// only if a pointer was drawn.
int DrawPointers(uint32_t page_changed) {
  PointerDraw draws[2];
  int count = 0;
  const bool pointer_surfaces = SurfaceExists(kPointerImageSurface) && SurfaceExists(kPointerSaveSurface);
  if (!ForceNoDraw) {
    for (PointerBackingSlotRecord& s : PointerBackingSlot) {
      if (s.save_surface == 0) continue;
      // Saved pixels go back only if the page is unchanged; on a changed page they would paint old
      // content over new. The slot is emptied in both cases, and save_surface 0 marks it as empty.
      if (page_changed == 0) {
        DXGLbltClip(s.save_surface, &s.save_rect, s.page_surface, &s.screen_rect, kNoColourKey);
        AddDirtyRect(s.screen_rect);
      }
      s = PointerBackingSlotRecord{};
    }
    int32_t kind = 0, x = 0, y = 0;
    // The second byte of CursorHideWord hides the wait icon, while the low byte, tested further
    // down, hides the mouse pointer.
    if (FindWaitIcon(&kind, &x, &y) && ((CursorHideWord >> 8) & 0xff) == 0 && MessageHideState.Hidden == 0 &&
        pointer_surfaces) {
      // Entry 0 of PointerIdTable belongs to the mouse pointer, so wait icon kinds start at entry
      // 1.
      const int32_t index = 1 + kind;
      if (index >= 1 && index < kPointerIds && PlacePointer(PointerIdTable[index], x, y, &draws[count])) ++count;
    }
  }
  // With a loaded cursor no mouse pointer is drawn here, but the wait icon still can be.
  // RefreshCursor is called even under ForceNoDraw.
  if (CursorLoaded()) {
    RefreshCursor(0);
  } else {
    if (ForceNoDraw) return 0;
    const bool visible = CursorState.forced_visible != 0 ||
                         (CursorState.visibility_mode != 0 && (CursorHideWord & 0xff) == 0 &&
                          (MessageHideState.Hidden & 0xff) == 0);
    if (visible && pointer_surfaces &&
        PlacePointer(PointerIdTable[0], MousePosition.x, MousePosition.y, &draws[count]))
      ++count;
  }
  if (ForceNoDraw) return 0;
  if (count == 0) {
    // Runs once, on the first frame without pointers, because g_pointers_drawn is lowered just
    // after.
    if (g_pointers_drawn) {
      FullRedrawRequest = 1;
      g_redraw_next_frame = true;
    }
    g_pointers_drawn = false;
    return 0;
  }
  const int32_t page = kPage0Alias + PresentSelector;
  // Every area is saved before any pointer is drawn over it.
  for (int i = 0; i < count; ++i) {
    PointerBackingSlotRecord& s = PointerBackingSlot[draws[i].id];
    s.image_surface = kPointerImageSurface;
    s.image_rect = draws[i].image;
    s.save_surface = kPointerSaveSurface;
    // The background is saved at the same coordinates the image has on its own surface. The slot
    // keeps the rectangles because the animation and the mouse may have moved on by the time of
    // the restore.
    s.save_rect = draws[i].image;
    s.page_surface = page;
    s.screen_rect = draws[i].screen;
    DXGLbltClip(page, &s.screen_rect, kPointerSaveSurface, &s.save_rect, kNoColourKey);
  }
  for (int i = 0; i < count; ++i) {
    DXGLbltClip(kPointerImageSurface, &draws[i].image, page, &draws[i].screen, kPointerKey);
    AddDirtyRect(draws[i].screen);
  }
  g_pointers_drawn = true;
  return 1;
}

void ClearDirtyFlags() {
  if (ForceNoDraw) return;
  for (int32_t i = 0; i < DrawListCount; ++i) {
    ObjectRecord* o = ObjectTable[DrawList[i]];
    // Keepers keep their Dirty flag, as DrawOverlayObjects reads it in the next frame to decide on
    // a restore.
    if (o && o->ObjectKind != 3) o->Dirty = 0;
  }
}

void ResetFrameState() {
  DrawListCount = 0;
  DrawListOverlayCount = 0;
  CoverUnion = 0;
  DirtyRectCount = 0;
  // The saved areas are dropped without being painted back. Pointer animation is left running;
  // ResetPointerAnimation clears that separately.
  for (auto& s : PointerBackingSlot) s = PointerBackingSlotRecord{};
  g_pointers_drawn = false;
  g_redraw_next_frame = false;
}

void ResetPointerAnimation() {
  for (auto& a : PointerAnimation) a = PointerAnimationRecord{};
}

}  // namespace kv
