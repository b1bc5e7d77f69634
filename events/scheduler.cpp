// EvtCtrl: definitions, the time slots and their tick, finds and the
// calendar's date exchange. Fixed tables; every bad index does nothing.
#include <algorithm>
#include <cstring>

#include "app/random.h"
#include "events/calendar.h"
#include "events/events.h"
#include "events/map_screen.h"
#include "files/files.h"
#include "progress/run_state.h"
#include "script/script.h"

namespace kv {

// Runs the EvtCtrl script command: scripts define places, persons and events, and a tick moves
// enabled events into time slots by chance. Definition sub-commands fill EventScheduler; Tick ages
// the entries in TimeSlots and adds new ones, SortSlots orders them by priority, and scripts then
// read and remove the front entry. Slots hold indexes into the event table, not copies, so a
// changed record shows at once in its entries. Results go back to scripts through registers, and
// the date sub-commands share TheCalendar. While the redisplay thread runs, operands are still
// read but nothing is changed.
EventSchedulerTables EventScheduler{};
// For each slot, event_index and remaining are parallel arrays, filled without gaps from 0 to
// count - 1, and place_use counts entries per place key. Change them through InsertEntry and
// TakeEntry, which keep the three in step.
TimeSlotTables TimeSlots{};

namespace {

bool SlotOk(int32_t slot) { return slot >= 0 && slot < kTimeSlotCount; }
bool PlaceKeyCounted(int32_t key) { return key >= 0 && key < kPlaceUseKeys; }
bool EventIndexOk(int32_t index) { return index >= 0 && index < kEventRecordCount; }

// Names are kept in 32 bytes, cut without splitting a double-byte character.
void StoreName(char (&dst)[32], const char* src) {
  // `src` must not point into `dst`, which is cleared before the copy. The clearing also leaves
  // zeros after a shorter name.
  const size_t n = Cp932CutLength(src, sizeof(dst));
  std::memset(dst, 0, sizeof(dst));
  std::memcpy(dst, src, n);
}

// A draw of RandomTempered(n), from the register's private stream when the
// seed register is 0 or more (the shared state is put back afterwards).
uint32_t SeededDraw(int32_t seed_reg, uint32_t n) {
  if (seed_reg < 0) return RandomTempered(n);
  // The shared state is swapped out for the draw, so a private stream gives the same results
  // whatever else draws random numbers. The advanced state goes back to the seed register, and the
  // next draw carries on from there.
  const uint32_t saved = RandomState;
  RandomState = static_cast<uint32_t>(RegGetInt(seed_reg));
  const uint32_t r = RandomTempered(n);
  RegSetInt(seed_reg, static_cast<int32_t>(RandomState));
  RandomState = saved;
  return r;
}

// Returns the index of the record with `key`, else `count`, the first free place, or -1 when the
// table is full. The Define functions rely on this: a result equal to the count means a new
// record, and they raise the count after filling it.
template <class Record, int N>
int32_t FindRecord(const Record (&table)[N], int32_t count, int32_t key) {
  for (int32_t i = 0; i < count; ++i)
    if (table[i].key == key) return i;
  return count < N ? count : -1;
}

// ---- time slots --------------------------------------------------------------

const EventRecord& EventAt(int32_t index) {
  // A bad index gives one shared default record, so callers can read fields without testing the
  // index first.
  static const EventRecord kNone{};
  return EventIndexOk(index) ? EventScheduler.events[index] : kNone;
}

// Keys outside the counted range have no counter, and a counter at 0 stays there.
void DropPlaceUse(int32_t slot, int32_t place_key) {
  if (PlaceKeyCounted(place_key) && TimeSlots.place_use[slot][place_key] > 0)
    --TimeSlots.place_use[slot][place_key];
}

void EmptySlot(int32_t slot) {
  TimeSlots.count[slot] = 0;
  std::memset(TimeSlots.event_index[slot], 0, sizeof(TimeSlots.event_index[slot]));
  std::memset(TimeSlots.remaining[slot], 0, sizeof(TimeSlots.remaining[slot]));
  std::memset(TimeSlots.place_use[slot], 0, sizeof(TimeSlots.place_use[slot]));
}

// Takes the entry out; `release` lowers its place's use count.
void TakeEntry(int32_t slot, int32_t pos, bool release) {
  int32_t& count = TimeSlots.count[slot];
  if (pos < 0 || pos >= count) return;
  // The place must be released before the shift below, which overwrites the index at `pos`.
  if (release) DropPlaceUse(slot, EventAt(TimeSlots.event_index[slot][pos]).place_key);
  for (int32_t p = pos; p + 1 < count; ++p) {
    TimeSlots.event_index[slot][p] = TimeSlots.event_index[slot][p + 1];
    TimeSlots.remaining[slot][p] = TimeSlots.remaining[slot][p + 1];
  }
  --count;
  // The freed last position is zeroed because sub-command 0x15 reads positions without comparing
  // them with the count; past the end it then gives 0.
  TimeSlots.event_index[slot][count] = 0;
  TimeSlots.remaining[slot][count] = 0;
}

// Puts event `index` at `pos` (at the end when pos is at or past the count).
void InsertEntry(int32_t slot, int32_t pos, int32_t index) {
  int32_t& count = TimeSlots.count[slot];
  // A full slot or a bad index is ignored without a sign to the caller. Duplicates, place capacity
  // and probability are not tested here: Tick does that before it calls, while the script inserts
  // 0x18 to 0x1d skip those tests.
  if (count >= kTimeSlotLimit || !EventIndexOk(index)) return;
  if (pos > count) pos = count;
  // Runs from the end down so that no entry is overwritten before it has moved. With 3 entries and
  // pos 1, entry 2 goes to 3, then 1 to 2, and position 1 is free.
  for (int32_t p = count; p > pos; --p) {
    TimeSlots.event_index[slot][p] = TimeSlots.event_index[slot][p - 1];
    TimeSlots.remaining[slot][p] = TimeSlots.remaining[slot][p - 1];
  }
  const EventRecord& e = EventAt(index);
  TimeSlots.event_index[slot][pos] = index;
  // The time left is a copy of the duration, so redefining the event later does not change entries
  // already in a slot.
  TimeSlots.remaining[slot][pos] = e.duration;
  ++count;
  if (PlaceKeyCounted(e.place_key)) ++TimeSlots.place_use[slot][e.place_key];
}

// Removes matching entries from every slot and releases their places. The position advances only
// when the entry stays, since a removal moves the next entry into the same position.
template <class Pred>
void RemoveEntriesWhere(Pred pred) {
  for (int32_t s = 0; s < kTimeSlotCount; ++s)
    for (int32_t p = 0; p < TimeSlots.count[s];)
      if (pred(TimeSlots.event_index[s][p]))
        TakeEntry(s, p, true);
      else
        ++p;
}

// Several events can share a key; the lowest index wins. Gives -1 when none has it.
int32_t FirstEventWithKey(int32_t key) {
  for (int32_t i = 0; i < EventScheduler.event_count; ++i)
    if (EventScheduler.events[i].key == key) return i;
  return -1;
}

bool SlotHolds(int32_t slot, int32_t index) {
  for (int32_t p = 0; p < TimeSlots.count[slot]; ++p)
    if (TimeSlots.event_index[slot][p] == index) return true;
  return false;
}

// Ageing comes first, so an entry that runs out frees its position and its place, and the same
// event may be drawn again in this very tick. With `age` 0 nothing ages and only the filling is
// done.
void Tick(int32_t seed_reg, int32_t age) {
  if (age != 0) {
    for (int32_t s = 0; s < kTimeSlotCount; ++s) {
      for (int32_t p = 0; p < TimeSlots.count[s];) {
        int32_t& left = TimeSlots.remaining[s][p];
        // Only a positive time counts down. An entry inserted with duration 0 or less does not
        // expire here and stays until something else removes it.
        if (left > 0 && --left == 0) {
          TakeEntry(s, p, true);
          continue;  // the next entry moved into this position
        }
        ++p;
      }
    }
  }
  // Events are tried in table order, so when a place or a slot is nearly full the lower index has
  // the first chance.
  for (int32_t i = 0; i < EventScheduler.event_count; ++i) {
    const EventRecord& e = EventScheduler.events[i];
    if (e.enable_register < 0) continue;
    // Only the low byte of the register enables the event, read as signed: 0x0101 gives 1 and is
    // on, 0x0080 gives -128 and is off. PackBytes can set this byte and leave the other three for
    // other uses.
    if (static_cast<int8_t>(RegGetInt(e.enable_register) & 0xFF) <= 0) continue;
    // Just the low byte names the slot, so 0x102 is read as slot 2.
    const int32_t slot = e.time_slot & 0xFF;
    if (slot >= kTimeSlotCount) continue;
    if (SlotHolds(slot, i)) continue;
    // A negative capacity means no limit, and so does a place key outside the counted range.
    // Capacity 0 keeps the event out, since a use count of 0 already reaches it.
    if (PlaceKeyCounted(e.place_key) && e.place_capacity >= 0 &&
        TimeSlots.place_use[slot][e.place_key] >= e.place_capacity)
      continue;
    if (TimeSlots.count[slot] >= kTimeSlotLimit) continue;
    // The draw comes after all the tests, so skipped events use up no random numbers. Moving it up
    // would change the results of every later event for the same seed.
    const uint32_t r = SeededDraw(seed_reg, 100);
    // A draw of 30 passes with probability 31 and fails with 30; probability 0 or less never
    // passes.
    if (static_cast<int64_t>(r) < e.probability) InsertEntry(slot, TimeSlots.count[slot], i);
  }
}

// Selection sort of each slot, highest priority first and the lower event index first among
// equals. Events 4, 2 and 7 with priorities 1, 5 and 5 end up as 2, 7, 4. Tick and 0x18 append at
// the end, so this has to run before 0x32 if the front entry is to be the most urgent one.
void SortSlots() {
  for (int32_t s = 0; s < kTimeSlotCount; ++s) {
    const int32_t count = TimeSlots.count[s];
    for (int32_t p = 0; p + 1 < count; ++p) {
      int32_t best = p;
      for (int32_t q = p + 1; q < count; ++q) {
        const int32_t a = TimeSlots.event_index[s][q], b = TimeSlots.event_index[s][best];
        const int32_t pa = EventAt(a).priority, pb = EventAt(b).priority;
        if (pa > pb || (pa == pb && a < b)) best = q;
      }
      std::swap(TimeSlots.event_index[s][p], TimeSlots.event_index[s][best]);
      // The time left must move with its event, or entries would expire with each other's times.
      std::swap(TimeSlots.remaining[s][p], TimeSlots.remaining[s][best]);
    }
  }
}

// The find of 0x16/0x17: from the entry after (slot, pos) in the registers.
template <class Pred>
void FindNext(int32_t slot_reg, int32_t pos_reg, Pred pred) {
  int64_t s = 0, p = 0;
  // Without both registers there is no place to go on from: slot 0, position 0.
  if (slot_reg >= 0 && pos_reg >= 0) {
    s = std::max<int32_t>(RegGetInt(slot_reg), 0);
    const int32_t pos_value = RegGetInt(pos_reg);
    if (pos_value >= 0) {
      // Computed in 64 bits, so the largest register value plus 1 does not overflow. From slot 2,
      // position 3 with 4 entries, the search goes on at slot 3, position 0.
      p = static_cast<int64_t>(pos_value) + 1;
      if (s < kTimeSlotCount && p >= TimeSlots.count[s]) {
        ++s;
        p = 0;
      }
    }
  }
  for (; s < kTimeSlotCount; ++s, p = 0) {
    for (; p < TimeSlots.count[s]; ++p) {
      if (pred(TimeSlots.event_index[s][p])) {
        RegSetInt(slot_reg, static_cast<int32_t>(s));
        RegSetInt(pos_reg, static_cast<int32_t>(p));
        return;
      }
    }
  }
  // With nothing more to find both registers become -1, which the next call takes as slot 0,
  // position 0. A script can therefore loop until -1 and then start over.
  RegSetInt(slot_reg, -1);
  RegSetInt(pos_reg, -1);
}

// Picks 0, 1 or 2 in proportion to the weights, or 3 when none is hit. With weights 50, 30 and 20
// a draw of 60 leaves 10 after the first and -20 after the second, so the result is 1. Three zero
// weights give 3.
int32_t WeightedPick(const EventRecord& e, int32_t seed_reg) {
  const int64_t sum = static_cast<int64_t>(e.weights[0]) + e.weights[1] + e.weights[2];
  const uint32_t bound = sum < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(sum, 0xFFFFFFFF));
  // The draw is made even for a negative sum, so the seed register moves on in that case too.
  int64_t r = SeededDraw(seed_reg, bound);
  if (sum < 0) return 3;
  for (int32_t k = 0; k < 3; ++k) {
    r -= e.weights[k];
    if (r < 0) return k;
  }
  return 3;
}

// ---- byte packing ------------------------------------------------------------

void PackBytes(int32_t reg, const int32_t (&byte_regs)[4]) {
  uint32_t v = static_cast<uint32_t>(RegGetInt(reg));
  for (int k = 0; k < 4; ++k) {
    if (byte_regs[k] < 0) continue;
    const uint32_t b = static_cast<uint32_t>(RegGetInt(byte_regs[k])) & 0xFFu;
    v = (v & ~(0xFFu << (8 * k))) | (b << (8 * k));
  }
  RegSetInt(reg, static_cast<int32_t>(v));
}

void UnpackBytes(int32_t reg, const int32_t (&byte_regs)[4]) {
  const uint32_t v = static_cast<uint32_t>(RegGetInt(reg));
  // Bytes come out signed, as Tick reads the enable byte: 0xFE becomes -2.
  for (int k = 0; k < 4; ++k)
    if (byte_regs[k] >= 0) RegSetInt(byte_regs[k], static_cast<int8_t>((v >> (8 * k)) & 0xFFu));
}

// ---- calendar date exchange --------------------------------------------------

const char* const kWeekdayNames[7] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                      "\x96\xd8", "\x8b\xe0", "\x93\x79"};
// Each text is four bytes, so with its ending zero it needs two registers, which is why
// ReadDateFields steps by 2 for it.
const char* const kRokuyoNames[6] = {"\x90\xe6\x8f\x9f", "\x97\x46\x88\xf8", "\x90\xe6\x95\x89",
                                     "\x95\xa7\x96\xc5", "\x91\xe5\x88\xc0", "\x90\xd4\x8c\xfb"};

CalendarDay& FirstShownDay() {
  static CalendarDay none{};  // the calendar is closed: reads give zeros
  if (TheCalendar.days && TheCalendar.day_count > 0) return TheCalendar.days[0];
  return none;
}

// Bit 31 of the mask picks the first shown day; without it the exchange works on today.
CalendarDay& ChosenDay(uint32_t mask) {
  return (mask & 0x80000000u) ? FirstShownDay() : TheCalendar.today;
}

// A text of `regs` registers, zero-padded, cut at the last register.
void WriteTextRegisters(int32_t reg, int32_t regs, const char* text) {
  // Four text bytes go into each register in memory order. The buffer holds eight, so `regs` must
  // not be more than 2.
  char bytes[8] = {};
  std::memcpy(bytes, text, std::min<size_t>(std::strlen(text), sizeof(bytes) - 1));
  for (int32_t k = 0; k < regs && reg + k < kRegisterCount; ++k) {
    int32_t v;
    std::memcpy(&v, bytes + 4 * k, 4);
    RegSetInt(reg + k, v);
  }
}

// The fields a script may write, in register order.
uint16_t* WritableField(SystemTime& t, int k) {
  switch (k) {
    // Number 3, the weekday, falls to the default and cannot be written.
    case 0: return &t.year;
    case 1: return &t.month;
    case 2: return &t.day;
    case 4: return &t.hour;
    case 5: return &t.minute;
    case 6: return &t.second;
    case 7: return &t.ms;
    default: return nullptr;
  }
}

// Registers are packed: only a selected, writable field uses one up. The weekday uses none here
// but does in ReadDateFields, so with mask 0x18 the hour is taken from `base`, while the read puts
// the weekday in `base` and the hour in the one after it.
void WriteDateFields(int32_t base, uint32_t mask) {
  SystemTime& t = ChosenDay(mask).date;
  int64_t reg = base;
  for (int k = 0; k < 8; ++k) {
    uint16_t* field = WritableField(t, k);
    if (!field || !(mask & (1u << k))) continue;
    if (reg < kRegisterCount) *field = static_cast<uint16_t>(RegGetInt(static_cast<int32_t>(reg)) & 0xFFFF);
    ++reg;
  }
}

void ReadDateFields(int32_t base, uint32_t mask) {
  const CalendarDay& day = ChosenDay(mask);
  const SystemTime& t = day.date;
  int64_t reg = base;
  // Each selected field takes the next register, in the order of the calls below, so reordering
  // them would change the layout scripts see. Past the last register values are dropped, and the
  // 64-bit position cannot overflow.
  auto put = [&](uint32_t bit, int32_t value) {
    if (!(mask & bit)) return;
    if (reg < kRegisterCount) RegSetInt(static_cast<int32_t>(reg), value);
    ++reg;
  };
  put(0x1, t.year);
  put(0x2, t.month);
  put(0x4, t.day);
  put(0x8, t.weekday);
  put(0x10, t.hour);
  put(0x20, t.minute);
  put(0x40, t.second);
  put(0x80, t.ms);
  put(0x100, static_cast<int32_t>(day.rokuyo));
  put(0x200, static_cast<int32_t>(day.day_flags));
  if (mask & 0x400) {
    if (reg < kRegisterCount)
      WriteTextRegisters(static_cast<int32_t>(reg), 1, t.weekday < 7 ? kWeekdayNames[t.weekday] : "");
    reg += 1;
  }
  if (mask & 0x800) {
    if (reg < kRegisterCount)
      WriteTextRegisters(static_cast<int32_t>(reg), 2, day.rokuyo < 6 ? kRokuyoNames[day.rokuyo] : "");
    reg += 2;
  }
  // Days from the first shown day to today, whichever day bit 31 picked: 14 when they are the 1st
  // and 15th of one month.
  put(0x2000, DayNumber(TheCalendar.today.date) - DayNumber(FirstShownDay().date));
}

// Clears the definitions and opens the calendar on fixed dates. Entries in the time slots are left
// alone; sub-command 0x10 with a negative slot empties those.
void OpenSchedule() {
  std::memset(&EventScheduler, 0, sizeof(EventScheduler));
  std::snprintf(PlanFolder, sizeof(PlanFolder), "%s", "Dat");
  const SystemTime first{2005, 3, 0, 31, 0, 0, 0, 0};
  const SystemTime today{2005, 3, 0, 15, 0, 0, 0, 0};
  OpenCalendar(&TheCalendar, &first, &today);
}

// ---- the handler -------------------------------------------------------------

void DefinePlace(OperandReader& r, bool guarded) {
  const int32_t key = r.Int(0);
  const int32_t at = FindRecord(EventScheduler.places, EventScheduler.place_count, key);
  char name[256] = {};
  // The stored name is the starting text for the read, so a place can be named again without
  // losing its steps.
  if (at >= 0) std::memcpy(name, EventScheduler.places[at].name, 32);
  r.Text(name, sizeof(name));
  if (guarded || at < 0) return;
  EventPlace& p = EventScheduler.places[at];
  p.key = key;
  StoreName(p.name, name);
  if (at == EventScheduler.place_count) ++EventScheduler.place_count;
}

void DefineSteps(OperandReader& r, bool guarded) {
  const int32_t key = r.Int(0);
  const int32_t set = r.Int(-1);
  const int32_t at = FindRecord(EventScheduler.places, EventScheduler.place_count, key);
  // A bad `set` or a full table stores nothing, yet all 32 operands are still read below.
  const bool store = at >= 0 && (set == 0 || set == 1);
  MarkerStep steps[16] = {};
  if (store) std::memcpy(steps, EventScheduler.places[at].steps[set], sizeof(steps));
  for (MarkerStep& s : steps) {
    s.cell = r.Int(s.cell);
    s.frames = r.Int(s.frames);
  }
  if (guarded || !store) return;
  EventPlace& p = EventScheduler.places[at];
  p.key = key;
  std::memcpy(p.steps[set], steps, sizeof(steps));
  // Steps may arrive before the name: an unknown key creates the place here as well.
  if (at == EventScheduler.place_count) ++EventScheduler.place_count;
}

void DefinePerson(OperandReader& r, bool guarded) {
  const int32_t key = r.Int(0);
  const int32_t at = FindRecord(EventScheduler.persons, EventScheduler.person_count, key);
  // Work is done on a copy with the old values as fallbacks, so operands left out keep what was
  // stored and a guarded call leaves the table untouched.
  EventPerson rec{};
  if (at >= 0) rec = EventScheduler.persons[at];
  char name[256] = {};
  std::memcpy(name, rec.name, 32);
  r.Text(name, sizeof(name));
  for (int32_t& v : rec.values) v = r.Int(v);
  if (guarded || at < 0) return;
  rec.key = key;
  StoreName(rec.name, name);
  EventScheduler.persons[at] = rec;
  if (at == EventScheduler.person_count) ++EventScheduler.person_count;
}

void DefineEvent(OperandReader& r, bool guarded) {
  char name[256] = {};
  const uint8_t before = r.c.read;
  r.Text(name, sizeof(name));
  // The name comes before the key, so the stored name is not yet known when it is read. Whether
  // the read count moved tells if a name was given; if not, the old one is kept.
  const bool named = r.c.read != before;
  const int32_t key = r.Int(0);
  const int32_t at = FindRecord(EventScheduler.events, EventScheduler.event_count, key);
  EventRecord e{};
  if (at >= 0) e = EventScheduler.events[at];
  // This is the operand order of sub-command 4. It differs from the register order of ReadEvent
  // and WriteEvent, which leave out capacity, duration, probability and marker cap.
  int32_t* fields[] = {&e.enable_register, &e.time_slot,      &e.priority,   &e.person_key,
                       &e.place_key,       &e.place_capacity, &e.duration,   &e.marker_variant,
                       &e.probability,     &e.marker_cap,     &e.weights[0], &e.weights[1],
                       &e.weights[2]};
  for (int32_t* f : fields) *f = r.Int(*f);
  if (guarded || at < 0) return;
  e.key = key;
  if (named) StoreName(e.name, name);
  EventScheduler.events[at] = e;
  if (at == EventScheduler.event_count) ++EventScheduler.event_count;
}

// Register operands are the name, ten values, the weighted pick, the index and the seed, in that
// order. The index register is both input and output: a negative value reads event 0, and one past
// the last event sets it to -1 and leaves the others unchanged. The script has to raise the index
// itself between calls.
void ReadEvent(OperandReader& r, bool guarded) {
  int32_t regs[14];
  for (int32_t& reg : regs) reg = r.Int(-1);
  if (guarded) return;
  const int32_t index_reg = regs[12], seed_reg = regs[13], pick_reg = regs[11];
  int32_t i = index_reg >= 0 ? RegGetInt(index_reg) : 0;
  if (i < 0) i = 0;
  if (i >= EventScheduler.event_count) {
    RegSetInt(index_reg, -1);
    return;
  }
  const EventRecord& e = EventScheduler.events[i];
  if (regs[0] >= 0) RegSetString(regs[0], e.name);
  const int32_t values[] = {e.key,        e.enable_register, e.time_slot,  e.priority,
                            e.person_key, e.place_key,       e.marker_variant, e.weights[0],
                            e.weights[1], e.weights[2]};
  for (int k = 0; k < 10; ++k) RegSetInt(regs[1 + k], values[k]);
  // The draw happens only when a pick is asked for, so a plain read does not move the seed.
  if (pick_reg >= 0) RegSetInt(pick_reg, WeightedPick(e, seed_reg));
  RegSetInt(index_reg, i);
}

// Changes an existing event in place, never adding one. The index is a plain operand here, not a
// register, and fields whose register is negative keep their value. The order matches ReadEvent.
void WriteEvent(OperandReader& r, bool guarded) {
  const int32_t index = r.Int(-1);
  int32_t regs[11];
  for (int32_t& reg : regs) reg = r.Int(-1);
  if (guarded || index < 0 || index >= EventScheduler.event_count) return;
  EventRecord& e = EventScheduler.events[index];
  if (regs[0] >= 0) {
    char name[256];
    RegGetString(regs[0], name, sizeof(name));
    StoreName(e.name, name);
  }
  int32_t* fields[] = {&e.key,        &e.enable_register, &e.time_slot,      &e.priority,
                       &e.person_key, &e.place_key,       &e.marker_variant, &e.weights[0],
                       &e.weights[1], &e.weights[2]};
  for (int k = 0; k < 10; ++k)
    if (regs[1 + k] >= 0) *fields[k] = RegGetInt(regs[1 + k]);
}

// Fills in whichever of key and index is negative from the other. If event 2 is the first with key
// 7, then 7 and -1 become 7 and 2, and -1 and 2 become the same pair. When both are 0 or more they
// are not checked against each other, and an index past the last event gives key -1.
void KeyAndIndex(int32_t key_reg, int32_t index_reg) {
  int32_t k = key_reg >= 0 ? RegGetInt(key_reg) : -1;
  int32_t i = index_reg >= 0 ? RegGetInt(index_reg) : -1;
  if (k < 0 && i >= 0) k = i < EventScheduler.event_count ? EventScheduler.events[i].key : -1;
  if (i < 0) i = FirstEventWithKey(k);
  if (key_reg >= 0) RegSetInt(key_reg, k);
  if (index_reg >= 0) RegSetInt(index_reg, i);
}

// 0x42 only reads, 0x41 writes and then reads, and 0x40 also shifts both dates in between. Without
// a base register 0x40 still shifts and rebuilds, while the other two do nothing.
void DateExchange(int32_t sub, OperandReader& r, bool guarded) {
  const int32_t base = r.Int(-1);
  const uint32_t mask = static_cast<uint32_t>(r.Int(0));
  int32_t day_shift = 0, today_shift = 0, minute_shift = 0;
  if (sub == 0x40) {
    day_shift = r.Int(0);
    today_shift = r.Int(0);
    minute_shift = r.Int(0);
  }
  if (guarded) return;
  if (sub == 0x40) {
    if (base >= 0) WriteDateFields(base, mask);
    // Written fields go in before the shift and the days are rebuilt after it, so the read at the
    // end returns the shifted dates.
    NormalizeShifted(&FirstShownDay().date, day_shift, 0);
    NormalizeShifted(&TheCalendar.today.date, today_shift, minute_shift);
    BuildCalendarDays(&TheCalendar, 0);
    if (base >= 0) ReadDateFields(base, mask);
    return;
  }
  if (base < 0) return;
  if (sub == 0x41) {
    WriteDateFields(base, mask);
    BuildCalendarDays(&TheCalendar, 0);
  }
  ReadDateFields(base, mask);
}

void EvtCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t sub = r.Int(-1);
  const bool guarded = IsRedisplayThreadRunning();
  switch (sub) {
    case 0:
      if (!guarded) OpenSchedule();
      return;
    case 1: DefinePlace(r, guarded); return;
    case 2: DefineSteps(r, guarded); return;
    case 3: DefinePerson(r, guarded); return;
    case 4: DefineEvent(r, guarded); return;
    case 0x10: {
      // The fallback is one past the last slot, so a call without an operand empties nothing; a
      // negative slot empties them all.
      const int32_t slot = r.Int(kTimeSlotCount);
      if (guarded) return;
      if (slot < 0) {
        for (int32_t s = 0; s < kTimeSlotCount; ++s) EmptySlot(s);
      } else if (SlotOk(slot)) {
        EmptySlot(slot);
      }
      return;
    }
    case 0x11: {
      const int32_t slot = r.Int(-1), pos = r.Int(-1);
      if (!guarded && SlotOk(slot) && pos >= 0 && pos < kTimeSlotEntries) TakeEntry(slot, pos, true);
      return;
    }
    case 0x12: {
      const int32_t index = r.Int(0);
      if (!guarded && index >= 1) RemoveEntriesWhere([index](int32_t ev) { return ev == index; });
      return;
    }
    case 0x13: {
      const int32_t key = r.Int(0);
      if (!guarded && key >= 1) RemoveEntriesWhere([key](int32_t ev) { return EventAt(ev).key == key; });
      return;
    }
    case 0x15: {
      const int32_t reg = r.Int(-1), slot = r.Int(-1), pos = r.Int(-1);
      if (!guarded && reg >= 0 && SlotOk(slot) && pos >= 0 && pos < kTimeSlotEntries)
        RegSetInt(reg, TimeSlots.event_index[slot][pos]);
      return;
    }
    case 0x16:
    case 0x17: {
      const int32_t slot_reg = r.Int(-1), pos_reg = r.Int(-1), target = r.Int(0);
      // A target below 1 leaves both registers as they were, unlike a failed search, which sets
      // them to -1.
      if (guarded || target < 1) return;
      if (sub == 0x16)
        FindNext(slot_reg, pos_reg, [target](int32_t ev) { return ev == target; });
      else
        FindNext(slot_reg, pos_reg, [target](int32_t ev) { return EventAt(ev).key == target; });
      return;
    }
    case 0x18:
    case 0x19: {
      const int32_t slot = r.Int(-1), which = r.Int(-1);
      if (guarded || !SlotOk(slot)) return;
      // By index, event 0 is refused; by key it can still be inserted, since key 0 and index 0 are
      // both accepted on that path.
      const int32_t index = sub == 0x18 ? (which >= 1 ? which : -1) : (which >= 0 ? FirstEventWithKey(which) : -1);
      if (index >= 0) InsertEntry(slot, TimeSlots.count[slot], index);
      return;
    }
    case 0x1c:
    case 0x1d: {
      const int32_t slot = r.Int(-1), pos = r.Int(-1), which = r.Int(-1);
      if (guarded || !SlotOk(slot) || pos < 0 || pos >= kTimeSlotEntries) return;
      const int32_t index = sub == 0x1c ? (which >= 1 ? which : -1) : (which >= 0 ? FirstEventWithKey(which) : -1);
      if (index >= 0) InsertEntry(slot, pos, index);
      return;
    }
    case 0x1f:
      if (!guarded) CloseCalendar(&TheCalendar);
      return;
    case 0x20: {
      const int32_t reg = r.Int(-1), reseed = r.Int(0);
      if (guarded) return;
      if (reseed != 0) MakeTimeSeed();
      // Gives the shared state, which a script can keep in a register as the start of a private
      // stream for SeededDraw.
      RegSetInt(reg, static_cast<int32_t>(RandomState));
      return;
    }
    case 0x21: ReadEvent(r, guarded); return;
    case 0x22: WriteEvent(r, guarded); return;
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26: {
      const int32_t target = r.Int(-1);
      int32_t bytes[4];
      for (int32_t& b : bytes) b = r.Int(-1);
      if (guarded) return;
      if (sub == 0x23 && target != -1) PackBytes(target, bytes);
      if (sub == 0x24) UnpackBytes(target, bytes);
      if (sub == 0x25 || sub == 0x26) {
        // Every event with the key is visited, as keys may repeat. For 0x26 each match writes the
        // same registers, so the last one remains.
        for (int32_t i = 0; i < EventScheduler.event_count; ++i) {
          const EventRecord& e = EventScheduler.events[i];
          if (e.key != target || e.enable_register < 0) continue;
          if (sub == 0x25)
            PackBytes(e.enable_register, bytes);
          else
            UnpackBytes(e.enable_register, bytes);
        }
      }
      return;
    }
    case 0x27: {
      const int32_t key_reg = r.Int(-1), index_reg = r.Int(-1);
      if (!guarded) KeyAndIndex(key_reg, index_reg);
      return;
    }
    case 0x30: {
      const int32_t seed_reg = r.Int(-1), age = r.Int(0);
      if (!guarded) Tick(seed_reg, age);
      return;
    }
    case 0x31:
      if (!guarded) SortSlots();
      return;
    case 0x32: {
      const int32_t reg = r.Int(-1), slot = r.Int(-1);
      if (!guarded && reg >= 0 && SlotOk(slot))
        RegSetInt(reg, TimeSlots.count[slot] > 0 ? TimeSlots.event_index[slot][0] : -1);
      return;
    }
    case 0x33: {
      const int32_t slot = r.Int(-1);
      // Removes the front entry that 0x32 reports but keeps its place counted, so a later Tick
      // still sees that place as used in this slot. 0x11 removes an entry and releases the place.
      if (!guarded && SlotOk(slot)) TakeEntry(slot, 0, false);
      return;
    }
    case 0x40:
    case 0x41:
    case 0x42: DateExchange(sub, r, guarded); return;
    case 0xF0:
      if (!guarded) BuildMapScreen();
      return;
    case 0xF1: {
      const int32_t state_reg = r.Int(-1);
      // Three operands are read and dropped so that the next read reaches the fifth, `chosen`.
      for (int k = 0; k < 3; ++k) r.Int(0);
      const int32_t chosen = r.Int(-1);
      if (!guarded) UpdateMapScreen(state_reg, chosen);
      return;
    }
    case 0xF2: {
      int32_t regs[6];
      for (int32_t& reg : regs) reg = r.Int(-1);
      if (!guarded) MapPointerTest(regs);
      return;
    }
    case 0xF8: {
      const int32_t first = r.Int(-1), source = r.Int(0), n = r.Int(0), mask = r.Int(0);
      if (!guarded) RankRegisters(first, source, n, static_cast<uint32_t>(mask));
      return;
    }
    default: return;
  }
}

}  // namespace

// Goes further than OpenSchedule: the time slots, the plan folder and the map screen are cleared
// too, and the calendar is left closed until sub-command 0 opens it.
void ResetEventServices() {
  CloseCalendar(&TheCalendar);
  std::memset(&EventScheduler, 0, sizeof(EventScheduler));
  std::memset(&TimeSlots, 0, sizeof(TimeSlots));
  PlanFolder[0] = 0;
  ResetMapScreen();
}

void RegisterEventHandlers() { SetKeywordHandlerByName("EvtCtrl", EvtCtrlHandler); }

}  // namespace kv
