#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "progress/progress.h"
#include "script/flow_commands.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/operand_stack.h"
#include "script_env.h"
#include "support/script_assembler.h"

namespace kv::test {
namespace {

// Two test keywords on records whose own handlers do nothing: "Probe"
// answers a chosen status on its first call, "Mark" records its operand.
constexpr int kProbe = 102;  // DebugS
constexpr int kMark = 103;   // DebugW

std::vector<int32_t> g_probe_calls;
std::vector<int32_t> g_marks;
uint32_t g_first_status = 0;
uint32_t g_first_target = 0;

void ProbeHandler(OperandCursor c) {
  int32_t v = -1;
  GetIntOperand(c, &v);
  g_probe_calls.push_back(v);
  if (g_probe_calls.size() == 1) {
    HandlerStatus = g_first_status;
    if (g_first_target) JumpTarget = g_first_target;
  }
}

void MarkHandler(OperandCursor c) {
  int32_t v = -1;
  GetIntOperand(c, &v);
  g_marks.push_back(v);
}

class Dispatcher : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    g_probe_calls.clear();
    g_marks.clear();
    g_first_status = 0;
    g_first_target = 0;
    SetKeywordHandler(kProbe, ProbeHandler);
    SetKeywordHandler(kMark, MarkHandler);
  }
  void TearDown() override {
    SetKeywordHandler(kProbe, nullptr);
    SetKeywordHandler(kMark, nullptr);
    ScriptTest::TearDown();
  }
};

TEST_F(Dispatcher, HandlerStatusBits) {
  ScriptAssembler a;
  a.Int(10).Kw(kProbe, 1).End();
  const uint32_t after_probe_kw = CodePositionFromOffset(16);
  a.Int(20).Kw(kMark, 1).End();
  a.Label("jumped");
  const uint32_t jumped = CodePositionFromOffset(a.CodeOffset());
  a.Int(30).Kw(kMark, 1).End();
  const std::vector<uint8_t> image = a.Build();

  struct Case {
    const char* what;
    uint32_t first_status;
    uint32_t first_target;
    uint32_t status;         // StepThread's result
    uint32_t resume;         // position it returns
    std::vector<int32_t> probes;
    std::vector<int32_t> marks;
  } cases[] = {
      {"plain steps run on to the end", 0, 0, kStatusEnded, 0, {10}, {20, 30}},
      {"yield", kStatusYield, 0, kStatusYield, after_probe_kw, {10}, {}},
      {"end", kStatusEnded, 0, kStatusEnded, after_probe_kw, {10}, {}},
      {"stop", kStatusStop, 0, kStatusStop, after_probe_kw, {10}, {}},
      {"jump", kStatusJump, jumped, kStatusEnded, 0, {10}, {30}},
      {"jump without target repeats", kStatusJump, 0, kStatusEnded, 0, {10, 10}, {20, 30}},
      {"run again now", kStatusRunAgainNow, 0, kStatusEnded, 0, {10, 10}, {20, 30}},
      {"run again next frame", kStatusRunAgainNextFrame, 0, kStatusRunAgainNextFrame,
       CodePositionFromOffset(0), {10}, {}},
      {"yield and jump", kStatusYield | kStatusJump, jumped, kStatusYield | kStatusJump, jumped,
       {10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreeAllScriptModules();
    int32_t m = InstallTestModule("status", image);
    ASSERT_NE(m, 0);
    CurrentModule = m;
    g_probe_calls.clear();
    g_marks.clear();
    g_first_status = c.first_status;
    g_first_target = c.first_target;
    uint32_t status = 0xDEAD;
    uint32_t resume = StepThread(CodePositionFromOffset(0), &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(resume, c.resume);
    EXPECT_EQ(g_probe_calls, c.probes);
    EXPECT_EQ(g_marks, c.marks);
    EXPECT_GE(OperandStack.count, 0);
  }

  // With RunFlag clear nothing runs.
  FreeAllScriptModules();
  CurrentModule = InstallTestModule("status", image);
  RunFlag = 0;
  uint32_t status = 0;
  EXPECT_EQ(StepThread(CodePositionFromOffset(0), &status), CodePositionFromOffset(0));
  EXPECT_EQ(status, kStatusStop);
  EXPECT_TRUE(g_marks.empty());
}

TEST_F(Dispatcher, NullPositionsAndRunningPastTheEndEndTheThread) {
  ScriptAssembler a;
  a.Int(1).Kw(kMark, 1).End();
  a.Int(2).Int(3);  // operands with no keyword: the code ends mid-step
  int32_t m = InstallTestModule("short", a.Build());
  ASSERT_NE(m, 0);
  CurrentModule = m;
  uint32_t status = 0;
  EXPECT_EQ(StepThread(0, &status), 0u);
  EXPECT_EQ(status, kStatusEnded);
  EXPECT_EQ(StepThread(CodePositionFromOffset(0), &status), 0u);
  EXPECT_EQ(status, kStatusEnded);
  EXPECT_EQ(g_marks, std::vector<int32_t>{1});
  // Positions outside the code or between cells, and a module that is gone.
  EXPECT_EQ(StepThread(CodePositionFromOffset(800), &status), 0u);
  EXPECT_EQ(status, kStatusEnded);
  EXPECT_EQ(StepThread(CodePositionFromOffset(4), &status), 0u);
  EXPECT_EQ(status, kStatusEnded);
  CurrentModule = -40;
  EXPECT_EQ(StepThread(CodePositionFromOffset(0), &status), 0u);
  EXPECT_EQ(status, kStatusEnded);

  // An object thread that runs off its code leaves the list.
  CurrentModule = m;
  AllocObject(7);
  ASSERT_EQ(AttachObjectScript(7, "short", CodePositionFromOffset(0)), 1);
  ObjectTable[kMainThreadId]->Module = m;
  ObjectTable[kMainThreadId]->CodePosition = CodePositionFromOffset(0);
  g_first_status = kStatusYield;
  SetKeywordHandler(kMark, ProbeHandler);  // main thread yields at once
  EXPECT_EQ(RunScriptThreads(), 0);
  EXPECT_EQ(ActiveThreadCount, 0);
  EXPECT_EQ(ObjectTable[7]->CodePosition, 0u);
}

// A step answering 0x201 gets, in the next frame, exactly the operands it
// had, although other threads' ";" emptied the stack in between and the
// registers behind its operands changed.
TEST_F(Dispatcher, RunAgainNextFrameKeepsItsOperands) {
  RegSetInt(5, 5);
  ScriptAssembler main;
  main.Label("main");
  // Mark 7, Probe(@5 + 1): the Probe step's operand is a result of an
  // earlier step, and Mark's 7 lies below it on the stack.
  main.Int(7).Reg(5).Int(1).Kw(19, 1).Kw(kProbe, 1).Kw(kKwComma, 1).Kw(kMark, 1).End();
  main.Kw("DebugV", 0).End();
  ScriptAssembler obj;
  obj.Label("obj");
  obj.Int(99).Kw(kMark, 1).End();
  obj.Int(98).Int(97).Int(96).Kw("DebugT", 0).End();
  int32_t mm = InstallTestModule("rerun_main", main.Build());
  int32_t om = InstallTestModule("rerun_obj", obj.Build());
  ASSERT_NE(mm, 0);
  ASSERT_NE(om, 0);
  // DebugV and DebugT yield, so each thread stops there every frame.
  SetKeywordHandlerByName("DebugV", [](OperandCursor) { HandlerStatus = kStatusYield; });
  SetKeywordHandlerByName("DebugT", [](OperandCursor) { HandlerStatus = kStatusRunAgainNextFrame; });

  ObjectRecord* mainrec = ObjectTable[kMainThreadId];
  mainrec->Module = mm;
  mainrec->CodePosition = FindLabel(mm, "main", 0);
  AllocObject(3);
  CurrentModule = om;
  ASSERT_EQ(AttachObjectScript(3, "rerun_obj", FindLabel(om, "obj", 0)), 1);

  g_first_status = kStatusRunAgainNextFrame;
  EXPECT_EQ(RunScriptThreads(), 0);
  EXPECT_EQ(g_probe_calls, std::vector<int32_t>{6});
  EXPECT_EQ(g_marks, std::vector<int32_t>{99});  // the object thread ran its ";"
  RegSetInt(5, 50);
  OperandStackClear();
  EXPECT_EQ(RunScriptThreads(), 0);
  EXPECT_EQ(g_probe_calls, (std::vector<int32_t>{6, 6}));
  // Mark got the 7 from below the Probe step, then the object thread's
  // DebugT ran again with its own three operands.
  EXPECT_EQ(g_marks, (std::vector<int32_t>{99, 7}));
  EXPECT_GE(OperandStack.count, 0);
  SetKeywordHandlerByName("DebugV", nullptr);
  SetKeywordHandlerByName("DebugT", nullptr);
}

TEST_F(Dispatcher, OperandReaders) {
  ScriptAssembler a;
  const uint32_t hello = a.PoolOffsetOf("hello");
  a.Int(0).End();
  CurrentModule = InstallTestModule("readers", a.Build());
  ASSERT_NE(CurrentModule, 0);
  RegSetInt(10, 3);
  RegSetString(20, "reg20");
  RegSetInt(30, 20);  // register 30 holds the number of a register with text
  LocalSetInt(kMainThreadId, 1, 20);
  float f = 2.75f;
  int32_t fbits;
  std::memcpy(&fbits, &f, 4);
  RegSetInt(11, fbits);
  float g = -3.9f;
  int32_t gbits;
  std::memcpy(&gbits, &g, 4);

  std::vector<CodeCell> ops = {IntCell(4),   RegCell(10), CodeCell{0, 0, kOpFloatReg, 11},
                               CodeCell{0, 0, kOpFloat, static_cast<uint32_t>(gbits)},
                               StrCell(hello), IntCell(8)};
  static std::vector<int32_t> ints;
  ints.clear();
  RunHandler(
      [](OperandCursor c) {
        int32_t v[8];
        for (int32_t& x : v) x = -100;
        for (int i = 0; i < 8; ++i) c = GetIntOperand(c, &v[i]);
        ints.assign(v, v + 8);
        // Exhausted: destination and cursor stay as they are.
        int32_t keep = 55;
        OperandCursor after = GetIntOperand(c, &keep);
        if (keep != 55 || after.read != c.read) ints.push_back(-1);
      },
      ops);
  EXPECT_EQ(ints, (std::vector<int32_t>{4, 3, 2, -3, -100, 8, -100, -100}));

  static std::vector<std::string> strs;
  strs.clear();
  OperandStackClear();
  std::vector<CodeCell> sops = {StrCell(hello), IntCell(20), RegCell(30), LocalCell(1),
                                IntCell(4999), StrCell(0xFFFFFFFFu)};
  RunHandler(
      [](OperandCursor c) {
        for (int i = 0; i < 7; ++i) {
          char buf[8] = "preset";
          c = GetStringOperand(c, buf);
          strs.push_back(buf);
        }
        char tiny[3] = "xy";
        OperandCursor back{0, 1, 0, 0};
        GetStringOperand(back, tiny);
        strs.push_back(tiny);
      },
      sops);
  EXPECT_EQ(strs, (std::vector<std::string>{"hello", "reg20", "reg20", "reg20", "", "", "preset",
                                            "he"}));

  // A null destination skips; raw reads copy the cell unevaluated.
  OperandStackClear();
  static CodeCell raw;
  static int32_t second;
  RunHandler(
      [](OperandCursor c) {
        c = GetIntOperand(c, nullptr);
        c = GetRawOperand(c, &raw);
        second = -1;
        GetIntOperand(c, &second);
      },
      {IntCell(1), RegCell(10), IntCell(9)});
  EXPECT_EQ(raw.kind, kOpIntReg);
  EXPECT_EQ(raw.value, 10u);
  EXPECT_EQ(second, 9);
}

// Every operand of a step comes off the stack, however many there are;
// the handler reads from the first one on (at most 127: the cursor's
// count byte is signed).
TEST_F(Dispatcher, LongStepsTakeAllTheirOperands) {
  struct Case {
    int operands;
    int readable;
  } cases[] = {{3, 3}, {127, 127}, {130, 127}, {255, 127}};
  static int32_t first, last, seen_count, stack_left;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands);
    ScriptAssembler a;
    a.Int(-5);  // an earlier result below the step's operands
    for (int i = 0; i < c.operands; ++i) a.Int(1000 + i);
    a.Kw(kMark, c.operands).Kw("DebugV", 0).End();
    FreeAllScriptModules();
    CurrentModule = InstallTestModule("long", a.Build());
    ASSERT_NE(CurrentModule, 0);
    SetKeywordHandler(kMark, [](OperandCursor cur) {
      seen_count = cur.count;
      first = last = -1;
      cur = GetIntOperand(cur, &first);
      while (cur.read < cur.count) cur = GetIntOperand(cur, &last);
      stack_left = OperandStack.count;
    });
    SetKeywordHandlerByName("DebugV", [](OperandCursor) { HandlerStatus = kStatusYield; });
    OperandStackClear();
    uint32_t status = 0;
    StepThread(CodePositionFromOffset(0), &status);
    EXPECT_EQ(seen_count, c.readable);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(last, 1000 + c.readable - 1);
    EXPECT_EQ(stack_left, 1);  // only the earlier result stays
  }
  SetKeywordHandlerByName("DebugV", nullptr);
}

TEST_F(Dispatcher, PushersDropResultsOnAFullStack) {
  OperandStackClear();
  for (int i = 0; i < kOperandStackSize; ++i) ASSERT_TRUE(OperandStackPush(IntCell(i)));
  OperandCursor c{0, 0, 0, 0};
  PushIntResult(c, 1);
  PushRegisterRef(c, 2);
  EXPECT_EQ(OperandStack.count, kOperandStackSize);
  EXPECT_EQ(OperandStack.cells[kOperandStackSize - 1].value, 255u);
  OperandStackClear();
  PushLocalRef(c, 4);
  EXPECT_EQ(OperandStack.cells[0].kind, kOpIntLocal);
  EXPECT_EQ(OperandStack.cells[0].value, 4u);
}

TEST_F(Dispatcher, ObjectThreadsRunAfterTheMainThreadInListOrder) {
  ScriptAssembler a;
  a.Label("main").Int(0).Kw(kMark, 1).End().Kw("DebugV", 0).End();
  a.Label("ends").Int(1).Kw(kMark, 1).End().Kw("DebugT", 0).End();
  a.Label("plain").Int(2).Kw(kMark, 1).End().Kw("DebugV", 0).End();
  int32_t m = InstallTestModule("threads", a.Build());
  ASSERT_NE(m, 0);
  SetKeywordHandlerByName("DebugV", [](OperandCursor) { HandlerStatus = kStatusYield; });
  // "DebugT" here behaves as a command that ends its own object thread.
  SetKeywordHandlerByName("DebugT", [](OperandCursor) {
    StopObjectScripts(CurrentThreadId);
    HandlerStatus = kStatusEnded;
  });
  ObjectTable[kMainThreadId]->Module = m;
  ObjectTable[kMainThreadId]->CodePosition = FindLabel(m, "main", 0);
  CurrentModule = m;
  AllocObject(10);
  AllocObject(11);
  ASSERT_EQ(AttachObjectScript(10, "threads", FindLabel(m, "ends", 0)), 1);
  ASSERT_EQ(AttachObjectScript(11, "threads", FindLabel(m, "plain", 0)), 1);

  EXPECT_EQ(RunScriptThreads(), 0);
  // Thread 10 ended itself; thread 11 moved into its place and still ran.
  EXPECT_EQ(g_marks, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(ActiveThreadCount, 1);
  EXPECT_EQ(ActiveThreadList[0], 11);

  // The main thread ending ends the program.
  SetKeywordHandlerByName("DebugV", [](OperandCursor) { HandlerStatus = kStatusEnded; });
  EXPECT_EQ(RunScriptThreads(), 1);
  // So does a stop on an object thread.
  SetKeywordHandlerByName("DebugV", [](OperandCursor) {
    HandlerStatus = CurrentThreadId == kMainThreadId ? kStatusYield : kStatusStop;
  });
  ObjectTable[kMainThreadId]->CodePosition = FindLabel(m, "main", 0);
  ObjectTable[11]->CodePosition = FindLabel(m, "plain", 0);
  EXPECT_EQ(RunScriptThreads(), 1);
  SetKeywordHandlerByName("DebugV", nullptr);
  SetKeywordHandlerByName("DebugT", nullptr);
}

TEST_F(Dispatcher, AttachRefusesAFiftyFirstObjectThread) {
  CallStackDepth[kMainThreadCallStack] = 3;
  std::strcpy(CallStacks[kMainThreadCallStack][0].ScriptName, "main");
  for (int id = 0; id < kMaxObjectThreads; ++id) {
    AllocObject(id);
    CallStackDepth[id] = 5;
    ASSERT_EQ(AttachObjectScript(id, "s", CodePositionFromOffset(0)), 1) << id;
    EXPECT_EQ(CallStackDepth[id], 0);
  }
  AllocObject(60);
  EXPECT_EQ(AttachObjectScript(60, "s", CodePositionFromOffset(0)), 0);
  EXPECT_EQ(ActiveThreadCount, kMaxObjectThreads);
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 3);
  EXPECT_STREQ(CallStacks[kMainThreadCallStack][0].ScriptName, "main");
  EXPECT_EQ(ObjectTable[60]->CodePosition, 0u);
  // No record: refused too.
  EXPECT_EQ(AttachObjectScript(1200, "s", CodePositionFromOffset(0)), 0);

  // Attaching a listed id again keeps its place and empties its stack.
  CallStackDepth[7] = 2;
  EXPECT_EQ(AttachObjectScript(7, "t", CodePositionFromOffset(8)), 1);
  EXPECT_EQ(ActiveThreadList[7], 7);
  EXPECT_EQ(CallStackDepth[7], 0);
  EXPECT_STREQ(ObjectTable[7]->ScriptName, "t");

  // Stopping moves the later ids down with their stacks.
  CallStackDepth[9] = 4;
  StopObjectScripts(8);
  EXPECT_EQ(ActiveThreadCount, kMaxObjectThreads - 1);
  EXPECT_EQ(ActiveThreadList[8], 9);
  EXPECT_EQ(CallStackDepth[8], 4);
  EXPECT_EQ(ObjectTable[8]->ScriptName[0], '\0');
  FreeObject(20);  // freeing stops the script as well
  EXPECT_EQ(ActiveThreadCount, kMaxObjectThreads - 2);
  EXPECT_EQ(ActiveThreadPosition(20), -1);
  StopObjectScripts(-1);
  EXPECT_EQ(ActiveThreadCount, 0);
}

// While freed records are held, an allocation gets one back as a fresh
// record (nothing of the object it was shows), before and after the
// held ones run out; the release returns the rest.
TEST_F(Dispatcher, HeldObjectRecordsComeBackFresh) {
  ObjectRecord fresh_record{};
  {
    ObjectRecord* r = AllocObject(900);
    ASSERT_NE(r, nullptr);
    fresh_record = *r;
    FreeObject(900);
  }
  for (int id = 0; id < 3; ++id) {
    ObjectRecord* r = AllocObject(id);
    ASSERT_NE(r, nullptr);
    std::memset(r, 0x5A, sizeof *r);
  }
  HoldFreedObjectRecords();
  for (int id = 0; id < 3; ++id) FreeObject(id);
  for (const int id : {40, 41, 42, 43, 0}) {
    ObjectRecord* r = AllocObject(id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(std::memcmp(r, &fresh_record, sizeof *r), 0) << id;
    std::memset(r, 0x3C, sizeof *r);
  }
  FreeObject(40);
  FreeObject(41);
  ReleaseHeldObjectRecords();
  EXPECT_EQ(ObjectTable[40], nullptr);
  ObjectRecord* r = AllocObject(41);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, &fresh_record, sizeof *r), 0);
  for (const int id : {0, 41, 42, 43}) FreeObject(id);
}

TEST_F(Dispatcher, StartMainScriptAndForcedJumps) {
  ScriptAssembler a;
  a.Label("entry").Int(1).Kw(kMark, 1).End().Kw("DebugV", 0).End();
  a.Label("there").Int(2).Kw(kMark, 1).End().Kw("DebugV", 0).End();
  ASSERT_TRUE(WriteScriptImage(GameFolder(), "system", a.Build()));
  EXPECT_EQ(StartMainScript("nothing.gks"), 0);
  ASSERT_EQ(StartMainScript("system.gks"), 1);
  ObjectRecord* main = ObjectTable[kMainThreadId];
  EXPECT_STREQ(main->ScriptName, "system");
  EXPECT_EQ(main->Module, CurrentModule);
  EXPECT_EQ(main->CodePosition, FindLabel(CurrentModule, "entry", 0));
  // DebugV waits for ever, so the main thread stays where it is.
  SetKeywordHandlerByName("DebugV", [](OperandCursor) { HandlerStatus = kStatusRunAgainNextFrame; });

  EXPECT_EQ(RunScriptThreads(), 0);
  EXPECT_EQ(g_marks, std::vector<int32_t>{1});

  ForcedJumpSlot& slot = ForcedJumpSlots[0];
  slot.ThreadId = kMainThreadId;
  slot.TriggerMask = 0x4;
  std::strcpy(slot.File, "system.gks");
  std::strcpy(slot.Label, "there");
  // A slot load is served first, the forced jump right after it in the
  // same frame: the main thread starts at the label.
  PendingRequestWord = 0x4 | (1u << 24) | (1u << 23);
  g_marks.clear();
  EXPECT_EQ(RunScriptThreads(), 0);
  EXPECT_EQ(PendingRequestWord & ((1u << 24) | 0x4), 0u);
  EXPECT_EQ(g_marks, std::vector<int32_t>{2});
  SetKeywordHandlerByName("DebugV", nullptr);
}

}  // namespace
}  // namespace kv::test
