// The Windows-style cursor (a cursor file shown by the system) and the
// software pointer's frame tables.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cursor_file.h"
#include "app/input.h"
#include "files/files.h"
#include "platform/input.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "text/text.h"

namespace kv {

PointerFrameRecord PointerFrame[kPointerIds][kPointerFrames];
int32_t PointerIdTable[kPointerIds];
CursorStateRecord CursorState;

namespace {

platform::CursorHandle g_cursor;  // the loaded cursor; null for none

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

void SetFileName(const std::string& name) {
  size_t n = Cp932CutLength(name.c_str(), kCursorNameSize);
  std::memcpy(CursorState.file_name, name.data(), n);
  CursorState.file_name[n] = 0;
}

// `name` with its extension replaced by `ext` (or ".ext" appended).
std::string WithExtension(const std::string& name, const char* ext) {
  const char* start = name.c_str();
  size_t stem = size_t(FileExtA(start) - start);
  bool dot = stem > 0 && start[stem - 1] == '.';
  return (dot ? name.substr(0, stem) : name + ".") + ext;
}

platform::CursorHandle LoadCursorImage(const std::string& path) {
  uint32_t size = 0;
  void* block = ReadWholeFile(path.c_str(), 0, 0, 0, &size, 0, 0);
  if (!block) return nullptr;
  std::vector<DecodedCursorFrame> frames;
  bool ok = DecodeCursorFile(static_cast<const uint8_t*>(block), size, &frames);
  FreeFileBlock(block);
  if (!ok || frames.empty()) return nullptr;
  std::vector<platform::CursorFrameImage> images;
  for (const DecodedCursorFrame& f : frames)
    images.push_back({f.pixels.data(), f.width, f.height, f.hot_x, f.hot_y, f.jiffies});
  return platform::CreateColourCursor(images.data(), int(images.size()));
}

}  // namespace

void LoadCursorFile(const char* name) {
  if (!name || !*name) {
    g_cursor.reset();
    CursorState.loaded = false;
    CursorState.file_name[0] = 0;
    return;
  }
  // A name that cannot become a path of at most 259 bytes is refused.
  const std::string base(name);
  if (base.size() + 4 >= kCursorNameSize) return;
  const char* alternate_folder = AlternateFolderA();
  const std::string alternate = alternate_folder ? alternate_folder : "";

  const bool windows_cursor = TestGlobalFlag(11) != 0;
  const char* const extensions[3] = {"ANI", "CUR", "OVL"};
  int first = windows_cursor ? 0 : 2;
  std::string n;
  std::string path;
  bool found = false;
  for (int i = first; i < 3 && !found; ++i) {
    n = WithExtension(base, extensions[i]);
    std::string candidates[4] = {n, "Cursor\\" + n, alternate + "\\" + n,
                                 alternate + "\\Cursor\\" + n};
    int count = alternate.empty() ? 2 : 4;
    for (int c = 0; c < count; ++c) {
      if (candidates[c].size() >= kCursorNameSize) continue;  // too long to be a path
      path = candidates[c];
      if (FileExistsA(path.c_str(), 0, 0)) {
        found = true;
        break;
      }
    }
  }
  if (path.empty()) return;
  if (EqualNoCase(path.c_str(), CursorState.file_name)) return;

  g_cursor = LoadCursorImage(path);
  if (g_cursor) {
    SetFileName(path);
  } else if (EqualNoCase(name, "_arrow_")) {
    g_cursor = platform::SystemArrowCursor();
    SetFileName("_arrow_");
  } else {
    SetFileName(n);
  }
  CursorState.loaded = g_cursor != nullptr;
}

void RefreshCursor(int32_t force) {
  // The frame of our window belongs to the window manager, which draws
  // its own pointer there, so the pointer is never over our frame.
  const int32_t over_frame = 0;
  const bool have = CursorLoaded();
  int32_t shown;
  if (CursorState.forced_visible)
    shown = have;
  else
    shown = CursorState.visibility_mode != 0 && (CursorHideWord & 0xFF) == 0 &&
            MessageHideState.Hidden == 0 && have;
  if (!force && shown == CursorState.last_shown && over_frame == CursorState.last_over_frame)
    return;
  CursorState.last_shown = shown;
  CursorState.last_over_frame = over_frame;
  if (over_frame)
    platform::ApplyCursor(platform::SystemArrowCursor());
  else
    platform::ApplyCursor(shown ? g_cursor : nullptr);
}

int WarpPointer(int32_t x, int32_t y) {
  platform::WarpPointerTo(x, y);
  return 1;
}

// The shell may forget the cursor by clearing CursorState.loaded.
bool CursorLoaded() { return CursorState.loaded && g_cursor != nullptr; }

void ResetCursorState() {
  g_cursor.reset();
  CursorState = {};
  std::memset(PointerFrame, 0, sizeof PointerFrame);
  std::memset(PointerIdTable, 0, sizeof PointerIdTable);
}

}  // namespace kv
