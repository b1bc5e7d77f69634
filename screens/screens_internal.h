// Pieces shared by the screens/ sources only.
#pragma once
#include <cstdint>

namespace kv {

// CfgCtrl into the keyword table.
void RegisterSettingsHandlers();
// The settings page data back to zero (tests, through ResetScreenServices).
void ResetSettingsPageData();

// ---- popup dialogs (popup_dialogs.cpp) ----------------------------------------
// Open (code 1) and close (code 0) of dialog group 0-15; an open dialog is
// not opened again, a closed one not closed.
void OpenDialog(int32_t group);
void CloseDialog(int32_t group);
// The per-frame pass of groups 1-15; 1 when an open dialog takes the frame.
int RunDialogFrames();
// System voice by the rule of a dialog's voice words (0 plays nothing).
void PlayDialogVoice(int32_t v);

// ---- menu sounds -----------------------------------------------------------------
// The three menu sounds, from the channels the script loaded them into.
enum class MenuSound { Cancel = 29, Ok = 30, Move = 31 };
void PlayMenuSound(MenuSound sound);
// Where the screens' sounds and voices go (tests record them; null: the
// sound subsystem).
struct ScreenSoundSink {
  void (*pcm)(int32_t channel);
  void (*voice)(int32_t channel, int32_t id, int32_t pick);
};
void SetScreenSoundSink(const ScreenSoundSink* sink);
void PlayScreenVoice(int32_t channel, int32_t id, int32_t pick);

// ---- script menus and control sets ---------------------------------------------
void RegisterScriptMenuHandlers();
void RegisterControlSetHandlers();
void ResetScriptMenus();
void ResetControlSets();

}  // namespace kv
