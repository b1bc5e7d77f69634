// A fresh in-process engine state for script tests on the headless
// backend: registers, local cells, threads, modules, objects and flow
// state cleared, the main thread current.
#pragma once
#include <filesystem>
#include <string>

namespace kv::test {

struct EngineSetUp {
  bool input = false;          // also clear the input state
  bool app_info = false;       // also restore the application's defaults
  bool flow_handlers = false;  // plug in the flow and register keyword handlers
};

// Starts the headless platform once per process, then resets the engine.
void ResetEngine(const EngineSetUp& setup);
// Frees what a test left (modules, objects) and drops the program-folder
// override.
void ReleaseEngine();

// A fresh, empty scratch folder named `prefix` + this test's suite and
// name ('/' of parameterised names made '_').
std::filesystem::path PerTestFolder(const std::string& prefix);

}  // namespace kv::test
