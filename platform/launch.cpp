// posix_spawn with file actions: the working folder and the closed
// descriptors are the child's alone, so the parent's folder never moves.
#include "platform/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace kv::platform {

int64_t Spawn(const std::string& program, const std::vector<std::string>& argv,
              const std::string& folder, std::string* error) {
  if (program.empty() || argv.empty()) {
    if (error) *error = "no program";
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers reach into the caller's strings, which outlive the call; posix_spawn wants a
  // non-const array ended by a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Without the mask and the defaults, the child would inherit the parent's blocked signals and
  // its ignored ones, which stay ignored across exec.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = 0;
  // Each step runs only while rc is 0, so the first failure is the one reported. These calls
  // return the error number, hence strerror(rc) and not errno.
  if (!folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  return pid;
}

ChildStatus PollChild(int64_t pid) {
  // waitpid takes 0 and negative values as a process group or any child, so it could reap a child
  // that someone else is polling.
  if (pid <= 0) return {ChildState::Gone, 0};
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return {ChildState::Running, 0};
  // An exit is reported once: that call reaps the child, and waitpid then fails for a pid that is
  // no longer a child.
  if (r < 0) return {ChildState::Gone, 0};
  if (WIFEXITED(status)) return {ChildState::Exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {ChildState::Exited, 128 + WTERMSIG(status)};
  return {ChildState::Running, 0};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  // Purely textual: "/a/b/../c" becomes "/a/c" without looking at the disk. On error the input
  // comes back unchanged.
  return ec ? path : p.lexically_normal().string();
}

int64_t OpenWithDesktop(const std::string& target, std::string* error) {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  size_t start = 0;
  // `<=` lets a trailing colon yield its last, empty entry, which stands for the current folder:
  // "/bin:" has size 5, and the second pass at start 5 tries "./xdg-open".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/xdg-open";
    if (IsExecutableFile(candidate)) return Spawn(candidate, {"xdg-open", target}, std::string(), error);
    start = end + 1;
  }
  if (error) *error = "xdg-open not found on PATH";
  return -1;
}

}  // namespace kv::platform
