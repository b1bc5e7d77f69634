// The text entry line: up to four boxes the player types into, drawn by
// the game with the composition at the caret, and IMMCtrl, which drives
// them and the IME modes.
#include <cstring>
#include <string>

#include "app/input.h"
#include "display/display.h"
#include "files/files.h"
#include "objects/objects.h"
#include "script/printf_format.h"
#include "script/script.h"
#include "text/message_text.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Box layouts, loaded word by word by IMMCtrl 0x80. A box whose Object is zero or negative is not
// drawn.
TextEntryBoxRecord TextEntryBox[kTextEntryBoxes] = {};
// One colour set for each box and kind of text: kinds 0 to 4 are used for the composition pieces,
// kind 7 for the text already entered.
TextEntryColourRecord TextEntryColours[kTextEntryBoxes][kTextEntryKinds] = {};
// Caret is where typing takes effect. Shown is the position last reported, which during
// composition lies inside the composition; a change in it triggers a repaint.
TextEntryStateRecord TextEntryState = {};

namespace {

constexpr uint32_t kEntryFill = 0xff00ff00u;  // the transparent colour of formatted output

bool BoxOk(int32_t box) { return box >= 0 && box < kTextEntryBoxes; }

// The caret of box `b` as a byte offset, and back.
int32_t CaretOffset(int32_t b) {
  // The caret is stored as line and column, so its offset is worked out from the text on demand.
  // CaretAt must wrap with the same ByteLimit and Columns, or the two would disagree.
  const TextEntryBoxRecord& r = TextEntryBox[b];
  const EntryCaret& c = TextEntryState.Caret[b];
  int32_t offset = 0, at_end = 0;
  LocateLineColumn(&offset, &at_end, r.ByteLimit, r.Columns, TextEntryState.Text[b], c.Column, c.Line);
  return offset;
}

EntryCaret CaretAt(int32_t b, int32_t offset) {
  const TextEntryBoxRecord& r = TextEntryBox[b];
  EntryCaret c{};
  CountWrappedLines(&c.Column, &c.Line, &c.AtEnd, r.ByteLimit, r.Columns, TextEntryState.Text[b], offset);
  return c;
}

bool SameCaret(const EntryCaret& a, const EntryCaret& b) {
  return a.Column == b.Column && a.Line == b.Line && a.AtEnd == b.AtEnd;
}

// Step 1: committed text inserted at the caret within the byte limit.
void InsertCommitted(int32_t b) {
  ImeCompositionBufferSet& ime = ImeCompositionBuffers;
  if (ime.Length[7] <= 0) return;
  const TextEntryBoxRecord& r = TextEntryBox[b];
  char* text = TextEntryState.Text[b];
  // Keeps the last byte of the buffer free for the terminating zero, however large ByteLimit is.
  const int32_t limit = r.ByteLimit < kImeBufferBytes - 1 ? r.ByteLimit : kImeBufferBytes - 1;
  char filtered[kImeBufferBytes];
  FilterByCharClass(filtered, ime.Text[7]);
  const int32_t start = CaretOffset(b);
  // Copied first, because the insertion overwrites these bytes in place.
  const std::string tail = text + start;
  int32_t offset = start;
  for (const char* p = filtered; *p;) {
    const int32_t n = Cp932CharBytes(p);
    // Stops before a character that does not fit whole: at offset 9 with limit 10, a two-byte
    // character and what follows it are dropped.
    if (offset + n > limit) break;
    std::memcpy(text + offset, p, size_t(n));
    offset += n;
    p += n;
  }
  // Marks the committed text as used; otherwise the next call would insert it again.
  ime.Text[7][0] = 0;
  ime.Length[7] = 0;
  ime.Bits &= ~0x80u;
  // The caret goes behind the inserted text, not behind the tail. When space runs out, the tail
  // loses its end and the new text stays.
  const int32_t after = offset;
  for (const char* p = tail.c_str(); *p;) {
    const int32_t n = Cp932CharBytes(p);
    if (offset + n > limit) break;
    std::memcpy(text + offset, p, size_t(n));
    offset += n;
    p += n;
  }
  text[offset] = 0;
  // Needs the finished, terminated text, since the position depends on how it wraps.
  TextEntryState.Caret[b] = CaretAt(b, after);
  ImeRepaint = 1;
  // Makes ImeEditLine clear the key states before they reach HandleKeys, so the key that committed
  // the text does not also move the caret.
  ImeKeyHold = 1;
}

// Removes one whole character and moves the terminator along with the rest; at the end of the text
// it does nothing.
void DeleteAt(char* text, int32_t offset) {
  if (!text[offset]) return;
  const int32_t n = Cp932CharBytes(text + offset);
  std::memmove(text + offset, text + offset + n, std::strlen(text + offset + n) + 1);
}

int32_t StepLeft(const char* text, int32_t offset) {
  int32_t bytes = 0, cols = 0;
  PrevCharMetrics(&bytes, &cols, text, offset);
  // Clamped at the start of the text, so the offset cannot become negative.
  return offset - (bytes > offset ? offset : bytes);
}

int32_t StepRight(const char* text, int32_t offset) {
  int32_t bytes = 0, cols = 0;
  NextCharMetrics(&bytes, &cols, text, offset);
  return offset + bytes;
}

// Step 2b: the logical actions on the caret and the text.
int32_t HandleKeys(int32_t b, uint32_t flags) {
  // Caret movement and deletion follow the repeat1 word; the three actions that return a result
  // follow pressed.
  const uint32_t repeat = KeyStateWords.repeat1, pressed = KeyStateWords.pressed;
  char* text = TextEntryState.Text[b];
  EntryCaret& caret = TextEntryState.Caret[b];
  int32_t result = 0;
  auto move_to = [&](int32_t offset) {
    const EntryCaret c = CaretAt(b, offset);
    if (!SameCaret(c, caret)) ImeRepaint = 1;
    caret = c;
  };
  if (repeat & 0x1) move_to(StepLeft(text, CaretOffset(b)));
  if (repeat & 0x2) move_to(StepRight(text, CaretOffset(b)));
  // Up: walks back one character at a time to another line, at or left of the old column. From
  // column 5, with two-column characters at even positions, it lands on column 4. On the first
  // line no such place exists and the caret goes to the start of the text.
  if (repeat & 0x4) {
    const EntryCaret from = caret;
    int32_t offset = CaretOffset(b);
    while (offset > 0) {
      offset = StepLeft(text, offset);
      const EntryCaret c = CaretAt(b, offset);
      if (c.Line != from.Line && c.Column <= from.Column) break;
    }
    move_to(offset);
  }
  // Down: the mirror of the walk above, stopping at or right of the old column on a later line. If
  // the last line is too short for that, the walk runs on to the end of the text.
  if (repeat & 0x8) {
    const EntryCaret from = caret;
    int32_t offset = CaretOffset(b);
    while (text[offset]) {
      offset = StepRight(text, offset);
      const EntryCaret c = CaretAt(b, offset);
      if (c.Line != from.Line && c.Column >= from.Column) break;
    }
    move_to(offset);
  }
  if (repeat & 0x1000000) {
    const int32_t offset = CaretOffset(b);
    if (text[offset]) {
      DeleteAt(text, offset);
      ImeRepaint = 1;
    }
  }
  if (repeat & 0x2000000) {
    // At the start of the text there is nothing before the caret.
    const int32_t offset = CaretOffset(b);
    if (offset > 0) {
      const int32_t left = StepLeft(text, offset);
      DeleteAt(text, left);
      // Computed after the deletion, because the shorter text may wrap differently.
      caret = CaretAt(b, left);
      ImeRepaint = 1;
    }
  }
  // The caller's flags say which of these actions are accepted, and the result is the matching
  // flag bit. If several are pressed at once the last test wins: flags 0x11 with the first two
  // keys gives 0x10.
  if ((pressed & 0x4000000) && (flags & 0x1)) result = 1, ImeRepaint = 1;
  if ((pressed & 0x8000000) && (flags & 0x10)) result = 0x10, ImeRepaint = 1;
  if ((pressed & 0x10000000) && (flags & 0x10000000)) result = 0x10000000, ImeRepaint = 1;
  return result;
}

// Target and style shared by the pieces of one box. The pointers are borrowed from the global
// tables and live for one pass of DrawBoxes.
struct PieceDraw {
  int32_t surface;
  const TextEntryBoxRecord* box;
  const TextEntryColourRecord* colours;
};

void DrawPiece(const PieceDraw& d, int32_t kind, const std::string& piece, int32_t column, int32_t line) {
  if (piece.empty()) return;
  const TextEntryBoxRecord& r = *d.box;
  const TextEntryColourRecord& c = d.colours[kind];
  // Room for every byte to become two, plus the terminator.
  std::string escaped(piece.size() * 2 + 1, '\0');
  EscapeEditText(escaped.data(), piece.c_str());
  int32_t first = -1, last = -1, shadow = 0;
  // ShadowB takes precedence over ShadowA; with both negative the shadow range stays -1 to -1.
  if (c.ShadowB >= 0) first = r.ShadowBFirst, last = r.ShadowBLast, shadow = c.ShadowB;
  else if (c.ShadowA >= 0) first = r.ShadowAFirst, last = r.ShadowALast, shadow = c.ShadowA;
  const PrintfArg arg{true, 0, escaped.c_str()};
  // Columns count half-width cells while PitchX is the advance of a full-width one, hence the
  // division: pitch 24 and column 3 start at x = 36.
  PrintFormattedA(d.surface, 0, 0, r.PitchX * column / 2, r.PitchY * line, r.ColumnWidth * r.Columns,
                  r.BoxHeight, 0, r.FontEntry, r.PitchX, r.PitchY, SmoothOff == 0 ? 1 : 0, c.Text, first,
                  last, shadow, c.Back, "%s", &arg, 1);
}

// Lays `text` out from (column, line), drawing a piece at every wrap.
void DrawRun(const PieceDraw& d, int32_t kind, const char* text, int32_t* column, int32_t* line) {
  std::string piece;
  int32_t start = *column;
  for (const char* p = text; *p;) {
    int32_t bytes = 0, cols = 0;
    NextCharMetrics(&bytes, &cols, p, 0);
    // A step of zero bytes would keep the loop on the same character for ever.
    if (bytes <= 0) break;
    // With 10 columns, a two-column character fits at column 8 but wraps at 9. The second test
    // keeps a character wider than the box on its line instead of leaving an empty line before it.
    if (*column + cols > d.box->Columns && *column > 0) {
      DrawPiece(d, kind, piece, start, *line);
      piece.clear();
      *column = 0;
      ++*line;
      start = 0;
    }
    piece.append(p, size_t(bytes));
    *column += cols;
    p += bytes;
  }
  // Draws what is left after the last wrap. column and line now point behind the text, so another
  // run can continue from there.
  DrawPiece(d, kind, piece, start, *line);
}

void DrawBoxes() {
  for (int32_t b = 0; b < kTextEntryBoxes; ++b) {
    const TextEntryBoxRecord& r = TextEntryBox[b];
    if (r.Object <= 0 || r.Object >= kDisplayObjectCount || !ObjectTable[r.Object]) continue;
    ObjectRecord* o = ObjectTable[r.Object];
    const int32_t surface = o->SourceSurface;
    // Wipes the whole surface to transparent, so text from the previous repaint does not remain.
    DXGLfillRect(surface, nullptr, kEntryFill);
    o->Dirty = 1;
    const PieceDraw d{surface, &r, TextEntryColours[b]};
    int32_t column = 0, line = 0;
    DrawRun(d, 7, TextEntryState.Text[b], &column, &line);
    if (b != TextEntryState.Current) continue;
    // The composition is drawn from the caret over the entered text, which is not moved aside. The
    // five pieces share column and line and so follow one another.
    column = TextEntryState.Caret[b].Column;
    line = TextEntryState.Caret[b].Line;
    for (int kind = 0; kind < 5; ++kind) DrawRun(d, kind, ImeCompositionBuffers.Text[kind], &column, &line);
  }
}

}  // namespace

// One step of editing, in a fixed order: take in IME events, insert committed text, then handle
// either the keys or the composition, repaint if needed and report the caret. The result is
// non-zero only when HandleKeys accepted an ending action.
int32_t ImeEditLine(uint32_t flags, int32_t* x, int32_t* y) {
  PumpImeEvents();
  int32_t b = TextEntryState.Current;
  if (!BoxOk(b)) b = TextEntryState.Current = 0;
  const TextEntryBoxRecord& r = TextEntryBox[b];
  int32_t result = 0;
  InsertCommitted(b);
  const ImeCompositionBufferSet& ime = ImeCompositionBuffers;
  const bool composing = (ime.Bits & 0x1F) != 0;
  EntryCaret& shown = TextEntryState.Shown[b];
  if (!composing) {
    // After a commit or a composition the keys are dropped for one more call, so the key that
    // ended it has no second effect.
    if (ImeKeyHold) {
      ClearKeyStates(1, 1);
      ImeKeyHold = 0;
    } else if (IsImeOpen() && !(flags & kEditNoKeys)) {
      result = HandleKeys(b, flags);
    }
    // Recomputed through the byte offset, so the reported caret matches the wrapping of the text
    // as it is now.
    const EntryCaret c = CaretAt(b, CaretOffset(b));
    if (!SameCaret(c, shown)) ImeRepaint = 1;
    shown = c;
  } else {
    // The caret shown while composing is found by laying out the text before the caret followed by
    // the five pieces. With the caret at byte 6 and the cursor 4 into the composition, byte 10 is
    // located.
    const int32_t offset = CaretOffset(b);
    std::string display(TextEntryState.Text[b], size_t(offset));
    for (int k = 0; k < 5; ++k) display += ime.Text[k];
    // The box's own byte limit is replaced by a wider one, since uncommitted text may run past it:
    // 20 bytes of text and a composition limit of 200 give 220.
    const int32_t wide = int32_t(std::strlen(TextEntryState.Text[b])) + ImeModes.composition_limit;
    EntryCaret c{};
    CountWrappedLines(&c.Column, &c.Line, &c.AtEnd, wide, r.Columns, display.c_str(), offset + ime.Cursor);
    if (!SameCaret(c, shown)) ImeRepaint = 1;
    shown = c;
    // Keys typed into the composition must not act on the game.
    ClearKeyStates(1, 1);
    ImeKeyHold = 1;
  }
  if (ImeRepaint) {
    DrawBoxes();
    ImeRepaint = 0;
  }
  // Relative to the object's corner; the object's position is added just for the platform call.
  const int32_t px = r.PitchX * shown.Column / 2, py = r.PitchY * shown.Line;
  if (r.Object > 0 && r.Object < kDisplayObjectCount && ObjectTable[r.Object]) {
    const ObjectRecord* o = ObjectTable[r.Object];
    platform::SetTextInputRect(o->PosX + px, o->PosY + py, r.PitchX, r.PitchY);
  }
  if (x) *x = px;
  if (y) *y = py;
  return result;
}

bool SetEntryText(int32_t box, const char* text) {
  if (!BoxOk(box)) return false;
  char* t = TextEntryState.Text[box];
  // strncpy adds no terminator when the source fills the space, so the next line sets one. That
  // cut can split a two-byte character, which CutAtCharacter then deals with.
  std::strncpy(t, text ? text : "", kImeBufferBytes - 1);
  t[kImeBufferBytes - 1] = 0;
  CutAtCharacter(t, kImeBufferBytes);
  TextEntryState.Caret[box] = CaretAt(box, int32_t(std::strlen(t)));
  TextEntryState.Shown[box] = TextEntryState.Caret[box];
  // Requested explicitly, because Shown was just made equal to Caret and the comparison in
  // ImeEditLine would see no change.
  ImeRepaint = 1;
  return true;
}

// A negative box clears all of them; a number past the last box clears none.
void ClearEntryBoxes(int32_t box) {
  for (int32_t b = 0; b < kTextEntryBoxes; ++b) {
    if (box >= 0 && b != box) continue;
    TextEntryBox[b] = {};
    for (TextEntryColourRecord& c : TextEntryColours[b]) c = {};
    TextEntryState.Text[b][0] = 0;
    TextEntryState.Caret[b] = {};
    TextEntryState.Shown[b] = {};
  }
}

void ResetTextEntry() {
  ClearEntryBoxes(-1);
  TextEntryState.Current = 0;
}

namespace {

// Copies cp932 `text` into the registers from `reg` on, cut at the end of
// the register file on a character boundary.
void CopyToRegisters(int32_t reg, const char* text) {
  if (reg < 0 || reg >= kRegisterCount) return;
  // A register holds four bytes and one byte is kept for the terminator, so two remaining
  // registers take 7 bytes of text.
  const int32_t room = (kRegisterCount - reg) * 4 - 1;
  std::string t(text);
  t.resize(size_t(Cp932CutLength(t.c_str(), int32_t(t.size()), room)));
  RegSetString(reg, t.c_str());
}

void ImmCtrlHandler(OperandCursor cursor) {
  OperandReader r{cursor};
  const int32_t result_reg = r.Int(-1);
  const int32_t sub = r.Int(0);
  // While a page is being redisplayed the command has no effect, and the result register is left
  // alone.
  if (RedisplayGuard()) return;
  int32_t result = 0;
  auto read_mode = [&](int32_t value) {
    const int32_t reg = r.Int(-1);
    RegSetInt(reg, value);
  };
  switch (sub) {
    case 0:
      ImeModes = {0, 0, 0, 0, 0, 200};
      break;
    case 0x10: read_mode(ImeModes.enable_mode); break;
    // In the setters the present value is the default, so an operand left out changes nothing.
    case 0x11: ImeModes.enable_mode = r.Int(ImeModes.enable_mode); break;
    case 0x20: read_mode(ImeModes.open_mode); break;
    case 0x21: ImeModes.open_mode = r.Int(ImeModes.open_mode); break;
    case 0x30: read_mode(ImeModes.ui_allowed_mode); break;
    case 0x31: ImeModes.ui_allowed_mode = r.Int(ImeModes.ui_allowed_mode); break;
    case 0x40: read_mode(int32_t(ImeModes.forced_conversion_mask)); break;
    case 0x41: ImeModes.forced_conversion_mask = uint32_t(r.Int(int32_t(ImeModes.forced_conversion_mask))); break;
    case 0x50: read_mode(int32_t(ImeModes.forced_sentence_mask)); break;
    case 0x51: ImeModes.forced_sentence_mask = uint32_t(r.Int(int32_t(ImeModes.forced_sentence_mask))); break;
    case 0x60: read_mode(ImeModes.composition_limit); break;
    case 0x61: ImeModes.composition_limit = r.Int(ImeModes.composition_limit); break;
    case 0x80: {
      // Values left out keep what the box held.
      const int32_t box = r.Int(-1);
      // A bad box number still has its operands read, but they land in this throwaway record.
      TextEntryBoxRecord scratch{};
      TextEntryBoxRecord& b = BoxOk(box) ? TextEntryBox[box] : scratch;
      // Relies on Object being the first of 13 consecutive 32-bit words, in operand order;
      // reordering the record's fields would change the meaning of scripts. The colour record
      // below is filled the same way from Text.
      int32_t* words = &b.Object;
      for (int k = 0; k < 13; ++k) words[k] = r.Int(words[k]);
      break;
    }
    case 0x81: {
      const int32_t box = r.Int(-1), kind = r.Int(-1);
      TextEntryColourRecord scratch{};
      TextEntryColourRecord& c =
          BoxOk(box) && kind >= 0 && kind < kTextEntryKinds ? TextEntryColours[box][kind] : scratch;
      int32_t* words = &c.Text;
      for (int k = 0; k < 5; ++k) words[k] = r.Int(words[k]);
      break;
    }
    case 0x90: {
      const int32_t box = r.Int(-1);
      std::string text(kImeBufferBytes, '\0');
      r.Text(text.data(), text.size());
      text.resize(std::strlen(text.c_str()));
      SetEntryText(box, text.c_str());
      break;
    }
    case 0x91: {
      const int32_t box = r.Int(-1);
      if (!BoxOk(box)) break;
      TextEntryState.Current = box;
      ImeModes.open_mode = 1;
      ImeRepaint = 1;
      // Keys already down when the box is selected are dropped by the next edit step.
      ImeKeyHold = 1;
      break;
    }
    case 0x92: {
      const uint32_t flags = uint32_t(r.Int(0));
      const int32_t xr = r.Int(-1), yr = r.Int(-1);
      int32_t x = -1, y = -1;
      result = ImeEditLine(flags, &x, &y);
      RegSetInt(xr, x);
      RegSetInt(yr, y);
      break;
    }
    case 0x93:
      // A last step with the keys disabled, so text already committed still gets into the box
      // before input is closed.
      ImeEditLine(kEditNoKeys, nullptr, nullptr);
      ImeModes.open_mode = 0;
      ImeRepaint = 1;
      ImeKeyHold = 1;
      break;
    case 0x94: {
      const int32_t reg = r.Int(-1), which = r.Int(0);
      // 1 to 5 select composition pieces 0 to 4; other values give the text of the current box.
      if (which >= 1 && which <= 5) CopyToRegisters(reg, ImeCompositionBuffers.Text[which - 1]);
      else CopyToRegisters(reg, TextEntryState.Text[TextEntryState.Current]);
      break;
    }
    case 0xff:
      // Without an operand this clears every box.
      ClearEntryBoxes(r.Int(-1));
      break;
    default:
      break;
  }
  if (result_reg >= 0) RegSetInt(result_reg, result);
}

}  // namespace

void RegisterImeHandlers() { SetKeywordHandlerByName("IMMCtrl", ImmCtrlHandler); }

}  // namespace kv
