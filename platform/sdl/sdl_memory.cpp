// The memory probe of the windowed backend: MemAvailable from /proc/meminfo
// (sysinfo when it cannot be read), and the address space left to a 32-bit
// process, 2 GiB less the resident set.
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_backend.h"

namespace kv::platform::sdl {
namespace {

constexpr uint64_t kThirtyTwoBitSpace = 2147483648ull;

// The value in kB of a "Name: value kB" line of a /proc file, times 1024.
bool ProcField(const char* file, const char* field, uint64_t* bytes) {
  FILE* f = std::fopen(file, "r");
  if (!f) return false;
  char line[256];
  const size_t n = std::strlen(field);
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) != 0 || line[n] != ':') continue;
    unsigned long long kb = 0;
    if (std::sscanf(line + n + 1, "%llu", &kb) == 1) {
      *bytes = static_cast<uint64_t>(kb) * 1024;
      found = true;
    }
    break;
  }
  std::fclose(f);
  return found;
}

}  // namespace

void Memory(uint64_t* physical, uint64_t* virtual_space) {
  uint64_t avail = 0;
  if (!ProcField("/proc/meminfo", "MemAvailable", &avail)) {
    struct sysinfo si;
    if (sysinfo(&si) == 0) avail = static_cast<uint64_t>(si.freeram) * si.mem_unit;
  }
  uint64_t rss = 0;
  ProcField("/proc/self/status", "VmRSS", &rss);
  if (physical) *physical = avail;
  if (virtual_space) *virtual_space = rss < kThirtyTwoBitSpace ? kThirtyTwoBitSpace - rss : 0;
}

}  // namespace kv::platform::sdl
