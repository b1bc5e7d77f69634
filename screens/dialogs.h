// The in-engine dialogs: the control table and its entry helpers, the modal
// host, the settings sheet, the save/load dialog with its comment box, the
// name dialog, and DlgCtrl.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"
#include "screens/ui/widgets.h"

namespace kv {

// ---- the control table ----------------------------------------------------------
constexpr int kControlTableSize = 79;
struct ControlTableEntry {
  int32_t id;
  int32_t kind;
  uint32_t control;  // handle: dialog serial << 8 | index + 1; 0 none
  uint32_t dialog;   // the dialog's serial; 0 none
  int32_t x, y, w, h;
};
extern ControlTableEntry ControlTable[kControlTableSize];
// The ids and kinds, every entry unbound.
void InitControlTable();

struct ControlRect {
  int32_t x, y, w, h;
};
int32_t BindDialogControl(ui::Dialog* dialog, int32_t entry);
int32_t GetControlRect(int32_t entry, ControlRect* out);
int32_t LayoutDialogControl(int32_t entry, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t ShowDialogControl(int32_t entry, int32_t show);
int32_t EnableDialogControl(int32_t entry, int32_t on);
int32_t SetDialogControlText(int32_t entry, const char* text);
int32_t InvalidateDialogControl(int32_t entry);
int32_t GetControlCheck(int32_t entry, int32_t* out);
int32_t SetControlCheck(int32_t entry, int32_t on);
int32_t SetTrackbarRange(int32_t entry, int32_t min, int32_t max, int32_t tick);
int32_t GetTrackbarPos(int32_t entry, int32_t* out);
int32_t SetTrackbarPos(int32_t entry, int32_t pos);
int32_t FillListControl(int32_t entry, int32_t count, const char* const* texts, const int32_t* data);
int32_t SetListItem(int32_t entry, int32_t index, const char* text, int32_t data);
// The list's error value (-1) as item data when nothing is selected.
int32_t GetListSelection(int32_t entry, int32_t* index, std::string* text, int32_t* data);
int32_t SetListSelection(int32_t entry, int32_t index);
// The control of an entry (null when unbound or its dialog has ended).
ui::Control* EntryControl(int32_t entry);

// Parent null: the 800 x 600 screen.
int32_t CentreWindowOn(ui::Dialog* window, const platform::WinRect* parent);
int32_t SetWindowTitle(ui::Dialog* window, const char* text);

// ---- the modal host -----------------------------------------------------------------
// Runs the dialog until it ends: one 16 ms tick at a time, no logic frame.
// A driver (tests, benchmarks) replaces the input of each tick; returning
// false ends the run as by the dialog's x.
using ModalDriver = bool (*)(ui::Dialog& d, int32_t tick);
void SetModalDriver(ModalDriver driver);
int32_t RunModalDialog(ui::Dialog& d);
// The dialogs open now, innermost last (the entry helpers resolve handles
// through them).
ui::Dialog* OpenDialogBySerial(uint32_t serial);
// Called after each presented tick (benchmarks measure the first).
extern void (*ModalPresentedHook)(const ui::Dialog& d);

// ---- the text checks and the edit rebuild ----------------------------------------------
int32_t CheckCommentText(const char* text);
int32_t CheckNameText(const char* text);
// The EN_UPDATE rebuild: from the selection start s, the n bytes the
// update added are tried one character at a time with `check`; the result
// text and its caret.
struct RebuiltText {
  std::string text;
  int32_t caret;
};
RebuiltText RebuildEditText(const std::string& text, int32_t s, int32_t n, int32_t (*check)(const char*));

// ---- the settings sheet ----------------------------------------------------------------
struct SheetRecord {
  int32_t w[16];
};
extern SheetRecord SheetLive[4], SheetOpening[4], SheetKeep[4];
extern int32_t RememberedSheetPage;
extern int32_t SheetFullScreenAtOpening;
extern int32_t OtherPageWords[3];  // backlog mode, restore background, restore characters
int32_t RunSettingsSheet(int32_t mask, int32_t start);
int32_t OpenSettingsSheet(int32_t mask, int32_t start);
void ReadSheetRecord(int32_t page, SheetRecord* r);
void ApplySheetRecord(int32_t page, const SheetRecord& r);
void KeepSettingsRecords();    // DlgCtrl 0x401
void ApplyKeptSettings();      // DlgCtrl 0x402

// ---- the save/load dialog -------------------------------------------------------------
constexpr int kSlotLines = 51;
extern char SlotCommentTable[kSlotLines][256];
int32_t SlotLineToSlot(int32_t line);
int32_t BuildSlotLabel(char* label, int32_t line);
int32_t ReadSlotDetails(char* label, uint8_t* thumbnail, char* text, char* comment, int32_t line);
int32_t WriteSaveSlot(int32_t line);
int32_t DeleteSaveSlot(int32_t line);
int32_t SetSlotComment(int32_t line, const char* text);
int32_t RunSaveLoadDialog(int32_t allowed, int32_t mode);

// ---- the name dialog --------------------------------------------------------------------
void DefaultName(int32_t kind, char* text);
void StoreName(int32_t kind, const char* text);
int32_t RunNameDialog(int32_t a, int32_t b);

// DlgCtrl (323).
void RegisterDialogHandlers();
// Back to the start values (tests).
void ResetDialogs();

}  // namespace kv
