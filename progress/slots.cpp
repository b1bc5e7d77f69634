// Save slots: writing the snapshot into a slot file, checking slot files,
// patching saved registers, and the deferred load with its restore.
#include <cstdio>
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "files/files.h"
#include "objects/objects.h"
#include "platform/local_time.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "render/render.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"
#include "sound/bgm.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

SlotTime SlotTimeTable[256];
char LoadCallFile[260];
char LoadCallLabel[256];

namespace {

constexpr uint32_t kImageAt = kSlotHeaderSize;
constexpr uint32_t kScrambledLength = kSlotHeaderSize + kSaveStateImageSize;  // 301180
constexpr uint32_t kLoadRequest = 1u << 24;
constexpr uint32_t kLoadScreenTrigger = 1u << 25;
constexpr uint32_t kNoPage = 0xFFFFFFFFu;
constexpr uint32_t kPageNumberMask = 0x0FFFFFFFu;
constexpr int kSavedRegisters = 2000;
constexpr int64_t kOriginLimit = int64_t{1} << 29;

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

SlotTime& TimeOf(int32_t slot) { return SlotTimeTable[static_cast<uint32_t>(slot) & 0xFFu]; }

// The file's date into its time entry.
void TakeFileDate(int32_t slot, const uint8_t* file) {
  SlotTime& t = TimeOf(slot);
  t.year = Load16(file + 4);
  t.month = Load16(file + 6);
  t.day = Load16(file + 8);
  t.hour = Load16(file + 10);
  t.minute = Load16(file + 12);
  t.second = Load16(file + 14);
}

// Magic, fresh trailer word, scramble with the checksum, write: the header in
// `file` and the plain `image` (in place in `file`, or elsewhere) go to
// disk scrambled in `file`. The old file stays when the write fails.
int WriteSlotFile(int32_t slot, uint8_t* file, const uint8_t* image) {
  char path[kSavePathBytes];
  char magic[8];
  // The slot folder is made by the write when it finds it missing.
  if (!BuildSaveFilePath(path, magic, slot, 0)) return 0;
  std::memcpy(file + 16, magic, 8);
  SetTrailerWord(0);
  uint32_t size = kScrambledLength;
  // The image's checksum is taken by the scramble as it reads the image.
  if (!ScrambleBufferJoined(file, &size, kImageAt, image, 0) || size != kSlotFileSize) {
    std::fprintf(stderr, "save: %s not written: the file could not be scrambled\n", path);
    return 0;
  }
  if (!WriteWholeFile(path, file, kSlotFileSize, 1)) {
    std::fprintf(stderr, "save: %s not written: %s\n", path, LastWriteFailure());
    return 0;
  }
  return 1;
}

uint8_t g_file[kSlotFileSize];

// A check that fails on a file that is there prints one line.
int CheckAndReport(int32_t slot, uint8_t* file) {
  const char* why = nullptr;
  if (CheckSlotFile(slot, file, &why)) return 1;
  if (why && std::strcmp(why, "no file") != 0) {
    char path[kSavePathBytes] = "?";
    BuildSaveFilePath(path, nullptr, slot, 0);
    std::fprintf(stderr, "save: %s refused: %s\n", path, why);
  }
  return 0;
}

// Clips a register copy to the saved block (2000) and the live file
// (5000); negative starts move both sides. Worked in 64 bits: any start
// and count may come from a script.
int32_t ClipCopy(int32_t* saved, int32_t* live, int32_t count) {
  int64_t s = *saved, l = *live, n = count;
  if (s < 0) {
    l -= s;
    n += s;
    s = 0;
  }
  if (l < 0) {
    s -= l;
    n += l;
    l = 0;
  }
  if (s >= kSavedRegisters || l >= kRegisterCount) return 0;
  n = std::min<int64_t>({n, kSavedRegisters - s, kRegisterCount - l});
  *saved = static_cast<int32_t>(s);
  *live = static_cast<int32_t>(l);
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

// ---- pre-flight ------------------------------------------------------------------

bool NamedIn(const uint8_t* p, size_t size) { return std::memchr(p, 0, size) != nullptr; }

bool Refuse(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// The first recipe entry the replay would run that no surface operation
// can have written, by the entry's kind: a count above the four places, a
// create larger than any surface, a mask composition whose mask place is
// outside the list. A colour filter's values are parameter bytes and may
// hold anything. Null when every entry is sound.
const char* BadRecipe(const uint8_t* image) {
  for (int p = 0; p < kSaveSurfaceListSize; ++p) {
    const uint32_t count = Load32(image + kImageRecipeCounts + 4 * p);
    if (count > static_cast<uint32_t>(kRecipeOpsPerSurface)) return "recipe count";
    // Operation 0 is replayed whatever the count says.
    for (uint32_t op = 0; op < (count > 1 ? count : 1); ++op) {
      const int k = p * kRecipeOpsPerSurface + static_cast<int>(op);
      const uint32_t key = Load32(image + kImageRecipeKeys + 4 * k);
      const uint8_t* v = image + kImageRecipeValues + k * 24;
      const uint32_t v0 = Load32(v), v1 = Load32(v + 4), v4 = Load32(v + 16);
      if (key == 0 || key == 0xFFFFFFFFu) {
        const int64_t w = v0 & 0xFFFF, h = v1 & 0xFFFF;
        if (w != 0 && h != 0 && w * h > INT32_MAX / 4) return "recipe size";
      } else if (((v0 >> 16) != 0 || (v1 >> 16) != 0) && v4 >= static_cast<uint32_t>(kSaveSurfaceListSize)) {
        return "recipe place";
      }
    }
  }
  return nullptr;
}

// The module a script name loads, 0 when it cannot. Saved objects mostly
// share one script: the same name as the last lookup's gets its module
// again (loading a module that is loaded changes nothing), as long as
// nothing between the two lookups may have loaded another.
// `text` is a whole 32-byte name field, its last byte 0; the fields are
// compared whole.
struct ModuleMemo {
  char name[32] = {};
  int32_t module = 0;

  int32_t Of(const char (&text)[32]) {
    if (!text[0]) return 0;
    if (module != 0 && std::memcmp(name, text, sizeof name) == 0) return module;
    module = LoadScriptModule(-1, text);
    std::memcpy(name, text, sizeof name);
    return module;
  }
};

int32_t ModuleOfName(const uint8_t* name32, ModuleMemo& memo) {
  char name[32];
  std::memcpy(name, name32, sizeof name);
  name[31] = '\0';
  return memo.Of(name);
}

}  // namespace

int SaveSlot(int32_t slot) {
  if (slot & kSlotWithoutFile) return NullSave();
  // Before the first page start the snapshot is empty and could not be loaded.
  if (!SnapshotValid) {
    std::fprintf(stderr, "save: slot %d not written: no page has started yet\n", slot);
    return 0;
  }
  // The header is written whole below; the image is scrambled from the
  // snapshot straight into the file buffer.
  std::memset(g_file, 0, kImageAt);
  const platform::LocalTimeValue now = platform::LocalTime();
  SlotTime& t = TimeOf(slot);
  t = {now.year, now.month, now.weekday, now.day, now.hour, now.minute, now.second, now.ms};
  Store16(g_file + 4, now.year);
  Store16(g_file + 6, now.month);
  Store16(g_file + 8, now.day);
  Store16(g_file + 10, now.hour);
  Store16(g_file + 12, now.minute);
  Store16(g_file + 14, now.second);
  return WriteSlotFile(slot, g_file, SaveStateImage);
}

int NullSave() { return -1; }

int CheckSlotFile(int32_t slot, uint8_t* file, const char** why) {
  char path[kSavePathBytes];
  char magic[8];
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return 0;
  };
  if (!BuildSaveFilePath(path, magic, slot, 0)) return fail("path too long");
  // The read opens regular files only; what the name is comes into
  // question only when it fails.
  uint32_t size = 0;
  ReadFilePart(path, 0, 0, 0, file, &size, 0, 0, kSlotFileSize);
  if (size != kSlotFileSize) {
    const int32_t kind = DiskEntryKind(path);
    if (kind == 0) return fail("no file");
    if (kind != 1) return fail("not a file");
    return fail("wrong size");
  }
  uint32_t length = kSlotFileSize;
  uint32_t sum = 0;
  if (!DescrambleBufferSum(file, &length, &sum) || length != kScrambledLength) return fail("bad trailer");
  // The image's words are the walk's sum less the header and the trailer.
  for (uint32_t at = 0; at < kImageAt; at += 4) sum -= Load32(file + at);
  sum -= Load32(file + kScrambledLength) + Load32(file + kScrambledLength + 4);
  if (Load32(file) != sum) return fail("checksum mismatch");
  if (std::memcmp(file + 16, magic, 8) != 0) return fail("foreign magic");
  return 1;
}

bool ValidateSaveImage(const uint8_t* image, const char** why) {
  if (Load32(image + kImageLogCount) > static_cast<uint32_t>(kPageLogSize)) return Refuse(why, "log count");
  for (int s = 0; s < kCallStackCount; ++s) {
    const int32_t depth = static_cast<int32_t>(Load32(image + 218012 + 4 * s));
    if (depth < 0 || depth > kCallStackDepthMax) return Refuse(why, "call depth");
    for (int e = 0; e < depth; ++e)
      if (!NamedIn(image + 159260 + (s * kCallStackDepthMax + e) * 36, 32)) return Refuse(why, "call stack name");
  }
  const int32_t main_depth = static_cast<int32_t>(Load32(image + 218012 + 4 * kMainThreadCallStack));
  if (main_depth < 1) return Refuse(why, "no page start on the main stack");
  if (const char* bad = BadRecipe(image)) return Refuse(why, bad);
  // No surface reaches 2^29 pixels across: an origin beyond that never came
  // from a game that drew its text.
  for (int w = 0; w < kMessageWindowCount; ++w) {
    const uint8_t* window = image + kImageMessageWindows + w * kMessageWindowWords * 4;
    for (int k : {59, 60}) {
      const int64_t origin = static_cast<int32_t>(Load32(window + 4 * k));
      if (origin < -kOriginLimit || origin > kOriginLimit) return Refuse(why, "window origin");
    }
  }
  if (!NamedIn(image + 159196, 32)) return Refuse(why, "cursor name");
  for (int k = 0; k < kThumbnailStampCount; ++k)
    if (!NamedIn(image + 235316 + k * 260, 260)) return Refuse(why, "overlay label");
  if (Load32(image + 235292) > 64) return Refuse(why, "map item count");
  for (int k = 0; k < 5; ++k)
    if (Load32(image + 230856 + 4 * k) > 15) return Refuse(why, "time slot count");
  for (int s = 0; s < kStandSlots; ++s) {
    const uint8_t* slot = image + 226216 + s * kStandSlotWords * 4;
    if (!(Load32(slot + 27 * 4) & 0x80000000u)) continue;
    if (Load32(slot) >= static_cast<uint32_t>(kStandTargets)) return Refuse(why, "stand target");
    for (int k = 1; k <= 8; ++k) {
      const int32_t step = static_cast<int32_t>(Load32(slot + 4 * k));
      if (step < 0) break;
      if (step >= kStandSteps) return Refuse(why, "stand step");
    }
  }
  // Every module the restore loads, and every saved code position in it.
  ModuleMemo memo;
  for (int place = 0; place < kSaveObjectListSize; ++place) {
    const uint8_t* o = image + kImageObjects + place * kImageSavedObjectBytes;
    const uint32_t code = Load32(o + 48 * 4);
    if (Load32(o + 12) == 0xFFFFFFFFu && Load32(o + 25 * 4) != 1) continue;
    if (!NamedIn(o + 39 * 4, 32)) return Refuse(why, "object script name");
    if (code == 0xFFFFFFFFu) continue;
    const int32_t module = ModuleOfName(o + 39 * 4, memo);
    if (module == 0) return Refuse(why, "object script missing");
    if (!CodeCellAt(module, CodePositionFromOffset(code))) return Refuse(why, "object code position");
  }
  const uint8_t* top = image + 159260 + (kMainThreadCallStack * kCallStackDepthMax + main_depth - 1) * 36;
  const int32_t main_module = ModuleOfName(top, memo);
  if (main_module == 0) return Refuse(why, "page script missing");
  const uint32_t page_id = Load32(image + kImageCurrentPageId);
  if (page_id != kNoPage) {
    uint32_t page = page_id & kPageNumberMask;
    if (page >= static_cast<uint32_t>(kPageCount)) return Refuse(why, "page number");
    while (page > 0 && (PageFlagsOf(page) & kPageContinuation)) --page;
    if (!CodeCellAt(main_module, PageCodePosition(page, nullptr))) return Refuse(why, "page position");
  }
  if (LoadCallLabel[0]) {
    char file[sizeof LoadCallFile + 4];
    std::snprintf(file, sizeof file, "%s", LoadCallFile);
    NormalizePathSeparators(file);
    if (!*FileExtA(file)) std::strncat(file, ".gks", sizeof file - std::strlen(file) - 1);
    int32_t module = 0;
    if (FindExtLabel(&module, -1, file, LoadCallLabel, 0) == 0) return Refuse(why, "load-call label missing");
  }
  return true;
}

namespace {

// Whether entries [at, at + 8) of a table of pointers are all empty: the
// tables are long and mostly empty, and eight are tested as one.
template <class T>
bool EightEmpty(T* const* table, int at) {
  uintptr_t any = 0;
  for (int k = 0; k < 8; ++k) any |= reinterpret_cast<uintptr_t>(table[at + k]);
  return any == 0;
}

bool InList(const uint32_t* list, int size, int32_t number) {
  for (int i = 0; i < size; ++i)
    if (list[i] != 0 && list[i] == static_cast<uint32_t>(number) + 1) return true;
  return false;
}

void SetSubName(int32_t surface, int k, const char* name) {
  if (surface < 0 || surface >= kScriptSurfaceCount || k < 0 || k >= 8) return;
  char* sub = SurfaceNameTable[surface] + 16 * k;
  CopyNameField(sub, 16, FileNamePartA(name));
}

// One recorded operation of surface s, as the loaders recorded it.
void ReplayOperation(int32_t s, uint32_t key, const uint32_t* v) {
  const int32_t w = static_cast<int32_t>(v[0] & 0xFFFF), h = static_cast<int32_t>(v[1] & 0xFFFF);
  const int32_t x = static_cast<int16_t>(v[0] & 0xFFFF), y = static_cast<int16_t>(v[1] & 0xFFFF);
  if (key == 0 || key == 0xFFFFFFFFu) {
    if (w != 0 && h != 0) {
      DXGLcreateSurf(s, w, h, v[2]);
    } else if (key == 0xFFFFFFFFu) {
      int32_t levels[12];
      for (int k = 0; k < 12; ++k) levels[k] = static_cast<int32_t>((v[3 + k / 4] >> (8 * (k % 4))) & 0xFF);
      ColorFilterSurface(s, s, static_cast<int32_t>(v[2] & 0xFF), static_cast<int32_t>((v[2] >> 8) & 0xFF), levels);
    }
    std::memset(SurfaceNameTable[s], 0, sizeof SurfaceNameTable[s]);
    return;
  }
  const char* name = FindFileRecord(key);
  if (!name) return;
  if ((v[0] >> 16) == 0 && (v[1] >> 16) == 0) {
    DXGLloadSurf(s, name, 0, 256);
    CopyNameField(SurfaceNameTable[s], sizeof SurfaceNameTable[s], FileNamePartA(name));
    return;
  }
  const int r = RecipeIndexOf(s);
  if (v[4] == 0) {
    DXGLloadSurfAdd(s, x, y, name, 0, v[3], 256);
    if (r >= 0) SetSubName(s, static_cast<int>(RecipeCounts[r]) - 1, name);
    return;
  }
  const uint32_t other_entry = SaveSurfaceList[v[4] & 127];
  const int32_t other = other_entry ? static_cast<int32_t>(other_entry) - 1 : -1;
  const char* name_b = FindFileRecord(v[5]);
  DXGLloadSurfAddA(s, other, x, y, name, name_b, 0, 256);
  if (r >= 0) SetSubName(s, static_cast<int>(RecipeCounts[r]) - 1, name);
  const int ro = RecipeIndexOf(other);
  if (ro >= 0 && name_b) SetSubName(other, static_cast<int>(RecipeCounts[ro]) - 1, name_b);
}

// The saved recipes are replayed from the image (the replay records its
// operations anew in the live tables, which start as the image's).
void ReplaySurfaces(const uint8_t* image) {
  ReadSnapshotBlockRange(image, 1, 4);
  for (int pass = 0; pass < 2; ++pass) {
    for (int p = 0; p < kSaveSurfaceListSize; ++p) {
      const uint32_t entry = SaveSurfaceList[p];
      if (entry == 0 || entry - 1 >= static_cast<uint32_t>(kScriptSurfaceCount)) continue;
      const int32_t s = static_cast<int32_t>(entry) - 1;
      const uint32_t count = Load32(image + kImageRecipeCounts + 4 * p);
      const uint32_t last = count < kRecipeOpsPerSurface ? count : kRecipeOpsPerSurface;
      for (uint32_t op = pass == 0 ? 0 : 1; pass == 0 ? op < 1 : op < last; ++op) {
        const int k = p * kRecipeOpsPerSurface + static_cast<int>(op);
        uint32_t values[6];
        for (int j = 0; j < 6; ++j) values[j] = Load32(image + kImageRecipeValues + k * 24 + 4 * j);
        ReplayOperation(s, Load32(image + kImageRecipeKeys + 4 * k), values);
      }
    }
  }
}

bool RestoreObjects(const uint8_t* image) {
  ModuleMemo memo;
  for (int place = 0; place < kSaveObjectListSize; ++place) {
    const uint32_t entry = SaveObjectList[place];
    if (entry == 0 || entry - 1 >= static_cast<uint32_t>(kDisplayObjectCount)) continue;
    const int32_t id = static_cast<int32_t>(entry) - 1;
    const uint8_t* saved = image + kImageObjects + place * kImageSavedObjectBytes;
    if (Load32(saved + 12) == 0xFFFFFFFFu && Load32(saved + 25 * 4) != 1) continue;
    // A kept object there is freed, and its scripts stopped, by the alloc.
    ObjectRecord* r = AllocObject(id);
    if (!r) continue;
    uint8_t* words = reinterpret_cast<uint8_t*>(r);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(words, saved, sizeof *r);  // the saved words as they lie
    } else {
      for (size_t i = 0; i < sizeof *r; i += 4) {
        const uint32_t w = Load32(saved + i);
        std::memcpy(words + i, &w, 4);
      }
    }
    const uint32_t code = r->CodePosition;
    r->CodePosition = 0;
    r->Module = 0;
    r->PendingTextRun = 0;  // a text run of another run
    r->ScriptName[sizeof r->ScriptName - 1] = '\0';
    if (code != 0xFFFFFFFFu) {
      const int32_t module = memo.Of(r->ScriptName);
      if (module == 0) return false;
      char name[32];
      std::memcpy(name, r->ScriptName, sizeof name);
      const int32_t previous = CurrentModule;
      CurrentModule = module;
      AttachObjectScript(id, name, CodePositionFromOffset(code));
      CurrentModule = previous;
    } else {
      std::memset(r->ScriptName, 0, sizeof r->ScriptName);
    }
    if (r->ParamSlot != 0) {
      r->ParamSlot = AcquireEffectParamSlot(id);
      if (r->ParamSlot != 0) {
        EffectParamSlot* slot = EffectParamSlotAt(r->ParamSlot);
        for (int k = 0; k < kEffectParamCount; ++k) slot->p[k] = static_cast<int32_t>(Load32(saved + 248 + 4 + 4 * k));
      }
    }
    if (r->ObjectKind == 3) {
      r->Shown = 0;
      r->Dirty = 0;
    } else {
      r->Dirty = 1;
    }
  }
  return true;
}

}  // namespace

int RestoreSaveImage(const uint8_t* image) {
  // The object table (12 KB) is scanned whole from its end once the
  // surfaces are freed: its lines are fetched ahead, in that order.
  for (int32_t id = kDisplayObjectCount; (id -= 8) >= 0;) __builtin_prefetch(&ObjectTable[id]);
  StopBgm(1);
  // The replay makes most of the surfaces freed here again at their sizes:
  // their blocks are held for it.
  HoldFreedSurfaceBlocks();
  for (int32_t s = 0; s < kScriptSurfaceCount; ++s) {
    if (s % 8 == 0 && s + 8 <= kScriptSurfaceCount && EightEmpty(SurfaceTable, s)) {
      s += 7;
      continue;
    }
    if (SurfaceTable[s] && !InList(KeepSurfaceList, kKeepSurfaceListSize, s)) DXGLfreeSurf(s);
  }
  // Every call stack is read back whole below: the stacks the objects'
  // scripts leave and take are cleared only if the restore stops first.
  DeferCallStackClears();
  HoldFreedObjectRecords();
  // Highest ids first: the threads of objects made in id order then leave
  // from the end of the thread list, which moves nothing.
  for (int32_t id = kDisplayObjectCount; id-- > 0;) {
    if (id % 8 == 7 && EightEmpty(ObjectTable, id - 7)) {
      id -= 7;
      continue;
    }
    if (!ObjectTable[id] || InList(KeepObjectList, kKeepObjectListSize, id)) continue;
    FreeObject(id);  // its scripts stop with it
  }
  DeleteChips(0);
  ReadSnapshotBlockRange(image, 0, 1);  // the music link
  ReplaySurfaces(image);
  ReleaseHeldSurfaceBlocks();
  const bool objects_made = RestoreObjects(image);
  ReleaseHeldObjectRecords();
  if (!objects_made) {
    EndCallStackClearDeferral(false);
    return 0;
  }
  const uint8_t* chip = image + kImageChipEmitter;
  // A saved emitter's group word is its id, 1 or more; a save made without
  // one holds zeros there, and restoring those would start an emitter
  // (and reset the camera, clearing the page) that was never saved.
  if (static_cast<int32_t>(Load32(chip + 4)) > 0) {
    const int32_t id = CreateChip(0);
    if (id > 0 && id < kChipRecords) {
      for (int k = 0; k < kChipWords; ++k) ChipEmitter[id][k] = static_cast<int32_t>(Load32(chip + 4 * k));
      ChipEmitter[id][0] = ChipEmitter[id][1] = id;
      RescanChips();
      ResetChipCamera();
      // The warm-up count comes from the file: a damaged one must not
      // hold the engine in the restore, so it is held to a bound well
      // above the presets' 100-400 frames.
      constexpr int32_t kWarmUpLimit = 1000;
      for (int32_t n = std::min(ChipEmitter[id][6], kWarmUpLimit); n > 0; --n) UpdateChips();
    }
  }
  ReadSnapshotBlockRange(image, 6, 12);  // the page log and the page words
  // The page start that runs again logs the page anew.
  if (CurrentPageId != kNoPage && !(PageFlagsOf(CurrentPageId & kPageNumberMask) & kPageNotLogged) &&
      PageLog.count > 0 && PageLog.ids[PageLog.count - 1] == CurrentPageId)
    --PageLog.count;
  ReadSnapshotBlockRange(image, 12, kSnapshotBlockCount);  // with every call stack and depth
  EndCallStackClearDeferral(true);
  const int32_t music = TestGlobalFlag(71) ? 100 : 0;
  if (const char* name = FindFileRecord(static_cast<uint32_t>(BgmFileLink.key)))
    PlayBgmFileScaled(name, BgmFileLink.channel, BgmFileLink.loop_start, BgmFileLink.loop_end, BgmFileLink.left,
                      BgmFileLink.right, music, music);
  char loop_se[64] = {};
  RegGetString(40, loop_se, sizeof loop_se);
  if (loop_se[0]) {
    const int32_t se = TestGlobalFlag(72) ? 100 : 0;
    const int32_t settings[5] = {RegGetInt(45), RegGetInt(46), RegGetInt(47), RegGetInt(48), RegGetInt(49)};
    PlayPcmFileScaled(loop_se, settings[0], settings[1], settings[2], settings[3], settings[4], se, se);
  }
  // The main thread restarts at the saved page's start.
  ObjectRecord* main = ObjectTable[kMainThreadId] ? ObjectTable[kMainThreadId] : AllocObject(kMainThreadId);
  int32_t& depth = CallStackDepth[kMainThreadCallStack];
  if (!main || depth < 1) return 0;
  CallStackEntry top = CallStacks[kMainThreadCallStack][--depth];
  top.ScriptName[sizeof top.ScriptName - 1] = '\0';
  const int32_t module = LoadScriptModule(-1, top.ScriptName);
  if (module == 0) return 0;
  const ScriptModule* m = GetScriptModule(module);
  CopyNameField(main->ScriptName, sizeof main->ScriptName, m ? m->base_name : nullptr);
  main->Module = module;
  main->PendingTextRun = 0;
  main->WaitCounter = 0;  // a wait the thread was in belongs to the old state
  ClearRerunOperands(kMainThreadId);
  if (CurrentPageId != kNoPage) {
    uint32_t page = CurrentPageId & kPageNumberMask;
    while (page > 0 && (PageFlagsOf(page) & kPageContinuation)) --page;
    CurrentPageId = (CurrentPageId & ~kPageNumberMask) | page;
    main->CodePosition = PageCodePosition(page, nullptr);
  }
  if (LoadCallLabel[0]) {
    // The call returns to the page start.
    CallStackEntry& e = CallStacks[kMainThreadCallStack][depth];
    CopyNameField(e.ScriptName, sizeof e.ScriptName, m ? m->name_as_passed : nullptr);
    e.CodeOffset = CodeOffsetFromPosition(main->CodePosition);
    ++depth;
    char file[sizeof LoadCallFile + 4];
    std::snprintf(file, sizeof file, "%s", LoadCallFile);
    NormalizePathSeparators(file);
    if (!*FileExtA(file)) std::strncat(file, ".gks", sizeof file - std::strlen(file) - 1);
    int32_t call_module = 0;
    const uint32_t position = FindExtLabel(&call_module, -1, file, LoadCallLabel, 1);
    if (position != 0) {
      const ScriptModule* cm = GetScriptModule(call_module);
      CopyNameField(main->ScriptName, sizeof main->ScriptName, cm ? cm->base_name : nullptr);
      main->Module = call_module;
      main->CodePosition = position;
    }
  }
  if (CurrentThread == main) {
    CopyNameField(CurrentScriptName, sizeof CurrentScriptName, main->ScriptName);
    CurrentModule = main->Module;
    JumpTarget = main->CodePosition;
  }
  LoadCallFile[0] = LoadCallLabel[0] = '\0';
  EngineStateWord &= 0xF3FFF3FFu;
  for (int32_t id = 0; id < kDisplayObjectCount; ++id) {
    if (id % 8 == 0 && id + 8 <= kDisplayObjectCount && EightEmpty(ObjectTable, id)) {
      id += 7;
      continue;
    }
    if (ObjectTable[id]) ObjectTable[id]->Dirty = 1;
  }
  LoadCursorFile(CursorState.file_name);
  RefreshCursor(1);
  for (auto& slot : StandSlot) {
    if (!(static_cast<uint32_t>(slot[27]) & 0x80000000u)) continue;
    for (int k = 1; k <= 8; ++k) {
      if (slot[k] < 0 || slot[k] >= kStandSteps) break;
      if (StandStep[slot[k]][1] & 1) {
        slot[27] = static_cast<int32_t>(static_cast<uint32_t>(slot[27]) | 0x20000000u);
        break;
      }
    }
  }
  RunStandSequencer(1, -1);
  return 1;
}

int LoadPendingSlot() {
  const uint32_t word = PendingRequestWord;
  PendingRequestWord &= ~kLoadRequest;
  const int32_t slot = static_cast<int32_t>(word & 0xFFFFFFu);
  if (slot & kSlotWithoutFile) return 0;
  if (!CheckAndReport(slot, g_file)) {
    TimeOf(slot).month = 0;
    return 0;
  }
  const char* why = nullptr;
  if (!ValidateSaveImage(g_file + kImageAt, &why)) {
    char path[kSavePathBytes] = "?";
    BuildSaveFilePath(path, nullptr, slot, 0);
    std::fprintf(stderr, "save: %s refused: %s\n", path, why ? why : "damaged image");
    TimeOf(slot).month = 0;
    return 0;
  }
  TakeFileDate(slot, g_file);
  return RestoreSaveImage(g_file + kImageAt);
}

namespace {

void ISaveHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t slot = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  SaveSlot(slot);
}

void IFileChkHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t slot = r.Int(0);
  const int32_t reg = r.Int(-1);
  if (IsRedisplayThreadRunning() || (slot & kSlotWithoutFile)) return;
  if (!CheckAndReport(slot, g_file)) {
    RegSetInt(IndexAt(reg, 1), 0);
    TimeOf(slot).month = 0;
    return;
  }
  TakeFileDate(slot, g_file);
  const SlotTime& t = TimeOf(slot);
  const uint16_t fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  for (int k = 0; k < 6; ++k) RegSetInt(IndexAt(reg, k), fields[k]);
}

void IChgSaveRegHandler(OperandCursor c) {
  OperandReader r{c};
  int32_t first = r.Int(0);
  const int32_t count = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  int32_t live = first;
  const int32_t n = ClipCopy(&first, &live, count);
  for (int32_t i = 0; i < n; ++i)
    Store32(SaveStateImage + kImageRegisters + 4 * (first + i), static_cast<uint32_t>(RegGetInt(live + i)));
}

void ISaveChgRegHandler(OperandCursor c) {
  OperandReader r{c};
  int32_t slot = r.Int(0);
  int32_t n = r.Int(0);
  if (n > 32) n = 32;
  struct Group {
    int32_t dst, src, count;
  } groups[32];
  int32_t used = 0;
  for (int32_t i = 0; i < n; ++i) {
    Group g;
    g.dst = r.Int(-1);
    g.src = r.Int(-1);
    g.count = r.Int(-1);
    g.count = ClipCopy(&g.dst, &g.src, g.count);
    groups[used++] = g;
  }
  if (IsRedisplayThreadRunning() || slot < 0) return;
  slot &= 0xFFFFFF;
  if (slot & kSlotWithoutFile) return;
  if (!CheckAndReport(slot, g_file)) return;
  for (int32_t i = 0; i < used; ++i)
    for (int32_t k = 0; k < groups[i].count; ++k)
      Store32(g_file + kImageAt + kImageRegisters + 4 * (groups[i].dst + k),
              static_cast<uint32_t>(RegGetInt(groups[i].src + k)));
  // The date stays as the file had it.
  WriteSlotFile(slot, g_file, g_file + kImageAt);
}

// Replaces the whole word: a forced-jump trigger set before in the frame goes.
void PostLoad(int32_t slot) {
  PendingRequestWord = slot >= 0 ? (static_cast<uint32_t>(slot) & 0xFFFFFFu) | kLoadRequest : kLoadScreenTrigger;
}

void ILoadHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t slot = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  LoadCallFile[0] = LoadCallLabel[0] = '\0';
  PostLoad(slot);
}

void ILoadCallHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t slot = r.Int(0);
  char file[sizeof LoadCallFile];
  char label[sizeof LoadCallLabel];
  r.Str(file);
  r.Str(label);
  if (IsRedisplayThreadRunning()) return;
  if (!file[0]) {
    // The current script, named without its extension.
    const ScriptModule* m = GetScriptModule(CurrentModule);
    std::snprintf(file, sizeof file, "%s", m ? m->base_name : CurrentScriptName);
    if (char* dot = std::strrchr(file, '.')) *dot = '\0';
  }
  std::memcpy(LoadCallFile, file, sizeof file);
  std::memcpy(LoadCallLabel, label, sizeof label);
  PostLoad(slot);
}

void ILoadRegHandler(OperandCursor c) {
  OperandReader r{c};
  int32_t dst = r.Int(0);
  int32_t slot = r.Int(0);
  int32_t src = r.Int(0);
  const int32_t count = r.Int(0);
  if (IsRedisplayThreadRunning() || slot < 0) return;
  slot &= 0xFFFFFF;
  if (slot & kSlotWithoutFile) return;
  if (!CheckAndReport(slot, g_file)) return;
  const int32_t n = ClipCopy(&src, &dst, count);
  for (int32_t i = 0; i < n; ++i)
    RegSetInt(dst + i, static_cast<int32_t>(Load32(g_file + kImageAt + kImageRegisters + 4 * (src + i))));
  std::memcpy(ThumbnailB, g_file + kImageAt + kImageThumbnail, kThumbnailBytes);
}

}  // namespace

void RegisterSlotHandlers() {
  SetKeywordHandlerByName("ISave", ISaveHandler);
  SetKeywordHandlerByName("IFileChk", IFileChkHandler);
  SetKeywordHandlerByName("IChgSaveReg", IChgSaveRegHandler);
  SetKeywordHandlerByName("ISaveChgReg", ISaveChgRegHandler);
  SetKeywordHandlerByName("ILoad", ILoadHandler);
  SetKeywordHandlerByName("ILoadCall", ILoadCallHandler);
  SetKeywordHandlerByName("ILoadReg", ILoadRegHandler);
}

void ResetSlotState() {
  std::memset(SlotTimeTable, 0, sizeof SlotTimeTable);
  LoadCallFile[0] = LoadCallLabel[0] = '\0';
}

}  // namespace kv
