// The global data and the global save file: the write rule with its
// coalesced writes, the round trip, refused and damaged files, write
// failures, the disk copy before an archive copy, and the save-file names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/fs.h"
#include "platform/headless.h"
#include "platform/local_time.h"
#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/modules.h"
#include "script/script.h"
#include "support/files_fixtures.h"

namespace fs = std::filesystem;

namespace kv::progtest {
namespace {

using GlobalSave = ProgressTest;

uint64_t Writes() { return platform::fs::WriteCount(); }

TEST_F(GlobalSave, WritesOnlyOnceEnabledAndOncePerFrame) {
  StartMain(
      ":main\n"
      "@200 = 50\nIGblValSet 22, 200, 1\nWait 1\n"        // frame 1: not enabled
      "ISaveGbl\nWait 1\n"                                // frame 2: only enables
      "@200 = 51\nIGblValSet 22, 200, 1\nWait 1\n"        // frame 3: one write
      "IGblValSet 22, 200, 1\nIGblFlgSet 11, 0\nWait 1\n"  // frame 4: equal value, flag already clear
      "IGblValSet 0, 300, 400\nWait 1\n"                  // frame 5: 400 changes, one write
      "Wait 100\n");
  for (int i = 0; i < 400; ++i) RegSetInt(300 + i, i + 1000);
  const uint64_t start = Writes();
  Frame();
  EXPECT_EQ(GetGlobalValue(22), 50);
  EXPECT_EQ(Writes() - start, 0u);
  EXPECT_FALSE(fs::exists(GlobalFile()));
  Frame();
  EXPECT_EQ(GlobalWriteEnable, 1);
  EXPECT_EQ(Writes() - start, 0u);
  Frame();
  EXPECT_EQ(Writes() - start, 1u);
  EXPECT_EQ(fs::file_size(GlobalFile()), kGlobalSaveSize);
  Frame();
  EXPECT_EQ(Writes() - start, 1u);
  Frame();
  EXPECT_EQ(Writes() - start, 2u);
  EXPECT_EQ(GetGlobalValue(399), 1399);
  Frames(3);
  EXPECT_EQ(Writes() - start, 2u);
}

TEST_F(GlobalSave, RoundTripIntoZeroedTables) {
  SetGlobalFlag(3199);
  SetGlobalValue(0, -7);
  SetGlobalValue(399, 0x12345678);
  MarkPageRead(31999);
  MarkPageRead(5);
  ChoiceRecord[199] = {57, 0x20005};
  WriteGlobalFileNow();
  ASSERT_EQ(fs::file_size(GlobalFile()), kGlobalSaveSize);
  std::memset(PageReadBits, 0, sizeof PageReadBits);
  std::memset(GlobalFlags, 0, sizeof GlobalFlags);
  std::memset(GlobalValues, 0, sizeof GlobalValues);
  std::memset(ChoiceRecord, 0, sizeof ChoiceRecord);
  ASSERT_EQ(ReadGlobalSave(), 1);
  EXPECT_EQ(TestGlobalFlag(3199), 1);
  EXPECT_EQ(GetGlobalValue(0), -7);
  EXPECT_EQ(GetGlobalValue(399), 0x12345678);
  EXPECT_EQ(IsPageRead(31999), 1);
  EXPECT_EQ(IsPageRead(5), 1);
  EXPECT_EQ(IsPageRead(6), 0);
  EXPECT_EQ(ChoiceRecord[199].page, 57u);
  EXPECT_EQ(ChoiceRecord[199].mask, 0x20005u);
  // The tables lie plain behind the scrambled header.
  const std::vector<uint8_t> bytes = ReadBytes(GlobalFile());
  EXPECT_EQ(bytes[4428], 0xF9);  // value 0 = -7
  EXPECT_EQ(bytes[4428 + 4 * 399], 0x78);
}

TEST_F(GlobalSave, OutOfTableIndicesReadZeroAndWriteNothing) {
  GlobalWriteEnable = 1;
  SetGlobalFlag(3200);
  SetGlobalFlag(-1);
  SetGlobalValue(400, 5);
  SetGlobalValue(-1, 5);
  MarkPageRead(32000);
  MarkPageRead(-3);
  EXPECT_EQ(GlobalSavePending(), 0);
  EXPECT_EQ(TestGlobalFlag(3200), 0);
  EXPECT_EQ(GetGlobalValue(400), 0);
  EXPECT_EQ(IsPageRead(32000), 0);
  EXPECT_EQ(IsPageRead(-1), 0);
}

// Each refused file is refused whole and the defaults stay. A damaged one
// gives one line on stderr and is kept aside as NAME.refused; one under
// another magic stays where it is without a message, and the changes that
// follow are held back instead of overwriting it. A flip in the scrambled
// header reads as either.
TEST_F(GlobalSave, RefusedFilesLeaveTheDefaultsAndAreNeverOverwritten) {
  enum Kind { kDamaged, kForeign, kEither };
  struct Case {
    std::string name;
    int size = -1;     // cut or grown to this size
    int flip = -1;     // a byte xor 0x40
    std::string magic;  // written under this magic of the global set
    std::string later_magic;  // the set's magic when read
    bool folder = false;
    Kind kind;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"empty", 0, -1, "", "", false, kDamaged, "wrong size"},
      {"short", 7627, -1, "", "", false, kDamaged, "wrong size"},
      {"long", 7629, -1, "", "", false, kDamaged, "wrong size"},
      {"folder", -1, -1, "", "", true, kDamaged, "not a file"},
      {"foreign magic", -1, -1, "NQ7DS100", "", false, kForeign, nullptr},
      {"magic changed by IFNameSet", -1, -1, "", "OTHER001", false, kForeign, nullptr},
  };
  // The low half of the trailer word does not reach the other words'
  // decoding (see FlipsInTheDateAndTheDataAreRead).
  for (int b = 12; b < 28; ++b)
    if (b != 24 && b != 25) cases.push_back({"byte " + std::to_string(b), -1, b, "", "", false, kEither, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgressServices();
    fs::remove_all(GlobalFile());
    fs::remove_all(Game() / "NQ7D_gbl.dat.refused");
    if (!c.magic.empty()) SetSaveFileSet(0, "", "NQ7D_gbl", "dat", c.magic.c_str());
    SetGlobalValue(7, 777);
    WriteGlobalFileNow();
    ResetProgressServices();
    if (!c.later_magic.empty()) SetSaveFileSet(0, "", "NQ7D_gbl", "dat", c.later_magic.c_str());
    std::vector<uint8_t> bytes = ReadBytes(GlobalFile());
    if (c.size >= 0) bytes.resize(static_cast<size_t>(c.size), 0);
    if (c.flip >= 0) bytes[static_cast<size_t>(c.flip)] ^= 0x40;
    if (c.folder) {
      fs::remove(GlobalFile());
      fs::create_directory(GlobalFile());
    } else {
      WriteBytes(GlobalFile(), bytes);
    }
    SetGlobalFlag(11);  // a start-up default
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadGlobalSave(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetGlobalValue(7), 0);
    EXPECT_EQ(TestGlobalFlag(11), 1);
    const bool damaged = c.kind == kDamaged || (c.kind == kEither && !err.empty());
    if (damaged) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("NQ7D_gbl.dat refused"), std::string::npos) << err;
      EXPECT_NE(err.find("kept as NQ7D_gbl.dat.refused"), std::string::npos) << err;
      if (c.reason) {
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      }
      EXPECT_TRUE(fs::exists(Game() / "NQ7D_gbl.dat.refused"));
      EXPECT_FALSE(fs::exists(GlobalFile()));
      // The next write makes a good file and leaves the refused copy.
      WriteGlobalFileNow();
      EXPECT_EQ(fs::file_size(GlobalFile()), kGlobalSaveSize);
      EXPECT_TRUE(fs::exists(Game() / "NQ7D_gbl.dat.refused"));
    } else {
      EXPECT_EQ(err, "");
      EXPECT_FALSE(fs::exists(Game() / "NQ7D_gbl.dat.refused"));
      // Changes do not reach the file: one line, then silence.
      GlobalWriteEnable = 1;
      SetGlobalValue(8, 1);
      testing::internal::CaptureStderr();
      EXPECT_EQ(FlushGlobalSave(), 0);
      SetGlobalValue(8, 2);
      EXPECT_EQ(FlushGlobalSave(), 0);
      const std::string held = testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::count(held.begin(), held.end(), '\n'), 1) << held;
      EXPECT_NE(held.find("NQ7D_gbl.dat not written"), std::string::npos) << held;
      EXPECT_EQ(ReadBytes(GlobalFile()), bytes);
      EXPECT_EQ(GlobalSavePending(), 1);
      // The game's own ISaveGbl writes it on purpose.
      FreeAllScriptModules();
      StartMain(":main\nISaveGbl\nWait 1000\n");
      Frame();
      EXPECT_EQ(fs::file_size(GlobalFile()), kGlobalSaveSize);
      EXPECT_NE(ReadBytes(GlobalFile()), bytes);
      EXPECT_EQ(ReadGlobalSave(), 1);
      EXPECT_EQ(GetGlobalValue(8), 2);
    }
  }
}

// A second damaged file does not replace the first one set aside.
TEST_F(GlobalSave, AnEarlierRefusedFileIsNeverOverwritten) {
  for (int n = 1; n <= 3; ++n) {
    WriteBytes(GlobalFile(), std::vector<uint8_t>(static_cast<size_t>(n), static_cast<uint8_t>(n)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadGlobalSave(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string aside = n == 1 ? "NQ7D_gbl.dat.refused" : "NQ7D_gbl.dat.refused." + std::to_string(n);
    EXPECT_NE(err.find("(kept as " + aside + ")"), std::string::npos) << err;
  }
  EXPECT_EQ(ReadBytes(Game() / "NQ7D_gbl.dat.refused"), std::vector<uint8_t>(1, 1));
  EXPECT_EQ(ReadBytes(Game() / "NQ7D_gbl.dat.refused.2"), std::vector<uint8_t>(2, 2));
  EXPECT_EQ(ReadBytes(Game() / "NQ7D_gbl.dat.refused.3"), std::vector<uint8_t>(3, 3));
  EXPECT_FALSE(fs::exists(GlobalFile()));
}

// The date is never read, and the data has no checksum: flips there are
// taken as they come, without a crash.
TEST_F(GlobalSave, FlipsInTheDateAndTheDataAreRead) {
  SetGlobalValue(7, 777);
  WriteGlobalFileNow();
  const std::vector<uint8_t> good = ReadBytes(GlobalFile());
  for (int b : {0, 1, 5, 11, 28, 4028, 4428 + 28, 6028, 7627}) {
    SCOPED_TRACE(b);
    std::vector<uint8_t> bytes = good;
    bytes[static_cast<size_t>(b)] ^= 0x40;
    WriteBytes(GlobalFile(), bytes);
    EXPECT_EQ(ReadGlobalSave(), 1);
    EXPECT_EQ(GetGlobalValue(7), b == 4428 + 28 ? 777 ^ 0x40 : 777);
  }
  // The trailer word's low half only reaches the next word's decoding
  // through a borrow, so such a flip is usually read as good. Either way
  // nothing breaks: read, or refused and set aside.
  for (int b : {24, 25}) {
    std::vector<uint8_t> bytes = good;
    bytes[static_cast<size_t>(b)] ^= 0x40;
    WriteBytes(GlobalFile(), bytes);
    testing::internal::CaptureStderr();
    const int read = ReadGlobalSave();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read ? fs::exists(GlobalFile()) : fs::exists(Game() / "NQ7D_gbl.dat.refused"), true) << b;
  }
}

TEST_F(GlobalSave, AFailedWriteIsReportedAndTheNextChangeWritesAgain) {
  SetGlobalValue(7, 1);
  WriteGlobalFileNow();
  platform::fs::InjectWriteFailures(1);
  SetGlobalValue(7, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FlushGlobalSave(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NQ7D_gbl.dat not written: "), std::string::npos) << err;
  EXPECT_EQ(GetGlobalValue(7), 2);
  EXPECT_EQ(FlushGlobalSave(), 0);  // nothing pending: no retry every frame
  SetGlobalValue(7, 3);
  EXPECT_EQ(FlushGlobalSave(), 1);
  GlobalValues[7] = 0;
  ASSERT_EQ(ReadGlobalSave(), 1);
  EXPECT_EQ(GetGlobalValue(7), 3);
}

TEST_F(GlobalSave, ThePlayersFileWinsOverAPackedCopy) {
  SetGlobalValue(7, 111);
  WriteGlobalFileNow();
  const std::vector<uint8_t> packed = ReadBytes(GlobalFile());
  testfx::FpkBuilder fpk;
  fpk.Add("NQ7D_gbl.dat", packed);
  WriteBytes(Game() / "data.fpk", fpk.Build());
  ASSERT_EQ(MountArchive("data.fpk", 0, 0), 1);
  SetGlobalValue(7, 222);
  FlushGlobalSave();
  ASSERT_EQ(ReadGlobalSave(), 1);
  EXPECT_EQ(GetGlobalValue(7), 222);
  fs::remove(GlobalFile());
  ASSERT_EQ(ReadGlobalSave(), 1);
  EXPECT_EQ(GetGlobalValue(7), 111);
}

TEST_F(GlobalSave, ILoadGblWritesPendingChangesFirstAndEnables) {
  StartMain(":main\nISaveGbl\n@200 = 9\nIGblValSet 3, 200, 1\nILoadGbl\nIGblValGet 201, 3, 1\nWait 100\n");
  Frame();
  EXPECT_EQ(RegGetInt(201), 9);
  EXPECT_EQ(GlobalWriteEnable, 1);
  ASSERT_TRUE(fs::exists(GlobalFile()));
}

TEST_F(GlobalSave, TheHeaderCarriesTheLocalTime) {
  platform::LocalTimeValue t{};
  ASSERT_TRUE(platform::ParseLocalTime("2024-02-29T23:59:58", &t));
  EXPECT_EQ(t.weekday, 4);  // a Thursday
  EXPECT_FALSE(platform::ParseLocalTime("2023-02-29T00:00:00", nullptr));
  EXPECT_FALSE(platform::ParseLocalTime("2023-01-01 00:00:00", nullptr));
  platform::HeadlessSetLocalTimeStart(t);
  platform::HeadlessAdvanceClock(3000);
  const platform::LocalTimeValue now = platform::LocalTime();
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.month, 3);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.second, 1);
  uint8_t image[kGlobalSaveSize];
  ASSERT_TRUE(BuildGlobalSaveImage(image));
  uint32_t size = 28;
  ASSERT_EQ(DescrambleBuffer(image, &size), 1);
  EXPECT_EQ(image[0] | image[1] << 8, 2024);
  EXPECT_EQ(image[2], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 12), 8), "NQ7DG100");
  ASSERT_TRUE(platform::ParseLocalTime("2000-01-01T00:00:00", &t));
  platform::HeadlessSetLocalTimeStart(t);
}

TEST(SaveFilePaths, BuildSaveFilePathTable) {
  ResetProgressServices();
  struct Case {
    int32_t slot;
    const char* path;
    const char* magic;
  };
  const Case defaults[] = {
      {-1, "NQ7D_gbl.dat", "NQ7DG100"},      {3, "Save\\NQ7D_s03.dat", "NQ7DS100"},
      {255, "Save\\NQ7D_sFF.dat", "NQ7DS100"}, {259, "Save\\NQ7D_s03.dat", "NQ7DS100"},
      {0x10003, "03", ""},  // kind 2: no folder, prefix or extension, no trailing dot
  };
  auto check = [](const Case& c) {
    char path[kSavePathBytes] = {};
    char magic[9] = {};
    ASSERT_EQ(BuildSaveFilePath(path, magic, c.slot, 0), 1) << c.slot;
    EXPECT_STREQ(path, c.path) << c.slot;
    EXPECT_STREQ(magic, c.magic) << c.slot;
  };
  for (const Case& c : defaults) check(c);
  SetSaveFileSet(1, "", "NQ7D_s", "dat", "NQ7DS100");
  SetSaveFileSet(0, "Data\\", "glob", "sav", "ABCDEFGHIJ");
  SetSaveFileSet(2, "Other", "x", "", "Z");
  SetSaveFileSet(7, "Bad", "bad", "bad", "bad");  // no such kind
  const Case custom[] = {
      {3, "NQ7D_s03.dat", "NQ7DS100"},
      {-1, "Data\\glob.sav", "ABCDEFGH"},
      {0x100AB, "Other\\xAB", "Z"},
  };
  for (const Case& c : custom) check(c);
  ResetProgressServices();
}

TEST_F(GlobalSave, NameSetCopiesAreBoundedAndLongPathsRefused) {
  const std::string long_folder(300, 'f');
  SetSaveFileSet(1, long_folder.c_str(), "p", "dat_long", "m");
  EXPECT_EQ(std::strlen(SaveFileSets[1].folder), 259u);
  EXPECT_STREQ(SaveFileSets[1].extension, "dat");
  char path[kSavePathBytes] = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(BuildSaveFilePath(path, nullptr, 3, 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than 259"), std::string::npos);
  EXPECT_STREQ(path, "unchanged");
  EXPECT_FALSE(fs::exists(Game() / long_folder.substr(0, 200)));
  // The global file under a long name: nothing read or written.
  SetSaveFileSet(0, long_folder.substr(0, 250).c_str(), "NQ7D_gbl", "dat", "NQ7DG100");
  testing::internal::CaptureStderr();
  SetGlobalValue(1, 1);
  WriteGlobalFileNow();
  EXPECT_EQ(ReadGlobalSave(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetGlobalValue(1), 1);
  // Folders of a fitting path are made.
  StartMain(":main\nIFNameSet 0, \"Saves\\\\Global\", \"g\", \"dat\", \"NQ7DG100\"\nISaveGbl\nIGblFlgSet 5\nWait 100\n");
  Frame();
  EXPECT_EQ(fs::file_size(Game() / "Saves" / "Global" / "g.dat"), kGlobalSaveSize);
}

}  // namespace
}  // namespace kv::progtest
