// The input keyword handlers, cursor selection and the pointer frames.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>

#include "app/app.h"
#include "files/files.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "progress/progress.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script/script.h"
#include "support/script_assembler.h"
#include "tests/input/cursor_fixtures.h"
#include "tests/input/input_fixture.h"
#include "text/text.h"

namespace kv::inputtest {
namespace {

// Builds an integer operand. The cast keeps the bits of a negative number, so -1 is stored as
// 0xFFFFFFFF.
CodeCell Int(int32_t v) { return {0, 0, kOpInt, uint32_t(v)}; }

// Looks a keyword up by name and gives its handler, or null when the table has no such keyword.
KeywordHandler Handler(const char* name) {
  int index = FindKeyword(name);
  return index >= 0 ? KeywordTable[index].exec : nullptr;
}

// Calls the keyword handlers directly with operands built by hand, so no script has to run. A
// small module is still installed, because string operands are offsets into its pool and KeyJump
// needs a label to find.
class CommandTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    FreeAllScriptModules();
    for (int id = 0; id < kObjectCount; ++id) FreeObject(id);
    std::memset(RegisterFileData(), 0, sizeof(int32_t) * kRegisterCount);
    OperandStackClear();
    InitEngineTables();
    RegisterInputHandlers();
    AllocObject(kMainThreadId);
    CurrentThreadId = kMainThreadId;
    // The pointer is taken from the table after AllocObject, so it refers to the new main thread
    // and not to an object freed above.
    CurrentThread = ObjectTable[kMainThreadId];
    // With no thread in re-display the guarded handlers do their work. The re-display test sets
    // this itself.
    RedisplayThread = nullptr;

    test::ScriptAssembler a;
    for (const char* s : {"hand", "_arrow_", "nothing", "target", "missing"})
      strings_[s] = a.PoolOffsetOf(s);
    a.Int(0).End();
    // Code comes before the label, so it does not sit at the start of the module. The string
    // "missing" is in the pool but has no label, which gives KeyJump a name it cannot find.
    a.Label("target");
    a.Int(1).End();
    module_ = test::InstallTestModule("inputcmd", a.Build());
    // If the install fails, the assertion ends SetUp here and CurrentModule is not set to a bad
    // id.
    ASSERT_NE(module_, 0);
    CurrentModule = module_;
  }
  void TearDown() override {
    FreeAllScriptModules();
    platform::SetProgramFolderOverride("");
    // Only tests that called Folder have something to delete; for the rest folder_ is still empty.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    InputTest::TearDown();
  }

  // Gives a string operand from the pool built in SetUp. A string that was not put there makes
  // at() throw std::out_of_range, so a new one must be added to the list in SetUp first.
  CodeCell Str(const char* s) { return {0x01, 0, kOpString, strings_.at(s)}; }

  // Writes the operands into the stack cells from index 0 and hands the handler a cursor with
  // their number. The status is zeroed first, so the return value belongs to this call alone. An
  // unknown keyword fails the test and returns 0, which looks like a normal status to the caller.
  uint32_t Call(const char* name, std::initializer_list<CodeCell> ops) {
    KeywordHandler h = Handler(name);
    EXPECT_NE(h, nullptr) << name;
    if (!h) return 0;
    OperandStack.count = 0;
    int i = 0;
    for (const CodeCell& c : ops) OperandStack.cells[i++] = c;
    HandlerStatus = 0;
    // The operand count is stored in an int8_t, so a call can pass at most 127. The longest one
    // here has twelve.
    h(OperandCursor{0, int8_t(ops.size()), 0, 0});
    return HandlerStatus;
  }

  // A scratch program folder holding `files` (path -> contents).
  void Folder(const std::map<std::string, std::vector<uint8_t>>& files) {
    if (folder_.empty()) {
      // The folder is named after the running test, and later calls in the same test reuse the
      // path.
      folder_ = (std::filesystem::temp_directory_path() /
                 ("kv_input_" + std::string(testing::UnitTest::GetInstance()
                                                ->current_test_info()
                                                ->name())))
                    .string();
    }
    // Old files are removed each time, so a case sees just the files it lists. Cursor is created
    // even when unused, since opening an output file does not create its folder.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ + "/Cursor");
    for (const auto& [path, data] : files) {
      std::ofstream out(folder_ + "/" + path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    platform::SetProgramFolderOverride(folder_);
  }

  // Pool offset of each string that Str can use, filled in SetUp.
  std::map<std::string, uint32_t> strings_;
  int32_t module_ = 0;
  std::string folder_;
};

// Gives each word a single bit of its own, so a read of the wrong word shows in the value. The raw
// words carry the bits of the masked ones shifted up by eight: 0x4 for pressed, 0x400 for
// raw_pressed.
void SetDistinctWords() {
  KeyStateWordRecord& w = KeyStateWords;
  w.down = 0x1;
  w.repeat1 = 0x2;
  w.pressed = 0x4;
  w.released = 0x8;
  w.repeat2 = 0x10;
  w.raw_down = 0x100;
  w.raw_repeat1 = 0x200;
  w.raw_pressed = 0x400;
  w.raw_released = 0x800;
  w.raw_repeat2 = 0x1000;
}

// Kinds 0 to 4 read the masked words, and adding 128 reads the raw counterpart: 2 gives 0x4 and
// 130 gives 0x400. Kinds outside both ranges fall back to the masked down word, as 5, 127 and 133
// show.
TEST_F(CommandTest, KeyStsGetReadsTheWordOfTheKind) {
  SetDistinctWords();
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0x1},     {1, 0x2},     {2, 0x4},     {3, 0x8},     {4, 0x10},
      {5, 0x1},     {-1, 0x1},    {127, 0x1},   {128, 0x100}, {129, 0x200},
      {130, 0x400}, {131, 0x800}, {132, 0x1000}, {133, 0x1},
  };
  for (auto [kind, want] : cases) {
    SCOPED_TRACE(kind);
    // A value that no word holds, so a call that wrote nothing would not pass by accident.
    RegSetInt(100, -7);
    Call("KeyStsGet", {Int(kind), Int(100)});
    EXPECT_EQ(RegGetInt(100), want);
  }
}

TEST_F(CommandTest, KeyStsGetIgnoresResultRegistersOutsideTheFile) {
  SetDistinctWords();
  RegSetInt(0, 11);
  RegSetInt(kRegisterCount - 1, 22);
  // Covers both sides of the valid range, with kRegisterCount as the first index past the end. The
  // marks in the first and last registers would show a write that was clamped to either end.
  for (int32_t reg : {-1, -2, kRegisterCount, 0x7FFFFFFF, int32_t(0x80000000)}) {
    Call("KeyStsGet", {Int(2), Int(reg)});
  }
  Call("KeyStsGet", {Int(2)});  // no register given
  EXPECT_EQ(RegGetInt(0), 11);
  EXPECT_EQ(RegGetInt(kRegisterCount - 1), 22);
  // The last register is valid, so the limit is exactly kRegisterCount - 1.
  Call("KeyStsGet", {Int(2), Int(kRegisterCount - 1)});
  EXPECT_EQ(RegGetInt(kRegisterCount - 1), 0x4);
}

// Operation 1 adds bits and 2 removes them; other values replace the word, as 0, 7 and -1 do. So
// 0xF with 0x3 and operation 2 leaves 0xC. Kind 128 changes the masked down word here, whereas
// KeyStsGet reads raw_down for it.
TEST_F(CommandTest, KeyStsSetChangesOneMaskedWord) {
  struct Case {
    int32_t kind, value, op;
    // Names the word the kind should reach, so one loop can set it up and check it for every row.
    ActionMask KeyStateWordRecord::*word;
    ActionMask before, after;
  } cases[] = {
      {128, 0x30, 0, &KeyStateWordRecord::down, 0x1, 0x30},  // any other kind: down
      {0, 0x30, 1, &KeyStateWordRecord::down, 0x1, 0x31},
      {1, 0x3, 2, &KeyStateWordRecord::repeat1, 0xF, 0xC},
      {2, 0x5, 7, &KeyStateWordRecord::pressed, 0xF0, 0x5},
      {3, 0x0, -1, &KeyStateWordRecord::released, 0xF0, 0x0},
      {4, 0x100, 1, &KeyStateWordRecord::repeat2, 0x1, 0x101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    KeyStateWords = {};
    KeyStateWords.*c.word = c.before;
    KeyStateWords.raw_down = 0x77;
    Call("KeyStsSet", {Int(c.kind), Int(c.value), Int(c.op)});
    EXPECT_EQ(KeyStateWords.*c.word, c.after);
    EXPECT_EQ(KeyStateWords.raw_down, 0x77u);  // unmasked words stay
  }
}

// With selector 0 the mask is tested against the pressed word, with 1 against the down word. One
// shared bit is enough, and a mask of 0 shares none and does not jump. The two words hold
// different bits, so testing the wrong one changes the result.
TEST_F(CommandTest, KeyJumpTakesTheLabelWhenTheWordSharesABit) {
  const uint32_t target = FindLabel(module_, "target", 0);
  ASSERT_NE(target, 0u);
  struct Case {
    int32_t mask, which;
    bool jumps;
  } cases[] = {{0x4, 0, true}, {0x1, 0, false}, {0x1, 1, true}, {0x4, 1, false},
               {0x5, 7, true}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << "/" << c.which);
    KeyStateWords = {};
    KeyStateWords.pressed = 0x4;
    KeyStateWords.down = 0x1;
    // Cleared for each row, or the target of an earlier jump would still be there when a row must
    // not jump.
    JumpTarget = 0;
    uint32_t status = Call("KeyJump", {Int(c.mask), Int(c.which), Str("target")});
    EXPECT_EQ(status, c.jumps ? uint32_t(kStatusJump) : 0u);
    EXPECT_EQ(JumpTarget, c.jumps ? target : 0u);
  }
  // Like Jump, the thread takes the current module by name.
  std::strcpy(CurrentThread->ScriptName, "elsewhere");
  CurrentThread->Module = 0;
  KeyStateWords.pressed = 0x4;
  ASSERT_EQ(Call("KeyJump", {Int(0x4), Int(0), Str("target")}), uint32_t(kStatusJump));
  EXPECT_STREQ(CurrentThread->ScriptName, GetScriptModule(module_)->base_name);
  EXPECT_EQ(CurrentThread->Module, module_);
  // A missing label stops the script instead of jumping.
  platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Ok);
  KeyStateWords.pressed = 0x4;
  JumpTarget = 0;
  EXPECT_EQ(Call("KeyJump", {Int(0x4), Int(0), Str("missing")}), uint32_t(kStatusStop));
  EXPECT_EQ(JumpTarget, 0u);
}

// KeyReset clears the words and also makes the repeat channels start over, unlike ClearKeyStates,
// which leaves them counting.
TEST_F(CommandTest, KeyResetClearsWordsResetsRepeatAndCopiesForTheGuiControls) {
  Script("0 key 0x1C down\n0 button left down\n");
  // By the third frame the first repeat pulse is long over, so a pulse after the reset must come
  // from the reset itself.
  Frames(3);
  ASSERT_NE(KeyStateWords.down, 0u);
  KeyboardPointerSwitch = 5;
  Call("KeyMouse", {Int(9)});
  EXPECT_EQ(KeyboardPointerSwitch, 9);

  GuiInputHold = 0;
  Call("KeyReset", {});
  EXPECT_EQ(KeyStateWords.down | KeyStateWords.raw_down | KeyStateWords.mouse_down, 0u);
  EXPECT_EQ(KeyRepeat[0].delay, 41);
  EXPECT_EQ(KeyRepeat[1].interval, 20);
  EXPECT_EQ(KeyRepeat[0].last, 0u);
  // The copy keeps the key and button bytes while its words are already zero, so the GUI controls
  // can still see what is held but get no actions from it.
  EXPECT_EQ(GuiInputCopy.current[0x1C], 0x80);
  EXPECT_EQ(GuiInputCopy.current[0x110], 0x80);
  EXPECT_EQ(GuiInputCopy.down, 0u);
  // After the reset the held keys pulse again as a change.
  Frames(1);
  // The reset set the last held set to 0, so the keys still held now differ from it, and that
  // difference is what pulses.
  EXPECT_NE(KeyStateWords.repeat1, 0u);

  GuiInputHold = 1;
  Call("KeyReset", {});
  // With the hold set, the copy is left without the held key, although Enter is still down.
  EXPECT_EQ(GuiInputCopy.current[0x1C], 0);
}

// MPos moves the pointer itself, so a frame has to run before MousePosition shows the new place.
TEST_F(CommandTest, MPosAndMClipMoveThePointer) {
  Call("MPos", {Int(123), Int(45)});
  Frames(1);
  EXPECT_EQ(MousePosition.x, 123);
  EXPECT_EQ(MousePosition.y, 45);

  // In a window MClip is ignored.
  ASSERT_TRUE(platform::CreateMainPlatformWindow("class", "title"));
  Call("MClip", {Int(100), Int(100), Int(201), Int(50)});
  EXPECT_EQ(PointerClip.on, 0);
  Frames(1);
  EXPECT_EQ(MousePosition.x, 123);

  platform::SetWindowFullScreen(true);
  FullScreenMode = 1;
  Call("MClip", {Int(100), Int(100), Int(201), Int(50)});
  EXPECT_EQ(PointerClip.on, 1);
  EXPECT_EQ(PointerClip.width, 201);
  Frames(1);
  // Switching the clip on moves the pointer into the rectangle. Its x is the middle, 100 + 201 / 2
  // = 200 in whole numbers; its y ends 8 below the top edge and not at half height.
  EXPECT_EQ(MousePosition.x, 200);
  EXPECT_EQ(MousePosition.y, 108);
  // Now clipped: a move outside the rectangle stays inside it.
  Call("MPos", {Int(0), Int(0)});
  Frames(1);
  EXPECT_EQ(MousePosition.x, 100);
  EXPECT_EQ(MousePosition.y, 100);
}

// Sub-command 0x103 stores one pointer frame and 0x203 one entry of the id table. Ids run from 0
// to 7, frames from 0 to 15, and a duration must be at least 1. A refused call must leave the
// tables as they were.
TEST_F(CommandTest, CurCtrlStoresPointerFramesAndRefusesBadOnes) {
  Call("CurCtrl", {Int(-1), Int(0x103), Int(2), Int(15), Int(10), Int(20), Int(30), Int(40),
                   Int(5), Int(6), Int(8), Int(1)});
  const PointerFrameRecord& f = PointerFrame[2][15];
  EXPECT_EQ(f.x, 10);
  EXPECT_EQ(f.y, 20);
  EXPECT_EQ(f.width, 30);
  EXPECT_EQ(f.height, 40);
  EXPECT_EQ(f.hot_x, 5);
  EXPECT_EQ(f.hot_y, 6);
  EXPECT_EQ(f.duration, 8);
  EXPECT_EQ(f.step, 1);

  struct Bad {
    int32_t id, frame, duration;
  } bad[] = {{-1, 0, 1}, {8, 0, 1}, {0, -1, 1}, {0, 16, 1}, {0, 0, 0}, {0, 0, -3}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << b.id << "/" << b.frame << "/" << b.duration);
    // The whole table is compared and not just one entry, because a bad index could land in a
    // neighbouring row.
    PointerFrameRecord before[kPointerIds][kPointerFrames];
    std::memcpy(before, PointerFrame, sizeof before);
    Call("CurCtrl", {Int(-1), Int(0x103), Int(b.id), Int(b.frame), Int(1), Int(1), Int(1), Int(1),
                     Int(0), Int(0), Int(b.duration), Int(0)});
    EXPECT_EQ(std::memcmp(before, PointerFrame, sizeof before), 0);
  }

  // Both ends of the range are tried from either side: 0 and 7 are stored, -1 and 8 are not.
  for (auto [index, stored] : {std::pair{0, true}, {7, true}, {-1, false}, {8, false}}) {
    SCOPED_TRACE(index);
    int32_t table[kPointerIds];
    std::memcpy(table, PointerIdTable, sizeof table);
    Call("CurCtrl", {Int(-1), Int(0x203), Int(index), Int(42)});
    if (stored) EXPECT_EQ(PointerIdTable[index], 42);
    else EXPECT_EQ(std::memcmp(table, PointerIdTable, sizeof table), 0);
  }
  // Unknown sub-commands do nothing.
  Call("CurCtrl", {Int(-1), Int(0x999), Int(0), Int(0)});
}

// The guard needs both the state bit and the current thread being the one in re-display. The calls
// below would each leave a mark if they ran, and the checks after them look for those marks.
TEST_F(CommandTest, GuardedHandlersDoNothingDuringTheReDisplay) {
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = CurrentThread;
  KeyStateWords = {};
  KeyStateWords.pressed = 0x4;
  Call("KeyStsSet", {Int(2), Int(0), Int(0)});
  Call("KeyMouse", {Int(3)});
  RegSetInt(10, 99);
  Call("KeyStsGet", {Int(2), Int(10)});
  Call("CurCtrl", {Int(-1), Int(0x203), Int(1), Int(7)});
  Call("Mouse", {Int(-255)});
  EXPECT_EQ(KeyStateWords.pressed, 0x4u);
  EXPECT_EQ(KeyboardPointerSwitch, 0);
  EXPECT_EQ(RegGetInt(10), 99);
  EXPECT_EQ(PointerIdTable[1], 0);
  // KeyJump is not guarded.
  EXPECT_EQ(Call("KeyJump", {Int(0x4), Int(0), Str("target")}), uint32_t(kStatusJump));
  RedisplayThread = nullptr;
}

// The extensions are tried in the order ANI, CUR, OVL, each in the program folder and then in
// Cursor. The animated file has two frames and the plain one has one, so the frame count tells
// which file was loaded.
TEST_F(CommandTest, CursorSearchTriesExtensionsAndFoldersInOrder) {
  const std::vector<uint8_t> cur = MakeSolidCur(2, 2, 0x00FF00);
  AniFixture a;
  a.icons = {cur, MakeSolidCur(3, 3, 0xFF0000)};
  const std::vector<uint8_t> ani = MakeAni(a);
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'u', 'r'};
  struct Case {
    const char* what;
    std::map<std::string, std::vector<uint8_t>> files;
    bool windows_cursor;  // global flag 11
    const char* name;
    bool loaded;
    // What the state keeps as the name. When nothing is found it is the OVL name, and when a file
    // is found but does not decode it is that file's name, with no further search.
    const char* file_name;
    int frames;
  } cases[] = {
      {"ANI in the program folder first", {{"hand.ANI", ani}, {"Cursor/hand.ANI", ani}}, true,
       "hand", true, "hand.ANI", 2},
      {"then Cursor\\ ANI", {{"Cursor/hand.ANI", ani}, {"hand.CUR", cur}}, true, "hand", true,
       "Cursor\\hand.ANI", 2},
      {"then CUR", {{"hand.CUR", cur}, {"Cursor/hand.CUR", cur}}, true, "hand", true, "hand.CUR", 1},
      {"then Cursor\\ CUR", {{"Cursor/hand.CUR", cur}, {"hand.OVL", cur}}, true, "hand", true,
       "Cursor\\hand.CUR", 1},
      {"an extension given is replaced", {{"hand.CUR", cur}}, true, "hand.bmp", true, "hand.CUR",
       1},
      {"then OVL", {{"Cursor/hand.OVL", cur}}, true, "hand", true, "Cursor\\hand.OVL", 1},
      {"nothing found", {}, true, "hand", false, "hand.OVL", 0},
      {"without flag 11 only OVL", {{"hand.ANI", ani}, {"hand.CUR", cur}}, false, "hand", false,
       "hand.OVL", 0},
      {"a file that does not decode", {{"hand.CUR", junk}}, true, "hand", false, "hand.CUR", 0},
      {"the arrow without a file", {}, true, "_ARROW_", true, "_arrow_", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row's name must be forgotten, since a load of the path already in use is
    // skipped.
    ResetCursorState();
    Folder(c.files);
    if (c.windows_cursor) SetGlobalFlag(11);
    else ClearGlobalFlag(11);
    LoadCursorFile(c.name);
    EXPECT_EQ(CursorLoaded(), c.loaded);
    EXPECT_STREQ(CursorState.file_name, c.file_name);
    // Set after the reset and the load, so that a loaded cursor is really shown and the applied
    // handle tells whether the load worked.
    CursorState.visibility_mode = 1;
    RefreshCursor(1);
    platform::CursorHandle applied = platform::AppliedCursor();
    EXPECT_EQ(applied != nullptr, c.loaded);
    EXPECT_EQ(platform::CursorFrameCount(applied), c.frames);
    if (std::string(c.file_name) == "_arrow_") {
      EXPECT_TRUE(platform::CursorIsSystemArrow(applied));
    }
  }
}

// The name is compared without regard to case and in its resolved form, so "HAND" matches
// Cursor\hand.CUR and the damaged file is never decoded. A name of 300 characters is refused
// before it can disturb the current cursor.
TEST_F(CommandTest, SameCursorIsNotLoadedTwiceAndBadNamesChangeNothing) {
  Folder({{"Cursor/hand.CUR", MakeSolidCur(2, 2, 0x00FF00)}});
  SetGlobalFlag(11);
  LoadCursorFile("hand");
  ASSERT_TRUE(CursorLoaded());
  CursorState.visibility_mode = 1;
  RefreshCursor(1);
  platform::CursorHandle first = platform::AppliedCursor();
  // Damage the file: a second load of the same path keeps the cursor.
  Folder({{"Cursor/hand.CUR", {1, 2, 3}}});
  LoadCursorFile("HAND");
  RefreshCursor(1);
  EXPECT_EQ(platform::AppliedCursor(), first);

  LoadCursorFile(std::string(300, 'x').c_str());
  EXPECT_STREQ(CursorState.file_name, "Cursor\\hand.CUR");
  EXPECT_TRUE(CursorLoaded());

  LoadCursorFile("");
  EXPECT_FALSE(CursorLoaded());
  EXPECT_STREQ(CursorState.file_name, "");
}

// A forced cursor is shown whatever the rest says. Otherwise the mode must be on,
// MessageHideState.Hidden must be 0 and the hide word must not block it: bit 0x01 does, 0x10000
// does not.
TEST_F(CommandTest, RefreshCursorShowsTheCursorOnlyWhenAllowed) {
  Folder({{"hand.CUR", MakeSolidCur(2, 2, 0x00FF00)}});
  SetGlobalFlag(11);
  struct Case {
    int32_t forced, mode;
    uint32_t hide;
    int32_t hidden;
    bool shown;
  } cases[] = {
      {0, 1, 0, 0, true},    {0, 0, 0, 0, false},   {0, 1, 0x01, 0, false},
      {0, 1, 0x10000, 0, true}, {0, 1, 0, 1, false}, {1, 0, 0xFF, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.forced << c.mode << c.hide << c.hidden);
    ResetCursorState();
    LoadCursorFile("hand");
    CursorState.forced_visible = c.forced;
    CursorState.visibility_mode = c.mode;
    CursorHideWord = c.hide;
    MessageHideState.Hidden = c.hidden;
    RefreshCursor(1);
    EXPECT_EQ(platform::AppliedCursor() != nullptr, c.shown);
  }
  // Both are globals that the last row left set, and they would hide the cursor in the second
  // half.
  CursorHideWord = 0;
  MessageHideState.Hidden = 0;
  // Without force nothing is applied while the outcome stays the same.
  ResetCursorState();
  LoadCursorFile("hand");
  CursorState.visibility_mode = 1;
  RefreshCursor(1);
  // Takes the cursor away without telling the cursor state. RefreshCursor(0) sees the same outcome
  // as before and leaves it away; only the forced call puts it back.
  platform::ApplyCursor(nullptr);
  RefreshCursor(0);
  EXPECT_EQ(platform::AppliedCursor(), nullptr);
  RefreshCursor(1);
  EXPECT_NE(platform::AppliedCursor(), nullptr);
}

// Mode 0 hides the cursor but keeps it loaded, which is why 255 can show it again without a name.
// The values 255 and -255 switch the force on and off and leave the mode alone, so after -255 the
// old mode 0 hides it once more.
TEST_F(CommandTest, MouseSetsVisibilityLoadsAndMouseResetForgets) {
  AniFixture two;
  two.icons = {MakeSolidCur(2, 2, 1), MakeSolidCur(2, 2, 2)};
  Folder({{"Cursor/hand.ANI", MakeAni(two)}});
  SetGlobalFlag(11);
  Call("Mouse", {Int(1), Str("hand")});
  EXPECT_EQ(CursorState.visibility_mode, 1);
  EXPECT_STREQ(CursorState.file_name, "Cursor\\hand.ANI");
  EXPECT_EQ(platform::CursorFrameCount(platform::AppliedCursor()), 2);

  Call("Mouse", {Int(0)});
  EXPECT_EQ(CursorState.visibility_mode, 0);
  EXPECT_EQ(platform::AppliedCursor(), nullptr);
  Call("Mouse", {Int(255)});
  EXPECT_EQ(CursorState.forced_visible, 1);
  EXPECT_EQ(CursorState.visibility_mode, 0);
  EXPECT_NE(platform::AppliedCursor(), nullptr);
  Call("Mouse", {Int(-255)});
  EXPECT_EQ(CursorState.forced_visible, 0);
  EXPECT_EQ(platform::AppliedCursor(), nullptr);

  Call("Mouse", {Int(1), Str("_arrow_")});
  EXPECT_TRUE(platform::CursorIsSystemArrow(platform::AppliedCursor()));

  // Besides hiding the cursor, the reset drops the file name, the mode and the force, so a later
  // Mouse call starts from nothing.
  Call("MouseReset", {});
  EXPECT_FALSE(CursorLoaded());
  EXPECT_STREQ(CursorState.file_name, "");
  EXPECT_EQ(CursorState.visibility_mode, 0);
  EXPECT_EQ(CursorState.forced_visible, 0);
  EXPECT_EQ(platform::AppliedCursor(), nullptr);
}

}  // namespace
}  // namespace kv::inputtest
