// Starting other programs: a program file with an argument list (never a
// shell, never a PATH search for the program), the desktop's opener for
// documents and web addresses, and polling of the started children.
// Paths and arguments are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

// Starts `program` (a path used as it stands) with `argv` (argv[0]
// included) in `folder` (empty: the parent's folder). Only the child
// changes folder; signal mask and dispositions start at their defaults
// and only descriptors 0-2 are passed on. Returns the pid, or -1 with a
// reason in *error.
int64_t Spawn(const std::string& program, const std::vector<std::string>& argv,
              const std::string& folder, std::string* error);

enum class ChildState { Running, Exited, Gone };
struct ChildStatus {
  ChildState state;
  int32_t exit_code;  // Exited: the exit status (128 + signal when killed)
};
// Looks at a child without waiting; Exited reaps it.
ChildStatus PollChild(int64_t pid);

// Hands `target` to the desktop's opener ("xdg-open", found on PATH) as
// its one argument. Returns its pid, or -1 with a reason in *error.
int64_t OpenWithDesktop(const std::string& target, std::string* error);

// A regular file that this process may execute.
bool IsExecutableFile(const std::string& path);
// `path` made absolute against the current folder (no links resolved).
std::string AbsolutePath(const std::string& path);

}  // namespace kv::platform
