// Display internals shared between the files of display/.
#pragma once
#include <cstdint>

#include "display/display.h"
#include "render/pixel_rule.h"

namespace kv {

void DestroyDdSurface(DdSurface* surface);

// How a new surface gets its pixels: a block of width x height 32-bit
// pixels (from malloc) that the record takes over, else a new block, zeroed
// unless `zero` is false (the caller then writes every byte). On failure an
// adopted block stays the caller's.
struct SurfacePixels {
  uint8_t* adopt = nullptr;
  bool zero = true;
};
SurfaceRecord* NewSurfaceWithPixels(int32_t width, int32_t height, uint32_t flags,
                                    const SurfacePixels& pixels);
// The pixel block of the number's record when it holds width x height
// 32-bit pixels in a block of its own, taken out of the record (which still
// has to be freed); null otherwise. Lets a new surface of the same size
// reuse memory that is already mapped.
uint8_t* TakePixelBlock(int32_t number, int32_t width, int32_t height);
// DXGLcreateSurf with the pixels given as above. Asked for a zeroed block,
// a surface made again at its own size (or, while freed blocks are held,
// at the size of the one freed under its number) keeps its old block,
// cleared.
int CreateSurfaceWithPixels(int32_t number, int32_t width, int32_t height, uint32_t flags,
                            const SurfacePixels& pixels);

// ---- picture files, shared by DXGLloadSurf and the loader thread ----------

constexpr int kPicturePathSize = 260;
// Resolves a picture name under the kind "Graph"; false when it is unknown.
bool ResolveGraph(const char* name, char (&path)[kPicturePathSize]);
// Up to four look-ups and reads of a picture file; the log line and null
// when all fail. `path` receives the last resolved path.
uint8_t* ReadPicture(const char* name, uint32_t* size, char (&path)[kPicturePathSize]);
// Size of a picture: PNG header, else BMP fields.
bool PictureSize(const uint8_t* data, size_t size, bool* png, int32_t* w, int32_t* h,
                 int32_t* bits);
// A BMP whose header asks for no pixels: no surface can be made for it.
bool BmpWithoutPixels(const uint8_t* data, size_t size);
// Decodes into 32-bit rows of `width` x `height`; false for a picture that
// could not be decoded. A BMP of a depth without converter writes nothing
// and counts as decoded.
bool DecodePicture(uint8_t* pixels, int32_t bytes_per_pixel, int32_t pitch, int32_t width,
                   int32_t height, const uint8_t* data, size_t size, bool png, int32_t bits);

// A big-endian 32-bit field (PNG's).
inline uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The direct PNG decoder (png_direct.cpp): 8-bit RGB and RGBA without
// interlace into 32-bit B, G, R, A rows. False, with nothing written, for
// any file it does not fully accept; those go to libpng, which then gives
// the outcome. Where it accepts, its pixels are libpng's.
bool DecodePngDirect(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, const uint8_t* data,
                     size_t size, SimdLevel level);
// zlib's adler32 of the bytes (continuing `adler`; 1 to start), at the level.
uint32_t PngAdler32(uint32_t adler, const uint8_t* data, size_t size, SimdLevel level);
// The libpng decoder alone, with DecodePngRows's transforms (and outcome).
int DecodePngWithLibpng(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                        const uint8_t* data, size_t size);

// The load entry of a picture's recipe, with the file key of its resolved
// path (the empty entry when it has none); returns the key.
uint32_t RecordLoadEntry(int32_t number, const char* resolved_path, int32_t w, int32_t h,
                         uint32_t flags);

// Steps of DXGLloadSurf for a picture in the cache under its resolved
// path: the surface made and filled from the copy, the recipe written.
// -1 when the cache does not hold it, else 1 (0: the surface could not be
// made).
int ServeCachedPicture(int32_t number, const char* resolved_path, uint32_t flags, int32_t priority);

// ---- loader queue (image_queue.cpp) ---------------------------------------

// Writes the number's request slot and counts it; starts the loader thread
// when it is not running.
void QueueImageRequest(int32_t number, const char* name, uint32_t flags, int32_t priority);

// Sums of coordinates that scripts give, held to the int32 range so that
// extreme values make empty or clipped rectangles instead of overflowing.
inline int32_t SatInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t SatAdd(int32_t a, int32_t b) { return SatInt32(static_cast<int64_t>(a) + b); }
inline int32_t SatSub(int32_t a, int32_t b) { return SatInt32(static_cast<int64_t>(a) - b); }

}  // namespace kv
