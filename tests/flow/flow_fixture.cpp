/*
 * Gives each test a freshly reset engine, compiles script source into images in a scratch game
 * folder, and steps the script threads one logic frame at a time. A test adds its scripts, calls
 * Start, then Frames; debug-log messages from compiler and run gather in one static list.
 */
#include "flow/flow_fixture.h"

#include <cstring>

#include "platform/headless.h"
#include "platform/platform.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/script.h"
#include "support/engine_fixture.h"
#include "support/script_assembler.h"

namespace fs = std::filesystem;

namespace kv::flowtest {

std::vector<std::string>& FlowEngineTest::Log() {
  // Static because the log sink is a plain function with no fixture object to reach.
  static std::vector<std::string> log;
  return log;
}

namespace {
void CaptureLog(const char* message) { FlowEngineTest::Log().push_back(message); }
}  // namespace

void FlowEngineTest::SetUp() {
  test::ResetEngine({.input = false, .app_info = true, .flow_handlers = true});
  Log().clear();
  SetDebugLogSink(CaptureLog);
  ended_ = false;
}

void FlowEngineTest::TearDown() {
  SetDebugLogSink(nullptr);
  test::ReleaseEngine();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  folder_.clear();
}

const fs::path& FlowEngineTest::Folder() {
  if (folder_.empty()) {
    folder_ = test::PerTestFolder("kv_flow_");
    std::error_code ec;
    fs::create_directories(folder_ / "ScrBin", ec);
    platform::SetProgramFolderOverride(folder_.string());
  }
  return folder_;
}

void FlowEngineTest::AddScript(const std::string& name, const std::string& source) {
  size_t before = Log().size();
  std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
  for (size_t i = before; i < Log().size(); ++i)
    EXPECT_EQ(Log()[i].find("Error"), std::string::npos) << name << ": " << Log()[i];
  // Drops the compiler's messages, so Log keeps only what came before them.
  Log().resize(before);
  ASSERT_TRUE(test::WriteScriptImage(Folder().string(), name, image));
}

int FlowEngineTest::Start(const std::string& name) {
  // Creates the folder and its override even when no script was added.
  Folder();
  return StartMainScript(name.c_str());
}

bool FlowEngineTest::Frames(int n) {
  // With n zero or negative no frame runs and the earlier result is returned.
  for (int i = 0; i < n && !ended_; ++i) {
    // The virtual clock moves one logic frame per turn.
    platform::HeadlessAdvanceClock(FramePeriod);
    if (RunScriptThreads()) ended_ = true;
  }
  return ended_;
}

}  // namespace kv::flowtest
