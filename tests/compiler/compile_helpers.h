// Compiles a source in-process and takes the image apart for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/image_format.h"
#include "script/script.h"

namespace kv::test {

struct Compiled {
  std::vector<uint8_t> image;
  CompiledScriptHeader header{};
  std::string pool;
  std::vector<LabelRecord> labels;
  std::vector<BlockEntry> blocks;
  std::vector<CodeCell> code;
  std::string tokens;                 // ListCodeTokens of the image
  std::vector<std::string> messages;  // DebugLog messages of the compile
  std::vector<int> lines;             // source line of each message

  std::string PoolAt(uint32_t offset) const;
  std::string Block(size_t i) const;  // "depth kind position"
  std::string AllMessages() const;
};

Compiled CompileSource(const std::string& source);

// The source and build folders: KV_SOURCE_DIR / KV_BUILD_DIR from the
// environment (ctest), else the folders this test was built for.
std::string SourceDir();
std::string BuildDir();

}  // namespace kv::test
