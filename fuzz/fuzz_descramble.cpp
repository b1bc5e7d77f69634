// Descrambles arbitrary buffers; whatever passes the trailer check must
// scramble and descramble back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    kv::InitDataScrambler();
    kv::SetTrailerWordMode(0);
    kv::SetTrailerWord(0x1234567u);
    return true;
  }();
  (void)init;
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> buf(data, data + size);
  uint32_t n = static_cast<uint32_t>(size);
  if (!kv::DescrambleBuffer(buf.data(), &n)) {
    if (n != size) std::abort();  // a failed check keeps the size
    return 0;
  }
  if (n > size - 8) std::abort();
  const std::vector<uint8_t> plain(buf.begin(), buf.begin() + n);
  std::vector<uint8_t> again(plain);
  again.resize((n + 3) / 4 * 4 + 8);
  uint32_t m = n;
  if (!kv::ScrambleBuffer(again.data(), &m, 0) || m != size) std::abort();
  if (!kv::DescrambleBuffer(again.data(), &m) || m != n) std::abort();
  if (std::memcmp(again.data(), plain.data(), n) != 0) std::abort();
  return 0;
}
