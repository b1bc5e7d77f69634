// The map screen of EvtCtrl: the build, the phases, the selection
// pictures, marker cells and cuts, the pointer test and the ranking. The
// markers' mask-blend pixels are the draw effect's business; here their
// records, cells, cuts and hit tests are checked on their own.
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/input.h"
#include "app/random.h"
#include "display/display.h"
#include "events/events.h"
#include "events/map_screen.h"
#include "objects/objects_fixture.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "render/render.h"
#include "script/modules.h"
#include "script/script.h"
#include "support/display_images.h"

namespace kv::objtest {
namespace {

namespace fs = std::filesystem;

class MapScreen : public ObjectsEngineTest {
 protected:
  void SetUp() override {
    ObjectsEngineTest::SetUp();
    ResetEventServices();
    RegisterEventHandlers();
    SetGlobalValue(25, 1);  // no skipping unless a test asks for it
    KeyStateWords = KeyStateWordRecord{};
    // Selection pictures: 999 (40 x 20) and person 7 (60 x 30).
    WritePicture("mppos999", 40, 20);
    WritePicture("mppos007", 60, 30);
    WritePicture("mppos008", 20, 10);
    MakeFilledSurface(500, 64, 32, 0xFF00FF00u);
    MakeFilledSurface(501, 64, 32, 0xFFFFFFFFu);
    MakeFilledSurface(502, 800, 600, 0xFF203040u);
    MakeFilledSurface(503, 800, 600, 0xFF000000u);
    FillRect(503, 100, 100, 50, 50, 0xFF300000u);  // red 0x30: person 8's region (divisor 16 -> 3)
    FillRect(503, 300, 100, 50, 50, 0xFF002000u);  // green 0x20
    FillRect(503, 500, 100, 50, 50, 0xFF000010u);  // blue 0x10
    // Two 32 x 32 cells, origin at the bottom centre.
    Run("CellTSet 500, \"cells\"\nWait 100\n:cells\nCellI 0, 0, 32, 32, 16, 32\nCellI 32, 0, 32, 32, 16, 32\n"
        "CellI 0, 0, 0, 0, 0, 0\n");
    EventScheduler.place_count = 2;
    EventScheduler.places[0].key = 1;
    EventScheduler.places[1].key = 2;
    for (int k = 0; k < 16; ++k) EventScheduler.places[1].steps[0][k] = {k % 2, 2};
    EventScheduler.places[1].steps[1][0] = {1, 1};
    EventScheduler.places[1].steps[1][1] = {-1, 1};  // back to step 0
  }
  void TearDown() override {
    ResetEventServices();
    KeyStateWords = KeyStateWordRecord{};
    ObjectsEngineTest::TearDown();
  }
  void WritePicture(const std::string& name, int w, int h) {
    testimg::PngDesc d;
    d.width = w;
    d.height = h;
    d.colour_type = 6;
    d.rows.assign(static_cast<size_t>(h), testimg::Bytes(static_cast<size_t>(w) * 4, 0xC0));
    const testimg::Bytes png = testimg::EncodePng(d);
    const fs::path dir = fs::path(platform::ProgramFolderUtf8()) / "Graph";
    fs::create_directories(dir);
    std::ofstream(dir / (name + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                  static_cast<std::streamsize>(png.size()));
  }
  void Run(const std::string& source) {
    FreeAllScriptModules();
    StartMain(":main\n" + source);
    Frame();
  }
  // Person with key `key`: marker at (x, y, z), arrives at (ax, ay), hit
  // values {red div, red, green div, green, blue div, blue}.
  static void Person(int i, int key, int x, int y, int z, int ax, int ay, const int (&hit)[6]) {
    if (EventScheduler.person_count <= i) EventScheduler.person_count = i + 1;
    EventPerson& p = EventScheduler.persons[i];
    p.key = key;
    const int32_t values[12] = {x, y, z, ax, ay, 0, hit[0], hit[1], hit[2], hit[3], hit[4], hit[5]};
    std::memcpy(p.values, values, sizeof(values));
  }
  static void Event(int i, int person_key, int place_key, int cap) {
    if (EventScheduler.event_count <= i) EventScheduler.event_count = i + 1;
    EventRecord& e = EventScheduler.events[i];
    e.person_key = person_key;
    e.place_key = place_key;
    e.marker_cap = cap;
  }
  static void Slot2(std::initializer_list<int> events) {
    TimeSlots.count[2] = 0;
    for (int e : events) TimeSlots.event_index[2][TimeSlots.count[2]++] = e;
  }
  static int32_t* Item(int i) { return MapItems.items[i]; }
  // One update with the phase word (phase, t); returns the new word.
  static uint32_t Update(uint32_t phase, uint32_t t, int32_t chosen = -1) {
    RegSetInt(700, static_cast<int32_t>(phase << 16 | t));
    UpdateMapScreen(700, chosen);
    return static_cast<uint32_t>(RegGetInt(700));
  }
  static void Point(int x, int y, int32_t mode = 0) {
    MousePosition.x = x;
    MousePosition.y = y;
    RegSetInt(710, mode);
    const int32_t regs[6] = {710, 711, 712, 713, 714, 715};
    MapPointerTest(regs);
  }
  void StandardMap() {
    const int none[6] = {1, -1, 1, -1, 1, -1};  // a value below 0 turns its test off
    const int red[6] = {16, 3, 1, -1, 1, -1};
    const int green[6] = {0, 0, 16, 2, 1, -1};  // a red divisor of 0: that test is off too
    Person(0, 7, 200, 400, 10, 600, 300, none);
    Person(1, 8, 260, 400, 20, 600, 300, red);
    Person(2, 9, 320, 400, 30, 600, 300, green);
    Event(0, 7, 2, 10);
    Event(1, 8, 2, 10);
    Event(2, 9, 2, 10);
    Slot2({0, 1, 2});
    BuildMapScreen();
  }
};

TEST_F(MapScreen, BuildMakesOneMarkerPerPersonWithinTheCaps) {
  const int none[6] = {1, -1, 1, -1, 1, -1};
  for (int i = 0; i < 5; ++i) Person(i, 7 + i, 100 * i, 400, i, 0, 0, none);
  Event(0, 7, 2, 10);
  Event(1, 7, 2, 10);
  Event(2, 7, 2, 10);
  Slot2({1, 0, 2});
  BuildMapScreen();
  ASSERT_EQ(MapItems.count, 5);
  EXPECT_EQ(Item(0)[0], 0x1100);
  EXPECT_EQ(Item(1)[0], 0x1200);
  EXPECT_EQ(Item(2)[0], 0x1300);
  EXPECT_EQ(Item(2)[3], -1);
  EXPECT_EQ(Item(3)[0], 0x1400);
  EXPECT_EQ(Item(4)[0], 0x2100);
  EXPECT_EQ(Item(4)[1], 1);  // the first entry of the person names the event
  EXPECT_EQ(Item(4)[2], 1);  // place key 2 is place 1
  EXPECT_EQ(Item(4)[4], 520);
  ObjectRecord* marker = Obj(520);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->SourceSurface, 500);
  EXPECT_EQ(marker->SourceWidth, 32);
  EXPECT_EQ(marker->DrawEffect, 3);
  EXPECT_EQ(marker->PosX, 0);
  ASSERT_GT(marker->ParamSlot, 0);
  EXPECT_EQ(ApplyEffectParamOp(marker->ParamSlot, 0, 0, 255), 501);
  EXPECT_EQ(ApplyEffectParamOp(marker->ParamSlot, 1, 0, 255), 1);
  EXPECT_EQ(Obj(502)->SourceWidth, 800);
  EXPECT_EQ(Obj(515)->SourceWidth, 40);  // mppos999
  EXPECT_EQ(Obj(515)->OriginX, 20);
  EXPECT_EQ(Obj(515)->PosZ, 951);
  EXPECT_EQ(Obj(516)->PosZ, 950);

  // Caps 3, 10, 10: the first marker lowers the budget to 2; place key 1
  // (place 0) gets an item without an object.
  Event(0, 7, 1, 3);
  Event(1, 8, 2, 10);
  Event(2, 9, 2, 10);
  Event(3, 10, 2, 10);
  Event(4, 11, 2, 10);
  Slot2({0, 1, 2, 3, 4});
  BuildMapScreen();
  ASSERT_EQ(MapItems.count, 4 + 3);
  EXPECT_EQ(Item(4)[2], 0);
  EXPECT_EQ(Obj(520), nullptr);
  EXPECT_NE(Obj(521), nullptr);
  EXPECT_NE(Obj(522), nullptr);
  EXPECT_EQ(Item(6)[0], 0x2102);
  // A place or person key that no record has reads as a zero record.
  Event(0, 99, 98, 10);
  Slot2({0});
  BuildMapScreen();
  ASSERT_EQ(MapItems.count, 5);
  EXPECT_EQ(Item(4)[2], EventScheduler.place_count);
  EXPECT_EQ(Item(4)[3], EventScheduler.person_count);
}

TEST_F(MapScreen, PhasesAdvanceByTheTableAndSkip) {
  StandardMap();
  uint32_t w = Update(0x100, 0);
  EXPECT_EQ(w, 0x1000001u);
  w = Update(0x100, 88);
  EXPECT_EQ(w, 0x1000059u);
  w = Update(0x100, 89);
  EXPECT_EQ(w, 0x1010000u);
  EXPECT_EQ(Update(0x101, 5), 0x1010005u);  // not in the table: unchanged
  EXPECT_EQ(Update(0, 0), 0x10000u);
  EXPECT_EQ(Update(0x200, 29), 0x2010000u);
  EXPECT_EQ(Update(0x202, 9), 0x2030000u);
  EXPECT_EQ(Update(0x205, 3), 0x2030000u);
  EXPECT_EQ(Update(0x404, 0), 0x4030000u);
  // EventSkipTest: a pressed action, global value 25 below 1, skipping.
  KeyStateWords.pressed = 0x10;
  EXPECT_EQ(Update(0x100, 3), 0x1010000u);
  KeyStateWords.pressed = 0;
  SetGlobalValue(25, 0);
  EXPECT_EQ(Update(0x200, 3), 0x2010000u);
  SetGlobalValue(25, 1);
  EngineStateWord |= 0x800;
  EXPECT_EQ(Update(0x202, 1), 0x2030000u);
  EngineStateWord &= ~0x800u;
  EXPECT_TRUE(EventSkipTest() == false);
}

TEST_F(MapScreen, MapFadesInAndShowsWithTheMask) {
  StandardMap();
  ObjectRecord* map = Obj(502);
  Update(0x100, 10);
  EXPECT_EQ(map->Alpha, 0);
  EXPECT_EQ(map->BlendMode, 1);
  EXPECT_EQ(map->PosZ, 999999);
  EXPECT_EQ(map->Shown, 1);
  for (int d : {0, 1, 20, 44}) {
    Update(0x100, 30 + d);
    EXPECT_EQ(map->Alpha, d * d * 255 / 2025) << d;
    EXPECT_EQ(map->PosX, 400);
    EXPECT_EQ(map->OriginY, 300);
  }
  Update(0x100, 75);
  EXPECT_EQ(map->Alpha, 255);
  EXPECT_EQ(map->BlendMode, 0);
  Update(0x201, 0);
  EXPECT_EQ(map->PosZ, 0);
  EXPECT_EQ(map->Shown, 1);
  Update(0x103, 0);  // mask 0
  EXPECT_EQ(map->Shown, 0);
}

TEST_F(MapScreen, SelectionPicturesGrowArriveAndShrink) {
  StandardMap();
  Point(200, 390);  // inside person 7's marker (200 - 16 .. 216, 368 .. 400)
  EXPECT_EQ(MapCmoveRequests, 1u);
  int32_t* arriving = Item(2);
  EXPECT_EQ(arriving[5], 0x100);
  EXPECT_EQ(arriving[3], 0);
  EXPECT_EQ(Item(4)[7], 1);  // the marker's step set
  ObjectRecord* grow = Obj(515);
  for (int c = 1; c <= 7; ++c) {
    Update(0x201, 0);
    EXPECT_EQ(grow->PosX, (200 * (8 - c) + 600 * c) / 8) << c;
    EXPECT_EQ(grow->PosY, (400 * (8 - c) + 300 * c) / 8) << c;
    EXPECT_FLOAT_EQ(grow->ZoomX, c * 0.125f);
    EXPECT_EQ(grow->Shown, 1);  // mask 0x4001 has 0x4000
  }
  EXPECT_EQ(grow->SourceWidth, 60);  // mppos007
  Update(0x201, 0);
  EXPECT_EQ(arriving[5], 0x200);
  EXPECT_EQ(grow->PosX, 600);
  EXPECT_FLOAT_EQ(grow->ZoomX, 1.0f);
  Update(0x101, 0);  // mask 1: an arrived picture stays shown
  EXPECT_EQ(grow->Shown, 1);
  // Hovering the same marker again asks for nothing; moving to the next one
  // hands the arrived picture (counter 8) to the leaving picture.
  Point(200, 390);
  EXPECT_EQ(MapCmoveRequests, 1u);
  Point(260, 390);
  EXPECT_EQ(MapCmoveRequests, 2u);
  int32_t* leaving = Item(3);
  EXPECT_EQ(leaving[5], 0x300);
  EXPECT_EQ(leaving[3], 0);
  EXPECT_EQ(leaving[6], 8);
  EXPECT_EQ(arriving[3], 1);
  ObjectRecord* shrink = Obj(516);
  Update(0x201, 0);
  EXPECT_EQ(leaving[6], 6);
  EXPECT_EQ(shrink->PosX, (200 * 2 + 600 * 6) / 8);
  EXPECT_FLOAT_EQ(shrink->ZoomY, 0.75f);
  EXPECT_EQ(shrink->SourceWidth, 60);  // person 7's picture, loaded into 511
  // Moving on while still growing: the leaving picture starts from its counter.
  Point(320, 390);
  EXPECT_EQ(leaving[3], 1);
  EXPECT_EQ(leaving[6], 1);
  Update(0x201, 0);  // 1 - 2 < 1: hidden and idle
  EXPECT_EQ(leaving[5], 0);
  EXPECT_EQ(shrink->Shown, 0);
  // Pointing at nothing: the arriving picture hands over and goes idle.
  Point(700, 50);
  EXPECT_EQ(arriving[5], 0);
  EXPECT_EQ(arriving[3], -1);
  EXPECT_EQ(leaving[3], 2);
  EXPECT_EQ(MapCmoveRequests, 3u);
}

TEST_F(MapScreen, MarkerCellsStepAndCutByPhase) {
  StandardMap();
  int32_t* m = Item(4);
  ObjectRecord* o = Obj(520);
  // Step set 0: cells 0, 1, 0, 1 ... two updates each.
  EXPECT_EQ(o->SourceX, 0);
  Update(0x201, 0);
  EXPECT_EQ(m[9], 0);
  Update(0x201, 0);
  EXPECT_EQ(m[9], 1);
  EXPECT_EQ(o->SourceX, 32);
  // Set 1: cell 1, then a jump back to step 0.
  m[7] = 1;
  Update(0x201, 0);
  EXPECT_EQ(m[9], 0);  // restarted, then one frame of 1: advanced to step 1 (cell -1) and back
  EXPECT_EQ(o->SourceX, 32);
  // A step of 0 frames counts as 1; past index 15 the index wraps to 0.
  m[7] = 0;
  for (int k = 0; k < 16; ++k) EventScheduler.places[1].steps[0][k] = {k % 2, 0};
  for (int n = 0; n < 20; ++n) Update(0x201, 0);
  EXPECT_GE(m[9], 0);
  EXPECT_LE(m[9], 15);
  // A jump back before index 0 goes to 0.
  EventScheduler.places[1].steps[0][1] = {-5, 1};
  m[9] = 0;
  m[10] = 0;
  Update(0x201, 0);
  EXPECT_EQ(m[9], 0);
  // A frame count far past the steps (a script's or a save's word) is
  // dropped at the step budget instead of stepping two billion times.
  m[10] = INT32_MAX - 1;
  Update(0x201, 0);
  EXPECT_EQ(m[10], 0);
  EXPECT_GE(m[9], 0);
  EXPECT_LE(m[9], 15);

  // Cuts: 0x202 cuts the others by t x h / 8, not the chosen one.
  Update(0x202, 4, /*chosen=*/5);
  EXPECT_EQ(o->SourceHeight, 32 - 16);
  EXPECT_EQ(o->PosY, 400 + 16);
  EXPECT_EQ(Obj(521)->SourceHeight, 32);
  Update(0x300, 0, 5);
  EXPECT_EQ(o->SourceHeight, 0);
  EXPECT_EQ(o->Shown, 1);
  Update(0x201, 0);
  EXPECT_EQ(o->SourceHeight, 32);
  EXPECT_EQ(o->PosY, 400);
  Update(0x103, 0);
  EXPECT_EQ(o->Shown, 0);  // hidden with the map
  // The rise in 0x200: the delay (0-25) is drawn at t = 0.
  RandomState = 12345;
  Update(0x200, 0);
  RandomState = 12345;
  const int32_t delay = 5 * static_cast<int32_t>(RandomTempered(6));
  Update(0x200, static_cast<uint32_t>(delay + 5));
  EXPECT_EQ(o->SourceHeight, 32 - (15 - 5) * 32 / 15);
  Update(0x200, static_cast<uint32_t>(delay + 15));
  EXPECT_EQ(o->SourceHeight, 32);
}

TEST_F(MapScreen, HoverByRectangleThenHitColoursAndTheClick) {
  StandardMap();
  // Markers 7, 8, 9 at x 200, 260, 320 (z 10, 20, 30).
  Point(260, 390);
  EXPECT_EQ(Item(5)[7], 1);
  EXPECT_EQ(Item(4)[7], 0);
  // Off every marker: person 8's red region (0x30 / 16 = 3) wins over
  // person 9's green one, which needs 0x20 / 16 = 2 at that pixel.
  Point(120, 120);
  EXPECT_EQ(Item(5)[7], 1);
  Point(320, 120);  // green 0x20: person 9
  EXPECT_EQ(Item(6)[7], 1);
  EXPECT_EQ(Item(5)[7], 0);
  Point(520, 120);  // blue: nobody tests blue
  for (int i = 4; i < 7; ++i) EXPECT_EQ(Item(i)[7], 0);
  // Modes with bits 24-31 skip the hover; the click needs mode 0x100 and a
  // released action 4.
  Point(260, 390, 0x100);
  EXPECT_EQ(RegGetInt(711), -1);
  KeyStateWords.released = 0x10;
  Point(260, 390, 0x100);
  EXPECT_EQ(RegGetInt(710), 0x100);
  EXPECT_EQ(RegGetInt(711), 0x2101);
  EXPECT_EQ(RegGetInt(712), 1);
  EXPECT_EQ(RegGetInt(713), 5);
  EXPECT_EQ(RegGetInt(714), 260);
  EXPECT_EQ(RegGetInt(715), 400);
  Point(200, 390, 0x1000000);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(Item(i)[7], 0);  // no hover: every marker in set 0
  EXPECT_EQ(RegGetInt(711), -1);
}

TEST_F(MapScreen, RankingThroughEvtCtrl) {
  Run("@800 = 5\n@801 = 9\n@802 = 9\n@803 = 1\nEvtCtrl 0xF8, 810, 800, 4, 0\nEvtCtrl 0xF8, 820, 800, 4, 0x20\n"
      "@804 = -999999\nEvtCtrl 0xF8, 830, 800, 20, 0\nWait 100\n");
  const int32_t a[4] = {1, 2, 0, 3}, b[4] = {2, 0, 3, -1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RegGetInt(810 + i), a[i]) << i;
    EXPECT_EQ(RegGetInt(820 + i), b[i]) << i;
  }
  // n is cut to 8; values of -999999 and below are never chosen.
  EXPECT_EQ(RegGetInt(834), 5);  // registers 805-807 hold 0
  EXPECT_EQ(RegGetInt(837), -1);
  EXPECT_EQ(RegGetInt(838), 0);
}

}  // namespace
}  // namespace kv::objtest
