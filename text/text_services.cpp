#include "text/text.h"
#include "text/text_internal.h"

#include <cstring>

namespace kv {

namespace {
constexpr MessageKeyMaskSet kKeyMaskStart = {0x400000, 0x8000, 0, 0, 0xA03F, 0x2000, 0xA03F,
                                             0xCF, 0x110000, 0x110000, 0x120000, 0x140000,
                                             0xA010, 0xA010};
}

ImeModeSet ImeModes = {};
int32_t ImeWideText = 0;
int32_t ImeKeyHold = 0;
int32_t DefaultSmoothOff = 0;
MessageKeyMaskSet MessageKeyMasks = kKeyMaskStart;
int32_t MessageWindowHidden = 0;
uint32_t CursorHideWord = 0;

namespace {
constexpr NameCaptionLayout kCaptionLayoutStart = {0, 0, 0, 11, 28, 40};
}

MessageHideStateRecord MessageHideState;
int32_t PageKind = 0;
uint32_t CaptionFlags = 0;
NameCaptionLayout NameCaptionLayouts[2] = {kCaptionLayoutStart, kCaptionLayoutStart};
TextExtent SavedTextExtents[kSavedPageRecords];
VoiceRecord LastVoiceRecord;
int32_t VoiceOnPage = 0;
VoiceRecord SavedVoiceRecords[kSavedPageRecords];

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

// The read/unread selector of the message settings: unread until they land.
int MessageShowsReadPage() { return 0; }

void ResetTextSettingsServices();

// No message windows yet: the escapes' window hooks are neutral.
void SelectThreadMessageWindow() {}
void TextShownKeyReset() {}
bool CurrentWindowCharWaitOff() { return false; }
bool CurrentWindowInstant() { return false; }
bool ShowAllKeyHeld() { return false; }

void ResetTextServices() {
  ResetTextSettingsServices();
  ImeModes = {};
  ImeWideText = 0;
  ImeKeyHold = 0;
  DefaultSmoothOff = 0;
  MessageKeyMasks = kKeyMaskStart;
  MessageWindowHidden = 0;
  CursorHideWord = 0;
  MessageHideState = {};
  PageKind = 0;
  CaptionFlags = 0;
  NameCaptionLayouts[0] = NameCaptionLayouts[1] = kCaptionLayoutStart;
  std::memset(SavedTextExtents, 0, sizeof SavedTextExtents);
  LastVoiceRecord = {};
  VoiceOnPage = 0;
  std::memset(SavedVoiceRecords, 0, sizeof SavedVoiceRecords);
  g_ime_window = nullptr;
  ResetFonts();
  ResetPictureGlyphs();
  ResetMessageText();
}

}  // namespace kv
