// Pieces shared by the files/ sources only.
#pragma once
#include <string>

#include "files/files.h"

namespace kv::files_detail {

// True for names that carry a drive ("X:...").
bool HasDrive(const std::string& cp932);
// The UTF-8 disk path of a cp932 name: rooted names ('\' or '/' first) as
// they stand, others below `folder_utf8` (the program folder when empty).
// A name with a drive has no disk path on Linux: returns "".
std::string DiskPath(const std::string& cp932, const std::string& folder_utf8 = std::string());

// Asks the player through the file layer's message box.
platform::BoxAnswer AskPlayer(const char* text_cp932, platform::BoxKind kind);

}  // namespace kv::files_detail
