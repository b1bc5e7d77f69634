// The executables as users and CI run them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// KV_BUILD_DIR, else the build folder this test lives in (<build>/tests/app).
std::string BuildDir() {
  // An empty variable counts as unset.
  if (const char* d = std::getenv("KV_BUILD_DIR"); d && *d) return d;
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  // Cuts the program name and two folders: /b/tests/app/t becomes /b/tests/app, then /b/tests,
  // then /b.
  for (int i = 0; i < 3; ++i) path = path.substr(0, path.rfind('/'));
  return path;
}

std::string TempFolder(const std::string& name) {
  const std::string dir = ::testing::TempDir() + name + std::to_string(getpid());
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  return dir;
}

// Runs a command line; the process's exit status, -1 when it did not exit.
int RunCommand(const std::string& command) {
  const int r = std::system((command + " >/dev/null 2>&1").c_str());
  // WEXITSTATUS has a meaning only after a normal exit, so that is tested first.
  if (r == -1 || !WIFEXITED(r)) return -1;
  return WEXITSTATUS(r);
}

std::string Tool(const char* name) {
  const std::string path = BuildDir() + "/tools/" + name;
  // An empty result means the tool is missing or not executable, and the callers skip their test.
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

TEST(HeadlessTool, EmptyFolderEndsWithTheMissingScriptCode) {
  const std::string tool = Tool("kelvarin-headless");
  if (tool.empty()) GTEST_SKIP() << "kelvarin-headless not built";
  const std::string game = TempFolder("kvempty");
  // The output files go beside the game folder and not into it, so the folder stays empty for the
  // run.
  const std::string regs = game + "/../kvregs" + std::to_string(getpid()) + ".txt";
  const std::string png = game + "/../kvshot" + std::to_string(getpid()) + ".png";
  // If the tool hangs, timeout ends it with status 124, which fails the comparison instead of
  // blocking the test run.
  EXPECT_EQ(RunCommand("timeout 20 '" + tool + "' --registers '" + regs + "' --screenshot '" + png + "' --answer ok '" +
                game + "'"),
            0x13);
  std::ifstream in(regs);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 5000);
  std::ifstream shot(png, std::ios::binary);
  // Zero-filled, so a missing or short file fails the comparison. In a PNG signature the letters
  // follow one leading byte.
  char sig[8] = {};
  shot.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

TEST(HeadlessTool, BadCommandLinesAreRefused) {
  const std::string tool = Tool("kelvarin-headless");
  if (tool.empty()) GTEST_SKIP() << "kelvarin-headless not built";
  const std::string game = TempFolder("kvbad");
  const std::string cases[] = {
      "",                                     // no game folder
      "--answer maybe '" + game + "'",        // unknown button
      "--frames -3 '" + game + "'",           // negative count
      "--frames '" + game + "'",              // count missing
      "'" + game + "/missing'",               // not a folder
      "--bogus '" + game + "'",
  };
  // Status 2 is kept apart from the start-up failures, which end with 0x10 to 0x13.
  for (const std::string& args : cases) EXPECT_EQ(RunCommand("timeout 20 '" + tool + "' " + args), 2) << args;
}

TEST(WindowedTool, RunsOnTheSdlBackendWithoutAScreen) {
  const std::string tool = Tool("kelvarin");
  if (tool.empty()) GTEST_SKIP() << "kelvarin not built";
  const std::string game = TempFolder("kvsdl");
  // SDL's dummy video driver gives a window without a display.
  EXPECT_EQ(RunCommand("SDL_VIDEODRIVER=dummy timeout 20 '" + tool + "' '" + game + "'"), 0x13);
  EXPECT_EQ(RunCommand("timeout 20 '" + tool + "' a b"), 2);
}

}  // namespace
