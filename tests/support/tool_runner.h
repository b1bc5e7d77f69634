// Running the command-line tools from end-to-end tests: spawning with an
// argument list and a time-out, scratch folders, the registers and
// screenshot files the headless runner writes, and expect.txt helpers.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

namespace fs = std::filesystem;

// The tool `name` in the build's tools folder: KV_BUILD_DIR from the
// environment (ctest sets it), else `fallback_build_dir`; an empty path
// when neither is set.
fs::path ToolPath(const char* name, const std::string& fallback_build_dir);

// How RunTool connects and watches the child.
struct RunOptions {
  // Standard output goes to `out` (/dev/null when empty); standard error
  // to `err`, or into `out` as well when `err` is empty.
  fs::path out, err;
  bool append = false;            // append to the files instead of truncating
  fs::path cwd;                   // working folder of the child (empty: ours)
  long long timeout_ms = 60000;   // killed and reported as a failure after
  long long poll_us = 10000;      // how often the child is looked at
  bool signal_status = false;     // a signalled child gives 128 + signal, not -1
  char* const* env = nullptr;     // the environment (nullptr: ours)
  long long* ms = nullptr;        // receives the real time taken
  pid_t* started = nullptr;       // receives the child's id
  bool wait = true;               // false: return 0 once started
};

// Runs a program with the argument list (no shell), standard input from
// /dev/null. Returns the exit status, or -1 when it could not run, was
// killed (see signal_status) or ran past the time-out.
int RunTool(const std::vector<std::string>& args, const RunOptions& options);
// The usual form: standard output and standard error into the files named.
int RunTool(const std::vector<std::string>& args, const fs::path& out, const fs::path& err);

// A finished run of one game.
struct GameOutcome {
  bool ran = false;  // false: a source did not compile
  int status = -1;
  std::vector<int32_t> regs;
  std::vector<uint32_t> screen;  // 0x00RRGGBB, 800 x 600; empty without a screenshot
  std::string log;               // the tools' output
};

// Compiles `sources` (UTF-8) with `compile` into game/ScrBin, then runs
// `headless` on `game` for `frames` logic frames with the `input` lines;
// the log, registers and screenshot are kept in `work`. Both folders are
// removed afterwards. `options` are more options of the headless runner.
GameOutcome CompileAndPlay(const fs::path& compile, const fs::path& headless, const fs::path& game,
                           const fs::path& work, const std::vector<fs::path>& sources, int frames,
                           const std::vector<std::string>& input,
                           const std::vector<std::string>& options = {});

// One script `source` (UTF-8) compiled as system.gks with the tools of
// `build_dir` and played as CompileAndPlay does, in a fresh game folder
// that also holds `files` ({path below the game folder, bytes}).
GameOutcome PlaySource(const fs::path& build_dir, const std::string& tag, const std::string& source,
                       const std::vector<std::pair<std::string, std::string>>& files, int frames,
                       const std::vector<std::string>& input);

// Waits for a child started with wait = false, as RunTool would.
int WaitTool(pid_t pid, const std::string& name, const RunOptions& options,
             std::chrono::steady_clock::time_point t0);

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const fs::path& p);

// A fresh, empty folder in the temporary folder named after `name` and
// this process (ctest runs cases in parallel processes).
fs::path ScratchFolder(const std::string& name);

// The folders below `games` that hold an expect.txt, sorted; none when
// `games` cannot be read.
std::vector<std::string> GameNames(const fs::path& games);

// The words of a --registers file (one signed decimal a line).
std::vector<int32_t> ReadRegisters(const fs::path& file);

// The string held from register `reg` on, as the registers file shows it.
std::string StringFromWords(const std::vector<int32_t>& regs, long long reg);

// A PNG screenshot as 0x00RRGGBB pixels; false (and `out` left as read
// so far) when it cannot be read or is not `width` x `height`.
bool ReadScreenshot(const fs::path& file, std::vector<uint32_t>* out, int width = 800, int height = 600);
// Any size: empty when it cannot be read.
std::vector<uint32_t> ReadPng(const fs::path& file, int* width, int* height);

// expect.txt helpers: the rest of the line after the words read so far
// (one leading space dropped), a number in C notation (0x hex), the
// \xNN and \n escapes of expected texts, and a value as 32-bit hex.
std::string Rest(std::istringstream& line);
// Calls `item` for each line of `file` that is neither empty nor a '#'
// comment, with its number (from 1), its first word and the line's stream
// just after that word.
void ForEachExpectLine(const fs::path& file,
                       const std::function<void(int n, const std::string& word, std::istringstream& rest)>& item);
long long Number(const std::string& word);
std::string Unescape(const std::string& in);
std::string Hex(long long v);

}  // namespace kv::test
