// The table-slot pool, its checked readers, palettes and line tables, and
// their keyword handlers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/table_internal.h"
#include "script/script.h"

namespace kv {

namespace {

// Keeps a fixed pool of numbered heap blocks and lets script keywords fill, edit, read and free
// them. A slot knows only its size in bytes; the record layout (4-byte colours, 32-byte line-table
// rows and so on) is chosen by the function that touches it. Handlers read their operands, then
// call the allocators, loaders and setters, which all go through AllocTableSlot or SlotBlock.
// Readers take a view, a pointer with its size, and check each index against it. Views and block
// pointers are borrowed: freeing or reallocating the slot leaves them dangling.
struct TableSlot {
  uint32_t size;
  uint8_t* data;
};
// A slot is empty exactly when data is null, and its size is then 0. A filled slot owns a block of
// at least one byte that came from calloc, so std::free must release it.
TableSlot TableSlotPool[kTableSlotCount] = {};

bool SlotInRange(int32_t slot) { return slot >= 0 && slot < kTableSlotCount; }

}  // namespace

namespace tables {

// The size is cleared before the test, so a caller that gets null also sees a length of 0.
uint8_t* SlotBlock(int32_t slot, uint32_t* size) {
  *size = 0;
  if (!SlotInRange(slot) || !TableSlotPool[slot].data) return nullptr;
  *size = TableSlotPool[slot].size;
  return TableSlotPool[slot].data;
}

// Both ends are inclusive. The value comes in as 64 bits, so a count of any sign can be compared
// and logged unchanged.
bool CountInRange(const char* what, int64_t value, int64_t lo, int64_t hi) {
  if (value >= lo && value <= hi) return true;
  DebugLog("%s: size %lld refused\n", what, static_cast<long long>(value));
  return false;
}

}  // namespace tables

using namespace tables;

TableSlotView TableSlotAt(int32_t slot) {
  if (!SlotInRange(slot) || !TableSlotPool[slot].data) return {nullptr, 0};
  return {TableSlotPool[slot].data, TableSlotPool[slot].size};
}

uint8_t* TableSlotWritable(int32_t slot, uint32_t* size) { return SlotBlock(slot, size); }

// Null has several meanings here. A bad slot or an oversized request returns before anything is
// changed, so the old block survives; a request for 0 bytes or a failed allocation comes after the
// free and leaves the slot empty. The byte count is 64-bit so that a caller's rows times stride
// reaches the limit test without wrapping.
uint8_t* AllocTableSlot(int32_t slot, uint64_t bytes) {
  if (!SlotInRange(slot)) return nullptr;
  if (bytes > kTableSlotMaxBytes) {
    DebugLog("table slot %d: block of %llu bytes refused\n", slot, static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  // The old block goes before the new one is requested, so callers must not build the new contents
  // from a pointer into the same slot.
  FreeTableSlot(slot);
  if (bytes == 0) return nullptr;
  // calloc gives zeroed records, so a newly allocated table reads as all zeros until it is set.
  auto* block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(bytes)));
  if (!block) return nullptr;  // the slot stays empty
  TableSlotPool[slot] = {static_cast<uint32_t>(bytes), block};
  return block;
}

void FreeTableSlot(int32_t slot) {
  if (!SlotInRange(slot) || !TableSlotPool[slot].data) return;
  std::free(TableSlotPool[slot].data);
  // Clearing the entry makes a second free of the same slot do nothing.
  TableSlotPool[slot] = {0, nullptr};
}

void ResetTableSlots() {
  for (int32_t i = 0; i < kTableSlotCount; ++i) FreeTableSlot(i);
}

// Returns a record only when all of it lies inside the view. With stride 6 and 20 bytes, index 2
// covers bytes 12 to 17 and is returned; index 3 would end at 24 and gives null, so a partial
// record at the end is never handed out.
const uint8_t* ReadTableRecord(TableSlotView view, uint32_t index, uint32_t stride) {
  if (!view.data || stride == 0) return nullptr;
  // The index is widened before the multiplication. In 32 bits, index 0x40000000 with stride 4
  // would wrap to 0 and pass the size test.
  const uint64_t start = static_cast<uint64_t>(index) * stride;
  if (start + stride > view.size) return nullptr;
  return view.data + start;
}

bool ReadPaletteEntry(TableSlotView view, uint32_t index, uint32_t* colour) {
  const uint8_t* p = ReadTableRecord(view, index, 4);
  if (!p) return false;
  *colour = Load32(p);
  return true;
}

// The first four bytes hold width and height as unsigned 16-bit values, so each reads as 0 to
// 65535.
bool ReadPDiv16Header(TableSlotView view, uint32_t* w, uint32_t* h) {
  if (!view.data || view.size < 4) return false;
  *w = static_cast<uint16_t>(Load16(view.data));
  *h = static_cast<uint16_t>(Load16(view.data + 2));
  return true;
}

// Points follow the header row by row, four bytes each.
bool ReadPDiv16Point(TableSlotView view, uint32_t x, uint32_t y, int16_t* dx, int16_t* dy) {
  uint32_t w = 0, h = 0;
  if (!ReadPDiv16Header(view, &w, &h) || x >= w || y >= h) return false;
  // With w = 10, x = 3 and y = 2 the point starts at 4 + 4 * 23 = 96, so the view needs at least
  // 100 bytes.
  const uint64_t at = 4 + 4 * (static_cast<uint64_t>(y) * w + x);
  // The header may promise more points than the block holds, so the offset is checked against the
  // real size as well.
  if (at + 4 > view.size) return false;
  *dx = Load16(view.data + at);
  *dy = Load16(view.data + at + 2);
  return true;
}

bool ReadRstEx(TableSlotView view, uint32_t line, int16_t values[3]) {
  const uint8_t* p = ReadTableRecord(view, line, 6);
  if (!p) return false;
  for (int k = 0; k < 3; ++k) values[k] = Load16(p + 2 * k);
  return true;
}

// A record is 8 bytes: the falloff is byte 3 and the two offsets start at 4 and 6. Bytes 0 to 2
// are not read.
bool ReadParamMapEntry(TableSlotView view, uint32_t index, ParamMapEntry* entry) {
  const uint8_t* p = ReadTableRecord(view, index, 8);
  if (!p) return false;
  entry->falloff = p[3];
  entry->dx = Load16(p + 4);
  entry->dy = Load16(p + 6);
  return true;
}

// ---- palettes --------------------------------------------------------------

uint8_t* AllocPalette(int32_t slot, int32_t n) {
  // An int32_t cannot exceed the upper bound, so this only stops negative counts, which leave the
  // existing table in place. The byte limit is left to AllocTableSlot, and a count of 0 empties
  // the slot.
  if (!SlotInRange(slot) || !CountInRange("PalAlloc", n, 0, INT32_MAX)) return nullptr;
  return AllocTableSlot(slot, 4 * static_cast<uint64_t>(n));
}

uint8_t* AllocLTbl(int32_t slot, int32_t rows) {
  if (!SlotInRange(slot) || !CountInRange("LTblAlloc", rows, 0, INT32_MAX)) return nullptr;
  // A row is eight 4-byte columns, so 3 rows take 96 bytes.
  return AllocTableSlot(slot, 32 * static_cast<uint64_t>(rows));
}

namespace {

constexpr int kPathSize = 260;
constexpr uint32_t kResolveFlags = 0x10100;  // archives before folders

// The whole file of `name` as resolved for `kind`, or null.
uint8_t* ReadResource(const char* name, const char* kind, uint32_t* size) {
  *size = 0;
  if (!name) return nullptr;
  char path[kPathSize] = {};
  if (!ResolveResourcePath(path, kPathSize, nullptr, name, kind, kResolveFlags)) return nullptr;
  // The caller owns the returned block and must give it to FreeFileBlock.
  return static_cast<uint8_t*>(ReadWholeFile(path, 1, 0, 0, size, 0, 0));
}

}  // namespace

// The file is a bare array of 4-byte colours with no header. On failure to read it, the slot keeps
// its old palette, because AllocTableSlot has not run yet.
uint8_t* LoadPaletteFile(int32_t slot, const char* file, int32_t* count) {
  *count = 0;
  if (!SlotInRange(slot)) return nullptr;
  uint32_t size = 0;
  uint8_t* bytes = ReadResource(file, "Graph", &size);
  if (!bytes || size == 0) {
    FreeFileBlock(bytes);
    DebugLog("Palette Load Error:[%s]\n", file ? file : "");
    return nullptr;
  }
  // Leftover bytes are dropped: a 10-byte file gives 2 entries. A file of 1 to 3 bytes gives none,
  // which empties the slot.
  const uint32_t n = size / 4;
  uint8_t* block = AllocTableSlot(slot, 4 * static_cast<uint64_t>(n));
  if (block) {
    std::memcpy(block, bytes, 4 * static_cast<size_t>(n));
    *count = static_cast<int32_t>(n);
  }
  FreeFileBlock(bytes);
  return block;
}

namespace {

// Mode 1 mixes new and old by alpha, mode 2 adds the scaled new value, and the rest subtract it.
// For n = 200, o = 150 and a = 128 they give 175, 250 and 50. Divisions truncate; only adding and
// subtracting can leave 0-255, so only they are clamped.
int32_t BlendChannel(int32_t n, int32_t o, int32_t mode, int32_t a) {
  switch (mode) {
    case 1: return (n * a + o * (255 - a)) / 255;
    case 2: return std::min(255, o + n * a / 255);
    default: return std::max(0, o - n * a / 255);
  }
}

void SetPaletteWord(uint8_t* entry, uint32_t colour, int32_t mode, int32_t alpha) {
  // Other modes store the colour whole, top byte included, and ignore alpha.
  if (mode < 1 || mode > 3) {
    Store32(entry, colour);
    return;
  }
  // Alpha outside 0-255 is taken at the nearer end.
  const int32_t a = std::clamp(alpha, 0, 255);
  const uint32_t old = Load32(entry);
  uint32_t out = 0;
  // Only bits 23 to 0 are blended, so the top byte of a blended entry becomes zero.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const int32_t n = static_cast<int32_t>((colour >> shift) & 255), o = static_cast<int32_t>((old >> shift) & 255);
    out |= static_cast<uint32_t>(BlendChannel(n, o, mode, a)) << shift;
  }
  Store32(entry, out);
}

}  // namespace

void SetPaletteEntry(int32_t slot, int32_t index, uint32_t colour, int32_t mode, int32_t alpha) {
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  // The sign is tested before the cast, which would turn a negative index into a huge one. Bytes
  // past the last whole entry are out of reach.
  if (!block || index < 0 || static_cast<uint64_t>(index) >= size / 4) return;
  SetPaletteWord(block + 4 * static_cast<size_t>(index), colour, mode, alpha);
}

// Selects entries by their index, not their colour. With mask 0xF0, or_bits 0 and cmp 0x20,
// entries 0x20 to 0x2F of every 256 are set. If cmp lacks a bit that or_bits has, nothing matches.
void SetPaletteRange(int32_t slot, uint32_t mask, uint32_t or_bits, uint32_t cmp, uint32_t colour,
                     int32_t mode, int32_t alpha) {
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block) return;
  for (uint32_t i = 0; i < size / 4; ++i)
    if (((i & mask) | or_bits) == cmp) SetPaletteWord(block + 4 * static_cast<size_t>(i), colour, mode, alpha);
}

// ---- line tables -----------------------------------------------------------

namespace {

constexpr uint32_t kLTblGrowRows = 4096;
// Holds the builder to the same limit that AllocTableSlot enforces, so growth stops before a table
// that could not be stored.
constexpr uint64_t kLTblMaxRows = kTableSlotMaxBytes / 32;

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }
bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
int DigitValue(uint8_t ch) {
  if (IsDigit(ch)) return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  // 99 is above every base, so one comparison with the base rejects both non-digits and digits too
  // large for it, such as 8 in octal.
  return 99;
}

// A number at text[*pos] (optional sign, then decimal, 0x-hex or 0-octal).
// Too large for int32 it reads as uint32, and past that it saturates.
int32_t ParseNumber(const uint8_t* text, size_t end, size_t* pos) {
  // The caller makes sure that a digit, or a sign with a digit after it, stands here, so the reads
  // below stay inside the text.
  size_t p = *pos;
  bool negative = false;
  if (text[p] == '+' || text[p] == '-') negative = text[p++] == '-';
  int base = 10;
  // The prefix counts only with a hex digit behind it. "0x10" is 16, while "0xg" reads as octal 0
  // and stops at the x. "017" is 15, and "09" stops at the 9, which the parser then takes as a
  // separate value.
  if (p + 1 < end && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
      p + 2 < end && DigitValue(text[p + 2]) < 16) {
    base = 16;
    p += 2;
  } else if (text[p] == '0') {
    base = 8;
  }
  uint64_t mag = 0;
  for (; p < end && DigitValue(text[p]) < base; ++p) {
    mag = mag * base + DigitValue(text[p]);
    // The cap also keeps the next multiplication well inside 64 bits, however many digits follow.
    if (mag > 0xFFFFFFFFull) mag = 0x100000000ull;  // stays saturated
  }
  *pos = p;
  if (negative) return mag > 0x80000000ull ? INT32_MIN : Wrap(-static_cast<int64_t>(mag));
  // Going through uint32_t keeps the bit pattern: 4294967295 becomes -1, as does anything larger.
  return static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(mag, 0xFFFFFFFFull)));
}

// Length of the character at text[p]: a cp932 lead byte with its trail
// byte counts 2, cut at the end of the text.
size_t CharLength(const uint8_t* text, size_t end, size_t p) {
  return IsCp932LeadByte(text[p]) && p + 1 < end ? 2 : 1;
}

// Collects rows in a growing array while the text is parsed. There is no destructor, so the user
// must free rows, also after a failure. Once failed is set, no more rows are added and parsing
// stops.
struct LTblBuilder {
  int32_t* rows = nullptr;
  uint64_t count = 0, capacity = 0;
  int32_t current[8] = {};
  int column = 0;
  bool failed = false;

  const int32_t* Previous() const { return count ? rows + 8 * (count - 1) : nullptr; }
  int32_t PreviousAt(int col) const { return count ? Previous()[col] : 0; }

  // The eighth value completes the row at once, so column is back at 0 and a ninth value on the
  // same line starts another row.
  void Value(int32_t v) {
    current[column++] = v;
    if (column == 8) Complete();
  }
  // Completes the row: columns not given come from the previous row.
  void Complete() {
    // Blank lines, comment lines and the line end after a full row arrive here with no columns and
    // add nothing.
    if (column == 0 || failed) return;
    // After a row 1 to 8, a line "9, *, 7" becomes 9 2 7 4 5 6 7 8. In the first row the missing
    // columns are 0.
    for (int c = column; c < 8; ++c) current[c] = PreviousAt(c);
    column = 0;
    if (count == capacity) {
      const uint64_t grown = capacity + kLTblGrowRows;
      // The result goes to a separate pointer because a failed realloc leaves the old array
      // allocated, and it must still be freed. On the first call rows is null and this acts as
      // malloc.
      void* more = grown <= kLTblMaxRows ? std::realloc(rows, static_cast<size_t>(grown) * 32) : nullptr;
      if (!more) {
        failed = true;
        return;
      }
      rows = static_cast<int32_t*>(more);
      capacity = grown;
    }
    std::memcpy(rows + 8 * count, current, 32);
    ++count;
  }
};

}  // namespace

// Reads lines of numbers and '*' into rows of eight. Commas are optional separators and do not
// mark empty columns: "1,,2" gives two values, because the second comma is skipped like any other
// stray character.
uint8_t* ParseLTblBytes(int32_t slot, const uint8_t* text, size_t size, int32_t* rows) {
  *rows = 0;
  if (!SlotInRange(slot)) return nullptr;
  size_t end = 0;
  while (end < size && text[end] != 0) ++end;  // a zero byte ends the text
  LTblBuilder t;
  size_t p = 0;
  while (p < end && !t.failed) {
    const uint8_t ch = text[p];
    if (IsBlank(ch)) {
      ++p;
    } else if (ch == '\n') {
      t.Complete();
      ++p;
    } else if (ch == '/' && p + 1 < end && text[p + 1] == '/') {
      while (p < end && text[p] != '\n') p += CharLength(text, end, p);
    } else if (ch == '*' || IsDigit(ch) ||
               ((ch == '+' || ch == '-') && p + 1 < end && IsDigit(text[p + 1]))) {
      int32_t v;
      if (ch == '*') {
        // '*' repeats the same column of the row above, or 0 when there is none.
        v = t.PreviousAt(t.column);
        ++p;
      } else {
        v = ParseNumber(text, end, &p);
      }
      t.Value(v);
      while (p < end && IsBlank(text[p])) ++p;
      if (p < end && text[p] == ',') ++p;
      while (p < end && IsBlank(text[p])) ++p;
    } else {
      p += CharLength(text, end, p);  // anything else is skipped
    }
  }
  // The last line may end without a newline, so its row is completed here.
  t.Complete();
  uint8_t* block = nullptr;
  if (t.failed) {
    FreeTableSlot(slot);  // no room for the table: the slot is left empty
  } else {
    // Text with no rows asks for 0 bytes, which empties the slot and returns null.
    block = AllocTableSlot(slot, 32 * t.count);
    if (block) {
      std::memcpy(block, t.rows, static_cast<size_t>(32 * t.count));
      *rows = static_cast<int32_t>(t.count);
    }
  }
  std::free(t.rows);
  return block;
}

uint8_t* ParseLTblText(int32_t slot, const char* file, int32_t* rows) {
  *rows = 0;
  if (!SlotInRange(slot)) return nullptr;
  uint32_t size = 0;
  uint8_t* bytes = ReadResource(file, "Dat", &size);
  // A file that cannot be read is parsed as empty text, so the slot is emptied. LoadPaletteFile
  // differs here: it keeps the old table.
  uint8_t* block = ParseLTblBytes(slot, bytes ? bytes : reinterpret_cast<const uint8_t*>(""), bytes ? size : 0, rows);
  FreeFileBlock(bytes);
  return block;
}

// ---- keyword handlers ---------------------------------------------------------

namespace {

using Reader = OperandReader;

// The k of a run of `count` items starting at `first` in a table of `n`
// and at register `reg`, limited to both: [*from, *to).
void ClipRun(int64_t first, int64_t count, int64_t n, int64_t reg, int64_t* from, int64_t* to) {
  *from = std::max<int64_t>({0, -first, -reg});
  *to = std::min<int64_t>({count, n - first, kRegisterCount - reg});
}

void PalAllocHandler(OperandCursor c) {
  Reader r{c};
  // Each declarator finishes before the next starts, so operands are read left to right. Moved
  // into a call's argument list, they would have no fixed order.
  const int32_t slot = r.Int(0), n = r.Int(0);
  AllocPalette(slot, n);
}

// PalLoad and LTblLoad: slot, file, count register (when >= 0).
void LoadIntoSlot(OperandCursor c, uint8_t* (*load)(int32_t, const char*, int32_t*)) {
  Reader r{c};
  const int32_t slot = r.Int(0);
  char file[kPathSize];
  r.Str(file);
  const int32_t reg = r.Int(-1);
  // A bad slot leaves the count register untouched, whereas a failed load writes 0 to it.
  if (!SlotInRange(slot)) return;
  int32_t count = 0;
  load(slot, file, &count);
  if (reg >= 0) RegSetInt(reg, count);
}

void PalLoadHandler(OperandCursor c) { LoadIntoSlot(c, LoadPaletteFile); }

void PalGetHandler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), first = r.Int(0), count = r.Int(0), reg = r.Int(0);
  const TableSlotView v = TableSlotAt(slot);
  if (!v.data) return;
  int64_t from = 0, to = 0;
  // With first = -2, count = 10, 16 entries and register 0, k runs from 2 to 9: entries 0 to 7
  // land in registers 2 to 9. Clipping shifts nothing, and an empty range has from >= to.
  ClipRun(first, count, v.size / 4, reg, &from, &to);
  for (int64_t k = from; k < to; ++k) {
    uint32_t colour = 0;
    if (ReadPaletteEntry(v, static_cast<uint32_t>(first + k), &colour))
      RegSetInt(static_cast<int32_t>(reg + k), static_cast<int32_t>(colour));
  }
}

void PalSetHandler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), index = r.Int(0), colour = r.Int(0), mode = r.Int(0), alpha = r.Int(255);
  SetPaletteEntry(slot, index, static_cast<uint32_t>(colour), mode, alpha);
}

void PalSetGroupHandler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), mask = r.Int(0), or_bits = r.Int(0), cmp = r.Int(0), colour = r.Int(0);
  const int32_t mode = r.Int(0), alpha = r.Int(255);
  SetPaletteRange(slot, static_cast<uint32_t>(mask), static_cast<uint32_t>(or_bits), static_cast<uint32_t>(cmp),
                  static_cast<uint32_t>(colour), mode, alpha);
}

void TableFreeHandler(OperandCursor c) {
  Reader r{c};
  FreeTableSlot(r.Int(-1));
}

void LTblAllocHandler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), rows = r.Int(0);
  AllocLTbl(slot, rows);
}

void LTblLoadHandler(OperandCursor c) { LoadIntoSlot(c, ParseLTblText); }

void LTblSetHandler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), row = r.Int(0), first_reg = r.Int(0);
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block || row < 0 || static_cast<uint64_t>(row) >= size / 32) return;
  int64_t from = 0, to = 0;
  // Columns without a valid register keep their value: first_reg = -2 sets columns 2 to 7 from
  // registers 0 to 5.
  ClipRun(0, 8, 8, first_reg, &from, &to);
  for (int64_t col = from; col < to; ++col)
    Store32(block + 32 * static_cast<size_t>(row) + 4 * col, static_cast<uint32_t>(RegGetInt(static_cast<int32_t>(first_reg + col))));
}

void LTblSet2Handler(OperandCursor c) {
  Reader r{c};
  const int32_t slot = r.Int(0), first_row = r.Int(0), count = r.Int(0), column = r.Int(0), value = r.Int(0);
  uint32_t size = 0;
  uint8_t* block = SlotBlock(slot, &size);
  if (!block || column < 0 || column > 7) return;
  const int64_t rows = size / 32;
  const int64_t from = std::max<int64_t>(0, first_row);
  // The sum is made in 64 bits so it cannot overflow. first_row = -1 with count 3 sets rows 0 and
  // 1, and a negative count sets none.
  const int64_t to = std::min<int64_t>(rows, static_cast<int64_t>(first_row) + count);
  for (int64_t row = from; row < to; ++row) Store32(block + 32 * row + 4 * column, static_cast<uint32_t>(value));
}

}  // namespace

namespace tables {

void RegisterPalTableHandlers() {
  SetKeywordHandlerByName("PalAlloc", PalAllocHandler);
  SetKeywordHandlerByName("PalLoad", PalLoadHandler);
  SetKeywordHandlerByName("PalGet", PalGetHandler);
  SetKeywordHandlerByName("PalSet", PalSetHandler);
  SetKeywordHandlerByName("PalSetGroup", PalSetGroupHandler);
  // Slots carry no table type, so one handler serves all four names and frees whatever the slot
  // holds.
  for (const char* name : {"PalFree", "LTblFree", "PDiv16Free", "RstExFree"}) SetKeywordHandlerByName(name, TableFreeHandler);
  SetKeywordHandlerByName("LTblAlloc", LTblAllocHandler);
  SetKeywordHandlerByName("LTblLoad", LTblLoadHandler);
  SetKeywordHandlerByName("LTblSet", LTblSetHandler);
  SetKeywordHandlerByName("LTblSet2", LTblSet2Handler);
}

}  // namespace tables

}  // namespace kv
