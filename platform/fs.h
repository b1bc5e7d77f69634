// File-system access for the file layer: a thin layer over POSIX taking
// UTF-8 paths. Both '/' and '\' separate folders. A path component that
// does not exist under its exact name is matched against the folder's
// entries without regard to ASCII case (game folders copied from Windows
// come in any case); folder listings are cached and re-read when the
// folder's modification time changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::platform::fs {

// Maps a path to the name it has on disk: the path with '\' turned into
// '/' and every component that does not exist under its exact name
// replaced by the first entry matching it without regard to ASCII case.
// Returns false when some component is missing; `out` then holds the
// path as far as it could be resolved followed by the rest unchanged,
// so it is the name a new file of that path would get.
bool ResolveCase(const std::string& path, std::string* out);

struct Stat {
  bool exists = false;
  bool is_dir = false;
  bool read_only = false;  // the owner's write bit is clear
  bool hidden = false;     // the file name starts with a dot
  uint64_t size = 0;
  int64_t mtime_ns = 0;    // last write, nanoseconds since 1970 (UTC)
};
Stat StatPath(const std::string& path);

// A file open for reading.
struct File;
File* OpenRead(const std::string& path);
void Close(File* f);
// Reads up to `n` bytes at the current position; returns the count read,
// or -1 on an error.
int64_t Read(File* f, void* buf, size_t n);
bool Seek(File* f, uint64_t offset);  // from the start of the file
uint64_t Size(File* f);
int64_t MTimeNs(File* f);

// Writes the whole file through a temporary file in the same folder that
// is flushed and then renamed over the old one, so a failure leaves the
// old file as it was. Refuses a target whose write bit is clear. The
// folder must exist, unless `make_folders`: then the folders missing are
// made when the write finds them missing.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, bool make_folders = false);
// Atomic writes completed (renamed into place) since the process started.
uint64_t WriteCount();
// Why the calling thread's last failed atomic write failed (a system
// error text, or "read-only file", "not a file"); "" before any failure.
const char* LastWriteError();
// Renames a file or folder, replacing a file of the new name.
bool RenamePath(const std::string& from, const std::string& to);

// Creates `path` only when it does not exist (mode 0600) and writes `data`
// into it: 1 done, 0 the name exists, -1 any other failure (a partly
// written file is removed).
int WriteNewFile(const std::string& path, const void* data, size_t size);

bool MakeDirectory(const std::string& path);  // one level; true when made
bool RemoveFile(const std::string& path);
bool SetWritable(const std::string& path);    // sets the owner's write bit

// Kind of the volume holding `path`: 1 fixed, 2 network, 3 optical,
// 4 memory, 5 removable, 0 unknown or missing.
int32_t VolumeKind(const std::string& path);

// Usable size of a block from malloc/calloc (at least the size asked).
size_t HeapBlockCapacity(const void* block);

// Tests only: makes the next `count` atomic writes fail as if the disk
// were full, after the temporary file was created.
void InjectWriteFailures(int count);
// Drops every cached folder listing.
void ClearListingCache();

}  // namespace kv::platform::fs
