// What an object drawer hands the table: flags, slot, rectangles, blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "render/render.h"

namespace kv {
namespace {

// Runs PrepareObjectBlit on single ObjectRecords and compares the ObjectBlitSetup it fills in with
// hand-worked tables. Shown() gives each case a fresh visible record of 20 by 10 source pixels,
// the case overrides the fields it is about, and the prepared setup is then checked field by
// field. Nothing is drawn and no state passes between cases, so a failure points at the one row
// named in its message.
ObjectRecord Shown() {
  ObjectRecord o = DefaultDrawRecord;
  o.Shown = 1;
  o.ColourKey = kNoColourKey;
  // Exactly 1 matters: the flag cases expect even 1.0000001f to count as zoomed.
  o.ZoomX = o.ZoomY = o.ZoomZ = 1.0f;
  o.PositionScale = 1.0f;
  o.SourceWidth = 20;
  o.SourceHeight = 10;
  return o;
}

// The expected flags add up from 1 for a key, 4 for tone, 6 for blending and 8 for zoom or
// mirroring, with tone's 4 already inside the 6. Blend, zoom and key together give 6 + 8 + 1 = 15.
// A key of 0 is a real key, not the absence of one.
TEST(DrawSetup, FlagsAndSlot) {
  struct Case {
    const char* what;
    int mode, alpha, tone;
    uint32_t key;
    float zx, zy;
    // Holds the effect number plus one, with 0 for no effect, where the slot equals the flags.
    // Fields 1 to 48 map to 31 plus the field, so 5 gives slot 36 whatever the flags; 49 and -7
    // fall back to slot 16.
    int effectField;
    int flags, slot;
  } cases[] = {
      {"plain", 0, 255, 255, kNoColourKey, 1, 1, 0, 0, 0},
      {"keyed", 0, 255, 255, 0x00ff00ff, 1, 1, 0, 1, 1},
      {"blend below 255", 1, 128, 255, kNoColourKey, 1, 1, 0, 6, 6},
      {"blend at 255 is plain", 1, 255, 255, kNoColourKey, 1, 1, 0, 0, 0},
      {"blend at 255 toned", 1, 255, 200, kNoColourKey, 1, 1, 0, 4, 4},
      {"blend at 255 zoomed", 1, 255, 255, kNoColourKey, 2, 1, 0, 14, 14},
      {"blend at 255 zoomed keyed", 1, 255, 255, 0, 1, 2, 0, 15, 15},
      {"add", 2, 255, 255, kNoColourKey, 1, 1, 0, 6, 6},
      {"subtract", 3, 10, 255, kNoColourKey, 1, 1, 0, 6, 6},
      {"unknown mode", 7, 100, 255, kNoColourKey, 1, 1, 0, 0, 0},
      {"tone only", 0, 255, 254, kNoColourKey, 1, 1, 0, 4, 4},
      {"mirrored", 0, 255, 255, kNoColourKey, -1, 1, 0, 8, 8},
      {"zoom near one", 0, 255, 255, kNoColourKey, 1.0000001f, 1, 0, 8, 8},
      {"effect 4", 2, 255, 255, kNoColourKey, 1, 1, 5, 6, 36},
      {"effect 47", 0, 255, 255, kNoColourKey, 1, 1, 48, 0, 79},
      {"effect 48 is outside the table", 0, 255, 255, kNoColourKey, 1, 1, 49, 0, 16},
      {"negative effect", 0, 255, 255, kNoColourKey, 1, 1, -7, 0, 16},
  };
  for (const Case& c : cases) {
    ObjectRecord o = Shown();
    o.BlendMode = c.mode;
    o.Alpha = c.alpha;
    o.ToneLevel = c.tone;
    o.ColourKey = c.key;
    o.ZoomX = c.zx;
    o.ZoomY = c.zy;
    o.DrawEffect = c.effectField;
    ObjectBlitSetup s;
    PrepareObjectBlit(o, &s);
    EXPECT_TRUE(s.draws) << c.what;
    EXPECT_EQ(s.drawFlags, c.flags) << c.what;
    EXPECT_EQ(ComputeDrawFlags(o), c.flags) << c.what;
    EXPECT_EQ(s.slot, c.slot) << c.what;
    ASSERT_GE(s.slot, 0);
    ASSERT_LT(s.slot, kBlitTableSize);
  }
}

// Mode 1 is skipped only at alpha 0, so -1 still draws, while mode 2 also rejects -1. A Shown
// value of 2 counts as visible.
TEST(DrawSetup, ObjectsThatAreNotDrawn) {
  struct Case {
    int shown, mode, alpha;
    bool draws;
  } cases[] = {{0, 0, 255, false}, {1, 0, 0, false},  {1, 1, 0, false}, {1, 2, -1, false},
               {1, 3, 0, false},   {1, 1, -1, true},  {1, 2, 1, true},  {2, 0, 255, true}};
  for (const Case& c : cases) {
    ObjectRecord o = Shown();
    o.Shown = c.shown;
    o.BlendMode = c.mode;
    o.Alpha = c.alpha;
    ObjectBlitSetup s;
    PrepareObjectBlit(o, &s);
    EXPECT_EQ(s.draws, c.draws) << c.shown << "/" << c.mode << "/" << c.alpha;
  }
}

// Lanes run blue, green, red, alpha. Tone scales only the colour lanes: subtract 80 at tone 100
// gives -80 * 100 / 255 = -31, with alpha left at -80. The added colour is colour * (255 - tone) /
// 255, so blue 64 at tone 128 gives 31. Negative results round down: 3 * -45 / 255 becomes -1, not
// 0.
TEST(DrawSetup, Blocks) {
  struct Case {
    const char* what;
    int mode, alpha, tone;
    uint32_t colour;
    float zoom;
    int32_t mult[4], inv[4], added[4];
  } cases[] = {
      {"start", 0, 255, 255, 0xffffff, 1, {255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"blend 100", 1, 100, 255, 0, 1, {100, 100, 100, 100}, {155, 155, 155, 155}, {}},
      {"blend 255 unzoomed", 1, 255, 255, 0, 1, {255, 255, 255, 0}, {0, 0, 0, 0}, {}},
      {"blend 255 zoomed", 1, 255, 255, 0, 2, {255, 255, 255, 255}, {0, 0, 0, 0}, {}},
      {"add 80", 2, 80, 255, 0, 1, {80, 80, 80, 80}, {255, 255, 255, 255}, {}},
      {"subtract 80", 3, 80, 255, 0, 1, {-80, -80, -80, -80}, {255, 255, 255, 255}, {}},
      {"tone 128 with colour", 0, 255, 128, 0x00ff8040, 1, {128, 128, 128, 0}, {0, 0, 0, 0},
       {31, 63, 127, 0}},
      {"subtract toned truncates toward zero", 3, 80, 100, 0, 1, {-31, -31, -31, -80},
       {255, 255, 255, 255}, {0, 0, 0, 0}},
      // Tone levels outside 0-255 enter the blocks as they stand.
      {"tone above 255", 0, 255, 400, 0x00ffffff, 1, {400, 400, 400, 0}, {},
       {-145, -145, -145, 0}},
      {"tone above 255 rounds added colours down", 0, 255, 300, 0x00010203, 1,
       {300, 300, 300, 0}, {}, {-1, -1, -1, 0}},
      {"tone below 0", 0, 255, -9, 0x00ffffff, 1, {-9, -9, -9, 0}, {}, {264, 264, 264, 0}},
  };
  for (const Case& c : cases) {
    ObjectRecord o = Shown();
    o.BlendMode = c.mode;
    o.Alpha = c.alpha;
    o.ToneLevel = c.tone;
    o.ToneColour = c.colour;
    o.ZoomX = c.zoom;
    ObjectBlitSetup s;
    PrepareObjectBlit(o, &s);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(s.multipliers[k], c.mult[k]) << c.what << " lane " << k;
      EXPECT_EQ(s.inverseFactors[k], c.inv[k]) << c.what << " lane " << k;
      EXPECT_EQ(s.addedColour[k], c.added[k]) << c.what << " lane " << k;
    }
  }
}

TEST(DrawSetup, Rectangles) {
  struct Case {
    const char* what;
    float zx, zy;
    // A mirrored axis swaps the source edges and moves both down by one, so 10 to 30 becomes 29 to
    // 9. The target stays ordered but sits one pixel lower than a plain reflection: 95 to 115
    // about 100 would give 85 to 105, and 84 to 104 is expected.
    BlitRect src, tgt;
  } cases[] = {
      {"unzoomed", 1, 1, {10, 4, 30, 13}, {95, 47, 115, 56}},
      {"zoom 2 by 0.5", 2, 0.5f, {10, 4, 30, 13}, {90, 49, 130, 53}},
      {"mirrored in x", -1, 1, {29, 4, 9, 13}, {84, 47, 104, 56}},
      {"mirrored in y at half size", 1.0000001f, -0.5f, {10, 12, 30, 3}, {95, 46, 115, 50}},
      {"zoom 0 is empty", 0, 0, {10, 4, 30, 13}, {100, 50, 100, 50}},
  };
  for (const Case& c : cases) {
    ObjectRecord o = Shown();
    o.SourceX = 10;
    o.SourceY = 4;
    o.SourceWidth = 20;
    o.SourceHeight = 9;
    // The origin is scaled with the picture, so zoom 2 puts the left edge at 100 - 5 * 2 = 90.
    o.OriginX = 5;
    o.OriginY = 3;
    o.PosX = 100;
    o.PosY = 50;
    o.ZoomX = c.zx;
    o.ZoomY = c.zy;
    ObjectBlitSetup s;
    PrepareObjectBlit(o, &s);
    const BlitRect* got[] = {&s.sourceRect, &s.targetRect};
    const BlitRect* want[] = {&c.src, &c.tgt};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i]->left, want[i]->left) << c.what << (i ? " target" : " source");
      EXPECT_EQ(got[i]->top, want[i]->top) << c.what << (i ? " target" : " source");
      EXPECT_EQ(got[i]->right, want[i]->right) << c.what << (i ? " target" : " source");
      EXPECT_EQ(got[i]->bottom, want[i]->bottom) << c.what << (i ? " target" : " source");
    }
  }
}

TEST(DrawSetup, HugeAndInvalidZoomStaysInRange) {
  const float zooms[] = {1e30f, -1e30f, INFINITY, NAN};
  for (float z : zooms) {
    ObjectRecord o = Shown();
    o.OriginX = 5;
    o.PosX = 100;
    o.ZoomX = z;
    ObjectBlitSetup s;
    PrepareObjectBlit(o, &s);
    EXPECT_TRUE(s.draws);
    // NaN collapses the target to zero width at PosX, yet the object still counts as drawn.
    if (std::isnan(z)) {
      EXPECT_EQ(s.targetRect.left, 100);
      EXPECT_EQ(s.targetRect.right, 100);
    } else {
      // These zooms exceed the int32_t range, so the edges must be limited before conversion and
      // still keep left below right, mirrored or not.
      EXPECT_LT(static_cast<int64_t>(s.targetRect.left), static_cast<int64_t>(s.targetRect.right))
          << z;
    }
  }
}

}  // namespace
}  // namespace kv
