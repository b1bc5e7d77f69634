// The environment probe: the system version code, the file-name mode,
// the program folder in its copies (made the current directory), the
// desktop size; and the heap reallocation helper.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int kFolderChars = 260;  // each form, terminator included

extern int32_t OsVersionCode;
extern int32_t UseWideFileApi;
inline int32_t& WideMode = UseWideFileApi;  // the name later callers use

struct FolderForms {
  char16_t wide[kFolderChars];
  char ansi[kFolderChars];  // cp932
};
extern FolderForms ModuleFolder;
extern FolderForms ModuleFolderCopy;
extern FolderForms ProgramFolder;
extern FolderForms NonCdProgramFolder;
extern FolderForms AlternateFolder;

extern int32_t DesktopWidth;
extern int32_t DesktopHeight;

// Returns 1 (it has no failing path).
int DetectEnvironment();
int ClearAlternateFolders();

// Fills both forms from a cp932 folder name: the ANSI form is cut at 259
// bytes without splitting a double-byte character, the wide form at 259
// units without splitting a surrogate pair.
void SetFolderForms(FolderForms* out, const char* folder_cp932);

// Reallocation of heap blocks (std::malloc/std::free blocks): flag 0x10
// resizes in place only; otherwise a new block (zero-filled with 0x08)
// receives min(old, new) bytes and the old block is freed, also when the
// allocation failed. Returns the new block or null.
constexpr uint32_t kHeapZeroMemory = 0x08;
constexpr uint32_t kHeapReallocInPlaceOnly = 0x10;
void* HeapResize(void* heap, uint32_t flags, void* block, size_t old_size, size_t new_size);

}  // namespace kv
