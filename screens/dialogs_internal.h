// Shared by the dialog files of screens/.
#pragma once
#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace kv {

// A UTF-8 literal of the source as the engine's cp932 text, converted once
// per literal (dialogs open often; the conversion is not cheap).
inline const std::string& Sjis(const char* utf8_literal) {
  static std::unordered_map<const char*, std::string> converted;
  auto it = converted.find(utf8_literal);
  if (it == converted.end()) it = converted.emplace(utf8_literal, platform::Utf8ToCp932(utf8_literal)).first;
  return it->second;
}

}  // namespace kv
