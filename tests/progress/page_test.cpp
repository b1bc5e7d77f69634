// The page start and end: the snapshot's layout and refresh rules, the
// page log, the per-frame page wait driven by fake key words, the skip
// rules, the message re-display and the thumbnail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/input.h"
#include "display/display.h"
#include "events/events.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "screens/screens.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv::progtest {
namespace {

// Reads a word at a byte offset. memcpy keeps this valid for an offset that is not aligned; the
// offset is not checked against the image's size.
uint32_t ImageWord(uint32_t at) {
  uint32_t v;
  std::memcpy(&v, SaveStateImage + at, 4);
  return v;
}

// ---- layout ---------------------------------------------------------------------

struct Owner {
  // The index into SnapshotBlocks() of the block that holds this memory.
  int block;
  // The live variable itself, which the layout test overwrites and later compares.
  void* data;
  size_t size;
};

// Pairs blocks with the globals they copy byte for byte. Blocks that are converted or only partly
// filled, such as the emitters, the cursor and the object list, are left out and checked by offset
// in the test.
std::vector<Owner> Owners() {
  return {
      {0, &BgmFileLink, sizeof BgmFileLink},
      {1, RecipeCounts, sizeof RecipeCounts},
      {2, RecipeKeys, sizeof RecipeKeys},
      {3, RecipeEntries, sizeof RecipeEntries},
      {6, PageLog.ids, sizeof PageLog.ids},
      {7, PageLog.markers, sizeof PageLog.markers},
      {9, &PageCodeOffset, 4},
      {10, &PageKind, 4},
      {11, &CurrentPageId, 4},
      {12, MessageWindows, sizeof MessageWindows},
      {13, MessageHideState.TiedObjects, sizeof MessageHideState.TiedObjects},
      {15, NameCaptionLayouts, sizeof NameCaptionLayouts},
      {16, FirstScriptMenu.item_ids, 128},
      {17, FirstScriptMenu.item_live, 128},
      {18, FirstScriptMenu.tied_objects, 128},
      {19, &FirstScriptMenu.tied_count, 4},
      {20, FirstScriptMenu.item_status, 128},
      {21, FirstScriptMenu.rect, 16},
      {25, &OverlayLayerOff, 4},
      {27, CallStacks, sizeof CallStacks},
      {28, CallStackDepth, sizeof CallStackDepth},
      {29, RegisterFileData(), 8000},
      {30, StandSlot, sizeof StandSlot},
      {31, StandTarget, 160},
      {32, StandStep, 1360},
      {33, TimeSlots.event_index, sizeof TimeSlots.event_index},
      {34, TimeSlots.count, sizeof TimeSlots.count},
      {35, TimeSlots.place_use, sizeof TimeSlots.place_use},
      {36, TimeSlots.remaining, sizeof TimeSlots.remaining},
      {37, MapItems.items, sizeof MapItems.items},
      {38, &MapItems.count, 4},
      {39, &SnapshotSurface, 4},
      {42, ThumbnailA, sizeof ThumbnailA},
  };
}

using Snapshot = ProgressTest;

// Fills the live globals with patterns, writes the snapshot and checks the image, then wipes the
// globals, reads the image back and compares.
TEST_F(Snapshot, BlocksLieAtTheirOffsetsAndReadBack) {
  const SnapshotBlock* blocks = SnapshotBlocks();
  uint32_t at = 0;
  // Each block must start where the one before it ends, without gaps, and the sum must be the
  // image size. A block that changes size therefore moves every block after it.
  for (int b = 0; b < kSnapshotBlockCount; ++b) {
    EXPECT_EQ(blocks[b].offset, at) << "block " << b;
    at += blocks[b].size;
  }
  EXPECT_EQ(at, kSaveStateImageSize);
  EXPECT_EQ(blocks[42].offset, kImageThumbnail);
  EXPECT_EQ(blocks[29].offset, kImageRegisters);

  const std::vector<Owner> owners = Owners();
  // Each block gets its own non-zero byte, from 0x11 for block 0 to 0x3B for block 42, so data
  // copied to the wrong block shows up.
  for (const Owner& o : owners) std::memset(o.data, 0x11 + o.block, o.size);
  // The windows' reserved words are written as 0 by their image.
  constexpr int kReservedWords[] = {28, 43, 44, 57, 58, 67, 69};
  // Turns a byte index within block 12 into a word index within one window: byte 112 is word 28 of
  // the first window, which is reserved.
  auto reserved = [&](uint32_t byte) {
    for (int r : kReservedWords)
      if (static_cast<int>(byte / 4 % kMessageWindowWords) == r) return true;
    return false;
  };
  // The live reserved words are cleared too; otherwise the comparison after reading back would set
  // the pattern against the zeros from the image.
  for (MessageWindow& w : MessageWindows)
    for (int r : kReservedWords) std::memset(reinterpret_cast<uint8_t*>(&w) + 4 * r, 0, 4);
  MessageHideState.TiedCount = 30;  // at most 32 tied objects
  MessageHideState.HideRequest = 0x1F1F1F1F;
  std::strcpy(CursorState.file_name, "arrow.cur");
  CursorState.visibility_mode = 0x2F2F2F2F;
  ChipEmitter[5][1] = 5;  // the first leader
  ChipEmitter[5][7] = 77;
  std::memset(ThumbnailB, 0x99, sizeof ThumbnailB);
  // The image gets 0x44 while the live ThumbnailB holds 0x99. Writing must leave the 0x44 in
  // place, and reading back must bring it into ThumbnailB.
  std::memset(SaveStateImage + kImageSecondThumbnail, 0x44, kThumbnailBytes);
  // Since nothing is pushed at this depth, the call stack block keeps its uniform pattern. The
  // depth block no longer has one, which is why the loops skip block 28.
  CallStackDepth[kMainThreadCallStack] = 40;  // pattern-free: no push
  WriteSnapshotDisplayBlocks();
  WriteSnapshotLogBlocks();
  EXPECT_EQ(SnapshotValid, 1);
  for (const Owner& o : owners) {
    const uint32_t offset = blocks[o.block].offset;
    if (o.block == 28) continue;  // the depths hold 40 for the main stack
    // The loop runs over the size in the block table, not the owner's, so a block larger than its
    // variable shows up as bytes without the pattern.
    for (uint32_t i = 0; i < blocks[o.block].size; ++i)
      ASSERT_EQ(SaveStateImage[offset + i], o.block == 12 && reserved(i) ? 0 : 0x11 + o.block)
          << "block " << o.block << " byte " << i;
  }
  EXPECT_EQ(ImageWord(158596), 30u);
  EXPECT_EQ(ImageWord(158600), 0x1F1F1F1Fu);
  EXPECT_STREQ(reinterpret_cast<const char*>(SaveStateImage + 159196), "arrow.cur");
  EXPECT_EQ(ImageWord(159228), 0x2F2F2F2Fu);
  EXPECT_EQ(ImageWord(159256), 0u);  // the fast-text switch
  // The values of ChipEmitter[5][1] and [5][7] lie at bytes 4 and 28 of the block, so row 5, the
  // first leader, is written at its start.
  EXPECT_EQ(ImageWord(98844 + 4), 5u);
  EXPECT_EQ(ImageWord(98844 + 28), 77u);
  // Empty places of the object list: zeros with source surface -1.
  for (int place : {0, 255}) {
    const uint32_t base = kImageObjects + place * kImageSavedObjectBytes;
    EXPECT_EQ(ImageWord(base + 12), 0xFFFFFFFFu);
    EXPECT_EQ(ImageWord(base), 0u);
    EXPECT_EQ(ImageWord(base + 248), 0u);
  }
  EXPECT_EQ(SaveStateImage[kImageSecondThumbnail], 0x44);  // never refreshed

  std::vector<std::vector<uint8_t>> kept;
  for (const Owner& o : owners) {
    // A copy is kept before the wipe, because the comparison after reading back needs the old
    // bytes.
    kept.emplace_back(static_cast<uint8_t*>(o.data), static_cast<uint8_t*>(o.data) + o.size);
    std::memset(o.data, 0, o.size);
  }
  // The emitters and the cursor name are not among the owners, so they are cleared by hand;
  // otherwise the checks below would pass on the old values.
  std::memset(ChipEmitter, 0, sizeof ChipEmitter);
  CursorState.file_name[0] = 0;
  ReadSnapshotBlocks(SaveStateImage);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (owners[i].block == 28) continue;
    EXPECT_EQ(std::memcmp(owners[i].data, kept[i].data(), owners[i].size), 0) << "block " << owners[i].block;
  }
  EXPECT_STREQ(CursorState.file_name, "arrow.cur");
  EXPECT_EQ(ChipEmitter[5][7], 77);
  // Read back, the emitter counts as made: a delete of every group finds it.
  EXPECT_EQ(ChipLiveCount, 1);
  DeleteChips(0);
  EXPECT_EQ(ChipEmitter[5][1], 0);
  EXPECT_EQ(ThumbnailB[0], 0x44);
  // The patterns would be nonsense as state for later tests, so the globals are put back by hand,
  // with SnapshotSurface at -1 for no surface.
  std::memset(ChipEmitter, 0, sizeof ChipEmitter);
  std::memset(StandSlot, 0, sizeof StandSlot);
  std::memset(StandTarget, 0, sizeof StandTarget);
  std::memset(StandStep, 0, sizeof StandStep);
  TimeSlots = {};
  std::memset(&MapItems, 0, sizeof MapItems);
  FirstScriptMenu = {};
  BgmFileLink = {};
  ResetFlowState();
  OverlayLayerOff = 0;
  SnapshotSurface = -1;
  std::memset(RecipeCounts, 0, sizeof RecipeCounts);
  std::memset(RecipeKeys, 0, sizeof RecipeKeys);
  std::memset(RecipeEntries, 0, sizeof RecipeEntries);
}

// ---- page start ----------------------------------------------------------------

class PageTest : public ProgressTest {
 protected:
  // One logic frame of the scripts alone: the key words stay as set.
  void Tick() {
    // The clock moves before the scripts run, so that waits see the new frame's time. The flush
    // comes last and writes the global data changed during the frame.
    platform::HeadlessAdvanceClock(FramePeriod);
    RunScriptThreads();
    FlushGlobalSave();
  }
  // The main script on a registered file with the page map of its pages.
  void StartStory(const std::string& body) {
    // The long final wait keeps the main thread alive after the body, so a test can go on ticking.
    StartMain(":main\n" + body + "\nWait 1000\n");
    std::strcpy(FileRecordTable[0].name, "system.gks");
    // The record must be in place before BuildPageMap, which scans the registered scripts: this is
    // how the story's pages get file key 1.
    FileRecordTable[0].key = 1;
    BuildPageMap();
  }
  // Replaces the log directly, bypassing the page start rules. The count serves as the index, so
  // the marker is written before the line that raises it.
  static void Log(std::initializer_list<uint32_t> ids) {
    PageLog.count = 0;
    for (uint32_t id : ids) {
      PageLog.markers[PageLog.count] = kNoChoice;
      PageLog.ids[PageLog.count++] = id;
    }
  }
  static std::vector<uint32_t> LogIds() { return std::vector<uint32_t>(PageLog.ids, PageLog.ids + PageLog.count); }
};

TEST_F(PageTest, PageLogRules) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint32_t page;
    std::vector<uint32_t> want;  // the log afterwards (the last 3 entries when long)
    uint32_t count;
    int32_t snapshot;            // SnapshotValid afterwards
  };
  // A revisit cuts the log from the earlier entry on and then appends the page: {10, 12, 13, 14}
  // becomes {10}, then {10, 12}. With an end mark on 13 the cut stops behind 13, so {12, 13, 14}
  // leaves {14} and ends as {14, 12}.
  const std::vector<Case> cases = {
      {"first page", [] {}, 12, {12}, 1, 1},
      {"revisit cuts to the end", [] { Log({10, 12, 13, 14}); }, 12, {10, 12}, 2, 1},
      {"revisit up to an end mark", [] { Log({12, 13, 14}); PageMapFlags[13] |= kPageEndMark; }, 12, {14, 12}, 2, 1},
      {"another file's page is no revisit", [] { Log({12}); PageMapFileKeys[12] = 9; }, 12, {12, 12}, 2, 1},
      {"a full log drops its oldest group",
       [] {
         // The log is filled with 100, 101, 102 repeating, where 101 and 102 continue 100. Making
         // room drops such a group of three and adds one page, hence kPageLogSize - 2.
         for (uint32_t i = 0; i < static_cast<uint32_t>(kPageLogSize); ++i) PageLog.ids[i] = 100 + i % 3;
         PageLog.count = kPageLogSize;
         PageMapFlags[101] = PageMapFlags[102] = kPageContinuation;
       },
       12, {100, 101, 12}, kPageLogSize - 2, 1},
      {"no file record: not logged, snapshot taken", [] { FileRecordTable[0].key = 0; }, 12, {}, 0, 1},
      {"PageMode bit 17: not logged", [] { PageMode = kPageNotLogged; }, 12, {}, 0, 1},
      {"inside a re-display nothing", [] {
         // The log and SnapshotValid must stay as they were, since the page is only being shown
         // again.
         Log({3});
         EngineStateWord |= kStateRedisplay;
         RedisplayThread = ObjectTable[kMainThreadId];
       }, 12, {3}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgressServices();
    FreeAllScriptModules();
    StartStory("IPageStart " + std::to_string(c.page) + ", 0\n");
    // The setup has to follow StartStory, which fills record 0, rebuilds the page map and creates
    // the main thread; the setups change or use all of these.
    c.setup();
    CurrentThread = ObjectTable[kMainThreadId];
    Tick();
    std::vector<uint32_t> got = LogIds();
    // Only the tail is compared, so the full log does not need a list of its whole length; the
    // count is checked separately.
    if (got.size() > 3) got.erase(got.begin(), got.end() - 3);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(PageLog.count, c.count);
    EXPECT_EQ(SnapshotValid, c.snapshot);
    if (c.snapshot) {
      EXPECT_EQ(CurrentPageId, c.page);
      EXPECT_EQ(PageLogCursor, static_cast<int32_t>(c.count));
    }
    // Ends the pretended re-display, so that the next case does not start inside it.
    EngineStateWord &= ~kStateRedisplay;
    RedisplayThread = nullptr;
  }
}

TEST_F(PageTest, ContinuationAndNoSnapshotPagesRefreshLess) {
  StartStory("@5 = 1\nIPageStart 1\nWait 1\n@5 = 2\nIPageStart 2\nWait 1\n@5 = 3\nIPageStart 3\nWait 1\n"
             "IFileSet 8, \"bg.bmp\"\nIPageStart 4\n");
  // The flags are set after StartStory, because the page map built there takes them from the
  // script's statements.
  PageMapFlags[2] = kPageContinuation;
  PageMapFlags[3] = kPageNoSnapshot;
  std::memset(RecipeKeys, 0, sizeof RecipeKeys);
  std::memset(RecipeEntries, 0, sizeof RecipeEntries);
  // Surface 40, stored plus one, has one recipe under the name "BG". No record has that name until
  // the script registers "bg.bmp" before page 4, so the recipe's key is 0 on page 1 and 9 (8 plus
  // one) on page 4.
  SaveSurfaceList[0] = 40 + 1;
  RecipeCounts[0] = 1;
  std::strcpy(SurfaceNameTable[40], "BG");
  // One entry is already on the stack, so the snapshot's page start must come as entry 1 and make
  // the saved depth 2.
  CallStackDepth[kMainThreadCallStack] = 1;
  std::strcpy(CallStacks[kMainThreadCallStack][0].ScriptName, "outer.gks");
  Tick();
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 1u);  // page 1's registers
  EXPECT_EQ(ImageWord(kImageLogCount), 1u);
  EXPECT_EQ(ImageWord(kImageRecipeKeys), 0u);
  // The main stack carries the page start as its top entry, the live
  // depth is back.
  EXPECT_EQ(ImageWord(218012 + 4 * kMainThreadCallStack), 2u);
  // Entries are 36 bytes, 32 to a stack, with the code offset at byte 32. This is the address of
  // entry 1 of the main stack.
  const uint32_t top = 159260 + (kMainThreadCallStack * 32 + 1) * 36;
  EXPECT_STREQ(reinterpret_cast<const char*>(SaveStateImage + top), "system.gks");
  EXPECT_EQ(ImageWord(top + 32), PageCodeOffset);
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 1);
  // Page 2 continues page 1: only the log; page 3 refreshes nothing.
  Tick();
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 1u);
  EXPECT_EQ(ImageWord(kImageLogCount), 2u);
  Tick();
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 1u);
  EXPECT_EQ(ImageWord(kImageLogCount), 2u);  // page 3 is logged but not written
  EXPECT_EQ(PageLog.count, 3u);
  // Page 4, after the picture's record: its key is found by the sub-name.
  Tick();
  // Register 5 was last set before page 3, and only page 4 brings its 3 into the image.
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 3u);
  EXPECT_EQ(ImageWord(kImageRecipeKeys), 9u);
  EXPECT_EQ(ImageWord(kImageCurrentPageId), 4u);
}

TEST_F(PageTest, AFullMainStackKeepsThePreviousSnapshot) {
  StartStory("@5 = 1\nIPageStart 1\nWait 1\n@5 = 2\nIPageStart 2\n");
  Tick();
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 1u);
  // Filled after page 1, so that there is a good snapshot to keep when page 2 finds no room for
  // its page start.
  CallStackDepth[kMainThreadCallStack] = kCallStackDepthMax;
  testing::internal::CaptureStderr();
  Tick();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("call stack is full"), std::string::npos);
  EXPECT_EQ(ImageWord(kImageRegisters + 4 * 5), 1u);
  // The page id belongs to the kept blocks: it must still name page 1 to match the registers and
  // the stack saved with it.
  EXPECT_EQ(ImageWord(kImageCurrentPageId), 1u);
  EXPECT_EQ(ImageWord(kImageLogCount), 2u);  // the log still follows
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], kCallStackDepthMax);
  ResetFlowState();
}

TEST_F(PageTest, SkipStopsAtUnreadPages) {
  struct Case {
    uint32_t bits;
    bool read;
    int32_t read_before;
    bool stops;
  };
  // With bit A any unread page ends the skip. With bit B an unread page ends it only when the page
  // before was read, so an unread page after an unread one is skipped.
  const Case cases[] = {
      {kStateStopUnreadA, false, 0, true},  {kStateStopUnreadA, true, 0, false},
      {kStateStopUnreadB, false, 1, true},  {kStateStopUnreadB, false, 0, false},
      {kStateStopUnreadB, true, 1, false},  {0, false, 1, false},
  };
  for (const Case& c : cases) {
    ResetProgressServices();
    FreeAllScriptModules();
    StartStory("IPageStart 7\n");
    if (c.read) MarkPageRead(7);
    // The page start copies this selector into PageReadBefore and then sets it for the new page,
    // so it stands for the state of the page before.
    MessageSettingsSelector = c.read_before;
    EngineStateWord = kEngineStateStart | kStateSkip | kStateSkipFast | kStateSkip2 | c.bits;
    Tick();
    EXPECT_EQ((EngineStateWord & kStateSkip) == 0, c.stops) << std::hex << c.bits << " " << c.read;
    EXPECT_NE(EngineStateWord & kStateSkip2, 0u);  // the automatic mode is not touched
    EXPECT_EQ(PageReadBefore, c.read_before);
    EXPECT_EQ(MessageSettingsSelector, c.read ? 1 : 0);
  }
}

TEST_F(PageTest, SkippingPageEndsLetFramesDrawEveryNth) {
  for (int32_t interval : {0, 1, 3}) {
    ResetProgressServices();
    FreeAllScriptModules();
    // An endless loop of one page: while skipping, each IPageEnd gives up the frame, so one Tick
    // is one pass.
    StartStory(":loop\nIPageStart 7\nIPageEnd 0\nJump \"loop\"\n");
    SetSkipDrawInterval(interval);
    SetStateBits(kStateSkip, 1);
    std::string draws;
    for (int i = 0; i < 9; ++i) {
      Tick();  // each skipping page end takes one frame
      draws += SkipDrawRequest ? 'd' : '.';
      // Taken down here because Tick draws nothing that would use up the request.
      SkipDrawRequest = 0;
    }
    // At interval 3 frames 1, 4 and 7 ask for a draw; 0 behaves like 1 and asks in each frame.
    EXPECT_EQ(draws, interval == 3 ? "d..d..d.." : "ddddddddd") << interval;
  }
}

TEST_F(PageTest, PageResetStartsTheUnreadSetAndEndsTheModes) {
  StartStory("IPageReset\n");
  MessageTextState.CaptionOffsetX = 5;
  VoiceOnPage = 1;
  MessageSettingsSelector = 1;
  PageReadBefore = 0;
  CaptionFlags = 0x70;
  // The bits of 0x0C000C00 must go, while the stop bit is a setting and has to survive the reset.
  EngineStateWord = kEngineStateStart | 0x0C000C00u | kStateStopUnreadA;
  Tick();
  EXPECT_EQ(MessageTextState.CaptionOffsetX, 0);
  EXPECT_EQ(VoiceOnPage, 0);
  EXPECT_EQ(MessageSettingsSelector, 0);
  EXPECT_EQ(PageReadBefore, 1);
  // The flags are replaced, not masked: 0x70 does not contain the resulting 1.
  EXPECT_EQ(CaptionFlags, 1u);
  EXPECT_EQ(EngineStateWord, kEngineStateStart | kStateStopUnreadA);
}

// ---- page end wait ---------------------------------------------------------------

TEST_F(PageTest, PageEndWaitsForAFreshAdvanceKey) {
  StartStory("IPageStart 7\nIPageEnd 0\n@200 = 1\n");
  // The wait icon follows the pen: 40 plus the offset 3 puts it at 43.
  MessageWindows[0].PenX = 40;
  MessageWindows[0].WaitPosMode = 0x0101;
  MessageWindows[0].WaitPosX = 3;
  // The icon kind comes from the page flags above the low byte: 0x500 gives 5.
  PageMapFlags[7] = 0x500;
  KeyStateWords.repeat2 = 0x10;  // an advance key already active
  Tick();
  EXPECT_EQ(MessageWindows[0].WaitIconShown, 1);
  EXPECT_EQ(MessageWindows[0].WaitIconX, 43);
  EXPECT_EQ(MessageWindows[0].WaitIconKind, 5);
  // State 1 means a key was already active when the wait began. It drops to 0 once the key is let
  // go, and only then can a key end the page.
  EXPECT_EQ(MessageWindows[0].PageWaitState, 1);
  Tick();
  EXPECT_EQ(RegGetInt(200), 0);  // still held: must be let go first
  KeyStateWords.repeat2 = 0;
  Tick();
  EXPECT_EQ(MessageWindows[0].PageWaitState, 0);
  // The page counts as read while it is still waiting, before the player moves on.
  EXPECT_EQ(IsPageRead(7), 1);
  KeyStateWords.repeat2 = 0x2000;
  Tick();
  // All ones stands for no current page.
  EXPECT_EQ(CurrentPageId, 0xFFFFFFFFu);
  EXPECT_EQ(MessageWindows[0].WaitIconShown, 0);
  EXPECT_EQ(RegGetInt(200), 0);  // the next statement runs next frame
  KeyStateWords.repeat2 = 0;
  Tick();
  EXPECT_EQ(RegGetInt(200), 1);
  // The key words are global and Tick does not refresh them, so the test clears them itself.
  KeyStateWords = KeyStateWordRecord{};
}

TEST_F(PageTest, SkippingAndTheAutomaticModeEndThePage) {
  StartStory("IPageStart 7\nIPageEnd 0\n@200 = 1\nWait 1\nIPageStart 8\nIPageEnd 0\n@201 = 1\n");
  SetStateBits(kStateSkip, 1);
  Tick();
  EXPECT_EQ(RegGetInt(200), 0);  // ended with a yield: the next statement next frame
  EXPECT_EQ(CurrentPageId, 0xFFFFFFFFu);
  // The argument 2 turns the bits off where 1 turns them on. Skipping has to be off here, or page
  // 8 would end at once and the automatic wait would not be seen.
  SetStateBits(kStateSkip, 2);
  SetStateBits(kStateSkip2, 1);
  // 48 ms is three frames of 16 ms, so the page ends on the third counted frame.
  MessageSettings.AutoWait[0] = 48;
  Tick();
  EXPECT_EQ(RegGetInt(200), 1);
  Tick();  // page 8: the first 16 ms
  EXPECT_EQ(MessageWindows[0].WaitIconShown, 1);
  EXPECT_EQ(AutoWaitCounter, 16);
  Tick();
  EXPECT_EQ(AutoWaitCounter, 32);
  KeyStateWords.down = MessageKeyMasks.auto_stop;
  Tick();
  EXPECT_EQ(EngineStateWord & (kStateSkip2 | kStateSkip2Fast), 0u);  // the page waits as usual
  EXPECT_EQ(AutoWaitCounter, 32);
  KeyStateWords.down = 0;
  SetStateBits(kStateSkip2, 1);
  Tick();
  // The count goes on from 32 instead of starting over, so this frame reaches the 48 and ends the
  // page.
  EXPECT_EQ(AutoWaitCounter, 48);
  EXPECT_EQ(CurrentPageId, 0xFFFFFFFFu);
  Tick();
  EXPECT_EQ(RegGetInt(201), 1);
  KeyStateWords = KeyStateWordRecord{};
}

TEST_F(PageTest, HideAndShowRequestsRestoreTiedObjects) {
  StartStory("IPageStart 7\nIPageEnd 0\n@200 = 1\n");
  ObjectRecord* a = AllocObject(3);
  ObjectRecord* b = AllocObject(4);
  // One object is shown and the other is not, so a show request that simply showed every tied
  // object would fail.
  a->Shown = 1;
  b->Shown = 0;
  MessageHideState.TiedCount = 2;
  MessageHideState.TiedObjects[0].id = 3;
  MessageHideState.TiedObjects[0].mode = -1;
  MessageHideState.TiedObjects[1].id = 4;
  MessageHideState.TiedObjects[1].mode = -1;
  MessageHideState.HideRequest = 1;
  // Hiding has to remember this value: it is changed to 0 while the message is hidden, and the
  // show request must bring the 1 back.
  SmoothOff = 1;
  Tick();
  EXPECT_EQ(HandlerStatus, kStatusRunAgainNextFrame);
  EXPECT_EQ(MessageHideState.Hidden, 1);
  EXPECT_EQ(a->Shown, 0);
  EXPECT_EQ(a->ShowDepth, 1);
  Tick();  // hidden: waits
  EXPECT_EQ(MessageWindows[0].PageWaitState, 1);
  MessageHideState.ShowRequest = 1;
  SmoothOff = 0;
  Tick();
  EXPECT_EQ(MessageHideState.Hidden, 0);
  EXPECT_EQ(a->Shown, 1);  // each its own value back
  EXPECT_EQ(b->Shown, 0);
  EXPECT_EQ(SmoothOff, 1);
  // Hiding and showing must not count as an advance, so the page is still waiting.
  EXPECT_EQ(RegGetInt(200), 0);
}

// ---- re-display -----------------------------------------------------------------

TEST_F(PageTest, ReDisplayRunsALoggedPageAndItsContinuation) {
  // Page 6 is marked as a continuation of page 5, so showing page 5 again must run on through it.
  // IHistChk leaves 0 on the first run and 1 on the second.
  AddScript("story",
            ":p5\nIPageStart 5\nIHistChk 210\nISurfSet 77\nIPageEnd 0, 0\n"
            "IPageStart 6, 1\nIHistChk 212\nIPageEnd 0, 0\nReturn\n");
  // The ExtCall is the first run, which logs pages 5 and 6. Register 213 keeps the sum of both
  // answers before IMsgDisp overwrites 210 and 212. None of these page ends holds the thread, so
  // one Tick covers both runs.
  StartMain(
      ":main\nIFileSet 4, \"story.gks\"\nIFileSet 0, \"system.gks\"\nIPageInit\n"
      "ExtCall \"story\", \"p5\"\n@213 = @210 + @212\nIHistGet 0, 200, 201\nIMsgDisp @200, 0, 1\n@220 = 1\nWait 1000\n");
  Tick();
  ASSERT_EQ(LogIds(), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(RegGetInt(213), 0);
  EXPECT_EQ(RegGetInt(200), 5);
  EXPECT_EQ(RegGetInt(220), 1);
  EXPECT_EQ(RegGetInt(210), 1);
  EXPECT_EQ(RegGetInt(212), 1);
  // The list accepts duplicates, so a second ISurfSet 77 that took effect would make this 2.
  EXPECT_EQ(SaveSurfaceCount, 1);  // only the first run added it
  EXPECT_EQ(EngineStateWord & kStateRedisplay, 0u);
  EXPECT_EQ(RedisplayThread, nullptr);
  EXPECT_EQ(RedisplayPageIndex, 1);
  // The entry pushed for the return to the main script is popped again.
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
  EXPECT_EQ(MessageKeyMasks.switch_word & 0xCCu, 0xCCu);
  EXPECT_EQ(CurrentColourSet, 0);
  EXPECT_EQ(PageLog.count, 2u);  // the re-display logged nothing
}

TEST_F(PageTest, ReDisplayRefusesA33rdEntryAndPopsOnAMissingModule) {
  StartStory("IMsgDisp 9, 0\n@200 = 1\nIMsgDisp 5, 0\n@201 = 1\n");
  Tick();
  EXPECT_EQ(RegGetInt(200), 1);  // page 9 has no script: straight on
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
  EXPECT_EQ(EngineStateWord & kStateRedisplay, 0u);
  FreeAllScriptModules();
  StartStory("IMsgDisp 9, 0\n@200 = 2\n");
  // No entry is left for the return, so IMsgDisp must stop with a message box before the statement
  // after it runs.
  CallStackDepth[kMainThreadCallStack] = kCallStackDepthMax;
  platform::HeadlessClearBoxAnswers();
  const size_t boxes = platform::HeadlessBoxLog().size();
  Tick();
  ASSERT_EQ(platform::HeadlessBoxLog().size(), boxes + 1);
  EXPECT_EQ(platform::HeadlessBoxLog().back().text, "Call stack over.\n");
  EXPECT_NE(RegGetInt(200), 2);
  ResetFlowState();
}

// ---- thumbnails -------------------------------------------------------------------

TEST_F(PageTest, ThumbnailCaptureAndScrSnap) {
  EXPECT_EQ(CaptureSaveThumbnail(), 0);  // no snapshot yet
  // Two plain colours tell the sources apart in the first thumbnail byte, the lowest of the
  // colour: 0x60 for surface 309 and 0x0C for surface 20.
  MakeFilledSurface(309, 800, 600, 0xFF204060u);
  MakeFilledSurface(20, 800, 600, 0xFF0A0B0Cu);
  StartStory("IPageStart 1\nScrSnap 16, 20\n");
  Tick();
  EXPECT_EQ(SaveStateImage[kImageThumbnail], 0x0C);  // ScrSnap 16 reached the snapshot
  EXPECT_EQ(SaveStateImage[kImageThumbnail + 2], 0x0A);
  RegSetInt(160, 0);
  // Marks the thumbnail so that a capture which makes nothing can be told from one that does,
  // since both return 1.
  std::memset(SaveStateImage + kImageThumbnail, 0x55, kThumbnailBytes);
  EXPECT_EQ(CaptureSaveThumbnail(), 1);
  EXPECT_EQ(SaveStateImage[kImageThumbnail], 0x55);  // register 160 at 0: nothing made
  RegSetInt(160, 1);
  // With register 1502 set, the picture comes from surface 309 although SnapshotSurface names 20.
  RegSetInt(1502, 1);
  SnapshotSurface = 20;
  EXPECT_EQ(CaptureSaveThumbnail(), 1);
  EXPECT_EQ(SaveStateImage[kImageThumbnail], 0x60);  // from surface 309
  EXPECT_EQ(SnapshotSurface, 20);                    // the scripts' own set-up stays
  RegSetInt(1502, 0);
  EXPECT_EQ(CaptureSaveThumbnail(), 1);
  // With register 1502 at 0 the capture sets the surface itself and does not put the scripts' 20
  // back.
  EXPECT_EQ(SnapshotSurface, 1001);
  SnapshotSurface = -1;
}

}  // namespace
}  // namespace kv::progtest
