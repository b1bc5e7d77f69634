/*
 * Draws a base line with its reading above it, the shorter of the two spread across the longer.
 * Both strings are split into characters and measured in surface pixels, and from the two widths
 * come a gap and a lead in logical units. The reading is drawn first, with the ruby style put into
 * the window's main fields, then the saved style comes back for the base. Both passes start from
 * the same pen position and work on the current window, so nothing is drawn without one.
 */
#include "text/ruby_layout.h"

#include <algorithm>
#include <cstring>

#include "objects/objects.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

std::vector<LayoutChar> SplitLayoutChars(const char* text) {
  std::vector<LayoutChar> out;
  for (const char* p = text; p && *p;) {
    TextUnit u = NextTextUnit(p);
    if (u.kind == TextUnit::End) break;
    // The entry points into `text`, which must outlive the returned vector.
    out.push_back({p, u.bytes, u.kind == TextUnit::Pair});
    p += u.bytes;
  }
  return out;
}

LineMeasure MeasureLine(const std::vector<LayoutChar>& chars, int32_t pitch, int32_t cell, int s) {
  LineMeasure m;
  for (size_t i = 0; i < chars.size(); ++i) {
    bool last = i + 1 == chars.size();
    // The last character counts its cell, not its pitch: two full-width characters with pitch 26,
    // cell 24 and s 2 give (26 + 24) * 2 = 100.
    m.width += (last ? CharAdvance(chars[i].full, cell) : CharAdvance(chars[i].full, pitch)) * s;
    if (last) m.last_cell = CharAdvance(chars[i].full, cell) * s;
    m.bytes += chars[i].bytes;
  }
  m.count = static_cast<int64_t>(chars.size());
  return m;
}

void SpreadLine(int64_t longer, const LineMeasure& shorter, int s, int64_t* gap, int64_t* lead) {
  if (shorter.count > 1) {
    *gap = (longer / s - shorter.width / s) / (shorter.count - 1);
    *lead = 0;
  } else {
    *gap = 0;
    *lead = (longer / s - shorter.last_cell / s) / 2;
  }
}

RubyPairLayout PlainRubyLayout(const LineMeasure& base, const LineMeasure& ruby, int s) {
  RubyPairLayout l;
  if (base.width < ruby.width) SpreadLine(ruby.width, base, s, &l.base_gap, &l.base_lead);
  else SpreadLine(base.width, ruby, s, &l.ruby_gap, &l.ruby_lead);
  return l;
}

void DrawLayoutLine(MessageWindow& w, const std::vector<LayoutChar>& chars, int64_t x0,
                    int64_t lead, int64_t gap, int32_t pitch, int s, int64_t half_pitch) {
  int64_t pos = x0 + lead * s;
  for (const LayoutChar& c : chars) {
    // Units are at most two bytes, so the zeroed buffer always ends in a NUL.
    char one[4] = {};
    std::memcpy(one, c.p, static_cast<size_t>(c.bytes));
    w.PenX = static_cast<int32_t>(pos);
    if (half_pitch >= 0 && !c.full) w.PitchX = static_cast<int32_t>(half_pitch);
    DrawMessageTextA(one);
    pos += (CharAdvance(c.full, pitch) + gap) * s;
  }
}

// The ruby style in the main fields (the reading line).
void UseRubyStyle(MessageWindow& w, const MessageWindow& style, int s) {
  w.TextFontEntry = style.RubyFontEntry;
  w.CharWidth = style.RubyCharWidth;
  w.CharHeight = style.RubyCharHeight;
  w.PitchX = style.RubyPitchX;
  w.PitchY = style.RubyPitchY;
  w.Colour = style.RubyColour;
  w.BackColour = style.RubyBackColour;
  w.ShadowColour = style.RubyShadowColour;
  w.ShadowFirst = style.RubyShadowFirst;
  w.ShadowLast = style.RubyShadowLast;
  int32_t h = 0, wd = 0;
  FontEntrySize(ResolveFontEntry(style.RubyFontEntry), &h, &wd);
  w.PenY = static_cast<int32_t>(style.PenY - int64_t{h} * s);
}

void DrawRubyPair(const char* base, const char* ruby) {
  MessageWindow* wp = MessageTextState.Current;
  if (!wp) return;
  MessageWindow& w = *wp;
  const int s = CurrentWindowScale();
  std::vector<LayoutChar> bc = SplitLayoutChars(base), rc = SplitLayoutChars(ruby);
  LineMeasure m1 = MeasureLine(bc, w.PitchX, w.CharWidth, s);
  LineMeasure m2 = MeasureLine(rc, w.RubyPitchX, w.RubyCharWidth, s);
  RubyPairLayout l = PlainRubyLayout(m1, m2, s);
  // Copied before UseRubyStyle overwrites the main fields it must later restore.
  const MessageWindow style = w;
  const int64_t x0 = w.PenX;
  UseRubyStyle(w, style, s);
  DrawLayoutLine(w, rc, x0, l.ruby_lead, l.ruby_gap, style.RubyPitchX, s, -1);
  // Column is the one field carried over from the reading pass; the restore resets the rest, PenY
  // included.
  const int32_t column = w.Column;
  w = style;
  w.Column = column;
  DrawLayoutLine(w, bc, x0, l.base_lead, l.base_gap, style.PitchX, s, -1);
  w.PitchX = style.PitchX;
  w.PenX = static_cast<int32_t>(x0 + std::max(m1.width, m2.width));
  if (ObjectRecord* o = CurrentWindowObject()) o->Dirty = 1;
}

}  // namespace kv
