// An engine state for running scripts in this process on the headless
// backend: registers, threads, modules and flow state fresh for each test,
// scripts compiled from source into a scratch game folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::flowtest {

class FlowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The scratch game folder (the program folder while the test runs).
  const std::filesystem::path& Folder();
  // Compiles `source` and writes it as ScrBin/<name>.gkx; compile errors
  // fail the test.
  void AddScript(const std::string& name, const std::string& source);
  // Starts the main thread on `name` (1 when it loaded).
  int Start(const std::string& name);
  // Runs up to `n` logic frames; true when the run has ended.
  bool Frames(int n);
  bool ended() const { return ended_; }

 public:
  // Debug-log messages so far.
  static std::vector<std::string>& Log();

 private:
  std::filesystem::path folder_;
  bool ended_ = false;
};

}  // namespace kv::flowtest
