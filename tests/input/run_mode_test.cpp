// The skip, hold-to-skip and auto keys changing the run-mode word.
#include <cstring>

#include "progress/progress.h"
#include "script/script.h"
#include "tests/input/input_fixture.h"
#include "text/text.h"

namespace kv::inputtest {
namespace {

constexpr uint32_t Bit(int n) { return 1u << n; }

struct RunModeCase {
  const char* what;
  uint32_t start;       // EngineStateWord before the first frame
  const char* input;    // scripted input
  int frames;
  uint32_t set;         // bits that must be set afterwards
  uint32_t clear;       // bits that must be clear afterwards
  int32_t reg150 = 0;
  uint32_t hide = 0;    // CursorHideWord
};

// Defaults: hold-to-skip = action 22 (W, Ctrl), toggle A = action 15
// (E, End, middle button), stop = actions 0-5, 13, 15, auto = action 13
// (D, Delete), auto stop = the stop mask; switch word 0xCF.
const uint32_t kStart = kEngineStateStart | Bit(17) | Bit(18) | Bit(21);

class RunModeTest : public InputTest {};

TEST_F(RunModeTest, KeysStartAndEndTheModes) {
  const RunModeCase cases[] = {
      {"holding left Ctrl starts skip mode 10 with bit 2 and clears the stop rules", kStart,
       "0 key 0x1D down\n", 3, Bit(10) | Bit(11) | Bit(2), Bit(12) | Bit(17) | Bit(18) | Bit(21)},
      {"releasing it ends the hold and asks the end at the next page", kStart,
       "0 key 0x1D down\n3 key 0x1D up\n", 5, Bit(10) | Bit(12), Bit(2)},
      {"holding with skipping blocked does nothing", kStart | Bit(9), "0 key 0x1D down\n", 3, 0,
       Bit(10) | Bit(2)},
      {"holding while bits 16-23 of the hide word are set does nothing", kStart,
       "0 key 0x1D down\n", 3, 0, Bit(10) | Bit(2), 0, 0x10000},
      {"releasing toggle A (E) starts skipping with its options", kStart,
       "0 key 0x12 down\n1 key 0x12 up\n", 3, Bit(10) | Bit(11), Bit(2) | Bit(17) | Bit(18) | Bit(21)},
      {"toggle A clears the auto mode", kStart | Bit(26) | Bit(27),
       "0 key 0x12 down\n1 key 0x12 up\n", 3, Bit(10), Bit(26) | Bit(27)},
      {"releasing the auto key (D) starts mode 26", kEngineStateStart,
       "0 key 0x20 down\n1 key 0x20 up\n", 3, Bit(26) | Bit(27), Bit(10)},
      {"releasing the auto key while skip mode 10 runs stops skipping instead",
       kEngineStateStart | Bit(10) | Bit(11), "0 key 0x20 down\n1 key 0x20 up\n", 3, 0,
       Bit(10) | Bit(11) | Bit(26)},
      {"a stop key while skipping ends skipping at the next page",
       kEngineStateStart | Bit(10) | Bit(11), "0 key 0x1C down\n", 1, Bit(10) | Bit(12), 0},
      {"no stop while register 150 is set", kEngineStateStart | Bit(10) | Bit(11),
       "0 key 0x1C down\n", 1, Bit(10), Bit(12), 1},
      {"no stop while bit 3 (a start key still held) is set",
       kEngineStateStart | Bit(10) | Bit(11) | Bit(3), "0 key 0x1C down\n", 1, Bit(10), Bit(12)},
      {"a stop key in auto mode ends it at the next page", kEngineStateStart | Bit(26) | Bit(27),
       "0 key 0x1C down\n", 1, Bit(26) | Bit(28), 0},
      {"the auto stop waits for register 150", kEngineStateStart | Bit(26) | Bit(27),
       "0 key 0x1C down\n", 1, Bit(26), Bit(28), 1},
      {"bit 3 clears once the enabled groups are not all held", kEngineStateStart | Bit(3), "", 1,
       0, Bit(3)},
  };
  for (const RunModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetInputState();
    platform::ResetRawInput();
    ResetTextServices();
    InputInit();
    std::memset(RegisterFileData(), 0, kRegisterCount * 4);
    RegSetInt(150, c.reg150);
    CursorHideWord = c.hide;
    EngineStateWord = c.start;
    Script(c.input);
    Frames(c.frames);
    EXPECT_EQ(EngineStateWord & c.set, c.set) << std::hex << EngineStateWord;
    EXPECT_EQ(EngineStateWord & c.clear, 0u) << std::hex << EngineStateWord;
  }
  RegSetInt(150, 0);
}

TEST_F(RunModeTest, ToggleOptionsOfGroupsBAndC) {
  struct Case {
    uint32_t mask_b, mask_c;
    uint32_t set, clear;
  } cases[] = {
      {Bit(11), 0, Bit(17), Bit(18) | Bit(21)},  // B: stop at unread pages
      {0, Bit(11), Bit(18), Bit(17) | Bit(21)},  // C: stop at unread after read
  };
  for (const Case& c : cases) {
    ResetInputState();
    platform::ResetRawInput();
    ResetTextServices();
    InputInit();
    MessageKeyMasks.skip_toggle_b = c.mask_b;
    MessageKeyMasks.skip_toggle_c = c.mask_c;
    EngineStateWord = kStart;
    Script("0 key 0x1E down\n1 key 0x1E up\n");  // A: action 11
    Frames(3);
    EXPECT_EQ(EngineStateWord & (c.set | Bit(10)), c.set | Bit(10)) << std::hex << EngineStateWord;
    EXPECT_EQ(EngineStateWord & c.clear, 0u) << std::hex << EngineStateWord;
  }
}

TEST_F(RunModeTest, StopKeyYieldsToAToggleActingInTheSameFrame) {
  // While skipping, pressing E is both a stop key (action 15) and toggle
  // A; the stop rule stands back, and the toggle rule needs bit 10 clear,
  // so nothing changes.
  EngineStateWord = kEngineStateStart | Bit(10) | Bit(11);
  Script("0 key 0x12 down\n");
  Frames(1);
  EXPECT_EQ(EngineStateWord & Bit(12), 0u);
}

}  // namespace
}  // namespace kv::inputtest
