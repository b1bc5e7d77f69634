// Outline fonts for text drawing: the installed Japanese fixed-pitch
// faces (fontconfig) and hard-edged glyphs in one bit per pixel
// (FreeType). Sizes are pixels; the text layer above keeps every table of
// its own and names faces by family.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

// One installed face: its family names in every language it carries
// (UTF-8), in the order fontconfig gives them.
struct InstalledFace {
  std::vector<std::string> families;
};

// The scalable outline faces with lang=ja whose spacing is mono or dual
// (fixed pitch); families that begin with '@' are left out.
std::vector<InstalledFace> ListJapaneseFixedFaces();

// True when an installed face carries this family name (UTF-8).
bool HasFontFamily(const std::string& family_utf8);

struct FontRequest {
  std::string family_utf8;  // empty: the stock font (best match of monospace:lang=ja)
  int32_t height = 0;       // cell height in pixels (winAscent + winDescent)
  int32_t width = 0;        // average character width in pixels (xAvgCharWidth)
  int32_t weight = 400;     // 600 or more: bold (emboldened when the face has none)
  bool italic = false;      // slanted outline
  int32_t rotation = 0;     // quarter turns counter-clockwise, 0-3
};

struct FontMetrics {
  int32_t height = 0;  // the cell
  int32_t ascent = 0;  // baseline below the cell's top
  int32_t widest = 0;  // maximum advance, rounded up
};

struct Font;  // a face at one size

// Null when no installed face answers the request.
Font* OpenFont(const FontRequest& request);
void CloseFont(Font* font);
FontMetrics GetFontMetrics(const Font* font);
// The family that answered the request (UTF-8).
std::string FontFamily(const Font* font);

// The face file and the FreeType character size (26.6, at 72 dpi) a font
// was opened with, for measurements against FreeType itself.
struct FontSource {
  std::string file;
  int32_t index = 0;
  int64_t char_width_26_6 = 0, char_height_26_6 = 0;
};
FontSource GetFontSource(const Font* font);

// A glyph in one bit per pixel, most significant bit first.
struct MonoGlyph {
  int32_t width = 0, rows = 0, pitch = 0;  // pitch in bytes
  int32_t left = 0;                        // from the pen to the first column
  int32_t top = 0;                         // from the baseline up to the first row
  int32_t advance = 0;                     // the glyph's own advance in pixels
  std::vector<uint8_t> bits;
};

// Renders the glyph of a Unicode code point hinted for one-bit output
// (glyph 0 when the face has none). False only when FreeType fails.
bool RenderMonoGlyph(Font* font, uint32_t code_point, MonoGlyph* out);

// cp932 unit (one byte, or lead << 8 | trail) to Unicode: 0x5C is the
// backslash, 0x7E the tilde, 0xA1-0xDF half-width katakana; 0 when the
// unit has no mapping.
uint32_t Cp932UnitToUnicode(uint16_t unit);

}  // namespace kv::platform
