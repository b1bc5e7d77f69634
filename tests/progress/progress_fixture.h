// The in-process engine of the objects tests with the progress commands
// plugged in, and helpers for the global save file of the test's game
// folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "objects/objects_fixture.h"

namespace kv::progtest {

class ProgressTest : public objtest::ObjectsEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::filesystem::path Game();  // the game folder
  static std::filesystem::path GlobalFile() { return Game() / "NQ7D_gbl.dat"; }
  static std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
  static void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
  // Writes the tables as the global file now (writes enabled).
  static void WriteGlobalFileNow();
};

}  // namespace kv::progtest
