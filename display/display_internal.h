// Display internals shared between the files of display/.
#pragma once
#include "display/display.h"

namespace kv {

void DestroyDdSurface(DdSurface* surface);

}  // namespace kv
