// Picture glyphs through FontCtrl: the tables, own colours over
// silhouette shadows, the main thread's record untouched, one load.
#include <cstring>

#include "display/display.h"
#include "objects/objects.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

class GlyphTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    // 8 x 4: a red main cell with a keyed corner, a blue shadow cell.
    testimg::PngDesc d;
    d.width = 8;
    d.height = 4;
    d.colour_type = 6;
    for (int y = 0; y < 4; ++y) {
      testimg::Bytes row;
      for (int x = 0; x < 8; ++x) {
        bool key = x == 0 && y == 0;
        uint8_t px[4] = {uint8_t(key ? 0 : (x < 4 ? 200 : 0)), uint8_t(key ? 255 : 0),
                         uint8_t(key ? 0 : (x < 4 ? 0 : 200)), 255};
        row.insert(row.end(), px, px + 4);
      }
      d.rows.push_back(row);
    }
    folder_->Write("Graph/glyph.png", testimg::EncodePng(d));
  }
  void TearDown() override {
    TextTest::TearDown();
    folder_.reset();
  }
  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

TEST_F(GlyphTest, OwnColoursOverSilhouettesAndNothingElseTouched) {
  Call("FontCtrl", {Int(0), Int(0x200), Int(50), Str("glyph")});
  EXPECT_EQ(GlyphPictureLoads(), 1);
  EXPECT_EQ(GlyphIndex[3][4][5], -1);
  Call("FontCtrl", {Int(0), Int(0x210), Int(0), Int(0), Int(0), Int(0), Int(0), Int(4), Int(4),
                    Int(0), Int(0)});
  Call("FontCtrl", {Int(0), Int(0x210), Int(0), Int(1), Int(0), Int(4), Int(0), Int(4), Int(4),
                    Int(0), Int(0)});
  Call("FontCtrl", {Int(0), Int(0x220), Int(0), Str("@@@@@"), Int(1), Int(2)});
  EXPECT_STREQ(PictureGlyph[0].Lead, "@@@");
  Call("FontCtrl", {Int(0), Int(0x221), Int(0), Int(1), Int(-1), Int(0)});
  for (int g = 0; g < 16; ++g) EXPECT_EQ(GlyphIndex[0][1][g], 0) << g;
  Call("FontCtrl", {Int(0), Int(0x221), Int(1), Int(1), Int(2), Int(7)});
  EXPECT_EQ(GlyphIndex[1][1][2], 7);
  EXPECT_EQ(GlyphIndex[1][1][3], -1);

  MessageWindow& w = MakeWindow(8, 40, 40, 30);
  FontEntry[5] = {7, 1};
  w.TextFontEntry = 5;
  w.WindowFlags = 1;
  w.ShadowFirst = w.ShadowLast = 0;  // one drop shadow at (1, 1)
  w.ShadowColour = 5;
  w.Colour = 9;
  w.PenX = w.PenY = 10;
  ObjectRecord main_before = *ObjectTable[kMainThreadId];
  DrawMessageTextA("#@");
  DrawMessageTextA("#@");
  EXPECT_EQ(std::memcmp(&main_before, ObjectTable[kMainThreadId], sizeof main_before), 0);
  EXPECT_EQ(GlyphPictureLoads(), 1);
  EXPECT_EQ(w.PenX, 10 + 2 * 24);  // 2 columns of PitchX 24, twice
  EXPECT_EQ(Pixel(40, 10, 10), 0xff00ff00u);  // the keyed corner shows what was there
  EXPECT_EQ(Pixel(40, 11, 11), 0xffc80000u);  // own colours over the shadow
  EXPECT_EQ(Pixel(40, 14, 14), 0xff050505u);  // the shadow as a silhouette
  EXPECT_EQ(Pixel(40, 15, 15), 0xff00ff00u);
  EXPECT_EQ(Pixel(40, 35, 11), 0xffc80000u);  // the second glyph, 24 further
  EXPECT_TRUE(raster_.calls.empty());
  // 0x2ff frees the picture; the next draw loads it again.
  Call("FontCtrl", {Int(0), Int(0x2ff)});
  EXPECT_EQ(SurfaceTable[50], nullptr);
  DrawMessageTextA("#@");
  EXPECT_EQ(GlyphPictureLoads(), 2);
}

}  // namespace
}  // namespace kv::texttest
