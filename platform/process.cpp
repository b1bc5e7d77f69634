// The single-instance lock and the program folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/headless/headless_backend.h"
#include "platform/platform.h"

namespace kv::platform {
namespace {

// Holds a per-user lock file that tells a second instance the first is running, and works out the
// program's folder. The lock is an flock on the descriptor kept here, -1 when none is held, so the
// kernel drops it when the process ends, even after a crash. AcquireInstanceLock skips it on a
// headless backend that did not ask for it; otherwise it goes through TakeInstanceLock.
int g_lock_fd = -1;
std::string g_folder_override;

std::string RuntimeFolder() {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  return "/tmp";
}

// A file name from the window class: UTF-8, with nothing that leaves the folder.
std::string LockFileName(const char* class_name) {
  std::string name = Cp932ToUtf8(class_name ? class_name : "");
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  // The user id keeps users who share /tmp apart: class a/b for user 1000 gives
  // /tmp/a_b-1000.lock.
  name += "-" + std::to_string(static_cast<long>(getuid())) + ".lock";
  return RuntimeFolder() + "/" + name;
}

}  // namespace

bool AcquireInstanceLock(const char* class_name) {
  if (CurrentBackend() == Backend::Headless && !headless::LockRequested()) return true;
  return TakeInstanceLock(class_name);
}

bool TakeInstanceLock(const char* class_name) {
  // A lock already held counts as success, whatever class_name is passed.
  if (g_lock_fd >= 0) return true;
  const std::string path = LockFileName(class_name);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no runtime folder to lock in: do not refuse to run
  // LOCK_NB makes a second start fail at once instead of waiting for the first to end.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_lock_fd = fd;
  return true;
}

// The file itself stays on disk; only the lock on it matters.
void ReleaseInstanceLock() {
  if (g_lock_fd >= 0) {
    flock(g_lock_fd, LOCK_UN);
    close(g_lock_fd);
    g_lock_fd = -1;
  }
}

void SetProgramFolderOverride(const std::string& utf8_path) {
  g_folder_override = utf8_path;
  while (g_folder_override.size() > 1 && g_folder_override.back() == '/') g_folder_override.pop_back();
}

std::string ProgramFolderUtf8() {
  if (!g_folder_override.empty()) return g_folder_override;
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

bool ChangeDirectory(const std::string& utf8_path) { return chdir(utf8_path.c_str()) == 0; }

std::string CurrentDirectoryUtf8() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return ".";
  return buf;
}

}  // namespace kv::platform
