// Keyword handlers that create, place, scale, tint, blend, clip and copy
// display objects.
#include <cmath>
#include <cstring>
#include <limits>

#include "objects/object_commands.h"
#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

// Turns the operands of script keywords into edits of display object records. A typical handler
// reads its operands in script order, leaves if RedisplayGuard says so, looks the record up and
// writes its fields. Where a left-out operand means the current value, the record is looked up
// between the reads to supply the fallback. Many edits also raise Dirty, under conditions that
// differ between handlers. The clip table and the operation codes live here too, and
// RegisterObjectCommandHandlers ties the handlers to their keywords.
int32_t ClipRectCount = 1;

// A linear search over the used entries lets equal rectangles share one index, so a script that
// repeats the same clip does not use up the table. Nothing here removes an entry, so a new
// rectangle takes its place for good.
int32_t InternClipRect(int32_t id, const SurfaceRect& rect) {
  // A count out of range restarts at 1: entry 0, the screen, survives, and later rectangles
  // overwrite the others. Objects still holding those indexes then take on the new rectangles.
  if (ClipRectCount < 1 || ClipRectCount > kClipRectCount) ClipRectCount = 1;
  int32_t index = -1;
  for (int32_t i = 0; i < ClipRectCount; ++i) {
    const SurfaceRect& e = ClipRectTable[i];
    if (e.left == rect.left && e.top == rect.top && e.right == rect.right && e.bottom == rect.bottom) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    if (ClipRectCount >= kClipRectCount) return -1;
    index = ClipRectCount++;
    ClipRectTable[index] = rect;
  }
  // The rectangle stays in the table and its index is returned even when the id has no object.
  if (ObjectRecord* r = DisplayObject(id)) r->ClipIndex = index;
  return index;
}

// The bit and wrapping operations work on unsigned copies, because signed overflow is undefined in
// C++. With a word of 12 and a value of 10, code 1 gives 14, code 2 gives 4, code 3 gives 8 and
// code 4 gives 6. An unlisted code returns false and leaves the word, which WorkOp and
// CLWrkHandler use as their sign to read the word out.
bool ApplyObjectOp(int32_t* word, int32_t value, int32_t op) {
  int32_t& w = *word;
  const uint32_t uw = static_cast<uint32_t>(w), uv = static_cast<uint32_t>(value);
  switch (op) {
    case 0: w = value; return true;
    case 1: w = static_cast<int32_t>(uw | uv); return true;
    case 2: w = static_cast<int32_t>(uw & ~uv); return true;
    case 3: w = static_cast<int32_t>(uw & uv); return true;
    case 4: w = static_cast<int32_t>(uw ^ uv); return true;
    // Wraps modulo 2^32: 2147483647 plus 1 becomes -2147483648.
    case 16: w = static_cast<int32_t>(uw + uv); return true;
    case 17: w = static_cast<int32_t>(uw - uv); return true;
    // Signed and unsigned products have the same low 32 bits, so both codes can share one line.
    case 18:
    case 34: w = static_cast<int32_t>(uw * uv); return true;
    // A zero divisor (and the one overflowing quotient) leaves the word.
    case 19:
      if (value != 0 && !(value == -1 && w == std::numeric_limits<int32_t>::min())) w /= value;
      return true;
    // The unsigned quotient differs from code 19 for negative words: -7 divided by 2 is -3 there,
    // but here -7 counts as 4294967289 and gives 2147483644.
    case 35:
      if (uv != 0) w = static_cast<int32_t>(uw / uv);
      return true;
    // The remainder takes the sign of the word, so -7 with a value of 3 gives -1.
    case 20:
      if (value != 0 && !(value == -1 && w == std::numeric_limits<int32_t>::min())) w %= value;
      return true;
    default: return false;
  }
}

namespace {

using Reader = OperandReader;

// Callers must rule out a zero divisor first. Operands beyond 24 significant bits are rounded on
// the way to float.
float Ratio(int32_t num, int32_t den) { return static_cast<float>(num) / static_cast<float>(den); }

// The current zoom as scripts read it back: zoom x 65536, truncated.
int32_t ZoomAsFixed(float zoom) {
  // The product is formed in double, where a float times 65536 is exact; a zoom of 1.5 gives
  // 98304.
  const double v = std::trunc(static_cast<double>(zoom) * 65536.0);
  // Written as a negated comparison so that a NaN, which fails every ordered comparison, also ends
  // here instead of reaching the cast. Both limits matter because casting an out-of-range double
  // to an integer is undefined; a zoom of 32768 would give 2147483648 and is held at 2147483647.
  if (!(v >= -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (v > 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The byte comparison makes a NaN equal to itself, and the ordinary one makes 0.0 equal to -0.0.
// With == alone, an object with a NaN scale would look changed on every CPos.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || a == b; }

}  // namespace

// ---- creation ------------------------------------------------------------

ObjectRecord* MakeObject(int32_t id, int32_t surface, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t x,
                         int32_t y, int32_t z, int32_t priority) {
  // The bound also keeps out id 1500, the main script thread, whose record shares ObjectTable.
  if (id < 0 || id >= kDisplayObjectCount) return nullptr;
  ObjectRecord* r = AllocObject(id);
  if (!r) return nullptr;
  // Fields not written from here on, such as DrawMode, the masks and the clip index, stay as
  // AllocObject leaves them.
  r->SourceSurface = surface;
  r->PosX = x;
  r->PosY = y;
  r->PosZ = z;
  r->Priority = priority;
  r->PositionScale = 1.0f;
  r->SourceX = sx;
  r->SourceY = sy;
  r->SourceWidth = w;
  r->SourceHeight = h;
  r->OriginX = r->OriginY = 0;
  r->Alpha = 256;
  r->BlendMode = 0;
  r->ZoomX = r->ZoomY = r->ZoomZ = 1.0f;
  r->ToneLevel = 255;
  r->ToneColour = 0;
  r->ColourKey = kNoColourKey;
  r->Shown = 0;
  r->Dirty = 0;
  return r;
}

namespace {

void CMakeHandler(OperandCursor c) {
  Reader r{c};
  // Declarators in one statement are evaluated left to right, so the operands are taken in script
  // order. Reads placed directly in the argument list of a call would have no guaranteed order.
  int32_t id = r.Int(-1), surface = r.Int(0), sx = r.Int(0), sy = r.Int(0), w = r.Int(0), h = r.Int(0);
  int32_t x = r.Int(0), y = r.Int(0), z = r.Int(0), priority = r.Int(0);
  if (RedisplayGuard()) return;
  // A left-out id arrives as -1, which MakeObject turns down, so the statement then creates
  // nothing.
  MakeObject(id, surface, sx, sy, w, h, x, y, z, priority);
}

// The same as CMake without a priority operand; the priority is fixed at 0.
void CMakeZHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), surface = r.Int(0), sx = r.Int(0), sy = r.Int(0), w = r.Int(0), h = r.Int(0);
  int32_t x = r.Int(0), y = r.Int(0), z = r.Int(0);
  if (RedisplayGuard()) return;
  MakeObject(id, surface, sx, sy, w, h, x, y, z, 0);
}

void CEraseHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  if (RedisplayGuard()) return;
  // Ids from 1500 up are turned away before FreeObject, so a script cannot free the main thread
  // this way. A negative id means every display object.
  if (id >= kDisplayObjectCount) return;
  // Copied before anything is freed, so the closing test is about the thread that issued the
  // statement.
  const int32_t running = CurrentThreadId;
  if (id < 0) {
    for (int32_t i = 0; i < kDisplayObjectCount; ++i) FreeObject(i);
  } else {
    FreeObject(id);
  }
  // A script that has just freed its own object must end. Thread 7 ends after erasing 7 or -1 but
  // goes on after erasing 8; the main thread lies outside the range and goes on in every case.
  const bool own = running >= 0 && running < kDisplayObjectCount && (id < 0 || id == running);
  if (own) HandlerStatus |= kStatusEnded;
}

// ---- placement -----------------------------------------------------------

void ChangeZHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), z = r.Int(0);
  if (RedisplayGuard()) return;
  // The depth is stored without touching Dirty; CPosZ is the form that raises it for a shown
  // object.
  if (ObjectRecord* o = DisplayObject(id)) o->PosZ = z;
}

void CUpdateHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  if (RedisplayGuard()) return;
  if (ObjectRecord* o = DisplayObject(id)) o->Dirty = 1;
}

void CShowHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  // The present value is the fallback, so leaving the operand out changes nothing.
  int32_t shown = r.Int(o ? o->Shown : 0);
  if (RedisplayGuard() || !o) return;
  // Shown is compared as a whole word, so going from 1 to 2 counts as a change too. Hiding raises
  // Dirty just as showing does.
  if (o->Shown != shown) {
    o->Shown = shown;
    o->Dirty = 1;
  }
}

void CDrawModeHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), bits = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  if (o->Shown > 0) o->Dirty = 1;
  const uint32_t b = static_cast<uint32_t>(bits);
  // This has its own short list of codes instead of ApplyObjectOp: code 4 and the arithmetic codes
  // do nothing here. With a mode of 6 and bits of 2, code 2 leaves 4. For code 255 the bits
  // operand is a register number that receives the mode.
  switch (op) {
    case 0: o->DrawMode = b; break;
    case 1: o->DrawMode |= b; break;
    case 2: o->DrawMode &= ~b; break;
    case 3: o->DrawMode &= b; break;
    case 255:
      if (bits >= 0) RegSetInt(bits, static_cast<int32_t>(o->DrawMode));
      break;
    default: break;
  }
}

void CPosHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t x = r.Int(o ? o->PosX : 0), y = r.Int(o ? o->PosY : 0), z = r.Int(o ? o->PosZ : 0);
  int32_t priority = r.Int(o ? o->Priority : 0);
  int32_t num = r.Int(0), den = r.Int(0);
  if (RedisplayGuard() || !o) return;
  // A ratio counts when both parts are non-zero: 3 and 2 give 1.5, while a left-out or zero part
  // keeps the old scale.
  const float scale = num != 0 && den != 0 ? Ratio(num, den) : o->PositionScale;
  // Leaving early keeps a script that repeats the same position from raising Dirty over and over.
  if (x == o->PosX && y == o->PosY && z == o->PosZ && priority == o->Priority &&
      SameFloat(scale, o->PositionScale))
    return;
  // A hidden object is not marked; CShow raises Dirty itself when Shown changes.
  if (o->Shown > 0) o->Dirty = 1;
  o->PosX = x;
  o->PosY = y;
  o->PosZ = z;
  o->Priority = priority;
  o->PositionScale = scale;
}

void CPosZHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t x = r.Int(o ? o->PosX : 0), y = r.Int(o ? o->PosY : 0), z = r.Int(o ? o->PosZ : 0);
  if (RedisplayGuard() || !o) return;
  if (x == o->PosX && y == o->PosY && z == o->PosZ) return;
  // Here a negative Shown also raises Dirty, whereas CPos asks for a value above zero.
  if (o->Shown != 0) o->Dirty = 1;
  o->PosX = x;
  o->PosY = y;
  o->PosZ = z;
}

// The low four mask bits replace X, Y, Z and priority, and the next four add to them. A mask of
// 0x21 with operands 10 and 5 sets X to 10 and moves Y from 100 to 105.
void CPosMHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t mask = r.Int(0);
  // The elements of a braced list are evaluated left to right, so the reads keep script order here
  // as well.
  int32_t v[4] = {r.Int(o ? o->PosX : 0), r.Int(o ? o->PosY : 0), r.Int(o ? o->PosZ : 0),
                  r.Int(o ? o->Priority : 0)};
  int32_t num = r.Int(0), den = r.Int(0);
  if (RedisplayGuard() || !o) return;
  if (o->Shown > 0) o->Dirty = 1;
  int32_t* words[4] = {&o->PosX, &o->PosY, &o->PosZ, &o->Priority};
  for (int k = 0; k < 4; ++k)
    if (mask & (1 << k)) *words[k] = v[k];
  // This pass runs after the replacing one, so a field with both bits set ends at twice its
  // operand. The sum is unsigned so that it wraps.
  for (int k = 0; k < 4; ++k)
    if (mask & (0x10 << k))
      *words[k] = static_cast<int32_t>(static_cast<uint32_t>(*words[k]) + static_cast<uint32_t>(v[k]));
  if (num != 0 && den != 0) o->PositionScale = Ratio(num, den);
}

void CMoveHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), dx = r.Int(0), dy = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  // A zero move leaves before Dirty is raised.
  if (!o || (dx == 0 && dy == 0)) return;
  if (o->Shown != 0) o->Dirty = 1;
  o->PosX += dx;
  o->PosY += dy;
}

void CDrawSurfHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t surface = r.Int(o ? o->TargetSurface : 0);
  if (RedisplayGuard() || !o) return;
  // Dirty is raised here whether or not the object is shown, unlike in the position commands.
  if (o->TargetSurface != surface) {
    o->TargetSurface = surface;
    o->Dirty = 1;
  }
}

void CGroupHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t cover = r.Int(o ? static_cast<int32_t>(o->CoverMask) : 0);
  int32_t follow = r.Int(o ? static_cast<int32_t>(o->FollowMask) : 0);
  if (RedisplayGuard() || !o) return;
  // ShowObjectGroup selects objects by these words: CoverMask in mode 0, FollowMask in mode 1.
  o->CoverMask = static_cast<uint32_t>(cover);
  o->FollowMask = static_cast<uint32_t>(follow);
}

void CSurfHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  int32_t surface = r.Int(o ? o->SourceSurface : 0);
  if (RedisplayGuard() || !o) return;
  if (o->SourceSurface != surface) {
    o->SourceSurface = surface;
    o->Dirty = 1;
  }
}

// ---- source rectangles -----------------------------------------------------

void Store(ObjectRecord* o, int32_t* word, int32_t value) {
  // An equal value returns before Dirty is touched, so repeating a source rectangle does not mark
  // the object.
  if (*word == value) return;
  *word = value;
  o->Dirty = 1;
}

void SetSource(ObjectRecord* o, int32_t x, int32_t y, int32_t w, int32_t h) {
  Store(o, &o->SourceX, x);
  Store(o, &o->SourceY, y);
  // A zero width means keep the size, and the height is then ignored as well: a width of 0 with a
  // height of 50 changes neither.
  if (w != 0) {
    Store(o, &o->SourceWidth, w);
    Store(o, &o->SourceHeight, h);
  }
}

// Marks a left-out operand. Zero and ordinary negative values can therefore be stored, but this
// one value cannot.
constexpr int32_t kKeep = std::numeric_limits<int32_t>::min();  // 0x80000000

void SetSourceC(ObjectRecord* o, const int32_t v[6]) {
  // The order must match the operand order of CSrcC and CSrcAC. Unlike in SetSource, a zero width
  // is stored and the height is judged on its own.
  int32_t* words[6] = {&o->SourceX, &o->SourceY, &o->SourceWidth, &o->SourceHeight, &o->OriginX, &o->OriginY};
  for (int k = 0; k < 6; ++k)
    if (v[k] != kKeep) Store(o, words[k], v[k]);
}

void CSrcHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  // The width falls back to 0 and not to the current width, which makes SetSource keep both sizes
  // when it is left out.
  int32_t x = r.Int(o ? o->SourceX : 0), y = r.Int(o ? o->SourceY : 0), w = r.Int(0);
  int32_t h = r.Int(o ? o->SourceHeight : 0);
  if (RedisplayGuard() || !o) return;
  SetSource(o, x, y, w, h);
}

void CSrcCHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  int32_t v[6];
  for (int32_t& e : v) e = r.Int(kKeep);
  if (RedisplayGuard()) return;
  if (ObjectRecord* o = DisplayObject(id)) SetSourceC(o, v);
}

// The wait of the timed source commands: true when the fields are to be
// stored now.
bool TimedStep(ObjectRecord* o, int32_t frames, bool* store) {
  *store = false;
  // A negative frame count cancels a running wait and stores nothing.
  if (frames < 0) {
    o->WaitCounter = 0;
    return false;
  }
  // No wait is running, so this is the first pass: the fields are stored at once and the wait
  // follows. With 0 frames there is no wait and the statement is done in one pass.
  if (o->WaitCounter <= 0) {
    *store = true;
    if (frames > 0) {
      o->WaitCounter = FramesToWaitMs(frames);
      HandlerStatus |= kStatusRunAgainNextFrame;
    }
    return true;
  }
  // Later passes just count down. With a wait of 48 and a frame period of 16, the counter goes 32,
  // 16, 0, and the pass that reaches 0 no longer asks to run again.
  o->WaitCounter -= FramePeriod;
  if (o->WaitCounter > 0) HandlerStatus |= kStatusRunAgainNextFrame;
  // Waiting passes return true as well; the callers go by the store flag, which is still false
  // here.
  return true;
}

void CSrcAHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), frames = r.Int(0);
  ObjectRecord* o = DisplayObject(id);
  int32_t x = r.Int(o ? o->SourceX : 0), y = r.Int(o ? o->SourceY : 0), w = r.Int(0);
  int32_t h = r.Int(o ? o->SourceHeight : 0);
  if (RedisplayGuard() || !o) return;
  bool store = false;
  // The countdown lives in the record because the handler starts afresh on each pass and reads its
  // operands again.
  TimedStep(o, frames, &store);
  if (store) SetSource(o, x, y, w, h);
}

void CSrcACHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), frames = r.Int(0);
  int32_t v[6];
  for (int32_t& e : v) e = r.Int(kKeep);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  bool store = false;
  TimedStep(o, frames, &store);
  if (store) SetSourceC(o, v);
}

// ---- zoom, tone, blending ----------------------------------------------------

void CReductHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), num = r.Int(65536), den = r.Int(65536);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o || den == 0) return;  // no zoom from a zero divisor
  // One ratio serves all three axes; 32768 over the default 65536 gives 0.5.
  o->ZoomX = o->ZoomY = o->ZoomZ = Ratio(num, den);
  o->Dirty = 1;
}

void CReductXYHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  ObjectRecord* o = DisplayObject(id);
  // The fallbacks are in units of 1/65536, so a left-out axis keeps its zoom when the divisor is
  // 65536 too. With a divisor of 100, an axis at 1.0 would become 655.36.
  int32_t zx = r.Int(o ? ZoomAsFixed(o->ZoomX) : 65536), zy = r.Int(o ? ZoomAsFixed(o->ZoomY) : 65536);
  int32_t zz = r.Int(o ? ZoomAsFixed(o->ZoomZ) : 65536), den = r.Int(65536);
  if (RedisplayGuard() || !o || den == 0) return;
  o->ZoomX = Ratio(zx, den);
  o->ZoomY = Ratio(zy, den);
  o->ZoomZ = Ratio(zz, den);
  o->Dirty = 1;
}

void CToneHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), v = r.Int(255);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  // One operand covers two ranges that meet in the middle: 255 gives level 255 with colour 0, 256
  // gives level 255 with white, 300 gives 211 and 511 gives 0. Nothing is clamped, so 600 stores
  // -89.
  if (v <= 255) {
    o->ToneLevel = v;
    o->ToneColour = 0;
  } else {
    o->ToneLevel = 511 - v;
    o->ToneColour = 0xffffff;
  }
  o->Dirty = 1;
}

void CToneCHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), colour = r.Int(0), level = r.Int(255);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  // Colour and level are stored as given, without the folding of CTone or a range check.
  o->ToneColour = static_cast<uint32_t>(colour);
  o->ToneLevel = level;
  o->Dirty = 1;
}

void CAlphaHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), a = r.Int(256);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  o->Alpha = a;
  // Mode 1 is set even for an alpha of 256; CAlphaM with mode 0 is the way back to mode 0.
  o->BlendMode = 1;
  o->Dirty = 1;
}

void CAlphaMHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), a = r.Int(256), mode = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  // A mode outside 1-3 ignores the alpha operand and restores the values MakeObject gives.
  if (mode >= 1 && mode <= 3) {
    o->Alpha = a;
    o->BlendMode = mode;
  } else {
    o->Alpha = 256;
    o->BlendMode = 0;
  }
  o->Dirty = 1;
}

void CCKeyHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), colour = r.Int(static_cast<int32_t>(kNoColourKey));
  if (RedisplayGuard()) return;
  // Leaving the colour out stores kNoColourKey. Dirty is not raised.
  if (ObjectRecord* o = DisplayObject(id)) o->ColourKey = static_cast<uint32_t>(colour);
}

void CRedrawHandler(OperandCursor c) {
  Reader r{c};
  // The operand is read and dropped; no record changes.
  r.Int(-1);
}

void CClipHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), left = r.Int(0), top = r.Int(0), right = r.Int(800), bottom = r.Int(600);
  if (RedisplayGuard()) return;
  // Tested first because InternClipRect would add the rectangle to the table even without an
  // object.
  if (!DisplayObject(id)) return;
  InternClipRect(id, SurfaceRect{left, top, right, bottom});
}

// ---- draw effects ---------------------------------------------------------------

void CExtDrawHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), effect = r.Int(-1);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) {
    // With no such object, an effect of -1 becomes a request to prune the parameter slots.
    if (effect == -1) PruneEffectParamSlots();
    return;
  }
  if (effect != -1) {
    o->ParamSlot = AcquireEffectParamSlot(id);
    // Stored one higher so that 0 can mean no effect, which is what DrawRecordToSurface tests:
    // effect 0 is kept as 1.
    o->DrawEffect = Wrap32(int64_t{effect} + 1);  // wraps as the word does
  } else {
    // The slot must be released before ParamSlot is cleared, since the number is needed for the
    // call.
    ReleaseEffectParamSlot(o->ParamSlot);
    o->ParamSlot = 0;
    o->DrawEffect = 0;
  }
  o->Dirty = 1;
}

void CExtPrmHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), index = r.Int(0), value = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  if (op != 255) {
    ApplyEffectParamOp(o->ParamSlot, index, value, op);
    o->Dirty = 1;
  } else {
    // For code 255 the value operand is the register that receives the result, and the object is
    // not marked.
    RegSetInt(value, ApplyEffectParamOp(o->ParamSlot, index, value, 255));
  }
}

void COvlHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), kind = r.Int(0), parent = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  // The operand values 0, 1 and 2 become kinds 0, 2 and 3. Other values change nothing, and the
  // parent is stored for 2 alone.
  if (kind == 0) {
    o->ObjectKind = 0;
  } else if (kind == 1) {
    o->ObjectKind = 2;
  } else if (kind == 2) {
    o->ObjectKind = 3;
    o->KeeperParent = parent;
  }
}

// ---- copies and work words ------------------------------------------------------

// Words 0-22 and 28-38: everything but Shown, Dirty, effect, slot and clip.
constexpr int kCopyLowEnd = 23;
// The ends are exclusive: 23 low words and 11 high ones make 34, with words 23-27 left out.
constexpr int kCopyHighBegin = 28, kCopyHighEnd = 39;

void CCopyHandler(OperandCursor c) {
  Reader r{c};
  int32_t dst = r.Int(-1), src = r.Int(-1);
  ObjectRecord* d = DisplayObject(dst);
  const ObjectRecord* s = DisplayObject(src);
  // Copying an object onto itself is skipped.
  if (!d || !s || d == s) return;
  // Both copies treat the record as at least 62 plain 32-bit words, so a change to its layout must
  // be matched by these sizes and the ranges above.
  int32_t words[62];
  std::memcpy(words, s, sizeof words);
  int32_t out[62];
  std::memcpy(out, d, sizeof out);
  for (int k = 0; k < kCopyLowEnd; ++k) out[k] = words[k];
  for (int k = kCopyHighBegin; k < kCopyHighEnd; ++k) out[k] = words[k];
  // The merged image goes back whole; the words outside the two ranges still hold the target's own
  // values.
  std::memcpy(d, out, sizeof out);
}

void CCopyRegHandler(OperandCursor c) {
  Reader r{c};
  int32_t reg = r.Int(-1), id = r.Int(-1);
  const ObjectRecord* o = DisplayObject(id);
  if (!o || reg < 0) return;
  int32_t words[62];
  std::memcpy(words, o, sizeof words);
  int32_t n = 0;
  // The registers are filled without a gap, so word 28 lands right after word 22, at offset 23. A
  // float word arrives as its bit pattern, 1.0 as 1065353216.
  for (int k = 0; k < kCopyLowEnd; ++k) RegSetInt(IndexAt(reg, n++), words[k]);
  for (int k = kCopyHighBegin; k < kCopyHighEnd; ++k) RegSetInt(IndexAt(reg, n++), words[k]);
}

void WorkOp(int32_t* word, int32_t value, int32_t op) {
  // With a code ApplyObjectOp does not know, the value is a register number that receives the
  // word; a negative one is ignored.
  if (!ApplyObjectOp(word, value, op) && value >= 0) RegSetInt(value, *word);
}

void CWrkHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), index = r.Int(0), value = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  if (id < 0) id = CurrentThreadId;
  // The limit is kObjectCount, not the display object count, so the main thread has work words
  // too. That is why the table is read directly instead of through DisplayObject.
  if (id < 0 || id >= kObjectCount || index < 0 || index > 3) return;
  ObjectRecord* o = ObjectTable[id];
  if (!o) return;
  WorkOp(&o->WorkWords[index], value, op);
}

void CLWrkHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), index = r.Int(0), value = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  if (id < 0) id = CurrentThreadId;
  if (id < 0 || id >= kObjectCount || index < 0 || index >= kLocalCellCount) return;
  // The cell is changed in a local copy and written back just when the code was a known operation.
  int32_t w = LocalGetInt(id, index);
  if (ApplyObjectOp(&w, value, op)) LocalSetInt(id, index, w);
  else if (value >= 0) RegSetInt(value, w);
}

void CAdjMsgHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), x = r.Int(0), y = r.Int(0);
  if (RedisplayGuard()) return;
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  const int32_t f = SmoothOff != 0 ? 1 : 2;
  // Scales the corner about the point x, y: with x at 100 and SourceX at 130, a factor of 2 gives
  // 160 and a factor of 1 leaves 130. The 64-bit arithmetic keeps the steps from overflowing
  // before Wrap32 cuts the result down.
  o->SourceX = Wrap32((int64_t{o->SourceX} - x) * f + x);
  o->SourceY = Wrap32((int64_t{o->SourceY} - y) * f + y);
  // The size doubles whatever the factor is.
  o->SourceWidth = Wrap32(int64_t{o->SourceWidth} * 2);
  o->SourceHeight = Wrap32(int64_t{o->SourceHeight} * 2);
}

}  // namespace

// The handlers sit in an unnamed namespace, so a new one stays out of reach of scripts until it
// gets a line here.
void RegisterObjectCommandHandlers() {
  SetKeywordHandlerByName("CMake", CMakeHandler);
  SetKeywordHandlerByName("CMakeZ", CMakeZHandler);
  SetKeywordHandlerByName("ChangeZ", ChangeZHandler);
  SetKeywordHandlerByName("CUpdate", CUpdateHandler);
  SetKeywordHandlerByName("CShow", CShowHandler);
  SetKeywordHandlerByName("CDrawMode", CDrawModeHandler);
  SetKeywordHandlerByName("CPos", CPosHandler);
  SetKeywordHandlerByName("CPosZ", CPosZHandler);
  SetKeywordHandlerByName("CPosM", CPosMHandler);
  SetKeywordHandlerByName("CDrawSurf", CDrawSurfHandler);
  SetKeywordHandlerByName("CGroup", CGroupHandler);
  SetKeywordHandlerByName("CSurf", CSurfHandler);
  SetKeywordHandlerByName("CSrc", CSrcHandler);
  SetKeywordHandlerByName("CSrcC", CSrcCHandler);
  SetKeywordHandlerByName("CSrcA", CSrcAHandler);
  SetKeywordHandlerByName("CSrcAC", CSrcACHandler);
  SetKeywordHandlerByName("CReduct", CReductHandler);
  SetKeywordHandlerByName("CReductXY", CReductXYHandler);
  SetKeywordHandlerByName("CTone", CToneHandler);
  SetKeywordHandlerByName("CToneC", CToneCHandler);
  SetKeywordHandlerByName("CMove", CMoveHandler);
  SetKeywordHandlerByName("CAlpha", CAlphaHandler);
  SetKeywordHandlerByName("CAlphaM", CAlphaMHandler);
  SetKeywordHandlerByName("CCKey", CCKeyHandler);
  SetKeywordHandlerByName("CRedraw", CRedrawHandler);
  SetKeywordHandlerByName("CErase", CEraseHandler);
  SetKeywordHandlerByName("CClip", CClipHandler);
  SetKeywordHandlerByName("CExtDraw", CExtDrawHandler);
  SetKeywordHandlerByName("CExtPrm", CExtPrmHandler);
  SetKeywordHandlerByName("COvl", COvlHandler);
  SetKeywordHandlerByName("CCopy", CCopyHandler);
  SetKeywordHandlerByName("CCopyReg", CCopyRegHandler);
  SetKeywordHandlerByName("CWrk", CWrkHandler);
  SetKeywordHandlerByName("CLWrk", CLWrkHandler);
  SetKeywordHandlerByName("CAdjMsg", CAdjMsgHandler);
}

}  // namespace kv
