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
  // A w x h 24-bit BMP file whose colours change across it from (b, g, r).
  static std::string TestPicture(int w, int h, uint8_t b, uint8_t g, uint8_t r);
  // Writes the plain bytes of a slot file back as a good file: checksum,
  // trailer, scramble.
  static void WritePlainSlot(const std::filesystem::path& p, std::vector<uint8_t> bytes);
};

}  // namespace kv::progtest
