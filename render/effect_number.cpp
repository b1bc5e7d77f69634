// Draw effect 29: an integer drawn as a row of glyph cells taken from the
// object's own picture, each cell drawn by the plain or the scaled blit.
#include "render/blit_common.h"
#include "render/render.h"

namespace kv {

namespace {

// The list is built from the right; entries past the stored ones are
// counted but not kept (they are the leftmost, which the field cuts first).
struct GlyphList {
  // Borrowed from the caller, with room for kNumberGlyphMax entries.
  int32_t* glyphs;
  // Can exceed the number stored, so it must be capped before it is used to index glyphs.
  int64_t count = 0;
  void Append(int32_t g, int64_t times = 1) {
    for (int64_t k = count; k < count + times && k < kNumberGlyphMax; ++k) glyphs[k] = g;
    if (times > 0) count += times;
  }
  void PadTo(int32_t g, int64_t entries) {
    if (count < entries) Append(g, entries - count);
  }
};

}  // namespace

// Entry 0 is the rightmost cell, and the result is how many entries to draw. For -42 with width 5,
// pad 0, signShow 0, signPlace 0 and the four edge glyphs negative, the list is 2, 4, 10, 0, 0;
// signPlace 1 gives 2, 4, 0, 0, 10.
int BuildNumberGlyphList(const int32_t* p, int32_t glyphs[kNumberGlyphMax]) {
  const int32_t width = p[0], signShow = p[1], signPlace = p[2], pad = p[4];
  const int32_t number = p[6], farLeft = p[7], nearLeft = p[8], nearRight = p[9],
                farRight = p[10];
  GlyphList list{glyphs};
  int sign = 0;
  // The magnitude in 64 bits, so INT_MIN has its digits.
  int64_t magnitude = number;
  if (number < 0) {
    sign = signShow == -1 ? 0 : -1;
    magnitude = -magnitude;
  } else if ((signShow == 1 && number != 0) || signShow == 2) {
    sign = 1;
  }
  if (farRight >= 0) list.Append(farRight);
  if (nearRight >= 0) list.Append(nearRight);
  // The test comes last so that zero still yields one digit.
  do {
    list.Append(static_cast<int32_t>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (nearLeft >= 0) list.Append(nearLeft);
  bool fill = true;
  if (sign != 0) {
    int32_t signGlyph = sign > 0 ? 11 : 10;
    if (signPlace == 0) {
      list.Append(signGlyph);
    } else if (signPlace == 1) {
      // Leaves one cell for the sign, which then takes the leftmost place; fill is cleared so no
      // padding follows it.
      if (pad >= 0) list.PadTo(pad, int64_t{width} - 1);
      list.Append(signGlyph);
      fill = false;
    }
  }
  if (fill && pad >= 0) list.PadTo(pad, width);
  // Padding has already filled the width, so with a pad glyph this entry is always cut; it can
  // show only when pad is negative.
  if (farLeft >= 0) list.Append(farLeft);
  // Keeps the low end of the list: 12345 in width 3 draws 345.
  int64_t n = std::min<int64_t>(list.count, width);
  n = std::min<int64_t>(n, kNumberGlyphMax);
  return n < 0 ? 0 : static_cast<int>(n);
}

int NumberGlyphEffect(int32_t targetSurface, const BlitRect* targetRect,
                      const BlitRect* targetClip, const int32_t* inverseFactors,
                      int32_t sourceSurface, const BlitRect* sourceRect,
                      const BlitRect* sourceClip, const int32_t* multipliers, int32_t p0,
                      int32_t zero1, int32_t zero2, int32_t* params, const int32_t* addedColour,
                      int32_t zero3, uint32_t colourKey) {
  if (!CurrentDrawObject) return 0;
  int32_t p[11] = {};
  if (params)
    for (int k = 0; k < 11; ++k) p[k] = params[k];
  if (p[0] <= 0 || !targetRect || !sourceRect) return 1;
  int32_t glyphs[kNumberGlyphMax];
  int n = BuildNumberGlyphList(p, glyphs);
  const int32_t advance = p[5];

  float o;
  // Offset of the leftmost cell before zoom. For three cells with advance 10, the offsets run 0,
  // 10, 20 for -1, then -10, 0, 10 for 1, and -20, -10, 0 for other values.
  if (p[3] == -1)
    o = 0.0f;
  else if (p[3] == 1)
    o = -(static_cast<float>(int64_t{n - 1} * advance) * 0.5f);
  else
    o = static_cast<float>(int64_t{1 - n} * advance);

  ObjectRecord& obj = *CurrentDrawObject;
  // Each cell is worked out from this untouched copy, so shifts do not add up from cell to cell.
  const ObjectRecord copy = obj;
  const bool zoomed = !IsExactlyOne(copy.ZoomX) || !IsExactlyOne(copy.ZoomY);
  const double z = copy.ZoomX;
  const int64_t width = copy.SourceWidth;
  BlitRect tr = *targetRect, sr = *sourceRect;
  // Runs from the leftmost cell to the rightmost, as the list is stored in reverse.
  for (int k = n - 1; k >= 0; --k) {
    // Record words wrap as the record's 32-bit fields do.
    obj.SourceX = static_cast<int32_t>(static_cast<uint32_t>(copy.SourceX) +
                                       static_cast<uint32_t>(glyphs[k]) *
                                           static_cast<uint32_t>(copy.SourceWidth));
    // Lowering the origin moves the cell right: with PosX 100, OriginX 4 and o 10, the origin
    // becomes -6 and the unzoomed left edge 106. The zoomed cases multiply this origin by z, so
    // the spacing scales with the glyphs.
    obj.OriginX = ToInt32(int64_t{copy.OriginX} - TruncProduct(o, 1.0));
    o += static_cast<float>(advance);
    int64_t srcLeft, srcRight, left, right;
    if (!zoomed) {
      srcLeft = obj.SourceX;
      srcRight = srcLeft + width;
      left = int64_t{obj.PosX} - obj.OriginX;
      right = left + width;
    } else if (z >= 0) {
      srcLeft = obj.SourceX;
      srcRight = srcLeft + width;
      left = int64_t{obj.PosX} - TruncProduct(obj.OriginX, z);
      right = left + TruncProduct(static_cast<double>(width), z);
    } else {
      // A negative zoom mirrors the cell by walking the source backwards: SourceX 0 and width 8
      // give srcLeft 7 and srcRight -1, an end that is itself not read.
      srcLeft = int64_t{obj.SourceX} + width - 1;
      srcRight = srcLeft - width;
      left = TruncProduct(static_cast<double>(width - obj.OriginX), z) + obj.PosX - 1;
      right = left - TruncProduct(static_cast<double>(width), z);
    }
    sr.left = ToInt32(srcLeft);
    sr.right = ToInt32(srcRight);
    tr.left = ToInt32(left);
    tr.right = ToInt32(right);
    BlitRoutine draw = zoomed ? ScaledBlendBlit : BlendBlit;
    draw(targetSurface, &tr, targetClip, inverseFactors, sourceSurface, &sr, sourceClip,
         multipliers, p0, zero1, zero2, params, addedColour, zero3, colourKey);
  }
  // The loop has no early exit, so the caller's record always gets its own SourceX and OriginX
  // back.
  obj = copy;
  return 1;
}

}  // namespace kv
