// Compiles arbitrary bytes as a cp932 script source. The compile must end
// (the run's time-out catches a hang), and an image it would write (no
// error reported) must pass the checks a load makes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/script.h"

namespace {

int g_messages = 0;
void CountMessage(const char*) { ++g_messages; }

bool Setup() {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  kv::SetDebugLogSink(CountMessage);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // Exact-size copy, so the sanitizer sees a read past the end.
  const std::vector<char> text(data, data + size);
  g_messages = 0;
  const std::vector<uint8_t> image = kv::CompileToImage(text.data(), text.size());
  if (g_messages != 0 || image.empty()) return 0;
  kv::FreeAllScriptModules();
  const int32_t module = kv::BindScriptModule(kv::PickModuleToEvict(-1, "fuzz.gks"), "fuzz.gks");
  if (module == 0 || kv::InstallScriptImage(module, image.data(), image.size()) == 0) std::abort();
  kv::FreeAllScriptModules();
  return 0;
}
