#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/display.h"
#include "display_test_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using dtest::PixelAt;
using dtest::SetPixel;
using testimg::Bytes;

constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// Files with a record: "pic", "mask" and "over" (keys 11, 12, 13).
uint32_t TestFileKeys(const char* path) {
  if (FileRecordNameMatches("Graph\\pic", path)) return 11;
  if (FileRecordNameMatches("Graph\\mask", path)) return 12;
  if (FileRecordNameMatches("Graph\\over", path)) return 13;
  return 0;
}

testimg::PngDesc Rgba(int w, int h, const uint8_t rgba[4]) {
  testimg::PngDesc s;
  s.width = w;
  s.height = h;
  s.colour_type = 6;
  Bytes row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), rgba, rgba + 4);
  s.rows.assign(h, row);
  return s;
}

class ImageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    dtest::ResetDisplayState();
    SelectBlitTable();
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    const uint8_t red[4] = {200, 0, 0, 255};
    folder_->Write("Graph/pic.png", testimg::EncodePng(Rgba(3, 2, red)));
    const uint8_t half[4] = {0, 0, 100, 128};
    folder_->Write("Graph/over.png", testimg::EncodePng(Rgba(2, 2, half)));
    // A grey mask picture: blue byte 255 in column 0, 0 in column 1.
    folder_->Write("Graph/mask.bmp", testimg::EncodeBmp(2, 2, 24, {{255, 255, 255, 0, 0, 0},
                                                                   {255, 255, 255, 0, 0, 0}}));
    folder_->Write("Graph/nokey.bmp", testimg::EncodeBmp(1, 1, 24, {{1, 2, 3}}));
    folder_->Write("Graph/four.bmp", testimg::EncodeBmp(2, 2, 4, {{0}, {0}}));
    Bytes bad = testimg::EncodePng(Rgba(3, 2, red));
    bad.resize(bad.size() - 20);
    folder_->Write("Graph/bad.png", bad);
    // Rows that do not compress, cut in the middle of the picture data:
    // libpng gets through the first rows before the data runs out.
    testimg::PngDesc noisy;
    noisy.width = 128;
    noisy.height = 128;
    noisy.colour_type = 2;
    uint32_t seed = 12345;
    for (int y = 0; y < 128; ++y) {
      Bytes row;
      for (int i = 0; i < 3 * 128; ++i) {
        seed = seed * 1103515245u + 12345u;
        row.push_back(static_cast<uint8_t>(seed >> 16));
      }
      noisy.rows.push_back(row);
    }
    Bytes cut = testimg::EncodePng(noisy);
    cut.resize(cut.size() / 2);
    folder_->Write("Graph/cut.png", cut);
    folder_->Write("Graph/text.bmp", std::string("not a picture at all, just some text......."
                                                 "............................................"));
  }
  void TearDown() override {
    dtest::ResetDisplayState();
    folder_.reset();
  }
  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

TEST_F(ImageLoadTest, LoadsPicturesIntoSurfacesAndRecordsThem) {
  SaveSurfaceList[0] = 5 + 1;
  SaveSurfaceList[1] = 6 + 1;
  SetFileKeyLookup(TestFileKeys);
  ASSERT_EQ(DXGLloadSurf(5, "pic", 0, 256), 1);
  SurfaceRecord* r = SurfaceTable[5];
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Width, 3);
  EXPECT_EQ(r->Height, 2);
  EXPECT_TRUE(IsDibKind(r));
  EXPECT_EQ(PixelAt(5, 2, 1), Argb(255, 200, 0, 0));
  EXPECT_STRCASEEQ(r->Name, "Graph\\pic.png");
  EXPECT_EQ(RecipeCounts[0], 1u);
  EXPECT_EQ(RecipeKeys[0], 11u);
  EXPECT_EQ(RecipeEntries[0].values[0], 3u);
  EXPECT_EQ(RecipeEntries[0].values[1], 2u);
  EXPECT_EQ(RecipeEntries[0].values[2], kSurfDib);
  EXPECT_EQ(RecipeEntries[0].values[3], kNoColourKey);
  // A file without a record leaves an empty, uncounted entry.
  ASSERT_EQ(DXGLloadSurf(6, "nokey", 0, 256), 1);
  EXPECT_EQ(PixelAt(6, 0, 0), Argb(0, 3, 2, 1));
  EXPECT_EQ(RecipeCounts[1], 0u);
  EXPECT_EQ(RecipeKeys[4], 0u);
  EXPECT_EQ(RecipeEntries[4].values[0], 0u);
  EXPECT_EQ(RecipeEntries[4].values[3], kNoColourKey);
}

TEST_F(ImageLoadTest, FailuresAndOddFiles) {
  ASSERT_EQ(DXGLcreateSurf(5, 1, 1, 0), 1);
  SetPixel(5, 0, 0, 0x01020304u);
  struct Case {
    const char* name;
    int result;
    bool surface_replaced;  // a new (blank) surface stands at 5
  } cases[] = {
      {"missing", 0, false},
      {"text", 0, false},   // neither PNG nor BMP
      {"bad", 0, true},     // truncated PNG: blank surface
      {"cut", 0, true},     // decoded part-way: still blank
      {"four", 1, true},    // a BMP depth without converter: blank, done
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DXGLloadSurf(5, c.name, 0, 256), c.result);
    ASSERT_NE(SurfaceTable[5], nullptr);
    if (c.surface_replaced) {
      for (int y = 0; y < SurfaceTable[5]->Height; ++y)
        for (int x = 0; x < SurfaceTable[5]->Width; ++x) ASSERT_EQ(PixelAt(5, x, y), 0u);
    } else {
      EXPECT_EQ(SurfaceTable[5]->Width, 1);
      EXPECT_EQ(PixelAt(5, 0, 0), 0x01020304u);
    }
  }
  // Asynchronous requests, once released and served, are marked as done.
  ASSERT_EQ(DXGLloadSurf(7, "pic", kSurfAsyncRequest, 256), 1);
  ASSERT_EQ(DXGLloadSurf(8, "bad", kSurfAsyncRequest, 256), 1);
  EXPECT_EQ(SurfaceTable[7], nullptr);
  ReleaseImageRequests(-1);
  SettleImageLoader();
  ASSERT_NE(SurfaceTable[7], nullptr);
  EXPECT_EQ(SurfaceTable[7]->Flags & (kSurfAsyncRequest | kSurfLoaded),
            kSurfAsyncRequest | kSurfLoaded);
  // Named by the name asked for, as the loader thread names it.
  EXPECT_STREQ(SurfaceTable[7]->Name, "pic");
  ASSERT_NE(SurfaceTable[8], nullptr);
  EXPECT_NE(SurfaceTable[8]->Flags & kSurfLoadFailed, 0u);
}

TEST_F(ImageLoadTest, ComposePixelRule) {
  struct Case {
    uint8_t s[4], d[4], out[4];
  } cases[] = {
      {{10, 20, 30, 255}, {200, 100, 50, 77}, {10, 20, 30, 255}},
      {{10, 20, 30, 0}, {200, 100, 50, 0}, {200, 100, 50, 0}},
      // sa 128 onto da 255: wd 127, ws 128.
      {{10, 20, 30, 128}, {200, 100, 50, 255},
       {(127 * 200 + 128 * 10) / 255, (127 * 100 + 128 * 20) / 255, (127 * 50 + 128 * 30) / 255,
        255}},
      // sa 128 onto da 0: oa 128, wd 0, ws 255.
      {{10, 20, 30, 128}, {200, 100, 50, 0}, {10, 20, 30, 128}},
  };
  for (const Case& c : cases) {
    uint8_t d[4];
    std::memcpy(d, c.d, 4);
    ComposePixel(c.s, d);
    EXPECT_EQ(Bytes(d, d + 4), Bytes(c.out, c.out + 4));
  }
}

TEST_F(ImageLoadTest, LoadSurfAddComposesInsideTheTarget) {
  SaveSurfaceList[0] = 4 + 1;
  SaveSurfaceList[1] = 0 + 1;  // surface 0 is listed: its recipe must survive
  SetFileKeyLookup(TestFileKeys);
  ASSERT_EQ(DXGLloadSurf(4, "pic", 0, 256), 1);  // 3 x 2, red, recipe count 1
  ASSERT_EQ(DXGLcreateSurf(0, 2, 2, 0), 1);
  SetPixel(0, 1, 1, 0xfeedfaceu);
  const RecipeEntry zero_entry = RecipeEntries[4];
  const uint32_t zero_count = RecipeCounts[1];
  SurfaceRecord* zero = SurfaceTable[0];
  // "over" (2 x 2, blue 100 at alpha 128) at (2, -1): only (2, 0) is covered.
  ASSERT_EQ(DXGLloadSurfAdd(4, 2, -1, "over", 0, kNoColourKey, 256), 1);
  uint32_t composed = Argb(255, (127 * 200 + 128 * 0) / 255, 0, (127 * 0 + 128 * 100) / 255);
  EXPECT_EQ(PixelAt(4, 2, 0), composed);
  EXPECT_EQ(PixelAt(4, 1, 0), Argb(255, 200, 0, 0));
  EXPECT_EQ(PixelAt(4, 2, 1), Argb(255, 200, 0, 0));
  EXPECT_EQ(SurfaceTable[4]->Name[0], 0);
  EXPECT_EQ(SurfaceTable[0], zero);
  EXPECT_EQ(PixelAt(0, 1, 1), 0xfeedfaceu);
  EXPECT_EQ(RecipeCounts[1], zero_count);
  EXPECT_EQ(std::memcmp(&RecipeEntries[4], &zero_entry, sizeof zero_entry), 0);
  ASSERT_EQ(RecipeCounts[0], 2u);
  EXPECT_EQ(RecipeKeys[1], 13u);
  EXPECT_EQ(RecipeEntries[1].values[0], (2u & 0xffff) | 2u << 16);
  EXPECT_EQ(RecipeEntries[1].values[1], (0xffffffffu & 0xffff) | 2u << 16);
  // On an empty target it is a plain load.
  ASSERT_EQ(DXGLloadSurfAdd(9, 5, 5, "over", 0, kNoColourKey, 256), 1);
  EXPECT_EQ(SurfaceTable[9]->Width, 2);
  EXPECT_EQ(PixelAt(9, 0, 0), Argb(128, 0, 0, 100));
  EXPECT_EQ(DXGLloadSurfAdd(4, 0, 0, "missing", 0, kNoColourKey, 256), 0);
}

TEST_F(ImageLoadTest, LoadSurfAddAComposesThroughTheMask) {
  SetFileKeyLookup(TestFileKeys);
  ASSERT_EQ(DXGLcreateSurf(kPrimarySurface, 4, 4, kSurfDirectDrawRequest), 1);
  ASSERT_EQ(DXGLcreateSurf(kPageSurface0, 4, 4, 0), 1);
  SurfaceRecord* primary = SurfaceTable[kPrimarySurface];
  SurfaceRecord* page = SurfaceTable[kPageSurface0];
  ASSERT_EQ(DXGLcreateSurf(20, 3, 3, 0), 1);  // colour target A
  ASSERT_EQ(DXGLcreateSurf(21, 3, 3, 0), 1);  // alpha carrier B
  SaveSurfaceList[0] = 20 + 1;
  SaveSurfaceList[1] = 21 + 1;
  DXGLfillRect(20, nullptr, Argb(9, 0, 50, 0));
  DXGLfillRect(21, nullptr, 0);  // alpha 0 everywhere
  RecipeCounts[0] = 1;
  ASSERT_EQ(DXGLloadSurfAddA(20, 21, 1, 1, "pic", "mask", 0, 256), 1);
  // Column 0 of the picture (mask 255) lands fully; column 1 (mask 0)
  // leaves A and B alone; the third picture column is outside A.
  EXPECT_EQ(PixelAt(20, 1, 1) & 0xffffff, 0x00c80000u);
  EXPECT_EQ(PixelAt(21, 1, 1) & 0xffffff, 0x00ffffffu);
  EXPECT_EQ(PixelAt(20, 2, 1), Argb(9, 0, 50, 0));
  EXPECT_EQ(PixelAt(21, 2, 1), 0u);
  EXPECT_EQ(PixelAt(20, 0, 0), Argb(9, 0, 50, 0));
  EXPECT_EQ(SurfaceTable[kPrimarySurface], primary);
  EXPECT_EQ(SurfaceTable[kPageSurface0], page);
  ASSERT_EQ(RecipeCounts[0], 2u);
  EXPECT_EQ(RecipeKeys[1], 11u);
  EXPECT_EQ(RecipeEntries[1].values[4], 1u);   // B's recipe index
  EXPECT_EQ(RecipeEntries[1].values[5], 12u);  // the mask's key
  EXPECT_EQ(DXGLloadSurfAddA(20, 22, 0, 0, "pic", "mask", 0, 256), 0);
  EXPECT_EQ(DXGLloadSurfAddA(20, 21, 0, 0, "pic", "missing", 0, 256), 0);
  EXPECT_EQ(SurfaceTable[kPrimarySurface], primary);
  EXPECT_EQ(SurfaceTable[kPageSurface0], page);
}

}  // namespace
}  // namespace kv
