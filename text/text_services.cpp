/*
 * Defines the shared settings for IME modes, message keys and message hiding, and restores their
 * start values. The start constants serve both the definitions and ResetTextServices, so the two
 * cannot drift apart. The reset then calls the other text resets in turn.
 */
#include "text/text.h"
#include "progress/progress.h"
#include "text/text_internal.h"

#include <cstring>

namespace kv {

namespace {
// Positional, in the struct's field order. The final 0xCF sets switch bits 0-3, 6 and 7.
constexpr MessageKeyMaskSet kKeyMaskStart = {0xA010,   0xA010, 0x400000, 0x110000, 0x8000,
                                             0x110000, 0,      0x120000, 0,        0x140000,
                                             0xA03F,   0x2000, 0xA03F,   0xCF};
}

// Until start-up sets them: every mode left to the player, limit 32.
constexpr ImeModeSet kImeModesStart = {-1, -1, -1, 0, 0, 32};
ImeModeSet ImeModes = kImeModesStart;
int32_t ImeWideText = 0;
int32_t ImeKeyHold = 0;
int32_t DefaultSmoothOff = 0;
MessageKeyMaskSet MessageKeyMasks = kKeyMaskStart;
MessageHideStateRecord MessageHideState = {};

int MessageShowsReadPage() { return MessageSettingsSelector != 0 ? 1 : 0; }

void ResetTextServices() {
  ImeModes = kImeModesStart;
  ImeWideText = 0;
  ImeKeyHold = 0;
  DefaultSmoothOff = 0;
  MessageKeyMasks = kKeyMaskStart;
  MessageHideState = {};
  ResetImeControl();
  ResetTextEntry();
  ResetFonts();
  ResetPictureGlyphs();
  ResetMessageText();
  ResetPageEscapes();
  ResetWindowRecords();
  ClearPendingTexts();
  ResetTextSound();
}

}  // namespace kv
