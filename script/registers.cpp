// The RegisterFile and the LocalCells. Register and cell numbers come from
// scripts, so every access is checked: outside the tables reads give 0 and
// writes do nothing.
#include <cstring>

#include "script/script.h"

namespace kv {

namespace {

int32_t RegisterFile[kRegisterCount];
int32_t LocalCells[kObjectCount][kLocalCellCount];

inline bool RegisterOk(int32_t index) { return index >= 0 && index < kRegisterCount; }
inline bool LocalOk(int32_t thread, int32_t cell) {
  return thread >= 0 && thread < kObjectCount && cell >= 0 && cell < kLocalCellCount;
}

}  // namespace

int32_t RegGetInt(int32_t index) { return RegisterOk(index) ? RegisterFile[index] : 0; }

void RegSetInt(int32_t index, int32_t value) {
  if (RegisterOk(index)) RegisterFile[index] = value;
}

float RegGetFloat(int32_t index) {
  float f = 0.0f;
  if (RegisterOk(index)) std::memcpy(&f, &RegisterFile[index], sizeof f);
  return f;
}

void RegSetFloat(int32_t index, float value) {
  if (RegisterOk(index)) std::memcpy(&RegisterFile[index], &value, sizeof value);
}

void RegGetString(int32_t index, char* dest, size_t size) {
  if (!dest || size == 0) return;
  if (!RegisterOk(index)) {
    dest[0] = '\0';
    return;
  }
  const char* src = reinterpret_cast<const char*>(&RegisterFile[index]);
  size_t avail = static_cast<size_t>(kRegisterCount - index) * 4;
  size_t n = 0;
  while (n + 1 < size && n < avail && src[n] != '\0') {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = '\0';
}

void RegSetString(int32_t index, const char* text) {
  if (!RegisterOk(index)) return;
  if (!text) text = "";
  char* dst = reinterpret_cast<char*>(&RegisterFile[index]);
  size_t avail = static_cast<size_t>(kRegisterCount - index) * 4;
  size_t len = std::strlen(text);
  // The terminator always fits: a text that would run past the last
  // register is cut one byte short of the end.
  if (len + 1 > avail) len = avail - 1;
  std::memcpy(dst, text, len);
  dst[len] = '\0';
}

int32_t* RegisterFileData() { return RegisterFile; }

int32_t LocalGetInt(int32_t thread, int32_t cell) {
  return LocalOk(thread, cell) ? LocalCells[thread][cell] : 0;
}

void LocalSetInt(int32_t thread, int32_t cell, int32_t value) {
  if (LocalOk(thread, cell)) LocalCells[thread][cell] = value;
}

int32_t* LocalCellsData() { return &LocalCells[0][0]; }

}  // namespace kv
