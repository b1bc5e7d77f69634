// The engine in this process on the headless backend, for display-object
// tests: a fresh display (800 x 600 pages), registers, objects and
// modules for each test, scripts compiled from source into a scratch game
// folder, and whole frames run through the real frame tick.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "script/object_record.h"

namespace kv::objtest {

class ObjectsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Compiles `source` as ScrBin/<name>.gkx (compile errors fail the test).
  void AddScript(const std::string& name, const std::string& source);
  // Writes `bytes` to `relative` (folders made) inside the game folder.
  void AddFile(const std::string& relative, const std::string& bytes);
  // Adds "system.gks" and starts the main thread on it.
  void StartMain(const std::string& source);
  // One turn of the frame tick: one logic frame, then the draw phase.
  void Frame();
  void Frames(int n);

  // Presents so far and the presented screen.
  uint32_t Presents() const;
  uint32_t ScreenAt(int x, int y) const;
  // A pixel of a surface (B,G,R,A as 0xAARRGGBB), 0 outside it.
  static uint32_t SurfacePixel(int32_t surface, int x, int y);
  // Makes surface n of w x h filled with one 0xAARRGGBB value.
  static void MakeFilledSurface(int32_t n, int w, int h, uint32_t value);
  static void FillRect(int32_t n, int x, int y, int w, int h, uint32_t value);

  static ObjectRecord* Obj(int32_t id);
  // The DebugLog lines of this test so far.
  static const std::vector<std::string>& DebugLines();

 private:
  std::filesystem::path folder_;
};

}  // namespace kv::objtest
