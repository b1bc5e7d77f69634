// The platform rasteriser: fonts by face name (aliases first), hard-edged
// glyphs cached per font by cp932 code and expanded straight into the
// surface rows.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/font.h"
#include "platform/platform.h"
#include "render/render.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

namespace {

// Draws single text units as hard-edged glyphs into surface rows, with fonts opened through the
// platform layer. CreateFont hands out a CachedFont as an untyped handle that the other methods
// cast back, and DrawUnit takes glyphs from its cache, rendering them on first use.
// SetTextRasteriser can put another TextRasteriser in place, and ActiveTextRasteriser returns the
// one in use.
constexpr size_t kGlyphCacheMax = 4096;  // glyphs per font

struct CachedFont {
  platform::Font* font;
  platform::FontMetrics metrics;
  std::unordered_map<uint16_t, platform::MonoGlyph> glyphs;
};

class PlatformRasteriser final : public TextRasteriser {
 public:
  void* CreateFont(const RasterFontRequest& request) override {
    platform::FontRequest req;
    // An empty face name leaves the family unset; an alias wins over the name's own conversion.
    if (request.Face[0] != 0) {
      const char* alias = FontAliasFamily(request.Face);
      req.family_utf8 = alias ? alias : platform::Cp932ToUtf8(request.Face);
    }
    req.height = request.Height;
    req.width = request.Width;
    req.weight = request.Weight;
    req.italic = request.Italic != 0;
    req.rotation = request.Rotation;
    platform::Font* f = platform::OpenFont(req);
    if (!f) return nullptr;
    return new CachedFont{f, platform::GetFontMetrics(f), {}};
  }

  void DeleteFont(void* font) override {
    auto* c = static_cast<CachedFont*>(font);
    if (!c) return;
    platform::CloseFont(c->font);
    delete c;
  }

  bool Measure(void* font, int32_t* height, int32_t* widest) override {
    auto* c = static_cast<CachedFont*>(font);
    if (!c) return false;
    *height = c->metrics.height;
    *widest = c->metrics.widest;
    return true;
  }

  void DrawUnit(void* font, const BlitSurface* surface, int32_t x, int32_t y, uint16_t unit,
                uint32_t colour, int64_t back) override {
    auto* c = static_cast<CachedFont*>(font);
    if (!c || !surface || !surface->pixels) return;
    const platform::MonoGlyph* g = Glyph(c, unit);
    if (!g) return;
    // Positions come from window origins and pens that scripts and saves
    // set: the glyph box is worked out in 64 bits and clipped to the
    // surface before any pixel is touched.
    const int64_t top = int64_t{y} + c->metrics.ascent - g->top;
    const int64_t left = int64_t{x} + g->left;
    // A negative back means no background; the 64-bit type leaves every 32-bit colour usable. The
    // cell is filled first so that it does not cover the ink.
    if (back >= 0)
      Fill(*surface, x, y, int64_t{x} + g->advance, int64_t{y} + c->metrics.height, static_cast<uint32_t>(back));
    const uint32_t ink = colour & 0x00FFFFFFu;
    const int64_t width = surface->width;
    // Rows outside the surface are cut off: top -3 starts at row 3, and top 95 on a height of 100
    // stops before row 5.
    const int32_t first_row = static_cast<int32_t>(std::clamp<int64_t>(-top, 0, g->rows));
    const int32_t last_row = static_cast<int32_t>(std::clamp<int64_t>(surface->height - top, 0, g->rows));
    for (int32_t r = first_row; r < last_row; ++r) {
      uint32_t* row = reinterpret_cast<uint32_t*>(surface->pixels + (top + r) * surface->pitch);
      const uint8_t* bits = g->bits.data() + static_cast<size_t>(r) * g->pitch;
      for (int32_t b = 0; b < g->pitch; ++b) {
        uint8_t byte = bits[b];
        if (byte == 0) continue;
        const int64_t px = left + 8 * b;
        // A byte holds eight pixels, the leftmost in the top bit. Bytes wholly inside skip the
        // tests per pixel; at left -3 the first byte can draw only k 3 to 7.
        if (px >= 0 && px + 8 <= width) {
          for (int k = 0; k < 8; ++k)
            if (byte & (0x80 >> k)) row[px + k] = ink;
        } else {
          for (int k = 0; k < 8; ++k)
            if ((byte & (0x80 >> k)) && px + k >= 0 && px + k < width) row[px + k] = ink;
        }
      }
    }
  }

 private:
  static const platform::MonoGlyph* Glyph(CachedFont* c, uint16_t unit) {
    auto it = c->glyphs.find(unit);
    if (it != c->glyphs.end()) return &it->second;
    // A full cache is emptied whole, which ends every glyph pointer given out for this font, so a
    // caller must be done with one before asking for the next.
    if (c->glyphs.size() >= kGlyphCacheMax) c->glyphs.clear();
    platform::MonoGlyph g;
    // A failed render is not kept, so the next use tries again.
    if (!platform::RenderMonoGlyph(c->font, platform::Cp932UnitToUnicode(unit), &g)) return nullptr;
    return &c->glyphs.emplace(unit, std::move(g)).first->second;
  }

  static void Fill(const BlitSurface& s, int64_t l, int64_t t, int64_t r, int64_t b, uint32_t v) {
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, s.width);
    b = std::min<int64_t>(b, s.height);
    for (int64_t y = t; y < b; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(s.pixels + y * s.pitch);
      for (int64_t x = l; x < r; ++x) row[x] = v & 0x00FFFFFFu;
    }
  }
};

PlatformRasteriser g_platform;
TextRasteriser* g_active = &g_platform;

}  // namespace

void SetTextRasteriser(TextRasteriser* rasteriser) {
  // Fonts go while the rasteriser that made them is still active, as a handle means something only
  // to its maker. Null brings back the platform one.
  DeleteAllFonts();
  g_active = rasteriser ? rasteriser : &g_platform;
}

TextRasteriser* ActiveTextRasteriser() { return g_active; }

}  // namespace kv
