// Path utilities in cp932 and UTF-16 form, the file mode, the folders and
// the file layer's questions to the player.
#include <atomic>
#include <cstring>
#include <mutex>

#include "files/files.h"
#include "files/files_internal.h"
#include "platform/fs.h"

namespace kv {
namespace {

// Cuts and searches names by whole characters, maps cp932 names to UTF-8 disk paths, and keeps the
// settings the file layer shares. The A and W path functions are instances of the same templates,
// differing in the character type and in the step that passes double-byte characters or surrogate
// pairs whole. The functions that reach the disk go through DiskPath first and take its empty
// result, given for names with a drive, as failure. AskPlayer tries the thread's box, then the
// process-wide one, then DefaultBox.
std::atomic<int32_t> g_use_wide{0};
std::mutex g_alternate_mutex;
char g_alternate[kPathBytes] = {};
std::atomic<FileBoxFn> g_box_fn{nullptr};
thread_local FileBoxFn t_box_fn = nullptr;

bool IsMark(unsigned c) { return c == ':' || c == '\\' || c == '.'; }

// A lead byte right before the terminator counts as one byte, so a step cannot jump past the end
// of the string.
size_t CharLenA(const char* p) {
  return (IsCp932LeadByte(static_cast<uint8_t>(p[0])) && p[1] != 0) ? 2 : 1;
}
size_t CharLenW(const char16_t* p) {
  return (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] != 0) ? 2 : 1;
}

// Walks forward because a cp932 second byte can equal '\' and cannot be told apart going
// backwards. Of a run of marks the last one counts, and only if another character follows before
// the end: "a\b.txt" gives the '.', "a\b\" the '\' after a. With no such mark the result is the
// start itself, so callers also test that it lies past the start.
template <typename C, size_t (*Len)(const C*)>
const C* FindLastMark(const C* end, const C* start) {
  const C* last = start;
  const C* p = start;
  while (p < end && *p) {
    if (IsMark(static_cast<unsigned>(*p))) {
      const C* q = p;
      while (q < end && *q && IsMark(static_cast<unsigned>(*q))) ++q;
      if (q < end && *q) last = q - 1;
      p = q;
      if (!(p < end && *p)) break;
    }
    p += Len(p);
  }
  return last;
}

template <typename C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The result leaves out the dot, and a name without an extension gives its terminator: "a.txt"
// gives "txt", while "a." and ".txt" give an empty string.
template <typename C, size_t (*Len)(const C*)>
const C* FileExtT(const C* path) {
  const C* end = path + Length(path);
  const C* m = FindLastMark<C, Len>(end, path);
  if (*m == '.' && m > path) return m + 1;
  return end;
}

// Goes back over the dots until a ':' or '\' turns up: "d\a.b.c" passes two dots and gives
// "a.b.c". Each pass ends its search at the mark just found, so the loop must stop. '/' is no mark
// here, unlike in CreateFolderTree.
template <typename C, size_t (*Len)(const C*)>
const C* FileNamePartT(const C* path) {
  const C* end = path + Length(path);
  if (end == path) return end;
  // The last character, stepping over double-byte characters whole.
  const C* last = path;
  for (const C* p = path; p < end; p += Len(p)) last = p;
  if (last + 1 == end && (*last == ':' || *last == '\\')) return end;
  const C* m = FindLastMark<C, Len>(end, path);
  while (*m == '.' && m > path) m = FindLastMark<C, Len>(m, path);
  if ((*m == ':' || *m == '\\') && m > path) return m + 1;
  return path;
}

platform::BoxAnswer DefaultBox(const char* text, platform::BoxKind kind) {
  static const std::string caption = platform::Utf8ToCp932("KELVARIN体験版");
  return platform::ShowBox(caption.c_str(), text, kind);
}

}  // namespace

int32_t GetUseWideFileApi() { return g_use_wide.load(); }
void SetUseWideFileApi(int32_t on) { g_use_wide.store(on ? 1 : 0); }

void SetAlternateFolderA(const char* folder) {
  std::lock_guard<std::mutex> lock(g_alternate_mutex);
  // Clearing the whole buffer also provides the terminator, as the copy takes at most kPathBytes -
  // 1 bytes. Null leaves the folder empty, which turns off the alternate search in Resolve.
  std::memset(g_alternate, 0, sizeof g_alternate);
  if (!folder) return;
  std::memcpy(g_alternate, folder, Cp932CutLength(folder, kPathBytes));
}

const char* AlternateFolderA() { return g_alternate; }

std::string ProgramFolderA() {
  std::string f = platform::Utf8ToCp932(platform::ProgramFolderUtf8());
  if (f.empty()) f = ".";
  if (f.back() != '/' && f.back() != '\\') f += '/';
  return f;
}

void SetFileMessageBox(FileBoxFn fn) { g_box_fn.store(fn); }
void SetThreadFileMessageBox(FileBoxFn fn) { t_box_fn = fn; }

platform::BoxAnswer FileMessageBox(const char* text, platform::BoxKind kind) {
  // Read once, so the pointer tested is the one called even if another thread sets a new box in
  // between.
  FileBoxFn fn = g_box_fn.load();
  return fn ? fn(text, kind) : DefaultBox(text, kind);
}

// Null counts as the empty name, which stands for the program folder. A name with a drive gives
// false and an empty path.
bool ResolveDiskPathA(const char* name_cp932, std::string* utf8_out) {
  const std::string disk = files_detail::DiskPath(name_cp932 ? name_cp932 : "");
  std::string resolved;
  const bool found = !disk.empty() && platform::fs::ResolveCase(disk, &resolved);
  if (utf8_out) *utf8_out = disk.empty() ? std::string() : resolved;
  return found;
}

// The bytes from 0xA1 to 0xDF between the two ranges are single-byte half-width katakana and must
// not take the next byte along.
bool IsCp932LeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// One byte of out_size is kept for the terminator. With out_size 4, a one-byte character and two
// double-byte ones, the count goes to 1, then 3, and stops there because 5 is more than 3.
size_t Cp932CutLength(const char* s, size_t out_size) {
  if (!s || out_size < 1) return 0;
  size_t i = 0;
  while (s[i]) {
    if (IsCp932LeadByte(static_cast<uint8_t>(s[i])) && s[i + 1] != 0) {
      if (i + 2 > out_size - 1) break;
      i += 2;
    } else {
      if (i + 1 > out_size - 1) break;
      i += 1;
    }
  }
  return i;
}

std::u16string Cp932ToUtf16Cut(const char* s, size_t units) {
  if (!s || units < 1) return std::u16string();
  std::u16string w = platform::Cp932ToUtf16(s);
  if (w.size() + 1 <= units) return w;
  size_t cut = units - 1;
  // If the first unit cut off is a low surrogate, its high half is the last one kept and must go
  // too: with 4 units and "ab" plus a pair, the cut moves from 3 to 2.
  if (cut > 0 && w[cut] >= 0xDC00 && w[cut] <= 0xDFFF) --cut;
  w.resize(cut);
  return w;
}

std::string Utf16ToCp932Cut(const char16_t* s, size_t bytes) {
  if (!s) return std::string();
  std::string a = platform::Utf16ToCp932(std::u16string(s));
  a.resize(Cp932CutLength(a.c_str(), bytes));
  return a;
}

const char* FindLastPathMarkA(const char* end, const char* start) {
  return FindLastMark<char, CharLenA>(end, start);
}
const char16_t* FindLastPathMarkW(const char16_t* end, const char16_t* start) {
  return FindLastMark<char16_t, CharLenW>(end, start);
}
const char* FileExtA(const char* path) { return FileExtT<char, CharLenA>(path); }
const char16_t* FileExtW(const char16_t* path) { return FileExtT<char16_t, CharLenW>(path); }
const char* FileNamePartA(const char* path) { return FileNamePartT<char, CharLenA>(path); }
const char16_t* FileNamePartW(const char16_t* path) {
  return FileNamePartT<char16_t, CharLenW>(path);
}

// Makes only folders that a separator follows: "a\b\c.txt" makes a and a\b and leaves c.txt alone.
// Folders made before a failure stay.
int32_t CreateFolderTree(const char* path) {
  if (!path || !*path) return 1;
  // Past the limit a cut name would be another folder: refused.
  if (std::strlen(path) >= kPathBytes) return 0;
  const std::string p(path);
  for (size_t i = 0; i < p.size(); i += CharLenA(p.c_str() + i)) {
    const char c = p[i];
    if ((c != '\\' && c != '/') || i == 0 || p[i - 1] == ':') continue;
    const std::string disk = files_detail::DiskPath(p.substr(0, i));
    if (disk.empty()) return 0;
    const platform::fs::Stat st = platform::fs::StatPath(disk);
    if (st.exists) {
      if (!st.is_dir) return 0;
      continue;
    }
    if (!platform::fs::MakeDirectory(disk)) return 0;
  }
  return 1;
}

int32_t DriveTypeOfPathA(const char* path) {
  if (!path || !*path) return 0;
  // The root: up to and including the first separator after the first
  // character.
  size_t n = std::strlen(path);
  // Starting at 1 keeps a leading separator from ending the root: "\data\x.bin" gives "\data\". A
  // path with no later separator gives 0.
  size_t i = 1;
  while (i < n && path[i] != '\\' && path[i] != '/') i += CharLenA(path + i);
  if (i >= n) return 0;
  const std::string disk = files_detail::DiskPath(std::string(path, i + 1));
  if (disk.empty()) return 0;
  return platform::fs::VolumeKind(disk);
}

int32_t DriveTypeOfPathW(const char16_t* path) {
  if (!path) return 0;
  return DriveTypeOfPathA(Utf16ToCp932Cut(path).c_str());
}

int32_t DeleteFileWithPrompts(const char* path, uint32_t flags) {
  using platform::BoxAnswer;
  using platform::BoxKind;
  // Past the limit a cut name would be another file: refused.
  if (!path || !*path || std::strlen(path) >= kPathBytes) return 0;
  const std::string disk = files_detail::DiskPath(path);
  if (disk.empty()) return 0;
  const platform::fs::Stat st = platform::fs::StatPath(disk);
  if (!st.exists) return 0;
  struct Rule {
    bool has;
    uint32_t refuse, ask;
    const char* question_utf8;
  };
  const Rule rules[] = {
      {st.hidden, kDeleteRefuseHidden, kDeleteAskHidden,
       "対象のファイルが隠しフォルダです。\n削除してもよろしいですか？"},
      {st.read_only, kDeleteRefuseReadOnly, kDeleteAskReadOnly,
       "対象のファイルが読み込み専用です。\n削除してもよろしいですか？"},
  };
  // Hidden is settled before read-only, and refusing outranks asking. With neither flag set the
  // attribute raises no question. Any answer but Yes returns 0 without the failure box.
  for (const Rule& r : rules) {
    if (!r.has) continue;
    if (flags & r.refuse) return 0;
    if (flags & r.ask) {
      const std::string q = platform::Utf8ToCp932(r.question_utf8);
      if (files_detail::AskPlayer(q.c_str(), BoxKind::YesNo) != BoxAnswer::Yes) return 0;
    }
  }
  // A folder has attributes but is no file: its deletion fails below.
  bool ok = !st.is_dir;
  // The removal is tried only once a read-only file has been made writable.
  if (ok && st.read_only && !platform::fs::SetWritable(disk)) ok = false;
  if (ok && !platform::fs::RemoveFile(disk)) ok = false;
  if (ok) return 1;
  if (flags & kDeleteShowFailure) {
    const std::string m = platform::Utf8ToCp932("削除に失敗しました");
    files_detail::AskPlayer(m.c_str(), BoxKind::Ok);
  }
  return 0;
}

namespace files_detail {

bool HasDrive(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && !IsCp932LeadByte(static_cast<uint8_t>(s[0]));
}

std::string DiskPath(const std::string& cp932, const std::string& folder_utf8) {
  if (HasDrive(cp932)) return std::string();
  const std::string tail = platform::Cp932ToUtf8(cp932);
  if (!cp932.empty() && (cp932[0] == '\\' || cp932[0] == '/')) return tail;
  std::string base = folder_utf8.empty() ? platform::ProgramFolderUtf8() : folder_utf8;
  if (base.empty()) base = ".";
  if (base.back() != '/') base += '/';
  return base + tail;
}

std::string Utf16NameToCp932(const char16_t* name) {
  return name ? platform::Utf16ToCp932(std::u16string(name)) : std::string();
}

platform::BoxAnswer AskPlayer(const char* text, platform::BoxKind kind) {
  // The thread's box is looked at only here; direct calls of FileMessageBox go past it.
  if (t_box_fn) return t_box_fn(text, kind);
  return FileMessageBox(text, kind);
}

}  // namespace files_detail
}  // namespace kv
