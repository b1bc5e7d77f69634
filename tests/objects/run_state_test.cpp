// The run-mode word: implied bits, the script commands and their guard,
// and the end step of requested modes.
#include "app/input.h"
#include "display/display.h"
#include "objects/objects_fixture.h"
#include "progress/progress.h"
#include "progress/run_state.h"
#include "script/script.h"
#include "text/text.h"

namespace kv::objtest {
namespace {

// Mode 1 sets bits, mode 2 clears them and mode 0 replaces the whole word. Setting 0x400 brings
// 0x800 and 0x8 along, hence 0x01000D08; setting 0x4000000 brings 0x8000000 and 0x8.
TEST(RunState, SetStateBitsKeepsTheImpliedBitsInStep) {
  struct Case {
    uint32_t start, bits;
    int32_t mode;
    uint32_t want;
  };
  const Case cases[] = {
      {0x01000100u, 0x400, 1, 0x01000D08u},
      {0x01000D08u, 0x400, 2, 0x01000108u},  // bit 3 stays until the keys are up
      {0x01000100u, 0x4000000, 1, 0x0D000108u},
      {0x0D000108u, 0x4000000, 2, 0x01000108u},
      {0x01000D08u, 0, 0, 0u},
      {0x01000100u, 0x800, 1, 0x01000100u},  // bit 11 only with bit 10
  };
  for (const Case& c : cases) {
    EngineStateWord = c.start;
    SetStateBits(c.bits, c.mode);
    EXPECT_EQ(EngineStateWord, c.want) << std::hex << c.start << " " << c.bits << " " << c.mode;
  }
  // There is no fixture here, so the global word is put back by hand for later tests.
  ResetProgressServices();
}

TEST(RunState, EndRequestedModesClearsTheModesAndTheirKeys) {
  ResetProgressServices();
  MessageKeyMasks.auto_stop = 0x10;
  MessageKeyMasks.skip_stop = 0x20;
  KeyStateWords.down = KeyStateWords.pressed = KeyStateWords.released = 0x31;
  KeyStateWords.repeat1 = KeyStateWords.repeat2 = 0x31;
  // The sum is 0x1D000108. Ending auto mode removes the request, both mode bits and bit 3.
  EngineStateWord = 0x01000100u | 0x10000000u | 0x0C000008u;  // auto mode with its end requested
  EndRequestedModes();
  EXPECT_EQ(EngineStateWord, 0x01000100u);
  // Only the auto key goes: 0x31 without 0x10 is 0x21. The skip key stays until skip mode ends
  // below.
  EXPECT_EQ(KeyStateWords.down, 0x21u);
  EXPECT_EQ(KeyStateWords.repeat2, 0x21u);
  EngineStateWord = 0x01000100u | 0x1000u | 0xC08u | 0x0C000000u;  // skip end requested, auto runs on
  EndRequestedModes();
  EXPECT_EQ(EngineStateWord, 0x0D000100u);
  // The key words carry over from the first half, so 0x21 without 0x20 leaves 0x01.
  EXPECT_EQ(KeyStateWords.pressed, 0x01u);
  ResetProgressServices();
  KeyStateWords = KeyStateWordRecord{};
  MessageKeyMasks.auto_stop = MessageKeyMasks.skip_stop = 0;
}

using RunStateScripts = ObjectsEngineTest;

TEST_F(RunStateScripts, SkipCommandsReadAndSetTheWordOutsideTheRedisplay) {
  // The two operands of ISkipSet are the bits and the mode of SetStateBits, so the registers
  // follow the same rules as the table above.
  StartMain(":main\nISkipGet 200\nISkipSet 0x400, 1\nISkipGet 201\nISkipSet 0, 0\nISkipGet 202\nWait 100\n");
  Frame();
  EXPECT_EQ(RegGetInt(200), 0x01000100);
  EXPECT_EQ(RegGetInt(201), 0x01000D08);
  EXPECT_EQ(RegGetInt(202), 0);
}

TEST_F(RunStateScripts, TheRedisplayThreadChangesNothing) {
  StartMain(":main\nISkipSet 0x400, 1\nISkipGet 201\nCMake 4, 0\nCShow 4, 1\nCMake 5, 0\nCCopy 5, 4\nWait 100\n");
  // The guard is set up by hand: the state bit is on and the main thread is named as the redisplay
  // thread.
  EngineStateWord |= kStateRedisplay;
  RedisplayThread = ObjectTable[kMainThreadId];
  ObjectRecord* pre = AllocObject(4);
  pre->PosX = 77;
  AllocObject(5);
  ForceNoDraw = 1;
  Frame();
  ForceNoDraw = 0;
  EXPECT_EQ(EngineStateWord, 0x01000102u);
  // ISkipGet is held back too, so its register keeps the 0 from SetUp.
  EXPECT_EQ(RegGetInt(201), 0);
  ASSERT_EQ(Obj(4), pre);  // not made again
  EXPECT_EQ(pre->Shown, 0);
  EXPECT_EQ(Obj(5)->PosX, 77);  // CCopy still copies
  // TearDown frees the record this points to, so the global must not keep it.
  RedisplayThread = nullptr;
}

}  // namespace
}  // namespace kv::objtest
