// Save slots: writing, checking and patching slot files, the deferred load
// with its restore, and the refusals of damaged or crafted files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "display/display.h"
#include "files/files.h"
#include "objects/objects.h"
#include "platform/headless.h"
#include "progress/progress.h"
#include "progress/progress_fixture.h"
#include "script/flow_commands.h"
#include "script/modules.h"
#include "script/script.h"

namespace fs = std::filesystem;

namespace kv::progtest {
namespace {

class Slots : public ProgressTest {
 protected:
  void Tick() {
    platform::HeadlessAdvanceClock(FramePeriod);
    RunScriptThreads();
    FlushGlobalSave();
  }
  static fs::path SlotFile(const char* name = "NQ7D_s03.dat") { return Game() / "Save" / name; }
  // The plain bytes of a slot file the engine wrote.
  static std::vector<uint8_t> Plain(const fs::path& p) {
    std::vector<uint8_t> b = ReadBytes(p);
    uint32_t size = static_cast<uint32_t>(b.size());
    EXPECT_EQ(DescrambleBuffer(b.data(), &size), 1);
    return b;
  }
  static uint32_t Word(const std::vector<uint8_t>& b, uint32_t at) {
    uint32_t w;
    std::memcpy(&w, &b[at], 4);
    return w;
  }
  static void SetWord(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

  // A story of one page that counts its starts in register 300, saved to
  // slot 3 at its page start; register 5 holds 5 there.
  void SaveStory() {
    StartMain(
        ":main\nIFileSet 0, \"system.gks\"\nIPageInit\n@5 = 5\nIPageStart 1\n@300 = @300 + 1\nISave 3\n"
        ":idle\nWait 1\nJump \"idle\"\n:called\n@301 = 1\nReturn\n"
        ":loader\nForceJump 1, 0, 0, \"system\", \"called\", 0x100\nForceJump 0, 0\nILoad 3\nWait 1000\n"
        ":forcefirst\nForceJump 1, 0, 0, \"system\", \"forced\", 0x100\nILoad 3\nForceJump 0, 0\nWait 1000\n"
        ":forced\n@302 = 1\nWait 1000\n"
        ":loadcall\nILoadCall 3, \"\", \"called\"\nWait 1000\n");
    Tick();
    ASSERT_EQ(fs::file_size(SlotFile()), kSlotFileSize);
  }
  // Continues the main thread at a label of the story.
  static void JumpMain(const char* label) {
    ObjectRecord* main = ObjectTable[kMainThreadId];
    main->CodePosition = FindLabel(main->Module, label, 0);
    main->WaitCounter = 0;
    ClearRerunOperands(kMainThreadId);
  }
};

TEST_F(Slots, SaveThenLoadRestartsThePageWithItsState) {
  MakeFilledSurface(40, 64, 32, 0xFF112233u);
  SaveSurfaceList[0] = 40 + 1;
  DXGLcreateSurf(40, 64, 32, 0);  // recorded as the place's create recipe
  ObjectRecord* saved = AllocObject(7);
  saved->PosX = 123;
  SaveObjectList[0] = 7 + 1;
  ObjectRecord* kept = AllocObject(8);
  kept->PosX = 88;
  KeepObjectList[0] = 8 + 1;
  AllocObject(9);  // neither saved nor kept: gone after the load
  SaveStory();
  EXPECT_EQ(RegGetInt(300), 1);
  EXPECT_EQ(SlotTimeTable[3].year, 2000);
  RegSetInt(5, 99);
  RegSetInt(300, 50);
  ObjectTable[7]->PosX = 1;
  DXGLfreeSurf(40);
  PendingRequestWord = (1u << 24) | 3;
  Tick();
  EXPECT_EQ(RegGetInt(5), 5);      // registers as at the page start
  EXPECT_EQ(RegGetInt(300), 1);    // 0 at the page start, which ran again
  ASSERT_NE(ObjectTable[7], nullptr);
  EXPECT_EQ(ObjectTable[7]->PosX, 123);
  ASSERT_NE(ObjectTable[8], nullptr);
  EXPECT_EQ(ObjectTable[8]->PosX, 88);
  EXPECT_EQ(ObjectTable[9], nullptr);
  ASSERT_NE(SurfaceTable[40], nullptr);
  EXPECT_EQ(SurfaceTable[40]->Width, 64);
  EXPECT_EQ(PageLog.count, 1u);  // re-logged once, not twice
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
}

// The slot keeps the first particle leader; a save made without one
// loads without one (its zero record is no emitter).
TEST_F(Slots, OnlyASavedEmitterIsRestored) {
  for (const bool with_emitter : {false, true}) {
    SCOPED_TRACE(with_emitter);
    ResetChips();
    if (with_emitter) {
      const int32_t id = CreateChip(0);
      ASSERT_GT(id, 0);
      ChipEmitter[id][7] = 77;
    }
    SaveStory();
    ResetChips();
    RegSetInt(300, 50);
    PendingRequestWord = (1u << 24) | 3;
    Tick();
    EXPECT_NE(RegGetInt(300), 50);  // the load ran
    EXPECT_EQ(ChipLiveCount, with_emitter ? 1 : 0);
    if (with_emitter) {
      EXPECT_EQ(ChipEmitter[1][7], 77);
    }
    ResetChips();
  }
}

TEST_F(Slots, DamagedFilesAreRefusedAndTheGameGoesOn) {
  SaveStory();
  const std::vector<uint8_t> good = ReadBytes(SlotFile());
  struct Case {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool folder = false;
  };
  std::vector<Case> cases;
  for (size_t n : {size_t{0}, size_t{24}, size_t{301187}})
    cases.push_back({"cut to " + std::to_string(n), [n](std::vector<uint8_t>& b) { b.resize(n); }});
  cases.push_back({"one byte more", [](std::vector<uint8_t>& b) { b.push_back(0); }});
  for (uint32_t at : {0u, 16u, 24u, 222440u, 236380u, 301180u, 301187u})
    cases.push_back({"flip " + std::to_string(at), [at](std::vector<uint8_t>& b) { b[at] ^= 0x40; }});
  cases.push_back({"zeros", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); }});
  cases.push_back({"random", [](std::vector<uint8_t>& b) {
                     std::mt19937 r(7);
                     for (uint8_t& x : b) x = static_cast<uint8_t>(r());
                   }});
  cases.push_back({"foreign magic", [](std::vector<uint8_t>& b) {
                     std::vector<uint8_t> p = b;
                     uint32_t size = kSlotFileSize;
                     DescrambleBuffer(p.data(), &size);
                     std::memcpy(&p[16], "NQ7DX100", 8);
                     uint32_t plain = 301180;
                     ScrambleBuffer(p.data(), &plain, 0);
                     b = p;
                   }});
  cases.push_back({"the global file", [this](std::vector<uint8_t>& b) {
                     SetGlobalValue(1, 1);
                     WriteGlobalFileNow();
                     b = ReadBytes(GlobalFile());
                   }});
  cases.push_back({"a folder", [](std::vector<uint8_t>&) {}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    fs::remove_all(SlotFile());
    if (c.folder) fs::create_directory(SlotFile());
    else WriteBytes(SlotFile(), bytes);
    for (int r = 200; r < 206; ++r) RegSetInt(r, 77);
    RegSetInt(5, 42);
    SlotTimeTable[3].month = 9;
    FreeAllScriptModules();
    StartMain(":main\nIFileChk 3, 200\nILoad 3\nWait 1000\n");
    testing::internal::CaptureStderr();
    Tick();
    Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RegGetInt(200), 77);
    EXPECT_EQ(RegGetInt(201), 0);
    EXPECT_EQ(RegGetInt(202), 77);
    EXPECT_EQ(RegGetInt(5), 42);  // nothing loaded
    EXPECT_EQ(SlotTimeTable[3].month, 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // IFileChk and ILoad, one line each
    EXPECT_NE(err.find("Save\\NQ7D_s03.dat refused: "), std::string::npos) << err;
  }
}

// The check reads first and asks what the name is only when the read
// fails: each refusal keeps its own reason.
TEST_F(Slots, TheCheckNamesWhyAFileIsRefused) {
  SaveStory();
  const std::vector<uint8_t> good = ReadBytes(SlotFile());
  struct Case {
    const char* name;
    int kind;  // 0 nothing, 1 a file of `size` bytes, 2 a folder
    size_t size;
    const char* why;
  };
  const Case cases[] = {{"missing", 0, 0, "no file"},
                        {"a folder", 2, 0, "not a file"},
                        {"empty", 1, 0, "wrong size"},
                        {"one byte short", 1, kSlotFileSize - 1, "wrong size"},
                        {"one byte more", 1, kSlotFileSize + 1, "wrong size"},
                        {"whole", 1, kSlotFileSize, nullptr}};
  std::vector<uint8_t> buffer(kSlotFileSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(SlotFile());
    std::vector<uint8_t> bytes = good;
    bytes.resize(c.size);
    if (c.kind == 1) WriteBytes(SlotFile(), bytes);
    if (c.kind == 2) fs::create_directory(SlotFile());
    const char* why = nullptr;
    EXPECT_EQ(CheckSlotFile(3, buffer.data(), &why), c.why ? 0 : 1);
    if (c.why) {
      EXPECT_STREQ(why, c.why);
    }
  }
}

TEST_F(Slots, CraftedImagesAreRefusedBeforeAnythingChanges) {
  AddScript("objs", ":run\nWait 1000\n");
  AllocObject(7);
  const int32_t objs = LoadScriptModule(-1, "objs.gks");
  ASSERT_NE(objs, 0);
  CurrentModule = objs;
  ASSERT_EQ(AttachObjectScript(7, "objs.gks", FindLabel(objs, "run", 0)), 1);
  CurrentModule = 0;
  SaveObjectList[0] = 7 + 1;
  SaveStory();
  const std::vector<uint8_t> plain = Plain(SlotFile());
  const uint32_t image = 24;
  const uint32_t main_depth = image + 218012 + 4 * kMainThreadCallStack;
  const uint32_t object = image + kImageObjects;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> craft;
    const char* reason;
  };
  const Case cases[] = {
      {"log count", [&](auto& b) { SetWord(b, image + kImageLogCount, 8001); }, "log count"},
      {"main depth 0", [&](auto& b) { SetWord(b, main_depth, 0); }, "no page start"},
      {"depth 33", [&](auto& b) { SetWord(b, image + 218012, 33); }, "call depth"},
      {"stack name without NUL",
       [&](auto& b) { std::memset(&b[image + 159260 + kMainThreadCallStack * 32 * 36], 'a', 32); },
       "call stack name"},
      {"mask place 128",
       [&](auto& b) {
         SetWord(b, image + kImageRecipeKeys, 9);
         SetWord(b, image + kImageRecipeValues, 0x100000u);
         SetWord(b, image + kImageRecipeValues + 16, 128);
       },
       "recipe place"},
      {"window 3 origin",
       [&](auto& b) { SetWord(b, image + kImageMessageWindows + (3 * 149 + 60) * 4, 0x80000000u); },
       "window origin"},
      {"recipe count 5", [&](auto& b) { SetWord(b, image + kImageRecipeCounts, 5); }, "recipe count"},
      {"create 65535 x 65535",
       [&](auto& b) {
         SetWord(b, image + kImageRecipeKeys, 0);
         SetWord(b, image + kImageRecipeValues, 0xFFFF);
         SetWord(b, image + kImageRecipeValues + 4, 0xFFFF);
       },
       "recipe size"},
      {"map items", [&](auto& b) { SetWord(b, image + 235292, 65); }, "map item count"},
      {"time slots", [&](auto& b) { SetWord(b, image + 230856, 16); }, "time slot count"},
      {"stand step",
       [&](auto& b) {
         SetWord(b, image + 226216 + 27 * 4, 0x80000000u);
         SetWord(b, image + 226216 + 4, 10000);
       },
       "stand step"},
      {"object script missing", [&](auto& b) { std::memcpy(&b[object + 39 * 4], "nothere.gks", 12); },
       "object script missing"},
      {"object position", [&](auto& b) { SetWord(b, object + 48 * 4, 0x7FFFFFF0u); }, "object code position"},
      {"page script missing",
       [&](auto& b) { std::memcpy(&b[image + 159260 + kMainThreadCallStack * 32 * 36], "gone.gks", 9); },
       "page script missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = plain;
    c.craft(b);
    WritePlainSlot(SlotFile(), b);
    RegSetInt(5, 42);
    ObjectTable[7]->PosX = 5;
    PendingRequestWord = (1u << 24) | 3;
    testing::internal::CaptureStderr();
    Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("refused: ") + c.reason), std::string::npos) << err;
    EXPECT_EQ(RegGetInt(5), 42);
    ASSERT_NE(ObjectTable[7], nullptr);
    EXPECT_EQ(ObjectTable[7]->PosX, 5);
    EXPECT_EQ(SlotTimeTable[3].month, 0);
  }
}

// The pixels of a surface, rows packed; empty when it has none.
std::vector<uint32_t> SurfacePixels(int32_t n) {
  SurfaceRecord* r = SurfaceTable[n];
  if (!r) return {};
  const uint8_t* p = DXGLlockSurfRec(r, 1);
  if (!p) return {};
  std::vector<uint32_t> out(static_cast<size_t>(r->Width) * r->Height);
  for (int32_t y = 0; y < r->Height; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * r->Width], p + static_cast<size_t>(y) * r->Pitch, 4 * r->Width);
  return out;
}

// Every kind of recorded surface operation comes back from a save with the
// pixels it had: a plain create, a load, a composition with and without a
// mask, and each colour-filter mode (grey, sepia, the curves, a mode that
// draws nothing), alone and after a composition.
TEST_F(Slots, EveryRecipeKindRoundTripsItsPixels) {
  AddFile("Graph/pic.bmp", TestPicture(40, 30, 200, 20, 90));
  AddFile("Graph/over.bmp", TestPicture(10, 8, 10, 220, 250));
  AddFile("Graph/mask.bmp", TestPicture(10, 8, 128, 60, 200));
  const char* kCurves = "128, 0, 200, 255, 100, 50, 60, 200, 0, 255, 0, 255";
  StartMain(std::string(":main\n"
                        "IFileSet 0, \"system.gks\"\nIFileSet 10, \"Graph\\\\pic\"\n"
                        "IFileSet 11, \"Graph\\\\over\"\nIFileSet 12, \"Graph\\\\mask\"\nIPageInit\n") +
            "ISurfSet 40\nISurfSet 41\nISurfSet 42\nISurfSet 43\nISurfSet 44\nISurfSet 45\nISurfSet 46\n"
            "ISurfSet 47\nISurfSet 48\nISurfSet 49\n"
            "SMake 40, 48, 20\n"
            "LoadPic 41, \"pic\"\n"
            "LoadPic 42, \"pic\"\nLoadPicAdd 42, 4, 3, \"over\"\n"
            "LoadPic 44, \"pic\"\nLoadPic 43, \"pic\"\nLoadPicAddA 43, 44, 6, 5, \"over\", \"mask\"\n"
            "LoadPic 45, \"pic\"\nColFilter 45, 45, 255, 1\n"
            "LoadPic 46, \"pic\"\nColFilter 46, 46, 200, 17\n"
            "LoadPic 47, \"pic\"\nColFilter 47, 47, 160, 16, " + kCurves + "\n"
            "LoadPic 48, \"pic\"\nColFilter 48, 48, 255, 2, " + kCurves + "\n"
            "LoadPic 49, \"pic\"\nLoadPicAdd 49, -3, 20, \"over\"\nColFilter 49, 49, 128, 0, " + kCurves +
            "\nColFilter 49, 49, 255, 17\n"
            "IPageStart 1\nISave 3\n:idle\nWait 1\nJump \"idle\"\n");
  Tick();
  ASSERT_TRUE(fs::exists(SlotFile()));
  const std::vector<uint8_t> plain = Plain(SlotFile());
  ASSERT_GE(RecipeIndexOf(49), 0);
  EXPECT_EQ(Word(plain, 24 + kImageRecipeCounts + 4 * RecipeIndexOf(49)), 4u);  // load, compose, two filters
  std::vector<std::vector<uint32_t>> saved;
  for (int32_t n = 40; n < 50; ++n) {
    saved.push_back(SurfacePixels(n));
    ASSERT_FALSE(saved.back().empty()) << n;
  }
  EXPECT_NE(saved[45 - 40], saved[41 - 40]);  // the filters changed something
  EXPECT_NE(saved[46 - 40], saved[45 - 40]);
  for (int32_t n = 40; n < 50; ++n) MakeFilledSurface(n, 5, 5, 0xFF000000u);
  testing::internal::CaptureStderr();
  PendingRequestWord = (1u << 24) | 3;
  Tick();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("refused"), std::string::npos) << err;
  for (int32_t n = 40; n < 50; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(SurfaceTable[n], nullptr);
    if (n == 40) {  // a plain create has a size, not a picture
      EXPECT_EQ(SurfaceTable[n]->Width, 48);
      EXPECT_EQ(SurfaceTable[n]->Height, 20);
      continue;
    }
    EXPECT_TRUE(SurfacePixels(n) == saved[n - 40]);
  }
}

TEST_F(Slots, AContinuationPageRestartsAtItsGroupsFirstPage) {
  SaveStory();
  PageMapFlags[2] = kPageContinuation;
  PageMapFileKeys[2] = PageMapFileKeys[1];
  std::vector<uint8_t> b = Plain(SlotFile());
  SetWord(b, 24 + kImageCurrentPageId, 2);
  WritePlainSlot(SlotFile(), b);
  RegSetInt(300, 50);
  PendingRequestWord = (1u << 24) | 3;
  Tick();
  EXPECT_EQ(RegGetInt(300), 1);  // page 1 ran again from its start
  EXPECT_EQ(CurrentPageId, 1u);
}

TEST_F(Slots, SlotNumbersTimesAndFilesWithout) {
  StartMain(":main\nISave 3\nIPageStart 1\nISave 0x800003\nIFileChk 0x800003, 200\nISave 259\nIFileChk 3, 210\n"
            "ILoad -1\nWait 1000\n");
  RegSetInt(200, 77);
  testing::internal::CaptureStderr();
  Tick();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no page has started"), std::string::npos);
  EXPECT_EQ(RegGetInt(200), 77);
  EXPECT_TRUE(fs::exists(SlotFile()));  // 259 is slot 3's file
  EXPECT_EQ(std::distance(fs::directory_iterator(Game() / "Save"), fs::directory_iterator()), 1);
  EXPECT_EQ(RegGetInt(210), 2000);
  EXPECT_EQ(RegGetInt(211), 1);
  EXPECT_EQ(SlotTimeTable[3].year, 2000);
  EXPECT_EQ(PendingRequestWord, 1u << 25);  // ILoad -1: the load screen, no load
}

TEST_F(Slots, RegisterPatchesClipAndKeepTheDate) {
  SaveStory();
  const std::vector<uint8_t> before = Plain(SlotFile());
  for (int r = 0; r < 20; ++r) RegSetInt(r, 1000 + r);
  RegSetInt(4990, 7);
  platform::HeadlessAdvanceClock(5000);
  FreeAllScriptModules();
  StartMain(":main\nISaveChgReg 3, 3, -3, 10, 5, 1995, 4990, 20, 2000, 1, 1\nWait 1000\n");
  Tick();
  const std::vector<uint8_t> after = Plain(SlotFile());
  const uint32_t regs = 24 + kImageRegisters;
  EXPECT_EQ(Word(after, regs), 1013u);
  EXPECT_EQ(Word(after, regs + 4), 1014u);
  EXPECT_EQ(Word(after, regs + 8), Word(before, regs + 8));
  EXPECT_EQ(Word(after, regs + 4 * 1995), 7u);      // 5 registers fit below 2000
  EXPECT_EQ(Word(after, regs + 4 * 1999), 0u);      // 4994 is 0
  EXPECT_EQ(std::memcmp(&after[4], &before[4], 12), 0);  // the file's date stays
  // ILoadReg: registers and the second thumbnail from the file.
  std::memset(ThumbnailB, 0, sizeof ThumbnailB);
  std::memset(SaveStateImage + kImageThumbnail, 0, kThumbnailBytes);
  FreeAllScriptModules();
  StartMain(":main\nILoadReg 100, 3, 0, 2\nILoadReg 4999, 3, 1995, 3\nIChgSaveReg -2, 4\nWait 1000\n");
  RegSetInt(1, 55);
  Tick();
  EXPECT_EQ(RegGetInt(100), 1013);
  EXPECT_EQ(RegGetInt(101), 1014);
  EXPECT_EQ(RegGetInt(4999), 7);
  EXPECT_EQ(std::memcmp(ThumbnailB, &after[24 + kImageThumbnail], kThumbnailBytes), 0);
  uint32_t saved1;
  std::memcpy(&saved1, SaveStateImage + kImageRegisters + 4, 4);
  EXPECT_EQ(saved1, 55u);
}

TEST_F(Slots, LoadCallRestartsThePageThenCallsTheLabel) {
  SaveStory();
  RegSetInt(300, 50);
  JumpMain("loadcall");
  Tick();  // posts, with this script's own name
  EXPECT_STREQ(LoadCallFile, "system");
  EXPECT_STREQ(LoadCallLabel, "called");
  EXPECT_EQ(PendingRequestWord, (1u << 24) | 3);
  Tick();  // loads: the call runs first and returns to the page start
  EXPECT_EQ(RegGetInt(301), 1);
  EXPECT_EQ(RegGetInt(300), 1);
  EXPECT_EQ(LoadCallLabel[0], '\0');
  EXPECT_EQ(CallStackDepth[kMainThreadCallStack], 0);
}

TEST_F(Slots, ForcedJumpsAndLoadsInOneFrame) {
  SaveStory();
  // Triggered first: ILoad replaces the whole word, only the load happens.
  RegSetInt(300, 50);
  JumpMain("loader");
  Tick();
  EXPECT_EQ(PendingRequestWord, (1u << 24) | 3);
  Tick();
  EXPECT_EQ(RegGetInt(300), 1);
  EXPECT_EQ(RegGetInt(301), 0);
  // The other order: the load first, the forced jump right after it in
  // the same frame (the restored registers, then the forced label).
  RegSetInt(5, 99);
  JumpMain("forcefirst");
  Tick();
  Tick();
  EXPECT_EQ(RegGetInt(5), 5);
  EXPECT_EQ(RegGetInt(302), 1);
}

// The restore frees every object and surface neither kept nor saved, at
// any id (the ends of the tables and of their blocks of eight included),
// and marks every object left for drawing.
TEST_F(Slots, ALoadFreesWhatIsNotKeptAtEveryId) {
  // Each the only one of its block of eight, at its first or last place.
  const int32_t objects[] = {0, 15, 16, 1487, 1496, 1499};
  const int32_t surfaces[] = {0, 15, 16, 992, 999};
  for (const int32_t id : objects) AllocObject(id);
  for (const int32_t s : surfaces) DXGLcreateSurf(s, 8, 8, 0);
  KeepObjectList[0] = 16 + 1;
  KeepObjectList[1] = 1496 + 1;
  KeepSurfaceList[0] = 15 + 1;
  KeepSurfaceList[1] = 992 + 1;
  SaveStory();
  for (const int32_t id : objects) ObjectTable[id]->Dirty = 0;
  PendingRequestWord = (1u << 24) | 3;
  Tick();
  for (const int32_t id : objects) {
    SCOPED_TRACE(id);
    if (id == 16 || id == 1496) {
      ASSERT_NE(ObjectTable[id], nullptr);
      EXPECT_EQ(ObjectTable[id]->Dirty, 1);
    } else {
      EXPECT_EQ(ObjectTable[id], nullptr);
    }
  }
  for (const int32_t s : surfaces) EXPECT_EQ(SurfaceTable[s] != nullptr, s == 15 || s == 992) << s;
}

// Object threads with their call stacks filled: entries above the depth
// too, as returns leave them. Each entry names its stack and place.
void FillCallStacks(int first, int last, int32_t depth, uint32_t tag) {
  for (int pos = first; pos < last; ++pos) {
    CallStackDepth[pos] = depth;
    for (int e = 0; e < kCallStackDepthMax; ++e) {
      std::snprintf(CallStacks[pos][e].ScriptName, sizeof CallStacks[pos][e].ScriptName, "objs.gks");
      CallStacks[pos][e].CodeOffset = tag + 64 * static_cast<uint32_t>(pos) + static_cast<uint32_t>(e);
    }
  }
}

void AttachRunScripts(int first_id, int count) {
  const int32_t objs = LoadScriptModule(-1, "objs.gks");
  ASSERT_NE(objs, 0);
  const int32_t previous = CurrentModule;
  CurrentModule = objs;
  for (int id = first_id; id < first_id + count; ++id) {
    AllocObject(id);
    ASSERT_EQ(AttachObjectScript(id, "objs.gks", FindLabel(objs, "run", 0)), 1);
  }
  CurrentModule = previous;
}

// A load puts back every saved call stack whole, whatever the threads
// before it held: more of them, deeper stacks, entries above the depth.
TEST_F(Slots, ALoadBringsBackTheSavedCallStacksWhole) {
  AddScript("objs", ":run\nWait 1000\n");
  AttachRunScripts(1, 2);
  FillCallStacks(0, 2, 1, 0x1000);
  SaveObjectList[0] = 1 + 1;
  SaveObjectList[1] = 2 + 1;
  SaveStory();
  const std::vector<uint8_t> plain = Plain(SlotFile());
  const uint8_t* saved_stacks = &plain[kSlotHeaderSize + 159260];
  const uint8_t* saved_depths = &plain[kSlotHeaderSize + 218012];
  ASSERT_EQ(Word(plain, kSlotHeaderSize + 159260 + 32), 0x1000u);  // stack 0, entry 0 as filled
  // A later state: twenty more threads, every object stack deep and full.
  AttachRunScripts(10, 20);
  FillCallStacks(0, kActiveThreadMax, 7, 0x5000);
  PendingRequestWord = (1u << 24) | 3;
  Tick();
  ASSERT_EQ(ActiveThreadCount, 2);
  EXPECT_EQ(std::memcmp(CallStacks, saved_stacks, sizeof CallStacks[0] * kActiveThreadMax), 0);
  EXPECT_EQ(std::memcmp(CallStackDepth, saved_depths, 4 * kActiveThreadMax), 0);
}

// A restore that stops at a saved object whose script is gone leaves the
// call stacks as its stops and starts so far left them: the stacks of the
// stopped and the started threads empty (also where a start's stack moved
// down as a kept object saved too was stopped to be made again), a kept
// thread's moved down whole.
TEST_F(Slots, ARestoreThatStopsLeavesNoStaleCallStacks) {
  AddScript("objs", ":run\nWait 1000\n");
  AttachRunScripts(0, 6);
  FillCallStacks(0, 6, 2, 0x2000);
  KeepObjectList[0] = 3 + 1;  // thread position 3
  KeepObjectList[1] = 4 + 1;  // position 4, and saved
  CallStackEntry kept[kCallStackDepthMax];
  std::memcpy(kept, CallStacks[3], sizeof kept);
  SaveObjectList[0] = 1 + 1;
  SaveObjectList[1] = 4 + 1;
  SaveObjectList[2] = 2 + 1;
  WriteSnapshotDisplayBlocks();
  std::vector<uint8_t> image(SaveStateImage, SaveStateImage + kSaveStateImageSize);
  std::memcpy(&image[kImageObjects + 2 * kImageSavedObjectBytes + 39 * 4], "nothere.gks", 12);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RestoreSaveImage(image.data()), 0);
  testing::internal::GetCapturedStderr();
  // 3 and 4 kept at positions 0 and 1; 1 started at 2 and moved down to 1
  // as 4 was stopped and started again at 2.
  ASSERT_EQ(ActiveThreadCount, 3);
  EXPECT_EQ(ActiveThreadList[0], 3);
  EXPECT_EQ(ActiveThreadList[1], 1);
  EXPECT_EQ(ActiveThreadList[2], 4);
  EXPECT_EQ(std::memcmp(CallStacks[0], kept, sizeof kept), 0);
  EXPECT_EQ(CallStackDepth[0], 2);
  const CallStackEntry empty[kCallStackDepthMax] = {};
  for (int pos = 1; pos < 6; ++pos) {
    EXPECT_EQ(std::memcmp(CallStacks[pos], empty, sizeof empty), 0) << pos;
    EXPECT_EQ(CallStackDepth[pos], 0) << pos;
  }
}

}  // namespace
}  // namespace kv::progtest
