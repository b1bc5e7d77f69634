// SDL2 backend: presentation (filled in with the main window).
#include "platform/sdl/sdl_backend.h"

namespace kv::platform::sdl {

bool Present(const uint32_t*, int32_t, const PresentRect&, bool) { return true; }

}  // namespace kv::platform::sdl
