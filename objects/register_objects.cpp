#include "objects/object_commands.h"

namespace kv {

void RegisterObjectHandlers() {
  RegisterObjectCommandHandlers();
  RegisterObjectScriptHandlers();
  RegisterCellHandlers();
}

}  // namespace kv
