// Files and archives: every read of a game data file. Names are cp932
// with '\' (or '/') between folders, relative to the program folder; the
// mounted FPK archives are searched before the disk, FBX files are
// unpacked and scrambled archive members descrambled on reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kv {

// ---- file mode and folders ------------------------------------------------
// Nonzero: names are handled in their UTF-16 form at the OS boundary (the
// wide mode). Linux runs in the cp932 mode (0); the wide forms of the
// operations below work in either mode.
int32_t GetUseWideFileApi();
void SetUseWideFileApi(int32_t on);

// The second data folder (cp932, no trailing separator), searched after
// the program folder when a caller allows it. Empty (the start-up state)
// means none; null or "" empties it.
void SetAlternateFolderA(const char* folder_cp932);
const char* AlternateFolderA();

// The program folder in cp932 with a trailing '/', from the platform's
// program folder. Relative names are relative to it.
std::string ProgramFolderA();

// How the file layer asks the player (the "Cannot open file" question and
// the deletion prompts). The default shows a platform box with the
// program's title as caption; start-up may route it to the common
// message box.
using FileBoxFn = platform::BoxAnswer (*)(const char* text_cp932, platform::BoxKind kind);
void SetFileMessageBox(FileBoxFn fn);  // null restores the default
// The same for the calling thread only, before the one above (a worker
// thread hands its questions to the frame thread); null removes it.
void SetThreadFileMessageBox(FileBoxFn fn);
// Asks as the file layer does on the frame thread (the box of
// SetFileMessageBox, else the default box).
platform::BoxAnswer FileMessageBox(const char* text_cp932, platform::BoxKind kind);

// The UTF-8 disk path of a cp932 name (relative to the program folder),
// each part found with the case-insensitive lookup. False when a part is
// missing or the name has a drive.
bool ResolveDiskPathA(const char* name_cp932, std::string* utf8_out);

// ---- path utilities ---------------------------------------------------------
constexpr size_t kPathBytes = 260;  // cp932 names, terminating zero included
constexpr size_t kPathUnits = 520;  // UTF-16 names, terminating zero included

bool IsCp932LeadByte(uint8_t b);
// Length of the longest prefix of `s` that fits an output of `out_size`
// bytes with its zero: a lead byte never at out_size - 2 or later, a
// single byte never at out_size - 1 or later.
size_t Cp932CutLength(const char* s, size_t out_size);
// cp932 -> UTF-16 cut to at most units - 1 units without splitting a
// surrogate pair; UTF-16 -> cp932 cut to at most bytes - 1 bytes without
// splitting a double-byte character.
std::u16string Cp932ToUtf16Cut(const char* s, size_t units = kPathUnits);
std::string Utf16ToCp932Cut(const char16_t* s, size_t bytes = kPathBytes);

const char* FindLastPathMarkA(const char* end, const char* start);
const char16_t* FindLastPathMarkW(const char16_t* end, const char16_t* start);
const char* FileExtA(const char* path);
const char16_t* FileExtW(const char16_t* path);
const char* FileNamePartA(const char* path);
const char16_t* FileNamePartW(const char16_t* path);
int32_t CreateFolderTree(const char* path);
// 1 fixed, 2 network, 3 optical, 4 memory, 5 removable, 0 unknown.
int32_t DriveTypeOfPathA(const char* path);
int32_t DriveTypeOfPathW(const char16_t* path);

constexpr uint32_t kDeleteAskHidden = 0x2000;
constexpr uint32_t kDeleteRefuseHidden = 0x4000;
constexpr uint32_t kDeleteAskReadOnly = 0x20000;
constexpr uint32_t kDeleteRefuseReadOnly = 0x40000;
constexpr uint32_t kDeleteAskSystem = 0x200000;
constexpr uint32_t kDeleteRefuseSystem = 0x400000;
constexpr uint32_t kDeleteShowFailure = 0x20000000;
// Hidden is a name beginning with '.', read-only a clear owner write bit;
// Linux files are never system files.
int32_t DeleteFileWithPrompts(const char* path, uint32_t flags);

// ---- data scrambler ---------------------------------------------------------
// The scrambler's fixed values, all in one table; the start-up key is a
// setting with this default.
struct ScramblerSettings {
  uint32_t shift;        // R, 1..31
  uint32_t step;         // D
  uint32_t seed;         // S
  uint32_t multiplier;   // M
  uint32_t addend;       // A
  uint32_t startup_key;  // the key start-up sets
};
const ScramblerSettings& GetScramblerSettings();
void SetStartupScrambleKey(uint32_t key);
uint32_t StartupScrambleKey();

void SetScrambleKeyMode(int32_t mode);
// Mode 0: the value itself; mode 1: derived from the text `text`; mode 2:
// derived from the clock.
void SetScrambleKey(uint32_t value, const char* text = nullptr);
void SetTrailerWordMode(int32_t mode);
void SetTrailerWord(uint32_t value, const char* text = nullptr);
uint32_t ScrambleKeyWord();  // before any SetScrambleKey: the start-up setting
uint32_t TrailerWord();
// Start-up: key mode 0, the start-up key, trailer mode 2.
void InitDataScrambler();

// Scrambles `*size` bytes into T = 4 * ceil(L / 4) + 8 bytes with the
// 8-byte trailer. With may_grow 0 the buffer must hold T bytes already;
// with may_grow nonzero it must be a block from AllocFileBlock or
// ReadWholeFile, grown in place (0 when it has no room).
int32_t ScrambleBuffer(void* data, uint32_t* size, int32_t may_grow);
// The same (may_grow 0) with the plain bytes from `split` (a multiple of
// 4) to *size taken from `tail` instead of `data`: the scrambled bytes of
// the whole land in `data`, which need not hold the tail's plain copy.
// With `tail_sum_at` (a multiple of 4 at least 4 below the split) the
// tail's words added up are stored there before the bytes below the split
// are scrambled; the tail must then be whole words.
int32_t ScrambleBufferJoined(void* data, uint32_t* size, uint32_t split, const void* tail,
                             int64_t tail_sum_at = -1);
// 1 with *size = L when the trailer's length fits; 0 and *size unchanged
// otherwise (also for sizes below 8 or not a multiple of 4, which are
// left untouched).
int32_t DescrambleBuffer(void* data, uint32_t* size, int32_t unused = 0);
// The same, also giving the sum of all *size / 4 descrambled words (32-bit,
// wrapping) when `word_sum` is not null and the size could be walked.
int32_t DescrambleBufferSum(void* data, uint32_t* size, uint32_t* word_sum);

// ---- FBX packed files -------------------------------------------------------
constexpr size_t kFbxHeaderSize = 16;
// The unpacked size, or 0 when the data is no FBX file (or shorter than
// its header).
uint32_t FbxCheckHeader(const void* packed, size_t packed_size);
// Unpacks into `target` (room for `capacity` bytes, at least the unpacked
// size). 1 with *written = bytes written; 0 for a wrong magic or a
// damaged stream (one that runs past its input or its output, or copies
// from before the output's start).
int32_t FbxDecode(void* target, uint32_t capacity, const void* packed, size_t packed_size,
                  uint32_t* written = nullptr);
// One block of the stream at `block` (block_size bytes left), written at
// output + output_pos; back references may reach the whole output before
// it. 1 with the bytes written and the input bytes consumed, 0 for a
// damaged block (outputs untouched).
int32_t DecodeFbxBlock(uint8_t* output, uint32_t output_pos, uint32_t output_size,
                       const uint8_t* block, size_t block_size, uint32_t* written,
                       uint32_t* consumed);
void CopyMatchBytes(uint8_t* target, const uint8_t* source, uint32_t count);

// ---- FPK archives -----------------------------------------------------------
constexpr int32_t kArchiveSlots = 64;
constexpr uint32_t kFpkMaxHeader = 280;

struct FpkEntry {
  uint32_t flags;   // bit 0: stored scrambled
  uint32_t offset;  // absolute in the slot's archive file once mounted
  uint32_t size;    // stored size
  char name[12];    // zero-filled; 12 bytes without terminator possible
};
static_assert(sizeof(FpkEntry) == 24);

struct ArchiveMount {
  std::u16string path_w;
  char path_a[kPathBytes];
  FpkEntry* index;
  uint32_t count;
  char prefix[kPathBytes];
};
const ArchiveMount& GetArchiveMount(int32_t slot);  // slot clamped to 0..63

// Member-name order: bytes as unsigned values, 'A'-'Z' folded to lower
// case; a shorter text that ends first sorts first.
int CompareFpkNames(const char* a, size_t a_len, const char* b, size_t b_len);

struct DataFileHandle;
int32_t MountArchive(const char* name, int32_t use_alternate, int32_t first_slot);
int32_t ReadArchiveIndexA(DataFileHandle* file, int32_t slot, const char* archive_path,
                          const char* parent_prefix, uint32_t base);
int32_t ReadArchiveIndexW(DataFileHandle* file, int32_t slot, const char16_t* archive_path,
                          const char* parent_prefix, uint32_t base);
int32_t FindArchiveEntryA(const char* name, int32_t* index_out, int32_t slot);
int32_t FindArchiveEntryW(const char16_t* name, int32_t* index_out, int32_t slot);
void UnmountArchive(int32_t slot);
void UnmountAllArchives();

// The fourteen archives of start-up in mounting order, and the mounting
// itself (each at the running total of slots filled; missing ones take
// no slot). Returns the slots filled.
constexpr int kStartupArchiveCount = 14;
extern const char* const kStartupArchiveNames[kStartupArchiveCount];
int32_t MountStartupArchives();

// ---- data file access -------------------------------------------------------
struct LastOpenInfoRecord {
  int32_t FromArchive;
  int32_t ScrambledMember;
  int32_t FoundFolder;  // -1 archive or program folder, i AlternateFolder entry i
};
// The calling thread's record of its last open.
const LastOpenInfoRecord& LastOpenInfo();

// A read handle positioned at a file's data; reads stop at the end of the
// file or archive member.
DataFileHandle* OpenDataFileA(const char* name, int32_t use_archives, int32_t use_alternate,
                              int32_t attempts, int32_t ask, uint32_t* size_out);
DataFileHandle* OpenDataFileW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                              int32_t attempts, int32_t ask, uint32_t* size_out);
// Reads up to n bytes; returns 1 with *got set, 0 on an error.
int32_t ReadDataFile(DataFileHandle* file, void* buffer, uint32_t n, uint32_t* got);
// Moves to `offset` from the start of the file's data (clamped to its end).
int32_t SeekDataFile(DataFileHandle* file, uint32_t offset);
uint32_t DataFileSize(DataFileHandle* file);
void CloseDataFile(DataFileHandle* file);

int32_t FileExistsA(const char* name, int32_t use_archives, int32_t use_alternate);
int32_t FileExistsW(const char16_t* name, int32_t use_archives, int32_t use_alternate);

// 100-nanosecond intervals since 1601-01-01 (UTC), as Windows file times.
struct FileTime {
  uint32_t low;
  uint32_t high;
};
int32_t GetDataFileTime(FileTime* out, const char* name);

// Zero-filled heap blocks, freed with FreeFileBlock (or free()).
void* AllocFileBlock(size_t size);
void FreeFileBlock(void* block);

void* ReadWholeFile(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                    uint32_t* size_out, uint32_t offset, uint32_t length);
// Reads into the caller's buffer of `capacity` bytes; *size_out is
// written only on success. A file (or unpacked FBX file) larger than the
// capacity fails instead of running past the buffer.
void ReadFilePart(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                  void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length,
                  uint32_t capacity);
// The same with the capacity passed in *size_out (size in/out), or, when
// *size_out is 0, in `length`; a caller that gives neither reads nothing.
void ReadFilePart(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                  void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length);
// The FBX readers behind the two above (chosen by the extension FBX).
void* ReadWholeFbxFileA(const char* name, int32_t use_archives, int32_t use_alternate,
                        int32_t ask, uint32_t* size_out, uint32_t offset, uint32_t length);
void ReadFbxFilePartA(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                      void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length,
                      uint32_t capacity);
void* ReadWholeFbxFileW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                        int32_t ask, uint32_t* size_out, uint32_t offset, uint32_t length);
void ReadFbxFilePartW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                      int32_t ask, void* buffer, uint32_t* size_out, uint32_t offset,
                      uint32_t length, uint32_t capacity);
// Writes the file in one go: into a temporary file beside it, flushed and
// renamed over the old one. Returns 1, or 0 with the old file intact.
// With `make_folders`, folders of the path that are missing are made.
int32_t WriteWholeFile(const char* path, const void* data, uint32_t size, int32_t make_folders = 0);
// Why the calling thread's last failed WriteWholeFile failed ("" before any).
const char* LastWriteFailure();
// Disk-only questions about a name (no archives, no alternate folder), for
// the files the game writes itself: 0 nothing there, 1 a file, 2 a folder
// or anything else.
int32_t DiskEntryKind(const char* name);
// Renames what is on the disk under `from` to `to` (replacing a file of
// that name); 1, or 0 when it fails.
int32_t RenameDiskEntry(const char* from, const char* to);

// ---- resource kinds and path resolution -------------------------------------
struct ResourceKindRecord {
  const char* kind;       // null closes the table
  const char* folder;     // "" or a folder name ending in '\'
  const char* extension;  // ".XXX", or null: the name's own extension
};
extern const ResourceKindRecord ResourceKindTable[];
constexpr int kResourceKindRecords = 46;

constexpr uint32_t kResolveArchives = 0x100;
constexpr uint32_t kResolveTable = 0x10000;
constexpr uint32_t kResolveAlternate = 0x1000000;
constexpr uint32_t kResolveInfoArchive = 0x100;
constexpr uint32_t kResolveInfoScrambled = 0x200;
constexpr uint32_t kResolveInfoTable = 0x10000;
constexpr uint32_t kResolveInfoAlternate = 0x1000000;

int32_t ResolveResourcePath(char* path, int32_t path_size, uint32_t* info, const char* name,
                            const char* kind, uint32_t flags);
int32_t ResolveResourcePathA(char* path, int32_t path_size, uint32_t* info, const char* name,
                             const char* kind, uint32_t flags);
// path_size in bytes (at least 2).
int32_t ResolveResourcePathW(char16_t* path, int32_t path_size, uint32_t* info,
                             const char16_t* name, const char* kind, uint32_t flags);

}  // namespace kv
