// Font groups, styles and entries (FontCtrl), the installed-font list and
// the font pairs made for each group and style.
#include <algorithm>
#include <cstring>

#include "platform/font.h"
#include "platform/platform.h"
#include "script/script.h"
#include "files/files.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Scripts fill the group, style and entry tables through FontCtrl, and the code turns them into
// rasteriser fonts. SetUpFonts lists the installed faces, picks one for a group and style by
// searching their names for fragments, tries the fallback groups when that fails, and makes a
// single and a double size font. Text drawing gets its font from EntryFont, which goes from an
// entry to its group and style and on to the pair made for them. A changed group or style
// therefore shows in the fonts after the next SetUpFonts, while a changed entry counts at once.
FontGroupRecord FontGroup[kFontGroups];
// Indexed by the position of the wanted fragment that matched, not by group, so all groups share
// these sixteen values. Bit 24 asks for italic and the low byte holds the rotation.
uint32_t FontFaceFlags[16];
FontStyleRecord FontStyle[kFontStyles];
FontEntryRecord FontEntry[kFontEntries];
// An index into InstalledFontList, or -1 when neither the group nor its fallbacks found a face.
int32_t FontIndex[kFontGroups][kFontStyles];
// The place in the group's Fallback list that supplied the face, not the group number found there;
// -1 when the group's own fragments matched or nothing did.
int32_t FontFallbackUsed[kFontGroups][kFontStyles];
std::vector<InstalledFontRecord> InstalledFontList;
// Runs parallel to InstalledFontList: element f holds the further names of face f.
std::vector<std::vector<std::string>> InstalledFontOtherNames;

namespace {

// Owned here and null where no font was made. DeletePair frees the slots, so callers of EntryFont
// must not.
void* g_pairs[kFontGroups][kFontStyles][2];  // single, double size
void* g_stock = nullptr;
FontLister g_lister = nullptr;

// Copies a fragment into its 128-byte field, cut at a character boundary.
void CopyCut(char* out, size_t cap, const char* in) {
  size_t n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
  while (p[n]) {
    // A lead byte right before the terminator counts as one byte, so the scan cannot step over the
    // end of the text.
    size_t unit = (IsCp932LeadByte(p[n]) && p[n + 1]) ? 2 : 1;
    // One byte is kept for the terminator. With a cap of 32 and 30 bytes taken, a two-byte
    // character would make 32, above 31, so the copy ends at 30.
    if (n + unit > cap - 1) break;
    n += unit;
  }
  std::memcpy(out, in, n);
  out[n] = 0;
}

// strstr finds an empty fragment in any name, so callers must stop at the first empty fragment, as
// FindGroupFont does.
bool Contains(const char* face, const char* fragment) { return std::strstr(face, fragment) != nullptr; }

// True when any name of installed face f holds the fragment.
bool FaceHolds(size_t f, const char* fragment) {
  if (Contains(InstalledFontList[f].FaceName, fragment)) return true;
  for (const std::string& name : InstalledFontOtherNames[f])
    if (Contains(name.c_str(), fragment)) return true;
  return false;
}

// Slots are set to null after deletion, so a second call on the same pair does nothing.
void DeletePair(int g, int s) {
  for (void*& f : g_pairs[g][s]) {
    if (f) ActiveTextRasteriser()->DeleteFont(f);
    f = nullptr;
  }
}

// Creates, measures and narrows one font until its widest character
// fits `limit`; the trial width shrinks by `step`, never below 1.
void* MakeNarrowed(RasterFontRequest request, int32_t limit, int32_t step) {
  TextRasteriser* r = ActiveTextRasteriser();
  void* font = r->CreateFont(request);
  while (font) {
    int32_t height = 0, widest = 0;
    // The loop also ends when measuring fails or the width has reached 1, so the font returned may
    // still be wider than the limit.
    if (!r->Measure(font, &height, &widest) || widest <= limit || request.Width <= 1) break;
    // Later trials ask for the height the font really came out with, so that from here on just the
    // width is being reduced.
    request.Height = height;
    request.Width = std::max(1, request.Width - step);
    // The narrower font is made before the wider one is deleted; if creation fails, the last
    // working font is still there to return.
    void* next = r->CreateFont(request);
    if (!next) break;
    r->DeleteFont(font);
    font = next;
  }
  return font;
}

void CreateGroupFonts(int g, int s, const InstalledFontRecord& face, int position) {
  // The old pair goes first, so a style or face refused below leaves both slots null instead of
  // keeping stale fonts.
  DeletePair(g, s);
  const FontStyleRecord& st = FontStyle[s];
  if (st.Height <= 0 || st.Width <= 0 || face.FaceName[0] == 0) return;
  RasterFontRequest request{};
  std::memcpy(request.Face, face.FaceName, sizeof request.Face);
  request.Face[31] = 0;
  // The position of the matched fragment picks the weight here and the face flags below, so the
  // order of a group's fragments matters beyond the search.
  request.Weight = st.Weight[position];
  request.Italic = (FontFaceFlags[position] >> 24) & 1;
  // Rotations other than 1 to 3 become 0. Flags of 0x01000002, for example, give italic with
  // rotation 2.
  int rot = FontFaceFlags[position] & 0xFF;
  request.Rotation = rot >= 1 && rot <= 3 ? rot : 0;
  // The product is taken in 64 bits so a huge width cannot overflow. Width 511 gives 2044 and
  // passes, 512 gives 2048 and gets no double size font; the single size test below stops at the
  // same width.
  if (int64_t{4} * st.Width < 2048) {
    // The trial starts wider than twice the style and is narrowed to fit. For Width 12 it starts
    // at 36 and shrinks by 2 until the widest character is within 48; the single size starts at 18
    // with a limit of 24.
    request.Height = 2 * st.Height;
    request.Width = 2 * st.Width + 12;
    g_pairs[g][s][1] = MakeNarrowed(request, 4 * st.Width, 2);
  }
  if (int64_t{2} * st.Width < 1024) {
    request.Height = st.Height;
    request.Width = st.Width + 6;
    g_pairs[g][s][0] = MakeNarrowed(request, 2 * st.Width, 1);
  }
}

// Enable, FontIndex and the fonts already made stay as they are. Fallbacks become -1, which the
// search passes over, whereas a 0 would end the list.
void ResetFontTables() {
  for (FontGroupRecord& g : FontGroup) {
    std::memset(g.Wanted, 0, sizeof g.Wanted);
    std::memset(g.Excluded, 0, sizeof g.Excluded);
    for (int32_t& f : g.Fallback) f = -1;
  }
  std::memset(FontFaceFlags, 0, sizeof FontFaceFlags);
  std::memset(FontStyle, 0, sizeof FontStyle);
  for (FontEntryRecord& e : FontEntry) e = {-1, -1};
}

// ---- FontCtrl --------------------------------------------------------------

bool InRange(int32_t v, int32_t n) { return v >= 0 && v < n; }

// The list ends at the first empty fragment or when the operands run out. The remaining slots are
// emptied, so fragments from an earlier call cannot survive behind a shorter list.
void ReadFragments(OperandReader& r, char (*list)[kFragmentBytes]) {
  bool ended = false;
  for (int i = 0; i < 16; ++i) {
    char text[1024] = {};
    if (!ended) {
      if (r.c.read >= r.c.count) ended = true;
      else r.Text(text, sizeof text);
      if (text[0] == 0) ended = true;
    }
    CopyCut(list[i], kFragmentBytes, ended ? "" : text);
  }
}

// Entry i of a 0x133 sequence: ((a + i * step) / div) mod mod, computed
// wide; false when div or mod is 0.
bool SequenceValue(int32_t a, int32_t step, int32_t div, int32_t mod, int64_t i, int32_t* out) {
  if (div == 0 || mod == 0) return false;
  // The division drops the fraction before the remainder is taken. With a 0, step 1, div 16 and
  // mod 4, i = 35 gives 35 / 16 = 2 and then 2 % 4 = 2. A negative quotient gives a zero or
  // negative result, and EntryFont refuses negative numbers.
  int64_t v = (int64_t{a} + i * step) / div;
  *out = static_cast<int32_t>(v % mod);
  return true;
}

void FontCtrlHandler(OperandCursor cursor) {
  OperandReader r{cursor};
  // The first operand is read and dropped; the second selects the action.
  r.Int(0);
  int32_t sub = r.Int(0);
  // Nothing is changed while the guard is set, whichever action was asked for.
  if (RedisplayGuard()) return;
  switch (sub) {
    case 0: SetUpFonts(); break;
    case 0x100: ResetFontTables(); break;
    case 0x111: {
      int32_t g = r.Int(-1);
      // Without a second operand the group is switched off, and FindGroupFont then finds nothing
      // for it.
      if (InRange(g, kFontGroups)) FontGroup[g].Enable = r.Int(0);
      break;
    }
    case 0x112:
    case 0x113: {
      int32_t g = r.Int(-1);
      if (InRange(g, kFontGroups))
        ReadFragments(r, sub == 0x112 ? FontGroup[g].Wanted : FontGroup[g].Excluded);
      break;
    }
    case 0x114: {
      int32_t i = r.Int(-1);
      if (InRange(i, 16)) {
        // The variable starts with the present flags, so a value GetIntOperand leaves untouched is
        // written back unchanged.
        int32_t v = static_cast<int32_t>(FontFaceFlags[i]);
        r.c = GetIntOperand(r.c, &v);
        FontFaceFlags[i] = static_cast<uint32_t>(v);
      }
      break;
    }
    case 0x115: {
      int32_t g = r.Int(-1);
      if (InRange(g, kFontGroups))
        for (int32_t& f : FontGroup[g].Fallback) f = r.Int(-1);
      break;
    }
    case 0x121: {
      int32_t s = r.Int(-1);
      if (!InRange(s, kFontStyles)) break;
      // Omitted sizes and weights become 0. Fonts already made for the style are not remade here.
      FontStyle[s].Height = r.Int(0);
      FontStyle[s].Width = r.Int(0);
      for (int32_t& w : FontStyle[s].Weight) w = r.Int(0);
      break;
    }
    case 0x131: {
      int32_t e = r.Int(-1);
      if (!InRange(e, kFontEntries)) break;
      int32_t g = r.Int(-1), s = r.Int(-1);
      FontEntry[e] = {g, s};
      break;
    }
    case 0x132: {
      int32_t first = r.Int(0), count = r.Int(0);
      // Past the operands every pair is {-1, -1}; past entry 63 nothing lands.
      for (int64_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so a large first entry plus the count cannot wrap round into the
        // table.
        int64_t e = first + i;
        if (r.c.read >= r.c.count) {
          if (e >= kFontEntries) break;
          // Entries below 0 land nowhere: with no operands left they are
          // skipped, not counted through.
          if (e < 0) {
            // The loop's own increment then lands on entry 0. With first = -5, i becomes 4, the
            // increment makes it 5, and e is 0.
            i = -static_cast<int64_t>(first) - 1;
            continue;
          }
        }
        // The pair is read even when the entry is out of range, so later pairs keep their places.
        // With first = -1 the first pair is dropped and the second goes to entry 0.
        int32_t g = r.Int(-1), s = r.Int(-1);
        if (e >= 0 && e < kFontEntries) FontEntry[e] = {g, s};
      }
      break;
    }
    case 0x133: {
      int32_t first = r.Int(0), count = r.Int(0);
      int32_t g0 = r.Int(0), gstep = r.Int(0), gdiv = r.Int(0), gmod = r.Int(0);
      int32_t s0 = r.Int(0), sstep = r.Int(0), sdiv = r.Int(0), smod = r.Int(0);
      // Entries below 0 land nowhere: the count starts at entry 0.
      for (int64_t i = std::max<int64_t>(0, -static_cast<int64_t>(first)); i < count; ++i) {
        int64_t e = first + i;
        if (e >= kFontEntries) break;
        int32_t g, s;
        // A zero divisor or modulus in either half leaves the entry as it was.
        if (e < 0 || !SequenceValue(g0, gstep, gdiv, gmod, i, &g) ||
            !SequenceValue(s0, sstep, sdiv, smod, i, &s))
          continue;
        FontEntry[e] = {g, s};
      }
      break;
    }
    case 0x200: {
      // Surface and file must be set before SetUpPictureGlyphs loads them. That call also clears
      // the glyph tables, so 0x210, 0x220 and 0x221 have to come after this one.
      r.c = GetIntOperand(r.c, &GlyphSurface);
      r.Text(GlyphFile, sizeof GlyphFile);
      NormalizePathSeparators(GlyphFile);
      SetUpPictureGlyphs();
      break;
    }
    case 0x210: {
      int32_t rec = r.Int(-1);
      if (!InRange(rec, 256)) break;
      int32_t shadow = r.Int(0), dbl = r.Int(0);
      // DrawPictureGlyph uses the same numbering: 0 normal, 1 double size, 2 shadow, 3 shadow at
      // double size.
      int32_t* v = GlyphSourceRecord[rec][(shadow != 0 ? 2 : 0) + (dbl != 0 ? 1 : 0)];
      for (int k = 0; k < 6; ++k) r.c = GetIntOperand(r.c, &v[k]);
      break;
    }
    case 0x220: {
      int32_t gl = r.Int(-1);
      if (!InRange(gl, 64)) break;
      PictureGlyphRecord& p = PictureGlyph[gl];
      // Without a text operand the lead character stays, while an empty text clears it and so
      // hides the glyph from FindPictureGlyph.
      if (r.c.read < r.c.count) {
        char text[1024] = {};
        r.Text(text, sizeof text);
        CopyCut(p.Lead, sizeof p.Lead, text);
      }
      int32_t flags = static_cast<int32_t>(p.Flags);
      r.c = GetIntOperand(r.c, &flags);
      p.Flags = static_cast<uint32_t>(flags);
      r.c = GetIntOperand(r.c, &p.Width);
      break;
    }
    case 0x221: {
      int32_t gl = r.Int(-1), s = r.Int(-1);
      if (!InRange(gl, 64) || !InRange(s, kFontStyles)) break;
      int32_t g = r.Int(-1), rec = r.Int(-1);
      // A group out of range, including an omitted one, sets the record for all groups of the
      // style. An omitted record is -1, which removes the glyph there.
      if (InRange(g, kFontGroups)) GlyphIndex[gl][s][g] = rec;
      else
        for (int32_t& v : GlyphIndex[gl][s]) v = rec;
      break;
    }
    case 0x2ff: FreeGlyphPicture(); break;
    case 0xffff: DeleteAllFonts(); break;
    default: break;
  }
}

// ---- the installed fonts -----------------------------------------------------

// Face names scripts ask for, answered by the installed faces.
struct FontAlias {
  const char* name;    // cp932
  const char* family;  // the installed family (UTF-8)
  bool listed;         // in the script font enumeration
};
// Names are compared byte for byte, so each spelling needs its own row, and several rows may lead
// to one family.
const FontAlias kFontAliases[] = {
    {"\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E", "IPAGothic", true},
    {"MS Gothic", "IPAGothic", true},
    {"\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", "IPAMincho", true},
    {"MS Mincho", "IPAMincho", true},
    // The engine's own dialogs (proportional, so not a script font).
    {"\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", "IPAPGothic", false},
};

InstalledFontRecord MakeRecord(const char* cp932_name) {
  InstalledFontRecord rec{};
  rec.Weight = 400;
  rec.CharSet = 128;
  rec.OutPrecision = 7;
  rec.ClipPrecision = 0x20;
  rec.Quality = 2;
  rec.PitchAndFamily = 0x31;  // fixed pitch, modern
  CopyCut(rec.FaceName, sizeof rec.FaceName, cp932_name);
  return rec;
}

// Names are cut to 31 bytes here so that long ones compare equal in the shape a 32-byte face field
// holds.
std::string CutName(const std::string& cp932_name) {
  char cut[32];
  CopyCut(cut, sizeof cut, cp932_name.c_str());
  return cut;
}

// One record a face, named by its first family; its other families and the
// aliases that name it go beside it, so that a face refused under one name
// never comes back under another.
void ListPlatformFonts(std::vector<InstalledFontRecord>* out,
                       std::vector<std::vector<std::string>>* other_names) {
  for (const platform::InstalledFace& face : platform::ListJapaneseFixedFaces()) {
    std::vector<std::string> names;
    for (const std::string& family : face.families) {
      std::string name = CutName(platform::Utf8ToCp932(family));
      if (!name.empty()) names.push_back(std::move(name));
    }
    // A face whose families all turn out empty in cp932 is left out, as there would be no name to
    // search by.
    if (names.empty()) continue;
    // Aliases are matched against the full UTF-8 families, before any cutting.
    for (const FontAlias& a : kFontAliases)
      if (a.listed && std::find(face.families.begin(), face.families.end(), a.family) != face.families.end())
        names.push_back(CutName(a.name));
    // The same face installed twice adds nothing: fonts are opened by family.
    const std::string first = names.front();
    if (std::any_of(out->begin(), out->end(), [&](const InstalledFontRecord& r) { return first == r.FaceName; }))
      continue;
    // `first` is a copy because std::remove moves strings about inside the vector while comparing
    // with it. The sort that follows is needed because std::unique drops just neighbouring
    // duplicates.
    names.erase(std::remove(names.begin(), names.end(), first), names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    out->push_back(MakeRecord(first.c_str()));
    // Both lists grow in the same step, which keeps their indexes paired for FaceHolds.
    other_names->push_back(std::move(names));
  }
}

}  // namespace

// The lookup key must match the unlisted row of kFontAliases byte for byte, or the result would be
// null.
const char* DialogFontFamily() {
  return FontAliasFamily("\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");
}

// Returns a string literal that callers need not free, or null for a name with no row.
const char* FontAliasFamily(const char* cp932_face) {
  for (const FontAlias& a : kFontAliases)
    if (std::strcmp(a.name, cp932_face) == 0) return a.family;
  return nullptr;
}

// Zero sizes pass here, so such a style can still get a FontIndex, yet CreateGroupFonts makes no
// fonts for it. Of the weights, the first alone is tested.
bool FontStyleUsable(int32_t style) {
  if (!InRange(style, kFontStyles)) return false;
  const FontStyleRecord& s = FontStyle[style];
  return s.Height >= 0 && s.Width >= 0 && s.Weight[0] >= 0;
}

void SetFontLister(FontLister lister) { g_lister = lister; }

void EnumerateFonts() {
  InstalledFontList.clear();
  InstalledFontOtherNames.clear();
  (g_lister ? g_lister : ListPlatformFonts)(&InstalledFontList, &InstalledFontOtherNames);
  // FaceHolds reads both lists with one index, so their lengths must agree.
  InstalledFontOtherNames.resize(InstalledFontList.size());  // a lister may leave them out
}

// Fragment order outranks face order. If face 0 holds the second wanted fragment and face 1 holds
// the first, face 1 is returned with position 0. An exclusion that matches any name of a face
// refuses the whole face. fragment_position is written on success alone.
int32_t FindGroupFont(int32_t group, int32_t style, int32_t* fragment_position) {
  if (!InRange(group, kFontGroups) || !FontStyleUsable(style)) return -1;
  const FontGroupRecord& g = FontGroup[group];
  for (int i = 0; i < 16 && g.Enable != 0 && g.Wanted[i][0] != 0; ++i) {
    for (size_t f = 0; f < InstalledFontList.size(); ++f) {
      if (!FaceHolds(f, g.Wanted[i])) continue;
      bool excluded = false;
      for (int x = 0; x < 16 && g.Excluded[x][0] != 0 && !excluded; ++x)
        excluded = FaceHolds(f, g.Excluded[x]);
      if (excluded) continue;
      if (fragment_position) *fragment_position = i;
      return static_cast<int32_t>(f);
    }
  }
  return -1;
}

void SetUpFonts() {
  // This also leaves all pairs null, so a group and style that finds no face below ends up without
  // fonts.
  DeleteAllFonts();
  EnumerateFonts();
  for (int g = 0; g < kFontGroups; ++g)
    for (int s = 0; s < kFontStyles; ++s) {
      FontIndex[g][s] = -1;
      FontFallbackUsed[g][s] = -1;
      int32_t position = 0;
      int32_t index = FindGroupFont(g, s, &position);
      // A fallback of 0 ends the list, so group 0 cannot serve as one; -1 finds nothing and the
      // loop goes on. The fallback lists of the groups tried are not followed in turn.
      for (int k = 0; index < 0 && k < 16; ++k) {
        int32_t fb = FontGroup[g].Fallback[k];
        if (fb == 0) break;
        index = FindGroupFont(fb, s, &position);
        if (index >= 0) FontFallbackUsed[g][s] = k;
      }
      if (index < 0) continue;
      FontIndex[g][s] = index;
      // The style stays that of the asking group, but the position comes from the group that
      // matched and selects weight and flags.
      CreateGroupFonts(g, s, InstalledFontList[index], position);
    }
}

// Pointers handed out earlier by EntryFont and StockFont are dead after this call. The tables
// filled by scripts stay, so SetUpFonts can build the fonts again.
void DeleteAllFonts() {
  for (int g = 0; g < kFontGroups; ++g)
    for (int s = 0; s < kFontStyles; ++s) DeletePair(g, s);
  if (g_stock) ActiveTextRasteriser()->DeleteFont(g_stock);
  g_stock = nullptr;
  InstalledFontList.clear();
  InstalledFontList.shrink_to_fit();
  InstalledFontOtherNames.clear();
  InstalledFontOtherNames.shrink_to_fit();
}

// Null means the entry is out of range, names no valid group and style, or has no font made for
// that size.
void* EntryFont(int32_t entry, bool double_size) {
  if (!InRange(entry, kFontEntries)) return nullptr;
  const FontEntryRecord& e = FontEntry[entry];
  if (!InRange(e.Group, kFontGroups) || !InRange(e.Style, kFontStyles)) return nullptr;
  return g_pairs[e.Group][e.Style][double_size ? 1 : 0];
}

void* StockFont() {
  // Made on first use and again after DeleteAllFonts. A failed creation leaves null, so the next
  // call tries once more.
  if (!g_stock) {
    RasterFontRequest request{};
    request.Height = 16;
    request.Width = 8;
    request.Weight = 400;
    g_stock = ActiveTextRasteriser()->CreateFont(request);
  }
  return g_stock;
}

// Unlike ResetFontTables this also clears Enable, and it sets entries to group 0, style 0 and
// fallbacks to 0 rather than -1.
void ResetFonts() {
  DeleteAllFonts();
  std::memset(FontGroup, 0, sizeof FontGroup);
  std::memset(FontFaceFlags, 0, sizeof FontFaceFlags);
  std::memset(FontStyle, 0, sizeof FontStyle);
  std::memset(FontEntry, 0, sizeof FontEntry);
  for (auto& row : FontIndex)
    for (int32_t& v : row) v = -1;
  for (auto& row : FontFallbackUsed)
    for (int32_t& v : row) v = -1;
  g_lister = nullptr;
}

void RegisterTextHandlers() {
  SetKeywordHandlerByName("FontCtrl", FontCtrlHandler);
  RegisterMessageWindowHandlers();
  RegisterPageEscapeHandlers();
  RegisterWindowCommandHandlers();
  RegisterStyleEscapeHandlers();
  RegisterFaceEscapeHandlers();
  RegisterBacklogHandlers();
  RegisterImeHandlers();
}

}  // namespace kv
