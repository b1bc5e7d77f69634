// The eight movie players and MovieS. Each stream of a player is a decoder
// (platform/movie.h); PollMovies takes the frames due at the player's
// clock, composes the streams and hands the picture to the overlay above
// the frozen page.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "display/display.h"
#include "files/files.h"
#include "platform/fs.h"
#include "platform/mixer.h"
#include "platform/movie.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "script/script.h"
#include "sound/sound.h"

namespace kv {

// Plays movies in fixed player slots. Opening turns a name into a disk path, a memory image or a
// temporary copy and builds the streams from it; a run then fixes the shown rectangle, seeks the
// streams and starts their voices. After that PollMovies has to be called again and again, as it
// takes the frames, restarts loops and closes what has ended. Time follows the sound a mixer voice
// has consumed, or the millisecond clock without one. Suspensions stack, and the script keyword
// handler drives the same functions as C++ callers.
int32_t MovieClosing = 0;

namespace {

constexpr int kPathSize = 260;
constexpr uint32_t kModeInMemory = 0x10000;
constexpr uint32_t kModeTempCopy = 0x20000;
// These are the mode bits shifted right by 16, as PrepareSource does it: 0x10000 becomes 1 and
// 0x20000 becomes 2. Both pairs have to change together.
constexpr uint32_t kStreamInMemory = 1;
constexpr uint32_t kStreamTempCopy = 2;
constexpr int kTempFiles = 256;
constexpr uint32_t kTempNames = 0xFFFF;
constexpr int kSuspendLevels = 4;

// The default values describe a closed player, and closing assigns a fresh object to get back to
// them. Streams fill the arrays from slot 0 without gaps, stream_count of them; each slot owns its
// decoder, voice, image and temporary copy until FreeStream.
struct MoviePlayer {
  int32_t index = 0;
  char names[kMovieStreams][kPathSize] = {};
  char opened_paths[kMovieStreams][kPathSize] = {};
  uint32_t stream_flags[kMovieStreams] = {};
  uint8_t* images[kMovieStreams] = {};
  uint32_t image_sizes[kMovieStreams] = {};
  int32_t show_window = 0;
  int32_t target_surface = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t loop = 0, playing = 0, paused = 0;
  int32_t object_a = -1, object_b = -1;
  int32_t suspended = 0, was_paused = 0;
  bool open = false;  // the graph is set
  uint32_t generation = 0;  // changes with every build, so a stale snapshot is seen
  platform::MovieDecoder* sources[kMovieStreams] = {};
  platform::MovieStreamInfo info[kMovieStreams] = {};
  int32_t stream_count = 0;
  // Left, top, right and bottom as fractions of the shown size, so added streams scale along when
  // a later run uses another size.
  float stream_rects[kMovieStreams][4] = {};
  float stream_alpha[kMovieStreams] = {};
  int64_t saved_position = 0;
  // The clock: position (100 ns) at clock_base, moving only while running;
  // while the first stream with sound plays it, the sound it consumed.
  int64_t position = 0;
  uint32_t clock_base = 0;
  // Written out for four streams. With a larger kMovieStreams the remaining entries would start at
  // 0, which counts as a voice.
  int32_t voices[kMovieStreams] = {-1, -1, -1, -1};
  int32_t clock_stream = -1;  // the stream whose sound is the clock, -1 none
  // The voice's running count when position was last fixed; only the difference from it is movie
  // time.
  uint64_t consumed_base = 0;
  // What the last run shows: op 2 stores new values for the next run only.
  int32_t shown_x = 0, shown_y = 0, shown_w = 0, shown_h = 0;
  int32_t shown_window = 0, shown_target = 0;
  std::vector<uint32_t> frames[kMovieStreams];
  int32_t frame_w[kMovieStreams] = {}, frame_h[kMovieStreams] = {};
  std::vector<uint32_t> picture;
};

MoviePlayer g_players[kMoviePlayers];
// Kept outside MoviePlayer because closing assigns a new object to the slot, and a mutex cannot be
// assigned.
std::mutex g_sections[kMoviePlayers];

// What a suspension keeps of a player: which build it was and how it stood.
struct SuspendRecord {
  bool suspended;
  uint32_t generation;
  int64_t position;
  int32_t was_paused;
};
SuspendRecord g_suspend_stack[kSuspendLevels][kMoviePlayers];
int32_t g_suspend_depth = 0;
// Starts at 1, so the 0 of a closed player never equals the number of a first build.
uint32_t g_next_generation = 1;

std::vector<std::string> g_temp_files;  // UTF-8 paths of the temporary copies
bool g_temp_list = false;

bool ValidPlayer(int32_t p) { return p >= 0 && p < kMoviePlayers; }

// Cp932CutLength has to return less than kPathSize, because the terminator is written at dest[n].
void CopyName(char (&dest)[kPathSize], const char* src) {
  const size_t n = Cp932CutLength(src ? src : "", kPathSize);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

bool TempListAdd(const std::string& path) {
  if (g_temp_files.size() >= kTempFiles) return false;
  g_temp_files.push_back(path);
  return true;
}

// Deletes a file only if it is on the list. That matters when a temporary copy was asked for but
// the source was a plain disk file: its stream still carries the flag, and the lookup fails here
// instead of removing the source.
bool TempListRemove(const std::string& path) {
  for (size_t i = 0; i < g_temp_files.size(); ++i) {
    if (g_temp_files[i] != path) continue;
    platform::fs::RemoveFile(g_temp_files[i]);
    g_temp_files.erase(g_temp_files.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

void TempListDeleteAll() {
  for (const std::string& p : g_temp_files) platform::fs::RemoveFile(p);
  g_temp_files.clear();
}

// Puts the dot back in front of what FileExtA returns, so "mpg" becomes ".mpg"; a path without an
// extension gives an empty string.
std::string ExtensionOf(const char* path) {
  const char* ext = FileExtA(path);
  return ext && *ext ? std::string(".") + platform::Cp932ToUtf8(ext) : std::string();
}

// A temporary copy of an image: "NQ7D" + n in hex + the source's
// extension, created only when new; the path, or "" when every name failed.
std::string WriteTempCopy(const uint8_t* data, uint32_t size, const char* source) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return std::string();
  const std::string ext = ExtensionOf(source);
  for (uint32_t n = 1; n <= kTempNames; ++n) {
    // Large enough for the four letters, at most four hex digits and the terminator; n = 26 gives
    // "NQ7D1A".
    char stem[16];
    std::snprintf(stem, sizeof stem, "NQ7D%X", n);
    const std::string path = (folder / (stem + ext)).string();
    const int r = platform::fs::WriteNewFile(path, data, size);
    if (r == 1) return path;
    if (r < 0) return std::string();  // not a name clash: no other name will do better
  }
  return std::string();
}

// Movie time in units of 100 ns. With a sound clock, kMixerRate consumed samples add 10000000, one
// second; that branch does not look at paused and counts on a stopped voice consuming nothing. On
// the millisecond clock 40 ms add 400000.
int64_t ClockOf(const MoviePlayer& p) {
  if (p.clock_stream >= 0) {
    const uint64_t consumed = platform::MixerPushConsumed(p.voices[p.clock_stream]) - p.consumed_base;
    return p.position + static_cast<int64_t>(consumed * 10000000ull / platform::kMixerRate);
  }
  if (!p.playing || p.paused) return p.position;
  return p.position + static_cast<int64_t>(platform::NowMs() - p.clock_base) * 10000;
}

// Folds the time run so far into position and starts counting anew. ClockOf must come first, since
// it reads both bases that are replaced here.
void HoldClock(MoviePlayer& p) {
  p.position = ClockOf(p);
  p.clock_base = platform::NowMs();
  if (p.clock_stream >= 0) p.consumed_base = platform::MixerPushConsumed(p.voices[p.clock_stream]);
}

// The sound clock while the first stream with sound still plays it.
void ChooseClock(MoviePlayer& p) {
  p.clock_stream = -1;
  for (int s = 0; s < p.stream_count; ++s) {
    if (p.voices[s] >= 0) {
      p.clock_stream = s;
      // Sound the voice consumed earlier must not count again. position is not touched, so the
      // caller has to settle it first.
      p.consumed_base = platform::MixerPushConsumed(p.voices[s]);
      return;
    }
  }
}

void PlayVoices(MoviePlayer& p, bool on) {
  for (int s = 0; s < p.stream_count; ++s) {
    if (p.voices[s] < 0) continue;
    if (on) platform::MixerPlay(p.voices[s], false);
    else platform::MixerStop(p.voices[s]);
  }
}

// Moves all streams together and rebases the clock. ChooseClock also brings back the sound clock
// that PollPlayer drops when the sound has drained, which a loop needs on its next round.
void SetPosition(MoviePlayer& p, int64_t position) {
  for (int s = 0; s < p.stream_count; ++s) platform::SeekMovie(p.sources[s], position);
  p.position = position;
  p.clock_base = platform::NowMs();
  ChooseClock(p);
}

// Resolves a name in the Movie kind and reads an archive member as the
// mode asks; false when the name resolves nowhere or cannot be read.
bool PrepareSource(MoviePlayer& p, const char* name, uint32_t mode, std::string* path, uint8_t** image,
                   uint32_t* size, uint32_t* flags) {
  char resolved[kPathSize] = {};
  uint32_t info = 0;
  if (!ResolveResourcePath(resolved, sizeof resolved, &info, name, "Movie", 0x10100)) {
    DebugLog("Movie Load Error:[%s]", name);
    return false;
  }
  // The name goes to the slot the next stream will take, before that stream is known to open.
  // RunMovie later reads slot 0 to choose the master volume.
  if (p.stream_count < kMovieStreams) CopyName(p.names[p.stream_count], resolved);
  *image = nullptr;
  *size = 0;
  *flags = mode >> 16;
  std::string disk;
  ResolveDiskPathA(resolved, &disk);
  *path = disk;
  // A plain disk file is opened where it lies, with no image; flags may still carry the bits of
  // the mode.
  if (!(info & kResolveInfoArchive)) return true;
  // Tested before the in-memory bit, so a mode with both bits makes a copy and no image.
  if (mode & kModeTempCopy) {
    uint32_t n = 0;
    void* data = ReadWholeFile(resolved, 1, 0, 0, &n, 0, 0);
    if (!data) return false;
    const std::string copy = WriteTempCopy(static_cast<const uint8_t*>(data), n, resolved);
    FreeFileBlock(data);
    if (copy.empty()) {
      *flags &= ~kStreamTempCopy;  // the archive path stays: it will not open
      return true;
    }
    // Being listed is what lets FreeStream or CloseAllMovies delete the copy.
    TempListAdd(copy);
    *path = copy;
    *flags |= kStreamTempCopy;
    return true;
  }
  // The block is handed to the caller, which stores it in the player; FreeStream gives it back
  // with FreeFileBlock.
  if (mode & kModeInMemory) {
    uint32_t n = 0;
    void* data = ReadWholeFile(resolved, 1, 0, 0, &n, 0, 0);
    if (!data) return false;
    *image = static_cast<uint8_t*>(data);
    *size = n;
    *flags |= kStreamInMemory;
  }
  return true;
}

// Opens stream s of the player from its path or image; true when its
// video or its sound could be set up.
bool OpenSource(MoviePlayer& p, int s, const std::string& path) {
  platform::MovieStreamInfo info;
  platform::MovieDecoder* d = platform::OpenMovieDecoder(path, p.images[s], p.image_sizes[s], &info);
  // The image stays in the player's slot on failure, so freeing it is left to the caller or to the
  // close.
  if (!d) return false;
  // The sound goes to a push voice of its own; without a mixer it is not
  // decoded, so the pictures never wait for a reader.
  if (info.has_audio && platform::MixerIsOpen()) {
    const int32_t voice = platform::MixerCreatePushVoice();
    if (voice >= 0) {
      platform::MixerPushSetHold(voice, true);
      platform::SetMovieSoundVoice(d, voice);
      p.voices[s] = voice;
    }
  }
  // Also covers a voice that could not be created. This relies on voices[s] being -1 on entry,
  // which a fresh player and FreeStream both provide.
  if (p.voices[s] < 0) platform::SetMovieSoundWanted(d, false);
  p.sources[s] = d;
  p.info[s] = info;
  return true;
}

// The decoder is closed first, as it may still feed the voice and read the image or the temporary
// file. The fields are cleared on the way, so a second call finds no voice or image to release.
void FreeStream(MoviePlayer& p, int s) {
  platform::CloseMovieDecoder(p.sources[s]);
  p.sources[s] = nullptr;
  if (p.voices[s] >= 0) platform::MixerRelease(p.voices[s]);
  p.voices[s] = -1;
  if (p.images[s]) FreeFileBlock(p.images[s]);
  p.images[s] = nullptr;
  if (p.stream_flags[s] & kStreamTempCopy) TempListRemove(p.opened_paths[s]);
}

// Returns 1 even when the source does not open. The player is then open with no streams, which
// RunMovie refuses.
int BuildMovieGraph(int32_t player, const std::string& path, uint32_t flags, uint8_t* image, uint32_t size) {
  // On a player that is already closed this returns at once and keeps the name PrepareSource has
  // just put in slot 0.
  CloseMoviePlayer(player);
  MoviePlayer& p = g_players[player];
  p.index = player;
  p.open = true;
  p.generation = g_next_generation++;
  p.images[0] = image;
  p.image_sizes[0] = size;
  p.stream_flags[0] = flags;
  CopyName(p.opened_paths[0], path.c_str());
  if (OpenSource(p, 0, path)) p.stream_count = 1;
  p.x = p.y = 0;
  p.loop = p.playing = p.paused = 0;
  // The first stream is the ground of the picture: it covers the whole of it at full opacity.
  p.stream_rects[0][0] = p.stream_rects[0][1] = 0.0f;
  p.stream_rects[0][2] = p.stream_rects[0][3] = 1.0f;
  p.stream_alpha[0] = 1.0f;
  p.show_window = 1;
  return 1;
}

// The shown size: the rectangle's, or the video's own where w or h is not
// above 0.
void ShownSize(const MoviePlayer& p, int32_t* w, int32_t* h) {
  *w = p.w > 0 ? p.w : p.info[0].width;
  *h = p.h > 0 ? p.h : p.info[0].height;
}

// Takes over image in every case: it is freed at once when the slots are full, by FreeStream when
// the source fails, and otherwise when the player closes. The result is 1 in all three.
int AddMovieStream(int32_t player, const std::string& path, uint32_t flags, int32_t x, int32_t y, int32_t w,
                   int32_t h, float alpha, uint8_t* image, uint32_t size) {
  MoviePlayer& p = g_players[player];
  const int s = p.stream_count;
  if (s >= kMovieStreams) {
    if (image) FreeFileBlock(image);
    return 1;
  }
  int32_t W, H;
  ShownSize(p, &W, &H);
  // Keeps the divisions below from dividing by zero when neither the rectangle nor the video gives
  // a size.
  if (W <= 0) W = 1;
  if (H <= 0) H = 1;
  CopyName(p.opened_paths[s], path.c_str());
  p.stream_flags[s] = flags;
  // With a shown width of 640, x = 160 and w = 320 give 0.25 and 0.75.
  p.stream_rects[s][0] = static_cast<float>(x) / static_cast<float>(W);
  p.stream_rects[s][1] = static_cast<float>(y) / static_cast<float>(H);
  p.stream_rects[s][2] = static_cast<float>(x + w) / static_cast<float>(W);
  p.stream_rects[s][3] = static_cast<float>(y + h) / static_cast<float>(H);
  p.stream_alpha[s] = alpha;
  p.images[s] = image;
  p.image_sizes[s] = size;
  if (!OpenSource(p, s, path)) {
    FreeStream(p, s);
    // Cleared only after FreeStream, which needs the flag to find the temporary copy. stream_count
    // has not risen, so the next stream reuses the slot.
    p.stream_flags[s] = 0;
    return 1;
  }
  ++p.stream_count;
  return 1;
}

// The default id of -1, other ids out of range and empty table slots are passed over, so callers
// need no check of their own.
void HideObject(int32_t id) {
  if (id < 0 || id >= kDisplayObjectCount || !ObjectTable[id]) return;
  ObjectTable[id]->Shown = 0;
  ObjectTable[id]->Dirty = 1;
}

// Blends src (sw x sh) into the picture at the stream's rectangle.
void BlendStream(std::vector<uint32_t>& pic, int32_t W, int32_t H, const uint32_t* src, int32_t sw, int32_t sh,
                 int32_t left, int32_t top, float alpha) {
  // Weight in 256ths, rounded: 0.5 gives 128 and 1.0 gives 256, which takes the plain copy below.
  const uint32_t a = static_cast<uint32_t>(alpha * 256.0f + 0.5f);
  for (int32_t row = 0; row < sh; ++row) {
    const int32_t y = top + row;
    // Rows and columns outside the picture are skipped, so a stream may hang over any edge.
    if (y < 0 || y >= H) continue;
    for (int32_t col = 0; col < sw; ++col) {
      const int32_t x = left + col;
      if (x < 0 || x >= W) continue;
      const uint32_t s = src[static_cast<size_t>(row) * static_cast<size_t>(sw) + static_cast<size_t>(col)];
      uint32_t& d = pic[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
      if (a >= 256) {
        d = s;
        continue;
      }
      uint32_t out = 0xff000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xff, dc = (d >> shift) & 0xff;
        // With a weight of 128, 200 over 100 gives (25600 + 12800) >> 8 = 150. The two weights add
        // up to 256, so a result stays within its byte.
        out |= ((sc * a + dc * (256 - a)) >> 8) << shift;
      }
      d = out;
    }
  }
}

// Lays the streams over each other in slot order, later ones on top. Nothing is scaled here:
// RunMovie has already asked the decoders for frames of the right size.
void Compose(MoviePlayer& p) {
  const int32_t W = p.shown_w, H = p.shown_h;
  if (W <= 0 || H <= 0) return;
  if (p.stream_count == 1 && p.frame_w[0] == W && p.frame_h[0] == H && !p.frames[0].empty()) {
    // One stream at the shown size is the picture itself.
    if (p.shown_window) platform::SetMovieOverlay(p.index, p.shown_x, p.shown_y, W, H, p.frames[0].data());
    return;
  }
  // Opaque black shows wherever no stream has a pixel.
  p.picture.assign(static_cast<size_t>(W) * static_cast<size_t>(H), 0xff000000u);
  for (int s = 0; s < p.stream_count; ++s) {
    // A stream that has not delivered its first frame is left out for now.
    if (p.frames[s].empty()) continue;
    const int32_t left = s == 0 ? 0 : static_cast<int32_t>(p.stream_rects[s][0] * static_cast<float>(W));
    const int32_t top = s == 0 ? 0 : static_cast<int32_t>(p.stream_rects[s][1] * static_cast<float>(H));
    BlendStream(p.picture, W, H, p.frames[s].data(), p.frame_w[s], p.frame_h[s], left, top,
                s == 0 ? 1.0f : p.stream_alpha[s]);
  }
  if (p.shown_window) platform::SetMovieOverlay(p.index, p.shown_x, p.shown_y, W, H, p.picture.data());
}

// A headless run waits (real time) for the decoders to reach the clock,
// so what it shows does not depend on the machine's speed.
void WaitForDecoders(const MoviePlayer& p, int64_t clock) {
  if (platform::CurrentBackend() != platform::Backend::Headless) return;
  for (int s = 0; s < p.stream_count; ++s)
    platform::WaitMovieDecodedPast(p.sources[s], clock, platform::kHeadlessWaitMs);
}

// The longest stream decides, as a single unfinished one keeps the player going.
bool Finished(const MoviePlayer& p) {
  for (int s = 0; s < p.stream_count; ++s) {
    if (!platform::MovieFinished(p.sources[s])) return false;
  }
  return true;
}

void PollPlayer(MoviePlayer& p) {
  if (p.clock_stream >= 0 && platform::MovieSoundDrained(p.sources[p.clock_stream])) {
    // The sound has played out: the time goes on without it.
    p.position = ClockOf(p);
    // position was just read off the sound. The base has to be now, because ClockOf changes to the
    // millisecond clock once clock_stream is -1.
    p.clock_base = platform::NowMs();
    p.clock_stream = -1;
  }
  // Read once, so all streams are asked for frames of the same moment.
  const int64_t clock = ClockOf(p);
  WaitForDecoders(p, clock);
  bool changed = false;
  // The call stands left of the ||, so it runs for each stream even after an earlier one has
  // changed.
  for (int s = 0; s < p.stream_count; ++s)
    changed = platform::TakeMovieFrame(p.sources[s], clock, &p.frames[s], &p.frame_w[s], &p.frame_h[s]) || changed;
  if (changed) Compose(p);
  if (!Finished(p)) return;
  if (p.loop) {
    SetPosition(p, 0);
    return;
  }
  StopMovie(p.index);
  // Resets the object p refers to, so nothing may use the player's state after this.
  CloseMoviePlayer(p.index);
}

// The divisor gives 0.5 for 2 and 0.25 for 4; 0 means opaque, and a negative value is raised to 0,
// invisible.
float StreamAlpha(int32_t g) {
  if (g == 0) return 1.0f;
  float a = 1.0f / static_cast<float>(g);
  if (a < 0.0f) a = 0.0f;
  if (a > 1.0f) a = 1.0f;
  return a;
}

// Reads the operation, the player, a name and seven numbers, whichever the operation uses. Player
// -1 means all players, but only for stop and pause; the other operations ignore it.
void MovieSHandler(OperandCursor c) {
  int32_t op = -1, player = -1;
  char name[kPathSize] = {};
  int32_t v[7] = {};
  c = GetIntOperand(c, &op);
  c = GetIntOperand(c, &player);
  c = GetStringOperand(c, name);
  for (int32_t& x : v) c = GetIntOperand(c, &x);
  name[kPathSize - 1] = '\0';
  if (RedisplayGuard()) return;
  if (!ValidPlayer(player) && player != -1) return;  // no such player
  const bool all = player == -1;
  switch (op) {
    case 0:
      if (!all) OpenMovie(player, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], -1, -1);
      break;
    case 1:
      StopMovie(player);
      CloseMoviePlayer(player);
      break;
    case 2:
      if (!all) SetMovieRect(player, v[0], v[1], v[2], v[3], v[4], v[5]);
      break;
    case 3:
      if (!all) SetMovieLoop(player, v[0]);
      break;
    case 4: PauseMovie(player, v[0]); break;
    case 16:
      // v[6] goes in twice, yet only one use counts: the first stream takes it as the loop flag,
      // while an added one takes it as the divisor of its opacity.
      if (!all) OpenMovieStream(player, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], StreamAlpha(v[6]));
      break;
    case 32:
      // Streams opened by operation 16 stay still until this one runs them.
      if (!all) RunMovie(player, -1, -1);
      break;
    case 128:
    case 129:
    case 130:
      if (!all) {
        const int32_t value = op == 128 ? MoviePlaying(player) : op == 129 ? MovieLooping(player) : MoviePaused(player);
        // v[0] is the number of the register that receives the answer; a number out of range drops
        // it.
        if (v[0] >= 0 && v[0] < kRegisterCount) RegSetInt(v[0], value);
      }
      break;
    default: break;
  }
}

}  // namespace

void InitMoviePlayers() {
  // Clears what an earlier session left, and must come before the list is switched on, because it
  // switches it off.
  CloseAllMovies();
  g_temp_list = true;
}

void CloseAllMovies() {
  for (int p = 0; p < kMoviePlayers; ++p) CloseMoviePlayer(p);
  // Only after the closing above: a reset of an open player would lose its decoders, voices and
  // images unreleased.
  for (MoviePlayer& p : g_players) p = MoviePlayer();
  std::memset(g_suspend_stack, 0, sizeof g_suspend_stack);
  g_suspend_depth = 0;
  // Takes care of copies that no stream has removed.
  if (g_temp_list) TempListDeleteAll();
  g_temp_list = false;
}

// The upper half of mode says how to read the source, the lower half is the show flag: 0x10001
// reads an archive member into memory and shows the movie. The result is 1 once the source is
// prepared, even if RunMovie then refuses; on 0 for a bad name the player's former movie is
// already closed.
int OpenMovie(int32_t player, const char* name, int32_t target, int32_t x, int32_t y, int32_t w, int32_t h,
              int32_t mode, int32_t loop, int32_t object_a, int32_t object_b) {
  if (!ValidPlayer(player)) return 0;
  std::string path;
  uint8_t* image = nullptr;
  uint32_t size = 0, flags = 0;
  MoviePlayer& p = g_players[player];
  // An open player is closed first, so what is read now is not freed by it.
  CloseMoviePlayer(player);
  if (!PrepareSource(p, name, static_cast<uint32_t>(mode), &path, &image, &size, &flags)) return 0;
  BuildMovieGraph(player, path, flags, image, size);
  SetMovieRect(player, target, x, y, w, h, mode & 0xFFFF);
  SetMovieLoop(player, loop);
  RunMovie(player, object_a, object_b);
  return 1;
}

int OpenMovieStream(int32_t player, const char* name, int32_t target, int32_t x, int32_t y, int32_t w,
                    int32_t h, int32_t mode, int32_t loop, float alpha) {
  if (!ValidPlayer(player)) return 0;
  MoviePlayer& p = g_players[player];
  // Checked before the source is read, so there is no image or copy to give back.
  if (p.open && p.stream_count >= kMovieStreams) return 0;  // no room for a fifth stream
  std::string path;
  uint8_t* image = nullptr;
  uint32_t size = 0, flags = 0;
  if (!PrepareSource(p, name, static_cast<uint32_t>(mode), &path, &image, &size, &flags)) return 0;
  if (!p.open || p.stream_count == 0) {
    BuildMovieGraph(player, path, flags, image, size);
    SetMovieRect(player, target, x, y, w, h, mode & 0xFFFF);
    SetMovieLoop(player, loop);
  } else {
    // An added stream brings only its place and opacity; target, show flag and loop stay those of
    // the first.
    AddMovieStream(player, path, flags, x, y, w, h, alpha, image, size);
  }
  return 1;
}

// Player -1 closes all. For one player, the voices and objects are stopped while the streams still
// exist, then the streams are freed, and last the slot is reset.
int CloseMoviePlayer(int32_t player) {
  if (player == -1) {
    for (int p = 0; p < kMoviePlayers; ++p) CloseMoviePlayer(p);
    return 1;
  }
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  MovieClosing = 1;
  StopMovie(player);
  MoviePlayer& p = g_players[player];
  {
    // Waits for whoever holds LockMoviePlayer before the decoders go away. The mutex is not
    // recursive, so a thread holding that lock must not close the same player.
    std::lock_guard<std::mutex> lock(g_sections[player]);
    // Goes over all slots, not just stream_count: a source that failed to open leaves its image in
    // slot 0 with a count of 0.
    for (int s = 0; s < kMovieStreams; ++s) FreeStream(p, s);
  }
  platform::RemoveMovieOverlay(player);
  p = MoviePlayer();
  ForceNoDraw = 0;
  MovieClosing = 0;
  return 1;
}

int SetMovieRect(int32_t player, int32_t target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t show) {
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  MoviePlayer& p = g_players[player];
  p.target_surface = target;
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  p.show_window = show;
  return 1;
}

int SetMovieLoop(int32_t player, int32_t loop) {
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  g_players[player].loop = loop;
  return 1;
}

// Makes the stored rectangle, show flag and target the ones in effect. It may be called on a
// running player to apply new values, and playback goes on from the current time.
int RunMovie(int32_t player, int32_t object_a, int32_t object_b) {
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  MoviePlayer& p = g_players[player];
  // Without a picture (a damaged file, or sound alone) there is no video size.
  if (p.stream_count == 0 || !p.info[0].has_video) return 0;
  int32_t W, H;
  ShownSize(p, &W, &H);
  if (W <= 0 || H <= 0) return 0;
  p.shown_w = W;
  p.shown_h = H;
  p.shown_x = p.x;
  p.shown_y = p.y;
  p.shown_window = p.show_window;
  p.shown_target = p.target_surface;
  platform::SetMovieFrameSize(p.sources[0], p.shown_w, p.shown_h);
  for (int s = 1; s < p.stream_count; ++s) {
    // Turns the fractions back into pixels: 0.25 to 0.75 of a width of 640 asks for frames 320
    // wide.
    const int32_t sw = static_cast<int32_t>((p.stream_rects[s][2] - p.stream_rects[s][0]) * static_cast<float>(p.shown_w));
    const int32_t sh = static_cast<int32_t>((p.stream_rects[s][3] - p.stream_rects[s][1]) * static_cast<float>(p.shown_h));
    platform::SetMovieFrameSize(p.sources[s], sw, sh);
  }
  // What was decoded before at another size is decoded again.
  SetPosition(p, ClockOf(p));
  // Sound at the effect master for a name starting "EF", else at music's.
  const char* file = FileNamePartA(p.names[0]);
  // An empty name fails at the first character, so the second is not read beyond the terminator.
  const bool effect = (file[0] == 'e' || file[0] == 'E') && (file[1] == 'f' || file[1] == 'F');
  const VolumePair& m = MasterVolumePairs[effect ? kGroupSe : kGroupMusic];
  // Percent to hundredths of a decibel: 100 gives 0 and 80 gives -2000.
  const int32_t left = 100 * m.left - 10000, right = 100 * m.right - 10000;
  for (int s = 0; s < p.stream_count; ++s) {
    if (p.voices[s] < 0) continue;
    // The louder side sets the volume and the difference sets the pan: left 100 and right 80 give
    // volume 0 and pan -2000.
    platform::MixerSetVolume(p.voices[s], left > right ? left : right);
    platform::MixerSetPan(p.voices[s], right - left);
  }
  if (p.show_window) ForceNoDraw = 1;
  p.playing = 1;
  p.object_a = object_a;
  p.object_b = object_b;
  // Rebased just before the voices start, so the time spent on preparing does not count as movie
  // time.
  p.clock_base = platform::NowMs();
  ChooseClock(p);
  PlayVoices(p, true);
  return 1;
}

int StopMovie(int32_t player) {
  if (player == -1) {
    for (int p = 0; p < kMoviePlayers; ++p) StopMovie(p);
    return 1;
  }
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  MoviePlayer& p = g_players[player];
  HideObject(p.object_a);
  HideObject(p.object_b);
  // Has to run while playing is still set, since ClockOf no longer adds elapsed milliseconds
  // afterwards. The position is kept, so a later run goes on from here.
  HoldClock(p);
  PlayVoices(p, false);
  p.playing = 0;
  return 1;
}

int PauseMovie(int32_t player, int32_t pause) {
  if (player == -1) {
    for (int p = 0; p < kMoviePlayers; ++p) PauseMovie(p, pause);
    return 1;
  }
  if (!ValidPlayer(player) || !g_players[player].open) return 0;
  MoviePlayer& p = g_players[player];
  if (pause != 0 && p.playing && !p.paused) {
    PlayVoices(p, false);
    // Must come before paused is set, or the milliseconds since the last base would be lost.
    HoldClock(p);
    p.paused = 1;
  } else if (pause == 0 && p.playing && p.paused) {
    p.paused = 0;
    HoldClock(p);
    PlayVoices(p, true);
  }
  return 1;
}

// A paused movie counts as playing, unlike in PollMovies, because a pause leaves the playing flag
// set.
int AnyMoviePlaying() {
  for (const MoviePlayer& p : g_players) {
    if (p.playing) return 1;
  }
  return 0;
}

int PollMovies() {
  int running = 0;
  for (MoviePlayer& p : g_players) {
    if (!p.open || !p.playing || p.paused) continue;
    // Set before the poll, so the call in which the last movie ends still returns 1.
    running = 1;
    PollPlayer(p);
  }
  return running;
}

// Compares the target of the last run; one stored by SetMovieRect since then is not found until
// the next run.
int FindMovieByTarget(int32_t surface) {
  for (int i = 0; i < kMoviePlayers; ++i) {
    if (g_players[i].open && g_players[i].playing && g_players[i].shown_target == surface) return i;
  }
  return -1;
}

// Pairs with UnlockMoviePlayer on the same thread. An invalid number is ignored by both.
void LockMoviePlayer(int32_t player) {
  if (ValidPlayer(player)) g_sections[player].lock();
}

void UnlockMoviePlayer(int32_t player) {
  if (ValidPlayer(player)) g_sections[player].unlock();
}

void SuspendMovies() {
  if (g_suspend_depth >= kSuspendLevels) return;
  SuspendRecord* level = g_suspend_stack[g_suspend_depth];
  for (int i = 0; i < kMoviePlayers; ++i) {
    MoviePlayer& p = g_players[i];
    // A player held by an outer suspension is left as it is: its paused flag is already 1, and
    // reading it again would lose the state it had before.
    if (p.open && p.playing && !p.suspended) {
      p.saved_position = ClockOf(p);
      // Read before PauseMovie, which sets the flag.
      p.was_paused = p.paused;
      PauseMovie(i, 1);
      p.suspended = 1;
    }
    level[i] = {p.open && p.playing && p.suspended != 0, p.generation, p.saved_position, p.was_paused};
  }
  ++g_suspend_depth;
}

void ResumeMovies() {
  if (g_suspend_depth <= 0) return;
  --g_suspend_depth;
  SuspendRecord* level = g_suspend_stack[g_suspend_depth];
  for (int i = 0; i < kMoviePlayers; ++i) {
    MoviePlayer& p = g_players[i];
    const SuspendRecord& r = level[i];
    // Only a player still open from the same build comes back; one closed
    // meanwhile stays closed.
    if (!r.suspended || !p.open || p.generation != r.generation || !p.suspended) continue;
    // Seeks to the moment of the suspension and rebases the clock, so the time in between does not
    // count.
    SetPosition(p, r.position);
    PauseMovie(i, 0);
    // A movie that was already paused before the suspension ends up paused again.
    if (r.was_paused) PauseMovie(i, 1);
    p.suspended = 0;
  }
  std::memset(level, 0, sizeof(SuspendRecord) * kMoviePlayers);
}

// These queries give 0 for an invalid number, and also for a closed player, whose fields are back
// at their defaults.
int32_t MoviePlaying(int32_t player) { return ValidPlayer(player) ? g_players[player].playing : 0; }
int32_t MovieLooping(int32_t player) { return ValidPlayer(player) ? g_players[player].loop : 0; }
int32_t MoviePaused(int32_t player) { return ValidPlayer(player) ? g_players[player].paused : 0; }
int32_t MovieStreamCount(int32_t player) { return ValidPlayer(player) ? g_players[player].stream_count : 0; }
int32_t MovieSuspendDepth() { return g_suspend_depth; }

// Reports the rectangle of the last run, not one stored since; an open player that has not run yet
// gives zeros.
bool MovieRect(int32_t player, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (!ValidPlayer(player) || !g_players[player].open) return false;
  const MoviePlayer& p = g_players[player];
  *x = p.shown_x;
  *y = p.shown_y;
  *w = p.shown_w;
  *h = p.shown_h;
  return true;
}

// Gives the fractions as stored, not pixels. alpha may be null when it is not wanted.
bool MovieStreamRect(int32_t player, int32_t stream, float rect[4], float* alpha) {
  if (!ValidPlayer(player) || stream < 0 || stream >= g_players[player].stream_count) return false;
  const MoviePlayer& p = g_players[player];
  for (int k = 0; k < 4; ++k) rect[k] = p.stream_rects[stream][k];
  if (alpha) *alpha = p.stream_alpha[stream];
  return true;
}

int IsAsfFile(const char* name) {
  if (!name) return 0;
  std::string lower;
  for (size_t i = 0; name[i] != '\0' && lower.size() < kPathSize; ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    // Two-byte characters are copied whole, since their second byte can fall in the range of A to
    // Z and must not be lowered. The check for a following byte keeps the loop from stepping over
    // the terminator.
    if (IsCp932LeadByte(ch) && name[i + 1] != '\0') {
      lower += name[i];
      lower += name[++i];
      continue;
    }
    lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  }
  for (const char* ext : {".asf", ".wma", ".wmv"}) {
    // Matches anywhere in the name, so "a.wmv.bak" counts as well.
    if (lower.find(ext) != std::string::npos) return 1;
  }
  return 0;
}

// 1 stands for the MPEG extensions, 2 for avi and 0 for anything else, a null path included. The
// comparison is exact, so an extension returned in capitals would give 0.
int MovieImageSubtype(const char* path) {
  const char* ext = FileExtA(path ? path : "");
  if (!ext) return 0;
  for (const char* e : {"mpg", "mpeg", "mpa", "mpe"}) {
    if (std::strcmp(ext, e) == 0) return 1;
  }
  return std::strcmp(ext, "avi") == 0 ? 2 : 0;
}

void RegisterMovieHandlers() { SetKeywordHandlerByName("MovieS", MovieSHandler); }

}  // namespace kv
