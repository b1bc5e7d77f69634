// Surface recipes: how the image of each listed surface was made, saved
// with the page snapshot and replayed on restore.
#include <cctype>
#include <cstring>

#include "display/display.h"

namespace kv {

// Each used slot holds a surface number plus one, so that 0 can mean an empty slot: surface 5 is
// stored as 6.
uint32_t SaveSurfaceList[kSaveSurfaceListSize];
uint32_t RecipeCounts[kSaveSurfaceListSize];
// Slot r owns the kRecipeOpsPerSurface elements from r * kRecipeOpsPerSurface on, here and in
// RecipeEntries; a key and its entry share one index.
uint32_t RecipeKeys[kSaveSurfaceListSize * kRecipeOpsPerSurface];
RecipeEntry RecipeEntries[kSaveSurfaceListSize * kRecipeOpsPerSurface];
int32_t RecipeSuspended = 0;

namespace {
FileKeyLookup g_file_key_lookup = nullptr;
}

int RecipeIndexOf(int32_t number) {
  if (number < 0) return -1;
  for (int r = 0; r < kSaveSurfaceListSize; ++r)
    if (SaveSurfaceList[r] != 0 && SaveSurfaceList[r] - 1 == static_cast<uint32_t>(number)) return r;
  return -1;
}

// With advance false the entry is written but not counted, so the next append for the same surface
// overwrites it. False comes back while recipes are suspended, for an unlisted surface and for a
// full slot.
bool AppendRecipeEntry(int32_t number, uint32_t key, const RecipeEntry& entry, bool advance) {
  if (RecipeSuspended) return false;
  int r = RecipeIndexOf(number);
  if (r < 0) return false;
  uint32_t count = RecipeCounts[r];
  // Room for four operations; a further one is dropped so the next
  // surface's entries stay untouched.
  if (count >= kRecipeOpsPerSurface) return false;
  RecipeKeys[r * kRecipeOpsPerSurface + count] = key;
  RecipeEntries[r * kRecipeOpsPerSurface + count] = entry;
  if (advance) RecipeCounts[r] = count + 1;
  return true;
}

void ResetRecipeCount(int32_t number) {
  if (RecipeSuspended) return;
  int r = RecipeIndexOf(number);
  if (r >= 0) RecipeCounts[r] = 0;
}

void SetFileKeyLookup(FileKeyLookup lookup) { g_file_key_lookup = lookup; }

uint32_t FileKeyOfPath(const char* resolved_path) {
  if (!g_file_key_lookup || !resolved_path) return 0;
  return g_file_key_lookup(resolved_path);
}

// Compares only the stem of the path, and the record name may go on after it: "bg.png" matches
// both "BG" and "BG01". A path whose last dot is its first character is compared whole.
bool FileRecordNameMatches(const char* record_name, const char* path) {
  if (!record_name || !path) return false;
  size_t n = std::strlen(path);
  const char* dot = std::strrchr(path, '.');
  if (dot && dot != path) n = static_cast<size_t>(dot - path);
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(record_name[i]);
    unsigned char b = static_cast<unsigned char>(path[i]);
    if (a == 0) return false;
    if (a < 0x80 && b < 0x80) {
      if (std::tolower(a) != std::tolower(b)) return false;
    } else if (a != b) {
      return false;
    }
  }
  return true;
}

}  // namespace kv
