// Style escapes, colour sets, faces, names, voices and sound effects in
// message text, over a window record fixture with a recording front end.
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "sound/sound.h"
#include "text_fixture.h"

namespace kv::texttest {
namespace {

constexpr int32_t kSurf = 40, kObj = 7;

struct Played {
  std::string name;
  int32_t channel, volume;
};
// The hooks are plain functions with no fixture to write to, so their records are globals. SetUp
// empties them, and a test clears them again before counting a later stage.
std::vector<Played> g_played;
std::vector<int32_t> g_stopped;
std::vector<std::string> g_loaded;

int32_t RecordPlay(const char* name, int32_t channel, int32_t, int32_t, int32_t left, int32_t) {
  g_played.push_back({name, channel, left});
  return 1;
}
int32_t RecordStop(int32_t channel) {
  g_stopped.push_back(channel);
  return 1;
}
int CountLoad(int32_t surface, const char* name, uint32_t, int32_t priority) {
  g_loaded.push_back(std::string(name) + "@" + std::to_string(surface) + "/" + std::to_string(priority));
  return 1;
}

class StyleTest : public TextTest {
 protected:
  // The base set-up resets the text services, so the recording hooks go in after it. Voice records
  // are globals, zeroed here and in TearDown so that names and colours do not pass from one test
  // to the next.
  void SetUp() override {
    TextTest::SetUp();
    g_played.clear();
    g_stopped.clear();
    g_loaded.clear();
    TextSound = {RecordPlay, RecordStop, CountLoad};
    std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
  }
  void TearDown() override {
    std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
    RedisplayThread = nullptr;
    EngineStateWord = kEngineStateStart;
    TextTest::TearDown();
  }
  // MakeWindow fills record 0 of MessageWindows, and index 0 makes it the thread's window too. A
  // second call wipes and refills that same record, so an earlier reference then shows the new
  // contents.
  MessageWindow& Window() {
    MessageWindow& w = MakeWindow(kObj, kSurf, 400, 200);
    CurrentThread->MessageWindow = 0;
    return w;
  }
  // The guard takes two settings together: the redisplay bit in the state word and the thread it
  // applies to. Both are undone when it is turned off.
  void Guard(bool on) {
    if (on) EngineStateWord |= kStateRedisplay;
    else EngineStateWord &= ~kStateRedisplay;
    RedisplayThread = on ? CurrentThread : nullptr;
  }
};

TEST_F(StyleTest, ColourEscapes) {
  MessageWindow& w = Window();
  w.DefColour = 3;
  w.DefRubyColour = 4;
  w.DefShadowColour = 5;
  w.DefRubyShadowColour = 6;
  w.Colour = 10;
  w.RubyColour = 11;
  w.ShadowColour = 12;
  Call("\\Col(", {Int(-1)});
  EXPECT_EQ(w.Colour, 3);
  EXPECT_EQ(w.RubyColour, 11);  // left out: kept
  Call("\\Col(", {Int(-1), Int(-1)});
  EXPECT_EQ(w.RubyColour, 4);
  // A single operand also reaches the reading: RubyColour follows the main 5, and RubyShadowColour
  // takes the main shadow, which is still 12 as no shadow was given.
  Call("\\ColS(", {Int(5)});
  EXPECT_EQ(w.Colour, 5);
  EXPECT_EQ(w.ShadowColour, 12);
  EXPECT_EQ(w.RubyColour, 5);
  EXPECT_EQ(w.RubyShadowColour, 12);
  Call("\\ColS(", {Int(-1), Int(-1), Int(-1), Int(-1)});
  EXPECT_EQ(w.ShadowColour, 5);
  EXPECT_EQ(w.RubyShadowColour, 6);

  w.Colour = 10;
  // With 0x41 the colour goes to the default alone, so Colour keeps its 10. With 0x101 below,
  // current and default both take 8, and the -2 brings the reading's default 4 back in place of
  // 20.
  Call("\\ColF(", {Int(0x41), Int(7)});
  EXPECT_EQ(w.DefColour, 7);
  EXPECT_EQ(w.Colour, 10);
  w.RubyColour = 20;
  Call("\\ColF(", {Int(0x101), Int(8), Int(-2)});
  EXPECT_EQ(w.Colour, 8);
  EXPECT_EQ(w.DefColour, 8);
  EXPECT_EQ(w.RubyColour, 4);
  EXPECT_EQ(w.DefRubyColour, 4);
  // Order: main 0, ruby 0, main 1 (the background), ruby 1.
  Call("\\ColF(", {Int(0x303), Int(1), Int(2), Int(3), Int(-1)});
  EXPECT_EQ(w.Colour, 1);
  EXPECT_EQ(w.RubyColour, 2);
  EXPECT_EQ(w.BackColour, 3);
  EXPECT_EQ(w.RubyBackColour, -1);
  EXPECT_EQ(w.DefBackColour, 3);

  Call("\\Shadow(", {Int(9), Int(0), Int(7)});
  EXPECT_EQ(w.DefShadowLast, 7);
  EXPECT_EQ(w.ShadowColour, 9);
  Call("\\ShadowR(", {Int(8), Int(1), Int(2)});
  EXPECT_EQ(w.DefRubyShadowFirst, 1);
  EXPECT_EQ(w.RubyShadowColour, 8);

  Call("\\FontCol(", {Int(9), Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7)});
  for (int k = 0; k < 7; ++k) EXPECT_EQ(TextColourSet[k][9], static_cast<uint32_t>(k + 1));
  // All 7 x 256 entries are compared because the sets lie one after another: index 256 of one set
  // is entry 0 of the next, so a write out of range could show up elsewhere in the table.
  std::vector<uint32_t> sets(&TextColourSet[0][0], &TextColourSet[0][0] + 7 * 256);
  Call("\\FontCol(", {Int(256), Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7)});
  Call("\\FontCol(", {Int(-1), Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7)});
  EXPECT_EQ(std::vector<uint32_t>(&TextColourSet[0][0], &TextColourSet[0][0] + 7 * 256), sets);
  SetCurrentColourSet(3);
  uint32_t v = 0;
  EXPECT_TRUE(TextColourValue(9, &v));
  EXPECT_EQ(v, 4u);
  SetCurrentColourSet(9);  // refused
  EXPECT_EQ(CurrentColourSet, 3);
  SetCurrentColourSet(0);
}

TEST_F(StyleTest, FontAndSizeEscapes) {
  MessageWindow& w = Window();
  PageFontEntry = 6;
  w.DefFontEntry = 19;
  // Style -4 counts from the page's entry 6 and resolves to entry 9. The sizes of 0 in the next
  // call are then filled from that entry, 12 high and 6 wide.
  Call("\\ms", {Int(-1), Int(-4)});
  EXPECT_EQ(w.TextFontEntry, 9);
  EXPECT_EQ(w.PitchX, 24);  // the sizes given (the window's current ones) are kept
  Call("\\ms", {Int(2), Int(-4), Int(0), Int(0), Int(0), Int(0)});
  EXPECT_EQ(w.Colour, 2);
  EXPECT_EQ(w.CharWidth, 6);
  EXPECT_EQ(w.PitchY, 12);
  Call("\\e", {});
  EXPECT_EQ(w.TextFontEntry, 19);  // the page clear drops it
  EXPECT_EQ(w.PitchX, 12);
  Call("\\m", {Int(-1), Int(9)});
  EXPECT_EQ(w.PitchX, 6);
  EXPECT_EQ(w.CharWidth, 12);  // kept by \m
  Call("\\mr", {Int(5), Int(3)});
  EXPECT_EQ(w.RubyColour, 5);
  EXPECT_EQ(w.RubyPitchY, 8);
  Call("\\msr", {Int(-1), Int(6), Int(0), Int(0), Int(9), Int(0)});
  EXPECT_EQ(w.RubyPitchX, 9);
  EXPECT_EQ(w.RubyCharHeight, 10);

  // \md takes the speaker's colours where its own is negative.
  VoiceChrRecords[4].colour[0] = 40;
  VoiceChrRecords[4].colour[1] = 41;
  FaceCharacter = 4;
  Call("\\md", {Int(-1), Int(9), Int(0), Int(0), Int(0), Int(0)});
  EXPECT_EQ(w.DefColour, 40);
  EXPECT_EQ(w.Colour, 40);
  EXPECT_EQ(w.DefShadowColour, 41);
  EXPECT_EQ(w.ShadowColour, 41);
  EXPECT_EQ(w.DefFontEntry, 9);
  EXPECT_EQ(w.PitchX, 6);
  Call("\\mdr", {Int(7), Int(3), Int(0), Int(0), Int(0), Int(0)});
  EXPECT_EQ(w.DefRubyColour, 7);
  EXPECT_EQ(w.RubyFontEntry, 3);
  EXPECT_EQ(w.RubyPitchX, 4);
  FaceCharacter = 0;
}

TEST_F(StyleTest, RubyCharacterAndRubyText) {
  MessageWindow& w = Window();
  Call("\\RA(", {Str("\x8A\xBF" "x")});
  EXPECT_EQ(std::string(w.RubyChar), "\x8A\xBF");
  Call("\\RA(", {Str("")});
  EXPECT_EQ(w.RubyChar[0], 0);

  // One base character under three ruby characters: the base is centred.
  w.PitchX = w.CharWidth = 24;
  w.RubyPitchX = w.RubyCharWidth = 12;
  w.RubyFontEntry = 9;  // a 12-pixel row
  w.PenX = 100;
  w.PenY = 50;
  // W1 is the two-byte base at its full pitch of 24; W2 is three one-byte characters at half the
  // ruby pitch, 3 x 6 = 18. The gap of 3 puts the reading at 100, 109 and 118, in a row 12 above
  // the pen. The reading is drawn first, so the base is the fourth call.
  Call("\\R(", {Str("\x8A\xBF"), Str("abc")});
  ASSERT_EQ(raster_.calls.size(), 4u);
  EXPECT_EQ(raster_.calls[0].x, 100);  // the reading: a, b, c
  EXPECT_EQ(raster_.calls[0].y, 38);
  EXPECT_EQ(raster_.calls[2].x, 118);  // one gap of (24 - 18) / 2 after each
  EXPECT_EQ(raster_.calls[3].x, 100);  // the base: W1 = 24 > W2 = 18, so the reading spreads
  EXPECT_EQ(w.PenX, 124);              // x0 + max(W1, W2)
  EXPECT_EQ(w.PitchX, 24);
  raster_.calls.clear();
  w.PenX = 0;
  Call("\\R(", {Str("A"), Str("abc")});  // W1 = 12 < W2 = 18: the base centred under it
  ASSERT_EQ(raster_.calls.size(), 4u);
  // (18 - 12) / 2 = 3 centres the base, and the pen moves on by the wider 18.
  EXPECT_EQ(raster_.calls[3].x, 3);
  EXPECT_EQ(w.PenX, 18);
}

// ---- faces -----------------------------------------------------------------------------

class FaceTest : public StyleTest {
 protected:
  // Surfaces, objects and text origins differ by 1 between the two slots, so a test can tell which
  // slot an escape used. The -1 for loaded file and shown cell means nothing is there yet, which
  // makes the first \Face( load its file.
  MessageWindow& FaceWindow() {
    MessageWindow& w = Window();
    for (int slot : {0, 1}) {
      FaceSlotWord(w, slot, kFaceSurface) = 60 + slot;
      FaceSlotWord(w, slot, kFaceObject) = 30 + slot;
      FaceSlotWord(w, slot, kFaceCellWidth) = 10;
      FaceSlotWord(w, slot, kFaceCellHeight) = 10;
      FaceSlotWord(w, slot, kFaceCellsPerRow) = 4;
      FaceSlotWord(w, slot, kFaceFileLoaded) = -1;
      FaceSlotWord(w, slot, kFaceCellShown) = -1;
      FaceSlotWord(w, slot, kFaceTextOriginX) = 100 + slot;
      FaceSlotWord(w, slot, kFaceColour) = -1;
      FaceSlotWord(w, slot, kFaceFontEntry) = -100;
      for (int k = kFaceCharWidth; k <= kFaceRubyPitchY; ++k) FaceSlotWord(w, slot, k) = -1;
      FaceSlotWord(w, slot, kFaceRubyFontEntry) = -100;
      AllocObject(30 + slot);
    }
    DXGLcreateSurf(60, 40, 20, kSurfDib);  // 4 x 2 cells
    DXGLcreateSurf(61, 40, 10, kSurfDib);  // 4 x 1 cells
    CaptionFlags = 1;
    return w;
  }
};

TEST_F(FaceTest, CellsSlotsFallbackAndOneLoad) {
  MessageWindow& w = FaceWindow();
  VoiceChrRecords[5].colour[0] = 33;
  VoiceChrRecords[5].colour[1] = -1;
  Call("\\Face(", {Int(0), Int(5)});
  // Cell 5 at 4 cells a row is column 1 of row 1, so the source starts at (10, 10). With face 0
  // the cell number also names the speaker, hence colour 33 from record 5.
  EXPECT_EQ(ObjectTable[30]->SourceX, 10);
  EXPECT_EQ(ObjectTable[30]->SourceY, 10);
  EXPECT_EQ(FaceSlotWord(w, 0, kFaceCellShown), 5);
  EXPECT_EQ(CurrentSpeaker(), 5);
  EXPECT_EQ(CaptionFlags & 0x22, 0x22u);
  EXPECT_EQ(w.DefColour, 33);
  EXPECT_EQ(w.OriginX, 100);
  ASSERT_EQ(g_loaded.size(), 1u);
  EXPECT_EQ(g_loaded[0], "face00.FBX@60/16");
  Call("\\Face(", {Int(0), Int(6)});
  EXPECT_EQ(g_loaded.size(), 1u);  // the same file is not loaded again

  Call("\\Face(", {Int(5), Int(2)});
  EXPECT_EQ(ObjectTable[31]->SourceX, 20);
  EXPECT_EQ(FaceSlotWord(w, 1, kFaceFileLoaded), 5);
  EXPECT_EQ(FaceCharacter, 5);
  EXPECT_EQ(w.OriginX, 101);
  // Cell 6 lies outside face 5's picture: cell 5 of face 0 in slot 0.
  Call("\\Face(", {Int(5), Int(6)});
  // Surface 61 is 40 x 10 and holds cells 0 to 3, so cell 6 has no picture there.
  EXPECT_EQ(FaceCharacter, 0);
  EXPECT_EQ(FaceCell, 5);
  EXPECT_EQ(ObjectTable[30]->SourceX, 10);
  EXPECT_EQ(ObjectTable[30]->SourceY, 10);
  EXPECT_EQ(w.OriginX, 100);
  // A speaker outside 0-127 has no colours.
  w.DefColour = 1;
  Call("\\Face(", {Int(0), Int(300)});
  EXPECT_EQ(w.DefColour, -1);
}

TEST_F(FaceTest, PageKindBitSevenAndTheGuard) {
  MessageWindow& w = FaceWindow();
  VoiceChrRecords[3].colour[0] = 21;
  PageKind = 2;
  // This bit keeps the picture from being loaded or shown, yet the speaker and the default colour
  // still change. For the guarded call DefColour is put to 0 first, so that 21 proves a new write.
  PageKindFlags[2] = 0x80;
  Call("\\Face(", {Int(0), Int(3)});
  EXPECT_TRUE(g_loaded.empty());
  EXPECT_EQ(FaceSlotWord(w, 0, kFaceCellShown), -1);
  EXPECT_EQ(CurrentSpeaker(), 3);
  EXPECT_EQ(w.DefColour, 21);
  PageKindFlags[2] = 0;
  w.DefColour = 0;
  Guard(true);
  Call("\\Face(", {Int(0), Int(3)});
  Guard(false);
  EXPECT_TRUE(g_loaded.empty());
  EXPECT_EQ(w.DefColour, 21);  // only the defaults
}

// ---- names -----------------------------------------------------------------------------

TEST_F(StyleTest, NamesAndRegisterStrings) {
  MessageWindow& w = Window();
  std::strcpy(VoiceChrRecords[3].names[0], "abcdefghi");
  // Two registers hold 8 bytes, so 7 characters and the closing NUL fit. In the next name a
  // two-byte character would be cut in half at that limit, so the text ends before it.
  Call("\\NameGet(", {Int(0), Int(3), Int(100), Int(2)});
  char out[16] = {};
  RegGetString(100, out, sizeof out);
  EXPECT_EQ(std::string(out), "abcdefg");
  std::strcpy(VoiceChrRecords[3].names[0], "abcdef\x82\xA0z");  // byte 7 is a lead byte
  Call("\\NameGet(", {Int(0), Int(3), Int(100), Int(2)});
  RegGetString(100, out, sizeof out);
  EXPECT_EQ(std::string(out), "abcdef");
  RegSetString(4990, "keep");
  Call("\\NameGet(", {Int(0), Int(3), Int(4998), Int(3)});  // past register 4999: ignored
  EXPECT_EQ(RegGetInt(4998), 0);

  // A hash sign and a backslash can start escapes in message text; in a name they must come out as
  // plain characters. names[3], the entry after the one asked for, is the reading that \NameR(
  // draws first.
  std::strcpy(VoiceChrRecords[3].names[2], "#\\");
  std::strcpy(VoiceChrRecords[3].names[3], "r");
  w.PenX = 0;
  Call("\\Name(", {Int(2), Int(3)});
  ASSERT_EQ(raster_.calls.size(), 2u);
  EXPECT_EQ(raster_.calls[0].unit, '#');
  EXPECT_EQ(raster_.calls[1].unit, '\\');
  EXPECT_EQ(w.PenX, 24);
  raster_.calls.clear();
  Call("\\NameR(", {Int(2), Int(3)});
  ASSERT_EQ(raster_.calls.size(), 3u);
  EXPECT_EQ(raster_.calls[0].unit, 'r');
  EXPECT_EQ(raster_.calls[1].unit, '#');
  EXPECT_EQ(raster_.calls[2].unit, '\\');

  // \$ breaks the line to the indent at a newline.
  RegSetString(200, "ab\ncd");
  w.IndentX = 30;
  w.IndentColumn = 2;
  w.PenX = 50;
  w.PenY = 10;
  w.PitchY = 20;
  raster_.calls.clear();
  Call("\\$", {Int(200)});
  ASSERT_EQ(raster_.calls.size(), 4u);
  EXPECT_EQ(raster_.calls[0].x, 50);
  // The break moves the pen to IndentX 30 and down by PitchY, 10 + 20 = 30. The column restarts at
  // IndentColumn 2, and two more letters make it 4.
  EXPECT_EQ(raster_.calls[2].x, 30);
  EXPECT_EQ(raster_.calls[2].y, 30);
  EXPECT_EQ(w.Line, 1);
  EXPECT_EQ(w.Column, 4);
}

// ---- voices and sound effects --------------------------------------------------------------

TEST_F(StyleTest, VoicesAndSoundEffects) {
  Window();
  // Voice slot 1 plays on channel 9. For character 2, global flag 52 switches the voice and global
  // value 42, here 50, sets its level.
  VoiceChannels[1] = 9;
  VoiceChrRecords[2].voice_flag = 52;
  VoiceChrRecords[2].voice_value = 42;
  SetGlobalValue(42, 50);
  // Voices off: played at volume 0, recorded all the same.
  Call("\\Voice(", {Int(1), Int(2), Int(7), Int(80)});
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].name, "02_00007");
  EXPECT_EQ(g_played[0].channel, 9);
  EXPECT_EQ(g_played[0].volume, 0);
  EXPECT_EQ(g_stopped, std::vector<int32_t>{9});
  EXPECT_EQ(VoiceOnPage, 1);
  EXPECT_EQ(LastVoiceRecord.number, 7);
  // Voices on: volume = value x volume / 100; a second voice is not recorded.
  SetGlobalFlag(52);
  SetGlobalFlag(73);
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  // 50 x 80 / 100 = 40. The record keeps number 7 because VoiceOnPage is already set by the first
  // voice.
  EXPECT_EQ(g_played.back().volume, 40);
  EXPECT_EQ(LastVoiceRecord.number, 7);
  // Indexes outside the tables count as off.
  VoiceChrRecords[2].voice_flag = 5000;
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  EXPECT_EQ(g_played.back().volume, 0);
  VoiceChrRecords[2].voice_flag = 52;

  // Instant skip, and the automatic mode with no time: nothing plays.
  g_played.clear();
  EngineStateWord |= kStateSkipFast;
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  Call("\\SE(", {Int(4), Int(3), Int(60)});
  // Assigning the whole word drops the instant skip and leaves the automatic mode. The same call
  // plays once TextSpeed[0] is 30.
  EngineStateWord = kEngineStateStart | kStateSkip2Fast;
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  EXPECT_TRUE(g_played.empty());
  MessageSettings.TextSpeed[0] = 30;
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  EXPECT_EQ(g_played.size(), 1u);
  EngineStateWord = kEngineStateStart;

  // A lip-sync object script is stopped, with the slot's channel.
  AllocObject(12);
  // Object 12 is made to look like a running script, with a code position, an entry in the active
  // list and a tie to voice slot 1. Position -1 afterwards means it has left the list.
  ObjectTable[12]->CodePosition = 8;
  ActiveThreadList[0] = 12;
  ActiveThreadCount = 1;
  VoiceSlotObjects[1] = 12;
  g_stopped.clear();
  Call("\\Voice(", {Int(1), Int(2), Int(8), Int(80)});
  EXPECT_EQ(ActiveThreadPosition(12), -1);
  EXPECT_EQ(g_stopped, std::vector<int32_t>{9});
  VoiceSlotObjects[1] = 0;

  // Sound effects off: the channel stops and the effect plays at 0.
  g_played.clear();
  g_stopped.clear();
  Call("\\SE(", {Int(4), Int(3), Int(60)});
  ASSERT_EQ(g_played.size(), 1u);
  // The first operand of \SE( is the channel itself, not a slot to look up, so 4 is both stopped
  // and played on. Flag 72 turns effects on.
  EXPECT_EQ(g_played[0].name, "SE003");
  EXPECT_EQ(g_played[0].volume, 0);
  EXPECT_EQ(g_stopped, std::vector<int32_t>{4});
  SetGlobalFlag(72);
  Call("\\SE(", {Int(4), Int(3), Int(60)});
  EXPECT_EQ(g_played.back().volume, 60);

  // Under the guard: \Voice( only records, \SE( does nothing.
  g_played.clear();
  // Clearing VoiceOnPage opens the record again, so the guarded call can replace the 7 with its 9.
  VoiceOnPage = 0;
  Guard(true);
  Call("\\Voice(", {Int(1), Int(2), Int(9), Int(80)});
  Call("\\SE(", {Int(4), Int(3), Int(60)});
  Guard(false);
  EXPECT_TRUE(g_played.empty());
  EXPECT_EQ(LastVoiceRecord.number, 9);
  VoiceChannels[1] = 0;
  ResetProgressServices();
}

}  // namespace
}  // namespace kv::texttest
