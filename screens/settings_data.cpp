// CfgCtrl: the settings page data the settings screens list and restore,
// a font summary for a script's own settings screen, and the live
// settings a script changes at once.
#include <cstring>

#include "app/app.h"
#include "app/input.h"
#include "files/files.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

// Serves the script keyword CfgCtrl: the first operand selects an operation and the rest are read
// in order through one operand reader. Scripts store numbers and texts per settings page in
// SettingsPageData and read them back one item at a time into a register. The settings sheet takes
// its defaults and voice names from the same table, so a script has to fill it before the sheet's
// pages are set up. The other operations pack the font groups into one word or change a running
// setting at once.
SettingsPageRecord SettingsPageData[kSettingsPages] = {};

namespace {

enum : int32_t {
  kSubA = 1,
  kSubS = 2,
  kSubB = 3,
  kSubReadA = 0x11,
  kSubReadS = 0x12,
  kSubReadB = 0x13,
  kSubFonts = 0xfe00,
  kSubLive = 0xff00,
};

constexpr int32_t kUseCursorRegister = 4;
constexpr int32_t kFirstSpeedRegister = 15;
constexpr int32_t kSpeedRegisters = 8;

bool PageOk(int32_t page) { return page >= 0 && page < kSettingsPages; }
bool RegisterOk(int32_t reg) { return reg >= 0 && reg < kRegisterCount; }

// The frame catch-up class of a settings screen as a frame count.
int32_t CatchUpFramesOfClass(int32_t cls) {
  // Classes 0, -1 and 255 all mean a single frame; 2 and any unlisted number give 8.
  switch (cls) {
    case 0: case -1: case 255: return 1;
    case 1: return 4;
    case 3: return 16;
    default: return 8;
  }
}

// One byte of the font summary: the group that serves group g's first
// style with a face, or 0xff when none has one.
uint32_t FontSummaryByte(int g) {
  for (int s = 0; s < kFontStyles; ++s) {
    if (FontIndex[g][s] < 0) continue;
    const int32_t pos = FontFallbackUsed[g][s];
    // A negative position means the group needs no substitute, so it names itself. Otherwise the
    // position indexes the group's Fallback list, and 16 or more yields 0xff before that read.
    if (pos < 0) return static_cast<uint32_t>(g);
    if (pos >= 16) return 0xff;
    return static_cast<uint32_t>(FontGroup[g].Fallback[pos]) & 0xff;
  }
  return 0xff;
}

void LiveSetting(OperandReader& r) {
  const int32_t what = r.Int(-1);
  switch (what) {
    case 0: {
      const int32_t mode = r.Int(0);
      // The switch runs only when the mode differs, so repeating the current mode leaves the
      // window alone.
      if (mode == 0 && FullScreenMode) SwitchToWindowed();
      else if (mode == 1 && !FullScreenMode) SwitchToFullScreen();
      FullScreenMode = mode;
      break;
    }
    case 1: CatchUpCap = CatchUpFramesOfClass(r.Int(0)); break;
    case 2: {
      RegSetInt(kUseCursorRegister, r.Int(0));
      char name[kCursorNameSize];
      std::memcpy(name, CursorState.file_name, sizeof name);
      name[sizeof name - 1] = '\0';
      LoadCursorFile(name);
      break;
    }
    case 16: DefaultFontEntry = r.Int(0); break;
    // The sense is inverted: operand 0 stores 1, any other operand stores 0.
    case 17: DefaultSmoothOff = r.Int(0) == 0 ? 1 : 0; break;
    case 18: {
      int32_t regs[kSpeedRegisters];
      for (int i = 0; i < kSpeedRegisters; ++i) {
        // The operands fill registers 15 to 22 in order. MessageSettingsIO gets the register
        // numbers, not the values, so it has to run after all eight are set.
        RegSetInt(kFirstSpeedRegister + i, r.Int(0));
        regs[i] = kFirstSpeedRegister + i;
      }
      MessageSettingsIO(1, regs);
      break;
    }
    case 32: case 33: case 34: {
      const int32_t step = r.Int(0);
      const int32_t m = MasterPercentOfStep(step);
      // 32, 33 and 34 map to registers 1, 2 and 3. The register keeps the step itself, while the
      // volume call gets the percentage derived from it.
      RegSetInt(what - 31, step);
      if (what == 32) SetBgmMasterVolume(m, m);
      else if (what == 33) SetSeMasterVolume(m, m);
      else SetVoiceMasterVolume(m, m);
      break;
    }
    case 64: SetSkipDrawInterval(r.Int(0)); break;
    default: break;
  }
}

void CfgCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t sub = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  switch (sub) {
    case kSubA:
    case kSubB: {
      const int32_t page = r.Int(-1);
      int32_t values[kSettingsItems];
      // The values are collected in a local array first, so a bad page number leaves the table
      // untouched.
      for (int32_t& v : values) v = r.Int(0);
      if (!PageOk(page)) return;
      std::memcpy(sub == kSubA ? SettingsPageData[page].a : SettingsPageData[page].b, values, sizeof values);
      break;
    }
    case kSubS: {
      const int32_t page = r.Int(-1);
      char texts[kSettingsItems][kSettingsTextSize];
      for (auto& t : texts) {
        char raw[1024];
        r.Str(raw);
        const size_t n = Cp932CutLength(raw, kSettingsTextSize);
        std::memcpy(t, raw, n);
        t[n] = '\0';
      }
      if (!PageOk(page)) return;
      std::memcpy(SettingsPageData[page].s, texts, sizeof texts);
      break;
    }
    case kSubReadA:
    case kSubReadS:
    case kSubReadB: {
      const int32_t reg = r.Int(-1);
      // A bad register, page or index ends the call with the target register unchanged.
      if (!RegisterOk(reg)) return;
      const int32_t page = r.Int(-1);
      if (!PageOk(page)) return;
      const int32_t index = r.Int(-1);
      if (index < 0 || index >= kSettingsItems) return;
      const SettingsPageRecord& p = SettingsPageData[page];
      if (sub == kSubReadA) RegSetInt(reg, p.a[index]);
      else if (sub == kSubReadB) RegSetInt(reg, p.b[index]);
      else RegSetString(reg, p.s[index]);
      break;
    }
    case kSubFonts: {
      const int32_t reg = r.Int(-1);
      if (!RegisterOk(reg)) return;
      if (r.Int(0) != 16) return;
      // One byte per group, lowest first, then the page font on top. If groups 0 to 2 serve
      // themselves and PageFontEntry is 0, the word is 0x00020100.
      const uint32_t word = FontSummaryByte(0) | FontSummaryByte(1) << 8 | FontSummaryByte(2) << 16 |
                            (static_cast<uint32_t>(PageFontEntry) & 0xff) << 24;
      RegSetInt(reg, static_cast<int32_t>(word));
      break;
    }
    case kSubLive: LiveSetting(r); break;
    default: break;
  }
}

}  // namespace

void RegisterSettingsHandlers() { SetKeywordHandlerByName("CfgCtrl", CfgCtrlHandler); }

void ResetSettingsPageData() { std::memset(SettingsPageData, 0, sizeof SettingsPageData); }

}  // namespace kv
