/*
 * Produces the packed inputs that file-layer tests read, and a temporary folder to put them in.
 * The two builders collect members or operations and only turn them into bytes in Build, which
 * leaves the builder unchanged. FbxPack drives the FBX builder from plain data, choosing between
 * literal runs and back references. The folder object sets the global program-folder override for
 * its lifetime, so two alive at once would replace each other's setting.
 */
#include "support/files_fixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "files/files.h"
#include "platform/platform.h"

namespace kv::testfx {
namespace {

void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Scrambled(const Bytes& data) {
  Bytes out(data);
  // The working buffer is rounded up to 4 bytes plus 8 spare, so 5 bytes get 16. ScrambleBuffer
  // receives the size by pointer, and the result is cut to the size it leaves there.
  out.resize((data.size() + 3) / 4 * 4 + 8, 0);
  uint32_t size = static_cast<uint32_t>(data.size());
  ScrambleBuffer(out.data(), &size, 0);
  out.resize(size);
  return out;
}

// ---- FPK ------------------------------------------------------------------

FpkBuilder& FpkBuilder::Add(const std::string& name, const Bytes& data, uint32_t flags) {
  // The cut to 12 characters also keeps the copy into the fixed name field in Build within bounds.
  members_.push_back({name.substr(0, 12), data, flags});
  return *this;
}

FpkBuilder& FpkBuilder::AddScrambled(const std::string& name, const Bytes& plain) {
  return Add(name, Scrambled(plain), 1);
}

Bytes FpkBuilder::Build() const {
  std::vector<Member> members = members_;
  if (!keep_order_) {
    // The sort is stable, so members with equal names stay in the order they were added.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      return CompareFpkNames(a.name.data(), a.name.size(), b.name.data(), b.name.size()) < 0;
    });
  }
  // 20 fixed bytes, the prefix and at least one zero byte, rounded up to 4. Prefixes of 0 to 3
  // characters give 24, one of 4 gives 28.
  const uint32_t header = static_cast<uint32_t>((20 + prefix_.size() + 1 + 3) / 4 * 4);
  Bytes out = {'F', 'P', 'K', 0, '0', '1', '0', '0'};
  PutLe32(out, header);
  PutLe32(out, static_cast<uint32_t>(members.size()));
  PutLe32(out, 0);
  out.insert(out.end(), prefix_.begin(), prefix_.end());
  out.resize(header, 0);
  // Data starts right after the 24-byte index records and offsets count from the start of the
  // file: two members and no prefix put the first at 24 + 48 = 72. The data loop below must use
  // the same member order as this one.
  uint32_t offset = header + static_cast<uint32_t>(members.size()) * 24;
  for (const Member& m : members) {
    PutLe32(out, m.flags);
    PutLe32(out, offset);
    PutLe32(out, static_cast<uint32_t>(m.data.size()));
    // Short names are zero-filled; a 12-character name has no terminator.
    char name[12] = {};
    std::memcpy(name, m.name.data(), m.name.size());
    out.insert(out.end(), name, name + 12);
    offset += static_cast<uint32_t>(m.data.size());
  }
  for (const Member& m : members) out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

// ---- FBX ------------------------------------------------------------------

void FbxBuilder::Op(uint32_t code, const Bytes& args) { ops_.push_back({code, args, false}); }

FbxBuilder& FbxBuilder::Literal(uint8_t b) {
  Op(0, {b});
  return *this;
}

FbxBuilder& FbxBuilder::Run(const Bytes& literals) {
  const size_t n = literals.size();
  Bytes args;
  if (n >= 2 && n <= 257) {
    args.push_back(static_cast<uint8_t>(n - 2));
    args.insert(args.end(), literals.begin(), literals.end());
    Op(1, args);
  } else if (n >= 258 && n <= 16641) {
    // The largest run gives 16641 - 258 = 16383, which is 14 bits. The top two bits of the first
    // byte therefore stay 00, which tells this form from the other code 3 operations.
    const uint32_t l = static_cast<uint32_t>(n - 258);
    args.push_back(static_cast<uint8_t>(l >> 8));
    args.push_back(static_cast<uint8_t>(l & 255));
    args.insert(args.end(), literals.begin(), literals.end());
    Op(3, args);
  } else {
    for (uint8_t b : literals) Literal(b);
  }
  return *this;
}

// Expects a distance of 1 to 2048 and a length of 4 to 2083. Distance 3 with length 10 gives v =
// (2 << 5) | 6 = 70, stored as 0x00 0x46.
FbxBuilder& FbxBuilder::Copy(uint32_t distance, uint32_t length) {
  const uint32_t d = distance - 1;
  if (length >= 4 && length <= 35) {
    const uint32_t v = (d << 5) | (length - 4);
    Op(2, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 255)});
  } else {
    // The long form splits length - 36: its upper bits go into the first byte beside 0x40, its low
    // 5 bits next to the distance. Distance 1 with length 100 gives 0x42 0x00 0x00.
    const uint32_t l = length - 36;
    const uint32_t v = (d << 5) | (l & 31);
    Op(3, {static_cast<uint8_t>(0x40 | (l >> 5)), static_cast<uint8_t>(v >> 8),
           static_cast<uint8_t>(v & 255)});
  }
  return *this;
}

FbxBuilder& FbxBuilder::Skip(uint32_t count) {
  Bytes args{static_cast<uint8_t>(0xC0 | (count & 63))};
  args.insert(args.end(), count & 63, 0xEE);
  // The skip mark makes Stream begin a new control byte after this operation, even if the current
  // one has room.
  ops_.push_back({3, args, true});
  return *this;
}

FbxBuilder& FbxBuilder::Nop() {
  Op(3, {0x80});
  return *this;
}

// Each control byte stands before the arguments of up to four operations and holds their 2-bit
// codes, lowest bits first. It is reserved as 0 and filled in as operations follow: a literal, a
// short run and a short copy give 0 | 1 << 2 | 2 << 4 = 0x24.
Bytes FbxBuilder::Stream() const {
  Bytes out;
  size_t ctrl = 0;
  uint32_t k = 0;
  bool need_ctrl = true;
  for (const Operation& op : ops_) {
    if (need_ctrl) {
      ctrl = out.size();
      out.push_back(0);
      k = 0;
      need_ctrl = false;
    }
    out[ctrl] = static_cast<uint8_t>(out[ctrl] | (op.code << (2 * k)));
    out.insert(out.end(), op.args.begin(), op.args.end());
    if (op.skip || ++k == 4) need_ctrl = true;
  }
  return out;
}

Bytes FbxBuilder::Build(uint32_t unpacked, const char* ext) const {
  Bytes out{'F', 'B', 'X', 1};
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(ext && ext[i] ? ext[i] : ' '));
  out.push_back(0);
  PutLe32(out, 0);
  PutLe32(out, unpacked);
  const Bytes s = Stream();
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes FbxPack(const Bytes& data, const char* ext) {
  FbxBuilder b;
  Bytes pending;
  auto flush = [&] {
    size_t at = 0;
    while (at < pending.size()) {
      // Pieces stop at the longest run one operation can hold, since Run would write anything
      // longer as single literals.
      const size_t n = std::min<size_t>(16641, pending.size() - at);
      b.Run(Bytes(pending.begin() + static_cast<long>(at), pending.begin() + static_cast<long>(at + n)));
      at += n;
    }
    pending.clear();
  };
  size_t i = 0;
  while (i < data.size()) {
    size_t best_len = 0, best_dist = 0;
    const size_t max_dist = std::min<size_t>(i, 2048);
    // A match may reach past i into the bytes it produces itself: six equal bytes become one
    // literal and Copy(1, 5). On equal lengths the nearest distance is kept.
    for (size_t d = 1; d <= max_dist; ++d) {
      size_t len = 0;
      while (len < 2083 && i + len < data.size() && data[i + len] == data[i + len - d]) ++len;
      if (len > best_len) {
        best_len = len;
        best_dist = d;
      }
    }
    if (best_len >= 4) {
      // Waiting literals come before the match in the data, so they must be written before the
      // copy.
      flush();
      b.Copy(static_cast<uint32_t>(best_dist), static_cast<uint32_t>(best_len));
      i += best_len;
    } else {
      pending.push_back(data[i++]);
    }
  }
  flush();
  b.EndBlock();
  return b.Build(static_cast<uint32_t>(data.size()), ext);
}

// ---- folders --------------------------------------------------------------

TempProgramFolder::TempProgramFolder() {
  static std::atomic<unsigned> counter{0};
  std::mt19937 rng(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()) ^ counter.fetch_add(1) * 7919u);
  for (;;) {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("kv-files-" + std::to_string(rng()) + "-" + std::to_string(rng()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to a
    // new draw.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.string();
      break;
    }
  }
  platform::SetProgramFolderOverride(path_);
}

TempProgramFolder::~TempProgramFolder() {
  platform::SetProgramFolderOverride("");
  std::error_code ec;
  // Owner rights are added back first, so that a folder a test made read-only can still be
  // removed. The error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempProgramFolder::Write(const std::string& rel, const Bytes& data) const {
  const std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool TempProgramFolder::Exists(const std::string& rel) const {
  return std::filesystem::exists(std::filesystem::path(path_) / rel);
}

// A file that can't be opened reads as empty, so use Exists to tell it from an empty one.
Bytes TempProgramFolder::Read(const std::string& rel) const {
  std::ifstream f(std::filesystem::path(path_) / rel, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace kv::testfx
