// The in-engine dialogs under synthetic events: the control table helpers,
// the widget layer, the settings sheet, the save/load dialog and the name
// dialog, each worked through the modal host's driver.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/app.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/text_input.h"
#include "progress/progress.h"
#include "screens/dialogs.h"
#include "screens/screens.h"
#include "sound/sound.h"
#include "support/engine_fixture.h"
#include "tests/screens/screens_fixture.h"
#include "text/text.h"

namespace kv::screenstest {
namespace {

std::string J(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Key codes.
constexpr int kTab = 0x0F, kEnter = 0x1C, kEsc = 0x01, kSpace = 0x39, kUp = 0xC8, kDown = 0xD0, kLeft = 0xCB,
              kRight = 0xCD, kHome = 0xC7, kEnd = 0xCF, kPgDn = 0xD1, kBack = 0x0E;

// One step per tick; the dialog ends as by its x when the steps run out.
std::vector<std::function<void(ui::Dialog&)>> g_steps;
bool Driver(ui::Dialog& d, int32_t tick) {
  if (tick >= static_cast<int32_t>(g_steps.size())) return false;
  g_steps[tick](d);
  return true;
}
std::function<void(ui::Dialog&)> Key(int code, bool shift = false, bool ctrl = false) {
  return [=](ui::Dialog& d) {
    ui::KeyState m;
    m.shift = shift;
    m.ctrl = ctrl;
    ui::HandleKey(d, code, m);
  };
}
std::function<void(ui::Dialog&)> Type(const std::string& cp932) {
  return [=](ui::Dialog& d) { ui::HandleText(d, cp932); };
}
std::function<void(ui::Dialog&)> Do(std::function<void(ui::Dialog&)> f) { return f; }

int32_t FocusId(const ui::Dialog& d) { return d.focus >= 0 ? d.controls[d.focus].id : 0; }

class Dialogs : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    ResetDialogs();
    ResetProgressServices();
    folder_ = test::PerTestFolder("dlg");
    platform::SetProgramFolderOverride(folder_.string());
    SetModalDriver(Driver);
    g_steps.clear();
  }
  void TearDown() override {
    SetModalDriver(nullptr);
    g_steps.clear();
    ScreensTest::TearDown();
  }
  std::filesystem::path folder_;
};

// ---- pure tables --------------------------------------------------------------------

TEST_F(Dialogs, CentreAndLayout) {
  ui::Dialog w;
  w.w = 300;
  w.h = 100;
  platform::WinRect parent{0, 0, 800, 600};
  CentreWindowOn(&w, &parent);
  EXPECT_EQ(w.x, 248);
  EXPECT_EQ(w.y, 250);
  ui::Dialog sheet;
  sheet.w = 440;
  sheet.h = 480;
  CentreWindowOn(&sheet, nullptr);
  EXPECT_EQ(sheet.x, 184);
  EXPECT_EQ(sheet.y, 60);

  ui::Dialog d;
  d.w = 520;
  d.h = 380;
  const ui::TemplateItem pic[] = {{4603, ui::kPicture, "", {10, 20, 140, 110}, false, false}};
  ui::AddTemplate(d, pic, 1, -1);
  ASSERT_EQ(BindDialogControl(&d, 65), 0);
  struct Case {
    int32_t mode, a, b, c, dd;
    ui::Rect want;
  } cases[] = {
      {33, 0, 0, 120, 90, {20, 30, 120, 90}},
      {1, 5, 5, 50, 40, {15, 25, 50, 40}},
      {0, 5, 6, 50, 40, {5, 6, 50, 40}},
      {17, 1, 2, 10, 20, {11, 22, 150, 130}},
      {16, 1, 2, 10, 20, {1, 2, 524, 375}},  // the client area of 520 x 380
      {49, 0, 0, 10, 20, {5, 10, 150, 130}},
      {99, 1, 2, 10, 20, {11, 22, 150, 130}},  // not listed: like mode 17
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LayoutDialogControl(65, c.mode, c.a, c.b, c.c, c.dd), 0);
    const ui::Rect r = d.controls[0].rect;
    EXPECT_EQ(r.x, c.want.x) << c.mode;
    EXPECT_EQ(r.y, c.want.y) << c.mode;
    EXPECT_EQ(r.w, c.want.w) << c.mode;
    EXPECT_EQ(r.h, c.want.h) << c.mode;
    d.controls[0].rect = {10, 20, 140, 110};
  }
  RunModalDialog(d);  // ends at once (no steps): the dialog's handles go
  EXPECT_EQ(ShowDialogControl(65, 1), -1);
}

TEST_F(Dialogs, EntryHelpersCheckEntryAndKind) {
  ui::Dialog d;
  d.w = 440;
  d.h = 480;
  const ui::TemplateItem items[] = {
      {4302, ui::kCombo, "", {0, 0, 100, 20}, false, false},
      {4304, ui::kTrackbar, "", {0, 30, 100, 20}, false, false},
      {4311, ui::kCheck, "x", {0, 60, 100, 20}, false, false},
  };
  ui::AddTemplate(d, items, 3, -1);
  for (int e : {16, 18, 25}) ASSERT_EQ(BindDialogControl(&d, e), 0);
  for (int e : {79, -1, 17}) {  // 17 (id 4303) is not in this dialog
    EXPECT_EQ(ShowDialogControl(e, 0), -1) << e;
    EXPECT_EQ(SetControlCheck(e, 1), -1) << e;
  }
  EXPECT_EQ(SetControlCheck(18, 1), 0);  // a trackbar: nothing changes
  EXPECT_FALSE(d.controls[1].checked);
  EXPECT_EQ(SetTrackbarRange(25, 0, 10, 2), 0);  // a check box: nothing changes
  EXPECT_EQ(d.controls[2].max, 100);
  EXPECT_EQ(SetTrackbarRange(18, 0, 4, 0), 0);
  EXPECT_EQ(d.controls[1].tick, 1);
  int32_t index = 5, data = 5;
  std::string text = "x";
  EXPECT_EQ(GetListSelection(16, &index, &text, &data), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(data, -1);
  const char* texts[] = {"a", "b"};
  const int32_t values[] = {7, 9};
  FillListControl(16, 2, texts, values);
  SetListItem(16, 2, "c", 11);  // exactly 2 items: appends
  SetListSelection(16, 2);
  GetListSelection(16, &index, &text, &data);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(text, "c");
  EXPECT_EQ(data, 11);
  RunModalDialog(d);
}

TEST(DialogText, CommentAndNameChecks) {
  const std::string dbcs = "\x82\xa0";  // あ
  struct Case {
    std::string text;
    int32_t comment, name;
  } cases[] = {
      {std::string(127, 'a'), 0, -1},
      {std::string(128, 'a'), -1, -1},
      {std::string(126, 'a') + dbcs, 0, -1},  // 128 bytes: a double-byte character at 126
      {std::string(12, 'a'), 0, 0},
      {std::string(13, 'a'), 0, -1},
      {dbcs + dbcs + dbcs + dbcs + dbcs + dbcs, 0, 0},
      {dbcs + dbcs + dbcs + dbcs + dbcs + dbcs + dbcs, 0, -1},
      {"ab\tc", -1, -1},
      {"ab\x7f", -1, -1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckCommentText(c.text.c_str()), c.comment) << c.text.size();
    EXPECT_EQ(CheckNameText(c.text.c_str()), c.name) << c.text.size();
  }
}

TEST(DialogText, RebuildKeepsWhatFitsAndPlacesTheCaret) {
  const std::string a = "\x82\xa0";  // あ
  struct Case {
    std::string text;
    int32_t s, n;
    std::string want;
    int32_t caret;
  } cases[] = {
      // "abcdefghij" + pasted "KLMNO" at the end: two fit.
      {"abcdefghijKLMNO", 10, 5, "abcdefghijKL", 12},
      // Pasted in the middle: the tail stays.
      {"abKLMNOcdefghij", 2, 5, "abKLcdefghij", 4},
      // A double-byte paste: whole characters only.
      {"abcdefghij" + a + a, 10, 4, "abcdefghij" + a, 12},
      // A control character is dropped, the rest kept in order.
      {"ab\x01" "c", 2, 2, "abc", 3},
  };
  for (const Case& c : cases) {
    const RebuiltText r = RebuildEditText(c.text, c.s, c.n, CheckNameText);
    EXPECT_EQ(r.text, c.want);
    EXPECT_EQ(r.caret, c.caret);
  }
  EXPECT_EQ(platform::Utf8ToCp932Strict("a\xF0\x9F\x98\x80\xE3\x81\x82"), "a" + a);  // the emoji drops
}

// ---- the widget layer -------------------------------------------------------------------

int32_t g_clicks = 0, g_scrolls = 0, g_changes = 0, g_kills = 0;
int32_t CountingProc(ui::Dialog& d, const ui::Event& e) {
  if (e.msg == ui::Msg::Command && e.code == ui::kClicked && (e.id == 1 || e.id == 2)) ui::EndDialog(d, e.id);
  if (e.msg == ui::Msg::Command && e.code == ui::kClicked) ++g_clicks;
  if (e.msg == ui::Msg::Command && e.code == ui::kSelChange) ++g_changes;
  if (e.msg == ui::Msg::Command && e.code == ui::kEditKillFocus) ++g_kills;
  if (e.msg == ui::Msg::HScroll) ++g_scrolls;
  if (e.msg == ui::Msg::Close) ui::EndDialog(d, -5);
  return 1;
}

ui::Dialog MakeWidgets() {
  ui::Dialog d;
  d.w = 400;
  d.h = 300;
  d.proc = CountingProc;
  const ui::TemplateItem items[] = {
      {10, ui::kGroup, "g", {0, 0, 200, 80}, false, false},
      {11, ui::kRadio, "r1", {10, 10, 80, 18}, false, false},
      {12, ui::kRadio, "r2", {10, 30, 80, 18}, false, false},
      {13, ui::kRadio, "r3", {10, 50, 80, 18}, false, false},
      {20, ui::kCheck, "hidden", {10, 90, 80, 18}, true, false},
      {21, ui::kCheck, "off", {10, 110, 80, 18}, false, false},
      {22, ui::kTrackbar, "", {10, 130, 200, 26}, false, false},
      {23, ui::kList, "", {220, 10, 150, 100}, false, false},
      {24, ui::kCombo, "", {220, 120, 150, 22}, false, false},
      {25, ui::kEdit, "", {220, 150, 150, 22}, false, false},
      {1, ui::kPush, "OK", {100, 240, 75, 24}, false, false},
      {2, ui::kPush, "Cancel", {200, 240, 75, 24}, false, false},
  };
  ui::AddTemplate(d, items, static_cast<int>(std::size(items)), -1);
  d.controls[5].enabled = false;  // id 21
  d.controls[2].checked = true;   // r2
  for (int i : {7, 8}) {
    d.controls[i].items = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    d.controls[i].data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  }
  d.controls[6].max = 20;
  return d;
}

TEST_F(Dialogs, TabOrderRadiosAndNotifications) {
  g_clicks = g_scrolls = g_changes = g_kills = 0;
  ui::Dialog d = MakeWidgets();
  std::vector<int32_t> seen;
  auto note = Do([&](ui::Dialog& x) { seen.push_back(FocusId(x)); });
  g_steps = {Do([](ui::Dialog& x) { ui::FocusFirst(x); }), note, Key(kTab), note, Key(kTab), note, Key(kTab), note,
             Key(kTab), note, Key(kTab), note, Key(kTab), note, Key(kTab), note, Key(kTab, true), note,
             // back to the radios: the arrows move the check
             Do([](ui::Dialog& x) { ui::FocusFirst(x); }), Key(kDown), Key(kDown), note,
             Key(kEnter)};
  EXPECT_EQ(RunModalDialog(d), 1);
  // The radio group is one stop (on r2, the checked one), the hidden and
  // disabled boxes are skipped, then ids 1 and 2, around again.
  const std::vector<int32_t> want = {12, 22, 23, 24, 25, 1, 2, 12, 2, 11};
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(d.controls[1].checked);  // r3 -> wrapped to r1
  EXPECT_FALSE(d.controls[2].checked);
  EXPECT_EQ(g_clicks, 2 + 1);          // two radio moves, then OK
  EXPECT_EQ(g_kills, 1);               // the edit lost the focus once
  EXPECT_EQ(g_scrolls, 0);
  EXPECT_EQ(g_changes, 0);
}

TEST_F(Dialogs, TrackbarListAndDropDownKeys) {
  g_clicks = g_scrolls = g_changes = 0;
  ui::Dialog d = MakeWidgets();
  auto focus = [](int id) { return Do([id](ui::Dialog& x) { ui::SetFocus(x, ui::FindControl(x, id)); }); };
  std::vector<int32_t> pos, sel;
  auto track = Do([&](ui::Dialog& x) { pos.push_back(x.controls[6].pos); });
  auto list = Do([&](ui::Dialog& x) { sel.push_back(x.controls[7].selection); });
  g_steps = {focus(22), Key(kRight), track, Key(kPgDn), track, Key(kEnd), track, Key(kLeft), track, Key(kHome), track,
             focus(23), Key(kDown), list, Key(kEnd), list, Key(kUp), list, Key(kHome), list,
             focus(24), Key(0x3E), Key(kDown), Key(kDown), Key(kEnter),
             Do([&](ui::Dialog& x) { sel.push_back(x.controls[8].selection); }),
             Key(0x3E), Key(kDown), Key(kEsc), Do([&](ui::Dialog& x) { sel.push_back(x.controls[8].selection); }),
             // code changes send nothing
             Do([](ui::Dialog& x) {
               x.controls[7].selection = 3;
               ui::SetText(x, 0, "t");
             }),
             Key(kEsc)};
  EXPECT_EQ(RunModalDialog(d), 2);
  EXPECT_EQ(pos, (std::vector<int32_t>{1, 5, 20, 19, 0}));  // page step max(1, 20 / 5)
  EXPECT_EQ(sel, (std::vector<int32_t>{0, 10, 9, 0, 2, 2}));
  EXPECT_EQ(g_scrolls, 5);
  EXPECT_EQ(g_changes, 5);  // four list moves and the drop-down's take
}

// ---- the settings sheet ------------------------------------------------------------------

class Sheet : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    GlobalValues[33] = 37 * 5 / 5 * 5;  // 185: a multiple of 5
    GlobalValues[37] = 37;              // not a multiple of 5
    GlobalValues[22] = 80;
    SetGlobalFlag(71);
    SetGlobalFlag(72);
    SetGlobalFlag(73);
  }
};

TEST_F(Sheet, OkFromTheGeneralPageWritesOnlyItsPage) {
  // "Full Screen" by the arrow, then OK: flag 21 set, still in a window,
  // value 37 of the page never shown survives.
  g_steps = {Do([](ui::Dialog& x) { EXPECT_EQ(x.controls[x.focus].text, "Window"); }), Key(kDown), Key(kEnter)};
  EXPECT_EQ(RunSettingsSheet(255, 0), 0);
  EXPECT_TRUE(TestGlobalFlag(21));
  EXPECT_EQ(FullScreenMode, 0);
  EXPECT_EQ(GlobalValues[37], 37);
  EXPECT_EQ(GlobalValues[33], 185);
  // Opened again, "Window" then OK clears it.
  g_steps = {Key(kEnter)};
  RunSettingsSheet(255, -1);
  EXPECT_FALSE(TestGlobalFlag(21));
}

TEST_F(Sheet, SoundPageLiveChangesAndCancel) {
  std::vector<int32_t> live;
  g_steps = {Do([](ui::Dialog& x) { EXPECT_EQ(x.active_page, 2); }),
             Key(kTab),  // from the first Mute box to the music trackbar
             Key(kRight), Do([&](ui::Dialog&) { live.push_back(GetGlobalValue(22)); }), Key(kEsc)};
  RunSettingsSheet(255, 2);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], 81);                // applied at once
  EXPECT_EQ(GetGlobalValue(22), 80);     // Cancel put the opening value back
  EXPECT_EQ(RegGetInt(1), 80);
  EXPECT_EQ(RememberedSheetPage, 2);
  // Start page -1 opens on the page last made active; 0x300 kind 0 forgets it.
  g_steps = {Do([](ui::Dialog& x) { EXPECT_EQ(x.active_page, 2); }), Key(kEsc)};
  RunSettingsSheet(255, -1);
  Call("DlgCtrl", {Int(100), Int(0x300), Int(0)});
  EXPECT_EQ(RememberedSheetPage, 0);
}

TEST_F(Sheet, MessagePageFontsAndHiddenVoiceControls) {
  // Groups 0 and 2 have faces of their own, group 1 only a fallback.
  for (auto& g : FontIndex)
    for (int32_t& v : g) v = -1;
  for (auto& g : FontFallbackUsed)
    for (int32_t& v : g) v = -1;
  FontIndex[0][0] = 0;
  FontIndex[1][0] = 0;
  FontFallbackUsed[1][0] = 0;
  FontIndex[2][3] = 1;
  GlobalValues[31] = 2;
  std::vector<std::string> fonts;
  std::string chosen;
  bool voices_shown = true, system_shown = true;
  g_steps = {Do([&](ui::Dialog& x) {
               const ui::Control& list = x.controls[ui::FindControl(x, 4302)];
               fonts = list.items;
               chosen = list.items.at(list.selection);
             }),
             Key(kTab, false, true),  // Ctrl+Tab: the sound page
             Do([&](ui::Dialog& x) {
               voices_shown = x.controls[ui::FindControl(x, 4412)].visible;
               system_shown = x.controls[ui::FindControl(x, 4417)].visible;
             }),
             Key(kEsc)};
  RunSettingsSheet(255, 1);
  EXPECT_EQ(fonts, (std::vector<std::string>{J("ゴシック"), J("ポップ")}));
  EXPECT_EQ(chosen, J("ポップ"));
  EXPECT_FALSE(voices_shown);
  EXPECT_FALSE(system_shown);
}

TEST_F(Sheet, KeepCopyAndEmptyMask) {
  Call("DlgCtrl", {Int(100), Int(0x401)});
  SetGlobalValue(22, 10);
  Call("DlgCtrl", {Int(100), Int(0x402)});
  EXPECT_EQ(GetGlobalValue(22), 80);
  EXPECT_EQ(OpenSettingsSheet(0, 0), -1);
}

// The page data of a game with character voices and the extra system
// voices 100 and 101, so that every control of the sound page shows.
void VoicePageData() {
  SettingsPageRecord& p = SettingsPageData[2];
  const char* names[] = {"アオイ", "レン", "ミナト"};
  for (int k = 0; k < 3; ++k) {
    std::strcpy(p.s[k], J(names[k]).c_str());
    p.a[k] = k + 1;
  }
  std::strcpy(p.s[10], J("起動").c_str());
  p.a[10] = 100;
  std::strcpy(p.s[11], J("終了").c_str());
  p.a[11] = 101;
}

// Runs `look` on each page of the sheet in turn (page 0 to 3), then cancels.
void OnEveryPage(const std::function<void(ui::Dialog&)>& look) {
  g_steps = {};
  for (int page = 0; page < 4; ++page) {
    g_steps.push_back(Do([page](ui::Dialog& x) { ui::SelectPage(x, page); }));
    g_steps.push_back(look);
  }
  g_steps.push_back(Key(kEsc));
  RunSettingsSheet(255, 0);
}

TEST_F(Sheet, EveryLabelFitsItsBoxOnEveryPage) {
  VoicePageData();
  int32_t looked = 0;
  OnEveryPage([&](ui::Dialog& x) {
    for (const ui::Control& c : x.controls) {
      if (!c.visible || (c.page >= 0 && c.page != x.active_page) || c.text.empty()) continue;
      ++looked;
      const ui::TextLayout t = ui::LayoutText(c);
      SCOPED_TRACE(testing::Message() << "page " << x.active_page << " control " << c.id << " \""
                                      << platform::Cp932ToUtf8(c.text) << "\"");
      // A text the control does not draw (a trackbar's) would be a caption nobody sees.
      ASSERT_FALSE(t.lines.empty());
      std::string drawn;
      for (const std::string& line : t.lines) {
        EXPECT_LE(ui::MeasureText(line), t.box.w) << platform::Cp932ToUtf8(line);
        drawn += line;
      }
      EXPECT_LE(static_cast<int32_t>(t.lines.size()) * ui::kTextLineHeight - 2, t.box.h);
      // Whole: only the blanks at a break may go.
      std::string text = c.text;
      text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
      drawn.erase(std::remove(drawn.begin(), drawn.end(), ' '), drawn.end());
      EXPECT_EQ(drawn, text);
    }
  });
  EXPECT_GT(looked, 40);
  // The tab strip's 70-pixel tabs.
  g_steps = {Do([](ui::Dialog& x) {
    for (const std::string& tab : x.tabs) EXPECT_LE(ui::MeasureText(tab), 70 - 4) << platform::Cp932ToUtf8(tab);
  })};
  RunSettingsSheet(255, 0);
  // The cursor box's label takes two lines of its 200 x 36 box.
  ui::Control box;
  box.kind = ui::kCheck;
  box.text = J("マウスカーソルにWindowsカーソルを使用する");
  box.rect = {222, 120, 200, 36};
  EXPECT_EQ(ui::LayoutText(box).lines.size(), 2u);
}

TEST_F(Sheet, EveryTrackbarRowShowsItsCaption) {
  VoicePageData();
  struct Row {
    int page;
    int32_t trackbar;
    const char* caption;
  };
  const Row rows[] = {{1, 4307, "表示速度"}, {1, 4309, "ｵｰﾄﾌﾟﾚｲ速度"}, {1, 4313, "表示速度"},
                      {1, 4315, "ｵｰﾄﾌﾟﾚｲ速度"}, {2, 4403, "BGM"}, {2, 4406, "効果音"}, {2, 4409, "ボイス"}};
  std::vector<std::string> found(std::size(rows));
  OnEveryPage([&](ui::Dialog& x) {
    for (size_t k = 0; k < std::size(rows); ++k) {
      if (rows[k].page != x.active_page) continue;
      const ui::Rect bar = x.controls[ui::FindControl(x, rows[k].trackbar, x.active_page)].rect;
      // A static text left of the trackbar, on its row.
      for (const ui::Control& c : x.controls)
        if (c.page == x.active_page && c.visible && c.kind == ui::kStatic && !c.text.empty() &&
            c.rect.x + c.rect.w <= bar.x && c.rect.y < bar.y + bar.h && bar.y < c.rect.y + c.rect.h)
          found[k] += platform::Cp932ToUtf8(c.text);
    }
  });
  for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(found[k], rows[k].caption) << rows[k].trackbar;
}

TEST_F(Sheet, TheSystemVoiceIsChosenAndShownByItsNumber) {
  VoicePageData();
  auto focus_voices = Do([](ui::Dialog& x) { ui::SetFocus(x, ui::FindControl(x, 4417)); });
  std::vector<std::string> shown;
  auto note = Do([&](ui::Dialog& x) {
    const ui::Control& list = x.controls[ui::FindControl(x, 4417)];
    shown.push_back(list.selection >= 0 ? platform::Cp932ToUtf8(list.items.at(list.selection)) : "(none)");
  });
  // なし, ランダム, 起動: OK stores 100.
  g_steps = {focus_voices, note, Key(kDown), Key(kDown), note, Key(kEnter)};
  RunSettingsSheet(255, 2);
  EXPECT_EQ(GetGlobalValue(27), 100);
  // Opened again it shows 起動; Down to 終了 and OK: 101.
  g_steps = {focus_voices, note, Key(kDown), note, Key(kEnter)};
  RunSettingsSheet(255, 2);
  EXPECT_EQ(GetGlobalValue(27), 101);
  // A number the list lacks shows no line and survives OK.
  SetGlobalValue(27, 7);
  g_steps = {focus_voices, note, Key(kEnter)};
  RunSettingsSheet(255, 2);
  EXPECT_EQ(GetGlobalValue(27), 7);
  EXPECT_EQ(shown, (std::vector<std::string>{"なし", "起動", "起動", "終了", "(none)"}));
}

// The mark of a check box or radio button as drawn: the pixel at (i, j)
// of its 13 x 13 square.
uint32_t MarkPixel(const ui::Dialog& d, const ui::Control& c, int32_t i, int32_t j) {
  const int32_t x = ui::kBorder + c.rect.x + i, y = ui::kCaptionHeight + c.rect.y + (c.rect.h - 13) / 2 + j;
  return d.pixels[static_cast<size_t>(y) * d.w + x] & 0xFFFFFF;
}

TEST_F(Dialogs, RadioButtonsAreCirclesWithADotCheckBoxesSquares) {
  ui::Dialog d = MakeWidgets();
  d.controls[5].enabled = true;  // id 21
  d.controls[5].checked = true;
  ASSERT_TRUE(ui::DrawDialog(d));
  const ui::Control& on = d.controls[2];   // r2, checked
  const ui::Control& off = d.controls[1];  // r1
  const ui::Control& box = d.controls[5];
  // Corners: the face outside a radio's ring, the frame of a box.
  for (const auto& [i, j] : {std::pair{0, 0}, {12, 0}, {0, 12}, {12, 12}}) {
    EXPECT_EQ(MarkPixel(d, on, i, j), ui::kFace);
    EXPECT_EQ(MarkPixel(d, box, i, j), 0x808080u);
  }
  // The ring's edge, the white inside, the dot in the middle; a box's
  // mark is a square.
  EXPECT_EQ(MarkPixel(d, on, 6, 0), 0x808080u);
  EXPECT_EQ(MarkPixel(d, on, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(MarkPixel(d, on, 6, 6), 0x000000u);
  EXPECT_EQ(MarkPixel(d, on, 4, 6), 0x000000u);
  EXPECT_EQ(MarkPixel(d, off, 6, 6), 0xFFFFFFu);
  EXPECT_EQ(MarkPixel(d, box, 3, 3), 0x000000u);
}

TEST(DialogText, LabelsWrapAtBlanksAndBetweenJapaneseCharacters) {
  struct Case {
    const char* text;
    const char* fits;  // the room right of the mark is this text's width
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"alpha beta gamma", "alpha beta", {"alpha beta", "gamma"}},
      {"aaaaaaaa", "aaaa", {"aaaa", "aaaa"}},          // a word wider than the line breaks at the edge
      {"あいうえおー", "あいうえお", {"あいうえ", "おー"}},  // the prolonged sound mark starts no line
      {"Windowsカーソル", "Windowsカ", {"Windows", "カーソル"}},
      {"short", "short", {"short"}},
  };
  for (const Case& c : cases) {
    ui::Control box;
    box.kind = ui::kRadio;
    box.text = J(c.text);
    box.rect = {0, 0, 17 + ui::MeasureText(J(c.fits)), 36};
    std::vector<std::string> want;
    for (const char* l : c.lines) want.push_back(J(l));
    EXPECT_EQ(ui::LayoutText(box).lines, want) << c.text;
  }
}

// ---- save/load ----------------------------------------------------------------------------

TEST_F(Dialogs, SaveLoadLabelsSaveAndLoad) {
  std::vector<std::string> labels;
  bool load_enabled = true;
  g_steps = {Do([&](ui::Dialog& x) { labels = x.controls[0].items; }), Key(kEsc), Key(0x3E), Key(kEnter)};
  EXPECT_EQ(RunSaveLoadDialog(255, 0), 0);  // Esc does nothing; Enter is "戻る"
  ASSERT_EQ(labels.size(), 51u);
  EXPECT_EQ(labels[0], "[Quick]----/--/-- --:--:--");
  EXPECT_EQ(labels[1], "[01]----/--/-- --:--:--");
  EXPECT_EQ(labels[50], "[50]----/--/-- --:--:--");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "Save"));

  // Save on line 7 (empty): no question; SlotTimeTable set.
  SnapshotValid = 1;
  std::string details;
  g_steps = {Do([](ui::Dialog& x) { ui::SetFocus(x, 0); }),
             Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown),
             Do([](ui::Dialog& x) { ui::SetFocus(x, ui::FindControl(x, 4607)); }), Key(kSpace),
             Do([&](ui::Dialog& x) {
               details = x.controls[3].text;
               load_enabled = x.controls[ui::FindControl(x, 4606)].enabled;
             })};  // then the x
  RunSaveLoadDialog(255, 0);
  EXPECT_TRUE(platform::HeadlessBoxLog().empty());
  EXPECT_NE(SlotTimeTable[6].month, 0);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Save" / "NQ7D_s06.dat"));
  EXPECT_EQ(details.substr(0, 2), "\r\n");
  EXPECT_TRUE(load_enabled);  // 削除 on a valid line

  // Load mode on line 7: asked, then 7; line 0 has no file: its action is disabled.
  platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Yes);
  bool action_on_empty = true, save_radio = true;
  g_steps = {Do([&](ui::Dialog& x) {
               action_on_empty = x.controls[ui::FindControl(x, 4607)].enabled;
               save_radio = x.controls[ui::FindControl(x, 4608)].enabled;
               ui::SetFocus(x, 0);
             }),
             Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown), Key(kDown),
             Do([](ui::Dialog& x) { ui::SetFocus(x, ui::FindControl(x, 4607)); }), Key(kSpace)};
  EXPECT_EQ(RunSaveLoadDialog(2, 1), 7);
  EXPECT_FALSE(action_on_empty);
  EXPECT_FALSE(save_radio);  // allowed 2: "Save" disabled
  ASSERT_EQ(platform::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(platform::HeadlessBoxLog()[0].text, J("データを読み込みます。\nよろしいですか？"));

  // Deleting an empty line asks nothing; the x gives 0.
  g_steps = {Do([](ui::Dialog& x) { x.proc(x, ui::Event{ui::Msg::Command, 4606, ui::kClicked}); })};
  EXPECT_EQ(RunSaveLoadDialog(255, 0), 0);
  EXPECT_EQ(platform::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(SlotLineToSlot(0) + 1, 256);
}

TEST_F(Dialogs, SlotDetailsWithCommentAndDamagedFiles) {
  SnapshotValid = 1;
  std::memcpy(SaveStateImage + 236356, std::vector<uint8_t>(32400, 0x40).data(), 32400);
  // The text stored inline from register 1050 on, as the page start saved it.
  const std::string day = J("３日目");
  std::memcpy(SaveStateImage + 222416, day.c_str(), day.size() + 1);
  ASSERT_EQ(WriteSaveSlot(2), 0);
  SetSlotComment(2, std::string(300, 'c').c_str());
  EXPECT_EQ(std::strlen(SlotCommentTable[2]), 255u);
  char label[256], text[1024], comment[1024];
  std::vector<uint8_t> thumb(32400);
  ASSERT_EQ(ReadSlotDetails(label, thumb.data(), text, comment, 2), 0);
  EXPECT_EQ(std::string(text), "\r\n" + J("３日目") + "\r\n" + std::string(255, 'c'));
  EXPECT_EQ(thumb[100], 0x40);
  EXPECT_EQ(std::string(label).substr(0, 4), "[02]");
  // A short file and a foreign one read as empty lines.
  std::filesystem::resize_file(folder_ / "Save" / "NQ7D_s01.dat", 1000);
  EXPECT_EQ(BuildSlotLabel(label, 2), -1);
  EXPECT_EQ(std::string(label), "[02]----/--/-- --:--:--");
  EXPECT_EQ(ReadSlotDetails(label, thumb.data(), text, nullptr, 2), -1);
  EXPECT_EQ(std::string(text), J("データがありません"));
  // Without a snapshot the dialog's save writes nothing.
  SnapshotValid = 0;
  EXPECT_EQ(WriteSaveSlot(5), -1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Save" / "NQ7D_s04.dat"));
}

// ---- name dialog -------------------------------------------------------------------------

TEST_F(Dialogs, NameDefaultsCancelAndFocusLoss) {
  RegSetString(1045, "ab");
  RegSetString(1040, "cd");
  std::string after_kill;
  g_steps = {Key(kEnd), Key(kBack), Key(kBack), Key(kTab),  // the family name emptied, focus leaves
             Do([&](ui::Dialog& x) { after_kill = x.controls[1].text; }),
             Key(kEnd), Key(kBack), Key(kBack), Do([](ui::Dialog& x) { ui::SetFocus(x, ui::FindControl(x, 1)); }),
             Do([](ui::Dialog& x) { ui::SetText(x, 1, ""); }), Key(kEnter)};
  EXPECT_EQ(RunNameDialog(255, 0), 0);
  EXPECT_EQ(after_kill, J("水城"));
  char reg[32];
  RegGetString(1045, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), J("水城"));
  RegGetString(1040, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), J("湊斗"));
  EXPECT_EQ(GetGlobalValue(70), RegGetInt(1040));
  EXPECT_EQ(GetGlobalValue(75), RegGetInt(1045));

  // Cancel after editing changes nothing.
  g_steps = {Type("z"), Key(kEsc)};
  EXPECT_EQ(RunNameDialog(255, 0), -1);
  RegGetString(1045, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), J("水城"));
  // The x ends it as a cancel too.
  g_steps = {};
  EXPECT_EQ(RunNameDialog(255, 0), -1);
}

TEST_F(Dialogs, NameEditFilterAndPaste) {
  RegSetString(1045, "");
  RegSetString(1040, "x");
  std::string text;
  platform::SetHeadlessClipboardText("0123456789ABCDEF");
  g_steps = {Type("abcdefghijkl"), Type("m"),  // the thirteenth byte is swallowed
             Do([&](ui::Dialog& x) { text = x.controls[1].text; }), Key(kHome),
             Do([](ui::Dialog& x) { ui::SetText(x, 1, "abcdefghij"); }), Key(kEnd),
             Key(0x2F, false, true),  // Ctrl+V: two of the pasted characters fit
             Do([&](ui::Dialog& x) {
               EXPECT_EQ(x.controls[1].text, "abcdefghij01");
               EXPECT_EQ(x.controls[1].sel_end, 12);
             }),
             Key(kEnter)};
  EXPECT_EQ(RunNameDialog(255, 0), 0);
  EXPECT_EQ(text, "abcdefghijkl");
  char reg[32];
  RegGetString(1045, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), "abcdefghij01");
}

TEST_F(Dialogs, NameCommitLeavesOutACharacterCp932CannotHold) {
  RegSetString(1045, "");
  RegSetString(1040, "x");
  std::string entry_line;
  g_steps = {Do([&](ui::Dialog& x) {
               // The desktop commits "b😀c" while the family name has the focus.
               platform::TextInputEvent e;
               e.kind = platform::TextInputEvent::Commit;
               e.utf8 = "b\xF0\x9F\x98\x80" "c";
               e.text = platform::TextInputToCp932(e.utf8);
               entry_line = e.text;
               platform::PushTextInputEvent(e);
               ui::HandleText(x, platform::TakeCommittedText());
             }),
             Key(kEnter)};
  EXPECT_EQ(RunNameDialog(255, 0), 0);
  char reg[32];
  RegGetString(1045, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), "bc");
  EXPECT_EQ(entry_line, "b?c");  // what the entry line of a text-entry box takes
}

TEST_F(Dialogs, StoreNameBoundsItsCopy) {
  const std::string a = "\x82\xa0";
  StoreName(0, (std::string(18, 'x') + a + "yyyy").c_str());  // the DBCS character would end at byte 20
  char reg[32];
  RegGetString(1045, reg, sizeof reg);
  EXPECT_EQ(std::string(reg), std::string(18, 'x'));
  EXPECT_EQ(RegGetInt(1050), 0);  // nothing past the five registers
}

}  // namespace
}  // namespace kv::screenstest
