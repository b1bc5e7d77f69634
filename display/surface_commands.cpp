// Keyword handlers of the surface commands: create, load, compose, copy,
// fill, query and free surfaces, the loader and cache controls and the
// presentation switches.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "display/display.h"
#include "display/display_commands.h"
#include "display/display_internal.h"
#include "files/files.h"
#include "script/script.h"

namespace kv {

// One entry per script surface, divided into 16-byte name slots. DXGLfreeSurf does not touch it,
// so the handlers that free or remake surfaces clear the names themselves.
char SurfaceNameTable[kScriptSurfaceCount][kSurfaceNameEntrySize];
int32_t ScreenClipRect[4] = {0, 0, 800, 600};

namespace {

constexpr int kNameSize = 260;

using Reader = OperandReader;

// Script surfaces are those with an entry in SurfaceNameTable; AnySurface accepts the full range
// of SurfaceTable.
bool ScriptSurface(int32_t n) { return n >= 0 && n < kScriptSurfaceCount; }
bool AnySurface(int32_t n) { return n >= 0 && n < kSurfaceCount; }

void ClearNameEntry(int32_t n) {
  if (ScriptSurface(n)) std::memset(SurfaceNameTable[n], 0, kSurfaceNameEntrySize);
}

// Writes the file-name part of `file` into name slot `slot` (16-byte
// steps); the text may run on into the following slots.
void WriteNameSlot(int32_t n, int slot, const char* file) {
  if (!ScriptSurface(n) || slot < 0 || slot >= 8) return;
  const char* part = FileNamePartA(file);
  if (!part) part = file;
  char* at = SurfaceNameTable[n] + slot * 16;
  // Room is counted to the end of the whole entry, less the terminator. Slot 2 starts at byte 32,
  // so its room is the entry size less 33.
  size_t room = kSurfaceNameEntrySize - slot * 16 - 1;
  size_t len = std::min(std::strlen(part), room);
  std::memcpy(at, part, len);
  at[len] = 0;
}

// Name slot of the surface's last recipe entry (0 for an unlisted one).
int LastRecipeSlot(int32_t n) {
  int r = RecipeIndexOf(n);
  if (r < 0 || RecipeCounts[r] == 0) return 0;
  // The count is capped before 1 is taken off: three entries give slot 2, and a count beyond
  // kRecipeOpsPerSurface stays at the last slot.
  return static_cast<int>(std::min<uint32_t>(RecipeCounts[r], kRecipeOpsPerSurface) - 1);
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    // Only bytes below 0x80 are folded, so the bytes of non-ASCII characters from 0x80 up must
    // match exactly.
    if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return false;
    // Reached with x equal to y, so a zero here means both strings ended together.
    if (x == 0) return true;
  }
}

void HandleFileExist(OperandCursor cursor) {
  Reader r{cursor};
  int32_t reg = r.Int(0);
  int32_t mode = r.Int(0);
  char kind[kNameSize], name[kNameSize];
  r.Str(kind);
  r.Str(name);
  if (RedisplayGuard()) return;
  char path[kNameSize];
  uint32_t info = 0;
  // The script gives the kind before the name, while the resolver takes the name first.
  int found = ResolveResourcePath(path, kNameSize, &info, name, kind, 0x10100);
  // Mode 1 returns the info word of the file found; other modes return just 1 or 0.
  if (mode == 1)
    RegSetInt(reg, found ? static_cast<int32_t>(info) : 0);
  else
    RegSetInt(reg, found ? 1 : 0);
}

void HandleSInit(OperandCursor) {
  if (RedisplayGuard()) return;
  // Stops at the fixed number 993, so surfaces above it survive. The name table is wiped as a
  // whole.
  for (int32_t n = 0; n <= 993; ++n) DXGLfreeSurf(n);
  std::memset(SurfaceNameTable, 0, sizeof SurfaceNameTable);
}

void HandleSChk(OperandCursor cursor) {
  Reader r{cursor};
  int32_t reg = r.Int(-1);
  int32_t n = r.Int(-1);
  char name[kNameSize];
  r.Str(name);
  if (RedisplayGuard() || reg < 0) return;
  if (!AnySurface(n) || !SurfaceTable[n]) {
    RegSetInt(reg, 0);
    return;
  }
  uint32_t f = SurfaceTable[n]->Flags;
  // An asynchronous load counts as pending until it is marked loaded or failed. A failed one gets
  // past this test, so without a name the answer is 1.
  if ((f & kSurfAsyncRequest) && !(f & (kSurfLoaded | kSurfLoadFailed))) {
    RegSetInt(reg, 0);
    return;
  }
  if (name[0] == 0) {
    RegSetInt(reg, 1);
    return;
  }
  // With a name: 1 when the surface holds that picture (both names
  // resolve to the same file, from an archive or both from the disk),
  // else 0. One look-up each, so it always ends.
  char held[kNameSize], asked[kNameSize];
  uint32_t held_info = 0, asked_info = 0;
  char recorded[33];
  std::memcpy(recorded, SurfaceTable[n]->Name, 32);
  // The stored name is copied from a 32-byte field, and the extra byte guarantees an end even if
  // all 32 are in use.
  recorded[32] = 0;
  // The tests run left to right and stop at the first failure, so a surface without a recorded
  // name costs no look-up.
  bool same = recorded[0] != 0 &&
              ResolveResourcePath(held, kNameSize, &held_info, recorded, "Graph", 0x10100) &&
              ResolveResourcePath(asked, kNameSize, &asked_info, name, "Graph", 0x10100) &&
              (held_info & 0x300) == (asked_info & 0x300) && EqualNoCase(held, asked);
  RegSetInt(reg, same ? 1 : 0);
}

void HandleSMake(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1), w = r.Int(0), h = r.Int(0);
  uint32_t flags = static_cast<uint32_t>(r.Int(0));
  if (RedisplayGuard()) return;
  if (!AnySurface(n)) return;
  // The script values 1 and 2 both mean the system memory hint; other values are passed on as
  // surface flags.
  if (flags == 1 || flags == 2) flags = kSurfSystemMemHint;
  // The old surface is freed even if the new one cannot be made, so a width or height of 0 leaves
  // the number empty.
  DXGLcreateSurf(n, w, h, flags);
  ClearNameEntry(n);
}

void HandleLoadPic(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1);
  char file[kNameSize];
  r.Str(file);
  uint32_t flags = static_cast<uint32_t>(r.Int(0));
  int32_t priority = r.Int(256);
  if (RedisplayGuard()) return;
  if (!AnySurface(n)) return;
  // Done before both uses, so the loader and the name slot see the same form of the path.
  NormalizePathSeparators(file);
  DXGLloadSurf(n, file, flags, priority);
  // A plain load names slot 0; added pictures use the slot of their recipe entry. Numbers beyond
  // the script surfaces are loaded but get no name.
  WriteNameSlot(n, 0, file);
}

void HandleSAsyncCtrl(OperandCursor cursor) {
  Reader r{cursor};
  // The mode decides which operands follow, so it is read first: a count for mode 1, a register
  // and a surface for mode 2.
  int32_t mode = r.Int(0);
  if (mode == 1) {
    int32_t count = r.Int(0);
    if (RedisplayGuard()) return;
    ReleaseImageRequests(count);
  } else if (mode == 2) {
    int32_t reg = r.Int(-1), n = r.Int(-1);
    if (RedisplayGuard()) return;
    int32_t done = 0;
    if (ScriptSurface(n) && SurfaceTable[n]) {
      uint32_t f = SurfaceTable[n]->Flags;
      // Gives 1 only for an asynchronous load that has finished, whether well or badly. A surface
      // loaded without the request flag gives 0 here, while SChk without a name gives 1.
      done = (f & kSurfAsyncRequest) && (f & (kSurfLoaded | kSurfLoadFailed)) ? 1 : 0;
    }
    RegSetInt(reg, done);
  }
}

void HandleSSize(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1), wreg = r.Int(-1), hreg = r.Int(-1);
  if (RedisplayGuard() || !AnySurface(n)) return;
  const SurfaceRecord* s = SurfaceTable[n];
  // An empty number within range stores 0 and 0; a number out of range leaves both registers as
  // they were.
  RegSetInt(wreg, s ? s->Width : 0);
  RegSetInt(hreg, s ? s->Height : 0);
}

void HandleLoadPicAdd(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1), x = r.Int(0), y = r.Int(0);
  char file[kNameSize];
  r.Str(file);
  uint32_t key = static_cast<uint32_t>(r.Int(static_cast<int32_t>(kNoColourKey)));
  uint32_t flags = static_cast<uint32_t>(r.Int(0));
  int32_t priority = r.Int(256);
  if (RedisplayGuard()) return;
  if (!AnySurface(n)) return;
  NormalizePathSeparators(file);
  DXGLloadSurfAdd(n, x, y, file, flags, key, priority);
  // The slot is looked up after the load call, so that an entry added by it is counted.
  WriteNameSlot(n, LastRecipeSlot(n), file);
}

void HandleLoadPicAddA(OperandCursor cursor) {
  Reader r{cursor};
  int32_t a = r.Int(-1), b = r.Int(-1), x = r.Int(0), y = r.Int(0);
  char file_a[kNameSize], file_b[kNameSize];
  r.Str(file_a);
  r.Str(file_b);
  uint32_t flags = static_cast<uint32_t>(r.Int(0));
  int32_t priority = r.Int(256);
  if (RedisplayGuard()) return;
  // Both surfaces must be in range, or neither is loaded.
  if (!AnySurface(a) || !AnySurface(b)) return;
  NormalizePathSeparators(file_a);
  NormalizePathSeparators(file_b);
  DXGLloadSurfAddA(a, b, x, y, file_a, file_b, flags, priority);
  WriteNameSlot(a, LastRecipeSlot(a), file_a);
  WriteNameSlot(b, LastRecipeSlot(b), file_b);
}

void HandleSMode(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1), value = r.Int(0), op = r.Int(1);
  if (!AnySurface(n) || !SurfaceTable[n]) return;
  uint32_t& bits = SurfaceTable[n]->ModeBits;
  // With bits 0110 and value 0011, op 0 clears to 0100, op 2 flips to 0101 and op 1 sets to 0111.
  // Other op values also set, except -1, where value is the register that receives the bits.
  switch (op) {
    case 0: bits &= ~static_cast<uint32_t>(value); break;
    case 2: bits ^= static_cast<uint32_t>(value); break;
    case -1: RegSetInt(value, static_cast<int32_t>(bits)); break;
    default: bits |= static_cast<uint32_t>(value); break;
  }
}

void HandleSErase(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1);
  if (RedisplayGuard()) return;
  // A negative number frees all script surfaces and wipes their names; numbers past the script
  // range are ignored.
  if (n < 0) {
    for (int32_t i = 0; i < kScriptSurfaceCount; ++i) DXGLfreeSurf(i);
    std::memset(SurfaceNameTable, 0, sizeof SurfaceNameTable);
  } else if (ScriptSurface(n)) {
    DXGLfreeSurf(n);
    ClearNameEntry(n);
  }
}

void HandleSFillR(OperandCursor cursor) {
  Reader r{cursor};
  int32_t n = r.Int(-1), x = r.Int(0), y = r.Int(0), w = r.Int(-1), h = r.Int(-1);
  uint32_t colour = static_cast<uint32_t>(r.Int(0));
  if (RedisplayGuard()) return;
  int32_t real = ResolveSurfaceAlias(n);
  if (!AnySurface(real) || !SurfaceTable[real]) return;
  // A negative width or height means up to the far edge: on a surface 800 wide, x = 100 gives 700.
  if (w < 0) w = SatSub(SurfaceTable[real]->Width, x);
  if (h < 0) h = SatSub(SurfaceTable[real]->Height, y);
  SurfaceRect rect{x, y, SatAdd(x, w), SatAdd(y, h)};
  // Passes n rather than real, since DXGLfillRect resolves the alias itself and resolving twice
  // could swap the pages back.
  DXGLfillRect(n, &rect, colour);
}

void HandleSCopy(OperandCursor cursor) {
  Reader r{cursor};
  int32_t target = r.Int(-1), source = r.Int(-1);
  if (RedisplayGuard()) return;
  int32_t t = ResolveSurfaceAlias(target), s = ResolveSurfaceAlias(source);
  if (!AnySurface(t) || !AnySurface(s) || !SurfaceTable[t] || !SurfaceTable[s]) return;
  // Copies from the origin at scale 1 over the area both surfaces share: 800 x 600 onto 640 x 700
  // copies 640 x 600.
  SurfaceRect rect{0, 0, std::min(SurfaceTable[s]->Width, SurfaceTable[t]->Width),
                   std::min(SurfaceTable[s]->Height, SurfaceTable[t]->Height)};
  DXGLblt(source, &rect, target, &rect, kNoColourKey);
}

void HandleSCopyR(OperandCursor cursor) {
  Reader r{cursor};
  int32_t target = r.Int(-1), tx = r.Int(0), ty = r.Int(0);
  int32_t source = r.Int(-1), sx = r.Int(0), sy = r.Int(0), w = r.Int(0), h = r.Int(0);
  if (RedisplayGuard()) return;
  SurfaceRect sr{sx, sy, SatAdd(sx, w), SatAdd(sy, h)}, tr{tx, ty, SatAdd(tx, w), SatAdd(ty, h)};
  // DXGLbltClip checks the numbers and cuts the rectangles, so nothing is tested here. A zero or
  // negative size leaves no area and copies nothing.
  DXGLbltClip(source, &sr, target, &tr, kNoColourKey);
}

// Copies a single byte of every pixel, chosen separately for source and target, and leaves the
// target's other bytes alone.
void HandleSCopyRL(OperandCursor cursor) {
  Reader r{cursor};
  int32_t target = r.Int(-1), tlane = r.Int(0), tx = r.Int(0), ty = r.Int(0);
  int32_t source = r.Int(-1), slane = r.Int(0), sx = r.Int(0), sy = r.Int(0);
  int32_t w = r.Int(0), h = r.Int(0);
  if (RedisplayGuard()) return;
  int32_t t = ResolveSurfaceAlias(target), s = ResolveSurfaceAlias(source);
  if (!AnySurface(t) || !AnySurface(s) || !SurfaceTable[t] || !SurfaceTable[s]) return;
  SurfaceRecord* tr = SurfaceTable[t];
  SurfaceRecord* sr = SurfaceTable[s];
  // A lane is a byte index within a pixel. The test also turns away records left by DXGLemptySurf,
  // whose BytesPerPixel is 0.
  if (tlane < 0 || tlane >= tr->BytesPerPixel || slane < 0 || slane >= sr->BytesPerPixel) return;
  SurfaceRect a{sx, sy, SatAdd(sx, w), SatAdd(sy, h)}, b{tx, ty, SatAdd(tx, w), SatAdd(ty, h)};
  SurfaceRect page{0, 0, 800, 600};
  // The result may be ignored: clipping only raises left and top and lowers right and bottom, so
  // an empty rectangle is still empty at the next test.
  DXGLclipRect(&a, &b, &page);
  // Both rectangles are kept inside their own surfaces as well.
  SurfaceRect tb{0, 0, tr->Width, tr->Height}, sb{0, 0, sr->Width, sr->Height};
  // The target is cut first and shifts the source with it, then the source is cut and shifts the
  // target.
  if (!DXGLclipRect(&a, &b, &tb) || !DXGLclipRect(&b, &a, &sb)) return;
  uint8_t* tp = DXGLlockSurfRec(tr, 1);
  uint8_t* sp = DXGLlockSurfRec(sr, 1);
  if (!tp || !sp) return;
  // Both are clipped to their surfaces; held to the rows and columns
  // that both still have.
  const int32_t rows = std::min(a.bottom - a.top, b.bottom - b.top);
  const int32_t cols = std::min(a.right - a.left, b.right - b.left);
  for (int32_t j = 0; j < rows; ++j) {
    const uint8_t* srow = sp + static_cast<size_t>(a.top + j) * sr->Pitch;
    uint8_t* trow = tp + static_cast<size_t>(b.top + j) * tr->Pitch;
    // At 4 bytes a pixel, column 10 and lane 3 address byte 43 of the row.
    for (int32_t i = 0; i < cols; ++i)
      trow[static_cast<size_t>(b.left + i) * tr->BytesPerPixel + tlane] =
          srow[static_cast<size_t>(a.left + i) * sr->BytesPerPixel + slane];
  }
}

void HandleSCashCtrl(OperandCursor cursor) {
  Reader r{cursor};
  int32_t reg = r.Int(-1), mode = r.Int(-1);
  if (mode == 0) {
    int32_t p[5];
    // The current parameters serve as fallbacks, so a script can change one and keep the rest.
    for (int i = 0; i < 5; ++i) p[i] = r.Int(CacheParameter(i));
    DXGLsetCacheBudget(p[0], p[1], p[2], p[3], p[4]);
    RegSetInt(reg, 1);
  } else if (mode == 256) {
    int32_t n = r.Int(-1);
    // Numbers 0 to 4 read back single parameters, 256 the budget and 257 the bytes in use. Any
    // other number leaves the register unchanged.
    if (n >= 0 && n <= 4)
      RegSetInt(reg, CacheParameter(n));
    else if (n == 256)
      RegSetInt(reg, CacheBudget());
    else if (n == 257)
      RegSetInt(reg, CacheBytesInUse());
  } else if (mode == 65535) {
    DXGLclearCache();
    RegSetInt(reg, 1);
  }
}

// Reads the operand and drops it, so the keyword is accepted without effect.
void HandleIgnoredValue(OperandCursor cursor) {
  Reader r{cursor};
  r.Int(0);
}

void HandleScreenPos(OperandCursor cursor) {
  Reader r{cursor};
  int32_t x = r.Int(ScreenOffsetX), y = r.Int(ScreenOffsetY);
  if (RedisplayGuard()) return;
  ScreenOffsetX = x;
  ScreenOffsetY = y;
}

void HandleScreenClip(OperandCursor cursor) {
  Reader r{cursor};
  int32_t v[4];
  // Values are gathered in v first, so a return at the guard leaves ScreenClipRect unchanged.
  for (int i = 0; i < 4; ++i) v[i] = r.Int(ScreenClipRect[i]);
  if (RedisplayGuard()) return;
  std::memcpy(ScreenClipRect, v, sizeof v);
}

void HandleForceNoDraw(OperandCursor cursor) {
  Reader r{cursor};
  ForceNoDraw = r.Int(ForceNoDraw);
}

void HandlePartsBuilt(OperandCursor cursor) {
  Reader r{cursor};
  int32_t target = r.Int(-1), x = r.Int(0), y = r.Int(0);
  int32_t sheet = r.Int(-1), sheet_x = r.Int(0), sheet_y = r.Int(0);
  int32_t pw = r.Int(0), ph = r.Int(0);
  uint32_t mask = static_cast<uint32_t>(r.Int(0));
  int32_t mid_cols = r.Int(0), mid_rows = r.Int(0);
  PartsBuilt(target, x, y, sheet, sheet_x, sheet_y, pw, ph, mask, mid_cols, mid_rows);
}

}  // namespace

// Builds a panel from up to 16 parts in a 4 x 4 scheme: first, second, repeated and last, both
// across and down. Parts present in the mask lie side by side on the sheet.
void PartsBuilt(int32_t target, int32_t x, int32_t y, int32_t sheet, int32_t sheet_x,
                int32_t sheet_y, int32_t pw, int32_t ph, uint32_t mask, int32_t mid_cols,
                int32_t mid_rows) {
  // Resolved numbers are used for the checks and sizes; DXGLblt gets the original ones because it
  // resolves them itself.
  int32_t t = ResolveSurfaceAlias(target), s = ResolveSurfaceAlias(sheet);
  if (!AnySurface(t) || !AnySurface(s) || !SurfaceTable[t] || !SurfaceTable[s]) return;
  if (mid_cols < 0) mid_cols = 0;
  if (mid_rows < 0) mid_rows = 0;
  // Bounded so a wild count cannot loop for ever.
  mid_cols = std::min(mid_cols, 4096);
  mid_rows = std::min(mid_rows, 4096);
  bool present[16];
  SurfaceRect part[16];
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    // Part 0 is bit 15 of the mask and part 15 is bit 0. Mask 0xA000 selects parts 0 and 2.
    present[i] = (mask >> (15 - i)) & 1;
    if (present[i]) {
      // The offset counts present parts only, so with mask 0xA000 part 2 is taken at sheet_x + pw.
      // The 64-bit product keeps a large pw from overflowing before it is saturated.
      const int32_t left = SatInt32(static_cast<int64_t>(sheet_x) + static_cast<int64_t>(k) * pw);
      part[i] = SurfaceRect{left, sheet_y, SatAdd(left, pw), SatAdd(sheet_y, ph)};
      ++k;
    }
  }
  int32_t rows = mid_rows + 3, cols = mid_cols + 3;
  // With positive part sizes the rows and columns only move right and
  // down: those wholly outside the target are skipped without a copy, and
  // the walk ends at the target's far edges.
  const bool forward = pw > 0 && ph > 0;
  const int32_t tw = SurfaceTable[t]->Width, th = SurfaceTable[t]->Height;
  for (int32_t row = 0; row < rows; ++row) {
    if (forward && y >= th) break;
    // With mid_rows 2 there are five rows, with bases 0, 4, 8, 8 and 12. With 0 there are three,
    // and base 8 is not used.
    int base = row == 0 ? 0 : row == 1 ? 4 : row == rows - 1 ? 12 : 8;
    // A row with no parts takes up no height: y stays, and the next row moves up into its place.
    if (!present[base] && !present[base + 1] && !present[base + 2] && !present[base + 3]) continue;
    const bool row_outside = forward && SatAdd(y, ph) <= 0;
    int32_t cx = x;
    for (int32_t c = 0; c < cols && !row_outside; ++c) {
      if (forward && cx >= tw) break;
      int p = base + (c == 0 ? 0 : c == 1 ? 1 : c == cols - 1 ? 3 : 2);
      // A missing part takes up no width either, so the parts after it close the gap.
      if (!present[p]) continue;
      if (!forward || SatAdd(cx, pw) > 0) {
        SurfaceRect to{cx, y, SatAdd(cx, pw), SatAdd(y, ph)};
        DXGLblt(sheet, &part[p], target, &to, kNoColourKey);
      }
      // Also advances past parts left of the target, which are not copied but still take their
      // width.
      cx = SatAdd(cx, pw);
    }
    y = SatAdd(y, ph);
  }
}

void RegisterSurfaceHandlers() {
  SetKeywordHandlerByName("FileExist", HandleFileExist);
  SetKeywordHandlerByName("SInit", HandleSInit);
  SetKeywordHandlerByName("SChk", HandleSChk);
  SetKeywordHandlerByName("SMake", HandleSMake);
  SetKeywordHandlerByName("LoadPic", HandleLoadPic);
  SetKeywordHandlerByName("SAsyncCtrl", HandleSAsyncCtrl);
  SetKeywordHandlerByName("SSize", HandleSSize);
  SetKeywordHandlerByName("LoadPicAdd", HandleLoadPicAdd);
  SetKeywordHandlerByName("LoadPicAddA", HandleLoadPicAddA);
  SetKeywordHandlerByName("SMode", HandleSMode);
  SetKeywordHandlerByName("SErase", HandleSErase);
  SetKeywordHandlerByName("SFillR", HandleSFillR);
  SetKeywordHandlerByName("SCopy", HandleSCopy);
  SetKeywordHandlerByName("SCopyR", HandleSCopyR);
  SetKeywordHandlerByName("SCopyRL", HandleSCopyRL);
  SetKeywordHandlerByName("SCashCtrl", HandleSCashCtrl);
  // FullScrMode and IQSaveCtrl share the handler that discards its operand.
  SetKeywordHandlerByName("FullScrMode", HandleIgnoredValue);
  SetKeywordHandlerByName("IQSaveCtrl", HandleIgnoredValue);
  SetKeywordHandlerByName("ScreenPos", HandleScreenPos);
  SetKeywordHandlerByName("ScreenClip", HandleScreenClip);
  SetKeywordHandlerByName("ForceNoDraw", HandleForceNoDraw);
  SetKeywordHandlerByName("PartsBuilt", HandlePartsBuilt);
}

}  // namespace kv
