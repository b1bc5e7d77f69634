#include <algorithm>

#include "objects/objects.h"

namespace kv {

SurfaceRect ClipRectTable[kClipRectCount] = {{0, 0, 800, 600}};
SurfaceRect LastDrawnRect = {0, 0, 0, 0};
SurfaceRect DirtyRectList[kDirtyRectMax] = {};
int32_t DirtyRectCount = 0;
int32_t RedrawAllRequest = 0;
int32_t OverlayLayerOff = 0;
int32_t ActiveThreadList[kActiveThreadMax] = {};
int32_t ActiveThreadCount = 0;

int ActiveThreadPosition(int32_t id) {
  // An id is listed once; from the end, as the threads that stop most
  // (a restore's, highest ids first) are the latest attached.
  const int count = std::clamp(ActiveThreadCount, 0, kActiveThreadMax);
  for (int i = count; i-- > 0;) {
    if (ActiveThreadList[i] == id) return i;
  }
  return -1;
}

void ResetObjectServices() {
  for (auto& r : ClipRectTable) r = {0, 0, 0, 0};
  ClipRectTable[0] = {0, 0, 800, 600};
  ClipRectCount = 1;
  LastDrawnRect = {0, 0, 0, 0};
  DirtyRectCount = 0;
  RedrawAllRequest = 0;
  OverlayLayerOff = 0;
  ActiveThreadCount = 0;
  for (auto& id : ActiveThreadList) id = 0;
  ResetFrameState();
  ResetPointerAnimation();
  ResetCellBuffer();
  ResetTableSlots();
  ResetChips();
  ResetStandTables();
}

}  // namespace kv
