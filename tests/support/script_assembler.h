// A small assembler for compiled script images, for tests that need code
// without the compiler: cells are appended in postfix order, labels and
// block entries recorded at the current code position, and Build() lays
// out the "GSX1" image exactly as the loader expects it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/image_format.h"
#include "script/script.h"

namespace kv::test {

class ScriptAssembler {
 public:
  // Operand cells.
  ScriptAssembler& Int(int32_t value);
  ScriptAssembler& Str(const std::string& text);  // a string literal
  ScriptAssembler& Reg(int32_t reg);              // 0x8010
  ScriptAssembler& Local(int32_t cell);           // 0x8110
  ScriptAssembler& Cell(uint16_t kind, uint32_t value, uint8_t flags = 0, uint8_t count = 0);
  // A keyword cell by record index or by name (first record of that name),
  // with the number of operands written after the keyword.
  ScriptAssembler& Kw(int index, int operand_count = 0);
  ScriptAssembler& Kw(const char* name, int operand_count = 0);
  ScriptAssembler& End();  // the ";" step
  // A whole command statement: operands (already appended), keyword, ";".
  ScriptAssembler& Command(const char* name, int operand_count);

  // A label at the current code position (or with no position).
  ScriptAssembler& Label(const std::string& name);
  ScriptAssembler& LabelWithoutPosition(const std::string& name);
  ScriptAssembler& Block(int16_t depth, uint16_t kind, uint32_t code_offset);

  uint32_t CodeOffset() const { return static_cast<uint32_t>(code_.size() * sizeof(CodeCell)); }
  uint32_t PoolOffsetOf(const std::string& text);  // adds the text when new

  std::vector<uint8_t> Build() const;
  // Build() with a chosen stamp (to make a mismatching image).
  std::vector<uint8_t> BuildWithStamp(uint32_t stamp) const;

 private:
  std::vector<char> pool_;
  std::vector<LabelRecord> labels_;
  std::vector<BlockEntry> blocks_;
  std::vector<CodeCell> code_;
};

// Header of a built image (for tests that damage it).
CompiledScriptHeader ImageHeader(const std::vector<uint8_t>& image);
void SetImageHeader(std::vector<uint8_t>& image, const CompiledScriptHeader& header);

// Writes `image` as <folder>/ScrBin/<name>.gkx (folders created).
bool WriteScriptImage(const std::string& folder, const std::string& name,
                      const std::vector<uint8_t>& image);

// Binds a module slot for `name` and installs the image in it without any
// file; the module index, or 0 when rejected.
int32_t InstallTestModule(const std::string& name, const std::vector<uint8_t>& image);

}  // namespace kv::test
