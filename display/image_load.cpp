// Loading pictures into surfaces, and the two loaders that alpha-compose a
// picture onto an existing surface.
#include <cstring>

#include "display/display.h"
#include "files/files.h"
#include "script/script.h"

namespace kv {

namespace {

constexpr uint32_t kGraphResolveFlags = 0x10100;
constexpr int kPathSize = 260;

bool ResolveGraph(const char* name, char (&path)[kPathSize]) {
  path[0] = 0;
  if (!name) return false;
  return ResolveResourcePath(path, kPathSize, nullptr, name, "Graph", kGraphResolveFlags) != 0;
}

// Up to four look-ups and reads of a picture file.
uint8_t* ReadPicture(const char* name, uint32_t* size, char (&path)[kPathSize]) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    *size = 0;
    ResolveGraph(name, path);
    void* data = ReadWholeFile(path, 1, 0, 1, size, 0, 0);
    if (data) return static_cast<uint8_t*>(data);
  }
  DebugLog("DXGLloadSurf:Surface Load Error:[%s]\n", name);
  return nullptr;
}

// Size of a picture: PNG header, else BMP fields.
bool PictureSize(const uint8_t* data, size_t size, bool* png, int32_t* w, int32_t* h,
                 int32_t* bits) {
  *png = ReadPngHeader(data, size, bits, w, h) != 0;
  if (*png) return true;
  return ReadBmpHeader(data, size, w, h, bits);
}

// A BMP whose header asks for no pixels (width 0 or less, height 0): the
// surface for it cannot be made.
bool BmpWithoutPixels(const uint8_t* data, size_t size) {
  if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  int32_t w, h;
  std::memcpy(&w, data + 18, 4);
  std::memcpy(&h, data + 22, 4);
  return w <= 0 || h == 0;
}

// Decodes into the (locked) record; false for a picture that could not be
// decoded. A BMP of a depth without converter leaves the surface blank and
// counts as loaded.
bool DecodeInto(SurfaceRecord* r, const uint8_t* data, size_t size, bool png, int32_t bits) {
  uint8_t* p = DXGLlockSurfRec(r, 1);
  if (!p) return false;
  if (png) return DecodePngRows(p, r->BytesPerPixel, r->Pitch, r->Width, r->Height, data, size) != 0;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return true;
  return DecodeBmpRows(data, size, p, r->BytesPerPixel, r->Pitch, r->Width, r->Height);
}

RecipeEntry LoadEntry(int32_t w, int32_t h, uint32_t flags) {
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
  int32_t saved;
  SuspendRecipes() : saved(RecipeSuspended) { RecipeSuspended = 1; }
  ~SuspendRecipes() { RecipeSuspended = saved; }
};

inline uint8_t* PixelAt(SurfaceRecord* r, uint8_t* base, int64_t x, int64_t y) {
  return base + static_cast<size_t>(y) * r->Pitch + static_cast<size_t>(x) * r->BytesPerPixel;
}

}  // namespace

void ComposePixel(const uint8_t* s, uint8_t* d) {
  int sa = s[3], da = d[3];
  int t = ((255 - da) * (255 - sa)) / 255;
  int oa = 255 - t;
  if (oa != da) d[3] = static_cast<uint8_t>(oa);
  if (oa == 0) return;
  int wd = ((255 - sa) * da) / oa;
  int ws = (sa * 255) / oa;
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((d[c] * wd + s[c] * ws) / 255);
}

int DXGLloadSurf(int32_t number, const char* name, uint32_t flags, int32_t priority) {
  if (number < 0 || number >= kSurfaceCount) return 0;
  char path[kPathSize];
  if (!ResolveGraph(name, path)) return 0;
  // No loader thread yet: an asynchronous request is served at once and
  // marked as the thread would mark it.
  const bool async = (flags & kSurfAsyncRequest) != 0;
  DXGLpauseLoader(1);
  flags = AdjustSurfaceKind(flags);
  uint32_t size = 0;
  uint8_t* data = ReadPicture(name, &size, path);
  if (!data) {
    DXGLpauseLoader(0);
    return async ? 1 : 0;
  }
  bool png = false;
  int32_t w = 0, h = 0, bits = 0;
  if (!PictureSize(data, size, &png, &w, &h, &bits)) {
    if (!png && BmpWithoutPixels(data, size)) {
      // As for any surface that cannot be made: the number is left empty.
      FreeFileBlock(data);
      DXGLfreeSurf(number);
      DXGLpauseLoader(0);
      return 0;
    }
    DebugLog("DXGLloadSurf:Surface Load Error:[%s]\n", name);
    FreeFileBlock(data);
    DXGLpauseLoader(0);
    return async ? 1 : 0;
  }
  ResetRecipeCount(number);
  if (!DXGLcreateSurf(number, w, h, flags)) {
    FreeFileBlock(data);
    DXGLpauseLoader(0);
    return 0;
  }
  ResetRecipeCount(number);
  SurfaceRecord* r = SurfaceTable[number];
  bool decoded = DecodeInto(r, data, size, png, bits);
  FreeFileBlock(data);
  if (!decoded) {
    // A picture that failed part-way leaves the new surface blank.
    uint8_t* p = DXGLlockSurfRec(r, 1);
    if (p) std::memset(p, 0, static_cast<size_t>(r->Size));
    if (async) r->Flags |= kSurfLoadFailed;
    DXGLpauseLoader(0);
    return async ? 1 : 0;
  }
  // The loader names a queued picture by the name it was asked for.
  DXGLsetSurfName(number, async ? name : path);
  DXGLaddCache(number, priority);
  RecordWithKey(number, FileKeyOfPath(path), LoadEntry(w, h, flags));
  if (async) r->Flags |= kSurfLoaded;
  DXGLpauseLoader(0);
  return 1;
}

int DXGLloadSurfAdd(int32_t number, int32_t x, int32_t y, const char* name, uint32_t flags,
                    uint32_t /*key*/, int32_t priority) {
  if (number < 0 || number >= kSurfaceCount) return 0;
  int r_index = RecipeIndexOf(number);
  if (!DXGLhasPixels(number) || (r_index >= 0 && RecipeCounts[r_index] == 0))
    return DXGLloadSurf(number, name, flags, priority);
  char path[kPathSize];
  if (!ResolveGraph(name, path)) return 0;
  SurfaceRecord* target = SurfaceTable[number];
  SurfaceRecord* aside = SurfaceTable[0];
  SurfaceTable[0] = nullptr;
  int32_t pw = 0, ph = 0;
  {
    SuspendRecipes suspend;
    if (!DXGLloadSurf(0, path, kSurfSystemMemHint, priority)) {
      DXGLfreeSurf(0);
      SurfaceTable[0] = aside;
      return 0;
    }
    SurfaceRecord* pic = SurfaceTable[0];
    pw = pic->Width;
    ph = pic->Height;
    uint8_t* sp = DXGLlockSurfRec(pic, 1);
    uint8_t* tp = DXGLlockSurfRec(target, 1);
    if (sp && tp && target->BytesPerPixel == 4 && pic->BytesPerPixel == 4) {
      for (int32_t j = 0; j < ph; ++j) {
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
  std::memset(target->Name, 0, sizeof target->Name);
  RecipeEntry e{{(static_cast<uint32_t>(x) & 0xffff) | static_cast<uint32_t>(pw) << 16,
                 (static_cast<uint32_t>(y) & 0xffff) | static_cast<uint32_t>(ph) << 16, flags,
                 kNoColourKey, 0, 0}};
  RecordWithKey(number, FileKeyOfPath(path), e);
  return 1;
}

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
    bool ok = ResolveGraph(name_a, path_a) && DXGLloadSurf(kPrimarySurface, path_a, flags, priority) &&
              ResolveGraph(name_b, path_b) && DXGLloadSurf(kPageSurface0, path_b, flags, priority) &&
              SurfaceTable[kPrimarySurface] && SurfaceTable[kPageSurface0];
    if (!ok) {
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
  if (RecipeIndexOf(a) >= 0 && rb_index >= 0 && !RecipeSuspended) {
    uint32_t key_a = FileKeyOfPath(path_a), key_b = FileKeyOfPath(path_b);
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
