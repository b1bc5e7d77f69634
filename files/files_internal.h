// Pieces shared by the files/ sources only.
#pragma once
#include <string>

#include "files/files.h"

namespace kv::platform::fs {
struct File;
}

namespace kv {
// An open data file: a disk file, or an archive member inside one.
struct DataFileHandle {
  platform::fs::File* file = nullptr;
  uint64_t base = 0;  // where the data starts in the disk file
  uint32_t size = 0;  // bytes of data
  uint32_t pos = 0;   // read position from the data's start
};
}  // namespace kv

namespace kv::files_detail {

// DescrambleBuffer's walk over `words` words with the current key, in
// runs side by side when the buffer is large enough for runs with a
// warm-up of `warm_up` words (below 1: one run); the result is the same.
// Returns the descrambled words added up.
uint32_t DescrambleInRuns(void* data, uint32_t words, int64_t warm_up);
// Tests: the widest vectors (128, 256 or 512 bits) the walk may use where
// the processor has them (512 by default); returns whether the processor
// has vectors of `bits`.
bool AllowDescrambleWidth(int bits);
// Tests: whether the 512-bit walk may take the state's two shifts in one
// instruction where the processor has it (allowed by default); returns
// whether the processor has it.
bool AllowDescrambleShiftPair(bool allow);

// The FBX unpacked size is believable for this many stored bytes (the
// format cannot expand beyond about 700 to 1).
bool FbxSizePlausible(uint32_t unpacked, size_t stored);

// Reads an archive index that spans `limit` bytes from the handle's
// position; used for nested archives, whose limit is the member's size.
int32_t ReadArchiveIndexLimited(DataFileHandle* file, int32_t slot, const char* archive_path,
                                const char* parent_prefix, uint32_t base, uint64_t limit);


// True for names that carry a drive ("X:...").
bool HasDrive(const std::string& cp932);
// The UTF-8 disk path of a cp932 name: rooted names ('\' or '/' first) as
// they stand, others below `folder_utf8` (the program folder when empty).
// A name with a drive has no disk path on Linux: returns "".
std::string DiskPath(const std::string& cp932, const std::string& folder_utf8 = std::string());

// A UTF-16 name in cp932, whole: a name cut to the limit would be another
// file's name, so over-long names are left to the open to refuse.
std::string Utf16NameToCp932(const char16_t* name);

// Asks the player through the file layer's message box.
platform::BoxAnswer AskPlayer(const char* text_cp932, platform::BoxKind kind);

}  // namespace kv::files_detail
