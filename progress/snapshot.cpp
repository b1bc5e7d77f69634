// The engine snapshot (SaveStateImage): every block built field by field
// into the little-endian image at its fixed offset, and read back.
#include <bit>
#include <cstring>

#include "app/input.h"
#include "display/display.h"
#include "events/events.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "render/render.h"
#include "screens/screens.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

uint8_t SaveStateImage[kSaveStateImageSize];

namespace {

// One pass over a block: writes the live fields into the image, or reads
// them back, in the same order.
class ImageIo {
 public:
  ImageIo(uint8_t* image, uint32_t at, bool write) : image_(image), at_(at), write_(write) {}
  bool writing() const { return write_; }
  uint32_t at() const { return at_; }

  void Word(uint32_t& v) {
    uint8_t* p = image_ + at_;
    if (write_) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = static_cast<uint8_t>(v >> 24);
    } else {
      v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
          static_cast<uint32_t>(p[3]) << 24;
    }
    at_ += 4;
  }
  void Word(int32_t& v) {
    uint32_t u = static_cast<uint32_t>(v);
    Word(u);
    v = static_cast<int32_t>(u);
  }
  void Words(int32_t* v, int n) { Words(reinterpret_cast<uint32_t*>(v), n); }
  void Words(uint32_t* v, int n) {
    // On a little-endian machine a run of words lies in the image as in
    // memory; copied as a block, it is the same bytes as word by word.
    if constexpr (std::endian::native == std::endian::little) {
      Bytes(v, static_cast<uint32_t>(n) * 4);
    } else {
      for (int i = 0; i < n; ++i) Word(v[i]);
    }
  }
  void Bytes(void* v, uint32_t n) {
    if (write_) std::memcpy(image_ + at_, v, n);
    else std::memcpy(v, image_ + at_, n);
    at_ += n;
  }
  // A block the owner serialises itself: its byte image written, or
  // handed back to its loader (which refuses a wrong size).
  void OwnerImage(std::vector<uint8_t> (*make)(), bool (*load)(const uint8_t*, size_t), uint32_t n) {
    if (write_) {
      const std::vector<uint8_t> bytes = make();
      std::memset(image_ + at_, 0, n);
      std::memcpy(image_ + at_, bytes.data(), bytes.size() < n ? bytes.size() : n);
    } else {
      load(image_ + at_, n);
    }
    at_ += n;
  }
  // Written as zeros, skipped on reading.
  void Zeros(uint32_t n) {
    if (write_) std::memset(image_ + at_, 0, n);
    at_ += n;
  }
  // A word that is written but names no live field.
  void Constant(uint32_t v) {
    if (write_) Word(v);
    else at_ += 4;
  }

 private:
  uint8_t* image_;
  uint32_t at_;
  bool write_;
};

// ---- display blocks of the first step -------------------------------------------

void MusicBlock(ImageIo& io) {
  BgmFileLinkRecord& m = BgmFileLink;
  io.Word(m.key), io.Word(m.kind), io.Word(m.channel), io.Word(m.loop_start);
  io.Word(m.loop_end), io.Word(m.left), io.Word(m.right);
}
void RecipeCountsBlock(ImageIo& io) { io.Words(RecipeCounts, kSaveSurfaceListSize); }
void RecipeKeysBlock(ImageIo& io) { io.Words(RecipeKeys, kSaveSurfaceListSize * kRecipeOpsPerSurface); }
void RecipeValuesBlock(ImageIo& io) {
  for (RecipeEntry& e : RecipeEntries) io.Words(e.values, 6);
}

// The 62 words of a record as they lie (every field is 32 bits wide).
void ObjectWords(ImageIo& io, ObjectRecord& r) {
  static_assert(sizeof r == 62 * 4);
  uint32_t words[62];
  std::memcpy(words, &r, sizeof words);
  io.Words(words, 62);
  std::memcpy(&r, words, sizeof words);
}

// Saved objects in list order; code positions become offsets in their
// module (-1 when none is loaded). A restore re-creates the objects, so
// reading skips the block.
void ObjectsBlock(ImageIo& io) {
  if (!io.writing()) {
    io.Zeros(kSaveObjectListSize * kImageSavedObjectBytes);
    return;
  }
  for (uint32_t entry : SaveObjectList) {
    const int32_t id = static_cast<int32_t>(entry) - 1;
    ObjectRecord* live = entry != 0 && id < kDisplayObjectCount ? ObjectTable[id] : nullptr;
    ObjectRecord r{};
    EffectParamSlot params{};
    if (live) {
      r = *live;
      const int32_t module = r.ScriptName[0] ? FindScriptModule(-1, r.ScriptName) : 0;
      r.CodePosition = module != 0 && r.CodePosition != 0 ? CodeOffsetFromPosition(r.CodePosition) : 0xFFFFFFFFu;
      if (r.ParamSlot != 0) params = *EffectParamSlotAt(r.ParamSlot);
    } else {
      r.SourceSurface = -1;
    }
    ObjectWords(io, r);
    io.Word(params.owner);
    io.Words(params.p, kEffectParamCount);
  }
}

// The first emitter that leads its own group; read back into the record
// of its id.
void ChipEmitterBlock(ImageIo& io) {
  if (io.writing()) {
    int32_t none[kChipWords] = {};
    int32_t* source = none;
    for (int i = 1; i < kChipRecords; ++i) {
      if (ChipEmitter[i][1] == i) {
        source = ChipEmitter[i];
        break;
      }
    }
    io.Words(source, kChipWords);
    return;
  }
  int32_t record[kChipWords];
  io.Words(record, kChipWords);
  if (record[1] >= 1 && record[1] < kChipRecords) std::memcpy(ChipEmitter[record[1]], record, sizeof record);
}

// ---- log blocks ---------------------------------------------------------------

void LogIdsBlock(ImageIo& io) { io.Words(PageLog.ids, kPageLogSize); }
void LogMarkersBlock(ImageIo& io) { io.Bytes(PageLog.markers, kPageLogSize); }
void LogCountBlock(ImageIo& io) {
  io.Word(PageLog.count);
  if (!io.writing() && PageLog.count > static_cast<uint32_t>(kPageLogSize)) PageLog.count = kPageLogSize;
}

// ---- the remaining display blocks ---------------------------------------------------

void PageCodeOffsetBlock(ImageIo& io) { io.Word(PageCodeOffset); }
void PageKindBlock(ImageIo& io) { io.Word(PageKind); }
void CurrentPageIdBlock(ImageIo& io) { io.Word(CurrentPageId); }
// The message records through the message windows' own byte images.
void MessageWindowsBlock(ImageIo& io) {
  io.OwnerImage(MessageWindowsImage, LoadMessageWindowsImage, kMessageWindowsImageBytes);
}
void TiedObjectsBlock(ImageIo& io) { io.OwnerImage(TiedObjectsImage, LoadTiedObjectsImage, kTiedObjectsImageBytes); }
void HideWordsBlock(ImageIo& io) { io.OwnerImage(HideWordsImage, LoadHideWordsImage, kHideWordsImageBytes); }
void CaptionLayoutsBlock(ImageIo& io) {
  io.OwnerImage(NameCaptionLayoutsImage, LoadNameCaptionLayoutsImage, kNameCaptionLayoutsImageBytes);
}
void MenuIdsBlock(ImageIo& io) { io.Words(FirstScriptMenu.item_ids, 32); }
void MenuLiveBlock(ImageIo& io) { io.Words(FirstScriptMenu.item_live, 32); }
void MenuTiedBlock(ImageIo& io) { io.Words(FirstScriptMenu.tied_objects, 32); }
void MenuTiedCountBlock(ImageIo& io) { io.Word(FirstScriptMenu.tied_count); }
void MenuStatusBlock(ImageIo& io) { io.Words(FirstScriptMenu.item_status, 32); }
void MenuRectBlock(ImageIo& io) { io.Words(FirstScriptMenu.rect, 4); }
void CursorNameBlock(ImageIo& io) {
  char name[32] = {};
  if (io.writing()) CopyNameField(name, sizeof name, CursorState.file_name);
  io.Bytes(name, sizeof name);
  if (!io.writing()) {
    name[sizeof name - 1] = '\0';
    std::memset(CursorState.file_name, 0, sizeof CursorState.file_name);
    std::memcpy(CursorState.file_name, name, std::strlen(name));
  }
}
void CursorWordsBlock(ImageIo& io) { io.Word(CursorState.visibility_mode), io.Word(CursorState.forced_visible); }
void ReservedRectBlock(ImageIo& io) { io.Zeros(16); }
void OverlaysOffBlock(ImageIo& io) { io.Word(OverlayLayerOff); }
// The fast-text switch names no field of the message output here.
void FastTextBlock(ImageIo& io) { io.Constant(0); }
void CallStacksBlock(ImageIo& io) {
  // Each entry is its name bytes and one word, with no padding: on a
  // little-endian machine the whole table lies in the image as in memory.
  static_assert(sizeof CallStacks == 58752);
  if constexpr (std::endian::native == std::endian::little) {
    io.Bytes(CallStacks, sizeof CallStacks);
    return;
  }
  for (auto& stack : CallStacks) {
    for (CallStackEntry& e : stack) {
      io.Bytes(e.ScriptName, sizeof e.ScriptName);
      io.Word(e.CodeOffset);
    }
  }
}
void CallDepthsBlock(ImageIo& io) { io.Words(CallStackDepth, kCallStackCount); }
void RegistersBlock(ImageIo& io) { io.Words(RegisterFileData(), 2000); }
void StandSlotsBlock(ImageIo& io) {
  for (auto& s : StandSlot) io.Words(s, kStandSlotWords);
}
void StandTargetsBlock(ImageIo& io) {
  for (int i = 0; i < 20; ++i) io.Words(StandTarget[i], 2);
}
void StandStepsBlock(ImageIo& io) {
  for (int i = 0; i < 20; ++i) io.Words(StandStep[i], kStandStepWords);
}
void SchedulerIndicesBlock(ImageIo& io) {
  for (auto& s : TimeSlots.event_index) io.Words(s, 16);
}
void SchedulerCountsBlock(ImageIo& io) { io.Words(TimeSlots.count, kTimeSlotCount); }
void SchedulerPlacesBlock(ImageIo& io) {
  for (auto& s : TimeSlots.place_use) io.Words(s, 64);
}
void SchedulerTicksBlock(ImageIo& io) {
  for (auto& s : TimeSlots.remaining) io.Words(s, 16);
}
void MapItemsBlock(ImageIo& io) {
  for (auto& m : MapItems.items) io.Words(m, kMapItemWords);
}
void MapCountBlock(ImageIo& io) { io.Word(MapItems.count); }
void SnapSourceBlock(ImageIo& io) { io.Word(SnapshotSurface); }
void SnapOverlayNumbersBlock(ImageIo& io) {
  for (ThumbnailStamp& s : ThumbnailStamps) io.Word(s.mode);
}
void SnapOverlayLabelsBlock(ImageIo& io) {
  for (ThumbnailStamp& s : ThumbnailStamps) {
    io.Bytes(s.name, sizeof s.name);
    if (!io.writing()) s.name[sizeof s.name - 1] = '\0';
  }
}
void ThumbnailBlock(ImageIo& io) { io.Bytes(ThumbnailA, kThumbnailBytes); }
void SecondThumbnailBlock(ImageIo& io) {
  // Never refreshed by a page start (not in its range); a load brings it back.
  io.Bytes(ThumbnailB, kThumbnailBytes);
}

struct BlockIo {
  SnapshotBlock block;
  void (*fn)(ImageIo&);
};

const BlockIo kBlocks[kSnapshotBlockCount] = {
    {{0, 28, false}, MusicBlock},
    {{28, 512, false}, RecipeCountsBlock},
    {{540, 2048, false}, RecipeKeysBlock},
    {{2588, 12288, false}, RecipeValuesBlock},
    {{14876, 83968, false}, ObjectsBlock},
    {{98844, 408, false}, ChipEmitterBlock},
    {{99252, 32000, true}, LogIdsBlock},
    {{131252, 8000, true}, LogMarkersBlock},
    {{139252, 4, true}, LogCountBlock},
    {{139256, 4, false}, PageCodeOffsetBlock},
    {{139260, 4, false}, PageKindBlock},
    {{139264, 4, false}, CurrentPageIdBlock},
    {{139268, 19072, false}, MessageWindowsBlock},
    {{158340, 256, false}, TiedObjectsBlock},
    {{158596, 20, false}, HideWordsBlock},
    {{158616, 48, false}, CaptionLayoutsBlock},
    {{158664, 128, false}, MenuIdsBlock},
    {{158792, 128, false}, MenuLiveBlock},
    {{158920, 128, false}, MenuTiedBlock},
    {{159048, 4, false}, MenuTiedCountBlock},
    {{159052, 128, false}, MenuStatusBlock},
    {{159180, 16, false}, MenuRectBlock},
    {{159196, 32, false}, CursorNameBlock},
    {{159228, 8, false}, CursorWordsBlock},
    {{159236, 16, false}, ReservedRectBlock},
    {{159252, 4, false}, OverlaysOffBlock},
    {{159256, 4, false}, FastTextBlock},
    {{159260, 58752, false}, CallStacksBlock},
    {{218012, 204, false}, CallDepthsBlock},
    {{218216, 8000, false}, RegistersBlock},
    {{226216, 2800, false}, StandSlotsBlock},
    {{229016, 160, false}, StandTargetsBlock},
    {{229176, 1360, false}, StandStepsBlock},
    {{230536, 320, false}, SchedulerIndicesBlock},
    {{230856, 20, false}, SchedulerCountsBlock},
    {{230876, 1280, false}, SchedulerPlacesBlock},
    {{232156, 320, false}, SchedulerTicksBlock},
    {{232476, 2816, false}, MapItemsBlock},
    {{235292, 4, false}, MapCountBlock},
    {{235296, 4, false}, SnapSourceBlock},
    {{235300, 16, false}, SnapOverlayNumbersBlock},
    {{235316, 1040, false}, SnapOverlayLabelsBlock},
    {{236356, 32400, false}, ThumbnailBlock},
    {{268756, 32400, false}, SecondThumbnailBlock},
};

constexpr int kFirstLogBlock = 6;
constexpr int kFirstLateDisplayBlock = 9;
constexpr int kThumbnailBlock = 42;

void RunBlocks(int first, int last, uint8_t* image, bool write) {
  for (int b = first; b < last; ++b) {
    ImageIo io(image, kBlocks[b].block.offset, write);
    kBlocks[b].fn(io);
  }
}

}  // namespace

const SnapshotBlock* SnapshotBlocks() {
  static SnapshotBlock table[kSnapshotBlockCount];
  for (int b = 0; b < kSnapshotBlockCount; ++b) table[b] = kBlocks[b].block;
  return table;
}

// Recipe keys of loads made before their file was registered are looked up
// again by the surface's sub-name, as the loader matches images.
void FixUpRecipeKeys() {
  for (int r = 0; r < kSaveSurfaceListSize; ++r) {
    const uint32_t entry = SaveSurfaceList[r];
    if (entry == 0 || entry - 1 >= static_cast<uint32_t>(kScriptSurfaceCount)) continue;
    const uint32_t count = RecipeCounts[r] < kRecipeOpsPerSurface ? RecipeCounts[r] : kRecipeOpsPerSurface;
    for (uint32_t k = 0; k < count; ++k) {
      const int op = r * kRecipeOpsPerSurface + static_cast<int>(k);
      const RecipeEntry& e = RecipeEntries[op];
      if (RecipeKeys[op] != 0 && e.values[0] != 0 && e.values[1] != 0) continue;
      char sub[17] = {};
      std::memcpy(sub, SurfaceNameTable[entry - 1] + 16 * k, 16);
      if (!sub[0]) continue;
      for (const FileRecord& f : FileRecordTable) {
        if (f.key == 0 || !f.name[0]) continue;
        const char* ext = std::strrchr(f.name, '.');
        if (!ext || !(SameNameNoCase(ext, ".bmp", 5) || SameNameNoCase(ext, ".fbx", 5))) continue;
        if (!FileRecordNameMatches(f.name, sub)) continue;
        RecipeKeys[op] = f.key;
        break;
      }
    }
  }
}

void MakeSnapshotThumbnail(int32_t surface) {
  const char* names[kThumbnailStampCount];
  int32_t modes[kThumbnailStampCount];
  for (int k = 0; k < kThumbnailStampCount; ++k) {
    names[k] = ThumbnailStamps[k].name;
    modes[k] = ThumbnailStamps[k].mode;
  }
  MakeThumbnail(ThumbnailA, surface, kThumbnailWidth, kThumbnailHeight, 2, 2, modes, names);
}

void WriteSnapshotDisplayBlocks() {
  FixUpRecipeKeys();
  RunBlocks(0, kFirstLogBlock, SaveStateImage, true);
  // The main thread's stack shows the page start as its return point.
  const int main = kMainThreadCallStack;
  const int32_t depth = CallStackDepth[main];
  const bool pushed = depth >= 0 && depth < kCallStackDepthMax;
  if (pushed) {
    CallStackEntry& e = CallStacks[main][depth];
    // The page's own module, which a script that never left its first
    // file has not named in CurrentScriptName.
    const ScriptModule* m = GetScriptModule(CurrentModule);
    CopyNameField(e.ScriptName, sizeof e.ScriptName, m ? m->name_as_passed : CurrentScriptName);
    e.CodeOffset = PageCodeOffset;
    CallStackDepth[main] = depth + 1;
  }
  RunBlocks(kFirstLateDisplayBlock, kThumbnailBlock, SaveStateImage, true);
  if (pushed) CallStackDepth[main] = depth;
  // Without the source surface the buffer keeps its last picture.
  MakeSnapshotThumbnail(SnapshotSurface);
  RunBlocks(kThumbnailBlock, kThumbnailBlock + 1, SaveStateImage, true);
  SnapshotValid = 1;
}

void WriteSnapshotLogBlocks() { RunBlocks(kFirstLogBlock, kFirstLateDisplayBlock, SaveStateImage, true); }

void ReadSnapshotBlocks(const uint8_t* image) {
  RunBlocks(0, kSnapshotBlockCount, const_cast<uint8_t*>(image), false);
  RescanChips();  // the emitter block was written straight into the records
}

void ReadSnapshotBlockRange(const uint8_t* image, int first, int last) {
  RunBlocks(first, last, const_cast<uint8_t*>(image), false);
}

}  // namespace kv
