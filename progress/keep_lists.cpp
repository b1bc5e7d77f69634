// The save and keep lists: which surfaces' loads and which objects go
// into the page snapshot, and which ones a restore leaves alone.
#include <cstring>

#include "display/display.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/script.h"

namespace kv {

uint32_t KeepSurfaceList[kKeepSurfaceListSize];
uint32_t SaveObjectList[kSaveObjectListSize];
uint32_t KeepObjectList[kKeepObjectListSize];
int32_t SaveSurfaceCount = 0, KeepSurfaceCount = 0, SaveObjectCount = 0, KeepObjectCount = 0;

namespace {

struct ListRef {
  uint32_t* places;
  int size;
  int32_t* count;
};

// Adding never looks for the number: twice gives two places.
void AddToList(const ListRef& l, int32_t number) {
  if (number < 0) return;  // number + 1 would not name it
  for (int i = 0; i < l.size; ++i) {
    if (l.places[i] == 0) {
      l.places[i] = static_cast<uint32_t>(number) + 1;
      ++*l.count;
      return;
    }
  }
}

// Frees every place holding the number (every used place for -1); calls
// `freed` with each place's index.
template <typename F>
void RemoveFromList(const ListRef& l, int32_t number, F freed) {
  for (int i = 0; i < l.size; ++i) {
    if (l.places[i] == 0) continue;
    if (number != -1 && l.places[i] != static_cast<uint32_t>(number) + 1) continue;
    l.places[i] = 0;
    --*l.count;
    freed(i);
  }
}

ListRef SaveSurfaces() { return {SaveSurfaceList, kSaveSurfaceListSize, &SaveSurfaceCount}; }
ListRef KeepSurfaces() { return {KeepSurfaceList, kKeepSurfaceListSize, &KeepSurfaceCount}; }
ListRef SaveObjects() { return {SaveObjectList, kSaveObjectListSize, &SaveObjectCount}; }
ListRef KeepObjects() { return {KeepObjectList, kKeepObjectListSize, &KeepObjectCount}; }

template <ListRef (*List)()>
void AddHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t number = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  AddToList(List(), number);
}

template <ListRef (*List)()>
void RemoveHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t number = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  RemoveFromList(List(), number, [](int) {});
}

// The place's recorded loads are forgotten; the surface keeps its picture.
void ISurfResetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t number = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  RemoveFromList(SaveSurfaces(), number, [](int place) {
    RecipeCounts[place] = 0;
    RecipeKeys[place * kRecipeOpsPerSurface] = 0;
    RecipeEntries[place * kRecipeOpsPerSurface] = RecipeEntry{{0, 0, 0, 0xFFFFFFu, 0, 0}};
  });
}

}  // namespace

void RegisterKeepListHandlers() {
  SetKeywordHandlerByName("ISurfSet", AddHandler<SaveSurfaces>);
  SetKeywordHandlerByName("ISSurfSet", AddHandler<KeepSurfaces>);
  SetKeywordHandlerByName("IChrSet", AddHandler<SaveObjects>);
  SetKeywordHandlerByName("ISChrSet", AddHandler<KeepObjects>);
  SetKeywordHandlerByName("ISurfReset", ISurfResetHandler);
  SetKeywordHandlerByName("ISSurfReset", RemoveHandler<KeepSurfaces>);
  SetKeywordHandlerByName("IChrReset", RemoveHandler<SaveObjects>);
  SetKeywordHandlerByName("ISChrReset", RemoveHandler<KeepObjects>);
}

void ResetKeepLists() {
  std::memset(KeepSurfaceList, 0, sizeof KeepSurfaceList);
  std::memset(SaveObjectList, 0, sizeof SaveObjectList);
  std::memset(KeepObjectList, 0, sizeof KeepObjectList);
  SaveSurfaceCount = KeepSurfaceCount = SaveObjectCount = KeepObjectCount = 0;
}

}  // namespace kv
