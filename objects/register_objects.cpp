/*
 * Gathers the registration of display-object keyword handlers into one call, which runs the seven
 * subsystem functions in a fixed order.
 */
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/table_internal.h"

namespace kv {

void RegisterObjectHandlers() {
  RegisterObjectCommandHandlers();
  RegisterObjectScriptHandlers();
  RegisterCellHandlers();
  tables::RegisterPalTableHandlers();
  tables::RegisterMapTableHandlers();
  RegisterChipHandlers();
  RegisterStandHandlers();
}

}  // namespace kv
