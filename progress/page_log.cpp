// The page map (where each story page lies) and the page log (the pages
// visited in this playthrough), with their script commands.
#include <cstring>

#include "files/files.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv {

uint32_t CurrentPageId = 0xFFFFFFFFu;
uint32_t PageCodeOffset = 0;
uint32_t PageMode = 0;
uint32_t PageMapFileKeys[kPageCount];
uint32_t PageMapCodeOffsets[kPageCount];
uint32_t PageMapFlags[kPageCount];
PageLogRecord PageLog;
int32_t PageLogCursor = 0;
int32_t RedisplayPageIndex = 0;
int32_t RedisplayHighlight = -1;

namespace {

constexpr uint32_t kPageNumberMask = 0x0FFFFFFFu;

void ClearPageMap() {
  std::memset(PageMapFileKeys, 0, sizeof PageMapFileKeys);
  std::memset(PageMapCodeOffsets, 0, sizeof PageMapCodeOffsets);
  std::memset(PageMapFlags, 0, sizeof PageMapFlags);
}

bool ReadPageInfo() {
  char path[kPathBytes] = {};
  uint32_t info = 0;
  if (!ResolveResourcePath(path, sizeof path, &info, "PageInfo", "ScrBin", kResolveArchives | kResolveTable))
    return false;
  uint32_t size = 0;
  uint8_t* data = static_cast<uint8_t*>(ReadWholeFile(path, 1, 0, 1, &size, 0, 0));
  if (!data) return false;
  const bool ok = size == kPageInfoSize;
  if (ok) {
    GetWords(data + 8, PageMapFileKeys, kPageCount);
    GetWords(data + 8 + 4 * kPageCount, PageMapCodeOffsets, kPageCount);
    GetWords(data + 8 + 8 * kPageCount, PageMapFlags, kPageCount);
  }
  FreeFileBlock(data);
  return ok;
}

// Enters every IPageStart statement of one module; a later page of the
// same number wins.
void ScanModule(const ScriptModule& m, uint32_t stored_key, int page_start_keyword) {
  for (int32_t i = 0; i < m.cell_count; ++i) {
    const CodeCell& cell = m.code[i];
    if (cell.kind != page_start_keyword) continue;
    int32_t start = -1;
    uint32_t page = 0, flags = 0;
    if (cell.count >= 2 && i >= 2) {
      start = i - 2;
      page = m.code[i - 2].value;
      flags = m.code[i - 1].value;
    } else if (cell.count == 1 && i >= 1) {
      start = i - 1;
      page = m.code[i - 1].value;
    }
    if (start < 0 || page >= static_cast<uint32_t>(kPageCount)) continue;
    PageMapFileKeys[page] = stored_key;
    PageMapCodeOffsets[page] = static_cast<uint32_t>(start) * sizeof(CodeCell);
    PageMapFlags[page] = flags;
  }
}

void ScanScripts() {
  ClearPageMap();
  const int keyword = FindKeyword("IPageStart");
  if (keyword < 0) return;
  for (const FileRecord& r : FileRecordTable) {
    if (r.key == 0 || !SameNameNoCase(FileExtA(r.name), "gks", 4)) continue;
    // Games ship the compiled form: a record counts when the loader can
    // find its compiled script.
    char path[kPathBytes] = {};
    uint32_t info = 0;
    if (!ResolveResourcePath(path, sizeof path, &info, r.name, "ScrBin", kResolveArchives | kResolveTable))
      continue;
    const bool was_loaded = FindScriptModule(-1, r.name) != 0;
    const int32_t module = LoadScriptModule(-1, r.name);
    const ScriptModule* m = GetScriptModule(module);
    if (!m) continue;
    ScanModule(*m, r.key, keyword);
    if (!was_loaded) FreeScriptModule(module);
  }
}

}  // namespace

int BuildPageMap() {
  if (!ReadPageInfo()) ScanScripts();
  return 1;
}

uint32_t PageFlagsOf(uint32_t page) { return page < static_cast<uint32_t>(kPageCount) ? PageMapFlags[page] : 0; }
uint32_t PageFileKeyOf(uint32_t page) {
  return page < static_cast<uint32_t>(kPageCount) ? PageMapFileKeys[page] : 0;
}

uint32_t PageCodePosition(uint32_t page, uint32_t* flags_out) {
  if (flags_out) *flags_out = PageFlagsOf(page);
  if (page >= static_cast<uint32_t>(kPageCount)) return 0;
  return CodePositionFromOffset(PageMapCodeOffsets[page]);
}

bool IsRedisplayAtPage() {
  return IsRedisplayThreadRunning() && RedisplayHighlight >= 0 && RedisplayHighlight == RedisplayPageIndex;
}

int FindScriptFileRecord(const char* module_name) {
  if (!module_name || !*module_name) return -1;
  const char* dot = std::strrchr(module_name, '.');
  const size_t n = dot ? static_cast<size_t>(dot - module_name) + 1 : std::strlen(module_name);
  for (int i = 0; i < kFileRecordCount; ++i) {
    const FileRecord& r = FileRecordTable[i];
    if (r.key != 0 && r.name[0] != '\0' && SameNameNoCase(r.name, module_name, n)) return i;
  }
  return -1;
}

void RemovePageLogEntries(uint32_t first, uint32_t last) {
  if (last > PageLog.count) last = PageLog.count;
  if (first >= last) return;
  const uint32_t tail = PageLog.count - last;
  std::memmove(PageLog.ids + first, PageLog.ids + last, tail * sizeof PageLog.ids[0]);
  std::memmove(PageLog.markers + first, PageLog.markers + last, tail);
  PageLog.count -= last - first;
}

namespace {

void IPageInitHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) return;
  BuildPageMap();
}

void IHistResetHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) return;
  PageLog.count = 0;
}

void IHistCntGetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  RegSetInt(reg, static_cast<int32_t>(PageLog.count));
}

void IHistGetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t index = r.Int(0);
  const int32_t page_reg = r.Int(-1);
  const int32_t info_reg = r.Int(-1);
  if (IsRedisplayThreadRunning()) return;
  PageLogCursor = index;
  RedisplayPageIndex = 0;
  // An index past the log reads as nothing.
  if (index < 0 || static_cast<uint32_t>(index) >= PageLog.count) {
    RegSetInt(page_reg, 0);
    RegSetInt(info_reg, 0);
    return;
  }
  const uint32_t id = PageLog.ids[index];
  const uint32_t page = id & kPageNumberMask;
  RegSetInt(page_reg, static_cast<int32_t>(page));
  RegSetInt(info_reg, static_cast<int32_t>(PageFlagsOf(page) | ((id >> 28) << 12)));
}

void IHistRewindHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t page = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  PageCodeOffset = CodeOffsetFromPosition(JumpTarget);
  CurrentPageId = static_cast<uint32_t>(page);
  const ScriptModule* m = GetScriptModule(CurrentModule);
  const int record = m ? FindScriptFileRecord(m->base_name) : -1;
  if (record < 0 || CurrentPageId == 0xFFFFFFFFu) return;
  const uint32_t key = FileRecordTable[record].key;
  const uint32_t number = CurrentPageId & kPageNumberMask;
  for (uint32_t i = PageLog.count; i-- > 0;) {
    const uint32_t logged = PageLog.ids[i] & kPageNumberMask;
    if (logged == number && PageFileKeyOf(logged) == key) {
      CurrentPageId = PageLog.ids[i];
      PageLog.count = i;
      return;
    }
  }
}

// Written in a re-display too: it is how a page's script tells.
void IHistChkHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1);
  RegSetInt(reg, IsRedisplayThreadRunning() ? 1 : 0);
}

}  // namespace

void RegisterPageLogHandlers() {
  SetKeywordHandlerByName("IPageInit", IPageInitHandler);
  SetKeywordHandlerByName("IHistReset", IHistResetHandler);
  SetKeywordHandlerByName("IHistCntGet", IHistCntGetHandler);
  SetKeywordHandlerByName("IHistGet", IHistGetHandler);
  SetKeywordHandlerByName("IHistRewind", IHistRewindHandler);
  SetKeywordHandlerByName("IHistChk", IHistChkHandler);
}

void ResetPageTables() {
  CurrentPageId = 0xFFFFFFFFu;
  PageCodeOffset = 0;
  PageMode = 0;
  ClearPageMap();
  std::memset(&PageLog, 0, sizeof PageLog);
  PageLogCursor = 0;
  RedisplayPageIndex = 0;
  RedisplayHighlight = -1;
}

}  // namespace kv
