/*
 * Tests the FBX decoder on hand-written bytes, on streams assembled by FbxBuilder and on the
 * output of FbxPack. Most tests go through Decode, which takes the unpacked size from
 * FbxCheckHeader, runs FbxDecode into a buffer with guard bytes behind it and returns the byte
 * count or -1. DecodeFbxBlock is called directly to check the counts of a single block and copies
 * that reach into an earlier block's output. Damaged input has to end in a reported failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/files.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using testfx::Bytes;
using testfx::FbxBuilder;

// Puts a 16-byte header in front of a raw stream: 12 fixed bytes, then the unpacked size in bytes
// 12 to 15. The size is not checked against the stream, so a test can make the two disagree.
Bytes WithHeader(uint32_t unpacked, const Bytes& stream) {
  Bytes f = {'F', 'B', 'X', 1, 'T', 'X', 'T', 0, 0, 0, 0, 0};
  // Low byte first: 10 becomes 0A 00 00 00.
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(unpacked >> (8 * i)));
  f.insert(f.end(), stream.begin(), stream.end());
  return f;
}

// Decodes into a buffer with a guard band; returns the bytes written or
// nullopt-like failure (-1).
int64_t Decode(const Bytes& file, Bytes* out) {
  // 0 stands both for a rejected header and for an empty file; the result of FbxDecode below tells
  // the two apart.
  const uint32_t u = FbxCheckHeader(file.data(), file.size());
  // 16 guard bytes follow the unpacked size, while the decoder is told about u bytes alone.
  out->assign(u + 16, 0xCD);
  uint32_t written = 0;
  if (!FbxDecode(out->data(), u, file.data(), file.size(), &written)) return -1;
  for (size_t i = u; i < out->size(); ++i)
    if ((*out)[i] != 0xCD) ADD_FAILURE() << "write past the unpacked size";
  // Drops the guard bytes so that callers compare just the decoded data.
  out->resize(written);
  return written;
}

// The stream holds "abc" and "X" once each. The six bytes between them are copied from output
// already written: 3 + 6 + 1 = 10.
TEST(Fbx, WorkedExample) {
  const Bytes file = WithHeader(10, {0xC9, 0x01, 0x61, 0x62, 0x63, 0x00, 0x42, 0x58, 0xC0, 0x03, 0xC0});
  EXPECT_EQ(FbxCheckHeader(file.data(), file.size()), 10u);
  Bytes out;
  ASSERT_EQ(Decode(file, &out), 10);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabcX");
}

TEST(Fbx, BuiltStreamsDecode) {
  struct Case {
    const char* what;
    FbxBuilder ops;
    std::string expected;
  };
  Bytes run300(300);
  for (size_t i = 0; i < run300.size(); ++i) run300[i] = static_cast<uint8_t>('a' + i % 26);
  std::string run300s(run300.begin(), run300.end());
  // A copy may overlap its own output: 'z' followed by Copy(1, 35) reads bytes it has just written
  // and gives 36. In the straddling case 5 literals, 5 copied bytes and '6' make 11. With two
  // blocks, Copy(4, 8) reaches back into the first block and then into itself, giving 4 + 8 = 12.
  Case cases[] = {
      {"distance 1 repeats the last byte", FbxBuilder().Literal('z').Copy(1, 35).EndBlock(),
       std::string(36, 'z')},
      {"long copy", FbxBuilder().Run({'x', 'y'}).Copy(2, 2083).EndBlock(),
       [] {
         // 2 literals plus 2083 copied bytes make 2085. Distance 2 keeps 'x' on even and 'y' on
         // odd positions.
         std::string s;
         for (int i = 0; i < 2085; ++i) s += (i % 2) ? 'y' : 'x';
         return s;
       }()},
      {"long literal run", FbxBuilder().Run(run300).EndBlock(), run300s},
      {"codes straddle control bytes",
       FbxBuilder().Literal('1').Literal('2').Literal('3').Literal('4').Literal('5').Copy(5, 5)
           .Literal('6').EndBlock(),
       "12345123456"},
      {"no-op between skips keeps the row", FbxBuilder().Literal('q').Skip().Nop().Skip(),
       "q"},
      {"skips with filler bytes", FbxBuilder().Literal('a').Skip(5).Skip(63), "a"},
      {"two blocks, copy across the boundary",
       FbxBuilder().Run({'a', 'b', 'c', 'd'}).EndBlock().Copy(4, 8).EndBlock(), "abcdabcdabcd"},
      {"empty block then data", FbxBuilder().EndBlock().Literal('k').EndBlock(), "k"},
  };
  for (Case& c : cases) {
    // The expected length becomes the unpacked size in the header, so a wrong expectation fails
    // the decode itself.
    const Bytes file = c.ops.Build(static_cast<uint32_t>(c.expected.size()));
    Bytes out;
    ASSERT_EQ(Decode(file, &out), static_cast<int64_t>(c.expected.size())) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
  }
}

// A block that wrote nothing must not be taken for the end of the data.
TEST(Fbx, SkipRowEndsTheBlockWithoutWriting) {
  // A block of two skips consumes its bytes and writes nothing; the next
  // block supplies the data.
  const Bytes file = FbxBuilder().Skip(2).Skip(1).Literal('w').EndBlock().Build(1);
  Bytes out;
  ASSERT_EQ(Decode(file, &out), 1);
  EXPECT_EQ(out, Bytes{'w'});
}

TEST(Fbx, DecodeFbxBlockReportsItsCounts) {
  // The worked example's block: 11 input bytes, 10 output bytes.
  const Bytes block = {0xC9, 0x01, 0x61, 0x62, 0x63, 0x00, 0x42, 0x58, 0xC0, 0x03, 0xC0, 0x99};
  uint8_t out[12] = {};
  uint32_t written = 0, consumed = 0;
  ASSERT_EQ(DecodeFbxBlock(out, 0, 10, block.data(), block.size(), &written, &consumed), 1);
  EXPECT_EQ(written, 10u);
  // The twelfth byte, 0x99, lies behind the block's end and must not be counted.
  EXPECT_EQ(consumed, 11u);
  // A second block copying from the first block's output.
  const Bytes next = FbxBuilder().Copy(10, 4).EndBlock().Stream();
  // The arguments after the buffer are the position to write at and the end of the output. From 10
  // to 12 there is room for 2 bytes, but the copy needs 4, so the block fails.
  ASSERT_EQ(DecodeFbxBlock(out, 10, 12, next.data(), next.size(), &written, &consumed), 0);
  uint8_t big[14] = {};
  // Distance 10 reaches back to the very first byte, so the earlier output has to be present in
  // the larger buffer.
  std::copy(out, out + 10, big);
  ASSERT_EQ(DecodeFbxBlock(big, 10, 14, next.data(), next.size(), &written, &consumed), 1);
  // Counts this block alone: 4, not 14.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::string(big, big + 14), "abcabcabcXabca");
}

TEST(Fbx, PackerRoundTrips) {
  std::vector<Bytes> inputs;
  // Even an empty input must be packed into a file with a valid header that decodes to 0 bytes.
  inputs.push_back(Bytes());
  inputs.push_back(Bytes{42});
  Bytes text = testfx::ToBytes("the quick brown fox jumps over the lazy dog; the quick brown fox!");
  inputs.push_back(text);
  Bytes mixed;
  // Slowly changing values with a flipped byte at each multiple of 97. For i = 97, 9409 >> 7 is
  // 73, and flipping its bits gives 182.
  for (int i = 0; i < 6000; ++i) mixed.push_back(static_cast<uint8_t>((i * i) >> 7 ^ (i % 97 == 0 ? 0xFF : 0)));
  inputs.push_back(mixed);
  inputs.push_back(Bytes(5000, 7));
  for (const Bytes& in : inputs) {
    const Bytes file = testfx::FbxPack(in);
    Bytes out;
    ASSERT_EQ(Decode(file, &out), static_cast<int64_t>(in.size()));
    EXPECT_EQ(out, in);
  }
}

TEST(Fbx, HeaderChecks) {
  const Bytes good = FbxBuilder().Literal('a').EndBlock().Build(1);
  Bytes wrong = good;
  wrong[3] = 2;
  EXPECT_EQ(FbxCheckHeader(wrong.data(), wrong.size()), 0u);
  uint8_t target[4] = {9, 9, 9, 9};
  EXPECT_EQ(FbxDecode(target, 4, wrong.data(), wrong.size()), 0);
  EXPECT_EQ(target[0], 9);  // nothing written
  // 10 bytes are fewer than the 16 of the header, although their content is good.
  EXPECT_EQ(FbxCheckHeader(good.data(), 10), 0u);  // shorter than the header
  // U = 0: nothing written, success.
  const Bytes empty = WithHeader(0, {});
  // Not 0 at the start, so the check below proves that an empty file still reports its count.
  uint32_t written = 99;
  EXPECT_EQ(FbxDecode(target, 0, empty.data(), empty.size(), &written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(target[0], 9);
}

// Each case breaks one rule and keeps the rest plausible. After one literal, Copy(2, 4) would
// start one byte before the output, while the size 5 = 1 + 4 fits. A block may end properly and
// still fail the file when the bytes run out below the promised size, as with 1 of 4.
TEST(Fbx, DamagedStreamsFailInsideTheirBounds) {
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"copy before the output's start", FbxBuilder().Literal('a').Copy(2, 4).EndBlock().Build(5)},
      {"output past the unpacked size", FbxBuilder().Run({'a', 'b', 'c'}).EndBlock().Build(2)},
      {"literal run past the input", WithHeader(10, {0x01, 0x08, 'a', 'b'})},
      {"stream ends before the block end", FbxBuilder().Literal('a').Build(1)},
      {"stream ends before the unpacked size", FbxBuilder().Literal('a').EndBlock().Build(4)},
      {"skip past the input", WithHeader(1, {0x03, 0xFF, 1, 2})},
      {"copy argument cut off", WithHeader(8, {0x02, 0x00})},
      {"header only", WithHeader(3, {})},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.file, &out), -1) << c.what;
  }
  // A capacity below the unpacked size is refused before writing.
  const Bytes ok = FbxBuilder().Run({'a', 'b', 'c'}).EndBlock().Build(3);
  uint8_t small[2] = {0, 0};
  // 3 unpacked bytes do not fit into 2, even though the stream is intact.
  EXPECT_EQ(FbxDecode(small, 2, ok.data(), ok.size()), 0);
}

}  // namespace
}  // namespace kv
