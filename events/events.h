// The event scheduler behind EvtCtrl: places, persons and events defined by
// the scripts, the five time slots that the tick fills by chance, and the
// date exchange with the schedule calendar (events/calendar.h).
#pragma once
#include <cstdint>

namespace kv {

constexpr int kEventPlaceCount = 16;
constexpr int kEventPersonCount = 128;
constexpr int kEventRecordCount = 1024;
constexpr int kTimeSlotCount = 5;
constexpr int kTimeSlotEntries = 16;  // 15 used; the last stays zero
constexpr int kTimeSlotLimit = 15;
constexpr int kPlaceUseKeys = 64;

struct MarkerStep {
  int32_t cell;    // a cell number, or -n: continue n steps back
  int32_t frames;  // its absolute value counts map-screen updates
};

struct EventPlace {
  int32_t key;
  char name[32];
  MarkerStep steps[2][16];
};

struct EventPerson {
  int32_t key;
  char name[32];
  int32_t values[12];
};

struct EventRecord {
  char name[32];
  int32_t key;
  int32_t enable_register;
  int32_t time_slot;  // low byte used
  int32_t priority;
  int32_t person_key;
  int32_t place_key;
  int32_t place_capacity;
  int32_t duration;
  int32_t marker_variant;
  int32_t probability;
  int32_t marker_cap;
  int32_t weights[3];
};

struct EventSchedulerTables {
  EventPlace places[kEventPlaceCount];
  int32_t place_count;
  EventPerson persons[kEventPersonCount];
  int32_t person_count;
  EventRecord events[kEventRecordCount];
  int32_t event_count;
};
extern EventSchedulerTables EventScheduler;

// The time slots in the layout the engine snapshot saves, in this order:
// event indices, counts, place use counts, remaining ticks.
struct TimeSlotTables {
  int32_t event_index[kTimeSlotCount][kTimeSlotEntries];
  int32_t count[kTimeSlotCount];
  int32_t place_use[kTimeSlotCount][kPlaceUseKeys];
  int32_t remaining[kTimeSlotCount][kTimeSlotEntries];
};
static_assert(sizeof(TimeSlotTables) == (5 * 16 + 5 + 5 * 64 + 5 * 16) * 4);
extern TimeSlotTables TimeSlots;

// The map screen's items, saved after the time slots: 64 items of eleven
// words {kind, event, place, person, object, state, counter, step set,
// last step set, step index, step frames} and their count.
constexpr int kMapItemCount = 64;
constexpr int kMapItemWords = 11;
struct MapItemTables {
  int32_t items[kMapItemCount][kMapItemWords];
  int32_t count;
};
static_assert(sizeof(MapItemTables) == (64 * 11 + 1) * 4);
extern MapItemTables MapItems;

// Empties the definitions, the time slots and the calendar (tests, start).
void ResetEventServices();

// EvtCtrl (keyword 419).
void RegisterEventHandlers();

}  // namespace kv
