/*
 * Checks how the program finds its folder and desktop size, how folder names are cut to fit their
 * narrow and wide forms, and how heap blocks are resized. Only the first test needs the fake
 * engine and headless platform, and it also moves the current directory of the whole process.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fakes.h"
#include "platform/headless.h"
#include "platform/platform.h"

namespace kv {
namespace {

TEST(Environment, DetectMakesTheProgramFolderCurrentInEveryCopy) {
  auto& f = testing::InstallFakeEngine();
  (void)f;
  // The process id keeps parallel runs in separate folders.
  const std::string dir = ::testing::TempDir() + "kvenv" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  char real[4096];
  // Resolves symbolic links, since the system reports the current directory in resolved form and
  // the comparison below is exact.
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  platform::SetProgramFolderOverride(real);
  // The rectangle stops at 1000, so the expected height of 1024 proves the full desktop is
  // reported.
  platform::HeadlessSetDesktop(1280, 1024, {0, 0, 1280, 1000});
  const std::string before = platform::CurrentDirectoryUtf8();
  EXPECT_EQ(DetectEnvironment(), 1);
  EXPECT_EQ(platform::CurrentDirectoryUtf8(), real);
  for (const FolderForms* forms : {&ModuleFolder, &ModuleFolderCopy, &ProgramFolder, &NonCdProgramFolder}) {
    EXPECT_STREQ(forms->ansi, real);
    // Equal lengths hold only for an ASCII path, where each byte becomes one UTF-16 unit.
    EXPECT_EQ(std::u16string(forms->wide).size(), std::strlen(real));
  }
  EXPECT_STREQ(AlternateFolder.ansi, "");
  EXPECT_EQ(UseWideFileApi, 0);
  EXPECT_EQ(DesktopWidth, 1280);
  EXPECT_EQ(DesktopHeight, 1024);
  EXPECT_EQ(OsVersionCode, 0x30501);
  // Later tests in this process would otherwise start in the temporary folder.
  ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(Environment, LongFolderNamesAreCutAtCharacterBoundaries) {
  FolderForms forms;
  // 258 ASCII bytes, then a double-byte character: it would end at 260, so it goes.
  std::string name(258, 'a');
  name += "\x82\xa0";
  SetFolderForms(&forms, name.c_str());
  EXPECT_EQ(std::strlen(forms.ansi), 258u);
  // 257 bytes and a double-byte character fit exactly in 259.
  name = std::string(257, 'a') + "\x82\xa0" + "zz";
  SetFolderForms(&forms, name.c_str());
  EXPECT_EQ(std::strlen(forms.ansi), 259u);
  // The wide form is cut separately: 257 letters, one unit for the double-byte character and one
  // "z" make 259.
  EXPECT_EQ(std::u16string(forms.wide).size(), 259u);
  // Short names are kept whole in both forms.
  SetFolderForms(&forms, "/games/\x83\x51\x81\x5b\x83\x80");
  EXPECT_STREQ(forms.ansi, "/games/\x83\x51\x81\x5b\x83\x80");
  EXPECT_EQ(std::u16string(forms.wide), u"/games/\u30b2\u30fc\u30e0");
}

TEST(Environment, HeapResizeKeepsContentsAndNeverLeaksTheOldBlock) {
  char* a = static_cast<char*>(HeapResize(nullptr, kHeapZeroMemory, nullptr, 0, 8));  // plain allocation
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0);
  std::memcpy(a, "abcdefgh", 8);
  // The four added bytes must read as zero. From here on only b is used, not a.
  char* b = static_cast<char*>(HeapResize(nullptr, kHeapZeroMemory, a, 8, 12));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "abcdefgh\0\0\0\0", 12), 0);
  char* c = static_cast<char*>(HeapResize(nullptr, kHeapZeroMemory, b, 12, 3));  // shrinking copies 3
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::memcmp(c, "abc", 3), 0);
  // In place only: shrinking stays, growing fails and leaves the block alone.
  EXPECT_EQ(HeapResize(nullptr, kHeapReallocInPlaceOnly, c, 3, 2), c);
  // A null result leaves c valid, so it must not overwrite c, which is still to be freed.
  EXPECT_EQ(HeapResize(nullptr, kHeapReallocInPlaceOnly, c, 3, 64), nullptr);
  std::free(c);
}

}  // namespace
}  // namespace kv
