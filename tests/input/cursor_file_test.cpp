// The CUR and ANI readers.
#include <gtest/gtest.h>

#include "app/cursor_file.h"
#include "tests/input/cursor_fixtures.h"

namespace kv::inputtest {
namespace {

// A 3 x 2 picture: red, green, a transparent pixel / blue, white, black.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
// The transparent pixel and the black one both have colour 0, so only the mask tells them apart in
// the decoded result.
const std::vector<uint32_t> kColours = {kRed, kGreen, 0, kBlue, kWhite, 0};
const std::vector<uint8_t> kMask = {0, 0, 1, 0, 0, 0};
// Decoded pixels are 0xAARRGGBB: an unmasked colour gains alpha 0xFF, so black becomes 0xFF000000,
// while the masked pixel is zero in all four bytes.
const std::vector<uint32_t> kExpected = {0xFFFF0000, 0xFF00FF00, 0x00000000,
                                         0xFF0000FF, 0xFFFFFFFF, 0xFF000000};

TEST(CursorFile, EveryColourDepthDecodesTheSamePicture) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(bpp);
    DibFixture s;
    s.w = 3;
    s.h = 2;
    s.bpp = bpp;
    s.colours = kColours;
    s.mask = kMask;
    if (bpp == 1) {
      // Two colours only: black and white.
      s.colours = {kWhite, 0, 0, 0, kWhite, 0};
      // Index 1 is white, so a set bit in a row means white and a clear bit black.
      s.palette = {0, kWhite};
    } else if (bpp <= 8) {
      // Black has to be in the palette, at index 0 here, because MakeDib looks each colour up and
      // the picture uses 0 twice.
      s.palette = {0, kRed, kGreen, kBlue, kWhite};
    }
    std::vector<uint8_t> file = MakeIconDir(2, {{3, 2, 1, 1, MakeDib(s)}});
    DecodedCursorFrame f;
    ASSERT_TRUE(DecodeCurFile(file.data(), file.size(), &f));
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(f.hot_x, 1);
    EXPECT_EQ(f.hot_y, 1);
    std::vector<uint32_t> want = kExpected;
    // The picture differs at 1 bit but the mask does not, so the third pixel is still the
    // transparent one.
    if (bpp == 1) want = {0xFFFFFFFF, 0xFF000000, 0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000};
    if (bpp == 32) want[2] = 0;  // no alpha in the file: the mask decides
    EXPECT_EQ(f.pixels, want);
  }
}

TEST(CursorFile, AlphaChannelWinsOverTheMaskAndInvertingPixelsShowBlack) {
  DibFixture s;
  s.w = 2;
  s.h = 1;
  s.bpp = 32;
  // One alpha value is not zero, so the file's alpha is taken for the whole image. The set mask
  // bit does not clear the first pixel, and the clear mask bit does not make the second one
  // opaque. In the test above all alphas are 0 at 32 bits, and there the mask decides.
  s.colours = {0x80112233, 0x00445566};
  s.mask = {1, 0};
  std::vector<uint8_t> file = MakeIconDir(2, {{2, 1, 0, 0, MakeDib(s)}});
  DecodedCursorFrame f;
  ASSERT_TRUE(DecodeCurFile(file.data(), file.size(), &f));
  EXPECT_EQ(f.pixels, (std::vector<uint32_t>{0x80112233, 0x00445566}));

  // At 24 bits a set mask bit over a colour would invert the screen.
  s.bpp = 24;
  // Both mask bits are set: the coloured pixel, which would invert, comes out opaque black, and
  // the black one comes out transparent.
  s.colours = {0x112233, 0};
  s.mask = {1, 1};
  file = MakeIconDir(2, {{2, 1, 0, 0, MakeDib(s)}});
  ASSERT_TRUE(DecodeCurFile(file.data(), file.size(), &f));
  EXPECT_EQ(f.pixels, (std::vector<uint32_t>{0xFF000000, 0x00000000}));
}

TEST(CursorFile, PicksTheImageNearest32AndClampsTheHotSpot) {
  std::vector<uint8_t> small = MakeSolidCur(16, 16, kRed);
  std::vector<uint8_t> large = MakeSolidCur(32, 32, kBlue);
  // Take the DIBs out of the single-entry files (they start at 22).
  std::vector<uint8_t> dib16(small.begin() + 22, small.end());
  // The 22 bytes skipped are the 6-byte directory header and one 16-byte entry.
  std::vector<uint8_t> dib32(large.begin() + 22, large.end());
  // The hot spots given here replace the zeros of the single files. 40 lies outside a picture 32
  // wide and is clamped to 31, the last column, while 5 is in range and stays.
  std::vector<uint8_t> file = MakeIconDir(2, {{16, 16, 1, 2, dib16}, {32, 32, 40, 5, dib32}});
  DecodedCursorFrame f;
  ASSERT_TRUE(DecodeCurFile(file.data(), file.size(), &f));
  EXPECT_EQ(f.width, 32);
  EXPECT_EQ(f.pixels[0], 0xFF0000FFu);
  EXPECT_EQ(f.hot_x, 31);
  EXPECT_EQ(f.hot_y, 5);

  // A broken best entry falls back to the next one.
  file = MakeIconDir(2, {{16, 16, 1, 2, dib16}, {32, 32, 3, 4, std::vector<uint8_t>(40, 0xEE)}});
  // The 32 x 32 image is now 40 bytes of 0xEE, as long as a DIB header but with senseless fields.
  // The hot spot must come from the entry that was decoded, so 1 is expected and not 3.
  ASSERT_TRUE(DecodeCurFile(file.data(), file.size(), &f));
  EXPECT_EQ(f.width, 16);
  EXPECT_EQ(f.hot_x, 1);
}

TEST(CursorFile, AnimatedCursorFollowsSequenceAndRates) {
  AniFixture a;
  // The two icons differ in size, colour and hot spot, so each decoded frame shows which icon it
  // came from.
  a.icons = {MakeSolidCur(2, 2, kRed, 1, 0), MakeSolidCur(4, 4, kGreen, 0, 3)};
  a.steps = 3;
  a.rates = {5, 6, 7};
  // Steps name icons by index, so two icons give three frames: green, red, green. Rates belong to
  // steps and not to icons, which is why icon 1 is shown once for 5 jiffies and once for 7.
  a.seq = {1, 0, 1};
  std::vector<uint8_t> file = MakeAni(a);
  std::vector<DecodedCursorFrame> frames;
  ASSERT_TRUE(DecodeAniFile(file.data(), file.size(), &frames));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].width, 4);
  EXPECT_EQ(frames[0].hot_y, 3);
  EXPECT_EQ(frames[0].pixels[0], 0xFF00FF00u);
  EXPECT_EQ(frames[1].width, 2);
  EXPECT_EQ(frames[1].hot_x, 1);
  EXPECT_EQ(frames[2].width, 4);
  EXPECT_EQ((std::vector<uint32_t>{frames[0].jiffies, frames[1].jiffies, frames[2].jiffies}),
            (std::vector<uint32_t>{5, 6, 7}));

  // Without "seq " and "rate": the frames in order at the header's rate.
  AniFixture plain;
  plain.icons = a.icons;
  plain.rate = 12;
  file = MakeAni(plain);
  // The vector still holds three frames from the call above, so a size of 2 also shows that old
  // frames do not survive a new decode.
  ASSERT_TRUE(DecodeCursorFile(file.data(), file.size(), &frames));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 2);
  EXPECT_EQ(frames[1].width, 4);
  EXPECT_EQ(frames[1].jiffies, 12u);
}

TEST(CursorFile, MalformedFilesAreRefused) {
  AniFixture a;
  a.icons = {MakeSolidCur(2, 2, kRed)};
  a.steps = 2;
  a.seq = {0, 5};  // frame 5 does not exist
  std::vector<uint8_t> bad_seq = MakeAni(a);
  std::vector<uint8_t> not_cursor = {'B', 'M', 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> huge = MakeSolidCur(2, 2, kRed);
  // The DIB starts at 22 and its width field 4 bytes later, low byte first. Setting the two low
  // bytes turns the width 2 into 65535, while the directory entry still says 2.
  huge[22 + 4] = 0xFF;  // width 0x...FF in the DIB header
  huge[22 + 5] = 0xFF;
  // A well-formed cursor header, type 2, whose entry count is 0.
  std::vector<uint8_t> zero_count = {0, 0, 2, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"sequence names a missing frame", bad_seq},
      {"not a cursor", not_cursor},
      {"absurd width", huge},
      {"no entries", zero_count},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DecodedCursorFrame> frames;
    // For the empty case data() may be null, so the decoder has to check the size before it reads.
    EXPECT_FALSE(DecodeCursorFile(c.data.data(), c.data.size(), &frames));
  }
}

TEST(CursorFile, AnimatedCursorThatWouldDecodeToTooManyPixelsIsRefused) {
  // One 256 x 256 frame shown over and over: 64 steps are 4M pixels,
  // the most an animated cursor may hold.
  AniFixture a;
  // MakeIconDir keeps only the low byte of the size, so 256 is written as 0, which the icon format
  // reads as 256.
  a.icons = {MakeSolidCur(256, 256, kRed)};
  for (uint32_t steps : {64u, 65u, 4096u}) {
    SCOPED_TRACE(steps);
    a.steps = steps;
    // Each extra step costs 4 bytes in the file but 65536 decoded pixels, so a small file can ask
    // for a huge result. 65 steps is the first count over the limit.
    a.seq.assign(steps, 0);
    std::vector<uint8_t> file = MakeAni(a);
    std::vector<DecodedCursorFrame> frames;
    EXPECT_EQ(DecodeAniFile(file.data(), file.size(), &frames), steps == 64u);
  }
}

TEST(CursorFile, EveryTruncationIsRefusedOrDecodedWithoutOverrun) {
  std::vector<uint8_t> cur = MakeSolidCur(4, 4, kRed);
  // The full file is 142 bytes: 22 of directory, 40 of header, 64 of pixels and 16 of mask.
  // Stopping below that makes every case a real cut, so even a missing last mask byte must be
  // refused.
  for (size_t n = 0; n < cur.size(); ++n) {
    std::vector<uint8_t> part(cur.begin(), cur.begin() + long(n));  // exact-size copy for ASan
    DecodedCursorFrame f;
    EXPECT_FALSE(DecodeCurFile(part.data(), part.size(), &f)) << n;
  }
  AniFixture a;
  a.icons = {MakeSolidCur(2, 2, kRed), MakeSolidCur(2, 2, kBlue)};
  a.rates = {1, 2};
  std::vector<uint8_t> ani = MakeAni(a);
  for (size_t n = 0; n < ani.size(); ++n) {
    std::vector<uint8_t> part(ani.begin(), ani.begin() + long(n));
    std::vector<DecodedCursorFrame> frames;
    // A cut animation may be accepted or refused, but an accepted one must have both frames and
    // not just those before the cut.
    if (DecodeAniFile(part.data(), part.size(), &frames)) {
      EXPECT_EQ(frames.size(), 2u) << n;
    }
  }
}

}  // namespace
}  // namespace kv::inputtest
