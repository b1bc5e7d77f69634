/*
 * Tests how a resource name and a kind are turned into the path of an existing file. The search
 * tries the name as given, then forms completed with the kind's extensions and folder, and looks
 * for them on disk and, if the flags ask for it, in mounted archives. A result has three parts
 * that are checked together: whether something was found, the info bits and the path text. In
 * info, 0x100 marks an archive, 0x200 a scrambled member, 0x10000 a completed name and 0x1000000
 * the alternate folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/headless.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using testfx::FpkBuilder;
using testfx::TempProgramFolder;

// 0x100 adds the archives to the search. With 0x10000 alone the disk is searched and completed
// names come back as absolute paths.
constexpr uint32_t kCallerFlags = 0x10100;

class ResolveTest : public ::testing::Test {
 protected:
  // The override follows HeadlessReset because the reset drops it.
  void SetUp() override {
    platform::HeadlessReset();
    platform::SetProgramFolderOverride(dir.path());
    UnmountAllArchives();
    InitDataScrambler();
    SetAlternateFolderA(nullptr);
  }
  void TearDown() override {
    UnmountAllArchives();
    SetAlternateFolderA(nullptr);
    // Keeps the wide mode from leaking into the next test if one ends while it is on.
    SetUseWideFileApi(0);
  }
  // In CP932, the encoding of the narrow results. The slash at the end is part of the expected
  // text: absolute results join the folder with '/' but use a backslash inside the completed part.
  std::string Program() const { return platform::Utf8ToCp932(dir.path()) + "/"; }

  struct Result {
    int32_t found;
    uint32_t info;
    std::string path;
  };
  // Calls the resolver with marked outputs, so that a value it did not write can be told from one
  // it did.
  Result Resolve(const char* name, const char* kind, uint32_t flags = kCallerFlags,
                 int32_t size = 260) {
    // Larger than the default size of 260, which is what the resolver is told.
    char buf[600];
    std::memset(buf, 'Q', sizeof buf);
    uint32_t info = 0xDEADBEEF;
    const int32_t r = ResolveResourcePath(buf, size, &info, name, kind, flags);
    // A first byte still 'Q' counts as not written, so a test must not expect a path that begins
    // with that letter.
    return {r, info, buf[0] == 'Q' ? "<untouched>" : std::string(buf)};
  }

  TempProgramFolder dir;
};

TEST_F(ResolveTest, GraphNameHeldOnlyInAnArchive) {
  dir.Write("g.fpk", FpkBuilder("Graph\\").Add("B.png", "png").Build());
  ASSERT_EQ(MountArchive("g.fpk", 0, 0), 1);
  Result r = Resolve("B", "Graph");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.info, 0x10100u);
  // The path is the candidate that matched, not the member's own spelling: the member is B.png,
  // but the extension comes back as .PNG.
  EXPECT_EQ(r.path, "Graph\\B.PNG");
  // Without the archive flag the disk alone is searched.
  r = Resolve("B", "Graph", 0x10000);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.info, 0u);
}

// Each row is one rule of the order, with files placed so that a wrong order picks another one.
// The order of names comes before the place: a loose B.PNG beats an archived Graph\B.png because
// the form without the folder is tried earlier. With "B.png" and just Graph/B.BMP on disk, the
// extension is replaced and info is 0x10000. An unknown kind tries the bare name and nothing else.
TEST_F(ResolveTest, CandidateOrderDecidesWhichFileWins) {
  struct Case {
    const char* what;
    std::vector<const char*> disk;     // loose files
    std::vector<const char*> archive;  // members of an archive without prefix
    const char* name;
    const char* kind;
    int32_t found;
    uint32_t info;
    // Null where nothing is found; the buffer's text is then not compared.
    const char* path;  // relative to the program folder
  } cases[] = {
      {"unchanged name first", {"B", "B.PNG"}, {}, "B", "Graph", 1, 0, "B"},
      {"loose B.PNG before archived Graph\\B.PNG", {"B.PNG"}, {"Graph\\B.png"}, "B", "Graph", 1,
       0x10000, "B.PNG"},
      {"FBX before the unpacked forms", {"B.BMP", "B.FBX"}, {}, "B", "Graph", 1, 0x10000, "B.FBX"},
      {"extension replaced", {"Graph/B.BMP"}, {}, "B.png", "Graph", 1, 0x10000, "Graph\\B.BMP"},
      {"folder part kept", {"Graph/ev/B.PNG"}, {}, "ev\\B", "Graph", 1, 0x10000,
       "Graph\\ev\\B.PNG"},
      {"archived name unchanged", {}, {"ev.txt"}, "ev.txt", "Dat", 1, 0x100, "ev.txt"},
      {"ScrBin has no bare folder record", {"ScrBin/B"}, {}, "B", "ScrBin", 0, 0, nullptr},
      {"ScrBin extension before folder", {"B.GKX", "ScrBin/B.GKX"}, {}, "B", "ScrBin", 1, 0x10000,
       "B.GKX"},
      {"ScrBin folder", {"ScrBin/B.IPT"}, {}, "B", "ScrBin", 1, 0x10000, "ScrBin\\B.IPT"},
      {"kind in any case", {"Graph/B.PNG"}, {}, "B", "gRAPH", 1, 0x10000, "Graph\\B.PNG"},
      {"unknown kind only the name", {"Graph/B.PNG", "B.png"}, {}, "B.png", "Nope", 1, 0, "B.png"},
      {"unknown kind never completes", {"Graph/B.PNG"}, {}, "B", "Nope", 0, 0, nullptr},
      {"empty kind", {"B.png"}, {}, "B.png", "", 1, 0, "B.png"},
      {"disk case ignored", {"graph/b.png"}, {}, "B", "Graph", 1, 0x10000, "Graph\\B.PNG"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row, and no archive left from the row before, so earlier files
    // cannot win the search.
    TempProgramFolder d;
    platform::SetProgramFolderOverride(d.path());
    UnmountAllArchives();
    for (const char* f : c.disk) d.Write(f, std::string("x"));
    if (!c.archive.empty()) {
      FpkBuilder fpk;
      for (const char* m : c.archive) fpk.Add(m, "a");
      d.Write("z.fpk", fpk.Build());
      ASSERT_EQ(MountArchive("z.fpk", 0, 0), 1);
    }
    char buf[260];
    uint32_t info = 0xDEADBEEF;
    const int32_t r = ResolveResourcePath(buf, sizeof buf, &info, c.name, c.kind, kCallerFlags);
    EXPECT_EQ(r, c.found) << c.what;
    // Also checked for the rows that find nothing, where info must have been set to 0.
    EXPECT_EQ(info, c.info) << c.what;
    if (c.path) {
      EXPECT_STREQ(buf, c.path) << c.what;
    }
  }
}

TEST_F(ResolveTest, EveryKindsFoldersAndExtensions) {
  struct Case {
    const char* kind;
    const char* folder;
    std::vector<const char*> exts;
  } cases[] = {
      {"Script", "Script", {".FBX", ".GKS", ".GKH", ".GKI", ""}},
      {"ScrBin", "ScrBin", {".FBX", ".GKX", ".IPT"}},
      {"Graph", "Graph", {".FBX", ".BMP", ".PNG", ".DDS", ""}},
      {"Sound", "Sound", {".WAV", ".OGG", ""}},
      {"BGM", "Sound", {".WAV", ".OGG", ""}},
      {"SE", "Sound", {".WAV", ".OGG", ""}},
      {"Voice", "Sound", {".WAV", ".OGG", ""}},
      {"Movie", "Movie", {".MPG", ".MPE", ".MPA", ".MPEG", ".AVI", ".WMV", ""}},
      {"Dat", "Dat", {".FBX", ".DAT", ".TXT", ".CPD", ""}},
  };
  // Numbers the files k0, k1 and so on across all kinds. They share one folder on disk, and four
  // kinds share "Sound", so a repeated name could be satisfied by an earlier row's file.
  int n = 0;
  for (const Case& c : cases) {
    for (const char* ext : c.exts) {
      // "" stands for the folder record without an extension: the name
      // keeps its own.
      const std::string base = "k" + std::to_string(n++);
      // For Script the fifth entry is "", so the name is "k4.own" and the file Script/k4.own; with
      // an extension listed, the name is bare and the resolver has to add it.
      const std::string name = *ext ? base : base + ".own";
      const std::string file = std::string(c.folder) + "/" + base + (*ext ? ext : ".own");
      dir.Write(file, std::string("x"));
      // Loose and in an archive with the folder as prefix.
      Result r = Resolve(name.c_str(), c.kind);
      EXPECT_EQ(r.found, 1) << c.kind << " " << file;
      // Adding the folder alone already counts as completing the name, so the rows without an
      // extension give the same value.
      EXPECT_EQ(r.info, 0x10000u) << file;
      EXPECT_EQ(r.path, std::string(c.folder) + "\\" + base + (*ext ? ext : ".own")) << file;
      // A kind that is not known adds no folder, and the file does not lie in the program folder
      // itself.
      r = Resolve(name.c_str(), "Other");
      EXPECT_EQ(r.found, 0) << file;
    }
  }
}

TEST_F(ResolveTest, ScrambledMemberAndAbsoluteFormWithoutArchives) {
  FpkBuilder fpk("Dat\\");
  fpk.AddScrambled("t.dat", testfx::ToBytes("abc"));
  dir.Write("d.fpk", fpk.Build());
  ASSERT_EQ(MountArchive("d.fpk", 0, 0), 1);
  Result r = Resolve("t", "Dat");
  // 0x10000 for the completed name, 0x200 for the scrambled member and 0x100 for the archive.
  EXPECT_EQ(r.info, 0x10300u);
  EXPECT_EQ(r.path, "Dat\\t.DAT");
  dir.Write("Dat/u.txt", std::string("u"));
  r = Resolve("u", "Dat", 0x10000);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.info, 0x10000u);
  EXPECT_EQ(r.path, Program() + "Dat\\u.TXT");
  // Nothing found: info 0 and the last absolute candidate in the buffer.
  r = Resolve("none", "Dat", 0x10000);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.info, 0u);
  EXPECT_EQ(r.path, Program() + "Dat\\none.CPD");
}

// A name with a drive or a root is tried exactly as given, on disk and in archives, and comes back
// unchanged even when nothing is found.
TEST_F(ResolveTest, DriveAndRootedNames) {
  Result r = Resolve("C:\\game\\B.png", "Graph");
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.info, 0u);
  EXPECT_EQ(r.path, "C:\\game\\B.png");
  dir.Write("c.fpk", FpkBuilder("C:\\game\\").Add("B.png", "x").Build());
  ASSERT_EQ(MountArchive("c.fpk", 0, 0), 1);
  r = Resolve("C:\\game\\b.PNG", "Graph");
  EXPECT_EQ(r.found, 1);
  // 0x100 without 0x10000: found in an archive under the unchanged name, despite the different
  // letter case.
  EXPECT_EQ(r.info, 0x100u);
  // A rooted name is looked for as it stands, never completed.
  dir.Write("Graph/R.png", std::string("r"));
  const std::string rooted = Program() + "Graph/R.png";
  r = Resolve(rooted.c_str(), "Graph");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.info, 0u);
  EXPECT_EQ(r.path, rooted);
  // Graph/R.png exists, so a resolver that added extensions here would find it.
  const std::string rooted_bare = Program() + "Graph/R";
  r = Resolve(rooted_bare.c_str(), "Graph");
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.path, rooted_bare);
}

// A null buffer, a size of 0 or a null name is refused before info or the buffer is touched.
TEST_F(ResolveTest, BadArgumentsWriteNothing) {
  char buf[8] = "keep";
  uint32_t info = 5;
  EXPECT_EQ(ResolveResourcePath(nullptr, 8, &info, "B", "Graph", kCallerFlags), 0);
  EXPECT_EQ(ResolveResourcePath(buf, 0, &info, "B", "Graph", kCallerFlags), 0);
  EXPECT_EQ(ResolveResourcePath(buf, 8, &info, nullptr, "Graph", kCallerFlags), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(info, 5u);
  // A null info pointer is fine.
  dir.Write("B", std::string("b"));
  EXPECT_EQ(ResolveResourcePath(buf, 8, nullptr, "B", "Graph", kCallerFlags), 1);
}

TEST_F(ResolveTest, LongResultsAreCut) {
  dir.Write("Graph/B.PNG", std::string("x"));
  Result r = Resolve("B", "Graph", kCallerFlags, 8);
  EXPECT_EQ(r.found, 1);
  // Size 8 leaves room for 7 characters and the terminator, and "Graph\B" is exactly 7. The cut
  // does not turn the result into a failure.
  EXPECT_EQ(r.path, "Graph\\B");
  // The wide mode cuts without splitting a double-byte character.
  const std::string kanji = "\x88\x9F\x88\xA0";  // two double-byte characters
  dir.Write(platform::Cp932ToUtf8(kanji), std::string("k"));
  SetUseWideFileApi(1);
  // Size 4 leaves 3 bytes besides the terminator: one whole character of 2 bytes fits, and the
  // lead byte of the next is not written.
  r = Resolve(kanji.c_str(), "Graph", kCallerFlags, 4);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.path, "\x88\x9F");
  // 4 bytes plus the terminator fit exactly.
  r = Resolve(kanji.c_str(), "Graph", kCallerFlags, 5);
  EXPECT_EQ(r.path, kanji);
  r = Resolve("B", "Graph");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.path, "Graph\\B.PNG");
  SetUseWideFileApi(0);
  // The narrow mode cuts at the byte.
  r = Resolve(kanji.c_str(), "Graph", kCallerFlags, 4);
  // The same size 4 keeps 3 bytes here and ends in the lead byte of the second character.
  EXPECT_EQ(r.path, "\x88\x9F\x88");
  char16_t wbuf[8];
  uint32_t info = 0;
  // The size is in bytes: 16 bytes are 8 units, so 7 characters and the terminator fit.
  EXPECT_EQ(ResolveResourcePathW(wbuf, sizeof wbuf, &info, u"B", "Graph", kCallerFlags), 1);
  EXPECT_EQ(std::u16string(wbuf), u"Graph\\B");
}

TEST_F(ResolveTest, AlternateFolderOnlyWithItsFlag) {
  TempProgramFolder alt;
  // Constructing alt moved the override to its own folder, so it is pointed back at dir.
  platform::SetProgramFolderOverride(dir.path());
  alt.Write("Graph/A.PNG", std::string("a"));
  alt.Write("A2.png", std::string("a"));
  const std::string alt_a = platform::Utf8ToCp932(alt.path());
  SetAlternateFolderA(alt_a.c_str());
  Result r = Resolve("A", "Graph", 0x10000);
  EXPECT_EQ(r.found, 0);
  // Adds 0x1000000, which lets the search go on into the alternate folder, to the 0x10000 used
  // before.
  r = Resolve("A", "Graph", 0x1010000);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.info, 0x1010000u);
  // The alternate folder is joined with a backslash, unlike the program folder in Program().
  EXPECT_EQ(r.path, alt_a + "\\Graph\\A.PNG");
  r = Resolve("A2.png", "Graph", 0x1010000);
  // A2.png matched as given, so the bit for a completed name is missing.
  EXPECT_EQ(r.info, 0x1000000u);
  // With the archive flag this pass adds nothing.
  r = Resolve("A", "Graph", 0x1010100);
  EXPECT_EQ(r.found, 0);
  // Nothing anywhere: the last candidate built was the alternate folder's.
  r = Resolve("A3", "Graph", 0x1010000);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.info, 0u);
  EXPECT_EQ(r.path, alt_a + "\\Graph\\A3.DDS");
}

}  // namespace
}  // namespace kv
