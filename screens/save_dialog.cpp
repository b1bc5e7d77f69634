// The save/load dialog "セーブ・ロード" (51 slot lines) and the comment box.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/main_window.h"
#include "app/app.h"
#include "files/files.h"
#include "progress/progress.h"
#include "screens/dialogs.h"
#include "screens/dialogs_internal.h"

namespace kv {

// Indexed by list line, not by slot number. Each entry holds up to 255 bytes and the zero.
char SlotCommentTable[kSlotLines][256] = {};

namespace {

using ui::Rect;
using ui::TemplateItem;

// Three bytes per pixel: 120 * 90 * 3 = 32400.
constexpr int32_t kThumbW = 120, kThumbH = 90, kThumbBytes = kThumbW * kThumbH * 3;
// Byte offset in the slot file. The picture runs up to 236380 + 32400 = 268780, so kSlotFileSize
// must not be smaller than that.
constexpr uint32_t kFileThumbnail = 236380;
constexpr uint32_t kFileInlineText = 222440;

// `allowed` has bit 0 for saving and bit 1 for loading, and `mode` is 0 for saving and 1 for
// loading. `line` is the selected list line. `bitmap` is true from Init until EndSaveLoad and lets
// the picture be shown.
struct State {
  int32_t allowed = 0;
  int32_t mode = 0;
  int32_t line = 0;
  bool bitmap = false;
};
State g_state;
// Shared between the two dialogs: UpdateSlotDetails loads the selected line's comment here, the
// comment box edits it, and SetSlotComment then stores it.
char g_comment[1024] = {};

// The comment box's edit state.
std::string g_comment_last;
int32_t g_comment_sel[2] = {0, 0};

constexpr int32_t kEntryList = 63, kEntryGroup = 64, kEntryPicture = 65, kEntryDetails = 66, kEntryComment = 67,
                  kEntryDelete = 68, kEntryAction = 69, kEntrySave = 70, kEntryLoad = 71;

int32_t Ask(const char* text_utf8, const char* caption_utf8) {
  return ShowMessageBox(MainWindowHandle(), Sjis(text_utf8).c_str(), Sjis(caption_utf8).c_str(), kMbYesNo);
}

// Reads the mark FillSlotList left in the list, not the file, so the list has to be refilled after
// a save or a deletion.
bool LineValid() {
  ui::Control* list = EntryControl(kEntryList);
  if (!list || g_state.line < 0 || g_state.line >= static_cast<int32_t>(list->data.size())) return false;
  return list->data[g_state.line] == 1;
}

void FillSlotList(ui::Dialog&, int32_t line) {
  if (line < 0) {
    int32_t sel = -1;
    GetListSelection(kEntryList, &sel, nullptr, nullptr);
    line = sel < 0 ? 0 : sel;
  }
  for (int32_t n = 0; n < kSlotLines; ++n) {
    char label[256];
    // Each label takes reading and checking that line's whole slot file, so a refill reads every
    // slot.
    const int32_t ok = BuildSlotLabel(label, n);
    SetListItem(kEntryList, n, label, ok == 0 ? 1 : 0);
  }
  SetListSelection(kEntryList, line);
}

void UpdateSlotDetails(ui::Dialog& d, int32_t line) {
  std::vector<uint8_t> work(kThumbBytes, 0);
  SetWindowTitle(&d, Sjis(g_state.mode == 0 ? "セーブ" : "ロード").c_str());
  char label[256], text[1024];
  // The outputs are usable on failure too: a dashed label, the no-data text, a black picture and
  // an empty comment.
  const bool valid = ReadSlotDetails(label, work.data(), text, g_comment, line) == 0;
  SetDialogControlText(kEntryGroup, label);
  SetDialogControlText(kEntryDetails, text);
  EnableDialogControl(kEntryComment, valid);
  EnableDialogControl(kEntryDelete, valid);
  SetDialogControlText(kEntryAction, Sjis(g_state.mode == 0 ? "セーブ" : "ロード").c_str());
  // Saving may go to an empty line, while loading needs a valid one.
  EnableDialogControl(kEntryAction, g_state.mode == 0 ? 1 : valid);
  const bool save_ok = g_state.allowed & 1, load_ok = g_state.allowed & 2;
  if (g_state.mode == 0) {
    EnableDialogControl(kEntrySave, save_ok);
    // The button of the current mode is checked only if that mode is allowed; the other one is
    // unchecked.
    SetControlCheck(kEntrySave, save_ok);
    EnableDialogControl(kEntryLoad, load_ok);
    SetControlCheck(kEntryLoad, 0);
  } else {
    EnableDialogControl(kEntrySave, save_ok);
    SetControlCheck(kEntrySave, 0);
    EnableDialogControl(kEntryLoad, load_ok);
    SetControlCheck(kEntryLoad, load_ok);
  }
  ui::Control* pic = EntryControl(kEntryPicture);
  if (valid && g_state.bitmap && pic) {
    pic->bgr = work;
    pic->pic_w = kThumbW;
    pic->pic_h = kThumbH;
    ShowDialogControl(kEntryPicture, 1);
    InvalidateDialogControl(kEntryPicture);
  } else {
    ShowDialogControl(kEntryPicture, 0);
  }
}

// Needed after anything that alters a file, a comment or the mode, since list and details are
// separate copies of that state.
void Refresh(ui::Dialog& d) {
  FillSlotList(d, g_state.line);
  UpdateSlotDetails(d, g_state.line);
}

void EndSaveLoad(ui::Dialog& d, int32_t result) {
  g_state.bitmap = false;
  ui::EndDialog(d, result);
}

// ---- the comment box -------------------------------------------------------------------

void RecordSelection(const ui::Control& c, int32_t sel[2]) {
  sel[0] = std::min(c.sel_start, c.sel_end);
  sel[1] = std::max(c.sel_start, c.sel_end);
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Filters input in two stages. Char tests a single typed character before it goes in; kEditUpdate
// handles text that got in some other way and has it rebuilt if the check fails.
int32_t CommentDialogProc(ui::Dialog& d, const ui::Event& e) {
  const int32_t edit = ui::FindControl(d, 4651);
  switch (e.msg) {
    case ui::Msg::Init:
      g_comment_last.clear();
      g_comment_sel[0] = g_comment_sel[1] = 0;
      ui::SetText(d, edit, g_comment);
      CentreWindowOn(&d, nullptr);
      ui::SetFocus(d, edit);
      return 1;
    case ui::Msg::Close: ui::EndDialog(d, -1); return 1;
    case ui::Msg::EditHook: RecordSelection(d.controls[edit], g_comment_sel); return 1;
    case ui::Msg::Char: {
      const std::string text = Cut(d.controls[edit].text, 1023);
      std::string ch;
      if (e.ch > 0xff) ch.push_back(static_cast<char>(e.ch >> 8));
      ch.push_back(static_cast<char>(e.ch & 0xff));
      // Control codes pass without a check, so editing keys such as backspace keep working.
      if (e.ch < 32 || e.ch == 127) return 1;
      // The recorded selection may lie past the end of the present text, and substr throws in that
      // case.
      const size_t a = std::min<size_t>(g_comment_sel[0], text.size()), b = std::min<size_t>(g_comment_sel[1], text.size());
      const std::string candidate = text.substr(0, a) + ch + text.substr(b);
      return CheckCommentText(candidate.c_str()) == 0 ? 1 : 0;
    }
    case ui::Msg::Command:
      if (e.id == 1 && e.code == ui::kClicked) {
        const std::string text = Cut(d.controls[edit].text, 1023);
        // g_comment changes only on OK, so a cancelled box leaves the loaded comment intact. The
        // cut at 1023 leaves room for the zero.
        std::memcpy(g_comment, text.c_str(), text.size() + 1);
        ui::EndDialog(d, 0);
      } else if (e.id == 2 && e.code == ui::kClicked) {
        ui::EndDialog(d, -1);
      } else if (e.id == 4651 && e.code == ui::kEditChange) {
        g_comment_last = d.controls[edit].text;
        RecordSelection(d.controls[edit], g_comment_sel);
      } else if (e.id == 4651 && e.code == ui::kEditUpdate) {
        const std::string text = d.controls[edit].text;
        const int32_t n = static_cast<int32_t>(text.size()) - static_cast<int32_t>(g_comment_last.size());
        // Nothing to rebuild if the text did not grow or if it passes the check as a whole.
        if (n < 1 || CheckCommentText(text.c_str()) == 0) return 1;
        const RebuiltText r = RebuildEditText(text, g_comment_sel[0], n, CheckCommentText);
        ui::Control& c = d.controls[edit];
        c.sel_start = c.sel_end = r.caret;
        ui::SetText(d, edit, r.text);
        // Set once more so that the caret ends at the rebuilt position, whatever SetText did to
        // the selection.
        c.sel_start = c.sel_end = r.caret;
      }
      return 1;
    default: return 0;
  }
}

int32_t RunCommentBox() {
  ui::Dialog d;
  d.w = 360;
  d.h = 170;
  d.proc = CommentDialogProc;
  const std::string ok = "OK", cancel = Sjis("ｷｬﾝｾﾙ");
  const TemplateItem items[] = {
      {4651, ui::kEdit, "", {10, 10, 334, 90}, false, true},
      {1, ui::kPush, ok.c_str(), {180, 110, 75, 24}, false, false},
      {2, ui::kPush, cancel.c_str(), {264, 110, 75, 24}, false, false},
  };
  ui::AddTemplate(d, items, 3, -1);
  // Init is sent by hand once the controls exist, because the handler looks up edit 4651 and fills
  // it.
  CommentDialogProc(d, ui::Event{ui::Msg::Init});
  return RunModalDialog(d);
}

// ---- the dialog procedure --------------------------------------------------------------

int32_t SaveLoadDialog(ui::Dialog& d, const ui::Event& e) {
  switch (e.msg) {
    case ui::Msg::Init: {
      for (int k = 63; k <= 71; ++k) BindDialogControl(&d, k);
      g_state.bitmap = true;
      g_state.line = 0;
      LayoutDialogControl(kEntryPicture, 33, 0, 0, kThumbW, kThumbH);
      ShowDialogControl(kEntryComment, 0);
      FillSlotList(d, 0);
      UpdateSlotDetails(d, 0);
      CentreWindowOn(&d, nullptr);
      return 1;
    }
    // Closing returns 0, the same as the back button, which callers can tell from a load because
    // loads return at least 1.
    case ui::Msg::Close: EndSaveLoad(d, 0); return 1;
    case ui::Msg::Command: {
      if (e.id == 4601) {
        // Other list notifications are swallowed, so only a changed selection causes the slot file
        // to be read.
        if (e.code != ui::kSelChange) return 1;
        int32_t sel = 0;
        GetListSelection(kEntryList, &sel, nullptr, nullptr);
        g_state.line = sel < 0 ? 0 : sel;
        UpdateSlotDetails(d, g_state.line);
        return 1;
      }
      if (e.code != ui::kClicked) return 1;
      switch (e.id) {
        case 4605:
          if (!LineValid()) return 1;
          // The box returns 0 for OK and -1 for cancel or close, and only OK stores the comment.
          if (RunCommentBox() >= 0) {
            SetSlotComment(g_state.line, g_comment);
            Refresh(d);
          }
          return 1;
        case 4606:
          if (LineValid() && Ask("データを削除します。\nよろしいですか？", "セーブ") != kIdYes) return 1;
          DeleteSaveSlot(g_state.line);
          Refresh(d);
          return 1;
        case 4607:
          if (g_state.mode == 0) {
            // The question is asked only if there is valid data to overwrite; an empty line is
            // saved to at once.
            if (LineValid() && Ask("データを上書きします。\nよろしいですか？", "セーブ") != kIdYes) return 1;
            WriteSaveSlot(g_state.line);
            Refresh(d);
          } else if (LineValid()) {
            if (Ask("データを読み込みます。\nよろしいですか？", "ロード") == kIdYes)
              EndSaveLoad(d, SlotLineToSlot(g_state.line) + 1);
          }
          return 1;
        case 4608:
          if (g_state.mode != 0) {
            // The mode decides the title, the action button and its enabling, so a switch needs a
            // full refresh.
            g_state.mode = 0;
            Refresh(d);
          }
          return 1;
        case 4609:
          if (g_state.mode != 1) {
            g_state.mode = 1;
            Refresh(d);
          }
          return 1;
        case 1: EndSaveLoad(d, 0); return 1;
        default: return 1;
      }
    }
    default: return 0;
  }
}

}  // namespace

int32_t SlotLineToSlot(int32_t line) { return line == 0 ? 255 : line - 1; }

namespace {
void EmptyLabel(char* label, int32_t line) {
  if (line == 0) std::snprintf(label, 256, "[Quick]----/--/-- --:--:--");
  else std::snprintf(label, 256, "[%02d]----/--/-- --:--:--", line);
}

// Reads and checks the line's file; the buffer holds it on success.
bool ReadLineFile(int32_t line, std::vector<uint8_t>* file, char* label) {
  // Written first, so the caller has a label even when the check below fails.
  EmptyLabel(label, line);
  const int32_t slot = SlotLineToSlot(line);
  char path[kSavePathBytes];
  char magic[8];
  BuildSaveFilePath(path, magic, slot, 1);
  // CheckSlotFile receives only a pointer, so the buffer must have its full size beforehand.
  file->assign(kSlotFileSize, 0);
  if (!CheckSlotFile(slot, file->data(), nullptr)) return false;
  // Little-endian 16-bit value: the bytes 0xDA 0x07 give 0x07DA, the year 2010.
  auto u16 = [&](int at) { return (*file)[at] | (*file)[at + 1] << 8; };
  const char* format = line == 0 ? "[Quick]%04d/%02d/%02d %02d:%02d:%02d" : "[%02d]%04d/%02d/%02d %02d:%02d:%02d";
  if (line == 0) std::snprintf(label, 256, format, u16(4), u16(6), u16(8), u16(10), u16(12), u16(14));
  else std::snprintf(label, 256, format, line, u16(4), u16(6), u16(8), u16(10), u16(12), u16(14));
  return true;
}
}  // namespace

int32_t BuildSlotLabel(char* label, int32_t line) {
  std::vector<uint8_t> file;
  return ReadLineFile(line, &file, label) ? 0 : -1;
}

// `thumbnail` and `comment` may be null, but `label` and `text` are required, with 256 and 1024
// bytes. `line` indexes SlotCommentTable and must lie in 0 to kSlotLines - 1.
int32_t ReadSlotDetails(char* label, uint8_t* thumbnail, char* text, char* comment, int32_t line) {
  if (thumbnail) std::memset(thumbnail, 0, kThumbBytes);
  std::snprintf(text, 1024, "%s", Sjis("データがありません").c_str());
  if (comment) comment[0] = '\0';
  std::vector<uint8_t> file;
  if (!ReadLineFile(line, &file, label)) return -1;
  if (thumbnail) std::memcpy(thumbnail, file.data() + kFileThumbnail, kThumbBytes);
  // One byte longer than the copy and zeroed, so the text is terminated even if the file holds no
  // zero in those 515 bytes.
  char inline_text[516] = {};
  std::memcpy(inline_text, file.data() + kFileInlineText, 515);
  std::string t = std::string("\r\n") + inline_text;
  if (comment) {
    std::snprintf(comment, 1024, "%s", SlotCommentTable[line]);
    t += "\r\n";
    t += SlotCommentTable[line];
  }
  // The parts fit whole: 2 + 515 + 2 + 255 = 774 bytes at most.
  std::snprintf(text, 1024, "%s", t.c_str());
  return 0;
}

// Turns SaveSlot's 1 for success into the 0 and -1 used by the other slot functions here.
int32_t WriteSaveSlot(int32_t line) { return SaveSlot(SlotLineToSlot(line)) == 1 ? 0 : -1; }

// Returns 0 whether or not a file was removed; the caller learns the outcome by reading the slot
// again.
int32_t DeleteSaveSlot(int32_t line) {
  char path[kSavePathBytes];
  char magic[8];
  if (BuildSaveFilePath(path, magic, SlotLineToSlot(line), 1)) DeleteFileWithPrompts(path, 0);
  return 0;
}

int32_t SetSlotComment(int32_t line, const char* text) {
  if (line < 0 || line >= kSlotLines) return 0;
  // The entry holds 255 bytes and the zero; a double-byte character is not split.
  size_t n = 0;
  while (text[n] && n < 255) {
    const size_t step = ui::IsLeadByte(static_cast<uint8_t>(text[n])) && text[n + 1] ? 2 : 1;
    // With 254 bytes taken, a double-byte character would make 256, so the copy ends at 254.
    if (n + step > 255) break;
    n += step;
  }
  std::memcpy(SlotCommentTable[line], text, n);
  SlotCommentTable[line][n] = '\0';
  return 0;
}

int32_t RunSaveLoadDialog(int32_t allowed, int32_t mode) {
  const bool full = FullScreenMode != 0;
  if (full) {
    ClearGlobalFlag(21);
    SwitchToWindowed();
  }
  // Must be set before Init is sent below, because Init draws the buttons from `allowed` and
  // `mode`.
  g_state.allowed = allowed & 3;
  g_state.mode = mode;
  ui::Dialog d;
  d.w = 520;
  d.h = 380;
  d.proc = SaveLoadDialog;
  d.escape_does_nothing = true;
  // The items point into these strings, which therefore have to outlast AddTemplate. The sample
  // label, details and action text are replaced during Init.
  const std::string back = Sjis("戻る"), sample = Sjis("[01]2010/10/10 10:10:10"), details = Sjis("３日目\nプロローグ"),
                    comment = Sjis("コメント"), del = Sjis("削除"), act = Sjis("セーブ");
  const TemplateItem items[] = {
      {4601, ui::kList, "", {10, 10, 230, 300}, false, false},
      {4602, ui::kGroup, sample.c_str(), {250, 6, 254, 264}, false, false},
      {4603, ui::kPicture, "", {262, 26, 140, 110}, false, false},
      {4604, ui::kStatic, details.c_str(), {262, 146, 236, 110}, false, false},
      {4605, ui::kPush, comment.c_str(), {262, 280, 70, 24}, false, false},
      {4606, ui::kPush, del.c_str(), {340, 280, 70, 24}, false, false},
      {4607, ui::kPush, act.c_str(), {418, 280, 86, 24}, false, false},
      {4608, ui::kRadio, "Save", {20, 322, 70, 18}, false, false},
      {4609, ui::kRadio, "Load", {100, 322, 70, 18}, false, false},
      {1, ui::kPush, back.c_str(), {418, 318, 86, 24}, false, false},
  };
  ui::AddTemplate(d, items, static_cast<int>(std::size(items)), -1);
  SaveLoadDialog(d, ui::Event{ui::Msg::Init});
  ui::FocusFirst(d);
  const int32_t r = RunModalDialog(d);
  // Uses the value read at the start, since SwitchToWindowed comes between and the screen mode
  // must go back to what it was on entry.
  if (full) {
    SetGlobalFlag(21);
    SwitchToFullScreen();
  }
  return r;
}

}  // namespace kv
