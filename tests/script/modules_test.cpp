/*
 * Checks how compiled script images are loaded, cached, searched for labels and evicted, and that
 * damaged ones are refused. Tests build an image with ScriptAssembler, then either write it to the
 * game folder for LoadScriptModule or hand it straight to InstallTestModule. Both give a module
 * handle, or 0 on failure, and the lookups take that handle along with a name. Running code needs
 * CurrentModule set first, because StepThread receives only a position. The module cache and its
 * recent list are shared state, so the order of loads matters within a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "platform/headless.h"
#include "script/keyword_table.h"
#include "script/modules.h"
#include "script_env.h"
#include "support/script_assembler.h"

namespace kv::test {
namespace {

using Modules = ScriptTest;

std::vector<std::string> g_log;
void CaptureLog(const char* message) { g_log.push_back(message); }

// Seven cells of 8 bytes: four for the assignment, including its statement end, and three for the
// DebugS call. That puts label next at code offset 4 * 8 = 32, a number a later test relies on.
std::vector<uint8_t> SmallImage() {
  ScriptAssembler a;
  a.Label("start");
  a.Reg(1).Int(5).Kw(kKwAssign, 1).End();
  a.Label("next");
  a.Str("text").Kw("DebugS", 1).End();
  a.Block(1, kBlockIf2, 0);
  return a.Build();
}

TEST_F(Modules, LoadsAValidImageOnceUnderEveryNameForm) {
  ASSERT_TRUE(WriteScriptImage(GameFolder(), "main", SmallImage()));
  int32_t m = LoadScriptModule(-1, "main.gks");
  ASSERT_LT(m, 0);
  // Handles run from -1 down to -kModuleSlotCount, leaving 0 free to mean failure.
  ASSERT_GE(m, -kModuleSlotCount);
  ScriptModule* mod = GetScriptModule(m);
  ASSERT_NE(mod, nullptr);
  EXPECT_STREQ(mod->base_name, "main");
  EXPECT_STREQ(mod->name_as_passed, "main.gks");
  EXPECT_EQ(mod->label_count, 2);
  EXPECT_EQ(mod->block_count, 1);
  EXPECT_EQ(mod->cell_count, 7);
  EXPECT_EQ(mod->pool_size % 8, 0u);

  ASSERT_TRUE(WriteScriptImage(GameFolder(), "other", SmallImage()));
  int32_t o = LoadScriptModule(-1, "other");
  ASSERT_NE(o, 0);
  EXPECT_NE(o, m);
  // The recent list holds slot numbers, which are the handles with their sign turned, newest
  // first.
  EXPECT_EQ(ScriptModuleRecentList()[0], -o);

  // Case and extension play no part in the match. A repeated load returns the handle already in
  // use and moves it to the front of the list.
  EXPECT_EQ(LoadScriptModule(-1, "MAIN"), m);
  EXPECT_EQ(ScriptModuleRecentList()[0], -m);
  EXPECT_EQ(ScriptModuleRecentList()[1], -o);
  EXPECT_EQ(LoadScriptModule(-1, "Main.GKX"), m);
  EXPECT_EQ(FindScriptModule(-1, "main.abc"), m);

  const CodeCell* first = CodeCellAt(m, FindLabel(m, nullptr, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, kOpIntReg);
}

TEST_F(Modules, BadImagesFailLikeMissingOnes) {
  const std::vector<uint8_t> good = SmallImage();
  const CompiledScriptHeader gh = ImageHeader(good);
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  auto header = [](std::function<void(CompiledScriptHeader&)> f) {
    return Damage([f](std::vector<uint8_t>& img) {
      CompiledScriptHeader h = ImageHeader(img);
      f(h);
      SetImageHeader(img, h);
    });
  };
  auto cell = [gh](int index, std::function<void(CodeCell&)> f) {
    return Damage([gh, index, f](std::vector<uint8_t>& img) {
      CodeCell c;
      // Copied out and back with memcpy because the image is a plain byte vector, in which a
      // record need not be aligned.
      std::memcpy(&c, img.data() + gh.code_offset + index * 8, 8);
      f(c);
      std::memcpy(img.data() + gh.code_offset + index * 8, &c, 8);
    });
  };
  auto label = [gh](int index, std::function<void(LabelRecord&)> f) {
    return Damage([gh, index, f](std::vector<uint8_t>& img) {
      LabelRecord r;
      std::memcpy(&r, img.data() + gh.label_offset + index * 16, 16);
      f(r);
      std::memcpy(img.data() + gh.label_offset + index * 16, &r, 16);
    });
  };
  // Several of these values pass a simpler check. A code size of 0xFFFFFFF8 is still a multiple of
  // 8, and adding the section's offset wraps around in 32 bits to a small number, so only a check
  // that allows for overflow refuses it. Position 12 lies inside the code but in the middle of the
  // second cell, which covers bytes 8 to 15.
  struct Case {
    const char* what;
    Damage damage;
  } cases[] = {
      {"wrong magic", [](std::vector<uint8_t>& img) { img[3] = '2'; }},
      {"wrong stamp", header([](CompiledScriptHeader& h) { h.stamp ^= 0x10000; })},
      {"shorter than the header", [](std::vector<uint8_t>& img) { img.resize(30); }},
      {"cut inside the code", [](std::vector<uint8_t>& img) { img.resize(img.size() - 4); }},
      {"pool past the end", header([](CompiledScriptHeader& h) { h.pool_offset = 0xFFFFFFF0u; })},
      {"pool size past the end", header([](CompiledScriptHeader& h) { h.pool_size = 0x7FFFFFFF; })},
      {"label size not a record multiple", header([](CompiledScriptHeader& h) { h.label_size = 20; })},
      {"blocks past the end", header([](CompiledScriptHeader& h) { h.block_offset += 4096; })},
      {"code size huge", header([](CompiledScriptHeader& h) { h.code_size = 0xFFFFFFF8u; })},
      {"keyword kind 423", cell(2, [](CodeCell& c) { c.kind = kKeywordCount; })},
      {"unknown operand kind", cell(0, [](CodeCell& c) { c.kind = 0x8003; })},
      {"string offset outside the pool", cell(4, [gh](CodeCell& c) { c.value = gh.pool_size; })},
      {"label name outside the pool", label(1, [](LabelRecord& r) { r.name = 0x10000; })},
      {"label past the code", label(0, [gh](LabelRecord& r) { r.position = gh.code_size + 8; })},
      {"label between cells", label(1, [](LabelRecord& r) { r.position = 12; })},
      {"block past the code", [gh](std::vector<uint8_t>& img) {
         uint32_t bad = gh.code_size + 64;
         std::memcpy(img.data() + gh.block_offset + 4, &bad, 4);
       }},
      {"string without its zero", [gh](std::vector<uint8_t>& img) {
         // Fill the pool with letters so no string ends inside it.
         std::memset(img.data() + gh.pool_offset, 'a', gh.pool_size);
       }},
  };
  SetDebugLogSink(CaptureLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = good;
    c.damage(img);
    ASSERT_TRUE(WriteScriptImage(GameFolder(), "bad", img));
    g_log.clear();
    EXPECT_EQ(LoadScriptModule(-1, "bad.gks"), 0);
    EXPECT_EQ(FindScriptModule(-1, "bad"), 0);
    EXPECT_EQ(ScriptModuleRecentList()[0], 0);  // the slot was given back
    EXPECT_FALSE(g_log.empty());
  }
  // A missing file fails the same way.
  g_log.clear();
  EXPECT_EQ(LoadScriptModule(-1, "missing.gks"), 0);
  EXPECT_FALSE(g_log.empty());
  SetDebugLogSink(nullptr);
  // And the undamaged image still loads.
  ASSERT_TRUE(WriteScriptImage(GameFolder(), "bad", good));
  // The failures above used the same name, so this load also shows that a refusal is not
  // remembered.
  EXPECT_NE(LoadScriptModule(-1, "bad.gks"), 0);
}

// A reader takes each section from its own offset and size: sections in
// another order, with gaps and at odd offsets, load and run the same.
TEST_F(Modules, SectionsAreTakenFromTheirOffsets) {
  const std::vector<uint8_t> good = SmallImage();
  const CompiledScriptHeader gh = ImageHeader(good);
  auto section = [&good](uint32_t offset, uint32_t size) {
    return std::vector<uint8_t>(good.begin() + offset, good.begin() + offset + size);
  };
  CompiledScriptHeader h = gh;
  std::vector<uint8_t> img(sizeof h, 0);
  auto place = [&img](const std::vector<uint8_t>& bytes, size_t gap) {
    // Gaps are filled with 0xEE rather than zero, so reading from a wrong offset gives conspicuous
    // values and not an accidental end of string.
    img.resize(img.size() + gap, 0xEE);
    uint32_t at = static_cast<uint32_t>(img.size());
    img.insert(img.end(), bytes.begin(), bytes.end());
    return at;
  };
  h.code_offset = place(section(gh.code_offset, gh.code_size), 1);
  h.block_offset = place(section(gh.block_offset, gh.block_size), 3);
  h.label_offset = place(section(gh.label_offset, gh.label_size), 2);
  h.pool_offset = place(section(gh.pool_offset, gh.pool_size), 5);
  SetImageHeader(img, h);
  ASSERT_TRUE(WriteScriptImage(GameFolder(), "shuffled", img));

  int32_t m = LoadScriptModule(-1, "shuffled.gks");
  ASSERT_NE(m, 0);
  ScriptModule* mod = GetScriptModule(m);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->label_count, 2);
  EXPECT_EQ(mod->block_count, 1);
  EXPECT_EQ(mod->cell_count, 7);
  EXPECT_EQ(mod->blocks[0].kind, kBlockIf2);
  const uint32_t next = FindLabel(m, "next", 0);
  // Label positions count from the start of the code section, so moving that section leaves next
  // at 32.
  EXPECT_EQ(next, CodePositionFromOffset(32));
  const CodeCell* text = CodeCellAt(m, next);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(ScriptPoolString(m, text->value), "text");

  RegSetInt(1, 0);
  CurrentModule = m;
  uint32_t status = 0;
  StepThread(FindLabel(m, "start", 0), &status);
  EXPECT_EQ(RegGetInt(1), 5);
}

TEST_F(Modules, LabelLookup) {
  ScriptAssembler a;
  a.Label("first");
  a.Int(1).Kw("DebugS", 1).End();
  a.Label("dup");
  const uint32_t dup1 = a.CodeOffset();
  a.Int(2).Kw("DebugS", 1).End();
  a.Label("Loop_1");
  const uint32_t loop = a.CodeOffset();
  a.Int(3).Kw("DebugS", 1).End();
  a.Label("dup");
  const uint32_t dup2 = a.CodeOffset();
  a.Int(4).Kw("DebugS", 1).End();
  int32_t m = InstallTestModule("labels", a.Build());
  ASSERT_NE(m, 0);
  (void)dup1;

  EXPECT_EQ(FindLabel(m, nullptr, 0), CodePositionFromOffset(0));
  EXPECT_EQ(FindLabel(m, "first", 0), CodePositionFromOffset(0));
  EXPECT_EQ(FindLabel(m, "dup", 0), CodePositionFromOffset(dup2));  // defined last wins
  EXPECT_EQ(FindLabel(m, "Loop_1", 0), CodePositionFromOffset(loop));
  // The name ends at the first character that cannot belong to a label, here the closing
  // parenthesis, and the text after it is ignored. What is left must match in full: neither Loop
  // nor Loop_12 finds Loop_1.
  EXPECT_EQ(FindLabel(m, "Loop_1) trailing", 0), CodePositionFromOffset(loop));
  EXPECT_EQ(FindLabel(m, "Loop", 0), 0u);
  EXPECT_EQ(FindLabel(m, "Loop_12", 0), 0u);

  EXPECT_TRUE(platform::HeadlessBoxLog().empty());
  // With 1 as the last argument a failed lookup also shows a message box; the lookups above passed
  // 0 and left the log empty.
  EXPECT_EQ(FindLabel(m, "nothing", 1), 0u);
  EXPECT_EQ(FindLabel(0, "first", 1), 0u);
  EXPECT_EQ(FindLabel(-63, "first", 1), 0u);
  const auto& boxes = platform::HeadlessBoxLog();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Label label not found.\n");
  EXPECT_EQ(boxes[1].text, "Label src_buf not found.\n");

  // A script without labels starts at its code; any name is missing.
  ScriptAssembler plain;
  plain.Int(1).Kw("DebugS", 1).End();
  int32_t p = InstallTestModule("plain", plain.Build());
  ASSERT_NE(p, 0);
  EXPECT_EQ(FindLabel(p, nullptr, 0), CodePositionFromOffset(0));
  EXPECT_EQ(FindLabel(p, "first", 0), 0u);

  // FindExtLabel loads the file and reports the module.
  ASSERT_TRUE(WriteScriptImage(GameFolder(), "ext", SmallImage()));
  int32_t out = 0;
  uint32_t pos = FindExtLabel(&out, -1, "ext.gks", "next", 1);
  EXPECT_NE(pos, 0u);
  EXPECT_EQ(out, FindScriptModule(-1, "ext"));
  out = 0;
  EXPECT_EQ(FindExtLabel(&out, -1, "absent.gks", "next", 1), 0u);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(platform::HeadlessBoxLog().back().text, "ExtLabel file not found.\n");
}

TEST_F(Modules, FullCacheEvictsTheLeastRecentModuleNoThreadRuns) {
  for (int i = 0; i <= kModuleSlotCount; ++i) {
    ASSERT_TRUE(WriteScriptImage(GameFolder(), "s" + std::to_string(i), SmallImage()));
  }
  int32_t mod[kModuleSlotCount + 1] = {};
  for (int i = 0; i < kModuleSlotCount; ++i) {
    mod[i] = LoadScriptModule(-1, ("s" + std::to_string(i) + ".gks").c_str());
    ASSERT_NE(mod[i], 0) << i;
  }
  // s0 runs as the main thread, s1 as an object thread, s2 was used again.
  ObjectTable[kMainThreadId]->Module = mod[0];
  ObjectRecord* obj = AllocObject(5);
  // A module counts as in use through the Module field of a running thread's object, so object 5
  // is also entered in ActiveThreadList.
  obj->Module = mod[1];
  ActiveThreadList[0] = 5;
  ActiveThreadCount = 1;
  EXPECT_EQ(LoadScriptModule(-1, "s2.gks"), mod[2]);

  int32_t m63 = LoadScriptModule(-1, "s63.gks");
  // By age s0, s1 and s3 come first; the two in use are passed over, which leaves s3. The handle
  // is reused, so a handle kept across a load can come to name a different script.
  EXPECT_EQ(m63, mod[3]);  // s3's slot was taken
  EXPECT_EQ(FindScriptModule(-1, "s3"), 0);
  // FindScriptModule does not refresh the order. If it did, s4 would now be the newest and the
  // next load would take another slot.
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(FindScriptModule(-1, ("s" + std::to_string(i)).c_str()), mod[i]);

  // The evicted script comes back from its file, in place of s4.
  int32_t again = LoadScriptModule(-1, "s3.gks");
  EXPECT_EQ(again, mod[4]);
  EXPECT_NE(FindLabel(again, "next", 0), 0u);
}

// Random damage to a valid image is either refused or gives an image that
// runs without touching memory outside it (the sanitizers watch).
TEST_F(Modules, DamagedImagesNeverRunOutsideThemselves) {
  ScriptAssembler a;
  a.Label("start");
  a.Reg(1).Int(5).Kw(kKwAssign, 1).End();
  a.Str("abc").Reg(2).Kw(kKwAssign, 1).End();
  a.Int(3).Reg(1).Kw(16, 1).Kw(kKwComma, 1).Int(4).Kw(kKwIndexOpen, 1).End();
  a.Label("b");
  // Local 70 is beyond the last one, 63, so even the undamaged image holds a write that has to be
  // ignored.
  a.Local(70).Int(-1).Kw(kKwAssign, 1).End();
  a.Block(1, kBlockIf2, 8);
  const std::vector<uint8_t> good = a.Build();
  // A fixed seed makes a failing round repeatable. The low 8 bits are dropped because in a
  // generator of this kind, with a power-of-two modulus, they repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> img = good;
    int flips = 1 + static_cast<int>(next() % 4);
    for (int f = 0; f < flips; ++f) img[next() % img.size()] = static_cast<uint8_t>(next());
    if (next() % 8 == 0) img.resize(next() % img.size());
    FreeAllScriptModules();
    int32_t m = InstallTestModule("fuzz", img);
    if (m == 0) continue;
    ++accepted;
    CurrentModule = m;
    uint32_t status = 0;
    uint32_t pos = FindLabel(m, nullptr, 0);
    // A position of 0 means there is nothing more to run, and the cap of four keeps a round short
    // when the code goes on.
    for (int step = 0; step < 4 && pos != 0; ++step) pos = StepThread(pos, &status);
    FindLabel(m, "b", 0);
  }
  // Without this the test would also pass if every image were refused and none ever ran.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace kv::test
