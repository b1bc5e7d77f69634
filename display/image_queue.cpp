// The image loader queue counts and the image cache interface. There is no
// loader thread yet: asynchronous loads are done at once by DXGLloadSurf,
// and the cache keeps its parameters but stays off (budget 0), so every
// load reads its file.
#include <cstring>

#include "display/display.h"

namespace kv {

int32_t ImageQueuePending = 0;
int32_t ImageQueueReleased = 0;

namespace {
int32_t g_cache_params[5];
int32_t g_cache_budget = 0;
int32_t g_cache_bytes = 0;
}  // namespace

int DXGLpauseLoader(int) { return 1; }  // nothing runs beside the main thread

int DXGLsetCacheBudget(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  DXGLclearCache();
  g_cache_params[0] = p0;
  g_cache_params[1] = p1;
  g_cache_params[2] = p2;
  g_cache_params[3] = p3;
  g_cache_params[4] = p4;
  return 1;
}

int DXGLclearCache() {
  g_cache_bytes = 0;
  return 1;
}

int DXGLfindCache(const char*) { return -1; }
int DXGLaddCache(int32_t, int32_t) { return -1; }
int DXGLcopyCache(int32_t, int32_t, int32_t) { return 0; }

int32_t CacheParameter(int n) { return n >= 0 && n < 5 ? g_cache_params[n] : 0; }
int32_t CacheBudget() { return g_cache_budget; }
int32_t CacheBytesInUse() { return g_cache_bytes; }

}  // namespace kv
