// Pieces shared by the screens/ sources only.
#pragma once

namespace kv {

// CfgCtrl into the keyword table.
void RegisterSettingsHandlers();
// The settings page data back to zero (tests, through ResetScreenServices).
void ResetSettingsPageData();

}  // namespace kv
