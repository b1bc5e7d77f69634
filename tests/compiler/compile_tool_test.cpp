// The kelvarin-compile command: where it writes, --utf8, --list, and its
// answer to compile errors. Also: whatever the text, the compiler makes an
// image the loader accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "compiler/compile_helpers.h"
#include "script/compiler.h"
#include "script/image_format.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the data is on disk before a test starts the tool.
void WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Gives each test its own scratch folder, which holds the sources, the outputs and the captured
// streams of the tool.
class CompileTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = fs::path(test::BuildDir()) / "tools" / "kelvarin-compile";
    // A fatal failure here skips the test body but not TearDown, which then finds dir_ still empty
    // and must not remove anything.
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    dir_ = fs::temp_directory_path() /
           ("kv_compile_tool_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run may have left under the same name, so a stale output can't
    // satisfy an existence check.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Runs the tool with `args`; returns its exit status, stderr in err_.
  int Run(const std::string& args) {
    std::string command = tool_.string() + " " + args + " >" + (dir_ / "out.txt").string() + " 2>" +
                          (dir_ / "err.txt").string();
    int status = std::system(command.c_str());
    // Every run overwrites both capture files, so out_ and err_ describe the latest run only.
    out_ = ReadAll(dir_ / "out.txt");
    err_ = ReadAll(dir_ / "err.txt");
    // std::system gives a wait status, not the exit code, so it has to be decoded before a test
    // can compare it with 1. The result is -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path tool_;
  fs::path dir_;
  std::string out_;
  std::string err_;
};

TEST_F(CompileTool, WritesIntoScrBinOfTheRootAndConvertsUtf8) {
  // "あ" in UTF-8 is E3 81 82; in cp932 82 A0.
  WriteAll(dir_ / "intro.gks", "{0 \xE3\x81\x82}\n");
  ASSERT_EQ(Run("--root " + (dir_ / "game").string() + " --utf8 " + (dir_ / "intro.gks").string()), 0)
      << err_;
  std::string image = ReadAll(dir_ / "game" / "ScrBin" / "intro.gkx");
  // The header alone takes 40 bytes.
  ASSERT_GE(image.size(), 40u);
  EXPECT_EQ(image.substr(0, 4), "GSX1");
  EXPECT_NE(image.find("\x82\xA0"), std::string::npos);
  // The UTF-8 bytes must be gone as well, which shows the text was converted and not merely added
  // to.
  EXPECT_EQ(image.find("\xE3\x81\x82"), std::string::npos);

  // Without --utf8 the bytes are taken as cp932 already.
  ASSERT_EQ(Run("-o " + (dir_ / "raw.gkx").string() + " " + (dir_ / "intro.gks").string()), 0) << err_;
  EXPECT_NE(ReadAll(dir_ / "raw.gkx").find("\xE3\x81\x82"), std::string::npos);

  // The same bytes as the in-process compiler gives.
  test::Compiled in_process = test::CompileSource("{0 \xE3\x81\x82}\n");
  // CompileSource does no conversion either, so both sides start from the same bytes and the whole
  // images must match.
  EXPECT_EQ(ReadAll(dir_ / "raw.gkx"), std::string(in_process.image.begin(), in_process.image.end()));
}

// Only the last extension is replaced, so a.b.gks becomes a.b.gkx, and a name without one gains
// .gkx.
TEST_F(CompileTool, ExtensionOfTheSourceBecomesGkx) {
  WriteAll(dir_ / "a.b.gks", "Wait 1\n");
  WriteAll(dir_ / "plain", "Wait 1\n");
  ASSERT_EQ(Run("--root " + dir_.string() + " " + (dir_ / "a.b.gks").string()), 0) << err_;
  ASSERT_EQ(Run("--root " + dir_.string() + " " + (dir_ / "plain").string()), 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "ScrBin" / "a.b.gkx"));
  EXPECT_TRUE(fs::exists(dir_ / "ScrBin" / "plain.gkx"));
}

TEST_F(CompileTool, ErrorsGoToStderrWithFileAndLineAndNoOutput) {
  const fs::path source = dir_ / "bad.gks";
  WriteAll(source, "Wait 1\n\n// comment\nWait nothing\n#include \"x\"\n");
  EXPECT_EQ(Run("-o " + (dir_ / "bad.gkx").string() + " " + source.string()), 1);
  // The compiler still builds an image after an error, so it is up to the tool to leave the output
  // unwritten.
  EXPECT_FALSE(fs::exists(dir_ / "bad.gkx"));
  EXPECT_NE(err_.find(source.string() + ":4: Script Compile Error:Undefined command or macro.\n[Wait nothing]"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find(source.string() + ":5: Script Compile Error:Invalid include exist."), std::string::npos)
      << err_;
  EXPECT_NE(Run(""), 0);  // no source: usage
  EXPECT_NE(Run((dir_ / "missing.gks").string()), 0);
}

TEST_F(CompileTool, ListShowsTheImage) {
  WriteAll(dir_ / "l.gks", ":top\nWait 2\n");
  ASSERT_EQ(Run("-o " + (dir_ / "l.gkx").string() + " " + (dir_ / "l.gks").string()), 0) << err_;
  ASSERT_EQ(Run("--list " + (dir_ / "l.gkx").string()), 0) << err_;
  // The header test in compiler_test.cpp expects the same stamp, so the two values have to change
  // together.
  EXPECT_NE(out_.find("stamp 04AE01A7"), std::string::npos) << out_;
  // No cell comes before the label, so it points at position 0, where the Wait statement starts.
  EXPECT_NE(out_.find("\"top\" -> 0000"), std::string::npos) << out_;
  EXPECT_NE(out_.find("0000   2 Wait/1"), std::string::npos) << out_;
  // The magic is right, but these 21 bytes are shorter than the 40-byte header. The complaint is
  // looked for in stdout, unlike compile errors.
  WriteAll(dir_ / "junk.gkx", "GSX1 and nothing else");
  EXPECT_EQ(Run("--list " + (dir_ / "junk.gkx").string()), 1);
  EXPECT_NE(out_.find("damaged image"), std::string::npos);
}

// Random texts made of the language's own pieces: the compile never fails
// hard and its image always passes the loader's checks.
TEST(CompilerRobustness, AnyTextGivesALoadableImage) {
  // Besides whole words there are broken pieces: unclosed quotes, a lone backslash, and a lone
  // cp932 lead byte that pairs up with whatever piece follows it.
  const char* pieces[] = {
      "Wait ", "@", "@@", "(", ")", "[", "]", ",", ";", "=", "+", "-", "*", "/", "%", "<<", "==", "&&",
      "1", "0x7f", "09", "\"s\"", "\"", "\\", "{", "}", "{0 ", ":", ":lab", "If2 ", "Else", "EndIf",
      "Switch ", "Case ", "EndSwitch", "Break", "Continue", "%Random(", "%MouseX", "\\R(", "\\n", "\\m",
      "\\StandW(", "#include", "#define", "\n", " ", "\t", "//", "\x82\xA0", "\x81", "RegSet ", "CMake(",
      "Return", "Call \"lab\"", "x", "\r\n", "\xFF",
  };
  // The fixed seed, with plain modulo instead of a library distribution, gives the same texts on
  // every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    test::Compiled c = test::CompileSource(text);
    const char* why = nullptr;
    // Messages are not checked, since most such texts hold errors; only the image has to pass. The
    // source is printed to let a failure be replayed alone.
    ASSERT_TRUE(CheckCompiledImage(c.image.data(), c.image.size(), &why))
        << (why ? why : "") << "\nsource:\n" << text;
  }
}

// Nesting and operand counts beyond the 256-cell stacks are cut, not
// written past.
TEST(CompilerRobustness, StackLimits) {
  // 300 levels go past the 256 cells, and the Wait line after them gives the compiler something to
  // continue with.
  std::string deep = "@1 = " + std::string(300, '(') + "1" + std::string(300, ')') + "\nWait 1\n";
  std::string wide = "RegSet 0";
  for (int i = 0; i < 300; ++i) wide += ", " + std::to_string(i);
  wide += "\nWait 1\n";
  // Neither the block nor its parentheses are closed, so the text ends in the middle of them.
  std::string escapes = "{0 " + std::string(300, '(');
  for (const std::string& text : {deep, wide, escapes}) {
    test::Compiled c = test::CompileSource(text);
    const char* why = nullptr;
    EXPECT_TRUE(CheckCompiledImage(c.image.data(), c.image.size(), &why)) << (why ? why : "");
  }
  // The statement after an over-wide one compiles normally.
  test::Compiled c = test::CompileSource(wide);
  EXPECT_EQ(c.messages.size(), 1u) << c.AllMessages();
  // "1 Wait/1 ;" is ten characters long. Only this tail is compared, so the test does not depend
  // on what is kept of the cut RegSet.
  EXPECT_EQ(c.tokens.substr(c.tokens.size() - 10), "1 Wait/1 ;");
}

}  // namespace
}  // namespace kv
