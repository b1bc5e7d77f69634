/*
 * Builds small PNG and BMP files in memory with the testimg encoders, passes them to the header
 * readers and row decoders, and compares the pixels as 32-bit values. Format tests walk a table of
 * cases, each pairing an encoded file with the pixels it should give, top row first. Failure tests
 * cut or edit a file that is known to decode, so a refusal can be put down to that one change. The
 * last test feeds randomly edited files through the same readers and leaves it to them to accept
 * or refuse. Buffers are often prefilled with a marker value so that a pixel the decoder did not
 * write shows up in the comparison.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "display/display.h"
#include "support/display_images.h"

namespace kv {
namespace {

using testimg::Bytes;
using testimg::EncodeBmp;
using testimg::EncodePng;
using testimg::PngDesc;

// A,R,G,B as one value: the B,G,R,A bytes of a pixel read little-endian.
constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Blue is the lowest byte: Argb(255, 10, 20, 30) is 0xFF0A141E, stored as 1E 14 0A FF.
  return a << 24 | r << 16 | g << 8 | b;
}

// Decodes into a buffer one pixel wider than the image; the spare column
// must stay untouched.
std::vector<uint32_t> DecodePng(const Bytes& file, int w, int h, int* result) {
  // The pitch is one pixel longer than the row, so a decoder that derives it from the width goes
  // wrong from the second row on. For a width of 2 a row takes 12 bytes, not 8.
  std::vector<uint32_t> px(static_cast<size_t>(w + 1) * h, 0xDEADBEEFu);
  *result = DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 4, (w + 1) * 4, w, h, file.data(),
                          file.size());
  // The spare column is dropped here, so the result compares directly with a plain width times
  // height list.
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out.push_back(px[y * (w + 1) + x]);
    EXPECT_EQ(px[y * (w + 1) + w], 0xDEADBEEFu);
  }
  return out;
}

// One picture with the pixels it must decode to; the expected list runs row by row from the top.
struct PngCase {
  const char* what;
  PngDesc desc;
  std::vector<uint32_t> expected;
};

// Each element of rows holds the packed sample bytes of one row, so at depths below 8 several
// pixels share a byte. Palette, transparency and interlacing keep their defaults; callers set them
// on the returned description.
PngDesc Desc(int w, int h, int type, int depth, std::vector<Bytes> rows) {
  PngDesc s;
  s.width = w;
  s.height = h;
  s.colour_type = type;
  s.bit_depth = depth;
  s.rows = std::move(rows);
  return s;
}

// Whatever the source format, the result is four bytes a pixel. Missing alpha becomes 255, grey is
// copied to all three colours, and samples under 8 bits are stretched so that the largest gives
// 255.
TEST(PngDecode, ColourTypesAndDepthsLandAsBgra) {
  std::vector<PngCase> cases;
  cases.push_back({"rgb8", Desc(2, 1, 2, 8, {{10, 20, 30, 255, 0, 1}}),
                   {Argb(255, 10, 20, 30), Argb(255, 255, 0, 1)}});
  cases.push_back({"rgba8", Desc(1, 1, 6, 8, {{10, 20, 30, 40}}), {Argb(40, 10, 20, 30)}});
  // A 16-bit sample is stored high byte first and keeps just that byte: 0x1234 becomes 0x12.
  cases.push_back({"rgb16", Desc(1, 1, 2, 16, {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}}),
                   {Argb(255, 0x12, 0x56, 0x9a)}});
  cases.push_back({"rgba16", Desc(1, 1, 6, 16, {{1, 0, 2, 0, 3, 0, 4, 0}}), {Argb(4, 1, 2, 3)}});
  // 0xa0 is 1010 0000 in binary. The first three bits 1, 0, 1 are the pixels and the other five
  // are padding.
  cases.push_back({"grey1", Desc(3, 1, 0, 1, {{0xa0}}),
                   {Argb(255, 255, 255, 255), Argb(255, 0, 0, 0), Argb(255, 255, 255, 255)}});
  // 0x1b holds the samples 0, 1, 2, 3, highest bits first; each is multiplied by 85 to span 0 to
  // 255.
  cases.push_back({"grey2", Desc(4, 1, 0, 2, {{0x1b}}),
                   {Argb(255, 0, 0, 0), Argb(255, 85, 85, 85), Argb(255, 170, 170, 170),
                    Argb(255, 255, 255, 255)}});
  // Five 2-bit samples need 10 bits, so each row takes two bytes and the next row starts on a
  // fresh byte. 0xe4 gives 3, 2, 1, 0 and the top bits of 0x40 give the fifth sample, 1.
  cases.push_back({"grey2 two rows", Desc(5, 2, 0, 2, {{0xe4, 0x40}, {0x00, 0xc0}}),
                   {Argb(255, 255, 255, 255), Argb(255, 170, 170, 170), Argb(255, 85, 85, 85),
                    Argb(255, 0, 0, 0), Argb(255, 85, 85, 85), Argb(255, 0, 0, 0),
                    Argb(255, 0, 0, 0), Argb(255, 0, 0, 0), Argb(255, 0, 0, 0),
                    Argb(255, 255, 255, 255)}});
  // 4-bit samples are multiplied by 17: 15 gives 255 and 8 gives 136, which is 0x88.
  cases.push_back({"grey4", Desc(2, 1, 0, 4, {{0xf8}}),
                   {Argb(255, 255, 255, 255), Argb(255, 0x88, 0x88, 0x88)}});
  cases.push_back({"grey8", Desc(1, 1, 0, 8, {{77}}), {Argb(255, 77, 77, 77)}});
  cases.push_back({"grey16", Desc(1, 1, 0, 16, {{0xab, 0xcd}}), {Argb(255, 0xab, 0xab, 0xab)}});
  cases.push_back({"grey+alpha8", Desc(1, 1, 4, 8, {{100, 50}}), {Argb(50, 100, 100, 100)}});
  cases.push_back({"grey+alpha16", Desc(1, 1, 4, 16, {{100, 1, 50, 2}}), {Argb(50, 100, 100, 100)}});
  {
    PngDesc s = Desc(2, 1, 0, 8, {{7, 8}});
    // The pixel equal to the transparent grey gets alpha 0 but keeps its colour.
    s.trns_grey = 7;
    cases.push_back({"grey8 tRNS", s, {Argb(0, 7, 7, 7), Argb(255, 8, 8, 8)}});
  }
  {
    PngDesc s = Desc(2, 1, 0, 2, {{0x40}});  // samples 1, 0
    // The key is compared with the sample as stored, 1, and not with the widened 85. Matching
    // after the widening would miss it.
    s.trns_grey = 1;
    cases.push_back({"grey2 tRNS", s, {Argb(0, 85, 85, 85), Argb(255, 0, 0, 0)}});
  }
  {
    PngDesc s = Desc(2, 1, 2, 8, {{1, 2, 3, 4, 5, 6}});
    s.trns_rgb[0] = 1;
    s.trns_rgb[1] = 2;
    s.trns_rgb[2] = 3;
    cases.push_back({"rgb8 tRNS", s, {Argb(0, 1, 2, 3), Argb(255, 4, 5, 6)}});
  }
  {
    PngDesc s = Desc(3, 1, 3, 8, {{0, 1, 2}});
    s.palette_rgb = {255, 0, 0, 0, 0, 255, 9, 8, 7};
    // The alpha list may be shorter than the palette. Index 2 has no entry here and must come out
    // opaque.
    s.palette_alpha = {0, 128};
    cases.push_back({"palette8 tRNS", s,
                     {Argb(0, 255, 0, 0), Argb(128, 0, 0, 255), Argb(255, 9, 8, 7)}});
  }
  for (int depth : {1, 2, 4}) {
    // The shift puts index 1 in the highest bits and leaves index 0 after it: 0x80 at depth 1,
    // 0x40 at depth 2, 0x10 at depth 4.
    PngDesc s = Desc(2, 1, 3, depth, {{static_cast<uint8_t>(1 << (8 - depth))}});  // indices 1, 0
    s.palette_rgb = {10, 20, 30, 40, 50, 60};
    cases.push_back({depth == 1 ? "palette1" : depth == 2 ? "palette2" : "palette4", s,
                     {Argb(255, 40, 50, 60), Argb(255, 10, 20, 30)}});
  }
  {
    PngDesc s = Desc(3, 3, 2, 8, {{1, 1, 1, 2, 2, 2, 3, 3, 3},
                                  {4, 4, 4, 5, 5, 5, 6, 6, 6},
                                  {7, 7, 7, 8, 8, 8, 9, 9, 9}});
    // The passes of an interlaced file deliver pixels out of order. The nine values all differ, so
    // a pixel put in the wrong place is noticed.
    s.interlaced = true;
    std::vector<uint32_t> e;
    for (uint32_t v = 1; v <= 9; ++v) e.push_back(Argb(255, v, v, v));
    cases.push_back({"interlaced rgb8", s, e});
  }
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = EncodePng(c.desc);
    ASSERT_FALSE(file.empty());
    int32_t bits = 0, w = 0, h = 0;
    // A failure must stop the test here, because w and h size the buffer of the decode below.
    ASSERT_EQ(ReadPngHeader(file.data(), file.size(), &bits, &w, &h), 1);
    // The reported depth is that of the decoded pixels, so it is 32 even for a 1-bit grey file.
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(w, c.desc.width);
    EXPECT_EQ(h, c.desc.height);
    int result = 0;
    std::vector<uint32_t> got = DecodePng(file, w, h, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got, c.expected);
  }
}

// The decoder must report 0 for a file that ends early, is corrupt, or does not fit the target it
// is given.
TEST(PngDecode, DamagedOrOversizedFilesFail) {
  Bytes good = EncodePng(Desc(4, 4, 2, 8, std::vector<Bytes>(4, Bytes(12, 0x55))));
  ASSERT_FALSE(good.empty());
  std::vector<uint32_t> px(16);
  // The buffer holds 16 pixels, enough for the largest target asked for. It is reused between
  // calls, and just the return value is looked at.
  auto decode = [&](const Bytes& f, int w, int h) {
    return DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 4, w * 4, w, h, f.data(), f.size());
  };
  EXPECT_EQ(decode(good, 4, 4), 1);
  // One byte less cuts the checksum of the closing chunk, after all picture data. 40 bytes end
  // inside the header of the chunk after IHDR, and 8 bytes are the signature alone.
  for (size_t cut : {good.size() - 1, good.size() / 2, size_t{40}, size_t{8}}) {
    SCOPED_TRACE(cut);
    Bytes t(good.begin(), good.begin() + cut);
    EXPECT_EQ(decode(t, 4, 4), 0);
  }
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0xff;  // inside IDAT: CRC or inflate error
  EXPECT_EQ(decode(flipped, 4, 4), 0);
  EXPECT_EQ(decode(good, 2, 2), 0);  // larger than its target
  // Three bytes a pixel are refused as a PNG target, and so is a pitch of 0 in the next call.
  EXPECT_EQ(DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 3, 16, 4, 4, good.data(), good.size()), 0);
  EXPECT_EQ(DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 4, 0, 4, 4, good.data(), good.size()), 0);
  // Not a PNG at all.
  Bytes bmp = EncodeBmp(1, 1, 24, {{1, 2, 3}});
  EXPECT_EQ(ReadPngHeader(bmp.data(), bmp.size(), nullptr, nullptr, nullptr), 0);
  // 20 bytes reach just past the width in IHDR, so the height is not there to be read.
  EXPECT_EQ(ReadPngHeader(good.data(), 20, nullptr, nullptr, nullptr), 0);
}

// On Linux ru_maxrss is in kilobytes. It is a high-water mark that does not fall when memory is
// freed, so the difference of two readings shows growth past the earlier peak.
long PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A chunk whose length word runs past the data is refused as a short file
// is, without a buffer of the length it claims (2 GB at most); one past
// IEND is not read at all.
TEST(PngDecode, AChunkLongerThanTheFileIsRefusedWithoutItsBuffer) {
  const Bytes good = EncodePng(Desc(4, 4, 2, 8, std::vector<Bytes>(4, Bytes(12, 0x55))));
  // The splice below inserts at offset 33, which must lie inside the file.
  ASSERT_GT(good.size(), 33u);
  // The first four bytes are the length, high byte first: 0x7ffffff0, or 2147483632. The chunk
  // type follows, and the array itself is 16 bytes long.
  const Bytes huge = {0x7f, 0xff, 0xff, 0xf0, 'i', 'T', 'X', 't', 'x', 0x9c, 0x63, 0x10, 0, 0, 0, 0};
  std::vector<uint32_t> px(16);
  auto decode = [&](const Bytes& f) {
    return DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 4, 16, 4, 4, f.data(), f.size());
  };
  Bytes inside(good.begin(), good.begin() + 33);  // signature and IHDR
  inside.insert(inside.end(), huge.begin(), huge.end());
  // The rest of the sound file follows, so nothing but the claimed length is wrong with it.
  inside.insert(inside.end(), good.begin() + 33, good.end());
  Bytes after = good;
  after.insert(after.end(), huge.begin(), huge.end());
  const long before = PeakKilobytes();
  EXPECT_EQ(decode(inside), 0);
  // The limit of 256 MiB leaves room for ordinary allocations and is far below the nearly 2 GiB
  // that the chunk claims.
  EXPECT_LT(PeakKilobytes() - before, 256 * 1024) << "a buffer of the claimed length was made";
  EXPECT_EQ(decode(after), 1);
  EXPECT_EQ(px[0], 0xFF555555u);
}

// Decodes to 32 bits without a spare column. The pixels are returned on failure too, so callers
// that care must look at ok.
std::vector<uint32_t> DecodeBmp32(const Bytes& file, int w, int h, bool* ok) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xDEADBEEFu);
  *ok = DecodeBmpRows(file.data(), file.size(), reinterpret_cast<uint8_t*>(px.data()), 4, w * 4, w, h);
  return px;
}

// Files without alpha must give alpha 0 here, where PNG gives 255. The 16-bit cases fix the
// widening of a 5-bit channel at three points, 0 to 0, 1 to 15 and 31 to 255, and show that the
// top bit is ignored. The odd width makes rows of 9 bytes that are padded to 12 in the file.
TEST(BmpDecode, DepthsAndRowOrdersLandAsBgra) {
  const uint32_t kRed = Argb(0, 255, 0, 0), kBlue = Argb(0, 0, 0, 255);
  struct Case {
    const char* what;
    Bytes file;
    int w, h;
    std::vector<uint32_t> expected;
  } cases[] = {
      // Top row blue, bottom row red, whether stored bottom-up or top-down.
      {"24 bottom-up", EncodeBmp(2, 2, 24, {{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}}), 2, 2,
       {kBlue, kBlue, kRed, kRed}},
      {"24 top-down",
       EncodeBmp(2, 2, 24, {{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}}, {}, true), 2, 2,
       {kBlue, kBlue, kRed, kRed}},
      {"24 odd width", EncodeBmp(3, 2, 24, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}),
       3, 2, {Argb(0, 3, 2, 1), Argb(0, 6, 5, 4), Argb(0, 9, 8, 7), Argb(0, 7, 8, 9), Argb(0, 4, 5, 6),
              Argb(0, 1, 2, 3)}},
      {"16 as 5-5-5", EncodeBmp(3, 1, 16, {{0xff, 0x7f, 0x01, 0x00, 0x00, 0x00}}), 3, 1,
       {0x00ffffffu, 0x0000000fu, 0u}},
      {"16 green and top bit", EncodeBmp(1, 1, 16, {{0x20, 0x80}}), 1, 1, {Argb(0, 0, 15, 0)}},
      {"8 palette alpha from the fourth byte",
       EncodeBmp(3, 1, 8, {{2, 0, 1}}, {0x11223344u, 0x80ffffffu, 0xff010203u}), 3, 1,
       {0xff010203u, 0x11223344u, 0x80ffffffu}},
      {"32 keeps alpha", EncodeBmp(1, 2, 32, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}, true), 1, 2,
       {Argb(4, 3, 2, 1), Argb(8, 7, 6, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t w = 0, h = 0, bits = 0;
    // The height comes back positive for top-down files as well, which the comparison with c.h
    // below checks.
    ASSERT_TRUE(ReadBmpHeader(c.file.data(), c.file.size(), &w, &h, &bits));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    bool ok = false;
    // ok is filled in by this call, so it is tested afterwards.
    EXPECT_EQ(DecodeBmp32(c.file, c.w, c.h, &ok), c.expected);
    EXPECT_TRUE(ok);
  }
}

TEST(BmpDecode, NarrowerTargetsUseTheirConverters) {
  // The pixels are index 1 and then index 0, so 0x102030 comes first and the order of the palette
  // is tested along with the conversion.
  Bytes pal8 = EncodeBmp(2, 1, 8, {{1, 0}}, {0x00f8f8f8u, 0x00102030u});
  uint8_t t24[6] = {};
  ASSERT_TRUE(DecodeBmpRows(pal8.data(), pal8.size(), t24, 3, 6, 2, 1));
  EXPECT_EQ(Bytes(t24, t24 + 6), (Bytes{0x30, 0x20, 0x10, 0xf8, 0xf8, 0xf8}));
  uint8_t t16[4] = {};
  ASSERT_TRUE(DecodeBmpRows(pal8.data(), pal8.size(), t16, 2, 4, 2, 1));
  // (R >> 3) << 10 | (G >> 3) << 5 | B >> 3 of 0x10, 0x20, 0x30.
  uint16_t v = static_cast<uint16_t>(2 << 10 | 4 << 5 | 6);
  // The value is 2182, or 0x0886, stored low byte first: 0x86, then 0x08.
  EXPECT_EQ(t16[0], v & 0xff);
  EXPECT_EQ(t16[1], v >> 8);
  // 16 to 16 copies pixel pairs: the odd last pixel is left alone.
  Bytes b16 = EncodeBmp(3, 1, 16, {{1, 2, 3, 4, 5, 6}});
  uint8_t c16[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(DecodeBmpRows(b16.data(), b16.size(), c16, 2, 6, 3, 1));
  EXPECT_EQ(Bytes(c16, c16 + 6), (Bytes{1, 2, 3, 4, 9, 9}));
}

// The header reader and the row decoder refuse different things: some files below pass the first
// and must still fail in the second.
TEST(BmpDecode, TruncatedOrForeignFilesFail) {
  Bytes good = EncodeBmp(4, 4, 24, std::vector<Bytes>(4, Bytes(12, 7)));
  int32_t w, h, bits;
  bool ok = false;
  DecodeBmp32(good, 4, 4, &ok);
  ASSERT_TRUE(ok);
  // Rows of 12 bytes need no padding, so the missing byte belongs to a pixel. The header is whole
  // and still reads.
  Bytes cut(good.begin(), good.end() - 1);
  EXPECT_TRUE(ReadBmpHeader(cut.data(), cut.size(), &w, &h, &bits));
  DecodeBmp32(cut, 4, 4, &ok);
  EXPECT_FALSE(ok);
  // 30 bytes are the 14-byte file header and 16 of the 40 bytes of the info header.
  Bytes header_only(good.begin(), good.begin() + 30);
  EXPECT_FALSE(ReadBmpHeader(header_only.data(), header_only.size(), &w, &h, &bits));
  // The signature is not checked: a sound header without it still reads.
  Bytes unsigned_bmp = good;
  unsigned_bmp[0] = 'X';
  DecodeBmp32(unsigned_bmp, 4, 4, &ok);
  EXPECT_TRUE(ok);
  // Without the signature, a header that is not a BMP's is refused.
  struct Foreign {
    int at;
    uint8_t value;
  } foreign_cases[] = {{14, 12}, {26, 0}, {28, 4}};
  // The offsets are the low bytes of the info header size, the plane count and the bits per pixel.
  // Each round changes one of them in a fresh copy.
  for (const Foreign& f : foreign_cases) {
    SCOPED_TRACE(f.at);
    Bytes foreign = unsigned_bmp;
    foreign[f.at] = f.value;
    EXPECT_FALSE(ReadBmpHeader(foreign.data(), foreign.size(), &w, &h, &bits));
  }
  const char text[] = "not a picture at all, just some text to fill the header bytes.....";
  EXPECT_FALSE(ReadBmpHeader(reinterpret_cast<const uint8_t*>(text), sizeof text, &w, &h, &bits));
  Bytes far_rows = good;
  far_rows[10] = 0xff;  // pixel rows start beyond the file
  far_rows[11] = 0xff;
  DecodeBmp32(far_rows, 4, 4, &ok);
  EXPECT_FALSE(ok);
  // A palette that does not fit in the file.
  Bytes pal = EncodeBmp(1, 1, 8, {{0}}, {0xffffffffu});
  // 54 bytes are the two headers, so the palette is cut off together with the pixels. The row
  // offset is then set to 54, which is the end of the file.
  Bytes no_pal(pal.begin(), pal.begin() + 54);
  no_pal[10] = 54;
  no_pal[11] = 0;
  DecodeBmp32(no_pal, 1, 1, &ok);
  EXPECT_FALSE(ok);
  // Bigger than the target.
  std::vector<uint32_t> small(4);
  EXPECT_FALSE(DecodeBmpRows(good.data(), good.size(), reinterpret_cast<uint8_t*>(small.data()), 4,
                             8, 2, 2));
  // Depth without converter.
  Bytes four = good;
  // The signature is left in place here, unlike in the table above, and the decode must still
  // fail.
  four[28] = 4;
  DecodeBmp32(four, 4, 4, &ok);
  EXPECT_FALSE(ok);
}

// Damaged files of every kind must fail or decode, never read or write
// outside their buffers (the sanitizer build checks that).
TEST(ImageDecode, MutatedFilesNeverCrash) {
  PngDesc pal = Desc(5, 3, 3, 2, std::vector<Bytes>(3, Bytes{0x1b, 0x40}));
  pal.palette_rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  pal.palette_alpha = {0, 99};
  const Bytes seeds[] = {
      EncodePng(Desc(7, 5, 6, 16, std::vector<Bytes>(5, Bytes(56, 0x5a)))),
      EncodePng(pal),
      EncodeBmp(5, 3, 8, std::vector<Bytes>(3, Bytes{0, 1, 2, 1, 0}), {1, 2, 3}),
      EncodeBmp(5, 3, 16, std::vector<Bytes>(3, Bytes(10, 0x33)), {}, true),
      EncodeBmp(5, 3, 24, std::vector<Bytes>(3, Bytes(15, 0x44))),
  };
  // A fixed start value makes each run produce the same edits, so a failing round can be repeated.
  uint32_t state = 12345;
  // The product wraps at 32 bits. The low 8 bits are dropped because they repeat after a short
  // period in a generator of this kind.
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (const Bytes& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      Bytes f = seed;
      int edits = 1 + next() % 4;
      for (int e = 0; e < edits; ++e) f[next() % f.size()] = static_cast<uint8_t>(next());
      // About one round in four also shortens the file, possibly to nothing.
      if (next() % 4 == 0) f.resize(next() % f.size());
      int32_t bits = 0, w = 0, h = 0;
      if (ReadPngHeader(f.data(), f.size(), &bits, &w, &h)) {
        // An edited header can claim a huge picture, and the buffer is sized from it. The cap
        // holds it to 64 x 64 pixels, or 16384 bytes.
        if (w > 64 || h > 64) continue;
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        DecodePngRows(reinterpret_cast<uint8_t*>(px.data()), 4, w * 4, w, h, f.data(), f.size());
      } else if (ReadBmpHeader(f.data(), f.size(), &w, &h, &bits)) {
        if (w > 64 || h > 64) continue;
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        DecodeBmpRows(f.data(), f.size(), reinterpret_cast<uint8_t*>(px.data()), 4, w * 4, w, h);
      }
    }
  }
}

}  // namespace
}  // namespace kv
