// Unpacks arbitrary bytes as an FBX file into a buffer of exactly the
// size its header gives; the sanitizer catches any access outside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t unpacked = kv::FbxCheckHeader(data, size);
  if (unpacked > (1u << 22)) return 0;  // keep allocations small
  std::vector<uint8_t> out(unpacked);
  uint32_t written = 0;
  if (kv::FbxDecode(out.data(), unpacked, data, size, &written) && written > unpacked) std::abort();
  return 0;
}
