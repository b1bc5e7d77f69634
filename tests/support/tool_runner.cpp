/*
 * Starts the command-line tools as child processes without a shell, waits for them under a
 * deadline, and turns the files they leave behind into values a test can compare. PlaySource
 * prepares scratch folders for CompileAndPlay, which calls RunTool for each source and then for
 * the game; RunTool hands a started child to WaitTool unless told not to wait. Results come back
 * only through exit statuses and files, so those files are read before the folders are removed.
 */
#include "support/tool_runner.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace kv::test {

fs::path ToolPath(const char* name, const std::string& fallback_build_dir) {
  const char* build = std::getenv("KV_BUILD_DIR");
  const std::string dir = build && build[0] ? std::string(build) : fallback_build_dir;
  if (dir.empty()) return fs::path();
  return fs::path(dir) / "tools" / name;
}

int RunTool(const std::vector<std::string>& args, const RunOptions& o) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn; posix_spawn wants non-const
  // pointers and a null at the end.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int mode = O_WRONLY | O_CREAT | (o.append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (o.out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 1, o.out.c_str(), mode, 0644);
  // File actions run in order, so descriptor 1 is already open here. Duplicating it makes both
  // streams share one file offset, so neither overwrites the other.
  if (o.err.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, o.err.c_str(), mode, 0644);
  // Comes after the opens, so relative out and err paths still resolve against the parent's
  // folder.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
  // Taken before the spawn, so start-up counts towards both the time-out and the reported time.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), o.env ? o.env : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  // Set before any waiting. With wait off the child is left unreaped until the caller passes this
  // id to WaitTool.
  if (o.started) *o.started = pid;
  if (!o.wait) return 0;
  return WaitTool(pid, args[0], o, t0);
}

int RunTool(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  RunOptions o;
  o.out = out;
  o.err = err;
  return RunTool(args, o);
}

GameOutcome CompileAndPlay(const fs::path& compile, const fs::path& headless, const fs::path& game,
                           const fs::path& work, const std::vector<fs::path>& sources, int frames,
                           const std::vector<std::string>& input,
                           const std::vector<std::string>& options) {
  GameOutcome o;
  const fs::path log = work / "log.txt";
  RunOptions run;
  run.out = log;
  run.append = true;
  run.signal_status = true;
  std::error_code ec;
  for (const fs::path& s : sources) {
    // Only the stem is kept, so system.gks becomes system.gkx and two sources with equal stems
    // would share one output.
    const fs::path out = game / "ScrBin" / (s.stem().string() + ".gkx");
    if (RunTool({compile.string(), "--utf8", "-o", out.string(), s.string()}, run) != 0) {
      // The first failed compile ends everything: the log is saved before its folder goes, and ran
      // stays false with status -1.
      o.log = ReadFile(log);
      fs::remove_all(game, ec);
      fs::remove_all(work, ec);
      return o;
    }
  }
  std::vector<std::string> args = {headless.string(),
                                    "--frames", std::to_string(frames),
                                    "--registers", (work / "regs.txt").string(),
                                    "--screenshot", (work / "screen.png").string()};
  if (!input.empty()) {
    std::ofstream in(work / "input.txt");
    for (const std::string& l : input) in << l << "\n";
    args.push_back("--input");
    args.push_back((work / "input.txt").string());
  }
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(game.string());
  o.status = RunTool(args, run);
  // Means only that compiling succeeded; a game that crashed or timed out shows in status.
  o.ran = true;
  std::ifstream regs(work / "regs.txt");
  std::string line;
  while (std::getline(regs, line)) o.regs.push_back(static_cast<int32_t>(std::stol(line)));
  // ReadScreenshot can fill the vector and still return false on a wrong size, so clearing leaves
  // either a full 800 x 600 picture or nothing.
  if (!ReadScreenshot(work / "screen.png", &o.screen)) o.screen.clear();
  o.log = ReadFile(log);
  fs::remove_all(game, ec);
  fs::remove_all(work, ec);
  return o;
}

GameOutcome PlaySource(const fs::path& build_dir, const std::string& tag, const std::string& source,
                       const std::vector<std::pair<std::string, std::string>>& files, int frames,
                       const std::vector<std::string>& input) {
  const fs::path game = ScratchFolder(tag + "_game"), work = ScratchFolder(tag + "_work");
  std::error_code ec;
  fs::create_directories(game / "ScrBin", ec);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((game / path).parent_path(), ec);
    std::ofstream(game / path, std::ios::binary) << bytes;
  }
  // The source stays outside the game folder, where the engine would take
  // it for a compiled script.
  std::ofstream(work / "system.gks", std::ios::binary) << source;
  return CompileAndPlay(ToolPath("kelvarin-compile", build_dir.string()),
                        ToolPath("kelvarin-headless", build_dir.string()), game, work, {work / "system.gks"},
                        frames, input);
}

int WaitTool(pid_t pid, const std::string& name, const RunOptions& o,
             std::chrono::steady_clock::time_point t0) {
  // A case that never ends must not hold the suite.
  const auto deadline = t0 + std::chrono::milliseconds(o.timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    // Checked after waitpid, so a child that has already ended counts as finished even past the
    // deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << name << " did not finish within " << o.timeout_ms / 1000.0 << " s";
      return -1;
    }
    usleep(static_cast<useconds_t>(o.poll_us));
  }
  if (o.ms)
    *o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // With signal_status set, a child ended by SIGSEGV (11) gives 139.
  return o.signal_status && WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path ScratchFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  std::error_code ec;
  // The same name in one process gives the same path, so a second call empties the first caller's
  // folder.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  return folder;
}

std::vector<std::string> GameNames(const fs::path& games) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(games, ec))
    if (e.is_directory() && fs::exists(e.path() / "expect.txt")) names.push_back(e.path().filename());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int32_t> ReadRegisters(const fs::path& file) {
  std::vector<int32_t> words;
  std::ifstream in(file);
  long long v;
  while (in >> v) words.push_back(static_cast<int32_t>(v));
  return words;
}

std::string StringFromWords(const std::vector<int32_t>& regs, long long reg) {
  std::string s;
  if (reg < 0) return s;
  // Each register holds four characters, lowest byte first: register 2 starts at byte 8, and
  // 0x00636261 there reads "abc". A start past the end gives an empty string.
  for (size_t i = static_cast<size_t>(reg) * 4; i < regs.size() * 4; ++i) {
    const char b = static_cast<char>((static_cast<uint32_t>(regs[i / 4]) >> (8 * (i % 4))) & 0xFF);
    if (b == 0) break;
    s.push_back(b);
  }
  return s;
}

std::vector<uint32_t> ReadPng(const fs::path& file, int* width, int* height) {
  std::vector<uint32_t> pixels;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return pixels;
  // Set between begin and finish, this makes libpng convert any PNG to three 8-bit channels, which
  // the buffer size and the indexing below rely on.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return pixels;
  *width = static_cast<int>(img.width);
  *height = static_cast<int>(img.height);
  pixels.resize(static_cast<size_t>(img.width) * img.height);
  // Bytes 12, 34, 56 in hex become 0x00123456.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  return pixels;
}

bool ReadScreenshot(const fs::path& file, std::vector<uint32_t>* out, int width, int height) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels = ReadPng(file, &w, &h);
  if (pixels.empty()) return false;
  *out = std::move(pixels);
  return w == width && h == height;
}

std::string Rest(std::istringstream& line) {
  std::string r;
  std::getline(line, r);
  if (!r.empty() && r[0] == ' ') r.erase(0, 1);
  return r;
}

void ForEachExpectLine(const fs::path& file,
                       const std::function<void(int n, const std::string& word, std::istringstream& rest)>& item) {
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Counted before the skip, so n matches the line number in an editor.
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    item(n, word, ls);
  }
}

// Base 0 also reads a leading zero as octal: "0x10" is 16, "010" is 8.
long long Number(const std::string& word) { return std::stoll(word, nullptr, 0); }

std::string Unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must be present, or the backslash is copied as it stands. The step of 3 plus the
    // loop's own passes all four characters of "\x41".
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(in.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string Hex(long long v) {
  std::ostringstream s;
  // The mask keeps a negative value to 32 bits, so -1 gives 0xffffffff; small values are not
  // padded, so 10 gives 0xa.
  s << "0x" << std::hex << (static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  return s.str();
}

}  // namespace kv::test
