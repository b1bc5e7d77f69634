// The display-object commands as scripts use them: fields, dirty marks,
// defaults of left-out operands, the clip table and the id bounds.
#include <cstring>

#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

using ObjectCommands = ObjectsEngineTest;

// Every case starts from "CMake 5, 10, 0, 0, 64, 32, 100, 50, 0, 3" with
// the object shown and clean, runs one line and checks the record.
struct FieldCase {
  // Script text, which may hold two statements joined by a line break; both then run in the same
  // frame.
  const char* line;
  // A plain function pointer is enough because the lambdas in the table capture nothing and look
  // just at the finished record.
  void (*check)(const ObjectRecord&);
};

// All cases go into one script, and each takes two frames. The first makes object 5 anew, shows it
// and lets the draw phase clean it; the second runs the line under test with drawing held back.
// Expected values therefore start from surface 10, source 0, 0, 64, 32, position 100, 50, PosZ 0
// and Priority 3.
TEST_F(ObjectCommands, EachCommandSetsItsFieldsAndDirtyMark) {
  const FieldCase cases[] = {
      {"CShow 5, 1", [](const ObjectRecord& o) { EXPECT_EQ(o.Dirty, 0); }},
      {"CShow 5, 0", [](const ObjectRecord& o) { EXPECT_EQ(o.Shown, 0); EXPECT_EQ(o.Dirty, 1); }},
      {"CUpdate 5", [](const ObjectRecord& o) { EXPECT_EQ(o.Dirty, 1); }},
      {"CPos 5", [](const ObjectRecord& o) { EXPECT_EQ(o.PosX, 100); EXPECT_EQ(o.Dirty, 0); }},
      {"CPos 5, 10",
       [](const ObjectRecord& o) {
         // The one operand given replaces 100, while the left-out ones keep 50 and 3.
         EXPECT_EQ(o.PosX, 10);
         EXPECT_EQ(o.PosY, 50);
         EXPECT_EQ(o.Priority, 3);
         EXPECT_EQ(o.Dirty, 1);
       }},
      {"CPos 5, 100, 50, 0, 3, 1, 2", [](const ObjectRecord& o) { EXPECT_FLOAT_EQ(o.PositionScale, 0.5f); }},
      {"CPosM 5, 0x11, 5", [](const ObjectRecord& o) { EXPECT_EQ(o.PosX, 10); EXPECT_EQ(o.Dirty, 1); }},
      {"CPosM 5, 0x28, 7, 7, 7, 2",
       [](const ObjectRecord& o) {
         // The mask picks the operands. 0x08 stores the fourth value, so Priority becomes 2, and
         // 0x20 adds the second, so PosY is 50 + 7 = 57. No bit names X, which stays 100. In the
         // case above, 0x11 asks for both a store and an add on X: 5, then 5 + 5 = 10.
         EXPECT_EQ(o.Priority, 2);
         EXPECT_EQ(o.PosY, 57);
         EXPECT_EQ(o.PosX, 100);
       }},
      {"CPosZ 5, 100, 50, 0", [](const ObjectRecord& o) { EXPECT_EQ(o.Dirty, 0); }},
      {"ChangeZ 5, 9", [](const ObjectRecord& o) { EXPECT_EQ(o.PosZ, 9); EXPECT_EQ(o.Dirty, 0); }},
      {"CTone 5, 300",
       [](const ObjectRecord& o) {
         // A level of 300 is folded back while the colour turns white: 511 - 300 = 211.
         EXPECT_EQ(o.ToneLevel, 211);
         EXPECT_EQ(o.ToneColour, 0xffffffu);
         EXPECT_EQ(o.Dirty, 1);
       }},
      {"CTone 5, 0", [](const ObjectRecord& o) { EXPECT_EQ(o.ToneLevel, 0); EXPECT_EQ(o.ToneColour, 0u); }},
      {"CToneC 5, 0x102030, 40",
       [](const ObjectRecord& o) { EXPECT_EQ(o.ToneColour, 0x102030u); EXPECT_EQ(o.ToneLevel, 40); }},
      {"CAlpha 5, 128", [](const ObjectRecord& o) { EXPECT_EQ(o.Alpha, 128); EXPECT_EQ(o.BlendMode, 1); }},
      {"CAlphaM 5, 128, 0", [](const ObjectRecord& o) { EXPECT_EQ(o.Alpha, 256); EXPECT_EQ(o.BlendMode, 0); }},
      {"CAlphaM 5, 99, 3", [](const ObjectRecord& o) { EXPECT_EQ(o.Alpha, 99); EXPECT_EQ(o.BlendMode, 3); }},
      {"CCKey 5, 0xff00ff", [](const ObjectRecord& o) { EXPECT_EQ(o.ColourKey, 0xff00ffu); EXPECT_EQ(o.Dirty, 0); }},
      {"CSrc 5, 4, 6, 0, 0",
       [](const ObjectRecord& o) {
         // A width or height of 0 keeps the object's own size. The height stays 32 although
         // surface 10 is 64 high, so the size is not taken from the surface.
         EXPECT_EQ(o.SourceX, 4);
         EXPECT_EQ(o.SourceWidth, 64);
         EXPECT_EQ(o.SourceHeight, 32);
       }},
      {"CSrcC 5, 0x80000000, 0x80000000, 16, 0x80000000, 0x80000000, 0x80000000",
       [](const ObjectRecord& o) {
         // 0x80000000 stands for a left-out operand here, so the width alone changes. The next
         // case passes the values already held and must leave the object clean.
         EXPECT_EQ(o.SourceWidth, 16);
         EXPECT_EQ(o.SourceHeight, 32);
         EXPECT_EQ(o.SourceX, 0);
         EXPECT_EQ(o.Dirty, 1);
       }},
      {"CSrcC 5, 0, 0, 64, 32, 0, 0", [](const ObjectRecord& o) { EXPECT_EQ(o.Dirty, 0); }},
      {"CReduct 5, 1, 2",
       [](const ObjectRecord& o) {
         // The operands form a fraction, 1 / 2 = 0.5, which reaches ZoomZ as well. With a zero
         // denominator, as in CReduct 5, 3, 0 below, the zoom stays 1.
         EXPECT_FLOAT_EQ(o.ZoomX, 0.5f);
         EXPECT_FLOAT_EQ(o.ZoomZ, 0.5f);
       }},
      {"CReductXY 5, -65536", [](const ObjectRecord& o) { EXPECT_FLOAT_EQ(o.ZoomX, -1.0f); EXPECT_FLOAT_EQ(o.ZoomY, 1.0f); }},
      {"CReduct 5, 3, 0", [](const ObjectRecord& o) { EXPECT_FLOAT_EQ(o.ZoomX, 1.0f); }},
      {"CDrawMode 5, 1, 2", [](const ObjectRecord& o) { EXPECT_EQ(o.DrawMode, 0x10002u); EXPECT_EQ(o.Dirty, 1); }},
      {"CDrawSurf 5, 1001", [](const ObjectRecord& o) { EXPECT_EQ(o.Dirty, 0); }},
      {"CSurf 5, 11", [](const ObjectRecord& o) { EXPECT_EQ(o.SourceSurface, 11); EXPECT_EQ(o.Dirty, 1); }},
      {"CGroup 5, 4, 8", [](const ObjectRecord& o) { EXPECT_EQ(o.CoverMask, 4u); EXPECT_EQ(o.FollowMask, 8u); }},
      {"CPosM 5, 0x30, 3, -2", [](const ObjectRecord& o) { EXPECT_EQ(o.PosX, 103); EXPECT_EQ(o.PosY, 48); }},
      {"COvl 5, 2, 7", [](const ObjectRecord& o) { EXPECT_EQ(o.ObjectKind, 3); EXPECT_EQ(o.KeeperParent, 7); }},
      {"COvl 5, 9, 7", [](const ObjectRecord& o) { EXPECT_EQ(o.ObjectKind, 0); }},
      {"CExtDraw 5, 1",
       [](const ObjectRecord& o) {
         // Operand 1 is stored as effect 2, and the object also receives a parameter slot.
         EXPECT_EQ(o.DrawEffect, 2);
         EXPECT_GT(o.ParamSlot, 0);
       }},
      {"CWrk 5, 2, 6\nCWrk 5, 2, 4, 17", [](const ObjectRecord& o) { EXPECT_EQ(o.WorkWords[2], 2); EXPECT_EQ(o.Dirty, 0); }},
      {"CWrk 5, 1, 6\nCWrk 5, 1, 0, 19", [](const ObjectRecord& o) { EXPECT_EQ(o.WorkWords[1], 6); }},
      {"CWrk 5, 4, 6", [](const ObjectRecord& o) { EXPECT_EQ(o.WorkWords[3], 0); }},
  };
  std::string source = ":main\nSMake 10, 64, 64, 0\n";
  int n = 0;
  for (const FieldCase& c : cases) {
    // CMake on the live id 5 starts the record afresh, so nothing leaks from one case to the next.
    // The Wait 1 after CShow ends the first frame of the round, and n ends up as the number of
    // rounds to play below.
    source += "CMake 5, 10, 0, 0, 64, 32, 100, 50, 0, 3\nCShow 5, 1\nWait 1\n@4000 = " + std::to_string(n++) + "\n";
    source += std::string(c.line) + "\nWait 1\n";
  }
  source += "Wait 100\n";
  StartMain(source);
  for (int i = 0; i < n; ++i) {
    const FieldCase& c = cases[i];
    Frame();  // CMake, CShow; the draw phase cleans the object
    ASSERT_NE(Obj(5), nullptr);
    ASSERT_EQ(Obj(5)->Dirty, 0);
    ForceNoDraw = 1;  // keep this case's dirty mark past the frame
    // The script comes out of its wait here and runs the case's own line.
    Frame();
    // Drawing must be back on before the next round, because the draw phase is what cleans the
    // newly shown object for the Dirty check above.
    ForceNoDraw = 0;
    SCOPED_TRACE(c.line);
    ASSERT_NE(Obj(5), nullptr);
    c.check(*Obj(5));
  }
}

TEST_F(ObjectCommands, CMakeGivesAHiddenCleanObjectAtAlpha256) {
  // The ids 1500 and 1501 come before CMakeZ on purpose: object 6 can exist only if the script
  // went on past both of them.
  StartMain(":main\nCMake 5, 10\nCMake 1500, 10\nCMake 1501, 10\nCMakeZ 6, 10, 1, 2, 3, 4, 5, 6, 7\nWait 100\n");
  Frame();
  ObjectRecord* o = Obj(5);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->SourceSurface, 10);
  // The script makes no surface 10 and gives no source size, and the width comes out as 0.
  EXPECT_EQ(o->SourceWidth, 0);
  EXPECT_EQ(o->Alpha, 256);
  EXPECT_EQ(o->Shown, 0);
  EXPECT_EQ(o->Dirty, 0);
  EXPECT_EQ(o->TargetSurface, 1001);
  EXPECT_EQ(o->CoverMask, 0xffffffffu);
  EXPECT_EQ(o->ColourKey, 0xffffffu);
  // The main thread's record is never remade as a display object.
  ASSERT_NE(Obj(1500), nullptr);
  EXPECT_NE(Obj(1500)->CodePosition, 0u);
  ASSERT_NE(Obj(6), nullptr);
  // CMakeZ puts its last operand, 7, in PosZ and leaves Priority at 0.
  EXPECT_EQ(Obj(6)->Priority, 0);
  EXPECT_EQ(Obj(6)->PosZ, 7);
  EXPECT_EQ(Obj(6)->SourceHeight, 4);
}

TEST_F(ObjectCommands, ObjectCommandsNeverTouchTheMainThread) {
  // Each of these once named the main thread's record by id 1500.
  StartMain(":main\nCErase 1500\nCAStop 1500, 1\nCAnime 1500, \"spin\"\nCShow 1500, 1\n@200 = 7\nWait 100\n"
            ":spin\n@201 = 1\nWait 1\nJump \"spin\"\n");
  Frames(3);
  ASSERT_NE(Obj(1500), nullptr);
  // Written after the four commands, so 7 shows that neither the erase nor the stop ended the main
  // script.
  EXPECT_EQ(RegGetInt(200), 7);
  EXPECT_EQ(RegGetInt(201), 0);
  // The count leaves out the main thread, so 0 means that no object script was started.
  EXPECT_EQ(ActiveThreadCount, 0);
  EXPECT_EQ(Obj(1500)->Shown, 0);
}

// Entry 0 is the screen and entry 1 is shared by objects 1 and 2. The fourteen rectangles given to
// object 3 take entries 2 to 15, which fills the table.
TEST_F(ObjectCommands, ClipRectanglesAreSharedAndTheTableHoldsSixteen) {
  std::string source = ":main\nCMake 1, 0\nCMake 2, 0\nCMake 3, 0\n"
                       "CClip 1, 10, 10, 20, 20\nCClip 2, 10, 10, 20, 20\n";
  // The growing width makes each rectangle new; equal ones would share an entry and the table
  // would not fill up.
  for (int i = 0; i < 14; ++i) source += "CClip 3, 0, 0, " + std::to_string(i + 1) + ", 5\n";
  source += "CClip 1, 0, 0, 99, 99\nCClip 3, 0, 0, 800, 600\nWait 100\n";
  StartMain(source);
  Frame();
  EXPECT_EQ(Obj(1)->ClipIndex, 1);  // the seventeenth rectangle is refused
  EXPECT_EQ(Obj(2)->ClipIndex, 1);
  EXPECT_EQ(Obj(3)->ClipIndex, 0);  // the screen entry itself
  EXPECT_EQ(ClipRectCount, 16);
  // With the table still full, a new rectangle handed in with -1 gives -1 back.
  EXPECT_EQ(InternClipRect(-1, SurfaceRect{1, 2, 3, 4}), -1);
}

// Object 1 is given a tone, an effect and a clip before CCopy, while object 2 is already shown.
// The checks then separate what is copied from what the destination keeps.
TEST_F(ObjectCommands, CopiesKeepTheDestinationsOwnState) {
  StartMain(
      ":main\nCMake 1, 10, 1, 2, 3, 4, 5, 6, 7, 8\nCTone 1, 100\nCExtDraw 1, 3\nCClip 1, 0, 0, 5, 5\n"
      "CMake 2, 11\nCShow 2, 1\nCCopy 2, 1\nCCopyReg 300, 1\nCDrawMode 1, 500, 255\nCCopyReg 4990, 1\n"
      "CLWrk -1, 3, 5\nCLWrk -1, 3, 2, 18\nCLWrk -1, 3, 250, 99\nWait 100\n");
  Frame();
  ObjectRecord* d = Obj(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->SourceSurface, 10);
  EXPECT_EQ(d->PosY, 6);
  EXPECT_EQ(d->ToneLevel, 100);
  // Object 1 was never shown, so this 1 is the destination's own.
  EXPECT_EQ(d->Shown, 1);
  // Object 1 has an effect and a clip entry at this point, yet neither travels with the copy.
  EXPECT_EQ(d->DrawEffect, 0);
  EXPECT_EQ(d->ClipIndex, 0);
  // Registers: words 0-22 then 28-38.
  EXPECT_EQ(RegGetInt(300 + 3), 10);
  EXPECT_EQ(RegGetInt(300 + 7), 6);
  EXPECT_EQ(RegGetInt(300 + 23), 100);  // ToneLevel, word 28
  EXPECT_EQ(RegGetInt(300 + 24), 256);  // Alpha
  // CDrawMode with 255 writes the current mode to register 500. The halves pack as in CDrawMode 5,
  // 1, 2 above, so 0x10003 is 1 << 16 | 3.
  EXPECT_EQ(RegGetInt(500), 0x10003);
  EXPECT_EQ(RegGetInt(4999), 8);  // word 9, the last register; later words write nothing
  // Local cells of the running thread (the main one).
  EXPECT_EQ(LocalGetInt(kMainThreadId, 3), 10);
  EXPECT_EQ(RegGetInt(250), 10);
}

TEST_F(ObjectCommands, EraseWithoutOperandsEndsOnlyAnObjectScript) {
  // The same bare CErase runs twice: in the first frame from object 2's script, and after Wait 3
  // from the main script. Registers 202 and 201 sit right behind the two calls and tell which
  // script survived its own.
  StartMain(":main\nCMake 1, 0\nCMake 2, 0\nCAnime 2, \"eraser\"\nWait 3\n@200 = 1\nCMake 3, 0\nCErase\n@201 = 1\n"
            "Wait 100\n:eraser\nCErase\n@202 = 1\nWait 100\n");
  Frames(6);
  EXPECT_EQ(RegGetInt(202), 0);  // the object script ended with its object
  EXPECT_EQ(RegGetInt(200), 1);
  EXPECT_EQ(RegGetInt(201), 1);  // the main script goes on
  for (int id : {1, 2, 3}) EXPECT_EQ(Obj(id), nullptr) << id;
}

TEST_F(ObjectCommands, TimedSourceWaitsTheGivenFrames) {
  // Register 200 is 0 before the timed command and 1 right after it, so it tells on which side of
  // the wait the script stands.
  StartMain(":main\nCMake 1, 0\n@200 = 0\nCSrcA 1, 3, 8, 9, 10, 11\n@200 = 1\nCSrcA 1, 0, 1, 1, 1, 1\n@201 = 1\n"
            "Wait 100\n");
  Frame();
  EXPECT_EQ(Obj(1)->SourceX, 8);  // stored at once
  EXPECT_EQ(Obj(1)->SourceHeight, 11);
  EXPECT_EQ(RegGetInt(200), 0);
  Frame();
  Frame();
  EXPECT_EQ(RegGetInt(200), 0);
  Frame();  // three frames later the script goes on, and a 0-frame form at once
  EXPECT_EQ(RegGetInt(200), 1);
  EXPECT_EQ(RegGetInt(201), 1);
  EXPECT_EQ(Obj(1)->SourceX, 1);
}

}  // namespace
}  // namespace kv::objtest
