// The message settings the settings screens use, as plain data until the
// message windows own them.
#include "progress/progress.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

MessageSettingsSet MessageSettings[2] = {};

namespace {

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
  MessageSettings[0] = MessageSettings[1] = {};
}

}  // namespace kv
