// End to end through kelvarin-compile and kelvarin-headless: a data table
// whose quoted text carries a line break after a backslash loads all its
// rows, and FreeDBCtrl reads them back into registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace kv {
namespace {

// @300: the loaded row count; @310-314: row 1 (id, speed, 8-byte text,
// last); @320: row 2's id.
const char kTableGame[] = R"(:start
FreeDBCtrl 300, 4, 1, "wrap", 0, "%d %f %8s %d", 1, 0
FreeDBCtrl -1, 4, 0x100, 310, 0, 5, 1
FreeDBCtrl -1, 4, 0x100, 320, 0, 1, 2
:idle
Wait 1
Jump "idle"
)";

TEST(DataTableHeadless, BackslashCarriesTheLineBreakOfAQuotedText) {
  for (const char* lb : {"\r\n", "\n"}) {
    const std::string eol = lb;
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    const std::string table = "1, 1.5, \"a\", 7" + eol + "2, 2.5, \"x\\" + eol + "y\", 8" + eol + "3, 3.5, \"z\", 9" + eol;
    const test::GameOutcome o =
        test::PlaySource(KV_BUILD_DIR, "kv_events_table_wrap", kTableGame, {{"Dat/wrap.txt", table}}, 5, {});
    ASSERT_TRUE(o.ran) << o.log;
    ASSERT_EQ(o.regs.size(), 5000u) << o.log;
    EXPECT_EQ(o.regs[300], 3);  // three rows
    EXPECT_EQ(o.regs[310], 2);
    EXPECT_EQ(o.regs[314], 8);
    EXPECT_EQ(test::StringFromWords(o.regs, 312), "x" + eol + "y");
    EXPECT_EQ(o.regs[320], 3);
  }
}

}  // namespace
}  // namespace kv
