// Flow commands in situations a single script cannot set up: object
// threads, slots filled to the limit, damaged block indices, scripts that
// disappear between a call and its return.
#include "script/flow_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "flow/flow_fixture.h"
#include "flow/flow_test_util.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "progress/progress.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script/script.h"
#include "support/script_assembler.h"

namespace kv {
namespace {

using flowtest::Int;

class FlowCommands : public flowtest::FlowEngineTest {
 protected:
  // Gives display object `id` the script `file` at `label`.
  void StartObject(int32_t id, const char* file, const char* label) {
    ASSERT_NE(AllocObject(id), nullptr);
    int32_t module = LoadScriptModule(-1, file);
    ASSERT_NE(module, 0);
    int32_t saved = CurrentModule;
    CurrentModule = module;
    ASSERT_EQ(AttachObjectScript(id, file, FindLabel(module, label, 0)), 1);
    CurrentModule = saved;
  }
  KeywordHandler Handler(const char* name) {
    int index = FindKeyword(name);
    EXPECT_GE(index, 0) << name;
    return index >= 0 ? KeywordTable[index].exec : nullptr;
  }
};

TEST_F(FlowCommands, ObjectThreadCallsUseTheirOwnStack) {
  AddScript("system", R"(
:start
Wait 1000
)");
  AddScript("objs", R"(
:first
@100 = 1
Wait 1
Call "sub"
@103 = 3
Wait 1000
:second
Call "sub"
Wait 1000
:sub
CallPop 0, 101
Wait 10
Return
)");
  ASSERT_EQ(Start("system.gks"), 1);
  StartObject(7, "objs.gks", "second");
  StartObject(9, "objs.gks", "first");
  Frames(3);
  // Object 9 stands at list position 1: its call is on stack 1.
  EXPECT_EQ(CallStackDepth[0], 1);
  EXPECT_EQ(CallStackDepth[1], 1);
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
  EXPECT_EQ(RegGetInt(101), 1);
  // Object 7 stops: object 9 moves to position 0 with its stack.
  StopObjectScripts(7);
  EXPECT_EQ(CallStackDepth[0], 1);
  EXPECT_EQ(CallStackDepth[1], 0);
  Frames(12);
  EXPECT_EQ(RegGetInt(103), 3);
  EXPECT_EQ(CallStackDepth[0], 0);
}

TEST_F(FlowCommands, ConnectFromAnObjectThreadRedirectsTheMainThread) {
  AddScript("system", R"(
:start
@100 = @100 + 1
Wait 1000
)");
  AddScript("objs", R"(
:go
Connect "other"
@101 = 1
Wait 1000
)");
  AddScript("other", R"(
:entry
@102 = 2
Wait 1000
)");
  ASSERT_EQ(Start("system.gks"), 1);
  Frames(1);
  StartObject(3, "objs.gks", "go");
  Frames(2);
  EXPECT_EQ(RegGetInt(101), 1);  // the object thread went on
  EXPECT_EQ(RegGetInt(102), 2);  // the main thread runs "other" from its first label
  EXPECT_STREQ(ObjectTable[kMainThreadId]->ScriptName, "other");
  EXPECT_STREQ(CurrentScriptName, "other");
}

TEST_F(FlowCommands, ExtJumpOfAnObjectThreadClearsItsWholeRecord) {
  AddScript("system", ":start\nWait 1000\n");
  AddScript("objs", ":go\nExtJump \"objs\", \"there\"\n:there\n@100 = 1\nWait 1000\n");
  ASSERT_EQ(Start("system.gks"), 1);
  StartObject(4, "objs.gks", "go");
  ObjectRecord* r = ObjectTable[4];
  r->PosX = 50;
  r->Alpha = 128;
  r->WorkWords[0] = 9;
  Frames(1);
  EXPECT_EQ(RegGetInt(100), 1);
  EXPECT_EQ(r->PosX, 0);
  EXPECT_EQ(r->Alpha, 0);
  EXPECT_EQ(r->WorkWords[0], 0);
  EXPECT_STREQ(r->ScriptName, "objs");
}

TEST_F(FlowCommands, ReturnIntoAScriptThatCannotBeLoadedGoesOn) {
  AddScript("system", R"(
:start
CallPush "gone", 0
Return
@100 = 1
Return
@101 = 1
)");
  ASSERT_EQ(Start("system.gks"), 1);
  EXPECT_TRUE(Frames(1));
  EXPECT_EQ(RegGetInt(100), 1);  // the entry was dropped, the thread went on
  EXPECT_EQ(RegGetInt(101), 0);  // the second Return found the stack empty
  bool under = false;
  for (const auto& b : platform::HeadlessBoxLog()) under |= b.text == "Call stack under.\n";
  EXPECT_TRUE(under);
}

TEST_F(FlowCommands, MissingLabelsStopTheRun) {
  const char* cases[] = {
      "Call \"nowhere\"",   "If 1, \"nowhere\"", "On 0, \"nowhere\"", "Loop 3, \"nowhere\"",
      "CallSub \"nowhere\", 2100, 1", "ExtCall \"system\", \"nowhere\"",
      "ExtJump \"system\", \"nowhere\"",
  };
  for (const char* statement : cases) {
    SCOPED_TRACE(statement);
    TearDown();
    SetUp();
    AddScript("system", std::string(":start\n@100 = 1\n") + statement + "\n@101 = 1\n");
    ASSERT_EQ(Start("system.gks"), 1);
    EXPECT_TRUE(Frames(1));
    EXPECT_EQ(RegGetInt(100), 1);
    EXPECT_EQ(RegGetInt(101), 0);
    ASSERT_FALSE(platform::HeadlessBoxLog().empty());
    EXPECT_EQ(platform::HeadlessBoxLog().back().text, "Label label not found.\n");
  }
}

TEST_F(FlowCommands, BlockIndicesOutsideTheTableEndTheStatement) {
  // Hand-made code whose hidden block operands point outside its table.
  test::ScriptAssembler a;
  a.Label("start");
  a.Block(1, kBlockIf2, a.CodeOffset());
  for (const char* kw : {"If2", "Else", "Switch", "Case", "Continue", "Break"}) {
    for (int32_t hidden : {-1, 1, 1000, INT32_MIN}) {
      a.Int(hidden).Int(0).Kw(kw, 2).End();
    }
  }
  a.Reg(100).Int(1).Kw("=", 1).End();
  ASSERT_TRUE(test::WriteScriptImage(Folder().string(), "system", a.Build()));
  ASSERT_EQ(Start("system.gks"), 1);
  Frames(1);
  EXPECT_EQ(RegGetInt(100), 1);
  EXPECT_TRUE(platform::HeadlessBoxLog().empty());
}

TEST_F(FlowCommands, ReservedJumpSlots) {
  AddScript("system", ":start\nWait 1000\n");
  ASSERT_EQ(Start("system.gks"), 1);
  std::strcpy(CurrentScriptName, "current");
  KeywordHandler reserve = Handler("ReserveJump");
  flowtest::PutText(3000, "file");
  flowtest::PutText(3010, "label");
  flowtest::PutText(3020, "");
  // One slot per thread: a second reservation replaces the first.
  flowtest::Call(reserve, {Int(1), Int(-1), Int(3000), Int(3010)});
  flowtest::Call(reserve, {Int(2), Int(-1), Int(3020), Int(3010)});
  int used = 0;
  for (const ReservedJump& r : ReservedJumps) used += r.Mode != 0;
  EXPECT_EQ(used, 1);
  EXPECT_EQ(ReservedJumps[0].Mode, 2);
  EXPECT_EQ(ReservedJumps[0].ThreadId, kMainThreadId);
  EXPECT_STREQ(ReservedJumps[0].File, "current");  // an empty file means the current script
  EXPECT_STREQ(ReservedJumps[0].Label, "label");
  // Fill every slot; one more thread finds none.
  for (int id = 0; id < kReservedJumpCount - 1; ++id)
    flowtest::Call(reserve, {Int(1), Int(id), Int(3000), Int(3010)});
  flowtest::Call(reserve, {Int(1), Int(999), Int(3000), Int(3010)});
  for (const ReservedJump& r : ReservedJumps) EXPECT_NE(r.ThreadId, 999);
  // Mode 0 frees one thread's slot, thread -2 frees all; other modes do nothing.
  flowtest::Call(reserve, {Int(0), Int(5)});
  used = 0;
  for (const ReservedJump& r : ReservedJumps) used += r.Mode != 0;
  EXPECT_EQ(used, kReservedJumpCount - 1);
  flowtest::Call(reserve, {Int(3), Int(6), Int(3000), Int(3010)});
  flowtest::Call(reserve, {Int(0), Int(-2)});
  for (const ReservedJump& r : ReservedJumps) EXPECT_EQ(r.Mode, 0);
}

TEST_F(FlowCommands, ForceJumpSlots) {
  AddScript("system", ":start\nWait 1000\n");
  ASSERT_EQ(Start("system.gks"), 1);
  KeywordHandler force = Handler("ForceJump");
  flowtest::PutText(3000, "file");
  flowtest::PutText(3010, "label");
  flowtest::Call(force, {Int(1), Int(3), Int(77), Int(3000), Int(3010), Int(0x30), Int(1), Int(2),
                         Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9)});
  const ForcedJumpSlot& s = ForcedJumpSlots[3];
  EXPECT_EQ(s.ThreadId, kMainThreadId);  // the thread operand is ignored
  EXPECT_EQ(s.TriggerMask, 0x30u);
  EXPECT_STREQ(s.File, "file");
  EXPECT_STREQ(s.Label, "label");
  EXPECT_EQ(s.Values[0], 1);
  EXPECT_EQ(s.Values[8], 9);
  PendingRequestWord = 0;
  flowtest::Call(force, {Int(0), Int(3)});
  EXPECT_EQ(PendingRequestWord, 0x30u);
  // Slots outside 0-7 are not accepted.
  for (int32_t slot : {-1, 8, 1000}) {
    flowtest::Call(force, {Int(1), Int(slot), Int(0), Int(3000), Int(3010), Int(-1)});
    flowtest::Call(force, {Int(0), Int(slot)});
  }
  EXPECT_EQ(PendingRequestWord, 0x30u);
  flowtest::Call(force, {Int(2), Int(3)});
  EXPECT_EQ(ForcedJumpSlots[3].TriggerMask, 0u);
  EXPECT_STREQ(ForcedJumpSlots[3].File, "");
}

TEST_F(FlowCommands, ForcedJumpIsServedRightAfterASlotLoad) {
  AddScript("system", R"(
:start
ForceJump 1, 0, 0, "system", "forced", 0x100
@100 = @100 + 1
Wait 1
Jump "start"
:forced
@101 = 1
Wait 1000
)");
  ASSERT_EQ(Start("system.gks"), 1);
  Frames(1);
  PendingRequestWord |= 0x100 | (1u << 24) | 5;
  // The slot load is served first (and clears its bit; slot 5 has no
  // file, so nothing is loaded); the forced jump follows in that frame.
  Frames(1);
  EXPECT_EQ(RegGetInt(101), 1);
  EXPECT_EQ(PendingRequestWord & (0x100 | (1u << 24)), 0u);
}

TEST_F(FlowCommands, CallPopClampsAtTheBottom) {
  AddScript("system", ":start\nWait 1000\n");
  ASSERT_EQ(Start("system.gks"), 1);
  KeywordHandler push = Handler("CallPush"), pop = Handler("CallPop");
  flowtest::PutText(3000, "a");
  flowtest::PutText(3010, "b");
  flowtest::Call(push, {Int(3000), Int(8)});
  flowtest::Call(push, {Int(3010), Int(16)});
  flowtest::Call(pop, {Int(-5), Int(10), Int(20), Int(30)});
  EXPECT_EQ(RegGetInt(10), 2);
  EXPECT_EQ(flowtest::RegText(20), "a.gks");  // depth - 5 is below 0: entry 0
  EXPECT_EQ(RegGetInt(30), 8);
  flowtest::Call(pop, {Int(100), Int(10), Int(20), Int(30)});
  EXPECT_EQ(RegGetInt(10), 0);
  EXPECT_EQ(flowtest::RegText(20), "a.gks");
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
  // CallPush on a full stack is refused.
  for (int i = 0; i < 40; ++i) flowtest::Call(push, {Int(3000), Int(i)});
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], kCallStackDepthMax);
  EXPECT_EQ(CallStacks[kMainThreadCallStack][kCallStackDepthMax - 1].CodeOffset, 31u);
}

TEST_F(FlowCommands, WaitAndWaitRDoNothingForTheRedisplayThread) {
  AddScript("system", R"(
:start
ReserveJump 1, -1, "system", "jumped"
WaitR 5
Wait 5
@100 = 1
Jump "done"
:jumped
@101 = 1
:done
@102 = 1
)");
  ASSERT_EQ(Start("system.gks"), 1);
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = ObjectTable[kMainThreadId];
  Frames(1);
  EXPECT_EQ(RegGetInt(100), 1);
  EXPECT_EQ(RegGetInt(101), 0);
  EXPECT_EQ(RegGetInt(102), 1);  // no wait held the thread
  EXPECT_EQ(ReservedJumps[0].Mode, 1);  // still reserved
  RedisplayThread = nullptr;
  EngineStateWord &= ~kStateRedisplay;
}

TEST_F(FlowCommands, CallExtLabelForAThreadThatIsNotRunning) {
  AddScript("system", ":start\nWait 1000\n");
  AddScript("objs", ":go\nWait 1000\n:target\n@100 = 1\nReturn\n");
  ASSERT_EQ(Start("system.gks"), 1);
  StartObject(5, "objs.gks", "go");
  ObjectRecord* r = ObjectTable[5];
  uint32_t before = r->CodePosition;
  CurrentThreadId = kMainThreadId;
  uint32_t pos = CallExtLabel(5, "objs.gks", "target");
  ASSERT_NE(pos, 0u);
  EXPECT_EQ(r->CodePosition, pos);
  EXPECT_EQ(CallStackDepth[0], 1);
  EXPECT_EQ(CallStacks[0][0].CodeOffset, CodeOffsetFromPosition(before));
  EXPECT_STREQ(CallStacks[0][0].ScriptName, "objs.gks");
  // A missing script leaves the record cleared and answers 0.
  EXPECT_EQ(StartThreadAtLabel(5, "missing", "x"), 0u);
  EXPECT_EQ(r->CodePosition, 0u);
  EXPECT_STREQ(r->ScriptName, "missing");
}

}  // namespace
}  // namespace kv
