/*
 * Runs dialogs and tabbed sheets in software: input handlers take key codes, cp932 text and screen
 * positions, change the Control records of a Dialog and report through Events to the proc of the
 * dialog or page. Visible changes set the dirty flag, and DrawDialog then repaints the whole pixel
 * buffer from the current state. Controls are referred to by their index in d.controls, which
 * grows only at its end here. Measuring, wrapping and painting share one glyph cache, so their
 * widths agree. Text positions are byte offsets that must fall on character starts. After
 * EndDialog the input handlers ignore what they get.
 */
#include "screens/ui/widgets.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/font.h"
#include "platform/platform.h"
#include "platform/text_input.h"
#include "text/text.h"

namespace kv::ui {
namespace {

// Engine key codes (set-1 scan codes).
enum : int {
  kKeyEsc = 0x01,
  kKeyBackspace = 0x0E,
  kKeyTab = 0x0F,
  kKeyEnter = 0x1C,
  kKeyV = 0x2F,
  kKeySpace = 0x39,
  kKeyF4 = 0x3E,
  kKeyHome = 0xC7,
  kKeyUp = 0xC8,
  kKeyPageUp = 0xC9,
  kKeyLeft = 0xCB,
  kKeyRight = 0xCD,
  kKeyEnd = 0xCF,
  kKeyDown = 0xD0,
  kKeyPageDown = 0xD1,
  kKeyDelete = 0xD3,
};

constexpr int32_t kTabStripId = -100;  // the sheet's tab strip as a focus stop
constexpr int32_t kLineHeight = 14;    // list lines
constexpr int32_t kScrollBarWidth = 16;
constexpr int32_t kComboLines = 8;

// Picks the proc by the control's page: a page index in range goes to that page's proc, a negative
// one (frame or plain dialog) to d.proc. A page whose proc is null yields 0; there is no fallback
// to d.proc.
int32_t Send(Dialog& d, const Control& c, Msg msg, int32_t code) {
  Event e{msg, c.id, code, c.page, 0};
  Proc p = d.proc;
  if (c.page >= 0 && c.page < static_cast<int32_t>(d.page_procs.size())) p = d.page_procs[c.page];
  return p ? p(d, e) : 0;
}

bool IsStop(const Control& c) {
  switch (c.kind) {
    case kPush:
    case kRadio:
    case kCheck:
    case kTrackbar:
    case kList:
    case kCombo:
    case kEdit: return true;
    // The tab strip is told by its id, because its kind is not one of those above.
    default: return c.id == kTabStripId;
  }
}

// The tab order: page (or template) controls, then ids 1 and 2, then the
// sheet's OK, Cancel and tab strip (the frame controls, in that order).
std::vector<int32_t> TabOrder(const Dialog& d) {
  std::vector<int32_t> first, last;
  for (int32_t i = 0; i < static_cast<int32_t>(d.controls.size()); ++i) {
    const Control& c = d.controls[i];
    if (!IsStop(c) || !Reachable(d, i)) continue;
    if (c.kind == kRadio && c.group >= 0) {
      // One stop per group: the checked radio, else the group's first.
      int32_t stop = -1;
      // Of a group only the control equal to `stop` gets through. With radios at 5, 6 and 7 and 6
      // checked, 5 and 7 are skipped and 6 is kept; with none checked, 5 is kept.
      for (int32_t j = 0; j < static_cast<int32_t>(d.controls.size()); ++j) {
        const Control& o = d.controls[j];
        if (o.kind != kRadio || o.group != c.group || !Reachable(d, j)) continue;
        if (stop < 0) stop = j;
        if (o.checked) {
          stop = j;
          break;
        }
      }
      if (stop != i) continue;
    }
    const bool frame = c.id == 1 || c.id == 2 || c.id == kTabStripId || (d.sheet && c.page < 0);
    (frame ? last : first).push_back(i);
  }
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

// Control rectangles are relative to the area below the caption and inside the border; this adds
// the dialog's place on the screen. The drawing code works inside the dialog's own buffer and so
// leaves out d.x and d.y.
Rect ScreenRect(const Dialog& d, const Control& c) {
  return {d.x + kBorder + c.rect.x, d.y + kCaptionHeight + c.rect.y, c.rect.w, c.rect.h};
}

// The right and bottom edges are outside, so neighbouring rectangles do not share a pixel and one
// of zero width or height holds nothing.
bool Inside(const Rect& r, int32_t x, int32_t y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

void Dirty(Dialog& d) { d.dirty = true; }

void Press(Dialog& d, int32_t index);

// Clears the whole group before setting the one, which keeps at most one radio checked. Sends no
// event: the callers send kClicked afterwards, so the proc already sees the new state.
void SetChecked(Dialog& d, int32_t index) {
  Control& c = d.controls[index];
  if (c.kind == kRadio && c.group >= 0)
    for (Control& o : d.controls)
      if (o.kind == kRadio && o.group == c.group) o.checked = false;
  c.checked = true;
  Dirty(d);
}

// The 4 is the list's inset of 2 pixels above and below. A list 60 high shows 56 / 14 = 4 lines; a
// very low one still counts as 1, so paging moves.
int32_t VisibleLines(const Control& c) { return std::max(1, (c.rect.h - 4) / kLineHeight); }

void KeepSelectionShown(Control& c) {
  const int32_t lines = VisibleLines(c);
  if (c.selection < 0) return;
  if (c.selection < c.top) c.top = c.selection;
  if (c.selection >= c.top + lines) c.top = c.selection - lines + 1;
  c.top = std::clamp(c.top, 0, std::max(0, static_cast<int32_t>(c.items.size()) - lines));
}

// Callers may pass a line beyond either end, such as the selection plus a page; it is clamped
// here. Picking the line already selected sends nothing, so the proc gets kSelChange only for a
// real change.
void SelectLine(Dialog& d, int32_t index, int32_t line) {
  Control& c = d.controls[index];
  const int32_t n = static_cast<int32_t>(c.items.size());
  // Must come before the clamp, whose upper bound would be -1 for an empty list.
  if (n == 0) return;
  line = std::clamp(line, 0, n - 1);
  if (line == c.selection) return;
  c.selection = line;
  if (c.kind == kList) KeepSelectionShown(c);
  Dirty(d);
  Send(d, c, Msg::Command, kSelChange);
}

// HScroll goes out even when the clamped position is the old one. The clamp needs min <= max.
void MoveTrackbar(Dialog& d, int32_t index, int32_t pos) {
  Control& c = d.controls[index];
  pos = std::clamp(pos, c.min, c.max);
  if (pos != c.pos) {
    c.pos = pos;
    Dirty(d);
  }
  Send(d, c, Msg::HScroll, 0);
}

// ---- edits ----------------------------------------------------------------

void EditNotify(Dialog& d, int32_t index) {
  // Looks the control up again for the second event, so nothing rests on a reference taken before
  // the proc ran the first time. The order is kEditUpdate, then kEditChange.
  Send(d, d.controls[index], Msg::Command, kEditUpdate);
  Send(d, d.controls[index], Msg::Command, kEditChange);
}

// Typing, pasting and deleting meet here. sel_start is the fixed end and sel_end the caret, and
// either may be the smaller. "abcd" with sel_start 3 and sel_end 1 and "X" put in becomes "aXd"
// with the caret at 2. Both offsets must lie within the text.
void ReplaceSelection(Dialog& d, int32_t index, const std::string& with) {
  Control& c = d.controls[index];
  const int32_t a = std::min(c.sel_start, c.sel_end), b = std::max(c.sel_start, c.sel_end);
  c.text = c.text.substr(0, a) + with + c.text.substr(b);
  c.sel_start = c.sel_end = a + static_cast<int32_t>(with.size());
  Dirty(d);
  EditNotify(d, index);
}

// Handles the editing keys of the focused edit. Caret moves fall out of the switch to the
// selection code at the end; the deleting and pasting cases return early because ReplaceSelection
// sets the caret itself.
void EditKey(Dialog& d, int32_t index, int code, const KeyState& m) {
  Control& c = d.controls[index];
  const int32_t n = static_cast<int32_t>(c.text.size());
  int32_t caret = c.sel_end;
  switch (code) {
    case kKeyLeft: caret = PrevCharStart(c.text, caret); break;
    case kKeyRight: caret = NextCharEnd(c.text, caret); break;
    case kKeyHome: caret = 0; break;
    case kKeyEnd: caret = n; break;
    case kKeyBackspace:
      // With nothing selected, the character before the caret is selected first and then deleted
      // like a selection. At the start of the text both ends stay equal, so nothing changes and no
      // event is sent.
      if (c.sel_start == c.sel_end) c.sel_start = PrevCharStart(c.text, c.sel_end);
      if (c.sel_start != c.sel_end) ReplaceSelection(d, index, "");
      return;
    case kKeyDelete:
      if (c.sel_start == c.sel_end) c.sel_end = NextCharEnd(c.text, c.sel_end);
      if (c.sel_start != c.sel_end) ReplaceSelection(d, index, "");
      return;
    case kKeyV:
      // A plain V does nothing here; typed characters come in through HandleText.
      if (m.ctrl) {
        std::string paste = platform::Utf8ToCp932Strict(platform::ClipboardText());
        // A single-line edit takes no line ends. Removing them byte by byte cannot split a
        // character, since cp932 trail bytes begin at 0x40.
        if (!c.multiline) paste.erase(std::remove_if(paste.begin(), paste.end(), [](char ch) {
                                        return ch == '\r' || ch == '\n';
                                      }), paste.end());
        // Goes through HandleText, so a paste of just one character is put to the proc as a Char
        // event like a typed one.
        if (!paste.empty()) HandleText(d, paste);
      }
      return;
    default: return;
  }
  c.sel_end = caret;
  // With Shift held the fixed end stays where it was, and the selection grows or shrinks with the
  // caret.
  if (!m.shift) c.sel_start = caret;
  Dirty(d);
}

void MoveFocus(Dialog& d, bool back) {
  const std::vector<int32_t> order = TabOrder(d);
  if (order.empty()) return;
  auto at = std::find(order.begin(), order.end(), d.focus);
  int32_t k = at == order.end() ? -1 : static_cast<int32_t>(at - order.begin());
  const int32_t n = static_cast<int32_t>(order.size());
  // Adding n - 1 steps back without a negative remainder: from 0 of 4 stops, (0 + 3) % 4 = 3. If
  // the focus is not in the order, forward starts at the first stop and backward at the last.
  k = k < 0 ? (back ? n - 1 : 0) : (k + (back ? n - 1 : 1)) % n;
  SetFocus(d, order[k]);
}

// Arrow keys in a radio group move the focus and the check together and wrap round: with 3
// members, stepping -1 from the first gives (0 - 1 + 3) % 3 = 2. Hidden, disabled and off-page
// members are passed over.
void MoveRadio(Dialog& d, int32_t index, int step) {
  const int32_t group = d.controls[index].group;
  std::vector<int32_t> members;
  for (int32_t j = 0; j < static_cast<int32_t>(d.controls.size()); ++j)
    if (d.controls[j].kind == kRadio && d.controls[j].group == group && Reachable(d, j)) members.push_back(j);
  auto at = std::find(members.begin(), members.end(), index);
  if (at == members.end()) return;
  const int32_t n = static_cast<int32_t>(members.size());
  const int32_t k = (static_cast<int32_t>(at - members.begin()) + step + n) % n;
  SetFocus(d, members[k]);
  SetChecked(d, members[k]);
  Send(d, d.controls[members[k]], Msg::Command, kClicked);
}

// Takes the first control with this id on whichever page. If that one is hidden or disabled
// nothing happens; the search does not go on to another.
void PressId(Dialog& d, int32_t id) {
  const int32_t i = FindControl(d, id, -2);
  if (i >= 0 && d.controls[i].visible && d.controls[i].enabled) Press(d, i);
}

// Ends a sheet: pages that were created get kApply or kReset in page order, then the dialog ends.
// The result is 0 either way, so the difference between OK and Cancel reaches the program through
// these notifications.
void SheetButton(Dialog& d, bool ok) {
  for (int32_t p = 0; p < static_cast<int32_t>(d.page_procs.size()); ++p) {
    // A page that was never shown has had no Init, so it is not asked to apply or reset.
    if (!d.page_created[p] || !d.page_procs[p]) continue;
    Event e{Msg::Notify, 0, ok ? kApply : kReset, p, 0};
    d.page_procs[p](d, e);
  }
  EndDialog(d, 0);
}

// The common end of a mouse click, Space, Enter and Esc. State is changed before kClicked goes
// out, so the proc reads the new value. Kinds without a press action are ignored.
void Press(Dialog& d, int32_t index) {
  Control& c = d.controls[index];
  if (!c.visible || !c.enabled) return;
  switch (c.kind) {
    case kPush:
      // On a sheet the frame's own buttons 1 and 2 do not reach a proc as clicks. Buttons on a
      // page with the same ids have page >= 0 and take the normal way.
      if (d.sheet && c.page < 0 && (c.id == 1 || c.id == 2)) {
        SheetButton(d, c.id == 1);
        return;
      }
      Send(d, c, Msg::Command, kClicked);
      return;
    case kRadio:
      SetChecked(d, index);
      Send(d, c, Msg::Command, kClicked);
      return;
    case kCheck:
      c.checked = !c.checked;
      Dirty(d);
      Send(d, c, Msg::Command, kClicked);
      return;
    default: return;
  }
}

// Returns the tab under a screen position, or -1. The offsets 4 and 6 and the width 70 repeat
// those DrawDialog paints with; change them together, or clicks land on the wrong tab.
int32_t TabAt(const Dialog& d, int32_t x, int32_t y) {
  const int32_t top = d.y + kCaptionHeight + 4;
  if (y < top || y >= top + kTabHeight) return -1;
  int32_t left = d.x + kBorder + 6;
  for (int32_t p = 0; p < static_cast<int32_t>(d.tabs.size()); ++p) {
    const int32_t w = 70;
    if (x >= left && x < left + w) return p;
    left += w;
  }
  return -1;
}

// In screen coordinates. DrawDialog puts the cross 4 pixels in from this left edge and 2 below
// this top, so the two places have to move together.
Rect CloseBox(const Dialog& d) { return {d.x + d.w - kBorder - 20, d.y + 3, 18, 16}; }

// Trackbar geometry: the channel runs from x0 to x1; the thumb is 10 wide.
void TrackGeometry(const Rect& r, int32_t* x0, int32_t* x1) {
  *x0 = r.x + 8;
  *x1 = r.x + r.w - 8;
}
// Maps pos to a pixel: for a rectangle at x 0, 216 wide, the channel runs from 8 to 208, and
// position 25 of 0 to 100 gives 8 + 25 * 200 / 100 = 58. The range is at least 1 to avoid dividing
// by zero, and the product is 64-bit so that large ranges do not overflow.
int32_t ThumbX(const Control& c, const Rect& r) {
  int32_t x0, x1;
  TrackGeometry(r, &x0, &x1);
  const int32_t range = std::max(1, c.max - c.min);
  return x0 + static_cast<int32_t>(static_cast<int64_t>(c.pos - c.min) * (x1 - x0) / range);
}
// The reverse of ThumbX, rounded to the nearest position by adding half the channel first. With
// the same 8 to 208 channel, x = 59 gives (51 * 100 + 100) / 200 = 26. A pointer beyond the
// channel is clamped to min or max.
int32_t PosAtX(const Control& c, const Rect& r, int32_t x) {
  int32_t x0, x1;
  TrackGeometry(r, &x0, &x1);
  // A trackbar too narrow to have a channel would divide by zero below.
  if (x1 <= x0) return c.min;
  const int64_t v = c.min + (static_cast<int64_t>(x - x0) * (c.max - c.min) + (x1 - x0) / 2) / (x1 - x0);
  return static_cast<int32_t>(std::clamp<int64_t>(v, c.min, c.max));
}

// The open drop-down's list below the box.
Rect DropRect(const Dialog& d, const Control& c) {
  const Rect r = ScreenRect(d, c);
  // One line high even when there are no items, and at most kComboLines. Three items give 3 * 14 +
  // 2 = 44, the 2 being the frame. DrawDialog works out the same box in its own coordinates, so
  // both must change together.
  const int32_t lines = std::min<int32_t>(kComboLines, std::max<int32_t>(1, c.items.size()));
  return {r.x, r.y + r.h, r.w, lines * kLineHeight + 2};
}

}  // namespace

// The cp932 lead bytes. The gap from 0xA0 to 0xDF holds single-byte units, the half-width kana
// among them.
bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// Walks from the start of the text, because a trail byte can have the value of a letter or of a
// lead byte, so looking back from `at` cannot tell where a character begins. For the bytes 41 83
// 41 and at = 3 the starts are 0 and 1, and the answer is 1. At 0 it returns 0.
int32_t PrevCharStart(const std::string& s, int32_t at) {
  int32_t i = 0, last = 0;
  while (i < at && i < static_cast<int32_t>(s.size())) {
    last = i;
    i += IsLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < static_cast<int32_t>(s.size()) ? 2 : 1;
  }
  return last;
}

// `at` must be the start of a character. The limit n covers a lead byte that is the last byte of
// the text, which then counts as one byte.
int32_t NextCharEnd(const std::string& s, int32_t at) {
  const int32_t n = static_cast<int32_t>(s.size());
  if (at >= n) return n;
  return std::min(n, at + (IsLeadByte(static_cast<uint8_t>(s[at])) ? 2 : 1));
}

// Appends a template's controls to the dialog for one page. Item order matters: a group box has to
// come before its radios, and radios outside a box join only when they follow each other directly.
// Indexes of earlier controls stay valid.
void AddTemplate(Dialog& d, const TemplateItem* items, int count, int32_t page) {
  int32_t group = -1;
  for (int k = 0; k < count; ++k) {
    Control c;
    c.id = items[k].id;
    c.kind = items[k].kind;
    c.text = items[k].caption ? items[k].caption : "";
    c.rect = items[k].rect;
    c.visible = !items[k].hidden;
    c.multiline = items[k].multiline;
    c.page = page;
    // This size is the index the box will have once it is pushed at the end of the loop body.
    if (c.kind == kGroup) group = static_cast<int32_t>(d.controls.size());
    // A radio belongs to the group box whose rectangle holds it; radios
    // outside any box group with the radios just before them.
    if (c.kind == kRadio) {
      const Rect* g = group >= 0 ? &d.controls[group].rect : nullptr;
      // Two ranges of group numbers are in use: below 1000 is the index of a group box, from 1000
      // up a run of radios without a box. A free radio added as control 7 opens group 1007, and a
      // radio right after it finds 1007 in its predecessor and joins.
      if (g && c.rect.x >= g->x && c.rect.y >= g->y && c.rect.y < g->y + g->h) {
        c.group = group;
      } else {
        const Control* prev = d.controls.empty() ? nullptr : &d.controls.back();
        c.group = prev && prev->kind == kRadio && prev->group >= 1000 ? prev->group
                                                                      : 1000 + static_cast<int32_t>(d.controls.size());
      }
    }
    if (c.kind == kTrackbar) {
      c.min = 0;
      c.max = 100;
    }
    d.controls.push_back(std::move(c));
  }
  Dirty(d);
}

// Page -2 searches every page, -1 finds frame or plain dialog controls. The first match in
// creation order wins; -1 means none.
int32_t FindControl(const Dialog& d, int32_t id, int32_t page) {
  for (int32_t i = 0; i < static_cast<int32_t>(d.controls.size()); ++i)
    if (d.controls[i].id == id && (page == -2 || d.controls[i].page == page)) return i;
  return -1;
}

// Whether the user can get at a control now: in range, visible, enabled, and on the active page or
// on no page. The tab order and the mouse handlers rest on it, so off-page controls cannot take
// focus or clicks there.
bool Reachable(const Dialog& d, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(d.controls.size())) return false;
  const Control& c = d.controls[index];
  if (!c.visible || !c.enabled) return false;
  return c.page < 0 || c.page == d.active_page;
}

void SetText(Dialog& d, int32_t index, const std::string& text) {
  // A failed FindControl gives -1, which may be passed straight in.
  if (index < 0 || index >= static_cast<int32_t>(d.controls.size())) return;
  Control& c = d.controls[index];
  c.text = text;
  Dirty(d);
  if (c.kind == kEdit) {
    // The old caret may lie past the end of the new text, where ReplaceSelection would fail in
    // substr. The selection collapses to the caret.
    c.sel_start = c.sel_end = std::min<int32_t>(c.sel_end, static_cast<int32_t>(text.size()));
    // Setting text from the program notifies as typing does, even if the text is the same. A proc
    // that answers these events with SetText on the same edit is therefore called again.
    EditNotify(d, index);
  }
}

// Moves the focus, with -1 for none. The index is not checked against the upper bound. Focusing
// the control that already has the focus does nothing, so a selection in an edit is not reset.
void SetFocus(Dialog& d, int32_t index) {
  if (index == d.focus) return;
  const int32_t old = d.focus;
  // Set before the old control is told, so a proc handling kEditKillFocus already sees the new
  // focus.
  d.focus = index;
  Dirty(d);
  if (old >= 0 && old < static_cast<int32_t>(d.controls.size())) {
    Control& o = d.controls[old];
    // A drop-down does not stay open without focus, as its keys are handled only for the focused
    // control.
    if (o.kind == kCombo) o.open = false;
    if (o.kind == kEdit) Send(d, o, Msg::Command, kEditKillFocus);
  }
  const bool edit = index >= 0 && d.controls[index].kind == kEdit;
  if (edit) {
    Control& c = d.controls[index];
    // An edit gaining focus has its whole text selected, so typing replaces it. HandleMouseDown
    // undoes this for a click by collapsing the selection.
    c.sel_start = 0;
    c.sel_end = static_cast<int32_t>(c.text.size());
  }
  // Platform text input is on just while an edit has the focus; the state is asked first, so
  // moving from one edit to another makes no switch.
  if (edit && !platform::TextInputActive()) platform::SetTextInputActive(true);
  if (!edit && platform::TextInputActive()) platform::SetTextInputActive(false);
}

void FocusFirst(Dialog& d) {
  const std::vector<int32_t> order = TabOrder(d);
  SetFocus(d, order.empty() ? -1 : order[0]);
}

// Shows a page, creating it on its first visit. The order matters: the page becomes active, Init
// lets its proc add controls, kSetActive follows on each visit, and then the focus is chosen from
// the controls now reachable. tabs, page_created and page_procs must be equally long.
void SelectPage(Dialog& d, int32_t page) {
  if (!d.sheet || page < 0 || page >= static_cast<int32_t>(d.tabs.size())) return;
  d.active_page = page;
  if (!d.page_created[page] && d.page_procs[page]) {
    // Marked before the call, so a SelectPage made from inside Init does not send Init again.
    d.page_created[page] = true;
    d.page_procs[page](d, Event{Msg::Init, 0, 0, page, 0});
  }
  if (d.page_procs[page]) d.page_procs[page](d, Event{Msg::Notify, 0, kSetActive, page, 0});
  Dirty(d);
  FocusFirst(d);
}

// Only records the end and turns text input off; the Dialog and its controls stay in place, so
// callers higher up can still use them.
void EndDialog(Dialog& d, int32_t result) {
  d.ended = true;
  d.result = result;
  if (platform::TextInputActive()) platform::SetTextInputActive(false);
}

// A sheet closes as if Cancel were pressed. A plain dialog just gets Msg::Close and stays open
// unless its proc calls EndDialog.
void CloseDialog(Dialog& d) {
  if (d.ended) return;
  if (d.sheet) {
    SheetButton(d, false);
    return;
  }
  if (d.proc) d.proc(d, Event{Msg::Close, 0, 0, -1, 0});
}

// Offers a key in a fixed order: Alt+F4, an open drop-down, page switching, Tab, Enter, Esc, then
// the focused control. A key used at one stage goes no further, so moving a stage changes what the
// key does.
void HandleKey(Dialog& d, int code, const KeyState& m) {
  if (d.ended) return;
  // Checked first, as a plain F4 opens or closes a drop-down further on.
  if (m.alt && code == kKeyF4) {
    CloseDialog(d);
    return;
  }
  // The focus may be -1, hence a pointer that can be null; the later stages test it.
  Control* f = d.focus >= 0 && d.focus < static_cast<int32_t>(d.controls.size()) ? &d.controls[d.focus] : nullptr;
  if (f && f->kind == kEdit) Send(d, *f, Msg::EditHook, 0);
  // An open drop-down takes the keys first.
  if (f && f->kind == kCombo && f->open) {
    const int32_t n = static_cast<int32_t>(f->items.size());
    switch (code) {
      // The arrows move only the highlight. The selection changes, and the proc hears of it, when
      // Enter takes the highlighted line.
      case kKeyUp: f->hot = std::max(0, f->hot - 1); Dirty(d); return;
      case kKeyDown: f->hot = std::min(n - 1, f->hot + 1); Dirty(d); return;
      case kKeyEnter: {
        f->open = false;
        Dirty(d);
        SelectLine(d, d.focus, f->hot);
        return;
      }
      case kKeyEsc:
      case kKeyF4: f->open = false; Dirty(d); return;
      // Other keys are swallowed while the list is open, Tab and the paging keys included.
      default: return;
    }
  }
  if (d.sheet && m.ctrl && (code == kKeyTab || code == kKeyPageDown || code == kKeyPageUp)) {
    const int32_t n = static_cast<int32_t>(d.tabs.size());
    // Ctrl+PageUp and Ctrl+Shift+Tab go back, the others forward, wrapping round: on the first of
    // 3 tabs, back gives (0 + 2) % 3 = 2.
    const bool back = code == kKeyPageUp || (code == kKeyTab && m.shift);
    SelectPage(d, (d.active_page + (back ? n - 1 : 1)) % n);
    return;
  }
  if (code == kKeyTab) {
    MoveFocus(d, m.shift);
    return;
  }
  if (code == kKeyEnter) {
    // A focused button takes Enter for itself; otherwise Enter presses control 1, the one drawn
    // with the blue frame. A multi-line edit is left out, so Enter there does not set off the
    // default button.
    if (f && f->kind == kPush && f->visible && f->enabled) Press(d, d.focus);
    else if (!(f && f->kind == kEdit && f->multiline)) PressId(d, 1);
    return;
  }
  if (code == kKeyEsc) {
    if (!d.escape_does_nothing) {
      // Esc presses control 2 if there is one. If it is disabled Press does nothing, and the
      // dialog is not closed instead. Without a control 2 a plain dialog is closed, while a sheet
      // ignores the key.
      const int32_t i = FindControl(d, 2, -2);
      if (i >= 0) Press(d, i);
      else if (!d.sheet) CloseDialog(d);
    }
    return;
  }
  if (!f) return;
  const int32_t i = d.focus;
  switch (f->kind) {
    case kPush:
    case kCheck:
      if (code == kKeySpace) Press(d, i);
      return;
    case kRadio:
      if (code == kKeySpace) Press(d, i);
      else if (code == kKeyUp || code == kKeyLeft) MoveRadio(d, i, -1);
      else if (code == kKeyDown || code == kKeyRight) MoveRadio(d, i, 1);
      return;
    case kTrackbar: {
      // A page is a fifth of the range: 20 for 0 to 100, and at least 1 for a short range.
      const int32_t page = std::max(1, (f->max - f->min) / 5);
      if (code == kKeyLeft || code == kKeyUp) MoveTrackbar(d, i, f->pos - 1);
      else if (code == kKeyRight || code == kKeyDown) MoveTrackbar(d, i, f->pos + 1);
      else if (code == kKeyPageUp) MoveTrackbar(d, i, f->pos - page);
      else if (code == kKeyPageDown) MoveTrackbar(d, i, f->pos + page);
      else if (code == kKeyHome) MoveTrackbar(d, i, f->min);
      else if (code == kKeyEnd) MoveTrackbar(d, i, f->max);
      return;
    }
    case kList:
    case kCombo: {
      if (f->kind == kCombo && ((m.alt && code == kKeyDown) || code == kKeyF4)) {
        f->open = true;
        // The highlight starts on the current selection, or on the first line when nothing is
        // selected (-1).
        f->hot = std::max(0, f->selection);
        Dirty(d);
        return;
      }
      const int32_t n = static_cast<int32_t>(f->items.size());
      // The lines computed from here may run past either end; SelectLine clamps them and returns
      // early for an empty list.
      const int32_t page = f->kind == kList ? VisibleLines(*f) : kComboLines;
      const int32_t s = f->selection;
      if (code == kKeyUp) SelectLine(d, i, s < 0 ? 0 : s - 1);
      else if (code == kKeyDown) SelectLine(d, i, s + 1);
      else if (code == kKeyHome) SelectLine(d, i, 0);
      else if (code == kKeyEnd) SelectLine(d, i, n - 1);
      else if (code == kKeyPageUp) SelectLine(d, i, s - page);
      else if (code == kKeyPageDown) SelectLine(d, i, s + page);
      return;
    }
    case kEdit: EditKey(d, i, code, m); return;
    default:
      if (f->id == kTabStripId) {
        const int32_t n = static_cast<int32_t>(d.tabs.size());
        // SelectPage moves the focus to the first control of the tab order, so it is put back on
        // the strip, and the next arrow key switches pages again. The index i still fits, because
        // new pages append their controls.
        if (code == kKeyLeft) SelectPage(d, (d.active_page + n - 1) % n), SetFocus(d, i);
        else if (code == kKeyRight) SelectPage(d, (d.active_page + 1) % n), SetFocus(d, i);
      }
      return;
  }
}

// Text goes into the focused edit, over its selection. A single character is first put to the
// proc, which can refuse it by returning 0; longer text is inserted without asking.
void HandleText(Dialog& d, const std::string& text) {
  if (d.ended || text.empty() || d.focus < 0) return;
  Control& c = d.controls[d.focus];
  if (c.kind != kEdit) return;
  const bool one = text.size() == 1 || (text.size() == 2 && IsLeadByte(static_cast<uint8_t>(text[0])));
  Send(d, c, Msg::EditHook, 0);
  if (one) {
    // A double-byte character is packed with the lead byte high: the bytes 83 41 become 0x8341.
    const uint16_t unit = text.size() == 1 ? static_cast<uint8_t>(text[0])
                                           : static_cast<uint16_t>(static_cast<uint8_t>(text[0]) << 8 |
                                                                   static_cast<uint8_t>(text[1]));
    // Not done through Send, which passes no character and returns 0 when there is no proc. That 0
    // would read as a refusal here, whereas an edit without a proc must accept the text.
    Event e{Msg::Char, c.id, 0, c.page, unit};
    Proc p = d.proc;
    if (c.page >= 0 && c.page < static_cast<int32_t>(d.page_procs.size())) p = d.page_procs[c.page];
    if (p && p(d, e) == 0) return;
  }
  ReplaceSelection(d, d.focus, text);
}

// Button-down at a screen position. Push buttons, radios and check boxes are only remembered in
// d.pressed and act in HandleMouseUp; lists, drop-downs, edits and tabs react at once.
void HandleMouseDown(Dialog& d, int32_t x, int32_t y) {
  if (d.ended) return;
  // An open drop-down: a click on a line takes it, anywhere else closes.
  for (int32_t i = 0; i < static_cast<int32_t>(d.controls.size()); ++i) {
    Control& c = d.controls[i];
    if (c.kind != kCombo || !c.open) continue;
    const Rect r = DropRect(d, c);
    c.open = false;
    Dirty(d);
    if (Inside(r, x, y)) SelectLine(d, i, c.top + (y - r.y - 1) / kLineHeight);
    // The click that closes a drop-down is used up, so it does not also press the control under
    // the pointer.
    return;
  }
  d.pressed = -1;
  if (Inside(CloseBox(d), x, y)) {
    // -2 stands for the close box, -1 for nothing pressed; from 0 up it is a control's index.
    d.pressed = -2;
    return;
  }
  if (d.sheet) {
    const int32_t tab = TabAt(d, x, y);
    if (tab >= 0) {
      SelectPage(d, tab);
      return;
    }
  }
  // Backwards, because later controls are painted over earlier ones and the topmost should get the
  // click. Kinds without a case, such as group boxes and labels, let the search go on to what lies
  // beneath them.
  for (int32_t i = static_cast<int32_t>(d.controls.size()) - 1; i >= 0; --i) {
    Control& c = d.controls[i];
    if (!Reachable(d, i) || !Inside(ScreenRect(d, c), x, y)) continue;
    const Rect r = ScreenRect(d, c);
    switch (c.kind) {
      case kPush:
      case kRadio:
      case kCheck:
        SetFocus(d, i);
        d.pressed = i;
        return;
      case kTrackbar: {
        SetFocus(d, i);
        const int32_t tx = ThumbX(c, r);
        // On the thumb a drag begins; elsewhere on the bar the position jumps a page towards the
        // pointer. The 5 either side matches the drawn thumb, which starts at tx - 5.
        if (x >= tx - 5 && x <= tx + 5) {
          d.pressed = i;
          d.dragging = true;
        } else {
          const int32_t page = std::max(1, (c.max - c.min) / 5);
          MoveTrackbar(d, i, c.pos + (x < tx ? -page : page));
        }
        return;
      }
      case kList: {
        SetFocus(d, i);
        const int32_t lines = VisibleLines(c);
        const int32_t n = static_cast<int32_t>(c.items.size());
        // Scrolling by the bar moves only the view; the selection stays and may go out of sight.
        if (x >= r.x + r.w - kScrollBarWidth) {
          // The scroll bar: arrows step a line, the track a page.
          if (y < r.y + kScrollBarWidth) c.top -= 1;
          else if (y >= r.y + r.h - kScrollBarWidth) c.top += 1;
          else c.top += y < r.y + r.h / 2 ? -lines : lines;
          c.top = std::clamp(c.top, 0, std::max(0, n - lines));
          Dirty(d);
          return;
        }
        const int32_t line = c.top + (y - r.y - 2) / kLineHeight;
        if (line >= 0 && line < n) SelectLine(d, i, line);
        return;
      }
      case kCombo:
        SetFocus(d, i);
        c.open = true;
        c.hot = std::max(0, c.selection);
        Dirty(d);
        return;
      case kEdit: {
        SetFocus(d, i);
        Send(d, c, Msg::EditHook, 0);
        // Puts the caret at the end of the text, wherever in the box the click fell.
        c.sel_start = c.sel_end = static_cast<int32_t>(c.text.size());
        Dirty(d);
        return;
      }
      default: break;
    }
  }
}

// Vertical movement is ignored, so a drag holds on when the pointer leaves the bar.
void HandleMouseMove(Dialog& d, int32_t x, int32_t) {
  if (d.ended || !d.dragging || d.pressed < 0) return;
  Control& c = d.controls[d.pressed];
  const int32_t pos = PosAtX(c, ScreenRect(d, c), x);
  // MoveTrackbar notifies even without a change, so this test keeps small movements from sending
  // repeated HScroll events.
  if (pos != c.pos) MoveTrackbar(d, d.pressed, pos);
}

void HandleMouseUp(Dialog& d, int32_t x, int32_t y) {
  if (d.ended) return;
  const int32_t p = d.pressed;
  // Cleared before any action, since Press and CloseDialog may run procs.
  d.pressed = -1;
  // The position was already set while moving, so the release just ends the drag.
  if (d.dragging) {
    d.dragging = false;
    return;
  }
  if (p == -2) {
    if (Inside(CloseBox(d), x, y)) CloseDialog(d);
    return;
  }
  // A press counts only when released over the same control, and only if that control is still
  // reachable; dragging off it cancels.
  if (p >= 0 && Reachable(d, p) && Inside(ScreenRect(d, d.controls[p]), x, y)) Press(d, p);
}

// Scrolls the list under the pointer, whether or not it has the focus, 3 lines a step; positive
// steps go towards the top. The selection does not move.
void HandleWheel(Dialog& d, int32_t x, int32_t y, int32_t steps) {
  if (d.ended || steps == 0) return;
  for (int32_t i = 0; i < static_cast<int32_t>(d.controls.size()); ++i) {
    Control& c = d.controls[i];
    if (c.kind != kList || !Reachable(d, i) || !Inside(ScreenRect(d, c), x, y)) continue;
    const int32_t n = static_cast<int32_t>(c.items.size());
    c.top = std::clamp(c.top - 3 * steps, 0, std::max(0, n - VisibleLines(c)));
    Dirty(d);
    return;
  }
}

// ---- drawing ------------------------------------------------------------------

namespace {

// One cache for the whole program, keyed by cp932 unit. `tried` remembers that opening the font
// was attempted, so a failure is not repeated for each character; ClearGlyphCache resets it.
// `ascent` keeps its 10 if no font opens.
struct GlyphCache {
  platform::Font* font = nullptr;
  bool tried = false;
  int32_t ascent = 10;
  std::unordered_map<uint16_t, platform::MonoGlyph> glyphs;
};
GlyphCache g_cache;

// The dialogs' face: "ＭＳ Ｐゴシック" at 12 pixels, answered by IPAPGothic.
platform::Font* DialogFont() {
  if (!g_cache.tried) {
    g_cache.tried = true;
    platform::FontRequest req;
    const char* family = DialogFontFamily();
    req.family_utf8 = family ? family : "";
    req.height = 12;
    req.width = 6;  // the average width of a 12-pixel proportional face
    g_cache.font = platform::OpenFont(req);
    // A second attempt without a family name leaves the choice to the platform. If that fails too
    // the font stays null, and Glyph still supplies widths.
    if (!g_cache.font) {
      req.family_utf8.clear();
      g_cache.font = platform::OpenFont(req);
    }
    if (g_cache.font) g_cache.ascent = platform::GetFontMetrics(g_cache.font).ascent;
  }
  return g_cache.font;
}

// The pointer leads into the map and outlives later insertions, since std::unordered_map keeps its
// elements in place when it grows. ClearGlyphCache ends its life.
const platform::MonoGlyph* Glyph(uint16_t unit) {
  auto it = g_cache.glyphs.find(unit);
  if (it != g_cache.glyphs.end()) return &it->second;
  platform::Font* f = DialogFont();
  platform::MonoGlyph g;
  const uint32_t cp = platform::Cp932UnitToUnicode(unit);
  // A failure is cached as an empty glyph, so the character draws nothing and is not rendered
  // again.
  if (!f || cp == 0 || !platform::RenderMonoGlyph(f, cp, &g)) g = {};
  // Gives units without a width a cell of 12 for double-byte and 6 for single-byte, so that layout
  // and the caret still work without a font.
  if (g.advance == 0) g.advance = unit > 0xff ? 12 : 6;
  return &g_cache.glyphs.emplace(unit, std::move(g)).first->second;
}

// The cp932 unit at *i (one byte, or lead << 8 | trail); *i moves past it.
uint16_t TakeUnit(const std::string& s, size_t* i) {
  const uint8_t c = static_cast<uint8_t>(s[*i]);
  // A lead byte at the very end is taken as a single unit, so the index moves on without reading
  // past the text. *i must be below the size on entry.
  if (IsLeadByte(c) && *i + 1 < s.size()) {
    const uint16_t unit = static_cast<uint16_t>(c << 8 | static_cast<uint8_t>(s[*i + 1]));
    *i += 2;
    return unit;
  }
  *i += 1;
  return c;
}

// Colours are 0xRRGGBB; the opaque alpha byte is added when a pixel is written.
constexpr uint32_t kBlack = 0x000000, kGrey = 0x808080, kWhite = 0xFFFFFF, kLight = 0xA0A0A0,
                   kBlue = 0x0078D7, kDisabled = 0x909090;

// A view of the dialog's pixel buffer, which it does not own: rows of w pixels, top row first. It
// must not be used after the buffer is resized.
struct Canvas {
  uint32_t* px;
  int32_t w, h;
  // Clips to the canvas, so callers may pass boxes that stick out: x = -3 with width 10 fills
  // columns 0 to 6. A negative width or height draws nothing.
  void Fill(int32_t x, int32_t y, int32_t cw, int32_t ch, uint32_t colour) {
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(w, x + cw), y1 = std::min(h, y + ch);
    for (int32_t j = y0; j < y1; ++j)
      for (int32_t i = x0; i < x1; ++i) px[j * w + i] = colour | 0xFF000000u;
  }
  // The lines are one pixel thick and lie inside the given box.
  void Frame(int32_t x, int32_t y, int32_t cw, int32_t ch, uint32_t colour) {
    Fill(x, y, cw, 1, colour);
    Fill(x, y + ch - 1, cw, 1, colour);
    Fill(x, y, 1, ch, colour);
    Fill(x + cw - 1, y, 1, ch, colour);
  }
  // A radio button's mark at (x, y): a white disc in a grey ring, with a
  // dot of ink when checked; outside the ring the face shows.
  void RadioMark(int32_t x, int32_t y, bool checked, uint32_t ink) {
    // Along the middle row, pixel 12 has d2 = 144 and is ring, pixel 11 has 100 and is white, and
    // pixel 8 has 16 and belongs to the dot. The corner has 288 and is left alone.
    for (int32_t j = 0; j < 13; ++j)
      for (int32_t i = 0; i < 13; ++i) {
        // Twice the offset from the centre pixel (6, 6), squared: whole numbers.
        const int32_t dx = 2 * i - 12, dy = 2 * j - 12, d2 = dx * dx + dy * dy;
        if (d2 > 169) continue;                       // radius 6.5
        uint32_t colour = d2 > 108 ? kGrey : kWhite;  // the ring from radius 5.2
        if (checked && d2 <= 25) colour = ink;        // the dot, radius 2.5
        Fill(x + i, y + j, 1, 1, colour);
      }
  }
  // Text at (x, y) = the cell's top-left; clipped to the clip box. Returns
  // the pen's end.
  int32_t Text(int32_t x, int32_t y, const std::string& s, uint32_t colour, const Rect& clip,
               size_t from = 0, size_t to = std::string::npos) {
    to = std::min(to, s.size());
    for (size_t i = from; i < to;) {
      const uint16_t unit = TakeUnit(s, &i);
      if (unit == '\r') continue;
      // Has to come before the ascent is read: the first glyph asked for opens the font, and that
      // sets g_cache.ascent.
      const platform::MonoGlyph* g = Glyph(unit);
      const int32_t gx = x + g->left, gy = y + g_cache.ascent - g->top;
      for (int32_t r = 0; r < g->rows; ++r)
        for (int32_t c = 0; c < g->width; ++c) {
          // Rows are `pitch` bytes apart, with the leftmost pixel in the highest bit: column 10 is
          // byte 1, mask 0x20.
          if (!(g->bits[r * g->pitch + c / 8] & (0x80 >> (c % 8)))) continue;
          const int32_t px_x = gx + c, px_y = gy + r;
          // The clip box may itself reach outside the canvas, so both are tested.
          if (!Inside(clip, px_x, px_y) || px_x < 0 || px_y < 0 || px_x >= w || px_y >= h) continue;
          px[px_y * w + px_x] = colour | 0xFF000000u;
        }
      // The pen moves on for clipped glyphs as well, so the returned end can serve as the start of
      // a following run.
      x += g->advance;
    }
    return x;
  }
};

int32_t TextWidth(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
  to = std::min(to, s.size());
  int32_t w = 0;
  for (size_t i = from; i < to;) w += Glyph(TakeUnit(s, &i))->advance;
  return w;
}

// 0x8140 is the full-width space of cp932.
bool IsBlankUnit(uint16_t u) { return u == ' ' || u == '\t' || u == 0x8140; }
// Double-byte characters and half-width kana: Japanese text, which may
// break between any two characters.
bool IsWideUnit(uint16_t u) { return u > 0xff || (u >= 0xa1 && u <= 0xdf); }

// Units a line does not start with (the prolonged sound mark, small kana,
// closing punctuation): they stay with the character before, as desktop
// dialogs keep them.
bool NoLineStart(uint16_t u) {
  static constexpr uint16_t kUnits[] = {
      0x815B, 0x8141, 0x8142, 0x8143, 0x8144, 0x8145, 0x8148, 0x8149, 0x8176, 0x8178, 0x816A, 0x816E,
      0x8170, 0x8172, 0x8174, 0x817A, 0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7, 0x82C1, 0x82E1, 0x82E3,
      0x82E5, 0x82EC, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8362, 0x8383, 0x8385, 0x8387, 0x838E,
      0x8395, 0x8396, 0xA1,   0xA3,   0xA4,   0xA5,   0xB0,   0xDE,   0xDF,   '.',    ',',    ')',
      ']',    '!',    '?',    ':',    ';'};
  if (u >= 0xA7 && u <= 0xAF) return true;  // small half-width kana
  return std::find(std::begin(kUnits), std::end(kUnits), u) != std::end(kUnits);
}

// One paragraph broken into lines at most `width` wide: after a blank,
// or between two characters when either is Japanese (not before a unit
// that must not start a line); a word wider than a whole line breaks
// where it meets the edge. Blanks at a break are dropped.
void WrapParagraph(const std::string& s, int32_t width, std::vector<std::string>* out) {
  // Each turn of the outer loop makes one line. The inner loop runs forward until the line is
  // full, remembering in fit_break the last place where a break is allowed.
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start, fit_break = std::string::npos;
    int32_t pen = 0;
    uint16_t prev = 0;
    bool rest_fits = true;
    while (i < s.size()) {
      size_t next = i;
      const uint16_t unit = TakeUnit(s, &next);
      // Looked at before the width test, so a break right in front of the unit that does not fit
      // still counts.
      if (i > start && (IsBlankUnit(prev) || IsBlankUnit(unit) ||
                        ((IsWideUnit(prev) || IsWideUnit(unit)) && !NoLineStart(unit))))
        fit_break = i;
      const int32_t w = Glyph(unit)->advance;
      // A blank may hang over the edge, as it does not show. Requiring i > start puts at least one
      // unit on a line, so the loop moves on even when the width is tiny.
      if (i > start && pen + w > width && !IsBlankUnit(unit)) {
        rest_fits = false;
        break;
      }
      pen += w;
      prev = unit;
      i = next;
    }
    // With units 6 wide and a width of 60, "hello world foo" overflows at the "d"; the last break
    // is 6, so the line is cut there, trimmed to "hello", and the next starts at "world". Without
    // a break the line ends where it overflowed.
    size_t end = rest_fits || fit_break == std::string::npos ? i : fit_break;
    size_t cut = end;
    while (cut > start && (s[cut - 1] == ' ' || s[cut - 1] == '\t')) --cut;
    out->push_back(s.substr(start, cut - start));
    start = end;
    // Skips the blanks at the break, full-width ones included, so the next line begins with text.
    while (start < s.size()) {
      size_t next = start;
      if (!IsBlankUnit(TakeUnit(s, &next))) break;
      start = next;
    }
  }
}

// The lines of a label `width` wide: paragraphs at "\n" ("\r" ignored),
// each wrapped.
std::vector<std::string> WrapLabel(const std::string& text, int32_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string para = text.substr(start, nl - start);
    para.erase(std::remove(para.begin(), para.end(), '\r'), para.end());
    // An empty paragraph keeps its place as an empty line. "a\n" therefore gives two lines, and an
    // empty text gives one.
    if (para.empty()) lines.emplace_back();
    else WrapParagraph(para, width, &lines);
    if (nl == text.size()) break;
    start = nl + 1;
  }
  return lines;
}

constexpr int32_t kMarkSize = 13;     // a check box's or radio button's mark
constexpr int32_t kLabelOffset = 17;  // its label's left edge

// Where a control's own text goes, in the coordinates of `r` (the
// control's rectangle, placed); `top` is the first line's cell top.
struct PlacedText {
  Rect box;
  int32_t top;
  std::vector<std::string> lines;
};
PlacedText PlaceText(const Control& c, const Rect& r) {
  PlacedText t{r, r.y, {}};
  switch (c.kind) {
    case kStatic:
      // The width is far beyond real text, so no wrapping takes place.
      t.lines = WrapLabel(c.text, 1 << 30);  // lines break at "\n" only
      return t;
    case kGroup:
      t.box = {r.x + 8, r.y, std::max(0, r.w - 16), 13};
      if (!c.text.empty()) t.lines = {c.text};
      return t;
    case kPush:
      t.box = {r.x + 2, r.y, std::max(0, r.w - 4), r.h};
      // DrawControl computes the caption's place for push buttons and group boxes itself rather
      // than from here, so a change to these offsets has to be made there too, or LayoutText
      // reports something else than is drawn.
      t.top = r.y + (r.h - 12) / 2;
      if (!c.text.empty()) t.lines = {c.text};
      return t;
    case kRadio:
    case kCheck: {
      t.box = {r.x + kLabelOffset, r.y, std::max(0, r.w - kLabelOffset), r.h};
      // WrapLabel would give one empty line for an empty text; here it means no lines.
      if (c.text.empty()) return t;
      t.lines = WrapLabel(c.text, t.box.w);
      // The block is centred as a whole; the 2 takes off the spacing below the last line. A label
      // taller than its box starts above it and is clipped when drawn.
      const int32_t height = static_cast<int32_t>(t.lines.size()) * kTextLineHeight - 2;
      t.top = r.y + (r.h - height) / 2;
      return t;
    }
    default: return t;  // trackbars, lists, drop-downs and edits draw no text of their own
  }
}

// Paints one control with its origin at (ox, oy) inside the dialog's buffer. It reads the state
// and sends no events; the one thing it writes back is an edit's scroll.
void DrawControl(Canvas& cv, const Dialog& d, int32_t index, int32_t ox, int32_t oy) {
  const Control& c = d.controls[index];
  const Rect r{ox + c.rect.x, oy + c.rect.y, c.rect.w, c.rect.h};
  const uint32_t ink = c.enabled ? kBlack : kDisabled;
  const bool focused = index == d.focus;
  switch (c.kind) {
    case kStatic: {
      const PlacedText t = PlaceText(c, r);
      for (size_t k = 0; k < t.lines.size(); ++k)
        cv.Text(r.x, t.top + static_cast<int32_t>(k) * kTextLineHeight, t.lines[k], ink, r);
      return;
    }
    case kGroup:
      cv.Frame(r.x, r.y + 6, r.w, r.h - 6, kLight);
      // Blanks the top line of the frame behind the caption, so it must come after the frame and
      // before the text.
      cv.Fill(r.x + 6, r.y, TextWidth(c.text) + 4, 13, kFace);
      cv.Text(r.x + 8, r.y, c.text, ink, r);
      return;
    case kPicture: {
      cv.Frame(r.x, r.y, r.w, r.h, kGrey);
      for (int32_t j = 0; j < std::min(c.pic_h, r.h); ++j)
        for (int32_t i = 0; i < std::min(c.pic_w, r.w); ++i) {
          // Three bytes a pixel, blue first, rows without padding. A picture larger than its
          // control is cropped, and one that fills it covers the frame.
          const uint8_t* p = &c.bgr[(j * c.pic_w + i) * 3];
          const int32_t X = r.x + i, Y = r.y + j;
          // These pixels are written directly rather than through Fill, so they need their own
          // check against the canvas.
          if (X >= 0 && Y >= 0 && X < cv.w && Y < cv.h)
            cv.px[Y * cv.w + X] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
        }
      return;
    }
    case kPush: {
      const bool down = d.pressed == index;
      cv.Fill(r.x, r.y, r.w, r.h, down ? 0xCCE4F7 : 0xE1E1E1);
      cv.Frame(r.x, r.y, r.w, r.h, focused || c.id == 1 ? kBlue : 0xADADAD);
      const int32_t tw = TextWidth(c.text);
      cv.Text(r.x + (r.w - tw) / 2, r.y + (r.h - 12) / 2, c.text, ink, r);
      return;
    }
    case kRadio:
    case kCheck: {
      const int32_t by = r.y + (r.h - kMarkSize) / 2;
      if (c.kind == kRadio) {
        cv.RadioMark(r.x, by, c.checked, ink);
      } else {
        cv.Fill(r.x, by, kMarkSize, kMarkSize, kWhite);
        cv.Frame(r.x, by, kMarkSize, kMarkSize, kGrey);
        if (c.checked) cv.Fill(r.x + 3, by + 3, 7, 7, ink);
      }
      const PlacedText t = PlaceText(c, r);
      int32_t widest = 0;
      for (size_t k = 0; k < t.lines.size(); ++k) {
        cv.Text(t.box.x, t.top + static_cast<int32_t>(k) * kTextLineHeight, t.lines[k], ink, r);
        widest = std::max(widest, TextWidth(t.lines[k]));
      }
      if (focused) cv.Frame(r.x + 15, r.y, std::min(r.w - 15, widest + 4), r.h, kGrey);
      return;
    }
    case kTrackbar: {
      // The same channel as in TrackGeometry, and tx below is the same formula as ThumbX. If they
      // drift apart, the thumb cannot be caught where it is seen.
      const int32_t x0 = r.x + 8, x1 = r.x + r.w - 8, cy = r.y + r.h / 2;
      cv.Fill(x0, cy - 2, x1 - x0, 4, kLight);
      const int32_t range = std::max(1, c.max - c.min);
      // At least 1, or the loop over the tick marks would not end.
      const int32_t tick = std::max(1, c.tick);
      for (int32_t v = c.min; v <= c.max; v += tick)
        cv.Fill(x0 + static_cast<int32_t>(static_cast<int64_t>(v - c.min) * (x1 - x0) / range), r.y + r.h - 4, 1, 3,
                kGrey);
      const int32_t tx = x0 + static_cast<int32_t>(static_cast<int64_t>(c.pos - c.min) * (x1 - x0) / range);
      cv.Fill(tx - 5, r.y + 2, 10, r.h - 8, focused ? kBlue : 0x707070);
      return;
    }
    case kList: {
      cv.Fill(r.x, r.y, r.w, r.h, kWhite);
      cv.Frame(r.x, r.y, r.w, r.h, kGrey);
      const int32_t lines = VisibleLines(c);
      const Rect inner{r.x + 2, r.y + 2, r.w - 4 - kScrollBarWidth, r.h - 4};
      for (int32_t k = 0; k < lines; ++k) {
        const int32_t line = c.top + k;
        if (line >= static_cast<int32_t>(c.items.size())) break;
        const int32_t ly = r.y + 2 + k * kLineHeight;
        const bool sel = line == c.selection;
        if (sel) cv.Fill(inner.x, ly, inner.w, kLineHeight, kBlue);
        cv.Text(inner.x + 2, ly + 1, c.items[line], sel ? kWhite : ink, inner);
      }
      // The scroll bar.
      const int32_t sx = r.x + r.w - kScrollBarWidth;
      cv.Fill(sx, r.y + 1, kScrollBarWidth - 1, r.h - 2, 0xE8E8E8);
      const int32_t n = static_cast<int32_t>(c.items.size());
      if (n > lines) {
        // The thumb's share of the track is the share of lines shown. For a list 88 high with 24
        // items, 6 lines show, the track is 56 and the thumb 56 * 6 / 24 = 14; at the last top,
        // 18, it sits 42 down and so ends exactly at the track's end. It is not made shorter than
        // 8.
        const int32_t track = r.h - 2 * kScrollBarWidth;
        const int32_t th = std::max(8, track * lines / n);
        const int32_t ty = r.y + kScrollBarWidth + (track - th) * c.top / std::max(1, n - lines);
        cv.Fill(sx + 2, ty, kScrollBarWidth - 5, th, 0xC0C0C0);
      }
      return;
    }
    case kCombo: {
      cv.Fill(r.x, r.y, r.w, r.h, focused ? 0xE5F1FB : 0xE1E1E1);
      cv.Frame(r.x, r.y, r.w, r.h, focused ? kBlue : 0xADADAD);
      if (c.selection >= 0 && c.selection < static_cast<int32_t>(c.items.size()))
        cv.Text(r.x + 4, r.y + (r.h - 12) / 2, c.items[c.selection], ink, r);
      // Two bars, 7 and then 3 wide, make the small downward arrow.
      cv.Fill(r.x + r.w - 12, r.y + r.h / 2 - 1, 7, 2, ink);
      cv.Fill(r.x + r.w - 10, r.y + r.h / 2 + 1, 3, 2, ink);
      return;
    }
    case kEdit: {
      cv.Fill(r.x, r.y, r.w, r.h, kWhite);
      cv.Frame(r.x, r.y, r.w, r.h, focused ? kBlue : 0x7A7A7A);
      const Rect inner{r.x + 2, r.y + 2, r.w - 4, r.h - 4};
      const int32_t a = std::min(c.sel_start, c.sel_end), b = std::max(c.sel_start, c.sel_end);
      if (!c.multiline) {
        // Scroll so the caret stays in the box.
        int32_t scroll = std::min<int32_t>(c.scroll, c.sel_end);
        while (TextWidth(c.text, scroll, c.sel_end) > inner.w - 2)
          scroll = NextCharEnd(c.text, scroll);
        // Kept from one painting to the next, so the view stays put while the caret moves inside
        // it.
        const_cast<Control&>(c).scroll = scroll;
        const int32_t tx = inner.x + 1, ty = inner.y + (inner.h - 12) / 2;
        if (focused && a != b) {
          const int32_t sx = tx + TextWidth(c.text, scroll, std::max(a, scroll));
          cv.Fill(sx, ty, TextWidth(c.text, std::max(a, scroll), b), 13, kBlue);
        }
        // The text is drawn in three runs, before, in and after the selection, each starting where
        // the last one ended. max(a, scroll) covers a selection that begins to the left of the
        // view.
        const int32_t x1 = cv.Text(tx, ty, c.text, ink, inner, scroll, std::max(a, scroll));
        const int32_t x2 = cv.Text(x1, ty, c.text, focused && a != b ? kWhite : ink, inner, std::max(a, scroll), b);
        cv.Text(x2, ty, c.text, ink, inner, b);
        if (focused) cv.Fill(tx + TextWidth(c.text, scroll, c.sel_end), ty, 1, 13, kBlack);
        return;
      }
      // Multi-line: lines broken at the box width and at newlines; the
      // first shown line follows the caret.
      std::vector<size_t> starts{0};
      int32_t pen = 0;
      for (size_t i = 0; i < c.text.size();) {
        const size_t next = static_cast<size_t>(NextCharEnd(c.text, static_cast<int32_t>(i)));
        if (c.text[i] == '\n') {
          starts.push_back(next);
          pen = 0;
        } else {
          const int32_t gw = TextWidth(c.text, i, next);
          // pen > 0 keeps at least one character on a line, so a very narrow box does not produce
          // empty lines.
          if (pen + gw > inner.w - 2 && pen > 0) {
            starts.push_back(i);
            pen = 0;
          }
          pen += gw;
        }
        i = next;
      }
      int32_t caret_line = 0;
      for (size_t k = 0; k < starts.size(); ++k)
        if (static_cast<int32_t>(starts[k]) <= c.sel_end) caret_line = static_cast<int32_t>(k);
      const int32_t shown = std::max(1, inner.h / 14);
      int32_t first = std::clamp(c.scroll, caret_line - shown + 1, caret_line);
      const_cast<Control&>(c).scroll = first = std::max(0, first);
      for (int32_t k = first; k < static_cast<int32_t>(starts.size()) && k < first + shown; ++k) {
        const size_t s0 = starts[k];
        const size_t s1 = k + 1 < static_cast<int32_t>(starts.size()) ? starts[k + 1] : c.text.size();
        const int32_t ly = inner.y + (k - first) * 14;
        std::string line = c.text.substr(s0, s1 - s0);
        // The newline belongs to the line it ends but must not be drawn as a glyph.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        cv.Text(inner.x + 1, ly, line, ink, inner);
        if (focused && caret_line == k)
          cv.Fill(inner.x + 1 + TextWidth(c.text, s0, c.sel_end), ly, 1, 13, kBlack);
      }
      return;
    }
    default:
      // DrawDialog paints the tabs itself, before the controls.
      if (c.id == kTabStripId) return;
      return;
  }
}

}  // namespace

// Gives the text box and broken lines in the control's own coordinates, without the border and
// caption offsets. For labels, radios and check boxes the lines come from the same PlaceText that
// the painting uses.
TextLayout LayoutText(const Control& c) {
  const PlacedText t = PlaceText(c, c.rect);
  return {t.box, t.lines};
}

// The first call may open the font, as drawing does.
int32_t MeasureText(const std::string& cp932) { return TextWidth(cp932); }

// Returns false and leaves the pixels alone when nothing has changed, so a caller can skip passing
// them on. Otherwise the whole surface is painted again, back to front: face, frame and caption,
// tabs, controls, open drop-down.
bool DrawDialog(Dialog& d) {
  if (!d.dirty) return false;
  d.dirty = false;
  // The face: one row filled, the others copied from it (a block copy is
  // several times faster than the element loop over the whole surface).
  d.pixels.resize(static_cast<size_t>(d.w) * d.h);
  if (d.w > 0 && d.h > 0) {
    std::fill_n(d.pixels.begin(), d.w, 0xFF000000u | kFace);
    const size_t row = static_cast<size_t>(d.w);
    for (int32_t y = 1; y < d.h; ++y) std::memcpy(&d.pixels[y * row], d.pixels.data(), row * 4);
  }
  Canvas cv{d.pixels.data(), d.w, d.h};
  // Frame and caption with the close box.
  cv.Frame(0, 0, d.w, d.h, 0x404040);
  cv.Fill(1, 1, d.w - 2, kCaptionHeight - 2, kWhite);
  const Rect all{0, 0, d.w, d.h};
  cv.Text(8, 5, d.caption, kBlack, all);
  const std::string cross = "\x81\x7E";  // ×
  cv.Text(d.w - kBorder - 16, 5, cross, kBlack, all);
  const int32_t ox = kBorder, oy = kCaptionHeight;
  if (d.sheet) {
    int32_t left = ox + 6;
    const int32_t top = oy + 4;
    cv.Frame(ox + 4, top + kTabHeight - 1, d.w - 2 * ox - 8, d.h - oy - 48 - kTabHeight, kLight);
    for (int32_t p = 0; p < static_cast<int32_t>(d.tabs.size()); ++p) {
      const bool on = p == d.active_page;
      // The active tab is white and stands 2 pixels higher than the rest.
      cv.Fill(left, top + (on ? 0 : 2), 70, kTabHeight - (on ? 0 : 2), on ? kWhite : 0xE8E8E8);
      cv.Frame(left, top + (on ? 0 : 2), 70, kTabHeight - (on ? 0 : 2), kLight);
      const int32_t tab_focus = FindControl(d, kTabStripId, -1);
      cv.Text(left + (70 - TextWidth(d.tabs[p])) / 2, top + 5, d.tabs[p],
              on && d.focus >= 0 && d.focus == tab_focus ? kBlue : kBlack, all);
      left += 70;
    }
  }
  for (int32_t i = 0; i < static_cast<int32_t>(d.controls.size()); ++i) {
    const Control& c = d.controls[i];
    // Unlike Reachable this lets disabled controls through: they are still drawn, in the paler
    // ink.
    if (!c.visible || (c.page >= 0 && c.page != d.active_page)) continue;
    DrawControl(cv, d, i, ox, oy);
  }
  // The open drop-down over everything else.
  for (const Control& c : d.controls) {
    if (c.kind != kCombo || !c.open) continue;
    const Rect r{ox + c.rect.x, oy + c.rect.y + c.rect.h, c.rect.w,
                 std::min<int32_t>(kComboLines, std::max<int32_t>(1, c.items.size())) * kLineHeight + 2};
    cv.Fill(r.x, r.y, r.w, r.h, kWhite);
    cv.Frame(r.x, r.y, r.w, r.h, kBlack);
    for (int32_t k = 0; k < kComboLines; ++k) {
      const int32_t line = c.top + k;
      if (line >= static_cast<int32_t>(c.items.size())) break;
      const int32_t ly = r.y + 1 + k * kLineHeight;
      // Marks c.hot, the line Enter would take, which can differ from the selection.
      if (line == c.hot) cv.Fill(r.x + 1, ly, r.w - 2, kLineHeight, kBlue);
      cv.Text(r.x + 4, ly + 1, c.items[line], line == c.hot ? kWhite : kBlack, r);
    }
  }
  return true;
}

void ClearGlyphCache() {
  g_cache.glyphs.clear();
  // Closes the font and forgets the attempt to open it, so the next text measured or drawn opens
  // it afresh, with whatever family DialogFontFamily then names.
  if (g_cache.font) platform::CloseFont(g_cache.font);
  g_cache = GlyphCache{};
}

}  // namespace kv::ui
