#include <algorithm>

#include "objects/objects.h"

namespace kv {

SurfaceRect ClipRectTable[kClipRectCount] = {{0, 0, 800, 600}};
SurfaceRect LastDrawnRect = {0, 0, 0, 0};
SurfaceRect DirtyRectList[kDirtyRectMax] = {};
int32_t DirtyRectCount = 0;
int32_t FullRedrawRequest = 0;
int32_t OverlayOff = 0;
int32_t ActiveThreadList[kActiveThreadMax] = {};
int32_t ActiveThreadCount = 0;

void AddDirtyRect(const SurfaceRect& rect) {
  if (DirtyRectCount < 0) DirtyRectCount = 0;
  if (DirtyRectCount >= kDirtyRectMax) return;
  DirtyRectList[DirtyRectCount++] = rect;
}

int ActiveThreadPosition(int32_t id) {
  const int count = std::clamp(ActiveThreadCount, 0, kActiveThreadMax);
  for (int i = 0; i < count; ++i) {
    if (ActiveThreadList[i] == id) return i;
  }
  return -1;
}

void ResetObjectServices() {
  for (auto& r : ClipRectTable) r = {0, 0, 0, 0};
  ClipRectTable[0] = {0, 0, 800, 600};
  LastDrawnRect = {0, 0, 0, 0};
  DirtyRectCount = 0;
  FullRedrawRequest = 0;
  OverlayOff = 0;
  ActiveThreadCount = 0;
  for (auto& id : ActiveThreadList) id = 0;
}

// Until the compositor (display objects) is built there is nothing to draw.
void BuildDrawList() {}
void SortDrawList() {}
int DrawPageObjects() { return 0; }
int DrawOverlayObjects(uint32_t) { return 0; }
int DrawPointers(uint32_t) { return 0; }
void ClearDirtyFlags() {}
void ResetFrameState() {}
void UpdateChips() {}
void RunStandSequencer(int32_t, int32_t) {}

}  // namespace kv
