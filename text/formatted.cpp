// Formatted text output (SPrintf): the text is formatted, drawn by the
// message drawer into a borrowed work surface through a temporary window,
// and copied onto the target, shrunk 2:1 or as a plain rectangle.
#include <cstring>
#include <vector>

#include "display/display.h"
#include "objects/objects.h"
#include "script/modules.h"
#include "script/printf_format.h"
#include "script/script.h"
#include "files/files.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

namespace {

// Text is formatted with values from script cells (FormatFromCells) or from ready arguments
// (NextArg), and both printing functions pass the result to DrawFormatted. That borrows surface
// slot 0 and the message drawer's global state, draws line by line through a window on the stack,
// and copies the measured area to the target. The surface, text state, smoothing switch and page
// font are shared with the rest of the program, so once they are swapped the code must run on to
// the restore at the end.
constexpr uint32_t kWorkKey = 0xff00ff00u;

// Walks the cells as the formatter asks for values. The text buffer is reused, so a string handed
// out lasts until the next %s.
struct CellValues {
  const CodeCell* cells;
  size_t count;
  size_t next = 0;
  std::vector<char> text = std::vector<char>(kFormattedMax + 1);
};

// The text of a %s value: a literal, or the string held from the
// register the value names (empty outside 0-4999).
void CellText(const CodeCell& cell, std::vector<char>* out) {
  (*out)[0] = 0;
  if (cell.kind == kOpString) {
    const char* t = ScriptPoolString(CurrentModule, cell.value);
    if (t) {
      // strncpy writes no terminator when the source fills the space, hence the explicit zero in
      // the last byte.
      std::strncpy(out->data(), t, out->size() - 1);
      out->back() = 0;
    }
    return;
  }
  int32_t reg = -1;
  if (!CellIntValue(cell, &reg) || reg < 0 || reg >= kRegisterCount) return;
  RegGetString(reg, out->data(), out->size());
}

bool NextCell(void* context, char conversion, PrintfArg* arg) {
  CellValues& v = *static_cast<CellValues*>(context);
  if (v.next >= v.count) return false;
  // The cell is used up even if it is then refused.
  const CodeCell& cell = v.cells[v.next++];
  if (conversion == 's') {
    bool known = cell.kind == kOpString;
    int32_t ignored;
    // Readability alone is tested here. A register number out of range still succeeds and prints
    // as empty text, because CellText leaves the buffer empty.
    known = known || CellIntValue(cell, &ignored);
    if (!known) return false;
    CellText(cell, &v.text);
    *arg = {true, 0, v.text.data()};
    return true;
  }
  *arg = {false, 0, nullptr};
  return CellIntValue(cell, &arg->number);
}

struct ArgValues {
  const PrintfArg* values;
  size_t count;
  size_t next = 0;
};

// The conversion letter is ignored, so the caller must pass values whose kinds match the format.
bool NextArg(void* context, char, PrintfArg* arg) {
  ArgValues& v = *static_cast<ArgValues*>(context);
  if (v.next >= v.count) return false;
  *arg = v.values[v.next++];
  return true;
}

struct PrintBox {
  int32_t target, pen_x, pen_y, x, y, width, height, object_mode, font, pitch_x, pitch_y,
      smooth, colour, shadow_first, shadow_last, shadow_colour, background;
};

// Going through uint32_t keeps the low 32 bits, so 2^32 + 5 becomes 5 instead of depending on how
// the compiler narrows the value.
int32_t ToInt(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

void DrawFormatted(const PrintBox& b, const char* text) {
  // Smoothed text is drawn at twice its size, so positions and sizes given in target pixels are
  // multiplied by s.
  const int32_t s = b.smooth ? 2 : 1;
  const int64_t work_w = int64_t{b.width} * s, work_h = int64_t{b.height} * s;
  // Tested before any global is swapped, so this return has nothing to restore. A smoothed width
  // of 8192 gives 16384 and passes; 8193 is refused.
  if (work_w <= 0 || work_h <= 0 || work_w > 16384 || work_h > 16384) return;

  // Kept aside and put back exactly.
  SurfaceRecord* kept_surface = SurfaceTable[0];
  const MessageTextStateRecord kept_state = MessageTextState;
  const int32_t kept_smooth = SmoothOff, kept_page_font = PageFontEntry;
  // Emptying the slot keeps the caller's surface out of reach while the work surface is made and
  // later freed.
  SurfaceTable[0] = nullptr;
  SmoothOff = b.smooth == 0;
  PageFontEntry = DefaultFontEntry;

  if (DXGLcreateSurf(0, ToInt(work_w), ToInt(work_h), kSurfDib)) {
    // The same value is the object's colour key, so pixels the text does not cover can be left out
    // in object mode.
    DXGLfillRect(0, nullptr, kWorkKey);
    ObjectRecord o = FreshObjectRecord();
    o.TargetSurface = b.target;
    o.PosX = b.x;
    o.PosY = b.y;
    o.SourceSurface = 0;
    o.SourceWidth = ToInt(work_w);
    o.SourceHeight = ToInt(work_h);
    o.DrawEffect = 18;  // effect 17, the 2:1 shrink
    o.ColourKey = kWorkKey;
    o.Shown = 1;

    MessageWindow w{};
    w.TextFontEntry = ResolveFontEntry(b.font);
    int32_t row_h = 0, row_w = 0;
    FontEntrySize(w.TextFontEntry, &row_h, &row_w);
    // A negative pitch means the font's own cell size, while 0 is kept as given.
    w.PitchX = b.pitch_x < 0 ? row_w : b.pitch_x;
    w.PitchY = b.pitch_y < 0 ? row_h : b.pitch_y;
    w.CharWidth = w.PitchX;
    w.CharHeight = w.PitchY;
    w.Colour = b.colour;
    w.BackColour = b.background;
    w.ShadowColour = b.shadow_colour;
    w.ShadowFirst = b.shadow_first;
    w.ShadowLast = b.shadow_last;
    // Shadows need both ends to be non-negative and in order: 1 to 3 turns them on, 3 to 1 or -1
    // to 3 does not.
    bool shadows = b.shadow_first >= 0 && b.shadow_last >= 0 && b.shadow_last >= b.shadow_first;
    w.WindowFlags = shadows ? 1 : 0;
    w.PenX = ToInt((int64_t{kept_state.CaptionOffsetX} + kept_state.BacklogOffsetX + b.pen_x) * s);
    w.PenY = ToInt((int64_t{kept_state.CaptionOffsetY} + kept_state.BacklogOffsetY + b.pen_y) * s);
    // The state now points at a local variable; restoring kept_state below replaces the pointer
    // before the function returns.
    MessageTextState.Current = &w;
    SetPrivateWindowObject(&o);
    // The extent is kept in unscaled units, which is why the pen is divided by s here and the box
    // multiplied by s later. A PenX of 20 with s = 2 starts the extent at 10.
    StartTextExtent(&LogTextExtent, w.PenX / s, w.PenY / s);

    // Lines end at CR, LF, CR LF or LF CR.
    std::vector<char> line(std::strlen(text) + 1);
    const char* p = text;
    for (;;) {
      size_t n = 0;
      while (p[n] && p[n] != '\r' && p[n] != '\n')
        n += (IsCp932LeadByte(static_cast<uint8_t>(p[n])) && p[n + 1]) ? 2 : 1;
      std::memcpy(line.data(), p, n);
      line[n] = 0;
      DrawMessageTextA(line.data());
      p += n;
      if (*p == 0) break;
      // A mixed pair counts as one line end, while two equal characters such as LF LF make an
      // empty line between them.
      if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) p += 2;
      else p += 1;
      w.PenX = ToInt(int64_t{b.pen_x} * s);
      // The step is added to where the pen stands after drawing, not worked out from a line
      // number.
      w.PenY = ToInt(w.PenY + int64_t{w.PitchY} * s);
    }

    const TextExtent& e = LogTextExtent;
    if (b.object_mode) {
      // From the surface's corner, so text away from the pen's start is
      // not cut off.
      o.SourceWidth = ToInt(int64_t{e.Box[0][2]} * s);
      o.SourceHeight = ToInt(int64_t{e.Box[0][3]} * s);
      o.ClipIndex = WholeSurfaceClip(b.target);
      DrawRecordToSurface(b.target, &o, nullptr);
    } else {
      // Plain mode copies the measured box one to one. A box from 5,0 to 45,16 with s = 1 gives a
      // 40 by 16 rectangle placed at x, y.
      SurfaceRect from{ToInt(int64_t{e.Box[0][0]} * s), ToInt(int64_t{e.Box[0][1]} * s),
                       ToInt(int64_t{e.Box[0][2]} * s), ToInt(int64_t{e.Box[0][3]} * s)};
      SurfaceRect to{ToInt(int64_t{b.x} * s), ToInt(int64_t{b.y} * s), 0, 0};
      to.right = ToInt(int64_t{to.left} + from.right - from.left);
      to.bottom = ToInt(int64_t{to.top} + from.bottom - from.top);
      // Text that left no extent gives an empty rectangle, and nothing is copied.
      if (from.right > from.left && from.bottom > from.top)
        DXGLbltClip(0, &from, b.target, &to, kNoColourKey);
    }
    // The object record ends with this block, so the drawer must let go of it first.
    SetPrivateWindowObject(nullptr);
  }
  // Slot 0 must be freed before the caller's surface returns to it, or the wrong surface would be
  // freed.
  DXGLfreeSurf(0);
  SurfaceTable[0] = kept_surface;
  MessageTextState = kept_state;
  SmoothOff = kept_smooth;
  PageFontEntry = kept_page_font;
}

}  // namespace

size_t FormatFromCells(char* out, size_t size, const char* format, const CodeCell* cells,
                       size_t count) {
  CellValues values{cells, count};
  return FormatPieces(out, size, format, NextCell, &values);
}

void PrintFormattedToSurface(int32_t surface, int32_t pen_x, int32_t pen_y, int32_t x, int32_t y,
                             int32_t width, int32_t height, int32_t object_mode, int32_t font,
                             int32_t pitch_x, int32_t pitch_y, int32_t smooth, int32_t colour,
                             int32_t shadow_first, int32_t shadow_last, int32_t shadow_colour,
                             int32_t background, const char* format, const CodeCell* args) {
  std::vector<char> text(kFormattedMax + 1);
  // Null args mean no values at all; otherwise the pointer must lead to at least 16 cells.
  FormatFromCells(text.data(), text.size(), format, args, args ? 16 : 0);
  DrawFormatted({surface, pen_x, pen_y, x, y, width, height, object_mode, font, pitch_x, pitch_y,
                 smooth, colour, shadow_first, shadow_last, shadow_colour, background},
                text.data());
}

void PrintFormattedA(int32_t target, int32_t pen_x, int32_t pen_y, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t object_mode, int32_t font,
                     int32_t pitch_x, int32_t pitch_y, int32_t smooth, int32_t colour,
                     int32_t shadow_first, int32_t shadow_last, int32_t shadow_colour,
                     int32_t background, const char* format, const PrintfArg* values,
                     size_t value_count) {
  std::vector<char> text(kFormattedMax + 1);
  ArgValues v{values, value_count};
  // Values past value_count are refused by NextArg, so a format may ask for more than was passed.
  FormatPieces(text.data(), text.size(), format, NextArg, &v);
  DrawFormatted({target, pen_x, pen_y, x, y, width, height, object_mode, font, pitch_x, pitch_y,
                 smooth, colour, shadow_first, shadow_last, shadow_colour, background},
                text.data());
}

}  // namespace kv
