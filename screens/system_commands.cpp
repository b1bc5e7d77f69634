// The system commands that reach the player directly: GameEnd and MsgBox
// (modal boxes), GetAppInfo / SetAppInfo on the application table,
// ShellExec (launching) and WinMenu (the window's system menu).
#include <cstring>

#include "app/app.h"

#include "app/frame.h"
#include "app/main_window.h"
#include "files/files.h"
#include "progress/run_state.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/script.h"

namespace kv {

namespace {

constexpr size_t kMsgBoxTextSize = 1024;

// "ゲームを終了します\nよろしいですか？\n" in cp932.
const char kQuitQuestion[] =
    "\x83\x51\x81\x5b\x83\x80\x82\xf0\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\n"
    "\x82\xe6\x82\xeb\x82\xb5\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81\x48\n";

void GameEndHandler(OperandCursor c) {
  int32_t ask = 0;
  GetIntOperand(c, &ask);
  if (RegGetInt(kQuitRequestRegister) != 0) {
    HandlerStatus |= kStatusRunAgainNextFrame;
    return;
  }
  if (ask != 0 && ShowMessageBox(MainWindowHandle(), kQuitQuestion, AppTitle(), 0x31) == kIdCancel) {
    RebaseFrameTime();
    return;
  }
  RegSetInt(kQuitRequestRegister, 1);
  HandlerStatus |= kStatusRunAgainNextFrame;
}

// The register text with "\n" (or "\N") turned into a line break, "\\"
// into one backslash and a backslash before anything else dropped;
// double-byte characters are copied whole.
void UnescapeBoxText(const char* in, char* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; in[i] != '\0' && o + 1 < size;) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    if (IsCp932LeadByte(b) && in[i + 1] != '\0') {
      if (o + 2 >= size) break;
      out[o++] = in[i++];
      out[o++] = in[i++];
    } else if (b == '\\' && in[i + 1] != '\0') {
      const char next = in[i + 1];
      if (next == 'n' || next == 'N') {
        out[o++] = '\n';
        i += 2;
      } else {
        ++i;  // the character after the backslash is kept as it is
        if (IsCp932LeadByte(static_cast<unsigned char>(in[i])) && in[i + 1] != '\0') {
          if (o + 2 >= size) break;
          out[o++] = in[i++];
        }
        out[o++] = in[i++];
      }
    } else {
      out[o++] = in[i++];
    }
  }
  out[o] = '\0';
}

void MsgBoxHandler(OperandCursor c) {
  int32_t flags = 0, text_reg = -1, result_reg = -1;
  c = GetIntOperand(c, &flags);
  c = GetIntOperand(c, &text_reg);
  GetIntOperand(c, &result_reg);
  if (text_reg < 0 || text_reg >= kRegisterCount || result_reg < 0 || result_reg >= kRegisterCount) return;
  uint32_t type = 0;
  const uint32_t icon = static_cast<uint32_t>(flags) & 0xff;
  if (icon == 1 || icon == 2) type |= 0x40;
  if (icon == 3) type |= 0x30;
  switch ((static_cast<uint32_t>(flags) >> 8) & 0xff) {
    case 2: type |= kMbOkCancel; break;
    case 3: type |= kMbYesNo; break;
    case 4: type |= kMbYesNoCancel; break;
    default: break;
  }
  const uint32_t def = (static_cast<uint32_t>(flags) >> 16) & 0xff;
  if (def == 1) type |= 0x100;
  if (def == 2) type |= 0x200;
  char raw[kMsgBoxTextSize];
  RegGetString(text_reg, raw, sizeof(raw));
  char text[kMsgBoxTextSize];
  UnescapeBoxText(raw, text, sizeof(text));
  int32_t result = 0;
  switch (ShowMessageBox(MainWindowHandle(), text, AppTitle(), type)) {
    case kIdOk: result = 0x1000000; break;
    case kIdCancel: result = 0x2000000; break;
    case kIdYes: result = 0x3000000; break;
    case kIdNo: result = 0x4000000; break;
    default: break;
  }
  RegSetInt(result_reg, result);
  RebaseFrameTime();
}

void GetAppInfoHandler(OperandCursor c) {
  int32_t reg = -1, cells = 0, id = 0;
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  GetIntOperand(c, &id);
  if (IsRedisplayThreadRunning()) return;
  const int kind = AppInfoKind(id);
  if (kind < 0 || reg < 0 || cells <= 0 || reg >= kRegisterCount) return;
  if (kind == 0) {
    RegSetInt(reg, GetAppInfoNumber(id));
    return;
  }
  // Keep the copy inside the register file whatever the operands say.
  const int32_t usable = cells < kRegisterCount - reg ? cells : kRegisterCount - reg;
  const size_t capacity = static_cast<size_t>(usable) * 4;
  const char* text = GetAppInfoText(id);
  char buf[kAppInfoTextSize + 4] = {};
  size_t n = std::strlen(text);
  if (n + 1 > capacity) {
    n = capacity - 1;
    const bool cut_lead = n > 0 && IsCp932LeadByte(static_cast<unsigned char>(text[n - 1])) &&
                          !(n > 1 && IsCp932LeadByte(static_cast<unsigned char>(text[n - 2])));
    if (cut_lead) --n;
  }
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  // Whole registers: the bytes after the zero in the last one are zero too.
  int32_t* regs = RegisterFileData();
  const size_t bytes = n + 1;
  for (size_t i = 0; i < bytes; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < bytes; ++k)
      w |= static_cast<uint32_t>(static_cast<unsigned char>(buf[i + k])) << (8 * k);
    regs[reg + static_cast<int32_t>(i / 4)] = static_cast<int32_t>(w);
  }
}

void SetAppInfoHandler(OperandCursor c) {
  int32_t id = 0, reg = -1;
  c = GetIntOperand(c, &id);
  GetIntOperand(c, &reg);
  if (IsRedisplayThreadRunning()) return;
  const int kind = AppInfoKind(id);
  if (kind >= 0 && reg >= 0 && reg < kRegisterCount) {
    if (kind == 1) {
      char text[kAppInfoTextSize];
      RegGetString(reg, text, sizeof(text));
      SetAppInfoText(id, text);
    } else {
      SetAppInfoNumber(id, RegGetInt(reg));
    }
  }
  if (id == 0) {  // retitles the window, also when nothing was copied
    char title[kAppInfoTextSize];
    std::strcpy(title, GetAppInfoText(0));
    SetAppInfoText(0, title);
  }
}

// ExCmdCtrl (result register, op, ...): the queue operations for scripts.
void ExCmdCtrlHandler(OperandCursor c) {
  int32_t result_reg = -1, op = -1, group = 0, index = 0;
  int32_t data[32] = {};
  c = GetIntOperand(c, &result_reg);
  c = GetIntOperand(c, &op);
  int32_t result = 0;
  switch (op) {
    case 0: result = ExCmdQueueOp(0, 0, 0, nullptr); break;
    case 1:
    case 2:
    case 18:
    case 19:
    case 20:
    case 21:
      c = GetIntOperand(c, &group);
      c = GetIntOperand(c, &index);
      if (op == 1) {
        for (int32_t& w : data) c = GetIntOperand(c, &w);
      } else if (op != 18 && op != 21) {
        GetIntOperand(c, &data[0]);
      }
      result = ExCmdQueueOp(op, group, index, data);
      break;
    case 16:
    case 17:
      GetIntOperand(c, &group);
      result = ExCmdQueueOp(op, group, 0, nullptr);
      break;
    default: break;
  }
  if (result_reg >= 0 && result_reg < kRegisterCount) RegSetInt(result_reg, result);
}

// ShellExec (mode, target, args, show): the launch operations, with the
// scripts stopped meanwhile and the frame pacing re-based afterwards so
// the time spent is not caught up. The script learns nothing of the
// result.
void ShellExecHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t mode = r.Int(0);
  char target[kPathBytes];
  char args[kPathBytes];
  r.Str(target);
  r.Str(args);
  int32_t show = r.Int(1);
  target[Cp932CutLength(target, sizeof target)] = '\0';
  args[Cp932CutLength(args, sizeof args)] = '\0';
  RunFlag = 0;
  if (FullScreenMode) {
    platform::ShowMainWindow(false);
    SwitchToWindowed();
    RegSetInt(31, 1);  // the scripts learn that the window mode changed
  }
  if (show < 0 || show > 10) show = 1;
  LastLaunchShowState = show;
  switch (mode) {
    case 16: LaunchCommandLine(target, show); break;
    case 32: ShellOpen(target, args, show); break;
    case 33: ShellOpenAndWait(target, args, show); break;
    case 48: RunProcess(target, args, show); break;
    case 49: RunProcessAndWait(target, args, show); break;
    default: ShellOpen(target, args, show); break;
  }
  RunFlag = 1;
  RebaseFramePacer();
}

// The window's system menu: a fixed list without submenus (0: a
// separator).
constexpr int32_t kSystemMenu[] = {0xF120, 0xF010, 0xF000, 0xF020, 0xF030, 0, 0xF060};

// WinMenu (menu, index1, index2, index3, action, four unused): action 0
// posts the command of a system-menu item.
void WinMenuHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t menu = r.Int(0);
  const int32_t index1 = r.Int(-1);
  const int32_t index2 = r.Int(-1);
  r.Int(-1);  // index3: a level below index2's submenu
  const int32_t action = r.Int(-1);
  for (int i = 0; i < 4; ++i) r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  if (menu >= 0 || action != 0) return;
  // A deeper index opens a submenu, and the system menu has none.
  if (index1 < 0 || index2 >= 0) return;
  if (index1 >= static_cast<int32_t>(sizeof kSystemMenu / sizeof kSystemMenu[0])) return;
  const int32_t id = kSystemMenu[index1];
  if (id == 0) return;
  platform::PostWindowMessage(platform::WindowMessage{platform::WindowMsg::Command, id & 0xFFFF});
}

}  // namespace

void RegisterSystemCommandHandlers() {
  RegisterSettingsHandlers();
  SetKeywordHandlerByName("ShellExec", ShellExecHandler);
  SetKeywordHandlerByName("WinMenu", WinMenuHandler);
  SetKeywordHandlerByName("ExCmdCtrl", ExCmdCtrlHandler);
  SetKeywordHandlerByName("GameEnd", GameEndHandler);
  SetKeywordHandlerByName("MsgBox", MsgBoxHandler);
  SetKeywordHandlerByName("GetAppInfo", GetAppInfoHandler);
  SetKeywordHandlerByName("SetAppInfo", SetAppInfoHandler);
  RegisterScriptMenuHandlers();
  RegisterControlSetHandlers();
}

}  // namespace kv
