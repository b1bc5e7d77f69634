// The compiled script image ("GSX1"): a 40-byte header and four sections
// (string pool, labels, blocks, code), all little-endian, offsets in bytes
// from the start of the file. The compiler writes it, the module loader
// reads and checks it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/script.h"

namespace kv {

constexpr char kImageMagic[4] = {'G', 'S', 'X', '1'};
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;  // "none" in every offset field

struct CompiledScriptHeader {
  char magic[4];
  uint32_t stamp;        // KeywordStamp the image was compiled against
  uint32_t pool_offset;  // the compiler writes 40
  uint32_t pool_size;    // multiple of 8
  uint32_t label_offset;
  uint32_t label_size;   // 16 per label
  uint32_t block_offset;
  uint32_t block_size;   // 8 per entry
  uint32_t code_offset;
  uint32_t code_size;    // 8 per cell
};
static_assert(sizeof(CompiledScriptHeader) == 40);

struct LabelRecord {
  uint32_t reserved0;
  uint32_t name;      // pool offset, or kNoOffset
  uint32_t reserved8;
  uint32_t position;  // byte offset into the code, or kNoOffset
};
static_assert(sizeof(LabelRecord) == 16);

struct BlockEntry {
  int16_t depth;
  uint16_t kind;      // kBlock* below
  uint32_t position;  // byte offset into the code, or kNoOffset
};
static_assert(sizeof(BlockEntry) == 8);

enum : uint16_t {
  kBlockIf2 = 1,
  kBlockElse = 2,
  kBlockEndIf = 4,
  kBlockSwitch = 16,
  kBlockCase = 32,
  kBlockEndSwitch = 64,
};

// CodeCell flags.
enum : uint8_t {
  kCellPoolString = 0x01,   // value is a string-pool offset
  kCellSourceLine = 0x08,   // value is a byte offset into the source text
};

// Operand kind of the compiler's result placeholder (never written).
constexpr uint16_t kOpPlaceholder = 0x8020;

// Checks an image as the loader accepts it: magic, the running stamp,
// every section inside the file with a size that is a multiple of its
// record, a string pool whose last byte is 0, string-pool offsets inside it,
// keyword kinds below kKeywordCount, operand kinds known, label and block
// positions on a cell inside the code. On failure returns false and, when
// `why` is given, a short reason.
bool CheckCompiledImage(const uint8_t* data, size_t size, const char** why);

}  // namespace kv
