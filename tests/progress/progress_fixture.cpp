#include "progress/progress_fixture.h"

#include <fstream>
#include <iterator>

#include "files/files.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "text/text.h"

namespace kv::progtest {

void ProgressTest::SetUp() {
  ObjectsEngineTest::SetUp();
  ResetTextServices();
  RegisterProgressHandlers();
}

void ProgressTest::TearDown() {
  UnmountAllArchives();
  ResetProgressServices();
  ResetTextServices();
  ObjectsEngineTest::TearDown();
}

std::filesystem::path ProgressTest::Game() { return platform::ProgramFolderUtf8(); }

std::vector<uint8_t> ProgressTest::ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ProgressTest::WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ProgressTest::WriteGlobalFileNow() {
  GlobalWriteEnable = 1;
  WriteGlobalSave();
  FlushGlobalSave();
}

}  // namespace kv::progtest
