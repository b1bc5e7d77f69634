// The script and text side of the stand-picture sequencer: AutoDBCtrl and
// the in-text escapes \StandS(, \StandM(, \StandW( and \StandE(, with the
// pose records and the step lists they compose.
#include "objects/objects.h"
#include "progress/progress.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

namespace {

using Reader = OperandReader;

constexpr int kPoseFields = 16;
constexpr int32_t kStandTargetBase = 50;

// Field i of the pose of stand number s (0-19): word 1 + i of step s.
int32_t& Pose(int32_t s, int i) { return StandStep[s][1 + i]; }

// Each code up to the first negative one sets field c / 100 to c mod 100
// (99: -1); fields 16 and up are not stored.
void StorePose(int32_t s, const int32_t* codes, int count) {
  for (int i = 0; i < count && codes[i] >= 0; ++i) {
    const int32_t field = codes[i] / 100, value = codes[i] % 100;
    if (field < kPoseFields) Pose(s, field) = value == 99 ? -1 : value;
  }
}

// The text's no-pause conditions: shown at once, so no pause is made.
bool NoPause() {
  return RedisplayGuard() || CurrentWindowCharWaitOff() ||
         ((MessageKeyMasks.switch_word & 1) && ShowAllKeyHeld()) || CurrentWindowInstant() ||
         (EngineStateWord & kStateSkipFast) != 0;
}

struct StepList {
  int32_t steps[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t durations[8] = {};
  int count = 0;
  void Add(int64_t step, int32_t duration = 0) {
    if (count >= 8) return;
    steps[count] = static_cast<int32_t>(step);
    durations[count++] = duration;
  }
};

// The full composition of pose s. `script_form` (AutoDBCtrl 0x400) puts
// step 2000 for the picture layers when field 0 is 0; `pause` keeps the
// closing wait step 1020.
int32_t ComposeFull(int32_t n, int32_t s, bool script_form, bool pause) {
  int64_t q[kPoseFields];
  for (int i = 0; i < kPoseFields; ++i) q[i] = Pose(s, i);
  StepList list;
  for (int k = 0; k < 4 && q[3 + k] >= 0; ++k)
    list.Add(script_form && q[0] == 0 ? 2000 : 50 * (20 * q[1] + 2 * k + q[2] + 2) + q[3 + k]);
  if (q[7] > 0) list.Add(1000 + q[7]);
  list.Add(1000 + 100 * q[8] + 10 * q[9] + q[10]);
  list.Add(1900 + q[11]);
  if (n > 0 && pause) list.Add(1020, n);
  return RegisterStandSlot(kStandTargetBase + s, list.steps, list.durations);
}

// The short composition: the expression step, then 1900 + field 11 for n
// frames. The slot taken goes to *taken.
int32_t ComposeShort(int32_t n, int32_t s, int32_t* taken) {
  StepList list;
  list.Add(1000 + 100 * static_cast<int64_t>(Pose(s, 8)) + 10 * static_cast<int64_t>(Pose(s, 9)) + Pose(s, 10));
  list.Add(1900 + static_cast<int64_t>(Pose(s, 11)), n);
  return RegisterStandSlot(kStandTargetBase + s, list.steps, list.durations, taken);
}

// The slots of a wait or end: all when first < 0, else first alone.
void SlotRange(int32_t first, int32_t* lo, int32_t* hi) {
  *lo = first < 0 ? 0 : first;
  *hi = first < 0 ? kStandSlots - 1 : first;  // nothing when first >= 20
}

bool AnyCounts(int32_t first, int32_t all) {
  int32_t lo, hi;
  SlotRange(first, &lo, &hi);
  for (int32_t n = lo; n <= hi && n < kStandSlots; ++n)
    if (StandSlotCounts(n, all)) return true;
  return false;
}

bool EndCounting(int32_t first, int32_t all) {
  int32_t lo, hi;
  SlotRange(first, &lo, &hi);
  bool any = false;
  for (int32_t n = lo; n <= hi && n < kStandSlots; ++n) {
    if (!StandSlotCounts(n, all)) continue;
    reinterpret_cast<uint32_t&>(StandSlot[n][27]) |= kSlotStepDone;
    any = true;
  }
  return any;
}

void Result(int32_t reg, int32_t value) {
  if (reg >= 0 && reg < kRegisterCount) RegSetInt(reg, value);
}

void AutoDBCtrlHandler(OperandCursor c) {
  Reader r{c};
  const int32_t reg = r.Int(-1), sub = r.Int(-1);
  switch (sub) {
    case 0: Result(reg, ResetStandSequencer()); break;
    case 1: Result(reg, RestartStandSlots()); break;
    case 0x100: {
      const int32_t n = r.Int(-1), kind = r.Int(-1), index = r.Int(-1);
      Result(reg, SetStandTarget(n, static_cast<uint32_t>(kind), static_cast<uint32_t>(index)));
      break;
    }
    case 0x110: {
      const int32_t n = r.Int(-1);
      int32_t out[2];
      if (reg >= 0 && reg <= kRegisterCount - 2 && GetStandTarget(out, n))
        for (int i = 0; i < 2; ++i) RegSetInt(reg + i, out[i]);
      break;
    }
    case 0x200: {
      const int32_t n = r.Int(-1), opcode = r.Int(-1);
      int32_t values[16];
      for (int32_t& v : values) v = r.Int(-1);
      Result(reg, SetStandStep(n, opcode, values));
      break;
    }
    case 0x210: {
      const int32_t n = r.Int(-1);
      int32_t out[kStandStepWords];
      if (reg >= 0 && reg <= kRegisterCount - kStandStepWords && GetStandStep(out, n))
        for (int i = 0; i < kStandStepWords; ++i) RegSetInt(reg + i, out[i]);
      break;
    }
    case 0x300: {
      const int32_t d = r.Int(-1), target = r.Int(-1);
      int32_t steps[8], durations[8] = {};
      for (int32_t& v : steps) v = r.Int(-1);
      // The duration d goes to the last step before the first negative one.
      for (int i = 0; i < 8; ++i) {
        if (steps[i] >= 0) continue;
        if (i > 0) durations[i - 1] = d;
        break;
      }
      Result(reg, RegisterStandSlot(target, steps, durations));
      break;
    }
    case 0x320: Result(reg, ClearStandSlot(r.Int(-1))); break;
    case 0x340:
    case 0x341: {
      const int32_t first = r.Int(-1), all = r.Int(0);
      const bool any = sub == 0x340 ? AnyCounts(first, all) : EndCounting(first, all);
      if (any) HandlerStatus = kStatusRunAgainNextFrame;
      break;
    }
    case 0x400:
    case 0x401: {
      const int32_t n = r.Int(-1), s = r.Int(-1);
      int32_t codes[kPoseFields + 1];
      int count = 0;
      for (int32_t code = 0; code >= 0;) {
        code = r.Int(-1);
        if (count < kPoseFields + 1) codes[count++] = code;
      }
      if (s < 0 || s >= kStandSlots) {
        Result(reg, -1);
        break;
      }
      StorePose(s, codes, count);
      if (n < 0) break;
      if (sub == 0x400)
        ComposeFull(n, s, true, true);
      else
        ComposeShort(n, s, nullptr);
      break;
    }
    case 0xffff: Result(reg, ResetStandTables()); break;
    default: break;
  }
}

// The statement protocol of the escapes: the thread's window becomes the
// current one, and outside the guard the shown-text key is reset.
void EscapeStart() {
  SelectThreadWindow();
  if (!RedisplayGuard()) TextShownKeyReset();
}

// The common start of \StandS( and \StandM(: all operands read, the
// escape's statement protocol, then the codes stored in pose s. False (and
// nothing stored) for a stand number outside 0-19.
bool TakePoseOperands(OperandCursor c, int32_t* n, int32_t* s) {
  Reader r{c};
  *n = r.Int(-1);
  *s = r.Int(-1);
  int32_t codes[kPoseFields];
  for (int32_t& v : codes) v = r.Int(-1);
  EscapeStart();
  if (*s < 0 || *s >= kStandSlots) return false;
  StorePose(*s, codes, kPoseFields);
  return true;
}

void StandSHandler(OperandCursor c) {
  int32_t n, s;
  if (TakePoseOperands(c, &n, &s) && n >= 0) ComposeFull(n, s, false, !NoPause());
}

void StandMHandler(OperandCursor c) {
  int32_t n, s;
  if (!TakePoseOperands(c, &n, &s)) return;
  int32_t taken = -1;
  if (ComposeShort(n, s, &taken) && n >= 1 && NoPause())
    reinterpret_cast<uint32_t&>(StandSlot[taken][27]) |= kSlotRunAtEnd;
}

void StandWHandler(OperandCursor c) {
  Reader r{c};
  const int32_t all = r.Int(0);
  EscapeStart();
  if (AnyCounts(-1, all)) HandlerStatus = kStatusRunAgainNextFrame;
}

void StandEHandler(OperandCursor c) {
  Reader r{c};
  const int32_t all = r.Int(0);
  EscapeStart();
  if (EndCounting(-1, all)) HandlerStatus = kStatusRunAgainNextFrame;
}

}  // namespace

void RegisterStandHandlers() {
  SetKeywordHandlerByName("AutoDBCtrl", AutoDBCtrlHandler);
  SetKeywordHandlerByName("\\StandS(", StandSHandler);
  SetKeywordHandlerByName("\\StandM(", StandMHandler);
  SetKeywordHandlerByName("\\StandW(", StandWHandler);
  SetKeywordHandlerByName("\\StandE(", StandEHandler);
}

}  // namespace kv
