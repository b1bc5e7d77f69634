// Name captions: a character's name, and its reading above it, spread,
// centred or fitted in the caption box of a face slot.
#include <cstring>
#include <vector>

#include "objects/objects.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/ruby_layout.h"
#include "text/text_internal.h"

namespace kv {

namespace {

using Measure = LineMeasure;

// Fit mode: the gap that stretches a line to the box; when there is one,
// the line counts as the box's width.
void Stretch(Measure* m, int32_t pitch, int64_t extra, int64_t box, int s, int64_t* gap,
             int64_t* lead) {
  // Worked through with count 3, bytes 6, pitch 2, extra 4 and box 100: (2 * 2) / 2 + 100 = 102,
  // divided by 6 - 2 + 4 = 8 gives 12, so g is 24. At scale 1 the gap is then 22 and the lead 20.
  int64_t g = 2 * ((((4 - (m->count - 1)) * pitch) / 2 + box) / (m->bytes - (m->count - 1) + extra));
  // Gap, lead and width stay as the caller set them, so the line keeps its natural width.
  if (g <= 0) return;
  *gap = g - pitch;
  *lead = *gap / s - pitch;
  // When the stretched line is the name, the centring term the caller adds afterwards becomes
  // zero.
  m->width = box * s;
}

const char* NameText(int32_t character, int32_t text) {
  return VoiceChrRecords[character].names[text];
}

// Byte k of a packed word, sign-extended: for 0x000300FF, k = 0, 1 and 2 give -1, 0 and 3.
int32_t SignedByte(int32_t word, int k) { return static_cast<int8_t>((word >> (8 * k)) & 0xFF); }

int32_t Scale(const ObjectRecord* o) {
  return (o && o->DrawEffect == 18 && SmoothOff == 0) ? 2 : 1;
}

}  // namespace

// The window is borrowed: its style is overwritten, the caption drawn, then the whole window put
// back with a new pen. Bit 0 of flags picks the face slot and 0x10 takes position and style from
// that slot; 0x2000000 fits the pair to the box and wins over 0x1000000, which centres it.
void DrawNameCaption(int32_t pattern, int32_t character, int32_t flags, int32_t x, int32_t y,
                     int32_t font_entry, int32_t colour, int32_t shadow_colour, int32_t keep_pen,
                     int32_t dx, int32_t dy) {
  MessageWindow* wp = MessageTextState.Current;
  if (!wp) return;
  MessageWindow& w = *wp;
  const MessageWindow saved = w;
  const int32_t s = Scale(CurrentWindowObject());
  char name[1024] = {}, reading[1024] = {};
  // pattern / 2 picks a pair of texts and bit 0 asks for the reading, so pattern 5 loads texts 4
  // and 5 and draws both. Bad arguments leave the name empty: nothing is drawn, but dx and dy
  // still move the pen.
  if (pattern >= 0 && pattern / 2 <= 3 && character >= 0 && character < 128) {
    // The 33rd byte stays zero and ends a name that fills all 32 bytes.
    char raw[33] = {};
    std::memcpy(raw, NameText(character, 2 * (pattern / 2)), 32);
    EscapeMessageChars(name, raw);
    std::memcpy(raw, NameText(character, 2 * (pattern / 2) + 1), 32);
    EscapeMessageChars(reading, raw);
  }
  int32_t pen_x = saved.PenX, pen_y = saved.PenY;
  if (name[0] != 0) {
    const int slot = flags & 1;
    const VoiceChrRecord& chr = VoiceChrRecords[character];
    if (flags & 0x10) {
      w.PenX = static_cast<int32_t>(int64_t{FaceSlotWord(w, slot, kCaptionBoxX)} * s);
      w.PenY = static_cast<int32_t>(int64_t{FaceSlotWord(w, slot, kCaptionBoxY)} * s);
      int32_t cc = FaceSlotWord(w, slot, kCaptionColour);
      // The slot's colour wins, then the character's own; if both are negative, the slot's
      // negative value is passed on.
      w.Colour = w.RubyColour = cc >= 0 ? cc : (chr.colour[0] >= 0 ? chr.colour[0] : cc);
      w.TextFontEntry = ResolveFontEntry(FaceSlotWord(w, slot, kCaptionFontEntry));
      int32_t shadow = FaceSlotWord(w, slot, kCaptionShadow);
      int32_t sc = SignedByte(shadow, 0);
      if (sc < 0 && chr.colour[1] >= 0) sc = chr.colour[1];
      w.ShadowColour = w.RubyShadowColour = sc;
      w.ShadowFirst = w.RubyShadowFirst = SignedByte(shadow, 1);
      w.ShadowLast = w.RubyShadowLast = SignedByte(shadow, 2);
    } else {
      // Here x and y are offsets from the current pen, while the slot's box position above
      // replaces it.
      w.PenX = static_cast<int32_t>(w.PenX + int64_t{x} * s);
      w.PenY = static_cast<int32_t>(w.PenY + int64_t{y} * s);
      w.Colour = w.RubyColour = colour;
      w.TextFontEntry = ResolveFontEntry(font_entry);
      w.ShadowColour = w.RubyShadowColour = shadow_colour;
    }
    w.CharWidth = FaceSlotWord(w, slot, kCaptionCharWidth);
    w.CharHeight = FaceSlotWord(w, slot, kCaptionCharHeight);
    w.PitchX = FaceSlotWord(w, slot, kCaptionPitchX);
    w.PitchY = FaceSlotWord(w, slot, kCaptionPitchY);

    std::vector<LayoutChar> nc = SplitLayoutChars(name), rc = SplitLayoutChars(reading);
    Measure m1 = MeasureLine(nc, w.PitchX, w.CharWidth, s);
    Measure m2 = MeasureLine(rc, w.RubyPitchX, w.RubyCharWidth, s);
    const int64_t box = FaceSlotWord(w, slot, kCaptionBoxWidth);
    int64_t name_gap = 0, name_lead = 0, read_gap = 0, read_lead = 0;
    if (flags & 0x2000000) {
      // The longer line is stretched to the box, the other spread over it.
      if (m1.width >= m2.width) {
        Stretch(&m1, w.PitchX, 4, box, s, &name_gap, &name_lead);
        // Must follow Stretch, which may just have changed the width this line is spread over.
        SpreadLine(m1.width, m2, s, &read_gap, &read_lead);
      } else {
        Stretch(&m2, w.RubyPitchX, 2, box, s, &read_gap, &read_lead);
        SpreadLine(m2.width, m1, s, &name_gap, &name_lead);
      }
      name_lead += (box - m1.width / s) / 2;
      read_lead += (box - m1.width / s) / 2;
    } else {
      RubyPairLayout l = PlainRubyLayout(m1, m2, s);
      name_gap = l.base_gap;
      name_lead = l.base_lead;
      read_gap = l.ruby_gap;
      read_lead = l.ruby_lead;
      if (flags & 0x1000000) {
        // Both leads move by the same amount, so the reading keeps its place over the name. With
        // box 200, width 240 and scale 2, that is (200 - 120) / 2 = 40.
        name_lead += (box - m1.width / s) / 2;
        read_lead += (box - m1.width / s) / 2;
      }
    }

    const MessageWindow style = w;
    if (pattern & 1) {
      UseRubyStyle(w, style, s);
      DrawLayoutLine(w, rc, style.PenX, read_lead, read_gap, style.RubyPitchX, s, -1);
    }
    // Undoes the ruby style and the pen movement of the reading, so the name starts from the same
    // pen and the final pen is the name's.
    w = style;
    DrawLayoutLine(w, nc, style.PenX, name_lead, name_gap, style.PitchX, s, style.PitchX + 2 * name_gap);
    if (ObjectRecord* o = CurrentWindowObject()) o->Dirty = 1;
    // Has to be read before the window is restored below.
    if (keep_pen & 1) {
      pen_x = w.PenX;
      pen_y = w.PenY;
    }
  }
  w = saved;
  w.PenX = static_cast<int32_t>(int64_t{pen_x} + dx);
  w.PenY = static_cast<int32_t>(int64_t{pen_y} + dy);
}

}  // namespace kv
