// Fresh input state on the headless backend, with helpers to run frames.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/input.h"
#include "platform/headless/headless_input.h"
#include "platform/input.h"

namespace kv::inputtest {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs n logic frames of input (InputUpdate each).
  void Frames(int n = 1);
  // Queues scripted input (the text of an input file) from frame 0 of the
  // next Frames() call on.
  void Script(const std::string& text);
  // Words of each of the next n frames.
  std::vector<KeyStateWordRecord> Record(int n);
};

}  // namespace kv::inputtest
