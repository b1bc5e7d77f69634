// The widget layer of the in-engine dialogs: controls laid out from
// templates, keyboard focus, mouse, and drawing into the dialog's own
// 32-bit surface. Engine code only; the modal host feeds it one tick of
// input at a time and presents what it drew.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::ui {

// Control kinds (the numbers of the control table).
enum Kind : int32_t {
  kStatic = 0,
  kPicture = 1,
  kGroup = 2,
  kPush = 3,
  kRadio = 4,
  kCheck = 5,
  kTrackbar = 8,
  kList = 11,
  kCombo = 12,
  kEdit = 13,
};

struct Rect {
  int32_t x, y, w, h;
};

// One row of a dialog template.
struct TemplateItem {
  int32_t id;
  int32_t kind;
  const char* caption;  // cp932
  Rect rect;            // in the dialog's client area
  bool hidden;
  bool multiline;       // edits
};

struct Control {
  int32_t id = 0;
  int32_t kind = kStatic;
  std::string text;  // cp932
  Rect rect{0, 0, 0, 0};
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  int32_t page = -1;   // the sheet page it belongs to (-1: the frame)
  int32_t group = -1;  // radio buttons: the index of their group box
  // trackbar
  int32_t min = 0, max = 100, pos = 0, tick = 1;
  // list and drop-down
  std::vector<std::string> items;
  std::vector<int32_t> data;
  int32_t selection = -1;
  int32_t top = 0;     // first visible list line
  bool open = false;   // an opened drop-down
  int32_t hot = -1;    // the open drop-down's highlighted line
  // edit
  bool multiline = false;
  int32_t sel_start = 0, sel_end = 0;  // byte offsets; sel_end is the caret
  int32_t scroll = 0;                  // first shown byte (single line) or line (multi-line)
  // picture: 120 x 90 pixels B,G,R, rows top-down
  std::vector<uint8_t> bgr;
  int32_t pic_w = 0, pic_h = 0;
};

// What a dialog procedure is told.
enum class Msg { Init, Close, Command, HScroll, Notify, EditHook, Char };
enum Code : int32_t {
  kClicked = 0,
  kSelChange = 1,
  kEditChange = 0x300,
  kEditUpdate = 0x400,
  kEditKillFocus = 0x200,
  kSetActive = -200,
  kApply = -202,
  kReset = -203,
};
struct Event {
  Msg msg;
  int32_t id = 0;    // control id
  int32_t code = 0;  // Code
  int32_t page = -1; // Notify and the page procedures
  uint16_t ch = 0;   // Char: one cp932 unit
};

struct Dialog;
// Returns 1 when handled; for Char, 0 swallows the character.
using Proc = int32_t (*)(Dialog& d, const Event& e);

struct Dialog {
  uint32_t serial = 0;
  std::string caption;
  int32_t x = 0, y = 0, w = 0, h = 0;  // outer rectangle on the screen
  std::vector<Control> controls;
  int32_t focus = -1;  // control index
  Proc proc = nullptr;
  bool ended = false;
  int32_t result = 0;
  bool escape_does_nothing = false;
  // A property sheet: tabs, one procedure per page, created pages.
  bool sheet = false;
  std::vector<std::string> tabs;
  std::vector<Proc> page_procs;
  std::vector<bool> page_created;
  int32_t active_page = 0;
  // Drawing.
  std::vector<uint32_t> pixels;  // w x h, B,G,R,A
  bool dirty = true;
  // Mouse capture: the control pressed, the trackbar being dragged.
  int32_t pressed = -1;
  bool dragging = false;
};

// Client area origin within the outer rectangle.
constexpr int32_t kCaptionHeight = 22;
constexpr int32_t kBorder = 3;
constexpr int32_t kTabHeight = 22;  // the sheet's tab strip
constexpr uint32_t kFace = 0xF0F0F0;

// Builds a dialog of outer size w x h from a template (page -1) or adds a
// sheet page's controls.
void AddTemplate(Dialog& d, const TemplateItem* items, int count, int32_t page);
// Index of the control with the id (on the page, or the frame's), or -1.
int32_t FindControl(const Dialog& d, int32_t id, int32_t page = -2);
// A control the user can reach: visible, enabled, and on the active page.
bool Reachable(const Dialog& d, int32_t index);

// The keys of one tick (engine key codes).
struct KeyState {
  bool shift = false, ctrl = false, alt = false;
};
// A key pressed (or repeated): focus, buttons, lists, edits.
void HandleKey(Dialog& d, int code, const KeyState& mods);
// Committed text (cp932): one character goes through the Char filter, a
// longer text is inserted whole.
void HandleText(Dialog& d, const std::string& cp932);
// Mouse in screen coordinates.
void HandleMouseDown(Dialog& d, int32_t x, int32_t y);
void HandleMouseMove(Dialog& d, int32_t x, int32_t y);
void HandleMouseUp(Dialog& d, int32_t x, int32_t y);
void HandleWheel(Dialog& d, int32_t x, int32_t y, int32_t steps);

// Changes made by code (they send nothing, except the edit text rule).
void SetText(Dialog& d, int32_t index, const std::string& text);
void SetFocus(Dialog& d, int32_t index);
void FocusFirst(Dialog& d);
void SelectPage(Dialog& d, int32_t page);
// Ends the dialog as its x (Close to the procedure).
void CloseDialog(Dialog& d);
void EndDialog(Dialog& d, int32_t result);

// The text a control draws of its own: the box it is drawn in (client
// coordinates) and its lines. Check boxes and radio buttons wrap a label
// wider than the room right of their mark; static text breaks at "\n";
// trackbars, lists, drop-downs and edits have no lines.
constexpr int32_t kTextLineHeight = 14;
struct TextLayout {
  Rect box;
  std::vector<std::string> lines;
};
TextLayout LayoutText(const Control& c);
// The width of cp932 text in the dialogs' face, in pixels.
int32_t MeasureText(const std::string& cp932);

// Draws the whole dialog into d.pixels when it is dirty; true when drawn.
bool DrawDialog(Dialog& d);
// Forgets the cached glyphs (benchmarks of a cold opening).
void ClearGlyphCache();

// Lengths of cp932 text.
bool IsLeadByte(uint8_t c);
// The start of the character before byte `at`.
int32_t PrevCharStart(const std::string& s, int32_t at);
int32_t NextCharEnd(const std::string& s, int32_t at);

}  // namespace kv::ui
