// Numbered surfaces: records, kinds, locking, fills, clipping, plain copies
// and the evacuation of pixels around a display re-creation.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "display/display.h"
#include "display/display_internal.h"

namespace kv {

// Owns the records by surface number. A null slot means the number has no surface; DXGLfreeSurf
// releases the record and empties the slot.
SurfaceRecord* SurfaceTable[kSurfaceCount];
// Read by ResolveSurfaceAlias. At 0 both page numbers stand for themselves; at 1 kPageSurface1
// becomes kPageSurface0, and kPageSurface0 becomes the next number up.
int32_t PresentSelector = 0;

namespace {

bool ValidNumber(int32_t n) { return n >= 0 && n < kSurfaceCount; }

// Blocks of freed surfaces held for their numbers (HoldFreedSurfaceBlocks).
struct HeldBlock {
  // Null when nothing is held for this number. Otherwise the block is owned here until
  // TakeHeldBlock hands it out or ReleaseHeldSurfaceBlocks frees it.
  uint8_t* block;
  int32_t width, height;
  bool clear;  // the freed record's KnownClear
};
bool g_holding = false;
HeldBlock g_held[kSurfaceCount];
// Number of entries in g_held with a non-null block. Code that sets or clears a block must keep it
// in step, since the release loop stops when it reaches 0.
int32_t g_held_count = 0;

// Passes ownership of the held block to the caller, but only for exactly the same width and
// height. On a mismatch the block stays held and *clear is left untouched.
uint8_t* TakeHeldBlock(int32_t number, int32_t width, int32_t height, bool* clear) {
  HeldBlock& h = g_held[number];
  if (!h.block || h.width != width || h.height != height) return nullptr;
  uint8_t* block = h.block;
  *clear = h.clear;
  h.block = nullptr;
  --g_held_count;
  return block;
}

// The length of the clear run of whole chunks at the start of p.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) size_t ClearPrefixAvx2(const uint8_t* p, size_t bytes) {
  size_t at = 0;
  // Only whole 256-byte chunks are looked at, so the result is a multiple of 256. For 1000 zero
  // bytes it is 768, and the caller has to deal with the last 232.
  for (; at + 256 <= bytes; at += 256) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p + at);
    __m256i a = _mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
    __m256i b = _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
    __m256i c = _mm256_or_si256(_mm256_loadu_si256(v + 4), _mm256_loadu_si256(v + 5));
    __m256i d = _mm256_or_si256(_mm256_loadu_si256(v + 6), _mm256_loadu_si256(v + 7));
    a = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    // The 256 bytes are folded into one vector by OR, so a single set bit anywhere in the chunk
    // makes the test fail and ends the run.
    if (!_mm256_testz_si256(a, a)) break;
  }
  return at;
}
#endif

size_t ClearPrefix(const uint8_t* p, size_t bytes) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The AVX2 version is compiled for that instruction set regardless of the build's own target, so
  // it may run only after the processor has been checked.
  if (DetectSimdLevel() >= SimdLevel::Avx2) return ClearPrefixAvx2(p, bytes);
#endif
  size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    uint64_t w[8];
    // Copying into w avoids reading the bytes through a uint64_t pointer, which would need an
    // aligned address.
    std::memcpy(w, p + at, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) break;
  }
  return at;
}

// Zeroes a reused block from its first chunk that is not clear already: a
// surface never drawn on costs a read instead of a write.
void ClearBlock(uint8_t* p, size_t bytes) {
  // If the first nonzero byte is at 700, the AVX2 scan returns 512 and the 64-byte scan 640;
  // zeroing starts there and covers the unscanned tail too.
  const size_t at = ClearPrefix(p, bytes);
  std::memset(p + at, 0, bytes - at);
}

// A pixel block of `bytes`: the adopted one, else a new one, zeroed unless
// the caller fills every byte itself.
uint8_t* PixelBlock(size_t bytes, const SurfacePixels& pixels) {
  // The size of an adopted block is not checked here; the caller must have made it at least
  // `bytes` long. Ownership moves to the surface being built.
  if (pixels.adopt) return pixels.adopt;
  return static_cast<uint8_t*>(pixels.zero ? std::calloc(bytes, 1) : std::malloc(bytes ? bytes : 1));
}

DdSurface* NewDdSurface(int32_t width, int32_t height, const SurfacePixels& pixels) {
  // The product is formed in 64 bits: 65536 x 65536 would not fit in int32_t and could slip past
  // the limit.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kSurfacePixelLimit)
    return nullptr;
  auto* s = static_cast<DdSurface*>(std::calloc(1, sizeof(DdSurface)));
  if (!s) return nullptr;
  s->width = width;
  s->height = height;
  s->bits = 32;
  s->pitch = width * 4;
  s->source_colour_key = kNoColourKey;
  s->buffer = PixelBlock(static_cast<size_t>(s->pitch) * height, pixels);
  // Reached only when a new block could not be allocated, since an adopted one is not null. An
  // adopted block is therefore not lost or freed on this path.
  if (!s->buffer) {
    std::free(s);
    return nullptr;
  }
  return s;
}

// Plain copies go through blit slot 0 (1 with a colour key) with the
// default draw record.
int CallCopySlot(int32_t target, const SurfaceRect* target_rect, const SurfaceRect* target_clip,
                 int32_t source, const SurfaceRect* source_rect, const SurfaceRect* source_clip,
                 uint32_t key) {
  // BlitTableRef, when set, replaces the built-in table for plain copies as well. An empty slot
  // makes the copy return 0.
  BlitRoutine* table = BlitTableRef ? BlitTableRef : BlitTable;
  BlitRoutine routine = table[key != kNoColourKey ? 1 : 0];
  if (!routine) return 0;
  static const int32_t zero_colour[4] = {0, 0, 0, 0};
  // The default record is shared and writable, so the fields are set again before each copy rather
  // than relied on from the last one.
  DefaultDrawRecord.DrawMode = 0x10003;
  DefaultDrawRecord.ToneLevel = 255;
  DefaultDrawRecord.Alpha = 255;
  DefaultDrawRecord.BlendMode = 0;
  DefaultDrawRecord.ToneColour = 0;
  // Left pointing at the default record after the copy, as the drawers
  // expect (DrawObjectToSurface sets its own object before every call).
  CurrentDrawObject = &DefaultDrawRecord;
  // The routine takes the target before the source, the reverse of DXGLblt and DXGLbltClip.
  return routine(target, target_rect, target_clip, nullptr, source, source_rect, source_clip,
                 nullptr, 0, 0, 0, nullptr, zero_colour, 0, key);
}

// The renderer reaches surfaces through this locker.
struct LockerInstaller {
  // Runs when this unit's globals are initialised, so no explicit set-up call is needed.
  LockerInstaller() { SetBlitSurfaceLocker(LockSurfaceForBlit); }
} g_locker_installer;

}  // namespace

// Takes the number as it is, without resolving page aliases. A DirectDraw surface stays locked
// afterwards; its Pixels pointer remains set until DXGLlockSurfRec is called with 0.
int LockSurfaceForBlit(int32_t number, BlitSurface* out) {
  if (!ValidNumber(number) || !SurfaceTable[number] || !out) return 0;
  SurfaceRecord* r = SurfaceTable[number];
  uint8_t* p = DXGLlockSurfRec(r, 1);
  out->pixels = p;
  out->pitch = r->Pitch;
  // A surface without pixels still returns 1, but with a size of 0 x 0, so there is no area to
  // draw on beside the null pointer.
  out->width = p ? r->Width : 0;
  out->height = p ? r->Height : 0;
  return 1;
}

// The three kind tests exclude one another: the heap bit wins over the DIB bit, and DirectDraw is
// the absence of both. A null record is of no kind.
bool IsHeapKind(const SurfaceRecord* r) { return r && (r->Flags & kSurfHeap); }
bool IsDibKind(const SurfaceRecord* r) { return r && !(r->Flags & kSurfHeap) && (r->Flags & kSurfDib); }
bool IsDirectDrawKind(const SurfaceRecord* r) {
  return r && !(r->Flags & (kSurfHeap | kSurfDib));
}

uint32_t AdjustSurfaceKind(uint32_t flags) {
  // The request bit is used up here, so a stored DirectDraw record carries none of the three bits.
  // Flags of 0 passed in afresh become a DIB instead.
  if (flags & kSurfDirectDrawRequest) return flags & ~(kSurfDirectDrawRequest | kSurfHeap | kSurfDib);
  if (!(flags & (kSurfHeap | kSurfDib))) flags |= kSurfDib;
  return flags;
}

// Meant to be applied once to a caller's number. The kPage0Alias and kPage1Alias numbers name
// fixed pages whatever PresentSelector holds.
int32_t ResolveSurfaceAlias(int32_t n) {
  switch (n) {
    case kPageSurface0: return kPageSurface0 + PresentSelector;
    case kPageSurface1: return PresentSelector == 1 ? kPageSurface0 : kPageSurface1;
    case kPage0Alias: return kPageSurface0;
    case kPage1Alias: return kPageSurface1;
    default: return n;
  }
}

SurfaceRecord* DXGLallocSurfRec() {
  return static_cast<SurfaceRecord*>(std::calloc(1, sizeof(SurfaceRecord)));
}

// Leaves an all-zero record under the number: size 0 and no pixels. With Flags 0 it counts as
// DirectDraw kind without a Surface, so DXGLhasPixels reports false.
int DXGLemptySurf(int32_t number) {
  if (!ValidNumber(number)) return 0;
  DXGLfreeSurf(number);
  SurfaceTable[number] = DXGLallocSurfRec();
  return SurfaceTable[number] != nullptr;
}

bool DXGLhasPixels(int32_t number) {
  if (!ValidNumber(number)) return false;
  const SurfaceRecord* r = SurfaceTable[number];
  if (!r) return false;
  if (IsHeapKind(r)) return r->Pixels != nullptr;
  // An evacuated DIB has BitmapOrBackup but no Pixels, so both pointers are needed to tell live
  // pixels from a backup.
  if (IsDibKind(r)) return r->Pixels != nullptr && r->BitmapOrBackup != nullptr;
  return r->Surface != nullptr;
}

SurfaceRecord* DXGLnewSurf(int32_t width, int32_t height, uint32_t flags) {
  return NewSurfaceWithPixels(width, height, flags, SurfacePixels{});
}

SurfaceRecord* NewSurfaceWithPixels(int32_t width, int32_t height, uint32_t flags,
                                    const SurfacePixels& pixels) {
  flags = AdjustSurfaceKind(flags);
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kSurfacePixelLimit)
    return nullptr;
  SurfaceRecord* r = DXGLallocSurfRec();
  if (!r) return nullptr;
  r->Flags = flags;
  r->Width = width;
  r->Height = height;
  r->ColourKey = kNoColourKey;
  if (flags & (kSurfHeap | kSurfDib)) {
    // Rows are rounded to 4 bytes, which at 4 bytes a pixel changes nothing: width 5 gives 23 / 4
    // * 4 = 20. TakePixelBlock counts on pitch being width * 4.
    r->Pitch = ((width * 4 + 3) / 4) * 4;
    r->BitsPerPixel = 32;
    r->BytesPerPixel = 4;
    r->AllocWidth = r->Pitch / 4;
    r->AllocHeight = height;
    r->Size = r->Pitch * height;
    r->Pixels = PixelBlock(static_cast<size_t>(r->Size), pixels);
    if (!r->Pixels) {
      std::free(r);
      return nullptr;
    }
    // Only the DIB kind shares its block with the bitmap; with both kind
    // bits the record is a heap one (IsDibKind), freed once.
    if (IsDibKind(r)) r->BitmapOrBackup = r->Pixels;
    return r;
  }
  DdSurface* s = NewDdSurface(width, height, pixels);
  if (!s) {
    std::free(r);
    return nullptr;
  }
  r->Surface = s;
  r->AllocWidth = width;
  r->AllocHeight = height;
  r->BitsPerPixel = s->bits;
  r->BytesPerPixel = s->bits / 8;
  r->Pitch = s->pitch;
  r->Size = height * s->pitch;
  return r;
}

int DXGLcreateSurf(int32_t number, int32_t width, int32_t height, uint32_t flags) {
  return CreateSurfaceWithPixels(number, width, height, flags, SurfacePixels{});
}

int CreateSurfaceWithPixels(int32_t number, int32_t width, int32_t height, uint32_t flags,
                            const SurfacePixels& pixels) {
  if (!ValidNumber(number)) return 0;
  SurfacePixels use = pixels;
  uint8_t* reused = nullptr;
  const bool zeroed = !pixels.adopt && pixels.zero;
  if (zeroed) {
    // Read now because DXGLfreeSurf below destroys the record that holds the flag.
    const bool was_clear = SurfaceTable[number] && SurfaceTable[number]->KnownClear;
    // The block has to be taken before DXGLfreeSurf, which would otherwise free it with the record
    // or move it to the held blocks.
    reused = TakePixelBlock(number, width, height);
    bool clear = reused && was_clear;
    DXGLfreeSurf(number);
    // Second choice: a block held from an earlier surface of this number. If the old surface was
    // just freed while holding, this may be its block.
    if (!reused) reused = TakeHeldBlock(number, width, height, &clear);
    if (reused) {
      if (!clear) ClearBlock(reused, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
      // Adopts the block with zero off, as it is clear by now, either known to be or made so by
      // ClearBlock.
      use = SurfacePixels{reused, false};
    }
  } else {
    DXGLfreeSurf(number);
  }
  SurfaceRecord* r = NewSurfaceWithPixels(width, height, flags, use);
  SurfaceTable[number] = r;
  if (!r) {
    // Creation fails only before the adopted block is attached to a record, so it is still ours to
    // free. An `adopt` block passed in by the caller is not freed here; reused is null then.
    std::free(reused);
    return 0;
  }
  // Holds until the first DXGLlockSurfRec call on the record, and lets the next creation of this
  // size skip the zeroing.
  r->KnownClear = zeroed;
  // The recipe keeps the low 16 bits of width and height, and the flags as AdjustSurfaceKind
  // settled them.
  RecipeEntry e{{static_cast<uint32_t>(width) & 0xffff, static_cast<uint32_t>(height) & 0xffff,
                 r->Flags, kNoColourKey, 0, 0}};
  AppendRecipeEntry(number, 0, e, true);
  return 1;
}

// Detaches the pixels and gives them to the caller, who must free or adopt them. The record stays
// in the table without pixels. Rows must be tightly packed, so the block is exactly width * 4 *
// height bytes.
uint8_t* TakePixelBlock(int32_t number, int32_t width, int32_t height) {
  if (!ValidNumber(number)) return nullptr;
  SurfaceRecord* r = SurfaceTable[number];
  if (!r || r->Width != width || r->Height != height || r->BytesPerPixel != 4 ||
      r->Pitch != width * 4)
    return nullptr;
  uint8_t* block = nullptr;
  if (IsHeapKind(r) || (IsDibKind(r) && r->BitmapOrBackup == r->Pixels)) {
    block = r->Pixels;
    r->Pixels = nullptr;
    // Both pointers of a DIB name the same block. Leaving this one set would make
    // DXGLdeleteSurfRec free the block now owned by the caller.
    if (IsDibKind(r)) r->BitmapOrBackup = nullptr;
  } else if (IsDirectDrawKind(r) && r->Surface && r->Surface->pitch == width * 4) {
    block = r->Surface->buffer;
    r->Surface->buffer = nullptr;
    r->Pixels = nullptr;
  }
  return block;
}

void DestroyDdSurface(DdSurface* s) {
  if (!s) return;
  std::free(s->buffer);
  std::free(s);
}

void DXGLdeleteSurfRec(SurfaceRecord* r) {
  if (!r) return;
  // Drops a DirectDraw lock first: Pixels is then just a second pointer into the buffer that
  // DestroyDdSurface frees.
  DXGLlockSurfRec(r, 0);
  if (r->Surface) {
    DestroyDdSurface(r->Surface);
    r->Surface = nullptr;
  }
  if (IsHeapKind(r)) {
    std::free(r->Pixels);
    r->Pixels = nullptr;
  } else if (IsDibKind(r) && r->Pixels) {
    // The DIB's block is both the bitmap and the pixels.
    std::free(r->Pixels);
    r->Pixels = nullptr;
    // Cleared so that the backup check further down does not free the same block again. An
    // evacuated DIB has no Pixels, skips this branch and is freed there.
    r->BitmapOrBackup = nullptr;
  }
  // The top bit of CellCount marks a cell array owned by the record; without it the array is left
  // alone.
  if (r->CellCount & 0x80000000u) std::free(r->Cells);
  if (r->BitmapOrBackup) std::free(r->BitmapOrBackup);  // a backup block left behind
  std::free(r);
}

int DXGLfreeSurf(int32_t number) {
  if (!ValidNumber(number) || !SurfaceTable[number]) return 0;
  if (g_holding) {
    const SurfaceRecord* r = SurfaceTable[number];
    const bool clear = r->KnownClear;
    // Asked for with the record's own size, so only its format, pitch or missing pixels can
    // refuse. The block then survives the deletion below.
    if (uint8_t* block = TakePixelBlock(number, r->Width, r->Height)) {
      // One block is held per number. A newer one replaces the older, so the count rises only when
      // the entry was empty.
      if (g_held[number].block)
        std::free(g_held[number].block);
      else
        ++g_held_count;
      g_held[number] = HeldBlock{block, r->Width, r->Height, clear};
    }
  }
  DXGLdeleteSurfRec(SurfaceTable[number]);
  SurfaceTable[number] = nullptr;
  // Freeing also empties the surface's recipe, unless RecipeSuspended is set. The count of 0 marks
  // it as empty; of its entries only the first is reset.
  if (!RecipeSuspended) {
    int r = RecipeIndexOf(number);
    if (r >= 0) {
      RecipeCounts[r] = 0;
      RecipeKeys[r * 4] = 0;
      RecipeEntries[r * 4] = RecipeEntry{{0, 0, 0, kNoColourKey, 0, 0}};
    }
  }
  return 1;
}

void HoldFreedSurfaceBlocks() { g_holding = true; }

// Ends the holding period and frees the blocks that no new surface picked up.
void ReleaseHeldSurfaceBlocks() {
  g_holding = false;
  for (int32_t n = 0; n < kSurfaceCount && g_held_count > 0; ++n) {
    if (!g_held[n].block) continue;
    std::free(g_held[n].block);
    g_held[n].block = nullptr;
    --g_held_count;
  }
}

int DXGLsetSurfName(int32_t number, const char* text) {
  if (!ValidNumber(number) || !SurfaceTable[number]) return 0;
  char* name = SurfaceTable[number]->Name;
  std::memset(name, 0, 32);
  if (!text) return 1;
  size_t len = std::strlen(text);
  // At most 31 bytes are copied into the 32 cleared above, so the last stays 0 as terminator. A
  // 40-byte name keeps its first 31.
  std::memcpy(name, text, std::min<size_t>(len, 31));
  return 1;
}

uint8_t* DXGLlockSurfRec(SurfaceRecord* r, int lock) {
  if (!r) return nullptr;
  r->KnownClear = false;  // whoever has the pointer may write
  // Heap and DIB pixels are permanently reachable, so lock and unlock both return the same pointer
  // for them.
  if (!IsDirectDrawKind(r)) return r->Pixels;
  if (lock) {
    // Locks are not counted: a second lock returns the same pointer, and one unlock ends them all.
    if (r->Pixels) return r->Pixels;
    if (!r->Surface || !r->Surface->buffer) return nullptr;
    r->Pixels = r->Surface->buffer;
    return r->Pixels;
  }
  r->Pixels = nullptr;
  std::memset(r->LockRect, 0, sizeof r->LockRect);
  return nullptr;
}

uint8_t* DXGLlockSurf(int32_t number, int lock) {
  if (!ValidNumber(number)) return nullptr;
  return DXGLlockSurfRec(SurfaceTable[number], lock);
}

int DXGLgetDC(int32_t number, void** dc_out) {
  number = ResolveSurfaceAlias(number);
  if (!ValidNumber(number) || !SurfaceTable[number] || !SurfaceTable[number]->Surface) return 0;
  DXGLlockSurfRec(SurfaceTable[number], 0);
  // The handle given out is the DdSurface itself, so heap and DIB surfaces, which have none,
  // return 0. DXGLreleaseDC merely compares the pointer.
  if (dc_out) *dc_out = SurfaceTable[number]->Surface;
  return 1;
}

int DXGLreleaseDC(int32_t number, void* dc) {
  number = ResolveSurfaceAlias(number);
  if (!ValidNumber(number) || !SurfaceTable[number] || !SurfaceTable[number]->Surface) return 0;
  return dc == SurfaceTable[number]->Surface;
}

int DXGLfillRect(int32_t number, const SurfaceRect* rect, uint32_t value) {
  number = ResolveSurfaceAlias(number);
  if (!DXGLhasPixels(number)) return 0;
  SurfaceRecord* r = SurfaceTable[number];
  SurfaceRect a = rect ? *rect : SurfaceRect{0, 0, r->Width, r->Height};
  // Clipped to the surface: a rectangle reaching outside fills only the
  // part inside.
  a.left = std::max(a.left, 0);
  a.top = std::max(a.top, 0);
  // A fill from -10 to 50 on a surface 40 wide becomes 0 to 40. A rectangle wholly outside ends
  // with right <= left and writes nothing.
  a.right = std::min(a.right, r->Width);
  a.bottom = std::min(a.bottom, r->Height);
  // Any earlier lock is dropped first, so a pointer the caller still holds does not count as a
  // lock after the fill.
  if (IsDirectDrawKind(r)) DXGLlockSurfRec(r, 0);
  uint8_t* p = DXGLlockSurfRec(r, 1);
  if (!p) return 0;
  if (r->BytesPerPixel != 4 || a.right <= a.left || a.bottom <= a.top) return 1;
  for (int32_t y = a.top; y < a.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(p + static_cast<size_t>(y) * r->Pitch);
    std::fill(row + a.left, row + a.right, value);
  }
  if (IsDirectDrawKind(r)) DXGLlockSurfRec(r, 0);
  return 1;
}

// Cuts `rect` to the clip and moves the same edges of `other` by the same amount, which keeps the
// two in step for a copy at scale 1. Returns false when nothing is left, with both rectangles
// already changed.
bool DXGLclipRect(SurfaceRect* other, SurfaceRect* rect, const SurfaceRect* clip) {
  SurfaceRect c;
  if (clip) {
    c = *clip;
  } else {
    const SurfaceRecord* page = SurfaceTable[kPageSurface0];
    c = SurfaceRect{0, 0, page ? page->Width : 0, page ? page->Height : 0};
  }
  if (rect->left < c.left) {
    // With rect->left at -5 and the clip at 0, other->left moves from 10 to 15. At the right and
    // bottom the difference is negative: clip 100 against 120 adds -20.
    other->left = SatAdd(other->left, SatSub(c.left, rect->left));
    rect->left = c.left;
  }
  if (rect->top < c.top) {
    other->top = SatAdd(other->top, SatSub(c.top, rect->top));
    rect->top = c.top;
  }
  if (rect->right > c.right) {
    other->right = SatAdd(other->right, SatSub(c.right, rect->right));
    rect->right = c.right;
  }
  if (rect->bottom > c.bottom) {
    other->bottom = SatAdd(other->bottom, SatSub(c.bottom, rect->bottom));
    rect->bottom = c.bottom;
  }
  return rect->right > rect->left && rect->bottom > rect->top;
}

int DXGLbltClip(int32_t source, const SurfaceRect* source_rect, int32_t target,
                const SurfaceRect* target_rect, uint32_t key) {
  source = ResolveSurfaceAlias(source);
  target = ResolveSurfaceAlias(target);
  if (!ValidNumber(source) || !ValidNumber(target) || !SurfaceTable[source] ||
      !SurfaceTable[target] || !source_rect || !target_rect)
    return 0;
  const SurfaceRecord* s = SurfaceTable[source];
  const SurfaceRecord* t = SurfaceTable[target];
  SurfaceRect sb{0, 0, s->Width, s->Height};
  SurfaceRect tb{0, 0, t->Width, t->Height};
  SurfaceRect sr = *source_rect, tr = *target_rect;
  // The cut copies sr and tr serve only to find out whether anything remains. Source loss is
  // carried into tr first, then target loss into sr.
  if (!DXGLclipRect(&tr, &sr, &sb)) return 0;
  if (!DXGLclipRect(&sr, &tr, &tb)) return 0;
  // The routine gets the caller's rectangles and both bounds as clips.
  return CallCopySlot(target, target_rect, &tb, source, source_rect, &sb, key);
}

int DXGLblt(int32_t source, const SurfaceRect* source_rect, int32_t target,
            const SurfaceRect* target_rect, uint32_t key) {
  source = ResolveSurfaceAlias(source);
  target = ResolveSurfaceAlias(target);
  if (!ValidNumber(source) || !ValidNumber(target) || !SurfaceTable[source] ||
      !SurfaceTable[target])
    return 0;
  // Unlike DXGLbltClip the rectangles are not cut here, but the routine
  // gets both surfaces' bounds as clips so nothing outside them is touched.
  SurfaceRect sb{0, 0, SurfaceTable[source]->Width, SurfaceTable[source]->Height};
  SurfaceRect tb{0, 0, SurfaceTable[target]->Width, SurfaceTable[target]->Height};
  return CallCopySlot(target, target_rect, &tb, source, source_rect, &sb, key);
}

int DXGLevacuateSurf(int32_t number) {
  if (!DXGLhasPixels(number)) return 0;
  SurfaceRecord* r = SurfaceTable[number];
  // Heap pixels are plain memory that stays in place, so there is nothing to move.
  if (IsHeapKind(r)) return 1;
  // Backup rows are packed without padding; DXGLrestoreSurf reads them back with this same row
  // length.
  size_t row = static_cast<size_t>(r->BytesPerPixel) * r->Width;
  auto* block = static_cast<uint8_t*>(std::calloc(row * r->Height, 1));
  if (!block) return 0;
  if (IsDibKind(r)) {
    for (int32_t y = 0; y < r->Height; ++y)
      std::memcpy(block + row * y, r->Pixels + static_cast<size_t>(y) * r->Pitch, row);
    std::free(r->Pixels);
    r->Pixels = nullptr;
    // The old bitmap was the block just freed, so this replaces a dangling pointer. Pixels null
    // with a backup set is the evacuated state that DXGLrestoreSurf looks for.
    r->BitmapOrBackup = block;
    return 1;
  }
  if (r->BitmapOrBackup) std::free(r->BitmapOrBackup);
  uint8_t* p = DXGLlockSurfRec(r, 1);
  if (p)
    for (int32_t y = 0; y < r->Height; ++y)
      std::memcpy(block + row * y, p + static_cast<size_t>(y) * r->Pitch, row);
  // Unlocked before the surface is destroyed, or Pixels would keep pointing into its freed buffer.
  DXGLlockSurfRec(r, 0);
  DestroyDdSurface(r->Surface);
  r->Surface = nullptr;
  r->BitmapOrBackup = block;
  return 1;
}

int DXGLrestoreSurf(int32_t number) {
  if (!ValidNumber(number) || !SurfaceTable[number]) return 0;
  SurfaceRecord* r = SurfaceTable[number];
  if (IsHeapKind(r)) return 1;
  // A live DIB also has BitmapOrBackup set, equal to Pixels, so it counts as evacuated only when
  // Pixels is null.
  bool has_backup = IsDibKind(r) ? (r->BitmapOrBackup && !r->Pixels) : r->BitmapOrBackup != nullptr;
  if (!has_backup) return 0;
  DXGLlockSurfRec(r, 0);
  // Snapshot taken because DXGLcreateSurf frees the record now in the slot; everything needed
  // later comes from here.
  SurfaceRecord old = *r;
  auto* block = static_cast<uint8_t*>(old.BitmapOrBackup);
  // Cleared so that freeing the record keeps the block and the cells.
  r->Pixels = nullptr;
  r->BitmapOrBackup = nullptr;
  r->CellCount = 0;
  r->Cells = nullptr;
  // Stored DirectDraw flags carry no kind bit: ask for the kind again.
  uint32_t flags = IsDirectDrawKind(&old) ? old.Flags | kSurfDirectDrawRequest : old.Flags;
  // Creation goes through DXGLfreeSurf, so the surface's recipe is emptied here unless
  // RecipeSuspended is set.
  if (!DXGLcreateSurf(number, old.Width, old.Height, flags)) {
    // Put the evacuated record back so a later attempt still has the rows.
    SurfaceRecord* back = DXGLallocSurfRec();
    if (!back) {
      std::free(block);
      if (old.CellCount & 0x80000000u) std::free(old.Cells);
      return 0;
    }
    *back = old;
    back->Surface = nullptr;
    back->Pixels = nullptr;
    SurfaceTable[number] = back;
    return 0;
  }
  SurfaceRecord* n = SurfaceTable[number];
  uint8_t* p = DXGLlockSurfRec(n, 1);
  size_t row = static_cast<size_t>(old.BytesPerPixel) * old.Width;
  if (p && n->BytesPerPixel == old.BytesPerPixel)
    for (int32_t y = 0; y < old.Height && y < n->Height; ++y)
      std::memcpy(p + static_cast<size_t>(y) * n->Pitch, block + row * y, row);
  if (IsDirectDrawKind(n)) DXGLlockSurfRec(n, 0);
  std::free(block);
  // Ownership of the cells passes to the new record together with the top bit of CellCount that
  // says so.
  n->CellCount = old.CellCount;
  n->Cells = old.Cells;
  if (IsDirectDrawKind(n) && old.ColourKey != kNoColourKey) {
    // A newly created surface has no colour key, so the old one is put back in both the record and
    // its DdSurface.
    n->ColourKey = old.ColourKey;
    n->Surface->source_colour_key = old.ColourKey;
  }
  return 1;
}

}  // namespace kv
