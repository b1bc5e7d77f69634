// IME control and the text entry line: forced masks and modes, the clause
// split and the limit, committed text, caret moves and edits, the ending
// actions, drawing and IMMCtrl's operands.
#include <cstring>
#include <string>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/text_input.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

using platform::TextInputEvent;

const std::string kA = "\x82\xA0", kI = "\x82\xA2", kU = "\x82\xA4";
const std::string kKaToKo = "\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ImeTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    platform::ResetTextInput();
    AttachIme(&token_);
  }
  void TearDown() override {
    DetachIme();
    platform::ResetTextInput();
    TextTest::TearDown();
  }
  // Box 0 on object 5 (surface 50), open for typing, keys not held.
  void MakeBox(int32_t byte_limit, int32_t columns, const std::string& text) {
    TextEntryBox[0] = {5, byte_limit, columns, 9, 12, 48, 24, 24, -1, -1, -1, -1, 0};
    for (TextEntryColourRecord& c : TextEntryColours[0]) c = {9, -1, -1, -1, 0};
    ObjectRecord* o = AllocObject(5);
    o->SourceSurface = 50;
    DXGLcreateSurf(50, 12 * columns * 2, 96, kSurfDib);
    SetEntryText(0, text.c_str());
    TextEntryState.Current = 0;
    platform::SetTextInputActive(true);
    ImeKeyHold = 0;
  }
  void Commit(const std::string& text) {
    TextInputEvent e;
    e.kind = TextInputEvent::Commit;
    e.text = text;
    ReadImeComposition(e);
  }
  void Compose(const std::string& text, std::vector<uint8_t> attrs = {}, int32_t cursor = 0) {
    TextInputEvent e;
    e.kind = TextInputEvent::Composition;
    e.text = text;
    e.attributes = std::move(attrs);
    e.cursor = cursor;
    ReadImeComposition(e);
  }
  int32_t Step(uint32_t flags, uint32_t repeat = 0, uint32_t pressed = 0) {
    KeyStateWords.repeat1 = repeat;
    KeyStateWords.pressed = pressed;
    return ImeEditLine(flags, nullptr, nullptr);
  }
  std::string Text() const { return TextEntryState.Text[0]; }
  std::string Units() const {
    std::string out;
    for (const DrawCall& c : raster_.calls)
      if (c.colour == 0x090909u) out += c.unit < 0x100 ? std::string(1, char(c.unit)) : std::string("?");
    return out;
  }
  int token_ = 0;
};

TEST_F(ImeTest, ForcedMaskTables) {
  struct Case {
    bool sentence;
    uint32_t mask, mode, want;
  } cases[] = {
      {false, 0x4001, 0x19, 0}, {false, 0x4000, 0, 0x19}, {false, 0x2000, 0, 0x1B}, {false, 0x0101, 7, 0},
      {false, 0x0120, 0, 0x13}, {false, 0, 0x0B, 0x0B},   {true, 0x10, 0, 0x08},    {true, 0x18, 0, 0x01},
      {true, 0x01, 0x10, 0},
  };
  for (const Case& c : cases) {
    const uint32_t got = c.sentence ? ApplyForcedSentenceMask(c.mask, c.mode)
                                    : ApplyForcedConversionMask(c.mask, c.mode);
    EXPECT_EQ(got, c.want) << std::hex << c.mask;
  }
  // Through the per-turn sync, answered by IMMCtrl 0x40 / 0x50 as masks.
  ImeModes.forced_conversion_mask = 0x4000;
  ImeModes.forced_sentence_mask = 0x10;
  SetImeConversionStatus(3, 0x10);
  SyncImeState();
  int32_t conv = -2, sentence = -2;
  GetImeConversionStatus(&conv, &sentence);
  EXPECT_EQ(conv, 0x19);
  EXPECT_EQ(sentence, 0x08);
  Call("IMMCtrl", {Int(-1), Int(0x40), Int(300)});
  Call("IMMCtrl", {Int(-1), Int(0x50), Int(301)});
  EXPECT_EQ(RegGetInt(300), 0x4000);
  EXPECT_EQ(RegGetInt(301), 0x10);
}

TEST_F(ImeTest, ModesKeepTextInputOnOffOrAsThePlayerLeftIt) {
  struct Case {
    int32_t enable, open;
    bool player, want;
  } cases[] = {
      {1, -1, false, true}, {-1, 1, false, true}, {-1, -1, false, false}, {-1, -1, true, true},
      {0, 1, true, false},  {1, 0, true, false},  {0, -1, true, false},
  };
  for (const Case& c : cases) {
    ImeModes.enable_mode = c.enable;
    ImeModes.open_mode = c.open;
    platform::SetTextInputActive(c.player);
    SyncImeState();
    EXPECT_EQ(platform::TextInputActive(), c.want) << c.enable << " " << c.open << " " << c.player;
    EXPECT_EQ(IsImeOpen(), c.want ? 1 : 0);
  }
  // IMMCtrl 0 forces everything off again; 0x11 / 0x10 set and answer.
  Call("IMMCtrl", {Int(-1), Int(0x11), Int(1)});
  Call("IMMCtrl", {Int(-1), Int(0x10), Int(302)});
  EXPECT_EQ(RegGetInt(302), 1);
  Call("IMMCtrl", {Int(-1), Int(0)});
  EXPECT_EQ(ImeModes.enable_mode, 0);
  EXPECT_EQ(ImeModes.composition_limit, 200);
  SyncImeState();
  EXPECT_FALSE(platform::TextInputActive());
}

TEST_F(ImeTest, ClauseStateMachine) {
  using namespace platform;
  struct Case {
    std::vector<uint8_t> attrs;  // one per character "abcd..."
    std::vector<std::string> want;  // buffers 0-6
  } cases[] = {
      {{kAttrConverted, kAttrTargetConverted, kAttrConverted}, {"a", "", "b", "", "c", "", ""}},
      {{kAttrInput, kAttrConverted}, {"", "", "", "a", "", "b", ""}},
      {{kAttrTargetNotConverted, kAttrTargetNotConverted, kAttrTargetConverted}, {"", "ab", "", "", "", "c", ""}},
      {{kAttrConverted, kAttrConverted, kAttrInput}, {"ab", "", "", "c", "", "", ""}},
      {{kAttrFixedConverted, kAttrInputError, 9}, {"", "", "", "", "", "bc", "a"}},
      {{kAttrTargetConverted, kAttrConverted, kAttrTargetConverted}, {"", "", "a", "", "b", "c", ""}},
  };
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.attrs.size(); ++i) text += char('a' + i);
    Compose(text, c.attrs);
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(std::string(ImeCompositionBuffers.Text[k]), c.want[size_t(k)]) << text << " buffer " << k;
  }
  // A double-byte character goes whole with its first byte's attribute.
  Compose(kA + "b", {kAttrConverted, kAttrInput, kAttrTargetConverted});
  EXPECT_EQ(std::string(ImeCompositionBuffers.Text[0]), kA);
  EXPECT_EQ(std::string(ImeCompositionBuffers.Text[2]), "b");
  // Without attributes of its own: the selection is the target.
  TextInputEvent e;
  e.kind = TextInputEvent::Composition;
  e.text = kA + kI + kU;
  e.selection_start = 1;
  e.selection_length = 1;
  e.cursor = 2;
  ReadImeComposition(e);
  EXPECT_EQ(std::string(ImeCompositionBuffers.Text[0]), kA);
  EXPECT_EQ(std::string(ImeCompositionBuffers.Text[2]), kI);
  EXPECT_EQ(std::string(ImeCompositionBuffers.Text[4]), kU);
  EXPECT_EQ(ImeCompositionBuffers.Cursor, 4);
  EXPECT_EQ(ImeCompositionBuffers.Bits, 0x15u);
  EXPECT_EQ(ImeRepaint, 1);
  EXPECT_EQ(ImeKeyHold, 1);
}

TEST_F(ImeTest, CompositionLimitCutsOnACharacterBoundary) {
  ImeModes.composition_limit = 200;
  for (const std::string& text : {Repeat(kA, 105), "a" + Repeat(kA, 104)}) {
    const int32_t cancels = platform::CancelCompositionCount();
    Compose(text);
    const int32_t n = ImeCompositionBuffers.Length[3];
    EXPECT_LE(n, 200);
    EXPECT_GE(n, 199);
    EXPECT_EQ(std::string(ImeCompositionBuffers.Text[3]), text.substr(0, size_t(n)));
    EXPECT_EQ(n % 2, text[0] == 'a' ? 1 : 0);  // never half a character
    EXPECT_EQ(platform::CancelCompositionCount(), cancels + 1);
  }
  Compose(Repeat(kA, 100));
  EXPECT_EQ(ImeCompositionBuffers.Length[3], 200);
}

TEST_F(ImeTest, CommitInsertsAtTheCaretWithinTheByteLimit) {
  MakeBox(10, 20, kA + kI + kU);
  TextEntryState.Caret[0] = {2, 0, 0};  // after the first character
  Commit(kKaToKo);
  Step(0);
  EXPECT_EQ(Text(), kA + kKaToKo.substr(0, 8));
  EXPECT_EQ(TextEntryState.Caret[0].Column, 10);
  // Several commits before one step all arrive (plain typing).
  MakeBox(20, 20, "");
  Commit("a");
  Commit("b\x01");
  Commit("c");
  Step(0);
  EXPECT_EQ(Text(), "abc");  // the control character filtered out
}

TEST_F(ImeTest, WrapCaretMovesAndEdits) {
  MakeBox(100, 10, Repeat(kA, 12));
  // The sixth full-width character starts line 1.
  int32_t col = -1, line = -1, end = 0;
  CountWrappedLines(&col, &line, &end, 100, 10, TextEntryState.Text[0], 10);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(col, 0);
  TextEntryState.Caret[0] = {4, 0, 0};
  Step(0, 0x8);  // down
  EXPECT_EQ(TextEntryState.Caret[0].Line, 1);
  EXPECT_EQ(TextEntryState.Caret[0].Column, 4);
  Step(0, 0x4);  // and up again
  EXPECT_EQ(TextEntryState.Caret[0].Line, 0);
  EXPECT_EQ(TextEntryState.Caret[0].Column, 4);

  struct Case {
    std::string text;
    EntryCaret caret;
    uint32_t repeat;
    std::string want;
    int32_t column;
  } cases[] = {
      {"abc", {1, 0, 0}, 0x1000000, "ac", 1},  // delete at the caret
      {"abc", {3, 0, 1}, 0x1000000, "abc", 3},  // at the end: nothing
      {"abc", {2, 0, 0}, 0x2000000, "ac", 1},  // backspace
      {"abc", {0, 0, 0}, 0x2000000, "abc", 0},  // backspace at the start: nothing
      {kA + kI, {4, 0, 1}, 0x2000000, kA, 2},
      {"abc", {1, 0, 0}, 0x1, "abc", 0},  // left
      {"abc", {0, 0, 0}, 0x1, "abc", 0},
      {kA + "b", {0, 0, 0}, 0x2, kA + "b", 2},  // right over a full-width character
  };
  for (const Case& c : cases) {
    MakeBox(100, 10, c.text);
    TextEntryState.Caret[0] = c.caret;
    Step(0, c.repeat);
    EXPECT_EQ(Text(), c.want) << c.text << " " << std::hex << c.repeat;
    EXPECT_EQ(TextEntryState.Caret[0].Column, c.column) << c.text;
  }
}

TEST_F(ImeTest, EndingActionsNeedTheirFlagBits) {
  struct Case {
    uint32_t pressed, flags;
    int32_t want;
  } cases[] = {
      {1u << 26, 0x1, 1},           {1u << 26, 0x10, 0},
      {1u << 27, 0x10, 0x10},       {1u << 27, 0x1 | 0x10000000, 0},
      {1u << 28, 0x10000000, 0x10000000}, {1u << 28, 0x11, 0},
      {1u << 27, 0x80000010u, 0},  // the closing pass acts on no key
  };
  for (const Case& c : cases) {
    MakeBox(100, 10, "abc");
    EXPECT_EQ(Step(c.flags, 0, c.pressed), c.want) << std::hex << c.pressed << " " << c.flags;
  }
  // Without text input nothing is handled; with keys held the step only
  // clears them.
  MakeBox(100, 10, "abc");
  platform::SetTextInputActive(false);
  EXPECT_EQ(Step(0x10, 0, 1u << 27), 0);
  MakeBox(100, 10, "abc");
  ImeKeyHold = 1;
  KeyStateWords.down = 0xFF;
  EXPECT_EQ(Step(0x10, 0, 1u << 27), 0);
  EXPECT_EQ(KeyStateWords.down, 0u);
  EXPECT_EQ(ImeKeyHold, 0);
}

TEST_F(ImeTest, DrawingEscapesShadowsAndIdleFrames) {
  MakeBox(100, 20, "a#b\\c");
  TextEntryState.Caret[0] = TextEntryState.Shown[0] = {0, 0, 0};
  raster_.calls.clear();
  ImeRepaint = 1;
  Step(kEditNoKeys, 0x2);  // the closing pass draws, the caret stays
  EXPECT_EQ(Units(), "a#b\\c");
  EXPECT_EQ(TextEntryState.Caret[0].Column, 0);
  // An idle step draws nothing.
  raster_.calls.clear();
  Step(0);
  EXPECT_TRUE(raster_.calls.empty());
  // Shadow colour B with range B wins over A.
  TextEntryBox[0].ShadowAFirst = TextEntryBox[0].ShadowALast = 0;
  TextEntryBox[0].ShadowBFirst = TextEntryBox[0].ShadowBLast = 1;
  TextEntryColours[0][7].ShadowA = 3;
  TextEntryColours[0][7].ShadowB = 4;
  ImeRepaint = 1;
  raster_.calls.clear();
  Step(0);
  bool a = false, b = false;
  for (const DrawCall& c : raster_.calls) {
    a = a || c.colour == 0x030303u;
    b = b || c.colour == 0x040404u;
  }
  EXPECT_TRUE(b);
  EXPECT_FALSE(a);
}

TEST_F(ImeTest, CompositionShownAtTheCaretWhileKeysAreCleared) {
  MakeBox(100, 20, "ab");
  TextEntryState.Caret[0] = {1, 0, 0};
  TextEntryColours[0][3].Text = 7;  // unconverted input
  platform::PushTextInputEvent({TextInputEvent::Composition, "xy", 1, 0, 0, {}, {}});
  KeyStateWords.down = 0xFF;
  raster_.calls.clear();
  int32_t x = -1, y = -1;
  KeyStateWords.repeat1 = 0x1000000;  // delete: not acted on while composing
  ImeEditLine(0, &x, &y);
  EXPECT_EQ(Text(), "ab");
  EXPECT_EQ(KeyStateWords.down, 0u);
  EXPECT_EQ(ImeKeyHold, 1);
  EXPECT_EQ(x, 24 * 2 / 2);  // caret offset 1 + cursor 1
  bool drawn = false;
  for (const DrawCall& c : raster_.calls)
    if (c.colour == 0x070707u && c.unit == 'x') drawn = true;
  EXPECT_TRUE(drawn);
  // The composition ends with a commit: that step clears the keys once
  // more and acts on none; the next one acts.
  platform::PushTextInputEvent({TextInputEvent::Composition, "", 0, 0, 0, {}, {}});
  platform::PushTextInputEvent({TextInputEvent::Commit, "x", 0, 0, 0, {}, {}});
  KeyStateWords.down = 0xFF;
  Step(0, 0x1000000);
  EXPECT_EQ(Text(), "axb");
  EXPECT_EQ(KeyStateWords.down, 0u);
  EXPECT_EQ(ImeKeyHold, 0);
  Step(0, 0x1000000);
  EXPECT_EQ(Text(), "ax");
}

TEST_F(ImeTest, ImmCtrlBoxesAndOperands) {
  MakeBox(100, 20, "");
  // Box 0x80 and colours 0x81 read straight in; values left out stay.
  Call("IMMCtrl", {Int(-1), Int(0x80), Int(1), Int(6), Int(40)});
  EXPECT_EQ(TextEntryBox[1].Object, 6);
  EXPECT_EQ(TextEntryBox[1].ByteLimit, 40);
  EXPECT_EQ(TextEntryBox[1].Columns, 0);
  Call("IMMCtrl", {Int(-1), Int(0x81), Int(1), Int(7), Int(12), Int(-1)});
  EXPECT_EQ(TextEntryColours[1][7].Text, 12);
  EXPECT_EQ(TextEntryColours[1][7].Back, -1);
  // Out-of-range boxes and kinds change nothing, and the result still lands.
  const TextEntryBoxRecord kept = TextEntryBox[0];
  RegSetInt(303, 77);
  Call("IMMCtrl", {Int(303), Int(0x80), Int(4), Int(1), Int(2), Int(3)});
  Call("IMMCtrl", {Int(-1), Int(0x81), Int(0), Int(8), Int(5)});
  Call("IMMCtrl", {Int(-1), Int(0x90), Int(-1), Str("zz")});
  Call("IMMCtrl", {Int(-1), Int(0x91), Int(7)});
  EXPECT_EQ(std::memcmp(&kept, &TextEntryBox[0], sizeof kept), 0);
  EXPECT_EQ(RegGetInt(303), 0);
  EXPECT_EQ(TextEntryState.Current, 0);
  // 0x90 keeps the 4096-byte bound; 0x91 opens box 1.
  Call("IMMCtrl", {Int(-1), Int(0x90), Int(0), Str(std::string(5000, 'q'))});
  EXPECT_EQ(Text().size(), 4095u);
  Call("IMMCtrl", {Int(-1), Int(0x90), Int(0), Str(Repeat(kA, 100))});
  Call("IMMCtrl", {Int(-1), Int(0x91), Int(0)});
  EXPECT_EQ(ImeModes.open_mode, 1);
  // 0x94 stops at register 4999 on a character boundary.
  RegSetInt(4999, -1);
  Call("IMMCtrl", {Int(-1), Int(0x94), Int(4990), Int(0)});
  char back[64] = {};
  RegGetString(4990, back, sizeof back);
  EXPECT_EQ(std::string(back), Repeat(kA, 19));
  // 0x92: result and caret registers.
  SyncImeState();
  ImeKeyHold = 0;
  KeyStateWords.pressed = 1u << 27;
  Call("IMMCtrl", {Int(304), Int(0x92), Int(0x10), Int(305), Int(306)});
  EXPECT_EQ(RegGetInt(304), 0x10);
  const EntryCaret& shown = TextEntryState.Shown[0];
  EXPECT_GT(shown.Line, 0);
  EXPECT_EQ(RegGetInt(305), 24 * shown.Column / 2);
  EXPECT_EQ(RegGetInt(306), 24 * shown.Line);
  // 0x93 closes: one pass without keys, open mode 0, the flag set.
  Call("IMMCtrl", {Int(-1), Int(0x93)});
  EXPECT_EQ(ImeModes.open_mode, 0);
  EXPECT_EQ(ImeKeyHold, 1);
  SyncImeState();
  EXPECT_FALSE(platform::TextInputActive());
  // 0xff empties every box.
  Call("IMMCtrl", {Int(-1), Int(0xff)});
  EXPECT_EQ(TextEntryBox[1].Object, 0);
  EXPECT_EQ(TextEntryColours[1][7].Text, 0);
  EXPECT_EQ(Text(), "");
}

}  // namespace
}  // namespace kv::texttest
