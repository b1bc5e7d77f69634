// File records: the game's files registered by the scripts under numeric
// keys, which the page map, the surface recipes and the music link store
// instead of names; also a small query table for the scripts.
#include <cstring>

#include "display/display.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/script.h"

namespace kv {

// Keeps a fixed table of files under numeric keys and answers the scripts' queries about them.
// IFileSet fills the first free place and IFileSet2 adds a second set of integers to it. Counting
// and fetching commands share one filter, RecordMatches, so they agree on which records a query
// selects and in what order. Keys are stored plus one, which leaves 0 to mean a free place;
// FindFileRecord and FileKeyOfImagePath deal in that stored form.
FileRecord FileRecordTable[kFileRecordCount];

namespace {

// The mask has one byte per test, lowest first: equal, not equal, at least, shares a bit; bit f of
// a byte applies the test to ints[f]. All chosen tests must hold. Mask 0x00010002 asks for ints[1]
// == v[1] and ints[0] >= v[0]; mask 0 accepts every used record.
bool RecordMatches(const FileRecord& r, uint32_t mask, const int32_t* v) {
  if (r.key == 0) return false;
  for (int f = 0; f < 8; ++f) {
    const int32_t x = r.ints[f];
    if ((mask >> f & 1) && x != v[f]) return false;
    if ((mask >> (8 + f) & 1) && x == v[f]) return false;
    if ((mask >> (16 + f) & 1) && x < v[f]) return false;
    if ((mask >> (24 + f) & 1) && (static_cast<uint32_t>(x) & static_cast<uint32_t>(v[f])) == 0) return false;
  }
  return true;
}

bool RegisterUsable(int32_t reg) { return reg >= 0 && reg < kRegisterCount; }

// The query operands: mask and eight values, 0 when left out.
struct Query {
  uint32_t mask = 0;
  int32_t values[8] = {};
};

Query ReadQuery(OperandReader& r) {
  Query q;
  q.mask = static_cast<uint32_t>(r.Int(0));
  for (int32_t& v : q.values) v = r.Int(0);
  return q;
}

void IFileSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t key = r.Int(0);
  FileRecord* place = nullptr;
  for (FileRecord& f : FileRecordTable) {
    if (f.key == 0) {
      place = &f;
      break;
    }
  }
  if (!place) return;
  place->name[0] = '\0';
  r.Text(place->name, sizeof place->name);
  // Script key 0 is stored as 1. The table is not searched for the key beforehand; when two
  // records share one, FindFileRecord returns the first.
  place->key = static_cast<uint32_t>(key) + 1;
  // A left-out operand keeps what the place already held, which may come from a record reset
  // earlier.
  for (int32_t& v : place->ints) v = r.Int(v);
  for (char* s : place->strings) r.Text(s, sizeof place->strings[0]);
}

void IFileSet2Handler(OperandCursor c) {
  OperandReader r{c};
  const uint32_t stored = static_cast<uint32_t>(r.Int(0)) + 1;
  for (FileRecord& f : FileRecordTable) {
    // Key -1 is stored as 0, and without the first test it would match a free place.
    if (stored != 0 && f.key == stored) {
      for (int32_t& v : f.ints2) v = r.Int(v);
      return;
    }
  }
}

void IFileNumHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  const Query q = ReadQuery(r);
  if (IsRedisplayThreadRunning() || !RegisterUsable(reg)) return;
  RegSetInt(reg, CountFileRecords(q.mask, q.values));
}

void FileValues(OperandCursor c, bool second) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  const int32_t n = r.Int(0);
  const Query q = ReadQuery(r);
  if (IsRedisplayThreadRunning() || !RegisterUsable(reg)) return;
  const int32_t i = FindNthFileRecord(q.mask, q.values, n);
  // Without an nth match the registers keep their old values.
  if (i < 0) return;
  const int32_t* ints = second ? FileRecordTable[i].ints2 : FileRecordTable[i].ints;
  for (int k = 0; k < 8; ++k) RegSetInt(reg + k, ints[k]);  // past 4999: skipped
}

void IFileValHandler(OperandCursor c) { FileValues(c, false); }
void IFileVal2Handler(OperandCursor c) { FileValues(c, true); }

void IFileStrHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  const int32_t n = r.Int(0);
  const int32_t k = r.Int(0);
  const Query q = ReadQuery(r);
  if (IsRedisplayThreadRunning() || !RegisterUsable(reg) || k < 0 || k > 3) return;
  const int32_t i = FindNthFileRecord(q.mask, q.values, n);
  if (i < 0) return;
  const char* s = FileRecordTable[i].strings[k];
  const size_t len = strnlen(s, sizeof FileRecordTable[i].strings[k] - 1);
  // Counts four bytes to a register, the terminating zero included: 7 characters need two
  // registers, 8 need three. A string that would run past the last register is not stored at all.
  if (static_cast<int64_t>(reg) + static_cast<int64_t>(len / 4) + 1 > kRegisterCount) return;
  RegSetString(reg, s);
}

void IFileResetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t key = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  const uint32_t stored = static_cast<uint32_t>(key) + 1;
  // Only the name and the key go: the rest are the next IFileSet's defaults.
  for (FileRecord& f : FileRecordTable) {
    // Key -1 clears every used record; no record can be stored under it, since it would become 0.
    if (f.key == 0 || (key != -1 && f.key != stored)) continue;
    f.key = 0;
    std::memset(f.name, 0, sizeof f.name);
  }
}

}  // namespace

const char* FindFileRecord(uint32_t stored_key) {
  if (stored_key == 0) return nullptr;
  for (const FileRecord& f : FileRecordTable)
    if (f.key == stored_key) return f.name;
  return nullptr;
}

int32_t CountFileRecords(uint32_t mask, const int32_t* values) {
  int32_t n = 0;
  for (const FileRecord& f : FileRecordTable)
    if (RecordMatches(f, mask, values)) ++n;
  return n;
}

// `n` counts from 0 in table order, so the valid range is 0 to CountFileRecords - 1 for the same
// query.
int32_t FindNthFileRecord(uint32_t mask, const int32_t* values, int32_t n) {
  if (n < 0) return -1;
  for (int32_t i = 0; i < kFileRecordCount; ++i) {
    if (!RecordMatches(FileRecordTable[i], mask, values)) continue;
    // Only matches count down: with n = 2 the first two are passed over and the third is returned.
    if (n-- == 0) return i;
  }
  return -1;
}

// Returns the stored key, ready for FindFileRecord, or 0 when no record has the path.
uint32_t FileKeyOfImagePath(const char* resolved_path) {
  for (const FileRecord& f : FileRecordTable)
    if (f.key != 0 && FileRecordNameMatches(f.name, resolved_path)) return f.key;
  return 0;
}

void RegisterFileRecordHandlers() {
  SetKeywordHandlerByName("IFileSet", IFileSetHandler);
  SetKeywordHandlerByName("IFileSet2", IFileSet2Handler);
  SetKeywordHandlerByName("IFileNum", IFileNumHandler);
  SetKeywordHandlerByName("IFileVal", IFileValHandler);
  SetKeywordHandlerByName("IFileVal2", IFileVal2Handler);
  SetKeywordHandlerByName("IFileStr", IFileStrHandler);
  SetKeywordHandlerByName("IFileReset", IFileResetHandler);
  SetFileKeyLookup(FileKeyOfImagePath);
}

// Unlike IFileReset this clears the integers and strings too, so no old defaults remain for the
// next IFileSet.
void ResetFileRecords() { std::memset(FileRecordTable, 0, sizeof FileRecordTable); }

}  // namespace kv
