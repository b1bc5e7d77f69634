// The settings property sheet "環境設定": four lazily created pages, each
// with a live record, an opening copy and the change check.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/input.h"
#include "app/main_window.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "screens/dialogs.h"
#include "screens/dialogs_internal.h"
#include "screens/screens.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

// Runs the tabbed settings dialog and moves settings between its controls and the global values,
// flags and registers. When a page is initialised, its record is read into SheetLive, copied to
// SheetOpening and shown. Control changes flow back into SheetLive; the sound page applies them at
// once, the others wait for Apply, and Reset applies the opening copy again. ReadSheetRecord and
// ApplySheetRecord are the two ends of that path and must agree on what each word means. SheetKeep
// serves a separate save and restore of all four pages.
SheetRecord SheetLive[4] = {}, SheetOpening[4] = {}, SheetKeep[4] = {};
int32_t RememberedSheetPage = 0;
// Stands in for the window mode while the sheet is up, because RunSettingsSheet has already left
// full screen by then. Page 0 reads its first word from here and applies it back here.
int32_t SheetFullScreenAtOpening = 0;
// Page 3 keeps its three words here rather than in global values: the mode choice, then the two
// restore checks. The initial values equal those Defaults sets for that page.
int32_t OtherPageWords[3] = {0, 1, 1};

namespace {

using ui::Rect;
using ui::TemplateItem;
constexpr int32_t kG = ui::kGroup, kR = ui::kRadio, kC = ui::kCheck, kP = ui::kPush, kT = ui::kTrackbar,
                  kS = ui::kStatic, kB = ui::kCombo;

int32_t g_selected_character = 0;  // list position on the sound page
std::vector<int32_t> g_page_numbers;  // sheet position -> page number 0-3

// Entry numbers by page and id.
int32_t Entry(int32_t page, int32_t id) {
  // Entries run on from page to page, so each base is the sum of the item counts before it: 15, 19
  // and 18 items give 15, 34 and 52. Entry(1, 4302) is 15 + 1 = 16. Adding an item with an id to a
  // page shifts the later bases and the ranges in PageProc.
  static const int32_t first_entry[4] = {0, 15, 34, 52};
  return first_entry[page] + (id - (4201 + 100 * page));
}

struct Item {
  int32_t id, kind;
  const char* utf8;
  Rect r;
  bool hidden;
};

// Page rectangles are in the page area below the tab strip. A trackbar
// draws no caption: its row's caption is a static text of its own
// (kCaption, bound to no entry) at the row's left.
constexpr int32_t kCaption = -1;
// 4210 to 4213 and 4214 occupy the same area; Prepare hides the first set and shows the second.
const Item kGeneral[] = {
    {4201, kG, "ウィンドウモード", {16, 36, 190, 64}, false},
    {4202, kR, "Window", {28, 54, 160, 18}, false},
    {4203, kR, "Full Screen", {28, 76, 160, 18}, false},
    {4204, kG, "画面エフェクト", {222, 36, 190, 64}, false},
    {4205, kR, "簡易", {234, 54, 160, 18}, false},
    {4206, kR, "通常", {234, 76, 160, 18}, false},
    {4207, kG, "右クリック動作", {16, 110, 190, 64}, false},
    {4208, kR, "メニュー表示", {28, 128, 160, 18}, false},
    {4209, kR, "メッセージ消去", {28, 150, 160, 18}, false},
    {4210, kG, "履歴動作", {222, 110, 190, 86}, false},
    {4211, kR, "テキストのみ", {234, 128, 160, 18}, false},
    {4212, kR, "テキスト＆画像", {234, 150, 160, 18}, false},
    {4213, kR, "全画面", {234, 172, 160, 18}, false},
    {4214, kC, "マウスカーソルにWindowsカーソルを使用する", {222, 120, 200, 36}, false},
    {4215, kP, "初期設定", {330, 380, 84, 24}, false},
};
// Each trackbar is followed by the static text with the next id, which shows its value. Show
// relies on that pairing.
const Item kMessage[] = {
    {4301, kG, "フォント", {16, 36, 396, 48}, false},
    {4302, kB, "", {28, 54, 180, 22}, false},
    {4303, kG, "メッセージ背景透明度", {16, 90, 396, 48}, false},
    {4304, kT, "", {28, 106, 300, 26}, false},
    {4305, kS, "", {340, 112, 60, 14}, false},
    {4306, kG, "未読メッセージ", {16, 144, 396, 104}, false},
    {4307, kT, "", {100, 160, 232, 26}, false},
    {4308, kS, "", {340, 166, 60, 14}, false},
    {4309, kT, "", {100, 190, 232, 26}, false},
    {4310, kS, "", {340, 196, 60, 14}, false},
    {4311, kC, "ボイス再生終了までウェイト", {28, 222, 300, 18}, false},
    {4312, kG, "既読メッセージ", {16, 254, 396, 104}, false},
    {4313, kT, "", {100, 270, 232, 26}, false},
    {4314, kS, "", {340, 276, 60, 14}, false},
    {4315, kT, "", {100, 300, 232, 26}, false},
    {4316, kS, "", {340, 306, 60, 14}, false},
    {4317, kC, "ボイス再生終了までウェイト", {28, 332, 300, 18}, false},
    {4318, kC, "選択肢でスキップ停止", {16, 364, 300, 18}, false},
    {4319, kP, "初期設定", {330, 380, 84, 24}, false},
    {kCaption, kS, "表示速度", {28, 166, 70, 14}, false},
    {kCaption, kS, "ｵｰﾄﾌﾟﾚｲ速度", {28, 196, 70, 14}, false},
    {kCaption, kS, "表示速度", {28, 276, 70, 14}, false},
    {kCaption, kS, "ｵｰﾄﾌﾟﾚｲ速度", {28, 306, 70, 14}, false},
};
// Mute box, trackbar and value text have consecutive ids in each volume row. Show reaches the
// second and third as id + 1 and id + 2, so a row cannot be renumbered piecemeal.
const Item kSound[] = {
    {4401, kG, "音量", {16, 36, 396, 118}, false},
    {4402, kC, "Mute", {80, 58, 56, 18}, false},
    {4403, kT, "", {138, 54, 210, 26}, false},
    {4404, kS, "", {356, 60, 40, 14}, false},
    {4405, kC, "Mute", {80, 90, 56, 18}, false},
    {4406, kT, "", {138, 86, 210, 26}, false},
    {4407, kS, "", {356, 92, 40, 14}, false},
    {4408, kC, "Mute", {80, 122, 56, 18}, false},
    {4409, kT, "", {138, 118, 210, 26}, false},
    {4410, kS, "", {356, 124, 40, 14}, false},
    {4411, kG, "キャラ別ボイス", {16, 162, 396, 90}, false},
    {4412, kB, "", {28, 180, 180, 22}, false},
    {4413, kC, "Mute", {80, 216, 56, 18}, false},
    {4414, kT, "", {138, 212, 210, 26}, false},
    {4415, kS, "", {356, 218, 40, 14}, false},
    {4416, kS, "システムボイス", {16, 270, 120, 14}, false},
    {4417, kB, "", {140, 266, 180, 22}, false},
    {4418, kP, "初期設定", {330, 380, 84, 24}, false},
    {kCaption, kS, "BGM", {28, 60, 48, 14}, false},
    {kCaption, kS, "効果音", {28, 92, 48, 14}, false},
    {kCaption, kS, "ボイス", {28, 124, 48, 14}, false},
};
// The groups 4501 and 4506 share one rectangle. Prepare hides 4501 to 4505, which leaves the
// second group visible.
const Item kOther[] = {
    {4501, kG, "オートセーブ", {16, 36, 396, 110}, false},
    {4502, kC, "選択肢でオートセーブ", {28, 54, 300, 18}, false},
    {4503, kC, "シーンの始めでオートセーブ", {28, 76, 300, 18}, false},
    {4504, kC, "移動先選択でオートセーブ", {28, 98, 300, 18}, false},
    {4505, kC, "終了時にクイック・オートセーブデータを保存", {28, 120, 360, 18}, false},
    {4506, kG, "バックログモード", {16, 36, 396, 110}, false},
    {4507, kR, "ウィンドウ", {28, 54, 160, 18}, false},
    {4508, kR, "全画面", {28, 76, 160, 18}, false},
    {4509, kC, "背景を復元", {48, 98, 200, 18}, false},
    {4510, kC, "キャラを復元", {48, 120, 200, 18}, false},
    {4511, kP, "初期設定", {330, 380, 84, 24}, false},
};

struct PageTemplate {
  const Item* items;
  int count;
  const char* title;
};
const PageTemplate kPages[4] = {
    {kGeneral, static_cast<int>(std::size(kGeneral)), "全般"},
    {kMessage, static_cast<int>(std::size(kMessage)), "メッセージ"},
    {kSound, static_cast<int>(std::size(kSound)), "サウンド"},
    {kOther, static_cast<int>(std::size(kOther)), "その他"},
};

void AddItems(ui::Dialog& d, const Item* items, int count, int32_t page) {
  // Both vectors get their full size up front. The template items hold pointers into the strings,
  // so the strings must not move before AddTemplate has run.
  std::vector<std::string> texts(count);
  std::vector<TemplateItem> t(count);
  for (int k = 0; k < count; ++k) {
    texts[k] = Sjis(items[k].utf8);
    t[k] = {items[k].id, items[k].kind, texts[k].c_str(), items[k].r, items[k].hidden, false};
  }
  ui::AddTemplate(d, t.data(), count, page);
}

int32_t Checked(int32_t e) {
  // The preset value is the answer when the call writes nothing, so a control that cannot be read
  // counts as unchecked. TrackPos and SelectedData work the same way with 0 and -1.
  int32_t v = 0;
  GetControlCheck(e, &v);
  return v;
}
int32_t TrackPos(int32_t e) {
  int32_t v = 0;
  GetTrackbarPos(e, &v);
  return v;
}
int32_t SelectedData(int32_t e) {
  int32_t v = -1;
  GetListSelection(e, nullptr, nullptr, &v);
  return v;
}
// The position of the list item whose item data is `data`, or -1.
int32_t PositionOfData(int32_t e, int32_t data) {
  const ui::Control* list = EntryControl(e);
  if (list)
    for (int32_t k = 0; k < static_cast<int32_t>(list->data.size()); ++k)
      if (list->data[k] == data) return k;
  return -1;
}
void Label(int32_t e, const char* format, int32_t value) {
  char text[32];
  // The percent labels contain no conversion, and snprintf then ignores the extra argument, so one
  // helper serves both kinds of label.
  std::snprintf(text, sizeof text, format, value);
  SetDialogControlText(e, text);
}
// Limits a volume step to 0 to 100 before it is used as an index into AttenuationTable.
int32_t Step(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// ---- per page: prepare, show, get ------------------------------------------------

void Prepare(int32_t page) {
  auto E = [page](int32_t id) { return Entry(page, id); };
  switch (page) {
    case 0:
      for (int32_t id = 4210; id <= 4213; ++id) ShowDialogControl(E(id), 0);
      ShowDialogControl(E(4214), 1);
      break;
    case 1: {
      static const char* const kNames[3] = {"ゴシック", "明朝", "ポップ"};
      std::vector<std::string> names;
      std::vector<const char*> texts;
      std::vector<int32_t> data;
      for (int32_t g = 0; g < 3; ++g) {
        // The first style with a face decides for the whole group, hence the break after it. The
        // group is listed only when that face is its own and not a fallback. Item data is the
        // group number, which can differ from the position: without group 0, position 0 may hold
        // data 1.
        for (int32_t s = 0; s < kFontStyles; ++s) {
          if (FontIndex[g][s] < 0) continue;
          if (FontFallbackUsed[g][s] < 0) {
            names.push_back(Sjis(kNames[g]));
            data.push_back(g);
          }
          break;
        }
      }
      // The pointers are taken only once names is complete, since a growing vector can move its
      // strings.
      for (const std::string& n : names) texts.push_back(n.c_str());
      FillListControl(E(4302), static_cast<int32_t>(texts.size()), texts.data(), data.data());
      SetTrackbarRange(E(4304), 0, 4, 1);
      for (int32_t id : {4307, 4309, 4313, 4315}) SetTrackbarRange(E(id), 0, 100, 10);
      break;
    }
    case 2: {
      for (int32_t id : {4403, 4406, 4409}) SetTrackbarRange(E(id), 0, 100, 10);
      const SettingsPageRecord& p = SettingsPageData[2];
      // An empty first name means the script supplied no characters, and the whole per-character
      // block is hidden.
      if (!p.s[0][0]) {
        for (int32_t id : {4411, 4412, 4413, 4414, 4415}) ShowDialogControl(E(id), 0);
      } else {
        std::vector<const char*> texts;
        std::vector<int32_t> data;
        // Names 0 to 9 are characters and the list ends at the first empty one. The matching
        // number in a becomes the item data, which SelectedCharacter later turns into a record
        // word.
        for (int k = 0; k < 10 && p.s[k][0]; ++k) {
          texts.push_back(p.s[k]);
          data.push_back(p.a[k]);
        }
        FillListControl(E(4412), static_cast<int32_t>(texts.size()), texts.data(), data.data());
        SetTrackbarRange(E(4414), 0, 100, 10);
      }
      if (!p.s[10][0]) {
        ShowDialogControl(E(4416), 0);
        ShowDialogControl(E(4417), 0);
      } else {
        // The first two lines are fixed, with data 0 and 1; names 10 to 15 of the page data follow
        // with their own numbers.
        const std::string none = Sjis("なし"), random = Sjis("ランダム");
        std::vector<const char*> texts{none.c_str(), random.c_str()};
        std::vector<int32_t> data{0, 1};
        for (int k = 10; k < 16 && p.s[k][0]; ++k) {
          texts.push_back(p.s[k]);
          data.push_back(p.a[k]);
        }
        FillListControl(E(4417), static_cast<int32_t>(texts.size()), texts.data(), data.data());
      }
      g_selected_character = 0;
      break;
    }
    case 3:
      for (int32_t id = 4501; id <= 4505; ++id) ShowDialogControl(E(id), 0);
      ShowDialogControl(E(4506), 1);
      break;
    default: break;
  }
}

// The character whose voice controls the sound page shows (0-8), or -1.
int32_t SelectedCharacter() {
  ui::Control* c = EntryControl(Entry(2, 4412));
  // The list may be empty or the position stale, so both are checked before indexing. Limiting the
  // number to 0-8 keeps w[5 + c] within words 5 to 13, clear of word 14, the system voice.
  if (!c || g_selected_character < 0 || g_selected_character >= static_cast<int32_t>(c->data.size())) return -1;
  const int32_t ch = c->data[g_selected_character];
  return ch >= 0 && ch <= 8 ? ch : -1;
}

void Show(int32_t page) {
  const int32_t* w = SheetLive[page].w;
  auto E = [page](int32_t id) { return Entry(page, id); };
  switch (page) {
    case 0:
      // Each radio button is set from its own comparison, so a word that is neither 0 nor 1 leaves
      // both buttons of the pair off.
      SetControlCheck(E(4202), w[0] == 0);
      SetControlCheck(E(4203), w[0] == 1);
      SetControlCheck(E(4205), w[1] == 0);
      SetControlCheck(E(4206), w[1] == 1);
      SetControlCheck(E(4208), w[2] == 0);
      SetControlCheck(E(4209), w[2] == 1);
      SetControlCheck(E(4214), w[3] == 1);
      break;
    case 1: {
      // A font that the list lacks is shown as the first line, and the next Get then records that
      // line's number.
      SetListSelection(E(4302), std::max(0, PositionOfData(E(4302), w[0])));
      // These strings pass through snprintf as formats, so the doubled sign prints as one.
      // Position 1 shows " 75%"; a word outside 0 to 4 shows 100%.
      static const char* const kPercent[5] = {"100%%", " 75%%", " 50%%", " 25%%", "  0%%"};
      SetTrackbarPos(E(4304), w[1]);
      Label(E(4305), kPercent[w[1] >= 0 && w[1] <= 4 ? w[1] : 0], 0);
      // Trackbar id, record word, milliseconds per position. For 4309 a position of 20 shows 20 *
      // 50 = 1000ms. The units must match the factors in ReadSheetRecord and ApplySheetRecord.
      const int32_t speeds[4][3] = {{4307, 2, 5}, {4309, 3, 50}, {4313, 5, 5}, {4315, 6, 50}};
      for (const auto& s : speeds) {
        SetTrackbarPos(E(s[0]), w[s[1]]);
        Label(E(s[0] + 1), "%4dms", w[s[1]] * s[2]);
      }
      SetControlCheck(E(4311), w[4] == 1);
      SetControlCheck(E(4317), w[7] == 1);
      SetControlCheck(E(4318), w[8] == 1);
      break;
    }
    case 2: {
      // Mute box id, bit in word 0, volume word. The third row has bit 4 but word 3, so the two
      // columns are not interchangeable. A set bit means sound on, which is why the box shows its
      // inverse.
      const int32_t vols[3][4] = {{4402, 1, 1}, {4405, 2, 2}, {4408, 4, 3}};
      for (const auto& v : vols) {
        SetControlCheck(E(v[0]), (w[0] & v[1]) == 0);
        SetTrackbarPos(E(v[0] + 1), w[v[2]]);
        Label(E(v[0] + 2), "%3d", w[v[2]]);
      }
      SetListSelection(E(4412), g_selected_character);
      const int32_t c = SelectedCharacter();
      if (c >= 0) {
        // Word 4 holds one sound-on bit per character: with c = 2, a value of 4 leaves Mute
        // unchecked.
        SetControlCheck(E(4413), (w[4] >> c & 1) == 0);
        SetTrackbarPos(E(4414), w[5 + c]);
        Label(E(4415), "%3d", w[5 + c]);
      }
      // The system voice by its number (0 none, 1 random, then the page
      // data's); a number the list lacks shows no line and is kept.
      SetListSelection(E(4417), PositionOfData(E(4417), w[14]));
      break;
    }
    case 3:
      SetControlCheck(E(4507), w[0] == 0);
      SetControlCheck(E(4508), w[0] == 1);
      SetControlCheck(E(4509), w[1] == 1);
      SetControlCheck(E(4510), w[2] == 1);
      // The two restore options can be changed only in window mode. Disabling them does not alter
      // their words.
      EnableDialogControl(E(4509), w[0] == 0);
      EnableDialogControl(E(4510), w[0] == 0);
      break;
    default: break;
  }
}

void Get(int32_t page) {
  int32_t* w = SheetLive[page].w;
  auto E = [page](int32_t id) { return Entry(page, id); };
  switch (page) {
    case 0:
      // One button of each pair is enough: the second one checked gives 1, anything else 0.
      w[0] = Checked(E(4203));
      w[1] = Checked(E(4206));
      w[2] = Checked(E(4209));
      w[3] = Checked(E(4214));
      break;
    case 1:
      w[0] = SelectedData(E(4302));
      w[1] = TrackPos(E(4304));
      w[2] = TrackPos(E(4307));
      w[3] = TrackPos(E(4309));
      w[4] = Checked(E(4311));
      w[5] = TrackPos(E(4313));
      w[6] = TrackPos(E(4315));
      w[7] = Checked(E(4317));
      w[8] = Checked(E(4318));
      break;
    case 2: {
      // The boxes say mute and the bits say on, so each is inverted. Muting only the first row
      // gives 0 | 2 | 4 = 6.
      w[0] = (Checked(E(4402)) ? 0 : 1) | (Checked(E(4405)) ? 0 : 2) | (Checked(E(4408)) ? 0 : 4);
      w[1] = TrackPos(E(4403));
      w[2] = TrackPos(E(4406));
      w[3] = TrackPos(E(4409));
      const int32_t c = SelectedCharacter();
      // The controls show one character at a time, so only that character's bit and volume are
      // replaced; the other characters' words stay as they were.
      if (c >= 0) {
        if (Checked(E(4413))) w[4] &= ~(1 << c);
        else w[4] |= 1 << c;
        w[5 + c] = TrackPos(E(4414));
      }
      int32_t index = -1, voice = 0;
      // The stored number survives unless the list is visible and has a selected line. The
      // short-circuit order also means the control is dereferenced only after the selection call
      // has returned 0.
      if (GetListSelection(E(4417), &index, nullptr, &voice) == 0 && index >= 0 && EntryControl(E(4417))->visible)
        w[14] = voice;
      break;
    }
    case 3:
      w[0] = Checked(E(4508));
      w[1] = Checked(E(4509));
      w[2] = Checked(E(4510));
      break;
    default: break;
  }
}

ui::Dialog* g_sheet = nullptr;

// Re-reads the controls; shows the record again when something changed.
int32_t PageChangeCheck(int32_t page) {
  // Compares the whole record before and after the read. Show is needed after a change because the
  // value labels and the enabled state follow from the record.
  const SheetRecord before = SheetLive[page];
  Get(page);
  if (std::memcmp(&before, &SheetLive[page], sizeof before) == 0) return 0;
  Show(page);
  return 1;
}

void Defaults(int32_t page) {
  const int32_t* b = SettingsPageData[page].b;
  switch (page) {
    case 0:
      // Starts at word 1, so restoring the defaults leaves the chosen window mode alone. The
      // values come from the b numbers a script stored for this page.
      for (int k = 1; k < 16; ++k) SheetLive[0].w[k] = b[k];
      break;
    case 3:
      SheetLive[3].w[0] = 0;
      SheetLive[3].w[1] = 1;
      SheetLive[3].w[2] = 1;
      break;
    default:
      for (int k = 0; k < 16; ++k) SheetLive[page].w[k] = b[k];
      break;
  }
  // The record goes to the controls and is then read back, so SheetLive ends up with what the
  // controls actually hold.
  Show(page);
  PageChangeCheck(page);
  if (page == 2) ApplySheetRecord(2, SheetLive[2]);
}

int32_t PageProc(ui::Dialog& d, const ui::Event& e) {
  // Events carry the tab position, which differs from the page number when the mask left pages
  // out. With a mask of 12, position 0 is page 2.
  const int32_t page = e.page >= 0 && e.page < static_cast<int32_t>(g_page_numbers.size()) ? g_page_numbers[e.page] : -1;
  if (page < 0 || page > 3) return 0;
  switch (e.msg) {
    case ui::Msg::Init: {
      // These ranges repeat the bases in Entry, with 63 as the end of the last page, and have to
      // change together with them.
      const int first = page == 0 ? 0 : page == 1 ? 15 : page == 2 ? 34 : 52;
      const int last = page == 0 ? 15 : page == 1 ? 34 : page == 2 ? 52 : 63;
      // The order matters: entries are bound before Prepare addresses controls by entry, and lists
      // and ranges are set up before Show selects positions in them.
      for (int k = first; k < last; ++k) BindDialogControl(&d, k);
      Prepare(page);
      ReadSheetRecord(page, &SheetLive[page]);
      SheetOpening[page] = SheetLive[page];
      Show(page);
      CentreWindowOn(&d, nullptr);
      return 1;
    }
    case ui::Msg::Notify:
      if (e.code == ui::kSetActive) RememberedSheetPage = page;
      if (e.code == ui::kApply) {
        // The opening copy moves forward on Apply, so a later Reset returns to the last applied
        // state and not to the one the sheet opened with.
        Get(page);
        ApplySheetRecord(page, SheetLive[page]);
        SheetOpening[page] = SheetLive[page];
        if (int32_t* redraw = Hooks().full_redraw_request) *redraw = 1;
      }
      // This also undoes the sound page's changes, which took effect while the user was still
      // adjusting them.
      if (e.code == ui::kReset) ApplySheetRecord(page, SheetOpening[page]);
      return 1;
    case ui::Msg::Command:
    case ui::Msg::HScroll: {
      const int32_t id = e.id;
      if (id == 4215 || id == 4319 || id == 4418 || id == 4511) {
        if (e.code == ui::kClicked) Defaults(page);
        return 1;
      }
      if (page == 2 && id == 4412) {
        if (e.code != ui::kSelChange) return 1;
        int32_t index = 0;
        GetListSelection(Entry(2, 4412), &index, nullptr, nullptr);
        // Only the displayed character changes, so the page is shown without a Get first. Reading
        // now would store the previous character's mute and volume under the new one.
        g_selected_character = index < 0 ? 0 : index;
        Show(2);
        return 1;
      }
      const bool list = id == 4302 || id == 4417;
      if (list && e.code != ui::kSelChange) return 1;
      // Scroll events pass straight on to the check. Commands count only as a click, or as a
      // selection change for the two lists.
      if (e.msg == ui::Msg::Command && !list && e.code != ui::kClicked) return 1;
      PageChangeCheck(page);
      if (page == 2) ApplySheetRecord(2, SheetLive[2]);
      return 1;
    }
    default: return 0;
  }
}

}  // namespace

void ReadSheetRecord(int32_t page, SheetRecord* r) {
  int32_t* w = r->w;
  switch (page) {
    case 0:
      w[0] = SheetFullScreenAtOpening;
      w[1] = GetGlobalValue(25);
      w[2] = GetGlobalValue(28);
      w[3] = TestGlobalFlag(11) ? 1 : 0;
      break;
    case 1:
      w[0] = GetGlobalValue(31);
      w[1] = GetGlobalValue(56);
      // The global values are in milliseconds and the record in trackbar positions. Integer
      // division drops the remainder: 103 becomes 20, which is applied back as 100.
      w[2] = GetGlobalValue(33) / 5;
      w[3] = GetGlobalValue(34) / 50;
      w[4] = GetGlobalValue(35);
      w[5] = GetGlobalValue(37) / 5;
      w[6] = GetGlobalValue(38) / 50;
      w[7] = GetGlobalValue(39);
      w[8] = GetGlobalValue(40);
      break;
    case 2:
      w[0] = (TestGlobalFlag(71) ? 1 : 0) | (TestGlobalFlag(72) ? 2 : 0) | (TestGlobalFlag(73) ? 4 : 0);
      for (int k = 0; k < 3; ++k) w[1 + k] = GetGlobalValue(22 + k);
      w[4] = 0;
      // Flags 51 to 59 are packed into bits 0 to 8 and values 41 to 49 go to words 5 to 13, both
      // in character order.
      for (int c = 0; c < 9; ++c) w[4] |= (TestGlobalFlag(51 + c) ? 1 : 0) << c;
      for (int c = 0; c < 9; ++c) w[5 + c] = GetGlobalValue(41 + c);
      w[14] = GetGlobalValue(27);
      break;
    case 3:
      for (int k = 0; k < 3; ++k) w[k] = OtherPageWords[k];
      break;
    default: break;
  }
}

void ApplySheetRecord(int32_t page, const SheetRecord& r) {
  const int32_t* w = r.w;
  switch (page) {
    case 0:
      // Only the choice is noted here; applying this page does not switch the window itself.
      SheetFullScreenAtOpening = w[0];
      SetGlobalValue(25, w[1]);
      SetGlobalValue(28, w[2]);
      // Register 25 mirrors global value 28, not global value 25: the two numberings are
      // independent.
      RegSetInt(25, w[2]);
      if (w[3]) SetGlobalFlag(11);
      else ClearGlobalFlag(11);
      // The register is set before the cursor file is loaded again, in the same order as the live
      // cursor setting of CfgCtrl.
      RegSetInt(4, w[3]);
      LoadCursorFile(CursorState.file_name);
      break;
    case 1: {
      SetGlobalValue(31, w[0]);
      RegSetInt(8, w[0]);
      DefaultFontEntry = w[0];
      SetGlobalValue(56, w[1]);
      RegSetInt(26, w[1]);
      // Global value number, register number, value to store in both. Position 20 in word 3 stores
      // 1000 under value 34 and register 16.
      const int32_t values[7][3] = {{33, 15, w[2] * 5}, {34, 16, w[3] * 50}, {35, 17, w[4]}, {37, 19, w[5] * 5},
                                    {38, 20, w[6] * 50}, {39, 21, w[7]},     {40, 22, w[8]}};
      for (const auto& v : values) {
        SetGlobalValue(v[0], v[2]);
        RegSetInt(v[1], v[2]);
      }
      // Register 18 is in the list although this page never writes it, so it goes along with
      // whatever value it already has. The call follows the loop so that the other registers are
      // up to date.
      const int32_t regs[8] = {15, 16, 17, 18, 19, 20, 21, 22};
      MessageSettingsIO(1, regs);
      break;
    }
    case 2: {
      const int32_t flags[3] = {71, 72, 73};
      int (*const masters[3])(int32_t, int32_t) = {SetBgmMasterVolume, SetSeMasterVolume, SetVoiceMasterVolume};
      for (int k = 0; k < 3; ++k) {
        const int32_t step = Step(w[1 + k]);
        SetGlobalValue(22 + k, step);
        RegSetInt(1 + k, step);
        // Maps a table entry from -10000..0 to 0..100; an entry of -2000 gives 80.
        int32_t m = (AttenuationTable[step] + 10000) / 100;
        if (w[0] >> k & 1) {
          SetGlobalFlag(flags[k]);
        } else {
          // Muting silences only the output. The step was already stored above, so clearing the
          // mute brings the old volume back.
          m = 0;
          ClearGlobalFlag(flags[k]);
        }
        masters[k](m, m);
      }
      for (int c = 0; c < 9; ++c) {
        if (w[4] >> c & 1) SetGlobalFlag(51 + c);
        else ClearGlobalFlag(51 + c);
        SetGlobalValue(41 + c, w[5 + c]);
      }
      SetGlobalValue(27, w[14]);
      break;
    }
    case 3:
      for (int k = 0; k < 3; ++k) OtherPageWords[k] = w[k];
      break;
    default: break;
  }
}

void KeepSettingsRecords() {
  // Reads the current settings and not SheetLive, so it works without the sheet ever having been
  // opened.
  for (int p = 0; p < 4; ++p) ReadSheetRecord(p, &SheetKeep[p]);
}

void ApplyKeptSettings() {
  // Needs an earlier KeepSettingsRecords. SheetKeep starts out all zero, and applying that would
  // clear the sound flags and set the master volumes to 0.
  for (int p = 0; p < 4; ++p) ApplySheetRecord(p, SheetKeep[p]);
}

int32_t OpenSettingsSheet(int32_t mask, int32_t start) {
  ui::Dialog d;
  d.sheet = true;
  d.caption = Sjis("環境設定");
  d.w = 440;
  d.h = 480;
  for (int p = 0; p < 4; ++p) {
    if (!(mask >> p & 1)) continue;
    // The tab position is taken before the push, and items are attached by position. The tab,
    // procedure and created lists grow together, so one index fits all three.
    const int32_t index = static_cast<int32_t>(d.tabs.size());
    d.tabs.push_back(Sjis(kPages[p].title));
    d.page_procs.push_back(PageProc);
    d.page_created.push_back(false);
    AddItems(d, kPages[p].items, kPages[p].count, index);
  }
  // A mask that selects none of the four pages opens nothing and returns -1.
  if (d.tabs.empty()) return -1;
  // The pages' procedures work by page number (0-3), whatever the mask
  // left out before them.
  g_page_numbers.clear();
  for (int p = 0; p < 4; ++p)
    if (mask >> p & 1) g_page_numbers.push_back(p);
  const std::string ok = "OK", cancel = Sjis("キャンセル");
  const TemplateItem frame[] = {
      {1, kP, ok.c_str(), {d.w - 2 * ui::kBorder - 176, d.h - ui::kCaptionHeight - 34, 80, 24}, false, false},
      {2, kP, cancel.c_str(), {d.w - 2 * ui::kBorder - 88, d.h - ui::kCaptionHeight - 34, 80, 24}, false, false},
      {-100, 100, "", {0, 0, 0, 0}, false, false},
  };
  ui::AddTemplate(d, frame, 3, -1);
  // A negative start asks for the remembered page. The result is then limited to the existing
  // tabs: with two tabs, a start of 3 selects tab 1.
  int32_t first = start >= 0 ? start : RememberedSheetPage;
  const int32_t n = static_cast<int32_t>(d.tabs.size());
  if (first > n - 1) first = n - 1;
  if (first < 0) first = 0;
  CentreWindowOn(&d, nullptr);
  g_sheet = &d;
  ui::SelectPage(d, first);
  RunModalDialog(d);
  g_sheet = nullptr;
  return 0;
}

int32_t RunSettingsSheet(int32_t mask, int32_t start) {
  // The mode has to be saved before the switch to windowed, since the general page shows it from
  // this copy.
  SheetFullScreenAtOpening = FullScreenMode ? 1 : 0;
  if (FullScreenMode) SwitchToWindowed();
  const int32_t r = OpenSettingsSheet(mask, start);
  // The mode chosen on the general page, or the one at opening if nothing was applied, leaves
  // through global flag 21. This function does not go back to full screen itself.
  if (SheetFullScreenAtOpening) SetGlobalFlag(21);
  else ClearGlobalFlag(21);
  return r;
}

}  // namespace kv
