// Script menus: hover through masks, press and release, cancel, stepping,
// forced looks, message hiding, and the second menu's differences.
#include "app/input.h"
#include "platform/input.h"
#include "screens/screens.h"
#include "script/script.h"
#include "tests/screens/gui_fixture.h"
#include "text/text.h"

namespace kv::screenstest {
namespace {

// The same bits serve in the pressed, released and repeat words that Frame fills in.
constexpr ActionMask kOk = 1u << 4, kCancel = 1u << 5, kNext = 1u << 3, kPrevious = 1u << 2;
constexpr int32_t kResult = 200;
constexpr uint32_t kDisabled = 0x40000000u, kForcedOn = 0x8000000u, kForcedOff = 0x4000000u;

// Items 0-3: objects 40-43, 50 x 20 at (100, 100 + 30 i); mask 45 has
// one opaque pixel at (10, 10), mask 46 none.
class MenuTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    MakeSurface(44, 50, 20, 0xffffffffu);
    MakeSurface(45, 50, 20, 0);
    // Frame points 10 pixels right of and below an item's corner, exactly on this one opaque
    // pixel, so mask 45 gives a hit on every item and mask 46 on none.
    SetPixel(45, 10, 10, 0xff0000ffu);
    MakeSurface(46, 50, 20, 0);
    // Both menus are filled with the same four object ids, so a test can switch between them
    // through the `first` argument alone.
    for (bool first : {true, false}) {
      Call(first ? "MenuInit" : "SMenuInit", {});
      for (int i = 0; i < 4; ++i) {
        MakeObject(40 + i, 44, 100, 100 + 30 * i, 50, 20);
        Call(first ? "SetMenu" : "SetSMenu", {Int(i), Int(40 + i), Int(1)});
      }
    }
    // No menu outcome in these tests is -9, so finding it later means the menu has not written a
    // result.
    RegSetInt(kResult, -9);
  }
  // One frame: the pointer on item `at` (-1: nowhere), the keys, one call.
  uint32_t Frame(int at, ActionMask pressed, ActionMask released, ActionMask repeat, int32_t flags,
                 int32_t mask_a = 45, bool first = true, int32_t count = 4) {
    // For item 2 the pointer goes to (110, 170); (700, 10) lies outside all four items.
    PointAt(at < 0 ? 700 : 110, at < 0 ? 10 : 110 + 30 * at);
    KeyStateWords.pressed = pressed;
    KeyStateWords.released = released;
    KeyStateWords.repeat1 = repeat;
    return Call(first ? "Menu" : "SMenu", {Int(count), Int(kResult), Int(flags), Int(mask_a), Int(-1)});
  }
  // Compares with the whole constant, since a plain nonzero test would accept a partial match if
  // it holds several bits.
  bool Reran(uint32_t status) { return (status & kStatusRunAgainNextFrame) == kStatusRunAgainNextFrame; }
  uint32_t Status(int i, bool first = true) {
    return (first ? FirstScriptMenu : SecondScriptMenu).item_status[i];
  }
};

// Each step is one frame. A result of -9 with a rerun means the menu is still waiting, an item
// number is a choice, -1 a cancel, and -2 the answer of a menu told not to wait.
TEST_F(MenuTest, EdgeCases) {
  struct Step {
    int at;
    ActionMask pressed, released, repeat;
    int32_t result;  // the register afterwards
    bool rerun;
  };
  struct Case {
    const char* name;
    int32_t flags;
    int32_t mask_a;
    void (*prepare)();
    std::vector<Step> steps;
  } cases[] = {
      {"press on 2, release on 3", 0, 45, nullptr, {{2, kOk, 0, 0, -9, true}, {3, 0, kOk, 0, -9, true}}},
      {"press on 2, release on 3 with 0x40", 0x40, 45, nullptr,
       {{2, kOk, 0, 0, -9, true}, {3, 0, kOk, 0, -1, false}}},
      {"0x40 waits for a press in the first menu", 0x40, 45, nullptr, {{3, 0, kOk, 0, -9, true}}},
      {"a choice", 0x02, 45, nullptr, {{1, kOk, 0, 0, -9, true}, {1, 0, kOk, 0, 1, false}}},
      {"disabled item", 0, 45, [] { FirstScriptMenu.item_status[1] |= kDisabled; },
       {{1, kOk, 0, 0, -9, true}, {1, 0, kOk, 0, -9, true}}},
      {"no masks", 0x04, -1, nullptr,
       {{1, kOk, 0, 0, -9, true}, {1, 0, kOk, 0, -9, true}, {1, 0, kCancel, 0, -1, false}}},
      {"mask without opaque pixel", 0, 46, nullptr, {{0, kOk, 0, 0, -9, true}, {0, 0, kOk, 0, -9, true}}},
      {"forced off can still be chosen", 0, 45, [] { FirstScriptMenu.item_status[0] |= kForcedOff; },
       {{0, kOk, 0, 0, -9, true}, {0, 0, kOk, 0, 0, false}}},
      {"cancel without its flag", 0, 45, nullptr, {{0, 0, kCancel, 0, -9, true}}},
      {"0x8000 does not wait", 0x8000, 45, nullptr, {{-1, 0, 0, 0, -2, false}, {0, kOk, 0, 0, -2, false}}},
      {"leaving the rectangle", 0x10 | 0x20, 45, [] { FirstScriptMenu.rect[2] = 400, FirstScriptMenu.rect[3] = 300; },
       {{0, 0, 0, 0, -9, true}, {-1, 0, 0, 0, -1, false}}},
      {"message button under the pointer", 0, 45, [] { RegSetInt(94, 1); },
       {{1, kOk, 0, 0, -9, true}, {1, 0, kOk, 0, -9, true}}},
  };
  for (Case& c : cases) {
    SetUp();
    // Runs after SetUp because it alters the menu that SetUp has just built.
    if (c.prepare) c.prepare();
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& st = c.steps[s];
      const uint32_t status = Frame(st.at, st.pressed, st.released, st.repeat, c.flags, c.mask_a);
      EXPECT_EQ(RegGetInt(kResult), st.result) << c.name << " step " << s;
      EXPECT_EQ(Reran(status), st.rerun) << c.name << " step " << s;
    }
    TearDown();
  }
  // The loop ended with a TearDown, so the fixture is built once more for the one the test
  // framework runs itself.
  SetUp();
}


TEST_F(MenuTest, HoverShowsAndHidesAndTheHigherOverlappingItemWins) {
  // A forced-on item must be shown even with the pointer nowhere near it.
  FirstScriptMenu.item_status[3] |= kForcedOn;
  Frame(-1, 0, 0, 0, 0x01);
  EXPECT_EQ(ObjectTable[43]->Shown, 1);
  EXPECT_TRUE(Status(3) & 0x800);
  EXPECT_EQ(ObjectTable[40]->Shown, 0);
  EXPECT_TRUE(Status(0) & 0x400);
  Frame(0, 0, 0, 0, 0x01);
  EXPECT_EQ(ObjectTable[40]->Shown, 1);
  // Of the three bits looked at, 0x2000 and 0x800 must be set and 0x400 clear. Above, 0x800 went
  // with a shown item and 0x400 with a hidden one, so showing swaps them.
  EXPECT_EQ(Status(0) & 0x2c00, 0x2800u);
  EXPECT_EQ(sounds, (std::vector<SoundEvent>{{31, 0, 0}}));
  Frame(0, 0, 0, 0, 0x01);
  EXPECT_EQ(sounds.size(), 1u);  // already shown
  // Item 2 laid over item 0: both hit, 2 is the hover.
  ObjectTable[42]->PosY = 100;
  // With item 2 moved to y = 100, the pointer at (110, 110) meets the opaque mask pixel of both
  // items.
  Frame(0, kOk, 0, 0, 0);
  Frame(0, 0, kOk, 0, 0x02);
  EXPECT_EQ(RegGetInt(kResult), 2);
  // A choice hides every live item's object; forced on or not.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ObjectTable[40 + i]->Shown, 0) << i;
  EXPECT_EQ(sounds.back(), (SoundEvent{30, 0, 0}));
}

TEST_F(MenuTest, CancelLeavesTheHoveredItemShown) {
  Frame(1, 0, 0, 0, 0x04 | 0x08);
  // Flag 0x04 is what lets the cancel key work; without it the same release leaves the menu
  // waiting.
  Frame(1, 0, kCancel, 0, 0x04 | 0x08);
  EXPECT_EQ(RegGetInt(kResult), -1);
  EXPECT_EQ(ObjectTable[41]->Shown, 1);
  EXPECT_EQ(sounds.back(), (SoundEvent{29, 0, 0}));
}

TEST_F(MenuTest, SteppingSkipsUnusableItemsAndWrapsWithinTheCount) {
  FirstScriptMenu.item_status[1] |= kDisabled;
  struct Case {
    int at;
    ActionMask keys;
    int target;  // -1: no move
  } cases[] = {
      {0, kNext, 2}, {2, kNext, 3}, {3, kNext, 0}, {0, kPrevious, 3}, {2, kPrevious, 0},
      {-1, kPrevious, 3},  // from item 0, back to the last usable one
      {-1, kNext, 0},      // from the last item forward
  };
  for (const Case& c : cases) {
    // Parks the raw pointer at a known place, so that a warp from the case before cannot pass for
    // a new one.
    platform::RawPointerMove(1, 1);
    Frame(c.at, 0, 0, c.keys, 0);
    int32_t x = 0, y = 0;
    WarpedTo(&x, &y);
    EXPECT_EQ(x, 105) << c.at << " " << c.keys;
    // A step warps the pointer 5 pixels inside the target's corner: for item 2 that is (105, 165).
    EXPECT_EQ(y, 105 + 30 * c.target) << c.at << " " << c.keys;
  }
  // Only item 0 usable: nothing moves; a count of 0 steps nothing.
  for (int i = 2; i < 4; ++i) FirstScriptMenu.item_status[i] |= kDisabled;
  for (int count : {4, 0}) {
    platform::RawPointerMove(1, 1);
    Frame(-1, 0, 0, kPrevious, 0, 45, true, count);
    int32_t x = 0, y = 0;
    WarpedTo(&x, &y);
    // Still the parked position, so no warp took place.
    EXPECT_EQ(x, 1) << count;
  }
}

TEST_F(MenuTest, AHiddenMessageWindowFreezesTheFirstMenuOnly) {
  Frame(0, 0, 0, 0, 0);
  ASSERT_EQ(ObjectTable[40]->Shown, 1);
  // Ties object 49 to the first menu by id, before the object exists; from then on it is hidden
  // and shown along with the items.
  Call("MenuCSet", {Int(44 + 5)});
  MakeObject(49, 44, 0, 0, 10, 10)->Shown = 1;
  MessageHideState.HideRequest = 1;
  // The frame that takes up the hide request also swallows the press, and the release in the next
  // frame chooses nothing, so the result stays -9.
  uint32_t status = Frame(0, kOk, 0, 0, 0);
  EXPECT_TRUE(Reran(status));
  EXPECT_EQ(MessageHideState.Hidden, 1);
  EXPECT_EQ(ObjectTable[40]->Shown, 0);
  EXPECT_EQ(ObjectTable[49]->Shown, 0);
  status = Frame(0, 0, kOk, 0, 0);
  EXPECT_TRUE(Reran(status));
  EXPECT_EQ(RegGetInt(kResult), -9);
  EXPECT_EQ(ObjectTable[40]->Shown, 0);
  // The second menu does not look at the message window.
  Frame(0, kOk, 0, 0, 0, 45, false);
  Frame(0, 0, kOk, 0, 0, 45, false);
  EXPECT_EQ(RegGetInt(kResult), 0);
  // One frame is enough to take up the request: the tied object returns and item 0, under the
  // pointer, is shown again.
  MessageHideState.ShowRequest = 1;
  Frame(0, 0, 0, 0, 0);
  EXPECT_EQ(MessageHideState.Hidden, 0);
  EXPECT_EQ(ObjectTable[49]->Shown, 1);
  EXPECT_EQ(ObjectTable[40]->Shown, 1);
}

TEST_F(MenuTest, SecondMenuDifferences) {
  // Forced-visible pointer while it runs; 0x40 cancels with no press.
  Frame(3, 0, 0, 0, 0x40, 45, false);
  EXPECT_EQ(CursorState.forced_visible, 1);
  // The release alone cancels here, while the first menu keeps waiting until it has seen a press.
  Frame(3, 0, kOk, 0, 0x40, 45, false);
  EXPECT_EQ(RegGetInt(kResult), -1);
  EXPECT_EQ(CursorState.forced_visible, 0);
  // Its rectangle stays zero: 0x10 cancels at once; 0x8000 is not its flag.
  RegSetInt(kResult, -9);
  EXPECT_FALSE(Reran(Frame(0, 0, 0, 0, 0x10, 45, false)));
  EXPECT_EQ(RegGetInt(kResult), -1);
  RegSetInt(kResult, -9);
  EXPECT_TRUE(Reran(Frame(-1, 0, 0, 0, 0x8000, 45, false)));
  EXPECT_EQ(RegGetInt(kResult), -9);
}

TEST_F(MenuTest, ItemKeywordsAndTheirBounds) {
  // The last argument picks the operation: 1 adds bits, 2 removes them, 0 replaces the whole word.
  // From 0x80000000, adding 0x10 gives 0x80000010, removing it restores the old value, and
  // replacing with 7 drops the top bit too.
  Call("MenuStsSet", {Int(2), Int(0x10), Int(1)});
  EXPECT_EQ(Status(2), 0x80000010u);
  Call("MenuStsSet", {Int(2), Int(0x10), Int(2)});
  EXPECT_EQ(Status(2), 0x80000000u);
  Call("MenuStsSet", {Int(2), Int(7), Int(0)});
  EXPECT_EQ(Status(2), 7u);
  Call("MenuStsGet", {Int(2), Int(201)});
  EXPECT_EQ(RegGetInt(201), 7);
  // The values just outside the valid items 0 to 31. Setting must do no harm and reading must
  // leave the target register at 99.
  for (int item : {-1, 32}) {
    Call("SetMenu", {Int(item), Int(5), Int(1)});
    Call("MenuStsSet", {Int(item), Int(5), Int(0)});
    RegSetInt(201, 99);
    Call("MenuStsGet", {Int(item), Int(201)});
    EXPECT_EQ(RegGetInt(201), 99);
  }
  // Passes ids 0 to 17 and then 0 and 1 again, but the list stops at 16 entries.
  for (int i = 0; i < 20; ++i) Call("MenuCSet", {Int(i % 18)});
  EXPECT_EQ(FirstScriptMenu.tied_count, 16);
  Call("MenuCReset", {Int(3)});
  EXPECT_EQ(FirstScriptMenu.tied_count, 15);
  // Removal closes the gap: id 4 moves into the slot that held 3.
  EXPECT_EQ(FirstScriptMenu.tied_objects[3], 4);
  // An id of -1 empties the whole list.
  Call("MenuCReset", {Int(-1)});
  EXPECT_EQ(FirstScriptMenu.tied_count, 0);
  // A count above 32 counts as 32.
  Frame(0, 0, 0, 0, 0, 45, true, 40);
  EXPECT_EQ(ObjectTable[40]->Shown, 1);
}

}  // namespace
}  // namespace kv::screenstest
