/*
 * Builds tables in numbered slots, either from given sizes or from comma-separated cp932 text, and
 * serves the script keyword FreeDBCtrl, which creates, reads, writes, fills and frees them. A
 * block is three header words (kind, record size in bytes, dimension count), one word per
 * dimension, then the records, the first index running fastest. For a load, ParseFormat turns the
 * format into fields, Loader parses the text into rows of that layout, and DbTableLoad pads the
 * rows and copies them into the slot. Later access goes through OpenTable, which rereads the
 * header from the slot, so no pointer or size is kept here between calls.
 */
#include "events/data_tables.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "events/int_literal.h"
#include "files/files.h"
#include "objects/objects.h"
#include "script/script.h"

namespace kv {
namespace {

constexpr uint32_t kHeaderWords = 3;

// Copied bytewise, so p needs no alignment.
uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The header and record area of the table in `slot`, checked against the
// block so that another kind of table in the slot is never read as one.
struct TableRef {
  uint8_t* block = nullptr;
  // size counts the whole block in bytes, header included; record_size is in bytes too.
  uint32_t size = 0, record_size = 0, dims = 0;
  uint64_t records = 0;  // records the block holds
  uint8_t* Records() const { return block + 4 * (kHeaderWords + static_cast<uint64_t>(dims)); }
  uint32_t Dim(uint32_t k) const { return Word(block + 4 * (kHeaderWords + k)); }
};

// On false the fields of t may be half filled, so a caller must return without using them.
bool OpenTable(int32_t slot, TableRef* t) {
  t->block = TableSlotWritable(slot, &t->size);
  if (!t->block || t->size < 4 * kHeaderWords) return false;
  t->record_size = Word(t->block + 4);
  t->dims = Word(t->block + 8);
  // The limit comes before the size check, and both before any Dim(k), which reads a header word
  // without checking k.
  if (t->dims > static_cast<uint32_t>(kDataTableMaxDims)) return false;
  const uint64_t head = 4 * (kHeaderWords + static_cast<uint64_t>(t->dims));
  if (head > t->size) return false;
  // A part record at the end is not counted: 100 bytes with two dimensions and 12-byte records
  // leave 80 bytes, so 6 records. A record size of 0 gives 0 records instead of a division by
  // zero.
  t->records = t->record_size ? (t->size - head) / t->record_size : 0;
  return true;
}

void WriteHeader(uint8_t* block, uint32_t kind, uint32_t record_size, int32_t n, const int32_t* dims) {
  PutWord(block, kind);
  PutWord(block + 4, record_size);
  PutWord(block + 8, static_cast<uint32_t>(n));
  for (int32_t k = 0; k < n; ++k) PutWord(block + 4 * (kHeaderWords + k), static_cast<uint32_t>(dims[k]));
}

// Product of the sizes, saturating beyond 2^40 (no block is that large).
uint64_t Product(const int32_t* dims, int32_t n) {
  // With n == 0 the product is 1: a table without dimensions has room for one record.
  uint64_t p = 1;
  for (int32_t k = 0; k < n; ++k) {
    p *= static_cast<uint64_t>(dims[k]);
    if (p > (1ull << 40)) return 1ull << 41;
  }
  return p;
}

// ---- the loader ----------------------------------------------------------------

enum class FieldType { Int, Float, Text };
// words and offset count 32-bit words within a row, bytes is the declared text width. "%d%10s%f"
// gives an Int at word 0, a Text of 3 words at 1 and a Float at 4, a record of 5 words.
struct Field {
  FieldType type;
  uint32_t words, offset, bytes;
};

// A lead byte right before the NUL counts as a single byte, so stepping by two cannot jump over
// the end of the text.
bool IsLeadAt(const char* p) { return IsCp932LeadByte(static_cast<uint8_t>(*p)) && p[1] != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// A decimal floating-point literal with an optional exponent.
const char* ReadFloatLiteral(const char* p, float* out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // The space skipped above includes CR and LF, so a number may stand on a later line; the first
  // row of a file relies on that.
  const char* start = p;
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (*q >= '0' && *q <= '9') ++q;
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') ++q;
  }
  // Refuses a bare sign or a lone point, while "5." and ".5" pass.
  if (q == digits || (q == digits + 1 && *digits == '.')) return nullptr;
  // The exponent is taken only if it has a digit; "2e" reads as 2 and leaves the "e" unread.
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      q = e;
    }
  }
  // std::from_chars accepts a leading minus but not a plus.
  const char* from = *start == '+' ? start + 1 : start;
  double v = 0;
  const auto r = std::from_chars(from, q, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) v = (*start == '-') ? -HUGE_VAL : HUGE_VAL;
  *out = static_cast<float>(v);
  return q;
}

// The fields of a format; false when it has more than the limit.
bool ParseFormat(const char* f, std::vector<Field>* fields, uint64_t* words) {
  *words = 0;
  while (*f) {
    if (IsLeadAt(f)) {
      f += 2;
      continue;
    }
    // Anything outside a % item is passed over, so separators in the format have no effect.
    if (*f++ != '%') continue;
    Field field{};
    if (*f == 'd' || *f == 'D') {
      field = {FieldType::Int, 1, 0, 4};
      ++f;
    } else if (*f == 'f' || *f == 'F') {
      field = {FieldType::Float, 1, 0, 4};
      ++f;
    } else if (*f >= '0' && *f <= '9') {
      uint32_t n = 0;
      const char* end = ReadIntLiteral(f, &n);
      // When no number can be read, one character is still consumed, so the scan moves on.
      f = end ? end : f + 1;
      if (*f != 's' && *f != 'S') continue;  // a width before anything else drops the column
      ++f;
      // The width is rounded up to whole words: 10 takes 3 words, yet bytes stays 10 and limits
      // the text. The sum is made in 64 bits so that a width near 2^32 does not wrap. Width 0
      // takes no words but still uses up a column of the file.
      field = {FieldType::Text, static_cast<uint32_t>((static_cast<uint64_t>(n) + 3) / 4), 0, n};
    } else {
      continue;
    }
    if (fields->size() >= static_cast<size_t>(kDataTableMaxFields)) return false;
    field.offset = static_cast<uint32_t>(*words);
    *words += field.words;
    if (*words > (1u << 24)) return false;  // no record is that large
    fields->push_back(field);
  }
  return true;
}

// `row` is the row being filled, `field` the next field in it, `rows` the finished rows end to
// end. The name, text and format are borrowed and must outlive the Loader. After Run, `failed`
// tells a refused file from one that merely holds no rows.
struct Loader {
  Loader(const char* file, const char* all, const std::vector<Field>& format, uint32_t record_words)
      : name(file), text(all), fields(format), words(record_words) {}
  const char* name;
  const char* text;
  const std::vector<Field>& fields;
  uint32_t words;
  std::vector<uint32_t> rows;  // row count x words
  size_t row_count = 0;
  std::vector<uint32_t> row;
  size_t field = 0;
  bool failed = false;

  int LineOf(const char* p) const {
    int line = 1;
    for (const char* q = text; q < p; ++q)
      if (*q == '\n') ++line;
    return line;
  }
  // Logs and sets the flag but stops nothing; Run returns right after calling it.
  void Refuse(const char* p, const char* why) {
    DebugLog("Data table refused [%s] line %d: %s\n", name, LineOf(p), why);
    failed = true;
  }
  // Points into `rows`, so it is valid only until the next StoreRow.
  const uint32_t* Above() const { return row_count ? &rows[(row_count - 1) * words] : nullptr; }
  // Without a row above, the field is left as it is, which is 0 in the first row.
  void CopyFromAbove(size_t f) {
    if (const uint32_t* above = Above())
      std::memcpy(&row[fields[f].offset], above + fields[f].offset, 4 * fields[f].words);
  }
  void StoreRow() {
    rows.insert(rows.end(), row.begin(), row.end());
    ++row_count;
    // Cleared for the next row: a shorter text would otherwise keep the tail of the one before it.
    std::fill(row.begin(), row.end(), 0u);
    field = 0;
  }
  // Completes an incomplete row from the row above (the first row keeps 0s).
  void CompleteRow() {
    // Starts at `field`, so values already read stay: below a row 1,2,3 the line "7" becomes
    // 7,2,3.
    for (size_t f = field; f < fields.size(); ++f) CopyFromAbove(f);
    StoreRow();
  }

  // One character of a text value onto `out`: a backslash takes the next
  // character with it, a line break too (CR LF as one).
  static const char* TakeCharacter(const char* p, std::string* out) {
    if (*p == '\\' && p[1]) {
      // The backslash itself is dropped and nothing is translated: "\," puts a comma into an
      // unquoted text, "\n" the letter n. A backslash at the very end of the file is kept as a
      // plain character.
      ++p;
      if (p[0] == '\r' && p[1] == '\n') {
        out->append(p, 2);
        return p + 2;
      }
    }
    // Both bytes go together because the second byte of a cp932 character can have the value of a
    // backslash.
    const int n = IsLeadAt(p) ? 2 : 1;
    out->append(p, static_cast<size_t>(n));
    return p + n;
  }

  // Unquoted text ends at a comma or line end and keeps its trailing blanks. Quoted text may hold
  // commas, but an unescaped line end closes it as well.
  const char* ReadText(const char* p, const Field& f) {
    std::string out;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"' && !IsLineEnd(*p)) p = TakeCharacter(p, &out);
      if (*p == '"') ++p;
    } else {
      while (*p && *p != ',' && !IsLineEnd(*p)) p = TakeCharacter(p, &out);
    }
    // At most N - 1 bytes and a NUL, cut on a character boundary.
    if (f.bytes > 0) {
      const size_t keep = Cp932CutLength(out.c_str(), f.bytes);
      // No NUL is copied; it is already there because `row` is zeroed before a row begins.
      std::memcpy(&row[f.offset], out.data(), keep);
    }
    return p;
  }

  // `field` is 0 only between rows, and that decides whether a line end is skipped or closes a
  // row. A row is stored as soon as its last field is read, so with two number fields the line
  // "1,2,3,4" gives two rows.
  void Run() {
    row.assign(words, 0u);
    const char* p = text;
    for (;;) {
      while (IsBlank(*p)) ++p;
      // Tested only where a field would begin, so "a//b" stays whole as a text value. The line end
      // is left in place and handled below like any other.
      if (p[0] == '/' && p[1] == '/') {
        while (*p && !IsLineEnd(*p)) p += IsLeadAt(p) ? 2 : 1;
        continue;
      }
      if (*p == 0) {
        // Covers a last line that is incomplete and has no line end.
        if (field > 0) CompleteRow();
        return;
      }
      if (IsLineEnd(*p)) {
        if (field == 0) {
          // Blank lines come here, and so does the LF of a CR LF whose CR has just closed a row.
          ++p;
          continue;
        }
        if (row_count > 0) {
          CompleteRow();
          ++p;
          continue;
        }
        // The first row goes on over line ends: a number is read from the
        // next lines, a text field takes no text.
        if (fields[field].type == FieldType::Text) {
          // p stays on the line end. The loop still ends, since each pass moves to the next field,
          // and once the row is stored the line end is skipped as a blank line.
          if (++field == fields.size()) StoreRow();
          continue;
        }
      }
      const Field& f = fields[field];
      // A star repeats the value above, in text fields too; a text that really starts with a star
      // has to be quoted.
      if (*p == '*') {
        CopyFromAbove(field);
        ++p;
      } else if (f.type == FieldType::Int) {
        uint32_t v = 0;
        const char* end = ReadIntLiteral(p, &v);
        if (!end) return Refuse(p, "no number where a number is expected");
        row[f.offset] = v;
        p = end;
      } else if (f.type == FieldType::Float) {
        float v = 0;
        const char* end = ReadFloatLiteral(p, &v);
        if (!end) return Refuse(p, "no number where a number is expected");
        std::memcpy(&row[f.offset], &v, 4);
        p = end;
      } else {
        p = ReadText(p, f);
      }
      while (IsBlank(*p)) ++p;
      // The comma is optional: float values parted by blanks alone are read as separate fields.
      if (*p == ',') ++p;
      if (++field == fields.size()) StoreRow();
    }
  }
};

}  // namespace

void FreeDataTable(int32_t slot) { FreeTableSlot(slot); }

// Once the slot number is valid, refused sizes empty the slot, so the former table is gone even
// though no new one was made.
uint8_t* AllocDataTable(int32_t slot, uint32_t kind, int32_t record_size, int32_t n, const int32_t* dims) {
  if (slot < 0 || slot >= kTableSlotCount) return nullptr;
  bool ok = record_size >= 0 && n >= 0 && n <= kDataTableMaxDims;
  for (int32_t k = 0; ok && k < n; ++k) ok = dims[k] >= 0;
  // Records are padded to whole words: record size 10 with sizes {3, 4} gives 12-byte records and
  // 20 + 12 * 12 = 164 bytes. After a failed check zeros stand in, so a negative size is never
  // widened into a huge one.
  const uint64_t rs = (static_cast<uint64_t>(ok ? record_size : 0) + 3) & ~3ull;
  const uint64_t bytes = 4 * (kHeaderWords + static_cast<uint64_t>(ok ? n : 0)) + rs * (ok ? Product(dims, n) : 0);
  if (!ok || bytes > kTableSlotMaxBytes || bytes > 0xFFFFFFFFull) {
    FreeTableSlot(slot);  // as a failed allocation: the slot ends up empty
    return nullptr;
  }
  uint8_t* block = AllocTableSlot(slot, bytes);
  if (!block) return nullptr;
  WriteHeader(block, kind, static_cast<uint32_t>(rs), n, dims);
  return block;
}

// The text is parsed and sized before the slot is touched, so a bad format, a missing file or a
// refused value leaves the former table in place; a file without rows frees it. All sizes but the
// last are input. The last is ignored on entry and overwritten with the number of steps found.
uint8_t* DbTableLoad(int32_t slot, const char* name, uint32_t kind, const char* format, int32_t n,
                     int32_t* dims) {
  if (slot < 0 || slot >= kTableSlotCount || !name || !format || n < 0 || n > kDataTableMaxDims) return nullptr;
  if (std::strlen(name) >= kPathBytes || std::strlen(format) > static_cast<size_t>(kDataTableMaxFormat)) return nullptr;
  uint64_t d = 1;  // the rows of one step of the last dimension
  for (int32_t k = 0; k + 1 < n; ++k) {
    if (dims[k] <= 0) return nullptr;
    d *= static_cast<uint64_t>(dims[k]);
    if (d > kTableSlotMaxBytes) return nullptr;
  }
  std::vector<Field> fields;
  uint64_t words = 0;
  if (!ParseFormat(format, &fields, &words)) return nullptr;

  char path[kPathBytes];
  uint32_t info = 0, size = 0;
  void* file = nullptr;
  if (ResolveResourcePath(path, sizeof(path), &info, name, "Dat", 0x10100))
    file = ReadWholeFile(path, 1, 0, 1, &size, 0, 0);
  if (!file) {
    DebugLog("GLine Load Error:[%s]\n", name);
    return nullptr;
  }
  // The extra byte ends the text with a NUL, which is what stops the Loader.
  std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
  std::memcpy(text.data(), file, size);
  FreeFileBlock(file);
  // A NUL inside would end parsing early and silently lose the rest, so the file is refused. One
  // as the very last byte is let through and simply ends the text.
  if (size > 1 && std::memchr(text.data(), 0, size - 1) != nullptr) {
    // This Loader never runs; it only lends its line counting and log message.
    Loader probe(path, text.data(), fields, 0);
    probe.Refuse(static_cast<const char*>(std::memchr(text.data(), 0, size - 1)), "a NUL byte inside, not a text file");
    return nullptr;
  }
  if (fields.empty() || words == 0) return nullptr;  // no field can hold a value

  Loader loader(path, text.data(), fields, static_cast<uint32_t>(words));
  loader.Run();
  if (loader.failed || loader.row_count == 0) {
    if (!loader.failed) FreeTableSlot(slot);  // nothing in the file: no table
    return nullptr;
  }
  // Whole steps of the last dimension: the last row is repeated up to one.
  // The size is checked first, so a large step is refused before its rows
  // are made.
  const uint64_t rows = (loader.row_count + d - 1) / d * d;
  const uint64_t bytes = 4 * (kHeaderWords + static_cast<uint64_t>(n)) + 4 * words * rows;
  if (bytes > kTableSlotMaxBytes) {
    DebugLog("Data table refused [%s]: %llu bytes\n", path, static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  // With a first size of 3 and 7 rows in the file, d is 3 and rows is 9: the seventh row is added
  // twice more and the last size becomes 3. With one dimension or none, d is 1 and nothing is
  // added.
  while (loader.row_count < rows) {
    // The row is copied out first because a vector must not be given a range of its own elements
    // to insert.
    const std::vector<uint32_t> last(loader.rows.end() - words, loader.rows.end());
    loader.rows.insert(loader.rows.end(), last.begin(), last.end());
    ++loader.row_count;
  }
  // Without dimensions there is nowhere to note the row count; all rows are stored, but
  // DataTableElement reaches only the first.
  if (n > 0) dims[n - 1] = static_cast<int32_t>(loader.row_count / d);
  uint8_t* block = AllocTableSlot(slot, bytes);
  if (!block) return nullptr;
  WriteHeader(block, kind, static_cast<uint32_t>(4 * words), n, dims);
  std::memcpy(block + 4 * (kHeaderWords + static_cast<uint64_t>(n)), loader.rows.data(), 4 * loader.rows.size());
  return block;
}

// `indices` must hold one entry per dimension of the table. With sizes {4, 3} the indices {1, 2}
// select record 1 + 4 * 2 = 9. The pointer leads into the slot's block and is of no use once the
// slot is freed.
uint8_t* DataTableElement(int32_t slot, const int32_t* indices) {
  TableRef t;
  if (!OpenTable(slot, &t) || t.record_size == 0) return nullptr;
  uint64_t index = 0, scale = 1;
  for (uint32_t k = 0; k < t.dims; ++k) {
    const uint32_t dim = t.Dim(k);
    if (indices[k] < 0 || static_cast<uint32_t>(indices[k]) >= dim) return nullptr;
    index += scale * static_cast<uint64_t>(indices[k]);
    scale *= dim;
    if (index >= t.records) return nullptr;  // the sizes claim more than the block holds
  }
  // Still needed for a table without dimensions, where the loop does not run and record 0 may not
  // exist.
  if (index >= t.records) return nullptr;
  return t.Records() + index * t.record_size;
}

// The outputs are set only on true.
bool DataTableShape(int32_t slot, uint32_t* record_size, uint32_t* dim_count) {
  TableRef t;
  if (!OpenTable(slot, &t)) return false;
  *record_size = t.record_size;
  *dim_count = t.dims;
  return true;
}

// ---- FreeDBCtrl ------------------------------------------------------------------

namespace {

// Takes one operand per dimension, in order, for sizes and indices alike; a negative n takes none.
std::vector<int32_t> ReadSizes(OperandReader& r, int32_t n) {
  std::vector<int32_t> dims(static_cast<size_t>(n > 0 ? n : 0), 0);
  for (int32_t& d : dims) d = r.Int(0);
  return dims;
}

// Unlike Product this has no cap: the script gets the low 32 bits.
int32_t ProductResult(const int32_t* dims, int32_t n) {
  uint64_t p = 1;
  for (int32_t k = 0; k < n; ++k) p *= static_cast<uint32_t>(dims[k]);
  return static_cast<int32_t>(static_cast<uint32_t>(p));
}

// The number of index operands depends on the table, so its shape is looked up before they are
// read. Returns the number of words copied, 0 if the record does not exist.
int32_t CopyWords(int32_t slot, OperandReader& r, bool to_table) {
  const int32_t first_reg = r.Int(-1), first_word = r.Int(0), count = r.Int(0);
  uint32_t record_size = 0, dims = 0;
  if (!DataTableShape(slot, &record_size, &dims)) return 0;
  std::vector<int32_t> idx = ReadSizes(r, static_cast<int32_t>(dims));
  uint8_t* rec = DataTableElement(slot, idx.data());
  if (!rec) return 0;
  const int64_t words = record_size / 4;
  int32_t copied = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t reg = static_cast<int64_t>(first_reg) + k, word = static_cast<int64_t>(first_word) + k;
    // Positions below 0 are skipped on both sides in step, while passing either upper end stops
    // the loop. From register -2 and word 0 with count 5, registers 0 to 2 pair with words 2 to 4
    // and the result is 3, if the record has 5 words.
    if (reg < 0 || word < 0) continue;
    if (reg >= kRegisterCount || word >= words) break;
    uint8_t* w = rec + 4 * word;
    if (to_table) {
      PutWord(w, static_cast<uint32_t>(RegGetInt(static_cast<int32_t>(reg))));
    } else {
      RegSetInt(static_cast<int32_t>(reg), static_cast<int32_t>(Word(w)));
    }
    ++copied;
  }
  return copied;
}

// Float arithmetic exactly as written, constants in single precision.
void ShapeFill(int32_t slot, OperandReader& r) {
  const int32_t mode = r.Int(0), start = r.Int(0), count = r.Int(0), object = r.Int(-1);
  const int32_t p = r.Int(0), a = r.Int(0), b = r.Int(0);
  TableRef t;
  if (!OpenTable(slot, &t)) return;
  const ObjectRecord* o = object >= 0 && object < kObjectCount - 1 ? ObjectTable[object] : nullptr;
  if (!o) return;
  // The count is split into four equal quarters and the remainder dropped: 10 gives q = 2 and 8
  // pairs.
  const int32_t q = count / 4;
  if (q <= 0 || start < 0) return;
  // The fill treats the record area as 8-byte pairs of a float and a zero word, whatever record
  // size the header gives.
  const uint64_t capacity = (t.size - 4 * (kHeaderWords + static_cast<uint64_t>(t.dims))) / 8;
  const float pf = static_cast<float>(p) * 0.01f;
  float single = pf;
  if (mode != 0x10 && mode != 0x20) {
    // Distances from the object's origin to its four edges. With origin (40, 40) in a 100 x 80
    // source they are 40, 40, 60, 40. For p = 200 and b = 90 the farthest would reach 120, so the
    // scale drops from 2 to 90 / 60 = 1.5.
    const int32_t reach[4] = {o->OriginX, o->OriginY, o->SourceWidth - o->OriginX, o->SourceHeight - o->OriginY};
    int32_t hi = reach[0], lo = reach[0];
    for (int32_t v : reach) {
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
    const float minimum = static_cast<float>(a), maximum = static_cast<float>(b);
    // The maximum is tested first and wins: the minimum is looked at only if the farthest edge
    // stays within it. The zero tests guard the divisions.
    if (hi != 0 && single * static_cast<float>(hi) > maximum)
      single = maximum / static_cast<float>(hi);
    else if (lo != 0 && single * static_cast<float>(lo) < minimum)
      single = minimum / static_cast<float>(lo);
  }
  auto value = [&](int32_t j) -> float {
    if (mode == 0x10) {
      // The curve climbs from pf * k at x = 0 to pf at x = a, along a quarter sine. For p = 100, k
      // is about 0.414.
      const float k = 1.0f / (pf + 1.4142135f);
      auto curve = [&](int32_t x) {
        return pf * ((1.0f - k) * std::sin(static_cast<float>(x) * 1.5707964f / static_cast<float>(a)) + k);
      };
      // Eases in over the first a entries of a quarter and out over the last a. With a at 0 or
      // below neither test holds, so the division by a is not reached.
      if (j < a) return curve(j);
      if (j >= q - a) return curve(q - j);
      return pf;
    }
    if (mode == 0x20) {
      // tt runs from 0 towards a quarter turn. `right` is 1 + pf at the start and 1.414 times that
      // halfway, so p = 50 with a = 0 gives 0.5 at first and about 1.12 in the middle.
      const float tt = static_cast<float>(j) * 1.5707964f / static_cast<float>(q);
      const float right = static_cast<float>(std::cos(tt - 0.7853982f) * (1.0f + pf) * 1.4142135f);
      // The cosine term is 0 at both ends of the quarter and 2 halfway, so a raises the middle by
      // a percent and leaves the ends alone.
      return (1.0f + (static_cast<float>(a) * 0.01f) * 0.5f * (1.0f - std::cos(4.0f * tt))) * right - 1.0f;
    }
    return single;
  };
  uint8_t* records = t.Records();
  for (int32_t quarter = 0; quarter < 4; ++quarter) {
    for (int32_t j = 0; j < q; ++j) {
      // All four quarters get the same q values; `start` shifts the whole run, counted in pairs.
      const uint64_t at = static_cast<uint64_t>(start) + static_cast<uint64_t>(quarter) * q + j;
      if (at >= capacity) return;  // only records inside the table
      const float v = value(j);
      std::memcpy(records + 8 * at, &v, 4);
      PutWord(records + 8 * at + 4, 0);
    }
  }
}

// The result register, slot and sub-code come first, then the operands of the sub-code, which must
// be read in exactly this order. Creating and loading give the product of the sizes, 1 without
// dimensions, or 0 on failure; a table made with a zero size gives 0 as well. Filling, freeing and
// unknown codes leave -1.
void FreeDBCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t result_reg = r.Int(-1), slot = r.Int(-1), sub = r.Int(-1);
  int32_t result = -1;
  switch (sub) {
    case 0: {
      const int32_t kind = r.Int(0), record_size = r.Int(0), n = r.Int(0);
      // Checked before ReadSizes, so that a huge count does not make a huge vector. A negative n
      // goes on to AllocDataTable, which refuses it and empties the slot.
      if (n > kDataTableMaxDims) {
        result = 0;
        break;
      }
      std::vector<int32_t> dims = ReadSizes(r, n);
      result = AllocDataTable(slot, static_cast<uint32_t>(kind), record_size, n, dims.data())
                   ? (n > 0 ? ProductResult(dims.data(), n) : 1)
                   : 0;
      break;
    }
    case 1: {
      std::vector<char> name(20004, 0), format(20004, 0);
      r.Text(name.data(), name.size());
      const int32_t kind = r.Int(0);
      r.Text(format.data(), format.size());
      const int32_t n = r.Int(0);
      if (n < 0 || n > kDataTableMaxDims) {
        result = 0;
        break;
      }
      std::vector<int32_t> dims = ReadSizes(r, n);
      // dims now holds the last size found by the load: a first size of 4 and 10 rows in the file
      // give 12.
      result = DbTableLoad(slot, name.data(), static_cast<uint32_t>(kind), format.data(), n, dims.data())
                   ? (n > 0 ? ProductResult(dims.data(), n) : 1)
                   : 0;
      break;
    }
    case 0x100:
    // 0x100 copies from the table to registers, 0x101 from registers to the table.
    case 0x101: result = CopyWords(slot, r, sub == 0x101); break;
    case 0x8000: ShapeFill(slot, r); break;
    case 0xffff: FreeDataTable(slot); break;
    default: break;
  }
  // Written last, so if the result register lies in the range that 0x100 just filled, it ends up
  // with the count. A register of -1 discards the result.
  if (result_reg >= 0 && result_reg < kRegisterCount) RegSetInt(result_reg, result);
}

}  // namespace

void RegisterDataTableHandlers() { SetKeywordHandlerByName("FreeDBCtrl", FreeDBCtrlHandler); }

}  // namespace kv
