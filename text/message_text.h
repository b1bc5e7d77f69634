// Message text: the window records the drawer reads, fonts and picture
// glyphs, the drawer itself and formatted output. Included by text.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct BlitSurface;
struct CodeCell;
struct ObjectRecord;
struct PrintfArg;

// ---- text utilities (cp932) ----------------------------------------------

// Metrics of the character at (or just before) `position`: its byte length
// and half-width columns; NUL is (0, 0).
int32_t NextCharMetrics(int32_t* byte_length, int32_t* columns, const char* text,
                        int32_t position);
int32_t PrevCharMetrics(int32_t* byte_length, int32_t* columns, const char* text,
                        int32_t position);
void CountWrappedLines(int32_t* column, int32_t* line, int32_t* at_end, int32_t wrap_limit,
                       int32_t width, const char* text, int32_t stop);
void LocateLineColumn(int32_t* offset, int32_t* at_end, int32_t wrap_limit, int32_t width,
                      const char* text, int32_t column, int32_t line);
extern const uint8_t CharClassTable[256];
// Keeps the characters of classes 1-7; returns the length of out.
int32_t FilterByCharClass(char* out, const char* in);
// Puts a backslash before every '#' and '\' character; out holds
// 2 x strlen(in) + 1 bytes. Returns the length of out.
int32_t EscapeEditText(char* out, const char* in);
// The same, cut at 1023 bytes at a character boundary (out: 1024 bytes).
int32_t EscapeMessageChars(char* out, const char* in);

// One unit of message text: '#' or '\' with the byte after it, a double-
// byte character, or one byte. A NUL after '#', '\' or a lead byte ends
// the run, and the first byte stands alone.
struct TextUnit {
  int32_t bytes;  // 0 at the end of the run
  uint8_t first, second;
  enum Kind { End, Byte, Pair, Hash, Escaped } kind;
};
TextUnit NextTextUnit(const char* p);

// ---- message windows -------------------------------------------------------

constexpr int kMessageWindowCount = 32;
constexpr int kMessageWindowWords = 149;

struct MessageWindow {
  int32_t WindowId;           // 0
  int32_t DefFontEntry;       // 1
  int32_t DefCharWidth;       // 2
  int32_t DefCharHeight;      // 3
  int32_t DefPitchX;          // 4
  int32_t DefPitchY;          // 5
  int32_t DefRubyFontEntry;   // 6
  int32_t DefRubyCharWidth;   // 7
  int32_t DefRubyCharHeight;  // 8
  int32_t DefRubyPitchX;      // 9
  int32_t DefRubyPitchY;      // 10
  int32_t TSetValue1;         // 11
  int32_t TSetValue2;         // 12
  int32_t ChoiceLineHeight;   // 13
  int32_t DefColour;          // 14
  int32_t DefBackColour;      // 15
  int32_t DefShadowColour;    // 16
  int32_t DefColour3;         // 17
  int32_t DefColour4;         // 18
  int32_t DefShadowFirst;     // 19
  int32_t DefShadowLast;      // 20
  int32_t DefRubyColour;      // 21
  int32_t DefRubyBackColour;  // 22
  int32_t DefRubyShadowColour;  // 23
  int32_t DefRubyColour3;     // 24
  int32_t DefRubyColour4;     // 25
  int32_t DefRubyShadowFirst;  // 26
  int32_t DefRubyShadowLast;  // 27
  int32_t Reserved28;         // 28
  int32_t CharWait;           // 29
  int32_t WindowFlags;        // 30: bit 0 shadows, bit 31 ignores hiding
  int32_t TextFontEntry;      // 31
  int32_t CharWidth;          // 32
  int32_t CharHeight;         // 33
  int32_t PitchX;             // 34
  int32_t PitchY;             // 35
  int32_t Colour;             // 36
  int32_t BackColour;         // 37
  int32_t ShadowColour;       // 38
  int32_t Colour3;            // 39
  int32_t Colour4;            // 40
  int32_t ShadowFirst;        // 41
  int32_t ShadowLast;         // 42
  int32_t Reserved43[2];      // 43-44
  int32_t RubyFontEntry;      // 45
  int32_t RubyCharWidth;      // 46
  int32_t RubyCharHeight;     // 47
  int32_t RubyPitchX;         // 48
  int32_t RubyPitchY;         // 49
  int32_t RubyColour;         // 50
  int32_t RubyBackColour;     // 51
  int32_t RubyShadowColour;   // 52
  int32_t RubyColour3;        // 53
  int32_t RubyColour4;        // 54
  int32_t RubyShadowFirst;    // 55
  int32_t RubyShadowLast;     // 56
  int32_t Reserved57[2];      // 57-58
  int32_t OriginX;            // 59
  int32_t OriginY;            // 60
  int32_t IndentColumn;       // 61
  int32_t IndentX;            // 62
  int32_t Column;             // 63
  int32_t Line;               // 64
  int32_t PenX;               // 65
  int32_t PenY;               // 66
  int32_t Reserved67;         // 67
  char RubyChar[4];           // 68
  int32_t Reserved69;         // 69
  int32_t FaceSlots[70];      // 70-139: word 70 + 2k + slot
  int32_t Instant;            // 140
  int32_t PageWaitState;      // 141
  int32_t WaitIconShown;      // 142
  int32_t WaitIconX;          // 143
  int32_t WaitIconY;          // 144
  int32_t WaitIconKind;       // 145
  int32_t WaitPosMode;        // 146
  int32_t WaitPosX;           // 147
  int32_t WaitPosY;           // 148
};
static_assert(sizeof(MessageWindow) == kMessageWindowWords * 4);
static_assert(offsetof(MessageWindow, Reserved28) == 28 * 4);
static_assert(offsetof(MessageWindow, TextFontEntry) == 31 * 4);
static_assert(offsetof(MessageWindow, ShadowLast) == 42 * 4);
static_assert(offsetof(MessageWindow, RubyFontEntry) == 45 * 4);
static_assert(offsetof(MessageWindow, RubyShadowLast) == 56 * 4);
static_assert(offsetof(MessageWindow, OriginX) == 59 * 4);
static_assert(offsetof(MessageWindow, PenY) == 66 * 4);
static_assert(offsetof(MessageWindow, RubyChar) == 68 * 4);
static_assert(offsetof(MessageWindow, FaceSlots) == 70 * 4);
static_assert(offsetof(MessageWindow, Instant) == 140 * 4);
static_assert(offsetof(MessageWindow, WaitPosY) == 148 * 4);

// Fields of a face slot (word 70 + 2k + slot).
enum FaceSlotField : int {
  kFaceTextOriginX = 0, kFaceTextOriginY, kFaceCellWidth, kFaceCellHeight, kFaceCellsPerRow,
  kFaceObjectOriginX, kFaceObjectOriginY, kFaceColour, kFaceFontEntry, kFaceCharWidth,
  kFaceCharHeight, kFacePitchX, kFacePitchY, kFaceRubyColour, kFaceRubyFontEntry,
  kFaceRubyCharWidth, kFaceRubyCharHeight, kFaceRubyPitchX, kFaceRubyPitchY, kCaptionSwitch,
  kCaptionBoxX, kCaptionBoxY, kCaptionBoxWidth, kCaptionBoxHeight, kCaptionColour,
  kCaptionFontEntry, kCaptionCharWidth, kCaptionCharHeight, kCaptionPitchX, kCaptionPitchY,
  kCaptionShadow, kFaceSurface, kFaceObject, kFaceFileLoaded, kFaceCellShown,
  kFaceSlotFieldCount
};
inline int32_t& FaceSlotWord(MessageWindow& w, int slot, int field) {
  return w.FaceSlots[2 * field + (slot & 1)];
}

extern MessageWindow MessageWindows[kMessageWindowCount];

// The message cursor: the current window and the text offsets that the
// page escapes and the backlog add to positions.
struct MessageTextStateRecord {
  MessageWindow* Current;  // null: none
  int32_t CurrentId;
  int32_t CaptionOffsetX, CaptionOffsetY;
  int32_t BacklogOffsetX, BacklogOffsetY;
};
extern MessageTextStateRecord MessageTextState;
extern int32_t PageFontEntry;     // what negative styles resolve against
extern int32_t DefaultFontEntry;  // the font choice (global value 31)
extern int32_t SmoothOff;         // the current page draws without smoothing

// 39 rows {height, width} by FontEntry number.
constexpr int kFontSizeRows = 39;
extern const int32_t FontSizeTable[kFontSizeRows][2];
// A negative entry v becomes PageFontEntry + 3 * trunc(-v / 3).
int32_t ResolveFontEntry(int32_t entry);
// Height and width of an entry: its table row; past row 38 the FontStyle
// of an entry 0-63 whose style is usable; else 0.
void FontEntrySize(int32_t entry, int32_t* height, int32_t* width);

// Seven sets of 256 colours 0x00RRGGBB; window fields hold indexes.
constexpr int kTextColourSets = 7;
extern uint32_t TextColourSet[kTextColourSets][256];
extern int32_t CurrentColourSet;
void SetCurrentColourSet(int32_t set);  // sets outside 0-6 are refused
// The colour of a number, false when it is outside 0-255 (nothing drawn).
bool TextColourValue(int32_t number, uint32_t* value);

// Text extents in logical pixels: box 0 {left, top, right, bottom}, box 1
// {first x, first y, last x, last y}.
struct TextExtent {
  int32_t Box[2][4];
};
extern TextExtent PageTextExtent;
extern TextExtent LogTextExtent;
void StartTextExtent(TextExtent* extent, int32_t x, int32_t y);

// ---- fonts ---------------------------------------------------------------

constexpr int kFontGroups = 16, kFontStyles = 32, kFontEntries = 64, kFragmentBytes = 128;
struct FontGroupRecord {
  int32_t Enable;
  char Wanted[16][kFragmentBytes];
  char Excluded[16][kFragmentBytes];
  int32_t Fallback[16];
};
struct FontStyleRecord {
  int32_t Height, Width;
  int32_t Weight[16];
};
struct FontEntryRecord {
  int32_t Group, Style;
};
extern FontGroupRecord FontGroup[kFontGroups];
extern uint32_t FontFaceFlags[16];
extern FontStyleRecord FontStyle[kFontStyles];
extern FontEntryRecord FontEntry[kFontEntries];
extern int32_t FontIndex[kFontGroups][kFontStyles];
extern int32_t FontFallbackUsed[kFontGroups][kFontStyles];
bool FontStyleUsable(int32_t style);

// The installed fonts as 60-byte records (face name in cp932, at most 31
// bytes).
struct InstalledFontRecord {
  int32_t Height, Width, Escapement, Orientation, Weight;
  uint8_t Italic, Underline, StrikeOut, CharSet, OutPrecision, ClipPrecision, Quality,
      PitchAndFamily;
  char FaceName[32];
};
static_assert(sizeof(InstalledFontRecord) == 60);
extern std::vector<InstalledFontRecord> InstalledFontList;
// Beside each face of InstalledFontList (one record a face), the other
// names it answers to, cp932 and cut like FaceName: its family names in
// other languages and the aliases scripts ask for it by. Fragments are
// tested against every name of a face.
extern std::vector<std::vector<std::string>> InstalledFontOtherNames;

// Fills InstalledFontList and InstalledFontOtherNames; the platform lister
// unless a test installs one.
void EnumerateFonts();
using FontLister = void (*)(std::vector<InstalledFontRecord>* out,
                            std::vector<std::vector<std::string>>* other_names);
void SetFontLister(FontLister lister);  // null: the installed fonts
// The installed-font index chosen for (group, style), or -1.
int32_t FindGroupFont(int32_t group, int32_t style, int32_t* fragment_position);
void SetUpFonts();
void DeleteAllFonts();
// The single- or double-size font of a FontEntry, null when it has none.
void* EntryFont(int32_t entry, bool double_size);

// What draws glyphs: the platform fonts, or a test's recorder.
struct RasterFontRequest {
  char Face[32];  // cp932; empty: the stock font
  int32_t Height, Width, Weight, Italic, Rotation;
};
class TextRasteriser {
 public:
  virtual ~TextRasteriser() = default;
  virtual void* CreateFont(const RasterFontRequest& request) = 0;  // null: failed
  virtual void DeleteFont(void* font) = 0;
  virtual bool Measure(void* font, int32_t* height, int32_t* widest) = 0;
  // One cp932 unit with the cell's top-left at (x, y), in colour
  // 0x00RRGGBB, over an opaque cell of `back` when back >= 0. A null
  // surface draws nothing.
  virtual void DrawUnit(void* font, const BlitSurface* surface, int32_t x, int32_t y,
                        uint16_t unit, uint32_t colour, int64_t back) = 0;
};
// Null puts back the platform rasteriser; fonts are deleted first.
void SetTextRasteriser(TextRasteriser* rasteriser);
TextRasteriser* ActiveTextRasteriser();
// The stock font: a 16-pixel cell 8 pixels wide.
void* StockFont();

// ---- picture glyphs --------------------------------------------------------

struct PictureGlyphRecord {
  char Lead[4];
  uint32_t Flags;  // bit 0 own colours in the main pass, bit 16 in shadow passes
  int32_t Width;   // half-width columns
};
extern int32_t GlyphSurface;
extern char GlyphFile[260];
extern PictureGlyphRecord PictureGlyph[64];
extern int32_t GlyphSourceRecord[256][4][6];
extern int32_t GlyphIndex[64][32][16];
int32_t FindPictureGlyph(const char* text, int32_t group, int32_t style);
void DrawPictureGlyph(int32_t target, int32_t x, int32_t y, int32_t glyph, int32_t group,
                      int32_t style, int32_t shadow_pass, int32_t double_size, uint32_t colour);
void LoadGlyphPicture();
void FreeGlyphPicture();
// Counts the loads of the glyph picture (tests).
int32_t GlyphPictureLoads();

// The FontCtrl keyword.
void RegisterTextHandlers();

// ---- the drawer ------------------------------------------------------------

extern const int32_t ShadowOffsets[24][2];
void DrawMessageTextA(const char* text);
void DrawNameCaption(int32_t pattern, int32_t character, int32_t flags, int32_t x, int32_t y,
                     int32_t font_entry, int32_t colour, int32_t shadow_colour, int32_t keep_pen,
                     int32_t dx, int32_t dy);
// IsRedisplayAtPage lives in progress/progress.h.
// The display object the current window draws through: the record of its
// WindowId, or the private record of formatted output.
ObjectRecord* CurrentWindowObject();

// ---- formatted output ------------------------------------------------------

constexpr int kFormattedMax = 4095;
// Formats the text of PrintFormattedToSurface from its 16 raw cells (the
// values of SPrintf); at most kFormattedMax bytes and a NUL.
size_t FormatFromCells(char* out, size_t size, const char* format, const CodeCell* cells,
                       size_t count);
void PrintFormattedA(int32_t target, int32_t pen_x, int32_t pen_y, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t object_mode, int32_t font,
                     int32_t pitch_x, int32_t pitch_y, int32_t smooth, int32_t colour,
                     int32_t shadow_first, int32_t shadow_last, int32_t shadow_colour,
                     int32_t background, const char* format, const PrintfArg* values,
                     size_t value_count);

}  // namespace kv

namespace kv {

// ---- message windows and runs (TSet, {, }, MsgOut) ---------------------------

// The scale of the current window: 2 while its object shrinks 2:1 and the
// page is smoothed.
int32_t CurrentWindowScale();
// Makes the window of the current thread current.
void SelectThreadWindow();
// Ends requested run modes and zeroes both text offsets.
void TextShownKeyReset();
// The reset unless the re-display thread runs (what every guarded
// handler does first).
void GuardedKeyReset();
// The first window showing its wait icon: kind and screen position.
int FindWaitIcon(int32_t* kind, int32_t* x, int32_t* y);

// Pending MsgOut runs: ObjectRecord word 50 holds a handle into this
// table (0 none); a handle naming no live entry reads as none.
bool PendingTextLive(int32_t thread, uint32_t handle);
void ClearPendingTexts();

// ---- page escapes --------------------------------------------------------------

extern int32_t PageKind;
extern uint32_t PageKindFlags[16];
// Bit 0 a page started, 1 a face shown, 4 continued page, 5 a speaker,
// 6 the speaker's caption placed on this page.
extern uint32_t CaptionFlags;
extern int32_t FaceCharacter;
extern int32_t FaceCell;
struct NameCaptionLayout {
  int32_t x, y, pattern, colour, text_shift_x, text_shift_y;
};
extern NameCaptionLayout NameCaptionLayouts[2];
// The speaker: FaceCharacter when not 0, else FaceCell.
int32_t CurrentSpeaker();

// ---- message settings ------------------------------------------------------------

struct MessageSettingsRecord {
  int32_t TextSpeed[2];  // set 0 unread pages, set 1 read pages
  int32_t AutoWait[2];
};
extern MessageSettingsRecord MessageSettings;
// Stores (mode 1) the eight settings from the registers (-1 skips one):
// set 0 text speed, automatic wait, voice wait, skip stop; then set 1.
void MessageSettingsIO(int32_t mode, const int32_t registers[8]);
// Applies a pending show or hide (the click and page-end waits).
void ApplyPendingShow();
void ApplyPendingHide();

// ---- extent, face and voice records --------------------------------------------

struct VoiceRecord {
  int32_t slot, character, number, volume;
};
extern VoiceRecord LastVoiceRecord;
extern int32_t VoiceOnPage;
// One saved extent and voice per re-displayed page.
constexpr int kSavedPageRecords = 128;
extern TextExtent SavedTextExtents[kSavedPageRecords];
extern VoiceRecord SavedVoiceRecords[kSavedPageRecords];
struct VoiceKeepRecord {
  VoiceRecord record;
  int32_t on_page;
};
extern VoiceKeepRecord VoiceKeep;

// ---- byte images for the engine snapshot (little-endian int32) --------------
constexpr size_t kMessageWindowsImageBytes = kMessageWindowCount * kMessageWindowWords * 4;
constexpr size_t kTiedObjectsImageBytes = 32 * 8;
constexpr size_t kHideWordsImageBytes = 20;
constexpr size_t kNameCaptionLayoutsImageBytes = 48;
std::vector<uint8_t> MessageWindowsImage();
std::vector<uint8_t> TiedObjectsImage();
std::vector<uint8_t> HideWordsImage();  // TiedCount, HideRequest, ShowRequest, Hidden, CursorHideWord
std::vector<uint8_t> NameCaptionLayoutsImage();
// False (nothing changed) for an image of the wrong size.
bool LoadMessageWindowsImage(const uint8_t* data, size_t size);
bool LoadTiedObjectsImage(const uint8_t* data, size_t size);
bool LoadHideWordsImage(const uint8_t* data, size_t size);
bool LoadNameCaptionLayoutsImage(const uint8_t* data, size_t size);

}  // namespace kv

namespace kv {
// What the face, voice and sound escapes call: the sound front end and
// the picture loader (tests put recorders in).
struct TextSoundHooks {
  int32_t (*play)(const char* name, int32_t channel, int32_t loop_start, int32_t loop_end,
                  int32_t left, int32_t right);
  int32_t (*stop)(int32_t channel);
  int (*load_picture)(int32_t surface, const char* name, uint32_t flags, int32_t priority);
};
extern TextSoundHooks TextSound;
}  // namespace kv

namespace kv {
// ---- backlog screen (HistoryCtrl) ---------------------------------------------
constexpr int kBacklogEntryCount = 256;
constexpr int kBacklogTextBytes = 1024;
constexpr int kBacklogElementCount = 16;
constexpr int kBacklogElementWords = 16;
// One backlog entry: four cp932 texts and the script's values (value 0
// the voice slot, 1 the voice's character, 4-7 the entry's screen area).
struct BacklogEntry {
  char Texts[4][kBacklogTextBytes];
  int32_t Values[16];
};
extern BacklogEntry BacklogEntries[kBacklogEntryCount];
extern int32_t BacklogCount;
// Elements by role: 0 scroll thumb, 1 range marker, 2 close, 3 voice,
// 4 scroll up, 5 scroll down, 6 entry highlight, 7-15 plain.
extern int32_t BacklogElement[kBacklogElementCount][kBacklogElementWords];
// Button states: 0 disabled, 1 normal, 2 pointed at, 3 active, 4 active
// and pointed at. Slots 0 and 1 keep the registers last laid out instead.
struct BacklogElementStateRecord {
  int32_t State, Shown;
  int32_t Laid[3];
};
extern BacklogElementStateRecord BacklogElementState[kBacklogElementCount];
extern int32_t BacklogEntryState[kBacklogEntryCount];
extern int32_t BacklogHighlightShown;  // entry shown highlighted, -1 none

// The thumb or marker extent on a track {x, y, w, h} for positions
// [first, end) of n: {y, height}. False when n <= 0.
bool BacklogBarExtent(const int32_t track[4], int64_t first, int64_t end, int64_t n, int32_t* y,
                      int32_t* height);
// The scroll position of a drag at pointer y on the track over n positions.
int32_t BacklogDragPosition(const int32_t track[4], int32_t n, int32_t pointer_y);

// ---- message window buttons (MWBTSet, MWBTUpdate) ------------------------------
constexpr int kWindowButtonCount = 32;
struct MessageWindowButton {
  int32_t Object, BaseCell, HitObject;
};
extern MessageWindowButton MessageWindowButtons[kWindowButtonCount];

// What the backlog and the buttons read and play through: the pixel under
// the pointer, a channel's playing bit and the loaded-sound player (tests
// put recorders in).
struct PointerHitHooks {
  uint32_t (*pixel_at_mouse)(int32_t object);
  int (*channel_playing)(int32_t channel);
  int32_t (*play_loaded)(const char* name, int32_t channel, int32_t loop_start, int32_t loop_end,
                         int32_t left, int32_t right);
};
extern PointerHitHooks PointerHit;
// Start values of both (tests).
void ResetBacklogAndButtons();
}  // namespace kv
