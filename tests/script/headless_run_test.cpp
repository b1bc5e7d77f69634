// End to end: a compiled image of a few statements runs as the main thread
// of kelvarin-headless and leaves its registers in --registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/keyword_table.h"
#include "support/script_assembler.h"

namespace kv::test {
namespace {

TEST(HeadlessRun, ScriptLeavesItsRegisters) {
  // The build folder: KV_BUILD_DIR, else two levels above this test.
  std::error_code ec;
  std::filesystem::path build;
  if (const char* env = std::getenv("KV_BUILD_DIR")) {
    build = env;
  } else {
    build = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
  }
  std::filesystem::path tool = build / "tools" / "kelvarin-headless";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "kelvarin-headless not built";

  std::filesystem::path game = std::filesystem::temp_directory_path() / "kv_script_headless_run";
  std::filesystem::remove_all(game, ec);
  std::filesystem::create_directories(game, ec);

  ScriptAssembler a;
  a.Label("start");
  a.Reg(100).Int(7).Kw(kKwAssign, 1).End();                                  // @100 = 7
  a.Reg(101).Reg(100).Int(6).Kw(16, 1).Kw(kKwAssign, 1).End();               // @101 = @100 * 6
  a.Reg(102).Reg(101).Kw(13, 1).Kw(kKwAssign, 1).End();                      // @102 = -@101
  a.Int(200).Reg(100).Kw(kKwIndexOpen, 1).Kw(kKwRegisterRef, 1).Int(-1).Kw(kKwAssign, 1).End();
  // The script then runs off its end, which ends the main thread and the
  // program.
  ASSERT_TRUE(WriteScriptImage(game.string(), "system", a.Build()));

  std::filesystem::path regs = game / "registers.txt";
  std::string cmd = "\"" + tool.string() + "\" --frames 10 --registers \"" + regs.string() +
                    "\" \"" + game.string() + "\" >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  (void)rc;
  std::ifstream in(regs);
  ASSERT_TRUE(in) << "no register file written";
  std::vector<long> values;
  long v;
  while (in >> v) values.push_back(v);
  ASSERT_EQ(values.size(), 5000u);
  EXPECT_EQ(values[100], 7);
  EXPECT_EQ(values[101], 42);
  EXPECT_EQ(values[102], -42);
  EXPECT_EQ(values[207], -1);
  std::filesystem::remove_all(game, ec);
}

}  // namespace
}  // namespace kv::test
