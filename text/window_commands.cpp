// Message window commands: the key masks, hiding with the tied objects,
// the cursor-hide word, smoothing and the message settings; and the text
// extent, face and voice records (MsgRect, MsgFace, MsgVoice).
#include <cstring>

#include "objects/objects.h"
#include "progress/progress.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Script commands for the message window. A handler with operands reads them all first, then
// returns at RedisplayGuard before it changes any state. Hiding takes two steps: MsgHideSetHandler
// only stores a request, and MsgHideUpdHandler carries it out through ApplyPendingHide or
// ApplyPendingShow on the tied objects. MsgRect, MsgFace and MsgVoice share one operand layout and
// run their words through ApplyToRecord, which either changes them or copies them to registers.
// RegisterWindowCommandHandlers binds the handlers to their keywords.
VoiceRecord LastVoiceRecord = {-1, -1, -1, -1};
// While this is 0, MsgVoice works on a throwaway record instead of LastVoiceRecord.
int32_t VoiceOnPage = 0;
TextExtent SavedTextExtents[kSavedPageRecords];
VoiceRecord SavedVoiceRecords[kSavedPageRecords];
// One kept copy of LastVoiceRecord and VoiceOnPage: MsgVoice stores it with target kind 8 and
// brings it back with kind 9.
VoiceKeepRecord VoiceKeep = {{-1, -1, -1, -1}, 0};

// Does nothing unless the window is hidden and a show was requested; a request that does not fit
// yet stays pending.
void ApplyPendingShow() {
  MessageHideStateRecord& h = MessageHideState;
  if (!h.Hidden || !h.ShowRequest) return;
  for (int i = 0; i < h.TiedCount && i < 32; ++i) {
    const TiedObject& t = h.TiedObjects[i];
    // An id outside the table or an empty slot is skipped, but its tie stays in the list.
    ObjectRecord* o = t.id >= 0 && t.id < kDisplayObjectCount ? ObjectTable[t.id] : nullptr;
    if (!o) continue;
    // Modes 0 and 1 force the object hidden or shown; other modes take back the state saved by the
    // hide.
    if (t.mode == 0) o->Shown = 0;
    else if (t.mode == 1) o->Shown = 1;
    else if (h.ShowRequest != 2 && o->ShowDepth > 0 && o->ShowDepth <= 3) {
      // The depth drops first because it points one past the last saved entry: depth 1 becomes 0
      // and ShowStack[0] is read. Request 2 skips this and leaves Shown as it is.
      --o->ShowDepth;
      o->Shown = o->ShowStack[o->ShowDepth];
    }
    o->Dirty = 1;
  }
  h.ShowRequest = 0;
  h.Hidden = 0;
  SmoothOff = h.SavedSmoothOff;
}

void ApplyPendingHide() {
  MessageHideStateRecord& h = MessageHideState;
  if (h.Hidden || !h.HideRequest) return;
  // Keeps the request's value, so MsgHideGet reports 1 or 2 according to the kind of hide.
  h.Hidden = h.HideRequest;
  for (int i = 0; i < h.TiedCount && i < 32; ++i) {
    const TiedObject& t = h.TiedObjects[i];
    ObjectRecord* o = t.id >= 0 && t.id < kDisplayObjectCount ? ObjectTable[t.id] : nullptr;
    if (!o) continue;
    // Entries 0 to 2 can be filled; at depth 3 nothing more is saved, yet the object is still
    // hidden. Request 2 hides without saving.
    if (h.HideRequest != 2 && o->ShowDepth >= 0 && o->ShowDepth < 3) {
      o->ShowStack[o->ShowDepth] = o->Shown;
      ++o->ShowDepth;
    }
    o->Shown = 0;
    o->Dirty = 1;
  }
  // ApplyPendingShow puts this value back into SmoothOff.
  h.SavedSmoothOff = SmoothOff;
  h.HideRequest = 0;
}

// Takes settings from registers, in mode 1 only. The array holds register numbers, not values:
// four for each of two sets.
void MessageSettingsIO(int32_t mode, const int32_t registers[8]) {
  if (mode != 1 || !registers) return;
  // A register number out of range leaves its setting unchanged.
  auto take = [&](int i, auto apply) {
    if (registers[i] >= 0 && registers[i] < kRegisterCount) apply(RegGetInt(registers[i]));
  };
  auto bit = [](uint32_t* word, uint32_t mask, int32_t on) { *word = on ? (*word | mask) : (*word & ~mask); };
  // Set 1 uses entries 4 to 7, so AutoWait[1] comes from the register named in registers[5].
  for (int set = 0; set < 2; ++set) {
    take(4 * set + 0, [&](int32_t v) { MessageSettings.TextSpeed[set] = v; });
    take(4 * set + 1, [&](int32_t v) { MessageSettings.AutoWait[set] = v; });
    take(4 * set + 2, [&](int32_t v) { bit(&VoiceWaitBits, 1u << set, v); });
    // The fourth entry controls a different flag in each set.
    take(4 * set + 3, [&](int32_t v) { bit(&EngineStateWord, set == 0 ? kStateStopUnreadA : kStateStopAtChoice, v); });
  }
}

namespace {

void MsgKeySetHandler(OperandCursor c) {
  // The order of this table is the order of the script's operands.
  uint32_t* masks[9] = {&MessageKeyMasks.show_all,      &MessageKeyMasks.advance,
                        &MessageKeyMasks.hold_skip,     &MessageKeyMasks.skip_toggle_a,
                        &MessageKeyMasks.skip_toggle_b, &MessageKeyMasks.skip_toggle_c,
                        &MessageKeyMasks.skip_stop,     &MessageKeyMasks.auto_key,
                        &MessageKeyMasks.auto_stop};
  int32_t v[9];
  for (int i = 0; i < 9; ++i) {
    // Starts from the current mask, so an operand that GetIntOperand does not write keeps its
    // mask.
    v[i] = static_cast<int32_t>(*masks[i]);
    c = GetIntOperand(c, &v[i]);
  }
  if (RedisplayGuard()) return;
  for (int i = 0; i < 9; ++i) *masks[i] = static_cast<uint32_t>(v[i]);
}

void MsgKeyStsHandler(OperandCursor c) {
  int32_t value = 0, op = 0;
  c = GetIntOperand(c, &value);
  c = GetIntOperand(c, &op);
  if (RedisplayGuard()) return;
  uint32_t& w = MessageKeyMasks.switch_word;
  // With the word at 5 and value 4, op 1 gives 5, op 2 gives 1, and the default case stores 4. In
  // op 3 the value is the number of the register that receives the word.
  switch (op) {
    case 1: w |= static_cast<uint32_t>(value); break;
    case 2: w &= ~static_cast<uint32_t>(value); break;
    case 3: RegSetInt(value, static_cast<int32_t>(w)); break;
    default: w = static_cast<uint32_t>(value); break;
  }
}

void MsgCSetHandler(OperandCursor c) {
  int32_t id = -1, mode = -1;
  c = GetIntOperand(c, &id);
  c = GetIntOperand(c, &mode);
  if (RedisplayGuard()) return;
  MessageHideStateRecord& h = MessageHideState;
  // A full list and an id already tied are both ignored, so the first mode stays until MsgCReset
  // removes the tie.
  if (h.TiedCount >= 32) return;
  for (int i = 0; i < h.TiedCount; ++i)
    if (h.TiedObjects[i].id == id) return;
  h.TiedObjects[h.TiedCount++] = {id, mode};
}

void MsgCResetHandler(OperandCursor c) {
  int32_t id = -1;
  c = GetIntOperand(c, &id);
  if (RedisplayGuard()) return;
  MessageHideStateRecord& h = MessageHideState;
  if (id == -1) {
    h.TiedCount = 0;
    return;
  }
  for (int i = 0; i < h.TiedCount; ++i)
    if (h.TiedObjects[i].id == id) {
      // Closes the gap and keeps the order of the remaining ties.
      for (int j = i; j + 1 < h.TiedCount; ++j) h.TiedObjects[j] = h.TiedObjects[j + 1];
      --h.TiedCount;
      return;
    }
}

void RegisterResult(OperandCursor c, int32_t value) {
  int32_t reg = -1;
  c = GetIntOperand(c, &reg);
  if (RedisplayGuard()) return;
  RegSetInt(reg, value);
}

void MsgHideGetHandler(OperandCursor c) { RegisterResult(c, MessageHideState.Hidden); }
void CurHideGetHandler(OperandCursor c) {
  RegisterResult(c, static_cast<int32_t>(MessageHideState.CursorHideWord));
}

void MsgHideSetHandler(OperandCursor c) {
  int32_t mode = 1;
  c = GetIntOperand(c, &mode);
  if (RedisplayGuard()) return;
  MessageHideStateRecord& h = MessageHideState;
  // 0 and 0x80 ask for a show, 0x81 and everything else for a hide; the value 2 marks the kind
  // that leaves ShowStack alone.
  if (mode == 0) h.ShowRequest = 1;
  else if (mode == 0x80) h.ShowRequest = 2;
  else if (mode == 0x81) h.HideRequest = 2;
  else h.HideRequest = 1;
}

void MsgHideUpdHandler(OperandCursor) {
  if (RedisplayGuard()) return;
  MessageHideStateRecord& h = MessageHideState;
  // Without tied objects nothing is applied: Hidden does not change and requests stay pending.
  if (h.TiedCount == 0) return;
  if (h.Hidden) {
    if (!h.ShowRequest) return;
    ApplyPendingShow();
  } else {
    if (!h.HideRequest) return;
    ApplyPendingHide();
  }
  RedrawAllRequest = 1;
}

void MsgHideResetHandler(OperandCursor) {
  MessageHideStateRecord& h = MessageHideState;
  // Clears the records only; the objects' Shown and ShowStack are not touched.
  h.TiedCount = h.HideRequest = h.ShowRequest = h.Hidden = 0;
  h.CursorHideWord = 0;
  for (PointerBackingSlotRecord& s : PointerBackingSlot) s = PointerBackingSlotRecord{};
}

void CurHideSetHandler(OperandCursor c) {
  int32_t value = static_cast<int32_t>(MessageHideState.CursorHideWord);
  c = GetIntOperand(c, &value);
  if (RedisplayGuard()) return;
  MessageHideState.CursorHideWord = static_cast<uint32_t>(value);
}

void MsgSmoothHandler(OperandCursor c) {
  int32_t value = -1;
  c = GetIntOperand(c, &value);
  if (RedisplayGuard()) return;
  switch (value) {
    case 0:
    case 1:
      // Sets the default, inverted: value 0 makes DefaultSmoothOff true. SmoothOff itself does not
      // change here.
      RegSetInt(9, value);
      SetGlobalValue(32, value);
      DefaultSmoothOff = value == 0;
      break;
    // Shares its slot with the hide path, so a hide applied between 0x80 and 0x81 replaces the
    // saved value.
    case 0x80: MessageHideState.SavedSmoothOff = SmoothOff; break;
    case 0x81: SmoothOff = MessageHideState.SavedSmoothOff; break;
    default: break;
  }
}

// ---- MsgRect, MsgFace, MsgVoice -------------------------------------------------

// The shared operation codes on one record word; false for a reading code.
bool RecordOp(int32_t* w, int32_t v, int32_t op) {
  // Divides as unsigned: -2 by 2 gives 2147483647. A zero divisor leaves the word alone but still
  // counts as handled.
  if (op == 35) {
    if (v != 0) *w = static_cast<int32_t>(static_cast<uint32_t>(*w) / static_cast<uint32_t>(v));
    return true;
  }
  switch (op) {
    case 0: case 1: case 2: case 3: case 4: case 16: case 17: case 18: case 34: case 19: case 20:
      ApplySharedOp(w, v, op);
      return true;
    default: return false;
  }
}

// For a reading code the operands are register numbers and negative ones are skipped: op 5 with
// 10, -1, 12, -1 copies words 0 and 2 to registers 10 and 12. For the other codes they are values.
void ApplyToRecord(int32_t* words, int count, int32_t op, const int32_t* operands) {
  for (int i = 0; i < count; ++i)
    if (!RecordOp(&words[i], operands[i], op) && operands[i] >= 0) RegSetInt(operands[i], words[i]);
}

struct RecordOperands {
  int32_t target = 0, op = 0, v[4] = {-1, -1, -1, -1};
};

RecordOperands ReadRecordOperands(OperandCursor c) {
  RecordOperands r;
  c = GetIntOperand(c, &r.target);
  c = GetIntOperand(c, &r.op);
  for (int32_t& v : r.v) c = GetIntOperand(c, &v);
  return r;
}

void MsgRectHandler(OperandCursor c) {
  RecordOperands r = ReadRecordOperands(c);
  if (RedisplayGuard()) return;
  // Bits 20 to 23 choose between page and saved extent, bits 16 to 19 the box, the low 16 the
  // entry: 0x110005 is box 1 of saved entry 5.
  uint32_t t = static_cast<uint32_t>(r.target);
  uint32_t box = (t >> 16) & 0xF;
  if (box > 1) return;
  TextExtent* e = &PageTextExtent;
  if (((t >> 20) & 0xF) == 1) {
    uint32_t entry = t & 0xFFFF;
    if (entry >= 128) return;
    e = &SavedTextExtents[entry];
  }
  ApplyToRecord(e->Box[box], 4, r.op, r.v);
}

void MsgFaceHandler(OperandCursor c) {
  RecordOperands r = ReadRecordOperands(c);
  if (RedisplayGuard()) return;
  // The two globals are gathered into an array for ApplyToRecord and stored back afterwards; a
  // reading code leaves them unchanged.
  int32_t words[2] = {FaceCharacter, FaceCell};
  ApplyToRecord(words, 2, r.op, r.v);
  FaceCharacter = words[0];
  FaceCell = words[1];
}

void MsgVoiceHandler(OperandCursor c) {
  RecordOperands r = ReadRecordOperands(c);
  if (RedisplayGuard()) return;
  uint32_t t = static_cast<uint32_t>(r.target);
  uint32_t kind = (t >> 20) & 0xF;
  // Without a voice on the page, reads give -1 and writes are lost with this local record.
  VoiceRecord scratch = {-1, -1, -1, -1};
  VoiceRecord* rec;
  if (kind == 1) {
    uint32_t entry = t & 0xFFFF;
    if (entry >= 128) return;
    rec = &SavedVoiceRecords[entry];
  } else {
    // Kinds 8 and 9 copy first, then the operation still runs on the live record, so the kept copy
    // holds the values from before it.
    if (kind == 8) VoiceKeep = {LastVoiceRecord, VoiceOnPage};
    if (kind == 9) {
      LastVoiceRecord = VoiceKeep.record;
      VoiceOnPage = VoiceKeep.on_page;
    }
    rec = VoiceOnPage ? &LastVoiceRecord : &scratch;
  }
  // Treats the record as four words in a row from slot; the member order decides which operand
  // meets which field.
  ApplyToRecord(&rec->slot, 4, r.op, r.v);
}

}  // namespace

void RegisterWindowCommandHandlers() {
  SetKeywordHandlerByName("MsgKeySet", MsgKeySetHandler);
  SetKeywordHandlerByName("MsgKeySts", MsgKeyStsHandler);
  SetKeywordHandlerByName("MsgCSet", MsgCSetHandler);
  SetKeywordHandlerByName("MsgCReset", MsgCResetHandler);
  SetKeywordHandlerByName("MsgHideGet", MsgHideGetHandler);
  SetKeywordHandlerByName("MsgHideSet", MsgHideSetHandler);
  SetKeywordHandlerByName("MsgHideUpd", MsgHideUpdHandler);
  SetKeywordHandlerByName("MsgHideReset", MsgHideResetHandler);
  SetKeywordHandlerByName("CurHideGet", CurHideGetHandler);
  SetKeywordHandlerByName("CurHideSet", CurHideSetHandler);
  SetKeywordHandlerByName("MsgSmooth", MsgSmoothHandler);
  SetKeywordHandlerByName("MsgRect", MsgRectHandler);
  SetKeywordHandlerByName("MsgFace", MsgFaceHandler);
  SetKeywordHandlerByName("MsgVoice", MsgVoiceHandler);
}

// Leaves the hide state, the key masks, PageTextExtent and the face words as they are.
void ResetWindowRecords() {
  MessageSettings = {};
  LastVoiceRecord = {-1, -1, -1, -1};
  VoiceOnPage = 0;
  std::memset(SavedTextExtents, 0, sizeof SavedTextExtents);
  std::memset(SavedVoiceRecords, 0, sizeof SavedVoiceRecords);
  VoiceKeep = {{-1, -1, -1, -1}, 0};
}

}  // namespace kv
