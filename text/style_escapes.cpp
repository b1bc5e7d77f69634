// Style escapes: shadows, colours, the colour sets, font and size changes
// for text and ruby, the ruby character and text with its own reading.
#include <cstring>

#include "files/files.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/ruby_layout.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

namespace {

MessageWindow& Begin() {
  // Runs before any operand is read, because the operand defaults come from the selected window.
  // Current is dereferenced unchecked, so the selection must leave a window set.
  SelectThreadWindow();
  return *MessageTextState.Current;
}

// The speaker's colour k (0 text, 1 shadow), -1 when there is none.
int32_t SpeakerColour(int k) {
  int32_t c = CurrentSpeaker();
  // Keeps the index inside the range 0-127 used for VoiceChrRecords; callers take -1 as no colour
  // to apply.
  if (c < 0 || c >= 128) return -1;
  return VoiceChrRecords[c].colour[k];
}

using Slot = int32_t MessageWindow::*;

// The fields of the text style and of the ruby style, current and page
// default, so that one handler serves both.
struct StyleFields {
  // The order inside the arrays matters: sizes are character width, character height, pitch X,
  // pitch Y, as FillSizesFromTable receives them, and SetStyleEntry writes the pitches by index 2
  // and 3. Shadow is colour, first, last, and SetPageStyle uses index 0 for the colour.
  Slot colour, entry, sizes[4], shadow[3];
  Slot def_colour, def_entry, def_sizes[4], def_shadow[3];
};
using M = MessageWindow;
constexpr StyleFields kTextStyle = {
    &M::Colour, &M::TextFontEntry, {&M::CharWidth, &M::CharHeight, &M::PitchX, &M::PitchY},
    {&M::ShadowColour, &M::ShadowFirst, &M::ShadowLast}, &M::DefColour, &M::DefFontEntry,
    {&M::DefCharWidth, &M::DefCharHeight, &M::DefPitchX, &M::DefPitchY},
    {&M::DefShadowColour, &M::DefShadowFirst, &M::DefShadowLast}};
constexpr StyleFields kRubyStyle = {
    &M::RubyColour, &M::RubyFontEntry,
    {&M::RubyCharWidth, &M::RubyCharHeight, &M::RubyPitchX, &M::RubyPitchY},
    {&M::RubyShadowColour, &M::RubyShadowFirst, &M::RubyShadowLast}, &M::DefRubyColour,
    &M::DefRubyFontEntry,
    {&M::DefRubyCharWidth, &M::DefRubyCharHeight, &M::DefRubyPitchX, &M::DefRubyPitchY},
    {&M::DefRubyShadowColour, &M::DefRubyShadowFirst, &M::DefRubyShadowLast}};

// \Shadow( and \ShadowR(: colour, first, last, current and page default.
void SetShadow(OperandCursor c, const StyleFields& f) {
  MessageWindow& w = Begin();
  int32_t v[3];
  for (int k = 0; k < 3; ++k) {
    // The current value is loaded first as the default for its operand.
    v[k] = w.*f.shadow[k];
    c = GetIntOperand(c, &v[k]);
  }
  GuardedKeyReset();
  // Both targets get the same value, so a default taken from the current style also becomes the
  // page default.
  for (int k = 0; k < 3; ++k) w.*f.shadow[k] = w.*f.def_shadow[k] = v[k];
}

void ShadowHandler(OperandCursor c) { SetShadow(c, kTextStyle); }
void RubyShadowHandler(OperandCursor c) { SetShadow(c, kRubyStyle); }

void FontColHandler(OperandCursor c) {
  Begin();
  int32_t index = -1;
  c = GetIntOperand(c, &index);
  int32_t v[kTextColourSets];
  for (int k = 0; k < kTextColourSets; ++k) {
    // The defaults are the entries already stored under this index, so an omitted colour keeps its
    // old value. An index outside the tables gets 0, only to avoid reading past them.
    v[k] = index >= 0 && index < 256 ? static_cast<int32_t>(TextColourSet[k][index]) : 0;
    c = GetIntOperand(c, &v[k]);
  }
  GuardedKeyReset();
  // Tested after the operands are read and the key reset is done, so a bad index still goes
  // through both and only the table write is skipped.
  if (index < 0 || index > 255) return;
  for (int k = 0; k < kTextColourSets; ++k) TextColourSet[k][index] = static_cast<uint32_t>(v[k]);
}

void ColHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.Colour, ruby = w.RubyColour;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &ruby);
  GuardedKeyReset();
  // A negative colour asks for the page default; text and ruby each fall back to their own.
  w.Colour = colour < 0 ? w.DefColour : colour;
  w.RubyColour = ruby < 0 ? w.DefRubyColour : ruby;
}

void ColSHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.Colour, shadow = w.ShadowColour;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &shadow);
  // Ruby defaults to the operands just read, not to its current colours: operands 5 and 7 alone
  // give ruby colour 5 and shadow 7. A single -1 is passed on too, and ruby then takes its own
  // page default.
  int32_t ruby = colour, ruby_shadow = shadow;
  c = GetIntOperand(c, &ruby);
  c = GetIntOperand(c, &ruby_shadow);
  GuardedKeyReset();
  w.Colour = colour < 0 ? w.DefColour : colour;
  w.ShadowColour = shadow < 0 ? w.DefShadowColour : shadow;
  w.RubyColour = ruby < 0 ? w.DefRubyColour : ruby;
  w.RubyShadowColour = ruby_shadow < 0 ? w.DefRubyShadowColour : ruby_shadow;
}

// The five colour slots (text, background, shadow, 3, 4): page default
// and current word, for the main text and for ruby.
constexpr Slot kDefaultSlots[2][5] = {
    {&MessageWindow::DefColour, &MessageWindow::DefBackColour, &MessageWindow::DefShadowColour,
     &MessageWindow::DefColour3, &MessageWindow::DefColour4},
    {&MessageWindow::DefRubyColour, &MessageWindow::DefRubyBackColour,
     &MessageWindow::DefRubyShadowColour, &MessageWindow::DefRubyColour3,
     &MessageWindow::DefRubyColour4}};
constexpr Slot kCurrentSlots[2][5] = {
    {&MessageWindow::Colour, &MessageWindow::BackColour, &MessageWindow::ShadowColour,
     &MessageWindow::Colour3, &MessageWindow::Colour4},
    {&MessageWindow::RubyColour, &MessageWindow::RubyBackColour, &MessageWindow::RubyShadowColour,
     &MessageWindow::RubyColour3, &MessageWindow::RubyColour4}};

// Bits 0-4 of the flags choose the main text's slots and bits 8-12 the ruby ones. Values are taken
// slot by slot, main text before ruby: flags 0x103 with values 10, 20, 30 set the text colour to
// 10, the ruby colour to 20 and the text background to 30. Bits 0x80 and 0x8000 leave the page
// default alone, 0x40 and 0x4000 the current colour.
void ColFHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t flags = 0;
  c = GetIntOperand(c, &flags);
  struct Change {
    bool ruby;
    int k;
    int32_t v;
  } changes[10];
  int n = 0;
  int32_t v = 0;
  bool have = false;  // a value left out repeats the one before; none before the first
  for (int k = 0; k < 5; ++k)
    for (bool ruby : {false, true}) {
      if (!(flags & (1 << (k + (ruby ? 8 : 0))))) continue;
      if (c.read < c.count) {
        c = GetIntOperand(c, &v);
        have = true;
      }
      // With flags but no value at all, nothing is recorded and no colour changes.
      if (have) changes[n++] = {ruby, k, v};
    }
  GuardedKeyReset();
  for (int i = 0; i < n; ++i) {
    const Change& ch = changes[i];
    int32_t& def = w.*kDefaultSlots[ch.ruby][ch.k];
    // Below -1 means the slot's page default, while -1 itself is stored as a value. This is read
    // before `def`, a reference into the window, may be overwritten.
    const int32_t value = ch.v >= -1 ? ch.v : def;
    if (!(flags & (ch.ruby ? 0x8000 : 0x80))) def = value;
    if (!(flags & (ch.ruby ? 0x4000 : 0x40))) w.*kCurrentSlots[ch.ruby][ch.k] = value;
  }
}

struct StyleOperands {
  int32_t colour, entry, sizes[4];
};

// Colour, font entry and the four sizes, each defaulting to the current one.
StyleOperands ReadStyle(OperandCursor c, const MessageWindow& w, const StyleFields& f) {
  // The cursor is a copy, so the caller's own does not advance; no operand can be read after this
  // call.
  StyleOperands s{w.*f.colour, w.*f.entry, {}};
  for (int k = 0; k < 4; ++k) s.sizes[k] = w.*f.sizes[k];
  c = GetIntOperand(c, &s.colour);
  c = GetIntOperand(c, &s.entry);
  for (int32_t& v : s.sizes) c = GetIntOperand(c, &v);
  return s;
}

void ResolveStyle(MessageWindow& w, const StyleFields& f, int32_t entry, const int32_t sizes[4]) {
  // The entry is resolved first because the sizes are looked up for the resolved entry, with the
  // given sizes as overrides.
  w.*f.entry = ResolveFontEntry(entry);
  int32_t out[4];
  FillSizesFromTable(w.*f.entry, sizes, out);
  for (int k = 0; k < 4; ++k) w.*f.sizes[k] = out[k];
}

// \ms and \msr: the current style.
void SetCurrentStyle(OperandCursor c, const StyleFields& f) {
  MessageWindow& w = Begin();
  StyleOperands s = ReadStyle(c, w, f);
  GuardedKeyReset();
  // A negative colour leaves the current one in place; the page defaults are not touched here.
  if (s.colour >= 0) w.*f.colour = s.colour;
  ResolveStyle(w, f, s.entry, s.sizes);
}

// \md and \mdr: the page default, which the current style follows; the
// text style takes the speaker's colours where its own colour is negative.
void SetPageStyle(OperandCursor c, const StyleFields& f, bool speaker) {
  MessageWindow& w = Begin();
  // The defaults come from the current style, not the page default, so an omitted operand promotes
  // the current value to page default.
  StyleOperands s = ReadStyle(c, w, f);
  GuardedKeyReset();
  if (speaker) {
    int32_t own = SpeakerColour(0), shadow = SpeakerColour(1);
    // With colour -1 and a speaker colour of 5 the default becomes 5; with no speaker colour it
    // becomes -1.
    w.*f.def_colour = s.colour >= 0 ? s.colour : (own >= 0 ? own : s.colour);
    // The speaker's shadow applies even when the operand gave a text colour, and goes to the
    // current style as well.
    if (shadow >= 0) w.*f.def_shadow[0] = w.*f.shadow[0] = shadow;
  } else if (s.colour >= 0) {
    w.*f.def_colour = s.colour;
  }
  // The page default keeps the entry and sizes as given; only the current style gets the resolved
  // entry and the filled sizes.
  w.*f.def_entry = s.entry;
  for (int k = 0; k < 4; ++k) w.*f.def_sizes[k] = s.sizes[k];
  w.*f.colour = w.*f.def_colour;
  ResolveStyle(w, f, w.*f.def_entry, s.sizes);
}

// \m and \mr: colour and font entry; the pitches from the table.
void SetStyleEntry(OperandCursor c, const StyleFields& f) {
  MessageWindow& w = Begin();
  int32_t colour = w.*f.colour, entry = w.*f.entry;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &entry);
  GuardedKeyReset();
  if (colour >= 0) w.*f.colour = colour;
  w.*f.entry = ResolveFontEntry(entry);
  int32_t h = 0, wd = 0;
  FontEntrySize(w.*f.entry, &h, &wd);
  // FontEntrySize gives height before width, while the slots hold pitch X before pitch Y.
  // Character width and height stay as they were.
  w.*f.sizes[2] = wd;
  w.*f.sizes[3] = h;
}

void MsHandler(OperandCursor c) { SetCurrentStyle(c, kTextStyle); }
void MsrHandler(OperandCursor c) { SetCurrentStyle(c, kRubyStyle); }
// Only the text style passes true here, so the ruby default never takes the speaker's colours.
void MdHandler(OperandCursor c) { SetPageStyle(c, kTextStyle, true); }
void MdrHandler(OperandCursor c) { SetPageStyle(c, kRubyStyle, false); }
void MHandler(OperandCursor c) { SetStyleEntry(c, kTextStyle); }
void MrHandler(OperandCursor c) { SetStyleEntry(c, kRubyStyle); }

void RubyCharHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  char text[4] = {};
  c = GetStringOperand(c, text, sizeof text);
  GuardedKeyReset();
  std::memset(w.RubyChar, 0, sizeof w.RubyChar);
  // Only the first character is kept. An empty text leaves RubyChar cleared, and a '#' or '\' unit
  // stores just its first byte.
  TextUnit u = NextTextUnit(text);
  if (u.kind == TextUnit::Pair) std::memcpy(w.RubyChar, text, 2);
  else if (u.kind != TextUnit::End) w.RubyChar[0] = text[0];
}

void RubyTextHandler(OperandCursor c) {
  Begin();
  char base[256] = {}, ruby[256] = {};
  c = GetStringOperand(c, base, sizeof base);
  c = GetStringOperand(c, ruby, sizeof ruby);
  GuardedKeyReset();
  // The cut must come before drawing, or half a pair at the end would be laid out as a character
  // of its own. Both buffers stay alive through DrawRubyPair, whose layout points into them.
  CutAtCharacter(base, sizeof base);
  CutAtCharacter(ruby, sizeof ruby);
  DrawRubyPair(base, ruby);
}

void IgnoredHandler(OperandCursor c) {
  Begin();
  // Takes every operand and discards it; the loop ends because each read moves the cursor on.
  for (int32_t v; c.read < c.count;) c = GetIntOperand(c, &v);
  GuardedKeyReset();
}

}  // namespace

// A string read into a fixed buffer may end on half a double-byte
// character: that byte is dropped.
void CutAtCharacter(char* text, size_t size) {
  // Needs a size of at least 1. The walk then starts at the front, since a trail byte can look
  // like a lead byte: 82 A0 82 steps over the first pair and drops the last byte.
  text[size - 1] = 0;
  size_t n = 0;
  while (text[n]) {
    bool pair = IsCp932LeadByte(static_cast<uint8_t>(text[n]));
    if (pair && text[n + 1] == 0) {
      text[n] = 0;
      break;
    }
    n += pair ? 2 : 1;
  }
}

void RegisterStyleEscapeHandlers() {
  SetKeywordHandlerByName("\\Shadow(", ShadowHandler);
  SetKeywordHandlerByName("\\ShadowR(", RubyShadowHandler);
  SetKeywordHandlerByName("\\FontCol(", FontColHandler);
  SetKeywordHandlerByName("\\Col(", ColHandler);
  SetKeywordHandlerByName("\\ColS(", ColSHandler);
  SetKeywordHandlerByName("\\ColF(", ColFHandler);
  SetKeywordHandlerByName("\\ms", MsHandler);
  SetKeywordHandlerByName("\\msr", MsrHandler);
  SetKeywordHandlerByName("\\md", MdHandler);
  SetKeywordHandlerByName("\\mdr", MdrHandler);
  SetKeywordHandlerByName("\\m", MHandler);
  SetKeywordHandlerByName("\\mr", MrHandler);
  SetKeywordHandlerByName("\\RA(", RubyCharHandler);
  SetKeywordHandlerByName("\\R(", RubyTextHandler);
  // These four escapes are accepted with their operands but change no style field.
  SetKeywordHandlerByName("\\Efc(", IgnoredHandler);
  SetKeywordHandlerByName("\\EfcR(", IgnoredHandler);
  SetKeywordHandlerByName("\\DifTbl(", IgnoredHandler);
  SetKeywordHandlerByName("\\DifCur(", IgnoredHandler);
}

}  // namespace kv
