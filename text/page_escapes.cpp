// Page, line and pen escapes: the page clear with the speaker's caption,
// line breaks, indents, pen moves, instant text, pauses and the click
// wait with its icon.
#include <algorithm>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "progress/run_state.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Carries out the escapes that clear a page, break lines, move the pen, set the pace of text and
// hold the script for a pause or a click. Every handler first selects the thread's window, which
// makes Win() usable; where one uses the caption or backlog offsets it does so after
// GuardedKeyReset, which zeroes them outside a redisplay. Origins and pitches are unscaled, while
// pens and IndentX are multiplied by CurrentWindowScale. A pause and a click wait span frames by
// asking to be run again, with their state kept in the thread's WaitCounter and the window's
// PageWaitState.
int32_t PageKind = 0;
uint32_t PageKindFlags[16];
// A caption needs bit 0x20 set and bit 0x40 clear; a clear or line break that has dealt with one
// sets 0x40, so the next does not repeat it.
uint32_t CaptionFlags = 0;
int32_t FaceCharacter = 0;
int32_t FaceCell = 0;
// Layout 0 serves a redisplay and layout 1 normal play. ResetPageEscapes repeats these starting
// values, so change both together.
NameCaptionLayout NameCaptionLayouts[2] = {{0, 0, 0, 11, 28, 40}, {0, 0, 0, 11, 28, 40}};

int32_t CurrentSpeaker() { return FaceCharacter != 0 ? FaceCharacter : FaceCell; }

namespace {

// Keeps the low 32 bits, so sums worked out in 64 bits wrap instead of overflowing: 2147483648
// becomes -2147483648.
int32_t W(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

MessageWindow& Win() { return *MessageTextState.Current; }

int64_t OffsetX() { return int64_t{MessageTextState.CaptionOffsetX} + MessageTextState.BacklogOffsetX; }
int64_t OffsetY() { return int64_t{MessageTextState.CaptionOffsetY} + MessageTextState.BacklogOffsetY; }

// Each box of both live extents whose corners are equal starts at the pen.
void StartEmptyExtents(const MessageWindow& w, int32_t s) {
  // Corners are x, y, x, y in unscaled units, hence the division; a box whose corners differ in
  // either direction is left alone.
  for (TextExtent* e : {&PageTextExtent, &LogTextExtent})
    for (auto& box : e->Box)
      if (box[0] == box[2] && box[1] == box[3]) {
        box[0] = box[2] = w.PenX / s;
        box[1] = box[3] = w.PenY / s;
      }
}

// The speaker's caption at a page clear (line_break false) or a line
// break: true when the page kind asks for one.
bool CaptionWanted(bool line_break, int* layout) {
  if (!(CaptionFlags & 0x20) || (CaptionFlags & 0x40)) return false;
  if (RedisplayGuard()) {
    uint32_t f = RedisplayPageKind >= 0 && RedisplayPageKind < 16 ? PageKindFlags[RedisplayPageKind] : 0;
    *layout = 0;
    if (line_break)
      return ((f & 0x2000000) && !(f & 0x80000000u)) || ((f & 0x200) && !(f & 0x8000));
    // Flags 0 give true here but false at a line break: a clear asks for the caption unless 0x8000
    // is set, and even then 0x1000000 asks for it when 0x80000000 is clear.
    return ((f & 0x1000000) && !(f & 0x80000000u)) || !(f & 0x8000);
  }
  uint32_t f = PageKind >= 0 && PageKind < 16 ? PageKindFlags[PageKind] : 0;
  *layout = 1;
  // With flags 0x30000 a clear and a line break both ask, and the first to come gets the caption;
  // 0x800000 refuses both.
  return (f & (line_break ? 0x20000u : 0x10000u)) && !(f & 0x800000);
}

// Draws the speaker's name caption of layout L when the name is not
// empty; true when it was drawn. A speaker outside 0-127 or a pattern
// past the fourth name record draws none.
bool DrawSpeakerCaption(const NameCaptionLayout& L, int layout) {
  int32_t c = CurrentSpeaker();
  if (c < 0 || c >= 128 || L.pattern < 0 || L.pattern / 2 > 3) return false;
  const VoiceChrRecord& chr = VoiceChrRecords[c];
  // Two patterns share a name record: pattern 5 gives record 2, whose text is names[4].
  if (chr.names[2 * (L.pattern / 2)][0] == 0) return false;
  int32_t own = chr.colour[layout == 1 ? 0 : 2], shadow = chr.colour[layout == 1 ? 1 : 3];
  // The layout's colour wins, then the character's own; when both are negative the layout's
  // negative value is passed on.
  int32_t k = L.colour >= 0 ? L.colour : (own >= 0 ? own : L.colour);
  DrawNameCaption(L.pattern, c, 0, L.x, L.y, Win().TextFontEntry, k, shadow, 0, 0, 0);
  return true;
}

void Fill(int32_t surface, int64_t l, int64_t t, int64_t r, int64_t b, uint32_t key) {
  SurfaceRect rect{W(l), W(t), W(r), W(b)};
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  DXGLfillRect(surface, &rect, key);
}

void PageClear(bool whole) {
  SelectThreadWindow();
  GuardedKeyReset();
  MessageWindow& w = Win();
  const int32_t s = CurrentWindowScale();
  SmoothOff = DefaultSmoothOff;
  if (ObjectRecord* o = CurrentWindowObject()) {
    int32_t n = ResolveSurfaceAlias(o->SourceSurface);
    const SurfaceRecord* r = n >= 0 && n < kSurfaceCount ? SurfaceTable[n] : nullptr;
    if (r) {
      int64_t left = 0, top = 0, right = r->Width, bottom = r->Height;
      int64_t bl = 0, bt = 0, br = 0, bb = 0;
      // For a whole clear or a redisplay the caption box stays empty at 0,0, so the first three
      // strips vanish in Fill and the last one covers the whole surface.
      if (!whole && !RedisplayGuard()) {
        left = o->SourceX;
        top = o->SourceY;
        right = left + (int64_t{o->SourceWidth} * s) / 2;
        bottom = top + (int64_t{o->SourceHeight} * s) / 2;
        int slot = FaceCharacter != 0 ? 1 : 0;
        bl = int64_t{FaceSlotWord(w, slot, kCaptionBoxX)} * s;
        bt = int64_t{FaceSlotWord(w, slot, kCaptionBoxY)} * s;
        br = bl + int64_t{FaceSlotWord(w, slot, kCaptionBoxWidth)} * s;
        bb = bt + int64_t{FaceSlotWord(w, slot, kCaptionBoxHeight)} * s;
      }
      // Around the caption box, which keeps its picture.
      Fill(n, left, top, right, std::min(bt, bottom), o->ColourKey);
      // For an area of 400 by 100 at 0,0 and a box at 10,20 of 100 by 30, the four strips are y 0
      // to 20, y 20 to 50 left of x 10, the same rows right of x 110, and y 50 to 100.
      Fill(n, left, std::min(bt, bottom), std::min(bl, right), std::min(bb, bottom), o->ColourKey);
      Fill(n, std::max(left, br), std::min(bt, bottom), right, std::min(bb, bottom), o->ColourKey);
      Fill(n, left, std::max(bb, top), right, bottom, o->ColourKey);
    }
    o->Dirty = 1;
  }
  w.IndentColumn = 0;
  w.IndentX = W((w.OriginX + OffsetX()) * s);
  w.Column = 0;
  w.PenX = w.IndentX;
  w.Line = 0;
  w.PenY = W((w.OriginY + OffsetY()) * s);
  // Words 14-20 into 36-42 and 21-27 into 50-56 (the record is fixed).
  std::memcpy(&w.Colour, &w.DefColour, 7 * sizeof(int32_t));
  PageFontEntry = DefaultFontEntry;
  // Fonts and sizes go back to the defaults before the caption is drawn, since the caption uses
  // TextFontEntry, and FillTextSizes needs the resolved entry.
  w.TextFontEntry = ResolveFontEntry(w.DefFontEntry);
  FillTextSizes(&w);
  std::memcpy(&w.RubyColour, &w.DefRubyColour, 7 * sizeof(int32_t));
  w.RubyFontEntry = ResolveFontEntry(w.DefRubyFontEntry);
  FillRubySizes(&w);
  w.WaitIconShown = 0;
  int layout = 1;
  if (CaptionWanted(false, &layout)) {
    const NameCaptionLayout& L = NameCaptionLayouts[layout];
    // The downward shift applies only when a caption was drawn, the sideways shift whenever one
    // was asked for. With OriginY 10, text_shift_y 40, no backlog offset and scale 2, PenY becomes
    // 100.
    if (DrawSpeakerCaption(L, layout)) {
      MessageTextState.CaptionOffsetY = L.text_shift_y;
      w.PenY = W((int64_t{w.OriginY} + L.text_shift_y + MessageTextState.BacklogOffsetY) * s);
    }
    MessageTextState.CaptionOffsetX = L.text_shift_x;
    w.IndentX = W((int64_t{w.OriginX} + L.text_shift_x + MessageTextState.BacklogOffsetX) * s);
    w.PenX = w.IndentX;
    CaptionFlags |= 0x40;
  }
  // Comes last so that the extents start at the pen after any caption shift.
  for (TextExtent* e : {&PageTextExtent, &LogTextExtent}) StartTextExtent(e, w.PenX / s, w.PenY / s);
}

void PageClearHandler(OperandCursor) { PageClear(false); }
void PageClearAllHandler(OperandCursor) { PageClear(true); }

void LineBreakHandler(OperandCursor) {
  SelectThreadWindow();
  GuardedKeyReset();
  MessageWindow& w = Win();
  const int32_t s = CurrentWindowScale();
  w.Column = w.IndentColumn;
  w.PenX = w.IndentX;
  w.Line = W(int64_t{w.Line} + 1);
  w.PenY = W(w.PenY + int64_t{w.PitchY} * s);
  int layout = 1;
  if (CaptionWanted(true, &layout)) {
    const NameCaptionLayout& L = NameCaptionLayouts[layout];
    if (DrawSpeakerCaption(L, layout)) {
      w.PenY = W(w.PenY + int64_t{L.text_shift_y} * s);
      MessageTextState.CaptionOffsetY = L.text_shift_y;
    }
    MessageTextState.CaptionOffsetX = L.text_shift_x;
    w.PenX = W((int64_t{w.OriginX} + L.text_shift_x + MessageTextState.BacklogOffsetX) * s);
    CaptionFlags |= 0x40;
  }
  StartEmptyExtents(w, s);
}

void HalfIndentHandler(OperandCursor) {
  SelectThreadWindow();
  GuardedKeyReset();
  MessageWindow& w = Win();
  w.Column = W(int64_t{w.Column} + 1);
  // Half the pitch rounded up, then scaled: PitchX 25 at scale 2 moves the pen by 26. The new pen
  // then becomes the indent for the lines that follow.
  w.PenX = W(w.PenX + ((int64_t{w.PitchX} + 1) / 2) * CurrentWindowScale());
  w.IndentColumn = w.Column;
  w.IndentX = w.PenX;
}

void OriginHandler(OperandCursor c) {
  SelectThreadWindow();
  MessageWindow& w = Win();
  int32_t x = w.OriginX, y = w.OriginY;
  c = GetIntOperand(c, &x);
  c = GetIntOperand(c, &y);
  GuardedKeyReset();
  // The pen stays where it is; the new origin counts from the next clear or pen move.
  w.OriginX = x;
  w.OriginY = y;
}

void IndentHandler(OperandCursor c) {
  SelectThreadWindow();
  MessageWindow& w = Win();
  int32_t column = w.IndentColumn, x = 0;
  c = GetIntOperand(c, &column);
  c = GetIntOperand(c, &x);
  GuardedKeyReset();
  w.IndentColumn = column;
  // Taken without OriginX added; the pen itself goes there at the next line break.
  w.IndentX = W((x + OffsetX()) * CurrentWindowScale());
}

void MovePen(OperandCursor c, bool less_face_origin) {
  SelectThreadWindow();
  MessageWindow& w = Win();
  int32_t x = 0, y = 0;
  c = GetIntOperand(c, &x);
  c = GetIntOperand(c, &y);
  GuardedKeyReset();
  const int32_t s = CurrentWindowScale();
  int64_t ox = w.OriginX, oy = w.OriginY;
  if (less_face_origin) {
    ox -= FaceSlotWord(w, 0, kFaceTextOriginX);
    oy -= FaceSlotWord(w, 0, kFaceTextOriginY);
  }
  // With OriginX 100, a face origin of 30, x 5, no offsets and scale 2, PenX is 150; without the
  // face origin taken off it is 210.
  w.PenX = W((ox + x + OffsetX()) * s);
  w.PenY = W((oy + y + OffsetY()) * s);
  StartEmptyExtents(w, s);
}

void PenHandler(OperandCursor c) { MovePen(c, false); }
void PenFaceHandler(OperandCursor c) { MovePen(c, true); }

void MoveWindowHandler(OperandCursor c) {
  SelectThreadWindow();
  int32_t id = -1, x = 0, y = 0, priority = 0;
  c = GetIntOperand(c, &id);
  c = GetIntOperand(c, &x);
  c = GetIntOperand(c, &y);
  c = GetIntOperand(c, &priority);
  GuardedKeyReset();
  ObjectRecord* o = id >= 0 && id < kDisplayObjectCount ? ObjectTable[id] : nullptr;
  if (!o) return;
  // The differences are taken before the object is overwritten and then applied to the window's
  // object, so both move together: from 100 to 130 shifts the window by 30.
  int64_t dx = int64_t{x} - o->PosX, dy = int64_t{y} - o->PosY, dp = int64_t{priority} - o->Priority;
  o->PosX = x;
  o->PosY = y;
  o->Priority = priority;
  o->Dirty = 1;
  if (ObjectRecord* win = CurrentWindowObject(); win && win != o) {
    win->PosX = W(win->PosX + dx);
    win->PosY = W(win->PosY + dy);
    win->Priority = W(win->Priority + dp);
    win->Dirty = 1;
  }
}

void InstantOnHandler(OperandCursor) {
  SelectThreadWindow();
  GuardedKeyReset();
  Win().Instant = 1;
}

void InstantOffHandler(OperandCursor) {
  SelectThreadWindow();
  GuardedKeyReset();
  Win().Instant = 0;
}

void TextWaitHandler(OperandCursor c) {
  SelectThreadWindow();
  int32_t wait = -1;
  c = GetIntOperand(c, &wait);
  GuardedKeyReset();
  MessageWindow& w = Win();
  w.CharWait = wait >= 0 ? wait : MessageSettings.TextSpeed[MessageSettingsSelector == 1 ? 1 : 0];
  if (ObjectRecord* o = CurrentWindowObject()) o->WaitCounter = 0;
}

// The same test as ShowAllKeyHeld; keep the two in step.
bool ShowAllHeld() {
  return (MessageKeyMasks.switch_word & 1) && (KeyStateWords.repeat2 & MessageKeyMasks.show_all);
}

void Pause(OperandCursor c, bool hurried) {
  SelectThreadWindow();
  int32_t frames = 0;
  c = GetIntOperand(c, &frames);
  GuardedKeyReset();
  MessageWindow& w = Win();
  if (!CurrentThread) return;
  int32_t& counter = CurrentThread->WaitCounter;
  if (RedisplayGuard() || w.CharWait < 1 || ShowAllHeld() || w.Instant != 0 ||
      (EngineStateWord & kStateSkipFast)) {
    // Cleared so that the next pause starts with its own length instead of a remainder.
    counter = 0;
    return;
  }
  // A counter below 1 means the pause has not begun. One period is added because this same call
  // takes one off: 3 frames at period 16 start at 64, wait at 48, 32 and 16, and end at the fourth
  // call.
  if (counter < 1) counter = W(int64_t{FramePeriod} * frames + FramePeriod);
  int32_t step = FramePeriod;
  if (hurried) {
    if (KeyStateWords.down & 0x20) step = 256;
    else if (KeyStateWords.down & 0x10) step = 64;
  }
  counter = W(int64_t{counter} - step);
  if (counter < 1) {
    counter = 0;
    return;
  }
  w.PageWaitState = 1;
  HandlerStatus |= kStatusRunAgainNextFrame;
}

void PauseHandler(OperandCursor c) { Pause(c, false); }
void HurriedPauseHandler(OperandCursor c) { Pause(c, true); }

// The three bits choose which parts are added, and page_end turns the sense of each around: mode 0
// gives fixed alone without page_end, but pen / s plus pos with it.
int32_t IconCoordinate(uint32_t mode_byte, int32_t fixed, int32_t pen, int32_t s, int32_t pos,
                       bool page_end) {
  int64_t v = 0;
  bool b0 = mode_byte & 1, b1 = mode_byte & 2, b2 = mode_byte & 4;
  if (page_end ? b0 : !b0) v += fixed;
  if (page_end ? !b1 : b1) v += pen / s;
  if (page_end ? !b2 : b2) v += pos;
  return W(v);
}

// Runs once per frame and ends only by a return that does not set kStatusRunAgainNextFrame.
// PageWaitState 1 means the advance bit must first be seen clear, so a press held from before does
// not end the wait.
void ClickWaitHandler(OperandCursor) {
  SelectThreadWindow();
  GuardedKeyReset();
  MessageWindow& w = Win();
  if (RedisplayGuard()) {
    w.PageWaitState = 0;
    w.WaitIconShown = 0;
    return;
  }
  MessageHideStateRecord& h = MessageHideState;
  const bool ignores_hiding = (static_cast<uint32_t>(w.WindowFlags) >> 31) != 0;
  if (h.TiedCount > 0 && !ignores_hiding) {
    if (h.Hidden && h.ShowRequest) {
      ApplyPendingShow();
      w.PageWaitState = 0;
      HandlerStatus |= kStatusRunAgainNextFrame;
      return;
    }
    if (!h.Hidden && h.HideRequest) {
      ApplyPendingHide();
      w.PageWaitState = 1;
      HandlerStatus |= kStatusRunAgainNextFrame;
      return;
    }
  }
  if ((h.Hidden || (h.CursorHideWord & 0x00FF0000u)) && !ignores_hiding) {
    w.PageWaitState = 1;
    HandlerStatus |= kStatusRunAgainNextFrame;
    return;
  }
  if (EngineStateWord & kStateSkipFast) {
    w.PageWaitState = 0;
    w.WaitIconShown = 0;
    return;
  }
  const bool honoured = (MessageKeyMasks.switch_word & 2) != 0;
  const bool pulse = honoured && (KeyStateWords.repeat2 & MessageKeyMasks.advance);
  // The icon is placed once, when the wait begins, so it does not follow later pen changes. A key
  // already down at this point sets state 1.
  if (w.WaitIconShown == 0 && w.PageWaitState == 0) {
    if (pulse) w.PageWaitState = 1;
    w.WaitIconShown = 1;
    const ObjectRecord* o = CurrentWindowObject();
    const int32_t s = CurrentWindowScale();
    const uint32_t mode = static_cast<uint32_t>(w.WaitPosMode);
    w.WaitIconX = IconCoordinate(mode & 0xFF, w.WaitPosX, w.PenX, s, o ? o->PosX : 0, false);
    w.WaitIconY = IconCoordinate((mode >> 8) & 0xFF, w.WaitPosY, w.PenY, s, o ? o->PosY : 0, false);
    w.WaitIconKind = static_cast<int32_t>((CurrentPageFlags() >> 8) & 0xF);
  }
  if (honoured) {
    // State 1 with the key up goes to 0 and still waits this frame; only a later press hides the
    // icon and ends the wait.
    if (w.PageWaitState == 1) {
      if (!pulse) w.PageWaitState = 0;
    } else if (pulse) {
      w.WaitIconShown = 0;
      return;
    }
  }
  HandlerStatus |= kStatusRunAgainNextFrame;
}

void WaitPosHandler(OperandCursor c) {
  SelectThreadWindow();
  MessageWindow& w = Win();
  int32_t mode = w.WaitPosMode, x = w.WaitPosX, y = w.WaitPosY;
  c = GetIntOperand(c, &mode);
  c = GetIntOperand(c, &x);
  c = GetIntOperand(c, &y);
  GuardedKeyReset();
  // The low byte serves x and the next byte y: 0x0200 leaves x at the fixed part alone and adds
  // the pen for y.
  w.WaitPosMode = mode;
  w.WaitPosX = x;
  w.WaitPosY = y;
}

void PageKindHandler(OperandCursor c) {
  SelectThreadWindow();
  int32_t kind = PageKind;
  c = GetIntOperand(c, &kind);
  GuardedKeyReset();
  // Only 16 kinds have flags and fit the page id's top bits.
  if (kind >= 0 && kind < 16) PageKind = kind;
}

void FaceModeHandler(OperandCursor c) {
  SelectThreadWindow();
  int32_t kind = -1, flags = 0;
  c = GetIntOperand(c, &kind);
  c = GetIntOperand(c, &flags);
  // CaptionWanted reads these flags by page kind; a kind outside 0-15 stores nothing.
  if (kind >= 0 && kind < 16) PageKindFlags[kind] = static_cast<uint32_t>(flags);
}

}  // namespace

void RegisterPageEscapeHandlers() {
  SetKeywordHandlerByName("\\e", PageClearHandler);
  SetKeywordHandlerByName("\\eh", PageClearHandler);
  SetKeywordHandlerByName("\\ea", PageClearAllHandler);
  SetKeywordHandlerByName("\\n", LineBreakHandler);
  SetKeywordHandlerByName("\\x", HalfIndentHandler);
  SetKeywordHandlerByName("\\xp", OriginHandler);
  SetKeywordHandlerByName("\\xi", IndentHandler);
  SetKeywordHandlerByName("\\v", PenHandler);
  SetKeywordHandlerByName("\\va", PenFaceHandler);
  SetKeywordHandlerByName("\\vw", MoveWindowHandler);
  SetKeywordHandlerByName("\\w", InstantOnHandler);
  SetKeywordHandlerByName("\\r", InstantOffHandler);
  SetKeywordHandlerByName("\\TextWait(", TextWaitHandler);
  SetKeywordHandlerByName("\\tk", HurriedPauseHandler);
  SetKeywordHandlerByName("\\t", PauseHandler);
  SetKeywordHandlerByName("\\p", ClickWaitHandler);
  SetKeywordHandlerByName("\\WaitPos(", WaitPosHandler);
  SetKeywordHandlerByName("\\PageKind(", PageKindHandler);
  SetKeywordHandlerByName("\\FaceMode(", FaceModeHandler);
}

void ResetPageEscapes() {
  PageKind = 0;
  std::memset(PageKindFlags, 0, sizeof PageKindFlags);
  CaptionFlags = 0;
  FaceCharacter = FaceCell = 0;
  NameCaptionLayouts[0] = NameCaptionLayouts[1] = {0, 0, 0, 11, 28, 40};
}

}  // namespace kv
