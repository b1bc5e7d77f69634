/*
 * Runs the script compiler inside the test process and takes the image it returns apart into typed
 * records. Messages reach the result through a debug log sink, which gets only the text, so a
 * file-level pointer tells it which result is being filled. The remaining functions find the test
 * folders and turn records into strings that are easy to compare.
 */
#include "compiler/compile_helpers.h"

#include <cstdlib>
#include <cstring>

#include "script/compiler.h"
#include "script/compiler_list.h"

namespace kv::test {

namespace {

Compiled* g_target = nullptr;

// Reads the compiler's line number while the message is being reported, so lines[i] belongs to
// messages[i].
void Capture(const char* message) {
  if (!g_target) return;
  g_target->messages.push_back(message ? message : "");
  g_target->lines.push_back(CompilerLineNumber());
}

template <typename T>
void Records(const std::vector<uint8_t>& image, uint32_t offset, uint32_t size, std::vector<T>* out) {
  // The division drops a trailing partial record; a 16-byte block section gives two 8-byte
  // entries.
  out->resize(size / sizeof(T));
  if (!out->empty()) std::memcpy(out->data(), image.data() + offset, out->size() * sizeof(T));
}

}  // namespace

Compiled CompileSource(const std::string& source) {
  Compiled c;
  g_target = &c;
  SetDebugLogSink(Capture);
  c.image = CompileToImage(source.data(), source.size());
  // The sink goes before the pointer is cleared, since `c` is local to this call.
  SetDebugLogSink(nullptr);
  g_target = nullptr;
  // Too short to hold a header: the sections stay empty, but captured messages are still returned.
  if (c.image.size() < sizeof(CompiledScriptHeader)) return c;
  std::memcpy(&c.header, c.image.data(), sizeof c.header);
  c.pool.assign(reinterpret_cast<const char*>(c.image.data()) + c.header.pool_offset, c.header.pool_size);
  Records(c.image, c.header.label_offset, c.header.label_size, &c.labels);
  Records(c.image, c.header.block_offset, c.header.block_size, &c.blocks);
  Records(c.image, c.header.code_offset, c.header.code_size, &c.code);
  c.tokens = ListCodeTokens(c.image.data(), c.image.size());
  return c;
}

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && value[0] ? value : fallback;
}

}  // namespace

#ifndef KV_TEST_SOURCE_DIR
#define KV_TEST_SOURCE_DIR ""
#endif
#ifndef KV_TEST_BUILD_DIR
#define KV_TEST_BUILD_DIR ""
#endif

std::string SourceDir() { return FromEnvironment("KV_SOURCE_DIR", KV_TEST_SOURCE_DIR); }
std::string BuildDir() { return FromEnvironment("KV_BUILD_DIR", KV_TEST_BUILD_DIR); }

std::string Compiled::PoolAt(uint32_t offset) const {
  if (offset >= pool.size()) return "<outside the pool>";
  // The pool holds many NUL-terminated strings, so the copy stops at the end of the one at
  // `offset`.
  return std::string(pool.c_str() + offset);
}

std::string Compiled::Block(size_t i) const {
  if (i >= blocks.size()) return "<none>";
  return std::to_string(blocks[i].depth) + " " + std::to_string(blocks[i].kind) + " " +
         std::to_string(blocks[i].position);
}

std::string Compiled::AllMessages() const {
  std::string all;
  for (const std::string& m : messages) all += m;
  return all;
}

}  // namespace kv::test
