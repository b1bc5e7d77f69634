// Readable listings of compiled script images, for debugging and tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The code cells as one line of tokens: integers in decimal, string
// literals quoted, "@N" registers, "@@N" local cells, keywords by name with
// "/N" for a non-zero operand count (unary
// "+" and "-" as "u+" and "u-"). Empty when the image is unreadable.
std::string ListCodeTokens(const uint8_t* image, size_t size);

// The whole image: header, pool, labels, blocks and the code one step a
// line with labels and block entries at their positions. On a damaged
// image: a line saying why.
std::string ListCompiledImage(const uint8_t* image, size_t size);

}  // namespace kv
