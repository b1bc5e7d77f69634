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

// Empties the definitions, the time slots and the calendar (tests, start).
void ResetEventServices();

// EvtCtrl (keyword 419).
void RegisterEventHandlers();

// ---- data tables (neutral until they land) ----
// The record of data table `slot` whose key fields equal `keys`: its 32-bit
// fields, or null when there is none. Neutral: no table exists yet (null).
const int32_t* DataTableElement(int32_t slot, const int32_t* keys);

// Loads the data-table text `name` into table slot `slot` with the field
// `format` and `key_count` key fields (`keys` the key defaults). Neutral:
// loads nothing and answers 0.
int32_t DbTableLoad(int32_t slot, const char* name, int32_t mode, const char* format, int32_t key_count,
                    const int32_t* keys);

// ---- map screen items, as the engine snapshot keeps them ----------------
// Storage in the map screen's layout until the map screen lands.
constexpr int kMapItemCount = 64;
constexpr int kMapItemWords = 11;
extern int32_t MapItems[kMapItemCount][kMapItemWords];
extern int32_t MapItemCount;

}  // namespace kv
