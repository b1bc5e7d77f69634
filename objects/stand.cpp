// The stand-picture sequencer: twenty slots, each running a list of up to
// eight steps, one frame per call, against a target row of words (a
// register block, an object record or an object's local cells).
//
// Targets are kept as (kind, index) and resolved in every frame, so no
// pointer outlives its object: a target that no longer exists is not
// written and its slot stands still. Products are 64-bit; an integer
// division by zero in a move skips that frame's writes (Dirty is still
// set); float-to-int conversions saturate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/input.h"
#include "app/random.h"
#include "display/display.h"
#include "events/data_tables.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/table_internal.h"
#include "progress/progress.h"
#include "script/script.h"

namespace kv {

using tables::SatTrunc;
using tables::Wrap;

uint32_t StandTarget[kStandTargets][2] = {};
int32_t StandStep[kStandSteps][kStandStepWords] = {};
int32_t StandSlot[kStandSlots][kStandSlotWords] = {};

namespace {

constexpr int32_t kScreenW = 800, kScreenH = 600;
// One surface and one object serve all cross-fades; CrossFadeStart and the kSlotStepBegun flag
// settle which slot owns them.
constexpr int32_t kCaptureSurface = 993, kCaptureObject = 1493;

// Slot words.
constexpr int kWTarget = 0, kWList = 1, kWIndex = 9, kWDurations = 10, kWElapsed = 18, kWStart = 19,
              kWStartZoom = 23, kWFlags = 27, kWView = 28;

// Target words (numbered like an ObjectRecord's).
constexpr int kSourceSurface = 3, kPosX = 6, kPosY = 7, kPosZ = 8, kPriority = 9, kSourceX = 11,
              kOriginX = 15, kOriginY = 16, kZoomX = 17, kZoomY = 18, kShown = 23, kDirty = 24,
              kWork0 = 33, kWork1 = 34;

// What a slot resolved at its last restart: the target's (kind, index) and
// the current step's number. Not saved; an invalid entry is resolved again.
struct StandRuntimeRecord {
  bool valid;
  bool has_target;
  // Copied from StandTarget at a restart, so a later SetStandTarget does not redirect a running
  // slot until it restarts.
  uint32_t kind, index;
  int32_t step;
};
StandRuntimeRecord StandRuntime[kStandSlots] = {};

// A target resolved for one frame.
struct Target {
  int32_t* words = nullptr;
  int32_t count = 0;

  // Words past the end read as 0 and writes to them are dropped, so a step can run on a row
  // shorter than an object record. The lower end is not tested: w must not be negative.
  int32_t Get(int w) const { return w < count ? words[w] : 0; }
  void Set(int w, int32_t v) const {
    if (w < count) words[w] = v;
  }
  float GetF(int w) const {
    float f = 0.0f;
    if (w < count) std::memcpy(&f, &words[w], 4);
    return f;
  }
  void SetF(int w, float f) const {
    if (w < count) std::memcpy(&words[w], &f, 4);
  }
};

bool Resolve(const StandRuntimeRecord& rt, Target* t) {
  if (!rt.has_target) return false;
  switch (rt.kind) {
    case 0:
      if (rt.index >= static_cast<uint32_t>(kRegisterCount)) return false;
      t->words = RegisterFileData() + rt.index;
      t->count = static_cast<int32_t>(kRegisterCount - rt.index);
      return true;
    case 0x10:
      if (ObjectRecord* o = DisplayObject(static_cast<int32_t>(rt.index))) {
        t->words = reinterpret_cast<int32_t*>(o);
        t->count = static_cast<int32_t>(sizeof(ObjectRecord) / 4);
        return true;
      }
      return false;
    case 0x11:
      // The cells are reached by object number, so the object is looked up just to see that it
      // still exists.
      if (DisplayObject(static_cast<int32_t>(rt.index))) {
        t->words = LocalCellsData() + static_cast<size_t>(rt.index) * kLocalCellCount;
        t->count = kLocalCellCount;
        return true;
      }
      return false;
    default: return false;
  }
}

int32_t* StepAt(int32_t n) { return n >= 0 && n < kStandSteps ? StandStep[n] : nullptr; }

// The list entry at the slot's current index, or -1.
int32_t CurrentEntry(const int32_t* s) {
  const int32_t i = s[kWIndex];
  return i >= 0 && i < 8 ? s[kWList + i] : -1;
}

bool CurrentStepHeld(const int32_t* s) {
  const int32_t* step = StepAt(CurrentEntry(s));
  return step && (static_cast<uint32_t>(step[1]) & kStepHold);
}

uint32_t& Flags(int32_t* s) { return reinterpret_cast<uint32_t&>(s[kWFlags]); }

// True when the slot's list (up to its first negative entry) names a step
// with `opcode`, or (opcode 0) a step with StepHold.
bool ListHas(const int32_t* s, int32_t opcode, bool hold) {
  for (int i = 0; i < 8 && s[kWList + i] >= 0; ++i) {
    const int32_t* step = StepAt(s[kWList + i]);
    if (!step) continue;
    if (hold ? (static_cast<uint32_t>(step[1]) & kStepHold) != 0 : step[0] == opcode) return true;
  }
  return false;
}

int64_t Div(int64_t n, int64_t d, bool* bad) {
  // `bad` is raised but never lowered, so a caller can chain divisions and test once.
  if (d == 0) {
    *bad = true;
    return 0;
  }
  return tables::Div(n, d);
}

// ---- moves -----------------------------------------------------------------

// Start values of a move about (cx, cy) with focal length f.
void TakeStart(int32_t* s, const Target& t, int64_t f, int64_t cx, int64_t cy) {
  if (f == 0) return;  // no start values: the writes of this frame are skipped
  // Undoes the projection of Place, so a move starts from where the target stands. With x 500, cx
  // 400, z 200 and f 100 the start is 100 * 200 / 100 = 200, and Place gives 200 * 100 / 200 + 400
  // = 500 again.
  const int64_t z = t.Get(kPosZ);
  s[kWStart] = Wrap((t.Get(kPosX) - cx) * z / f);
  s[kWStart + 1] = Wrap((t.Get(kPosY) - cy) * z / f);
  s[kWStart + 2] = static_cast<int32_t>(z);
  s[kWStart + 3] = t.Get(kPriority);
  // The zoom is freed of depth in the same way: zoom 1 at z 200 with f 100 is kept as 2, which
  // Place turns into 0.5 at z 400.
  const float zx = static_cast<float>(z) * t.GetF(kZoomX) / static_cast<float>(f);
  const float zy = static_cast<float>(z) * t.GetF(kZoomY) / static_cast<float>(f);
  std::memcpy(&s[kWStartZoom], &zx, 4);
  std::memcpy(&s[kWStartZoom + 1], &zy, 4);
}

float StartZoom(const int32_t* s, int k) {
  float f;
  std::memcpy(&f, &s[kWStartZoom + k], 4);
  return f;
}

// Places the target at (x, y, z, w) through the projection.
void Place(const int32_t* s, const Target& t, int64_t f, int64_t cx, int64_t cy, const int64_t v[4]) {
  bool bad = f == 0;
  const int64_t px = Div(v[0] * f, v[2], &bad) + cx, py = Div(v[1] * f, v[2], &bad) + cy;
  if (!bad) {
    t.Set(kPosX, Wrap(px));
    t.Set(kPosY, Wrap(py));
    t.Set(kPosZ, Wrap(v[2]));
    t.Set(kPriority, Wrap(v[3]));
    t.SetF(kZoomX, static_cast<float>(f) * StartZoom(s, 0) / static_cast<float>(v[2]));
    t.SetF(kZoomY, static_cast<float>(f) * StartZoom(s, 1) / static_cast<float>(v[2]));
  }
  t.Set(kDirty, 1);
}

void CameraMoveFrame(int32_t* s, const int32_t* step, const Target& t, int64_t e, int64_t d) {
  const int64_t f = step[2];
  int64_t v[4];
  for (int k = 0; k < 4; ++k) {
    const int64_t v0 = s[kWStart + k], v1 = step[4 + k];
    // A zero duration takes the end value, which avoids the division. Otherwise the mix is linear:
    // 0 to 100 at e 5 of d 10 gives 50. A held step without kStepLoop keeps counting past d, and
    // the line runs on: e 12 gives 120.
    v[k] = d != 0 ? Wrap(tables::Div((d - e) * v0 + e * v1, d)) : v1;
    // These are the words kStandOpSetView fills and MoveFrame reads, so a later move in the list
    // sees the camera's values unless a view step comes between.
    s[kWView + k] = Wrap(v[k]);
  }
  Place(s, t, f, kScreenW / 2, kScreenH / 2, v);
}

int64_t Eased(int64_t v0, int64_t v1, int64_t e, int64_t d) {
  // a is the end value's weight in 65536ths. Where CosFixed gives 0, a is 65537 >> 1 = 32768, and
  // 0 to 100 gives 50. d must not be 0.
  const int64_t a = (65537 - CosFixed(Wrap(tables::Div(e * 32768, d)))) >> 1;
  return Wrap((v1 * a + v0 * (65536 - a) + 32768) >> 16);
}

void MoveFrame(int32_t* s, const int32_t* step, const Target& t, int64_t e, int64_t d) {
  // Unlike the camera move, the focal length and end point come from the slot's view words, and
  // the centre from the target's work words, which PictureStep writes.
  const int64_t f = s[kWView], cx = t.Get(kWork0), cy = t.Get(kWork1);
  int64_t v[4];
  for (int k = 0; k < 4; ++k) {
    const int64_t v0 = s[kWStart + k], v1 = s[kWView + 1 + k];
    // step[2] picks the curve: 1 and 16 ease, other values go linearly, with d / 2 added to round.
    // From 0 to 5 at e 1 of d 2 that is (1 + 5) / 2 = 3.
    if (d == 0)
      v[k] = v1;
    else if (step[2] == 1 || step[2] == 16)
      v[k] = Eased(v0, v1, e, d);
    else
      v[k] = Wrap(tables::Div((d - e) * v0 + d / 2 + e * v1, d));
  }
  // Curve 16 replaces the eased x and y by an arc about the midpoint; depth and priority stay
  // eased.
  if (d != 0 && step[2] == 16) {
    const int64_t x0 = s[kWStart], y0 = s[kWStart + 1], x1 = s[kWView + 1], y1 = s[kWView + 2];
    const float mx = static_cast<float>(x0 + x1) * 0.5f, my = static_cast<float>(y0 + y1) * 0.5f;
    // The squares summed as (wrapping) integers.
    const uint64_t dx = static_cast<uint64_t>(x0 - x1), dy = static_cast<uint64_t>(y0 - y1);
    const int64_t sq = static_cast<int64_t>(dx * dx + dy * dy);
    const float radius = 0.5f * std::sqrt(static_cast<float>(sq));
    const float theta = static_cast<float>(e) * 3.14159265f / static_cast<float>(d);
    float x, y;
    if (radius > 0.0f) {
      // Halfway, the arc stands radius * step[3] / step[4] + step[5] off the straight line. From
      // (0, 0) to (200, 0) with step[3] 0, step[4] 1 and step[5] 50, k is 0.5 there and the point
      // is (100, -50) before rounding.
      const float k = (static_cast<float>(step[3]) / static_cast<float>(step[4]) + static_cast<float>(step[5]) / radius) *
                      std::sin(theta);
      const float ax = static_cast<float>(x0) - mx, ay = static_cast<float>(y0) - my;
      x = mx + ax * std::cos(theta) - k * ay;
      y = my + ay * std::cos(theta) + k * ax;
    } else {
      // Start and end coincide, so there is no line to bend: step[6] gives the direction, 65536 to
      // a turn, and the point goes out by step[5] and comes back.
      const float phi = static_cast<float>(step[6]) * 6.2831855f / 65536.0f;
      x = mx - static_cast<float>(step[5]) * std::sin(theta) * std::sin(phi);
      y = my + static_cast<float>(step[5]) * std::sin(theta) * std::cos(phi);
    }
    v[0] = SatTrunc(static_cast<double>(x) + 0.5);
    v[1] = SatTrunc(static_cast<double>(y) + 0.5);
  }
  // Place would divide by zero or turn the zoom negative here, so the zooms become 0 and the
  // position words stay as they were.
  if (v[2] <= 0) {
    t.SetF(kZoomX, 0.0f);
    t.SetF(kZoomY, 0.0f);
    t.Set(kDirty, 1);
    return;
  }
  Place(s, t, f, cx, cy, v);
}

// ---- the cross-fade ------------------------------------------------------------

// The capture, unless a higher slot of this call makes it; true when this
// slot took it on (its end action then frees it).
bool CrossFadeStart(int32_t n, int32_t last_slot) {
  // Slots run in ascending order, so a later one would replace this capture. Its whole list is
  // searched, so a cross-fade still to come counts too. The slot that gives way gets no
  // kSlotStepBegun and so does not free the capture.
  for (int32_t m = n + 1; m <= last_slot; ++m)
    if ((Flags(StandSlot[m]) & kSlotActive) && ListHas(StandSlot[m], kStandOpCrossFade, false)) return false;
  DXGLcreateSurf(kCaptureSurface, kScreenW, kScreenH, 1);
  // No snapshot source (-1 or a number outside the table) leaves the
  // capture black.
  int32_t source = SnapshotSurface;
  if (source == 1001) source += PresentSelector;
  if (source >= 0 && source < kSurfaceCount) {
    const SurfaceRect rect{0, 0, kScreenW, kScreenH};
    DXGLblt(source, &rect, kCaptureSurface, &rect, kNoColourKey);
  }
  if (ObjectRecord* o = MakeObject(kCaptureObject, kCaptureSurface, 0, 0, kScreenW, kScreenH, 0, 0, 0, 990)) {
    o->BlendMode = 1;
    o->Shown = 1;
    o->Dirty = 1;
    OverlayLayerOff = 1;
    RedrawAllRequest = 1;
  }
  return true;  // whether or not the object could be made
}

void CrossFadeEnd() {
  // The object goes first, so it is not left naming a freed surface.
  FreeObject(kCaptureObject);
  DXGLfreeSurf(kCaptureSurface);
  OverlayLayerOff = 0;
  RedrawAllRequest = 1;
}

// ---- pictures --------------------------------------------------------------------

void PictureName(char (&name)[16], int32_t p) { std::snprintf(name, sizeof name, "ch%05d", p); }

void PictureStep(const int32_t* step, const Target& t) {
  const int32_t table = step[2], p = step[4], priority = step[5];
  char name[16];
  PictureName(name, p);
  const int32_t surface = t.Get(kSourceSurface);
  // Numbers below 1000 name no picture and hide the target, as a failed load does; the test comes
  // first, so no load is tried for them.
  if (p / 1000 < 1 || !DXGLloadSurf(surface, name, 1, priority)) {
    t.Set(kShown, 0);
    t.Set(kDirty, 1);
    return;
  }
  const SurfaceRecord* sr = surface >= 0 && surface < kSurfaceCount ? SurfaceTable[surface] : nullptr;
  const int32_t w = sr ? sr->Width : 0, h = sr ? sr->Height : 0;
  t.Set(kSourceX, 0);
  t.Set(kSourceX + 1, 0);
  t.Set(kSourceX + 2, w);
  t.Set(kSourceX + 3, h);
  // Placement goes by thousands: picture 12051 loads ch12051 and looks up key 12.
  const int32_t key[1] = {p / 1000};
  // A record of the placement table holds four groups of four words.
  auto placement = [&]() -> const uint8_t* {
    uint32_t record_size = 0, dims = 0;
    // The code below reads up to 16 words, so a record under 64 bytes is refused, as is a table of
    // more than one dimension, since the key is one number.
    if (!DataTableShape(table, &record_size, &dims) || record_size < 64 || dims > 1) return nullptr;
    return DataTableElement(table, key);
  };
  const uint8_t* record = placement();
  if (!record) {
    int32_t last[1] = {-1};
    DbTableLoad(table, "ch_pos", 0, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, last);
    record = placement();
  }
  if (record) {
    // Last two digits of 50 or more select the second pair of groups: 12051 with z not below
    // `table` gives g 2, words 8-11.
    const int g = (t.Get(kPosZ) < table ? 1 : 0) + (p % 100 >= 50 ? 2 : 0);
    auto word = [record](int k) {
      int32_t v;
      std::memcpy(&v, record + 4 * k, 4);
      return v;
    };
    t.Set(kOriginX, word(4 * g));
    t.Set(kOriginY, word(4 * g + 1));
    t.Set(kWork0, word(4 * g + 2));
    t.Set(kWork1, word(4 * g + 3));
  } else {
    // Without a record the origin is the picture's centre and the projection centre is the
    // screen's, (400, 300).
    t.Set(kOriginX, w / 2);
    t.Set(kOriginY, h / 2);
    t.Set(kWork0, kScreenW / 2);
    t.Set(kWork1, kScreenH / 2);
  }
  t.Set(kShown, 1);
  t.Set(kDirty, 1);
}

void AddPictureStep(const int32_t* step, const Target& t) {
  const int32_t q = step[2];
  if (q / 1000 >= 1) {
    const int32_t values[3] = {5, 0, q};
    const int32_t i = FindNthFileRecord(5, values, 0);
    const int32_t* record = i >= 0 && i < kFileRecordCount ? FileRecordTable[i].ints : nullptr;
    const int32_t x = record ? record[6] : 0, y = record ? record[7] : 0;
    char name[16];
    PictureName(name, q);
    DXGLloadSurfAdd(t.Get(kSourceSurface), x, y, name, 1, 0xff00ff00u, step[3]);
  }
  t.Set(kDirty, 1);
}

void FilterStep(const int32_t* step, const Target& t) {
  // Four 0xRRGGBB words become four reds, four greens and four blues: step[5] = 0x112233 gives
  // levels[1] 0x11, levels[5] 0x22 and levels[9] 0x33.
  int32_t levels[12];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) levels[4 * c + i] = (static_cast<uint32_t>(step[4 + i]) >> (16 - 8 * c)) & 255;
  const int32_t surface = t.Get(kSourceSurface);
  ColorFilterSurface(surface, surface, step[2], step[3], levels);
  t.Set(kDirty, 1);
}

bool Timed(int32_t opcode) {
  return opcode == kStandOpCameraMove || opcode == kStandOpCrossFade || opcode == kStandOpMove;
}

// One frame of the slot's current step.
void StepFrame(int32_t n, int32_t last_slot, int32_t* s, const int32_t* step, const Target& t) {
  uint32_t& flags = Flags(s);
  const uint32_t sf = static_cast<uint32_t>(step[1]);
  const int32_t opcode = step[0];
  const int64_t d = s[kWDurations + std::clamp(s[kWIndex], 0, 7)];
  int32_t& e = s[kWElapsed];
  if (Timed(opcode)) {
    // Start values are taken before this step writes to the target, so a move sets out from where
    // the previous step left it.
    if (flags & kSlotFirstFrame) {
      if (opcode == kStandOpCameraMove) TakeStart(s, t, step[2], kScreenW / 2, kScreenH / 2);
      if (opcode == kStandOpMove) TakeStart(s, t, s[kWView], t.Get(kWork0), t.Get(kWork1));
    }
    if (((sf & kStepEndOnKey) && KeyStateWords.pressed != 0) ||
        ((sf & kStepEndInSkip) && (EngineStateWord & kStateSkip)) ||
        ((sf & kStepEndWhenPlain) && GetGlobalValue(25) < 1))
      flags |= kSlotStepDone;
    // One short of the end, because the count below brings e to d: with d 10, 9 becomes 10 and a
    // step that is not held ends this frame. The flag stays set, so the following steps do the
    // same.
    if (flags & kSlotRunAtEnd) e = Wrap(d - 1);
    // For a cross-fade this flag also marks the owner of the capture, and the end of the step
    // frees it just for that slot.
    if (e == 0 && (opcode != kStandOpCrossFade || CrossFadeStart(n, last_slot))) flags |= kSlotStepBegun;
    // A step already marked done stays at its present point, unless kStepJumpToEnd moves e to d so
    // that the end values are drawn.
    if (!(flags & kSlotStepDone)) e = Wrap(static_cast<int64_t>(e) + 1);
    if ((sf & kStepJumpToEnd) && (flags & kSlotStepDone)) e = static_cast<int32_t>(d);
    if (opcode == kStandOpCameraMove) {
      CameraMoveFrame(s, step, t, e, d);
    } else if (opcode == kStandOpMove) {
      MoveFrame(s, step, t, e, d);
    } else if (ObjectRecord* o = DisplayObject(kCaptureObject)) {
      // The capture fades out: e 5 of d 10 gives 5 * 255 / 10 = 127, and e equal to d gives 0.
      o->Alpha = d < 1 ? 0 : static_cast<int32_t>((d - e) * 255 / d);
      o->Dirty = 1;
    }
    if (!(sf & kStepHold) && e >= d) {
      if (opcode == kStandOpCrossFade && (flags & kSlotStepBegun)) CrossFadeEnd();
      flags &= ~kSlotStepBegun;
    }
  } else {
    // This branch does not count e, so the duration does not delay these steps: they act at e 0,
    // and kSlotStepDone lets RunSlot go on to the next step in the same frame.
    if (e == 0) {
      switch (opcode) {
        case kStandOpFilter: FilterStep(step, t); break;
        case kStandOpPicture: PictureStep(step, t); break;
        case kStandOpAddPicture: AddPictureStep(step, t); break;
        case kStandOpSetView:
          // Word 0 is the focal length of a later move in this slot, words 1-4 its end point,
          // depth and priority.
          for (int k = 0; k < 5; ++k) s[kWView + k] = step[2 + k];
          break;
        default: break;
      }
      flags |= kSlotStepBegun | kSlotStepDone;
    } else {
      flags |= kSlotStepDone;
    }
    if ((sf & kStepJumpToEnd) && (flags & kSlotStepDone)) e = static_cast<int32_t>(d);
    if (!(sf & kStepHold) && e >= d) flags &= ~kSlotStepBegun;
  }
  flags &= ~kSlotFirstFrame;
}

void RunSlot(int32_t n, int32_t last_slot) {
  int32_t* s = StandSlot[n];
  StandRuntimeRecord& rt = StandRuntime[n];
  // One turn runs one step. A step that finishes is followed by the next in the same frame, so a
  // picture and the first frame of its move appear together. The index grows with each finished
  // step, so eight entries fit the bound.
  for (int turn = 0; turn <= 8; ++turn) {
    uint32_t& flags = Flags(s);
    if (!(flags & kSlotActive)) return;
    if ((flags & kSlotRestart) || !rt.valid) {
      const int32_t tn = s[kWTarget];
      rt.has_target = tn >= 0 && tn < kStandTargets;
      rt.kind = rt.has_target ? StandTarget[tn][0] : 0;
      rt.index = rt.has_target ? StandTarget[tn][1] : 0;
      rt.step = CurrentEntry(s);
      rt.valid = true;
      flags &= ~kSlotRestart;
    }
    Target t;
    const int32_t* step = StepAt(rt.step);
    if (!step || !Resolve(rt, &t)) return;  // stands still, stays active
    StepFrame(n, last_slot, s, step, t);
    const int32_t di = std::clamp(s[kWIndex], 0, 7);
    const int32_t d = s[kWDurations + di];
    int32_t& e = s[kWElapsed];
    const uint32_t sf = static_cast<uint32_t>(step[1]);
    // The duration does not end a held step: with kStepLoop e wraps (30 of 30 becomes 0), without
    // it e keeps growing. Such a step is left when kSlotStepDone is set.
    if (!(flags & kSlotStepDone) && e >= d) {
      if ((sf & kStepHold) && (sf & kStepLoop))
        e = d < 1 ? 0 : e % d;
      else if (!(sf & kStepHold))
        flags |= kSlotStepDone;
    }
    if (!(flags & kSlotStepDone)) return;
    s[kWIndex] = di + 1;
    // The index is tested first because word kWList + 8 is the index word itself, not a list
    // entry.
    if (s[kWIndex] >= 8 || s[kWList + s[kWIndex]] < 0) {
      ClearStandSlot(n);
      return;
    }
    flags &= ~kSlotStepDone;
    e = 0;
    // The restart makes the next turn fetch the new step's number, and the first-frame flag makes
    // a move take fresh start values.
    flags |= kSlotRestart | kSlotFirstFrame;
  }
}

}  // namespace

int32_t ResetStandTables() {
  std::memset(StandTarget, 0, sizeof StandTarget);
  std::memset(StandStep, 0, sizeof StandStep);
  std::memset(StandSlot, 0, sizeof StandSlot);
  std::memset(StandRuntime, 0, sizeof StandRuntime);
  return 1;
}

int32_t ResetStandSequencer() { return ResetStandTables(); }

int32_t RestartStandSlots() {
  // Index and elapsed time are kept: the current step goes on, with its target looked up again and
  // a move's start values taken from where the target stands now.
  for (auto& s : StandSlot)
    if (Flags(s) & kSlotActive) Flags(s) |= kSlotRestart | kSlotFirstFrame;
  return 1;
}

int32_t RegisterStandSlot(int32_t target, const int32_t steps[8], const int32_t durations[8], int32_t* taken) {
  if (taken) *taken = -1;
  for (int32_t n = 0; n < kStandSlots; ++n) {
    int32_t* s = StandSlot[n];
    if (Flags(s) & kSlotActive) continue;
    std::memset(s, 0, sizeof StandSlot[n]);
    StandRuntime[n] = {};
    s[kWTarget] = target;
    for (int i = 0; i < 8; ++i) {
      s[kWList + i] = steps[i];
      s[kWDurations + i] = durations[i];
    }
    Flags(s) = kSlotActive | kSlotRestart | kSlotFirstFrame;
    if (taken) *taken = n;
    return 1;
  }
  return 0;
}

int32_t ClearStandSlot(int32_t n) {
  if (n < 0 || n >= kStandSlots) return 0;
  std::memset(StandSlot[n], 0, sizeof StandSlot[n]);
  StandRuntime[n] = {};
  return 1;
}

int32_t SetStandTarget(int32_t n, uint32_t kind, uint32_t index) {
  if (n < 0 || n >= kStandTargets) return 0;
  // The kind is stored unchecked; one that Resolve does not know leaves the slot standing still.
  StandTarget[n][0] = kind;
  StandTarget[n][1] = index;
  return 1;
}

int32_t GetStandTarget(int32_t out[2], int32_t n) {
  if (!out || n < 0 || n >= kStandTargets) return 0;
  out[0] = static_cast<int32_t>(StandTarget[n][0]);
  out[1] = static_cast<int32_t>(StandTarget[n][1]);
  return 1;
}

int32_t SetStandStep(int32_t n, int32_t opcode, const int32_t values[16]) {
  if (n < 0 || n >= kStandSteps) return 0;
  StandStep[n][0] = opcode;
  // values[0] becomes the flag word, and values[1] is step[2], the first parameter.
  for (int i = 0; i < 16; ++i) StandStep[n][1 + i] = values[i];
  return 1;
}

int32_t GetStandStep(int32_t out[17], int32_t n) {
  if (!out || n < 0 || n >= kStandSteps) return 0;
  std::memcpy(out, StandStep[n], sizeof StandStep[n]);
  return 1;
}

int32_t RunStandSlots(int32_t slot) {
  // A number past the last slot runs nothing and still answers 1. `last` is passed on so that a
  // cross-fade gives way just to slots run in this call.
  if (slot >= kStandSlots) return 1;
  const int32_t first = slot < 0 ? 0 : slot, last = slot < 0 ? kStandSlots - 1 : slot;
  for (int32_t n = first; n <= last; ++n) RunSlot(n, last);
  return 1;
}

// The shell's entry keeps its two arguments; the first carries nothing.
void RunStandSequencer(int32_t, int32_t slot) { RunStandSlots(slot); }

bool StandSlotCounts(int32_t n, int32_t all) {
  // n is used as an index without a test, so it must be 0-19.
  const int32_t* s = StandSlot[n];
  if (!(static_cast<uint32_t>(s[kWFlags]) & kSlotActive)) return false;
  return all != 0 || !CurrentStepHeld(s);
}

int32_t MarkStandSlotsDone(int32_t held) {
  // The slot does not move yet: the next RunSlot that resolves its target ends the current step
  // and clears the flag on advancing, so later steps run as usual.
  for (auto& s : StandSlot)
    if ((Flags(s) & kSlotActive) && ListHas(s, 0, true) == (held != 0)) Flags(s) |= kSlotStepDone;
  return 1;
}

}  // namespace kv
