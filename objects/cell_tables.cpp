// Cell tables: sprite-sheet rectangles with hot spots kept by a surface,
// defined by a subroutine of CellI lines and selected by cell number.
#include <cstdlib>
#include <cstring>

#include "objects/object_commands.h"
#include "objects/objects.h"
#include "script/keyword_table.h"
#include "script/script.h"

namespace kv {

namespace {

// Top bit of CellCount, set when Cells came from malloc in DXGLsetCells; the low 31 bits are the
// count. Three cells are stored as 0x80000003, and masking the bit off gives 3 again.
constexpr uint32_t kCellsOwned = 0x80000000u;

// The open definition: records collected since the last CellTSet.
CellRecord* g_buffer = nullptr;
int32_t g_buffer_count = 0;
// Set by CellTSet and read by the closing CellI; ResetCellBuffer leaves it alone.
int32_t g_buffer_surface = -1;

// Aliases are resolved before the range check. Null means out of range or an empty slot, so
// callers must test for it.
SurfaceRecord* SurfaceOf(int32_t number) {
  const int32_t n = ResolveSurfaceAlias(number);
  if (n < 0 || n >= kSurfaceCount) return nullptr;
  return SurfaceTable[n];
}

// A table without the owned bit is only detached, not freed. Clearing both fields makes a second
// call harmless.
void FreeCellsOf(SurfaceRecord* s) {
  if (s->CellCount & kCellsOwned) std::free(s->Cells);
  s->Cells = nullptr;
  s->CellCount = 0;
}

bool AppendToBuffer(const CellRecord& rec) {
  // If realloc fails, the old block and count stay valid and only the new record is lost.
  auto* grown = static_cast<CellRecord*>(std::realloc(g_buffer, sizeof(CellRecord) * (g_buffer_count + 1)));
  if (!grown) return false;
  g_buffer = grown;
  g_buffer[g_buffer_count++] = rec;
  return true;
}

using Reader = OperandReader;

// Call and Return are the flow commands' own; the cell definition runs
// through them so call-stack errors behave the same.
void RunFlowKeyword(const char* name, OperandCursor c) {
  const int index = FindKeyword(name);
  if (index < 0) return;
  KeywordHandler h = KeywordTable[index].exec;
  if (h) h(c);
}

void CellTSetHandler(OperandCursor c) {
  Reader r{c};
  int32_t surface = r.Int(-1);
  ResetCellBuffer();
  g_buffer_surface = surface;
  // The cursor already stands past the surface number, so Call finds the label next.
  RunFlowKeyword("Call", r.c);  // reads the label operand
}

// Collects one cell per line. A zero width or height closes the definition: the table is
// installed, the buffer dropped and the subroutine left through Return.
void CellIHandler(OperandCursor c) {
  Reader r{c};
  CellRecord rec{};
  rec.x = r.Int(0);
  rec.y = r.Int(0);
  rec.width = r.Int(0);
  rec.height = r.Int(0);
  rec.origin_x = r.Int(0);
  rec.origin_y = r.Int(0);
  if (rec.width != 0 && rec.height != 0) {
    AppendToBuffer(rec);
    return;
  }
  rec.width = rec.height = 0;
  AppendToBuffer(rec);
  if (g_buffer) DXGLsetCells(g_buffer_surface, g_buffer, g_buffer_count);
  ResetCellBuffer();
  OperandCursor none{};
  RunFlowKeyword("Return", none);
}

void CellTResetHandler(OperandCursor c) {
  Reader r{c};
  int32_t surface = r.Int(-1);
  if (RedisplayGuard()) return;
  DXGLfreeCells(surface);
}

void CCellHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), cell = r.Int(0), surface = r.Int(-1);
  if (RedisplayGuard()) return;
  DXGLselectCell(id, cell, surface);
}

// The cell is selected once, when no wait is pending; later runs only count the wait down. With a
// wait of 40 and a FramePeriod of 16 the counter goes 40, 24, 8, -8, and the last run no longer
// asks for another.
void TimedCell(int32_t id, int32_t cell, int32_t frames, bool sync) {
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  if (sync) SyncWithMaster(id);
  if (o->WaitCounter <= 0) {
    o->WaitCounter = FramesToWaitMs(frames);
    DXGLselectCell(id, cell, -1);
    if (o->WaitCounter > 0) HandlerStatus |= kStatusRunAgainNextFrame;
    return;
  }
  o->WaitCounter -= FramePeriod;
  if (o->WaitCounter > 0) HandlerStatus |= kStatusRunAgainNextFrame;
}

void CCellAHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), cell = r.Int(0), frames = r.Int(0);
  if (RedisplayGuard()) return;
  TimedCell(id, cell, frames, false);
}

void CCellABHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), cell = r.Int(0), frames = r.Int(0);
  if (RedisplayGuard()) return;
  TimedCell(id, cell, frames, true);
}

}  // namespace

void ResetCellBuffer() {
  std::free(g_buffer);
  g_buffer = nullptr;
  g_buffer_count = 0;
}

// Copies the records up to the first one with a zero width or height, so sizes 32x32, 32x32, 0x0
// install two cells. An empty list returns 0 and keeps the present table.
int32_t DXGLsetCells(int32_t surface, const CellRecord* records, int32_t count) {
  SurfaceRecord* s = SurfaceOf(surface);
  if (!s || !records) return 0;
  int32_t n = 0;
  while (n < count && records[n].width != 0 && records[n].height != 0) ++n;
  if (n == 0) return 0;
  auto* table = static_cast<CellRecord*>(std::malloc(sizeof(CellRecord) * n));
  if (!table) return 0;
  std::memcpy(table, records, sizeof(CellRecord) * n);
  // The old table goes only after the copy is complete, so a failed malloc leaves the surface
  // unchanged.
  FreeCellsOf(s);
  s->Cells = table;
  s->CellCount = kCellsOwned | static_cast<uint32_t>(n);
  return 1;
}

int32_t DXGLfreeCells(int32_t surface) {
  SurfaceRecord* s = SurfaceOf(surface);
  if (!s) return 0;
  FreeCellsOf(s);
  return 1;
}

// A negative surface means the object's own SourceSurface. Naming another surface borrows its
// rectangle without changing SourceSurface.
int32_t DXGLselectCell(int32_t id, int32_t cell, int32_t surface) {
  ObjectRecord* o = DisplayObject(id);
  if (!o) return 0;
  const SurfaceRecord* s = SurfaceOf(surface < 0 ? o->SourceSurface : surface);
  if (!s || !s->Cells) return 0;
  const int32_t count = static_cast<int32_t>(s->CellCount & ~kCellsOwned);
  if (cell < 0 || cell >= count) return 0;
  const CellRecord& c = s->Cells[cell];
  // Reselecting the current cell succeeds without setting Dirty.
  if (o->SourceX == c.x && o->SourceY == c.y && o->SourceWidth == c.width && o->SourceHeight == c.height &&
      o->OriginX == c.origin_x && o->OriginY == c.origin_y)
    return 1;
  o->SourceX = c.x;
  o->SourceY = c.y;
  o->SourceWidth = c.width;
  o->SourceHeight = c.height;
  o->OriginX = c.origin_x;
  o->OriginY = c.origin_y;
  if (o->Shown) o->Dirty = 1;
  return 1;
}

void RegisterCellHandlers() {
  SetKeywordHandlerByName("CellTSet", CellTSetHandler);
  SetKeywordHandlerByName("CellI", CellIHandler);
  SetKeywordHandlerByName("CellTReset", CellTResetHandler);
  SetKeywordHandlerByName("CCell", CCellHandler);
  SetKeywordHandlerByName("CCellA", CCellAHandler);
  SetKeywordHandlerByName("CCellAB", CCellABHandler);
}

}  // namespace kv
