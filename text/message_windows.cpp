// Message windows and text runs: TSet, the block brackets, MsgOut with
// its per-character wait, the key reset every text step performs, and the
// window records' byte images.
#include <bit>
#include <cstring>
#include <map>
#include <string>

#include "app/input.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "progress/run_state.h"
#include "script/modules.h"
#include "script/script.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Prints script text into message windows, unit by unit or all at once, and turns window and
// caption state into byte images and back. TSet fills a window record; opening a block ties one to
// the thread, and later text steps find it through SelectThreadWindow. MsgOut copies its text into
// g_pending, keeps the handle in the thread and asks through HandlerStatus to be called again
// until the run is drawn. The image loaders check the size, then write to the same global records
// the handlers use.
MessageSettingsRecord MessageSettings;

namespace {

// One pending run of a thread: the text (copied when the run starts) and
// how far it has been drawn.
struct PendingText {
  int32_t thread;
  std::string text;
  size_t offset;
};
std::map<uint32_t, PendingText> g_pending;
// 0 stands for no run in PendingTextRun, so NewPending steps over it when the counter wraps from
// 4294967295.
uint32_t g_next_handle = 1;

// Gives null for handle 0, an unknown handle or another thread's run. The pointer stays valid
// until its entry is erased, since std::map does not move its nodes.
PendingText* FindPending(int32_t thread, uint32_t handle) {
  auto it = g_pending.find(handle);
  if (handle == 0 || it == g_pending.end() || it->second.thread != thread) return nullptr;
  return &it->second;
}

uint32_t NewPending(int32_t thread, std::string text) {
  uint32_t h = g_next_handle++;
  if (g_next_handle == 0) g_next_handle = 1;
  g_pending[h] = {thread, std::move(text), 0};
  return h;
}

// The text stored from a register on, stopping at the end of the file.
std::string RegisterText(int32_t reg) {
  if (reg < 0 || reg >= kRegisterCount) return {};
  const char* bytes = reinterpret_cast<const char*>(RegisterFileData()) + int64_t{reg} * 4;
  // Without a zero byte the text ends with the register file; the last register can give at most 4
  // bytes.
  size_t limit = static_cast<size_t>(kRegisterCount - reg) * 4;
  return std::string(bytes, strnlen(bytes, limit));
}

// The run of a MsgOut operand: a string literal is the text; a number
// (literal, or held by a register or local cell) names the register the
// text is stored from. Other kinds give none.
bool PendingFromCell(const CodeCell& cell, std::string* out) {
  if (cell.kind == kOpString) {
    const char* t = ScriptPoolString(CurrentModule, cell.value);
    *out = t ? t : "";
    return true;
  }
  int32_t n = 0;
  if (!CellIntValue(cell, &n)) return false;
  *out = RegisterText(n);
  return true;
}


// The first call reads the operand and starts a run; repeated calls find it by the thread's handle
// and go on from its offset, so a register changed meanwhile does not alter the text. A call then
// draws the whole rest, waits a frame, or draws one unit.
void MsgOutHandler(OperandCursor c) {
  SelectThreadWindow();
  ObjectRecord* thread = CurrentThread;
  if (!thread) return;
  PendingText* p = FindPending(CurrentThreadId, thread->PendingTextRun);
  if (!p) {
    CodeCell cell{};
    if (c.read >= c.count) return;
    GetRawOperand(c, &cell);
    std::string text;
    if (!PendingFromCell(cell, &text)) return;
    thread->PendingTextRun = NewPending(CurrentThreadId, std::move(text));
    p = FindPending(CurrentThreadId, thread->PendingTextRun);
  }
  GuardedKeyReset();
  MessageWindow& w = *MessageTextState.Current;
  ObjectRecord* o = CurrentWindowObject();
  int32_t scratch = 0;
  int32_t& counter = o ? o->WaitCounter : scratch;
  auto finish = [&] {
    g_pending.erase(thread->PendingTextRun);
    thread->PendingTextRun = 0;
  };
  // Takes one wait off the counter and keeps what is left, so the pace holds on average. With
  // CharWait 30 and FramePeriod 16 the counter goes 16, 32, a unit is drawn and 2 remains; with
  // CharWait 5 one frame's 16 pays for three units.
  auto after_unit = [&] {
    counter = w.CharWait <= 0 ? 0 : static_cast<int32_t>(int64_t{counter} - w.CharWait);
    if (o) o->Dirty = 1;
  };
  const bool at_once = w.CharWait <= 0 || ShowAllKeyHeld() || w.Instant != 0 ||
                       (EngineStateWord & kStateSkipFast) || RedisplayGuard();
  if (at_once) {
    // The rest in pieces of at most 1023 bytes, cut between units.
    while (p->offset < p->text.size()) {
      char run[1024];
      size_t n = 0;
      const char* rest = p->text.c_str() + p->offset;
      for (;;) {
        TextUnit u = NextTextUnit(rest + n);
        // One byte of run is kept for the closing zero. At n 1022 a two-byte unit would make 1024,
        // so the piece ends there and the unit opens the next one.
        if (u.kind == TextUnit::End || n + static_cast<size_t>(u.bytes) > 1023) break;
        n += static_cast<size_t>(u.bytes);
      }
      // The scanner found its end although bytes remain, as at an embedded zero; without this the
      // loop would not advance.
      if (n == 0) break;
      std::memcpy(run, rest, n);
      run[n] = 0;
      DrawMessageTextA(run);
      p->offset += n;
    }
    after_unit();
    // Erases the entry p points to, so p must not be used after this.
    finish();
    MarkStandSlotsDone(0);  // the slots without a held step
    return;
  }
  if (p->offset >= p->text.size()) {  // an empty run ends at once
    finish();
    return;
  }
  if (w.CharWait > counter) {
    // Only the waiting branch adds time, and it ends the work for this frame, so a frame pays in
    // once however many units it draws.
    counter = static_cast<int32_t>(int64_t{counter} + FramePeriod);
    HandlerStatus |= kStatusRunAgainNextFrame;
    return;
  }
  const char* rest = p->text.c_str() + p->offset;
  TextUnit u = NextTextUnit(rest);
  if (u.kind != TextUnit::End) {
    char unit[3] = {};
    std::memcpy(unit, rest, static_cast<size_t>(u.bytes));
    DrawMessageTextA(unit);
    p->offset += static_cast<size_t>(u.bytes);
    after_unit();
  }
  if (p->offset < p->text.size() && p->text[p->offset] != 0) {
    HandlerStatus |= kStatusRunAgainNow;
    return;
  }
  finish();
}

void TSetHandler(OperandCursor c) {
  int32_t v[8] = {};
  for (int32_t& x : v) c = GetIntOperand(c, &x);
  if (RedisplayGuard()) return;
  MessageWindow* w = nullptr;
  for (MessageWindow& m : MessageWindows)
    if (m.WindowId == v[0]) {
      w = &m;
      break;
    }
  for (MessageWindow& m : MessageWindows)
    if (!w && m.WindowId == 0) w = &m;
  if (!w) return;
  w->WindowId = v[0];
  w->DefFontEntry = v[1];
  w->TSetValue1 = v[2];
  w->TSetValue2 = v[3];
  w->ChoiceLineHeight = v[4];
  w->DefColour = v[5];
  w->WindowFlags = v[7];
  // The defaults and the live values below are set alike, so the new look holds at once; a page
  // clear later copies the defaults over the live values.
  w->DefBackColour = -1;
  w->DefShadowColour = 0;
  w->DefColour3 = w->DefColour4 = -1;
  w->DefShadowFirst = w->DefShadowLast = 0;
  w->Colour = v[5];
  w->BackColour = -1;
  w->ShadowColour = 0;
  w->Colour3 = w->Colour4 = -1;
  w->ShadowFirst = w->ShadowLast = 0;
  w->TextFontEntry = ResolveFontEntry(v[1]);
  // Reads TextFontEntry, so the font must be resolved first.
  FillTextSizes(w);
}

void OpenBlockHandler(OperandCursor c) {
  int32_t id = 0;
  c = GetIntOperand(c, &id);
  if (RedisplayGuard()) id = RedisplayWindow;
  else TextShownKeyReset();
  // An id that no record has falls back to record 0.
  int32_t index = 0;
  for (int32_t i = 0; i < kMessageWindowCount; ++i)
    if (MessageWindows[i].WindowId == id) {
      index = i;
      break;
    }
  // Kept in the thread so that its later text steps return to this window after another thread has
  // changed Current.
  if (CurrentThread) CurrentThread->MessageWindow = index;
  MessageTextState.Current = &MessageWindows[index];
  MessageTextState.CurrentId = MessageWindows[index].WindowId;
  MessageWindow& w = MessageWindows[index];
  // An opened block goes back to the speed from the settings, dropping a wait or instant text set
  // by an earlier escape. Selector 1 takes the second speed, any other value the first.
  w.CharWait = MessageSettings.TextSpeed[MessageSettingsSelector == 1 ? 1 : 0];
  w.Instant = 0;
  w.PageWaitState = 0;
}

void CloseBlockHandler(OperandCursor) {
  if (!RedisplayGuard()) TextShownKeyReset();
  MessageTextState.Current = nullptr;
  if (!RedisplayGuard()) MessageTextState.CurrentId = 0;
}

}  // namespace

// Sizes {char width, char height, pitch x, pitch y}: each one above 0
// kept, else the FontSizeTable row of the entry (widths from its width,
// heights from its height). TSet, the page clear and the font escapes.
void FillSizesFromTable(int32_t entry, const int32_t given[4], int32_t out[4]) {
  int32_t h = 0, wd = 0;
  FontEntrySize(entry, &h, &wd);
  const int32_t table[4] = {wd, h, wd, h};
  // Each size is chosen by itself: given {0, 30, -1, 0} and a row 14 wide and 28 high, out is {14,
  // 30, 14, 28}.
  for (int k = 0; k < 4; ++k) out[k] = given[k] > 0 ? given[k] : table[k];
}

void FillTextSizes(MessageWindow* w) {
  const int32_t given[4] = {w->DefCharWidth, w->DefCharHeight, w->DefPitchX, w->DefPitchY};
  int32_t out[4];
  FillSizesFromTable(w->TextFontEntry, given, out);
  w->CharWidth = out[0];
  w->CharHeight = out[1];
  w->PitchX = out[2];
  w->PitchY = out[3];
}

void FillRubySizes(MessageWindow* w) {
  const int32_t given[4] = {w->DefRubyCharWidth, w->DefRubyCharHeight, w->DefRubyPitchX,
                            w->DefRubyPitchY};
  int32_t out[4];
  FillSizesFromTable(w->RubyFontEntry, given, out);
  w->RubyCharWidth = out[0];
  w->RubyCharHeight = out[1];
  w->RubyPitchX = out[2];
  w->RubyPitchY = out[3];
}

int32_t CurrentWindowScale() {
  const ObjectRecord* o = CurrentWindowObject();
  return (o && o->DrawEffect == 18 && SmoothOff == 0) ? 2 : 1;
}

// No thread or an index outside the table selects record 0, so Current is not null afterwards and
// the handlers may use it directly.
void SelectThreadWindow() {
  int32_t index = CurrentThread ? CurrentThread->MessageWindow : 0;
  if (index < 0 || index >= kMessageWindowCount) index = 0;
  MessageTextState.Current = &MessageWindows[index];
  MessageTextState.CurrentId = MessageWindows[index].WindowId;
}

// Besides ending the requested modes this zeroes the caption and backlog offsets, so a handler
// that needs them must read them after the reset.
void TextShownKeyReset() {
  EndRequestedModes();
  MessageTextState.CaptionOffsetX = MessageTextState.CaptionOffsetY = 0;
  MessageTextState.BacklogOffsetX = MessageTextState.BacklogOffsetY = 0;
}

bool ShowAllKeyHeld() {
  return (MessageKeyMasks.switch_word & 1) && (KeyStateWords.repeat2 & MessageKeyMasks.show_all);
}

bool CurrentWindowCharWaitOff() { return MessageTextState.Current && MessageTextState.Current->CharWait < 1; }

bool CurrentWindowInstant() { return MessageTextState.Current && MessageTextState.Current->Instant != 0; }

void GuardedKeyReset() {
  if (!RedisplayGuard()) TextShownKeyReset();
}

bool PendingTextLive(int32_t thread, uint32_t handle) { return FindPending(thread, handle) != nullptr; }

// Threads keep their handles, which no longer match, so a repeated MsgOut reads its operand and
// starts over. g_next_handle goes on counting, which keeps old handles from meeting new runs.
void ClearPendingTexts() { g_pending.clear(); }

int FindWaitIcon(int32_t* kind, int32_t* x, int32_t* y) {
  for (const MessageWindow& w : MessageWindows)
    if (w.WindowId != 0 && w.WaitIconShown != 0) {
      *kind = w.WaitIconKind;
      *x = w.WaitIconX;
      *y = w.WaitIconY;
      return 1;
    }
  return 0;
}

void RegisterMessageWindowHandlers() {
  SetKeywordHandlerByName("MsgOut", MsgOutHandler);
  SetKeywordHandlerByName("TSet", TSetHandler);
  SetKeywordHandlerByName("{", OpenBlockHandler);
  SetKeywordHandlerByName("}", CloseBlockHandler);
}

// ---- byte images ------------------------------------------------------------------

namespace {

// On a little-endian machine the words lie in the image as in memory.
void PutWords(std::vector<uint8_t>* out, const int32_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    const size_t at = out->size();
    out->resize(at + 4 * count);
    std::memcpy(out->data() + at, words, 4 * count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    // Low byte first, so 0x01020304 becomes 04 03 02 01; unsigned shifts keep negative words
    // exact.
    uint32_t v = static_cast<uint32_t>(words[i]);
    for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
}

// Makes no size check: data must hold 4 * count bytes, which the loaders test beforehand. It needs
// no alignment.
void GetWords(const uint8_t* data, int32_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words, data, 4 * count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(data[4 * i + b]) << (8 * b);
    words[i] = static_cast<int32_t>(v);
  }
}

}  // namespace

std::vector<uint8_t> MessageWindowsImage() {
  std::vector<uint8_t> out;
  out.reserve(kMessageWindowsImageBytes);
  for (const MessageWindow& w : MessageWindows) {
    int32_t words[kMessageWindowWords];
    std::memcpy(words, &w, sizeof words);
    // These words leave the image as 0, and a load therefore puts 0 into them. The live record is
    // not touched, as this is a copy.
    for (int r : {28, 43, 44, 57, 58, 67, 69}) words[r] = 0;
    PutWords(&out, words, kMessageWindowWords);
  }
  return out;
}

// Only an image of exactly the full size is taken; otherwise the windows stay as they are. The
// loaders below hold to the same rule.
bool LoadMessageWindowsImage(const uint8_t* data, size_t size) {
  if (!data || size != kMessageWindowsImageBytes) return false;
  if constexpr (std::endian::native == std::endian::little) {
    // The records' words lie in the image as in memory.
    static_assert(sizeof MessageWindows == kMessageWindowsImageBytes);
    std::memcpy(MessageWindows, data, kMessageWindowsImageBytes);
    return true;
  }
  for (int i = 0; i < kMessageWindowCount; ++i) {
    int32_t words[kMessageWindowWords];
    GetWords(data + static_cast<size_t>(i) * kMessageWindowWords * 4, words, kMessageWindowWords);
    std::memcpy(&MessageWindows[i], words, sizeof words);
  }
  return true;
}

std::vector<uint8_t> TiedObjectsImage() {
  std::vector<uint8_t> out;
  // Takes 64 words in one run from the first id on, so the records must remain plain 32-bit words
  // without gaps.
  PutWords(&out, &MessageHideState.TiedObjects[0].id, 64);
  return out;
}

bool LoadTiedObjectsImage(const uint8_t* data, size_t size) {
  if (!data || size != kTiedObjectsImageBytes) return false;
  GetWords(data, &MessageHideState.TiedObjects[0].id, 64);
  return true;
}

std::vector<uint8_t> HideWordsImage() {
  const MessageHideStateRecord& h = MessageHideState;
  int32_t words[5] = {h.TiedCount, h.HideRequest, h.ShowRequest, h.Hidden,
                      static_cast<int32_t>(h.CursorHideWord)};
  std::vector<uint8_t> out;
  PutWords(&out, words, 5);
  return out;
}

bool LoadHideWordsImage(const uint8_t* data, size_t size) {
  if (!data || size != kHideWordsImageBytes) return false;
  int32_t words[5];
  GetWords(data, words, 5);
  MessageHideStateRecord& h = MessageHideState;
  // The count is held to 0-32, so 40 becomes 32 and -1 becomes 0; the other words are taken as
  // they come.
  h.TiedCount = words[0] < 0 ? 0 : (words[0] > 32 ? 32 : words[0]);
  h.HideRequest = words[1];
  h.ShowRequest = words[2];
  h.Hidden = words[3];
  h.CursorHideWord = static_cast<uint32_t>(words[4]);
  return true;
}

std::vector<uint8_t> NameCaptionLayoutsImage() {
  std::vector<uint8_t> out;
  PutWords(&out, &NameCaptionLayouts[0].x, 12);
  return out;
}

bool LoadNameCaptionLayoutsImage(const uint8_t* data, size_t size) {
  if (!data || size != kNameCaptionLayoutsImageBytes) return false;
  GetWords(data, &NameCaptionLayouts[0].x, 12);
  return true;
}

}  // namespace kv
