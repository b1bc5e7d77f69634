// Wires every subsystem's keyword handlers into the keyword table. Records
// whose subsystem has no handlers yet keep the table's operand-reading
// default.
#include "app/app.h"
#include "app/input.h"
#include "display/display.h"
#include "events/data_tables.h"
#include "events/events.h"
#include "events/slg_records.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "screens/screens.h"
#include "script/flow_commands.h"
#include "script/register_commands.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

void RegisterAllKeywordHandlers() {
  RegisterFlowHandlers();
  RegisterRegisterHandlers();
  RegisterInputHandlers();
  RegisterDisplayHandlers();
  RegisterObjectHandlers();
  RegisterProgressHandlers();
  RegisterSystemCommandHandlers();
  RegisterEventHandlers();
  RegisterMovieHandlers();
  RegisterSoundHandlers();
  RegisterTextHandlers();
  RegisterDataTableHandlers();
  RegisterSlgHandlers();
}

}  // namespace kv
