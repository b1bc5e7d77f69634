// The ScriptModuleCache: 63 loaded compiled images found by name, the
// least recently used one that no thread runs evicted when all are bound,
// and the label index of each module.
#include "script/modules.h"

#include <cstring>

#include "files/files.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "screens/screens.h"
#include "script/keyword_table.h"

namespace kv {

namespace {

// Keeps script images in a fixed array of slots and hands them out as negative handles: slot 5 is
// module -5, and 0 means failure. LoadScriptModule drives the rest: it looks the name up, makes
// room, binds a slot, then reads, checks and copies the file and hashes its labels. The slots and
// the recent list are shared state that must stay in step, since a slot counts as bound while its
// base_name is not empty. Label names, pool strings and code are views into the image a slot owns,
// so they end when that slot is freed or given a new image.
ScriptModule g_slots[kModuleSlotCount + 1];     // slots 1-63; 0 unused
// Most recently used first. The extra last element stays 0, so a full list still ends and
// RemoveFromRecent can read one entry ahead.
int32_t g_recent[kModuleSlotCount + 1] = {};    // slot numbers, 0 ends

// Maps -1 to -63 onto slots 1 to 63. Zero, positive and lower values give 0, which is the unused
// slot, so callers can test for it before indexing.
inline int SlotOf(int32_t module) {
  if (module >= 0 || module < -kModuleSlotCount) return 0;
  return -module;
}

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Compares at most n bytes and stops early at a shared NUL, so it serves both terminated names and
// label names that run on into other text.
bool EqualIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// The name without its extension (from the last '.'), cut to the field.
void NameWithoutExtension(const char* name, char* out, size_t size) {
  size_t len = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  // "main.scr" becomes "main"; a name without a dot is kept whole.
  if (dot) len = static_cast<size_t>(dot - name);
  if (len >= size) len = size - 1;
  std::memcpy(out, name, len);
  out[len] = '\0';
}

// The part after the last '\' up to the first '.'.
void BaseNameOf(const char* name, char* out, size_t size) {
  const char* tail = FileNameTail(name);
  size_t len = 0;
  while (tail[len] && tail[len] != '.') ++len;
  if (len >= size) len = size - 1;
  std::memcpy(out, tail, len);
  out[len] = '\0';
}

void CopyCut(char* out, size_t size, const char* text) {
  size_t len = std::strlen(text);
  if (len >= size) len = size - 1;
  std::memcpy(out, text, len);
  out[len] = '\0';
}

// With 3,7,2 in the list, using slot 2 gives 2,3,7. A slot not yet listed shifts everything, so
// adding 5 to 3,7 gives 5,3,7 and the zeros behind move along.
void MoveToFront(int slot) {
  int at = -1;
  for (int i = 0; i < kModuleSlotCount; ++i) {
    if (g_recent[i] == 0) break;
    if (g_recent[i] == slot) {
      at = i;
      break;
    }
  }
  if (at < 0) at = kModuleSlotCount - 1;  // every entry moves back, the last drops
  for (int i = at; i > 0; --i) g_recent[i] = g_recent[i - 1];
  g_recent[0] = slot;
  g_recent[kModuleSlotCount] = 0;
}

void RemoveFromRecent(int slot) {
  for (int i = 0; i < kModuleSlotCount; ++i) {
    if (g_recent[i] == slot) {
      // Closing the gap also pulls the ending 0 forward, so the list never has a hole that would
      // cut a scan short.
      for (int j = i; j < kModuleSlotCount; ++j) g_recent[j] = g_recent[j + 1];
      g_recent[kModuleSlotCount] = 0;
      return;
    }
  }
}

// These are the lead byte ranges of Shift-JIS.
bool IsDbcsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Bytes of the identifier at `text`: ASCII letters, digits, '_' and
// double-byte pairs.
int32_t LabelIdentifierLength(const char* text) {
  int32_t n = 0;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(text[n]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      ++n;
    } else if (IsDbcsLead(c) && text[n + 1] != '\0') {
      // The second byte is skipped without a look, because it may have the value of an ASCII
      // character that would otherwise end the identifier. A lead byte right before the NUL is not
      // taken as a pair, so the scan cannot step over the terminator.
      n += 2;
    } else {
      return n;
    }
  }
}

}  // namespace

// ---- image check --------------------------------------------------------------

namespace {

bool SectionOk(uint32_t offset, uint32_t size, uint32_t unit, size_t file_size) {
  if (size % unit != 0) return false;
  if (offset > file_size) return false;
  // Subtracting avoids a 32-bit wrap: offset 0xFFFFFFF0 plus size 0x20 would add up to 0x10 and
  // look valid. The test above keeps the subtraction from going below zero. An empty section at
  // the very end of the file passes.
  return size <= file_size - offset;
}

// A pool offset names a string: inside the pool with a NUL before its end.
bool PoolStringOk(const uint8_t* pool, uint32_t pool_size, uint32_t offset) {
  // "None" is valid here, so users of a checked offset must still handle it: AdoptImage skips such
  // labels, and ScriptPoolString returns null because the value is never below the pool size.
  if (offset == kNoOffset) return true;
  if (offset >= pool_size) return false;
  return std::memchr(pool + offset, 0, pool_size - offset) != nullptr;
}

bool CodeOffsetOk(uint32_t offset, uint32_t code_size) {
  if (offset == kNoOffset) return true;
  // The end of the code is a valid position: with three 8-byte cells, 24 passes, while 20 fails
  // for not being on a cell.
  return offset % sizeof(CodeCell) == 0 && offset <= code_size;
}

bool OperandKindKnown(uint16_t kind) {
  switch (kind) {
    case kOpInt:
    case kOpFloat:
    case kOpString:
    case kOpIntReg:
    case kOpFloatReg:
    case 0x8012:  // register reference
    case kOpIntLocal:
    case kOpFloatLocal:
    case 0x8112:  // local-cell reference
      return true;
    default:
      return false;
  }
}

}  // namespace

// The order matters: the header is read after the size test, and records are read after their
// section is known to lie in the file. AdoptImage repeats none of these tests and relies on them.
bool CheckCompiledImage(const uint8_t* data, size_t size, const char** why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!data || size < sizeof(CompiledScriptHeader)) return fail("shorter than its header");
  CompiledScriptHeader h;
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.magic, kImageMagic, 4) != 0) return fail("wrong magic");
  // A keyword cell holds an index into KeywordTable, so an image compiled against another table
  // would run the wrong keywords.
  if (h.stamp != ComputeKeywordStamp()) return fail("keyword stamp differs");
  if (!SectionOk(h.pool_offset, h.pool_size, 1, size)) return fail("string pool outside the file");
  if (!SectionOk(h.label_offset, h.label_size, sizeof(LabelRecord), size))
    return fail("label table outside the file");
  if (!SectionOk(h.block_offset, h.block_size, sizeof(BlockEntry), size))
    return fail("block table outside the file");
  if (!SectionOk(h.code_offset, h.code_size, sizeof(CodeCell), size))
    return fail("code outside the file");
  if (h.code_size / sizeof(CodeCell) > 0x7FFFFFFFu - 1) return fail("code too large");

  const uint8_t* pool = data + h.pool_offset;
  // Every string ends inside the pool, so any offset in it reads safely.
  if (h.pool_size > 0 && pool[h.pool_size - 1] != 0) return fail("string pool not terminated");
  for (uint32_t i = 0; i < h.label_size / sizeof(LabelRecord); ++i) {
    LabelRecord r;
    // Records are copied out because a section may start at an unaligned offset in the raw file.
    std::memcpy(&r, data + h.label_offset + i * sizeof r, sizeof r);
    if (!PoolStringOk(pool, h.pool_size, r.name)) return fail("label name outside the pool");
    if (!CodeOffsetOk(r.position, h.code_size)) return fail("label outside the code");
  }
  for (uint32_t i = 0; i < h.block_size / sizeof(BlockEntry); ++i) {
    BlockEntry b;
    std::memcpy(&b, data + h.block_offset + i * sizeof b, sizeof b);
    if (!CodeOffsetOk(b.position, h.code_size)) return fail("block outside the code");
  }
  for (uint32_t i = 0; i < h.code_size / sizeof(CodeCell); ++i) {
    CodeCell c;
    std::memcpy(&c, data + h.code_offset + i * sizeof c, sizeof c);
    // Kinds below 0x8000 are keyword indices, so with 423 records 422 is the last one accepted;
    // the rest must be listed operand kinds.
    if (c.kind < 0x8000u) {
      if (c.kind >= kKeywordCount) return fail("keyword kind out of range");
    } else if (!OperandKindKnown(c.kind)) {
      return fail("unknown operand kind");
    }
    if ((c.flags & kCellPoolString) && !PoolStringOk(pool, h.pool_size, c.value))
      return fail("string literal outside the pool");
  }
  return true;
}

// ---- the cache -----------------------------------------------------------------

ScriptModule* GetScriptModule(int32_t module) {
  // A bound slot is returned even before an image is installed, so callers must check code or pool
  // for null themselves.
  int slot = SlotOf(module);
  if (slot == 0 || g_slots[slot].base_name[0] == '\0') return nullptr;
  return &g_slots[slot];
}

const int32_t* ScriptModuleRecentList() { return g_recent; }

// The returned pointer lies inside the image. It must not be kept across a load, which may evict
// the module.
const char* ScriptPoolString(int32_t module, uint32_t offset) {
  ScriptModule* m = GetScriptModule(module);
  // The loader has checked that every string in the pool ends inside it.
  if (!m || !m->pool || offset >= m->pool_size) return nullptr;
  return m->pool + offset;
}

const char* FileNameTail(const char* path) {
  if (!path) return "";
  const char* last = std::strrchr(path, '\\');
  return last ? last + 1 : path;
}

// Leaves the recent order alone; a caller that goes on to use the module binds it again to mark it
// as used. Searching the recent list is enough because binding adds a slot to it and freeing
// removes it.
int32_t FindScriptModule(int32_t, const char* name) {
  if (!name) return 0;
  char key[kModuleNameSize];
  NameWithoutExtension(name, key, sizeof key);
  for (int i = 0; i < kModuleSlotCount && g_recent[i] != 0; ++i) {
    const ScriptModule& m = g_slots[g_recent[i]];
    if (m.base_name[0] && EqualIgnoringCase(m.base_name, key, kModuleNameSize)) {
      return -g_recent[i];
    }
  }
  return 0;
}

// A valid handle selects that slot, whatever it holds; any other value takes the lowest free slot,
// and 0 comes back when there is none. This does not release an old image, which is why
// LoadScriptModule frees an evicted slot first.
int32_t BindScriptModule(int32_t module, const char* name) {
  if (!name) return 0;
  int slot = SlotOf(module);
  if (slot == 0) {
    for (int s = 1; s <= kModuleSlotCount; ++s) {
      if (g_slots[s].base_name[0] == '\0') {
        slot = s;
        break;
      }
    }
    if (slot == 0) return 0;
  }
  ScriptModule& m = g_slots[slot];
  char key[kModuleNameSize];
  NameWithoutExtension(name, key, sizeof key);
  if (!EqualIgnoringCase(m.base_name, key, kModuleNameSize)) {
    BaseNameOf(name, m.base_name, sizeof m.base_name);
    // An empty base_name would mark the slot as free, so a name such as "dir\.x", whose base part
    // is empty, is stored as "_".
    if (m.base_name[0] == '\0') CopyCut(m.base_name, sizeof m.base_name, "_");
    CopyCut(m.name_as_passed, sizeof m.name_as_passed, name);
  }
  MoveToFront(slot);
  return -slot;
}

// Returns 0 both when a slot is still free and when every module is in use. BindScriptModule tells
// the two apart, as it then finds the free slot or fails.
int32_t PickModuleToEvict(int32_t, const char*) {
  for (int s = 1; s <= kModuleSlotCount; ++s) {
    if (g_slots[s].base_name[0] == '\0') return 0;
  }
  int last = 0;
  while (last < kModuleSlotCount && g_recent[last] != 0) ++last;
  // Walks from the least recently used end, so the first module without a thread is the oldest
  // candidate. Modules named only on a call stack count as unused, since a return loads them again
  // by name.
  for (int i = last - 1; i >= 0; --i) {
    int32_t module = -g_recent[i];
    bool in_use = false;
    // The main thread is not in ActiveThreadList, so it needs its own test.
    if (ObjectTable[kMainThreadId] && ObjectTable[kMainThreadId]->Module == module) in_use = true;
    for (int t = 0; !in_use && t < ActiveThreadCount && t < kActiveThreadMax; ++t) {
      int32_t id = ActiveThreadList[t];
      if (id >= 0 && id < kObjectCount && ObjectTable[id] && ObjectTable[id]->Module == module) {
        in_use = true;
      }
    }
    if (!in_use) return module;
  }
  return 0;
}

// Does not ask whether a thread still runs the module; the choice made by PickModuleToEvict covers
// that for evictions. The argument is returned in every case, so the result says nothing about
// success.
int32_t FreeScriptModule(int32_t module) {
  int slot = SlotOf(module);
  if (slot == 0) return module;
  ScriptModule& m = g_slots[slot];
  m.source.reset();
  m.image.reset();
  FreeLabelHash(&m.label_hash);
  m.label_hash = LabelHash{};
  std::memset(m.base_name, 0, sizeof m.base_name);
  std::memset(m.name_as_passed, 0, sizeof m.name_as_passed);
  m.source_size = 0;
  m.image_size = 0;
  m.pool = nullptr;
  m.pool_size = 0;
  m.labels = nullptr;
  m.label_count = 0;
  m.blocks = nullptr;
  m.block_count = 0;
  m.code = nullptr;
  m.cell_count = 0;
  RemoveFromRecent(slot);
  return module;
}

void FreeAllScriptModules() {
  for (int s = 1; s <= kModuleSlotCount; ++s) {
    if (g_slots[s].base_name[0] != '\0') FreeScriptModule(-s);
  }
  for (auto& r : g_recent) r = 0;
}

namespace {

// Takes over a checked image: sections located, labels hashed.
bool AdoptImage(ScriptModule& m, std::unique_ptr<uint8_t[]> image, size_t size) {
  // Expects an image that passed CheckCompiledImage and was laid out by AlignedImageCopy. If the
  // label table cannot be allocated it returns false with the image already in place, and
  // LoadScriptModule then frees the slot.
  CompiledScriptHeader h;
  std::memcpy(&h, image.get(), sizeof h);
  m.image = std::move(image);
  m.image_size = size;
  const uint8_t* base = m.image.get();
  m.pool = reinterpret_cast<const char*>(base + h.pool_offset);
  m.pool_size = h.pool_size;
  m.labels = reinterpret_cast<const LabelRecord*>(base + h.label_offset);
  m.label_count = static_cast<int32_t>(h.label_size / sizeof(LabelRecord));
  m.blocks = reinterpret_cast<const BlockEntry*>(base + h.block_offset);
  m.block_count = static_cast<int32_t>(h.block_size / sizeof(BlockEntry));
  m.code = reinterpret_cast<const CodeCell*>(base + h.code_offset);
  m.cell_count = static_cast<int32_t>(h.code_size / sizeof(CodeCell));
  // Capacity equals the number of label records, so the loop below cannot run out of entries.
  if (!InitLabelHash(&m.label_hash, m.label_count, kLabelBucketCount)) return false;
  for (int32_t i = 0; i < m.label_count; ++i) {
    const LabelRecord& r = m.labels[i];
    if (r.name == kNoOffset) continue;  // nothing to look up by
    // Position 0 stands for "not found" throughout, so a label without a position is stored but
    // looks missing to whoever asks for it.
    uint32_t pos = r.position == kNoOffset ? 0 : CodePositionFromOffset(r.position);
    AddLabel(&m.label_hash, m.pool + r.name, pos);
  }
  return true;
}

// The module's own copy of a checked image. The sections are read through
// typed views, so an image whose label, block or code section does not
// start on a 4-byte boundary is copied with its sections laid out back to
// back (each on such a boundary) and its header offsets changed to match.
std::unique_ptr<uint8_t[]> AlignedImageCopy(const uint8_t* data, size_t size, size_t* size_out) {
  CompiledScriptHeader h;
  std::memcpy(&h, data, sizeof h);
  // The pool is left out of the test because it is read as single bytes.
  if (h.label_offset % 4 == 0 && h.block_offset % 4 == 0 && h.code_offset % 4 == 0) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy) std::memcpy(copy.get(), data, size);
    *size_out = size;
    return copy;
  }
  auto up4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  CompiledScriptHeader out = h;
  size_t at = sizeof out;
  out.pool_offset = static_cast<uint32_t>(at);
  // Only the pool needs rounding up: 10 bytes at offset 40 end at 50, so the labels start at 52.
  // The other sections have sizes that are multiples of 16 or 8 and keep the boundary.
  at = up4(at + h.pool_size);
  out.label_offset = static_cast<uint32_t>(at);
  at += h.label_size;
  out.block_offset = static_cast<uint32_t>(at);
  at += h.block_size;
  out.code_offset = static_cast<uint32_t>(at);
  at += h.code_size;
  // The trailing parentheses zero the block, so the padding after the pool has a defined value.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[at]());
  if (!copy) return nullptr;
  std::memcpy(copy.get(), &out, sizeof out);
  std::memcpy(copy.get() + out.pool_offset, data + h.pool_offset, h.pool_size);
  std::memcpy(copy.get() + out.label_offset, data + h.label_offset, h.label_size);
  std::memcpy(copy.get() + out.block_offset, data + h.block_offset, h.block_size);
  std::memcpy(copy.get() + out.code_offset, data + h.code_offset, h.code_size);
  *size_out = at;
  return copy;
}

}  // namespace

int32_t InstallScriptImage(int32_t module, const uint8_t* data, size_t size) {
  int slot = SlotOf(module);
  if (slot == 0 || g_slots[slot].base_name[0] == '\0') return 0;
  const char* why = nullptr;
  if (!CheckCompiledImage(data, size, &why)) {
    DebugLog("Script image rejected [%s]: %s\n", g_slots[slot].name_as_passed, why);
    return 0;
  }
  // The size goes in as the file length and comes back as the length of the copy, which differs
  // when the sections were moved. The caller keeps ownership of data.
  std::unique_ptr<uint8_t[]> copy = AlignedImageCopy(data, size, &size);
  if (!copy) return 0;
  ScriptModule& m = g_slots[slot];
  // The old image goes only after the new one is checked and copied, so a rejected image or a
  // failed copy leaves the module as it was.
  m.image.reset();
  FreeLabelHash(&m.label_hash);
  if (!AdoptImage(m, std::move(copy), size)) return 0;
  return module;
}

int32_t LoadScriptModule(int32_t slot_hint, const char* name) {
  if (!name || !name[0]) return 0;
  int32_t found = FindScriptModule(slot_hint, name);
  // Binding again keeps the stored names and moves the module to the front of the recent list.
  if (found != 0) return BindScriptModule(found, name);

  int32_t evict = PickModuleToEvict(slot_hint, name);
  // The evicted module is gone even if the load below fails. Its handle is reused for the new
  // name; with 0 the bind looks for a free slot.
  if (evict != 0) FreeScriptModule(evict);
  int32_t module = BindScriptModule(evict, name);
  if (module == 0) return 0;
  ScriptModule& m = g_slots[SlotOf(module)];

  char path[kPathBytes] = {};
  uint32_t info = 0;
  bool ok = false;
  if (ResolveResourcePath(path, sizeof path, &info, m.name_as_passed, "ScrBin",
                          kResolveArchives | kResolveTable)) {
    uint32_t size = 0;
    void* data = ReadWholeFile(path, 1, 0, 1, &size, 0, 0);
    FileTime ft{};
    // The time itself is not used, but a file whose time cannot be read is treated as unreadable.
    if (data && GetDataFileTime(&ft, path)) {
      ok = InstallScriptImage(module, static_cast<const uint8_t*>(data), size) != 0;
    } else {
      DebugLog("Script file not readable [%s]\n", m.name_as_passed);
    }
    // The install made its own copy, so the block is released on success and failure alike.
    if (data) FreeFileBlock(data);
  } else {
    DebugLog("Script file not found [%s]\n", m.name_as_passed);
  }
  if (ok) return module;
  // No usable compiled file. Compiling needs source text, and the engine
  // loads none for modules (games ship compiled scripts), so the slot is
  // given back.
  FreeScriptModule(module);
  return 0;
}

// ---- labels ----------------------------------------------------------------------

uint32_t NameHash(const char* name, int32_t length) {
  uint32_t h = 0;
  for (int32_t i = 0; i < length; ++i) {
    // Bytes count as signed, so 0x81 adds -127, and the sum wraps at 32 bits. "ab" gives 97 * 137
    // + 98 = 13387, and modulo 4014 that is 1345.
    h = h * 137u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(name[i])));
  }
  return h % 4014u;
}

int InitLabelHash(LabelHash* hash, int32_t capacity, int32_t bucket_count) {
  if (!hash) return 0;
  FreeLabelHash(hash);
  if (capacity < 0 || bucket_count <= 0) return 0;
  // At least one entry is allocated, so a module without labels still gets a non-null array. Both
  // arrays are held locally until both exist, so a failure leaves the table empty.
  std::unique_ptr<LabelHashEntry[]> entries(new (std::nothrow) LabelHashEntry[capacity > 0 ? capacity : 1]);
  std::unique_ptr<int32_t[]> buckets(new (std::nothrow) int32_t[bucket_count]);
  if (!entries || !buckets) return 0;
  // Chains end at -1 because 0 is a valid entry index.
  for (int32_t i = 0; i < bucket_count; ++i) buckets[i] = -1;
  hash->entries = std::move(entries);
  hash->buckets = std::move(buckets);
  hash->capacity = capacity;
  hash->bucket_count = bucket_count;
  hash->count = 0;
  return 1;
}

void FreeLabelHash(LabelHash* hash) {
  if (!hash) return;
  hash->entries.reset();
  hash->buckets.reset();
  hash->capacity = 0;
  hash->count = 0;
  hash->bucket_count = 0;
}

// Stores the pointer, not the text, so the name must outlive the table; the names passed by
// AdoptImage live in the module's image.
int AddLabel(LabelHash* hash, const char* name, uint32_t position) {
  if (!hash || !name || !hash->entries || hash->count >= hash->capacity) return 0;
  int32_t length = LabelIdentifierLength(name);
  uint32_t bucket = NameHash(name, length);
  if (static_cast<int32_t>(bucket) >= hash->bucket_count) return 0;
  LabelHashEntry& e = hash->entries[hash->count];
  // New entries go to the head of the chain, so of two labels with the same name the one added
  // last is found first.
  e.next = hash->buckets[bucket];
  e.name = name;
  e.length = length;
  e.position = position;
  hash->buckets[bucket] = hash->count;
  ++hash->count;
  return 1;
}

void ShowScriptError(const char* text) {
  platform::ShowBox(AppTitle(), text, platform::BoxKind::Ok);
}

uint32_t FindLabel(int32_t module, const char* label, int report) {
  ScriptModule* m = GetScriptModule(module);
  if (!m || !m->code) {
    if (report) ShowScriptError("Label src_buf not found.\n");
    return 0;
  }
  // A null label means the script's entry: the first label record in file order, or the start of
  // the code when there are no labels.
  if (!label) {
    if (m->label_count > 0) {
      uint32_t off = m->labels[0].position;
      return off == kNoOffset ? 0 : CodePositionFromOffset(off);
    }
    return CodePositionFromOffset(0);
  }
  const LabelHash& hash = m->label_hash;
  int32_t length = LabelIdentifierLength(label);
  uint32_t bucket = NameHash(label, length);
  if (hash.buckets && static_cast<int32_t>(bucket) < hash.bucket_count) {
    for (int32_t i = hash.buckets[bucket]; i >= 0 && i < hash.count; i = hash.entries[i].next) {
      const LabelHashEntry& e = hash.entries[i];
      // Lengths are compared first, so "start" does not match "start2"; the names need not end at
      // that length.
      if (e.length == length && EqualIgnoringCase(e.name, label, static_cast<size_t>(length))) {
        return e.position;
      }
    }
  }
  if (report) ShowScriptError("Label label not found.\n");
  return 0;
}

// May load the file and evict another module on the way. When just the label is missing, the file
// stays loaded and module_out is left untouched.
uint32_t FindExtLabel(int32_t* module_out, int32_t slot_hint, const char* file, const char* label,
                      int report) {
  int32_t module = LoadScriptModule(slot_hint, file);
  if (module == 0) {
    if (report) ShowScriptError("ExtLabel file not found.\n");
    return 0;
  }
  uint32_t pos = FindLabel(module, label, report);
  if (pos != 0 && module_out) *module_out = module;
  return pos;
}

}  // namespace kv
