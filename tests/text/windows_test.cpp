// Message windows and pages: MsgOut timing and its show-at-once rules,
// TSet and the block brackets, the record image, the page clear, pauses,
// the click wait, hiding, the window commands and the records.
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "sound/sound.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

constexpr int32_t kSurf = 40, kObj = 7;

class WindowTest : public TextTest {
 protected:
  // switch_word starts from 0xCF for each test, because one test turns a bit off and another
  // rewrites the whole word.
  void SetUp() override {
    TextTest::SetUp();
    KeyStateWords = {};
    MessageKeyMasks.switch_word = 0xCF;
  }
  void TearDown() override {
    KeyStateWords = {};
    RedisplayThread = nullptr;
    EngineStateWord = kEngineStateStart;
    std::memset(StandSlot, 0, sizeof StandSlot);
    TextTest::TearDown();
  }
  // The window of MakeWindow, made the main thread's.
  MessageWindow& Window() {
    MessageWindow& w = MakeWindow(kObj, kSurf, 400, 200);
    CurrentThread->MessageWindow = 0;
    return w;
  }
  // One frame of a statement: run again at once while it asks to.
  uint32_t Frame(const char* name, std::initializer_list<CodeCell> ops) {
    // The cap of 10000 keeps a statement that goes on asking from hanging the test; the run-again
    // status is then returned for the caller to check.
    uint32_t st;
    int guard = 0;
    do st = Call(name, ops);
    while (st == kStatusRunAgainNow && ++guard < 10000);
    return st;
  }
};

TEST_F(WindowTest, MsgOutTiming) {
  // A frame first pays for the characters it can, then adds 16 to the counter. With wait 40 it
  // goes 16, 32, 48; then one character costs 40, leaving 8, and 8 + 16 = 24. With wait 5 a
  // counter of 16 pays for three and leaves 1, so it climbs through 17, 18 and 19 to 20, which
  // pays for four and comes back to 16.
  struct Case {
    int32_t wait;
    std::vector<int> drawn;         // characters drawn per frame
    std::vector<int32_t> counters;  // the object's wait counter after each frame
    std::vector<uint32_t> status;
  } cases[] = {
      {40, {0, 0, 0, 1, 0, 1}, {16, 32, 48, 24, 40, 16}, {0x201, 0x201, 0x201, 0x201, 0x201, 0x201}},
      {16, {0, 1, 1, 1}, {16, 16, 16, 16}, {0x201, 0x201, 0x201, 0x201}},
      {5, {0, 3, 3, 3, 3, 4}, {16, 17, 18, 19, 20, 16}, {0x201, 0x201, 0x201, 0x201, 0x201, 0x201}},
      {0, {20}, {0}, {0}},
  };
  // Twenty letters outlast the 16 that wait 5 draws in its six frames, so the timed runs are still
  // going when their cases end.
  const char* text = "ABCDEFGHIJKLMNOPQRST";
  for (const Case& c : cases) {
    MessageWindow& w = Window();
    w.CharWait = c.wait;
    raster_.calls.clear();
    for (size_t f = 0; f < c.drawn.size(); ++f) {
      size_t before = raster_.calls.size();
      uint32_t st = Frame("MsgOut", {Str(text)});
      EXPECT_EQ(st, c.status[f]) << c.wait << " frame " << f;
      EXPECT_EQ(static_cast<int>(raster_.calls.size() - before), c.drawn[f]) << c.wait << " frame " << f;
      EXPECT_EQ(ObjectTable[kObj]->WaitCounter, c.counters[f]) << c.wait << " frame " << f;
    }
    EXPECT_EQ(CurrentThread->PendingTextRun != 0, c.wait != 0);
    // Dropping the handle makes the next case start a new run of the same text instead of going on
    // with this one.
    CurrentThread->PendingTextRun = 0;
  }
}

TEST_F(WindowTest, ShowAtOnceConditionsAndStandSlots) {
  // Word 27 holds a slot's state. Slot 2 is active and must gain kSlotStepDone when the text
  // appears at once.
  StandSlot[2][27] = static_cast<int32_t>(kSlotActive);
  StandSlot[2][1] = 5;
  StandSlot[2][2] = -1;
  StandSlot[3][27] = 0;  // a free slot is not marked
  for (int cond = 0; cond < 5; ++cond) {
    MessageWindow& w = Window();
    w.CharWait = 40;
    // Each case sets one condition; apart from case 0 the wait stays 40, which would otherwise
    // draw nothing in the first frame. Four letters and status 0 from one frame show that the
    // condition was enough.
    switch (cond) {
      case 0: w.CharWait = 0; break;
      case 1: KeyStateWords.repeat2 = 0x10; break;  // a show-all key
      case 2: w.Instant = 1; break;
      case 3: EngineStateWord |= kStateSkipFast; break;
      case 4:
        EngineStateWord |= kStateRedisplay;
        RedisplayThread = CurrentThread;
        break;
    }
    raster_.calls.clear();
    // The round before left kSlotStepDone set, so the slot goes back to plain active.
    StandSlot[2][27] = static_cast<int32_t>(kSlotActive);
    EXPECT_EQ(Frame("MsgOut", {Str("ABCD")}), 0u) << cond;
    EXPECT_EQ(raster_.calls.size(), 4u) << cond;
    EXPECT_EQ(CurrentThread->PendingTextRun, 0u);
    EXPECT_EQ(static_cast<uint32_t>(StandSlot[2][27]), kSlotActive | kSlotStepDone) << cond;
    EXPECT_EQ(StandSlot[3][27], 0);
    KeyStateWords = {};
    EngineStateWord = kEngineStateStart;
    RedisplayThread = nullptr;
  }
  // Character by character never marks the slots; the switch bit turns
  // the show-all keys off.
  MessageWindow& w = Window();
  w.CharWait = 16;
  // 0xCE is the starting 0xCF without bit 0. The key is the one that showed all the text in case
  // 1, so an unmarked slot means it no longer counts.
  MessageKeyMasks.switch_word = 0xCE;
  KeyStateWords.repeat2 = 0x10;
  StandSlot[2][27] = static_cast<int32_t>(kSlotActive);
  for (int f = 0; f < 6; ++f) Frame("MsgOut", {Str("AB")});
  EXPECT_EQ(static_cast<uint32_t>(StandSlot[2][27]), kSlotActive);
  EXPECT_EQ(CurrentThread->PendingTextRun, 0u);
}

TEST_F(WindowTest, MsgOutOperandKinds) {
  // A number operand names the register where the string begins. 300 is given directly, through
  // register 20 and through local 5, and all three must draw XY.
  RegSetString(300, "XY");
  RegSetInt(20, 300);
  LocalSetInt(kMainThreadId, 5, 300);
  struct Case {
    CodeCell cell;
    std::vector<uint16_t> units;
  } cases[] = {
      {Str("AB"), {'A', 'B'}},
      {Int(300), {'X', 'Y'}},
      {{0, 0, kOpIntReg, 20}, {'X', 'Y'}},
      {{0, 0, kOpIntLocal, 5}, {'X', 'Y'}},
      {Int(6000), {}},  // outside the register file: an empty run
  };
  for (const Case& c : cases) {
    MessageWindow& w = Window();
    w.CharWait = 0;
    raster_.calls.clear();
    EXPECT_EQ(Frame("MsgOut", {c.cell}), 0u);
    std::vector<uint16_t> got;
    for (const DrawCall& d : raster_.calls) got.push_back(d.unit);
    EXPECT_EQ(got, c.units);
  }
  // An empty run ends at once, even with a wait.
  Window().CharWait = 40;
  EXPECT_EQ(Frame("MsgOut", {Str("")}), 0u);
  EXPECT_EQ(CurrentThread->PendingTextRun, 0u);
  // An unknown kind ends the statement without a run.
  raster_.calls.clear();
  EXPECT_EQ(Frame("MsgOut", {{0, 0, 0x8020, 0}}), 0u);
  EXPECT_EQ(CurrentThread->PendingTextRun, 0u);
  // A stale handle is a new run.
  CurrentThread->PendingTextRun = 12345;
  // 12345 belongs to no live run, so MsgOut may not go on from it; both letters drawn below show
  // that it began afresh.
  EXPECT_FALSE(PendingTextLive(kMainThreadId, 12345));
  Window().CharWait = 0;
  Frame("MsgOut", {Str("AB")});
  EXPECT_EQ(raster_.calls.size(), 2u);
}

TEST_F(WindowTest, TSetAndTheBlockBrackets) {
  // Negative styles count from the page's entry: with 6, style -1 gives 6 and -4 gives 9. The
  // other styles here name the entry directly. DefFontEntry keeps the style as given, while
  // TextFontEntry holds the entry found.
  PageFontEntry = 6;
  struct Case {
    int32_t style, entry, width, height;
  } cases[] = {{-1, 6, 5, 10}, {-4, 9, 6, 12}, {9, 9, 6, 12}, {19, 19, 12, 24}};
  for (const Case& c : cases) {
    // Empty records make id 12 land in record 0 in each round. They also show that TSet itself
    // writes the -1 in BackColour, since the clear left 0 there.
    std::memset(MessageWindows, 0, sizeof MessageWindows);
    Call("TSet", {Int(12), Int(c.style), Int(1), Int(2), Int(30), Int(8), Int(0), Int(1)});
    MessageWindow& w = MessageWindows[0];
    EXPECT_EQ(w.WindowId, 12);
    EXPECT_EQ(w.DefFontEntry, c.style);
    EXPECT_EQ(w.TextFontEntry, c.entry) << c.style;
    EXPECT_EQ(w.CharWidth, c.width);
    EXPECT_EQ(w.PitchX, c.width);
    EXPECT_EQ(w.CharHeight, c.height);
    EXPECT_EQ(w.PitchY, c.height);
    EXPECT_EQ(w.Colour, 8);
    EXPECT_EQ(w.BackColour, -1);
    EXPECT_EQ(w.WindowFlags, 1);
    EXPECT_EQ(w.ChoiceLineHeight, 30);
  }
  // A second TSet of the id redefines it in place; a new id takes the next.
  Call("TSet", {Int(12), Int(3), Int(0), Int(0), Int(0), Int(4), Int(0), Int(0)});
  Call("TSet", {Int(13), Int(3), Int(0), Int(0), Int(0), Int(4), Int(0), Int(0)});
  EXPECT_EQ(MessageWindows[0].Colour, 4);
  EXPECT_EQ(MessageWindows[1].WindowId, 13);
  MessageSettings.TextSpeed[0] = 33;
  // The opening bracket takes the window's wait from TextSpeed[0] and clears Instant, which is set
  // to 1 here to make that visible.
  MessageWindows[1].Instant = 1;
  Call("{", {Int(13)});
  EXPECT_EQ(CurrentThread->MessageWindow, 1);
  EXPECT_EQ(MessageTextState.Current, &MessageWindows[1]);
  EXPECT_EQ(MessageWindows[1].CharWait, 33);
  EXPECT_EQ(MessageWindows[1].Instant, 0);
  Call("{", {Int(99)});  // unknown: record 0
  EXPECT_EQ(CurrentThread->MessageWindow, 0);
  Call("}", {});
  EXPECT_EQ(MessageTextState.Current, nullptr);
}

TEST_F(WindowTest, RecordImageRoundTrip) {
  // Each word gets window x 1000 + word index, a value found nowhere else in the table, so a word
  // stored in the wrong place gives itself away.
  for (int i = 0; i < kMessageWindowCount; ++i)
    for (int k = 0; k < kMessageWindowWords; ++k)
      reinterpret_cast<int32_t*>(&MessageWindows[i])[k] = i * 1000 + k;
  std::vector<uint8_t> image = MessageWindowsImage();
  ASSERT_EQ(image.size(), 19072u);
  // Puts a word together byte by byte, lowest first, so the image's own layout is checked. A
  // window takes 149 words, 596 bytes, and 32 windows make 19072.
  auto word = [&](int window, int k) {
    size_t at = static_cast<size_t>(window) * 596 + static_cast<size_t>(k) * 4;
    return static_cast<int32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
  };
  struct Field {
    int word;
    int32_t MessageWindow::*field;
  } fields[] = {{0, &MessageWindow::WindowId},   {29, &MessageWindow::CharWait},
                {31, &MessageWindow::TextFontEntry}, {45, &MessageWindow::RubyFontEntry},
                {59, &MessageWindow::OriginX},   {66, &MessageWindow::PenY},
                {140, &MessageWindow::Instant},  {148, &MessageWindow::WaitPosY}};
  for (const Field& f : fields) EXPECT_EQ(word(3, f.word), MessageWindows[3].*f.field) << f.word;
  for (int r : {28, 43, 57, 67, 69}) EXPECT_EQ(word(3, r), 0) << r;  // reserved words
  // From word 70 on, the two face slots alternate: word k of slot s lies at 70 + 2k + s.
  EXPECT_EQ(word(3, 70 + 2 * kCaptionBoxX + 1), FaceSlotWord(MessageWindows[3], 1, kCaptionBoxX));
  MessageWindow before = MessageWindows[5];
  std::memset(MessageWindows, 0, sizeof MessageWindows);
  // An image four bytes short must be refused before anything is written: the records were just
  // zeroed, and WindowId 0 shows that this one still is.
  EXPECT_FALSE(LoadMessageWindowsImage(image.data(), image.size() - 4));
  EXPECT_EQ(MessageWindows[5].WindowId, 0);
  EXPECT_TRUE(LoadMessageWindowsImage(image.data(), image.size()));
  EXPECT_EQ(MessageWindows[5].PenX, before.PenX);
  EXPECT_EQ(MessageWindows[5].Reserved28, 0);
  EXPECT_EQ(TiedObjectsImage().size(), 256u);
  EXPECT_EQ(HideWordsImage().size(), 20u);
  EXPECT_EQ(NameCaptionLayoutsImage().size(), 48u);
  EXPECT_FALSE(LoadHideWordsImage(HideWordsImage().data(), 16));
}

// ---- the page clear ------------------------------------------------------------

TEST_F(WindowTest, PageClearFillsAroundTheCaptionBox) {
  // A pixel still showing paint was left alone; key means it was filled. The source size of 400 x
  // 200 stands for an area of 200 x 100, so (250, 10) is outside it though still on the surface.
  // The box covers x 50 to 149 and y 20 to 49. Under the guard even (250, 150) is filled.
  const uint32_t paint = 0x11223344u, key = 0xff00ff00u;
  struct Case {
    int32_t box[4];
    bool guard, whole;
    int x, y;
    bool cleared;
  } cases[] = {
      {{50, 20, 100, 30}, false, false, 10, 10, true},    // above the box
      {{50, 20, 100, 30}, false, false, 60, 30, false},   // inside it
      {{50, 20, 100, 30}, false, false, 160, 30, true},   // right of it
      {{50, 20, 100, 30}, false, false, 60, 60, true},    // below it
      {{50, 20, 100, 30}, false, false, 250, 10, false},  // outside the object's area
      {{-1, -1, -1, -1}, false, false, 60, 30, true},     // the default box keeps nothing
      {{50, 20, 100, 30}, true, false, 60, 30, true},     // under the guard: everything
      {{50, 20, 100, 30}, true, false, 250, 150, true},
      {{50, 20, 100, 30}, false, true, 60, 30, true},     // \ea
  };
  for (const Case& c : cases) {
    MessageWindow& w = Window();
    ObjectRecord* o = ObjectTable[kObj];
    o->SourceWidth = 400;  // kept at twice the logical size
    o->SourceHeight = 200;
    DXGLfillRect(kSurf, nullptr, paint);
    for (int k = 0; k < 4; ++k) FaceSlotWord(w, 0, kCaptionBoxX + k) = c.box[k];
    if (c.guard) {
      EngineStateWord |= kStateRedisplay;
      RedisplayThread = CurrentThread;
    }
    Call(c.whole ? "\\ea" : "\\e", {});
    EXPECT_EQ(Pixel(kSurf, c.x, c.y), c.cleared ? key : paint) << c.x << "," << c.y;
    EXPECT_EQ(o->Dirty, 1);
    EngineStateWord = kEngineStateStart;
    RedisplayThread = nullptr;
  }
}

TEST_F(WindowTest, PageClearPenStyleAndCaption) {
  MessageWindow& w = Window();
  ObjectTable[kObj]->DrawEffect = 18;  // scale 2
  // The page start is given in unscaled units. The clear doubles it for the pen, to (20, 40),
  // while the text extents keep 10 and 20.
  Call("\\xp", {Int(10), Int(20)});
  w.DefColour = 7;
  w.DefFontEntry = -1;
  DefaultFontEntry = 3;
  w.WaitIconShown = 1;
  Call("\\e", {});
  EXPECT_EQ(w.PenX, 20);
  EXPECT_EQ(w.PenY, 40);
  EXPECT_EQ(w.IndentX, 20);
  EXPECT_EQ(w.Colour, 7);
  EXPECT_EQ(w.TextFontEntry, 3);
  EXPECT_EQ(PageFontEntry, 3);
  EXPECT_EQ(w.PitchX, 4);  // row 3: 8 x 4
  EXPECT_EQ(w.WaitIconShown, 0);
  EXPECT_EQ(PageTextExtent.Box[0][0], 10);
  EXPECT_EQ(LogTextExtent.Box[1][3], 20);
  // The backlog offsets are zeroed by the key reset, so they never move it.
  MessageTextState.BacklogOffsetX = 5;
  Call("\\e", {});
  EXPECT_EQ(w.PenX, 20);

  // A speaker with a name: the caption is drawn and the text shifted.
  std::strcpy(VoiceChrRecords[4].names[0], "Kei");
  FaceCharacter = 4;
  CaptionFlags = 0x21;
  PageKindFlags[0] = 0x10000;
  raster_.calls.clear();
  Call("\\e", {});
  // Three draws are the three letters of the name. The caption shifts the text by 28 and 40 before
  // scaling: (10 + 28) x 2 = 76 and (20 + 40) x 2 = 120.
  EXPECT_EQ(raster_.calls.size(), 3u);
  EXPECT_EQ(w.PenX, (10 + 28) * 2);
  EXPECT_EQ(w.PenY, (20 + 40) * 2);
  EXPECT_EQ(CaptionFlags & 0x40, 0x40u);
  // An empty name shifts x only; a speaker outside 0-127 draws nothing.
  for (int32_t speaker : {5, 200}) {
    FaceCharacter = speaker;
    // The flags are set anew in each round because placing a caption leaves 0x40 in them. The
    // plain \e after the loop does not do this, so its pen starts at 20 again.
    CaptionFlags = 0x21;
    raster_.calls.clear();
    Call("\\e", {});
    EXPECT_TRUE(raster_.calls.empty());
    EXPECT_EQ(w.PenX, (10 + 28) * 2);
    EXPECT_EQ(w.PenY, 40);
  }
  // \n, \x and \v (the caption is placed once a page).
  Call("\\e", {});
  EXPECT_EQ(w.PenX, 20);
  w.PitchY = 12;
  w.PitchX = 24;
  Call("\\x", {});
  EXPECT_EQ(w.PenX, 20 + 24);
  EXPECT_EQ(w.IndentColumn, 1);
  w.PenX = 5000;  // a long line: nothing wraps
  Call("\\n", {});
  // \n returns to the indent that \x set, 44 and column 1, and goes down by PitchY times the
  // scale, 12 x 2 = 24.
  EXPECT_EQ(w.PenX, 44);
  EXPECT_EQ(w.Column, 1);
  EXPECT_EQ(w.PenY, 40 + 24);
  EXPECT_EQ(w.Line, 1);
  Call("\\v", {Int(0), Int(0)});
  EXPECT_EQ(w.PenX, 20);
  EXPECT_EQ(w.PenY, 40);
  FaceSlotWord(w, 0, kFaceTextOriginX) = 4;
  Call("\\va", {Int(0), Int(0)});
  EXPECT_EQ(w.PenX, 12);
  std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
}

// ---- pauses and the click wait -------------------------------------------------------

// The number of frames a statement holds the thread (runs that ask for
// the next frame), with `down` held.
int HeldFrames(WindowTest* t, const char* name, int32_t frames, ActionMask down = 0) {
  (void)t;
  // Call is protected in the fixture, so this free function fills the operand stack itself. A
  // statement that does not let go is stopped at 100 frames, and a status other than the
  // next-frame one ends the count.
  int held = 0;
  for (int f = 0; f < 100; ++f) {
    KeyStateWords.down = down;
    int index = FindKeyword(name);
    OperandStack.count = 0;
    OperandStack.cells[0] = {0, 0, kOpInt, static_cast<uint32_t>(frames)};
    HandlerStatus = 0;
    KeywordTable[index].exec(OperandCursor{0, 1, 0, 0});
    if (HandlerStatus != kStatusRunAgainNextFrame) break;
    ++held;
  }
  return held;
}

TEST_F(WindowTest, Pauses) {
  MessageWindow& w = Window();
  w.CharWait = 40;
  EXPECT_EQ(HeldFrames(this, "\\t", 3), 3);
  EXPECT_EQ(HeldFrames(this, "\\t", 0), 0);
  // The held key ends \tk after one frame out of 30; with no key it runs its full three. With wait
  // 0 \t does not pause at all, which is why the wait is 40 here.
  EXPECT_EQ(HeldFrames(this, "\\tk", 30, 0x20), 1);
  EXPECT_EQ(HeldFrames(this, "\\tk", 3, 0), 3);
  EXPECT_EQ(w.PageWaitState, 1);
  w.CharWait = 0;
  EXPECT_EQ(HeldFrames(this, "\\t", 3), 0);
  EXPECT_EQ(CurrentThread->WaitCounter, 0);
}

TEST_F(WindowTest, ClickWaitPulsesAndIcon) {
  MessageWindow& w = Window();
  // A wait begun on a pulse needs a release and a new pulse.
  const ActionMask pulses[] = {0x10, 0x10, 0, 0x10};
  // Frame 0 has the pulse the wait began on, frame 1 repeats it, frame 2 is the release, and frame
  // 3 brings the new pulse that ends the wait and takes the icon away.
  const uint32_t want[] = {0x201, 0x201, 0x201, 0};
  for (int f = 0; f < 4; ++f) {
    KeyStateWords.repeat2 = pulses[f];
    EXPECT_EQ(Call("\\p", {}), want[f]) << f;
    EXPECT_EQ(w.WaitIconShown, f < 3 ? 1 : 0);
  }
  // The guard ends it at once; so does instant skip, without the icon.
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = CurrentThread;
  EXPECT_EQ(Call("\\p", {}), 0u);
  RedisplayThread = nullptr;
  EngineStateWord = kEngineStateStart | kStateSkipFast;
  EXPECT_EQ(Call("\\p", {}), 0u);
  EXPECT_EQ(w.WaitIconShown, 0);
  EngineStateWord = kEngineStateStart;
  // Byte 2 of the cursor-hide word holds it against every key.
  CursorHideWord = 0x10000;
  // The second and third pulses each follow a release and would end an ordinary wait.
  for (ActionMask k : {0x10u, 0u, 0x10u, 0u, 0x10u}) {
    KeyStateWords.repeat2 = k;
    EXPECT_EQ(Call("\\p", {}), 0x201u);
  }
  CursorHideWord = 0;
  // The wait above was still being held, so its state is cleared by hand before the icon cases.
  w.PageWaitState = 0;
  w.WaitIconShown = 0;

  // Where the icon stands.
  ObjectRecord* o = ObjectTable[kObj];
  o->PosX = 100;
  o->PosY = 300;
  w.PenX = 40;
  w.PenY = 60;
  w.WaitPosX = 7;
  w.WaitPosY = 9;
  CurrentPageId = 5;
  PageMapFlags[5] = 0x300;
  // Mode 0 takes WaitPos as it is. 0x0707 adds the pen to the object's position: 100 + 40 and 300
  // + 60. 0x0606 adds WaitPos to that as well: 140 + 7 and 360 + 9.
  struct Case {
    int32_t mode, x, y;
  } cases[] = {{0, 7, 9}, {0x0707, 140, 360}, {0x0606, 147, 369}};
  for (const Case& c : cases) {
    KeyStateWords.repeat2 = 0;
    w.WaitPosMode = c.mode;
    w.WaitIconShown = w.PageWaitState = 0;
    Call("\\p", {});
    EXPECT_EQ(w.WaitIconX, c.x) << c.mode;
    EXPECT_EQ(w.WaitIconY, c.y) << c.mode;
    EXPECT_EQ(w.WaitIconKind, 3);
    int32_t kind, x, y;
    ASSERT_EQ(FindWaitIcon(&kind, &x, &y), 1);
    EXPECT_EQ(x, c.x);
  }
  ResetProgressServices();
}

// ---- hiding ---------------------------------------------------------------------------

TEST_F(WindowTest, HideAndShowTiedObjects) {
  for (int id : {20, 21, 22}) {
    AllocObject(id)->Shown = 1;
  }
  ObjectTable[22]->Shown = 0;  // mode -1 takes back its own state
  // The second operand says what a tied object becomes when messages show again: 0 hidden, 1
  // shown. Without it the mode is -1 and the object gets back its state from before the hide, so
  // the first show below gives 0, 1, 0.
  Call("MsgCSet", {Int(20), Int(0)});
  Call("MsgCSet", {Int(21), Int(1)});
  Call("MsgCSet", {Int(22)});
  Call("MsgCSet", {Int(22), Int(1)});  // tied already
  EXPECT_EQ(MessageHideState.TiedCount, 3);
  auto shown = [] { return std::vector<int>{ObjectTable[20]->Shown, ObjectTable[21]->Shown, ObjectTable[22]->Shown}; };

  // MsgHideSet records a request; the objects change when MsgHideUpd applies it.
  Call("MsgHideSet", {Int(1)});
  Call("MsgHideUpd", {});
  EXPECT_EQ(MessageHideState.Hidden, 1);
  EXPECT_EQ(shown(), (std::vector<int>{0, 0, 0}));
  Call("MsgHideSet", {Int(1)});  // a hide while hidden stays pending
  Call("MsgHideUpd", {});
  EXPECT_EQ(MessageHideState.HideRequest, 1);
  Call("MsgHideSet", {Int(0)});
  Call("MsgHideUpd", {});
  EXPECT_EQ(MessageHideState.Hidden, 0);
  EXPECT_EQ(shown(), (std::vector<int>{0, 1, 0}));
  Call("MsgHideUpd", {});  // the pending hide now applies
  EXPECT_EQ(MessageHideState.Hidden, 1);
  ObjectTable[22]->ShowDepth = 0;
  ObjectTable[22]->Shown = 1;
  Call("MsgHideSet", {Int(0)});
  Call("MsgHideUpd", {});

  // 0x81 hides without keeping: a mode -1 object stays hidden after.
  ObjectTable[22]->Shown = 1;
  ObjectTable[22]->ShowDepth = 0;
  Call("MsgHideSet", {Int(0x81)});
  Call("MsgHideUpd", {});
  // Hidden is 2 after a hide that kept no states, against 1 after an ordinary one, so the next
  // show has nothing to give back to object 22.
  EXPECT_EQ(MessageHideState.Hidden, 2);
  Call("MsgHideSet", {Int(0)});
  Call("MsgHideUpd", {});
  EXPECT_EQ(ObjectTable[22]->Shown, 0);
  // Request 2 shows without taking states back.
  ObjectTable[22]->Shown = 1;
  Call("MsgHideSet", {Int(1)});
  Call("MsgHideUpd", {});
  Call("MsgHideSet", {Int(0x80)});
  Call("MsgHideUpd", {});
  // Object 22 was shown before this hide, yet the request does not bring that back: it stays
  // hidden with its depth still at 1.
  EXPECT_EQ(ObjectTable[22]->Shown, 0);
  EXPECT_EQ(ObjectTable[22]->ShowDepth, 1);

  Call("MsgCReset", {Int(21)});
  EXPECT_EQ(MessageHideState.TiedCount, 2);
  // The list stays packed: taking out 21 moves 22 down into its place.
  EXPECT_EQ(MessageHideState.TiedObjects[1].id, 22);
  Call("MsgHideGet", {Int(40)});
  CursorHideWord = 0x123;
  Call("CurHideGet", {Int(41)});
  EXPECT_EQ(RegGetInt(41), 0x123);
  Call("MsgHideReset", {});
  EXPECT_EQ(MessageHideState.TiedCount, 0);
  EXPECT_EQ(CursorHideWord, 0u);
}

// ---- window commands and records --------------------------------------------------------

TEST_F(WindowTest, KeyMasksAndSmoothing) {
  // Op 1 turns bits on, op 2 turns them off, and 0 or 7 stores the value as it is. The cases build
  // on each other: 0xCF loses 3 and becomes 0xCC, gets it back, then grows to 0xFF with 0x30. Op 3
  // below reads the word into the register its first operand names.
  struct Case {
    int32_t value, op;
    uint32_t want;
  } cases[] = {{3, 1, 0xCF}, {3, 2, 0xCC}, {3, 1, 0xCF}, {0x30, 1, 0xFF}, {0xCF, 0, 0xCF}, {0x5, 7, 0x5}};
  for (const Case& c : cases) {
    Call("MsgKeySts", {Int(c.value), Int(c.op)});
    EXPECT_EQ(MessageKeyMasks.switch_word, c.want) << c.value << "," << c.op;
  }
  Call("MsgKeySts", {Int(50), Int(3)});
  EXPECT_EQ(RegGetInt(50), 5);
  Call("MsgKeySet", {Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9)});
  EXPECT_EQ(MessageKeyMasks.show_all, 1u);
  EXPECT_EQ(MessageKeyMasks.skip_toggle_a, 4u);
  EXPECT_EQ(MessageKeyMasks.auto_stop, 9u);
  EXPECT_EQ(MessageKeyMasks.option_a, 0x110000u);  // the skip settings stay

  // 0x80 keeps the present SmoothOff and 0x81 brings it back, so the 0 written in between must
  // give way to 1.
  SmoothOff = 1;
  Call("MsgSmooth", {Int(0x80)});
  SmoothOff = 0;
  Call("MsgSmooth", {Int(0x81)});
  EXPECT_EQ(SmoothOff, 1);
  Call("MsgSmooth", {Int(0)});
  // Register 9 and global value 32 get the operand itself, while DefaultSmoothOff gets its
  // opposite. SmoothOff takes the default at the page clear below.
  EXPECT_EQ(RegGetInt(9), 0);
  EXPECT_EQ(GetGlobalValue(32), 0);
  EXPECT_EQ(DefaultSmoothOff, 1);
  Call("MsgSmooth", {Int(1)});
  EXPECT_EQ(RegGetInt(9), 1);
  EXPECT_EQ(GetGlobalValue(32), 1);
  EXPECT_EQ(DefaultSmoothOff, 0);
  Window();
  Call("\\e", {});
  EXPECT_EQ(SmoothOff, 0);

  // Register r holds r, so a setting shows which register it came from: 15 is the first in the
  // list, 20 the sixth. The -1 in the last place names no register.
  for (int r = 15; r <= 22; ++r) RegSetInt(r, r);
  int32_t regs[8] = {15, 16, 17, 18, 19, 20, 21, -1};
  MessageSettingsIO(1, regs);
  EXPECT_EQ(MessageSettings.TextSpeed[0], 15);
  EXPECT_EQ(MessageSettings.AutoWait[1], 20);
  EXPECT_EQ(VoiceWaitBits, 3u);
  EXPECT_TRUE(EngineStateWord & kStateStopUnreadA);
  EXPECT_FALSE(EngineStateWord & kStateStopAtChoice);
  VoiceWaitBits = 0;
}

TEST_F(WindowTest, ExtentFaceAndVoiceRecords) {
  PageTextExtent = {{{1, 2, 3, 4}, {5, 6, 7, 8}}};
  SavedTextExtents[3] = {{{9, 10, 11, 12}, {0, 0, 0, 0}}};
  // Op 99 reads a box into the registers listed, and the first operand selects the box: 0x10000 is
  // box 1 of the page, 0x100003 is entry 3 of the saved extents. A register of -1 is passed over.
  Call("MsgRect", {Int(0), Int(99), Int(10), Int(11), Int(12), Int(13)});
  EXPECT_EQ(RegGetInt(10), 1);
  EXPECT_EQ(RegGetInt(13), 4);
  Call("MsgRect", {Int(0x10000), Int(99), Int(10), Int(11), Int(-1), Int(13)});
  EXPECT_EQ(RegGetInt(10), 5);
  EXPECT_EQ(RegGetInt(12), 3);  // left alone
  Call("MsgRect", {Int(0x100003), Int(99), Int(10)});
  EXPECT_EQ(RegGetInt(10), 9);
  // Op 16 adds, from 1 + 4 = 5 to 4 + 4 = 8. Op 19 divides: 6 / 2 = 3, while a divisor of 0 leaves
  // the 5 as it was.
  Call("MsgRect", {Int(0), Int(16), Int(4), Int(4), Int(4), Int(4)});
  EXPECT_EQ(PageTextExtent.Box[0][0], 5);
  EXPECT_EQ(PageTextExtent.Box[0][3], 8);
  Call("MsgRect", {Int(0), Int(19), Int(0), Int(2), Int(2), Int(2)});  // a divisor of 0
  EXPECT_EQ(PageTextExtent.Box[0][0], 5);
  EXPECT_EQ(PageTextExtent.Box[0][1], 3);
  Call("MsgRect", {Int(0x20000), Int(0), Int(1), Int(1), Int(1), Int(1)});  // box 2: ignored
  Call("MsgRect", {Int(0x100080), Int(0), Int(1), Int(1), Int(1), Int(1)});  // entry 128
  EXPECT_EQ(PageTextExtent.Box[0][1], 3);

  Call("MsgFace", {Int(0), Int(0), Int(3), Int(0)});
  EXPECT_EQ(CurrentSpeaker(), 3);
  Call("MsgFace", {Int(0), Int(99), Int(20), Int(21)});
  EXPECT_EQ(RegGetInt(20), 3);
  EXPECT_EQ(RegGetInt(21), 0);

  Call("MsgVoice", {Int(0), Int(99), Int(10), Int(11), Int(12), Int(13)});
  EXPECT_EQ(RegGetInt(10), -1);  // no voice on the page
  LastVoiceRecord = {1, 2, 3, 4};
  VoiceOnPage = 1;
  // 0x800000 stores the voice record with the page's voice mark, and 0x900000 brings both back
  // before the read. Both are changed in between, so 1, 4 and a set mark must come from the stored
  // copy.
  Call("MsgVoice", {Int(0x800000), Int(99)});
  LastVoiceRecord = {5, 6, 7, 8};
  VoiceOnPage = 0;
  Call("MsgVoice", {Int(0x900000), Int(99), Int(10), Int(11), Int(12), Int(13)});
  EXPECT_EQ(VoiceOnPage, 1);
  EXPECT_EQ(RegGetInt(10), 1);
  EXPECT_EQ(RegGetInt(13), 4);
  Call("MsgVoice", {Int(0x100002), Int(0), Int(7), Int(7), Int(7), Int(7)});
  EXPECT_EQ(SavedVoiceRecords[2].number, 7);
}

}  // namespace
}  // namespace kv::texttest
