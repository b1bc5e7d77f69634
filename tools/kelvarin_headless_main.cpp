// kelvarin-headless [--frames N] [--registers FILE] [--screenshot FILE.png]
//                   [--answer BUTTON]... [--input FILE] [--audio FILE.wav]
//                   [--memory PHYSICAL VIRTUAL] [--local-time YYYY-MM-DDTHH:MM:SS] GAME_FOLDER
// The engine without a display, on a virtual clock: for tests and CI.
#include <png.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/app.h"
#include "platform/headless.h"
#include "platform/headless/headless_input.h"
#include "platform/local_time.h"
#include "platform/mixer.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "script/script.h"

// fontconfig keeps its caches until the process ends; a leak check at
// exit would report them as the engine's (the engine's own leaks are
// still reported).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

void Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--frames N] [--registers FILE] [--screenshot FILE.png]\n"
               "          [--answer ok|cancel|retry|yes|no]... [--input FILE] [--audio FILE.wav]\n"
               "          [--memory PHYSICAL VIRTUAL] [--local-time YYYY-MM-DDTHH:MM:SS] GAME_FOLDER\n",
               self);
}

// Writes one decimal number to a line, in register order, so the line position identifies the
// register.
bool WriteRegisters(const std::string& path, const std::vector<int32_t>& regs) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (int32_t v : regs) std::fprintf(f, "%d\n", v);
  // Buffered output may fail only when it is flushed, so the result of fclose decides success.
  return std::fclose(f) == 0;
}

// The screen as an 8-bit RGB PNG (the alpha lane of the screen is not shown).
bool WritePng(const std::string& path, const std::vector<uint32_t>& screen) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Either creation can fail; the destroy call copes with null pointers, so one branch cleans up
  // both cases.
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  // Must be built before setjmp: a libpng error jumps back there, and a vector created after it
  // would be skipped without its destructor.
  std::vector<uint8_t> row(kv::platform::kScreenWidth * 3);
  // Returns 0 on the first pass. A libpng error in any later png call comes back here with a
  // nonzero value, and the file and structs are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kv::platform::kScreenWidth, kv::platform::kScreenHeight, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kv::platform::kScreenHeight; ++y) {
    for (int x = 0; x < kv::platform::kScreenWidth; ++x) {
      // The screen is stored row by row without gaps and must hold width times height pixels.
      // 0x00FF8040 becomes the bytes 255, 128, 64.
      const uint32_t p = screen[static_cast<size_t>(y) * kv::platform::kScreenWidth + x];
      row[x * 3 + 0] = static_cast<uint8_t>(p >> 16);  // red
      row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);   // green
      row[x * 3 + 2] = static_cast<uint8_t>(p);        // blue
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// Filled by Capture; while it is empty, main knows that no capture has happened.
std::vector<int32_t> g_registers;
std::vector<uint32_t> g_screen;

// Copies registers and screen when the engine stops, so that main can write them to files after
// RunApplication has returned.
void Capture() {
  const int32_t* regs = kv::RegisterFileData();
  g_registers.assign(regs, regs + kv::kRegisterCount);
  // Movies are shown over the page: the screenshot has them too.
  g_screen.resize(kv::platform::kScreenWidth * kv::platform::kScreenHeight);
  kv::platform::ComposeScreenWithOverlays(kv::platform::HeadlessScreen(), g_screen.data());
}

}  // namespace

// Checks all arguments, sets up the headless platform, runs the engine and then writes the
// requested files. Bad arguments and failed setup end with status 2 before the engine starts.
int main(int argc, char** argv) {
  // Stays -1 without --frames and goes to max_logic_frames as it is; 0 is a valid count from the
  // user.
  int64_t frames = -1;
  std::string registers_path, screenshot_path, input_path, audio_path, folder;
  std::vector<kv::platform::BoxAnswer> answers;
  // The local time at frame 0; it moves with the virtual clock.
  kv::platform::LocalTimeValue local_time{};
  kv::platform::ParseLocalTime("2000-01-01T00:00:00", &local_time);
  bool memory_given = false;
  uint64_t memory_physical = 0, memory_virtual = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--frames" && has_value) {
      char* end = nullptr;
      const long long n = std::strtoll(argv[++i], &end, 10);
      // The end pointer must reach the terminator, so "12x" is refused instead of being read as
      // 12.
      if (!end || *end != '\0' || n < 0) {
        std::fprintf(stderr, "%s: --frames needs a count of 0 or more\n", argv[0]);
        return 2;
      }
      frames = n;
    } else if (arg == "--registers" && has_value) {
      registers_path = argv[++i];
    } else if (arg == "--screenshot" && has_value) {
      screenshot_path = argv[++i];
    } else if (arg == "--memory" && i + 2 < argc) {
      // Bytes of available physical memory and address space, as the
      // image cache's budget sees them.
      char* end1 = nullptr;
      char* end2 = nullptr;
      const char* p = argv[i + 1];
      const char* v = argv[i + 2];
      // strtoull sets errno on overflow but does not clear it, so an old error would otherwise
      // look like a bad number.
      errno = 0;
      const unsigned long long physical = std::strtoull(p, &end1, 10);
      const unsigned long long virtual_space = std::strtoull(v, &end2, 10);
      // Refuses empty text, trailing characters and overflow. The minus sign needs its own test
      // because strtoull accepts "-1" and wraps it to 18446744073709551615.
      if (errno != 0 || *p == 0 || *end1 != 0 || *v == 0 || *end2 != 0 || *p == '-' || *v == '-') {
        std::fprintf(stderr, "%s: --memory needs two byte counts\n", argv[0]);
        return 2;
      }
      memory_physical = physical;
      memory_virtual = virtual_space;
      memory_given = true;
      // Skips both values; the loop's own step then moves past the option.
      i += 2;
    } else if (arg == "--input" && has_value) {
      input_path = argv[++i];
    } else if (arg == "--local-time" && has_value) {
      // The index moves on inside the call, so the message below names the value and not the
      // option.
      if (!kv::platform::ParseLocalTime(argv[++i], &local_time)) {
        std::fprintf(stderr, "%s: --local-time needs YYYY-MM-DDTHH:MM:SS, not '%s'\n", argv[0], argv[i]);
        return 2;
      }
    } else if (arg == "--audio" && has_value) {
      audio_path = argv[++i];
    } else if (arg == "--answer" && has_value) {
      kv::platform::BoxAnswer a;
      if (!kv::platform::ParseBoxAnswer(argv[++i], &a)) {
        std::fprintf(stderr, "%s: unknown button '%s'\n", argv[0], argv[i]);
        return 2;
      }
      // --answer may be repeated; the answers are queued later in the order given.
      answers.push_back(a);
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      // Only the first plain argument is the folder; a second one falls through to the usage text.
      folder = arg;
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (folder.empty()) {
    Usage(argv[0]);
    return 2;
  }
  char real[PATH_MAX];
  struct stat st;
  // realpath gives an absolute path with links resolved, which stays valid after the working
  // folder changes. It also succeeds for a plain file, hence the S_ISDIR test.
  if (!realpath(folder.c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: not a folder: %s\n", argv[0], folder.c_str());
    return 2;
  }

  // The engine runs inside the game folder: output files named relative to
  // where the tool was started are fixed before it moves there.
  std::error_code ec;
  // The error_code form reports a failure through ec instead of throwing. The input path is fixed
  // the same way, since it too is relative to the starting folder.
  if (!registers_path.empty()) registers_path = std::filesystem::absolute(registers_path, ec).string();
  if (!screenshot_path.empty()) screenshot_path = std::filesystem::absolute(screenshot_path, ec).string();
  if (!input_path.empty()) input_path = std::filesystem::absolute(input_path, ec).string();
  if (!audio_path.empty()) audio_path = std::filesystem::absolute(audio_path, ec).string();

  kv::platform::PlatformInit(kv::platform::Backend::Headless);
  // The reset comes before the folder, clock, answers and memory are set, so these are applied on
  // top of it and are in place before the engine runs.
  kv::platform::PlatformReset();
  kv::platform::SetProgramFolderOverride(real);
  kv::platform::HeadlessSetLocalTimeStart(local_time);
  for (kv::platform::BoxAnswer a : answers) kv::platform::HeadlessQueueBoxAnswer(a);
  if (memory_given) kv::platform::HeadlessSetMemory(memory_physical, memory_virtual);
  if (!input_path.empty()) {
    std::string error;
    // An unreadable or malformed input file ends the run here, before any frame.
    if (!kv::platform::HeadlessInputLoadFile(input_path, &error)) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], input_path.c_str(), error.c_str());
      return 2;
    }
  }
  // The mixed sound from the clock's 0 on, written as the run goes.
  if (!audio_path.empty() && !kv::platform::MixerCaptureToFile(audio_path)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], audio_path.c_str());
    return 2;
  }
  kv::platform::InstallQuitSignalHandlers();
  kv::SetEngineHooks(kv::DefaultEngineHooks());

  kv::AppOptions options;
  options.max_logic_frames = frames;
  // Takes the registers and screen at the moment the engine stops.
  options.on_stop = Capture;
  const uint32_t code = kv::RunApplication(options);
  // Covers a run that ended without calling the stop hook. It has to happen before
  // PlatformShutdown, because Capture reads the headless screen.
  if (g_registers.empty()) Capture();

  // The engine's own failure has priority: a file that cannot be written turns the status into 2
  // only if it was still 0. Each output is tried even if an earlier one failed.
  int status = kv::ProcessStatusOf(code);
  if (!registers_path.empty() && !WriteRegisters(registers_path, g_registers)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], registers_path.c_str());
    if (status == 0) status = 2;
  }
  if (!screenshot_path.empty() && !WritePng(screenshot_path, g_screen)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], screenshot_path.c_str());
    if (status == 0) status = 2;
  }
  // Closing the capture can fail too, so an audio file that opened well is reported here if it
  // could not be completed.
  if (!audio_path.empty() && !kv::platform::MixerCloseCapture()) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], audio_path.c_str());
    if (status == 0) status = 2;
  }
  // Comes last, after the captured data is written and the audio file is closed.
  kv::platform::PlatformShutdown();
  return status;
}
