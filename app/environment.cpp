#include "app/environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine_hooks.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace kv {

int32_t OsVersionCode = 0;
int32_t UseWideFileApi = 0;
FolderForms ModuleFolder = {};
FolderForms ModuleFolderCopy = {};
FolderForms ProgramFolder = {};
FolderForms NonCdProgramFolder = {};
FolderForms AlternateFolder = {};
int32_t DesktopWidth = 0;
int32_t DesktopHeight = 0;

namespace {

// This platform reports itself as the newest system family the code knows.
constexpr int32_t kOsVersionNewest = 0x30501;

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

}  // namespace

void SetFolderForms(FolderForms* out, const char* folder_cp932) {
  const char* src = folder_cp932 ? folder_cp932 : "";
  // ANSI: a lead byte advances by 2 only below 258, another byte by 1 only below 259.
  size_t pos = 0;
  while (src[pos] != '\0') {
    if (IsLeadByte(static_cast<unsigned char>(src[pos])) && src[pos + 1] != '\0') {
      if (pos >= 258) break;
      pos += 2;
    } else {
      if (pos >= 259) break;
      pos += 1;
    }
  }
  std::memcpy(out->ansi, src, pos);
  out->ansi[pos] = '\0';
  // Wide: the whole name converted, then ended after 259 units (258 when
  // that would split a surrogate pair).
  const std::u16string wide = platform::Cp932ToUtf16(src);
  size_t n = wide.size();
  if (n > 259) n = (wide[259] & 0xFC00) == 0xDC00 ? 258 : 259;
  std::memcpy(out->wide, wide.data(), n * sizeof(char16_t));
  out->wide[n] = 0;
}

int ClearAlternateFolders() {
  AlternateFolder.wide[0] = 0;
  AlternateFolder.ansi[0] = '\0';
  Hooks().SetAlternateFolderA("");
  return 1;
}

int DetectEnvironment() {
  OsVersionCode = kOsVersionNewest;
  // Names are handled in cp932 here; the UTF-8 form exists only at the OS boundary.
  UseWideFileApi = 0;
  Hooks().SetUseWideFileApi(0);
  Hooks().SetImeWideText(0);
  std::string folder = platform::ProgramFolderUtf8();
  SetFolderForms(&ModuleFolder, platform::Utf8ToCp932(folder).c_str());
  ModuleFolderCopy = ModuleFolder;
  ClearAlternateFolders();
  ProgramFolder = ModuleFolder;
  platform::ChangeDirectory(folder);
  DesktopWidth = platform::DesktopWidth();
  DesktopHeight = platform::DesktopHeight();
  // No drive on this platform is a CD-ROM drive.
  NonCdProgramFolder = ModuleFolder;
  return 1;
}

void* HeapResize(void* heap, uint32_t flags, void* block, size_t old_size, size_t new_size) {
  (void)heap;
  if (flags & kHeapReallocInPlaceOnly) {
    // A block can always stay where it is when it does not grow.
    return block && new_size <= old_size ? block : nullptr;
  }
  void* fresh = std::malloc(new_size ? new_size : 1);
  if (fresh) {
    if (flags & kHeapZeroMemory) std::memset(fresh, 0, new_size);
    if (block) std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
  }
  if (block) std::free(block);
  return fresh;
}

}  // namespace kv
