/*
 * Assembles compiled script images from chained calls and installs them for tests. Calls append
 * code cells, labels and blocks in order, while strings go to a shared pool and are referred to by
 * offset. Build then lays out header, pool, labels, blocks and code one after another. The
 * resulting bytes can be patched through the header helpers, written to a script folder, or
 * installed straight into a module slot.
 */
#include "support/script_assembler.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "script/keyword_table.h"
#include "script/modules.h"

namespace kv::test {

ScriptAssembler& ScriptAssembler::Cell(uint16_t kind, uint32_t value, uint8_t flags,
                                       uint8_t count) {
  code_.push_back(CodeCell{flags, count, kind, value});
  return *this;
}

ScriptAssembler& ScriptAssembler::Int(int32_t value) {
  return Cell(kOpInt, static_cast<uint32_t>(value));
}

ScriptAssembler& ScriptAssembler::Str(const std::string& text) {
  return Cell(kOpString, PoolOffsetOf(text), kCellPoolString);
}

ScriptAssembler& ScriptAssembler::Reg(int32_t reg) {
  return Cell(kOpIntReg, static_cast<uint32_t>(reg));
}

ScriptAssembler& ScriptAssembler::Local(int32_t cell) {
  return Cell(kOpIntLocal, static_cast<uint32_t>(cell));
}

ScriptAssembler& ScriptAssembler::Kw(int index, int operand_count) {
  // Keyword cells carry the source-line flag; the line offset is unused.
  return Cell(static_cast<uint16_t>(index), 0, kCellSourceLine,
              static_cast<uint8_t>(operand_count));
}

ScriptAssembler& ScriptAssembler::Kw(const char* name, int operand_count) {
  int index = FindKeyword(name);
  // A name that FindKeyword doesn't know becomes keyword index 0 without any error, so a misspelt
  // name still yields a cell.
  return Kw(index < 0 ? 0 : index, operand_count);
}

ScriptAssembler& ScriptAssembler::End() { return Kw(kKwStatementEnd, 0); }

ScriptAssembler& ScriptAssembler::Command(const char* name, int operand_count) {
  Kw(name, operand_count);
  return End();
}

// Walks the pool string by string, each ending in a zero byte. With "ab" and "c" stored, "c" is
// found at offset 3. The pool only grows at its end, so offsets already placed in cells and labels
// stay valid.
uint32_t ScriptAssembler::PoolOffsetOf(const std::string& text) {
  // Reuse an identical string already in the pool.
  for (size_t at = 0; at < pool_.size();) {
    size_t len = std::strlen(&pool_[at]);
    if (len == text.size() && std::memcmp(&pool_[at], text.data(), len) == 0) {
      return static_cast<uint32_t>(at);
    }
    at += len + 1;
  }
  uint32_t at = static_cast<uint32_t>(pool_.size());
  pool_.insert(pool_.end(), text.begin(), text.end());
  pool_.push_back('\0');
  return at;
}

ScriptAssembler& ScriptAssembler::Label(const std::string& name) {
  // The label takes the code position at the time of the call, so call this before adding the
  // cells it should point to.
  labels_.push_back(LabelRecord{0, PoolOffsetOf(name), 0, CodeOffset()});
  return *this;
}

ScriptAssembler& ScriptAssembler::LabelWithoutPosition(const std::string& name) {
  labels_.push_back(LabelRecord{0, PoolOffsetOf(name), 0, kNoOffset});
  return *this;
}

ScriptAssembler& ScriptAssembler::Block(int16_t depth, uint16_t kind, uint32_t code_offset) {
  blocks_.push_back(BlockEntry{depth, kind, code_offset});
  return *this;
}

std::vector<uint8_t> ScriptAssembler::Build() const { return BuildWithStamp(ComputeKeywordStamp()); }

std::vector<uint8_t> ScriptAssembler::BuildWithStamp(uint32_t stamp) const {
  // Pads a copy to a multiple of 8, for example 13 bytes to 16, so the labels start a multiple of
  // 8 after the header. The assembler's own pool stays unpadded, and more strings can be added
  // after a build.
  std::vector<char> pool = pool_;
  while (pool.size() % 8 != 0) pool.push_back('\0');
  CompiledScriptHeader h{};
  std::memcpy(h.magic, kImageMagic, 4);
  h.stamp = stamp;
  h.pool_offset = sizeof h;
  h.pool_size = static_cast<uint32_t>(pool.size());
  // Each section starts where the one before it ends, so an empty section has size 0 and the same
  // offset as the next.
  h.label_offset = h.pool_offset + h.pool_size;
  h.label_size = static_cast<uint32_t>(labels_.size() * sizeof(LabelRecord));
  h.block_offset = h.label_offset + h.label_size;
  h.block_size = static_cast<uint32_t>(blocks_.size() * sizeof(BlockEntry));
  h.code_offset = h.block_offset + h.block_size;
  h.code_size = static_cast<uint32_t>(code_.size() * sizeof(CodeCell));
  std::vector<uint8_t> out(h.code_offset + h.code_size);
  std::memcpy(out.data(), &h, sizeof h);
  // The empty checks avoid calling memcpy with the null pointer an empty vector may return.
  if (!pool.empty()) std::memcpy(out.data() + h.pool_offset, pool.data(), pool.size());
  if (!labels_.empty()) std::memcpy(out.data() + h.label_offset, labels_.data(), h.label_size);
  if (!blocks_.empty()) std::memcpy(out.data() + h.block_offset, blocks_.data(), h.block_size);
  if (!code_.empty()) std::memcpy(out.data() + h.code_offset, code_.data(), h.code_size);
  return out;
}

CompiledScriptHeader ImageHeader(const std::vector<uint8_t>& image) {
  CompiledScriptHeader h{};
  // An image shorter than a header gives an all-zero header; SetImageHeader leaves such an image
  // unchanged.
  if (image.size() >= sizeof h) std::memcpy(&h, image.data(), sizeof h);
  return h;
}

void SetImageHeader(std::vector<uint8_t>& image, const CompiledScriptHeader& header) {
  if (image.size() >= sizeof header) std::memcpy(image.data(), &header, sizeof header);
}

bool WriteScriptImage(const std::string& folder, const std::string& name,
                      const std::vector<uint8_t>& image) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(folder) / "ScrBin";
  // An error here is not checked by itself: if the folder is missing, opening the file below fails
  // and the result is false.
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / (name + ".gkx"), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out);
}

// Returns the module number, or 0 on failure. A module already bound to this name is reused and
// gets the new image; otherwise one may be evicted to make room.
int32_t InstallTestModule(const std::string& name, const std::vector<uint8_t>& image) {
  int32_t module = FindScriptModule(-1, name.c_str());
  if (module == 0) {
    int32_t evict = PickModuleToEvict(-1, name.c_str());
    if (evict != 0) FreeScriptModule(evict);
    module = BindScriptModule(evict, name.c_str());
  }
  if (module == 0) return 0;
  if (InstallScriptImage(module, image.data(), image.size()) == 0) {
    // A failed install frees the module even when it was already bound before this call.
    FreeScriptModule(module);
    return 0;
  }
  return module;
}

}  // namespace kv::test
