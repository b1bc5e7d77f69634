#include "text/text.h"
#include "progress/progress.h"
#include "text/text_internal.h"

#include <cstring>

namespace kv {

namespace {
constexpr MessageKeyMaskSet kKeyMaskStart = {0xA010,   0xA010, 0x400000, 0x110000, 0x8000,
                                             0x110000, 0,      0x120000, 0,        0x140000,
                                             0xA03F,   0x2000, 0xA03F,   0xCF};
}

ImeModeSet ImeModes = {};
int32_t ImeWideText = 0;
int32_t ImeKeyHold = 0;
int32_t DefaultSmoothOff = 0;
MessageKeyMaskSet MessageKeyMasks = kKeyMaskStart;
MessageHideStateRecord MessageHideState = {};
int32_t ImeOpenWord = 0;

int IsImeOpen() { return ImeOpenWord != 0 ? 1 : 0; }

namespace {
void* g_ime_window = nullptr;
}

// There is no system IME context on this platform yet: attaching only
// remembers the window.
int AttachIme(void* window) {
  g_ime_window = window;
  return 1;
}

int DetachIme() {
  g_ime_window = nullptr;
  return 1;
}

void SyncImeState() {}

int FilterImeMessage(void*, uint32_t, int32_t, int32_t, int32_t*) { return 0; }

int MessageShowsReadPage() { return MessageSettingsSelector != 0 ? 1 : 0; }

void ResetTextServices() {
  ImeModes = {};
  ImeWideText = 0;
  ImeKeyHold = 0;
  DefaultSmoothOff = 0;
  MessageKeyMasks = kKeyMaskStart;
  MessageHideState = {};
  ImeOpenWord = 0;
  g_ime_window = nullptr;
  ResetFonts();
  ResetPictureGlyphs();
  ResetMessageText();
  ResetPageEscapes();
  ResetWindowRecords();
  ClearPendingTexts();
  ResetTextSound();
}

}  // namespace kv
