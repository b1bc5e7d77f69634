// The direct PNG decoder against libpng: the same pixels wherever it takes
// a file, and libpng's own outcome wherever it leaves one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/display_internal.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores its integers with the most significant byte first, hence the shifts from 24 down to
// 0.
void PutBe32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(Bytes& out, const char* type, const Bytes& body) {
  PutBe32(out, static_cast<uint32_t>(body.size()));
  // Marks the position after the length field, since a PNG chunk's CRC covers the type and the
  // body but not the length. An empty IEND is thus 12 bytes: a zero length, the type and the CRC
  // of those four letters.
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at))));
}

struct Extra {
  const char* type;
  Bytes body;
};

// A file written by hand, so filters, compression, IDAT splits and chunks
// are all chosen by the test.
struct Spec {
  int width = 1, height = 1;
  int channels = 3;  // 3 RGB, 4 RGBA
  int filter = -1;   // 0..4 for every row; -1: row y takes filter y % 5
  int level = 6;     // zlib level
  size_t split = 0;  // IDAT chunk size; 0: one chunk
  // The base-two logarithm of the deflate window: 15 stands for 32768 bytes, the largest zlib
  // offers.
  int window_bits = 15;
  std::vector<Extra> before, after;  // chunks around the IDATs
  int depth = 8, colour = -1, interlace = 0;  // colour -1: from channels
};

// Smooth with a little grain, as pictures are; a seed per file.
Bytes Pixels(const Spec& s, uint32_t seed) {
  Bytes px(static_cast<size_t>(s.width) * s.height * s.channels);
  // The same seed gives the same picture, so a failing file can be rebuilt from its seed.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < s.channels; ++c) {
        state = state * 1103515245u + 12345u;
        // Grain from -4 to 4. It is taken from the upper half of the state because the low bits of
        // such a generator repeat after short periods.
        const int grain = static_cast<int>((state >> 16) % 9) - 4;
        const int base = (x * (40 + 30 * c) + y * (25 + 20 * c) + static_cast<int>(seed) * 13) & 255;
        // The sum may leave the byte range, from -4 up to 259, and wraps in the cast. The sharp
        // jumps this causes are harmless, since the filters work modulo 256 as well.
        px[(static_cast<size_t>(y) * s.width + x) * s.channels + c] = static_cast<uint8_t>(base + grain);
      }
  return px;
}

uint8_t PaethOf(int a, int b, int c) {
  // Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b,
  // and this order is part of the format. For 10, 20 and 15 the estimate is 15, so the upper left
  // wins.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The filtered image: one filter byte and the filtered samples per row.
Bytes Filtered(const Spec& s, const Bytes& px) {
  const size_t n = static_cast<size_t>(s.width) * s.channels;
  const int bpp = s.channels;
  Bytes out;
  const Bytes zero(n, 0);
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = px.data() + y * n;
    // The row above the first counts as zeros, so filters 2, 3 and 4 need no special case there.
    const uint8_t* prev = y > 0 ? row - n : zero.data();
    const int f = s.filter >= 0 ? s.filter : y % 5;
    out.push_back(static_cast<uint8_t>(f));
    for (size_t i = 0; i < n; ++i) {
      // The left neighbour is the same byte of the previous pixel, and zero for the first pixel.
      // With 16-bit RGB `channels` is 6, which makes this step back a whole pixel there too.
      const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
      const int b = prev[i];
      const int c = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0;
      // Predicts from the original samples, not the filtered ones, since those are what a decoder
      // will have restored by then. The average is formed in int so that a + b keeps its ninth
      // bit.
      const int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) >> 1 : f == 4 ? PaethOf(a, b, c) : 0;
      out.push_back(static_cast<uint8_t>(row[i] - pred));
    }
  }
  return out;
}

Bytes Deflate(const Bytes& raw, int level, int window_bits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete the
  // stream and no output loop is needed.
  Bytes out(deflateBound(&zs, raw.size()) + 16);
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes Assemble(const Spec& s, const Bytes& stream) {
  Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(s.width));
  PutBe32(ihdr, static_cast<uint32_t>(s.height));
  // PNG colour type 6 is RGB with alpha and 2 is plain RGB. A spec that sets `colour` overrides
  // this, as grey and 16-bit files need.
  const int colour = s.colour >= 0 ? s.colour : s.channels == 4 ? 6 : 2;
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(s.depth), static_cast<uint8_t>(colour), 0, 0,
                           static_cast<uint8_t>(s.interlace)});
  Chunk(f, "IHDR", ihdr);
  for (const Extra& e : s.before) Chunk(f, e.type, e.body);
  // The cuts ignore the stream's structure, so a code or a row may continue in the next IDAT. A
  // stream of 100 bytes with a split of 40 becomes chunks of 40, 40 and 20.
  const size_t step = s.split ? s.split : stream.size();
  for (size_t at = 0; at < stream.size(); at += step)
    Chunk(f, "IDAT", Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + step)));
  for (const Extra& e : s.after) Chunk(f, e.type, e.body);
  Chunk(f, "IEND", {});
  return f;
}

Bytes Build(const Spec& s, uint32_t seed, Bytes* pixels = nullptr) {
  Bytes px = Pixels(s, seed);
  Bytes file = Assemble(s, Deflate(Filtered(s, px), s.level, s.window_bits));
  // Moved out only after the file has been built from them.
  if (pixels) *pixels = std::move(px);
  return file;
}

// A target with four spare bytes after every row; they must stay as filled.
struct Target {
  int w, h, pitch;
  Bytes px;
  // Members are initialised in the order they are declared, so `pitch` has to stay ahead of `px`,
  // whose size is computed from it.
  Target(int w_, int h_) : w(w_), h(h_), pitch(w_ * 4 + 4), px(static_cast<size_t>(pitch) * h_, 0xA5) {}
};

const SimdLevel kLevels[] = {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2};

// Decoded directly at every level, with libpng's pixels and the picture's.
void ExpectSameAsLibpng(const Bytes& file, const Spec& s, const Bytes& pixels) {
  Target ref(s.width, s.height);
  // libpng is first checked against the generated picture. Otherwise a mistake in the file builder
  // could make both decoders agree on the wrong pixels.
  ASSERT_EQ(DecodePngWithLibpng(ref.px.data(), ref.pitch, s.width, s.height, file.data(), file.size()), 1);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* in = &pixels[(static_cast<size_t>(y) * s.width + x) * s.channels];
      const uint8_t* out = &ref.px[static_cast<size_t>(y) * ref.pitch + 4 * x];
      // The target is B, G, R, A while the picture is R, G, B, so red and blue change places, and
      // a file without alpha reads as opaque.
      const uint8_t want[4] = {in[2], in[1], in[0], s.channels == 4 ? in[3] : uint8_t{255}};
      ASSERT_EQ(std::memcmp(out, want, 4), 0) << "libpng differs from the picture at " << x << "," << y;
    }
  for (SimdLevel level : kLevels) {
    SCOPED_TRACE(static_cast<int>(level));
    // A new target for each level, so correct pixels from an earlier level can't hide a gap in
    // this one. The comparison takes in the spare bytes after each row as well.
    Target got(s.width, s.height);
    ASSERT_TRUE(DecodePngDirect(got.px.data(), got.pitch, s.width, s.height, file.data(), file.size(), level));
    ASSERT_EQ(got.px, ref.px);
  }
}

TEST(PngDirect, GivesLibpngsPixelsForEveryFilterWidthLevelAndSplit) {
  const int kZlibLevels[] = {0, 1, 6, 9};
  const size_t kSplits[] = {0, 1, 7, 8192};
  std::vector<int> widths;
  // These widths give rows of 3 to 132 bytes, so that blocks of 16 or 32 bytes end at many
  // different places within a row.
  for (int w = 1; w <= 33; ++w) widths.push_back(w);
  widths.push_back(517);
  widths.push_back(1024);
  uint32_t seed = 1;
  for (int w : widths)
    for (int channels : {3, 4})
      for (int filter = -1; filter <= 4; ++filter) {
        Spec s;
        s.width = w;
        // Both heights exceed five, so filter -1 runs through all five filters in one file.
        s.height = w > 100 ? 7 : 11;
        s.channels = channels;
        s.filter = filter;
        // The + 1 keeps the index from going negative at filter -1. Width 1 with filter -1 and 3
        // channels gives index 1 here, so level 1, and index 3 for the split, so 8192.
        s.level = kZlibLevels[(w + filter + 1) % 4];
        s.split = kSplits[(w + filter + channels) % 4];
        // 1-byte IDATs only for small files: they are many chunks.
        if (s.split == 1 && w > 100) s.split = 64;
        if ((w + filter) % 3 == 0) {
          s.before = {{"gAMA", {0, 0, 0xb1, 0x8f}}, {"sRGB", {0}}, {"pHYs", Bytes(9, 1)}};
          s.after = {{"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}}, {"tIME", Bytes(7, 1)}};
        }
        SCOPED_TRACE("w " + std::to_string(w) + " ch " + std::to_string(channels) + " filter " +
                     std::to_string(filter) + " level " + std::to_string(s.level) + " split " +
                     std::to_string(s.split));
        Bytes px;
        const Bytes file = Build(s, seed++, &px);
        ExpectSameAsLibpng(file, s, px);
      }
}

TEST(PngDirect, HarmlessChunksAndTheirDamageChangeNothing) {
  // A malformed gAMA or cHRM is a warning to libpng; the pixels stay.
  Spec s;
  s.width = 9;
  s.height = 6;
  s.channels = 4;
  s.before = {{"gAMA", {1, 2}}, {"cHRM", Bytes(32, 0)}, {"iCCP", {'x', 0, 0, 1, 2, 3}}, {"sBIT", {8, 8, 8, 8}},
              {"bKGD", {0, 1, 0, 2, 0, 3}}};
  // Out of place after the image data: ignored there.
  s.after = {{"zTXt", {'k', 0, 0, 0x78}}, {"iTXt", {'k', 0, 0, 0, 0, 0, 'v'}}, {"gAMA", {0, 0, 0xb1, 0x8f}},
             {"sRGB", {0}}, {"pHYs", Bytes(9, 2)}, {"iCCP", {'x', 0, 0}}};
  Bytes px;
  const Bytes file = Build(s, 77, &px);
  // This also demands that the direct decoder takes the file itself, so none of these chunks may
  // make it step aside.
  ExpectSameAsLibpng(file, s, px);
}

// The outcome of DecodePngRows on `file` is libpng's: its result and every
// byte of the target.
void ExpectLibpngOutcome(const Bytes& file, int w, int h, int libpng_result) {
  // Starting all three targets with the same filler makes a failed decode comparable too: rows
  // written before the error must match libpng's, and so must the bytes left untouched.
  Target ref(w, h), got(w, h), direct(w, h);
  EXPECT_EQ(DecodePngWithLibpng(ref.px.data(), ref.pitch, w, h, file.data(), file.size()), libpng_result);
  EXPECT_EQ(DecodePngRows(got.px.data(), 4, got.pitch, w, h, file.data(), file.size()), libpng_result);
  EXPECT_EQ(got.px, ref.px);
  // Left alone by the direct decoder, which wrote nothing.
  for (SimdLevel level : kLevels)
    EXPECT_FALSE(DecodePngDirect(direct.px.data(), direct.pitch, w, h, file.data(), file.size(), level));
  EXPECT_EQ(direct.px, Target(w, h).px);
}

// Offsets of each chunk in a file: {type, start of its length field}.
std::vector<std::pair<std::string, size_t>> Chunks(const Bytes& f) {
  std::vector<std::pair<std::string, size_t>> out;
  // Starts after the 8-byte signature. A chunk takes 12 bytes besides its body, so the bound
  // ensures that a length and type can be read; a length that runs past the end simply stops the
  // loop.
  for (size_t at = 8; at + 12 <= f.size();) {
    const uint32_t len = ReadBe32(&f[at]);
    out.emplace_back(std::string(f.begin() + at + 4, f.begin() + at + 8), at);
    at += 12 + len;
  }
  return out;
}

size_t First(const Bytes& f, const char* type) {
  for (const auto& [t, at] : Chunks(f))
    if (t == type) return at;
  // Zero can stand for "not found" because no chunk starts before offset 8.
  return 0;
}

TEST(PngDirect, DamagedAndOtherFilesKeepLibpngsOutcome) {
  Spec s;
  s.width = 13;
  s.height = 9;
  s.split = 40;
  Bytes px = Pixels(s, 5);
  const Bytes filtered = Filtered(s, px);
  const Bytes stream = Deflate(filtered, 6, 15);
  const Bytes good = Assemble(s, stream);
  const size_t idat = First(good, "IDAT"), iend = First(good, "IEND");
  ASSERT_GT(idat, 0u);
  ASSERT_GT(iend, 0u);
  auto flip = [&](size_t at) {
    Bytes f = good;
    f[at] ^= 0x01;
    return f;
  };
  // Assembling again gives the chunks correct CRCs, so these cases fail or pass on the zlib data
  // itself and not on a checksum around it.
  auto with_stream = [&](Bytes z) { return Assemble(s, z); };
  Bytes long_raw = filtered, short_raw(filtered.begin(), filtered.end() - 5), bad_filter = filtered;
  // A row is 13 * 3 + 1 = 40 bytes, so this adds exactly one row more than the header announces.
  long_raw.insert(long_raw.end(), filtered.begin(), filtered.begin() + 40);
  // Offset 40 * 4 is the filter byte of the fifth row; PNG defines only filters 0 to 4.
  bad_filter[(s.width * 3 + 1) * 4] = 5;
  Bytes extra = stream, bad_adler = stream;
  extra.insert(extra.end(), {1, 2, 3});
  // A zlib stream ends with its Adler-32, so this damages the checksum and leaves the compressed
  // data whole.
  bad_adler.back() ^= 0x40;
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  // The flips count from the chunk's start: 8 bytes of length and type, then the body. IHDR has 13
  // body bytes, so 8 + 8 + 13 is its first CRC byte; the first IDAT holds 40, and the empty IEND
  // has its CRC at 8.
  struct Case {
    const char* what;
    Bytes file;
    int result;
  } cases[] = {
      {"bad IHDR CRC", flip(8 + 8 + 13), 0},
      {"bad IDAT CRC", flip(idat + 8 + 40), 0},
      {"bad IEND CRC", flip(iend + 8), 0},
      {"bad IDAT data", flip(idat + 8 + 20), 0},
      {"cut inside IDAT", Bytes(good.begin(), good.begin() + idat + 30), 0},
      {"cut IEND", Bytes(good.begin(), good.end() - 3), 0},
      {"no IEND", Bytes(good.begin(), good.begin() + iend), 0},
      {"stream ends early", with_stream(Deflate(short_raw, 6, 15)), 0},
      {"stream runs long", with_stream(Deflate(long_raw, 6, 15)), 1},
      {"data after the stream", with_stream(extra), 1},
      {"wrong adler", with_stream(bad_adler), 0},
      {"bad filter byte", with_stream(Deflate(bad_filter, 6, 15)), 0},
      {"bytes after IEND", trailing, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLibpngOutcome(c.file, s.width, s.height, c.result);
  }
}

TEST(PngDirect, FilesItDoesNotTakeGoToLibpng) {
  Spec rgb;
  rgb.width = 6;
  rgb.height = 4;
  auto build = [](Spec s) { return Build(s, 9); };
  Spec trns = rgb, plte = rgb, unknown = rgb, grey = rgb, deep = rgb, laced = rgb, small_window = rgb;
  trns.before = {{"tRNS", {0, 1, 0, 2, 0, 3}}};
  plte.before = {{"PLTE", {1, 2, 3, 4, 5, 6}}};
  unknown.before = {{"prVt", {1}}};
  grey.channels = 1;
  grey.colour = 0;
  // Three 16-bit samples make 6 bytes a pixel, so the builder treats them as six channels, while
  // colour type 2 and depth 16 describe them in the header.
  deep.channels = 6;
  deep.colour = 2;
  deep.depth = 16;
  laced.interlace = 1;  // rows as the passes would not be: libpng decides
  // A 9-bit window is 512 bytes, less than one row of 300 * 3 + 1 = 901. libpng decodes such a
  // file, while the direct decoder is expected to leave it.
  small_window.width = 300;
  small_window.height = 20;
  small_window.window_bits = 9;
  struct Case {
    const char* what;
    Bytes file;
    int w, h, result;
  } cases[] = {
      {"tRNS", build(trns), 6, 4, 1},
      {"suggested palette", build(plte), 6, 4, 1},
      {"unknown chunk", build(unknown), 6, 4, 1},
      {"grey", build(grey), 6, 4, 1},
      {"16-bit", build(deep), 6, 4, 1},
      {"interlaced", build(laced), 6, 4, 0},
      {"small window", build(small_window), 300, 20, 1},
      {"larger than the target", build(rgb), 5, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLibpngOutcome(c.file, c.w, c.h, c.result);
  }
}

TEST(PngDirect, Adler32IsZlibsAtEveryLevel) {
  // All 0xff is the largest sum a block can reach.
  Bytes ones(200000, 0xff), mixed(70001);
  uint32_t state = 7;
  // Takes the top byte of each state, as the low bits of this generator vary least.
  for (uint8_t& b : mixed) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (const Bytes* data : {&ones, &mixed})
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{33}, size_t{5535},
                     size_t{5552}, size_t{5553}, size_t{11104}, size_t{65537}, data->size()})
      for (uint32_t start : {1u, 0xffe0ffe0u}) {
        const uint32_t want = static_cast<uint32_t>(adler32(start, data->data(), static_cast<uInt>(n)));
        for (SimdLevel level : kLevels)
          EXPECT_EQ(PngAdler32(start, data->data(), n, level), want) << n << " at " << static_cast<int>(level);
      }
}

}  // namespace
}  // namespace kv
