// Thumbnails, tone-curve filters, summed-area blurs and their commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/display_commands.h"
#include "display_test_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "script/keyword_table.h"
#include "script/operand_stack.h"
#include "script/script.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using dtest::PixelAt;
using dtest::SetPixel;

using dtest::Arg;
using dtest::Cmd;

// Packs the channels as 0xAARRGGBB, which is the byte order B, G, R, A in little-endian memory.
// Nothing is masked, so each argument must stay within 0 to 255, or it spills into the channel
// above it.
uint32_t Bgr(int b, int g, int r, int a = 0xff) {
  return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(a) << 24;
}

// Surface pixel at (x, y): B = x / 4, G = y / 3, R = 7.
void FillGradient(int32_t n) {
  // The quotients must fit a byte for Bgr. On the 800 x 600 surfaces used here both top out at 199
  // (799 / 4 and 599 / 3).
  for (int y = 0; y < SurfaceTable[n]->Height; ++y)
    for (int x = 0; x < SurfaceTable[n]->Width; ++x) SetPixel(n, x, y, Bgr(x / 4, y / 3, 7));
}

// Thumbnails are packed three bytes a pixel, B, G, R, with no padding between rows, so `width` has
// to be the thumbnail's own width and not the surface's.
const uint8_t* Px(const std::vector<uint8_t>& t, int width, int x, int y) {
  return &t[(static_cast<size_t>(y) * width + x) * 3];
}

class PictureTest : public ::testing::Test {
 protected:
  // The display code keeps its state in globals, so each test starts by putting them back. A
  // redisplay bit left in EngineStateWord, for one, would make the commands in the last test read
  // their operands and do nothing more.
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    dtest::ResetDisplayState();
    RegisterDisplayHandlers();
    EngineStateWord = 0;
    SnapshotSurface = -1;
    std::memset(ThumbnailStamps, 0, sizeof ThumbnailStamps);
    SetPageThumbnailSink(nullptr);
  }
  void TearDown() override {
    dtest::ResetDisplayState();
    SetPageThumbnailSink(nullptr);
  }
  // Graph/stamp.png: 2 x 1, pixels (B,G,R) = (3,2,1) and (200,200,200).
  void WriteStamp() {
    // Held in a member so that the folder outlives this call and the file is still there when a
    // test makes its thumbnail. The PNG row is given as R, G, B, hence 1, 2, 3 here for the (3, 2,
    // 1) above.
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    testimg::PngDesc s;
    s.width = 2;
    s.height = 1;
    s.rows = {{1, 2, 3, 200, 200, 200}};
    folder_->Write("Graph/stamp.png", testimg::EncodePng(s));
  }
  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

TEST_F(PictureTest, ThumbnailSamplesWithTheErrorTermAndAveragesBoxes) {
  ASSERT_EQ(DXGLcreateSurf(10, 800, 600, 0), 1);
  FillGradient(10);
  // 3 columns: step 266, remainder 2, error from 1 -> samples at x 0, 267, 533.
  // 2 rows: y 0 and 300.
  std::vector<uint8_t> t(3 * 2 * 3, 0xee);
  ASSERT_EQ(MakeThumbnail(t.data(), 10, 3, 2, 1, 1, nullptr, nullptr), 1);
  // The gradient turns the sample positions into these values: 267 / 4 is 66 and 533 / 4 is 133.
  // The second row samples y 300, so its G is 300 / 3 = 100.
  const int expect_b[3] = {0, 66, 133};
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(Px(t, 3, x, 0)[0], expect_b[x]) << x;
    EXPECT_EQ(Px(t, 3, x, 1)[1], 100);
    EXPECT_EQ(Px(t, 3, x, 1)[2], 7);
  }
  // 2 x 1 with 2 x 2 boxes: samples x 0, 200, 400, 600 and y 0, 300,
  // averaged per box with truncation.
  SetPixel(10, 0, 0, Bgr(1, 0, 7));
  std::vector<uint8_t> u(2 * 3);
  ASSERT_EQ(MakeThumbnail(u.data(), 10, 2, 1, 2, 2, nullptr, nullptr), 1);
  EXPECT_EQ(Px(u, 2, 0, 0)[0], (1 + 50 + 0 + 50) / 4);
  EXPECT_EQ(Px(u, 2, 0, 0)[1], 50);
  EXPECT_EQ(Px(u, 2, 1, 0)[0], (100 + 150) * 2 / 4);
  // A smaller surface: the samples beyond it read as black.
  ASSERT_EQ(DXGLcreateSurf(11, 300, 200, 0), 1);
  FillGradient(11);
  ASSERT_EQ(MakeThumbnail(t.data(), 11, 3, 2, 1, 1, nullptr, nullptr), 1);
  // R is 7 on every filled pixel, so it tells a real sample from black. Column 267 lies inside the
  // 300-pixel width, while column 533 and row 300 fall outside the 300 x 200 surface.
  EXPECT_EQ(Px(t, 3, 0, 0)[2], 7);
  EXPECT_EQ(Px(t, 3, 1, 0)[2], 7);
  EXPECT_EQ(Px(t, 3, 2, 0)[2], 0);
  EXPECT_EQ(Px(t, 3, 0, 1)[2], 0);
}

// Every thumbnail byte is the truncated mean of its box of samples, sample
// k of n over a span of s pixels sitting at (k * s + n / 2) / n, samples
// beyond the surface reading as black: on noise (and white, for the
// largest sums), for the page-start size and odd ones, boxes up to
// thousands of samples, on surfaces smaller and larger than the area, 3
// and 4 bytes a pixel.
TEST_F(PictureTest, ThumbnailIsTheMeanOfItsBoxesOfSamples) {
  // The white cases check the width of the sums: 257 samples of 255 make 65535, the most 16 bits
  // can hold, and 258 make 65790. The boxes of 257 x 3, 300 x 2 and 258 x 2 all go past that.
  struct Case {
    int32_t surface_w, surface_h, bpp, width, height, box_w, box_h;
    bool white = false;
  } cases[] = {
      {800, 600, 4, 120, 90, 2, 2},       {800, 600, 3, 120, 90, 2, 2},     {300, 200, 4, 120, 90, 2, 2},
      {1000, 700, 4, 120, 90, 2, 2},      {800, 600, 4, 799, 600, 1, 1},    {800, 600, 4, 7, 5, 3, 4},
      {800, 600, 4, 400, 300, 2, 2},      {800, 600, 3, 17, 13, 5, 1},      {799, 601, 4, 1, 1, 800, 600},
      {800, 600, 4, 2, 1, 700, 200},      {800, 600, 4, 3, 2, 257, 3, true}, {800, 600, 4, 2, 3, 300, 2, true},
      {800, 600, 4, 120, 90, 2, 2, true}, {800, 600, 3, 5, 4, 258, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.surface_w << "x" << c.surface_h << "x" << c.bpp << " -> " << c.width
                                    << "x" << c.height << " boxes " << c.box_w << "x" << c.box_h);
    // A 4-byte surface wide enough to be seen as a 3-byte one.
    const int32_t alloc_w = c.bpp == 3 ? (c.surface_w * 3 + 3) / 4 : c.surface_w;
    // For an 800-pixel row at 3 bytes, (2400 + 3) / 4 gives 600 pixels of 4 bytes, exactly the
    // 2400 bytes the narrower format needs.
    ASSERT_EQ(DXGLcreateSurf(10, alloc_w, c.surface_h, 0), 1);
    SurfaceRecord* r = SurfaceTable[10];
    uint8_t* p = DXGLlockSurfRec(r, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(r->BytesPerPixel, 4);
    // A xorshift generator, which needs a state other than zero or it would yield nothing but
    // zeros. It is seeded again for each case, so a failing case repeats with the same noise.
    uint32_t x = 2463534242u;
    // Fills the whole pitch rather than just the visible width, so a sample wrongly taken from
    // padding at the end of a row would add noise to the mean.
    for (int32_t i = 0; i < r->Pitch * r->Height; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      p[i] = c.white ? 0xFF : static_cast<uint8_t>(x >> 7);
    }
    DXGLlockSurfRec(r, 0);
    const int32_t kept_width = r->Width;
    // From here on the record describes the same memory as c.surface_w pixels of c.bpp bytes.
    // Pitch is left alone, so the rows still start where they did.
    r->BytesPerPixel = c.bpp;
    r->Width = c.surface_w;
    const uint8_t* pixels = DXGLlockSurfRec(r, 1);
    // Total samples across and down, in 64 bits like the products below. For 120 columns of 2-wide
    // boxes cols is 240. On the 300-pixel surface, sample 90 then sits at (90 * 800 + 120) / 240 =
    // 300, the first one outside, so output columns from 45 on are black.
    const int64_t cols = int64_t{c.width} * c.box_w, rows = int64_t{c.height} * c.box_h;
    std::vector<uint8_t> expected(static_cast<size_t>(c.width) * c.height * 3);
    for (int32_t oy = 0; oy < c.height; ++oy)
      for (int32_t ox = 0; ox < c.width; ++ox)
        for (int ch = 0; ch < 3; ++ch) {
          int64_t sum = 0;
          for (int32_t by = 0; by < c.box_h; ++by) {
            const int64_t sy = ((oy * int64_t{c.box_h} + by) * 600 + rows / 2) / rows;
            for (int32_t bx = 0; bx < c.box_w; ++bx) {
              const int64_t sx = ((ox * int64_t{c.box_w} + bx) * 800 + cols / 2) / cols;
              if (sx < c.surface_w && sy < c.surface_h) sum += pixels[sy * r->Pitch + sx * c.bpp + ch];
            }
          }
          // Divides by the full box even when some samples were skipped. A box that straddles the
          // surface's edge is therefore darkened, not averaged over the samples that were found.
          expected[(static_cast<size_t>(oy) * c.width + ox) * 3 + ch] =
              static_cast<uint8_t>(sum / (int64_t{c.box_w} * c.box_h));
        }
    DXGLlockSurfRec(r, 0);
    // The filler makes a byte that the call leaves unwritten show up as a difference, unless the
    // expected value happens to be 0xee.
    std::vector<uint8_t> t(expected.size(), 0xee);
    ASSERT_EQ(MakeThumbnail(t.data(), 10, c.width, c.height, c.box_w, c.box_h, nullptr, nullptr), 1);
    EXPECT_EQ(t, expected);
    // The real format and width go back before the surface is freed, so the record describes its
    // own allocation again.
    r->BytesPerPixel = 4;
    r->Width = kept_width;
    DXGLfreeSurf(10);
  }
}

TEST_F(PictureTest, ThumbnailRefusesBadArgumentsAndLeavesTheBuffer) {
  ASSERT_EQ(DXGLcreateSurf(10, 800, 600, 0), 1);
  // Zero sizes and zero boxes would end up as divisors in the sampling. A width of 799 is accepted
  // by the test above, while 800 is refused here. The last three rows vary the surface number:
  // negative, not created, and 1008.
  struct Case {
    int32_t surface, width, height, box_w, box_h;
  } cases[] = {
      {10, 0, 1, 1, 1}, {10, 800, 1, 1, 1}, {10, 1, 0, 1, 1}, {10, 1, 1, 0, 1},
      {10, 1, 1, 1, 0}, {-1, 1, 1, 1, 1},   {12, 1, 1, 1, 1}, {1008, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // Room for a single pixel is enough only because refusal has to come before the first write;
    // the 800-wide case would otherwise run far past these three bytes.
    std::vector<uint8_t> t(3, 0xab);
    EXPECT_EQ(MakeThumbnail(t.data(), c.surface, c.width, c.height, c.box_w, c.box_h, nullptr,
                            nullptr),
              0)
        << c.surface << " " << c.width << " " << c.height << " " << c.box_w << " " << c.box_h;
    EXPECT_EQ(t, std::vector<uint8_t>(3, 0xab));
  }
  EXPECT_EQ(MakeThumbnail(nullptr, 10, 1, 1, 1, 1, nullptr, nullptr), 0);
}

TEST_F(PictureTest, StampsCopyOrAddAndPutTheSurfaceBack) {
  WriteStamp();
  ASSERT_EQ(DXGLcreateSurf(10, 800, 600, 0), 1);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) SetPixel(10, x, y, Bgr(100, 100, 100));
  // SaveSurfaceList holds surface numbers plus one. Listing surface 10 with one recipe entry makes
  // it eligible for recording, so a stamp that was wrongly recorded would change RecipeCounts[0].
  SaveSurfaceList[0] = 10 + 1;
  RecipeCounts[0] = 1;
  RecipeKeys[0] = 0;
  SurfaceRecord* record = SurfaceTable[10];
  // Mode 1 replaces the pixel and mode 2 adds to it, saturating: 100 + 3 is 103, but 100 + 200
  // stops at 255. Modes 0 and 3 and a missing file leave the thumbnail as sampled, and the call
  // still returns 1.
  struct Case {
    int32_t mode;
    const char* name;
    uint8_t first[3], second[3];
  } cases[] = {
      {1, "stamp", {3, 2, 1}, {200, 200, 200}},
      {2, "stamp", {103, 102, 101}, {255, 255, 255}},
      {3, "stamp", {100, 100, 100}, {100, 100, 100}},
      {1, "missing", {100, 100, 100}, {100, 100, 100}},
      {0, "stamp", {100, 100, 100}, {100, 100, 100}},
      {1, "", {100, 100, 100}, {100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    std::vector<uint8_t> t(3 * 3 * 3);
    // Only the third of the four slots is under test. The first and last carry a usable name with
    // mode 0 and the second has a null name with mode 0, so none of these three may draw.
    const int32_t modes[4] = {0, 0, c.mode, 0};
    const char* names[4] = {"stamp", nullptr, c.name, "stamp"};
    ASSERT_EQ(MakeThumbnail(t.data(), 10, 3, 3, 1, 1, modes, names), 1);
    // The stamp goes on the finished thumbnail at its own size, from the top left corner: its two
    // pixels cover the first two of row 0.
    EXPECT_EQ(std::memcmp(Px(t, 3, 0, 0), c.first, 3), 0);
    EXPECT_EQ(std::memcmp(Px(t, 3, 1, 0), c.second, 3), 0);
    EXPECT_EQ(Px(t, 3, 2, 0)[0], 100);  // beyond the stamp's width
    EXPECT_EQ(Px(t, 3, 0, 1)[0], 100);  // beyond its height
    // Stamping must leave no trace outside the thumbnail: table entry 10 is the same record as
    // before, its pixels are unstamped, no recipe entry was added and recording isn't left
    // suspended.
    EXPECT_EQ(SurfaceTable[10], record);
    EXPECT_EQ(PixelAt(10, 0, 0), Bgr(100, 100, 100));
    EXPECT_EQ(RecipeCounts[0], 1u);
    EXPECT_EQ(RecipeSuspended, 0);
  }
}

TEST_F(PictureTest, DrawThumbnailClipsAndKeepsTheFourthByte) {
  ASSERT_EQ(DXGLcreateSurf(20, 3, 2, 0), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel(20, x, y, Bgr(9, 9, 9, 0x55));
  // A 2 x 2 thumbnail.
  const uint8_t t[] = {0, 1, 2, 10, 11, 12, 1, 1, 1, 11, 11, 11};
  // At (2, -1) the thumbnail's first row is above the surface, so its second row lands on surface
  // row 0. Column 0 falls on x 2 and column 1 is cut off at x 3, which leaves one pixel drawn.
  ASSERT_EQ(DrawThumbnail(20, 2, -1, t, 2, 2), 1);
  EXPECT_EQ(PixelAt(20, 2, 0), Bgr(1, 1, 1, 0x55));
  EXPECT_EQ(PixelAt(20, 1, 0), Bgr(9, 9, 9, 0x55));
  EXPECT_EQ(PixelAt(20, 2, 1), Bgr(9, 9, 9, 0x55));
  // Scaled 2 x 2 -> 3 x 2 at (0, 0): columns 0, 0, 1.
  ASSERT_EQ(DrawThumbnailScaled(20, 0, 0, t, 2, 2, 3, 2), 1);
  EXPECT_EQ(PixelAt(20, 0, 0), Bgr(0, 1, 2, 0x55));
  EXPECT_EQ(PixelAt(20, 1, 0), Bgr(0, 1, 2, 0x55));
  EXPECT_EQ(PixelAt(20, 2, 0), Bgr(10, 11, 12, 0x55));
  EXPECT_EQ(PixelAt(20, 2, 1), Bgr(11, 11, 11, 0x55));
  // A null thumbnail is refused with 0, but a target that doesn't exist still gives 1. The result
  // therefore doesn't tell a caller whether anything was drawn.
  EXPECT_EQ(DrawThumbnail(20, 0, 0, nullptr, 2, 2), 0);
  EXPECT_EQ(DrawThumbnailScaled(20, 0, 0, nullptr, 2, 2, 4, 4), 0);
  EXPECT_EQ(DrawThumbnail(21, 0, 0, t, 2, 2), 1);  // no surface: nothing drawn
}

// The drawing walk before it was clipped to the target: every drawn row
// and column, skipping those outside. Kept as the reference for sizes
// where it is cheap.
void ScaledThumbnailReference(std::vector<uint32_t>& out, int32_t w, int32_t h, int32_t x, int32_t y,
                              const uint8_t* t, int32_t tw, int32_t th, int32_t dw, int32_t dh) {
  // The counters are 64-bit so that adding them to x and y, or multiplying by the thumbnail's
  // size, can't overflow.
  for (int64_t j = 0; j < dh; ++j) {
    const int64_t ty = y + j;
    if (ty < 0 || ty >= h) continue;
    const int64_t sy = j * th / dh;
    for (int64_t i = 0; i < dw; ++i) {
      const int64_t tx = x + i;
      if (tx < 0 || tx >= w) continue;
      // The source column depends on i, the position in the drawn rectangle, and not on the target
      // column, so clipping doesn't shift or rescale the picture. Drawn 20 wide from x -7, a
      // 120-wide thumbnail shows its column 7 * 120 / 20 = 42 at target column 0.
      const uint8_t* px = t + ((sy * tw + (i * tw / dw)) * 3);
      uint32_t& d = out[static_cast<size_t>(ty) * w + tx];
      d = (d & 0xFF000000u) | static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
    }
  }
}

TEST_F(PictureTest, ScaledThumbnailAtTheEdgesDrawsAsTheFullWalk) {
  constexpr int32_t kW = 37, kH = 23;
  std::vector<uint8_t> thumb(kThumbnailBytes);
  // A row of 120 pixels is 360 bytes. With i * 7 alone rows would repeat every 32, as each starts
  // 2520 mod 256 = 216 further on. The added i / 360 makes that step 217, so the 90 rows all
  // differ and a wrong source row is noticed.
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = static_cast<uint8_t>(i * 7 + i / 360);
  // Besides rectangles that lie inside or cross an edge, some only touch the target: x 37 starts
  // just past the last column, and 5 wide from x -5 ends just before the first. At (-119, -89) in
  // natural size only the thumbnail's last pixel is visible.
  struct Case {
    int32_t x, y, dw, dh;
  } cases[] = {
      {0, 0, 120, 90},      {5, 3, 10, 10},     {-7, -4, 20, 15},   {30, 20, 20, 15},
      {-119, -89, 120, 90}, {36, 22, 5, 5},     {37, 0, 5, 5},      {0, 23, 5, 5},
      {-5, 0, 5, 5},        {0, -5, 5, 5},      {-6, -6, 50, 40},   {0, 0, 1, 1},
      {-3000, -2000, 3100, 2100}, {10, 5, 241, 181}, {-1, -1, 39, 25}, {36, 0, 1, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.dw << "x" << c.dh);
    ASSERT_EQ(DXGLcreateSurf(20, kW, kH, 0), 1);
    std::vector<uint32_t> expect(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The sum is at most 36 * 5 + 22 * 11 = 422, so it never reaches the top byte. That keeps
        // 0xA5 there, which drawing has to preserve.
        const uint32_t v = 0xA5000000u | static_cast<uint32_t>(x * 5 + y * 11);
        SetPixel(20, x, y, v);
        expect[static_cast<size_t>(y) * kW + x] = v;
      }
    ScaledThumbnailReference(expect, kW, kH, c.x, c.y, thumb.data(), kThumbnailWidth, kThumbnailHeight,
                             c.dw, c.dh);
    ASSERT_EQ(DrawThumbnailScaled(20, c.x, c.y, thumb.data(), kThumbnailWidth, kThumbnailHeight, c.dw, c.dh), 1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(PixelAt(20, x, y), expect[static_cast<size_t>(y) * kW + x]) << x << "," << y;
  }
  // Sizes of billions end at once; the pixels are those of a smaller size
  // that maps the same thumbnail rows and columns.
  ASSERT_EQ(DXGLcreateSurf(21, kW, kH, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(22, kW, kH, 0), 1);
  // Both sizes map the whole 37 x 23 target to thumbnail pixel (0, 0): even 36 * 120 / 100000 is
  // 0. The walk has to be limited to the target, as stepping through billions of rows and columns
  // would not finish in reasonable time.
  ASSERT_EQ(DrawThumbnailScaled(21, 0, 0, thumb.data(), 120, 90, 2000000000, 2000000000), 1);
  ASSERT_EQ(DrawThumbnailScaled(22, 0, 0, thumb.data(), 120, 90, 100000, 100000), 1);
  // INT32_MIN plus INT32_MAX is -1, so this rectangle ends before the target begins. The next one
  // starts at INT32_MAX, and its far edge doesn't fit 32 bits. Only the return value is checked
  // for these two.
  ASSERT_EQ(DrawThumbnailScaled(20, INT32_MIN, INT32_MIN, thumb.data(), 120, 90, INT32_MAX, INT32_MAX), 1);
  ASSERT_EQ(DrawThumbnailScaled(20, INT32_MAX, INT32_MAX, thumb.data(), 120, 90, INT32_MAX, INT32_MAX), 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(PixelAt(21, x, y), PixelAt(22, x, y)) << x << "," << y;
}

TEST(ToneCurve, RunsThroughItsThreePointsAndTruncatesTowardZero) {
  struct Case {
    // The position of the middle point, then the outputs at 0, at that position and at 255, with
    // straight lines between them.
    int32_t curve[4];
    int32_t v, expect;
  } cases[] = {
      {{128, 0, 105, 255}, 0, 0},    {{128, 0, 105, 255}, 128, 105},
      {{128, 0, 105, 255}, 255, 255}, {{128, 0, 105, 255}, 64, 52},
      {{128, 0, 105, 255}, 200, 190}, {{0, 9, 10, 20}, 0, 10},
      {{0, 9, 10, 20}, 255, 20},      {{100, 50, 0, 0}, 1, 50},
      {{255, 255, 0, 0}, 55, 200},    {{-5, 0, 0, 255}, 0, 4},
  };
  // For v 200 on the first curve the upper line gives 105 + 72 * 150 / 127 = 190. With the middle
  // at 0, input 0 takes the middle output 10, not the 9. On the falling curve, -50 / 100 truncates
  // to 0, so v 1 stays at 50 where rounding down would give 49.
  for (const Case& c : cases)
    EXPECT_EQ(ToneCurve(c.curve, c.v), c.expect) << c.curve[0] << "," << c.curve[1] << ","
                                                 << c.curve[2] << "," << c.curve[3] << " @"
                                                 << c.v;
}

TEST_F(PictureTest, ColourFilterMixesCurvesAndRecordsItself) {
  ASSERT_EQ(DXGLcreateSurf(30, 3, 2, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(31, 2, 1, 0), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel(30, x, y, Bgr(30, 60, 90, 0x12));
  SetPixel(31, 0, 0, Bgr(1, 1, 1, 0x77));
  SetPixel(31, 1, 0, Bgr(1, 1, 1, 0x77));
  // Invert blue, keep green, green-to-full red.
  const int32_t p[12] = {255, 255, 0, 0, 255, 0, 255, 255, 255, 255, 255, 255};
  // In mode 0 the curves apply to B, G and R in that order, each to its own channel. Blue 30
  // becomes 255 - 30 = 225. The fourth byte stays the target's 0x77 and isn't taken from the
  // source's 0x12.
  ASSERT_EQ(ColorFilterSurface(31, 30, 255, 0, p), 1);
  EXPECT_EQ(PixelAt(31, 0, 0), Bgr(225, 60, 255, 0x77));
  // Half strength: ((255 - s) v + s curve) / 255.
  ASSERT_EQ(ColorFilterSurface(31, 30, 128, 0, p), 1);
  EXPECT_EQ(PixelAt(31, 1, 0), Bgr((127 * 30 + 128 * 225) / 255, 60, (127 * 90 + 128 * 255) / 255, 0x77));
  // Mode 1 filters the mean (60): R from curve 0, G from 1, B from 2.
  const int32_t sepia[12] = {255, 0, 255, 255, 128, 0, 105, 255, 128, 0, 90, 255};
  // The mean of 30, 60 and 90 is 60. The curves turn it into R 60, G 60 * 105 / 128 = 49 and B 60
  // * 90 / 128 = 42. The curve order here is the reverse of mode 0.
  ASSERT_EQ(ColorFilterSurface(31, 30, 255, 1, sepia), 1);
  EXPECT_EQ(PixelAt(31, 0, 0), Bgr(42, 49, 60, 0x77));
  // Missing surfaces; another mode draws nothing.
  EXPECT_EQ(ColorFilterSurface(32, 30, 255, 0, p), 0);
  EXPECT_EQ(ColorFilterSurface(31, 32, 255, 0, p), 0);
  SetPixel(31, 0, 0, Bgr(1, 1, 1, 0x77));
  EXPECT_EQ(ColorFilterSurface(31, 30, 255, 2, p), 1);
  EXPECT_EQ(PixelAt(31, 0, 0), Bgr(1, 1, 1, 0x77));

  // Recording: only in place, only for a listed surface, not while suspended.
  SaveSurfaceList[3] = 30 + 1;
  RecipeCounts[3] = 1;
  // Reads the listed surface but writes to another one, so the recipe count has to stay at 1.
  ASSERT_EQ(ColorFilterSurface(31, 30, 255, 0, p), 1);
  EXPECT_EQ(RecipeCounts[3], 1u);
  ASSERT_EQ(ColorFilterSurface(30, 30, 200, 0, p), 1);
  EXPECT_EQ(PixelAt(30, 2, 1), Bgr((55 * 30 + 200 * 225) / 255, 60, (55 * 90 + 200 * 255) / 255, 0x12));
  ASSERT_EQ(RecipeCounts[3], 2u);
  // Each listed surface owns four consecutive entries, so the second entry of slot 3 is at 3 * 4 +
  // 1.
  EXPECT_EQ(RecipeKeys[3 * 4 + 1], 0xffffffffu);
  const RecipeEntry& e = RecipeEntries[3 * 4 + 1];
  EXPECT_EQ(e.values[0], 0u);
  EXPECT_EQ(e.values[1], 0u);
  // This word holds the strength plus 256 times the mode: 200 here, and 2 * 256 for the mode 2
  // call with strength 0 below.
  EXPECT_EQ(e.values[2], 200u);
  // Each curve is packed into one word with its first number in the lowest byte, so {255, 255, 0,
  // 0} becomes 0x0000ffff and the next curve, {255, 0, 255, 255}, becomes 0xffff00ff.
  EXPECT_EQ(e.values[3], 0x000000ffu | 0xffu << 8);
  EXPECT_EQ(e.values[4], 0xffff00ffu);
  EXPECT_EQ(e.values[5], 0xffffffffu);
  ASSERT_EQ(ColorFilterSurface(30, 30, 0, 2, p), 1);  // drew nothing, still counted
  EXPECT_EQ(RecipeCounts[3], 3u);
  EXPECT_EQ(RecipeEntries[3 * 4 + 2].values[2], 2u * 256);
  RecipeSuspended = 1;
  ASSERT_EQ(ColorFilterSurface(30, 30, 0, 0, p), 1);
  RecipeSuspended = 0;
  EXPECT_EQ(RecipeCounts[3], 3u);
}

TEST_F(PictureTest, BoxBlurAveragesThroughTheSummedAreaTable) {
  ASSERT_EQ(DXGLcreateSurf(40, 3, 2, 0), 1);  // source, then target
  ASSERT_EQ(DXGLcreateSurf(41, 16, 3, 0), 1);  // table: 4 x 3 + 4 wide, 2 + 1 high
  ASSERT_EQ(DXGLcreateSurf(42, 15, 3, 0), 1);  // one pixel too narrow
  ASSERT_EQ(DXGLcreateSurf(43, 16, 2, 0), 1);  // one row too short
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel(40, x, y, Bgr(30 * x, 255, 0, 255));
  // Operation 1 builds the table in the second argument from the surface in the third. It is
  // refused for a table that is too narrow, too short, the source itself (only 3 x 2), or not
  // there.
  EXPECT_EQ(BlurSurface(1, 42, 40, nullptr), 0);
  EXPECT_EQ(BlurSurface(1, 43, 40, nullptr), 0);
  EXPECT_EQ(BlurSurface(1, 40, 40, nullptr), 0);
  EXPECT_EQ(BlurSurface(1, 44, 40, nullptr), 0);
  ASSERT_EQ(BlurSurface(1, 41, 40, nullptr), 1);
  // Radius 1 across and 0 down. Operation 2 takes its sums from the table alone, so surface 40 can
  // be overwritten although the table was built from it.
  const int32_t r[2] = {1, 0};
  EXPECT_EQ(BlurSurface(2, 40, 42, r), 0);
  ASSERT_EQ(BlurSurface(2, 40, 41, r), 1);
  // Boxes of 2 columns average exactly; 3 columns lose one step to the
  // rounded-down reciprocal.
  EXPECT_EQ(PixelAt(40, 0, 0), Bgr(15, 255, 0, 255));
  EXPECT_EQ(PixelAt(40, 1, 1), Bgr(29, 254, 0, 254));
  EXPECT_EQ(PixelAt(40, 2, 0), Bgr(45, 255, 0, 255));
  // Operations 0 and 255 succeed without looking at the surfaces, so invalid numbers and null
  // parameters are accepted. An unknown operation such as 4 fails.
  EXPECT_EQ(BlurSurface(0, -1, -1, nullptr), 1);
  EXPECT_EQ(BlurSurface(255, -1, -1, nullptr), 1);
  EXPECT_EQ(BlurSurface(4, 40, 41, r), 0);
}

TEST(DepthBlur, RadiusFollowsTheFocusRamps) {
  // Focus 100, radius 0 in focus and 8 out, near 10 + ramp 20, far 10 + ramp 40.
  const int32_t fp[7] = {100, 0, 8, 10, 20, 10, 40};
  const int32_t cases[][2] = {{60, 8},  {69, 8},  {70, 8},  {80, 4},   {89, 0}, {90, 0},
                              {109, 0}, {110, 0}, {130, 4}, {149, 7}, {150, 8}, {255, 8}};
  // Within the margin of 10 the radius is 0, then it grows along the ramp and truncates. Depth 80
  // is 10 steps into the near ramp of 20, so 8 * 10 / 20 = 4; depth 149 is 39 steps into the far
  // ramp of 40, and 7.8 becomes 7.
  for (const auto& c : cases) EXPECT_EQ(DepthBlurRadius(c[0], fp), c[1]) << c[0];
}

TEST_F(PictureTest, DepthBlurReadsTheRadiusFromTheMap) {
  ASSERT_EQ(DXGLcreateSurf(50, 3, 1, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(51, 16, 2, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(52, 4, 1, 0), 1);  // depth map, read from x 1
  for (int x = 0; x < 3; ++x) SetPixel(50, x, 0, Bgr(30 * x, 0, 0, 0));
  SetPixel(52, 1, 0, Bgr(100, 0, 0));  // in focus
  SetPixel(52, 2, 0, Bgr(0, 0, 0));    // far out
  SetPixel(52, 3, 0, Bgr(100, 0, 0));
  ASSERT_EQ(BlurSurface(1, 51, 50, nullptr), 1);
  // The map surface, the map offset x and y, then the seven focus values as in the test above.
  // Both ramps are 0 long, so depth 0 jumps straight to radius 1.
  const int32_t p[10] = {52, 1, 0, 100, 0, 1, 0, 0, 1, 0};
  ASSERT_EQ(BlurSurface(3, 50, 51, p), 1);
  // Pixels 0 and 2 read depth 100 and keep their values. Pixel 1 reads depth 0 and averages 0, 30
  // and 60, which comes out as 29 through the reciprocal.
  EXPECT_EQ(PixelAt(50, 0, 0) & 0xff, 0u);
  EXPECT_EQ(PixelAt(50, 1, 0) & 0xff, 29u);
  EXPECT_EQ(PixelAt(50, 2, 0) & 0xff, 60u);
  // The depth map may not be the surface being drawn. The second call, with 53, names a map that
  // doesn't exist.
  int32_t same[10] = {50, 0, 0, 100, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(BlurSurface(3, 50, 51, same), 0);
  same[0] = 53;
  EXPECT_EQ(BlurSurface(3, 50, 51, same), 0);
}

// At namespace scope so that the sink lambda below can store its argument without a capture.
const uint8_t* g_sunk = nullptr;

TEST_F(PictureTest, ScrSnapColFilterAndBlurFilterCommands) {
  WriteStamp();
  ASSERT_EQ(DXGLcreateSurf(60, 800, 600, 0), 1);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) SetPixel(60, x, y, Bgr(30, 60, 90));
  Cmd("ScrSnap", {0, 1001});
  EXPECT_EQ(SnapshotSurface, 1001);
  Cmd("ScrSnap", {1, 2, 1, "stamp"});
  // Slot 4 lies past the four slots that stamping uses. The checks below make sure the call hasn't
  // changed what was set in slot 2.
  Cmd("ScrSnap", {1, 4, 2, "other"});
  EXPECT_EQ(ThumbnailStamps[2].mode, 1);
  EXPECT_STREQ(ThumbnailStamps[2].name, "stamp");
  g_sunk = nullptr;
  SetPageThumbnailSink([](const uint8_t* t) { g_sunk = t; });
  // Makes ThumbnailA from surface 60, applies the stored stamps and hands the buffer itself, not a
  // copy, to the sink.
  Cmd("ScrSnap", {16, 60});
  EXPECT_EQ(g_sunk, ThumbnailA);
  EXPECT_EQ(ThumbnailA[0], 3);              // stamped
  EXPECT_EQ(ThumbnailA[3 * 2 + 0], 30);     // past the stamp
  EXPECT_EQ(ThumbnailA[kThumbnailBytes - 1], 90);
  // With the stamp off, ThumbnailB gets the plain colour in its corner. The two thumbnails now
  // differ there, which is how the draws by 32 and 33 below can be told apart.
  ThumbnailStamps[2].mode = 0;
  Cmd("ScrSnap", {17, 60});
  EXPECT_EQ(ThumbnailB[0], 30);

  ASSERT_EQ(DXGLcreateSurf(61, 130, 100, 0), 1);
  Cmd("ScrSnap", {32, 61, 5, 5});
  EXPECT_EQ(PixelAt(61, 5, 5), Bgr(3, 2, 1, 0));
  Cmd("ScrSnap", {33, 61, 5, 5});
  EXPECT_EQ(PixelAt(61, 5, 5), Bgr(30, 60, 90, 0));
  EXPECT_EQ(PixelAt(61, 4, 5), 0u);
  Cmd("ScrSnap", {34, 61, 0, 0, 2, 1});
  EXPECT_EQ(PixelAt(61, 1, 0), Bgr(30, 60, 90, 0));
  EXPECT_EQ(PixelAt(61, 0, 1), 0u);

  // Sepia preset on the mean 60, full strength.
  ASSERT_EQ(DXGLcreateSurf(62, 1, 1, 0), 1);
  SetPixel(62, 0, 0, Bgr(30, 60, 90, 0x40));
  Cmd("ColFilter", {62, 62, 255, 17});
  EXPECT_EQ(PixelAt(62, 0, 0), Bgr(42, 49, 60, 0x40));
  SetPixel(62, 0, 0, Bgr(30, 60, 90, 0x40));
  Cmd("ColFilter", {62, 62, 255, 1});
  EXPECT_EQ(PixelAt(62, 0, 0), Bgr(60, 60, 60, 0x40));
  // Mode 16 runs as mode 0 with the operands' curves.
  Cmd("ColFilter", {62, 62, 255, 16, 255, 255, 0, 0, 0, 7, 7, 7, 0, 7, 7, 7});
  EXPECT_EQ(PixelAt(62, 0, 0), Bgr(195, 7, 7, 0x40));

  ASSERT_EQ(DXGLcreateSurf(63, 3, 1, 0), 1);
  ASSERT_EQ(DXGLcreateSurf(64, 16, 2, 0), 1);
  for (int x = 0; x < 3; ++x) SetPixel(63, x, 0, Bgr(30 * x, 0, 0, 0));
  Cmd("BlurFilter", {1, 64, 63});
  Cmd("BlurFilter", {2, 63, 64, 1});
  EXPECT_EQ(PixelAt(63, 0, 0) & 0xff, 15u);
  EXPECT_EQ(PixelAt(63, 1, 0) & 0xff, 29u);

  // While the re-display thread runs, the commands only read operands.
  ObjectRecord thread{};
  // `thread` lives on the stack, so both thread pointers must be moved off it before the test
  // returns.
  ObjectRecord* saved_current = CurrentThread;
  CurrentThread = RedisplayThread = &thread;
  EngineStateWord |= kStateRedisplay;
  Cmd("ScrSnap", {0, 7});
  SetPixel(62, 0, 0, Bgr(30, 60, 90, 0x40));
  Cmd("ColFilter", {62, 62, 255, 1});
  EngineStateWord = 0;
  CurrentThread = saved_current;
  RedisplayThread = nullptr;
  EXPECT_EQ(SnapshotSurface, 1001);
  EXPECT_EQ(PixelAt(62, 0, 0), Bgr(30, 60, 90, 0x40));
}

}  // namespace
}  // namespace kv
