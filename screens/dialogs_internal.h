// Shared by the dialog files of screens/.
#pragma once
#include <string>

#include "platform/platform.h"

namespace kv {

// A UTF-8 literal of the source as the engine's cp932 text.
inline std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

}  // namespace kv
