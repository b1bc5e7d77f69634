// DlgCtrl (323): the modal dialogs and the keep copy of the settings.
#include <cstring>

#include "screens/dialogs.h"
#include "screens/screens.h"
#include "script/script.h"

namespace kv {

namespace {

// Operands are consumed in order, so the sub-commands that do nothing still read theirs. A
// register outside the valid range discards the result; a valid one is written by each
// sub-command, with 0 unless a dialog was run.
void DlgCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  const int32_t sub = r.Int(-1);
  int32_t result = 0;
  switch (sub) {
    case 0x101:
    case 0x102:
    case 0x103:
      r.Int(0);
      r.Int(0);
      for (int k = 0; k < 32; ++k) r.Int(0);
      break;
    case 0x201:
    case 0x202:
      r.Int(0);
      r.Int(0);
      r.Int(0);
      break;
    case 0x300:
      if (r.Int(0) == 0) RememberedSheetPage = 0;
      break;
    case 0x3ff: r.Int(0); break;
    case 0x301: {
      const int32_t kind = r.Int(0);
      const int32_t a = r.Int(255);
      const int32_t b = r.Int(0);
      // For the settings sheet a is the page mask, 255 when left out, and b the starting page.
      if (kind == 0) result = RunSettingsSheet(a, b);
      else if (kind == 1) result = RunSaveLoadDialog(a, b);
      else if (kind == 2) result = RunNameDialog(a, b);
      break;
    }
    case 0x401: KeepSettingsRecords(); break;
    case 0x402: ApplyKeptSettings(); break;
    default: break;
  }
  if (reg >= 0 && reg < kRegisterCount) RegSetInt(reg, result);
}

}  // namespace

void RegisterDialogHandlers() { SetKeywordHandlerByName("DlgCtrl", DlgCtrlHandler); }

// InitControlTable unbinds the entries. Two of the OtherPageWords start at 1, so clearing the
// array with the others would be wrong. Dropping the driver returns later dialogs to real input.
void ResetDialogs() {
  InitControlTable();
  RememberedSheetPage = 0;
  SheetFullScreenAtOpening = 0;
  OtherPageWords[0] = 0;
  OtherPageWords[1] = 1;
  OtherPageWords[2] = 1;
  std::memset(SheetLive, 0, sizeof SheetLive);
  std::memset(SheetOpening, 0, sizeof SheetOpening);
  std::memset(SheetKeep, 0, sizeof SheetKeep);
  std::memset(SlotCommentTable, 0, sizeof SlotCommentTable);
  SetModalDriver(nullptr);
}

}  // namespace kv
