// Loading pictures into surfaces, and the two loaders that alpha-compose a
// picture onto an existing surface.
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "display/display_internal.h"
#include "files/files.h"
#include "script/script.h"

namespace kv {

namespace {

// Fills numbered surfaces with pictures and composes pictures onto surfaces that already hold
// pixels. DXGLloadSurf resolves the name, then copies from the image cache, queues the work for
// the loader thread or decodes on the spot through LoadNow. The two composing loaders go through
// DXGLloadSurf too, using low-level scratch slots whose records they set aside and put back on
// each exit. ReadPicture, PictureSize and DecodePicture also run on the loader thread, so they
// must not touch the surface table or recipes.
constexpr uint32_t kGraphResolveFlags = 0x10100;
constexpr int kPathSize = kPicturePathSize;

RecipeEntry LoadEntry(int32_t w, int32_t h, uint32_t flags) {
  // Just the low 16 bits of each size are kept; the composing loaders use the high halves of these
  // same two words for the picture size.
  return RecipeEntry{{static_cast<uint32_t>(w) & 0xffff, static_cast<uint32_t>(h) & 0xffff, flags,
                      kNoColourKey, 0, 0}};
}
const RecipeEntry kEmptyEntry{{0, 0, 0, kNoColourKey, 0, 0}};

// Writes a recipe entry with its file key, or the empty entry (not
// counted) when the file has no record.
void RecordWithKey(int32_t number, uint32_t key, const RecipeEntry& entry) {
  if (key != 0)
    AppendRecipeEntry(number, key, entry, true);
  else
    AppendRecipeEntry(number, 0, kEmptyEntry, false);
}

// Recording stays off while a scratch surface (0, 1000, 1001) is used.
struct SuspendRecipes {
  // The earlier value is put back, not zero, so a scope nested in another suspension does not end
  // it early.
  int32_t saved;
  SuspendRecipes() : saved(RecipeSuspended) { RecipeSuspended = 1; }
  ~SuspendRecipes() { RecipeSuspended = saved; }
};

inline uint8_t* PixelAt(SurfaceRecord* r, uint8_t* base, int64_t x, int64_t y) {
  // Does no clipping: callers check x and y first. Widening before the multiplication keeps large
  // offsets out of 32-bit arithmetic.
  return base + static_cast<size_t>(y) * r->Pitch + static_cast<size_t>(x) * r->BytesPerPixel;
}

}  // namespace

bool ResolveGraph(const char* name, char (&path)[kPicturePathSize]) {
  // The path is emptied first, so a null name still leaves a terminated string for a caller that
  // ignores the result, as ReadPicture does.
  path[0] = 0;
  if (!name) return false;
  return ResolveResourcePath(path, kPicturePathSize, nullptr, name, "Graph", kGraphResolveFlags) != 0;
}

uint8_t* ReadPicture(const char* name, uint32_t* size, char (&path)[kPicturePathSize]) {
  // Each of the four tries resolves the name again and resets the size, so path and size belong to
  // the last try. The block returned is the caller's to release with FreeFileBlock.
  for (int attempt = 0; attempt < 4; ++attempt) {
    *size = 0;
    ResolveGraph(name, path);
    void* data = ReadWholeFile(path, 1, 0, 1, size, 0, 0);
    if (data) return static_cast<uint8_t*>(data);
  }
  DebugLog("DXGLloadSurf:Surface Load Error:[%s]\n", name);
  return nullptr;
}

bool PictureSize(const uint8_t* data, size_t size, bool* png, int32_t* w, int32_t* h,
                 int32_t* bits) {
  *png = ReadPngHeader(data, size, bits, w, h) != 0;
  if (*png) return true;
  return ReadBmpHeader(data, size, w, h, bits);
}

bool BmpWithoutPixels(const uint8_t* data, size_t size) {
  // 54 bytes cover the 14-byte file header and the 40-byte info header, so the reads at 18 and 22
  // stay inside the data. They go through memcpy because those offsets are not aligned for an
  // int32.
  if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  int32_t w, h;
  std::memcpy(&w, data + 18, 4);
  std::memcpy(&h, data + 22, 4);
  // A negative height is legal in a BMP and means rows stored top-down, so just zero counts as
  // empty there.
  return w <= 0 || h == 0;
}

uint32_t RecordLoadEntry(int32_t number, const char* resolved_path, int32_t w, int32_t h,
                         uint32_t flags) {
  // The key is returned so that RecordLoad can tell a file without a record (0) and name the
  // surface by path instead.
  const uint32_t key = FileKeyOfPath(resolved_path);
  RecordWithKey(number, key, LoadEntry(w, h, flags));
  return key;
}

bool DecodePicture(uint8_t* p, int32_t bytes_per_pixel, int32_t pitch, int32_t width,
                   int32_t height, const uint8_t* data, size_t size, bool png, int32_t bits) {
  if (!p) return false;
  if (png) return DecodePngRows(p, bytes_per_pixel, pitch, width, height, data, size) != 0;
  // Other depths report success with no pixel written, so a block for a non-PNG picture has to be
  // zeroed before it gets here.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return true;
  return DecodeBmpRows(data, size, p, bytes_per_pixel, pitch, width, height);
}

// Source-over for 4-byte pixels with alpha in byte 3 and colours not premultiplied. With sa 128
// over da 255: t is 0, oa 255, wd 127, ws 128, so colours 100 under 200 give 38300 / 255 = 150.
// Over da 0, wd is 0 and ws 255, which copies the source colour exactly.
void ComposePixel(const uint8_t* s, uint8_t* d) {
  int sa = s[3], da = d[3];
  // Truncation here rounds oa up, which keeps wd + ws at 255 or less, so the blended colour fits a
  // byte.
  int t = ((255 - da) * (255 - sa)) / 255;
  int oa = 255 - t;
  if (oa != da) d[3] = static_cast<uint8_t>(oa);
  // Reached just when both alphas are 0; the divisions below need oa to be nonzero.
  if (oa == 0) return;
  int wd = ((255 - sa) * da) / oa;
  int ws = (sa * 255) / oa;
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((d[c] * wd + s[c] * ws) / 255);
}

namespace {

// Records the load entry; an unlisted surface or a file without record is
// named by the resolved path.
void RecordLoad(int32_t number, const char* path, int32_t w, int32_t h, uint32_t flags) {
  const uint32_t key = RecordLoadEntry(number, path, w, h, flags);
  if (RecipeIndexOf(number) < 0 || key == 0) DXGLsetSurfName(number, path);
}

}  // namespace

// A picture from the cache: the surface is made at the copy's size and
// filled by the copy, so its pixels are not zeroed first.
int ServeCachedPicture(int32_t number, const char* path, uint32_t flags, int32_t priority) {
  // Returns -1 for a miss, which lets DXGLloadSurf go on to another route; 0 means the surface
  // could not be made and ends the load.
  const int index = DXGLfindCache(path);
  if (index < 0) return -1;
  const SurfaceRecord* entry = CachedSurface(index);
  const int32_t w = entry->Width, h = entry->Height;
  flags = AdjustSurfaceKind(flags);
  ResetRecipeCount(number);
  uint8_t* reused = TakePixelBlock(number, w, h);
  if (!CreateSurfaceWithPixels(number, w, h, flags, SurfacePixels{reused, false})) {
    // The block passes to the surface only when creation succeeds; until then it is still owned
    // here.
    std::free(reused);
    return 0;
  }
  ResetRecipeCount(number);
  DXGLcopyCache(number, index, priority);
  RecordLoad(number, path, w, h, flags);
  // An asynchronous request met from the cache gets the same loaded mark that Install sets for one
  // served by the worker.
  if (flags & kSurfAsyncRequest) SurfaceTable[number]->Flags |= kSurfLoaded;
  return 1;
}

namespace {

// Reads and decodes the picture into the number at once.
int LoadNow(int32_t number, const char* name, uint32_t flags, int32_t priority,
            char (&path)[kPathSize]) {
  flags = AdjustSurfaceKind(flags);
  uint32_t size = 0;
  uint8_t* data = ReadPicture(name, &size, path);
  if (!data) return 0;
  bool png = false;
  int32_t w = 0, h = 0, bits = 0;
  if (!PictureSize(data, size, &png, &w, &h, &bits)) {
    // As for any surface that cannot be made: the number is left empty.
    if (!png && BmpWithoutPixels(data, size))
      DXGLfreeSurf(number);
    else
      DebugLog("DXGLloadSurf:Surface Load Error:[%s]\n", name);
    FreeFileBlock(data);
    return 0;
  }
  ResetRecipeCount(number);
  // A PNG fills every pixel (a failed one is cleared below), so its surface
  // is not zeroed first and may reuse the block of a surface of its size.
  SurfacePixels pixels;
  if (png) pixels = SurfacePixels{TakePixelBlock(number, w, h), false};
  if (!CreateSurfaceWithPixels(number, w, h, flags, pixels)) {
    // Null for a BMP, which free accepts.
    std::free(pixels.adopt);
    FreeFileBlock(data);
    return 0;
  }
  ResetRecipeCount(number);
  SurfaceRecord* r = SurfaceTable[number];
  uint8_t* p = DXGLlockSurfRec(r, 1);
  bool decoded = DecodePicture(p, r->BytesPerPixel, r->Pitch, r->Width, r->Height, data, size, png, bits);
  FreeFileBlock(data);
  if (!decoded) {
    // A picture that failed part-way leaves the new surface blank.
    if (p) std::memset(p, 0, static_cast<size_t>(r->Size));
    // The surface stays in place, but unnamed and neither cached nor recorded.
    return 0;
  }
  // The name must be set before DXGLaddCache, which copies it into the entry; DXGLfindCache later
  // matches on that copy.
  DXGLsetSurfName(number, path);
  DXGLaddCache(number, priority);
  RecordLoad(number, path, w, h, flags);
  return 1;
}

}  // namespace

int DXGLloadSurf(int32_t number, const char* name, uint32_t flags, int32_t priority) {
  if (number < 0 || number >= kSurfaceCount) return 0;
  char path[kPathSize];
  if (!ResolveGraph(name, path)) return 0;
  const bool async = (flags & kSurfAsyncRequest) != 0;
  // A miss is queued without pausing the loader, so the call does not wait for a picture being
  // decoded. The result 1 then means queued, not loaded.
  if (async && DXGLfindCache(path) < 0) {
    QueueImageRequest(number, name, flags, priority);
    return 1;
  }
  // The loader stays paused while a picture is put in place at once, so a
  // request it finished is installed first and this load wins. Installing
  // may change the cache: it is looked up again.
  DXGLpauseLoader(1);
  int result = ServeCachedPicture(number, path, flags, priority);
  // The entry seen above can be evicted while finished requests are installed, so an asynchronous
  // load may still end up in the queue.
  if (result < 0 && async) {
    QueueImageRequest(number, name, flags, priority);
    result = 1;
  } else if (result < 0) {
    result = LoadNow(number, name, flags, priority, path);
  }
  // Pauses are counted, so each path after the pause has to reach this call or the loader stays
  // stopped.
  DXGLpauseLoader(0);
  return result;
}

int DXGLloadSurfAdd(int32_t number, int32_t x, int32_t y, const char* name, uint32_t flags,
                    uint32_t /*key*/, int32_t priority) {
  if (number < 0 || number >= kSurfaceCount) return 0;
  int r_index = RecipeIndexOf(number);
  // With nothing to compose onto, this becomes a plain load, and x and y are ignored.
  if (!DXGLhasPixels(number) || (r_index >= 0 && RecipeCounts[r_index] == 0))
    return DXGLloadSurf(number, name, flags, priority);
  char path[kPathSize];
  if (!ResolveGraph(name, path)) return 0;
  SurfaceRecord* target = SurfaceTable[number];
  SurfaceRecord* aside = SurfaceTable[0];
  // The slot is emptied, not freed, so loading into 0 cannot release the record set aside. The
  // target pointer stays good even when number is 0.
  SurfaceTable[0] = nullptr;
  int32_t pw = 0, ph = 0;
  {
    // The enclosing block ends the suspension before the entry for number is appended below.
    SuspendRecipes suspend;
    if (!DXGLloadSurf(0, path, kSurfSystemMemHint, priority)) {
      DXGLfreeSurf(0);
      SurfaceTable[0] = aside;
      return 0;
    }
    SurfaceRecord* pic = SurfaceTable[0];
    // Copied out because the recipe entry needs the size after the scratch surface is freed.
    pw = pic->Width;
    ph = pic->Height;
    uint8_t* sp = DXGLlockSurfRec(pic, 1);
    uint8_t* tp = DXGLlockSurfRec(target, 1);
    if (sp && tp && target->BytesPerPixel == 4 && pic->BytesPerPixel == 4) {
      for (int32_t j = 0; j < ph; ++j) {
        // In 64 bits an offset near the int32 limit cannot wrap; parts that fall outside the
        // target are skipped.
        const int64_t ty = static_cast<int64_t>(y) + j;
        if (ty < 0 || ty >= target->Height) continue;
        for (int32_t i = 0; i < pw; ++i) {
          const int64_t tx = static_cast<int64_t>(x) + i;
          if (tx < 0 || tx >= target->Width) continue;
          ComposePixel(PixelAt(pic, sp, i, j), PixelAt(target, tp, tx, ty));
        }
      }
    }
    DXGLfreeSurf(0);
  }
  SurfaceTable[0] = aside;
  // The pixels no longer match the file the surface was named for.
  std::memset(target->Name, 0, sizeof target->Name);
  // Position goes in the low half and picture size in the high half: x -5 with width 64 packs to
  // 0x0040FFFB.
  RecipeEntry e{{(static_cast<uint32_t>(x) & 0xffff) | static_cast<uint32_t>(pw) << 16,
                 (static_cast<uint32_t>(y) & 0xffff) | static_cast<uint32_t>(ph) << 16, flags,
                 kNoColourKey, 0, 0}};
  RecordWithKey(number, FileKeyOfPath(path), e);
  return 1;
}

// Blends the first picture's colours into surface a, using byte 0 of the second picture as
// opacity. Surface b holds the coverage so far as grey and is updated alongside.
int DXGLloadSurfAddA(int32_t a, int32_t b, int32_t x, int32_t y, const char* name_a,
                     const char* name_b, uint32_t flags, int32_t priority) {
  if (!DXGLhasPixels(a) || !DXGLhasPixels(b)) return 0;
  SurfaceRecord* ra = SurfaceTable[a];
  SurfaceRecord* rb = SurfaceTable[b];
  SurfaceRecord* aside0 = SurfaceTable[kPrimarySurface];
  SurfaceRecord* aside1 = SurfaceTable[kPageSurface0];
  SurfaceTable[kPrimarySurface] = nullptr;
  SurfaceTable[kPageSurface0] = nullptr;
  char path_a[kPathSize], path_b[kPathSize];
  int32_t pw = 0, ph = 0;
  {
    SuspendRecipes suspend;
    // The slots are checked as well as the results, since DXGLloadSurf also returns 1 when it has
    // merely queued a request.
    bool ok = ResolveGraph(name_a, path_a) && DXGLloadSurf(kPrimarySurface, path_a, flags, priority) &&
              ResolveGraph(name_b, path_b) && DXGLloadSurf(kPageSurface0, path_b, flags, priority) &&
              SurfaceTable[kPrimarySurface] && SurfaceTable[kPageSurface0];
    if (!ok) {
      // Scratch surfaces are freed before the saved records return to the slots; the other way
      // round would free the saved ones.
      DXGLfreeSurf(kPrimarySurface);
      DXGLfreeSurf(kPageSurface0);
      SurfaceTable[kPrimarySurface] = aside0;
      SurfaceTable[kPageSurface0] = aside1;
      return 0;
    }
    SurfaceRecord* colour = SurfaceTable[kPrimarySurface];
    SurfaceRecord* mask = SurfaceTable[kPageSurface0];
    uint8_t* cp = DXGLlockSurfRec(colour, 1);
    uint8_t* mp = DXGLlockSurfRec(mask, 1);
    uint8_t* ap = DXGLlockSurfRec(ra, 1);
    uint8_t* bp = DXGLlockSurfRec(rb, 1);
    pw = colour->Width;
    ph = colour->Height;
    if (cp && mp && ap && bp && (colour->BytesPerPixel == 3 || colour->BytesPerPixel == 4) &&
        ra->BytesPerPixel >= 3 && rb->BytesPerPixel >= 3) {
      for (int32_t j = 0; j < ph; ++j) {
        const int64_t ty = static_cast<int64_t>(y) + j;
        if (ty < 0 || ty >= ra->Height || ty >= rb->Height || j >= mask->Height) continue;
        for (int32_t i = 0; i < pw; ++i) {
          const int64_t tx = static_cast<int64_t>(x) + i;
          // Positions the mask or surface B do not cover are left alone.
          if (tx < 0 || tx >= ra->Width || tx >= rb->Width || i >= mask->Width) continue;
          // The ComposePixel arithmetic, with both alphas taken from byte 0 of mask and b. For sa
          // 64 and da 128: oa is 160, wd 152 and ws 102, so 100 under 200 becomes 139. A fourth
          // byte in a is left alone.
          int sa = PixelAt(mask, mp, i, j)[0];
          uint8_t* bpx = PixelAt(rb, bp, tx, ty);
          int da = bpx[0];
          int oa = 255 - ((255 - da) * (255 - sa)) / 255;
          if (oa != da) bpx[0] = bpx[1] = bpx[2] = static_cast<uint8_t>(oa);
          if (oa == 0) continue;
          int wd = ((255 - sa) * da) / oa;
          int ws = (sa * 255) / oa;
          const uint8_t* s = PixelAt(colour, cp, i, j);
          uint8_t* d = PixelAt(ra, ap, tx, ty);
          for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((d[c] * wd + s[c] * ws) / 255);
        }
      }
    }
    DXGLfreeSurf(kPrimarySurface);
    DXGLfreeSurf(kPageSurface0);
  }
  SurfaceTable[kPrimarySurface] = aside0;
  SurfaceTable[kPageSurface0] = aside1;
  std::memset(ra->Name, 0, sizeof ra->Name);
  int rb_index = RecipeIndexOf(b);
  // The suspension above has ended, so this tests the caller's own state. Both surfaces must be
  // listed because the entry in a's recipe refers to b by its recipe index.
  if (RecipeIndexOf(a) >= 0 && rb_index >= 0 && !RecipeSuspended) {
    uint32_t key_a = FileKeyOfPath(path_a), key_b = FileKeyOfPath(path_b);
    // The entry needs both files to have a record; if either lacks one, the empty entry is
    // appended, not counted.
    if (key_a != 0 && key_b != 0) {
      RecipeEntry e{{(static_cast<uint32_t>(x) & 0xffff) | static_cast<uint32_t>(pw) << 16,
                     (static_cast<uint32_t>(y) & 0xffff) | static_cast<uint32_t>(ph) << 16, flags,
                     kNoColourKey, static_cast<uint32_t>(rb_index), key_b}};
      AppendRecipeEntry(a, key_a, e, true);
    } else {
      AppendRecipeEntry(a, 0, kEmptyEntry, false);
    }
  }
  return 1;
}

}  // namespace kv
