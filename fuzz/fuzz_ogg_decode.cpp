// Opens arbitrary bytes (a copy of exactly the input size) as Ogg Vorbis and
// decodes them whole, then seeks and decodes a little again; the sanitizer
// sees any read outside the image.
#include <cstdint>
#include <cstring>
#include <memory>

#include "sound/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  auto decoder = kv::MakeVorbisDecoder();
  if (!decoder->Open(image.get(), static_cast<uint32_t>(size))) return 0;
  char block[8192];
  int64_t bytes = 0;
  for (long n; bytes < (64 << 20) && (n = decoder->Read(block, sizeof block)) != 0;) {
    if (n > 0) bytes += n;
    else if (n != kv::kDecodeHole) break;
  }
  decoder->Seek(decoder->Total() / 2);
  decoder->Read(block, sizeof block);
  decoder->RewindPage();
  decoder->Read(block, sizeof block);
  decoder->Clear();
  return 0;
}
