// Parses arbitrary bytes as a RIFF WAVE image (a copy of exactly the input
// size, so the sanitizer sees any read past it), then makes a mixer buffer
// from what was found, fills it and renders a little of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/mixer.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool opened = kv::platform::MixerOpen();
  if (!opened) return 0;
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  kv::WaveImageInfo info{};
  if (!kv::ParseWaveImage(image.get(), size, &info)) return 0;
  if (info.data_offset > size || info.data_size > size - info.data_offset) std::abort();
  const kv::platform::Voice v = kv::platform::MixerCreateBuffer(info.format, info.data_size);
  if (v == 0) return 0;
  if (kv::platform::MixerWrite(v, 0, image.get() + info.data_offset, info.data_size) != info.data_size) std::abort();
  kv::platform::MixerSetLoop(v, 0, 64);
  kv::platform::MixerPlay(v, (size & 1) != 0);
  int16_t out[2 * 512];
  kv::platform::MixerRender(out, 512);
  kv::platform::MixerRelease(v);
  return 0;
}
