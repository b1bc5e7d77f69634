/*
 * Serves a small queue of event words that open and close popup dialogs, and keeps the application
 * information table. An event has its code in the low byte and its dialog group in the next byte.
 * ExCmdQueueOp inserts and edits events; ProcessExCmds takes them from the front, acts on each,
 * removes it, and then runs the dialogs' frame pass. A range close goes back into the same queue
 * as single close events, so one call can serve events it added itself. Queue, count and dialog
 * table are shared globals, and both functions clamp the count before using it.
 */
#include <cstring>
#include <initializer_list>

#include "files/files.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/script.h"

namespace kv {


uint32_t ExCmdQueue[kExCmdQueueSize] = {};
int32_t ExCmdQueueCount = 0;
int32_t DialogSlot[kDialogGroups][kDialogItems][kDialogWords] = {};
int32_t ExitVoiceId = 0;

namespace {

constexpr uint32_t kEventOpenDialog = 1;
constexpr uint32_t kEventQuit = 241;

// is_text decides which of text and number is in use; the getters and setters treat the other kind
// like an unknown id.
struct AppInfoEntry {
  int32_t id;
  bool is_text;
  char text[kAppInfoTextSize];
  int32_t number;
};

// Ids and kinds are fixed here and the setters change values only. The search is linear and
// returns the first match, so the order is free but an id must not appear twice.
AppInfoEntry g_app_info[] = {
    {0, true, {}, 0},       {0x100, true, {}, 0},  {0x101, true, {}, 0},  {0x102, false, {}, 0},
    {0x103, false, {}, 0},  {0x200, true, {}, 0},  {0x201, true, {}, 0},  {0x202, false, {}, 0},
    {0x203, false, {}, 0},  {0x300, true, {}, 0},  {0x301, true, {}, 0},  {0x302, false, {}, 0},
    {0x303, false, {}, 0},  {0x400, true, {}, 0},  {0x401, true, {}, 0},  {0x402, false, {}, 0},
    {0x403, false, {}, 0},  {0x500, true, {}, 0},  {0x501, true, {}, 0},  {0x600, true, {}, 0},
    {0x601, true, {}, 0},   {0x700, true, {}, 0},  {0x1000, true, {}, 0}, {0x1100, true, {}, 0},
    {0x1200, true, {}, 0},  {0x1300, true, {}, 0}, {0x1400, true, {}, 0},
};

AppInfoEntry* FindEntry(int32_t id) {
  for (auto& e : g_app_info) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Copies at most size-1 bytes, never ending inside a double-byte character.
void CopyCp932(char* dest, size_t size, const char* src) {
  // The cut length has to leave one byte of size free, because the terminator goes to dest[n].
  const size_t n = Cp932CutLength(src, size);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

// The data-file opener's boxes carry the current title as caption.
platform::BoxAnswer TitledFileBox(const char* text_cp932, platform::BoxKind kind) {
  return platform::ShowBox(AppTitle(), text_cp932, kind);
}

}  // namespace

namespace {

constexpr uint32_t kEventCloseDialog = 0;
constexpr uint32_t kEventCloseRange = 240;
constexpr uint32_t kEventSave = 242;
constexpr uint32_t kEventQuitOnly = 255;
constexpr int32_t kFlagOpen = 1 << 30;
constexpr int32_t kFlagYieldQueue = 1 << 24;

// The mask wraps group 17 onto group 1, so a caller with an unchecked group tests the range first.
int32_t& GroupFlags(uint32_t group) { return DialogSlot[group & 0xf][0][0]; }

// A range close queues a close of every open dialog from group 15 down to
// the event's group, just behind the event being served.
void CloseRange(uint32_t from_group) {
  // The group field is a whole byte; values from 16 up name no dialog and close nothing.
  if (from_group >= kDialogGroups) return;
  // The counter is signed so that a close from group 0 ends at -1; an unsigned one would wrap and
  // never end.
  for (int g = kDialogGroups - 1; g >= static_cast<int>(from_group); --g) {
    if (!(DialogSlot[g][0][0] & kFlagOpen)) continue;
    int32_t close = g << 8;
    // Asking for place 1 keeps the served event, place 0 of its group, in front. Each close lands
    // behind the one queued before it: with dialogs 5 and 2 open and from_group 0, 0x500 is served
    // before 0x200.
    ExCmdQueueOp(19, static_cast<int32_t>(from_group), 1, &close);
  }
}

}  // namespace

int ProcessExCmds() {
  if (ExCmdQueueCount < 0) ExCmdQueueCount = 0;
  if (ExCmdQueueCount > kExCmdQueueSize) ExCmdQueueCount = kExCmdQueueSize;
  while (ExCmdQueueCount > 0) {
    const uint32_t event = ExCmdQueue[0];
    const uint32_t code = event & 0xff;
    const uint32_t group = (event >> 8) & 0xff;
    const int32_t g = static_cast<int32_t>(group);
    switch (code) {
      case kEventCloseDialog: CloseDialog(g); break;
      case kEventOpenDialog: OpenDialog(g); break;
      case kEventCloseRange: CloseRange(group); break;
      case kEventQuit:
        // Read before the dialogs close: CloseRange only queues the closes, and later turns of
        // this loop serve them.
        ExitVoiceId = DialogSlot[15][15][0];
        RegSetInt(kQuitRequestRegister, 1);
        CloseRange(group);
        break;
      case kEventSave:
        CaptureSaveThumbnail();
        // The save request is one bit of a shared word, so it is added without touching the other
        // requests.
        PendingRequestWord |= 1u << 25;
        CloseRange(group);
        break;
      case kEventQuitOnly:
        RegSetInt(kQuitRequestRegister, 1);
        CloseRange(group);
        break;
      default: break;  // a script's own result code: only removed
    }
    // The served event is the group's first one.
    ExCmdQueueOp(21, g, 0, nullptr);
    // With bit 24 set in the group's flags the rest of the queue waits for the next frame. The
    // test follows the removal, so the event just served does not run again.
    if (group < kDialogGroups && (GroupFlags(group) & kFlagYieldQueue)) break;
  }
  return RunDialogFrames();
}

namespace {

bool EventOfGroup(uint32_t event, int32_t group) {
  return group < 0 || static_cast<int32_t>((event >> 8) & 0xff) == group;
}

// The queue position of (group, index): the group's event number index
// (its first event for a negative index); without one, just after the
// group's last event when index reaches the number of queued events and
// the group has events, else the end of the queue. *before gets the
// number of the group's events in front of the position, *found whether
// an event of the group stands there.
int32_t QueuePosition(int32_t group, int32_t index, int32_t* before, bool* found) {
  // k counts the group's events passed and last is the position of the latest. With 0x101 and
  // 0x200 queued, group 1 and index 1 give the end of the queue, 2, while index 2 reaches the
  // queued count and gives 1, just after 0x101.
  int32_t k = 0, last = -1;
  for (int32_t p = 0; p < ExCmdQueueCount; ++p) {
    if (!EventOfGroup(ExCmdQueue[p], group)) continue;
    if (index < 0 || k == index) {
      *before = k;
      *found = true;
      return p;
    }
    ++k;
    last = p;
  }
  *before = k;
  *found = false;
  if (index >= ExCmdQueueCount && last >= 0) return last + 1;
  return ExCmdQueueCount;
}

}  // namespace

int ExCmdQueueOp(int32_t op, int32_t a, int32_t b, int32_t* word) {
  // The count is a public global that serves below as a loop bound and in memmove lengths, so it
  // is brought into 0-16 first.
  if (ExCmdQueueCount < 0) ExCmdQueueCount = 0;
  if (ExCmdQueueCount > kExCmdQueueSize) ExCmdQueueCount = kExCmdQueueSize;
  const bool item_ok = a >= 0 && a < kDialogGroups && b >= 0 && b < kDialogItems;
  switch (op) {
    case 0:
      std::memset(DialogSlot, 0, sizeof(DialogSlot));
      std::memset(ExCmdQueue, 0, sizeof(ExCmdQueue));
      ExCmdQueueCount = 0;
      return 0;
    case 1:
      if (item_ok && word) std::memcpy(DialogSlot[a][b], word, sizeof(DialogSlot[a][b]));
      return 0;
    case 2: {
      // *word names the word to read (0: the flags word) and receives it.
      if (!item_ok) return 0;
      const int32_t n = word ? *word : 0;
      if (n < 0 || n >= kDialogWords) return 0;
      const int32_t v = DialogSlot[a][b][n];
      if (word) *word = v;
      return v;
    }
    case 16: {
      // kept never runs ahead of p, so the remaining events close up in place and keep their
      // order; the freed tail is zeroed.
      int32_t kept = 0;
      for (int32_t p = 0; p < ExCmdQueueCount; ++p)
        if (!EventOfGroup(ExCmdQueue[p], a)) ExCmdQueue[kept++] = ExCmdQueue[p];
      for (int32_t p = kept; p < ExCmdQueueCount; ++p) ExCmdQueue[p] = 0;
      ExCmdQueueCount = kept;
      return 0;
    }
    case 17: {
      int32_t n = 0;
      for (int32_t p = 0; p < ExCmdQueueCount; ++p) n += EventOfGroup(ExCmdQueue[p], a) ? 1 : 0;
      return n;
    }
    case 18: {
      int32_t before = 0;
      bool found = false;
      const int32_t pos = QueuePosition(a, b, &before, &found);
      if (found) return static_cast<int32_t>(ExCmdQueue[pos]);
      // An index at or past the queued count reads the group's last event: with 0x101 and 0x200
      // queued, group 1 and b 2 answer 0x101. Any other miss answers the number of the group's
      // events.
      if (b >= ExCmdQueueCount && pos > 0 && pos <= ExCmdQueueCount && before > 0 &&
          EventOfGroup(ExCmdQueue[pos - 1], a))
        return static_cast<int32_t>(ExCmdQueue[pos - 1]);
      return before;
    }
    case 19: case 20: case 21: {
      int32_t before = 0;
      bool found = false;
      const int32_t pos = QueuePosition(a, b, &before, &found);
      if (op == 19) {
        // An event that would come after the 16th is not queued; with 16
        // queued the last one is lost.
        if (!word || pos >= kExCmdQueueSize) return before;
        // Dropping the last event first keeps the move inside the array: with 16 queued and
        // position 3, the 12 words at 3-14 move to 4-15 and the count returns to 16.
        if (ExCmdQueueCount == kExCmdQueueSize) --ExCmdQueueCount;
        std::memmove(&ExCmdQueue[pos + 1], &ExCmdQueue[pos],
                     sizeof(uint32_t) * static_cast<size_t>(ExCmdQueueCount - pos));
        ExCmdQueue[pos] = static_cast<uint32_t>(*word);
        ++ExCmdQueueCount;
      } else if (pos < ExCmdQueueCount) {
        if (op == 20) {
          if (word) ExCmdQueue[pos] = static_cast<uint32_t>(*word);
        } else {
          std::memmove(&ExCmdQueue[pos], &ExCmdQueue[pos + 1],
                       sizeof(uint32_t) * static_cast<size_t>(ExCmdQueueCount - pos - 1));
          ExCmdQueue[--ExCmdQueueCount] = 0;
        }
      }
      return before;
    }
    default: return 0;
  }
}

const char* GetAppInfoText(int32_t id) {
  const AppInfoEntry* e = FindEntry(id);
  // The pointer leads into the table, so a later SetAppInfoText of the same id changes the text
  // behind it.
  return e && e->is_text ? e->text : "";
}

int32_t GetAppInfoNumber(int32_t id) {
  const AppInfoEntry* e = FindEntry(id);
  return e && !e->is_text ? e->number : 0;
}

bool SetAppInfoText(int32_t id, const char* text_cp932) {
  AppInfoEntry* e = FindEntry(id);
  if (!e || !e->is_text) return false;
  CopyCp932(e->text, sizeof e->text, text_cp932 ? text_cp932 : "");
  // The window gets the stored, possibly cut text, so it matches what AppTitle returns.
  if (id == 0) platform::SetWindowTitle(e->text);
  return true;
}

bool SetAppInfoNumber(int32_t id, int32_t value) {
  AppInfoEntry* e = FindEntry(id);
  if (!e || e->is_text) return false;
  e->number = value;
  return true;
}

void SetAppInfoDefaults() {
  static const char kTitle[] = "KELVARIN\x91\xcc\x8c\xb1\x94\xc5";
  SetAppInfoText(0, kTitle);
  SetAppInfoText(0x101, kTitle);
  SetAppInfoText(0x100, "%s Ver.%d.%02d");
  SetAppInfoNumber(0x102, 1);
  SetAppInfoNumber(0x103, 0);
  for (int32_t id : {0x200, 0x201, 0x700, 0x1000}) SetAppInfoText(id, "");
  SetAppInfoNumber(0x202, 0);
  SetAppInfoNumber(0x203, 0);
  SetAppInfoText(0x500, "%s");
  SetAppInfoText(0x501, "(C) 2026 Kelvarin project. All rights reserved.");
  SetAppInfoText(0x600, "%s");
  SetAppInfoText(0x601, "https://kelvarin.invalid/");
  // The box function asks for the title each time it runs, so later title changes show in its
  // caption.
  SetFileMessageBox(TitledFileBox);
}

const char* AppTitle() { return GetAppInfoText(0); }

int AppInfoKind(int32_t id) {
  const AppInfoEntry* e = FindEntry(id);
  return e ? (e->is_text ? 1 : 0) : -1;
}

void ResetScreenServices() {
  ExCmdQueueCount = 0;
  std::memset(ExCmdQueue, 0, sizeof ExCmdQueue);
  std::memset(DialogSlot, 0, sizeof DialogSlot);
  ExitVoiceId = 0;
  ResetSettingsPageData();
  ResetScriptMenus();
  ResetControlSets();
  SetFileMessageBox(nullptr);
  // The entries are emptied directly and not through SetAppInfoText, so the main window is not
  // retitled.
  for (auto& e : g_app_info) {
    e.text[0] = '\0';
    e.number = 0;
  }
}

}  // namespace kv
