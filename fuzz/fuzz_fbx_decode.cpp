// Unpacks arbitrary bytes as an FBX file into a buffer of exactly the
// size its header gives; the sanitizer catches any access outside it.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t unpacked = kv::FbxCheckHeader(data, size);
  // The readers refuse sizes the stored bytes cannot expand to; keep
  // allocations small as well.
  if (size < 16 || unpacked > (1u << 22) || unpacked > (size - 16) * 695ull) return 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[unpacked ? unpacked : 1]);
  uint32_t written = 0;
  if (kv::FbxDecode(out.get(), unpacked, data, size, &written) && written > unpacked) std::abort();
  return 0;
}
