// Launching programs, documents and web pages for ShellExec. A program
// runs from its own file with an argument list, so nothing a script or a
// saved register supplies is ever read by a shell; documents and web
// addresses go to the desktop's opener as one argument.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/main_window.h"
#include "files/files.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "screens/screens.h"

namespace kv {

int32_t LastLaunchShowState = 1;

namespace {

constexpr Launcher kPlatformLauncher = {platform::Spawn, platform::PollChild, platform::OpenWithDesktop};
const Launcher* g_launcher = &kPlatformLauncher;
constexpr int kWaitStepMs = 16;

// Children nobody waits for, reaped by pid (never waitpid(-1), which would
// take children other parts of the program wait for).
std::vector<int64_t> g_unwaited;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Length of the character at s[i]: 2 for a whole double-byte character.
size_t CharLength(const std::string& s, size_t i) {
  return IsCp932LeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

bool HasControlChars(const std::string& s) {
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void Refuse(const char* what, const std::string& target) {
  std::fprintf(stderr, "ShellExec: refused %s: \"%s\"\n", what, platform::Cp932ToUtf8(target).c_str());
}

void LaunchFailed(const std::string& target, const std::string& why) {
  std::fprintf(stderr, "ShellExec: cannot start \"%s\": %s\n", platform::Cp932ToUtf8(target).c_str(),
               why.c_str());
}

std::string ProgramFolderNoSlash() {
  std::string f = ProgramFolderA();
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  return f;
}

// The text before the target's first ':' when it has the shape of a URL
// scheme (a letter, then letters, digits, '+', '-' or '.'), lower-cased;
// empty otherwise. One letter is a drive, not a scheme.
std::string SchemeOf(const std::string& target) {
  const size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return std::string();
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::string();
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

struct ResolvedProgram {
  std::string path;    // UTF-8 disk path of the file
  std::string folder;  // UTF-8 disk path of its folder
  std::string name;    // UTF-8 file name (argv[0])
  bool exists = false;
};

ResolvedProgram Resolve(const std::string& target) {
  const LaunchTargetParts parts = SplitLaunchTarget(target);
  ResolvedProgram r;
  const std::string folder = parts.folder.empty() ? std::string("\\") : parts.folder;
  r.exists = ResolveDiskPathA((folder + "\\" + parts.file).c_str(), &r.path);
  ResolveDiskPathA(folder.c_str(), &r.folder);
  const size_t slash = r.path.rfind('/');
  r.name = slash == std::string::npos ? r.path : r.path.substr(slash + 1);
  return r;
}

// The wait step: one window message through the window procedure, then
// 16 ms of real time (a headless run's virtual clock does not move). A
// quit ends the wait; the child is then reaped later.
int32_t WaitForChild(int64_t pid) {
  for (;;) {
    const platform::ChildStatus s = g_launcher->poll(pid);
    if (s.state == platform::ChildState::Exited) return s.exit_code;
    if (s.state == platform::ChildState::Gone) return 0;
    if (platform::PeekWindowMessage()) {
      platform::WindowMessage msg;
      int32_t quit_code = 0;
      if (!platform::GetWindowMessage(&msg, &quit_code)) {
        platform::PostQuit(quit_code);
        g_unwaited.push_back(pid);
        return 0;
      }
      MainWndProc(msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
}

int32_t Finish(int64_t pid, bool wait) {
  if (pid <= 0) return 0;
  if (wait) return WaitForChild(pid);
  g_unwaited.push_back(pid);
  return 0;
}

// Starts the program file of `target` with `args` in its folder.
int32_t StartProgram(const std::string& target, const std::string& args, bool wait) {
  if (HasControlChars(target) || HasControlChars(args)) {
    Refuse("a control character", target);
    return 0;
  }
  const ResolvedProgram p = Resolve(target);
  if (!p.exists || !platform::IsExecutableFile(p.path)) {
    LaunchFailed(target, p.exists ? "not an executable file" : "no such file");
    return 0;
  }
  std::vector<std::string> argv{p.name};
  for (const std::string& a : SplitLaunchArgs(args)) argv.push_back(platform::Cp932ToUtf8(a));
  std::string error;
  const int64_t pid = g_launcher->spawn(p.path, argv, p.folder, &error);
  if (pid <= 0) {
    LaunchFailed(target, error);
    return 0;
  }
  return Finish(pid, wait);
}

// Hands an address or a document to the desktop's opener; an executable
// file runs as a program, as the shell's "open" would.
int32_t OpenTarget(const std::string& target, const std::string& args, bool wait) {
  if (HasControlChars(target) || HasControlChars(args)) {
    Refuse("a control character", target);
    return 0;
  }
  if (!target.empty() && target[0] == '-') {
    Refuse("a target starting with '-'", target);
    return 0;
  }
  const std::string scheme = SchemeOf(target);
  std::string desktop_target;
  if (!scheme.empty()) {
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      Refuse("the scheme", target);
      return 0;
    }
    desktop_target = target;
  } else {
    const ResolvedProgram p = Resolve(target);
    if (!p.exists) {
      LaunchFailed(target, "no such file");
      return 0;
    }
    if (platform::IsExecutableFile(p.path)) return StartProgram(target, args, wait);
    desktop_target = platform::AbsolutePath(p.path);
  }
  std::string error;
  const int64_t pid = g_launcher->open_desktop(desktop_target, &error);
  if (pid <= 0) {
    LaunchFailed(target, error);
    return 0;
  }
  return Finish(pid, wait);
}

}  // namespace

LaunchTargetParts SplitLaunchTarget(const std::string& target) {
  std::string name = target;
  if (!target.empty() && target[0] == '"') {
    const size_t end = target.find('"', 1);
    name = target.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  size_t last = std::string::npos;
  for (size_t i = 0; i < name.size(); i += CharLength(name, i)) {
    if (name[i] == '\\') last = i;
  }
  if (last == std::string::npos) return {ProgramFolderNoSlash(), name};
  return {name.substr(0, last), name.substr(last + 1)};
}

void SplitCommandLine(const std::string& line, std::string* program, std::string* args) {
  size_t i = 0;
  std::string prog;
  if (!line.empty() && line[0] == '"') {
    const size_t end = line.find('"', 1);
    prog = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    i = end == std::string::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) i += CharLength(line, i);
    prog = line.substr(0, i);
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (program) *program = prog;
  if (args) *args = i < line.size() ? line.substr(i) : std::string();
}

std::vector<std::string> SplitLaunchArgs(const std::string& args) {
  std::vector<std::string> out;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < args.size();) {
    const char c = args[i];
    if (c == '\\' && i + 1 < args.size() && args[i + 1] == '"') {
      cur += '"';
      in_arg = true;
      i += 2;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
      ++i;
    } else if (IsBlank(c) && !quoted) {
      if (in_arg) out.push_back(cur);
      cur.clear();
      in_arg = false;
      ++i;
    } else {
      const size_t n = CharLength(args, i);
      cur.append(args, i, n);
      in_arg = true;
      i += n;
    }
  }
  if (in_arg) out.push_back(cur);
  return out;
}

int32_t ShellOpen(const char* target, const char* args, int32_t) {
  return OpenTarget(target ? target : "", args ? args : "", false);
}

int32_t ShellOpenAndWait(const char* target, const char* args, int32_t) {
  return OpenTarget(target ? target : "", args ? args : "", true);
}

int32_t RunProcess(const char* program, const char* args, int32_t) {
  return StartProgram(program ? program : "", args ? args : "", false);
}

int32_t RunProcessAndWait(const char* program, const char* args, int32_t) {
  return StartProgram(program ? program : "", args ? args : "", true);
}

void LaunchCommandLine(const char* command_line, int32_t show) {
  std::string program, args;
  SplitCommandLine(command_line ? command_line : "", &program, &args);
  ShellOpen(program.c_str(), args.c_str(), show & 0xFFFF);
}

void ReapLaunchedPrograms() {
  size_t kept = 0;
  for (int64_t pid : g_unwaited) {
    if (g_launcher->poll(pid).state == platform::ChildState::Running) g_unwaited[kept++] = pid;
  }
  g_unwaited.resize(kept);
}

int LaunchedProgramsPending() { return static_cast<int>(g_unwaited.size()); }

void SetLauncher(const Launcher* launcher) { g_launcher = launcher ? launcher : &kPlatformLauncher; }

}  // namespace kv
