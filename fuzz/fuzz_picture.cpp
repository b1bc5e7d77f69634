// Decodes arbitrary bytes as a PNG and as a BMP into surfaces, as picture
// loads do (size from the header, a surface of that size, the rows decoded
// into it), and the BMP also into 16- and 24-bit rows. The direct PNG
// decoder is held to libpng's pixels on the same bytes with every chunk's
// CRC made right, so the streams and chunk orders behind them are reached.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/display.h"
#include "display/display_internal.h"

namespace {

// Larger pictures take the same paths; keep each run quick.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

bool Fits(int32_t w, int32_t h) { return w > 0 && h > 0 && static_cast<int64_t>(w) * h <= kMaxPixels; }

// Decodes into a fresh surface 5, as DXGLloadSurf does.
void IntoSurface(const std::vector<uint8_t>& bytes, bool png, int32_t w, int32_t h, int32_t bits) {
  if (!Fits(w, h) || !kv::DXGLcreateSurf(5, w, h, 0)) return;
  kv::SurfaceRecord* r = kv::SurfaceTable[5];
  uint8_t* p = kv::DXGLlockSurfRec(r, 1);
  kv::DecodePicture(p, r->BytesPerPixel, r->Pitch, r->Width, r->Height, bytes.data(), bytes.size(), png,
                    bits);
  kv::DXGLfreeSurf(5);
}

void DirectAgreesWithLibpng(std::vector<uint8_t> bytes) {
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = kv::ReadBe32(&bytes[at]);
    if (length > bytes.size() - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], length + 4));
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + static_cast<size_t>(length);
  }
  int32_t w = 0, h = 0, bits = 0;
  if (!kv::ReadPngHeader(bytes.data(), bytes.size(), &bits, &w, &h) || !Fits(w, h)) return;
  std::vector<uint8_t> direct(static_cast<size_t>(w) * h * 4), reference(direct.size());
  if (!kv::DecodePngDirect(direct.data(), w * 4, w, h, bytes.data(), bytes.size(), kv::ActiveSimdLevel())) return;
  if (kv::DecodePngWithLibpng(reference.data(), w * 4, w, h, bytes.data(), bytes.size()) != 1 || direct != reference)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copy, so the sanitizer sees a read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  int32_t w = 0, h = 0, bits = 0;
  if (kv::ReadPngHeader(bytes.data(), bytes.size(), &bits, &w, &h)) IntoSurface(bytes, true, w, h, bits);
  if (kv::ReadBmpHeader(bytes.data(), bytes.size(), &w, &h, &bits)) {
    IntoSurface(bytes, false, w, h, bits);
    // The converters of the 16- and 24-bit display formats.
    if (Fits(w, h)) {
      for (int32_t bpp : {2, 3}) {
        const int32_t pitch = ((w * bpp) + 3) & ~3;
        std::vector<uint8_t> rows(static_cast<size_t>(pitch) * h);
        kv::DecodeBmpRows(bytes.data(), bytes.size(), rows.data(), bpp, pitch, w, h);
      }
    }
  }
  // Whatever the kind, the shared size probe and the loader's test for a
  // picture without pixels.
  bool png = false;
  if (kv::PictureSize(bytes.data(), bytes.size(), &png, &w, &h, &bits)) IntoSurface(bytes, png, w, h, bits);
  kv::BmpWithoutPixels(bytes.data(), bytes.size());
  DirectAgreesWithLibpng(bytes);
  return 0;
}
