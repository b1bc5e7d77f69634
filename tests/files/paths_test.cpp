#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/files.h"
#include "platform/fs.h"
#include "platform/headless.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using testfx::TempProgramFolder;

std::string Ext(const char* p) { return FileExtA(p); }
std::string NamePart(const char* p) { return FileNamePartA(p); }

TEST(FileExt, CasesOfTheLastMark) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.b.c", "c"},          {"name", ""},           {".hidden", ""},
      {"name.", ""},           {"dir.x\\name", ""},    {"dir\\pic.png", "png"},
      {"a..b", "b"},           {"Graph\\B.FBX", "FBX"}, {"", ""},
      {"C:file.txt", "txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ext(c.path), c.ext) << c.path;
  // The result points into the path.
  const char* p = "x.y";
  EXPECT_EQ(FileExtA(p), p + 2);
  EXPECT_EQ(*FileExtA("none"), '\0');
}

TEST(FileNamePart, CasesOfTheLastSeparator) {
  struct Case {
    const char* path;
    const char* part;
  } cases[] = {
      {"dir\\name.ext", "name.ext"}, {"C:name", "name"},     {"dir\\", ""},
      {"\\name", "\\name"},          {"", ""},               {"a\\b\\c.d.e", "c.d.e"},
      {"dir/name", "dir/name"},      {"C:\\x\\y", "y"},      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NamePart(c.path), c.part) << c.path;
}

TEST(FileNamePart, DoubleByteTrailBackslashIsNoSeparator) {
  // 0x95 0x5C is one double-byte character whose trail byte equals '\'.
  const char path[] = "dir\\\x95\x5C";
  EXPECT_STREQ(FileNamePartA(path), "\x95\x5C");
  const char ext_path[] = "\x95\x5C.txt";
  EXPECT_STREQ(FileExtA(ext_path), "txt");
  EXPECT_STREQ(FileNamePartA(ext_path), ext_path);
}

TEST(FileNamePart, WideFormsMatchTheNarrowOnes) {
  EXPECT_EQ(std::u16string(FileNamePartW(u"dir\\name.ext")), u"name.ext");
  EXPECT_EQ(std::u16string(FileExtW(u"a.b.c")), u"c");
  EXPECT_EQ(std::u16string(FileExtW(u".x")), u"");
  EXPECT_EQ(std::u16string(FileNamePartW(u"dir\\")), u"");
}

TEST(FindLastPathMark, RunsOfMarksAndTheEnd) {
  const char* s = "a\\.b";
  // The run "\." stops at 'b': its last mark is remembered.
  EXPECT_EQ(FindLastPathMarkA(s + 4, s), s + 2);
  // With the end at the '.', the run reaches the end and is not remembered.
  EXPECT_EQ(FindLastPathMarkA(s + 2, s), s);
  const char* t = "abc";
  EXPECT_EQ(FindLastPathMarkA(t + 3, t), t);
  const char16_t* w = u"a\\.b";
  EXPECT_EQ(FindLastPathMarkW(w + 4, w), w + 2);
  EXPECT_EQ(FindLastPathMarkW(w + 2, w), w);
}

TEST(Conversions, WideCutKeepsSurrogatePairsWhole) {
  // 0x88 0x9F is one kanji (one UTF-16 unit); 600 units in all.
  std::string long_name;
  for (int i = 0; i < 600; ++i) long_name += "\x88\x9F";
  std::u16string w = Cp932ToUtf16Cut(long_name.c_str());
  EXPECT_EQ(w.size(), 519u);
  std::string short_name = "abc";
  EXPECT_EQ(Cp932ToUtf16Cut(short_name.c_str()), u"abc");
}

TEST(Conversions, NarrowCutNeverSplitsADoubleByteCharacter) {
  // "a" + 150 kanji = 301 bytes: the cut must stop on a character boundary.
  std::u16string w = u"a";
  for (int i = 0; i < 150; ++i) w += u'\u4E9C';
  std::string a = Utf16ToCp932Cut(w.c_str());
  EXPECT_LE(a.size(), 259u);
  EXPECT_EQ(a.size() % 2, 1u);  // 'a' plus whole two-byte characters
  EXPECT_EQ(a.size(), 259u);
  // Output size S: a lead byte not at S-2 or later, a single byte not at S-1.
  EXPECT_EQ(Cp932CutLength("ab\x88\x9F", 4), 2u);
  EXPECT_EQ(Cp932CutLength("ab\x88\x9F", 5), 4u);
  EXPECT_EQ(Cp932CutLength("abcd", 3), 2u);
  EXPECT_EQ(Cp932CutLength("abcd", 1), 0u);
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::HeadlessReset();  // also drops the folder override
    platform::SetProgramFolderOverride(dir.path());
  }
  TempProgramFolder dir;
};

TEST_F(FolderTest, CreateFolderTreeMakesOnlyFoldersFollowedByASeparator) {
  EXPECT_EQ(CreateFolderTree("a\\b\\c"), 1);
  EXPECT_TRUE(dir.Exists("a/b"));
  EXPECT_FALSE(dir.Exists("a/b/c"));
  EXPECT_EQ(CreateFolderTree("a\\b\\c\\"), 1);
  EXPECT_TRUE(dir.Exists("a/b/c"));
  EXPECT_EQ(CreateFolderTree(""), 1);
  // An existing folder in another letter case is used, not doubled.
  EXPECT_EQ(CreateFolderTree("A\\B\\d\\"), 1);
  EXPECT_TRUE(dir.Exists("a/b/d"));
  EXPECT_FALSE(dir.Exists("A"));
}

TEST_F(FolderTest, CreateFolderTreeStopsAtAFile) {
  dir.Write("file", "x");
  EXPECT_EQ(CreateFolderTree("file\\sub\\"), 0);
  EXPECT_EQ(CreateFolderTree("new\\file2\\"), 1);
}

TEST_F(FolderTest, CreateFolderTreeKeepsDoubleByteTrailBytes) {
  // "\x95\x5C" ends in 0x5C but is one character: no folder ends there.
  EXPECT_EQ(CreateFolderTree("\x95\x5Cx\\"), 1);
  EXPECT_TRUE(dir.Exists(platform::Cp932ToUtf8("\x95\x5Cx")));
}

TEST_F(FolderTest, DriveTypeOfAFolderOnDiskIsKnown) {
  const std::string root = dir.path() + "/";
  EXPECT_NE(DriveTypeOfPathA(root.c_str()), 0);
  EXPECT_EQ(DriveTypeOfPathA("nosep"), 0);
  EXPECT_EQ(DriveTypeOfPathA(""), 0);
  const std::u16string wroot(root.begin(), root.end());  // the temporary folder's name is ASCII
  EXPECT_EQ(DriveTypeOfPathW(wroot.c_str()), DriveTypeOfPathA(root.c_str()));
  EXPECT_EQ(DriveTypeOfPathW(u"nosep"), 0);
}

TEST_F(FolderTest, DeleteFileWithPromptsByAttributes) {
  using platform::BoxAnswer;
  struct Case {
    const char* name;
    bool read_only;
    uint32_t flags;
    BoxAnswer answer;  // queued for a question
    int32_t result;
    size_t boxes;
  } cases[] = {
      {"plain.dat", false, 0, BoxAnswer::Ok, 1, 0},
      {"ro.dat", true, 0, BoxAnswer::Ok, 1, 0},  // flags 0: reset and delete
      {"ro2.dat", true, kDeleteRefuseReadOnly, BoxAnswer::Ok, 0, 0},
      {"ro3.dat", true, kDeleteAskReadOnly, BoxAnswer::No, 0, 1},
      {"ro4.dat", true, kDeleteAskReadOnly, BoxAnswer::Yes, 1, 1},
      {".hid.dat", false, kDeleteRefuseHidden, BoxAnswer::Ok, 0, 0},
      {".hid2.dat", false, kDeleteAskHidden, BoxAnswer::Yes, 1, 1},
      {"plain2.dat", false, kDeleteRefuseHidden | kDeleteRefuseReadOnly, BoxAnswer::Ok, 1, 0},
  };
  for (const Case& c : cases) {
    platform::HeadlessReset();
    platform::SetProgramFolderOverride(dir.path());
    dir.Write(c.name, "data");
    const std::string full = dir.path() + "/" + c.name;
    if (c.read_only) std::filesystem::permissions(full, std::filesystem::perms::owner_read);
    if (c.boxes) platform::HeadlessQueueBoxAnswer(c.answer);
    EXPECT_EQ(DeleteFileWithPrompts(c.name, c.flags), c.result) << c.name;
    EXPECT_EQ(dir.Exists(c.name), c.result == 0) << c.name;
    EXPECT_EQ(platform::HeadlessBoxLog().size(), c.boxes) << c.name;
  }
  EXPECT_EQ(DeleteFileWithPrompts("missing.dat", 0), 0);
}

TEST_F(FolderTest, DeleteFailureMessageOnlyWithItsFlag) {
  // A folder has attributes but cannot be deleted as a file.
  std::filesystem::create_directories(dir.path() + "/folder.dat");
  struct Case {
    uint32_t flags;
    size_t boxes;
  } cases[] = {{0, 0}, {kDeleteShowFailure, 1}};
  for (const Case& c : cases) {
    platform::HeadlessReset();
    platform::SetProgramFolderOverride(dir.path());
    EXPECT_EQ(DeleteFileWithPrompts("folder.dat", c.flags), 0) << c.flags;
    ASSERT_EQ(platform::HeadlessBoxLog().size(), c.boxes) << c.flags;
    if (c.boxes) {
      EXPECT_EQ(platform::HeadlessBoxLog()[0].text, platform::Utf8ToCp932("削除に失敗しました"));
      EXPECT_EQ(platform::HeadlessBoxLog()[0].kind, platform::BoxKind::Ok);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/folder.dat"));
}

TEST_F(FolderTest, CaseInsensitiveLookupFollowsNewEntries) {
  dir.Write("Data/Sub/File.TXT", "x");
  std::string out;
  EXPECT_TRUE(platform::fs::ResolveCase(dir.path() + "\\data\\SUB\\file.txt", &out));
  EXPECT_EQ(out, dir.path() + "/Data/Sub/File.TXT");
  EXPECT_FALSE(platform::fs::ResolveCase(dir.path() + "/data/sub/other.txt", &out));
  EXPECT_EQ(out, dir.path() + "/Data/Sub/other.txt");
  // A file added after the listing was cached is still found.
  dir.Write("Data/Sub/Other.txt", "y");
  EXPECT_TRUE(platform::fs::ResolveCase(dir.path() + "/data/sub/OTHER.TXT", &out));
  EXPECT_EQ(out, dir.path() + "/Data/Sub/Other.txt");
}

}  // namespace
}  // namespace kv
