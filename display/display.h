// Display and surfaces: the display device and presentation, the numbered
// surfaces, image loading, the camera and the surface and screen commands.
//
// Every surface kind keeps its pixels in a zero-filled memory buffer of
// 32-bit B,G,R,A pixels, rows top-down; the kind flags are kept so recipes
// and scripts see them. Surface 1000 is the 800 x 600 screen image that
// presentation hands to the platform presenter.
#pragma once
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/render.h"

namespace kv {

// ---- surfaces ------------------------------------------------------------

constexpr int kSurfaceCount = 1008;  // numbers 0-1007
constexpr int kScriptSurfaceCount = 1000;
constexpr int kPrimarySurface = 1000;
constexpr int kPageSurface0 = 1001;
constexpr int kPageSurface1 = 1002;
constexpr int kStagingSurface = 1003;
constexpr int kPage0Alias = 1004;
constexpr int kPage1Alias = 1005;
// The most pixels one surface may have: its byte count fits the record's
// int32 size field. The fuzz build keeps surfaces small.
#ifdef KV_FUZZ_LIMITS
constexpr int64_t kSurfacePixelLimit = 1 << 21;
#else
constexpr int64_t kSurfacePixelLimit = INT32_MAX / 4;
#endif

// Kind and load-state bits of SurfaceRecord::Flags.
enum : uint32_t {
  kSurfHeap = 0x80000000u,
  kSurfDirectDrawRequest = 0x40000000u,  // never stored
  kSurfDib = 0x20000000u,
  kSurfVideoMemHint = 0x4000u,
  kSurfSystemMemHint = 0x800u,
  kSurfAsyncRequest = 0x10000u,
  kSurfLoaded = 0x20000u,
  kSurfLoadFailed = 0x40000u,
};

// {left, top, right, bottom}, right and bottom exclusive.
using SurfaceRect = BlitRect;

// A sprite-sheet cell; the table is filled by objects/.
struct CellRecord {
  int32_t x, y, width, height, origin_x, origin_y;
};

// Off-screen buffer of a DirectDraw-kind record (also the primary and the
// staging surface). Pixels are reachable only through a lock.
struct DdSurface {
  uint8_t* buffer;
  int32_t width, height, pitch, bits;
  uint32_t source_colour_key;
};

struct SurfaceRecord {
  DdSurface* Surface;      // DirectDraw kind only; null while evacuated
  uint32_t Flags;
  uint32_t ModeBits;       // SMode's word; not interpreted here
  char Name[32];
  int32_t Width, Height;
  int32_t AllocWidth, AllocHeight;
  int32_t BitsPerPixel, BytesPerPixel;
  int32_t Pitch, Size;
  uint32_t ColourKey;
  uint32_t CellCount;      // bit 31: the record owns Cells
  CellRecord* Cells;
  uint8_t* Pixels;         // heap block, DIB bits, or the held DirectDraw lock
  int32_t LockRect[4];
  // DIB kind: the DIB's pixel block ("bitmap"); while evacuated: the
  // heap block holding the pixels.
  void* BitmapOrBackup;
  // Every pixel is 0 as made, and no pointer to them has been handed out
  // since (any lock clears it): made again at its size, the surface keeps
  // its block without clearing it.
  bool KnownClear;
};

extern SurfaceRecord* SurfaceTable[kSurfaceCount];
extern int32_t PresentSelector;  // index of the current page (always 0)

bool IsHeapKind(const SurfaceRecord* r);
bool IsDibKind(const SurfaceRecord* r);
bool IsDirectDrawKind(const SurfaceRecord* r);
uint32_t AdjustSurfaceKind(uint32_t flags);  // SurfaceKind choice
int32_t ResolveSurfaceAlias(int32_t number);  // 1001/1002/1004/1005 -> page

SurfaceRecord* DXGLallocSurfRec();
int DXGLemptySurf(int32_t number);
bool DXGLhasPixels(int32_t number);
SurfaceRecord* DXGLnewSurf(int32_t width, int32_t height, uint32_t flags);
int DXGLcreateSurf(int32_t number, int32_t width, int32_t height, uint32_t flags);
void DXGLdeleteSurfRec(SurfaceRecord* record);
int DXGLfreeSurf(int32_t number);
// While a restore frees the surfaces and makes them again, the pixel block
// of a freed surface is held under its number, so that the number made
// again at the same size takes it (cleared) instead of a new one; the
// release frees the blocks nobody took.
void HoldFreedSurfaceBlocks();
void ReleaseHeldSurfaceBlocks();
int DXGLsetSurfName(int32_t number, const char* text);
uint8_t* DXGLlockSurfRec(SurfaceRecord* record, int lock);
uint8_t* DXGLlockSurf(int32_t number, int lock);
// Device contexts exist only for DirectDraw-kind surfaces; the handle is
// the surface's DdSurface.
int DXGLgetDC(int32_t number, void** dc_out);
int DXGLreleaseDC(int32_t number, void* dc);
int DXGLfillRect(int32_t number, const SurfaceRect* rect, uint32_t value);
bool DXGLclipRect(SurfaceRect* other, SurfaceRect* rect, const SurfaceRect* clip);
int DXGLbltClip(int32_t source, const SurfaceRect* source_rect, int32_t target,
                const SurfaceRect* target_rect, uint32_t key);
int DXGLblt(int32_t source, const SurfaceRect* source_rect, int32_t target,
            const SurfaceRect* target_rect, uint32_t key);
int DXGLevacuateSurf(int32_t number);
int DXGLrestoreSurf(int32_t number);

// Lets the renderer lock surfaces by number (installed at start).
int LockSurfaceForBlit(int32_t number, BlitSurface* out);

// ---- surface recipes -------------------------------------------------------

constexpr int kSaveSurfaceListSize = 128;
constexpr int kRecipeOpsPerSurface = 4;

struct RecipeEntry {
  uint32_t values[6];
};

extern uint32_t SaveSurfaceList[kSaveSurfaceListSize];  // 0 free, else number + 1
extern uint32_t RecipeCounts[kSaveSurfaceListSize];
extern uint32_t RecipeKeys[kSaveSurfaceListSize * kRecipeOpsPerSurface];
extern RecipeEntry RecipeEntries[kSaveSurfaceListSize * kRecipeOpsPerSurface];
extern int32_t RecipeSuspended;

int RecipeIndexOf(int32_t number);  // -1 when unlisted
// Writes entry `count` of the number's recipe and, when `advance`, counts
// it. Refused (returns false) when suspended, unlisted, or the recipe is
// full: the count never passes four.
bool AppendRecipeEntry(int32_t number, uint32_t key, const RecipeEntry& entry, bool advance);
void ResetRecipeCount(int32_t number);

// The stored FileRecordTable key of an image, given its resolved path;
// installed by the game-progress subsystem (0 = no record, the default).
using FileKeyLookup = uint32_t (*)(const char* resolved_path);
void SetFileKeyLookup(FileKeyLookup lookup);
uint32_t FileKeyOfPath(const char* resolved_path);
// The matching rule of a record name against a resolved path: the record
// name begins with the path's stem (the path without its extension),
// ASCII letters compared without case.
bool FileRecordNameMatches(const char* record_name, const char* resolved_path);

// ---- display device and presentation ----------------------------------------

enum : uint32_t {
  kDisplayEmulationOnly = 0x100,
  kDisplayFullScreen = 0x4,
  kDisplayCallerFlag = 0x200,
};

extern int32_t ScreenOffsetX, ScreenOffsetY;
extern int32_t ForceNoDraw;
extern int32_t VSyncWait;
extern int32_t DisplayLost;
extern int32_t SurfacesBackedUp;
extern int32_t DisplayRecreating;

struct DisplayMode {
  int32_t width, height, refresh, bits;
};

int DXGLcreate(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags);
int DXGLrelease();
int DXGLcreateDevice(void* window, uint32_t flags);
int DXGLenumModes();
int DXGLfindMode(int32_t width, int32_t height, int32_t bits);
int DXGLsetMode(int32_t width, int32_t height, int32_t bits);
int DXGLcreatePrimary(int32_t width, int32_t height);
int DXGLcreatePages(int32_t width, int32_t height);
int DXGLreleaseDevice();
uint32_t DXGLgetFreeVidMem();
int DXGLpresent(int32_t selector, const SurfaceRect* rects, int32_t count);
int DXGLbackupSurfs();
int DXGLrecreate(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags);
int DXGLrestoreSurfs();
int DXGLreset(void* window, int32_t width, int32_t height, int32_t bits, uint32_t flags);
int DXGLswitchCheck();

uint32_t DisplayFlags();       // bit 2 set in full screen
int32_t DisplayModeCount();    // -1 when none
const DisplayMode* DisplayModes();

// ---- image decoding and loading -------------------------------------------

int ReadPngHeader(const uint8_t* data, size_t size, int32_t* bits, int32_t* width,
                  int32_t* height);
// Decodes into `width` x `height` target rows; an image larger than the
// target, a truncated or corrupt file fails.
int DecodePngRows(uint8_t* pixels, int32_t bytes_per_pixel, int32_t pitch, int32_t width,
                  int32_t height, const uint8_t* data, size_t size);
// BMP size and depth; false when the headers do not fit the file.
bool ReadBmpHeader(const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                   int32_t* bits);
// Converts the rows of a BMP into a locked surface of 16, 24 or 32 bits per
// pixel; false when the file is truncated or of another depth.
bool DecodeBmpRows(const uint8_t* data, size_t size, uint8_t* pixels,
                   int32_t bytes_per_pixel, int32_t pitch, int32_t width, int32_t height);

int DXGLloadSurf(int32_t number, const char* name, uint32_t flags, int32_t priority);
int DXGLloadSurfAdd(int32_t number, int32_t x, int32_t y, const char* name, uint32_t flags,
                    uint32_t key, int32_t priority);
int DXGLloadSurfAddA(int32_t a, int32_t b, int32_t x, int32_t y, const char* name_a,
                     const char* name_b, uint32_t flags, int32_t priority);

// Straight-alpha "over" of one source pixel onto a target pixel, both
// B,G,R,A in memory order.
void ComposePixel(const uint8_t* source, uint8_t* target);

// ---- image loader thread and image cache ------------------------------------
//
// Asynchronous loads wait in a queue of one slot per surface number until
// SAsyncCtrl releases them; a worker thread reads and decodes them into
// private blocks, and the frame thread installs the results (surfaces,
// names, cache, recipes) at the start of every logic frame and whenever it
// pauses the loader. Surfaces and the cache belong to the frame thread.

constexpr int kImageCacheEntries = 256;

// on != 0: waits until the worker is between requests and installs what it
// finished; pauses nest, and the worker goes on when the last one ends.
int DXGLpauseLoader(int on);
// Frame thread: installs finished requests (start of every logic frame).
void InstallLoadedImages();
// Frame thread, start of each logic frame: on the headless backend the
// worker takes no request until the frame's SettleImageLoader (the
// windowed backend never holds it).
void HoldImageLoaderForFrame();
// Frame thread, end of each logic frame: on the headless backend, lets the
// worker serve and waits until no released request is waiting and the
// worker is idle, then installs; the windowed backend never waits.
void SettleImageLoader();
// Stops and joins the worker after its current request and empties the
// queue (shut-down); a later request starts it again.
void StopImageLoader();
// The counts, read and changed under the queue's lock.
int32_t ImageQueuePendingCount();
int32_t ImageQueueReleasedCount();
// SAsyncCtrl 1: lets the worker serve `count` more requests (-1: all pending).
void ReleaseImageRequests(int32_t count);
// For tests: called on the worker with the requested name before each read.
using ImageReadHook = void (*)(const char* name);
void SetImageReadHook(ImageReadHook hook);

int DXGLsetCacheBudget(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4);
int DXGLclearCache();
int DXGLfindCache(const char* path);
void DXGLageCache(int index, int32_t priority);
int DXGLevictCache(int index);
int DXGLaddCache(int32_t number, int32_t priority);
int DXGLcopyCache(int32_t number, int32_t index, int32_t priority);
int32_t CacheParameter(int n);  // 0-4
int32_t CacheBudget();
int32_t CacheBytesInUse();      // held to the int32 range
const SurfaceRecord* CachedSurface(int index);  // null when free
int32_t CacheAge(int index);
int32_t CachePriority(int index);

// ---- camera and projection ---------------------------------------------------

struct ViewCameraState {
  float field_of_view;
  float near_plane;
  float far_plane;
  int32_t screen_width, screen_height;
  int32_t viewport[4];
  float viewport_fractions[4];
  int32_t origin[2];
  float scale_x, scale_y;
  float projection[16];  // row-major, m[r][c] = projection[r * 4 + c]
  float position[4];
  float distance;
  float angles[4];
  // The view matrix the particle projection multiplies by: the identity
  // from ResetViewCamera, and nothing derives it from the camera words.
  float view[16];
};

extern ViewCameraState ViewCamera;

int DXGLsetViewport(float f0, float f1, float f2, float f3, float far_plane);
int DXGLapplyViewport(float f0, float f1, float f2, float f3, float far_plane);
int DXGLsetFov(float value);
int DXGLsetCamera(const float position[3], float distance, const float angles[3]);
int DXGLapplyCamera(const float position[4], float distance, const float angles[4]);
float* PerspectiveMatrix(float* out, float near_plane, float far_plane, float angle);
void ZeroMatrix(float* m);
// Inline: the particle projection calls both for every member. Each
// component is summed as (in[0] m[0][j] + in[1] m[1][j]) + ... in that
// order; the four lanes of a register hold the four components, so
// the vector form gives the same floats as the scalar one.
inline float* TransformVector4(float* out, const float* in, const float* m) {
#if defined(__SSE2__)
  __m128 r = _mm_mul_ps(_mm_set1_ps(in[0]), _mm_loadu_ps(m));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(in[1]), _mm_loadu_ps(m + 4)));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(in[2]), _mm_loadu_ps(m + 8)));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(in[3]), _mm_loadu_ps(m + 12)));
  _mm_storeu_ps(out, r);
#else
  float r[4];
  for (int j = 0; j < 4; ++j)
    r[j] = in[0] * m[0 * 4 + j] + in[1] * m[1 * 4 + j] + in[2] * m[2 * 4 + j] + in[3] * m[3 * 4 + j];
  std::memcpy(out, r, sizeof r);
#endif
  return out;
}

inline float* TransformNormalizeVector4(float* out, const float* in, const float* m) {
  TransformVector4(out, in, m);
  float sq = out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3];
  if (std::fabs(sq - 1.0f) <= 1.1920929e-7f) return out;
  if (sq < 1.1754944e-38f) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return out;
  }
  float len = std::sqrt(sq);
#if defined(__SSE2__)
  // Four correctly rounded quotients in one division.
  _mm_storeu_ps(out, _mm_div_ps(_mm_loadu_ps(out), _mm_set1_ps(len)));
#else
  for (int i = 0; i < 4; ++i) out[i] /= len;
#endif
  return out;
}

float* RotationMatrixFromAngles(float* out, const float* angles);
void ResetViewCamera();  // start values

// ---- thumbnails and picture filters ------------------------------------------

// A thumbnail is a 24-bit picture, bytes B,G,R, rows of width x 3 bytes,
// top row first; save slots and ScrSnap use 120 x 90.
constexpr int kThumbnailWidth = 120;
constexpr int kThumbnailHeight = 90;
constexpr int kThumbnailBytes = kThumbnailWidth * kThumbnailHeight * 3;
constexpr int kThumbnailStampCount = 4;
constexpr int kThumbnailStampNameSize = 260;

struct ThumbnailStamp {
  int32_t mode;  // 0 none, 1 copy, 2 add
  char name[kThumbnailStampNameSize];
};

extern uint8_t ThumbnailA[kThumbnailBytes];  // made at page starts (ScrSnap 16)
extern uint8_t ThumbnailB[kThumbnailBytes];  // made by ScrSnap 17 and save loads
extern ThumbnailStamp ThumbnailStamps[kThumbnailStampCount];
extern int32_t SnapshotSurface;  // -1 at start; 1001 = the current page

// Box-averages the 800 x 600 top-left area of a surface into `out`
// (width x height) and stamps the pictures whose mode is not 0. 0 and
// `out` untouched for a null buffer, a width outside 1-799, a height or
// box size below 1, or a missing surface. Parts of the area outside a
// smaller surface read as black.
int MakeThumbnail(uint8_t* out, int32_t surface, int32_t width, int32_t height,
                  int32_t box_width, int32_t box_height, const int32_t stamp_modes[4],
                  const char* const stamp_names[4]);
// Writes a thumbnail's B,G,R into a surface at (x, y), clipped; the fourth
// byte of each pixel keeps its value. 0 for a null thumbnail.
int DrawThumbnail(int32_t surface, int32_t x, int32_t y, const uint8_t* thumbnail,
                  int32_t width, int32_t height);
// The same, nearest-neighbour scaled to drawn_width x drawn_height.
int DrawThumbnailScaled(int32_t surface, int32_t x, int32_t y, const uint8_t* thumbnail,
                        int32_t width, int32_t height, int32_t drawn_width,
                        int32_t drawn_height);

// Where ScrSnap 16 copies ThumbnailA: the page snapshot's thumbnail,
// installed by the game-progress subsystem (none by default).
using PageThumbnailSink = void (*)(const uint8_t* thumbnail);
void SetPageThumbnailSink(PageThumbnailSink sink);

// Per-channel tone curves (four int32 {pivot, level at 0, at the pivot,
// at 255} per channel, B then G then R) mixed with the source by
// strength / 255 into the target; mode 1 filters the grey mean (R from
// the first curve, G the second, B the third). Records itself in the
// recipe when target and source are the same surface. 1 when both exist.
int ColorFilterSurface(int32_t target, int32_t source, int32_t strength, int32_t mode,
                       const int32_t parameters[12]);
// The output of one tone curve at input v (0-255).
int32_t ToneCurve(const int32_t curve[4], int32_t v);

// Summed-area blurs. Mode 1 builds the table of surface b in surface a;
// mode 2 box-blurs a from table b with parameters {rx, ry}; mode 3 blurs
// a from table b with a radius per pixel from a depth map, parameters
// {map, map x, map y, focus, radius in focus, radius out of focus, near
// tolerance, near ramp, far tolerance, far ramp}; modes 0 and 255 only
// prepare the reciprocal table. 1 on success, 0 when a check fails.
int BlurSurface(int32_t mode, int32_t a, int32_t b, const int32_t* parameters);
// The blur radius of a depth for mode 3's parameters 3-9.
int32_t DepthBlurRadius(int32_t depth, const int32_t focus_parameters[7]);

// ---- surface and screen commands -----------------------------------------------

constexpr int kSurfaceNameEntrySize = 128;
extern char SurfaceNameTable[kScriptSurfaceCount][kSurfaceNameEntrySize];
extern int32_t ScreenClipRect[4];

uint32_t ObjectPixelAtMouse(int32_t object);
// Registers the handlers of the surface and screen keywords.
void RegisterDisplayHandlers();

}  // namespace kv
