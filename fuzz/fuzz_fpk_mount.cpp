// Mounts arbitrary bytes as an FPK archive, then looks up and reads every
// member it lists (and a few names that may not be there).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "files/files.h"
#include "platform/platform.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    // A memory file system when there is one: every input is a file.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::filesystem::path p = base / ("kv-fuzz-fpk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    static const std::string keep = p.string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    kv::platform::SetProgramFolderOverride(p.string());
    kv::InitDataScrambler();
    return p.string();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = Folder();
  {
    std::ofstream f(folder + "/fuzz.fpk", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int32_t slots = kv::MountArchive("fuzz.fpk", 0, 0);
  if (slots < 0 || slots > kv::kArchiveSlots) std::abort();
  for (int32_t s = 0; s < slots; ++s) {
    const kv::ArchiveMount& m = kv::GetArchiveMount(s);
    for (uint32_t i = 0; i < m.count && i < 64; ++i) {
      char name[kv::kPathBytes + 13] = {};
      std::strcpy(name, m.prefix);
      std::strncat(name, m.index[i].name, 12);
      int32_t idx = -1;
      kv::FindArchiveEntryA(name, &idx, s);
      uint32_t got = 0;
      void* block = kv::ReadWholeFile(name, 1, 0, 0, &got, 0, 0);
      kv::FreeFileBlock(block);
    }
  }
  // A name taken from the input's tail, looked up in every slot.
  const size_t tail = size < 24 ? size : 24;
  std::string probe(reinterpret_cast<const char*>(data + size - tail), tail);
  probe = probe.c_str();
  for (int32_t s = 0; s < kv::kArchiveSlots; ++s) kv::FindArchiveEntryA(probe.c_str(), nullptr, s);
  kv::FileExistsA("a", 1, 0);
  kv::FileExistsA("Graph\\x.png", 1, 0);
  kv::UnmountAllArchives();
  return 0;
}
