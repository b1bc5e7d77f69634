/*
 * Turns the bytes of a compiled script image into readable text, as one line of tokens or as a
 * listing by section. Both entry points first pass the bytes through ReadView, which checks the
 * header and section bounds and fills an ImageView, and then format the code cells with CellToken.
 * An image that fails those checks is not listed at all. A bad string offset or unknown cell kind
 * inside a valid section becomes a bracketed placeholder, and the listing goes on.
 */
#include "script/compiler_list.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "script/image_format.h"
#include "script/keyword_table.h"

namespace kv {

namespace {

// The records are copies, but pool points into the caller's image, so those bytes must outlive the
// view.
struct ImageView {
  CompiledScriptHeader header{};
  const char* pool = nullptr;
  uint32_t pool_size = 0;
  std::vector<LabelRecord> labels;
  std::vector<BlockEntry> blocks;
  std::vector<CodeCell> code;
};

// Subtracts instead of adding so that a huge offset cannot wrap: 0xFFFFFFF0 + 0x20 is 0x10 in 32
// bits and would seem to fit. The first test keeps size - offset from going below zero. An empty
// section right at the end of the file passes.
bool SectionInside(size_t size, uint32_t offset, uint32_t length) {
  return offset <= size && length <= size - offset;
}

template <typename T>
void CopyRecords(const uint8_t* image, uint32_t offset, uint32_t length, std::vector<T>* out) {
  // The division rounds down, so a partial record at the end of a section is dropped.
  out->resize(length / sizeof(T));
  // memcpy makes no demand on the alignment of the section within the image.
  if (!out->empty()) std::memcpy(out->data(), image + offset, out->size() * sizeof(T));
}

// Returns nullptr on success, otherwise the reason as text. The sections are read only after all
// four have passed the bounds check.
const char* ReadView(const uint8_t* image, size_t size, ImageView* view) {
  if (!image || size < sizeof(CompiledScriptHeader)) return "too short for a header";
  std::memcpy(&view->header, image, sizeof(CompiledScriptHeader));
  const CompiledScriptHeader& h = view->header;
  if (std::memcmp(h.magic, kImageMagic, 4) != 0) return "no GSX1 magic";
  if (!SectionInside(size, h.pool_offset, h.pool_size) ||
      !SectionInside(size, h.label_offset, h.label_size) ||
      !SectionInside(size, h.block_offset, h.block_size) ||
      !SectionInside(size, h.code_offset, h.code_size)) {
    return "a section lies outside the file";
  }
  view->pool = reinterpret_cast<const char*>(image + h.pool_offset);
  view->pool_size = h.pool_size;
  CopyRecords(image, h.label_offset, h.label_size, &view->labels);
  CopyRecords(image, h.block_offset, h.block_size, &view->blocks);
  CopyRecords(image, h.code_offset, h.code_size, &view->code);
  return nullptr;
}

// A pool string, quoted, with control bytes escaped.
std::string PoolString(const ImageView& view, uint32_t offset) {
  if (offset >= view.pool_size) return "<bad string>";
  std::string out = "\"";
  // The pool size bounds the loop too, so a last string without a terminator ends with the pool.
  for (uint32_t i = offset; i < view.pool_size && view.pool[i]; ++i) {
    // Where char is signed, a cp932 byte such as 0x82 would be negative and pass the ch < 0x20
    // test. As unsigned it is copied unchanged.
    unsigned char ch = static_cast<unsigned char>(view.pool[i]);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string CellToken(const ImageView& view, const CodeCell& cell) {
  char buf[64];
  switch (cell.kind) {
    case kOpInt:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(cell.value));
      return buf;
    case kOpFloat:
      // Prints the raw bits, which loses no precision: 1.0 shows as f:3F800000.
      std::snprintf(buf, sizeof buf, "f:%08X", cell.value);
      return buf;
    case kOpString:
      return PoolString(view, cell.value);
    case kOpIntReg:
      std::snprintf(buf, sizeof buf, "@%u", cell.value);
      return buf;
    case kOpFloatReg:
      std::snprintf(buf, sizeof buf, "@f%u", cell.value);
      return buf;
    case kOpIntLocal:
      std::snprintf(buf, sizeof buf, "@@%u", cell.value);
      return buf;
    case kOpFloatLocal:
      std::snprintf(buf, sizeof buf, "@@f%u", cell.value);
      return buf;
    default:
      break;
  }
  // Bit 0x8000 marks an operand, the same test StepThread uses. It comes before the keyword
  // lookup, so only keyword kinds reach the table.
  if (cell.kind >= 0x8000) {
    std::snprintf(buf, sizeof buf, "<operand %04X:%u>", cell.kind, cell.value);
    return buf;
  }
  // The range test must come first, as it guards the table index.
  if (cell.kind >= kKeywordCount || !KeywordTable[cell.kind].name) {
    std::snprintf(buf, sizeof buf, "<keyword %u>", cell.kind);
    return buf;
  }
  // The unary "+" and "-" share their names with the binary ones.
  std::string out = (cell.kind == 10 || cell.kind == 13) ? std::string("u") : std::string();
  out += KeywordTable[cell.kind].name;
  if (cell.count) {
    std::snprintf(buf, sizeof buf, "/%u", cell.count);
    out += buf;
  }
  return out;
}

const char* BlockKindName(uint16_t kind) {
  switch (kind) {
    case kBlockIf2: return "If2";
    case kBlockElse: return "Else";
    case kBlockEndIf: return "EndIf";
    case kBlockSwitch: return "Switch";
    case kBlockCase: return "Case";
    case kBlockEndSwitch: return "EndSwitch";
    default: return "?";
  }
}

}  // namespace

std::string ListCodeTokens(const uint8_t* image, size_t size) {
  ImageView view;
  if (ReadView(image, size, &view)) return std::string();
  std::string out;
  for (const CodeCell& cell : view.code) {
    if (!out.empty()) out += ' ';
    out += CellToken(view, cell);
  }
  return out;
}

std::string ListCompiledImage(const uint8_t* image, size_t size) {
  ImageView view;
  if (const char* why = ReadView(image, size, &view)) return std::string("damaged image: ") + why + "\n";
  const CompiledScriptHeader& h = view.header;
  std::string out;
  char buf[160];
  // A differing stamp is only noted. The names below still come from this engine's table, so they
  // may not be the keywords the image was compiled with.
  std::snprintf(buf, sizeof buf, "stamp %08X%s\n", h.stamp,
                h.stamp == ComputeKeywordStamp() ? "" : " (not this engine's keyword table)");
  out += buf;
  std::snprintf(buf, sizeof buf, "pool %u bytes, %zu labels, %zu blocks, %zu cells\n", h.pool_size,
                view.labels.size(), view.blocks.size(), view.code.size());
  out += buf;

  out += "pool:\n";
  // Steps over terminators one by one, so empty strings get no line.
  for (uint32_t i = 0; i < view.pool_size;) {
    if (view.pool[i] == 0) {
      ++i;
      continue;
    }
    std::snprintf(buf, sizeof buf, "  %04X ", i);
    out += buf + PoolString(view, i) + "\n";
    while (i < view.pool_size && view.pool[i]) ++i;
  }

  // Notes at the same offset keep their insertion order, so labels print before block entries.
  std::multimap<uint32_t, std::string> marks;  // code offset -> note
  out += "labels:\n";
  for (const LabelRecord& label : view.labels) {
    std::string name = label.name == kNoOffset ? std::string("<none>") : PoolString(view, label.name);
    std::snprintf(buf, sizeof buf, "  %s -> %04X\n", name.c_str(), label.position);
    out += buf;
    marks.emplace(label.position, name + ":");
  }
  out += "blocks:\n";
  for (size_t i = 0; i < view.blocks.size(); ++i) {
    const BlockEntry& b = view.blocks[i];
    std::snprintf(buf, sizeof buf, "  %zu %s depth %d -> %04X\n", i, BlockKindName(b.kind), b.depth,
                  b.position);
    out += buf;
    std::snprintf(buf, sizeof buf, "; block %zu %s depth %d", i, BlockKindName(b.kind), b.depth);
    marks.emplace(b.position, buf);
  }

  out += "code:\n";
  // Collects operand cells until a keyword closes the step: 5, @3 and a keyword X with count 2
  // give the line "5 @3 X/2".
  std::string step;
  uint32_t step_start = 0;
  auto flush_marks = [&](uint32_t upto, bool inclusive) {
    while (!marks.empty() && (marks.begin()->first < upto || (inclusive && marks.begin()->first == upto))) {
      std::snprintf(buf, sizeof buf, "  %04X ", marks.begin()->first);
      out += buf + marks.begin()->second + "\n";
      marks.erase(marks.begin());
    }
  };
  for (size_t i = 0; i < view.code.size(); ++i) {
    uint32_t offset = static_cast<uint32_t>(i * sizeof(CodeCell));
    if (step.empty()) {
      step_start = offset;
      // Notes are printed only between steps. One whose offset falls inside a step appears after
      // that step's line, with its own offset.
      flush_marks(offset, true);
    }
    if (!step.empty()) step += ' ';
    step += CellToken(view, view.code[i]);
    if (view.code[i].kind < 0x8000) {
      std::snprintf(buf, sizeof buf, "  %04X   ", step_start);
      out += buf + step + "\n";
      step.clear();
    }
  }
  // Operands left at the end of the code have no keyword to use them; StepThread ends the thread
  // at such a place.
  if (!step.empty()) {
    std::snprintf(buf, sizeof buf, "  %04X   ", step_start);
    out += buf + step + "  (no keyword)\n";
  }
  // Prints the notes still waiting, such as a label placed after the last cell.
  flush_marks(0xFFFFFFFFu, true);
  return out;
}

}  // namespace kv
