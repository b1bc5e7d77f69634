/*
 * Runs the map screen from one register word, with the phase in its high 16 bits and an update
 * count in its low 16 bits. BuildMapScreen turns the events of time slot 2 into rows of MapItems,
 * and UpdateMapScreen moves each row on by one update before it steps the phase. MapPointerTest
 * finds the marker under the pointer and passes person pictures between the arriving and the
 * leaving row, whose growth and shrinking UpdateMapScreen then plays. Rows hold object numbers,
 * not pointers, so the object is looked up again at each use and may be absent.
 */
#include "events/map_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/input.h"
#include "app/random.h"
#include "display/display.h"
#include "events/events.h"
#include "objects/object_commands.h"
#include "progress/progress.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"

namespace kv {

MapItemTables MapItems{};
uint32_t MapCmoveRequests = 0;

namespace {

// The columns of a MapItems row. The kind sits in the second byte of kKind, with a marker's
// running number below it: 0x2103 is marker 3.
enum Word { kKind, kEvent, kPlace, kPerson, kObject, kState, kCounter, kSet, kLastSet, kStep, kFrames };
enum : int32_t {
  kMapPicture = 0x11,
  kHitPicture = 0x12,
  kArriving = 0x13,
  kLeaving = 0x14,
  kMarker = 0x21,
};
// States occupy the second byte of kState, which is what StateOf masks out.
constexpr int32_t kIdle = 0, kGrowing = 0x100, kArrived = 0x200, kShrinking = 0x300;

// Updates each marker row waits before it rises, drawn at the start of phase 0x200. It lies
// outside MapItems and so outside the saved layout.
int32_t g_start_delay[kMapItemCount];

int32_t KindOf(const int32_t* item) { return (item[kKind] >> 8) & 0xFF; }
int32_t StateOf(const int32_t* item) { return item[kState] & 0xFF00; }

// Null for a number out of range or an object that does not exist; callers must test for it.
ObjectRecord* ObjectOf(const int32_t* item) {
  const int32_t id = item[kObject];
  return id >= 0 && id < kObjectCount - 1 ? ObjectTable[id] : nullptr;
}

// A place or person index at or beyond its table reads as a zero record.
const EventPlace& PlaceAt(int32_t i) {
  static const EventPlace kNone{};
  return i >= 0 && i < EventScheduler.place_count ? EventScheduler.places[i] : kNone;
}
const EventPerson& PersonAt(int32_t i) {
  static const EventPerson kNone{};
  return i >= 0 && i < EventScheduler.person_count ? EventScheduler.persons[i] : kNone;
}

int32_t* FirstItem(int32_t kind) {
  for (int32_t i = 0; i < MapItems.count; ++i)
    if (KindOf(MapItems.items[i]) == kind) return MapItems.items[i];
  return nullptr;
}

void SetShown(ObjectRecord* o, bool shown) {
  const int32_t v = shown ? 1 : 0;
  // Marks the object dirty only on a real change.
  if (o->Shown != v) {
    o->Shown = v;
    o->Dirty = 1;
  }
}

// The whole surface as the source, the origin at its centre.
void WholeSurface(ObjectRecord* o) {
  const int32_t s = o->SourceSurface;
  const SurfaceRecord* rec = s >= 0 && s < kSurfaceCount ? SurfaceTable[s] : nullptr;
  o->SourceX = o->SourceY = 0;
  o->SourceWidth = rec ? rec->Width : 0;
  o->SourceHeight = rec ? rec->Height : 0;
  o->OriginX = o->SourceWidth / 2;
  o->OriginY = o->SourceHeight / 2;
}

ObjectRecord* MakeObject(int32_t id, uint32_t cover, uint32_t follow, int32_t surface) {
  ObjectRecord* o = AllocObject(id);
  if (!o) return nullptr;
  o->CoverMask = cover;
  o->FollowMask = follow;
  o->SourceSurface = surface;
  return o;
}

// Puts the picture c eighths of the way from the marker's point (values 0 and 1) to its resting
// point (values 3 and 4), zoomed by the same share. From x 100 to 500, c = 2 gives (600 + 1000) /
// 8 = 200 at zoom 0.25. The products are 64-bit so that large script values cannot overflow.
void PlaceBetween(ObjectRecord* o, const EventPerson& p, int32_t c) {
  const int64_t v0 = p.values[0], v1 = p.values[1], v3 = p.values[3], v4 = p.values[4];
  o->PosX = static_cast<int32_t>((v0 * (8 - c) + v3 * c) / 8);
  o->PosY = static_cast<int32_t>((v1 * (8 - c) + v4 * c) / 8);
  o->ZoomX = o->ZoomY = static_cast<float>(c) * 0.125f;
  o->Dirty = 1;
}

// The leaving picture takes over what the arriving one shows.
void HandOver(const int32_t* arriving) {
  int32_t* leaving = FirstItem(kLeaving);
  if (!leaving) return;
  leaving[kState] = kShrinking;
  leaving[kEvent] = arriving[kEvent];
  leaving[kPerson] = arriving[kPerson];
  // A picture still growing starts to shrink from the size it had reached; any other starts from
  // full size. The arriving row must therefore be changed only after this call.
  leaving[kCounter] = StateOf(arriving) == kGrowing ? arriving[kCounter] : 8;
}

// The marker's step set `set`, entry `index` (set and index kept in range).
const MarkerStep& StepOf(const int32_t* item, int32_t set, int32_t index) {
  return PlaceAt(item[kPlace]).steps[set == 1 ? 1 : 0][index & 15];
}

void SelectCell(int32_t* item, ObjectRecord* o, int32_t cell) {
  // A negative cell is a jump in the step list, not a picture, so it is not selected.
  if (o && cell >= 0) DXGLselectCell(item[kObject], cell, -1);
}

void AnimateMarker(int32_t* item, ObjectRecord* o) {
  // A new step set restarts the animation at its first step.
  if (item[kSet] != item[kLastSet]) {
    item[kStep] = 0;
    item[kFrames] = 0;
    item[kLastSet] = item[kSet];
  }
  const int32_t set = item[kLastSet];
  int64_t frames = std::llabs(static_cast<int64_t>(StepOf(item, set, item[kStep]).frames));
  if (frames == 0) frames = 1;  // a step of 0 frames lasts one
  int64_t spent = static_cast<int64_t>(item[kFrames]) + 1;
  // A marker steps once a frame or so; a frame count far past its steps
  // (a script's or a save's word) is dropped at the step budget.
  StepBudget budget{"map marker steps"};
  // One update may pass several steps when their frame counts are used up, and the remainder
  // carries over in kFrames.
  while (spent >= frames) {
    if (!budget.Take(1)) {
      spent = 0;
      break;
    }
    spent -= frames;
    int32_t index = item[kStep] + 1;
    if (index > 15) index = 0;
    const int32_t cell = StepOf(item, set, index).cell;
    // A cell of -n jumps n entries back from its own place: -3 at entry 5 continues at entry 2. A
    // jump before the start lands on entry 0.
    if (cell < 0) {
      index = static_cast<int32_t>(index + static_cast<int64_t>(cell) < 0 ? 0 : index + cell);
    }
    item[kStep] = index;
    SelectCell(item, o, StepOf(item, set, index).cell);
  }
  item[kFrames] = static_cast<int32_t>(spent);
}

// Selects the current cell again (its full height) and cuts k rows off the
// top, the base line staying in place.
void CutMarker(int32_t* item, ObjectRecord* o, int64_t k) {
  if (!o) return;
  // Selecting the cell undoes the cut of the previous update. Together with a PosY taken from the
  // person's values, this keeps cuts from adding up.
  SelectCell(item, o, StepOf(item, item[kLastSet], item[kStep]).cell);
  o->SourceHeight = static_cast<int32_t>(o->SourceHeight - k);
  o->PosY = static_cast<int32_t>(PersonAt(item[kPerson]).values[1] + k);
  o->Dirty = 1;
}

int32_t FullHeight(int32_t* item, ObjectRecord* o) {
  if (!o) return 0;
  SelectCell(item, o, StepOf(item, item[kLastSet], item[kStep]).cell);
  return o->SourceHeight;
}

// Works out how many rows to hide from a marker's top. In phase 0x200 it rises over 15 updates
// after its delay: at height 60 and d = 5, 40 rows are cut and 20 show. In 0x202 the markers other
// than `chosen` sink over 8 updates, and in the later phases listed they stay hidden. Any other
// case shows the full height.
void CutByPhase(int32_t index, int32_t* item, ObjectRecord* o, int32_t phase, int32_t t, int32_t chosen) {
  const int64_t h = FullHeight(item, o);
  int64_t cut = 0;
  if (phase == 0x200) {
    // The delay is drawn once, at the first update of the phase, and must stay fixed for the rest
    // of the rise.
    if (t == 0) g_start_delay[index] = 5 * static_cast<int32_t>(RandomTempered(6));
    const int64_t d = static_cast<int64_t>(t) - g_start_delay[index];
    cut = d < 0 ? h : d < 15 ? (15 - d) * h / 15 : 0;
  } else if (index != chosen && phase == 0x202) {
    cut = t < 8 ? static_cast<int64_t>(t) * h / 8 : h;
  } else if (index != chosen && (phase == 0x203 || phase == 0x204 || (phase >= 0x300 && phase <= 0x304) ||
                                 (phase >= 0x400 && phase <= 0x404))) {
    cut = h;
  }
  CutMarker(item, o, cut);
}

// Bit 0 shows the map picture and the markers. Bit 0x4000 lets the person pictures grow and shrink
// in view, in phases 0x201 and 0x202 only.
uint32_t PhaseMask(int32_t phase) {
  switch (phase) {
    case 0x100: case 0x101: case 0x102: case 0x104: case 0x200: case 0x203: case 0x204: case 0x205:
    case 0x300: case 0x301: case 0x302: case 0x304: case 0x400:
      return 0x1;
    case 0x201:
    case 0x202:
      return 0x4001;
    default:
      return 0;
  }
}

// The next phase and after how many updates (0: at once); false when the
// phase stays as it is.
bool NextPhase(int32_t phase, int32_t* next, int32_t* after) {
  *after = 0;
  switch (phase) {
    case 0: *next = 1; return true;
    case 2: case 4: *next = 3; return true;
    case 0x100: *next = 0x101; *after = 90; return true;
    case 0x102: case 0x104: *next = 0x103; return true;
    case 0x200: *next = 0x201; *after = 30; return true;
    case 0x202: *next = 0x203; *after = 10; return true;
    case 0x204: case 0x205: *next = 0x203; return true;
    case 0x300: *next = 0x301; return true;
    case 0x302: case 0x304: *next = 0x303; return true;
    case 0x400: *next = 0x401; return true;
    case 0x402: case 0x404: *next = 0x403; return true;
    default: return false;
  }
}

void UpdateMapPicture(ObjectRecord* o, uint32_t mask, int32_t phase, int32_t t) {
  SetShown(o, mask & 0x1);
  if (phase == 0x100) {
    // The fade-in of phase 0x100: 30 updates fully transparent, then 45 with alpha growing as the
    // square of the time (2025 is 45 * 45), so d = 15 gives 28. The last 15 of the phase's 90
    // updates are opaque.
    const int64_t d = static_cast<int64_t>(t) - 30;
    o->PosZ = 999999;
    if (d < 0) {
      o->BlendMode = 1;
      o->Alpha = 0;
    } else if (d < 45) {
      o->BlendMode = 1;
      o->PosX = 400;
      o->PosY = 300;
      o->OriginX = 400;
      o->OriginY = 300;
      o->ZoomX = o->ZoomY = 1.0f;
      o->Alpha = static_cast<int32_t>(d * d * 255 / 2025);
    } else {
      o->BlendMode = 0;
      o->Alpha = 255;
      o->ZoomX = o->ZoomY = 1.0f;
    }
  } else {
    o->BlendMode = 0;
    o->Alpha = 255;
    o->ZoomX = o->ZoomY = 1.0f;
    o->PosZ = 0;
  }
  o->Dirty = 1;
}

// Grows the picture over eight updates, then rests it at the person's values 3 and 4. While
// growing it needs mask bit 0x4000; once arrived, any shown phase will do.
void UpdateArriving(int32_t* item, ObjectRecord* o, uint32_t mask) {
  const int32_t state = StateOf(item);
  if (state == kGrowing) {
    SetShown(o, mask & 0x4000);
    const EventPerson& person = PersonAt(item[kPerson]);
    // The image is loaded at the first growing update, so MapPointerTest needs only to reset the
    // counter to start a new picture.
    if (item[kCounter] == 0) {
      LoadMapMarkerImage(510, person.key);
      WholeSurface(o);
    }
    ++item[kCounter];
    if (item[kCounter] > 7) {
      o->PosX = person.values[3];
      o->PosY = person.values[4];
      o->ZoomX = o->ZoomY = 1.0f;
      o->Dirty = 1;
      item[kState] = kArrived;
    } else {
      PlaceBetween(o, person, item[kCounter]);
    }
  } else if (state == kArrived) {
    SetShown(o, mask != 0);
  } else {
    SetShown(o, false);
  }
}

void UpdateLeaving(int32_t* item, ObjectRecord* o, uint32_t mask) {
  if (StateOf(item) != kShrinking) {
    SetShown(o, false);
    return;
  }
  SetShown(o, mask & 0x4000);
  // Shrinks twice as fast as the arriving picture grows: from 8 it is gone at the fourth update.
  item[kCounter] -= 2;
  if (item[kCounter] < 1) {
    SetShown(o, false);
    item[kState] = kIdle;
    return;
  }
  // The surface may have been reloaded with another person's image, so the source size is read
  // again.
  WholeSurface(o);
  PlaceBetween(o, PersonAt(item[kPerson]), item[kCounter]);
}

// Appends a zeroed row and returns its index, or -1 when the table is full.
int32_t AddItem(int32_t kind_word, int32_t object) {
  if (MapItems.count >= kMapItemCount) return -1;
  int32_t* item = MapItems.items[MapItems.count];
  std::memset(item, 0, sizeof(int32_t) * kMapItemWords);
  item[kKind] = kind_word;
  item[kObject] = object;
  return MapItems.count++;
}

// An unknown key gives the table's count, an index that PlaceAt reads as a zero record;
// FirstPersonWithKey works the same way with PersonAt.
int32_t FirstPlaceWithKey(int32_t key) {
  for (int32_t i = 0; i < EventScheduler.place_count; ++i)
    if (EventScheduler.places[i].key == key) return i;
  return EventScheduler.place_count;
}
int32_t FirstPersonWithKey(int32_t key) {
  for (int32_t i = 0; i < EventScheduler.person_count; ++i)
    if (EventScheduler.persons[i].key == key) return i;
  return EventScheduler.person_count;
}

// The score of a marker under the pointer; 0 for none.
int64_t HoverScore(const int32_t* item) {
  if (const ObjectRecord* o = ObjectOf(item)) {
    const float x = static_cast<float>(MousePosition.x), y = static_cast<float>(MousePosition.y);
    const float left = static_cast<float>(o->PosX) - static_cast<float>(o->OriginX) * o->ZoomX;
    const float right = static_cast<float>(o->PosX) + static_cast<float>(o->SourceWidth - o->OriginX) * o->ZoomX;
    const float top = static_cast<float>(o->PosY) - static_cast<float>(o->OriginY) * o->ZoomY;
    const float bottom = static_cast<float>(o->PosY) + static_cast<float>(o->SourceHeight - o->OriginY) * o->ZoomY;
    if (x >= left && x < right && y >= top && y < bottom) return static_cast<int64_t>(o->PosZ) + 100;
  }
  // Our pixel reader gives the raw pixel (0 for none or the colour key).
  const uint32_t c = ObjectPixelAtMouse(503);
  const int32_t* v = PersonAt(item[kPerson]).values;
  auto channel = [c](int shift, int32_t divisor, int32_t want) {
    // A divisor of 0 turns that colour's test off.
    return want >= 0 && divisor != 0 && static_cast<int32_t>((c >> shift) & 0xFF) / divisor == want;
  };
  if (channel(16, v[6], v[7])) return 3;
  if (channel(8, v[8], v[9])) return 2;
  if (channel(0, v[10], v[11])) return 1;
  return 0;
}

void AskForCmove() {
  ++MapCmoveRequests;
  PlayLoadedPcm("SEcmove", 31, -1, -1, 100, 100);
}

}  // namespace

int LoadMapMarkerImage(int32_t surface, int32_t number) {
  char name[32];
  // Number 7 names the image "mppos007".
  std::snprintf(name, sizeof(name), "mppos%03d", number);
  return DXGLloadSurf(surface, name, 0, 256);
}

bool EventSkipTest() {
  return (EngineStateWord & 0x800u) != 0 || GetGlobalValue(25) < 1 || KeyStateWords.pressed != 0;
}

void BuildMapScreen() {
  // The objects must be freed before the rows are cleared, since their numbers are read from the
  // rows.
  for (int32_t i = 0; i < MapItems.count; ++i) {
    const int32_t id = MapItems.items[i][kObject];
    if (id >= 0 && id < kObjectCount - 1) FreeObject(id);
  }
  std::memset(&MapItems, 0, sizeof(MapItems));

  AddItem(0x1100, 502);
  if (ObjectRecord* o = MakeObject(502, 0x12, 0x10, 502)) {
    o->SourceWidth = 800;
    o->SourceHeight = 600;
  }
  // This object supplies the pixels that HoverScore tests.
  AddItem(0x1200, 503);
  if (ObjectRecord* o = MakeObject(503, 0, 0, 503)) {
    o->SourceWidth = 800;
    o->SourceHeight = 600;
  }
  const int32_t pictures[2][3] = {{0x1300, 515, 510}, {0x1400, 516, 511}};
  for (const auto& pic : pictures) {
    const int32_t at = AddItem(pic[0], pic[1]);
    // -1 marks a picture without a person, because 0 is a valid person index. The rows fit, as the
    // table was emptied just above.
    MapItems.items[at][kPerson] = -1;
    LoadMapMarkerImage(pic[2], 999);
    if (ObjectRecord* o = MakeObject(pic[1], 0x12, 0x10, pic[2])) {
      WholeSurface(o);
      o->PosZ = pic[0] == 0x1300 ? 951 : 950;
    }
  }

  int32_t budget = 10;
  int32_t markers = 0;
  for (int32_t p = 0; p < TimeSlots.count[2] && budget > 0; ++p) {
    const int32_t ev = TimeSlots.event_index[2][p];
    if (ev < 0 || ev >= kEventRecordCount) continue;
    const EventRecord& e = EventScheduler.events[ev];
    const int32_t person = FirstPersonWithKey(e.person_key);
    // A person gets one marker, from the first of their events in slot order.
    bool known = false;
    for (int32_t i = 0; i < MapItems.count; ++i)
      if (KindOf(MapItems.items[i]) == kMarker && MapItems.items[i][kPerson] == person) known = true;
    if (known) continue;
    const int32_t at = AddItem(0x2100 + markers, 520 + markers);
    if (at < 0) break;
    int32_t* item = MapItems.items[at];
    item[kEvent] = ev;
    item[kPlace] = FirstPlaceWithKey(e.place_key);
    item[kPerson] = person;
    ++markers;
    // Each event can lower the number of markers still allowed, but not raise it: a cap of 3 on
    // the first event leaves room for two more.
    budget = (e.marker_cap < budget ? e.marker_cap : budget) - 1;
    if (item[kPlace] <= 0) continue;  // the first place never gets a marker object
    ObjectRecord* o = MakeObject(item[kObject], 0x12, 0x10, 500);
    if (!o) continue;
    SelectCell(item, o, PlaceAt(item[kPlace]).steps[0][0].cell);
    const EventPerson& who = PersonAt(person);
    o->PosX = who.values[0];
    o->PosY = who.values[1];
    o->PosZ = who.values[2];
    const int32_t slot = AcquireEffectParamSlot(item[kObject]);
    o->ParamSlot = slot;
    o->DrawEffect = 3;  // the mask blend: opacity from the blue of surface 501
    const int32_t params[5] = {501, 1, 0, 0, 0};
    for (int32_t k = 0; k < 5; ++k) ApplyEffectParamOp(slot, k, params[k], 0);
  }
}

// Rows are drawn with the phase and count as read, and only then does the phase step, so they see
// each phase from count 0. With a negative `state_reg` the phase is 0 and nothing is written back.
void UpdateMapScreen(int32_t state_reg, int32_t chosen) {
  const uint32_t word = state_reg >= 0 ? static_cast<uint32_t>(RegGetInt(state_reg)) : 0u;
  int32_t phase = static_cast<int32_t>(word >> 16);
  int32_t t = static_cast<int32_t>(word & 0xFFFF);
  const uint32_t mask = PhaseMask(phase);
  for (int32_t i = 0; i < MapItems.count; ++i) {
    int32_t* item = MapItems.items[i];
    ObjectRecord* o = ObjectOf(item);
    switch (KindOf(item)) {
      case kMapPicture:
        if (o) UpdateMapPicture(o, mask, phase, t);
        break;
      case kArriving:
        if (o) UpdateArriving(item, o, mask);
        break;
      case kLeaving:
        if (o) UpdateLeaving(item, o, mask);
        break;
      case kMarker:
        // Shown with the map picture: risen in 0x200, pointed at in 0x201,
        // sinking from 0x202 on.
        if (o) SetShown(o, mask & 0x1);
        AnimateMarker(item, o);
        CutByPhase(i, item, o, phase, t, chosen);
        break;
      default: break;
    }
  }
  int32_t next = 0, after = 0;
  if (NextPhase(phase, &next, &after)) {
    // At the first update of 0x202 the person picture passes to the leaving row. Its shrinking
    // takes at most four of the phase's ten updates, before 0x203 drops mask bit 0x4000.
    if (phase == 0x202 && t == 0) {
      for (int32_t i = 0; i < MapItems.count; ++i) {
        int32_t* item = MapItems.items[i];
        if (KindOf(item) != kArriving || item[kPerson] < 0) continue;
        HandOver(item);
        item[kState] = kIdle;
        item[kPerson] = -1;
      }
    }
    // A timed phase of 30 runs through counts 0 to 29; the skip test ends it early.
    if (after == 0 || t + 1 >= after || EventSkipTest()) {
      phase = next;
      t = 0;
    } else {
      ++t;
    }
  }
  if (state_reg >= 0)
    RegSetInt(state_reg, static_cast<int32_t>((static_cast<uint32_t>(phase) << 16) | (static_cast<uint32_t>(t) & 0xFFFF)));
}

// regs[0] holds the mode, and regs[1] to regs[5] receive the clicked marker's kind word, event,
// row index and position. A negative register number is skipped.
void MapPointerTest(const int32_t (&regs)[6]) {
  const int32_t mode = regs[0] >= 0 ? RegGetInt(regs[0]) : -1;
  int32_t hovered = -1;
  // A nonzero top byte of the mode turns hovering off. A missing mode register reads as -1 and has
  // the same effect, so every marker falls back to step set 0.
  if (((static_cast<uint32_t>(mode) >> 24) & 0xFF) == 0) {
    int64_t best = 0;
    for (int32_t i = 0; i < MapItems.count; ++i) {
      if (KindOf(MapItems.items[i]) != kMarker) continue;
      const int64_t score = HoverScore(MapItems.items[i]);
      // A score of 0 is no hit, and on a tie the lower row wins.
      if (score > best) {
        best = score;
        hovered = i;
      }
    }
  }
  int32_t* arriving = FirstItem(kArriving);
  for (int32_t i = 0; i < MapItems.count; ++i) {
    int32_t* item = MapItems.items[i];
    if (KindOf(item) != kMarker) continue;
    if (i == hovered) {
      item[kSet] = 1;
      if (arriving && arriving[kPerson] != item[kPerson]) {
        // The old person's image and row data must move to the leaving picture before the arriving
        // row is overwritten below.
        if (arriving[kPerson] >= 0) {
          LoadMapMarkerImage(511, PersonAt(arriving[kPerson]).key);
          HandOver(arriving);
        }
        arriving[kState] = kGrowing;
        arriving[kCounter] = 0;
        arriving[kEvent] = item[kEvent];
        arriving[kPerson] = item[kPerson];
        AskForCmove();
      }
    } else {
      item[kSet] = 0;
      // Hands the old picture over once, whichever marker comes first. If the old marker's row
      // precedes the hovered one, this branch does it and leaves person -1; if it follows, the
      // arriving row already names the new person and nothing matches here.
      if (arriving && arriving[kPerson] >= 0 && arriving[kPerson] == item[kPerson]) {
        LoadMapMarkerImage(511, PersonAt(arriving[kPerson]).key);
        HandOver(arriving);
        arriving[kState] = kIdle;
        arriving[kPerson] = -1;
      }
    }
  }
  int32_t results[5] = {-1, -1, -1, -1, -1};
  // Reports a marker only in mode 0x100, on the release of key bit 0x10. One without an object
  // still gives its kind and event, while row and position stay -1.
  if (mode == 0x100 && (KeyStateWords.released & 0x10u)) {
    for (int32_t i = 0; i < MapItems.count; ++i) {
      const int32_t* item = MapItems.items[i];
      if (KindOf(item) != kMarker || item[kSet] != 1) continue;
      results[0] = item[kKind];
      results[1] = item[kEvent];
      if (const ObjectRecord* o = ObjectOf(item)) {
        results[2] = i;
        results[3] = o->PosX;
        results[4] = o->PosY;
      }
    }
  }
  if (regs[0] >= 0) RegSetInt(regs[0], mode);
  for (int k = 0; k < 5; ++k)
    if (regs[1 + k] >= 0) RegSetInt(regs[1 + k], results[k]);
}

// Writes the positions of up to eight source values, largest first, to registers from `first` on.
// Values 5, 9, 9 give 1, 2, 0, as ties go to the earlier one.
void RankRegisters(int32_t first, int32_t source, int32_t n, uint32_t mask) {
  if (n > 8) n = 8;
  if (n < 0 || first < 0) n = 0;
  int32_t values[8];
  // The source is read completely before any result is written, so the two register ranges may
  // overlap.
  for (int32_t j = 0; j < n; ++j) values[j] = RegGetInt(static_cast<int32_t>(static_cast<int64_t>(source) + j));
  for (int32_t i = 0; i < n; ++i) {
    int32_t pick = -1;
    for (int32_t j = 0; j < n; ++j) {
      // Bit 1 of each four-bit group excludes that entry. The caller can preset it, and each pick
      // sets it so that no entry is chosen twice.
      if (mask & (2u << (4 * j))) continue;
      if (values[j] > -999999 && (pick < 0 || values[j] > values[pick])) pick = j;
    }
    // Once no entry is left, or only values of -999999 and below, the remaining places receive -1.
    RegSetInt(static_cast<int32_t>(static_cast<int64_t>(first) + i), pick);
    if (pick >= 0) mask |= 2u << (4 * pick);
  }
}

void ResetMapScreen() {
  std::memset(&MapItems, 0, sizeof(MapItems));
  std::memset(g_start_delay, 0, sizeof(g_start_delay));
  MapCmoveRequests = 0;
}

}  // namespace kv
