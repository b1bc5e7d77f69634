// Event scheduler and data tables. Built so far: the records the engine
// snapshot keeps, as storage in the scheduler's and map screen's layout,
// until they land.
#pragma once
#include <cstdint>

namespace kv {

constexpr int kTimeSlotCount = 5;
struct EventSchedulerSlots {
  int32_t event_indices[kTimeSlotCount][16];
  int32_t counts[kTimeSlotCount];
  int32_t place_use[kTimeSlotCount][64];
  int32_t remaining_ticks[kTimeSlotCount][16];
};
extern EventSchedulerSlots SchedulerSlots;

constexpr int kMapItemCount = 64;
constexpr int kMapItemWords = 11;
extern int32_t MapItems[kMapItemCount][kMapItemWords];
extern int32_t MapItemCount;

}  // namespace kv
