// Data file access: the open through the archives, the program folder and
// the alternate folder, the whole and part readers with FBX unpacking and
// member descrambling, and the whole-file writer.
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "files/files_internal.h"
#include "platform/fs.h"

namespace kv {
namespace {

// Turns a name into a bounded read handle, with a base, size and position over an open file, so
// that loose files and archive members read alike. Opens go through OpenCore, which tries the
// places in turn and notes in this thread's t_last_open where the data came from and whether it is
// scrambled. The readers take that flag from the record, not the handle, so descrambling must come
// before the same thread opens another file. FBX data is loaded and descrambled whole, unpacked,
// and only then cut to the wanted part.
thread_local LastOpenInfoRecord t_last_open = {0, 0, -1};

// Windows file times count 100 ns from 1601; Unix time from 1970.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

// `f` is freshly opened, so at offset 0: only a member further in is
// sought.
DataFileHandle* MakeHandle(platform::fs::File* f, uint64_t base, uint64_t size) {
  if (!f) return nullptr;
  // From here on `f` belongs to this function: a failure closes it, so the callers need no cleanup
  // of their own.
  if (base > platform::fs::Size(f) || (base != 0 && !platform::fs::Seek(f, base))) {
    platform::fs::Close(f);
    return nullptr;
  }
  DataFileHandle* h = new DataFileHandle;
  h->file = f;
  h->base = base;
  // Handle sizes are 32-bit, so a larger file is cut to its first 4294967295 bytes; a plain cast
  // would turn 4294967296 into 0.
  h->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  h->pos = 0;
  return h;
}

// Looks the name up in the slots; opens the archive file of the first
// slot holding it under `folder_utf8` (the program folder when empty).
DataFileHandle* OpenFromArchives(const std::string& name, const std::string& folder_utf8,
                                 int32_t found_folder) {
  for (int32_t slot = 0; slot < kArchiveSlots; ++slot) {
    int32_t idx = 0;
    if (!FindArchiveEntryA(name.c_str(), &idx, slot)) continue;
    const ArchiveMount& m = GetArchiveMount(slot);
    const std::string disk = files_detail::DiskPath(m.path_a, folder_utf8);
    if (disk.empty()) continue;
    const FpkEntry& e = m.index[idx];
    DataFileHandle* h = MakeHandle(platform::fs::OpenRead(disk), e.offset, e.size);
    if (!h) continue;
    t_last_open.FromArchive = 1;
    t_last_open.ScrambledMember = (e.flags & 1) ? 1 : 0;
    t_last_open.FoundFolder = found_folder;
    return h;
  }
  return nullptr;
}

DataFileHandle* OpenFromDisk(const std::string& name, const std::string& folder_utf8,
                             int32_t found_folder) {
  const std::string disk = files_detail::DiskPath(name, folder_utf8);
  if (disk.empty()) return nullptr;
  platform::fs::File* f = platform::fs::OpenRead(disk);
  if (!f) return nullptr;
  DataFileHandle* h = MakeHandle(f, 0, platform::fs::Size(f));
  if (h) t_last_open.FoundFolder = found_folder;
  return h;
}

// One pass, first hit wins: the archives and then the loose file under the program folder, then
// the same two under the alternate folder. An archive member thus hides a loose file of the same
// name.
DataFileHandle* OneAttempt(const std::string& name, int32_t use_archives, int32_t use_alternate) {
  if (use_archives) {
    if (DataFileHandle* h = OpenFromArchives(name, std::string(), -1)) return h;
  }
  if (DataFileHandle* h = OpenFromDisk(name, std::string(), -1)) return h;
  if (use_alternate) {
    const std::string alt = AlternateFolderA();
    if (!alt.empty()) {
      const std::string alt_utf8 = files_detail::DiskPath(alt);
      if (!alt_utf8.empty()) {
        if (use_archives) {
          if (DataFileHandle* h = OpenFromArchives(name, alt_utf8, 0)) return h;
        }
        if (DataFileHandle* h = OpenFromDisk(name, alt_utf8, 0)) return h;
      }
    }
  }
  return nullptr;
}

DataFileHandle* OpenCore(const std::string& name, int32_t use_archives, int32_t use_alternate,
                         int32_t attempts, int32_t ask, uint32_t* size_out) {
  for (;;) {
    // Cleared on each round because OpenFromDisk does not touch these two; a loose file opened
    // after a scrambled member would otherwise be descrambled too.
    t_last_open.FromArchive = 0;
    t_last_open.ScrambledMember = 0;
    // Names past the limit are refused rather than cut to another name.
    if (!name.empty() && name.size() < kPathBytes) {
      // A negative count tries without end until the file opens; 0 and 1 both give one pass, 3
      // gives three. There is no pause between passes.
      for (int32_t n = 0; attempts < 0 || n < (attempts > 1 ? attempts : 1); ++n) {
        if (DataFileHandle* h = OneAttempt(name, use_archives, use_alternate)) {
          if (size_out) *size_out = h->size;
          return h;
        }
      }
    }
    // Refused names come here too, so with `ask` set the player is also asked about an overlong
    // name, shown cut to at most 259 bytes. Retry starts a whole new round.
    if (!ask) return nullptr;
    const std::string shown(name, 0, Cp932CutLength(name.c_str(), kPathBytes));
    const std::string text = "Cannot open file '" + shown + "'";
    if (files_detail::AskPlayer(text.c_str(), platform::BoxKind::RetryCancel) !=
        platform::BoxAnswer::Retry)
      return nullptr;
  }
}

bool IsFbxName(const char* name) {
  const char* ext = FileExtA(name);
  return std::strlen(ext) == 3 && CompareFpkNames(ext, 3, "fbx", 3) == 0;
}

// Bytes from `offset` to the end, at most `length` when it is nonzero.
uint32_t PartCount(uint32_t size, uint32_t offset, uint32_t length) {
  // The test keeps the unsigned subtraction from wrapping. With size 100 and offset 30, length 50
  // gives 50 and length 0 gives 70; an offset of 100 or more gives 0.
  uint32_t count = size > offset ? size - offset : 0;
  if (length && length < count) count = length;
  return count;
}

// Reads the whole stored file into a new block, descrambled when it is a
// scrambled member. Null on a failed read.
uint8_t* ReadStored(DataFileHandle* h, uint32_t* stored) {
  uint8_t* block = static_cast<uint8_t*>(AllocFileBlock(h->size));
  uint32_t got = 0;
  if (!block || !ReadDataFile(h, block, h->size, &got)) {
    FreeFileBlock(block);
    return nullptr;
  }
  *stored = h->size;
  // Relies on the record of the open that made `h`, so nothing else may be opened on this thread
  // in between. *stored shrinks to the plain length when the trailer fits.
  if (LastOpenInfo().ScrambledMember) DescrambleBuffer(block, stored);
  return block;
}

// Unpacks a stored FBX file into a new block; null when it is no FBX file
// or the stream is damaged.
uint8_t* Unpack(const uint8_t* stored, uint32_t stored_size, uint32_t* unpacked) {
  const uint32_t u = FbxCheckHeader(stored, stored_size);
  // The size comes from the file itself, so it is held against what the stream could at most yield
  // before that much memory is asked for. A header size of 0 also ends as null.
  if (u == 0 || !files_detail::FbxSizePlausible(u, stored_size)) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(AllocFileBlock(u));
  if (!out) return nullptr;
  if (!FbxDecode(out, u, stored, stored_size, unpacked)) {
    FreeFileBlock(out);
    return nullptr;
  }
  return out;
}

}  // namespace

const LastOpenInfoRecord& LastOpenInfo() { return t_last_open; }

DataFileHandle* OpenDataFileA(const char* name, int32_t use_archives, int32_t use_alternate,
                              int32_t attempts, int32_t ask, uint32_t* size_out) {
  if (!name) return nullptr;
  return OpenCore(name, use_archives, use_alternate, attempts, ask, size_out);
}

DataFileHandle* OpenDataFileW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                              int32_t attempts, int32_t ask, uint32_t* size_out) {
  if (!name) return nullptr;
  return OpenCore(files_detail::Utf16NameToCp932(name), use_archives, use_alternate, attempts,
                  ask, size_out);
}

int32_t ReadDataFile(DataFileHandle* file, void* buffer, uint32_t n, uint32_t* got) {
  if (got) *got = 0;
  if (!file || (!buffer && n)) return 0;
  // Cannot wrap, as reads and seeks both keep pos at or below size. Cutting n stops a read before
  // the next member's bytes; at the end the call still returns 1, with 0 bytes got.
  const uint32_t left = file->size - file->pos;
  if (n > left) n = left;
  const int64_t r = platform::fs::Read(file->file, buffer, n);
  if (r < 0) return 0;
  file->pos += static_cast<uint32_t>(r);
  if (got) *got = static_cast<uint32_t>(r);
  return 1;
}

int32_t SeekDataFile(DataFileHandle* file, uint32_t offset) {
  if (!file) return 0;
  if (offset > file->size) offset = file->size;
  // For a member at base 4096 with size 100, offset 250 is cut to 100 and the file moves to 4196.
  // pos follows only after the seek worked, so the two stay in step.
  if (!platform::fs::Seek(file->file, file->base + offset)) return 0;
  file->pos = offset;
  return 1;
}

uint32_t DataFileSize(DataFileHandle* file) { return file ? file->size : 0; }

void CloseDataFile(DataFileHandle* file) {
  if (!file) return;
  platform::fs::Close(file->file);
  delete file;
}

// Found by really opening, in one pass and without a question, so the call also overwrites this
// thread's last-open record.
int32_t FileExistsA(const char* name, int32_t use_archives, int32_t use_alternate) {
  DataFileHandle* h = OpenDataFileA(name, use_archives, use_alternate, 0, 0, nullptr);
  if (!h) return 0;
  CloseDataFile(h);
  return 1;
}

int32_t FileExistsW(const char16_t* name, int32_t use_archives, int32_t use_alternate) {
  DataFileHandle* h = OpenDataFileW(name, use_archives, use_alternate, 0, 0, nullptr);
  if (!h) return 0;
  CloseDataFile(h);
  return 1;
}

// The alternate folder is not searched. For an archive member the time is that of the archive
// file, since that is what the handle has open.
int32_t GetDataFileTime(FileTime* out, const char* name) {
  if (!out) return 0;
  DataFileHandle* h = OpenDataFileA(name, 1, 0, 0, 0, nullptr);
  if (!h) return 0;
  // Nanoseconds become 100 ns units before the epoch shift: one second after 1970 is 10000000
  // units, giving 116444736010000000.
  const int64_t ft = platform::fs::MTimeNs(h->file) / 100 + kFileTimeEpochOffset;
  CloseDataFile(h);
  out->low = static_cast<uint32_t>(static_cast<uint64_t>(ft));
  out->high = static_cast<uint32_t>(static_cast<uint64_t>(ft) >> 32);
  return 1;
}

void* AllocFileBlock(size_t size) {
  // Always room for a scramble trailer, so ScrambleBuffer can grow the
  // block in place.
  if (size > SIZE_MAX - 16) return nullptr;
  // Rounded up to whole words plus 8: size 10 takes 20 bytes and size 0 takes 8, so an empty file
  // still gets a real block. The limit above keeps the rounding from wrapping.
  return std::calloc((size + 3) / 4 * 4 + 8, 1);
}

void FreeFileBlock(void* block) { std::free(block); }

void* ReadWholeFile(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                    uint32_t* size_out, uint32_t offset, uint32_t length) {
  if (!name) return nullptr;
  if (IsFbxName(name))
    return ReadWholeFbxFileA(name, use_archives, use_alternate, ask, size_out, offset, length);
  uint32_t size = 0;
  DataFileHandle* h = OpenDataFileA(name, use_archives, use_alternate, 0, ask, &size);
  if (!h) return nullptr;
  const uint32_t count = PartCount(size, offset, length);
  uint8_t* block = static_cast<uint8_t*>(AllocFileBlock(count));
  uint32_t got = 0;
  if (!block || (offset && !SeekDataFile(h, offset)) || !ReadDataFile(h, block, count, &got)) {
    FreeFileBlock(block);
    CloseDataFile(h);
    return nullptr;
  }
  uint32_t result = count;
  // A member of 10 plain bytes is stored as 20, and a fitting trailer brings the result from 20
  // back to 10. When the trailer does not fit, the block is still returned with the count asked
  // for.
  if (LastOpenInfo().ScrambledMember && !DescrambleBuffer(block, &result)) result = count;
  CloseDataFile(h);
  if (size_out) *size_out = result;
  return block;
}

void* ReadWholeFbxFileA(const char* name, int32_t use_archives, int32_t use_alternate,
                        int32_t ask, uint32_t* size_out, uint32_t offset, uint32_t length) {
  if (!name) return nullptr;
  DataFileHandle* h = OpenDataFileA(name, use_archives, use_alternate, 0, ask, nullptr);
  if (!h) return nullptr;
  uint32_t stored_size = 0;
  uint8_t* stored = ReadStored(h, &stored_size);
  CloseDataFile(h);
  if (!stored) return nullptr;
  uint32_t unpacked = 0;
  uint8_t* out = Unpack(stored, stored_size, &unpacked);
  FreeFileBlock(stored);
  if (!out) return nullptr;
  const uint32_t count = PartCount(unpacked, offset, length);
  // The ranges may overlap, hence memmove. With 1000 bytes unpacked, offset 200 and length 300,
  // bytes 200 to 499 move to the front; the block itself is not shrunk.
  if (offset && count) std::memmove(out, out + offset, count);
  if (size_out) *size_out = count;
  return out;
}

// Returns nothing, so a caller learns of success only by *size_out being written.
void ReadFilePart(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                  void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length,
                  uint32_t capacity) {
  if (!name || !buffer) return;
  if (IsFbxName(name)) {
    ReadFbxFilePartA(name, use_archives, use_alternate, ask, buffer, size_out, offset, length,
                     capacity);
    return;
  }
  uint32_t size = 0;
  DataFileHandle* h = OpenDataFileA(name, use_archives, use_alternate, 0, ask, &size);
  if (!h) return;
  const uint32_t count = PartCount(size, offset, length);
  uint32_t got = 0;
  // The capacity is held against the stored bytes, trailer included: a scrambled member of 10
  // plain bytes needs room for 20. A short read counts as a failure too.
  if (count > capacity || (offset && !SeekDataFile(h, offset)) ||
      !ReadDataFile(h, buffer, count, &got) || got != count) {
    CloseDataFile(h);
    return;
  }
  uint32_t result = count;
  if (LastOpenInfo().ScrambledMember && !DescrambleBuffer(buffer, &result)) result = count;
  CloseDataFile(h);
  if (size_out) *size_out = result;
}

// *size_out carries the capacity in and the size out, so it has to be set before the call; 0 with
// length 64 gives a capacity of 64.
void ReadFilePart(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                  void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length) {
  if (!size_out) return;
  // A caller that sets its size to 0 first may bound the read by the
  // length instead: no more than the length is ever read into the buffer.
  const uint32_t capacity = *size_out ? *size_out : length;
  if (capacity == 0) return;
  ReadFilePart(name, use_archives, use_alternate, ask, buffer, size_out, offset, length,
               capacity);
}

void ReadFbxFilePartA(const char* name, int32_t use_archives, int32_t use_alternate, int32_t ask,
                      void* buffer, uint32_t* size_out, uint32_t offset, uint32_t length,
                      uint32_t capacity) {
  if (!name || !buffer) return;
  DataFileHandle* h = OpenDataFileA(name, use_archives, use_alternate, 0, ask, nullptr);
  if (!h) return;
  uint32_t stored_size = 0;
  uint8_t* stored = ReadStored(h, &stored_size);
  CloseDataFile(h);
  if (!stored) return;
  const uint32_t u = FbxCheckHeader(stored, stored_size);
  uint32_t unpacked = 0;
  // Decoding goes straight into the caller's buffer, so 1000 unpacked bytes need a capacity of
  // 1000 even for offset 900 and length 50. A damaged stream may leave the buffer partly written.
  const bool ok = u != 0 && u <= capacity && FbxDecode(buffer, capacity, stored, stored_size, &unpacked);
  FreeFileBlock(stored);
  if (!ok) return;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t count = PartCount(unpacked, offset, length);
  if (offset && count) std::memmove(out, out + offset, count);
  if (size_out) *size_out = count;
}

void* ReadWholeFbxFileW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                        int32_t ask, uint32_t* size_out, uint32_t offset, uint32_t length) {
  if (!name) return nullptr;
  return ReadWholeFbxFileA(files_detail::Utf16NameToCp932(name).c_str(), use_archives,
                           use_alternate, ask, size_out, offset, length);
}

void ReadFbxFilePartW(const char16_t* name, int32_t use_archives, int32_t use_alternate,
                      int32_t ask, void* buffer, uint32_t* size_out, uint32_t offset,
                      uint32_t length, uint32_t capacity) {
  if (!name) return;
  ReadFbxFilePartA(files_detail::Utf16NameToCp932(name).c_str(), use_archives, use_alternate,
                   ask, buffer, size_out, offset, length, capacity);
}

int32_t WriteWholeFile(const char* path, const void* data, uint32_t size, int32_t make_folders) {
  if (!path || !*path || (!data && size)) return 0;
  const std::string disk = files_detail::DiskPath(path);
  if (disk.empty()) return 0;
  return platform::fs::WriteFileAtomic(disk, data, size, make_folders != 0) ? 1 : 0;
}

const char* LastWriteFailure() { return platform::fs::LastWriteError(); }

int32_t DiskEntryKind(const char* name) {
  if (!name || !*name) return 0;
  const std::string disk = files_detail::DiskPath(name);
  if (disk.empty()) return 0;
  std::string real;
  // The disk may spell the name in another letter case, so the real spelling is found before
  // asking about the entry.
  if (!platform::fs::ResolveCase(disk, &real)) return 0;
  const platform::fs::Stat st = platform::fs::StatPath(real);
  if (!st.exists) return 0;
  return st.is_dir ? 2 : 1;
}

int32_t RenameDiskEntry(const char* from, const char* to) {
  if (!from || !to) return 0;
  const std::string a = files_detail::DiskPath(from), b = files_detail::DiskPath(to);
  if (a.empty() || b.empty()) return 0;
  return platform::fs::RenamePath(a, b) ? 1 : 0;
}

}  // namespace kv
