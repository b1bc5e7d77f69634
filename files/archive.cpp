// FPK archives: the 64 mount slots, index reading with nested archives,
// and the binary search of a member name.
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "files/files_internal.h"

namespace kv {
namespace {

// Mounts FPK archives into a fixed table of slots and finds their members by name. MountArchive
// opens a file, reads its index into the first slot and then walks the slots it has filled, giving
// each nested archive the next one. Every slot owns its index and keeps a prefix that is joined to
// entry names for lookups. Offsets are moved to positions in the outer file as they are loaded, so
// nested members can be reached without opening anything further. Lookups search one slot per call
// and rely on the sort order checked while reading.
ArchiveMount g_slots[kArchiveSlots];

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Folds ASCII capitals only; other bytes, including those of double-byte characters above 0x7F,
// stay as they are.
uint8_t Fold(uint8_t c) { return (c >= 0x41 && c <= 0x5A) ? static_cast<uint8_t>(c + 0x20) : c; }

// A name that fills the whole field has no terminator, so strlen would run past it.
size_t EntryNameLength(const FpkEntry& e) {
  size_t n = 0;
  while (n < sizeof e.name && e.name[n]) ++n;
  return n;
}

// A short read counts as a failure, so callers never work on a half-filled buffer.
bool ReadExact(DataFileHandle* f, void* buf, uint32_t n) {
  uint32_t got = 0;
  return ReadDataFile(f, buf, n, &got) && got == n;
}

// Compares prefix + the entry's name with `name`.
int CompareKey(const ArchiveMount& slot, size_t prefix_len, const FpkEntry& e, const char* name,
               size_t name_len) {
  // Large enough because a mounted prefix is held to kPathBytes - 1 bytes when the index is read.
  char key[kPathBytes + sizeof e.name];
  std::memcpy(key, slot.prefix, prefix_len);
  const size_t n = EntryNameLength(e);
  std::memcpy(key + prefix_len, e.name, n);
  return CompareFpkNames(key, prefix_len + n, name, name_len);
}

}  // namespace

// List order decides slot order: earlier archives, with whatever is nested in them, take the lower
// slots.
const char* const kStartupArchiveNames[kStartupArchiveCount] = {
    "NQ7D_AD9.fpk", "NQ7D_AD8.fpk", "NQ7D_AD7.fpk", "NQ7D_AD6.fpk", "NQ7D_AD5.fpk",
    "NQ7D_AD4.fpk", "NQ7D_AD3.fpk", "NQ7D_AD2.fpk", "NQ7D_AD1.fpk", "NQ7D_Sys.fpk",
    "NQ7D_Grp.fpk", "NQ7D_Snd.fpk", "NQ7D_Vo1.fpk", "NQ7D_Bgm.fpk",
};

// Case is ignored and a name sorts before its own extensions, so "ab" comes before "abc". The sort
// check and the search both use this order and must go on sharing it.
int CompareFpkNames(const char* a, size_t a_len, const char* b, size_t b_len) {
  const size_t n = a_len < b_len ? a_len : b_len;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = Fold(static_cast<uint8_t>(a[i]));
    const uint8_t y = Fold(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a_len == b_len) return 0;
  return a_len < b_len ? -1 : 1;
}

// Clamps instead of failing, so the reference is valid for any number: -1 gives slot 0.
const ArchiveMount& GetArchiveMount(int32_t slot) {
  if (slot < 0) slot = 0;
  if (slot >= kArchiveSlots) slot = kArchiveSlots - 1;
  return g_slots[slot];
}

void UnmountArchive(int32_t slot) {
  if (slot < 0 || slot >= kArchiveSlots) return;
  ArchiveMount& m = g_slots[slot];
  std::free(m.index);
  m.index = nullptr;
  m.count = 0;
  m.path_w.clear();
  std::memset(m.path_a, 0, sizeof m.path_a);
  std::memset(m.prefix, 0, sizeof m.prefix);
}

void UnmountAllArchives() {
  for (int32_t s = 0; s < kArchiveSlots; ++s) UnmountArchive(s);
}

namespace files_detail {

// The archive starts at `base` in the file and spans `limit` bytes from the current read position.
// The slot is emptied before any check, so a failed read leaves it unmounted rather than with its
// former contents.
int32_t ReadArchiveIndexLimited(DataFileHandle* file, int32_t slot, const char* archive_path,
                                const char* parent_prefix, uint32_t base, uint64_t limit) {
  if (slot < 0 || slot >= kArchiveSlots) return 0;
  UnmountArchive(slot);
  if (!file || !archive_path) return 0;
  uint8_t header[kFpkMaxHeader];
  if (limit < 12 || !ReadExact(file, header, 12)) return 0;
  if (std::memcmp(header, "FPK\0", 4) != 0 || std::memcmp(header + 4, "0100", 4) != 0) return 0;
  const uint32_t header_size = Le32(header + 8);
  // Room for the fields and at least the prefix's terminator.
  if (header_size < 21 || header_size > kFpkMaxHeader || header_size > limit) return 0;
  if (!ReadExact(file, header + 12, header_size - 12)) return 0;
  const uint32_t count = Le32(header + 12);
  const char* own_prefix = reinterpret_cast<const char*>(header + 20);
  size_t own_len = 0;
  while (own_len < header_size - 20 && own_prefix[own_len]) ++own_len;
  if (own_len == header_size - 20) return 0;  // the prefix does not end inside the header
  const size_t parent_len = parent_prefix ? std::strlen(parent_prefix) : 0;
  if (parent_len + own_len > kPathBytes - 1) return 0;
  // Checked in 64 bits before allocating, so a huge count in a damaged header cannot wrap or ask
  // for more than the file holds.
  if (static_cast<uint64_t>(count) * sizeof(FpkEntry) > limit - header_size) return 0;
  // Together with the entry check below, this makes sure that adding the base later cannot
  // overflow a 32-bit offset.
  if (limit > UINT32_MAX || static_cast<uint64_t>(base) + limit > UINT32_MAX) return 0;

  const size_t bytes = static_cast<size_t>(count) * sizeof(FpkEntry);
  // At least one entry is allocated, so an empty archive still gets a non-null index and mounts.
  FpkEntry* index = static_cast<FpkEntry*>(std::calloc(count ? count : 1, sizeof(FpkEntry)));
  if (!index) return 0;
  if (bytes && !ReadExact(file, index, static_cast<uint32_t>(bytes))) {
    std::free(index);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Little-endian fields; this build only runs on little-endian hosts.
    const FpkEntry& e = index[i];
    // Offsets are still relative to this archive here, so they are compared with its own length.
    // The sum is widened so it cannot wrap back under the limit.
    if (static_cast<uint64_t>(e.offset) + e.size > limit) {
      std::free(index);
      return 0;
    }
    // The lookup is a binary search: an unsorted index would hide members.
    if (i > 0 && CompareFpkNames(index[i - 1].name, EntryNameLength(index[i - 1]), e.name,
                                 EntryNameLength(e)) > 0) {
      std::free(index);
      return 0;
    }
  }
  // Done only after the checks above: a member at 256 in an archive nested at 4096 becomes 4352.
  for (uint32_t i = 0; i < count; ++i) index[i].offset += base;

  ArchiveMount& m = g_slots[slot];
  const size_t path_len = Cp932CutLength(archive_path, kPathBytes);
  std::memcpy(m.path_a, archive_path, path_len);
  m.path_a[path_len] = 0;
  m.path_w = Cp932ToUtf16Cut(m.path_a);
  std::memcpy(m.prefix, parent_prefix ? parent_prefix : "", parent_len);
  std::memcpy(m.prefix + parent_len, own_prefix, own_len);
  m.prefix[parent_len + own_len] = 0;
  // From here the slot owns the index, and UnmountArchive frees it.
  m.index = index;
  m.count = count;
  return 1;
}

}  // namespace files_detail

int32_t ReadArchiveIndexA(DataFileHandle* file, int32_t slot, const char* archive_path,
                          const char* parent_prefix, uint32_t base) {
  // The archive may use all that is left after the read position; a position past the end gives 0,
  // which the reader rejects.
  const uint64_t limit = file && file->size >= file->pos ? file->size - file->pos : 0;
  return files_detail::ReadArchiveIndexLimited(file, slot, archive_path, parent_prefix, base,
                                               limit);
}

int32_t ReadArchiveIndexW(DataFileHandle* file, int32_t slot, const char16_t* archive_path,
                          const char* parent_prefix, uint32_t base) {
  if (!archive_path) return 0;
  const std::string a = Utf16ToCp932Cut(archive_path);
  return ReadArchiveIndexA(file, slot, a.c_str(), parent_prefix, base);
}

int32_t FindArchiveEntryA(const char* name, int32_t* index_out, int32_t slot) {
  if (!name || slot < 0 || slot >= kArchiveSlots) return 0;
  const ArchiveMount& m = g_slots[slot];
  if (!m.index || m.count == 0) return 0;
  const size_t name_len = std::strlen(name);
  const size_t prefix_len = std::strlen(m.prefix);
  uint32_t lo = 0;
  uint32_t hi = m.count - 1;
  uint32_t mid = hi / 2;
  if (hi > 0) {
    // Narrows lo and hi until they meet. With four entries and a match in the last, mid goes 1, 2,
    // 3 and the loop ends without having compared entry 3.
    do {
      const int c = CompareKey(m, prefix_len, m.index[mid], name, name_len);
      if (c == 0) break;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
      mid = (lo + hi) / 2;
    } while (lo < hi);
  }
  // Needed for that last candidate, for a single-entry index and to reject names that are absent.
  if (CompareKey(m, prefix_len, m.index[mid], name, name_len) != 0) return 0;
  if (index_out) *index_out = static_cast<int32_t>(mid);
  return 1;
}

int32_t FindArchiveEntryW(const char16_t* name, int32_t* index_out, int32_t slot) {
  if (!name) return 0;
  const std::string a = Utf16ToCp932Cut(name);
  return FindArchiveEntryA(a.c_str(), index_out, slot);
}

int32_t MountArchive(const char* name, int32_t use_alternate, int32_t first_slot) {
  if (!name || first_slot < 0 || first_slot >= kArchiveSlots) return 0;
  uint32_t size = 0;
  DataFileHandle* file = OpenDataFileA(name, 0, use_alternate, 0, 0, &size);
  if (!file) return 0;
  // The directory part of the path becomes the prefix, so members are looked up as if they lay
  // beside the archive.
  const std::string parent(name, static_cast<size_t>(FileNamePartA(name) - name));
  if (!files_detail::ReadArchiveIndexLimited(file, first_slot, name, parent.c_str(), 0, size)) {
    CloseDataFile(file);
    return 0;
  }
  int32_t last = first_slot;
  // `last` grows while the loop runs, so archives inside nested archives are reached too.
  for (int32_t s = first_slot; s <= last; ++s) {
    const ArchiveMount& m = g_slots[s];
    for (uint32_t i = 0; i < m.count; ++i) {
      const FpkEntry e = m.index[i];
      char entry_name[sizeof e.name + 1] = {};
      std::memcpy(entry_name, e.name, sizeof e.name);
      const char* ext = FileExtA(entry_name);
      // The extension alone decides which members are treated as archives.
      if (std::strlen(ext) != 3 || CompareFpkNames(ext, 3, "fpk", 3) != 0) continue;
      // Out of slots: keep what is mounted rather than touch memory past the table.
      if (last + 1 >= kArchiveSlots) {
        CloseDataFile(file);
        return last - first_slot + 1;
      }
      ++last;
      // Copy the parent prefix: the nested read may not alias its own slot.
      const std::string parent_prefix = g_slots[s].prefix;
      // The offset is already a position in the outer file, so it serves both for the seek and as
      // the nested base, with the entry's size as the limit.
      if (!SeekDataFile(file, e.offset) ||
          !files_detail::ReadArchiveIndexLimited(file, last, name, parent_prefix.c_str(), e.offset,
                                                 e.size)) {
        CloseDataFile(file);
        return 0;
      }
    }
  }
  CloseDataFile(file);
  return last - first_slot + 1;
}

int32_t MountStartupArchives() {
  int32_t total = 0;
  // The running total is the next free slot. An archive that does not mount adds 0, so the
  // following one starts at the same slot.
  for (const char* name : kStartupArchiveNames) total += MountArchive(name, 0, total);
  return total;
}

}  // namespace kv
