// Wires every subsystem's keyword handlers into the keyword table.
// TEMPORARY (for the lead): does nothing until the subsystems' Register
// functions are wired together at integration.
#include "app/app.h"

namespace kv {

void RegisterAllKeywordHandlers() {}

}  // namespace kv
