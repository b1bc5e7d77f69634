// Choices: which choices of which page were ever taken or marked (the
// global ChoiceRecord), their text colours, the choice taken on each
// logged page, and the stop-at-choice rule of skipping.
#include "objects/object_commands.h"
#include "progress/progress.h"
#include "progress/progress_internal.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

namespace {

// Remembers for each page which of sixteen choices were taken or marked, and colours a choice's
// text from that. A ChoiceRecord pair holds a page number and a mask: bits 0 to 15 say taken, bits
// 16 to 31 marked. ISelSet, IGblSelSet and IGblSelDel change the pairs and ask for a global save;
// ISelStart reads them to set the colour, which ISelEnd sets back. While a redisplay runs the
// pairs stay untouched, and the colours follow the page log's markers instead.
constexpr uint32_t kPageNumberMask = 0x0FFFFFFFu;

// Page 0 marks a free pair, so it is never found.
ChoicePair* FindChoicePair(uint32_t page) {
  if (page == 0) return nullptr;
  for (ChoicePair& p : ChoiceRecord)
    if (p.page == page) return &p;
  return nullptr;
}

// Call it only after FindChoicePair found nothing: it does not look for the page itself, and of
// two pairs for one page only the first would be found. Null when the table is full.
ChoicePair* TakeFreeChoicePair(uint32_t page) {
  if (page == 0) return nullptr;
  for (ChoicePair& p : ChoiceRecord) {
    if (p.page == 0) {
      p.page = page;
      p.mask = 0;
      return &p;
    }
  }
  return nullptr;
}

bool LogEntryValid(int32_t index) { return index >= 0 && static_cast<uint32_t>(index) < PageLog.count; }

void ISelStartHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t choice = r.Int(0);
  r.Int(0);  // the object: no effect
  if (IsRedisplayThreadRunning()) {
    if (LogEntryValid(PageLogCursor) && PageLog.markers[PageLogCursor] != choice)
      SetCurrentColourSet(IsRedisplayAtPage() ? 6 : 4);
    return;
  }
  // Each half of the mask has sixteen bits, so a choice past 15 has none to test.
  if (CurrentPageId == 0xFFFFFFFFu || choice < 0 || choice > 15) return;
  if (PageFlagsOf(CurrentPageId & kPageNumberMask) & kPageNotLogged) return;
  const int32_t entry = PageLogCursor - 1;
  if (!LogEntryValid(entry)) return;
  const ChoicePair* pair = FindChoicePair(PageLog.ids[entry] & kPageNumberMask);
  if (!pair) return;
  // The mark is tested first and wins over taken: for choice 3 that is bit 19 (0x80000) before bit
  // 3 (0x8).
  if (pair->mask & (1u << (16 + choice))) SetCurrentColourSet(2);
  else if (pair->mask & (1u << choice)) SetCurrentColourSet(1);
}

void ISelEndHandler(OperandCursor) {
  if (IsRedisplayThreadRunning()) SetCurrentColourSet(IsRedisplayAtPage() ? 5 : 3);
  else SetCurrentColourSet(0);
}

void ISelectHandler(OperandCursor c) {
  OperandReader r{c};
  r.Int(0);
  r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  EndRequestedModes();
  if (EngineStateWord & kStateStopAtChoice) EngineStateWord &= 0xF3FFF3FFu;
}

void ISelSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t choice = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  // With nothing logged there is no page to record the choice for.
  if (PageLog.count > 0) {
    const uint32_t last = PageLog.count - 1;
    // ISelStart compares this marker with its own choice during a redisplay, to tell the choice
    // taken from the others.
    PageLog.markers[last] = static_cast<uint8_t>(choice);
    const uint32_t page = PageLog.ids[last] & kPageNumberMask;
    bool changed = false;
    ChoicePair* pair = FindChoicePair(page);
    if (!pair) {
      pair = TakeFreeChoicePair(page);
      changed = pair != nullptr;
    }
    if (pair) {
      // With mask 0x00080001 and choice 2, the mark in bit 19 goes first, leaving 0x0001, then bit
      // 2 makes it 0x0005. Taking the same choice again changes nothing and asks for no save.
      if (pair->mask & 0xFFFF0000u) {
        pair->mask &= 0xFFFFu;  // a taken choice removes the page's marks
        changed = true;
      }
      if (choice >= 0 && choice < 16 && !(pair->mask & (1u << choice))) {
        pair->mask |= 1u << choice;
        changed = true;
      }
    }
    if (changed) WriteGlobalSave();
  }
  EngineStateWord &= 0xEFFFEFFFu;
}

void IGblSelSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t page = r.Int(0);
  const int32_t op = r.Int(0);
  const int32_t value = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  ChoicePair* pair = FindChoicePair(static_cast<uint32_t>(page));
  int32_t mask = pair ? static_cast<int32_t>(pair->mask) : 0;
  if (!ApplyObjectOp(&mask, value, op)) {
    // Here `value` is no operand but the register that receives the mask, 0 for a page without a
    // pair.
    if (value >= 0) RegSetInt(value, mask);
    return;
  }
  // A place is taken only once there is a mask to store, so reading an unknown page uses none up.
  if (!pair) pair = TakeFreeChoicePair(static_cast<uint32_t>(page));
  if (!pair) return;
  pair->mask = static_cast<uint32_t>(mask);
  WriteGlobalSave();
}

void IGblSelDelHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t page = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  ChoicePair* pair = FindChoicePair(static_cast<uint32_t>(page));
  if (!pair) return;
  pair->page = 0;
  pair->mask = 0;
  WriteGlobalSave();
}

void IGblPageModeHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t mode = r.Int(0);
  if (IsRedisplayThreadRunning()) return;
  PageMode = static_cast<uint32_t>(mode);
}

}  // namespace

void RegisterChoiceHandlers() {
  SetKeywordHandlerByName("ISelStart", ISelStartHandler);
  SetKeywordHandlerByName("ISelEnd", ISelEndHandler);
  SetKeywordHandlerByName("ISelect", ISelectHandler);
  SetKeywordHandlerByName("ISelSet", ISelSetHandler);
  SetKeywordHandlerByName("IGblSelSet", IGblSelSetHandler);
  SetKeywordHandlerByName("IGblSelDel", IGblSelDelHandler);
  SetKeywordHandlerByName("IGblPageMode", IGblPageModeHandler);
}

}  // namespace kv
