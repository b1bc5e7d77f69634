// GUI control sets: glide, scripted input, hover tests through masks,
// hiding, levels, key bindings and actions, the directional move, calls.
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/input.h"
#include "app/random.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "platform/input.h"
#include "screens/screens.h"
#include "script/compiler.h"
#include "script/flow_commands.h"
#include "script/script.h"
#include "support/engine_fixture.h"
#include "support/script_assembler.h"
#include "tests/screens/gui_fixture.h"
#include "text/text.h"

namespace kv::screenstest {
namespace {

// Drives the GUI control sets of the engine through their script command and checks the results in
// shared global state. The fixture makes set 0 and its items, and each test then sends commands
// with MC, writes item words directly or moves the pointer. Most effects appear only after
// MenuCtrlUpdate, which stands for one frame: it moves a glide, tests the hover, fires bindings
// and runs looks. The tests then read back item and set words, objects, registers, the pointer and
// the sound log. These constants are word indexes into the flat word arrays of an item, so they
// must agree with the layout the engine uses.
enum { kItType = 1, kItFlags = 74, kItLink = 75, kItKeys = 76, kItW = 80, kItState = 84, kItV = 85,
       kItObject = 109, kItLookSurface = 110, kItLooks = 111, kItMask = 369, kItBindings = 371 };
constexpr int32_t kSetFlags = 75;
constexpr int32_t kActive = 2, kLooksOn = 0x1000000;
constexpr uint32_t kHover = 1u << 28;
// Register that receives the answer of each command sent through MC.
constexpr int32_t kResult = 201;

// Set 0 (object 40) with items whose objects 41-59 are 20 x 20 squares of
// surface 44 (opaque white); mask 45 has one coloured pixel at (10, 10).
class ControlSetTest : public GuiTest {
 protected:
  // The base fixture has to be set up first, because the surfaces and objects are made on top of
  // it. The result register starts at -9, which none of the tests expects, so a first command that
  // fails to answer shows up.
  void SetUp() override {
    GuiTest::SetUp();
    MakeSurface(44, 20, 20, 0xffffffffu);
    MakeSurface(45, 20, 20, 0);
    SetPixel(45, 10, 10, 0xff302010u);
    MakeObject(40, 44, 0, 0, 1, 1);
    MC(0, 0x0000, {0, kActive | kLooksOn, 40});
    RegSetInt(kResult, -9);
  }
  // Sends one command and returns what it left in the result register. The register is not reset
  // between calls, so a command that writes nothing returns the previous answer. The call's own
  // status goes to the status member, where tests look for the run-again bit.
  int32_t MC(int32_t set, int32_t command, std::initializer_list<int32_t> ops) {
    std::vector<CodeCell> cells = {Int(kResult), Int(set), Int(command)};
    for (int32_t v : ops) cells.push_back(Int(v));
    status = CallCells("MenuCtrl", cells);
    return RegGetInt(kResult);
  }
  // Call takes its arguments as a braced list whose length is fixed in the source, so a list built
  // at run time has to be spread by its size. The first three cells are register, set and command,
  // which leaves room for 0 to 10 operands.
  uint32_t CallCells(const char* name, const std::vector<CodeCell>& cells) {
    switch (cells.size()) {
#define KV_CASE(N, ...) \
  case N: return Call(name, {__VA_ARGS__});
      KV_CASE(3, cells[0], cells[1], cells[2])
      KV_CASE(4, cells[0], cells[1], cells[2], cells[3])
      KV_CASE(5, cells[0], cells[1], cells[2], cells[3], cells[4])
      KV_CASE(6, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5])
      KV_CASE(7, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6])
      KV_CASE(8, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7])
      KV_CASE(9, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8])
      KV_CASE(10, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8],
              cells[9])
      KV_CASE(11, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8],
              cells[9], cells[10])
      KV_CASE(12, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8],
              cells[9], cells[10], cells[11])
      KV_CASE(13, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8],
              cells[9], cells[10], cells[11], cells[12])
#undef KV_CASE
      default: ADD_FAILURE() << cells.size(); return 0;
    }
  }
  // Item i: type, flags (used is added), object 41 + i at (x, y).
  ControlItem& Item(int32_t i, int32_t type, int32_t flags, int32_t x, int32_t y) {
    MakeObject(41 + i, 44, x, y, 20, 20)->Shown = 1;
    MC(0, 0x1000, {i, type, flags, 41 + i});
    return ControlSets[0].items[i];
  }
  // A binding takes four words: a condition and action word, then three parameters. An item has 32
  // of them, so the last one ends just before word 371 + 4 * 32 = 499. Writing here leaves the
  // item's state word alone.
  void Bind(ControlItem& it, int32_t j, uint32_t word0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0) {
    it.w[kItBindings + 4 * j] = static_cast<int32_t>(word0);
    it.w[kItBindings + 4 * j + 1] = p1;
    it.w[kItBindings + 4 * j + 2] = p2;
    it.w[kItBindings + 4 * j + 3] = p3;
  }
  uint32_t State(int32_t i) { return static_cast<uint32_t>(ControlSets[0].items[i].w[kItState]); }
  uint32_t status = 0;
};

// Mode 1 takes the length as a number of frames, mode 16 as pixels per frame: from (0, 0) to (30,
// 40) is 50 pixels, so a length of 10 gives 5 frames of (6, 8). Mode 16 is done in the frame it
// arrives; the others report it one frame after their length.
TEST_F(ControlSetTest, GlideModes) {
  struct Case {
    int32_t mode, length, tx, ty;
    std::vector<std::pair<int32_t, int32_t>> path;  // positions in frames 1, 2, ...
    int32_t done_frame;
    uint32_t done_bit;
  } cases[] = {
      {1, 10, 100, 50,
       {{10, 5}, {20, 10}, {30, 15}, {40, 20}, {50, 25}, {60, 30}, {70, 35}, {80, 40}, {90, 45}, {100, 50}},
       11, 0x10000},
      {16, 10, 30, 40, {{6, 8}, {12, 16}, {18, 24}, {24, 32}, {30, 40}}, 5, 0x100000},
      {2, 4, 100, 0, {}, 5, 0x20000},
      {4, 4, 100, 0, {}, 5, 0x40000},
  };
  for (const Case& c : cases) {
    PointAt(0, 0);
    MC(0, 0x2000, {1, 0});
    MC(0, 0x2010, {c.mode, c.tx, c.ty, c.length});
    for (int32_t f = 1; f <= c.done_frame; ++f) {
      // Command 0x2012 is the script's wait. It is asked before the update, so it still answers 0
      // and requests another run in the very frame that finishes the glide; only after the loop
      // does it answer 1.
      EXPECT_EQ(MC(0, 0x2012, {}), 0) << c.mode << " frame " << f;
      EXPECT_EQ(status & kStatusRunAgainNextFrame, kStatusRunAgainNextFrame);
      MenuCtrlUpdate();
      if (f <= static_cast<int32_t>(c.path.size())) {
        EXPECT_EQ(MousePosition.x, c.path[f - 1].first) << c.mode << " frame " << f;
        EXPECT_EQ(MousePosition.y, c.path[f - 1].second) << c.mode << " frame " << f;
      }
      // The done bit is the mode shifted up by 16, so mode 16 reports 0x100000.
      const bool done = (static_cast<uint32_t>(MC(0, 0x2011, {0, 0})) & c.done_bit) != 0;
      EXPECT_EQ(done, f == c.done_frame) << c.mode << " frame " << f;
    }
    EXPECT_EQ(MC(0, 0x2012, {}), 1);
    EXPECT_EQ(MousePosition.x, c.tx);
    EXPECT_EQ(KeyboardPointerSwitch & 0x80000000, static_cast<int32_t>(0x80000000));
    int32_t wx = 0, wy = 0;
    WarpedTo(&wx, &wy);
    EXPECT_EQ(wx, c.tx);
    EXPECT_EQ(wy, c.ty);
  }
  // Eased: half way, mode 2 is past the middle and mode 4 at it.
  for (int32_t mode : {2, 4}) {
    // The override is still on from the loop above, so only the start point and the glide are set
    // again. Five of ten frames bring mode 4 to exactly 500 of 1000.
    PointAt(0, 0);
    MC(0, 0x2010, {mode, 1000, 0, 10});
    for (int f = 0; f < 5; ++f) MenuCtrlUpdate();
    const int32_t expect = mode == 2 ? static_cast<int32_t>(int64_t{SinFixed(0x2000)} * 1000 / 65536) : 500;
    EXPECT_EQ(MousePosition.x, expect) << mode;
  }
  // Both overrides off: the next update must clear bit 31 of the switch, which the glides had left
  // set.
  MC(0, 0x2000, {0, 0});
  MenuCtrlUpdate();
  EXPECT_EQ(KeyboardPointerSwitch & 0x80000000, 0);
}

// The first duration gives the frame of the press, and the later ones alternate between repeat on
// and repeat off. With six phases the press comes in frame 2, repeat is on in frames 2-4, 6-7 and
// 9, and the release follows in frame 10. With one phase the key is down for a single frame and no
// release is reported.
TEST_F(ControlSetTest, ScriptedKeyPressPhases) {
  // Frames (from 1) in which each word holds the value, d1-d6 = 2 3 1 2 1 1.
  struct Case {
    int32_t n;
    std::string pressed, released, down, repeat;  // frames 1-11, '1' = on
  } cases[] = {
      {1, "01000000000", "00000000000", "01000000000", "01000000000"},
      {2, "01000000000", "00001000000", "01110000000", "01110000000"},
      {4, "01000000000", "00000001000", "01111110000", "01110110000"},
      {6, "01000000000", "00000000010", "01111111100", "01110110100"},
  };
  for (const Case& c : cases) {
    MC(0, 0x2000, {0, 1});
    // Channel -1 addresses more than one channel, as reading channel 3 back below shows. With ten
    // operands this is the longest call CallCells can pass.
    MC(0, 0x2020, {0x1f, -1, 0x10, c.n, 2, 3, 1, 2, 1, 1});
    std::string p, r, d, rep;
    for (int f = 1; f <= 11; ++f) {
      MenuCtrlUpdate();
      p += ControlInputSnapshot.pressed == 0x10 ? '1' : '0';
      r += ControlInputSnapshot.released == 0x10 ? '1' : '0';
      d += ControlInputSnapshot.down == 0x10 ? '1' : '0';
      rep += ControlInputSnapshot.repeat1 == 0x10 ? '1' : '0';
      EXPECT_EQ(ControlInputSnapshot.repeat1, ControlInputSnapshot.repeat2);
    }
    EXPECT_EQ(p, c.pressed) << c.n;
    EXPECT_EQ(r, c.released) << c.n;
    EXPECT_EQ(d, c.down) << c.n;
    EXPECT_EQ(rep, c.repeat) << c.n;
    EXPECT_EQ(MC(0, 0x2022, {}), 1) << c.n;
    EXPECT_EQ(MC(0, 0x2021, {2, 3, 2}), c.n) << c.n;  // channel 3's phase count
  }
  // Without the override the real words are copied.
  MC(0, 0x2000, {0, 0});
  // The value differs from the scripted 0x10, so a leftover of the script could not pass for the
  // real word.
  KeyStateWords.released = 0x20;
  MenuCtrlUpdate();
  EXPECT_EQ(ControlInputSnapshot.released, 0x20u);
}

TEST_F(ControlSetTest, HoverTestsThroughMasks) {
  // Item 0 hit through its mask with V1-V3 from the colour; item 1 under it
  // is opaque; item 2 beneath is not tested once 1 is hit.
  ControlItem& a = Item(0, 2, kActive | 0x700, 100, 100);
  a.w[kItMask] = 45;
  // Flag 0x2000 makes this item end the search. Item 0 has no such flag, so its own hit still lets
  // item 1 be tested.
  ControlItem& b = Item(1, 2, kActive | 0x2000, 100, 100);
  ControlItem& c = Item(2, 2, kActive, 100, 100);
  PointAt(110, 110);
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV + 3], 0x302010);
  EXPECT_EQ(a.w[kItV], 0x10);
  EXPECT_EQ(a.w[kItV + 1], 0x20);
  EXPECT_EQ(a.w[kItV + 2], 0x30);
  EXPECT_TRUE(State(0) & kHover);
  // The top byte of the pixel is dropped from the stored colour: 0xffffffff is kept as 0xffffff.
  EXPECT_EQ(b.w[kItV + 3], 0xffffff);
  EXPECT_EQ(c.w[kItV + 3], 0);
  EXPECT_FALSE(State(2) & kHover);
  // Black in the mask: no hit; with flag 12 a hit of 0x7f000000.
  PointAt(111, 110);
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV + 3], 0);
  // A miss sets V1 to -1, while the colour word becomes 0.
  EXPECT_EQ(a.w[kItV], -1);
  EXPECT_EQ(ControlSets[0].items[0].w[89], 0x10);  // last frame's V1
  a.w[kItFlags] |= 0x1000;
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV + 3], 0x7f000000);
  // Flag 11: the position within the object.
  a.w[kItFlags] = 1 | kActive | 0x800;
  // With no mask the object's own surface is tested. The flags were written directly, not through
  // command 0x1000, so they had to include the used bit themselves. The pointer at (115, 107) over
  // an object at (100, 100) gives (15, 7).
  a.w[kItMask] = 0;
  PointAt(115, 107);
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV], 15);
  EXPECT_EQ(a.w[kItV + 1], 7);
}

TEST_F(ControlSetTest, LinkedSourceMirrorsAndHoverSound) {
  ControlItem& a = Item(0, 2, kActive | 0x40000, 100, 100);
  ControlItem& m1 = Item(1, 99, kActive, 300, 300);
  ControlItem& b = Item(2, 2, kActive, 100, 100);
  ControlItem& m3 = Item(3, 99, kActive, 300, 300);
  // The follower's own object is far from the pointer, so its hover can come only from the item
  // named in its link word.
  ControlItem& follower = Item(4, 2, kActive | (1 << 27), 500, 500);
  follower.w[kItLink] = 0;
  // Flag 30 works the other way round: this item is under the pointer and passes its hover to the
  // linked item 6, which is not.
  ControlItem& pusher = Item(5, 401, kActive | (1 << 30), 100, 100);
  pusher.w[kItLink] = 6;
  Item(6, 401, kActive, 600, 500);
  // Distinct values per source and per key show which item a mirror copied from.
  for (int k = 0; k < 4; ++k) {
    a.w[kItKeys + k] = 10 + k;
    b.w[kItKeys + k] = 20 + k;
  }
  a.w[kItW] = 7;
  b.w[kItW] = 8;
  // The mirrors are hovered too: the pointer is over them.
  MakeObject(42, 44, 100, 100, 20, 20)->Shown = 1;
  MakeObject(44, 44, 100, 100, 20, 20)->Shown = 1;
  PointAt(105, 105);
  MenuCtrlUpdate();
  EXPECT_EQ(m1.w[kItKeys], 10);  // only item 0 lies below mirror 1
  EXPECT_EQ(m1.w[kItW], 7);
  EXPECT_EQ(m3.w[kItKeys + 3], 23);  // the highest hovered item below 3
  EXPECT_EQ(m3.w[kItW], 8);
  EXPECT_TRUE(State(4) & kHover);  // its source item 0 is hit
  EXPECT_TRUE(State(6) & kHover);  // flag 30 of item 5
  // Several items become hovered in this frame, but only item 0 carries flag 0x40000, and one
  // sound is logged.
  EXPECT_EQ(sounds, (std::vector<SoundEvent>{{31, 0, 0}}));
  MenuCtrlUpdate();
  EXPECT_EQ(sounds.size(), 1u);  // the hover went on
}

// While hidden, each object's Shown is forced to -1 and its own value is kept aside. The three
// objects start with different values, so restoring a common value would be noticed.
TEST_F(ControlSetTest, HideThenShowRestoresEachObjectsOwnValue) {
  Item(0, 401, kActive, 0, 0);
  Item(1, 401, kActive, 0, 0);
  ObjectTable[41]->Shown = 1;
  ObjectTable[42]->Shown = 0;
  ObjectTable[40]->Shown = 2;
  MC(0, 0x0010, {kSetFlags, 1 << 22, 1});
  MenuCtrlUpdate();
  for (int id : {40, 41, 42}) EXPECT_EQ(ObjectTable[id]->Shown, -1) << id;
  EXPECT_TRUE(State(0) & (1u << 22));
  EXPECT_EQ(MC(0, 0x0013, {-1, 0}), 1);  // hidden
  // A value written while hidden replaces the one kept aside: the next update forces -1 again, and
  // showing the set later brings back this 0, not the 1 from before the hide.
  ObjectTable[41]->Shown = 0;  // the script hides it meanwhile
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[41]->Shown, -1);
  // Bit 22 asked for the hide; bit 21 asks for the show.
  MC(0, 0x0010, {kSetFlags, 1 << 21, 1});
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[40]->Shown, 2);
  EXPECT_EQ(ObjectTable[41]->Shown, 0);
  EXPECT_EQ(ObjectTable[42]->Shown, 0);
  EXPECT_EQ(ObjectTable[41]->ShowDepth, 0);
  EXPECT_FALSE(State(0) & (1u << 22));
  EXPECT_EQ(MC(0, 0x0013, {1, 1}), 1);
}

// Bits 8-11 of a set's flags hold its level. A set above level 0 is skipped by the update, so its
// items keep their words and objects unchanged.
TEST_F(ControlSetTest, ModalLevelsFreezeAndThaw) {
  ControlItem& a = Item(0, 2, kActive, 100, 100);
  PointAt(105, 105);
  MC(1, 0x0000, {5, kActive, 0});
  // The operands are the change, whether to filter, the value compared with word 1, and the
  // comparison. Set 1 was created with word 1 = 5, set 0 with 0.
  MC(0, 0x0018, {1, 1, 0, 0xf1});  // word 1 (a) != 0: set 1 only
  EXPECT_EQ((ControlSets[1].w[kSetFlags] >> 8) & 15, 1);
  EXPECT_EQ((ControlSets[0].w[kSetFlags] >> 8) & 15, 0);
  MC(0, 0x0018, {1, 0, 0, 0});  // every used set
  EXPECT_EQ((ControlSets[0].w[kSetFlags] >> 8) & 15, 1);
  ObjectTable[41]->Shown = 0;
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV + 3], 0);
  EXPECT_EQ(ObjectTable[41]->Shown, 0);  // no look ran
  // A first operand of 0 lowers by one, and comparison 0 means less than or equal. Set 1 was
  // raised twice and has word 1 = 5, so it stays at 2.
  MC(0, 0x0018, {0, 1, 0, 0});  // lowers the sets whose word 1 <= 0
  EXPECT_EQ((ControlSets[0].w[kSetFlags] >> 8) & 15, 0);
  EXPECT_EQ((ControlSets[1].w[kSetFlags] >> 8) & 15, 2);
  // A first operand of -1 clears the level at once, from 2 to 0, where 0 would have left 1.
  MC(0, 0x0018, {-1, 1, 5, 0});
  EXPECT_EQ((ControlSets[1].w[kSetFlags] >> 8) & 15, 0);
  MenuCtrlUpdate();
  EXPECT_EQ(a.w[kItV + 3], 0xffffff);
}

TEST_F(ControlSetTest, BindingConditions) {
  ControlItem& a = Item(0, 2, kActive, 100, 100);
  ControlItem& b = Item(1, 2, kActive, 300, 300);
  const uint32_t pressed = 0x1000000u, act_ok = 1, act_v1_up = 0x12;
  // Binding j answers to bit j of the key word it watches, here bit 4. The low byte of the word is
  // the action, and the higher bits are its conditions.
  Bind(a, 4, pressed | 0x10000u | act_ok);  // OK on the pressed word, hover only
  KeyStateWords.pressed = 1u << 4;
  PointAt(0, 0);
  MenuCtrlUpdate();
  EXPECT_FALSE(State(0) & 1);
  PointAt(105, 105);
  MenuCtrlUpdate();
  EXPECT_TRUE(State(0) & 1);
  // The fired rules: binding 4 of item 0 fired first in each frame.
  struct Case {
    uint32_t rule;
    bool same_item, same_binding;
    bool fires;
  } cases[] = {
      {0x100000u, false, true, false}, {0x100000u, false, false, true}, {0x200000u, false, false, false},
      {0x400000u, true, true, true},   {0x400000u, false, true, true},  {0x800000u, true, false, false},
      {0x800000u, false, false, true},
  };
  // The pointer stays over item 0, so its hover-only binding 4 fires in each frame where it is in
  // place. Rule 0x100000 is then blocked by the same binding number in another item, 0x200000 also
  // by a different number there, and 0x800000 by an earlier binding of the same item.
  for (const Case& c : cases) {
    ControlItem& target = c.same_item ? a : b;
    const int32_t j = c.same_binding ? 4 : 5;
    for (int k = 0; k < 32; ++k)
      if (!(&target == &a && k == 4)) Bind(target, k, 0);
    // No hover condition is given, since item 1 is not under the pointer. The action raises V1 up
    // to the limit of 100 and sets state bit 2, which tells whether the rule let it fire.
    Bind(target, j, pressed | c.rule | act_v1_up, 100);
    target.w[kItState] = 0;  // bit 2 stays until the script clears it
    KeyStateWords.pressed = (1u << 4) | (1u << 5);
    MenuCtrlUpdate();
    EXPECT_EQ((State(c.same_item ? 0 : 1) & 4) != 0, c.fires) << std::hex << c.rule << c.same_item << c.same_binding;
    // The order matters: in the case where the target is binding 4 of item 0 itself, this clears
    // it and the next line puts the original back.
    Bind(target, j, 0);
    Bind(a, 4, pressed | 0x10000u | act_ok);
  }
  // With the IME open, bindings fire only while a mouse button is held.
  static int window = 0;
  AttachIme(&window);
  platform::SetTextInputActive(true);
  KeyStateWords.pressed = 1u << 4;
  // State bit 0 was set by the last case, so this also shows that the update clears it when its
  // binding does not fire, unlike bit 2.
  MenuCtrlUpdate();
  EXPECT_FALSE(State(0) & 1);
  // Entry 0x110 stands for a mouse button, and 0x80 marks it as held.
  KeyStateArrays.current[0x110] = 0x80;
  MenuCtrlUpdate();
  EXPECT_TRUE(State(0) & 1);
  // The IME and text input belong to the platform, not to the fixture, so they are closed here to
  // keep later tests from finding them open.
  DetachIme();
  platform::ResetTextInput();
}

// Steps stop at the limit in the first parameter, or in the second for registers, where the first
// names the register. A step already at its limit still answers 1 and still counts its parameters.
// For example, 0xf1 takes register 210 from 4 to 3 and then leaves it at 3, using two parameters
// each time.
TEST_F(ControlSetTest, KeyActionsKeepTheirLimits) {
  ControlItem& a = Item(0, 2, kActive, 0, 0);
  struct Case {
    int32_t action, p1, p2;
    int32_t word;  // item word or -register
    int32_t before, after;
    int32_t used;
  } cases[] = {
      {0x11, 0, 0, kItV, 1, 0, 1},      {0x11, 0, 0, kItV, 0, 0, 1},      {0x22, 5, 0, kItV + 1, 4, 5, 1},
      {0x22, 5, 0, kItV + 1, 5, 5, 1},  {0x33, -2, 0, kItW + 2, -1, -2, 1}, {0x44, 9, 0, kItW + 3, 9, 9, 1},
      {0xf1, 210, 3, -210, 4, 3, 2},    {0xf1, 210, 3, -210, 3, 3, 2},    {0xf2, 210, 6, -210, 5, 6, 2},
      {0xf3, 210, 77, -210, 1, 77, 2},  {15, 0, 0, kItV, 3, 3, 0},
  };
  for (const Case& c : cases) {
    if (c.word < 0) RegSetInt(-c.word, c.before);
    else a.w[c.word] = c.before;
    const int32_t params[3] = {c.p1, c.p2, 0};
    int32_t used = 0;
    EXPECT_EQ(MenuCtrlKeyAction(0, 0, c.action, params, &used), 1) << c.action;
    EXPECT_EQ(c.word < 0 ? RegGetInt(-c.word) : a.w[c.word], c.after) << std::hex << c.action;
    EXPECT_EQ(used, c.used) << c.action;
  }
  // State bits gather over the whole loop, because nothing clears them between cases.
  EXPECT_EQ(State(0) & 0xc, 0xcu);
  // A register outside the file is not touched; unknown actions answer 0.
  const int32_t far[2] = {5000, 1};
  // The parameter count is optional, so a null pointer is accepted here.
  EXPECT_EQ(MenuCtrlKeyAction(0, 0, 0xf3, far, nullptr), 1);
  EXPECT_EQ(MenuCtrlKeyAction(0, 0, 0x55, far, nullptr), 0);
  EXPECT_EQ(MC(0, 0x1100, {0, 0x12, 50}), 1);
  EXPECT_EQ(MC(0, 0x1100, {0, 0x99}), 0);
}

// The move sorts the candidates by K1 and goes to the first one beyond the current key. Since a
// shell sort is not stable, which of two equal keys wins depends on its gaps, and the test fixes
// that choice.
TEST_F(ControlSetTest, DirectionalMoveTiesFollowTheShellSortGaps) {
  // Current item 0 (K1 0); candidates 1-6 of the same group with K1
  // 3 1 2 2 1 3: the gap-4 pass puts item 5 before item 2.
  const int32_t keys[] = {0, 3, 1, 2, 2, 1, 3};
  for (int i = 0; i <= 6; ++i) {
    ControlItem& it = Item(i, 2, kActive | kLooksOn, 100 + 40 * i, 100);
    it.w[kItKeys + 1] = keys[i];
  }
  platform::RawPointerMove(1, 1);
  // With gap 4 the pairs are items 1 and 5 (keys 3 and 1, swapped) and items 2 and 6 (1 and 3,
  // kept). Item 5 now stands ahead of item 2, and the gap-1 pass keeps equal keys in order. The
  // pointer goes to the middle of its 20 x 20 object, x = 310.
  EXPECT_EQ(MenuCtrlKeyAction(0, 0, 0xff, std::array<int32_t, 1>{1}.data(), nullptr), 1);
  int32_t x = 0, y = 0;
  WarpedTo(&x, &y);
  EXPECT_EQ(x, 100 + 40 * 5 + 10);
  EXPECT_EQ(y, 110);
  // Five candidates: one pass of gap 1, which keeps item order.
  ControlSets[0].items[6].w[kItFlags] = 0;
  // The start is the item passed in, not the one under the pointer, which now rests on item 5.
  MenuCtrlKeyAction(0, 0, 0xff, std::array<int32_t, 1>{1}.data(), nullptr);
  WarpedTo(&x, &y);
  EXPECT_EQ(x, 100 + 40 * 2 + 10);
  // Reversed with no wrap: nothing is below item 0; the pointer stays.
  platform::RawPointerMove(1, 1);
  // Parameter bit 0x10 reverses the direction; 0x20, used further down, allows wrapping.
  MenuCtrlKeyAction(0, 0, 0xff, std::array<int32_t, 1>{0x11}.data(), nullptr);
  WarpedTo(&x, &y);
  EXPECT_EQ(x, 1);
  // Wrapping from item 3 (K1 2) forward: the smallest key above 2 is item 1.
  MenuCtrlKeyAction(0, 3, 0xff, std::array<int32_t, 1>{0x21}.data(), nullptr);
  WarpedTo(&x, &y);
  EXPECT_EQ(x, 100 + 40 * 1 + 10);
}

// A refused command answers 0 and leaves the words as they were.
TEST_F(ControlSetTest, CommandBoundsAndTexts) {
  EXPECT_EQ(MC(64, 0x0010, {0, 1, 0}), 0);
  // A set has words 0 to 284, so 285 is the first index refused.
  EXPECT_EQ(MC(0, 0x0010, {285, 1, 0}), 0);
  EXPECT_EQ(MC(0, 0x0010, {82, 6, 0}), 6);
  EXPECT_EQ(MC(0, 0x0010, {82, 0, 19}), 6);  // a divide by 0 leaves it
  MC(0, 0x0010, {83, INT32_MIN, 0});
  // INT32_MIN / -1 does not fit in 32 bits and can trap in a plain C++ division, so the command
  // has to catch it and keep the value.
  EXPECT_EQ(MC(0, 0x0010, {83, -1, 19}), INT32_MIN);
  EXPECT_EQ(MC(0, 0x1010, {64, 1, 1, 0}), 0);
  EXPECT_EQ(MC(0, 0x1010, {0, 499, 1, 0}), 0);
  EXPECT_EQ(MC(0, 0x0012, {82, 1, 17, 0xf2}), 1);
  // A test that does not hold answers 0 and asks to be run again next frame, so a script waits at
  // this command until it holds.
  EXPECT_EQ(MC(0, 0x0012, {82, 6, 17, 0xf2}), 0);
  EXPECT_EQ(status & kStatusRunAgainNextFrame, kStatusRunAgainNextFrame);
  EXPECT_EQ(MC(0, 0x0011, {280, 6, 1, 2, 3, 4, 5, 6}), 0);  // would pass word 284
  // The block is refused as a whole: words 280 to 284 would have fitted but are not written
  // either.
  EXPECT_EQ(ControlSets[0].w[280], 0);
  EXPECT_EQ(MC(0, 0x4444, {}), 0);
  // Set -1 with 0xffff clears the sets, including the flags given to set 0 in SetUp. The texts
  // below are therefore written into an empty set.
  EXPECT_EQ(MC(-1, 0xffff, {}), -1);
  EXPECT_EQ(ControlSets[0].w[kSetFlags], 0);
  // Texts are cut at their fields without half a character.
  const std::string name = std::string(30, 'n') + "\x82\xa0";
  // The two-byte character starts at the 31st byte and its second half no longer fits, so the
  // whole character is dropped.
  Call("MenuCtrl", {Int(-1), Int(0), Int(1), Text(name)});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ControlSets[0].w[2])), std::string(30, 'n'));
  const std::string label = std::string(62, 'l') + "x";
  Call("MenuCtrl", {Int(-1), Int(0), Int(3), Int(8), Text(label)});
  // Labels take 16 words each from word 157, so slots 0 to 7 fill the set up to word 284. Slot 8
  // must be refused, not moved into slot 7.
  EXPECT_EQ(ControlSets[0].w[157 + 16 * 7], 0);
  // A label holds 63 bytes and a terminator, so "yz" is cut off.
  Call("MenuCtrl", {Int(-1), Int(0), Int(3), Int(2), Text(label + "yz")});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ControlSets[0].w[157 + 32])), label);
  Call("MenuCtrl", {Int(-1), Int(0), Int(0x1002), Int(5), Text("item text")});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ControlSets[0].items[5].w[10])), "item text");
}

// An item has eight rows of 32 words for its looks, chosen by twice the state plus one when
// hovered. Negative cells are special orders, such as hiding the object or showing the look
// surface.
TEST_F(ControlSetTest, LookAnimationFollowsStateAndHover) {
  MakeSurface(46, 40, 20, 0xff00ff00u);
  ControlItem& a = Item(0, 2, kActive | kLooksOn, 100, 100);
  a.w[kItLookSurface] = 46;
  // Row 2 (state 1, not hovered): cell -103 for 2 frames, then -104 (hide).
  a.w[kItLooks + 2 * 32 + 0] = -103;
  a.w[kItLooks + 2 * 32 + 2] = 2;
  a.w[kItLooks + 2 * 32 + 4] = -104;
  a.w[kItLooks + 2 * 32 + 6] = 0;
  // Row 3 (state 1, hovered): the look surface.
  a.w[kItLooks + 3 * 32 + 0] = -102;
  PointAt(0, 0);
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[41]->Shown, 1);
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[41]->Shown, 0);  // frame 1: hidden
  EXPECT_EQ(State(0) >> 24 & 3, 1u);
  PointAt(105, 105);
  a.w[367] = 0;
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[41]->SourceSurface, 46);
  EXPECT_EQ(ObjectTable[41]->Shown, 1);
  // Looks off for the set: hidden.
  ControlSets[0].w[kSetFlags] |= 0x10000000;
  // The bit overrides the looks-on flag, which is still set, and the state in bits 24-25 falls
  // back to 0.
  MenuCtrlUpdate();
  EXPECT_EQ(ObjectTable[41]->Shown, 0);
  EXPECT_EQ(State(0) >> 24 & 3, 0u);
}

// A set can hold label names in its slots and ask the update to start its object's script at one
// of them.
TEST_F(ControlSetTest, CallSlotStartsTheSetsObjectScript) {
  const auto folder = test::PerTestFolder("kv_menuctrl_");
  std::filesystem::create_directories(folder / "ScrBin");
  platform::SetProgramFolderOverride(folder.string());
  // The wait before "called" keeps that label off position 0, so the code position checked at the
  // end tells a real start from an untouched object. The idle loop keeps the thread alive.
  const std::string source = ":start\nWait 1\n:called\n@202 = 5\n:idle\nWait 1\nJump \"idle\"\n";
  std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
  ASSERT_TRUE(test::WriteScriptImage(folder.string(), "menus", image));
  std::snprintf(CurrentScriptName, sizeof CurrentScriptName, "menus.gks");
  Call("MenuCtrl", {Int(-1), Int(0), Int(3), Int(2), Text("called")});
  // Bit 23 requests the call and bits 16-19 hold the slot number, here 2. The update clears both,
  // so a request runs once.
  MC(0, 0x0010, {kSetFlags, (1 << 23) | (2 << 16), 1});
  MenuCtrlUpdate();
  EXPECT_EQ(ControlSets[0].w[kSetFlags] & ((1 << 23) | 0xf0000), 0);
  EXPECT_NE(ObjectTable[40]->CodePosition, 0u);
  EXPECT_EQ(ActiveThreadPosition(40) >= 0, true);
}

}  // namespace
}  // namespace kv::screenstest
