// Fonts over fontconfig (which faces are installed, which file holds a
// family) and FreeType (sizes, metrics, one-bit glyphs).
#include "platform/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace kv::platform {

// Finds installed faces through fontconfig, scales them with FreeType to a requested cell and
// renders code points as packed one-bit bitmaps. OpenFont runs the whole path: library start, file
// lookup, metrics, character size, rotation. The resulting Font owns its FT_Face until CloseFont,
// while the FreeType library handle is shared by all fonts. Synthetic bold and slant are decided
// at opening but applied to each glyph in RenderMonoGlyph, which copies the bits out because
// FreeType reuses the face's glyph slot on the next load.
struct Font {
  FT_Face face = nullptr;
  FontSource source;
  std::string family;
  FontMetrics metrics;
  bool embolden = false;
  bool oblique = false;
};

namespace {

FT_Library g_library = nullptr;
std::once_flag g_init_once;

bool InitLibraries() {
  // Runs once even when several threads arrive together. A failed start is not retried: the handle
  // stays null and later calls return false.
  std::call_once(g_init_once, [] {
    FcInit();
    if (FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  });
  return g_library != nullptr;
}

// Copies the text, since fontconfig owns the string behind s and it goes away with the pattern. A
// missing value gives an empty string, which ListFaces uses as the end of the family list.
std::string PatternString(FcPattern* p, const char* object, int n) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

// Faces with these properties, sorted by file so every machine walks them
// in the same order.
struct FaceFile {
  std::string file;
  int index;
  std::vector<std::string> families;
};

std::vector<FaceFile> ListFaces(FcPattern* pattern) {
  std::vector<FaceFile> out;
  // Listed patterns carry only the properties named here, so a property read below must be in this
  // set.
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SPACING, FC_OUTLINE,
                                     FC_SCALABLE, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  FcObjectSetDestroy(os);
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* f = set->fonts[i];
    // The defaults make a face that lacks either property count as unusable.
    FcBool outline = FcFalse, scalable = FcFalse;
    FcPatternGetBool(f, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(f, FC_SCALABLE, 0, &scalable);
    if (!outline || !scalable) continue;
    FaceFile face;
    face.file = PatternString(f, FC_FILE, 0);
    face.index = 0;
    FcPatternGetInteger(f, FC_INDEX, 0, &face.index);
    for (int n = 0;; ++n) {
      std::string family = PatternString(f, FC_FAMILY, n);
      if (family.empty()) break;
      face.families.push_back(family);
    }
    if (!face.file.empty() && !face.families.empty()) out.push_back(std::move(face));
  }
  FcFontSetDestroy(set);
  std::sort(out.begin(), out.end(), [](const FaceFile& a, const FaceFile& b) {
    // One collection file can hold several faces, so the index settles the order within a file.
    return a.file != b.file ? a.file < b.file : a.index < b.index;
  });
  return out;
}

std::vector<FaceFile> JapaneseFixedFaceFiles() {
  std::vector<FaceFile> out;
  if (!InitLibraries()) return out;
  // Mono and dual spacing are listed by separate queries and then merged.
  for (int spacing : {FC_MONO, FC_DUAL}) {
    FcPattern* p = FcPatternCreate();
    FcLangSet* ls = FcLangSetCreate();
    FcLangSetAdd(ls, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddLangSet(p, FC_LANG, ls);
    FcLangSetDestroy(ls);
    FcPatternAddInteger(p, FC_SPACING, spacing);
    std::vector<FaceFile> part = ListFaces(p);
    FcPatternDestroy(p);
    for (FaceFile& f : part) {
      // Names starting with '@' are the vertical-writing variants. Reading s[0] is valid because
      // ListFaces keeps no empty names, and a face left with no names is dropped.
      f.families.erase(std::remove_if(f.families.begin(), f.families.end(),
                                      [](const std::string& s) { return s[0] == '@'; }),
                       f.families.end());
      if (!f.families.empty()) out.push_back(std::move(f));
    }
  }
  // Each part was sorted only within itself, so the merged list is sorted again.
  std::sort(out.begin(), out.end(), [](const FaceFile& a, const FaceFile& b) {
    return a.file != b.file ? a.file < b.file : a.index < b.index;
  });
  return out;
}

// The name must match exactly, and the first face in file order wins. The installed faces are
// listed anew on each call, and *out is left alone when nothing matches.
bool FindFamilyFile(const std::string& family, FaceFile* out) {
  for (FaceFile& f : JapaneseFixedFaceFiles())
    if (std::find(f.families.begin(), f.families.end(), family) != f.families.end()) {
      *out = std::move(f);
      return true;
    }
  return false;
}

bool FindStockFile(FaceFile* out) {
  if (!InitLibraries()) return false;
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("monospace:lang=ja"));
  if (!p) return false;
  // Fontconfig expects both substitutions before a match. FcFontMatch then gives the closest font
  // it has, which need not meet every wish in the pattern.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  FcPatternDestroy(p);
  if (!m) return false;
  out->file = PatternString(m, FC_FILE, 0);
  out->index = 0;
  FcPatternGetInteger(m, FC_INDEX, 0, &out->index);
  out->families = {PatternString(m, FC_FAMILY, 0)};
  FcPatternDestroy(m);
  return !out->file.empty();
}

// Converts to FreeType's 16.16 fixed point: 1 becomes 65536.
FT_Fixed Fixed(double v) { return static_cast<FT_Fixed>(std::lround(v * 65536.0)); }

}  // namespace

std::vector<InstalledFace> ListJapaneseFixedFaces() {
  std::vector<InstalledFace> out;
  for (FaceFile& f : JapaneseFixedFaceFiles()) out.push_back({std::move(f.families)});
  return out;
}

bool HasFontFamily(const std::string& family_utf8) {
  FaceFile f;
  return FindFamilyFile(family_utf8, &f);
}

Font* OpenFont(const FontRequest& request) {
  if (!InitLibraries() || request.height <= 0 || request.width <= 0) return nullptr;
  FaceFile file;
  bool found = request.family_utf8.empty() ? FindStockFile(&file)
                                           : FindFamilyFile(request.family_utf8, &file);
  if (!found) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(g_library, file.file.c_str(), file.index, &face) != 0) return nullptr;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  double upem = face->units_per_EM ? face->units_per_EM : 1000;
  double ascent_units, descent_units, avg_units;
  // Version 0xFFFF is FreeType's mark for a face without an OS/2 table. Requiring a positive sum
  // here and below keeps the later division from hitting zero.
  if (os2 && os2->version != 0xFFFFu && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent_units = os2->usWinAscent;
    descent_units = os2->usWinDescent;
  } else if (hhea && hhea->Ascender - hhea->Descender > 0) {
    ascent_units = hhea->Ascender;
    // hhea counts the descender as negative below the baseline, so it is negated to match
    // usWinDescent.
    descent_units = -hhea->Descender;
  } else {
    ascent_units = upem * 0.88;
    descent_units = upem * 0.12;
  }
  avg_units = (os2 && os2->version != 0xFFFFu && os2->xAvgCharWidth > 0) ? os2->xAvgCharWidth
                                                                          : upem / 2;
  // With 1000 units per em, ascent 880, descent 120 and average width 500, a 24 by 12 cell gives
  // both scales 0.024. The character size is then 0.024 * 1000 * 64 = 1536, which is 24 pixels in
  // 26.6 form, as a point equals a pixel at 72 dpi.
  double y_scale = request.height / (ascent_units + descent_units);  // pixels per unit
  double x_scale = request.width / avg_units;
  FT_F26Dot6 char_w = static_cast<FT_F26Dot6>(std::lround(x_scale * upem * 64));
  FT_F26Dot6 char_h = static_cast<FT_F26Dot6>(std::lround(y_scale * upem * 64));
  if (char_w < 1) char_w = 1;
  if (char_h < 1) char_h = 1;
  if (FT_Set_Char_Size(face, char_w, char_h, 72, 72) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  // The mask wraps whole turns: 4 becomes 0 and -1 becomes 3.
  int rotation = request.rotation & 3;
  if (rotation != 0) {
    // Whole-number tables keep quarter turns exact. Rotation 1 maps (x, y) to (-y, x), a
    // counter-clockwise turn with y pointing up.
    static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
    FT_Matrix m;
    m.xx = Fixed(kCos[rotation]);
    m.xy = Fixed(-kSin[rotation]);
    m.yx = Fixed(kSin[rotation]);
    m.yy = Fixed(kCos[rotation]);
    FT_Set_Transform(face, &m, nullptr);
  }
  Font* font = new Font;
  font->face = face;
  font->source = {file.file, file.index, char_w, char_h};
  font->family = file.families.empty() ? std::string() : file.families[0];
  // A face can carry several names, so the one asked for is reported instead of the first.
  if (!request.family_utf8.empty()) font->family = request.family_utf8;
  font->metrics.height = request.height;
  font->metrics.ascent = static_cast<int32_t>(std::lround(ascent_units * y_scale));
  double widest = (hhea ? hhea->advance_Width_Max : upem) * x_scale;
  // The small subtraction stops rounding noise from adding a pixel: 24.0000000001 stays 24.
  font->metrics.widest = static_cast<int32_t>(std::ceil(widest - 1e-9));
  // Emboldening is added only when the face is not already bold, so the strokes are not thickened
  // twice; slant follows the same rule.
  font->embolden = request.weight >= 600 && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  font->oblique = request.italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  return font;
}

void CloseFont(Font* font) {
  if (!font) return;
  if (font->face) FT_Done_Face(font->face);
  delete font;
}

FontMetrics GetFontMetrics(const Font* font) { return font ? font->metrics : FontMetrics{}; }

FontSource GetFontSource(const Font* font) { return font ? font->source : FontSource{}; }

std::string FontFamily(const Font* font) { return font ? font->family : std::string(); }

bool RenderMonoGlyph(Font* font, uint32_t code_point, MonoGlyph* out) {
  if (!font || !out) return false;
  FT_Face face = font->face;
  FT_UInt index = code_point ? FT_Get_Char_Index(face, code_point) : 0;
  // Loads without rendering, so that the outline can still be thickened or slanted before it
  // becomes pixels. Embedded bitmaps skip both steps.
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (font->embolden) FT_GlyphSlot_Embolden(slot);
    if (font->oblique) FT_GlyphSlot_Oblique(slot);
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
    return false;
  const FT_Bitmap& bm = slot->bitmap;
  out->width = static_cast<int32_t>(bm.width);
  out->rows = static_cast<int32_t>(bm.rows);
  // Rows are packed to whole bytes, so 13 pixels take 2. FreeType's own pitch may be wider, which
  // is why rows are copied one by one.
  out->pitch = (out->width + 7) / 8;
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  // Rounds 26.6 to the nearest pixel: 800 (12.5 pixels) becomes 13.
  out->advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  // Clears every bit first, as the grey branch only sets ink.
  out->bits.assign(static_cast<size_t>(out->pitch) * out->rows, 0);
  for (int y = 0; y < out->rows; ++y) {
    const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    uint8_t* dst = out->bits.data() + static_cast<size_t>(y) * out->pitch;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      std::memcpy(dst, row, static_cast<size_t>(out->pitch));
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // An embedded grey bitmap: a pixel is ink from half coverage up.
      for (int x = 0; x < out->width; ++x)
        if (row[x] >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return true;
}

uint32_t Cp932UnitToUnicode(uint16_t unit) {
  if (unit < 0x80) return unit;  // 0x5C backslash, 0x7E tilde
  // These single bytes map in a straight run: 0xB1 gives 0xFF61 + 0x10 = 0xFF71.
  if (unit >= 0xA1 && unit <= 0xDF) return 0xFF61u + (unit - 0xA1u);
  std::string bytes;
  // The lead byte goes first, so 0x82A0 is converted as 0x82, 0xA0.
  if (unit > 0xFF) bytes = {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  else bytes = {static_cast<char>(unit)};
  std::u16string u = Cp932ToUtf16(bytes);
  // A question mark is taken as a failed conversion. The real one, 0x3F, has already returned
  // above, so it is not lost.
  if (u.size() != 1 || u[0] == u'?') return 0;
  return u[0];
}

}  // namespace kv::platform
