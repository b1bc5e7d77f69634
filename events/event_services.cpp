// Neutral data-table look-ups: the data tables are not built yet, so every
// look-up finds no table and a load loads nothing.
#include "events/events.h"

namespace kv {

const int32_t* DataTableElement(int32_t, const int32_t*) { return nullptr; }

int32_t DbTableLoad(int32_t, const char*, int32_t, const char*, int32_t, const int32_t*) { return 0; }

}  // namespace kv
