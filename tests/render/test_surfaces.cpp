#include "test_surfaces.h"

#include <map>

namespace kv::test {

namespace {
std::map<int32_t, TestSurface> g_surfaces;
int g_locks = 0;

int Lock(int32_t number, BlitSurface* out) {
  auto it = g_surfaces.find(number);
  if (it == g_surfaces.end()) return 0;
  ++g_locks;
  out->pixels = reinterpret_cast<uint8_t*>(it->second.words.data());
  out->pitch = it->second.pitch;
  out->width = it->second.width;
  out->height = it->second.height;
  return 1;
}
}  // namespace

void ClearTestSurfaces() {
  g_surfaces.clear();
  g_locks = 0;
  SetBlitSurfaceLocker(Lock);
}

TestSurface& MakeTestSurface(int32_t number, int32_t width, int32_t height, uint32_t fill,
                             int32_t padWords) {
  SetBlitSurfaceLocker(Lock);
  TestSurface& s = g_surfaces[number];
  s.width = width;
  s.height = height;
  s.pitch = (width + padWords) * 4;
  s.words.assign(static_cast<std::size_t>(width + padWords) * height, fill);
  return s;
}

TestSurface* FindTestSurface(int32_t number) {
  auto it = g_surfaces.find(number);
  return it == g_surfaces.end() ? nullptr : &it->second;
}

int LockCount() { return g_locks; }

}  // namespace kv::test
