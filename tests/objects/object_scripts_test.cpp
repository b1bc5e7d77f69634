// Object scripts beside the main thread, groups with their show stack, and
// cell tables defined and selected from scripts.
#include "display/display.h"
#include "objects/object_commands.h"
#include "objects/objects.h"
#include "objects/objects_fixture.h"
#include "script/flow_commands.h"
#include "script/script.h"

namespace kv::objtest {
namespace {

using ObjectScripts = ObjectsEngineTest;

TEST_F(ObjectScripts, ObjectScriptsRunBesideTheMainThread) {
  // Both loops end in Wait 1 and so make one round per frame.
  StartMain(":main\nCMake 3, 0\nCAnime 3, \"tick\"\n@200 = 0\n:loop\n@200 = @200 + 1\nWait 1\nJump \"loop\"\n"
            ":tick\n@201 = @201 + 1\nCPosM 3, 0x10, 2\nWait 1\nJump \"tick\"\n");
  Frames(5);
  EXPECT_EQ(RegGetInt(200), 5);
  EXPECT_EQ(RegGetInt(201), 5);  // started in the first frame, after the main thread
  // Five rounds add 2 each to a PosX that began at 0.
  EXPECT_EQ(Obj(3)->PosX, 10);
  EXPECT_EQ(ActiveThreadCount, 1);
}

TEST_F(ObjectScripts, RestartKeepsOneEntryAndStoppingKeepsTheOrder) {
  // Object 3 is inside a Call when object 2 is stopped, so its call stack is not empty and the
  // test can see whether it moves along with the list entry. The second CAnime 1 comes while
  // object 1 is already running and must not add another entry.
  StartMain(":main\nCMake 1, 0\nCMake 2, 0\nCMake 3, 0\nCAnime 1, \"idle\"\nCAnime 2, \"idle\"\n"
            "CAnime 3, \"deep\"\nWait 1\nCAnime 1, \"idle\"\nCAChk 300, 2\nCAStop 2\nCAChk 301, 2\n"
            "CChk 302, 1501\nCChk 303, -1\nCChk 304, 3\nCAChk 305, 1500\nWait 100\n"
            ":idle\nWait 1\nJump \"idle\"\n:deep\nCall \"sub\"\n:sub\nWait 100\n");
  Frames(3);
  ASSERT_EQ(ActiveThreadCount, 2);
  EXPECT_EQ(ActiveThreadList[0], 1);
  EXPECT_EQ(ActiveThreadList[1], 3);
  // Object 3's call stack moved with it to position 1.
  EXPECT_EQ(CallStackDepth[1], 1);
  // The place object 3 left must read as empty, or a script started there later would begin with a
  // stale call depth.
  EXPECT_EQ(CallStackDepth[2], 0);
  // Register 300 was written just before CAStop 2 and register 301 just after it.
  EXPECT_EQ(RegGetInt(300), 1);
  EXPECT_EQ(RegGetInt(301), 0);
  // CChk gives -1 for an id past the last one, the running thread's own id for -1, and the id
  // itself for an existing object.
  EXPECT_EQ(RegGetInt(302), -1);
  EXPECT_EQ(RegGetInt(303), 1500);
  EXPECT_EQ(RegGetInt(304), 3);
  // The main thread is running, but it is not in the active list that CAChk answers for.
  EXPECT_EQ(RegGetInt(305), 0);
}

TEST_F(ObjectScripts, AStopOfItselfEndsTheScript) {
  // The id -1 names the object whose script is running, so the script stops itself and the write
  // to register 200 is not reached.
  StartMain(":main\nCMake 4, 0\nCAnime 4, \"self\"\nWait 100\n:self\nCAStop -1, 1\n@200 = 1\nWait 100\n");
  Frames(2);
  EXPECT_EQ(RegGetInt(200), 0);
  EXPECT_EQ(ActiveThreadCount, 0);
  // Stopping ends the script alone; the object stays.
  ASSERT_NE(Obj(4), nullptr);
}

// A script that restarts itself goes straight on at its new label, with
// the new file's module for CExtAnime, and never runs the statement after.
TEST_F(ObjectScripts, AScriptRestartingItselfGoesOnAtTheNewLabel) {
  struct Case {
    const char* restart;
  } cases[] = {{"CAnime 1, \"b\""}, {"CAnimeB 1, \"b\", 0"}, {"CExtAnime 1, \"parts\", \"b\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restart);
    // The cases share one test, so the engine is taken down and set up by hand between them. The
    // framework's own SetUp and TearDown still pair up around the whole loop.
    TearDown();
    SetUp();
    // This label b does the same work as the one in the main file, so the expected counts hold for
    // all three commands.
    AddScript("parts", ":b\n@202 = @202 + 1\nWait 1\nJump \"b\"\n");
    StartMain(std::string(":main\nCMake 1, 0\nCAnime 1, \"a\"\nWait 100\n:a\n@200 = @200 + 1\n") + c.restart +
              "\n@201 = 1\nWait 1\nJump \"a\"\n:b\n@202 = @202 + 1\nWait 1\nJump \"b\"\n");
    Frames(4);
    // One pass through a means that control did not come back to the old label after the restart.
    EXPECT_EQ(RegGetInt(200), 1);
    EXPECT_EQ(RegGetInt(201), 0);
    EXPECT_EQ(RegGetInt(202), 4);  // from the first frame on
    EXPECT_EQ(ActiveThreadCount, 1);
  }
}

TEST_F(ObjectScripts, ExtAnimeStartsALabelOfAnotherFile) {
  AddScript("parts", ":wave\n@210 = 5\nWait 100\n");
  // The file is named here with its extension and in the second command without it. Object 7 was
  // never made, so that command starts nothing and the count below stays 1.
  StartMain(":main\nCMake 6, 0\nCExtAnimeB 6, \"parts.gks\", \"wave\", 2\nCExtAnime 7, \"parts\", \"wave\"\nWait 100\n");
  Frames(2);
  EXPECT_EQ(RegGetInt(210), 5);
  EXPECT_EQ(Obj(6)->MasterId, 2);
  EXPECT_EQ(ActiveThreadCount, 1);
}

TEST_F(ObjectScripts, InitFromAnObjectScriptFreesAllAndEndsIt) {
  // The wipe runs in the first frame and the main script leaves Wait 2 in the third, so register
  // 200 proves that the main thread outlived CInit.
  StartMain(":main\nCMake 1, 0\nCMake 2, 0\nCAnime 2, \"wipe\"\nWait 2\n@200 = 1\nWait 100\n"
            ":wipe\nCInit\n@201 = 1\nWait 100\n");
  Frames(3);
  EXPECT_EQ(Obj(1), nullptr);
  EXPECT_EQ(Obj(2), nullptr);
  EXPECT_EQ(ActiveThreadCount, 0);
  EXPECT_EQ(RegGetInt(201), 0);
  EXPECT_EQ(RegGetInt(200), 1);
  ASSERT_NE(Obj(1500), nullptr);
}

// The records are set up directly, without a script. Objects 0, 1 and 3 carry mask bit 4 and
// object 2 does not, so calls with mask 4 must pass object 2 by.
TEST_F(ObjectScripts, ShowGroupPushesAndPopsEarlierStates) {
  for (int id = 0; id < 4; ++id) AllocObject(id);
  Obj(0)->CoverMask = 4;
  Obj(1)->CoverMask = 4 | 1;
  Obj(2)->CoverMask = 1;
  Obj(3)->CoverMask = 4;
  Obj(0)->Shown = 1;
  Obj(1)->Shown = 1;
  Obj(2)->Shown = 1;
  Obj(3)->Shown = 0;
  // Hides the group and pushes each member's earlier Shown; the later call with -1 pops it again.
  ShowObjectGroup(0, 4, 0, 1);
  EXPECT_EQ(Obj(0)->Shown, 0);
  EXPECT_EQ(Obj(0)->Dirty, 1);
  EXPECT_EQ(Obj(2)->Shown, 1);
  EXPECT_EQ(Obj(3)->Dirty, 0);  // already hidden
  ShowObjectGroup(0, 4, -1, 0);
  EXPECT_EQ(Obj(0)->Shown, 1);
  EXPECT_EQ(Obj(1)->Shown, 1);
  EXPECT_EQ(Obj(3)->Shown, 0);
  EXPECT_EQ(Obj(0)->ShowDepth, 0);
  // A pop on an empty stack keeps Shown; a fourth push is not stored.
  ShowObjectGroup(2, 0, -1, 0);
  EXPECT_EQ(Obj(2)->Shown, 1);
  // Object 2 starts shown. The calls push 1 and hide, push 0 and show, push 1 and hide; the fourth
  // finds all three places taken, which leaves 1, 0, 1 on the stack.
  for (int i = 0; i < 4; ++i) ShowObjectGroup(1, 0xffffffffu, i % 2, 1);
  EXPECT_EQ(Obj(2)->ShowDepth, 3);
  EXPECT_EQ(Obj(2)->ShowStack[0], 1);
  EXPECT_EQ(Obj(2)->ShowStack[1], 0);
  EXPECT_EQ(Obj(2)->ShowStack[2], 1);
}

TEST_F(ObjectScripts, SyncCopiesTheMastersPlacement) {
  ObjectRecord* m = AllocObject(8);
  ObjectRecord* o = AllocObject(9);
  m->PosX = 40;
  m->Priority = 7;
  m->ZoomX = -1.0f;
  m->Alpha = 12;
  m->ColourKey = 5;
  m->SourceX = 99;
  o->MasterId = 8;
  SyncWithMaster(9);
  EXPECT_EQ(o->PosX, 40);
  EXPECT_EQ(o->Priority, 7);
  EXPECT_FLOAT_EQ(o->ZoomX, -1.0f);
  EXPECT_EQ(o->Alpha, 12);
  EXPECT_EQ(o->ColourKey, 5u);
  // The source rectangle is not part of the placement, so the master's 99 does not arrive.
  EXPECT_EQ(o->SourceX, 0);
  // The sync changes fields without setting the dirty mark itself.
  EXPECT_EQ(o->Dirty, 0);
}

using CellTables = ObjectsEngineTest;

// CellI takes x, y, width, height and the origin. The all-zero entry closes the list and is not
// counted, leaving cells 0 to 2. No return statement follows it, yet control goes back to the line
// after CellTSet.
const char* kCellScript =
    ":main\nSMake 20, 64, 16, 0\nCellTSet 20, \"cells\"\n@200 = 1\nCMake 1, 20\nCShow 1, 1\nCCell 1, 2\nWait 100\n"
    ":cells\nCellI 0, 0, 16, 16, 8, 8\nCellI 16, 0, 16, 16, 1, 2\nCellI 32, 0, 32, 16, 0, 0\nCellI 0, 0, 0, 0, 0, 0\n";

TEST_F(CellTables, ADefinitionSubroutineBuildsTheTable) {
  StartMain(kCellScript);
  Frame();
  EXPECT_EQ(RegGetInt(200), 1);  // back after CellTSet
  const SurfaceRecord* s = SurfaceTable[20];
  ASSERT_NE(s, nullptr);
  // The top bit of CellCount is not part of the number and has to be masked off.
  EXPECT_EQ(s->CellCount & 0x7fffffffu, 3u);
  ObjectRecord* o = Obj(1);
  EXPECT_EQ(o->SourceX, 32);
  EXPECT_EQ(o->SourceWidth, 32);
  // The last operand -1 means the table of the object's own surface. A refused cell returns 0.
  EXPECT_EQ(DXGLselectCell(1, 3, -1), 0);  // cell 3 does not exist
  EXPECT_EQ(DXGLselectCell(1, 1, -1), 1);
  EXPECT_EQ(o->OriginY, 2);
  // Cleaned by hand, so that selecting the same cell again would show up as a new mark.
  o->Dirty = 0;
  EXPECT_EQ(DXGLselectCell(1, 1, -1), 1);
  EXPECT_EQ(o->Dirty, 0);  // the cell already shown
  // Another surface's table gives the rectangle; the source stays.
  ASSERT_TRUE(DXGLcreateSurf(21, 8, 8, 0));
  // The count of 2 passed below includes the all-zero end record, while the table stores 1.
  const CellRecord other[] = {{5, 6, 7, 8, 0, 0}, {0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(DXGLsetCells(21, other, 2), 1);
  EXPECT_EQ(DXGLselectCell(1, 0, 21), 1);
  EXPECT_EQ(o->SourceX, 5);
  EXPECT_EQ(o->SourceSurface, 20);
  // An empty definition leaves the table; a reset frees it.
  const CellRecord none[] = {{0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(DXGLsetCells(21, none, 1), 0);
  EXPECT_EQ(SurfaceTable[21]->CellCount & 0x7fffffffu, 1u);
  EXPECT_EQ(DXGLfreeCells(21), 1);
  EXPECT_EQ(SurfaceTable[21]->Cells, nullptr);
  // Surface 22 was never made, so there is nothing to free and the result is 0.
  EXPECT_EQ(DXGLfreeCells(22), 0);
}

TEST_F(CellTables, TimedCellsStepFrameByFrame) {
  // The operands of CCellA are object, cell and frames. Registers 201 and 202 mark the ends of the
  // two waits.
  StartMain(":main\nSMake 20, 64, 16, 0\nCellTSet 20, \"cells\"\nCMake 1, 20\nCShow 1, 1\n"
            "CCellA 1, 0, 2\n@201 = 1\nCCellA 1, 1, 0\n@202 = 1\nWait 100\n"
            ":cells\nCellI 0, 0, 16, 16, 0, 0\nCellI 16, 0, 16, 16, 0, 0\nCellI 0, 0, 0, 0, 0, 0\n");
  Frame();
  EXPECT_EQ(Obj(1)->SourceX, 0);
  EXPECT_EQ(RegGetInt(201), 0);
  Frame();
  EXPECT_EQ(RegGetInt(201), 0);
  Frame();  // two frames later; the 0-frame form selects and goes on at once
  EXPECT_EQ(RegGetInt(201), 1);
  EXPECT_EQ(RegGetInt(202), 1);
  EXPECT_EQ(Obj(1)->SourceX, 16);
}

TEST_F(CellTables, CellAnimationFollowsTheMasterWhileWaiting) {
  // Object 2's script holds no move command. It sits in a four-frame cell wait with object 1 as
  // its master, so its PosX can change only by following that object.
  StartMain(":main\nSMake 20, 64, 16, 0\nCellTSet 20, \"cells\"\nCMake 1, 20\nCMake 2, 20\nCAnimeB 2, \"anim\", 1\n"
            ":move\nCPosM 1, 0x10, 5\nWait 1\nJump \"move\"\n"
            ":anim\nCCellAB 2, 0, 4\nWait 100\n"
            ":cells\nCellI 0, 0, 16, 16, 0, 0\nCellI 0, 0, 0, 0, 0, 0\n");
  Frames(3);
  EXPECT_EQ(Obj(1)->PosX, 15);
  // Three moves of 5 give 15. Object scripts run after the main thread, so the follower already
  // has this frame's value.
  EXPECT_EQ(Obj(2)->PosX, 15);
}

}  // namespace
}  // namespace kv::objtest
