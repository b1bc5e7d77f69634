// kelvarin [GAME_FOLDER]: the engine in a window.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "app/app.h"
#include "platform/platform.h"

// The display system's libraries keep allocations until the process ends,
// which a leak check at exit would report as the engine's; leaks are
// checked by the headless runs and the tests instead.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
    std::fprintf(stderr, "usage: %s [GAME_FOLDER]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(argv[1], real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: not a folder: %s\n", argv[0], argv[1]);
      return 2;
    }
    kv::platform::SetProgramFolderOverride(real);
  }
  // Another instance comes first: it ends the start before anything is shown.
  if (!kv::platform::TakeInstanceLock(kv::kWindowClassName)) {
    return kv::ProcessStatusOf(kv::kExitSecondInstance);
  }
  if (!kv::platform::PlatformInit(kv::platform::Backend::Sdl)) {
    std::fprintf(stderr, "%s: no display to open the window on\n", argv[0]);
    return kv::ProcessStatusOf(kv::kExitWindowFailed);
  }
  kv::platform::InstallQuitSignalHandlers();
  kv::SetEngineHooks(kv::DefaultEngineHooks());
  const uint32_t code = kv::RunApplication();
  kv::platform::PlatformShutdown();
  return kv::ProcessStatusOf(code);
}
