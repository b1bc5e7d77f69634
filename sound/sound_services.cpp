#include "sound/sound.h"

namespace kv {

int AlwaysTrue() { return 1; }

}  // namespace kv
