// Game progress and saves: the run state (progress/run_state.h), the
// pending request word, the global data with the global save file, the
// save-file names, the page map and page log, choices, file records, the
// save and keep lists, the page start and end with the engine snapshot,
// the message re-display, and the save slots with their deferred loads.
#pragma once
#include <cstdint>

#include "progress/run_state.h"

namespace kv {

// ---- run-mode word -------------------------------------------------------
enum : uint32_t {
  kStateRedisplay = 1u << 1,
  kStateHoldSkip = 1u << 2,
  kStateStartKeyDown = 1u << 3,
  kStateSkipAllowed = 1u << 8,
  kStateSkipBlocked = 1u << 9,
  kStateSkip = 1u << 10,
  kStateSkipFast = 1u << 11,
  kStateSkipEndAtPage = 1u << 12,
  kStateStopUnreadA = 1u << 17,
  kStateStopUnreadB = 1u << 18,
  kStateStopAtChoice = 1u << 21,
  kStateAutoAllowed = 1u << 24,
  kStateAutoBlocked = 1u << 25,
  kStateSkip2 = 1u << 26,
  kStateSkip2Fast = 1u << 27,
  kStateSkip2EndAtPage = 1u << 28,
};
constexpr uint32_t kEngineStateStart = 0x1000100;
extern uint32_t EngineStateWord;
// mode 1 ORs `bits` in, 2 clears them, anything else stores them; then bits
// 27/11 (and 3) follow bits 26/10.
void SetStateBits(uint32_t bits, int32_t mode);

// Set by a page end while skipping: the frame loop ends its run of logic
// frames for this turn and draws (the loop clears it).
extern int32_t SkipDrawRequest;

// Bits 0-23 a slot number, bit 24 a load request, bit 25 the
// thumbnail-capture trigger.
extern uint32_t PendingRequestWord;
// Serves a load request (bit 24): reads, checks and restores the slot; 1
// when the game was restored. A refused slot leaves the game untouched.
int LoadPendingSlot();

// ---- global data ---------------------------------------------------------
// Page read marks, game-wide flags and values and the choice record live
// for every playthrough and are mirrored in the global save file. Indices
// outside the tables read 0 and write nothing.
constexpr int kPageCount = 32000;
constexpr int kPageReadWords = kPageCount / 32;
constexpr int kGlobalFlagCount = 3200;
constexpr int kGlobalFlagWords = kGlobalFlagCount / 32;
constexpr int kGlobalValueCount = 400;
constexpr int kChoicePairCount = 200;
struct ChoicePair {
  uint32_t page;  // 0 = free
  uint32_t mask;  // bit n: choice n taken; bit 16 + n: marked by the scripts
};
extern uint32_t PageReadBits[kPageReadWords];
extern uint32_t GlobalFlags[kGlobalFlagWords];
extern int32_t GlobalValues[kGlobalValueCount];
extern ChoicePair ChoiceRecord[kChoicePairCount];
extern int32_t GlobalWriteEnable;  // automatic rewriting of the save file

// The setters change the table and, when something changed, call
// WriteGlobalSave.
int TestGlobalFlag(int32_t flag);
void SetGlobalFlag(int32_t flag);
void ClearGlobalFlag(int32_t flag);
int32_t GetGlobalValue(int32_t index);
void SetGlobalValue(int32_t index, int32_t value);
int IsPageRead(int32_t page);
void MarkPageRead(int32_t page);

// The global save file: 7628 bytes, a scrambled 28-byte header (date and
// magic) and the four tables stored plain.
constexpr uint32_t kGlobalSaveSize = 7628;
// 0 while writes are not enabled. Otherwise marks the file for writing:
// changes are written together by FlushGlobalSave at the end of the logic
// frame, at shut-down and before the file is read again (1).
int WriteGlobalSave();
// Writes the file when a change is pending: 1 written, 0 nothing pending
// or the write failed (one line on stderr; the next change writes again).
int FlushGlobalSave();
int GlobalSavePending();
// Builds the file image (kGlobalSaveSize bytes) at the current local time;
// false when the scrambler refuses.
bool BuildGlobalSaveImage(uint8_t* out);
// Reads and checks the file (the disk first; an archive copy only when no
// file is on the disk) and replaces the four tables: 1, or 0 with the
// tables unchanged. A file under another magic is left where it is
// without a message; a damaged one (size, trailer, a folder) is reported
// on stderr and renamed to NAME.refused (NAME.refused.2 and on when that
// is taken). Changes are written only over a file this run has read or
// written, or where none was: other files hold their writes back (one
// line on stderr) until a read succeeds or ISaveGbl.
int ReadGlobalSave();
// ISaveGbl's part: the current global file may be replaced by the writes.
void ReleaseGlobalSaveFile();

// ---- save-file names -----------------------------------------------------
// Kind 0 the global file (slot -1), kind 1 slots below 0x10000, kind 2 the
// others.
struct SaveFileSet {
  char folder[260];
  char prefix[260];
  char extension[4];
  char magic[8];
};
constexpr int kSaveFileSetCount = 3;
extern SaveFileSet SaveFileSets[kSaveFileSetCount];
constexpr int kSavePathBytes = 260;
// The path of a slot's file (relative to the game folder, '\' between
// folders) into `path` (kSavePathBytes, may be null) and the set's magic
// into `magic` (8 bytes, may be null); with create_folders the folders on
// the path are made. 0 (one line on stderr, nothing stored) when the path
// would not fit in 259 bytes.
int BuildSaveFilePath(char* path, char* magic, int32_t slot, int32_t create_folders);
// IFNameSet's copy: folder and prefix cut to 259 bytes, the extension to 3,
// the magic to its first 8 bytes padded with zeros. Other kinds: nothing.
void SetSaveFileSet(int32_t kind, const char* folder, const char* prefix, const char* extension,
                    const char* magic);

// ---- page state ----------------------------------------------------------
// (kind << 28) | page number, -1 when no page is open.
extern uint32_t CurrentPageId;
extern uint32_t PageCodeOffset;  // code offset of the running page start in its module
extern uint32_t PageMode;        // page-flag bits ORed into every page start
enum : uint32_t {
  kPageContinuation = 1u << 0,
  kPageEndMark = 1u << 1,
  kPageNoSnapshot = 1u << 16,
  kPageNotLogged = 1u << 17,
};

// ---- page map ------------------------------------------------------------
// Per page number: the stored file key of the script holding the page (0
// none), the code offset of its IPageStart statement and its flags.
extern uint32_t PageMapFileKeys[kPageCount];
extern uint32_t PageMapCodeOffsets[kPageCount];
extern uint32_t PageMapFlags[kPageCount];
constexpr uint32_t kPageInfoSize = 384008;
// From the resource "PageInfo" when it has the right size, else by scanning
// every registered compiled script (1).
int BuildPageMap();
// The page's flags and file key; 0 for pages outside the map.
uint32_t PageFlagsOf(uint32_t page);
// The current page's flags in the page map; 0 while no page is current.
uint32_t CurrentPageFlags();
uint32_t PageFileKeyOf(uint32_t page);
// The code position of the page's IPageStart (0 outside the map); the
// flags go to `flags_out` when given.
uint32_t PageCodePosition(uint32_t page, uint32_t* flags_out);

// ---- page log ------------------------------------------------------------
constexpr int kPageLogSize = 8000;
constexpr uint8_t kNoChoice = 255;
struct PageLogRecord {
  uint32_t ids[kPageLogSize];       // (kind << 28) | page, oldest first
  uint8_t markers[kPageLogSize];    // choice taken on the page, 255 none
  uint32_t count;
};
extern PageLogRecord PageLog;
extern int32_t PageLogCursor;       // the entry choices and the re-display refer to
extern int32_t RedisplayPageIndex;  // continuation pages run so far in a re-display
extern int32_t RedisplayHighlight;  // re-displayed page drawn highlighted, -1 none
// The re-display runs on this thread and is at the highlighted page.
bool IsRedisplayAtPage();
// The FileRecordTable record of a script module's file, matched over the
// module name up to and including its last dot; -1 none.
int FindScriptFileRecord(const char* module_name);
// Removes entries [first, last) (ids and markers) and closes the gap.
void RemovePageLogEntries(uint32_t first, uint32_t last);

// ---- file records --------------------------------------------------------
constexpr int kFileRecordCount = 2048;
struct FileRecord {
  uint32_t key;  // the script's key + 1; 0 = free place
  char name[32];
  int32_t ints[8];
  int32_t ints2[8];
  char strings[4][256];
};
extern FileRecord FileRecordTable[kFileRecordCount];
// The name of the first record with that stored key, or null.
const char* FindFileRecord(uint32_t stored_key);
int32_t CountFileRecords(uint32_t mask, const int32_t* values);
int32_t FindNthFileRecord(uint32_t mask, const int32_t* values, int32_t n);
// The stored key of the first record matching an image path (display's
// rule); installed as display's file-key lookup.
uint32_t FileKeyOfImagePath(const char* resolved_path);

// ---- keep lists ----------------------------------------------------------
// The SaveSurfaceList is display's (display.h); entries are number + 1.
constexpr int kKeepSurfaceListSize = 16;
constexpr int kSaveObjectListSize = 256;
constexpr int kKeepObjectListSize = 16;
extern uint32_t KeepSurfaceList[kKeepSurfaceListSize];
extern uint32_t SaveObjectList[kSaveObjectListSize];
extern uint32_t KeepObjectList[kKeepObjectListSize];
extern int32_t SaveSurfaceCount, KeepSurfaceCount, SaveObjectCount, KeepObjectCount;

// ---- page start, page end and the engine snapshot -----------------------
extern int32_t PageReadBefore;           // read state of the page before the current one
extern int32_t MessageSettingsSelector;  // 1: the current page was read (the read set)
extern int32_t AutoWaitCounter;          // ms waited in the automatic mode on this page
extern int32_t SnapshotValid;            // 1 once a page start filled the snapshot
extern int32_t SkipDrawCounter;
extern int32_t SkipDrawInterval;  // every n-th skipping page end draws (0, 1: every one)
void SetSkipDrawInterval(int32_t interval);

// The snapshot a save is made from: every block at its fixed offset,
// little-endian, refreshed by the page start.
constexpr uint32_t kSaveStateImageSize = 301156;
extern uint8_t SaveStateImage[kSaveStateImageSize];
enum : uint32_t {
  kImageMusic = 0,
  kImageRecipeCounts = 28,
  kImageRecipeKeys = 540,
  kImageRecipeValues = 2588,
  kImageObjects = 14876,
  kImageSavedObjectBytes = 328,
  kImageChipEmitter = 98844,
  kImageLogIds = 99252,
  kImageLogMarkers = 131252,
  kImageLogCount = 139252,
  kImagePageCodeOffset = 139256,
  kImagePageKind = 139260,
  kImageCurrentPageId = 139264,
  kImageMessageWindows = 139268,
  kImageRegisters = 218216,
  kImageThumbnail = 236356,
  kImageSecondThumbnail = 268756,
};
constexpr int kSnapshotBlockCount = 44;
struct SnapshotBlock {
  uint32_t offset;
  uint32_t size;
  bool log;  // a log block (refreshed on continuation pages too)
};
// The block table in image order.
const SnapshotBlock* SnapshotBlocks();
// Refreshes the blocks of the snapshot as a page start does: the display
// blocks, the log blocks, or both.
void WriteSnapshotDisplayBlocks();
void WriteSnapshotLogBlocks();
// Copies the snapshot's blocks back into the live records (all but the
// saved objects, which a restore re-creates, and the fast-text switch,
// which names no live field). The restore of a save uses it.
void ReadSnapshotBlocks(const uint8_t* image);

// Refreshes the snapshot's thumbnail from the screen as it is now: 0 while
// no snapshot exists, else 1.
int CaptureSaveThumbnail();
// The save-on-exit step: does nothing.
int NullSave();

// ---- save slots -------------------------------------------------------------
// A slot file: checksum, date and magic (24 bytes), the snapshot and the
// scramble trailer, the whole scrambled. Bits 0-7 of a slot number name
// the file and the time entry; 0x10000 and up use the third name set; bit
// 23 marks a slot without a file.
constexpr uint32_t kSlotFileSize = 301188;
constexpr uint32_t kSlotHeaderSize = 24;
constexpr int32_t kSlotWithoutFile = 0x800000;
struct SlotTime {
  uint16_t year, month, weekday, day, hour, minute, second, ms;
};
extern SlotTime SlotTimeTable[256];  // month 0: no valid file
extern char LoadCallFile[260];
extern char LoadCallLabel[256];
// Writes the snapshot into the slot's file (ISave): 1 written.
int SaveSlot(int32_t slot);
// Reads the slot's file from the disk into `file` (kSlotFileSize bytes)
// and checks size, trailer, checksum and magic: 1, or 0 with `why` the
// reason ("no file" when there is none).
int CheckSlotFile(int32_t slot, uint8_t* file, const char** why);
// Every count, index and name of an image a restore would use, and the
// modules it would load: true when the restore cannot fail part-way.
bool ValidateSaveImage(const uint8_t* image, const char** why);
// Rebuilds the engine from a checked image: 1, or 0 (a module failed).
int RestoreSaveImage(const uint8_t* image);

// The keyword handlers of the tables above.
void RegisterProgressHandlers();


// Back to the start values (tests, start-up).
void ResetProgressServices();

}  // namespace kv
