// One message page: 4 lines of 30 full-width characters, style 24/12 at
// scale 2 (48-pixel cells), outline shadows 0..7 (nine passes a
// character), drawn into the window's double-size surface. The reference
// makes the same 1080 glyph draws straight with FreeType, the same face
// and size, each glyph loaded and rendered again and its bits OR-ed into
// an 8-bit buffer. Prints "ratio NAME OURS_MS REFERENCE_MS RATIO".
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "objects/objects.h"
#include "platform/font.h"
#include "platform/platform.h"
#include "render/render.h"
#include "script/script.h"
#include "text/text.h"

namespace {

using namespace kv;

// Draws the same page of Japanese text through the engine's message window and through plain
// FreeType, and compares the times. SetUpPage must come first, because it makes the fonts, the
// window and the cp932 lines that SetUpReference turns into character codes. OurPage and
// ReferencePage then use that global state with no further setup. The registered benchmarks report
// each path alone, and RatioLines prints the warm and first-page ratios.
constexpr int kLines = 4, kColumns = 30, kScale = 2, kCell = 48;
// This gives 1456 x 208 pixels: the cells plus an 8-pixel margin on each side, which matches the
// pen start of 8 in both drawers.
constexpr int kSurfW = kColumns * kCell + 16, kSurfH = kLines * kCell + 16;
const char* const kPageUtf8[kLines] = {
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何で",
    "も薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。吾",
    "輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生とい",
    "う人間中で一番獰悪な種族であったそうだ。この書生というのは時々我々を捕",
};
std::string g_lines[kLines];  // cp932, 30 characters each

MessageWindow* g_window = nullptr;

void SetUpPage() {
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  SelectBlitTable();
  for (int i = 0; i < kLines; ++i) {
    std::string line = platform::Utf8ToCp932(kPageUtf8[i]);
    // A full-width character takes two bytes in cp932, so 60 bytes keep 30 characters. A
    // single-byte character in the page text would shift the pairs and break the decoding in
    // SetUpReference.
    g_lines[i] = line.substr(0, kColumns * 2);
  }
  FontGroup[0].Enable = 1;
  std::strcpy(FontGroup[0].Wanted[0], "IPAGothic");
  FontStyle[0] = {24, 12, {400}};
  FontEntry[0] = {0, 0};
  SetUpFonts();
  DXGLcreateSurf(2, kSurfW, kSurfH, kSurfDib);
  ObjectRecord* o = AllocObject(1);
  o->SourceSurface = 2;
  o->DrawEffect = 18;
  o->ColourKey = 0xff00ff00u;
  // Entry i is the grey with all three bytes equal to i, so entry 255 is 0xFFFFFF and entry 1 is
  // 0x010101.
  for (int i = 0; i < 256; ++i) TextColourSet[0][i] = 0x010101u * i;
  g_window = &MessageWindows[0];
  *g_window = MessageWindow{};
  g_window->WindowId = 1;
  g_window->TextFontEntry = 0;
  // Window units are half surface pixels here: a pitch of 24 at scale 2 is the 48-pixel kCell.
  g_window->PitchX = g_window->PitchY = 24;
  g_window->CharWidth = g_window->CharHeight = 24;
  g_window->Colour = 255;
  g_window->BackColour = g_window->RubyBackColour = -1;
  g_window->ShadowColour = 1;
  g_window->WindowFlags = 1;
  g_window->ShadowFirst = 0;
  // Shadows 0 to 7 and the character itself make nine passes; the pass loop in ReferencePage has
  // to match this range.
  g_window->ShadowLast = 7;
  MessageTextState.Current = g_window;
}

void OurPage() {
  for (int i = 0; i < kLines; ++i) {
    // The pen is set again for each line, in surface pixels: the tops are at 8, 56, 104 and 152.
    g_window->PenX = 8;
    g_window->PenY = 8 + i * kCell;
    DrawMessageTextA(g_lines[i].c_str());
  }
}

// The reference: the face and size of our 2x font, found the way the
// drawer narrows it.
FT_Library g_ft = nullptr;
FT_Face g_face = nullptr;
int g_ascent = 0;
std::vector<uint32_t> g_codes;  // per character, Unicode
std::vector<uint8_t> g_coverage;

bool SetUpReference() {
  platform::FontRequest req;
  req.family_utf8 = "IPAGothic";
  req.height = 48;
  platform::Font* font = nullptr;
  // Tries widths 36, 34 and so on down to 2, closing the previous font each time, and stops at the
  // first whose widest glyph fits the 48-pixel cell. If none fits, the narrowest stays open; a
  // failed open leaves null and ends the search.
  for (int w = 36; w >= 1; w -= 2) {
    req.width = w;
    platform::CloseFont(font);
    font = platform::OpenFont(req);
    if (!font || platform::GetFontMetrics(font).widest <= 48) break;
  }
  if (!font) return false;
  // The source and the ascent are copied out before the font is closed, since FreeType opens the
  // file itself below.
  platform::FontSource src = platform::GetFontSource(font);
  g_ascent = platform::GetFontMetrics(font).ascent;
  platform::CloseFont(font);
  if (FT_Init_FreeType(&g_ft) || FT_New_Face(g_ft, src.file.c_str(), src.index, &g_face))
    return false;
  // Sizes are in 1/64 point, and at 72 dpi a point is one pixel, so 48 pixels would be 3072.
  FT_Set_Char_Size(g_face, src.char_width_26_6, src.char_height_26_6, 72, 72);
  // Joins each byte pair with the lead byte high, so 0x82 0xA0 becomes 0x82A0. The uint8_t casts
  // stop a signed char from spreading its sign bits. The codes lie line after line, which
  // ReferencePage relies on for its index.
  for (const std::string& line : g_lines)
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      g_codes.push_back(platform::Cp932UnitToUnicode(
          static_cast<uint16_t>(static_cast<uint8_t>(line[i]) << 8 | static_cast<uint8_t>(line[i + 1]))));
  g_coverage.assign(static_cast<size_t>(kSurfW) * kSurfH, 0);
  return true;
}

// The coverage buffer is not cleared between runs. The bits are only OR-ed in, so later runs do
// the same work on the same pixels.
void ReferencePage() {
  for (int line = 0; line < kLines; ++line)
    for (int i = 0; i < kColumns; ++i) {
      uint32_t code = g_codes[static_cast<size_t>(line * kColumns + i)];
      for (int pass = 0; pass < 9; ++pass) {
        // Passes 0 to 7 are the shadows, their offsets doubled for the scale; pass 8 is the
        // character itself with no offset.
        int dx = pass < 8 ? ShadowOffsets[pass][0] * kScale : 0;
        int dy = pass < 8 ? ShadowOffsets[pass][1] * kScale : 0;
        if (FT_Load_Char(g_face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
        const FT_Bitmap& bm = g_face->glyph->bitmap;
        int x0 = 8 + i * kCell + dx + g_face->glyph->bitmap_left;
        int y0 = 8 + line * kCell + dy + g_ascent - g_face->glyph->bitmap_top;
        uint8_t ink = pass < 8 ? 1 : 255;
        for (unsigned r = 0; r < bm.rows; ++r) {
          int y = y0 + static_cast<int>(r);
          if (y < 0 || y >= kSurfH) continue;
          const uint8_t* bits = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
          uint8_t* row = g_coverage.data() + static_cast<size_t>(y) * kSurfW;
          for (unsigned c = 0; c < bm.width; ++c) {
            int x = x0 + static_cast<int>(c);
            // Mono bitmaps hold eight pixels a byte, leftmost in the high bit: column 10 is byte
            // 1, mask 0x20.
            if (x >= 0 && x < kSurfW && (bits[c >> 3] & (0x80 >> (c & 7)))) row[x] |= ink;
          }
        }
      }
    }
}

using Clock = std::chrono::steady_clock;

// Times a single call, not a batch, because a second page in the same timing would already find
// its glyphs rendered.
double OnceMs(void (*f)()) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void RunPage(benchmark::State& st, void (*f)()) {
  for (auto _ : st) {
    f();
    benchmark::ClobberMemory();
  }
}

void RatioLines() {
  // Warm: one page first, then the fastest of alternating runs.
  OurPage();
  double ours = 1e30, ref = 1e30;
  for (int round = 0; round < 30; ++round) {
    ours = std::min(ours, OnceMs(OurPage));
    ref = std::min(ref, OnceMs(ReferencePage));
  }
  std::printf("ratio text_page_warm %.4f %.4f %.3f\n", ours, ref, ours / ref);
  // First page after the fonts are made: every glyph rendered once.
  double first = 1e30, ref_first = 1e30;
  for (int round = 0; round < 10; ++round) {
    // Making the fonts again before each run brings back the first-page state; it stays outside
    // the timed call, so only the drawing counts.
    SetUpFonts();
    first = std::min(first, OnceMs(OurPage));
    ref_first = std::min(ref_first, OnceMs(ReferencePage));
  }
  std::printf("ratio text_page_first %.4f %.4f %.3f\n", first, ref_first, first / ref_first);
  std::printf("ms per page: warm %.3f, first %.3f, FreeType %.3f\n", ours, first, ref);
}

}  // namespace

int main(int argc, char** argv) {
  SetUpPage();
  // The engine's font is checked first, and SetUpReference is skipped if it is missing.
  if (EntryFont(0, true) == nullptr || !SetUpReference()) {
    std::fprintf(stderr, "kelvarin-bench-text: IPAGothic is not installed\n");
    return 1;
  }
  benchmark::RegisterBenchmark("text_page_warm/ours", RunPage, OurPage)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text_page_warm/freetype", RunPage, ReferencePage)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  RatioLines();
  std::fflush(stdout);
  benchmark::Shutdown();
  FT_Done_Face(g_face);
  FT_Done_FreeType(g_ft);
  return 0;
}
