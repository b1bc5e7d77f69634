// The name dialog "名前変更": family and given name, each with its default.
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/main_window.h"
#include "progress/progress.h"
#include "screens/dialogs.h"
#include "screens/dialogs_internal.h"
#include "script/script.h"

namespace kv {

namespace {

// One edit's state. `name` takes at most 31 bytes and the zero. `last` is the text at the latest
// kEditChange, against which kEditUpdate measures growth. `sel` holds byte offsets, lower end
// first.
struct KindState {
  char name[32];
  std::string last;
  int32_t sel[2];
};
KindState g_kind[3];
int32_t g_a = 0, g_b = 0;  // stored; they carry nothing

constexpr int32_t kEdits[3] = {4702, 4704, 4706};

// Index into g_kind for an edit's id, so 4704 gives 1. The result -1 marks an event from another
// control, and NameDialog tests for it before it indexes with `k` or `edit`.
int32_t KindOfEdit(int32_t id) {
  for (int k = 0; k < 3; ++k)
    if (kEdits[k] == id) return k;
  return -1;
}

// Counts bytes, not characters: 31 leaves room for the zero in a 32-byte name.
std::string Cut31(const std::string& s) { return s.size() > 31 ? s.substr(0, 31) : s; }

void CopyName(char* out, const std::string& s) {
  const std::string t = Cut31(s);
  std::memcpy(out, t.c_str(), t.size() + 1);
}

int32_t NameDialog(ui::Dialog& d, const ui::Event& e) {
  const int32_t k = KindOfEdit(e.id);
  const int32_t edit = k >= 0 ? ui::FindControl(d, e.id) : -1;
  switch (e.msg) {
    case ui::Msg::Init: {
      for (int i = 73; i <= 78; ++i) BindDialogControl(&d, i);
      // These are the first registers StoreName writes for kinds 0 and 1, so the dialog opens with
      // the name stored last.
      RegGetString(1045, g_kind[0].name, sizeof g_kind[0].name);
      RegGetString(1040, g_kind[1].name, sizeof g_kind[1].name);
      for (int i = 0; i < 2; ++i) {
        g_kind[i].last.clear();
        g_kind[i].sel[0] = g_kind[i].sel[1] = 0;
        SetDialogControlText(74 + 2 * i, g_kind[i].name);
      }
      SetDialogControlText(73, Sjis("姓").c_str());
      ShowDialogControl(73, 1);
      ShowDialogControl(74, 1);
      SetDialogControlText(75, Sjis("名").c_str());
      ShowDialogControl(75, 1);
      ShowDialogControl(76, 1);
      SetDialogControlText(77, Sjis("名前").c_str());
      // The whole-name pair occupies the same rectangles as the family row, so only one of the two
      // may be shown.
      ShowDialogControl(77, 0);
      ShowDialogControl(78, 0);
      CentreWindowOn(&d, nullptr);
      return 1;
    }
    case ui::Msg::Close: ui::EndDialog(d, -1); return 1;
    case ui::Msg::EditHook:
      if (k < 0) return 0;
      // A selection made backwards has its start after its end: 6 and 2 are kept as 2 and 6.
      g_kind[k].sel[0] = std::min(d.controls[edit].sel_start, d.controls[edit].sel_end);
      g_kind[k].sel[1] = std::max(d.controls[edit].sel_start, d.controls[edit].sel_end);
      return 1;
    case ui::Msg::Char: {
      // Control codes such as backspace (8) are let through unchecked, since they add no text to
      // test.
      if (k < 0 || e.ch < 32 || e.ch == 127) return 1;
      const std::string text = Cut31(d.controls[edit].text);
      std::string ch;
      if (e.ch > 0xff) ch.push_back(static_cast<char>(e.ch >> 8));
      ch.push_back(static_cast<char>(e.ch & 0xff));
      // The offsets were recorded by an earlier event and the text may be shorter by now. Without
      // the clamp, substr would throw for an offset past the end.
      const size_t a = std::min<size_t>(g_kind[k].sel[0], text.size()), b = std::min<size_t>(g_kind[k].sel[1], text.size());
      // Tests the text as it would become: "ABCD" with 1 to 3 selected and X typed is checked as
      // "AXD". A zero from CheckNameText means acceptable.
      return CheckNameText((text.substr(0, a) + ch + text.substr(b)).c_str()) == 0 ? 1 : 0;
    }
    case ui::Msg::Command: {
      if (e.id == 1 && e.code == ui::kClicked) {
        CopyName(g_kind[0].name, d.controls[ui::FindControl(d, 4702)].text);
        CopyName(g_kind[1].name, d.controls[ui::FindControl(d, 4704)].text);
        ui::EndDialog(d, 0);
        return 1;
      }
      if (e.id == 2 && e.code == ui::kClicked) {
        ui::EndDialog(d, -1);
        return 1;
      }
      if (k < 0) return 1;
      ui::Control& c = d.controls[edit];
      if (e.code == ui::kEditKillFocus) {
        const std::string text = Cut31(c.text);
        // An emptied edit shows the default at once, but g_kind keeps its earlier name until OK
        // reads the edits.
        if (text.empty()) {
          char def[32] = {};
          DefaultName(k, def);
          ui::SetText(d, edit, def);
        } else {
          CopyName(g_kind[k].name, text);
        }
      } else if (e.code == ui::kEditChange) {
        g_kind[k].last = Cut31(c.text);
        g_kind[k].sel[0] = std::min(c.sel_start, c.sel_end);
        g_kind[k].sel[1] = std::max(c.sel_start, c.sel_end);
      } else if (e.code == ui::kEditUpdate) {
        const std::string text = Cut31(c.text);
        // Growth in bytes since the last kEditChange. Deletions and replacements of equal length
        // give less than 1 and need no rebuilding.
        const int32_t n = static_cast<int32_t>(text.size()) - static_cast<int32_t>(g_kind[k].last.size());
        if (n < 1 || CheckNameText(text.c_str()) == 0) return 1;
        const RebuiltText r = RebuildEditText(text, g_kind[k].sel[0], n, CheckNameText);
        c.sel_start = c.sel_end = r.caret;
        ui::SetText(d, edit, r.text);
        c.sel_start = c.sel_end = r.caret;
      }
      return 1;
    }
    default: return 0;
  }
}

}  // namespace

void DefaultName(int32_t kind, char* text) {
  static const char* const kDefaults[3] = {"水城", "湊斗", "水城湊斗"};
  if (kind < 0 || kind > 2) return;
  const std::string s = Sjis(kDefaults[kind]);
  std::memcpy(text, s.c_str(), s.size() + 1);
}

void StoreName(int32_t kind, const char* text) {
  if (kind < 0 || kind > 2) return;
  // Five registers: at most 19 bytes and the zero, no character split.
  uint8_t bytes[20] = {};
  size_t n = 0;
  while (text[n]) {
    // Testing the next byte keeps a lone lead byte from stepping over the zero. With 18 bytes
    // taken, a double-byte character would make 20, so the loop stops at 18.
    const size_t step = ui::IsLeadByte(static_cast<uint8_t>(text[n])) && text[n + 1] ? 2 : 1;
    if (n + step > 19) break;
    n += step;
  }
  std::memcpy(bytes, text, n);
  // Each kind fills five consecutive numbers, so the runs 1040-1044 and 1045-1049, like 70-74 and
  // 75-79, touch but do not overlap.
  const int32_t reg = kind == 0 ? 1045 : 1040, value = kind == 0 ? 75 : 70;
  for (int i = 0; i < 5; ++i) {
    int32_t w;
    // Packs four bytes into each word. The zeroed tail is written too, which wipes what a longer
    // earlier name left in the later registers.
    std::memcpy(&w, bytes + 4 * i, 4);
    RegSetInt(reg + i, w);
    SetGlobalValue(value + i, w);
  }
}

int32_t RunNameDialog(int32_t a, int32_t b) {
  const bool full = FullScreenMode != 0;
  if (full) {
    ClearGlobalFlag(21);
    SwitchToWindowed();
  }
  g_a = a;
  g_b = b;
  ui::Dialog d;
  d.w = 280;
  d.h = 150;
  d.caption = Sjis("名前変更");
  d.proc = NameDialog;
  // The items hold bare pointers into these strings, so the strings must live at least until
  // AddTemplate has run.
  const std::string family = Sjis("姓"), given = Sjis("名"), whole = Sjis("名前"), cancel = Sjis("ｷｬﾝｾﾙ");
  const ui::TemplateItem items[] = {
      {4701, ui::kStatic, family.c_str(), {14, 16, 30, 14}, false, false},
      {4702, ui::kEdit, "", {50, 12, 200, 22}, false, false},
      {4703, ui::kStatic, given.c_str(), {14, 46, 30, 14}, false, false},
      {4704, ui::kEdit, "", {50, 42, 200, 22}, false, false},
      {4705, ui::kStatic, whole.c_str(), {14, 16, 30, 14}, true, false},
      {4706, ui::kEdit, "", {50, 12, 200, 22}, true, false},
      {1, ui::kPush, "OK", {60, 86, 75, 24}, false, false},
      {2, ui::kPush, cancel.c_str(), {150, 86, 75, 24}, false, false},
  };
  ui::AddTemplate(d, items, static_cast<int>(std::size(items)), -1);
  NameDialog(d, ui::Event{ui::Msg::Init});
  ui::FocusFirst(d);
  int32_t r = RunModalDialog(d);
  if (full) {
    SetGlobalFlag(21);
    SwitchToFullScreen();
  }
  // A cancelled dialog leaves the registers and global values as they were.
  if (r < 0) return r;
  for (int k = 0; k < 2; ++k) {
    if (!g_kind[k].name[0]) DefaultName(k, g_kind[k].name);
    StoreName(k, g_kind[k].name);
  }
  return r;
}

}  // namespace kv
