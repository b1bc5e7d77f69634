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
  SelectThreadWindow();
  return *MessageTextState.Current;
}

// The speaker's colour k (0 text, 1 shadow), -1 when there is none.
int32_t SpeakerColour(int k) {
  int32_t c = CurrentSpeaker();
  if (c < 0 || c >= kVoiceCharacters) return -1;
  return VoiceChrRecord[c].Colour[k];
}

void ShadowHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.ShadowColour, first = w.ShadowFirst, last = w.ShadowLast;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &first);
  c = GetIntOperand(c, &last);
  GuardedKeyReset();
  w.ShadowColour = w.DefShadowColour = colour;
  w.ShadowFirst = w.DefShadowFirst = first;
  w.ShadowLast = w.DefShadowLast = last;
}

void RubyShadowHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.RubyShadowColour, first = w.RubyShadowFirst, last = w.RubyShadowLast;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &first);
  c = GetIntOperand(c, &last);
  GuardedKeyReset();
  w.RubyShadowColour = w.DefRubyShadowColour = colour;
  w.RubyShadowFirst = w.DefRubyShadowFirst = first;
  w.RubyShadowLast = w.DefRubyShadowLast = last;
}

void FontColHandler(OperandCursor c) {
  Begin();
  int32_t index = -1;
  c = GetIntOperand(c, &index);
  int32_t v[kTextColourSets];
  for (int k = 0; k < kTextColourSets; ++k) {
    v[k] = index >= 0 && index < 256 ? static_cast<int32_t>(TextColourSet[k][index]) : 0;
    c = GetIntOperand(c, &v[k]);
  }
  GuardedKeyReset();
  if (index < 0 || index > 255) return;
  for (int k = 0; k < kTextColourSets; ++k) TextColourSet[k][index] = static_cast<uint32_t>(v[k]);
}

void ColHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.Colour, ruby = w.RubyColour;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &ruby);
  GuardedKeyReset();
  w.Colour = colour < 0 ? w.DefColour : colour;
  w.RubyColour = ruby < 0 ? w.DefRubyColour : ruby;
}

void ColSHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.Colour, shadow = w.ShadowColour;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &shadow);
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
using Slot = int32_t MessageWindow::*;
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
      if (have) changes[n++] = {ruby, k, v};
    }
  GuardedKeyReset();
  for (int i = 0; i < n; ++i) {
    const Change& ch = changes[i];
    int32_t& def = w.*kDefaultSlots[ch.ruby][ch.k];
    const int32_t value = ch.v >= -1 ? ch.v : def;
    if (!(flags & (ch.ruby ? 0x8000 : 0x80))) def = value;
    if (!(flags & (ch.ruby ? 0x4000 : 0x40))) w.*kCurrentSlots[ch.ruby][ch.k] = value;
  }
}

struct StyleOperands {
  int32_t colour, entry, sizes[4];
};

StyleOperands ReadStyle(OperandCursor c, int32_t colour, int32_t entry, const int32_t sizes[4]) {
  StyleOperands s{colour, entry, {sizes[0], sizes[1], sizes[2], sizes[3]}};
  c = GetIntOperand(c, &s.colour);
  c = GetIntOperand(c, &s.entry);
  for (int32_t& v : s.sizes) c = GetIntOperand(c, &v);
  return s;
}

void SetSizes(int32_t entry, const int32_t given[4], int32_t* cw, int32_t* ch, int32_t* px, int32_t* py) {
  int32_t out[4];
  FillSizesFromTable(entry, given, out);
  *cw = out[0];
  *ch = out[1];
  *px = out[2];
  *py = out[3];
}

void MsHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  const int32_t now[4] = {w.CharWidth, w.CharHeight, w.PitchX, w.PitchY};
  StyleOperands s = ReadStyle(c, w.Colour, w.TextFontEntry, now);
  GuardedKeyReset();
  if (s.colour >= 0) w.Colour = s.colour;
  w.TextFontEntry = ResolveFontEntry(s.entry);
  SetSizes(w.TextFontEntry, s.sizes, &w.CharWidth, &w.CharHeight, &w.PitchX, &w.PitchY);
}

void MsrHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  const int32_t now[4] = {w.RubyCharWidth, w.RubyCharHeight, w.RubyPitchX, w.RubyPitchY};
  StyleOperands s = ReadStyle(c, w.RubyColour, w.RubyFontEntry, now);
  GuardedKeyReset();
  if (s.colour >= 0) w.RubyColour = s.colour;
  w.RubyFontEntry = ResolveFontEntry(s.entry);
  SetSizes(w.RubyFontEntry, s.sizes, &w.RubyCharWidth, &w.RubyCharHeight, &w.RubyPitchX,
           &w.RubyPitchY);
}

void MdHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  const int32_t now[4] = {w.CharWidth, w.CharHeight, w.PitchX, w.PitchY};
  StyleOperands s = ReadStyle(c, w.Colour, w.TextFontEntry, now);
  GuardedKeyReset();
  int32_t own = SpeakerColour(0), shadow = SpeakerColour(1);
  w.DefColour = s.colour >= 0 ? s.colour : (own >= 0 ? own : s.colour);
  if (shadow >= 0) w.DefShadowColour = w.ShadowColour = shadow;
  w.DefFontEntry = s.entry;
  w.DefCharWidth = s.sizes[0];
  w.DefCharHeight = s.sizes[1];
  w.DefPitchX = s.sizes[2];
  w.DefPitchY = s.sizes[3];
  w.Colour = w.DefColour;
  w.TextFontEntry = ResolveFontEntry(w.DefFontEntry);
  FillTextSizes(&w);
}

void MdrHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  const int32_t now[4] = {w.RubyCharWidth, w.RubyCharHeight, w.RubyPitchX, w.RubyPitchY};
  StyleOperands s = ReadStyle(c, w.RubyColour, w.RubyFontEntry, now);
  GuardedKeyReset();
  if (s.colour >= 0) w.DefRubyColour = s.colour;
  w.DefRubyFontEntry = s.entry;
  w.DefRubyCharWidth = s.sizes[0];
  w.DefRubyCharHeight = s.sizes[1];
  w.DefRubyPitchX = s.sizes[2];
  w.DefRubyPitchY = s.sizes[3];
  w.RubyColour = w.DefRubyColour;
  w.RubyFontEntry = ResolveFontEntry(w.DefRubyFontEntry);
  FillRubySizes(&w);
}

void MHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.Colour, entry = w.TextFontEntry;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &entry);
  GuardedKeyReset();
  if (colour >= 0) w.Colour = colour;
  w.TextFontEntry = ResolveFontEntry(entry);
  int32_t h = 0, wd = 0;
  FontEntrySize(w.TextFontEntry, &h, &wd);
  w.PitchX = wd;
  w.PitchY = h;
}

void MrHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t colour = w.RubyColour, entry = w.RubyFontEntry;
  c = GetIntOperand(c, &colour);
  c = GetIntOperand(c, &entry);
  GuardedKeyReset();
  if (colour >= 0) w.RubyColour = colour;
  w.RubyFontEntry = ResolveFontEntry(entry);
  int32_t h = 0, wd = 0;
  FontEntrySize(w.RubyFontEntry, &h, &wd);
  w.RubyPitchX = wd;
  w.RubyPitchY = h;
}

void RubyCharHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  char text[4] = {};
  c = GetStringOperand(c, text, sizeof text);
  GuardedKeyReset();
  std::memset(w.RubyChar, 0, sizeof w.RubyChar);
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
  CutAtCharacter(base, sizeof base);
  CutAtCharacter(ruby, sizeof ruby);
  DrawRubyPair(base, ruby);
}

void IgnoredHandler(OperandCursor c) {
  Begin();
  for (int32_t v; c.read < c.count;) c = GetIntOperand(c, &v);
  GuardedKeyReset();
}

}  // namespace

// A string read into a fixed buffer may end on half a double-byte
// character: that byte is dropped.
void CutAtCharacter(char* text, size_t size) {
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
  SetKeywordHandlerByName("\\Efc(", IgnoredHandler);
  SetKeywordHandlerByName("\\EfcR(", IgnoredHandler);
  SetKeywordHandlerByName("\\DifTbl(", IgnoredHandler);
  SetKeywordHandlerByName("\\DifCur(", IgnoredHandler);
}

}  // namespace kv
