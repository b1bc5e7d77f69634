/*
 * Provides zero-initialised storage for item rows and their count.
 */
#include "events/events.h"

namespace kv {

int32_t MapItems[kMapItemCount][kMapItemWords];
int32_t MapItemCount = 0;

}  // namespace kv
