/*
 * Ties numbered table entries to the controls of open dialogs, runs a dialog as a blocking loop
 * over the saved page, and checks short texts. BindDialogControl gives a dialog its serial, lists
 * it as open and stores a handle in the entry. The other entry helpers resolve that handle anew on
 * each call and return -1 once it leads to no live control. A helper that changes a control
 * usually marks its dialog dirty, and RunModalDialog draws and presents the result on a later
 * tick. Entries must therefore be bound before the helpers can reach a control.
 */
#include "screens/dialogs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/engine_hooks.h"
#include "app/frame.h"
#include "app/input.h"
#include "app/main_window.h"
#include "display/display.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/text_input.h"
#include "script/script.h"

namespace kv {

namespace {

// The ids and kinds of the 79 entries, dialog by dialog.
constexpr int32_t kG = ui::kGroup, kR = ui::kRadio, kC = ui::kCheck, kP = ui::kPush, kT = ui::kTrackbar,
                  kS = ui::kStatic, kB = ui::kCombo, kL = ui::kList, kI = ui::kPicture, kE = ui::kEdit;
// Ids in a run are consecutive, so an entry's id is first_id plus its position in kinds. The order
// of the runs fixes the entry numbers, so inserting a kind shifts the later ones. The lengths add
// up to kControlTableSize: 15 + 19 + 18 + 11 + 9 + 1 + 6 = 79.
struct EntryRun {
  int32_t first_id;
  std::vector<int32_t> kinds;
};
const EntryRun kRuns[] = {
    {4201, {kG, kR, kR, kG, kR, kR, kG, kR, kR, kG, kR, kR, kR, kC, kP}},
    {4301, {kG, kB, kG, kT, kS, kG, kT, kS, kT, kS, kC, kG, kT, kS, kT, kS, kC, kC, kP}},
    {4401, {kG, kC, kT, kS, kC, kT, kS, kC, kT, kS, kG, kB, kC, kT, kS, kS, kB, kP}},
    {4501, {kG, kC, kC, kC, kC, kG, kR, kR, kC, kC, kP}},
    {4601, {kL, kG, kI, kS, kP, kP, kP, kR, kR}},
    {4651, {kE}},
    {4701, {kS, kE, kS, kE, kS, kE}},
};

// Walks the runs with n as the number of entries before the current one. For k = 20 the first run
// covers 0 to 14, n becomes 15, and the second run gives id 4301 + 5 = 4306 with its sixth kind, a
// group. A k past the last run gives id 0, which EntryOk rejects.
ControlTableEntry MakeEntry(int k) {
  int n = 0;
  for (const EntryRun& run : kRuns) {
    const int count = static_cast<int>(run.kinds.size());
    if (k < n + count) return {run.first_id + (k - n), run.kinds[k - n], 0, 0, 0, 0, 0, 0};
    n += count;
  }
  return {};
}

// The pointers are borrowed. Binding or running a dialog adds it and the end of RunModalDialog
// removes it, so a bound dialog has to stay alive until its run is over.
std::vector<ui::Dialog*> g_open;  // innermost last
uint32_t g_next_serial = 1;
ModalDriver g_driver = nullptr;

// The index is stored plus one so that 0 can mean no control: serial 3 and index 4 give 0x305. The
// low byte has room for indices up to 254.
uint32_t Handle(const ui::Dialog& d, int32_t index) { return d.serial << 8 | static_cast<uint32_t>(index + 1); }

// True means that both the control and its dialog resolve, which is why the helpers use
// EntryControl and EntryDialog afterwards without null checks.
bool EntryOk(int32_t entry) {
  return entry >= 0 && entry < kControlTableSize && ControlTable[entry].id >= 1 && EntryControl(entry);
}

// Unlike EntryControl it does no range check on the entry, so it belongs after EntryOk.
ui::Dialog* EntryDialog(int32_t entry) { return OpenDialogBySerial(ControlTable[entry].control >> 8); }

}  // namespace

ControlTableEntry ControlTable[kControlTableSize] = {};

void InitControlTable() {
  for (int k = 0; k < kControlTableSize; ++k) ControlTable[k] = MakeEntry(k);
}

namespace {
// Must stay below kRuns and ControlTable: globals of one source file are initialised in order of
// definition, and the vectors in kRuns are built at run time.
const bool g_table_ready = (InitControlTable(), true);
}  // namespace
void (*ModalPresentedHook)(const ui::Dialog& d) = nullptr;

// An ended dialog is skipped although it stays listed until RunModalDialog removes it. Its handles
// therefore go dead as soon as it ends, with no need to clear the table.
ui::Dialog* OpenDialogBySerial(uint32_t serial) {
  if (serial == 0) return nullptr;
  for (ui::Dialog* d : g_open)
    if (d->serial == serial && !d->ended) return d;
  return nullptr;
}

ui::Control* EntryControl(int32_t entry) {
  if (entry < 0 || entry >= kControlTableSize) return nullptr;
  const uint32_t h = ControlTable[entry].control;
  ui::Dialog* d = OpenDialogBySerial(h >> 8);
  const int32_t index = static_cast<int32_t>(h & 0xff) - 1;
  if (!d || index < 0 || index >= static_cast<int32_t>(d->controls.size())) return nullptr;
  return &d->controls[index];
}

// Rebinding overwrites the entry, so it leads to one dialog at a time. If the dialog lacks the id,
// the result is -1 and the handle is cleared, but the dialog has already been listed as open.
int32_t BindDialogControl(ui::Dialog* dialog, int32_t entry) {
  if (!dialog || entry < 0 || entry >= kControlTableSize) return -1;
  ControlTableEntry& e = ControlTable[entry];
  if (e.id < 1) return -1;
  // The mask keeps the serial within the 24 bits that Handle leaves for it.
  if (dialog->serial == 0) dialog->serial = g_next_serial++ & 0xFFFFFF;
  // Listing the dialog here, before it runs, lets the helpers fill its controls in advance, since
  // handles resolve through g_open.
  if (std::find(g_open.begin(), g_open.end(), dialog) == g_open.end()) g_open.push_back(dialog);
  e.dialog = dialog->serial;
  const int32_t page = dialog->sheet ? -2 : -2;
  const int32_t index = ui::FindControl(*dialog, e.id, page);
  e.control = index < 0 ? 0 : Handle(*dialog, index);
  if (index < 0) return -1;
  // Works only after the handle is stored, because GetControlRect resolves the entry through it.
  // The copy keeps the rectangle as it was at binding; later layout calls move the control but
  // leave the copy alone.
  ControlRect r{};
  GetControlRect(entry, &r);
  e.x = r.x;
  e.y = r.y;
  e.w = r.w;
  e.h = r.h;
  return 0;
}

int32_t GetControlRect(int32_t entry, ControlRect* out) {
  if (!EntryOk(entry)) return -1;
  const ui::Control* c = EntryControl(entry);
  if (out) *out = {c->rect.x, c->rect.y, c->rect.w, c->rect.h};
  return 0;
}

// The low four bits of mode pick the reference rectangle: 0 the dialog's inner area, 1 the
// rectangle at binding, otherwise the current one. The bits above pick how a, b, c and d apply to
// it. With reference 1 the result does not build up over repeated calls; with the current
// rectangle it does.
int32_t LayoutDialogControl(int32_t entry, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (!EntryOk(entry)) return -1;
  ui::Control* ctl = EntryControl(entry);
  ui::Dialog* dlg = EntryDialog(entry);
  const int32_t ref = mode & 15, op = mode >> 4;
  int32_t rx = 0, ry = 0, rw = 0, rh = 0;
  if (ref == 0) {
    rw = dlg->w - 2 * ui::kBorder;
    rh = dlg->h - ui::kCaptionHeight - ui::kBorder;
  } else if (ref == 1) {
    const ControlTableEntry& e = ControlTable[entry];
    rx = e.x, ry = e.y, rw = e.w, rh = e.h;
  } else {
    rx = ctl->rect.x, ry = ctl->rect.y, rw = ctl->rect.w, rh = ctl->rect.h;
  }
  ui::Rect n{};
  // Modes outside the list fall back to operation 1, which shifts the reference by a, b and grows
  // it by c, d.
  const bool listed = ref <= 2 && op <= 3;
  switch (listed ? op : 1) {
    case 0: n = {rx + a, ry + b, c, d}; break;
    // Centres a c by d box in the reference. For a reference of 10, 20, 100, 30 and a box of 60 by
    // 20 with no offset, the result is at 30, 25.
    case 2: n = {rx + (rw - c) / 2 + a, ry + (rh - d) / 2 + b, c, d}; break;
    // Grows the reference about its centre: 10, 20, 100, 30 with c = 10 and d = 6 becomes 5, 17,
    // 110, 36.
    case 3: n = {rx - c / 2 + a, ry - d / 2 + b, rw + c, rh + d}; break;
    default: n = mode == 16 ? ui::Rect{a, b, rw + c, rh + d} : ui::Rect{rx + a, ry + b, rw + c, rh + d}; break;
  }
  ctl->rect = n;
  dlg->dirty = true;
  return 0;
}

int32_t ShowDialogControl(int32_t entry, int32_t show) {
  if (!EntryOk(entry)) return -1;
  EntryControl(entry)->visible = show != 0;
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t EnableDialogControl(int32_t entry, int32_t on) {
  if (!EntryOk(entry)) return -1;
  EntryControl(entry)->enabled = on != 0;
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t SetDialogControlText(int32_t entry, const char* text) {
  if (!EntryOk(entry)) return -1;
  ui::Dialog* d = EntryDialog(entry);
  // ui::SetText works on a dialog and an index, so the index is unpacked from the handle's low
  // byte.
  const int32_t index = static_cast<int32_t>(ControlTable[entry].control & 0xff) - 1;
  ui::SetText(*d, index, text ? text : "");
  return 0;
}

int32_t InvalidateDialogControl(int32_t entry) {
  if (!EntryOk(entry)) return -1;
  EntryDialog(entry)->dirty = true;
  return 0;
}

// For a control that is neither radio nor check box the result is still 0 and *out is left
// untouched, so callers should preset it.
int32_t GetControlCheck(int32_t entry, int32_t* out) {
  if (!EntryOk(entry)) return -1;
  const ui::Control* c = EntryControl(entry);
  if ((c->kind == ui::kRadio || c->kind == ui::kCheck) && out) *out = c->checked ? 1 : 0;
  return 0;
}

// Changes this one control; other radios of the group keep their state and have to be cleared by
// the caller.
int32_t SetControlCheck(int32_t entry, int32_t on) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kRadio && c->kind != ui::kCheck) return 0;
  c->checked = on != 0;
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t SetTrackbarRange(int32_t entry, int32_t min, int32_t max, int32_t tick) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kTrackbar) return 0;
  c->min = min;
  c->max = max;
  c->tick = tick < 1 ? 1 : tick;
  // std::clamp needs its bounds in order, so a max below min is raised to min: 10 and 5 put the
  // position at 10.
  c->pos = std::clamp(c->pos, min, std::max(min, max));
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t GetTrackbarPos(int32_t entry, int32_t* out) {
  if (!EntryOk(entry)) return -1;
  const ui::Control* c = EntryControl(entry);
  if (c->kind == ui::kTrackbar && out) *out = c->pos;
  return 0;
}

int32_t SetTrackbarPos(int32_t entry, int32_t pos) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kTrackbar) return 0;
  c->pos = std::clamp(pos, c->min, std::max(c->min, c->max));
  EntryDialog(entry)->dirty = true;
  return 0;
}

// Replaces the whole content and drops the selection and scroll position. Both arrays must hold at
// least count elements; items and data stay parallel, one value per text.
int32_t FillListControl(int32_t entry, int32_t count, const char* const* texts, const int32_t* data) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kList && c->kind != ui::kCombo) return 0;
  c->items.clear();
  c->data.clear();
  c->selection = -1;
  c->top = 0;
  for (int32_t i = 0; i < count; ++i) {
    c->items.emplace_back(texts[i]);
    c->data.push_back(data[i]);
  }
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t SetListItem(int32_t entry, int32_t index, const char* text, int32_t data) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kList && c->kind != ui::kCombo) return 0;
  const int32_t n = static_cast<int32_t>(c->items.size());
  // An index equal to the item count appends; anything beyond is ignored and still returns 0.
  if (index < 0 || index > n) return 0;
  if (index < n) {
    c->items[index] = text;
    c->data[index] = data;
  } else {
    c->items.emplace_back(text);
    c->data.push_back(data);
  }
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t GetListSelection(int32_t entry, int32_t* index, std::string* text, int32_t* data) {
  if (!EntryOk(entry)) return -1;
  const ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kList && c->kind != ui::kCombo) return 0;
  // A selection that no longer fits the items is reported as none. As -1 may also be an item's own
  // data, the index is the sure sign that nothing is selected.
  const int32_t s = c->selection >= 0 && c->selection < static_cast<int32_t>(c->items.size()) ? c->selection : -1;
  if (index) *index = s;
  if (text) *text = s >= 0 ? c->items[s] : "";
  if (data) *data = s >= 0 ? c->data[s] : -1;
  return 0;
}

int32_t SetListSelection(int32_t entry, int32_t index) {
  if (!EntryOk(entry)) return -1;
  ui::Control* c = EntryControl(entry);
  if (c->kind != ui::kList && c->kind != ui::kCombo) return 0;
  c->selection = index >= 0 && index < static_cast<int32_t>(c->items.size()) ? index : -1;
  if (c->selection >= 0 && c->kind == ui::kList) {
    // Rows are taken as 14 high, less 4 for the frame, so a height of 144 shows 10. Selecting item
    // 12 with top at 0 then moves top to 3, which makes it the last visible row.
    const int32_t lines = std::max(1, (c->rect.h - 4) / 14);
    if (c->selection < c->top) c->top = c->selection;
    if (c->selection >= c->top + lines) c->top = c->selection - lines + 1;
  }
  EntryDialog(entry)->dirty = true;
  return 0;
}

int32_t CentreWindowOn(ui::Dialog* window, const platform::WinRect* parent) {
  if (!window) return 0;
  const int32_t w = window->w, h = window->h;
  if (parent) {
    // Adding 4 and clearing the low three bits rounds x to the nearest multiple of 8, so 195
    // becomes 192; y is not rounded.
    window->x = ((parent->right - parent->left - w) / 2 + parent->left + 4) & ~7;
    window->y = (parent->bottom - parent->top - h) / 2 + parent->top;
  } else {
    window->x = ((platform::kScreenWidth - w) / 2 + 4) & ~7;
    window->y = (platform::kScreenHeight - h) / 2;
  }
  window->dirty = true;
  return 1;
}

int32_t SetWindowTitle(ui::Dialog* window, const char* text) {
  if (window) {
    window->caption = text ? text : "";
    window->dirty = true;
  }
  return 0;
}

// ---- text checks ---------------------------------------------------------------------

int32_t CheckCommentText(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t count = 0;
  while (*p) {
    // The limit is tested before each character, so a double-byte character that starts at count
    // 126 still passes and ends at 128.
    if (count >= 127) return -1;
    if (ui::IsLeadByte(*p)) {
      // A lead byte right before the terminator advances by one, so the scan cannot step past the
      // end of the string.
      p += p[1] ? 2 : 1;
      count += 2;
      continue;
    }
    if (*p < 32 || *p == 127) return -1;
    ++p;
    ++count;
  }
  return 0;
}

int32_t CheckNameText(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t count = 0;
  bool trail = false;
  while (*p) {
    // Counts bytes and tests before each one, so six double-byte characters fit, while eleven
    // single bytes plus a double-byte character fail on the trail byte.
    if (count >= 12) return -1;
    if (trail) {
      trail = false;
    } else if (ui::IsLeadByte(*p)) {
      trail = true;
    } else if (*p < 32 || *p == 127) {
      return -1;
    }
    ++count;
    ++p;
  }
  return 0;
}

// Each added character is tried together with the untouched tail, so a length limit applies to the
// full text. With CheckNameText, "abXYZcdefghij", s = 2 and n = 3, X and Y bring the text to 12
// bytes and Z is dropped; the caret lands at 4. A refused character does not stop the later ones
// from being tried.
RebuiltText RebuildEditText(const std::string& text, int32_t s, int32_t n, int32_t (*check)(const char*)) {
  const int32_t size = static_cast<int32_t>(text.size());
  s = std::clamp(s, 0, size);
  // The prefix ends on a character boundary (a double-byte character whole).
  int32_t cut = 0;
  while (cut < s) cut = ui::NextCharEnd(text, cut);
  std::string prefix = text.substr(0, cut);
  const int32_t end = std::min(size, cut + std::max(0, n));
  const std::string tail = text.substr(end);
  for (int32_t i = cut; i < end;) {
    const int32_t next = std::min(end, ui::NextCharEnd(text, i));
    const std::string ch = text.substr(i, next - i);
    if (check((prefix + ch + tail).c_str()) == 0) prefix += ch;
    i = next;
  }
  return {prefix + tail, static_cast<int32_t>(prefix.size())};
}

// ---- the modal host ---------------------------------------------------------------------

void SetModalDriver(ModalDriver driver) { g_driver = driver; }

namespace {

enum : int {
  kKeyLShift = 0x2A,
  kKeyRShift = 0x36,
  kKeyLCtrl = 0x1D,
  kKeyRCtrl = 0x9D,
  kKeyLAlt = 0x38,
  kKeyRAlt = 0xB8,
  kKeyEnterCode = 0x1C,
};
constexpr uint32_t kTickMs = 16;
constexpr int32_t kRepeatDelayMs = 500;
constexpr int32_t kRepeatEveryMs = 33;

// Modifiers reach the dialog as flags in KeyState, so TakeInput does not send them as keys of
// their own.
bool Modifier(int k) {
  return k == kKeyLShift || k == kKeyRShift || k == kKeyLCtrl || k == kKeyRCtrl || k == kKeyLAlt || k == kKeyRAlt;
}

// The page as it was when the dialog opened, with the open dialogs
// composed over it. A dialog always redraws its whole rectangle, so the
// page outside the dialogs stays as it was saved.
struct HostScreen {
  std::vector<uint32_t> frame;
};

void SavePage(HostScreen& s) {
  // The black fill is what remains when no surface has pixels, when the format is not 4 bytes per
  // pixel, or where the surface is smaller than the screen.
  s.frame.assign(static_cast<size_t>(platform::kScreenWidth) * platform::kScreenHeight, 0xFF000000u);
  const int32_t source = DXGLhasPixels(kPrimarySurface) ? kPrimarySurface : kPageSurface0;
  if (!DXGLhasPixels(source)) return;
  SurfaceRecord* r = SurfaceTable[source];
  const uint8_t* px = DXGLlockSurf(source, 1);
  if (px && r->BytesPerPixel == 4) {
    const int32_t w = std::min(r->Width, platform::kScreenWidth), h = std::min(r->Height, platform::kScreenHeight);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(&s.frame[static_cast<size_t>(y) * platform::kScreenWidth], px + static_cast<size_t>(y) * r->Pitch,
                  static_cast<size_t>(w) * 4);
  }
  DXGLlockSurf(source, 0);
}

void Blit(HostScreen& s, const ui::Dialog& d) {
  if (d.ended || d.pixels.empty()) return;
  for (int32_t y = 0; y < d.h; ++y) {
    const int32_t sy = d.y + y;
    if (sy < 0 || sy >= platform::kScreenHeight) continue;
    // Clips in the dialog's own columns: at x = -10 and width 100, columns 10 to 99 land at the
    // screen's left edge.
    const int32_t x0 = std::max(0, -d.x), x1 = std::min(d.w, platform::kScreenWidth - d.x);
    if (x1 <= x0) continue;
    std::memcpy(&s.frame[static_cast<size_t>(sy) * platform::kScreenWidth + d.x + x0],
                &d.pixels[static_cast<size_t>(y) * d.w + x0], static_cast<size_t>(x1 - x0) * 4);
  }
}

// Presents the dialog's rectangle, or every open dialog and the whole
// screen (the first time, and after the window asked for a repaint).
void Present(HostScreen& s, const ui::Dialog& top, bool whole) {
  platform::PresentRect r{0, 0, platform::kScreenWidth, platform::kScreenHeight};
  if (whole) {
    // Runs from outermost to innermost, so the inner dialog ends up on top.
    for (const ui::Dialog* d : g_open) Blit(s, *d);
  } else {
    Blit(s, top);
    r = {std::max(0, top.x), std::max(0, top.y), std::min(platform::kScreenWidth, top.x + top.w),
         std::min(platform::kScreenHeight, top.y + top.h)};
  }
  platform::PresentScreen(s.frame.data(), platform::kScreenWidth * 4, r, false);
}

// The messages of the tick: paints, moves and activations go on to the
// window procedure; a close is the dialog's x.
bool PumpMessages(ui::Dialog& d) {
  platform::PumpWindowEvents();
  bool redraw = false;
  while (platform::PeekWindowMessage()) {
    platform::WindowMessage msg;
    int32_t code = 0;
    if (!platform::GetWindowMessage(&msg, &code)) {
      ui::CloseDialog(d);
      // The quit message has been consumed here, so it is posted again for the loop outside the
      // dialog.
      platform::PostQuit(code);
      break;
    }
    switch (msg.type) {
      case platform::WindowMsg::Close:
        ui::CloseDialog(d);
        break;
      case platform::WindowMsg::SysCommand:
        if (msg.wparam == platform::kScClose) ui::CloseDialog(d);
        break;
      case platform::WindowMsg::SysKeyDown:
        // Alt+Enter does nothing while a dialog is open; Alt+F4 is its x.
        if (msg.wparam == platform::kVkF4) ui::CloseDialog(d);
        break;
      case platform::WindowMsg::Paint:
      case platform::WindowMsg::Move:
      case platform::WindowMsg::Activate:
      case platform::WindowMsg::ActivateApp:
      case platform::WindowMsg::ModeSwitchDone:
        MainWndProc(msg);
        redraw = true;
        break;
      default: break;
    }
  }
  return redraw;
}

struct HeldKeys {
  int32_t held_ms[platform::kKeyCodeCount] = {};
};

void TakeInput(ui::Dialog& d, HeldKeys& rep) {
  platform::RawInput in;
  platform::TakeRawInput(&in);
  ui::KeyState m;
  m.shift = in.down[kKeyLShift] || in.down[kKeyRShift];
  m.ctrl = in.down[kKeyLCtrl] || in.down[kKeyRCtrl];
  m.alt = in.down[kKeyLAlt] || in.down[kKeyRAlt];
  // A modifier pressed and released within one tick is no longer down, but still counts for the
  // keys of that tick.
  if (in.pressed[kKeyLShift] || in.pressed[kKeyRShift]) m.shift = true;
  if (in.pressed[kKeyLCtrl] || in.pressed[kKeyRCtrl]) m.ctrl = true;
  if (in.pressed[kKeyLAlt] || in.pressed[kKeyRAlt]) m.alt = true;
  const int32_t px = in.pointer_x, py = in.pointer_y;
  const int left = platform::kCodeMouseLeft;
  if (in.pressed[left]) ui::HandleMouseDown(d, px, py);
  ui::HandleMouseMove(d, px, py);
  // A click that begins and ends within one tick also gets its release, after the press and the
  // move.
  if (in.released[left] || (in.pressed[left] && !in.down[left])) ui::HandleMouseUp(d, px, py);
  if (in.wheel != 0) ui::HandleWheel(d, px, py, in.wheel / platform::kWheelDelta);
  for (int k = 1; k < 256 && !d.ended; ++k) {
    if (Modifier(k)) continue;
    if (in.pressed[k]) {
      rep.held_ms[k] = 0;
      ui::HandleKey(d, k, m);
    } else if (in.down[k]) {
      const int32_t before = rep.held_ms[k];
      rep.held_ms[k] += static_cast<int32_t>(kTickMs);
      const int32_t after = rep.held_ms[k];
      if (after >= kRepeatDelayMs) {
        // The -1 makes the tick that crosses the delay send the first repeat. Held time grows by
        // 16, so that happens at 512 ms (n1 = 0); the next comes at 544, where 44 / 33 = 1.
        const int32_t n0 = before < kRepeatDelayMs ? -1 : (before - kRepeatDelayMs) / kRepeatEveryMs;
        const int32_t n1 = (after - kRepeatDelayMs) / kRepeatEveryMs;
        for (int32_t r = n0; r < n1 && !d.ended; ++r) ui::HandleKey(d, k, m);
      }
    } else {
      rep.held_ms[k] = 0;
    }
  }
  // Commits arrive in cp932 (a character with no cp932 form left out);
  // a longer commit goes in whole.
  const std::string typed = platform::TakeCommittedText();
  if (!typed.empty() && !d.ended) ui::HandleText(d, typed);
}

}  // namespace

// Blocks until the dialog ends and returns its result. Dialogs may nest: each call has its own
// saved page and held-key times, while g_open is shared.
int32_t RunModalDialog(ui::Dialog& d) {
  if (d.serial == 0) d.serial = g_next_serial++ & 0xFFFFFF;
  if (std::find(g_open.begin(), g_open.end(), &d) == g_open.end()) g_open.push_back(&d);
  HostScreen screen;
  SavePage(screen);
  platform::ApplyCursor(platform::SystemArrowCursor());
  HeldKeys rep;
  bool first = true;
  bool run_over = false;
  for (int32_t tick = 0; !d.ended; ++tick) {
    const bool redraw = PumpMessages(d);
    if (d.ended) break;
    if (g_driver) {
      if (!g_driver(d, tick)) {
        ui::CloseDialog(d);
        // CloseDialog may leave the dialog open, so it is ended with result 0 here; otherwise the
        // loop would go on.
        if (!d.ended) ui::EndDialog(d, 0);
      }
    } else {
      TakeInput(d, rep);
      ++LogicFramesTotal;
      if (!d.ended && (LogicFrameLimitReached() || platform::QuitSignalReceived())) {
        run_over = true;
        ui::CloseDialog(d);
        if (!d.ended) ui::EndDialog(d, 0);
      }
    }
    // Also reached when input has just ended the dialog. Blit skips ended dialogs, so the frame
    // then keeps the pixels composed earlier.
    const bool drew = ui::DrawDialog(d);
    if (drew || first || redraw) {
      // The saved page holds no dialogs, so the first tick composes the outer ones in as well.
      Present(screen, d, first || redraw);
      if (ModalPresentedHook) ModalPresentedHook(d);
    }
    first = false;
    if (d.ended) break;
    platform::SleepMs(kTickMs);
  }
  // The innermost dialog goes; the page comes back at the next frame.
  g_open.erase(std::remove(g_open.begin(), g_open.end(), &d), g_open.end());
  if (platform::TextInputActive()) platform::SetTextInputActive(false);
  if (run_over) {
    // The run ends in this frame: the screen keeps the dialog as last
    // presented.
    ForceNoDraw = 1;
  } else if (g_open.empty()) {
    // Runs after the last dialog has gone: the page is asked to redraw if the hook is set, and the
    // arrow cursor set at the start is replaced.
    if (int32_t* redraw = Hooks().full_redraw_request) *redraw = 1;
    RefreshCursor(1);
    RebaseFramePacer();
  } else {
    // Makes the outer dialog's own loop draw and present it again.
    g_open.back()->dirty = true;
  }
  return d.result;
}

}  // namespace kv
