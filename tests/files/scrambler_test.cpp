#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "files/files_internal.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using testfx::Bytes;

class ScramblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScrambleKeyMode(0);
    SetScrambleKey(0x12345678);
    SetTrailerWordMode(0);
    SetTrailerWord(0xCAFEF00D);
  }
  void TearDown() override { InitDataScrambler(); }
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

TEST_F(ScramblerTest, RoundTripsAndSizes) {
  struct Case {
    uint32_t length, total;
  } cases[] = {{0, 8}, {1, 12}, {4, 12}, {5, 16}, {8, 16}, {301180, 301188}};
  for (const Case& c : cases) {
    const Bytes plain = Pattern(c.length);
    Bytes buf(plain);
    buf.resize(c.total, 0xAB);
    uint32_t size = c.length;
    ASSERT_EQ(ScrambleBuffer(buf.data(), &size, 0), 1);
    EXPECT_EQ(size, c.total) << c.length;
    if (c.length >= 8) {
      EXPECT_NE(std::memcmp(buf.data(), plain.data(), 8), 0);
    }
    ASSERT_EQ(DescrambleBuffer(buf.data(), &size), 1) << c.length;
    EXPECT_EQ(size, c.length);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.length), plain);
  }
}

// The scrambled words are those of the walk as its settings give it,
// word by word from the top, whatever the words (carries across the half
// words, runs of zeros and of ones) and whether scrambled whole or joined.
TEST_F(ScramblerTest, ScrambledWordsFollowTheWalk) {
  const ScramblerSettings& k = GetScramblerSettings();
  auto walk = [&](Bytes buf) {  // the length and trailer words in place
    uint32_t s = ScrambleKeyWord(), p = static_cast<uint32_t>(buf.size() - 4) + s;
    for (size_t i = buf.size() / 4; i-- > 0;) {
      uint32_t w;
      std::memcpy(&w, buf.data() + 4 * i, 4);
      const uint32_t c = (s ^ w) + p;
      std::memcpy(buf.data() + 4 * i, &c, 4);
      s = ((s - w) >> k.shift) ^ ((s + p) << k.shift);
      p -= k.step;
    }
    return buf;
  };
  const uint32_t words[] = {0x00000000u, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u, 0x00010000u, 0x8000FFFFu};
  for (const uint32_t length : {0u, 1u, 4u, 7u, 24u, 4099u, 301180u}) {
    for (int fill = 0; fill < 8; ++fill) {
      SCOPED_TRACE(testing::Message() << length << " bytes, fill " << fill);
      Bytes plain(length);
      uint32_t x = 2463534242u + static_cast<uint32_t>(fill);
      for (uint32_t i = 0; i < length; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Fills 0-5: one word throughout, now and then another; 6, 7: noise.
        const uint32_t w = fill < 6 ? words[(i / 4) % 97 == 3 ? (fill + 1) % 6 : fill] : x;
        plain[i] = static_cast<uint8_t>(w >> (8 * (i % 4)));
      }
      const uint32_t total = (length + 3) / 4 * 4 + 8;
      Bytes expected(plain);
      expected.resize(total, 0);
      const uint32_t trailer = TrailerWord();
      std::memcpy(expected.data() + total - 8, &length, 4);
      std::memcpy(expected.data() + total - 4, &trailer, 4);
      expected = walk(expected);
      Bytes whole(plain);
      whole.resize(total, 0);
      uint32_t size = length;
      ASSERT_EQ(ScrambleBuffer(whole.data(), &size, 0), 1);
      EXPECT_EQ(whole, expected);
      const uint32_t split = std::min<uint32_t>(24, length / 4 * 4);
      Bytes joined(plain.begin(), plain.begin() + split);
      joined.resize(total, 0);
      size = length;
      ASSERT_EQ(ScrambleBufferJoined(joined.data(), &size, split, plain.data() + split), 1);
      EXPECT_EQ(joined, expected);
    }
  }
}

// Large buffers are descrambled in runs side by side, each started from a
// guessed state; whatever the warm-up (1 word: every run starts wrong and
// is mended), the words come back as the one serial walk gives them.
TEST_F(ScramblerTest, RunsSideBySideGiveTheSerialWalk) {
  // A slot image's size; and one whose runs are not a whole number of
  // 16-word steps, with a rest below the last run.
  for (const size_t n : {size_t{301180}, size_t{4 * (16 * (16 * 300 + 8) + 15) - 8}}) {
    SCOPED_TRACE(n);
    Bytes zeros(n, 0), sparse(n, 0), mixed(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      mixed[i] = static_cast<uint8_t>(x);
      if (i % 29 == 0) sparse[i] = static_cast<uint8_t>(x | 1);
    }
    for (const Bytes* plain : {&zeros, &sparse, &mixed}) {
      Bytes scrambled(*plain);
      scrambled.resize(n + 8);
      uint32_t size = static_cast<uint32_t>(n);
      ASSERT_EQ(ScrambleBuffer(scrambled.data(), &size, 0), 1);
      Bytes serial(scrambled);
      const uint32_t serial_sum = files_detail::DescrambleInRuns(serial.data(), size / 4, 0);
      ASSERT_TRUE(std::equal(plain->begin(), plain->end(), serial.begin()));
      uint32_t words_sum = 0;
      for (uint32_t at = 0; at < size; at += 4) {
        uint32_t w;
        std::memcpy(&w, serial.data() + at, 4);
        words_sum += w;
      }
      EXPECT_EQ(serial_sum, words_sum);
      // The 128-bit walk, and the 256- and 512-bit ones where the processor
      // has them; the 512-bit one with and without its one-instruction
      // shift pair.
      for (const int bits : {128, 256, 512}) {
        if (!files_detail::AllowDescrambleWidth(bits)) continue;
        for (const bool pair : {false, true}) {
          if (!files_detail::AllowDescrambleShiftPair(pair) && pair) continue;
          for (int64_t warm_up : {1, 3, 64, 2048}) {
            Bytes runs(scrambled);
            EXPECT_EQ(files_detail::DescrambleInRuns(runs.data(), size / 4, warm_up), words_sum)
                << "warm-up " << warm_up << ", " << bits << " bits, shift pair " << pair;
            EXPECT_EQ(runs, serial) << "warm-up " << warm_up << ", " << bits << " bits, shift pair " << pair;
          }
        }
      }
      files_detail::AllowDescrambleWidth(512);
      files_detail::AllowDescrambleShiftPair(true);
      uint32_t back = size, sum = 0;
      ASSERT_EQ(DescrambleBufferSum(scrambled.data(), &back, &sum), 1);
      EXPECT_EQ(back, n);
      EXPECT_EQ(sum, words_sum);
      EXPECT_EQ(scrambled, serial);
    }
  }
}

// A buffer scrambled with its tail taken from elsewhere is byte for byte
// the buffer scrambled whole.
TEST_F(ScramblerTest, JoinedTailScramblesAsTheWhole) {
  for (uint32_t length : {0u, 8u, 24u, 27u, 301180u}) {
    for (uint32_t split : {0u, 4u, 24u}) {
      if (split > length) continue;
      SCOPED_TRACE(testing::Message() << length << " split " << split);
      const Bytes plain = Pattern(length);
      const uint32_t total = (length + 3) / 4 * 4 + 8;
      Bytes whole(plain), joined(plain.begin(), plain.begin() + split);
      whole.resize(total, 0x5C);
      joined.resize(total, 0x5C);
      uint32_t a = length, b = length;
      ASSERT_EQ(ScrambleBuffer(whole.data(), &a, 0), 1);
      ASSERT_EQ(ScrambleBufferJoined(joined.data(), &b, split, plain.data() + split), 1);
      EXPECT_EQ(b, a);
      EXPECT_EQ(joined, whole);
    }
  }
  uint32_t size = 8;
  Bytes buf(16);
  EXPECT_EQ(ScrambleBufferJoined(buf.data(), &size, 2, buf.data()), 0);  // split inside a word
  EXPECT_EQ(ScrambleBufferJoined(buf.data(), &size, 12, buf.data()), 0);  // split past the data
  EXPECT_EQ(size, 8u);
}

// The tail's words added up land below the split before it is scrambled:
// the result is the whole scrambled with its sum already in place.
TEST_F(ScramblerTest, JoinedTailSumIsStoredBelowTheSplit) {
  for (const uint32_t length : {24u, 28u, 4120u, 301180u}) {
    for (const int64_t sum_at : {int64_t{0}, int64_t{8}, int64_t{20}}) {
      SCOPED_TRACE(testing::Message() << length << " sum at " << sum_at);
      const uint32_t split = 24;
      Bytes plain = Pattern(length);
      uint32_t sum = 0;
      for (uint32_t at = split; at < length; at += 4) {
        uint32_t w;
        std::memcpy(&w, plain.data() + at, 4);
        sum += w;
      }
      Bytes whole(plain), joined(plain.begin(), plain.begin() + split);
      std::memcpy(whole.data() + sum_at, &sum, 4);
      whole.resize(length + 8);
      joined.resize(length + 8);
      uint32_t a = length, b = length;
      ASSERT_EQ(ScrambleBuffer(whole.data(), &a, 0), 1);
      ASSERT_EQ(ScrambleBufferJoined(joined.data(), &b, split, plain.data() + split, sum_at), 1);
      EXPECT_EQ(joined, whole);
    }
  }
  // Refused, the buffer untouched: a place inside a word, reaching into
  // the tail, or a tail that ends inside a word.
  struct Bad {
    uint32_t length;
    int64_t sum_at;
  } bad[] = {{64, 2}, {64, 24}, {64, 21}, {66, 0}};
  for (const Bad& c : bad) {
    Bytes buf(c.length + 12, 0x5A);
    uint32_t size = c.length;
    EXPECT_EQ(ScrambleBufferJoined(buf.data(), &size, 24, buf.data() + 24, c.sum_at), 0) << c.sum_at;
    EXPECT_EQ(size, c.length);
    EXPECT_EQ(buf, Bytes(c.length + 12, 0x5A));
  }
}

TEST_F(ScramblerTest, TrailerLayoutAfterDescrambling) {
  Bytes buf = {1, 2, 3, 4, 5, 0x77, 0x77, 0x77};
  buf.resize(16);
  uint32_t size = 5;
  ASSERT_EQ(ScrambleBuffer(buf.data(), &size, 0), 1);
  ASSERT_EQ(size, 16u);
  ASSERT_EQ(DescrambleBuffer(buf.data(), &size), 1);
  // Fill bytes keep what the buffer held; then L and the trailer word.
  EXPECT_EQ(buf[5], 0x77);
  uint32_t stored_len, trailer;
  std::memcpy(&stored_len, buf.data() + 8, 4);
  std::memcpy(&trailer, buf.data() + 12, 4);
  EXPECT_EQ(stored_len, 5u);
  EXPECT_EQ(trailer, 0xCAFEF00Du);
}

TEST_F(ScramblerTest, WrongKeyFailsTheCheckAndKeepsTheSize) {
  Bytes buf = Pattern(20);
  buf.resize(28);
  uint32_t size = 20;
  ScrambleBuffer(buf.data(), &size, 0);
  SetScrambleKey(0x12345679);
  EXPECT_EQ(DescrambleBuffer(buf.data(), &size), 0);
  EXPECT_EQ(size, 28u);
}

TEST_F(ScramblerTest, TrailerWordChangesEveryWord) {
  const Bytes plain = Pattern(64);
  Bytes a(plain), b(plain);
  a.resize(72);
  b.resize(72);
  uint32_t sa = 64, sb = 64;
  ScrambleBuffer(a.data(), &sa, 0);
  SetTrailerWord(0x3D41A7B2);
  ScrambleBuffer(b.data(), &sb, 0);
  for (size_t w = 0; w < 72 / 4; ++w)
    EXPECT_NE(std::memcmp(a.data() + 4 * w, b.data() + 4 * w, 4), 0) << "word " << w;
  ASSERT_EQ(DescrambleBuffer(a.data(), &sa), 1);
  ASSERT_EQ(DescrambleBuffer(b.data(), &sb), 1);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 64), plain);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 64), plain);
}

TEST_F(ScramblerTest, BadSizesAreRefusedUntouched) {
  for (uint32_t bad : {0u, 4u, 7u, 13u, 18u}) {
    Bytes buf(bad + 1, 0x5A);
    uint32_t size = bad;
    EXPECT_EQ(DescrambleBuffer(buf.data(), &size), 0) << bad;
    EXPECT_EQ(size, bad);
    EXPECT_EQ(buf, Bytes(bad + 1, 0x5A));
  }
  EXPECT_EQ(DescrambleBuffer(nullptr, nullptr), 0);
}

TEST_F(ScramblerTest, ModesAndDerivations) {
  SetScrambleKeyMode(1);
  SetScrambleKey(0, "abc");
  const uint32_t from_text = ScrambleKeyWord();
  // v = c - (c + M) * v + A over the bytes, from the seed S.
  const ScramblerSettings& s = GetScramblerSettings();
  uint32_t v = s.seed;
  for (char ch : std::string("abc")) {
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ch)));
    v = c - (c + s.multiplier) * v + s.addend;
  }
  EXPECT_EQ(from_text, v);
  // Only the first 12 bytes count; signed bytes take part as negatives.
  SetScrambleKey(0, "0123456789ABxyz");
  const uint32_t k12 = ScrambleKeyWord();
  SetScrambleKey(0, "0123456789AB");
  EXPECT_EQ(ScrambleKeyWord(), k12);
  SetScrambleKey(0, "\xE9");
  const uint32_t c = 0xFFFFFFE9u;
  EXPECT_EQ(ScrambleKeyWord(), c - (c + s.multiplier) * s.seed + s.addend);
  // Out-of-range modes leave the mode alone.
  SetScrambleKeyMode(3);
  SetScrambleKey(0, "abc");
  EXPECT_EQ(ScrambleKeyWord(), from_text);
  SetScrambleKeyMode(-1);
  SetScrambleKey(7, "abc");
  EXPECT_EQ(ScrambleKeyWord(), from_text);
  SetScrambleKeyMode(0);
  SetScrambleKey(7);
  EXPECT_EQ(ScrambleKeyWord(), 7u);
}

TEST_F(ScramblerTest, StartupKeyIsASetting) {
  const uint32_t old = StartupScrambleKey();
  SetStartupScrambleKey(0x0BADF00D);
  InitDataScrambler();
  EXPECT_EQ(ScrambleKeyWord(), 0x0BADF00Du);
  SetStartupScrambleKey(old);
  InitDataScrambler();
  EXPECT_EQ(ScrambleKeyWord(), old);
}

TEST_F(ScramblerTest, GrowingInPlace) {
  // Blocks of the file layer always have room for the trailer.
  uint8_t* block = static_cast<uint8_t*>(AllocFileBlock(5));
  std::memcpy(block, "hello", 5);
  uint32_t size = 5;
  ASSERT_EQ(ScrambleBuffer(block, &size, 1), 1);
  EXPECT_EQ(size, 16u);
  ASSERT_EQ(DescrambleBuffer(block, &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(block, "hello\0\0\0", 8), 0);  // grown bytes zeroed
  FreeFileBlock(block);
}

}  // namespace
}  // namespace kv
