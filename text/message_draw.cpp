// The message text drawer: runs of cp932 text into the surface of the
// current window's display object, with shadows, backgrounds, ruby and
// picture glyphs, and the name caption laid out in its box.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Draws a text run at the current window's pen and leaves the pen after it. DrawMessageTextA
// gathers surface, origin, scale and fonts once, then runs the same layout for each shadow offset
// and once more for the main text, so all layers line up. Without a current window nothing
// happens; without a usable surface the layout still runs, so pen and extents advance although no
// pixel changes. Colours are numbers looked up in the current colour set at draw time.
MessageWindow MessageWindows[kMessageWindowCount];
MessageTextStateRecord MessageTextState;
int32_t PageFontEntry = 0;
int32_t DefaultFontEntry = 0;
int32_t SmoothOff = 0;
uint32_t TextColourSet[kTextColourSets][256];
int32_t CurrentColourSet = 0;
TextExtent PageTextExtent;
TextExtent LogTextExtent;

// Each size fills three consecutive rows, so 13 sizes make 39 entries, and moving an entry by 3
// changes the size but keeps its place in the triple.
const int32_t FontSizeTable[kFontSizeRows][2] = {
#define C(h, w) {h, w}, {h, w}, {h, w}
    C(6, 3),   C(8, 4),   C(10, 5),  C(12, 6),  C(16, 8),  C(20, 10), C(24, 12),
    C(30, 15), C(40, 20), C(60, 30), C(80, 40), C(90, 45), C(120, 60),
#undef C
};

// Entries 0-7 are the ring one pixel out and 8-23 the ring two pixels out. A window picks an
// inclusive range: 0 to 0 is a single shadow down and right, 0 to 7 a full outline.
const int32_t ShadowOffsets[24][2] = {
    {1, 1},   {1, 0},   {1, -1}, {0, -1}, {-1, -1}, {-1, 0},  {-1, 1},  {0, 1},
    {2, 2},   {2, 1},   {2, 0},  {2, -1}, {2, -2},  {1, -2},  {0, -2},  {-1, -2},
    {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2},  {-1, 2},  {0, 2},   {1, 2}};

namespace {

ObjectRecord* g_private_object = nullptr;  // formatted output's temporary record

// Effect 17 reads the page's smoothing switch.
struct SmoothSwitchInstaller {
  // Hands over the address of SmoothOff, not its value, so later changes to it need no further
  // call.
  SmoothSwitchInstaller() { SetHalfShrinkSmoothOffSwitch(&SmoothOff); }
} g_smooth_switch_installer;

// Window words are script data: arithmetic on them runs wide and is
// stored back with 32-bit wrap-around.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Filled once per DrawMessageTextA call and then only read by the passes. rw, rh and the two fonts
// already include the scale s, so they must not be multiplied by it again.
struct RunSetup {
  BlitSurface surface{};
  bool have_surface = false;
  int32_t surface_number = -1;
  int64_t origin_x = 0, origin_y = 0;
  int s = 1;
  void* font = nullptr;
  void* ruby_font = nullptr;
  int64_t rw = 0, rh = 0;
  int32_t group = -1, style = -1;
};

void DrawUnitText(const RunSetup& r, void* font, int64_t x, int64_t y, uint16_t unit,
                  bool colour_ok, uint32_t colour, int64_t back) {
  if (!colour_ok || !font) return;
  // Positions are summed in 64 bits; one that does not fit 32 bits is skipped rather than wrapped
  // back into the picture.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return;
  ActiveTextRasteriser()->DrawUnit(font, r.have_surface ? &r.surface : nullptr,
                                   static_cast<int32_t>(x), static_cast<int32_t>(y), unit, colour,
                                   back);
}

// The background of a pass: a colour number when it is not -1 and the
// pass is the first layer; -1 (transparent) otherwise.
int64_t BackOf(int32_t number, bool paint) {
  // The colour is at most 24 bits, so in the 64-bit result it can never be mistaken for -1.
  uint32_t v;
  if (!paint || number == -1 || !TextColourValue(number, &v)) return -1;
  return v;
}

// Advances w.PenX and w.Column but not PenY or Line. x and y are surface positions with the origin
// and shadow offset added, whereas PenX stays relative to the origin.
void LayOutRun(MessageWindow& w, const RunSetup& r, const char* text, int64_t x, int64_t y,
               bool shadow_pass, bool paint_back) {
  uint32_t colour = 0, ruby_colour = 0;
  bool colour_ok = TextColourValue(shadow_pass ? w.ShadowColour : w.Colour, &colour);
  bool ruby_ok = TextColourValue(shadow_pass ? w.RubyShadowColour : w.RubyColour, &ruby_colour);
  int64_t back = BackOf(w.BackColour, paint_back);
  int64_t ruby_back = BackOf(w.RubyBackColour, paint_back);
  for (const char* p = text;;) {
    TextUnit u = NextTextUnit(p);
    if (u.kind == TextUnit::End) break;
    int32_t glyph = -1, n = 1;
    uint16_t unit = u.first;
    switch (u.kind) {
      case TextUnit::Hash:
        // A '#' with no matching picture falls back to drawing the byte after it as a one-column
        // character.
        glyph = FindPictureGlyph(p + 1, r.group, r.style);
        if (glyph >= 0) n = PictureGlyph[glyph].Width;
        unit = u.second;
        break;
      case TextUnit::Escaped: unit = u.second; break;
      case TextUnit::Pair:
        unit = static_cast<uint16_t>(u.first << 8 | u.second);
        n = 2;
        break;
      default: break;
    }
    p += u.bytes;
    // PitchX is the advance of two half-width columns, and the half is rounded up before scaling.
    // With PitchX 15 and s 1, one column advances 8 and a pair 15; with s 2 they advance 16 and
    // 30.
    int64_t a = ((int64_t{w.PitchX} * n + 1) / 2) * r.s;
    if (r.ruby_font) {
      // Centres one full ruby pitch over the character; a ruby wider than its character gives a
      // negative shift and overhangs on both sides.
      int64_t rx = x + (a - r.rw) / 2;
      for (const char* q = w.RubyChar; q < w.RubyChar + 4;) {
        TextUnit ru = NextTextUnit(q);
        // RubyChar may fill all four bytes without a NUL, so a unit that would cross the end is
        // dropped.
        if (ru.kind == TextUnit::End || q + ru.bytes > w.RubyChar + 4) break;
        uint16_t code = ru.kind == TextUnit::Pair ? static_cast<uint16_t>(ru.first << 8 | ru.second)
                                                  : ru.first;
        DrawUnitText(r, r.ruby_font, rx, y - r.rh, code, ruby_ok, ruby_colour, ruby_back);
        rx += ((int64_t{w.RubyPitchX} * (ru.kind == TextUnit::Pair ? 2 : 1) + 1) / 2) * r.s;
        q += ru.bytes;
      }
    }
    if (glyph >= 0) {
      if (r.have_surface && x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
        // A picture with its own colours for this pass is drawn even when the colour number is
        // invalid; the others need the colour.
        bool own = shadow_pass ? (PictureGlyph[glyph].Flags >> 16) & 1 : PictureGlyph[glyph].Flags & 1;
        if (own || colour_ok)
          DrawPictureGlyph(r.surface_number, static_cast<int32_t>(x), static_cast<int32_t>(y), glyph,
                           r.group, r.style, shadow_pass ? 1 : 0, r.s == 2 ? 1 : 0, colour);
      }
    } else {
      DrawUnitText(r, r.font, x, y, unit, colour_ok, colour, back);
    }
    x += a;
    // Column counts unscaled half-width columns, while PenX moves in scaled pixels. Both advance
    // even when the unit was not drawn.
    w.Column = Wrap(int64_t{w.Column} + n);
    w.PenX = Wrap(w.PenX + a);
  }
}

// Must run before the main pass, while the pen is still at the start of the run. Dividing by s
// turns surface pixels into logical ones, and ruby raises only the top of box 0.
void GrowStart(TextExtent& e, const MessageWindow& w, int s, bool ruby, int64_t rh) {
  if (ruby) e.Box[0][1] = std::min<int64_t>(e.Box[0][1], (w.PenY - rh) / s);
  e.Box[0][0] = std::min(e.Box[0][0], w.PenX / s);
  int32_t x = w.PenX / s, y = w.PenY / s;
  // The first point is the topmost start, and the leftmost one on that line, whatever the order of
  // drawing.
  if (y < e.Box[1][1] || (y == e.Box[1][1] && x < e.Box[1][0])) {
    e.Box[1][1] = y;
    e.Box[1][0] = x;
  }
}

void GrowEnd(TextExtent& e, const MessageWindow& w, int s) {
  int32_t x = w.PenX / s;
  // PitchY is unscaled, so only the pen is divided: PenY 40 with s 2 and PitchY 24 gives 44.
  int32_t bottom = Wrap(int64_t{w.PenY / s} + w.PitchY);
  e.Box[0][2] = std::max(e.Box[0][2], x);
  e.Box[0][3] = std::max(e.Box[0][3], bottom);
  if (bottom > e.Box[1][3] || (bottom == e.Box[1][3] && x > e.Box[1][2])) {
    e.Box[1][3] = bottom;
    e.Box[1][2] = x;
  }
}

}  // namespace

int32_t ResolveFontEntry(int32_t entry) {
  if (entry >= 0) return entry;
  // The offset is a multiple of 3, so the result keeps the page font's place in its triple. With
  // PageFontEntry 13, entry -7 gives 13 + 3 * 2 = 19, while -1 and -2 give 13 itself.
  return Wrap(int64_t{PageFontEntry} + 3 * (-(int64_t{entry}) / 3));
}

void FontEntrySize(int32_t entry, int32_t* height, int32_t* width) {
  *height = *width = 0;
  // A negative entry yields 0 by 0 here, so it has to go through ResolveFontEntry first.
  if (entry >= 0 && entry < kFontSizeRows) {
    *height = FontSizeTable[entry][0];
    *width = FontSizeTable[entry][1];
  } else if (entry >= 0 && entry < kFontEntries) {
    int32_t style = FontEntry[entry].Style;
    if (FontStyleUsable(style)) {
      *height = FontStyle[style].Height;
      *width = FontStyle[style].Width;
    }
  }
}

void SetCurrentColourSet(int32_t set) {
  if (set >= 0 && set < kTextColourSets) CurrentColourSet = set;
}

bool TextColourValue(int32_t number, uint32_t* value) {
  // On false, *value is left untouched, so callers must test the result before using it.
  if (number < 0 || number > 255) return false;
  *value = TextColourSet[CurrentColourSet][number] & 0x00FFFFFFu;
  return true;
}

// Shrinks both boxes to one point, from which the drawer only widens them; a box left at zero
// would go on including the point (0, 0).
void StartTextExtent(TextExtent* e, int32_t x, int32_t y) {
  e->Box[0][0] = e->Box[0][2] = e->Box[1][0] = e->Box[1][2] = x;
  e->Box[0][1] = e->Box[0][3] = e->Box[1][1] = e->Box[1][3] = y;
}

ObjectRecord* CurrentWindowObject() {
  // The private record takes precedence over the window's object until it is set back to null.
  if (g_private_object) return g_private_object;
  const MessageWindow* w = MessageTextState.Current;
  if (!w || w->WindowId < 0 || w->WindowId >= kDisplayObjectCount) return nullptr;
  return ObjectTable[w->WindowId];
}

void SetPrivateWindowObject(ObjectRecord* record) { g_private_object = record; }

void DrawMessageTextA(const char* text) {
  MessageWindow* wp = MessageTextState.Current;
  if (!wp || !text) return;
  MessageWindow& w = *wp;
  RunSetup r;
  ObjectRecord* o = CurrentWindowObject();
  // At scale 2 the pen, advances, shadow offsets and fonts are all doubled, while the text extents
  // stay in logical pixels.
  r.s = (o && o->DrawEffect == 18 && SmoothOff == 0) ? 2 : 1;
  if (o) {
    r.origin_x = o->SourceX;
    r.origin_y = o->SourceY;
    int32_t n = ResolveSurfaceAlias(o->SourceSurface);
    SurfaceRecord* rec = n >= 0 && n < kSurfaceCount ? SurfaceTable[n] : nullptr;
    if (rec && !IsDibKind(rec)) {
      // Text goes into a DIB section: the surface is made again as one,
      // filled with the object's colour key.
      int32_t width = rec->Width, height = rec->Height;
      if (DXGLcreateSurf(n, width, height, kSurfDib)) DXGLfillRect(n, nullptr, o->ColourKey);
      // The slot is read again because re-creating the surface may have replaced the record that
      // rec pointed to.
      rec = SurfaceTable[n];
    }
    if (rec && LockSurfaceForBlit(n, &r.surface) && r.surface.pixels) {
      r.have_surface = true;
      r.surface_number = n;
    }
  }
  r.font = EntryFont(w.TextFontEntry, r.s == 2);
  // The stock font changes only the glyphs; spacing comes from the window's pitches, so the layout
  // stays the same.
  if (!r.font) r.font = StockFont();
  const bool ruby = w.RubyChar[0] != 0;
  if (ruby) {
    r.ruby_font = EntryFont(w.RubyFontEntry, r.s == 2);
    if (!r.ruby_font) r.ruby_font = StockFont();
    r.rw = int64_t{w.RubyPitchX} * r.s;
    r.rh = int64_t{w.RubyPitchY} * r.s;
  }
  // Outside the entry table, group and style stay -1, and picture glyphs are looked up with those
  // values.
  if (w.TextFontEntry >= 0 && w.TextFontEntry < kFontEntries) {
    r.group = FontEntry[w.TextFontEntry].Group;
    r.style = FontEntry[w.TextFontEntry].Style;
  }
  const bool shadows = (w.WindowFlags & 1) && w.ShadowFirst >= 0;
  if (shadows) {
    const int32_t pen_x = w.PenX, column = w.Column, pen_y = w.PenY, line = w.Line;
    // The 64-bit counter cannot overflow even if ShadowLast is the largest int32, and the limit of
    // 24 keeps it inside ShadowOffsets.
    for (int64_t k = w.ShadowFirst; k <= w.ShadowLast && k < 24; ++k) {
      LayOutRun(w, r, text, r.origin_x + w.PenX + ShadowOffsets[k][0] * r.s,
                r.origin_y + w.PenY + ShadowOffsets[k][1] * r.s, true, true);
      // The pass has moved the pen, so it is put back; otherwise the next shadow and the main text
      // would start after this one.
      w.PenX = pen_x;
      w.Column = column;
      w.PenY = pen_y;
      w.Line = line;
    }
  }
  // An empty run must not widen the extents to a pen position where nothing was written.
  const bool empty = text[0] == 0;
  if (!empty) {
    GrowStart(PageTextExtent, w, r.s, ruby, r.rh);
    GrowStart(LogTextExtent, w, r.s, ruby, r.rh);
  }
  // With the shadow flag set the main pass paints no background, since an opaque cell would cover
  // the shadows beneath it.
  LayOutRun(w, r, text, r.origin_x + w.PenX, r.origin_y + w.PenY, false, (w.WindowFlags & 1) == 0);
  if (!empty) {
    GrowEnd(PageTextExtent, w, r.s);
    GrowEnd(LogTextExtent, w, r.s);
  }
}

void ResetMessageText() {
  std::memset(MessageWindows, 0, sizeof MessageWindows);
  MessageTextState = {};
  PageFontEntry = DefaultFontEntry = SmoothOff = 0;
  std::memset(TextColourSet, 0, sizeof TextColourSet);
  CurrentColourSet = 0;
  PageTextExtent = {};
  LogTextExtent = {};
  // The record is only forgotten, not freed; it stays with whoever set it.
  g_private_object = nullptr;
}

}  // namespace kv
