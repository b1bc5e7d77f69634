/*
 * Writes small FPK archives into a temporary program folder, mounts them into numbered slots and
 * reads members back by name, checking the name order, the lookup, nested archives, slot limits
 * and the refusal of damaged images. A test writes the archive first, then mounts it at a slot,
 * then reads. The slots are shared by the whole process, so the fixture empties them before and
 * after each test. Well-formed archives come from FpkBuilder, while RawArchive lays out the bytes
 * by hand so that single fields can be wrong.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>
#include <string>

#include "files/files.h"
#include "platform/headless.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using testfx::Bytes;
using testfx::FpkBuilder;
using testfx::TempProgramFolder;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::HeadlessReset();
    platform::SetProgramFolderOverride(dir.path());
    UnmountAllArchives();
    InitDataScrambler();
  }
  void TearDown() override { UnmountAllArchives(); }

  std::string ReadText(const char* name, int32_t archives = 1) {
    uint32_t size = 0;
    void* b = ReadWholeFile(name, archives, 0, 0, &size, 0, 0);
    if (!b) return "<none>";
    std::string s(static_cast<char*>(b), size);
    FreeFileBlock(b);
    return s;
  }

  // GoogleTest makes a new fixture object for each test, so each test starts with its own folder.
  TempProgramFolder dir;
};

// Names compare as if in lower case. Folding to upper case would put '_' (0x5F) and '[' (0x5B)
// after the letters, since 'A' is 0x41, and the binary search would then miss members. The 0xE0
// case requires unsigned bytes: as a signed char it would sort before 'z'.
TEST(FpkOrder, UnderscoreSortsBeforeLettersAndCaseIsFolded) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"_a", "aa", -1},   {"A_", "Ab", -1},   {"a_z", "aZ", -1}, {"ABC", "abc", 0},
      {"ab", "abc", -1},  {"b", "abc", 1},    {"", "a", -1},     {"Z", "_", 1},
      {"\x88\x9F", "\x88\xA0", -1},  // bytes of double-byte characters compare too
      {"[", "a", -1},     {"@", "a", -1},     {"\xE0", "z", 1},
  };
  for (const Case& c : cases) {
    const int r = CompareFpkNames(c.a, std::strlen(c.a), c.b, std::strlen(c.b));
    // Reduced to -1, 0 or 1, because the size of the result carries no meaning here.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(ArchiveTest, MountsAndFindsMembersWithoutRegardToCase) {
  FpkBuilder fpk("Graph\\");
  // A twelve-character name fills the name field of an index entry and leaves no terminator. The
  // lookups below with eleven and thirteen characters check that neither a shorter nor a longer
  // name matches it.
  fpk.Add("bg_01.png", "one").Add("BG01.png", "two").Add("abcdefghijkl", "twelve").Add("_x.bmp", "u");
  dir.Write("a.fpk", fpk.Build());
  ASSERT_EQ(MountArchive("a.fpk", 0, 0), 1);
  const ArchiveMount& m = GetArchiveMount(0);
  EXPECT_STREQ(m.prefix, "Graph\\");
  EXPECT_STREQ(m.path_a, "a.fpk");
  EXPECT_EQ(m.count, 4u);
  struct Case {
    const char* name;
    const char* content;
  } cases[] = {
      {"Graph\\bg_01.png", "one"},  {"GRAPH\\BG_01.PNG", "one"},  {"graph\\bg01.png", "two"},
      {"Graph\\abcdefghijkl", "twelve"}, {"Graph\\_X.BMP", "u"},
      {"Graph\\abcdefghijk", "<none>"}, {"Graph\\abcdefghijklm", "<none>"},
      {"bg_01.png", "<none>"},      {"Graph\\bg_01.pn", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadText(c.name), c.content) << c.name;
  int32_t idx = -1;
  EXPECT_EQ(FindArchiveEntryA("graph\\_x.bmp", &idx, 0), 1);
  // The index is sorted, so this is not the order in which the members were added.
  EXPECT_EQ(idx, 0);  // '_' sorts first
  EXPECT_EQ(FindArchiveEntryW(u"GRAPH\\bg01.png", &idx, 0), 1);
  EXPECT_EQ(FindArchiveEntryA("Graph\\bg01.png", &idx, 1), 0);  // empty slot
}

TEST_F(ArchiveTest, BinarySearchFindsEveryMemberOfLargerIndexes) {
  for (int n : {1, 2, 3, 7, 16, 33}) {
    FpkBuilder fpk;
    // 7919 shares no factor with 1000, so the names are distinct for these sizes, and they arrive
    // unsorted: m0, m919, m838 and so on.
    for (int i = 0; i < n; ++i) fpk.Add("m" + std::to_string(i * 7919 % 1000), std::to_string(i));
    dir.Write("n.fpk", fpk.Build());
    // Mounting at slot 0 again replaces the previous archive without an unmount in between.
    ASSERT_EQ(MountArchive("n.fpk", 0, 0), 1);
    for (int i = 0; i < n; ++i) {
      const std::string name = "m" + std::to_string(i * 7919 % 1000);
      EXPECT_EQ(ReadText(name.c_str()), std::to_string(i)) << n << " " << name;
      // The name with an "x" added sorts after the real one, so the search has to end in a miss
      // between entries or past the last one.
      EXPECT_EQ(ReadText((name + "x").c_str()), "<none>");
    }
  }
}

// A mount returns the number of slots it filled. An archive without members still counts as 1,
// while a missing file gives 0.
TEST_F(ArchiveTest, EmptyArchiveFillsOneSlotAndHoldsNothing) {
  dir.Write("empty.fpk", FpkBuilder("p\\").Build());
  EXPECT_EQ(MountArchive("empty.fpk", 0, 3), 1);
  EXPECT_EQ(GetArchiveMount(3).count, 0u);
  EXPECT_EQ(FindArchiveEntryA("p\\", nullptr, 3), 0);
  EXPECT_EQ(MountArchive("missing.fpk", 0, 0), 0);
}

TEST_F(ArchiveTest, NestedArchivesFillFollowingSlotsBreadthFirst) {
  FpkBuilder inner2("C\\");
  inner2.Add("deep.txt", "deepest");
  FpkBuilder inner1("B\\");
  inner1.Add("mid.txt", "middle").AddNested("in2.fpk", inner2);
  FpkBuilder side("S\\");
  side.Add("side.txt", "beside");
  FpkBuilder outer("A\\");
  outer.Add("top.txt", "top").AddNested("in1.FPK", inner1).AddNested("side.fpk", side);
  dir.Write("Data/outer.fpk", outer.Build());
  // Four slots are filled, 5 to 8. Going depth first would put in2 in slot 7 and side in slot 8.
  ASSERT_EQ(MountArchive("Data\\outer.fpk", 0, 5), 4);
  // Breadth first: outer, then its two members in index order, then the
  // archive inside in1.
  EXPECT_STREQ(GetArchiveMount(5).prefix, "Data\\A\\");
  EXPECT_STREQ(GetArchiveMount(6).prefix, "Data\\A\\B\\");
  EXPECT_STREQ(GetArchiveMount(7).prefix, "Data\\A\\S\\");
  EXPECT_STREQ(GetArchiveMount(8).prefix, "Data\\A\\B\\C\\");
  // Nested archives report the outer file, as that is the file on disk that contains their bytes.
  for (int s = 5; s <= 8; ++s) EXPECT_STREQ(GetArchiveMount(s).path_a, "Data\\outer.fpk");
  EXPECT_EQ(ReadText("Data\\A\\top.txt"), "top");
  EXPECT_EQ(ReadText("Data\\A\\B\\mid.txt"), "middle");
  EXPECT_EQ(ReadText("data\\a\\b\\c\\DEEP.TXT"), "deepest");
  EXPECT_EQ(ReadText("Data\\A\\S\\side.txt"), "beside");
}

TEST_F(ArchiveTest, LowerSlotWinsForTheSameName) {
  dir.Write("one.fpk", FpkBuilder().Add("same.txt", "first").Build());
  dir.Write("two.fpk", FpkBuilder().Add("same.txt", "second").Add("only2.txt", "2").Build());
  ASSERT_EQ(MountArchive("one.fpk", 0, 0), 1);
  ASSERT_EQ(MountArchive("two.fpk", 0, 1), 1);
  EXPECT_EQ(ReadText("same.txt"), "first");
  EXPECT_EQ(ReadText("only2.txt"), "2");
  // A slot whose archive file has gone is skipped.
  std::filesystem::remove(dir.path() + "/one.fpk");
  // The slot is still mounted, and the lookup moves on to slot 1 when the file behind slot 0
  // cannot be used.
  EXPECT_EQ(ReadText("same.txt"), "second");
}

TEST_F(ArchiveTest, StartupMountsTheFourteenArchivesInOrder) {
  const char* expected[] = {"NQ7D_AD9.fpk", "NQ7D_AD8.fpk", "NQ7D_AD7.fpk", "NQ7D_AD6.fpk",
                            "NQ7D_AD5.fpk", "NQ7D_AD4.fpk", "NQ7D_AD3.fpk", "NQ7D_AD2.fpk",
                            "NQ7D_AD1.fpk", "NQ7D_Sys.fpk", "NQ7D_Grp.fpk", "NQ7D_Snd.fpk",
                            "NQ7D_Vo1.fpk", "NQ7D_Bgm.fpk"};
  // The order decides which archive wins for a shared name, so a change to it changes which data
  // is read.
  for (int i = 0; i < kStartupArchiveCount; ++i) EXPECT_STREQ(kStartupArchiveNames[i], expected[i]);
  // Some archives present (one with a nested archive), the rest missing;
  // every present one holds "who.txt".
  dir.Write("NQ7D_AD3.fpk", FpkBuilder().Add("who.txt", "AD3").Build());
  dir.Write("NQ7D_Sys.fpk", FpkBuilder()
                                .Add("who.txt", "Sys")
                                .AddNested("n.fpk", FpkBuilder("n\\").Add("x.txt", "nested"))
                                .Build());
  dir.Write("nq7d_bgm.FPK", FpkBuilder().Add("who.txt", "Bgm").Add("bgm.txt", "b").Build());
  // Three files and one nested archive make 4. Missing archives use up no slot, so the mounted
  // ones are packed from slot 0.
  EXPECT_EQ(MountStartupArchives(), 4);
  EXPECT_STREQ(GetArchiveMount(0).path_a, "NQ7D_AD3.fpk");
  EXPECT_STREQ(GetArchiveMount(1).path_a, "NQ7D_Sys.fpk");
  EXPECT_STREQ(GetArchiveMount(2).prefix, "n\\");
  // The nested archive took slot 2 and moved this one to 3. The path keeps the spelling of the
  // name table, not that of the file on disk.
  EXPECT_STREQ(GetArchiveMount(3).path_a, "NQ7D_Bgm.fpk");  // found in another case
  EXPECT_EQ(ReadText("who.txt"), "AD3");
  EXPECT_EQ(ReadText("n\\x.txt"), "nested");
  EXPECT_EQ(ReadText("bgm.txt"), "b");
}

TEST_F(ArchiveTest, OutOfSlotsStopsInsideTheTable) {
  FpkBuilder outer;
  for (int i = 0; i < 4; ++i)
    outer.AddNested("n" + std::to_string(i) + ".fpk", FpkBuilder().Add("f" + std::to_string(i), "x"));
  dir.Write("many.fpk", outer.Build());
  // The archive and its four members would need five slots, but two remain. The mount keeps the
  // outer archive and the first nested one and returns 2 instead of failing.
  EXPECT_EQ(MountArchive("many.fpk", 0, kArchiveSlots - 2), 2);
  EXPECT_EQ(MountArchive("many.fpk", 0, kArchiveSlots), 0);
  EXPECT_EQ(MountArchive("many.fpk", 0, -1), 0);
}

// Builds a raw archive image from parts so that single fields can be broken.
Bytes RawArchive(uint32_t header, uint32_t count, const std::string& prefix,
                 const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& entries,
                 size_t data_bytes) {
  // The fixed part is 20 bytes: magic and version, header size, count and a zero word, with
  // numbers in little-endian order. The prefix follows, then 24 bytes per index entry.
  Bytes b = {'F', 'P', 'K', 0, '0', '1', '0', '0'};
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(header);
  put(count);
  put(0);
  b.insert(b.end(), prefix.begin(), prefix.end());
  // Pads up to the stated header size but never cuts. An empty prefix with header 24 gets four
  // zero bytes, which end it, while "abcd" fills the space and stays unterminated.
  if (b.size() < header) b.resize(header, 0);
  for (const auto& [off, size, name] : entries) {
    put(0);
    put(off);
    put(size);
    char n[12] = {};
    // Longer names are cut at twelve bytes, and shorter ones keep the zero fill.
    std::memcpy(n, name.data(), std::min<size_t>(12, name.size()));
    b.insert(b.end(), n, n + 12);
  }
  b.resize(b.size() + data_bytes, 'd');
  return b;
}

TEST_F(ArchiveTest, DamagedArchivesAreRefused) {
  // The header takes 24 bytes and the single entry 24, so the data starts at 48 and the image is
  // 52 bytes long.
  const Bytes good = RawArchive(24, 1, "", {{48, 4, "a"}}, 4);
  Bytes bad_magic = good;
  bad_magic[2] = 'X';
  Bytes bad_version = good;
  bad_version[7] = '1';
  // Two cases aim at 32-bit overflow. A count of 0x0AAAAAAB times 24 bytes wraps to 8, and
  // 0xFFFFFFF0 + 0x20 wraps to 0x10; both would pass a simple size check. An unsorted index has to
  // be refused because lookup is a binary search.
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"empty file", Bytes()},
      {"truncated fields", Bytes(good.begin(), good.begin() + 10)},
      {"bad magic", bad_magic},
      {"bad version", bad_version},
      {"header size too small", RawArchive(20, 0, "", {}, 0)},
      {"header size too large", RawArchive(300, 0, "", {}, 0)},
      {"header past the file", Bytes(good.begin(), good.begin() + 22)},
      {"prefix not ended inside the header", RawArchive(24, 0, "abcd", {}, 0)},
      {"count beyond the file", RawArchive(24, 1000, "", {{48, 4, "a"}}, 4)},
      {"count wraps", RawArchive(24, 0x0AAAAAAB, "", {{48, 4, "a"}}, 4)},
      {"member past the file", RawArchive(24, 1, "", {{48, 5, "a"}}, 4)},
      {"offset past the file", RawArchive(24, 1, "", {{0xFFFFFFF0u, 0x20, "a"}}, 4)},
      {"unsorted index", RawArchive(24, 2, "", {{72, 1, "b"}, {73, 1, "a"}}, 2)},
  };
  dir.Write("good.fpk", good);
  // Shows that the undamaged image is accepted, so the refusals below come from the altered field.
  ASSERT_EQ(MountArchive("good.fpk", 0, 0), 1);
  EXPECT_EQ(ReadText("a"), "dddd");
  for (const Case& c : cases) {
    dir.Write("bad.fpk", c.image);
    EXPECT_EQ(MountArchive("bad.fpk", 0, 1), 0) << c.what;
    // A refused archive must leave no members behind in its slot.
    EXPECT_EQ(GetArchiveMount(1).count, 0u) << c.what;
  }
  // Joined prefixes longer than a path are refused.
  const std::string long_prefix(200, 'p');
  // Each prefix is short enough alone, but joined they come to 270 characters, above the Windows
  // path limit of 260.
  FpkBuilder inner(long_prefix);
  FpkBuilder outer(std::string(70, 'q'));
  outer.AddNested("in.fpk", inner);
  dir.Write("long.fpk", outer.Build());
  EXPECT_EQ(MountArchive("long.fpk", 0, 1), 0);
  // A nested archive that is damaged fails the mount; the outer slot stays.
  FpkBuilder broken;
  // The member has the right magic but version "0200", so it is refused once the mount reaches it.
  broken.Add("x.fpk", Bytes{'F', 'P', 'K', 0, '0', '2', '0', '0', 24, 0, 0, 0, 0, 0, 0, 0});
  dir.Write("broken.fpk", broken.Build());
  EXPECT_EQ(MountArchive("broken.fpk", 0, 1), 0);
  // A result of 0 therefore does not mean that no slot changed: the outer archive remains mounted
  // here.
  EXPECT_EQ(GetArchiveMount(1).count, 1u);
  EXPECT_EQ(GetArchiveMount(2).count, 0u);
}

}  // namespace
}  // namespace kv
