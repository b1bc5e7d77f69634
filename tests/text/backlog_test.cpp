// The backlog screen and the message window buttons: track maths, the
// event order of the frame update, buttons and keys, entry voices, the
// entry list bounds, the other sub-commands, and the button update with
// its pixel reads, cells and pointer sound.
#include <cstring>
#include <string>

#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "progress/progress.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

constexpr int32_t kStatus = 230;
constexpr int32_t kSheet = 50, kTrackSurface = 51, kMask = 60;
constexpr uint32_t kOk = 1u << 4, kCancel = 1u << 5, kUpKey = 1u << 2, kDownKey = 1u << 3,
                   kWheelUp = 1u << 30, kWheelDown = 1u << 31;

int32_t g_playing_channel = -1;
int g_pixel_reads = 0;
std::vector<std::string> g_played;

int FakePlaying(int32_t channel) { return channel == g_playing_channel; }
uint32_t CountingPixel(int32_t object) {
  ++g_pixel_reads;
  return ObjectPixelAtMouse(object);
}
int32_t RecordPlay(const char* name, int32_t channel, int32_t ls, int32_t le, int32_t l, int32_t r) {
  g_played.push_back(std::string(name) + " " + std::to_string(channel) + " " + std::to_string(ls) + " " +
                     std::to_string(le) + " " + std::to_string(l) + " " + std::to_string(r));
  return 1;
}

class BacklogTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    KeyStateWords = {};
    PointerPosition = {-1, -1};
    g_playing_channel = -1;
    g_pixel_reads = 0;
    g_played.clear();
    PointerHit.channel_playing = FakePlaying;
    PointerHit.pixel_at_mouse = CountingPixel;
    PointerHit.play_loaded = RecordPlay;
    // A sheet of 32 cells 10 pixels wide: cell c starts at x = 10c.
    DXGLcreateSurf(kSheet, 320, 10, kSurfDib);
    CellRecord cells[32];
    for (int i = 0; i < 32; ++i) cells[i] = {10 * i, 0, 10, 10, 0, 0};
    DXGLsetCells(kSheet, cells, 32);
    // The track: cell 0 at (100, 100), 10 x 200.
    DXGLcreateSurf(kTrackSurface, 10, 200, kSurfDib);
    CellRecord track = {100, 100, 10, 200, 0, 0};
    DXGLsetCells(kTrackSurface, &track, 1);
  }
  void TearDown() override {
    KeyStateWords = {};
    std::memset(GlobalFlags, 0, sizeof GlobalFlags);
    std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
    std::memset(VoiceChannels, 0, sizeof VoiceChannels);
    TextTest::TearDown();
  }

  ObjectRecord* Obj(int32_t id, int32_t surface, int32_t x, int32_t y, int32_t w = 10, int32_t h = 10) {
    ObjectRecord* o = AllocObject(id);
    o->SourceSurface = surface;
    o->PosX = x;
    o->PosY = y;
    o->SourceWidth = w;
    o->SourceHeight = h;
    return o;
  }
  void History(std::vector<CodeCell> ops) { Call("HistoryCtrl", ops); }
  void Element(int32_t slot, std::vector<int32_t> words) {
    std::vector<CodeCell> ops = {Int(1), Int(kStatus), Int(slot)};
    for (int32_t w : words) ops.push_back(Int(w));
    History(ops);
  }
  uint32_t Frame() {
    History({Int(64), Int(kStatus)});
    return static_cast<uint32_t>(RegGetInt(kStatus));
  }
  void Entry(int32_t slot, int32_t character, int32_t x, int32_t y, int32_t w, int32_t h) {
    History({Int(9), Int(kStatus), Str("a"), Str("b"), Str("c"), Str("d"), Int(slot), Int(character), Int(0),
             Int(0), Int(x), Int(y), Int(w), Int(h)});
  }
  // The character's own voice flag alone: the voices-on flag 73 stays off.
  void VoiceOn(int32_t character) {
    VoiceChrRecords[character].voice_flag = 100;
    SetGlobalFlag(100);
  }
  // The whole screen: close (0, 0), voice (60, 0), up (20, 0), down
  // (40, 0), the thumb over the track (hit anywhere on it), a highlight
  // and entries 20 pixels high from y 300; 10 positions at 3.
  void Screen() {
    History({Int(0), Int(kStatus)});
    Obj(2, kSheet, 0, 0);
    Obj(3, kSheet, 60, 0);
    Obj(4, kSheet, 20, 0);
    Obj(5, kSheet, 40, 0);
    Obj(10, kTrackSurface, 0, 0);
    Obj(6, kSheet, 0, 0);
    Element(2, {0x121, 2, -1, 0});
    Element(3, {0x121, 3, -1, 8});
    Element(4, {0x121, 4, -1, 16});
    Element(5, {0x121, 5, -1, 24});
    Element(0, {0xB01, 10, -1, -1, kTrackSurface, 0});
    Element(6, {0x100, 6, -1, -1});
    RegSetInt(180, 10);
    RegSetInt(181, 3);
    RegSetInt(196, 0);
    RegSetInt(197, 2);
    VoiceOn(2);
    History({Int(8), Int(kStatus)});
    for (int i = 0; i < 3; ++i) Entry(1, 2, 0, 300 + 20 * i, 200, 20);
    History({Int(15), Int(kStatus)});
  }
  static int32_t CellOf(int32_t id) { return ObjectTable[id]->SourceX / 10; }
};

TEST_F(BacklogTest, TrackMaths) {
  const int32_t track[4] = {100, 100, 10, 200};
  struct Case {
    int64_t first, end, n;
    int32_t y, h;
  } bars[] = {
      {3, 4, 10, 160, 20},   // the thumb at position 3 of 10
      {0, 1, 10, 100, 20},
      {9, 10, 10, 280, 20},
      {0, 1, 3, 100, 66},    // truncated toward zero
      {2, 5, 10, 140, 60},   // the range marker over positions 2-4
  };
  for (const Case& c : bars) {
    int32_t y = 0, h = 0;
    ASSERT_TRUE(BacklogBarExtent(track, c.first, c.end, c.n, &y, &h));
    EXPECT_EQ(y, c.y) << c.first << "/" << c.n;
    EXPECT_EQ(h, c.h) << c.first << "/" << c.n;
  }
  int32_t y = 0, h = 0;
  EXPECT_FALSE(BacklogBarExtent(track, 0, 1, 0, &y, &h));
  struct Drag {
    int32_t n, pointer_y, q;
  } drags[] = {
      {10, 50, 0}, {10, 100, 0}, {10, 119, 0}, {10, 120, 1}, {10, 250, 7},
      {10, 299, 9}, {10, 400, 9},  // below the track: n - 1, not n
      {1, 250, 0}, {2000000000, 299, 1999999999},
  };
  for (const Drag& d : drags) EXPECT_EQ(BacklogDragPosition(track, d.n, d.pointer_y), d.q) << d.pointer_y;

  // Through the layout: register 181 = 3 of 10 puts the thumb at y + 60.
  Screen();
  const ObjectRecord* thumb = ObjectTable[10];
  EXPECT_EQ(thumb->PosX, 100);
  EXPECT_EQ(thumb->PosY, 160);
  EXPECT_EQ(thumb->SourceHeight, 20);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0x80000001u);
  // A drag at the track's last pixel: position 9, the last one.
  PointerPosition = {105, 299};
  KeyStateWords.down = kOk;
  EXPECT_EQ(Frame(), 0x40000001u);
  EXPECT_EQ(RegGetInt(181), 9);
  KeyStateWords = {};
  Frame();
  EXPECT_EQ(thumb->PosY, 280);  // placed again for the new position
}

TEST_F(BacklogTest, EventPriority) {
  struct Case {
    const char* what;
    int32_t x, y;
    uint32_t pressed, repeat, down;
    uint32_t event;
    int32_t position;
  } cases[] = {
      {"close clicked", 5, 5, kOk, kOk, kOk, 0x10000, 3},
      {"up clicked", 25, 5, kOk, kOk, kOk, 0x40000000, 2},
      {"down clicked", 45, 5, kOk, kOk, kOk, 0x40000000, 4},
      {"thumb dragged", 105, 250, kOk, kOk, kOk, 0x40000000, 7},
      {"voice clicked", 65, 5, kOk, kOk, kOk, 0x20000, 3},
      {"entry 1 clicked", 50, 325, kOk, kOk, kOk, 0x40000 | (1u << 20), 3},
      {"cancel before the wheel", 500, 500, kCancel, kWheelUp, 0, 0x10000, 3},
      {"up before down", 500, 500, 0, kUpKey | kDownKey, 0, 0x40000000, 2},
      {"down before the drag", 105, 250, 0, kWheelDown, kOk, 0x40000000, 4},
      {"down before the voice", 65, 5, kOk, kWheelDown, 0, 0x40000000, 4},
      {"nothing", 500, 500, 0, 0, kOk, 0, 3},
  };
  for (const Case& c : cases) {
    Screen();
    PointerPosition = {c.x, c.y};
    KeyStateWords.pressed = c.pressed;
    KeyStateWords.repeat1 = c.repeat;
    KeyStateWords.down = c.down;
    EXPECT_EQ(Frame() & 0xFFFF0000u, c.event) << c.what;
    EXPECT_EQ(RegGetInt(181), c.position) << c.what;
  }
  // With an event the walk stops at the first entry, highlighted.
  Screen();
  PointerPosition = {5, 5};
  KeyStateWords.pressed = kOk;
  Frame();
  EXPECT_EQ(BacklogHighlightShown, 0);
  EXPECT_EQ(ObjectTable[6]->Shown, 1);
  EXPECT_EQ(ObjectTable[6]->PosY, 300);
}

TEST_F(BacklogTest, ButtonsAndKeys) {
  Screen();
  RegSetInt(181, 0);
  PointerPosition = {25, 5};
  KeyStateWords.repeat1 = kWheelUp;
  EXPECT_EQ(Frame() & 0xFFFF0000u, 0u);  // the up button is disabled: no wheel
  EXPECT_EQ(RegGetInt(181), 0);
  EXPECT_EQ(CellOf(4), 16);  // base + 0, pointed at or not
  EXPECT_EQ(CellOf(5), 24 + 1);
  EXPECT_EQ(BacklogElementState[4].State, 0);

  // Action 30 repeating scrolls up by one per pulse, wherever the pointer is.
  RegSetInt(181, 5);
  PointerPosition = {700, 500};
  for (int32_t want : {4, 3}) {
    EXPECT_EQ(Frame() & 0xFFFF0000u, 0x40000000u);
    EXPECT_EQ(RegGetInt(181), want);
  }
  EXPECT_EQ(CellOf(4), 16 + 1);
  KeyStateWords.repeat1 = 0;
  Frame();
  EXPECT_EQ(RegGetInt(181), 3);

  // The pointer lights a button: cell base + 2; an active voice base + 3.
  PointerPosition = {45, 5};
  Frame();
  EXPECT_EQ(CellOf(5), 24 + 2);
  g_playing_channel = VoiceChannels[0];
  Frame();
  EXPECT_EQ(CellOf(3), 8 + 3);
  PointerPosition = {65, 5};
  Frame();
  EXPECT_EQ(CellOf(3), 8 + 4);

  // Action 5 closes from anywhere; without a close element it takes no part.
  for (auto [x, y] : {std::pair{700, 500}, std::pair{5, 5}, std::pair{105, 200}}) {
    PointerPosition = {x, y};
    KeyStateWords.pressed = kCancel;
    EXPECT_EQ(Frame() & 0xFFFF0000u, 0x10000u) << x;
  }
  Element(2, {0, -1});
  EXPECT_EQ(Frame() & 0xFFFF0000u, 0u);
}

TEST_F(BacklogTest, EntryVoices) {
  Screen();
  PointerPosition = {50, 325};
  KeyStateWords.pressed = kOk;
  // The character's voice switch off: nothing happens, whatever flag 73
  // (the page's voices-on switch) says.
  for (bool voices_on : {false, true}) {
    if (voices_on) SetGlobalFlag(73);
    ClearGlobalFlag(100);
    EXPECT_EQ(Frame() & 0xFFFF0000u, 0u) << voices_on;
    EXPECT_EQ(BacklogEntryState[1], 0);
    EXPECT_EQ(ObjectTable[6]->Shown, 0);
    SetGlobalFlag(100);
  }
  // Its switch on and flag 73 off: the click is the entry's voice event.
  ClearGlobalFlag(73);
  EXPECT_EQ(Frame() & 0xFFFF0000u, 0x40000u | (1u << 20));

  // While the slot's channel plays: 3, and 4 under the pointer.
  VoiceChannels[1] = 9;
  g_playing_channel = 9;
  KeyStateWords.pressed = 0;
  Frame();
  EXPECT_EQ(BacklogEntryState[0], 3);
  EXPECT_EQ(BacklogEntryState[1], 4);
  EXPECT_EQ(BacklogHighlightShown, 1);
  EXPECT_EQ(ObjectTable[6]->SourceY, 320);
  EXPECT_EQ(ObjectTable[6]->SourceHeight, 20);
  g_playing_channel = -1;
  Frame();
  EXPECT_EQ(BacklogEntryState[0], 1);
  EXPECT_EQ(BacklogEntryState[1], 2);

  // A slot above 3 or a character outside 0-127 counts as no voice, for
  // the entries (values 0 and 1) and the voice button (196 and 197).
  struct Case {
    int32_t slot, character;
  } bad[] = {{4, 2}, {-1, 2}, {1, 128}, {1, -5}, {100000, 2}};
  for (const Case& c : bad) {
    History({Int(8), Int(kStatus)});
    Entry(c.slot, c.character, 0, 300, 200, 20);
    RegSetInt(196, c.slot);
    RegSetInt(197, c.character);
    PointerPosition = {50, 310};
    KeyStateWords.pressed = kOk;
    EXPECT_EQ(Frame() & 0xFFFF0000u, 0u) << c.slot << " " << c.character;
    EXPECT_EQ(BacklogEntryState[0], 0);
    EXPECT_EQ(BacklogElementState[3].State, 0);
  }
}

TEST_F(BacklogTest, EntryListBounds) {
  // Sub 9 cuts a long text at a character boundary within 1023 bytes.
  std::string long_text(1022, 'a');
  long_text += "\x82\xA0\x82\xA0";
  History({Int(8), Int(kStatus)});
  History({Int(9), Int(kStatus), Str(long_text), Str("two"), Str(""), Str(""), Int(-1), Int(7)});
  ASSERT_EQ(BacklogCount, 1);
  EXPECT_EQ(std::strlen(BacklogEntries[0].Texts[0]), 1022u);
  EXPECT_STREQ(BacklogEntries[0].Texts[1], "two");
  EXPECT_EQ(BacklogEntries[0].Values[1], 7);

  // Sub 10: texts and values to registers; a text is cut at register 4999
  // (at a character boundary), registers outside 0-4999 are skipped.
  std::strcpy(BacklogEntries[0].Texts[2], "ab\x82\xA0" "cd");
  RegSetInt(4998, 0x11111111);
  History({Int(10), Int(kStatus), Int(0), Int(200), Int(4999), Int(5000), Int(-1), Int(210), Int(-3)});
  char out[8] = {};
  RegGetString(200, out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(BacklogEntries[0].Texts[0]).substr(0, 7));
  RegGetString(4999, out, sizeof out);
  EXPECT_STREQ(out, "two");
  EXPECT_EQ(RegGetInt(210), -1);
  History({Int(10), Int(kStatus), Int(0), Int(-1), Int(-1), Int(4999)});
  RegGetString(4999, out, sizeof out);
  EXPECT_STREQ(out, "ab");  // the double-byte character would not fit
  EXPECT_EQ(RegGetInt(4998), 0x11111111);
  // An entry outside the list does nothing.
  RegSetInt(300, 5);
  History({Int(10), Int(kStatus), Int(1), Int(300)});
  History({Int(10), Int(kStatus), Int(-1), Int(300)});
  EXPECT_EQ(RegGetInt(300), 5);

  // 256 entries at most; an element slot outside 0-15 is ignored.
  for (int i = 0; i < 300; ++i) History({Int(9), Int(kStatus)});
  EXPECT_EQ(BacklogCount, 256);
  int32_t before[16][16];
  std::memcpy(before, BacklogElement, sizeof before);
  Element(16, {1, 2, 3});
  Element(-1, {1, 2, 3});
  EXPECT_EQ(std::memcmp(before, BacklogElement, sizeof before), 0);
  // A value left out keeps its word.
  Element(7, {0x10, 40});
  Element(7, {0x10});
  EXPECT_EQ(BacklogElement[7][1], 40);
}

TEST_F(BacklogTest, OtherSubCommands) {
  // An unknown sub clears bits 16-31 and nothing else.
  for (int32_t sub : {2, 63, 129, -1}) {
    RegSetInt(kStatus, static_cast<int32_t>(0xFFFFABCDu));
    History({Int(sub), Int(kStatus)});
    EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0xABCDu) << sub;
  }
  // A status register outside the file: the call still works.
  History({Int(128), Int(5000), Int(1), Int(2), Int(0)});
  EXPECT_EQ(MessageTextState.BacklogOffsetX, 1);

  // Show, hide and the laid-out bit.
  Obj(12, kSheet, 0, 0);
  Element(8, {0x10, 12});
  RegSetInt(kStatus, 0);
  History({Int(16), Int(kStatus)});
  EXPECT_EQ(ObjectTable[12]->Shown, 1);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0x80000002u);
  History({Int(15), Int(kStatus)});
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0x80000003u);
  History({Int(32), Int(kStatus)});
  EXPECT_EQ(ObjectTable[12]->Shown, 0);
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0x80000001u);
  History({Int(48), Int(kStatus)});
  EXPECT_EQ(static_cast<uint32_t>(RegGetInt(kStatus)), 0x80000000u);
  History({Int(0), Int(kStatus)});
  EXPECT_EQ(RegGetInt(kStatus), 0);

  // Sub 128 sets the backlog pair; formatted output draws at pen + pair.
  DXGLcreateSurf(61, 200, 100, kSurfDib);
  auto first_x_y = [&] {
    raster_.calls.clear();
    PrintFormattedA(61, 0, 0, 0, 0, 200, 100, 0, 9, -1, -1, 0, 9, -1, -1, 0, -1, "A", nullptr, 0);
    EXPECT_EQ(raster_.calls.size(), 1u);
    return raster_.calls.empty() ? std::pair{-1, -1} : std::pair{raster_.calls[0].x, raster_.calls[0].y};
  };
  History({Int(128), Int(kStatus), Int(0), Int(0), Int(0)});
  const auto plain = first_x_y();
  History({Int(128), Int(kStatus), Int(7), Int(3), Int(99)});
  const auto moved = first_x_y();
  EXPECT_EQ(moved.first - plain.first, 7);
  EXPECT_EQ(moved.second - plain.second, 3);
  TextShownKeyReset();
  EXPECT_EQ(MessageTextState.BacklogOffsetX, 0);
  EXPECT_EQ(MessageTextState.BacklogOffsetY, 0);
}

// ---- message window buttons ------------------------------------------------------

class ButtonTest : public BacklogTest {
 protected:
  void SetUp() override {
    BacklogTest::SetUp();
    // The hit mask: buttons 0, 1 and 2 side by side, 10 pixels each, then
    // no button; (button + 1) << 2 in each pixel, opaque.
    DXGLcreateSurf(kMask, 40, 10, kSurfDib);
    for (int b = 0; b < 4; ++b) {
      SurfaceRect r = {10 * b, 0, 10 * b + 10, 10};
      DXGLfillRect(kMask, &r, b < 3 ? 0xFF000000u | ((b + 1) << 2) : 0);
    }
    Obj(20, kMask, 0, 0, 40, 10);
    Obj(24, kMask, 0, 0, 40, 10);
    for (int b = 0; b < 3; ++b) {
      Obj(21 + b, kSheet, 100 + 20 * b, 100);
      Call("MWBTSet", {Int(b), Int(21 + b), Int(8 * b), Int(20)});
    }
    for (int r : {90, 94, 95, 96, 97, 98}) RegSetInt(r, 0);
  }
  void Update(int32_t count, uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3, int32_t flags = 0) {
    auto i = [&](uint32_t v) { return Int(static_cast<int32_t>(v)); };
    Call("MWBTUpdate", {Int(count), i(m0), i(m1), i(m2), i(m3), Int(flags)});
  }
};

TEST_F(ButtonTest, StatesCellsAndMasks) {
  constexpr uint32_t kAll = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    uint32_t r90, r96, r97, r98;
    uint32_t masks[4];
    int32_t pointer_x;
    uint32_t r94;
    int32_t cells[3];
  } cases[] = {
      {"switched off, never pointed", 0x3, 0x2, 0, 0, {kAll, kAll, kAll, kAll}, 15, 0, {2, 8, 16}},
      {"not present", 0x1, 0, 0, 0, {kAll, kAll, kAll, kAll}, 25, 0, {2, 8, 16}},
      {"normal, pointed", 0x7, 0, 0, 0, {kAll, kAll, kAll, kAll}, 5, 0x1, {3, 10, 18}},
      {"second look, pointed", 0x7, 0, 0x4, 0, {kAll, kAll, kAll, kAll}, 25, 0x4, {2, 10, 21}},
      {"second look, mask 2 clear", 0x7, 0, 0x4, 0, {kAll, kAll, 0, kAll}, 25, 0, {2, 10, 20}},
      {"third look over off", 0x7, 0x1, 0, 0x1, {kAll, kAll, kAll, kAll}, 5, 0, {6, 10, 18}},
      {"mask 1 only for button 1", 0x7, 0, 0, 0, {0, 0x2, 0, 0}, 15, 0x2, {2, 11, 18}},
      {"mask 1 without button 1", 0x7, 0, 0, 0, {0, 0x1, 0, 0}, 15, 0, {2, 10, 18}},
      {"no button under the pointer", 0x7, 0, 0, 0, {kAll, kAll, kAll, kAll}, 35, 0, {2, 10, 18}},
  };
  for (const Case& c : cases) {
    RegSetInt(90, static_cast<int32_t>(c.r90));
    RegSetInt(96, static_cast<int32_t>(c.r96));
    RegSetInt(97, static_cast<int32_t>(c.r97));
    RegSetInt(98, static_cast<int32_t>(c.r98));
    RegSetInt(94, 0x77);
    PointerPosition = {c.pointer_x, 5};
    Update(3, c.masks[0], c.masks[1], c.masks[2], c.masks[3]);
    EXPECT_EQ(static_cast<uint32_t>(RegGetInt(94)), c.r94) << c.what;
    EXPECT_EQ(RegGetInt(95), 0x77) << c.what;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(CellOf(21 + b), c.cells[b]) << c.what << " button " << b;
  }
}

TEST_F(ButtonTest, PixelReadsDirtyAndSound) {
  RegSetInt(90, 0x7);
  // Three buttons on one hit object: one read, whether or not one is hit.
  for (int x : {35, 5, 25}) {
    PointerPosition = {x, 5};
    g_pixel_reads = 0;
    Update(3, ~0u, ~0u, ~0u, ~0u);
    EXPECT_EQ(g_pixel_reads, 1) << x;
  }
  // Two hit objects, the first shared by buttons 0 and 2: one read each,
  // the search ending at the first hit.
  Call("MWBTSet", {Int(1), Int(22), Int(8), Int(24)});
  PointerPosition = {35, 5};
  g_pixel_reads = 0;
  Update(3, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(g_pixel_reads, 2);
  PointerPosition = {5, 5};
  g_pixel_reads = 0;
  Update(3, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(g_pixel_reads, 1);
  PointerPosition = {25, 5};  // button 2's area, found on object 20 at once
  g_pixel_reads = 0;
  Update(3, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(g_pixel_reads, 1);
  EXPECT_EQ(RegGetInt(94), 4);
  Call("MWBTSet", {Int(1), Int(22), Int(8), Int(20)});

  // Dirty only when the cell changed.
  for (int b = 0; b < 3; ++b) ObjectTable[21 + b]->Dirty = 0;
  Update(3, ~0u, ~0u, ~0u, ~0u);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(ObjectTable[21 + b]->Dirty, 0) << b;
  PointerPosition = {15, 5};
  Update(3, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(ObjectTable[21]->Dirty, 0);
  EXPECT_EQ(ObjectTable[22]->Dirty, 1);  // lit
  EXPECT_EQ(ObjectTable[23]->Dirty, 1);  // no longer lit

  // The pointer sound: once on entry, not while the pointer stays.
  g_played.clear();
  for (int x : {15, 15, 15, 5, 5, 35, 5}) {
    PointerPosition = {x, 5};
    Update(3, ~0u, ~0u, ~0u, ~0u, 0x40000);
  }
  ASSERT_EQ(g_played.size(), 2u);
  EXPECT_EQ(g_played[0], "SEcmove 31 -1 -1 100 100");
  PointerPosition = {15, 5};
  Update(3, ~0u, ~0u, ~0u, ~0u, 0);  // no sound without flag 0x40000
  EXPECT_EQ(g_played.size(), 2u);

  // A count above 32 is 32; a button without an object still points.
  Call("MWBTSet", {Int(0), Int(-1), Int(0), Int(20)});
  PointerPosition = {5, 5};
  Update(1000, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(RegGetInt(94), 1);
  // A mask value past button 32 names none.
  SurfaceRect r = {0, 0, 10, 10};
  DXGLfillRect(kMask, &r, 0xFF000000u | (40u << 2));
  Update(3, ~0u, ~0u, ~0u, ~0u);
  EXPECT_EQ(RegGetInt(94), 0);
}

}  // namespace
}  // namespace kv::texttest
