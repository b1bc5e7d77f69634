// Picture glyphs: characters drawn from a sprite sheet through the object
// drawer, in their own colours or as silhouettes in the text colour.
#include <cstring>

#include "display/display.h"
#include "objects/objects.h"
#include "script/script.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// A character is found by its lead byte, its glyph, style and group lead to a record, and the
// record gives the part of the sheet to copy. DrawPictureGlyph loads the sheet when needed and
// draws through a temporary object record. SetUpPictureGlyphs clears the tables after loading, so
// they must be filled after it.
int32_t GlyphSurface = 0;
char GlyphFile[260];
PictureGlyphRecord PictureGlyph[64];
// By record, then variant (shadow adds 2, double size adds 1), then source x, y, width, height and
// origin x, y.
int32_t GlyphSourceRecord[256][4][6];
int32_t GlyphIndex[64][32][16];

namespace {
int32_t g_loads = 0;
}

// Sets the fields for which zero would be wrong, such as zoom and alpha. Shown stays 0, so callers
// set it themselves before drawing.
ObjectRecord FreshObjectRecord() {
  ObjectRecord r{};
  r.TargetSurface = 1001;
  r.CoverMask = 0xFFFFFFFFu;
  r.FollowMask = 0xFFFFFFFFu;
  r.DrawMode = 0x10003;
  r.PositionScale = 1.0f;
  r.ZoomX = r.ZoomY = r.ZoomZ = 1.0f;
  r.ToneLevel = 255;
  r.Alpha = 255;
  r.ColourKey = 0xFFFFFFu;
  return r;
}

// Falls back to clip 0 when the surface is missing or the rectangle cannot be interned.
int32_t WholeSurfaceClip(int32_t surface) {
  const SurfaceRecord* s =
      surface >= 0 && surface < kSurfaceCount ? SurfaceTable[ResolveSurfaceAlias(surface)] : nullptr;
  if (!s) return 0;
  int32_t index = InternClipRect(-1, SurfaceRect{0, 0, s->Width, s->Height});
  return index < 0 ? 0 : index;
}

// Compares the first byte of the text alone. If several glyphs share it, the lowest number with a
// record for this style and group wins.
int32_t FindPictureGlyph(const char* text, int32_t group, int32_t style) {
  if (!text || text[0] == 0 || group < 0 || group >= 16 || style < 0 || style >= 32) return -1;
  for (int32_t g = 0; g < 64; ++g)
    if (PictureGlyph[g].Lead[0] != 0 && PictureGlyph[g].Lead[0] == text[0] &&
        GlyphIndex[g][style][group] != -1)
      return g;
  return -1;
}

void LoadGlyphPicture() {
  if (GlyphSurface <= 0 || GlyphSurface >= kScriptSurfaceCount) return;
  // Pixels already present end the call, so it can be made before each draw at little cost.
  if (DXGLhasPixels(GlyphSurface)) return;
  // Counts attempts, including loads that fail.
  ++g_loads;
  DXGLloadSurf(GlyphSurface, GlyphFile, 0, 0);
}

// The tables are kept, so the next glyph drawn loads the sheet again.
void FreeGlyphPicture() {
  if (GlyphSurface <= 0 || GlyphSurface >= kScriptSurfaceCount) return;
  if (SurfaceTable[GlyphSurface]) DXGLfreeSurf(GlyphSurface);
}

void SetUpPictureGlyphs() {
  if (GlyphSurface > 0 && GlyphSurface < kScriptSurfaceCount) {
    // Without this, LoadGlyphPicture would see the old pixels and keep them although the file may
    // have changed.
    if (SurfaceTable[GlyphSurface]) DXGLfreeSurf(GlyphSurface);
    LoadGlyphPicture();
  }
  std::memset(PictureGlyph, 0, sizeof PictureGlyph);
  std::memset(GlyphSourceRecord, 0, sizeof GlyphSourceRecord);
  for (auto& glyph : GlyphIndex)
    for (auto& style : glyph)
      for (int32_t& v : style) v = -1;
}

int32_t GlyphPictureLoads() { return g_loads; }

void DrawPictureGlyph(int32_t target, int32_t x, int32_t y, int32_t glyph, int32_t group,
                      int32_t style, int32_t shadow_pass, int32_t double_size, uint32_t colour) {
  if (target < 0 || target >= kScriptSurfaceCount || !SurfaceTable[target]) return;
  if (glyph < 0 || glyph >= 64 || group < 0 || group >= 16 || style < 0 || style >= 32) return;
  int32_t rec = GlyphIndex[glyph][style][group];
  if (rec < 0 || rec >= 256) return;
  LoadGlyphPicture();
  // A record of our own, never entered in the object table, so no
  // object's scripts or fields are touched.
  const int32_t* v = GlyphSourceRecord[rec][(shadow_pass ? 2 : 0) + (double_size ? 1 : 0)];
  ObjectRecord o = FreshObjectRecord();
  o.TargetSurface = target;
  o.ClipIndex = WholeSurfaceClip(target);
  o.SourceSurface = GlyphSurface;
  o.SourceX = v[0];
  o.SourceY = v[1];
  o.SourceWidth = v[2];
  o.SourceHeight = v[3];
  o.OriginX = v[4];
  o.OriginY = v[5];
  o.PosX = x;
  o.PosY = y;
  o.ColourKey = 0xff00ff00u;
  // Bit 0 keeps the sheet's own colours for the normal pass and bit 16 for the shadow. Flags of
  // 0x10000 give a coloured shadow under a glyph in the text colour.
  uint32_t own = shadow_pass ? (PictureGlyph[glyph].Flags >> 16) & 1 : PictureGlyph[glyph].Flags & 1;
  if (!own) {
    o.ToneLevel = 0;
    o.ToneColour = colour & 0x00FFFFFFu;
  }
  o.Shown = 1;
  DrawRecordToSurface(target, &o, nullptr);
}

void ResetPictureGlyphs() {
  GlyphSurface = 0;
  std::memset(GlyphFile, 0, sizeof GlyphFile);
  std::memset(PictureGlyph, 0, sizeof PictureGlyph);
  std::memset(GlyphSourceRecord, 0, sizeof GlyphSourceRecord);
  // Index entries become 0 rather than -1, yet FindPictureGlyph still finds nothing because the
  // leads are empty.
  std::memset(GlyphIndex, 0, sizeof GlyphIndex);
  g_loads = 0;
}

}  // namespace kv
