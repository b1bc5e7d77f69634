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
  // An id is listed once: its place + 1 is the sum of (place + 1) over
  // the places that hold it. Added up without an early end, in a loop of
  // a fixed count the compiler widens (most lookups miss: a thread is
  // looked for before one is made).
  const int count = std::clamp(ActiveThreadCount, 0, kActiveThreadMax);
  constexpr int kWide = kActiveThreadMax / 4 * 4;
  int at = 0;
  for (int i = 0; i < kWide; ++i) at += i < count && ActiveThreadList[i] == id ? i + 1 : 0;
  for (int i = kWide; i < kActiveThreadMax; ++i) at += i < count && ActiveThreadList[i] == id ? i + 1 : 0;
  return at - 1;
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
