// kelvarin-compile: compiles one script source into the compiled image the
// engine loads, or lists a compiled image.
//
//   kelvarin-compile [--root GAME_FOLDER] [--utf8] [-o OUTPUT.gkx] SOURCE.gks
//   kelvarin-compile --list FILE.gkx
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/compiler.h"
#include "script/compiler_list.h"
#include "script/script.h"

namespace {

// Command line front end of the script compiler. main reads the options, then either lists a
// compiled image or reads the source, converts it to code page 932 if it is UTF-8, and compiles
// it. PrintCompileMessage is the compiler's log sink during that call; it prints each message and
// counts it in g_messages. Only a count of 0 lets the image be written. The exit status is 0 for
// success, 1 for compile errors or a damaged image, and 2 for usage or file errors.
std::string g_source_name;
bool g_utf8 = false;
int g_messages = 0;

void PrintCompileMessage(const char* message) {
  ++g_messages;
  std::string text = message ? message : "";
  // Messages can quote the source, which was converted to code page 932, so they are turned back
  // for a UTF-8 user.
  if (g_utf8) text = kv::platform::Cp932ToUtf8(text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(stderr, "%s:%d: %s\n", g_source_name.c_str(), kv::CompilerLineNumber(), text.c_str());
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal here, so only bad() counts as a read error.
  return !in.bad();
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows when the file cannot be opened.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// "name.gks" -> "name.gkx"; a name without extension gets one.
std::string CompiledName(const std::string& source_path) {
  // The folder goes first, so its dots do not count. Only the last extension is replaced:
  // "src.d/day1.v2.gks" gives "day1.v2.gkx".
  std::string name = std::filesystem::path(source_path).filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ".gkx";
  return name.substr(0, dot) + ".gkx";
}

int Usage() {
  std::fprintf(stderr,
               "usage: kelvarin-compile [--root GAME_FOLDER] [--utf8] [-o OUTPUT.gkx] SOURCE.gks\n"
               "       kelvarin-compile --list FILE.gkx\n");
  return 2;
}

int List(const std::string& path) {
  std::string data;
  if (!ReadFile(path, &data)) {
    std::fprintf(stderr, "kelvarin-compile: cannot read %s\n", path.c_str());
    return 2;
  }
  std::string listing =
      kv::ListCompiledImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  std::fputs(listing.c_str(), stdout);
  // rfind from position 0 tests for a prefix; the listing is printed even for a damaged image.
  return listing.rfind("damaged image", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = ".";
  std::string output;
  std::string source;
  std::string list;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last fails this test and ends as an unknown option.
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "--utf8") {
      g_utf8 = true;
    } else if (arg == "--list" && i + 1 < argc) {
      list = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "kelvarin-compile: unknown option %s\n", arg.c_str());
      return Usage();
    } else if (source.empty()) {
      source = arg;
    } else {
      return Usage();
    }
  }
  // --list wins over a source given with it.
  if (!list.empty()) return List(list);
  if (source.empty()) return Usage();

  std::string text;
  if (!ReadFile(source, &text)) {
    std::fprintf(stderr, "kelvarin-compile: cannot read %s\n", source.c_str());
    return 2;
  }
  if (g_utf8) {
    // Drops the three-byte UTF-8 byte order mark before conversion, so it does not reach the
    // compiler as text.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    text = kv::platform::Utf8ToCp932(text);
  }

  // Name and sink must be set before compiling, as the messages use both.
  g_source_name = source;
  kv::SetDebugLogSink(PrintCompileMessage);
  // CompileScript always reports success; the messages decide.
  std::vector<uint8_t> image = kv::CompileToImage(text.data(), text.size());
  kv::SetDebugLogSink(nullptr);
  // Returning before WriteFile leaves an earlier output file untouched.
  if (g_messages > 0) {
    std::fprintf(stderr, "kelvarin-compile: %d error(s); no output written\n", g_messages);
    return 1;
  }

  // -o is used as given, without the root. Otherwise root "game" and "src/day1.gks" give
  // "game/ScrBin/day1.gkx".
  std::filesystem::path out_path =
      output.empty() ? std::filesystem::path(root) / "ScrBin" / CompiledName(source)
                     : std::filesystem::path(output);
  if (!WriteFile(out_path, image)) {
    std::fprintf(stderr, "kelvarin-compile: cannot write %s\n", out_path.string().c_str());
    return 2;
  }
  return 0;
}
