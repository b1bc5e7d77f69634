#include "text/text.h"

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
int32_t PageSmoothOff = 0;
int32_t DefaultFontChoice = 0;
MessageKeyMaskSet MessageKeyMasks = kKeyMaskStart;
int32_t MessageWindowHidden = 0;
uint32_t CursorHideWord = 0;
int32_t CurrentColourSet = 0;

void SetCurrentColourSet(int32_t n) { CurrentColourSet = n; }

namespace {
constexpr NameCaptionLayout kCaptionLayoutStart = {0, 0, 0, 11, 28, 40};
}

MessageWindowRecord MessageWindows[kMessageWindowCount];
int32_t CurrentMessageWindow = 0;
int32_t SmoothOff = 0;
MessageHideStateRecord MessageHideState;
int32_t PageKind = 0;
uint32_t CaptionFlags = 0;
NameCaptionLayout NameCaptionLayouts[2] = {kCaptionLayoutStart, kCaptionLayoutStart};
int32_t CaptionOffsetX = 0, CaptionOffsetY = 0;
TextExtentRecord TextExtentPage, TextExtentLog;
TextExtentRecord SavedTextExtents[kSavedPageRecords];
VoiceRecord LastVoiceRecord;
int32_t VoiceOnPage = 0;
VoiceRecord SavedVoiceRecords[kSavedPageRecords];
MessageSettingsRecord MessageSettings;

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

// Formatted text output is not built yet: nothing is drawn.
void PrintFormattedToSurface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t, const char*, const CodeCell*) {}

void SetUpFonts() {}
void DeleteAllFonts() {}
void FreeGlyphPicture() {}

void ResetTextServices() {
  ImeModes = {};
  ImeWideText = 0;
  ImeKeyHold = 0;
  DefaultSmoothOff = 0;
  PageSmoothOff = 0;
  DefaultFontChoice = 0;
  MessageKeyMasks = kKeyMaskStart;
  MessageWindowHidden = 0;
  CursorHideWord = 0;
  CurrentColourSet = 0;
  std::memset(MessageWindows, 0, sizeof MessageWindows);
  CurrentMessageWindow = 0;
  SmoothOff = 0;
  MessageHideState = {};
  PageKind = 0;
  CaptionFlags = 0;
  NameCaptionLayouts[0] = NameCaptionLayouts[1] = kCaptionLayoutStart;
  CaptionOffsetX = CaptionOffsetY = 0;
  TextExtentPage = TextExtentLog = {};
  std::memset(SavedTextExtents, 0, sizeof SavedTextExtents);
  LastVoiceRecord = {};
  VoiceOnPage = 0;
  std::memset(SavedVoiceRecords, 0, sizeof SavedVoiceRecords);
  MessageSettings = {};
  g_ime_window = nullptr;
}

}  // namespace kv
