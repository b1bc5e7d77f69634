/*
 * Draws a small one-colour object onto a larger surface and checks the pixels that land there,
 * along with the globals the drawing leaves behind. The fixture builds both surfaces and a visible
 * object afresh for each test, which then alters the record and draws again.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "display/display.h"
#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"

namespace kv {
namespace {

constexpr int32_t kSource = 20, kTarget = 21, kObject = 7;

// Callers index the result as y * width + x, which relies on rows without padding.
uint32_t* Pixels(int32_t surface) { return reinterpret_cast<uint32_t*>(DXGLlockSurf(surface, 1)); }

class DrawObject : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ResetObjectServices();
    SelectBlitTable();
    ASSERT_TRUE(DXGLcreateSurf(kSource, 4, 4, 0));
    ASSERT_TRUE(DXGLcreateSurf(kTarget, 8, 8, 0));
    uint32_t* src = Pixels(kSource);
    for (int i = 0; i < 16; ++i) src[i] = 0xFF112233u;
    obj = AllocObject(kObject);
    ASSERT_NE(obj, nullptr);
    obj->SourceSurface = kSource;
    obj->SourceWidth = 4;
    obj->SourceHeight = 4;
    obj->PosX = 2;
    obj->PosY = 3;
    obj->Shown = 1;
  }
  void TearDown() override {
    FreeObject(kObject);
    DXGLfreeSurf(kSource);
    DXGLfreeSurf(kTarget);
  }
  ObjectRecord* obj = nullptr;
};

// A 4x4 object at (2, 3) covers columns 2 to 5 and rows 3 to 6. The checks take its two opposite
// corners and a pixel in the row above. The rectangle's bottom is exclusive: 3 + 4 = 7.
TEST_F(DrawObject, CopiesThroughTheBlitTableAndRecordsTheRectangle) {
  DrawObjectToSurface(kTarget, kObject, nullptr);
  const uint32_t* t = Pixels(kTarget);
  EXPECT_EQ(t[3 * 8 + 2], 0xFF112233u);
  EXPECT_EQ(t[6 * 8 + 5], 0xFF112233u);
  EXPECT_EQ(t[2 * 8 + 2], 0u);
  EXPECT_EQ(LastDrawnRect.left, 2);
  EXPECT_EQ(LastDrawnRect.bottom, 7);
  EXPECT_EQ(CurrentDrawObject, nullptr);
}

TEST_F(DrawObject, HiddenTransparentOrClippedObjectsDrawNothing) {
  struct Case {
    const char* name;
    void (*arrange)(ObjectRecord*);
  };
  const Case cases[] = {
      {"hidden", [](ObjectRecord* o) { o->Shown = 0; }},
      {"alpha 0", [](ObjectRecord* o) { o->Alpha = 0; }},
      {"add at alpha 0", [](ObjectRecord* o) {
         o->BlendMode = 2;
         o->Alpha = -5;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(Pixels(kTarget), 0, 8 * 8 * 4);
    // The -1 marker shows that a skipped draw leaves the rectangle untouched.
    LastDrawnRect = {-1, -1, -1, -1};
    // Undoes the previous case, since all cases share one object.
    obj->Shown = 1;
    obj->Alpha = 255;
    obj->BlendMode = 0;
    c.arrange(obj);
    DrawObjectToSurface(kTarget, kObject, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Pixels(kTarget)[i], 0u);
    EXPECT_EQ(LastDrawnRect.left, -1);
  }
  // The clip entry cuts the drawing: entry 3 keeps only column 2.
  obj->Alpha = 255;
  obj->BlendMode = 0;
  // The right edge is exclusive, so 3 cuts column 3 while column 2 survives.
  ClipRectTable[3] = {0, 0, 3, 8};
  obj->ClipIndex = 3;
  std::memset(Pixels(kTarget), 0, 8 * 8 * 4);
  DrawObjectToSurface(kTarget, kObject, nullptr);
  EXPECT_EQ(Pixels(kTarget)[3 * 8 + 2], 0xFF112233u);
  EXPECT_EQ(Pixels(kTarget)[3 * 8 + 3], 0u);
  // Missing objects and surfaces are ignored.
  DrawObjectToSurface(kTarget, 1499, nullptr);
  // No expectation follows: these calls pass by returning normally.
  DrawObjectToSurface(555, kObject, nullptr);
  DrawObjectToSurface(kTarget, -1, nullptr);
}

}  // namespace
}  // namespace kv
