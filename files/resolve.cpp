// Resource kinds: the table of folders and extensions, and the search for
// a loosely named resource through it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "files/files_internal.h"

namespace kv {

// Finds a resource from a loose name and a kind by testing candidate paths in a fixed order until
// one is accepted. Resolve splits the name, has RelativeCandidates spell out the variants from
// this table, and tests them through Accept. The public functions then write its Outcome to the
// caller's buffer, differing in text form and in how they cut. The order of the records is the
// search order within a kind. A null extension keeps the name's own, and the record with a null
// kind ends the loops.
const ResourceKindRecord ResourceKindTable[] = {
    {"Script", "", nullptr},         {"Script", "Script\\", nullptr},
    {"Script", "Script\\", ".FBX"},  {"Script", "Script\\", ".GKS"},
    {"Script", "Script\\", ".GKH"},  {"Script", "Script\\", ".GKI"},
    {"ScrBin", "ScrBin\\", ".FBX"},  {"ScrBin", "ScrBin\\", ".GKX"},
    {"ScrBin", "ScrBin\\", ".IPT"},
    {"Graph", "", nullptr},          {"Graph", "Graph\\", nullptr},
    {"Graph", "Graph\\", ".FBX"},    {"Graph", "Graph\\", ".BMP"},
    {"Graph", "Graph\\", ".PNG"},    {"Graph", "Graph\\", ".DDS"},
    {"Sound", "", nullptr},          {"Sound", "Sound\\", nullptr},
    {"Sound", "Sound\\", ".WAV"},    {"Sound", "Sound\\", ".OGG"},
    {"BGM", "", nullptr},            {"BGM", "Sound\\", nullptr},
    {"BGM", "Sound\\", ".WAV"},      {"BGM", "Sound\\", ".OGG"},
    {"SE", "", nullptr},             {"SE", "Sound\\", nullptr},
    {"SE", "Sound\\", ".WAV"},       {"SE", "Sound\\", ".OGG"},
    {"Voice", "", nullptr},          {"Voice", "Sound\\", nullptr},
    {"Voice", "Sound\\", ".WAV"},    {"Voice", "Sound\\", ".OGG"},
    {"Movie", "", nullptr},          {"Movie", "Movie\\", nullptr},
    {"Movie", "Movie\\", ".MPG"},    {"Movie", "Movie\\", ".MPE"},
    {"Movie", "Movie\\", ".MPA"},    {"Movie", "Movie\\", ".MPEG"},
    {"Movie", "Movie\\", ".AVI"},    {"Movie", "Movie\\", ".WMV"},
    {"Dat", "", nullptr},            {"Dat", "Dat\\", nullptr},
    {"Dat", "Dat\\", ".FBX"},        {"Dat", "Dat\\", ".DAT"},
    {"Dat", "Dat\\", ".TXT"},        {"Dat", "Dat\\", ".CPD"},
    {"", "", nullptr},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof ResourceKindTable / sizeof ResourceKindTable[0] == kResourceKindRecords + 1,
              "46 records and the closing one");

namespace {

// Ignores ASCII case. The second byte of a double-byte character can fall among 'A' to 'Z', so
// folding byte by byte would make different characters equal.
bool KindMatches(const char* a, const char* b) {
  size_t i = 0;
  for (;;) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (IsCp932LeadByte(x) && a[i + 1]) {
      // Double-byte characters compare as whole units, without folding.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      i += 2;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
    ++i;
  }
}

struct SplitName {
  std::string drive, folder, base, ext;
};

// Drive "X:", folder up to the last '\' or '/', base, and the extension
// from the last '.' of the file part (dot included).
SplitName Split(const std::string& name) {
  // The four parts joined again give the name. "Graph\a.b\c.tar.png" splits into folder
  // "Graph\a.b\", base "c.tar" and extension ".png".
  SplitName s;
  size_t i = 0;
  if (files_detail::HasDrive(name)) {
    s.drive = name.substr(0, 2);
    i = 2;
  }
  size_t folder_end = i;
  size_t last_dot = std::string::npos;
  for (size_t p = i; p < name.size();) {
    const uint8_t c = static_cast<uint8_t>(name[p]);
    if (IsCp932LeadByte(c) && p + 1 < name.size()) {
      p += 2;
      continue;
    }
    if (c == '\\' || c == '/') {
      folder_end = p + 1;
      // A dot seen so far belongs to a folder's name, not to the file's extension.
      last_dot = std::string::npos;
    } else if (c == '.') {
      last_dot = p;
    }
    ++p;
  }
  s.folder = name.substr(i, folder_end - i);
  if (last_dot == std::string::npos) {
    s.base = name.substr(folder_end);
  } else {
    s.base = name.substr(folder_end, last_dot - folder_end);
    s.ext = name.substr(last_dot);
  }
  return s;
}

// Tests a candidate; on acceptance gives the archive bits.
bool Accept(const std::string& candidate, uint32_t flags, uint32_t* bits) {
  if (!FileExistsA(candidate.c_str(), (flags & kResolveArchives) ? 1 : 0, 0)) return false;
  // Read right after the test, since it tells of the latest open. A hit with FoundFolder at 0 or
  // above is turned down unless kResolveAlternate is set, and `bits` is written only on
  // acceptance.
  const LastOpenInfoRecord& info = LastOpenInfo();
  if (!(flags & kResolveAlternate) && info.FoundFolder >= 0) return false;
  *bits = 0;
  if (info.FromArchive) {
    *bits |= kResolveInfoArchive;
    if (info.ScrambledMember) *bits |= kResolveInfoScrambled;
  }
  return true;
}

// What a search leaves for the writers. After a failure the path still holds a name that was
// tried; with write_path off the caller's buffer stays untouched.
struct Outcome {
  bool write_path = false;
  bool write_info = false;
  int32_t result = 0;
  uint32_t info = 0;
  std::string path;
};

// The relative candidates of steps 6.1 to 6.3 with the info bit each gives.
std::vector<std::pair<std::string, uint32_t>> RelativeCandidates(const SplitName& s,
                                                                 const char* kind) {
  // "title.tga" with kind "Graph" gives 13 entries: the name itself, one for each of the six Graph
  // records without its folder (title.tga twice, then title.FBX to title.DDS), and the same six
  // with the record's folder in front. The plain name comes first, so a name found as it stands
  // gets no kResolveInfoTable although records repeat it. An unknown kind leaves just that entry.
  std::vector<std::pair<std::string, uint32_t>> out;
  out.emplace_back(s.folder + s.base + s.ext, 0);
  for (const ResourceKindRecord* r = ResourceKindTable; r->kind; ++r)
    if (KindMatches(r->kind, kind))
      out.emplace_back(s.folder + s.base + (r->extension ? r->extension : s.ext),
                       kResolveInfoTable);
  // The record's folder goes before the name's own: "ev\a.png" becomes "Graph\ev\a.png".
  for (const ResourceKindRecord* r = ResourceKindTable; r->kind; ++r)
    if (KindMatches(r->kind, kind))
      out.emplace_back(r->folder + s.folder + s.base + (r->extension ? r->extension : s.ext),
                       kResolveInfoTable);
  return out;
}

Outcome Resolve(const std::string& name, const char* kind, uint32_t flags) {
  Outcome o;
  o.write_info = true;
  o.write_path = true;
  uint32_t bits = 0;
  const SplitName s = Split(name);
  // A name with a drive is tested as it stands and is not joined to any folder or put through the
  // table.
  if (!s.drive.empty()) {
    o.path = name;
    if (Accept(name, flags, &bits)) {
      o.result = 1;
      o.info = bits;
    }
    return o;
  }
  const std::string program = ProgramFolderA();
  // The program's path only has to fit a name where it becomes part of
  // the candidates (searches without the archives); relative candidates
  // reach the disk under the folder whatever its length.
  if (!(flags & kResolveArchives) && program.size() >= kPathBytes) {
    o.write_path = false;
    return o;
  }
  const std::string alternate = AlternateFolderA();
  const bool use_alternate = (flags & kResolveAlternate) && !alternate.empty();
  if (!s.folder.empty() && (s.folder[0] == '\\' || s.folder[0] == '/')) {
    // Rooted: on Linux the program drive is empty, so the name stands as it is.
    const std::string candidate = s.folder + s.base + s.ext;
    o.path = candidate;
    if (Accept(candidate, flags, &bits)) {
      o.result = 1;
      o.info = bits;
      return o;
    }
    if (use_alternate) {
      // The join puts in a separator, so substr(1) drops the name's own: "\Graph\a.png" under
      // "alt" gives "alt\Graph\a.png".
      const std::string alt = alternate + "\\" + s.folder.substr(1) + s.base + s.ext;
      if (Accept(alt, flags, &bits)) {
        o.result = 1;
        o.info = kResolveInfoAlternate | bits;
        o.path = alt;
      }
    }
    return o;
  }
  const bool archives = (flags & kResolveArchives) != 0;
  const auto candidates = RelativeCandidates(s, kind);
  for (const auto& [x, table_bit] : candidates) {
    const std::string tested = archives ? x : program + x;
    // Set before the test, so a failed search hands back the full path of the last candidate. A
    // hit replaces it with the text tested, which is the relative name when archives are searched.
    o.path = program + x;
    if (Accept(tested, flags, &bits)) {
      o.result = 1;
      o.info = table_bit | bits;
      o.path = tested;
      return o;
    }
  }
  // The folder outranks the order of the candidates: in a search without archives, title.DDS in
  // the program folder wins over title.FBX in the alternate one.
  if (use_alternate) {
    for (const auto& [x, table_bit] : candidates) {
      const std::string absolute = alternate + "\\" + x;
      const std::string tested = archives ? x : absolute;
      o.path = absolute;
      if (Accept(tested, flags, &bits)) {
        o.result = 1;
        o.info = kResolveInfoAlternate | table_bit | bits;
        o.path = tested;
        return o;
      }
    }
  }
  return o;
}

void Finish(const Outcome& o, char* path, int32_t path_size, uint32_t* info) {
  if (o.write_info && info) *info = o.result ? o.info : 0;
  if (!o.write_path) return;
  // The caller has refused sizes below 1. At 0, path_size - 1 would turn into a huge size_t and
  // the copy would overrun the buffer.
  const size_t n = std::min(o.path.size(), static_cast<size_t>(path_size - 1));
  std::memcpy(path, o.path.data(), n);
  path[n] = 0;
}

}  // namespace

int32_t ResolveResourcePathA(char* path, int32_t path_size, uint32_t* info, const char* name,
                             const char* kind, uint32_t flags) {
  // Bad arguments leave both outputs untouched, while a search that finds nothing also returns 0
  // but clears the info.
  if (!path || !name || path_size < 1) return 0;
  const Outcome o = Resolve(name, kind ? kind : "", flags);
  Finish(o, path, path_size, info);
  return o.result;
}

int32_t ResolveResourcePathW(char16_t* path, int32_t path_size, uint32_t* info,
                             const char16_t* name, const char* kind, uint32_t flags) {
  if (!path || !name || path_size < 2) return 0;
  const Outcome o = Resolve(files_detail::Utf16NameToCp932(name), kind ? kind : "", flags);
  if (o.write_info && info) *info = o.result ? o.info : 0;
  if (o.write_path) {
    // path_size counts bytes here, while the cut counts units with the terminator: 9 bytes give 4
    // units, so at most 3 of the path and the terminator.
    const std::u16string w = Cp932ToUtf16Cut(o.path.c_str(), static_cast<size_t>(path_size) / 2);
    std::memcpy(path, w.data(), w.size() * sizeof(char16_t));
    path[w.size()] = 0;
  }
  return o.result;
}

int32_t ResolveResourcePath(char* path, int32_t path_size, uint32_t* info, const char* name,
                            const char* kind, uint32_t flags) {
  if (!path || !name || path_size < 1) return 0;
  if (!GetUseWideFileApi()) return ResolveResourcePathA(path, path_size, info, name, kind, flags);
  // The wide search: the name through UTF-16 and back, the result cut
  // without splitting a double-byte character.
  const std::u16string wname = Cp932ToUtf16Cut(name);
  Outcome o = Resolve(files_detail::Utf16NameToCp932(wname.c_str()), kind ? kind : "", flags);
  if (o.write_info && info) *info = o.result ? o.info : 0;
  if (o.write_path) {
    // Two limits apply in turn, kPathUnits in UTF-16 and then path_size in cp932 bytes. The second
    // keeps a.size() below path_size, which leaves room for the terminator.
    const std::u16string w = Cp932ToUtf16Cut(o.path.c_str(), kPathUnits);
    const std::string a = Utf16ToCp932Cut(w.c_str(), static_cast<size_t>(path_size));
    std::memcpy(path, a.data(), a.size());
    path[a.size()] = 0;
  }
  return o.result;
}

}  // namespace kv
