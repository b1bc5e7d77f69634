// Feeds snapshot images into the validating restore: a good image of a
// one-page game with the input laid over it at an offset the input picks.
// Whatever the pre-flight accepts must restore in full (it returns 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/script.h"

namespace {

std::vector<uint8_t> g_base;

void SetUp() {
  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  kv::DXGLcreate(nullptr, 800, 600, 32, 0x300);
  kv::RegisterProgressHandlers();
  const std::string source = ":main\nIPageStart 1\nWait 1000\n:obj\nWait 1000\n";
  const std::vector<uint8_t> image = kv::CompileToImage(source.c_str(), source.size());
  const int32_t module = kv::BindScriptModule(0, "system.gks");
  kv::InstallScriptImage(module, image.data(), image.size());
  kv::InitEngineTables();
  kv::StartMainScript("system.gks");
  std::strcpy(kv::FileRecordTable[0].name, "system.gks");
  kv::FileRecordTable[0].key = 1;
  kv::PageMapFileKeys[1] = 1;
  kv::PageMapCodeOffsets[1] = 0;
  kv::SaveObjectList[0] = 5 + 1;
  kv::ObjectRecord* o = kv::AllocObject(5);
  std::strcpy(o->ScriptName, "system.gks");
  o->CodePosition = kv::FindLabel(module, "obj", 0);
  kv::SaveSurfaceList[0] = 20 + 1;
  kv::DXGLcreateSurf(20, 16, 16, 0);
  kv::RunFlag = 1;
  kv::RunScriptThreads();  // the page start fills the snapshot
  g_base.assign(kv::SaveStateImage, kv::SaveStateImage + kv::kSaveStateImageSize);
  const char* why = nullptr;
  if (!kv::ValidateSaveImage(g_base.data(), &why)) {
    std::fprintf(stderr, "fuzz_restore_image: the base image is refused: %s\n", why ? why : "?");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (SetUp(), true);
  (void)init;
  if (size < 4) return 0;
  std::vector<uint8_t> image = g_base;
  uint32_t at;
  std::memcpy(&at, data, 4);
  at %= kv::kSaveStateImageSize;
  const size_t n = std::min(size - 4, static_cast<size_t>(kv::kSaveStateImageSize - at));
  std::memcpy(image.data() + at, data + 4, n);
  // The harness keeps create recipes small so that one input cannot ask
  // for gigabytes of surfaces.
  for (uint32_t k = 0; k < 512; ++k) {
    uint8_t* v = image.data() + kv::kImageRecipeValues + k * 24;
    v[1] &= 0x00;
    v[5] &= 0x00;
    v[0] &= 0x7F;
    v[4] &= 0x7F;
  }
  const char* why = nullptr;
  if (!kv::ValidateSaveImage(image.data(), &why)) return 0;
  if (kv::RestoreSaveImage(image.data()) != 1) std::abort();
  return 0;
}
