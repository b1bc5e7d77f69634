// The global save file and the names of every save file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "platform/local_time.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/script.h"

namespace kv {

namespace {

constexpr SaveFileSet kDefaultSets[kSaveFileSetCount] = {
    {"", "NQ7D_gbl", "dat", {'N', 'Q', '7', 'D', 'G', '1', '0', '0'}},
    {"Save", "NQ7D_s", "dat", {'N', 'Q', '7', 'D', 'S', '1', '0', '0'}},
    {"", "", "", {0, 0, 0, 0, 0, 0, 0, 0}},
};

constexpr uint32_t kHeaderPlain = 20;
constexpr uint32_t kHeaderScrambled = 28;
constexpr uint32_t kPageBitsAt = 28;
constexpr uint32_t kFlagsAt = 4028;
constexpr uint32_t kValuesAt = 4428;
constexpr uint32_t kChoicesAt = 6028;

bool g_dirty = false;

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Copies at most `limit` bytes of `src` (cut before a split double-byte
// character) with the terminating zero.
void CopyBounded(char* dst, size_t dst_size, const char* src, size_t limit) {
  if (!src) src = "";
  size_t n = Cp932CutLength(src, limit + 1);
  if (n >= dst_size) n = dst_size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The path automatic writes may replace: the file last read or written
// here, or a path where no file was. Any other file that is there holds
// data this run has not read (another game's magic, or a damaged file
// that could not be set aside) and is never overwritten by a change; the
// game's own ISaveGbl frees it.
char g_free_path[kSavePathBytes] = "";
char g_held_reported[kSavePathBytes] = "";

void FreePath(const char* path) {
  std::snprintf(g_free_path, sizeof g_free_path, "%s", path);
  g_held_reported[0] = '\0';
}

// Refused files are kept aside under NAME.refused (then NAME.refused.2 and
// on: an earlier refused file is never overwritten), where no write of the
// engine reaches them. False when no free name was found.
bool SetRefusedFileAside(const char* path, const char* why) {
  char aside[kSavePathBytes + 16];
  bool kept = false;
  for (int n = 1; n <= 99 && !kept; ++n) {
    if (n == 1) std::snprintf(aside, sizeof aside, "%s.refused", path);
    else std::snprintf(aside, sizeof aside, "%s.refused.%d", path, n);
    if (DiskEntryKind(aside) != 0) continue;
    kept = RenameDiskEntry(path, aside) != 0;
    if (!kept) break;
  }
  if (kept) std::fprintf(stderr, "save: %s refused: %s (kept as %s)\n", path, why, aside);
  else std::fprintf(stderr, "save: %s refused: %s (could not be set aside; it is not overwritten)\n", path, why);
  return kept;
}

}  // namespace

void PutWords(uint8_t* p, const uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t v = words[i];
    p[4 * i] = static_cast<uint8_t>(v);
    p[4 * i + 1] = static_cast<uint8_t>(v >> 8);
    p[4 * i + 2] = static_cast<uint8_t>(v >> 16);
    p[4 * i + 3] = static_cast<uint8_t>(v >> 24);
  }
}

void GetWords(const uint8_t* p, uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    words[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
  }
}

SaveFileSet SaveFileSets[kSaveFileSetCount] = {kDefaultSets[0], kDefaultSets[1], kDefaultSets[2]};

void CopyNameField(char* dst, size_t size, const char* src) {
  std::memset(dst, 0, size);
  if (!src || size == 0) return;
  std::memcpy(dst, src, strnlen(src, size - 1));
}

bool SameNameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

int BuildSaveFilePath(char* path, char* magic, int32_t slot, int32_t create_folders) {
  const SaveFileSet& set = SaveFileSets[slot == -1 ? 0 : (slot < 0x10000 ? 1 : 2)];
  char out[kSavePathBytes * 3];
  size_t n = 0;
  auto append = [&](const char* text) {
    const size_t len = std::strlen(text);
    if (n + len < sizeof out) {
      std::memcpy(out + n, text, len);
      n += len;
    } else {
      n = sizeof out;  // too long in any case
    }
  };
  out[0] = '\0';
  const size_t folder_len = std::strlen(set.folder);
  if (folder_len > 0) {
    append(set.folder);
    if (set.folder[folder_len - 1] != '\\') append("\\");
  }
  append(set.prefix);
  if (slot != -1) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(slot) & 0xFFu);
    append(digits);
  }
  append(".");
  append(set.extension);
  // Windows drops a trailing dot from a file name; so do we.
  if (n < sizeof out && n > 0 && set.extension[0] == '\0') --n;
  if (n >= kSavePathBytes) {
    std::fprintf(stderr, "save: the path of slot %d is longer than %d bytes; nothing read or written\n",
                 slot, static_cast<int>(kSavePathBytes - 1));
    return 0;
  }
  out[n] = '\0';
  if (magic) std::memcpy(magic, set.magic, sizeof set.magic);
  if (path) std::memcpy(path, out, n + 1);
  if (create_folders) CreateFolderTree(out);
  return 1;
}

void SetSaveFileSet(int32_t kind, const char* folder, const char* prefix, const char* extension,
                    const char* magic) {
  if (kind < 0 || kind >= kSaveFileSetCount) return;
  SaveFileSet& set = SaveFileSets[kind];
  CopyBounded(set.folder, sizeof set.folder, folder, sizeof set.folder - 1);
  CopyBounded(set.prefix, sizeof set.prefix, prefix, sizeof set.prefix - 1);
  CopyBounded(set.extension, sizeof set.extension, extension, sizeof set.extension - 1);
  std::memset(set.magic, 0, sizeof set.magic);
  if (magic) std::strncpy(set.magic, magic, sizeof set.magic);
}

bool BuildGlobalSaveImage(uint8_t* out) {
  char magic[8];
  if (!BuildSaveFilePath(nullptr, magic, -1, 0)) return false;
  std::memset(out, 0, kGlobalSaveSize);
  const platform::LocalTimeValue t = platform::LocalTime();
  PutU16(out + 0, t.year);
  PutU16(out + 2, t.month);
  PutU16(out + 4, t.day);
  PutU16(out + 6, t.hour);
  PutU16(out + 8, t.minute);
  PutU16(out + 10, t.second);
  std::memcpy(out + 12, magic, 8);
  uint32_t size = kHeaderPlain;
  if (!ScrambleBuffer(out, &size, 0) || size != kHeaderScrambled) return false;
  PutWords(out + kPageBitsAt, PageReadBits, kPageReadWords);
  PutWords(out + kFlagsAt, GlobalFlags, kGlobalFlagWords);
  PutWords(out + kValuesAt, reinterpret_cast<const uint32_t*>(GlobalValues), kGlobalValueCount);
  PutWords(out + kChoicesAt, &ChoiceRecord[0].page, kChoicePairCount * 2);
  return true;
}

int WriteGlobalSave() {
  if (!GlobalWriteEnable) return 0;
  g_dirty = true;
  return 1;
}

int GlobalSavePending() { return g_dirty ? 1 : 0; }

int FlushGlobalSave() {
  if (!g_dirty) return 0;
  // One attempt per batch of changes: a failure waits for the next change.
  g_dirty = false;
  char path[kSavePathBytes];
  if (!BuildSaveFilePath(path, nullptr, -1, 1)) return 0;
  if (std::strcmp(path, g_free_path) != 0) {
    if (DiskEntryKind(path) != 0) {
      // Held, not dropped: a read or ISaveGbl lets the change through.
      g_dirty = true;
      if (std::strcmp(path, g_held_reported) != 0) {
        std::snprintf(g_held_reported, sizeof g_held_reported, "%s", path);
        std::fprintf(stderr, "save: %s not written: the file there was not read (ISaveGbl replaces it)\n", path);
      }
      return 0;
    }
    FreePath(path);
  }
  static uint8_t image[kGlobalSaveSize];
  if (!BuildGlobalSaveImage(image)) {
    std::fprintf(stderr, "save: %s not written: the header could not be scrambled\n", path);
    return 0;
  }
  if (!WriteWholeFile(path, image, kGlobalSaveSize)) {
    std::fprintf(stderr, "save: %s not written: %s\n", path, LastWriteFailure());
    return 0;
  }
  return 1;
}

int ReadGlobalSave() {
  // Pending changes reach the file before it is read back.
  FlushGlobalSave();
  char path[kSavePathBytes];
  char magic[8];
  if (!BuildSaveFilePath(path, magic, -1, 0)) return 0;
  // The player's own file wins over a packed copy.
  const int32_t on_disk = DiskEntryKind(path);
  if (on_disk == 0) FreePath(path);  // nothing there to keep
  if (on_disk == 2) {
    if (SetRefusedFileAside(path, "not a file")) FreePath(path);
    return 0;
  }
  uint32_t size = 0;
  uint8_t* data = static_cast<uint8_t*>(ReadWholeFile(path, on_disk ? 0 : 1, 0, 0, &size, 0, 0));
  if (!data) {
    if (on_disk) std::fprintf(stderr, "save: %s could not be read\n", path);
    return 0;
  }
  const char* why = nullptr;
  uint32_t header = kHeaderScrambled;
  if (size != kGlobalSaveSize) why = "wrong size";
  else if (!DescrambleBuffer(data, &header) || header != kHeaderPlain) why = "bad trailer";
  const bool foreign = !why && std::memcmp(data + 12, magic, 8) != 0;
  if (foreign) why = "foreign magic";
  if (why) {
    FreeFileBlock(data);
    // Another game's file (or this game's under an earlier magic) stays
    // where it is, unread and unreported; a damaged one is set aside. An
    // archive copy is not the player's to move.
    if (!on_disk) std::fprintf(stderr, "save: packed %s refused: %s\n", path, why);
    else if (foreign) return 0;
    else if (SetRefusedFileAside(path, why)) FreePath(path);
    return 0;
  }
  GetWords(data + kPageBitsAt, PageReadBits, kPageReadWords);
  GetWords(data + kFlagsAt, GlobalFlags, kGlobalFlagWords);
  GetWords(data + kValuesAt, reinterpret_cast<uint32_t*>(GlobalValues), kGlobalValueCount);
  GetWords(data + kChoicesAt, &ChoiceRecord[0].page, kChoicePairCount * 2);
  FreeFileBlock(data);
  if (on_disk) FreePath(path);
  return 1;
}

void ReleaseGlobalSaveFile() {
  char path[kSavePathBytes];
  if (BuildSaveFilePath(path, nullptr, -1, 0)) FreePath(path);
}

void ResetGlobalSaveState() {
  g_dirty = false;
  g_free_path[0] = g_held_reported[0] = '\0';
  for (int k = 0; k < kSaveFileSetCount; ++k) SaveFileSets[k] = kDefaultSets[k];
}

}  // namespace kv
