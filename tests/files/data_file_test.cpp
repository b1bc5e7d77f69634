/*
 * Exercises the data file functions end to end: opening from mounted archives, the program folder
 * and an alternate folder, descrambling and unpacking on the way, writing, file times and the
 * cannot-open prompt. A test writes loose files and FpkBuilder archives into a temporary program
 * folder, mounts the archives, reads back and compares. Mounted archives, the alternate folder and
 * the message box hook outlive a single test, so the fixture resets them before and after.
 * LastOpenInfo describes the latest open on the calling thread, so it has to be checked before the
 * next open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <atomic>
#include <thread>

#include "files/files.h"
#include "platform/fs.h"
#include "platform/headless.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using platform::BoxAnswer;
using testfx::Bytes;
using testfx::FpkBuilder;
using testfx::TempProgramFolder;

class DataFileTest : public ::testing::Test {
 protected:
  // HeadlessReset drops the folder override that dir's constructor took, so the override is set
  // again after it and before a test looks for a file.
  void SetUp() override {
    platform::HeadlessReset();
    platform::SetProgramFolderOverride(dir.path());
    UnmountAllArchives();
    InitDataScrambler();
    SetAlternateFolderA(nullptr);
    SetFileMessageBox(nullptr);
  }
  void TearDown() override {
    UnmountAllArchives();
    SetAlternateFolderA(nullptr);
    SetFileMessageBox(nullptr);
    // An injected failure that a test did not use up must not hit a write in the next test.
    platform::fs::InjectWriteFailures(0);
  }

  // Reads through ReadWholeFile; "<none>" when it fails.
  std::string Read(const char* name, int32_t archives = 1, int32_t alt = 0, uint32_t offset = 0,
                   uint32_t length = 0, int32_t ask = 0) {
    // Starts at a size that no file here has, so a size the reader left unwritten cannot pass for
    // an empty file.
    uint32_t size = 0xDEAD;
    void* b = ReadWholeFile(name, archives, alt, ask, &size, offset, length);
    if (!b) return "<none>";
    // The explicit size keeps zero bytes in the content and gives an empty string for a block of
    // size 0. The copy is taken before the block is freed.
    std::string s(static_cast<char*>(b), size);
    FreeFileBlock(b);
    return s;
  }

  // Destroyed after TearDown has run, so archives mounted from this folder are unmounted before
  // the folder object goes away.
  TempProgramFolder dir;
};

// both.txt exists in both places with different content, so the text read shows which one won:
// "archived" with archives on, "loose" with archives off. LOOSE.TXT must reach loose.txt, since
// names are matched without regard to case.
TEST_F(DataFileTest, ArchiveBeforeLooseFileAndWhatTheOpenRecords) {
  dir.Write("arc.fpk", FpkBuilder().Add("both.txt", "archived").Build());
  dir.Write("both.txt", "loose");
  dir.Write("loose.txt", "only loose");
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  struct Case {
    const char* name;
    int32_t archives;
    const char* content;
    int32_t from_archive;
  } cases[] = {
      {"both.txt", 1, "archived", 1},
      {"both.txt", 0, "loose", 0},
      {"loose.txt", 1, "only loose", 0},
      {"LOOSE.TXT", 1, "only loose", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.name, c.archives), c.content) << c.name;
    EXPECT_EQ(LastOpenInfo().FromArchive, c.from_archive) << c.name;
    // -1 means the program folder, for a loose file and for a member of an archive mounted from
    // there. A hit through the alternate folder gives 0.
    EXPECT_EQ(LastOpenInfo().FoundFolder, -1) << c.name;
    EXPECT_EQ(LastOpenInfo().ScrambledMember, 0);
  }
  EXPECT_EQ(FileExistsA("both.txt", 1, 0), 1);
  EXPECT_EQ(FileExistsW(u"both.txt", 1, 0), 1);
  EXPECT_EQ(FileExistsA("nothing.txt", 1, 0), 0);
  EXPECT_EQ(LastOpenInfo().FromArchive, 0);
}

// An empty file is a success: the reader returns a non-null block with size 0, which keeps null
// free to mean failure.
TEST_F(DataFileTest, ZeroLengthFilesAndMembers) {
  dir.Write("arc.fpk", FpkBuilder().Add("zero.bin", Bytes()).Build());
  dir.Write("zero2.bin", Bytes());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  for (const char* name : {"zero.bin", "zero2.bin"}) {
    // Not 0 at the start, so the check below proves that the reader wrote the size.
    uint32_t size = 77;
    void* b = ReadWholeFile(name, 1, 0, 0, &size, 0, 0);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(size, 0u);
    FreeFileBlock(b);
  }
}

TEST_F(DataFileTest, ScrambledMembersReadPlain) {
  const Bytes plain = testfx::ToBytes("secret data, 29 bytes long..");
  FpkBuilder fpk;
  // bad.dat and odd.dat are added with the scrambled mark 1 but with plain filler bytes, so
  // descrambling meets data that was never scrambled.
  fpk.AddScrambled("s.dat", plain).Add("bad.dat", Bytes(16, 0x11), 1).Add("odd.dat", Bytes(7, 0x22), 1);
  dir.Write("arc.fpk", fpk.Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  EXPECT_EQ(Read("s.dat"), std::string(plain.begin(), plain.end()));
  // Refers to the read of s.dat just above; the next Read replaces the record.
  EXPECT_EQ(LastOpenInfo().ScrambledMember, 1);
  // A trailer that does not check: the descrambled bytes with the size read.
  EXPECT_EQ(Read("bad.dat").size(), 16u);
  // Seven bytes come back exactly as stored, although the member carries the same mark as bad.dat.
  EXPECT_EQ(Read("odd.dat"), std::string(7, 0x22));
}

// The extension, in whatever letter case, makes a read unpack the file. sc.fbx is packed first and
// scrambled second, so reading has to descramble before it unpacks. bad.fbx has the extension but
// no valid header, and the read fails instead of handing out the raw bytes.
TEST_F(DataFileTest, FbxFilesUnpackOnReading) {
  const Bytes plain = testfx::ToBytes("unpacked picture bytes, picture bytes, picture!");
  const Bytes packed = testfx::FbxPack(plain);
  dir.Write("Graph/pic.FBX", packed);
  FpkBuilder fpk("Graph\\");
  fpk.Add("in.fbx", packed).AddScrambled("sc.fbx", packed).Add("bad.fbx", Bytes(40, 1));
  dir.Write("arc.fpk", fpk.Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  const std::string want(plain.begin(), plain.end());
  EXPECT_EQ(Read("Graph\\pic.FBX"), want);
  EXPECT_EQ(Read("graph\\PIC.fbx"), want);
  EXPECT_EQ(Read("Graph\\in.fbx"), want);
  EXPECT_EQ(Read("Graph\\sc.Fbx"), want);
  EXPECT_EQ(Read("Graph\\bad.fbx"), "<none>");
  // Offset and length count unpacked bytes, not stored ones: "unpacked " takes 9 bytes, so 7 bytes
  // from offset 9 are "picture".
  EXPECT_EQ(Read("Graph\\pic.FBX", 1, 0, 9, 7), want.substr(9, 7));
  // The unpacked text has 47 bytes, so a length of 100 from offset 40 is cut to the last 7.
  EXPECT_EQ(Read("Graph\\pic.FBX", 1, 0, 40, 100), want.substr(40));
  // The wide readers unpack the same bytes, loose and archived.
  for (const char16_t* wname : {u"graph\\PIC.fbx", u"Graph\\sc.Fbx"}) {
    uint32_t size = 0;
    void* b = ReadWholeFbxFileW(wname, 1, 0, 0, &size, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(b), size), want);
    FreeFileBlock(b);
    // The whole file is unpacked into the buffer, then the part moved to its start.
    char part[64] = {};
    size = 0;
    // The capacity has to hold the 47 unpacked bytes even though 7 are asked for; 64 is enough,
    // while the 8 given below is not.
    ReadFbxFilePartW(wname, 1, 0, 0, part, &size, 9, 7, sizeof part);
    EXPECT_EQ(std::string(part, size), want.substr(9, 7));
    size = 0xDEAD;
    ReadFbxFilePartW(wname, 1, 0, 0, part, &size, 0, 0, 8);  // too small: size not written
    EXPECT_EQ(size, 0xDEADu);
  }
  // A damaged stream fails the read.
  Bytes broken = packed;
  // Cutting the last three bytes leaves a valid header over a stream that stops too early.
  broken.resize(broken.size() - 3);
  dir.Write("broken.fbx", broken);
  EXPECT_EQ(Read("broken.fbx"), "<none>");
  // An absurd unpacked size for the stored bytes is refused before allocating.
  Bytes huge = packed;
  // Bytes 12 to 15 hold the unpacked size, low byte first, so these values make it 0x7FFFFFFF.
  huge[12] = huge[13] = huge[14] = 0xFF;
  huge[15] = 0x7F;
  dir.Write("huge.fbx", huge);
  EXPECT_EQ(Read("huge.fbx"), "<none>");
}

// Length 0 means up to the end. A length that runs over is cut, so offset 7 with length 100 gives
// "789". An offset at the end (10) or past it (15) gives an empty block, not a failure.
TEST_F(DataFileTest, OffsetAndLengthOfWholeFileReads) {
  dir.Write("ten.txt", "0123456789");
  struct Case {
    uint32_t offset, length;
    const char* want;
  } cases[] = {{0, 0, "0123456789"}, {2, 3, "234"}, {7, 100, "789"},
               {10, 0, ""},          {15, 2, ""},   {0, 10, "0123456789"}};
  for (const Case& c : cases)
    EXPECT_EQ(Read("ten.txt", 1, 0, c.offset, c.length), c.want) << c.offset << "," << c.length;
  // Inside an archive the offset counts from the member's start.
  dir.Write("arc.fpk", FpkBuilder().Add("a", "aaaa").Add("m", "member").Add("z", "zzzz").Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  EXPECT_EQ(Read("m", 1, 0, 2, 0), "mber");
  // The length is cut at the end of m, so nothing of the neighbouring member z comes through.
  EXPECT_EQ(Read("m", 1, 0, 3, 100), "ber");
}

// The read is all or nothing: a 100-byte file with capacity 99 delivers no shortened copy and
// leaves the size alone. For slot.fbx the unpacked 100 bytes count against the capacity, not the
// smaller or larger stored size.
TEST_F(DataFileTest, ReadFilePartHonoursTheCapacity) {
  dir.Write("slot.dat", std::string(100, 'x'));
  dir.Write("slot.fbx", testfx::FbxPack(Bytes(100, 'y')));
  struct Case {
    const char* name;
    uint32_t capacity;
    uint32_t size;  // 0 = size not written
  } cases[] = {{"slot.dat", 100, 100}, {"slot.dat", 200, 100}, {"slot.dat", 99, 0},
               {"slot.fbx", 100, 100}, {"slot.fbx", 99, 0},    {"missing.dat", 100, 0}};
  for (const Case& c : cases) {
    Bytes buf(c.capacity + 8, 0xEE);
    uint32_t size = 0;
    ReadFilePart(c.name, 0, 0, 0, buf.data(), &size, 0, 0, c.capacity);
    EXPECT_EQ(size, c.size) << c.name << " " << c.capacity;
    // The 8 extra bytes behind the capacity must keep their filler, in the refused cases too.
    for (size_t i = c.capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "overrun";
    if (c.size) {
      // Index 5 is the first letter of the extension: 'd' for slot.dat, which was filled with 'x',
      // and 'f' for slot.fbx, filled with 'y'.
      EXPECT_EQ(buf[0], c.name[5] == 'd' ? 'x' : 'y');
    }
  }
  // The capacity may also come in through the size.
  Bytes buf(100);
  // Without the capacity argument this variable works in both directions: it carries the room in
  // the buffer in, and the number of bytes read out.
  uint32_t in_out = 100;
  ReadFilePart("slot.dat", 0, 0, 0, buf.data(), &in_out, 0, 0);
  EXPECT_EQ(in_out, 100u);
  in_out = 99;
  ReadFilePart("slot.dat", 0, 0, 0, buf.data(), &in_out, 0, 0);
  EXPECT_EQ(in_out, 99u);  // too small: not written
  in_out = 0;
  ReadFilePart("slot.dat", 0, 0, 0, buf.data(), &in_out, 0, 0);
  EXPECT_EQ(in_out, 0u);  // no capacity given: nothing read
  // Size 0 with a length: the length bounds the read.
  Bytes guarded(60, 0xEE);
  // The length 50 takes the place of the missing capacity, so index 49 is the last byte written
  // and index 50 still holds the filler.
  in_out = 0;
  ReadFilePart("slot.dat", 0, 0, 0, guarded.data(), &in_out, 0, 50);
  EXPECT_EQ(in_out, 50u);
  EXPECT_EQ(guarded[49], 'x');
  EXPECT_EQ(guarded[50], 0xEE);
  // Disk only: a name held only in an archive is not read.
  dir.Write("arc.fpk", FpkBuilder().Add("inarc.dat", "q").Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  uint32_t size = 0;
  char b[8];
  ReadFilePart("inarc.dat", 0, 0, 0, b, &size, 0, 0, sizeof b);
  EXPECT_EQ(size, 0u);
}

// With ask 0 a missing file fails silently. With ask 1 the question appears inside the read, so
// its answers have to be queued before the call.
TEST_F(DataFileTest, CannotOpenPromptCancelAndAskZero) {
  EXPECT_EQ(Read("gone.txt", 1, 0, 0, 0, 0), "<none>");
  EXPECT_TRUE(platform::HeadlessBoxLog().empty());
  platform::HeadlessQueueBoxAnswer(BoxAnswer::Cancel);
  EXPECT_EQ(Read("gone.txt", 1, 0, 0, 0, 1), "<none>");
  ASSERT_EQ(platform::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(platform::HeadlessBoxLog()[0].text, "Cannot open file 'gone.txt'");
  EXPECT_EQ(platform::HeadlessBoxLog()[0].kind, platform::BoxKind::RetryCancel);
  EXPECT_EQ(platform::HeadlessBoxLog()[0].caption, platform::Utf8ToCp932("KELVARIN体験版"));
  // Retry repeats the search and the question.
  platform::HeadlessQueueBoxAnswer(BoxAnswer::Retry);
  platform::HeadlessQueueBoxAnswer(BoxAnswer::Retry);
  platform::HeadlessQueueBoxAnswer(BoxAnswer::Cancel);
  EXPECT_EQ(Read("gone.txt", 1, 0, 0, 0, 1), "<none>");
  // One box from the first prompt plus three here: two answered Retry and a last one answered
  // Cancel, which ends the loop.
  EXPECT_EQ(platform::HeadlessBoxLog().size(), 4u);
}

// The player puts the file in place and answers Retry.
int g_prompts = 0;
// The callback has no context argument, so it reaches the test's folder through this pointer. It
// points at the fixture's dir and is valid just while that test runs; TearDown removes the
// callback before dir is destroyed.
TempProgramFolder* g_dir = nullptr;
// Stands in for the message box. The file it creates differs from the requested name in letter
// case, so the retry has to match without regard to case as well.
BoxAnswer CreateThenRetry(const char* text, platform::BoxKind) {
  ++g_prompts;
  EXPECT_STREQ(text, "Cannot open file 'Save\\late.dat'");
  g_dir->Write("save/LATE.dat", "arrived");
  return BoxAnswer::Retry;
}

// The first read makes the listing of "save" known before late.dat exists. The retry must
// therefore notice the new entry instead of trusting the old listing.
TEST_F(DataFileTest, RetryFindsAFileThatAppeared) {
  dir.Write("save/other.dat", "x");
  Read("save\\other.dat");  // the folder's listing is now cached
  g_prompts = 0;
  g_dir = &dir;
  SetFileMessageBox(CreateThenRetry);
  EXPECT_EQ(Read("Save\\late.dat", 1, 0, 0, 0, 1), "arrived");
  // A single prompt proves that the first retry already found the file.
  EXPECT_EQ(g_prompts, 1);
}

// A write either replaces the whole content or leaves the old file as it was. The cases run on one
// folder in sequence, and the entry count further down depends on what they leave there.
TEST_F(DataFileTest, WriteWholeFileIsAtomic) {
  ASSERT_EQ(WriteWholeFile("out.dat", "first", 5), 1);
  EXPECT_EQ(Read("out.dat"), "first");
  ASSERT_EQ(WriteWholeFile("OUT.DAT", "second!", 7), 1);  // replaces the file in its own case
  EXPECT_EQ(Read("out.dat"), "second!");
  EXPECT_FALSE(dir.Exists("OUT.DAT"));
  // A failed write (disk full) reports failure and keeps the old file.
  platform::fs::InjectWriteFailures(1);
  // The single injected failure hits this write, so "third" must not reach out.dat in whole or in
  // part.
  EXPECT_EQ(WriteWholeFile("out.dat", "third", 5), 0);
  EXPECT_EQ(Read("out.dat"), "second!");
  // A read-only file is not replaced; a missing folder is not created.
  dir.Write("ro.dat", "keep");
  // Leaving owner_read as the sole permission takes the write permission away.
  std::filesystem::permissions(dir.path() + "/ro.dat", std::filesystem::perms::owner_read);
  EXPECT_EQ(WriteWholeFile("ro.dat", "lost", 4), 0);
  EXPECT_EQ(Read("ro.dat"), "keep");
  EXPECT_EQ(WriteWholeFile("nofolder\\x.dat", "x", 1), 0);
  EXPECT_FALSE(dir.Exists("nofolder"));
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // out.dat and ro.dat. A temporary file left by one of the failed writes would make it three.
  EXPECT_EQ(entries, 2);
  // Null data is accepted with length 0 and creates an empty file. This comes after the count
  // because it adds an entry.
  ASSERT_EQ(WriteWholeFile("empty.dat", nullptr, 0), 1);
  EXPECT_EQ(Read("empty.dat"), "");
}

// A member has no time of its own here: asking for m.txt gives the same value as asking for
// arc.fpk.
TEST_F(DataFileTest, DataFileTimeOfAMemberIsTheArchiveTime) {
  dir.Write("arc.fpk", FpkBuilder().Add("m.txt", "m").Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  FileTime member{}, archive{};
  ASSERT_EQ(GetDataFileTime(&member, "m.txt"), 1);
  ASSERT_EQ(GetDataFileTime(&archive, "arc.fpk"), 1);
  EXPECT_EQ(member.low, archive.low);
  EXPECT_EQ(member.high, archive.high);
  // 100 ns units from 1601: a date after 2000 has a high word above 0x01BF53EB.
  EXPECT_GT(archive.high, 0x01BF53EBu);
  EXPECT_EQ(GetDataFileTime(&member, "none.txt"), 0);
}

// The alternate folder is a fallback that a read has to ask for: it is searched when alt is 1, and
// the program folder still wins when both hold the name.
TEST_F(DataFileTest, AlternateFolderAfterTheProgramFolder) {
  TempProgramFolder alt;
  platform::SetProgramFolderOverride(dir.path());  // alt's constructor took the override
  alt.Write("altonly.txt", "from alt");
  alt.Write("alt.fpk", FpkBuilder().Add("altarc.txt", "alt member").Build());
  dir.Write("both.txt", "program");
  alt.Write("both.txt", "alternate");
  // The narrow setter takes CP932, while the folder object gives its path in UTF-8.
  SetAlternateFolderA(platform::Utf8ToCp932(alt.path()).c_str());
  EXPECT_EQ(Read("altonly.txt", 1, 0), "<none>");
  EXPECT_EQ(Read("altonly.txt", 1, 1), "from alt");
  EXPECT_EQ(LastOpenInfo().FoundFolder, 0);
  EXPECT_EQ(Read("both.txt", 1, 1), "program");
  EXPECT_EQ(LastOpenInfo().FoundFolder, -1);
  // An archive mounted from the alternate folder is opened there.
  ASSERT_EQ(MountArchive("alt.fpk", 0, 0), 0);
  // The second argument lets the mount look in the alternate folder; with 0 the call above did not
  // find alt.fpk.
  ASSERT_EQ(MountArchive("alt.fpk", 1, 0), 1);
  // Mounting alone does not open the members to all reads: an archive from the alternate folder is
  // searched when the read itself passes alt 1.
  EXPECT_EQ(Read("altarc.txt", 1, 0), "<none>");
  EXPECT_EQ(Read("altarc.txt", 1, 1), "alt member");
  EXPECT_EQ(LastOpenInfo().FromArchive, 1);
  EXPECT_EQ(LastOpenInfo().FoundFolder, 0);
}

// One thread reads from the archive and the other from disk at the same time. If they shared one
// record, a thread would sooner or later see the FromArchive value of the other.
TEST_F(DataFileTest, LastOpenInfoIsPerThread) {
  dir.Write("arc.fpk", FpkBuilder().AddScrambled("s.bin", Bytes(64, 3)).Build());
  dir.Write("plain.bin", Bytes(64, 4));
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  // Both workers may add to it, so it has to be atomic.
  std::atomic<int> errors{0};
  auto worker = [&](const char* name, int32_t from_archive) {
    for (int i = 0; i < 300; ++i) {
      uint32_t size = 0;
      void* b = ReadWholeFile(name, 1, 0, 0, &size, 0, 0);
      if (!b || size != 64 || LastOpenInfo().FromArchive != from_archive) ++errors;
      FreeFileBlock(b);
    }
  };
  std::thread a(worker, "s.bin", 1), b(worker, "plain.bin", 0);
  // Both threads must be done before the count is read and before TearDown unmounts the archive
  // they read from.
  a.join();
  b.join();
  EXPECT_EQ(errors.load(), 0);
}

// Names that do not fit are refused rather than shortened. The limit is 259 bytes plus the
// terminator, which matches the 260-byte path buffer.
TEST_F(DataFileTest, LongNamesAreRefused) {
  const std::string long_name(300, 'n');
  EXPECT_EQ(FileExistsA(long_name.c_str(), 1, 0), 0);
  EXPECT_EQ(OpenDataFileA(nullptr, 1, 0, 0, 0, nullptr), nullptr);
  dir.Write("arc.fpk", FpkBuilder("p\\").Add("x", "x").Build());
  ASSERT_EQ(MountArchive("arc.fpk", 0, 0), 1);
  EXPECT_EQ(FindArchiveEntryA(long_name.c_str(), nullptr, 0), 0);
  char path[260];
  uint32_t info = 1;
  EXPECT_EQ(ResolveResourcePath(path, sizeof path, &info, long_name.c_str(), "Graph", 0x10100), 0);
  // Unlike a null argument, a name that is too long resets info to 0, and the buffer still ends up
  // holding a terminated string.
  EXPECT_EQ(info, 0u);
  EXPECT_LT(std::strlen(path), sizeof path);
  // A cut name could be another file or folder: refused.
  const std::string leaf(254, 'f');  // "abcd\" + leaf is 259 bytes
  dir.Write("abcd/" + leaf, "keep");
  // This name has 261 bytes. Cut to 259 it would be exactly the existing file, and the call would
  // delete the wrong one.
  EXPECT_EQ(DeleteFileWithPrompts(("abcd\\" + leaf + "zz").c_str(), 0), 0);
  EXPECT_TRUE(dir.Exists("abcd/" + leaf));
  // At 259 bytes the name just fits, so the same file can be deleted under its full name.
  EXPECT_EQ(DeleteFileWithPrompts(("abcd\\" + leaf).c_str(), 0), 1);
  EXPECT_EQ(CreateFolderTree((std::string(300, 'd') + "\\").c_str()), 0);
  // The UTF-16 forms refuse such a name too instead of opening its cut form.
  const std::string over = "abcd\\" + leaf + "zz";
  dir.Write("abcd/" + leaf, "again");
  // Widening byte by byte is correct because the name is pure ASCII.
  const std::u16string wover(over.begin(), over.end());
  EXPECT_EQ(OpenDataFileW(wover.c_str(), 1, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(FileExistsW(wover.c_str(), 1, 0), 0);
  char16_t wpath[kPathUnits];
  // The size is given in bytes, not in UTF-16 units.
  EXPECT_EQ(ResolveResourcePathW(wpath, sizeof wpath, &info, wover.c_str(), "", 0x10100), 0);
  // In this mode the narrow function must apply the same limit.
  SetUseWideFileApi(1);
  EXPECT_EQ(ResolveResourcePath(path, sizeof path, &info, over.c_str(), "", 0x10100), 0);
  // This fixture's TearDown does not switch the mode back, so the test does it.
  SetUseWideFileApi(0);
  EXPECT_EQ(ReadWholeFile(nullptr, 1, 0, 0, nullptr, 0, 0), nullptr);
}

}  // namespace
}  // namespace kv
