// The scheduler's time slots and the map screen's items on their own, so
// the engine snapshot can keep them without linking the scheduler and the
// map screen themselves.
#include "events/events.h"

namespace kv {

TimeSlotTables TimeSlots{};
MapItemTables MapItems{};

}  // namespace kv
