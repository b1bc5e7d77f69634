// The font tables and message settings the settings screens use, as plain
// data until the fonts and message windows own them.
#include "progress/progress.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

int32_t FontIndex[kFontGroups][kFontStyles];
int32_t FontFallbackUsed[kFontGroups][kFontStyles];
int32_t FontFallbackList[kFontGroups][kFontFallbacks];
int32_t PageFontEntry = 0;
MessageSettingsSet MessageSettings[2] = {};

namespace {

void ClearFontTables() {
  for (int g = 0; g < kFontGroups; ++g) {
    for (int s = 0; s < kFontStyles; ++s) FontIndex[g][s] = FontFallbackUsed[g][s] = -1;
    for (int f = 0; f < kFontFallbacks; ++f) FontFallbackList[g][f] = -1;
  }
}

struct StartTables {
  StartTables() { ClearFontTables(); }
} g_start_tables;

void SetStateBit(uint32_t bit, int32_t on) {
  if (on) EngineStateWord |= bit;
  else EngineStateWord &= ~bit;
}

}  // namespace

void MessageSettingsIO(int32_t op, const int32_t regs[8]) {
  if (op != 1 || !regs) return;
  for (int set = 0; set < 2; ++set) {
    const int32_t* r = regs + 4 * set;
    MessageSettingsSet& m = MessageSettings[set];
    if (r[0] >= 0) m.text_speed = RegGetInt(r[0]);
    if (r[1] >= 0) m.auto_wait = RegGetInt(r[1]);
    if (r[2] >= 0) m.voice_wait = RegGetInt(r[2]) != 0 ? 1 : 0;
    if (r[3] >= 0) SetStateBit(set == 0 ? kStateStopUnreadA : kStateStopAtChoice, RegGetInt(r[3]) != 0);
  }
}

void ResetTextSettingsServices() {
  ClearFontTables();
  PageFontEntry = 0;
  MessageSettings[0] = MessageSettings[1] = {};
}

}  // namespace kv
