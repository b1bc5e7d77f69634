// FontCtrl's tables, matching installed faces by fragments, narrowing the
// font pair, and the real installed fonts.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/font.h"
#include "text/text_internal.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

const char kGothic[] = "\x83\x53\x83\x56\x83\x62\x83\x4E";  // "ゴシック"
// The last eight bytes are the same as kGothic, so any test of a name for kGothic also hits this
// one.
const char kMsGothic[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

using FontCtrlTest = TextTest;

TEST_F(FontCtrlTest, SubCommandsFillTheTables) {
  // Start from a reset: it sets every entry to -1, which the later checks on untouched entries
  // depend on.
  Call("FontCtrl", {Int(0), Int(0x100)});
  // 0x133: entries from a sequence.
  Call("FontCtrl", {Int(0), Int(0x133), Int(0), Int(6), Int(0), Int(1), Int(3), Int(2), Int(0),
                    Int(1), Int(1), Int(3)});
  // After the first entry and the count come two groups of four operands, base, step, divisor and
  // modulus, for Group and then Style. The table fits base + step * ((i / divisor) % modulus): for
  // i = 4, Group is (4 / 3) % 2 = 1 and Style is (4 / 1) % 3 = 1.
  const FontEntryRecord want[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(FontEntry[i].Group, want[i].Group) << i;
    EXPECT_EQ(FontEntry[i].Style, want[i].Style) << i;
  }
  // The count was 6, so entry 6 is the first one past the sequence and keeps its reset value.
  EXPECT_EQ(FontEntry[6].Group, -1);
  // A zero divisor or modulus skips the entries.
  Call("FontCtrl", {Int(0), Int(0x133), Int(10), Int(2), Int(0), Int(1), Int(0), Int(2), Int(0),
                    Int(1), Int(1), Int(3)});
  EXPECT_EQ(FontEntry[10].Group, -1);
  // Entries far below 0 are skipped, not counted through (two billion of
  // them held the thread), for the sequence and for the operand pairs.
  Call("FontCtrl", {Int(0), Int(0x133), Int(-2000000000), Int(INT32_MAX), Int(7), Int(0), Int(1), Int(100),
                    Int(0), Int(0), Int(1), Int(100)});
  // -2000000000 + INT32_MAX is 147483647, so the range covers the whole table; with a step of 0
  // each entry gets the base, 7.
  EXPECT_EQ(FontEntry[0].Group, 7);
  EXPECT_EQ(FontEntry[63].Group, 7);
  // The single pair (5, 6) belongs to entry -2000000000, outside the table. Entries 0 to 63 are in
  // the range but have no operands left, so they go from 7 back to -1.
  Call("FontCtrl", {Int(0), Int(0x132), Int(-2000000000), Int(INT32_MAX), Int(5), Int(6)});
  EXPECT_EQ(FontEntry[0].Group, -1);
  EXPECT_EQ(FontEntry[63].Style, -1);

  // 0x112 with three strings: the rest emptied.
  std::memset(FontGroup[2].Wanted[5], 'x', 10);
  Call("FontCtrl", {Int(0), Int(0x112), Int(2), Str("A"), Str("B"), Str("C")});
  EXPECT_STREQ(FontGroup[2].Wanted[0], "A");
  EXPECT_STREQ(FontGroup[2].Wanted[2], "C");
  EXPECT_STREQ(FontGroup[2].Wanted[3], "");
  // Slot 5 was filled with 'x' just before, so this shows that slots beyond the operands are
  // cleared and not merely left alone.
  EXPECT_STREQ(FontGroup[2].Wanted[5], "");
  // An empty string ends the list.
  Call("FontCtrl", {Int(0), Int(0x113), Int(2), Str("X"), Str(""), Str("Y")});
  EXPECT_STREQ(FontGroup[2].Excluded[0], "X");
  EXPECT_STREQ(FontGroup[2].Excluded[1], "");
  EXPECT_STREQ(FontGroup[2].Excluded[2], "");
  // A fragment over 127 bytes is cut at a character boundary.
  std::string longest = "a";
  // 1 + 70 x 2 = 141 bytes. Cut to 127, the leading "a" plus 63 whole characters fit exactly;
  // without the "a", byte 127 would be half a character, so only 63 x 2 = 126 bytes are kept.
  for (int i = 0; i < 70; ++i) longest += "\x82\xA0";
  Call("FontCtrl", {Int(0), Int(0x112), Int(3), Str(longest)});
  EXPECT_EQ(std::strlen(FontGroup[3].Wanted[0]), 127u);
  Call("FontCtrl", {Int(0), Int(0x112), Int(4), Str(longest.substr(1))});
  EXPECT_EQ(std::strlen(FontGroup[4].Wanted[0]), 126u);

  Call("FontCtrl", {Int(0), Int(0x111), Int(2), Int(1)});
  Call("FontCtrl", {Int(0), Int(0x114), Int(1), Int(0x1000002)});
  Call("FontCtrl", {Int(0), Int(0x115), Int(2), Int(5), Int(7)});
  Call("FontCtrl", {Int(0), Int(0x121), Int(4), Int(24), Int(12), Int(400), Int(700)});
  Call("FontCtrl", {Int(0), Int(0x131), Int(9), Int(2), Int(4)});
  // Three pairs starting at entry 62: (1, 2) goes to 62, (3, 4) to 63, and (5, 6) would land on
  // 64, past the table, and is dropped.
  Call("FontCtrl", {Int(0), Int(0x132), Int(62), Int(3), Int(1), Int(2), Int(3), Int(4), Int(5),
                    Int(6)});
  EXPECT_EQ(FontGroup[2].Enable, 1);
  EXPECT_EQ(FontFaceFlags[1], 0x1000002u);
  EXPECT_EQ(FontGroup[2].Fallback[0], 5);
  EXPECT_EQ(FontGroup[2].Fallback[1], 7);
  // Fallback slots without an operand become -1, since 0 is a valid group; missing weights below
  // become 0.
  EXPECT_EQ(FontGroup[2].Fallback[2], -1);
  EXPECT_EQ(FontStyle[4].Height, 24);
  EXPECT_EQ(FontStyle[4].Weight[1], 700);
  EXPECT_EQ(FontStyle[4].Weight[2], 0);
  EXPECT_EQ(FontEntry[9].Group, 2);
  EXPECT_EQ(FontEntry[9].Style, 4);
  EXPECT_EQ(FontEntry[62].Group, 1);
  EXPECT_EQ(FontEntry[63].Style, 4);

  // Out-of-range indexes change nothing.
  FontEntryRecord before[64];
  std::memcpy(before, FontEntry, sizeof before);
  FontStyleRecord style_before = FontStyle[4];
  // 64 and 32 are the first indexes past the entry and style tables, so these calls test the exact
  // upper bound.
  Call("FontCtrl", {Int(0), Int(0x131), Int(64), Int(2), Int(4)});
  Call("FontCtrl", {Int(0), Int(0x121), Int(32), Int(24), Int(12)});
  Call("FontCtrl", {Int(0), Int(0x111), Int(-1), Int(1)});
  EXPECT_EQ(std::memcmp(before, FontEntry, sizeof before), 0);
  EXPECT_EQ(std::memcmp(&style_before, &FontStyle[4], sizeof style_before), 0);

  // Reset: fragments, flags, fallbacks, styles, entries; enable words kept.
  Call("FontCtrl", {Int(0), Int(0x100)});
  EXPECT_STREQ(FontGroup[2].Wanted[0], "");
  EXPECT_EQ(FontGroup[2].Fallback[0], -1);
  EXPECT_EQ(FontFaceFlags[1], 0u);
  EXPECT_EQ(FontStyle[4].Height, 0);
  EXPECT_EQ(FontEntry[9].Group, -1);
  EXPECT_EQ(FontGroup[2].Enable, 1);
}

// A lister with a fixed order, so that FontIndex values can be written as numbers: Alpha 0, Beta
// Bold 1, Beta 2, Gamma 3. The bold face stands before the plain one so that an exclusion changes
// the result. The list of other names is left unfilled, so matching goes by FaceName alone.
void FakeFaces(std::vector<InstalledFontRecord>* out, std::vector<std::vector<std::string>>*) {
  for (const char* name : {"Alpha Gothic", "Beta Gothic Bold", "Beta Gothic", "Gamma Mincho"}) {
    InstalledFontRecord r{};
    std::strcpy(r.FaceName, name);
    out->push_back(r);
  }
}

TEST_F(FontCtrlTest, MatchingExclusionsAndFallbacks) {
  SetFontLister(FakeFaces);
  Call("FontCtrl", {Int(0), Int(0x100)});
  for (int g : {0, 1, 2, 3}) Call("FontCtrl", {Int(0), Int(0x111), Int(g), Int(1)});
  Call("FontCtrl", {Int(0), Int(0x112), Int(1), Str("Beta"), Str("Mincho")});
  Call("FontCtrl", {Int(0), Int(0x113), Int(1), Str("Bold")});
  Call("FontCtrl", {Int(0), Int(0x112), Int(2), Str("Nothing")});
  // Group 2 matches nothing itself and walks its fallbacks: -3 is no group and is passed over,
  // then group 3 answers before group 1 is tried.
  Call("FontCtrl", {Int(0), Int(0x115), Int(2), Int(-3), Int(3), Int(1)});
  // "Unknown" matches no face, so the group goes on to its second fragment, which picks the second
  // weight of the style, 900.
  Call("FontCtrl", {Int(0), Int(0x112), Int(3), Str("Unknown"), Str("Mincho")});
  Call("FontCtrl", {Int(0), Int(0x121), Int(0), Int(16), Int(8), Int(400), Int(900)});
  Call("FontCtrl", {Int(0), Int(0x121), Int(1), Int(-1), Int(8), Int(400)});  // unusable
  Call("FontCtrl", {Int(0), Int(0)});
  EXPECT_EQ(FontIndex[1][0], 2);  // "Beta Gothic Bold" is excluded
  EXPECT_EQ(FontFallbackUsed[1][0], -1);
  EXPECT_EQ(FontIndex[2][0], 3);  // from group 3, fallback position 1
  EXPECT_EQ(FontFallbackUsed[2][0], 1);
  EXPECT_EQ(FontIndex[1][1], -1);
  EXPECT_EQ(FontIndex[0][0], -1);  // a group with no fragments finds nothing
  // The weight and flags go by the position of the matched fragment:
  // group 3 matched its second fragment.
  bool saw = false;
  // This covers every request for the face, including one made for group 2, which reaches it
  // through group 3; the flag keeps the loop from passing when no such request was made.
  for (const RasterFontRequest& s : raster_.created)
    if (std::strcmp(s.Face, "Gamma Mincho") == 0) {
      EXPECT_EQ(s.Weight, 900);
      saw = true;
    }
  EXPECT_TRUE(saw);
  // 0xffff deletes every font and the list.
  Call("FontCtrl", {Int(0), Int(0xffff)});
  EXPECT_TRUE(InstalledFontList.empty());
  // The recorder's count of live fonts is back to zero, so each font created was also deleted.
  EXPECT_EQ(raster_.live, 0);
}

TEST_F(FontCtrlTest, NarrowingFitsTheCell) {
  SetFontLister(FakeFaces);
  raster_.extra = 4;  // widest = 2 x trial width + 4
  Call("FontCtrl", {Int(0), Int(0x100)});
  Call("FontCtrl", {Int(0), Int(0x111), Int(0), Int(1)});
  Call("FontCtrl", {Int(0), Int(0x112), Int(0), Str("Alpha")});
  // Only style 6 gets a size after the reset, so one font pair is built and every recorded request
  // belongs to it.
  Call("FontCtrl", {Int(0), Int(0x121), Int(6), Int(24), Int(12), Int(400)});
  Call("FontCtrl", {Int(0), Int(0x131), Int(20), Int(0), Int(6)});
  Call("FontCtrl", {Int(0), Int(0)});
  std::vector<int32_t> dbl, single;
  // Each pair has a double-size font, 48 high here, and a normal one, 24 high; the height tells
  // their trial requests apart.
  for (const RasterFontRequest& s : raster_.created) (s.Height == 48 ? dbl : single).push_back(s.Width);
  ASSERT_FALSE(dbl.empty());
  ASSERT_FALSE(single.empty());
  EXPECT_EQ(dbl.front(), 36);
  // Trials start at one and a half times the nominal width, 36 for 24 and 18 for 12, and shrink
  // until the widest glyph fits. At 24 the double font would be 2 x 24 + 4 = 52 wide, still too
  // much for 48.
  EXPECT_EQ(dbl.back(), 22);  // 2 x 22 + 4 = 48
  EXPECT_EQ(dbl[1], 34);
  EXPECT_EQ(single.front(), 18);
  EXPECT_EQ(single.back(), 10);  // 2 x 10 + 4 = 24
  // Only the accepted pair remains: the fonts of the failed trials have been deleted.
  EXPECT_EQ(raster_.live, 2);
  EXPECT_NE(EntryFont(20, false), nullptr);
  EXPECT_NE(EntryFont(20, true), EntryFont(20, false));
  // A face that never fits stops at a trial width of 1.
  raster_.extra = 1000;
  Call("FontCtrl", {Int(0), Int(0)});
  // The recorded list keeps growing across builds, so its last item is the final trial of this
  // one. The search must end at 1 rather than go on to zero or negative widths.
  EXPECT_EQ(raster_.created.back().Width, 1);
}

const char kMincho[] = "\x96\xBE\x92\xA9";  // "明朝"

// The names of installed face i, its record's first.
std::vector<std::string> NamesOf(size_t i) {
  // The two lists run in parallel by index, so the caller must make sure that they have the same
  // length and that i is in range.
  std::vector<std::string> names = {InstalledFontList[i].FaceName};
  names.insert(names.end(), InstalledFontOtherNames[i].begin(), InstalledFontOtherNames[i].end());
  return names;
}

// A plain TEST has no fixture to set up or clear the shared font tables, so it calls
// ResetTextServices itself before and after.
TEST(InstalledFonts, EachFaceOnceUnderAllItsNames) {
  std::vector<platform::InstalledFace> faces = platform::ListJapaneseFixedFaces();
  ASSERT_FALSE(faces.empty()) << "fonts-ipafont-gothic is not installed";
  ResetTextServices();
  EnumerateFonts();
  ASSERT_EQ(InstalledFontOtherNames.size(), InstalledFontList.size());
  int gothic = -1, mincho = -1;
  for (size_t i = 0; i < InstalledFontList.size(); ++i) {
    const std::string face = InstalledFontList[i].FaceName;
    if (face == "IPAGothic") gothic = static_cast<int>(i);
    if (face == "IPAMincho") mincho = static_cast<int>(i);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(face, InstalledFontList[j].FaceName);
    for (const std::string& name : NamesOf(i)) {
      EXPECT_LT(name.size(), 32u);
      EXPECT_FALSE(name.empty());
      EXPECT_NE(name[0], '@');
      // An alias or another language's name is never a face of its own.
      for (size_t j = 0; j < InstalledFontList.size(); ++j) {
        if (j != i) {
          EXPECT_NE(name, InstalledFontList[j].FaceName);
        }
      }
    }
  }
  // These must be fatal: -1 passed to NamesOf would turn into a huge index.
  ASSERT_GE(gothic, 0) << "fonts-ipafont-gothic is not installed";
  ASSERT_GE(mincho, 0) << "fonts-ipafont-mincho is not installed";
  const std::vector<std::string> want_gothic = {"IPAGothic", std::string("IPA") + kGothic, "MS Gothic", kMsGothic};
  for (const std::string& name : want_gothic) {
    const std::vector<std::string> names = NamesOf(gothic);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const std::vector<std::string> mincho_names = NamesOf(mincho);
  EXPECT_NE(std::find(mincho_names.begin(), mincho_names.end(), std::string("IPA") + kMincho), mincho_names.end());

  // Wanted and refused fragments against every name of a face: the face
  // is refused when any of its names holds a refused fragment.
  struct Case {
    std::vector<std::string> wanted, refused;
    int face;  // -1: none
  } cases[] = {
      {{"IPA"}, {kGothic}, mincho},       // "IPAGothic" itself holds no "ゴシック"
      {{"IPA"}, {"Gothic"}, mincho},      // nor does "IPAゴシック" hold "Gothic"
      {{"IPA"}, {kMsGothic}, mincho},     // refused by its alias
      {{"MS"}, {kMincho}, gothic},        // wanted by its alias
      {{kMincho}, {}, mincho},
      {{"Gothic"}, {}, gothic},
      {{kGothic}, {"IPA"}, -1},
      {{"IPA"}, {kGothic, kMincho}, -1},
      {{"NoSuchFaceAnywhere", kMincho}, {}, mincho},
  };
  // Only the slots a case names are written, so each case begins with a reset; otherwise fragments
  // from the previous case would still take part in the match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted[0] + " / " + (c.refused.empty() ? "" : c.refused[0]));
    ResetTextServices();
    for (size_t k = 0; k < c.wanted.size(); ++k) std::strcpy(FontGroup[0].Wanted[k], c.wanted[k].c_str());
    for (size_t k = 0; k < c.refused.size(); ++k) std::strcpy(FontGroup[0].Excluded[k], c.refused[k].c_str());
    FontGroup[0].Enable = 1;
    FontStyle[0] = {24, 12, {400}};
    SetUpFonts();
    if (c.face < 0) {
      EXPECT_EQ(FontIndex[0][0], -1);
      continue;
    }
    ASSERT_GE(FontIndex[0][0], 0);
    // The expected index comes from the first enumeration, so this relies on the list keeping its
    // order when the fonts are set up again.
    EXPECT_STREQ(InstalledFontList[FontIndex[0][0]].FaceName, InstalledFontList[c.face].FaceName);
  }
  ResetTextServices();
}

TEST(InstalledFonts, AliasesAndFragmentsFindIpaGothic) {
  std::vector<platform::InstalledFace> faces = platform::ListJapaneseFixedFaces();
  ASSERT_FALSE(faces.empty()) << "fonts-ipafont-gothic is not installed";
  ResetTextServices();
  // No reset between rounds: each one overwrites the same fragment slot, and SetUpFonts has to
  // match anew.
  for (const char* fragment : {"MS Gothic", kGothic, kMsGothic}) {
    std::strcpy(FontGroup[0].Wanted[0], fragment);
    FontGroup[0].Enable = 1;
    FontStyle[0] = {24, 12, {400}};
    FontEntry[0] = {0, 0};
    SetUpFonts();
    ASSERT_GE(FontIndex[0][0], 0) << fragment;
    EXPECT_STREQ(InstalledFontList[FontIndex[0][0]].FaceName, "IPAGothic");
    EXPECT_NE(EntryFont(0, false), nullptr);
    EXPECT_NE(EntryFont(0, true), nullptr);
  }
  std::strcpy(FontGroup[0].Wanted[0], "NoSuchFaceAnywhere");
  SetUpFonts();
  // The group had a face in the round before, so -1 shows that a failed match replaces the old
  // index.
  EXPECT_EQ(FontIndex[0][0], -1);
  // The same face opened directly from the platform layer, without the tables. The test owns this
  // font and closes it; at a width of 12, a full-width glyph may take up to 2 x 12 = 24 pixels.
  platform::FontRequest req;
  req.family_utf8 = "IPAGothic";
  req.height = 24;
  req.width = 12;
  platform::Font* f = platform::OpenFont(req);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::FontFamily(f), "IPAGothic");
  EXPECT_LE(platform::GetFontMetrics(f).widest, 24);
  platform::CloseFont(f);
  ResetTextServices();
}

}  // namespace
}  // namespace kv::texttest
