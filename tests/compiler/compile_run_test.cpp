// Compiled sources run through the dispatcher: folded constants and the
// same operations at run time agree, and compiled control flow works.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/compile_helpers.h"
#include "platform/platform.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"

namespace kv {
namespace {

// Installs the image as module `name` and runs it as the main thread until
// it ends (or `frames` frames have run). Returns the frames run.
int RunAsMainThread(const std::string& name, const std::vector<uint8_t>& image, int frames = 200) {
  int32_t module = BindScriptModule(0, name.c_str());
  EXPECT_NE(module, 0);
  EXPECT_EQ(InstallScriptImage(module, image.data(), image.size()), module);
  EXPECT_EQ(StartMainScript(name.c_str()), 1);
  RunFlag = 1;
  int frame = 0;
  while (frame < frames && RunScriptThreads() == 0) ++frame;
  FreeScriptModule(module);
  return frame;
}

struct FoldCase {
  const char* op;  // a binary operator, or a function name ending in "("
  int32_t a;
  int32_t b;
  int32_t expected;
};

TEST(CompileRun, FoldedAndRunTimeOperatorsAgree) {
  const FoldCase cases[] = {
      {"+", 2147483647, 1, -2147483647 - 1}, {"-", -5, 7, -12},         {"*", 65536, 65536, 0},
      {"/", -7, 2, -3},                      {"/", 7, 0, 0},            {"%", -7, 3, -1},
      {"%", 7, 0, 0},                        {"<<", 1, 33, 2},          {">>", -8, 1, -4},
      {"<", -1, 0, 1},                       {"<=", 3, 3, 1},           {">", 3, 3, 0},
      {">=", -3, 3, 0},                      {"==", 4, 4, 1},           {"!=", 4, 4, 0},
      {"&", 12, 10, 8},                      {"^", 12, 10, 6},          {"|", 12, 10, 14},
      {"&&", 2, 0, 0},                       {"||", 0, 5, 1},           {"%BitSHR(", -8, 1, 2147483644},
      {"%BitSHL(", 3, 34, 12},               {"%BitMask(", 15, 5, 10},  {"%Dist(", 3, 4, 5},
      {"%Ang(", -1, 0, 32768},               {"%SinMul(", 16384, 1000, 1000},
  };
  // Register 2i gets the folded value, 2i + 1 the value computed at run
  // time from registers 4000 and 4001.
  std::string source = ":start\n";
  int i = 0;
  for (const FoldCase& c : cases) {
    std::string a = std::to_string(c.a);
    std::string b = std::to_string(c.b);
    std::string op = c.op;
    bool function = op.back() == '(';
    std::string folded = function ? op + a + ", " + b + ")" : "(" + a + ") " + op + " (" + b + ")";
    std::string run_time = function ? op + "@4000, @4001)" : "@4000 " + op + " @4001";
    source += "@" + std::to_string(2 * i) + " = " + folded + "\n";
    source += "@4000 = " + a + "\n@4001 = " + b + "\n";
    source += "@" + std::to_string(2 * i + 1) + " = " + run_time + "\n";
    ++i;
  }
  // Unary operators on a literal fold; on a register they run.
  source += "@4002 = 5\n@200 = -5\n@201 = -@4002\n@202 = ~5\n@203 = ~@4002\n@204 = !5\n@205 = !@4002\n";

  test::Compiled compiled = test::CompileSource(source);
  ASSERT_TRUE(compiled.messages.empty()) << compiled.AllMessages();
  // The folded lines hold no operator cells: one literal each.
  EXPECT_NE(compiled.tokens.find("@0 -2147483648 =/1 ;"), std::string::npos);

  for (int r = 0; r < 300; ++r) RegSetInt(r, 0x5A5A5A5A);
  RunAsMainThread("fold_check.gks", compiled.image);
  i = 0;
  for (const FoldCase& c : cases) {
    EXPECT_EQ(RegGetInt(2 * i), c.expected) << c.a << " " << c.op << " " << c.b << " folded";
    EXPECT_EQ(RegGetInt(2 * i + 1), c.expected) << c.a << " " << c.op << " " << c.b << " at run time";
    ++i;
  }
  const int32_t unary[] = {-5, -5, ~5, ~5, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(RegGetInt(200 + k), unary[k]) << k;
}

TEST(CompileRun, AssignmentsChainAndIndexRegisters) {
  test::Compiled compiled = test::CompileSource(
      ":start\n"
      "@300 = 4\n"
      "@(@300) = 9\n"           // not foldable: the index is a register
      "@310 = @311 = 12\n"
      "@320[@300] = 1 + 2\n"   // register 324
      "@@3 = 21\n"
      "@330 = @@3 * 2\n");
  ASSERT_TRUE(compiled.messages.empty()) << compiled.AllMessages();
  RunAsMainThread("assign_check.gks", compiled.image);
  EXPECT_EQ(RegGetInt(4), 9);
  EXPECT_EQ(RegGetInt(310), 12);
  EXPECT_EQ(RegGetInt(311), 12);
  EXPECT_EQ(RegGetInt(324), 3);
  EXPECT_EQ(RegGetInt(330), 42);
}

TEST(CompileRun, BlocksLoopsAndCalls) {
  RegisterFlowHandlers();
  test::Compiled compiled = test::CompileSource(
      ":start\n"
      "@400 = 0\n"
      "@401 = 0\n"
      "If2 @400 < 5\n"          // If2 ... Continue ... EndIf is a loop
      "  @400 = @400 + 1\n"
      "  Call \"twice\"\n"
      "  Continue\n"
      "EndIf\n"
      "Switch @400\n"
      "Case 4\n"
      "  @402 = 4\n"
      "Case 5\n"
      "  @402 = 5\n"
      "Case 6\n"
      "  @402 = 6\n"
      "EndSwitch\n"
      "If2 @402 == 5\n"
      "  @403 = 1\n"
      "Else\n"
      "  @403 = 2\n"
      "EndIf\n"
      "Wait 3\n"
      "@404 = 7\n"
      "Jump \"end\"\n"
      ":twice\n"
      "@401 = @401 + 2\n"
      "Return\n"
      ":end\n");
  ASSERT_TRUE(compiled.messages.empty()) << compiled.AllMessages();
  for (int r = 400; r < 405; ++r) RegSetInt(r, -1);
  int frames = RunAsMainThread("flow_check.gks", compiled.image);
  EXPECT_EQ(RegGetInt(400), 5);
  EXPECT_EQ(RegGetInt(401), 10);
  EXPECT_EQ(RegGetInt(402), 5);
  EXPECT_EQ(RegGetInt(403), 1);
  EXPECT_EQ(RegGetInt(404), 7);
  EXPECT_GE(frames, 3);  // the wait held the thread for its frames
  EXPECT_LT(frames, 10);
}

// Continue and Break after the last block entry carry the index one past
// the table; at run time they do nothing and the script goes on.
TEST(CompileRun, LoopExitsAfterTheLastBlockEntryFallThrough) {
  RegisterFlowHandlers();
  test::Compiled compiled = test::CompileSource(
      ":start\n"
      "If2 1\n"
      "EndIf\n"
      "Continue\n"
      "Break\n"
      "@410 = 3\n");
  ASSERT_TRUE(compiled.messages.empty()) << compiled.AllMessages();
  ASSERT_EQ(compiled.blocks.size(), 2u);
  EXPECT_NE(compiled.tokens.find("2 Continue/1 ; 2 Break/1 ;"), std::string::npos) << compiled.tokens;
  RegSetInt(410, 0);
  RunAsMainThread("exit_check.gks", compiled.image);
  EXPECT_EQ(RegGetInt(410), 3);
}

// The demo's first script, compiled from its UTF-8 source as the build does,
// runs its engine checks (it then waits for the player, which the headless
// test drives).
TEST(CompileRun, DemoSystemScriptChecksTheScriptEngine) {
  RegisterFlowHandlers();
  // Every demo script, installed without files (the subsystems they call
  // into have no handlers here and do nothing).
  std::vector<int32_t> modules;
  std::vector<std::filesystem::path> sources;
  for (const auto& entry : std::filesystem::directory_iterator(test::SourceDir() + "/demo/scripts"))
    if (entry.path().extension() == ".gks") sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  for (const auto& path : sources) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // UTF-8, as the build compiles them.
    test::Compiled compiled = test::CompileSource(platform::Utf8ToCp932(source));
    ASSERT_TRUE(compiled.messages.empty()) << path << ": " << compiled.AllMessages();
    const int32_t m = BindScriptModule(0, path.filename().string().c_str());
    ASSERT_EQ(InstallScriptImage(m, compiled.image.data(), compiled.image.size()), m);
    modules.push_back(m);
  }
  RegSetInt(kQuitRequestRegister, 0);
  RegSetInt(110, 0);
  ASSERT_EQ(StartMainScript("system.gks"), 1);
  RunFlag = 1;
  int frame = 0;
  while (frame < 600 && RegGetInt(110) == 0 && RunScriptThreads() == 0) ++frame;
  for (int32_t m : modules) FreeScriptModule(m);
  EXPECT_EQ(RegGetInt(110), 331);
  EXPECT_EQ(RegGetInt(102), 20);
  EXPECT_EQ(RegGetInt(kQuitRequestRegister), 0);  // not before the player's key and click
  EXPECT_GE(frame, 30);
}

}  // namespace
}  // namespace kv
