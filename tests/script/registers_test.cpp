/*
 * Checks the limits of the script registers and the local cells, and how strings lie across
 * registers. Values go in through the setters and come back through the getters, or are compared
 * as raw bytes through RegisterFileData(). The fixture resets the engine before each test, so
 * cells nobody wrote are expected to read 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/script.h"
#include "script_env.h"

namespace kv::test {
namespace {

using Registers = ScriptTest;

TEST_F(Registers, NumbersOutsideTheTablesAreIgnored) {
  const int32_t bad_registers[] = {-1, kRegisterCount, 0x7FFFFFFF, INT32_MIN};
  for (int32_t r : bad_registers) {
    RegSetInt(r, 77);
    RegSetFloat(r, 1.5f);
    RegSetString(r, "abc");
    EXPECT_EQ(RegGetInt(r), 0) << r;
    EXPECT_EQ(RegGetFloat(r), 0.0f) << r;
    // Starts non-empty so the check proves that a rejected read still writes an empty string.
    char buf[8] = "x";
    RegGetString(r, buf, sizeof buf);
    EXPECT_STREQ(buf, "") << r;
  }
  // 64 and kObjectCount are each one past the last valid index.
  const int32_t bad_cells[][2] = {{kMainThreadId, -1}, {kMainThreadId, 64}, {-1, 0}, {kObjectCount, 0}};
  for (auto& tc : bad_cells) {
    LocalSetInt(tc[0], tc[1], 5);
    EXPECT_EQ(LocalGetInt(tc[0], tc[1]), 0);
  }
  // Nothing leaked into the neighbours.
  EXPECT_EQ(RegGetInt(0), 0);
  EXPECT_EQ(RegGetInt(kRegisterCount - 1), 0);
  EXPECT_EQ(LocalGetInt(kMainThreadId, 63), 0);
  EXPECT_EQ(LocalGetInt(0, 0), 0);

  // Valid writes must still work, otherwise getters that return 0 for everything would pass the
  // checks above.
  RegSetFloat(7, 2.5f);
  EXPECT_EQ(RegGetFloat(7), 2.5f);
  LocalSetInt(3, 63, 9);
  EXPECT_EQ(LocalGetInt(3, 63), 9);
}

TEST_F(Registers, StringsAreStoredInlineFourBytesARegister) {
  RegSetString(100, "ABCDEF");
  const int32_t* file = RegisterFileData();
  EXPECT_EQ(std::memcmp(&file[100], "ABCD", 4), 0);
  // Three bytes are compared so that the terminator after "EF" is covered too.
  EXPECT_EQ(std::memcmp(&file[101], "EF\0", 3), 0);
  char buf[16];
  RegGetString(100, buf, sizeof buf);
  EXPECT_STREQ(buf, "ABCDEF");
  RegGetString(101, buf, sizeof buf);
  EXPECT_STREQ(buf, "EF");
  // A short buffer cuts the copy.
  char small[4];
  RegGetString(100, small, sizeof small);
  EXPECT_STREQ(small, "ABC");
}

TEST_F(Registers, StringsAreCutAtTheEndOfTheRegisterFile) {
  // One register holds four bytes, so "WXY" and the terminator fit and the rest is dropped.
  RegSetString(kRegisterCount - 1, "WXYZ1234");
  char buf[16];
  RegGetString(kRegisterCount - 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "WXY");
  // A string without terminator up to the end is read only to the end.
  std::memcpy(&RegisterFileData()[kRegisterCount - 1], "QRST", 4);
  RegGetString(kRegisterCount - 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "QRST");
}

}  // namespace
}  // namespace kv::test
