// Popup dialogs of the dialog table: opening, the per-frame pass, voices
// and sounds, closing, and the close box.
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/input.h"
#include "progress/progress.h"
#include "render/render.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "tests/screens/gui_fixture.h"
#include "text/text.h"

namespace kv::screenstest {
namespace {

constexpr int32_t kOpen = 1 << 30;
constexpr uint32_t kRuns = 1u << 31;
constexpr ActionMask kOk = 1u << 4, kCancel = 1u << 5, kNext = 1u << 1, kPrevious = 1u << 0;

// Group g: a 200 x 100 frame (object 40 + 10 g) at (300, 200) and n
// buttons of 60 x 20 (objects 41 + 10 g + k) laid out by their origins,
// button k at -(20 + 70 k), -60 from the frame's top left.
class PopupTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    MakeSurface(40, 200, 100, 0xff202020u);  // frame
    MakeSurface(41, 60, 20, 0xff0000ffu);    // normal look
    MakeSurface(42, 60, 20, 0xffff0000u);    // hover look
    MakeSurface(43, 60, 20, 0xff000080u);    // normal mask
    MakeSurface(44, 60, 20, 0xff0000ffu);    // hover mask
  }
  // Writes group g into the dialog table, one row a call: row 0 the header, row 1 the frame, rows
  // 2 + 2k and 3 + 2k the normal and hover look of button k. Tests then change single cells
  // through DialogSlot[g][row][cell]. The group stays closed until its open event is served.
  void Define(int32_t g, int32_t n, int32_t flags, bool masks = false) {
    int32_t header[32] = {};
    header[0] = static_cast<int32_t>(kRuns) | flags;
    header[1] = n;
    header[2] = 0;
    header[4] = (g << 8) | 0x50;  // cancel event
    // The choice events sit in the even cells from 6 on, so button 1 of group 2 posts 0x261.
    for (int k = 0; k < 7; ++k) header[6 + 2 * k] = (g << 8) | (0x60 + k);
    ExCmdQueueOp(1, g, 0, header);
    int32_t frame[32] = {40, -1, 40 + 10 * g, 0, 0, 200, 100, 0, 0, 300, 200, 5, 1};
    ExCmdQueueOp(1, g, 1, frame);
    for (int k = 0; k < n && k < 7; ++k) {
      // Cells 7 and 8 are the origin. Button 1 gets -90, so in a frame at x 300 it starts at x
      // 390, since a button opens at the frame's own position.
      int32_t normal[32] = {41, masks ? 43 : -1, 41 + 10 * g + k, 0, 0, 60, 20, -(20 + 70 * k), -60, 0, 0, 6, 1};
      int32_t hover[32] = {42, masks ? 44 : -1, 0, 0, 0, 60, 20, -(20 + 70 * k), -60};
      ExCmdQueueOp(1, g, 2 + 2 * k, normal);
      ExCmdQueueOp(1, g, 3 + 2 * k, hover);
    }
  }
  // Queues an event for ProcessExCmds. The group stands above the low byte, where 1 opens and 0
  // closes: 0x201 opens group 2.
  void Post(int32_t event) { Call("ExCmdCtrl", {Int(-1), Int(19), Int(-1), Int(64), Int(event)}); }
  int32_t Flags(int32_t g) { return DialogSlot[g][0][0]; }
  const ObjectRecord* Obj(int32_t id) { return ObjectTable[id]; }
  int32_t QueueCount(int32_t g) {
    Call("ExCmdCtrl", {Int(300), Int(17), Int(g)});
    return RegGetInt(300);
  }
};

TEST_F(PopupTest, OpenAtThePointerStaysOnTheScreenAndCloseRestoresEverything) {
  Define(1, 2, 0x1000 | 0x2000);
  CursorHideWord = 0x3;
  OverlayOff = 0;
  // From here a 200 x 100 frame would reach (990, 690), so opening has to push it back by 190 and
  // 90.
  PointAt(790, 590);
  KeyStateWords.released = kOk;  // the click that opened it
  Post(0x101);
  ProcessExCmds();
  ASSERT_TRUE(Flags(1) & kOpen);
  const ObjectRecord* frame = Obj(50);
  ASSERT_NE(frame, nullptr);
  // Frame 200 x 100, origin 0: it ends at x 800 and y 600.
  EXPECT_EQ(frame->PosX, 600);
  EXPECT_EQ(frame->PosY, 500);
  EXPECT_EQ(frame->DrawMode, 0x7030301u);
  EXPECT_EQ(frame->ColourKey, 0xff00ff00u);
  EXPECT_EQ(frame->Shown, 1);
  ASSERT_NE(Obj(51), nullptr);
  ASSERT_NE(Obj(52), nullptr);
  EXPECT_EQ(Obj(52)->PosX, 600);
  EXPECT_EQ(Obj(52)->OriginX, -90);
  EXPECT_EQ(Obj(51)->PosZ, 6);
  // The opening click is used up; left in place, it could choose the button the pointer is moved
  // onto.
  EXPECT_EQ(KeyStateWords.released, 0u);
  EXPECT_EQ(CursorState.forced_visible, 1);
  EXPECT_EQ(CursorHideWord, 0x800003u | 0x8000u);
  EXPECT_EQ(OverlayOff, 1);
  // The header keeps the hide word from before the opening, the same 3 that must be back after the
  // close.
  EXPECT_EQ(DialogSlot[1][0][30], 3);
  // Put on the default button's centre: 600 + 30 + 20, 500 + 10 + 60.
  int32_t wx = 0, wy = 0;
  WarpedTo(&wx, &wy);
  EXPECT_EQ(wx, 650);
  EXPECT_EQ(wy, 570);

  Post(0x100);
  ProcessExCmds();
  EXPECT_FALSE(Flags(1) & kOpen);
  EXPECT_EQ(Obj(50), nullptr);
  EXPECT_EQ(Obj(51), nullptr);
  EXPECT_EQ(Obj(52), nullptr);
  EXPECT_EQ(CursorState.forced_visible, 0);
  EXPECT_EQ(CursorHideWord, 3u);
  EXPECT_EQ(OverlayOff, 0);
}

TEST_F(PopupTest, BoundsOfTheButtonCountAndTheDefaultButton) {
  // Nine buttons count as seven; a default button outside them does not
  // warp and the frame opens at its own position.
  Define(2, 7, 0x1000 | 0x2000);
  // Changed in the table after Define: button 8 would be valid among nine, but not among the seven
  // that count.
  DialogSlot[2][0][1] = 9;
  DialogSlot[2][0][2] = 8;
  PointAt(10, 10);
  // A spot unlike the one given to PointAt, so a pointer moved by the opening would show.
  platform::RawPointerMove(5, 5);
  Post(0x201);
  ProcessExCmds();
  EXPECT_EQ(Obj(60)->PosX, 300);
  EXPECT_EQ(Obj(60)->PosY, 200);
  for (int k = 0; k < 7; ++k) EXPECT_NE(Obj(61 + k), nullptr) << k;
  int32_t wx = 0, wy = 0;
  WarpedTo(&wx, &wy);
  EXPECT_EQ(wx, 5);
  EXPECT_EQ(wy, 5);
}

TEST_F(PopupTest, HoverSwapsTheLookAndItsMaskAndOverlapsChooseTheLowerButton) {
  Define(1, 2, 0x400000 | 0x100000, true);
  // Button 1 laid over button 0.
  DialogSlot[1][4][7] = DialogSlot[1][5][7] = -20;
  Post(0x101);
  ProcessExCmds();
  const ObjectRecord* b0 = Obj(51);
  ASSERT_EQ(b0->DrawEffect, 2);
  EXPECT_EQ(EffectParamSlotAt(b0->ParamSlot)->p[0], 43);
  EXPECT_EQ(EffectParamSlotAt(b0->ParamSlot)->p[1], 1);
  // With origin (-20, -60) in a frame at (300, 200), both buttons start at (320, 260) and are 60 x
  // 20.
  PointAt(330, 270);  // over both
  ProcessExCmds();
  EXPECT_EQ(Flags(1) & 0xff, 3);
  EXPECT_EQ(b0->SourceSurface, 42);
  EXPECT_EQ(Obj(52)->SourceSurface, 42);
  EXPECT_EQ(EffectParamSlotAt(b0->ParamSlot)->p[0], 44);
  EXPECT_EQ(sounds, (std::vector<SoundEvent>{{31, 0, 0}}));  // the hover changed
  KeyStateWords.released = kOk;
  ProcessExCmds();
  // Cell 31 takes the posted event. 0x160 is button 0's, although button 1 is hovered as well.
  EXPECT_EQ(DialogSlot[1][0][31], 0x160);
  EXPECT_EQ(sounds.back(), (SoundEvent{30, 0, 0}));
  EXPECT_EQ(QueueCount(1), 1);
  KeyStateWords.released = 0;
  PointAt(0, 0);
  ProcessExCmds();  // the posted event is only removed
  EXPECT_EQ(QueueCount(1), 0);
  EXPECT_EQ(b0->SourceSurface, 41);
  EXPECT_EQ(EffectParamSlotAt(b0->ParamSlot)->p[0], 43);
}

TEST_F(PopupTest, OkOverNoButtonIgnoresCancelAndKeysInThatFrame) {
  Define(1, 2, 0x200000);
  Post(0x101);
  ProcessExCmds();
  PointAt(0, 0);
  platform::RawPointerMove(1, 1);
  // OK ends the input of this frame even when it hits no button, so the cancel and the next key
  // beside it must leave no event, sound or pointer move.
  KeyStateWords.released = kOk | kCancel;
  KeyStateWords.repeat1 = kNext;
  ProcessExCmds();
  EXPECT_EQ(QueueCount(1), 0);
  EXPECT_TRUE(sounds.empty());
  int32_t wx = 0, wy = 0;
  WarpedTo(&wx, &wy);
  EXPECT_EQ(wx, 1);
  KeyStateWords.released = kCancel;
  ProcessExCmds();
  EXPECT_EQ(DialogSlot[1][0][31], 0x150);
  EXPECT_EQ(sounds, (std::vector<SoundEvent>{{29, 0, 0}}));
}

TEST_F(PopupTest, KeysStepThePointerFromButtonToButton) {
  Define(1, 3, 0);
  DialogSlot[1][0][2] = 1;
  Post(0x101);
  ProcessExCmds();
  struct Case {
    int32_t px;  // pointer x (y over the buttons), -1 nowhere
    ActionMask keys;
    // The buttons start at x 320, 390 and 460, so 325 is on button 0 and 465 on button 2. Stepping
    // wraps at both ends: previous from 0 gives 2, next from 2 gives 0. From nowhere the pointer
    // goes to default button 1, even for a key that is neither next nor previous.
    int32_t target;
  } cases[] = {
      {325, kNext, 1}, {325, kPrevious, 2}, {465, kNext, 0}, {-1, kNext, 1}, {-1, kPrevious, 1},
      {-1, 1u << 31, 1},
  };
  for (const Case& c : cases) {
    PointAt(c.px < 0 ? 0 : c.px, c.px < 0 ? 0 : 270);
    KeyStateWords.repeat1 = c.keys;
    ProcessExCmds();
    int32_t wx = 0, wy = 0;
    WarpedTo(&wx, &wy);
    EXPECT_EQ(wx, 300 + 30 + 20 + 70 * c.target) << c.px << " " << c.keys;
    EXPECT_EQ(wy, 200 + 10 + 60);
  }
}

TEST_F(PopupTest, LowerGroupsTakeTheFrameBlockAndHideTheHigherOnes) {
  Define(1, 1, 0);
  Define(2, 1, 0);
  Post(0x101);
  Post(0x201);
  ProcessExCmds();
  PointAt(325, 270);  // over both groups' button 0
  EXPECT_EQ(ProcessExCmds(), 0);
  EXPECT_EQ(Flags(2) & 1, 1);
  // Bit 26 in the lower group keeps the pointer from the higher one but leaves it on the screen.
  DialogSlot[1][0][0] |= 1 << 26;
  ProcessExCmds();
  EXPECT_EQ(Flags(1) & 1, 1);
  EXPECT_EQ(Flags(2) & 1, 0);  // does not react to the pointer
  EXPECT_EQ(Obj(60)->Shown, 1);
  // With bits 25 and 27 added, the pass returns 1 and group 2's objects are hidden as well.
  DialogSlot[1][0][0] |= (1 << 27) | (1 << 25);
  EXPECT_EQ(ProcessExCmds(), 1);
  EXPECT_EQ(Obj(60)->Shown, 0);
  EXPECT_EQ(Obj(61)->Shown, 0);
  EXPECT_EQ(Obj(50)->Shown, 1);
  // The close is served within the next pass, whose result is therefore already 0 again.
  Post(0x100);
  EXPECT_EQ(ProcessExCmds(), 0);
  EXPECT_EQ(Obj(60)->Shown, 1);
  EXPECT_EQ(Obj(61)->Shown, 1);
}

TEST_F(PopupTest, FlagBit24ServesOneEventOfItsGroupAFrame) {
  Define(3, 0, 1 << 24);
  // The first pass takes this event alone. 0x479 has to wait too, though it belongs to group 4,
  // because it stands behind the held 0x378.
  Post(0x377);
  Post(0x378);
  Post(0x479);
  ProcessExCmds();
  EXPECT_EQ(ExCmdQueueCount, 2);
  EXPECT_EQ(ExCmdQueue[0], 0x378u);
  ProcessExCmds();
  ProcessExCmds();
  EXPECT_EQ(ExCmdQueueCount, 0);
}

TEST_F(PopupTest, VoiceRule) {
  struct Case {
    // From 100 up the value splits by hundreds whatever global 27 holds: 305 plays 5 with 3. Below
    // that, a global 27 of 1 turns 5 into 5 with -1 and -5 into 5 with -3, while 0 and 3 are
    // passed on beside the unchanged value. Voice 0 plays nothing.
    int32_t v, global27;
    std::vector<SoundEvent> played;
  } cases[] = {
      {0, 1, {}},
      {5, 1, {{7, 5, -1}}},
      {-5, 1, {{7, 5, -3}}},
      {5, 3, {{7, 5, 3}}},
      {-5, 0, {{7, -5, 0}}},
      {305, 1, {{7, 5, 3}}},
      {305, 4, {{7, 5, 3}}},
      {100, 1, {{7, 0, 1}}},
  };
  for (const Case& c : cases) {
    sounds.clear();
    GlobalValues[27] = c.global27;
    PlayDialogVoice(c.v);
    EXPECT_EQ(sounds, c.played) << c.v << " " << c.global27;
  }
  // The open, choice and cancel voices go through it.
  GlobalValues[27] = 1;
  Define(1, 1, 0);
  // Header cells 3, 5 and 7 are the voices for opening, cancelling and choosing button 0.
  DialogSlot[1][0][3] = 8;
  DialogSlot[1][0][5] = 9;
  DialogSlot[1][0][7] = 10;
  sounds.clear();
  Post(0x101);
  ProcessExCmds();
  PointAt(325, 270);
  KeyStateWords.pressed = kOk;
  // With bit 16 set the group answers to the pressed word, where the tests above use released.
  DialogSlot[1][0][0] |= 1 << 16;
  ProcessExCmds();
  KeyStateWords.pressed = kCancel;
  ProcessExCmds();
  EXPECT_EQ(sounds, (std::vector<SoundEvent>{{7, 8, -1}, {7, 10, -1}, {7, 9, -1}}));
}

TEST_F(PopupTest, CloseBoxOpensTheQuitDialogThenQuitsWithTheExitVoice) {
  Define(1, 2, 0);
  Define(4, 1, 0);
  DialogSlot[15][15][0] = 12;
  // Posts the open event on each use, but puts the quit event 0x1F1 ahead of it when group 1's
  // header word shows the dialog already open.
  auto close_box = [] {
    int32_t word = 0;
    ExCmdQueueOp(2, 1, 0, &word);
    if (word & kOpen) {
      int32_t quit = 0x1F1;
      ExCmdQueueOp(19, -1, -1, &quit);
    }
    int32_t open = 0x101;
    ExCmdQueueOp(19, -1, -1, &open);
  };
  Post(0x401);
  ProcessExCmds();
  close_box();
  ProcessExCmds();
  EXPECT_TRUE(Flags(1) & kOpen);
  EXPECT_EQ(RegGetInt(10), 0);
  close_box();
  ProcessExCmds();
  EXPECT_EQ(RegGetInt(10), 1);
  EXPECT_EQ(ExitVoiceId, 12);
  EXPECT_FALSE(Flags(1) & kOpen);
  EXPECT_FALSE(Flags(4) & kOpen);
  EXPECT_EQ(Obj(50), nullptr);
  EXPECT_EQ(Obj(81), nullptr);
  // The open event queued behind the quit is gone too, so the dialog does not come back.
  EXPECT_EQ(ExCmdQueueCount, 0);
}

}  // namespace
}  // namespace kv::screenstest
