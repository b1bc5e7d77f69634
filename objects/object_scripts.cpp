// Object scripts (threads of display objects), the master link and the
// group show/hide commands with their small per-object stack.
#include <cstdio>
#include <cstring>

#include "objects/object_commands.h"
#include "objects/objects.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv {

namespace {

// Starts, stops and queries the scripts attached to display objects, and handles the master link
// and group visibility. A start finds its label either in the running module or in a named file,
// attaches the script at that position and, if the object restarted itself, redirects the runner
// through JumpTarget. CurrentThreadId, CurrentModule and HandlerStatus are the state shared with
// the runner. The B forms also store the MasterId that SyncWithMaster reads when CSyncB runs.
constexpr size_t kFileSize = 260;
constexpr size_t kLabelSize = 256;

using Reader = OperandReader;

// False for the main thread, whose id lies just past the display objects, and for a negative id.
bool RunningObjectScript() { return CurrentThreadId >= 0 && CurrentThreadId < kDisplayObjectCount; }

// An object script that restarts itself goes on at its new start at once;
// otherwise the runner would store the statement after this one over it.
void ContinueAtNewStartIfSelf(int32_t id) {
  if (!RunningObjectScript() || id != CurrentThreadId) return;
  const ObjectRecord* o = DisplayObject(id);
  if (!o || o->CodePosition == 0) return;
  // The position belongs to the object's own module, so the module has to change together with the
  // jump target. After a start from another file, the two modules differ.
  CurrentModule = o->Module;
  JumpTarget = o->CodePosition;
  HandlerStatus |= kStatusJump;
}

// Starts object id's script at a label of the running script file.
void StartAtLabel(int32_t id, const char* label) {
  if (!DisplayObject(id)) return;
  const uint32_t position = FindLabel(CurrentModule, label, 1);
  // Position 0 stands for a label that was not found; the object then keeps whatever script it
  // had.
  if (position == 0) return;
  ScriptModule* m = GetScriptModule(CurrentModule);
  if (AttachObjectScript(id, m ? m->base_name : "", position)) ContinueAtNewStartIfSelf(id);
}

// CExtAnime's start, with the same going on for a script restarting itself.
void StartAtFileLabel(int32_t id, const char* file, const char* label) {
  if (AttachObjectScriptFile(id, file, label, 0) != 0) ContinueAtNewStartIfSelf(id);
}

void CInitHandler(OperandCursor) {
  if (RedisplayGuard()) return;
  // Noted before the loop below frees the records, the running script's own among them.
  const bool own = RunningObjectScript();
  for (int32_t i = 0; i < kDisplayObjectCount; ++i) FreeObject(i);
  // Freeing removed every list entry; what is left would be stale.
  StopObjectScripts(-1);
  ActiveThreadCount = 0;
  if (own) HandlerStatus |= kStatusEnded;
}

void CChkHandler(OperandCursor c) {
  Reader r{c};
  int32_t reg = r.Int(-1), id = r.Int(-1);
  if (RedisplayGuard() || reg < 0) return;
  // A negative id asks which thread is running. Otherwise the register gets the id back if a
  // record exists and -1 if not; the main thread's id is accepted too.
  if (id < 0) {
    RegSetInt(reg, CurrentThreadId);
    return;
  }
  RegSetInt(reg, id < kObjectCount && ObjectTable[id] ? id : -1);
}

void CAChkHandler(OperandCursor c) {
  Reader r{c};
  int32_t reg = r.Int(-1), id = r.Int(-1);
  if (RedisplayGuard() || reg < 0) return;
  // An object without a running script gives 0, just as a missing object does.
  RegSetInt(reg, DisplayObject(id) && ActiveThreadPosition(id) >= 0 ? 1 : 0);
}

void CAnimeHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  char label[kLabelSize] = {};
  r.Text(label, sizeof label);
  if (RedisplayGuard()) return;
  StartAtLabel(id, label);
}

void CAnimeBHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  char label[kLabelSize] = {};
  r.Text(label, sizeof label);
  // Read after the label to keep script order. Left out, it makes object 0 the master.
  int32_t master = r.Int(0);
  if (RedisplayGuard()) return;
  if (!DisplayObject(id)) return;
  StartAtLabel(id, label);
  // The object is looked up again after the start, and the master is stored even if the label was
  // not found.
  if (ObjectRecord* o = DisplayObject(id)) o->MasterId = master;
}

void CExtAnimeHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  char file[kFileSize] = {}, label[kLabelSize] = {};
  r.Text(file, sizeof file);
  r.Text(label, sizeof label);
  if (RedisplayGuard()) return;
  StartAtFileLabel(id, file, label);
}

void CExtAnimeBHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  char file[kFileSize] = {}, label[kLabelSize] = {};
  r.Text(file, sizeof file);
  r.Text(label, sizeof label);
  int32_t master = r.Int(0);
  if (RedisplayGuard()) return;
  if (!DisplayObject(id)) return;
  // A failed start does not stop the master from being stored below.
  StartAtFileLabel(id, file, label);
  if (ObjectRecord* o = DisplayObject(id)) o->MasterId = master;
}

void CAStopHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1), self = r.Int(-1);
  if (RedisplayGuard()) return;
  if (id >= kDisplayObjectCount) return;  // never the main thread
  StopObjectScripts(id < 0 ? -1 : id);
  // Stopping its own script does not by itself set the ended status for the running thread; the
  // script has to ask for that with a second operand of 1.
  if (self == 1 && RunningObjectScript() && (id < 0 || id == CurrentThreadId))
    HandlerStatus |= kStatusEnded;
}

void CShowGroupHandler(OperandCursor c) {
  Reader r{c};
  int32_t mode = r.Int(0), mask = r.Int(0), value = r.Int(0), push = r.Int(0);
  if (RedisplayGuard()) return;
  ShowObjectGroup(mode, static_cast<uint32_t>(mask), value, push);
}

void CSyncBHandler(OperandCursor c) {
  Reader r{c};
  int32_t id = r.Int(-1);
  if (RedisplayGuard()) return;
  SyncWithMaster(id);
}

}  // namespace

int32_t AttachObjectScriptFile(int32_t id, const char* file, const char* label, int32_t report) {
  if (!DisplayObject(id) || !file) return 0;
  char name[kFileSize] = {};
  // A name longer than 259 characters is cut here, and the buffer is still terminated.
  std::snprintf(name, sizeof name, "%s", file);
  // The extension starts at the last full stop after every separator.
  char* dot = nullptr;
  for (char* p = name; *p; ++p) {
    // A separator cancels an earlier full stop, so a dot in a folder name is left alone:
    // data/v1.2/run keeps its full name, while data/run.txt becomes data/run.
    if (*p == '.') dot = p;
    else if (*p == '\\' || *p == ':' || *p == '/') dot = nullptr;
  }
  if (dot) *dot = 0;
  NormalizePathSeparators(name);
  // Four more characters make room for the extension, so even the longest name fits with its
  // terminator.
  char with_ext[kFileSize + 4] = {};
  std::snprintf(with_ext, sizeof with_ext, "%s.gks", name);
  int32_t module = 0;
  const uint32_t position = FindExtLabel(&module, -1, with_ext, label, report);
  if (position == 0) return 0;
  // AttachObjectScript is not told the module, so CurrentModule names the found one during the
  // call. It is put back because the calling script is still running in its own file.
  const int32_t previous = CurrentModule;
  CurrentModule = module;
  AttachObjectScript(id, with_ext, position);
  CurrentModule = previous;
  return static_cast<int32_t>(position);
}

int ShowObjectGroup(int32_t mode, uint32_t mask, int32_t value, int32_t push) {
  for (int32_t i = 0; i < kDisplayObjectCount; ++i) {
    ObjectRecord* o = ObjectTable[i];
    if (!o) continue;
    // Modes other than 0 and 1 pass both tests and reach every object.
    if (mode == 0 && !(o->CoverMask & mask)) continue;
    if (mode == 1 && !(o->FollowMask & mask)) continue;
    if (o->ShowDepth < 0 || o->ShowDepth > 3) o->ShowDepth = 0;  // a damaged restore
    int32_t shown = o->Shown;
    // A positive value shows, zero hides, and a negative one takes back the last pushed state.
    // With an empty stack a negative value leaves Shown as it is.
    if (value > 0) {
      shown = 1;
    } else if (value == 0) {
      shown = 0;
    } else if (o->ShowDepth > 0) {
      --o->ShowDepth;
      shown = o->ShowStack[o->ShowDepth];
    }
    // Runs after the pop, so a negative value with push swaps the two states: with Shown at 1 and
    // a stacked 0, the object gets 0 and the stack then holds 1. At a depth of 3 the push is
    // dropped.
    if (push != 0 && o->ShowDepth < 3) {
      o->ShowStack[o->ShowDepth] = o->Shown;
      ++o->ShowDepth;
    }
    if (o->Shown != shown) {
      o->Shown = shown;
      o->Dirty = 1;
    }
  }
  return 1;
}

void SyncWithMaster(int32_t id) {
  ObjectRecord* o = DisplayObject(id);
  if (!o) return;
  const ObjectRecord* m = DisplayObject(o->MasterId);
  // A missing master, or an object that is its own master, leaves the object unchanged.
  if (!m || m == o) return;
  // This is a single copy of the master's present values; later moves of the master need another
  // call. Shown, Dirty and the source rectangle remain the object's own.
  o->PosX = m->PosX;
  o->PosY = m->PosY;
  o->PosZ = m->PosZ;
  o->Priority = m->Priority;
  o->PositionScale = m->PositionScale;
  o->ZoomX = m->ZoomX;
  o->ZoomY = m->ZoomY;
  o->ZoomZ = m->ZoomZ;
  std::memcpy(o->TransformWords, m->TransformWords, sizeof o->TransformWords);
  o->ToneLevel = m->ToneLevel;
  o->Alpha = m->Alpha;
  o->BlendMode = m->BlendMode;
  o->ToneColour = m->ToneColour;
  o->ColourKey = m->ColourKey;
  std::memcpy(o->ExtraWords, m->ExtraWords, sizeof o->ExtraWords);
}

// These handlers are local to the unnamed namespace above, so scripts reach them through the names
// given here.
void RegisterObjectScriptHandlers() {
  SetKeywordHandlerByName("CInit", CInitHandler);
  SetKeywordHandlerByName("CChk", CChkHandler);
  SetKeywordHandlerByName("CAChk", CAChkHandler);
  SetKeywordHandlerByName("CAnime", CAnimeHandler);
  SetKeywordHandlerByName("CAnimeB", CAnimeBHandler);
  SetKeywordHandlerByName("CExtAnime", CExtAnimeHandler);
  SetKeywordHandlerByName("CExtAnimeB", CExtAnimeBHandler);
  SetKeywordHandlerByName("CAStop", CAStopHandler);
  SetKeywordHandlerByName("CShowGroup", CShowGroupHandler);
  SetKeywordHandlerByName("CSyncB", CSyncBHandler);
}

}  // namespace kv
