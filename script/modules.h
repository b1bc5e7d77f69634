// Script modules: loaded compiled images with their sections located and
// their labels hashed, kept in a cache of 63 slots. A module is named by
// the negative of its slot number (-1 to -63); 0 means none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "script/image_format.h"
#include "script/script.h"

namespace kv {

constexpr int kModuleSlotCount = 63;
constexpr int kLabelBucketCount = 4096;
constexpr size_t kModuleNameSize = 260;

struct LabelHashEntry {
  int32_t next;          // index of the next entry in the bucket, -1 = end
  const char* name;      // into the module's string pool
  int32_t length;        // IdentifierLength of the name
  uint32_t position;     // code position handle
};

struct LabelHash {
  std::unique_ptr<LabelHashEntry[]> entries;
  int32_t capacity = 0;
  int32_t count = 0;
  std::unique_ptr<int32_t[]> buckets;  // entry index, -1 = empty
  int32_t bucket_count = 0;
};

struct ScriptModule {
  char base_name[kModuleNameSize];      // empty = free slot
  char name_as_passed[kModuleNameSize];
  // Source text for the compile path; nothing in the engine attaches it.
  std::unique_ptr<char[]> source;
  size_t source_size = 0;
  std::unique_ptr<uint8_t[]> image;     // the module's own copy
  size_t image_size = 0;
  const char* pool = nullptr;
  uint32_t pool_size = 0;
  const LabelRecord* labels = nullptr;
  int32_t label_count = 0;
  const BlockEntry* blocks = nullptr;
  int32_t block_count = 0;
  const CodeCell* code = nullptr;
  int32_t cell_count = 0;
  LabelHash label_hash;
};

// The slot record of a module index, or null when it names no bound slot.
ScriptModule* GetScriptModule(int32_t module);

int32_t LoadScriptModule(int32_t slot_hint, const char* name);
int32_t FindScriptModule(int32_t slot_hint, const char* name);
int32_t BindScriptModule(int32_t module, const char* name);
int32_t PickModuleToEvict(int32_t slot_hint, const char* name);
int32_t FreeScriptModule(int32_t module);
void FreeAllScriptModules();

// The recent list: up to 63 slot numbers (1-63), most recently used
// first, 0 after the last.
const int32_t* ScriptModuleRecentList();

// Label index.
uint32_t NameHash(const char* name, int32_t length);  // 0-4013
int InitLabelHash(LabelHash* hash, int32_t capacity, int32_t bucket_count);
void FreeLabelHash(LabelHash* hash);
int AddLabel(LabelHash* hash, const char* name, uint32_t position);

// Code position of a label, or 0. A null label asks for the first label
// (the start of the code when the module has none). With `report` set a
// failure shows "Label label not found.\n" or "Label src_buf not found.\n".
uint32_t FindLabel(int32_t module, const char* label, int report);
// The same in another script file, loaded when needed; stores the module
// index through `module_out` when a position is found.
uint32_t FindExtLabel(int32_t* module_out, int32_t slot_hint, const char* file,
                      const char* label, int report);

// The NUL-terminated string at `offset` of a module's string pool (the
// value of a string-literal cell), or null when the module is not loaded
// or the offset lies outside its pool.
const char* ScriptPoolString(int32_t module, uint32_t offset);

// The part of a path after its last '\'.
const char* FileNameTail(const char* path);

// Installs a compiled image (already in memory) as the module of `name`,
// as LoadScriptModule would after reading the file; used by the compile
// path. 0 when the image is rejected.
int32_t InstallScriptImage(int32_t module, const uint8_t* data, size_t size);

// Shows a script-flow error box with the program title as caption.
void ShowScriptError(const char* text);

}  // namespace kv
