// Page start and page end: the page log, the engine snapshot, the skip
// rules, the per-frame page wait, and the message re-display of a past
// page (IMsgDisp) with its end.
#include <cstdio>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

int32_t PageReadBefore = 1;
int32_t MessageSettingsSelector = 0;
int32_t AutoWaitCounter = 0;
int32_t SnapshotValid = 0;
int32_t SkipDrawCounter = 0;
int32_t SkipDrawInterval = 0;

void SetSkipDrawInterval(int32_t interval) { SkipDrawInterval = interval; }

namespace {

constexpr uint32_t kPageNumberMask = 0x0FFFFFFFu;
constexpr uint32_t kNoPage = 0xFFFFFFFFu;
constexpr uint32_t kRedisplaySwitchBits = 0xCCu;  // bits 2, 3, 6 and 7 of the key switch word
constexpr uint32_t kActionOk = 1u << 4;

uint32_t LoggedPageFlags(uint32_t index) { return PageFlagsOf(PageLog.ids[index] & kPageNumberMask); }

// Step 5 of the page start: the page enters the log once, a revisit cuts
// the log back to it, and a full log drops its oldest page group.
void LogPageStart(uint32_t number) {
  const ScriptModule* m = GetScriptModule(CurrentModule);
  const int record = m ? FindScriptFileRecord(m->base_name) : -1;
  if (record < 0) return;
  const uint32_t key = FileRecordTable[record].key;
  for (uint32_t i = PageLog.count; i-- > 0;) {
    const uint32_t logged = PageLog.ids[i] & kPageNumberMask;
    if (logged != number || PageFileKeyOf(logged) != key) continue;
    uint32_t end = PageLog.count;
    for (uint32_t j = i; j < PageLog.count; ++j) {
      if (LoggedPageFlags(j) & kPageEndMark) {
        end = j + 1;
        break;
      }
    }
    RemovePageLogEntries(i, end);
    break;
  }
  if (PageLog.count >= static_cast<uint32_t>(kPageLogSize)) {
    uint32_t n = 1;
    while (n < PageLog.count && (LoggedPageFlags(n) & kPageContinuation)) ++n;
    RemovePageLogEntries(0, n);
  }
  PageLog.ids[PageLog.count] = CurrentPageId;
  PageLog.markers[PageLog.count] = kNoChoice;
  ++PageLog.count;
  PageLogCursor = static_cast<int32_t>(PageLog.count);
  RedisplayPageIndex = 0;
}

void IPageStartHandler(OperandCursor c) {
  OperandReader r{c};
  const uint32_t page = static_cast<uint32_t>(r.Int(0));
  r.Int(0);  // the flags come from the page map
  const uint32_t map_flags = PageFlagsOf(page);
  if (!(map_flags & kPageContinuation)) {
    CaptionFlags = 1;
    MessageTextState.CaptionOffsetX = MessageTextState.CaptionOffsetY = 0;
  } else {
    CaptionFlags = (CaptionFlags & ~0xE0u) | 0x10u;
  }
  VoiceOnPage = 0;
  if (IsRedisplayThreadRunning()) return;
  PageCodeOffset = CodeOffsetFromPosition(JumpTarget);
  CurrentPageId = (static_cast<uint32_t>(PageKind) << 28) | page;
  const uint32_t f = map_flags | PageMode;
  if (!(f & kPageNotLogged)) LogPageStart(page);
  if (!(f & (kPageContinuation | kPageNoSnapshot))) {
    // The snapshot pushes the page start on the main stack; with no room
    // the previous page's snapshot stays.
    if (CallStackDepth[kMainThreadCallStack] >= kCallStackDepthMax) {
      std::fprintf(stderr, "page %u: the main call stack is full; the snapshot keeps the previous page\n", page);
    } else {
      WriteSnapshotDisplayBlocks();
    }
  }
  if (!(f & kPageNoSnapshot)) WriteSnapshotLogBlocks();
  EndRequestedModes();
  PageReadBefore = MessageSettingsSelector;
  MessageSettingsSelector = IsPageRead(static_cast<int32_t>(page));
  const bool unread = MessageSettingsSelector == 0;
  if (((EngineStateWord & kStateStopUnreadB) && unread && PageReadBefore == 1) ||
      ((EngineStateWord & kStateStopUnreadA) && unread))
    EngineStateWord &= ~(kStateSkip | kStateSkipFast);
  AutoWaitCounter = 0;
}

int FindMessageWindow(int32_t object_id) {
  for (int w = 0; w < kMessageWindowCount; ++w)
    if (MessageWindows[w].WindowId == object_id) return w;
  return 0;
}

bool AdvanceKeyActive() {
  if (!(MessageKeyMasks.switch_word & 0x2u)) return false;
  if (RegGetInt(94) != 0 && (KeyStateWords.repeat2 & kActionOk)) return false;
  return (KeyStateWords.repeat2 & MessageKeyMasks.advance) != 0;
}

bool AutoStopHeld() {
  if (!(MessageKeyMasks.switch_word & 0x80u) || RegGetInt(150) != 0) return false;
  if (RegGetInt(94) != 0 && (KeyStateWords.repeat2 & kActionOk)) return false;
  return (KeyStateWords.down & MessageKeyMasks.auto_stop) != 0;
}

void PlaceWaitIcon(MessageWindow& win, int32_t scale) {
  const ObjectRecord* obj = win.WindowId >= 0 && win.WindowId < kDisplayObjectCount ? ObjectTable[win.WindowId] : nullptr;
  const int32_t mode = win.WaitPosMode;
  win.WaitIconX = ((mode & 1) ? win.WaitPosX : 0) + ((mode & 2) ? 0 : win.PenX / scale) +
                  ((mode & 4) || !obj ? 0 : obj->PosX);
  win.WaitIconY = ((mode & 0x100) ? win.WaitPosY : 0) + ((mode & 0x200) ? 0 : win.PenY / scale) +
                  ((mode & 0x400) || !obj ? 0 : obj->PosY);
  win.WaitIconKind = static_cast<int32_t>((CurrentPageFlags() >> 8) & 0xF);
}

void EndPage(MessageWindow& win) {
  win.PageWaitState = 0;
  win.WaitIconShown = 0;
  CurrentPageId = kNoPage;
}

// Tied objects follow the window's hide and show requests (the message
// windows apply them); a window that ignores hiding takes none.
bool ApplyHideRequests(MessageWindow& win) {
  const MessageHideStateRecord& h = MessageHideState;
  if (h.TiedCount < 1 || (static_cast<uint32_t>(win.WindowFlags) & 0x80000000u)) return false;
  if (h.Hidden && h.ShowRequest) {
    ApplyPendingShow();
    win.PageWaitState = 0;
    return true;
  }
  if (!h.Hidden && h.HideRequest) {
    ApplyPendingHide();
    win.PageWaitState = 1;
    return true;
  }
  return false;
}

// Makes `module` (file `name`) the running thread's script.
void EnterModule(int32_t module, const char* name) {
  CopyNameField(CurrentScriptName, sizeof CurrentScriptName, name);
  CurrentModule = module;
  if (CurrentThread) {
    const ScriptModule* m = GetScriptModule(module);
    CopyNameField(CurrentThread->ScriptName, sizeof CurrentThread->ScriptName, m ? m->base_name : nullptr);
    CurrentThread->Module = module;
  }
}

// The end of a re-display: back to the caller's statement after IMsgDisp.
void EndRedisplay() {
  const int stack = RunningCallStackIndex();
  int32_t& depth = CallStackDepth[stack];
  if (depth > kCallStackDepthMax) depth = kCallStackDepthMax;
  if (depth <= 0) {
    depth = 0;
    ShowScriptError("Call stack under.\n");
    HandlerStatus |= kStatusStop;
    return;
  }
  CallStackEntry e = CallStacks[stack][depth - 1];
  e.ScriptName[sizeof e.ScriptName - 1] = '\0';
  --depth;
  const int32_t module = LoadScriptModule(-1, e.ScriptName);
  if (module == 0) return;
  EnterModule(module, e.ScriptName);
  EngineStateWord &= ~kStateRedisplay;
  RedisplayThread = nullptr;
  SetCurrentColourSet(0);
  MessageKeyMasks.switch_word |= kRedisplaySwitchBits;
  JumpTarget = CodePositionFromOffset(e.CodeOffset);
  HandlerStatus |= kStatusJump;
}

void IPageEndHandler(OperandCursor c) {
  OperandReader r{c};
  int32_t window = r.Int(0);
  const int32_t wait = r.Int(1);
  const bool redisplay = IsRedisplayThreadRunning();
  if (redisplay) window = RedisplayWindow;
  const int index = FindMessageWindow(window);
  MessageWindow& win = MessageWindows[index];
  const int32_t object_id = win.WindowId;
  const ObjectRecord* obj = object_id >= 0 && object_id < kDisplayObjectCount ? ObjectTable[object_id] : nullptr;
  const int32_t scale = obj && obj->DrawEffect == 18 && SmoothOff == 0 ? 2 : 1;
  if (redisplay && RedisplayPageIndex >= 0 && RedisplayPageIndex < kSavedPageRecords) {
    SavedTextExtents[RedisplayPageIndex] = LogTextExtent;
    if (VoiceOnPage) SavedVoiceRecords[RedisplayPageIndex] = LastVoiceRecord;
    else SavedVoiceRecords[RedisplayPageIndex].slot = -1;
  }
  StartTextExtent(&LogTextExtent, win.PenX / scale, win.PenY / scale);
  if (redisplay) {
    const int64_t at = static_cast<int64_t>(PageLogCursor) + RedisplayPageIndex;
    if (at >= 0 && at + 1 < static_cast<int64_t>(PageLog.count) &&
        (LoggedPageFlags(static_cast<uint32_t>(at + 1)) & kPageContinuation)) {
      ++RedisplayPageIndex;
      SetCurrentColourSet(IsRedisplayAtPage() ? 5 : 3);
      return;
    }
    EndRedisplay();
    return;
  }
  EndRequestedModes();
  if (CurrentPageId != kNoPage) {
    const uint32_t page = CurrentPageId & kPageNumberMask;
    if (page < static_cast<uint32_t>(kPageCount) && !IsPageRead(static_cast<int32_t>(page)))
      MarkPageRead(static_cast<int32_t>(page));
  }
  if (EngineStateWord & kStateSkipFast) {
    if (SkipDrawCounter < 1) {
      SkipDrawRequest = 1;
      SkipDrawCounter = SkipDrawInterval < 1 ? 0 : SkipDrawInterval - 1;
    } else {
      --SkipDrawCounter;
    }
  }
  if (CurrentThread) CurrentThread->MessageWindow = index;
  MessageTextState.Current = &win;
  MessageTextState.CurrentId = win.WindowId;
  if (wait == 0) {
    EndPage(win);
    return;
  }
  if (ApplyHideRequests(win)) {
    HandlerStatus = kStatusRunAgainNextFrame;
    return;
  }
  HandlerStatus = kStatusRunAgainNextFrame;
  const bool ignores_hiding = (static_cast<uint32_t>(win.WindowFlags) & 0x80000000u) != 0;
  if ((MessageHideState.Hidden || (CursorHideWord & 0x00FF0000u)) && !ignores_hiding) {
    win.PageWaitState = 1;
    return;
  }
  if (EngineStateWord & kStateSkipFast) {
    EndPage(win);
    HandlerStatus = kStatusYield;
    return;
  }
  if (EngineStateWord & kStateSkip2Fast) {
    if (!win.WaitIconShown) {
      win.WaitIconShown = 1;
      PlaceWaitIcon(win, scale);
    }
    if (!AutoStopHeld()) {
      AutoWaitCounter += FramePeriod;
      if (AutoWaitCounter >= MessageSettings.AutoWait[MessageSettingsSelector ? 1 : 0] && !VoiceStillPlaying(-1)) {
        win.WaitIconShown = 0;
        CurrentPageId = kNoPage;
        HandlerStatus = kStatusYield;
      }
      return;
    }
    // The player holds an automatic-stop key: the page waits as usual.
    EngineStateWord &= ~(kStateSkip2 | kStateSkip2Fast);
    win.WaitIconShown = 0;
  }
  const bool advance = AdvanceKeyActive();
  if (!win.WaitIconShown) {
    if (advance) win.PageWaitState = 1;  // released first
    win.WaitIconShown = 1;
    PlaceWaitIcon(win, scale);
  }
  if (win.PageWaitState) {
    if (!advance) win.PageWaitState = 0;
    return;
  }
  if (advance) {
    EndPage(win);
    HandlerStatus = kStatusYield;
  }
}

void IPageResetHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) return;
  MessageTextState.CaptionOffsetX = MessageTextState.CaptionOffsetY = 0;
  VoiceOnPage = 0;
  MessageSettingsSelector = 0;
  CaptionFlags = 1;
  EngineStateWord &= 0xF3FFF3FFu;
  PageReadBefore = 1;
}

void IMsgDispHandler(OperandCursor c) {
  OperandReader r{c};
  const uint32_t page = static_cast<uint32_t>(r.Int(0));
  const int32_t window = r.Int(0);
  const int32_t highlight = r.Int(-1);
  int32_t flags = r.Int(-1);
  const int stack = RunningCallStackIndex();
  int32_t& depth = CallStackDepth[stack];
  if (depth < 0) depth = 0;
  if (depth >= kCallStackDepthMax) {
    ShowScriptError("Call stack over.\n");
    HandlerStatus |= kStatusStop;
    return;
  }
  const ScriptModule* caller = GetScriptModule(CurrentModule);
  CallStackEntry& e = CallStacks[stack][depth];
  CopyNameField(e.ScriptName, sizeof e.ScriptName, caller ? caller->name_as_passed : nullptr);
  e.CodeOffset = CodeOffsetFromPosition(NextPosition);
  ++depth;
  const char* name = FindFileRecord(PageFileKeyOf(page));
  const int32_t module = name ? LoadScriptModule(-1, name) : 0;
  if (module == 0) {
    // Nothing to return from: the pushed entry would send a later Return
    // back here.
    --depth;
    return;
  }
  EnterModule(module, name);
  uint32_t map_flags = 0;
  JumpTarget = PageCodePosition(page, &map_flags);
  if (flags == -1) flags = static_cast<int32_t>(map_flags);
  HandlerStatus |= kStatusJump;
  RedisplayPageKind = (flags >> 12) & 0xF;
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = CurrentThread;
  RedisplayWindow = window;
  RedisplayHighlight = highlight;
  SetCurrentColourSet(IsRedisplayAtPage() ? 5 : 3);
  MessageKeyMasks.switch_word &= ~kRedisplaySwitchBits;
}

// ScrSnap 16 copies its thumbnail into the snapshot.
void ThumbnailToSnapshot(const uint8_t* thumbnail) {
  std::memcpy(SaveStateImage + kImageThumbnail, thumbnail, kThumbnailBytes);
}

}  // namespace

int CaptureSaveThumbnail() {
  if (!SnapshotValid) return 0;
  if (RegGetInt(160) == 0) return 1;
  const bool own_setup = RegGetInt(1502) == 0;
  if (own_setup) {
    ShowObjectGroup(1, 3, 1, 0);  // the objects of the second group mask 3
    SnapshotSurface = 309;
    OverlayLayerOff = 0;
  }
  PresentSelector = 0;
  BuildDrawList();
  SortDrawList();
  RedrawAllRequest += PollMovies();
  DirtyRectCount = 0;
  const int drawn = DrawPageObjects();
  const int overlays = DrawOverlayObjects(drawn ? 0x80000000u : 0u);
  DrawPointers((drawn ? 0x80000000u : 0u) | (overlays ? 1u : 0u));
  ClearDirtyFlags();
  MakeSnapshotThumbnail(309);
  std::memcpy(SaveStateImage + kImageThumbnail, ThumbnailA, kThumbnailBytes);
  if (own_setup) {
    ShowObjectGroup(1, 3, 0, 0);
    SnapshotSurface = 1001;
  }
  return 1;
}

void RegisterPageHandlers() {
  SetKeywordHandlerByName("IPageStart", IPageStartHandler);
  SetKeywordHandlerByName("IPageEnd", IPageEndHandler);
  SetKeywordHandlerByName("IPageReset", IPageResetHandler);
  SetKeywordHandlerByName("IMsgDisp", IMsgDispHandler);
  SetPageThumbnailSink(ThumbnailToSnapshot);
}

uint32_t CurrentPageFlags() { return CurrentPageId == kNoPage ? 0 : PageFlagsOf(CurrentPageId & kPageNumberMask); }

void ResetPageState() {
  PageReadBefore = 1;
  MessageSettingsSelector = 0;
  AutoWaitCounter = 0;
  SnapshotValid = 0;
  SkipDrawCounter = 0;
  SkipDrawInterval = 0;
  std::memset(SaveStateImage, 0, sizeof SaveStateImage);
}

}  // namespace kv
