// System screens and commands: the extended-command queue and its popup
// dialogs, the GUI control sets, the application information table, the
// settings page data and live settings, and launching other programs.
// Built so far: the queue and its popup dialogs, the script menus, the
// GUI control sets, the application information table, the settings
// data, the launch operations, and the commands GameEnd, MsgBox,
// GetAppInfo, SetAppInfo, ExCmdCtrl, CfgCtrl, ShellExec, WinMenu, the
// menu keywords and MenuCtrl. The settings sheet is not built yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/launch.h"

namespace kv {

struct ActionMaskWords {
  uint32_t pressed, released, down, repeat1, repeat2;
};

// ---- extended-command queue ------------------------------------------------
constexpr int kExCmdQueueSize = 16;
extern uint32_t ExCmdQueue[kExCmdQueueSize];
extern int32_t ExCmdQueueCount;

constexpr int kDialogGroups = 16;
constexpr int kDialogItems = 16;
constexpr int kDialogWords = 32;
extern int32_t DialogSlot[kDialogGroups][kDialogItems][kDialogWords];

// The system voice played at shut-down (0 none).
extern int32_t ExitVoiceId;

// Serves the queue once per logic frame; bit 0 of the result set means a
// system popup dialog took the frame. Events: 0 close and 1 open the
// event's dialog group (its open bit, bit 30 of word 0 of item 0); 240
// closes every open dialog from group 15 down to the event's group, 241
// also sets ExitVoiceId and the quit request, 242 the save request, 255
// only the quit request; other codes are only removed.
int ProcessExCmds();
// The queue and dialog-table operations (group -1: every group): 0 zero
// table and queue; 1 copy 32 words into item b of group a; 2 read word
// *word of item b of group a (also into *word); 16 remove the group's
// events; 17 count them; 18 read the group's event number b (-1: its
// first); 19 insert, 20 replace, 21 remove at the group's event number b
// (see QueuePosition), answering the number of the group's events before
// that place. Other operations answer 0.
int ExCmdQueueOp(int32_t op, int32_t a, int32_t b, int32_t* word);

// ---- script menus ------------------------------------------------------------
// Menu ... SetMenuRect (first menu) and SMenuInit ... SMenuStsSet (second).
constexpr int kMenuItems = 32;
constexpr int kMenuTiedMax = 16;
struct ScriptMenuRecord {
  int32_t item_ids[kMenuItems];
  int32_t item_live[kMenuItems];
  int32_t tied_objects[32];  // 16 used
  int32_t tied_count;
  uint32_t item_status[kMenuItems];
  int32_t rect[4];  // left, top, right, bottom (exclusive)
};
// The first menu (kept by the engine snapshot) and the second.
extern ScriptMenuRecord FirstScriptMenu;
extern ScriptMenuRecord SecondScriptMenu;

// ---- GUI control sets -----------------------------------------------------------
constexpr int kControlSets = 64;
constexpr int kControlItems = 64;
constexpr int kControlSetWords = 285;
constexpr int kControlItemWords = 499;
struct ControlItem {
  int32_t w[kControlItemWords];
};
struct ControlSet {
  int32_t w[kControlSetWords];
  ControlItem items[kControlItems];
};
extern ControlSet ControlSets[kControlSets];

// The pointer glide and the scripted input that MenuCtrl sets up.
struct PointerGlideRecord {
  int32_t on, override_input;
  uint32_t mode;  // low 16 bits the mode, high 16 the done bits
  int32_t start_x, start_y, target_x, target_y, step, length;
  int32_t x, y;  // the glide position
};
extern PointerGlideRecord PointerGlide;
struct ScriptedInputChannel {
  int32_t counter, phase, phase_count;
  int32_t durations[6];  // phases 0-3, then the even and the odd phases from 4 on
  uint32_t value;
};
extern ScriptedInputChannel ScriptedInput[16];
extern uint32_t ScriptedInputMode;  // bits 0-15 in use, 16-31 finished
// The sets' copy of the input words: pressed, released, down, repeat 1, 2.
extern ActionMaskWords ControlInputSnapshot;

// One action on an item; 1 when the action is known. *used grows by the
// parameter words taken.
int32_t MenuCtrlKeyAction(int32_t set, int32_t item, int32_t action, const int32_t* params, int32_t* used);
// The GUI control sets, once per logic frame after the scripts.
void MenuCtrlUpdate();

// ---- application information -------------------------------------------------
constexpr int kAppInfoTextSize = 256;
// Text entry of an id ("" for unknown ids or number entries).
const char* GetAppInfoText(int32_t id);
int32_t GetAppInfoNumber(int32_t id);
// Texts are cut at 255 bytes without splitting a double-byte character.
// Setting id 0 also retitles the main window. False for an unknown id or
// the wrong kind.
bool SetAppInfoText(int32_t id, const char* text_cp932);
bool SetAppInfoNumber(int32_t id, int32_t value);
// The defaults that start-up writes.
void SetAppInfoDefaults();
// The title as cp932 (id 0).
const char* AppTitle();
// 1 for a text entry, 0 for a number entry, -1 for an id not in the table.
int AppInfoKind(int32_t id);

// ---- settings page data ---------------------------------------------------------
// What the settings screens list and restore, supplied by the script
// (CfgCtrl 1-3); not saved.
constexpr int kSettingsPages = 4;
constexpr int kSettingsItems = 16;
constexpr int kSettingsTextSize = 256;
struct SettingsPageRecord {
  int32_t a[kSettingsItems];
  char s[kSettingsItems][kSettingsTextSize];  // cp932, at most 255 bytes
  int32_t b[kSettingsItems];
};
extern SettingsPageRecord SettingsPageData[kSettingsPages];

// ---- launching programs, documents and web pages ---------------------------------
// Names are cp932 with '\' between folders, relative to the program folder.
// Programs run from their file with an argument list: no shell, no PATH
// search, no ".exe" added. Web addresses (http, https, mailto) and
// documents go to the desktop's opener; other schemes, a target starting
// with '-' and control characters are refused with a line on stderr.
struct LaunchTargetParts {
  std::string folder;  // the target's folder, else the program folder (no trailing separator)
  std::string file;    // the file name
};
// The quoted first part of the target (else all of it), split at its last
// '\' (double-byte characters kept whole).
LaunchTargetParts SplitLaunchTarget(const std::string& target);
// A whole command line: the quoted first part (without the quotes) or the
// text up to the first blank is the program; the blanks after it are
// skipped and the rest are the arguments.
void SplitCommandLine(const std::string& line, std::string* program, std::string* args);
// The argument splitter: blanks (space, tab) separate, double quotes group
// (and are dropped), \" is a quote character; nothing else is special.
std::vector<std::string> SplitLaunchArgs(const std::string& args);

// The launch operations. show is the window show state (0-10), which has
// no effect here. The waiting forms pump one window message per 16 ms
// turn and return the exit status (0 when nothing ran).
int32_t ShellOpen(const char* target, const char* args, int32_t show);
int32_t ShellOpenAndWait(const char* target, const char* args, int32_t show);
int32_t RunProcess(const char* program, const char* args, int32_t show);
int32_t RunProcessAndWait(const char* program, const char* args, int32_t show);
// A whole command line (SplitCommandLine) through ShellOpen: a document
// or an address opens as in mode 32, a program starts with the rest as
// its arguments.
void LaunchCommandLine(const char* command_line, int32_t show);

// Children started without a wait, reaped by pid once per main-loop turn
// and at shut-down.
void ReapLaunchedPrograms();
int LaunchedProgramsPending();

// What the launch operations start processes through (tests put fakes in;
// null restores the platform's).
struct Launcher {
  int64_t (*spawn)(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& folder, std::string* error);
  platform::ChildStatus (*poll)(int64_t pid);
  int64_t (*open_desktop)(const std::string& target, std::string* error);
};
void SetLauncher(const Launcher* launcher);
// The show state ShellExec computed for its last launch (0-10; it has no
// effect here).
extern int32_t LastLaunchShowState;

// ---- keyword handlers ----------------------------------------------------------
// GameEnd, MsgBox, GetAppInfo, SetAppInfo, ExCmdCtrl, CfgCtrl, ShellExec,
// WinMenu, the script menu keywords and MenuCtrl.
void RegisterSystemCommandHandlers();

// Back to the start values (tests).
void ResetScreenServices();

}  // namespace kv
