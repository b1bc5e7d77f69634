// The channel layer: 32 sound channels, each holding at most one mixer
// buffer, with volume, pan, status, play positions and the loop region.
// Callers see 1 or 0; failures go to the sound debug output.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "files/files.h"
#include "script/script.h"
#include "sound/sound.h"

namespace kv {

// Owns the sound channels and turns channel calls into mixer calls. DSLcreate has to succeed
// before sounds can be loaded or played. A file goes through DSLloadTable, which parses it into a
// temporary image, creates the buffer and copies the samples in; a stream has its buffer made by
// DSLcreateStreamBuffer and can be fed through DSLwriteStream, which also copies the bytes into
// the channel's history ring. The playing bit in state is this layer's own copy, and DSLgetStatus
// brings it up to date when a sound ends by itself.
SoundChannel SoundChannels[kSoundChannelCount];
// Looked at when a buffer is being made, so turning a switch on takes effect at the channel's next
// load.
int32_t SpectrumCaptureSwitch[kSoundChannelCount];
float SpectrumWindow[32768];
int32_t SpectrumBandTable[257];
int32_t SpectrumTablesStale = 1;

namespace {

bool g_initialised = false;
std::mutex g_history_mu;  // the ring: a decode thread writes it, the analysis reads it
void* g_window = nullptr;
platform::WaveFormat g_primary{};
SoundDebugSink g_debug_sink = nullptr;

struct FormatFlag {
  int32_t flag;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};
// The flags are compared for equality, not as a mask: 0x400 selects 44100 Hz, mono, 16 bits, while
// a combination such as 0xC00 matches no row and DSLcreate fails.
constexpr FormatFlag kFormatFlags[] = {
    {0x1, 11025, 1, 8},      {0x2, 11025, 2, 8},      {0x4, 11025, 1, 16},     {0x8, 11025, 2, 16},
    {0x10, 22050, 1, 8},     {0x20, 22050, 2, 8},     {0x40, 22050, 1, 16},    {0x80, 22050, 2, 16},
    {0x100, 44100, 1, 8},    {0x200, 44100, 2, 8},    {0x400, 44100, 1, 16},   {0x800, 44100, 2, 16},
    {0x1000, 48000, 1, 8},   {0x2000, 48000, 2, 8},   {0x4000, 48000, 1, 16},  {0x8000, 48000, 2, 16},
    {0x10000, 96000, 1, 8},  {0x20000, 96000, 2, 8},  {0x40000, 96000, 1, 16}, {0x80000, 96000, 2, 16},
};

bool Valid(int32_t ch) { return ch >= 0 && ch < kSoundChannelCount; }

// The gate for calls that need a buffer: a null result covers no mixer, a channel out of range and
// an empty channel alike.
SoundChannel* Loaded(int32_t ch) {
  if (!g_initialised || !Valid(ch) || SoundChannels[ch].buffer == 0) return nullptr;
  return &SoundChannels[ch];
}

// Takes g_history_mu itself, and one thread must not lock a std::mutex twice, so no caller may
// hold it.
void FreeHistory(SoundChannel& c) {
  std::lock_guard<std::mutex> lock(g_history_mu);
  if (!c.history) return;
  std::free(c.history->ring);
  std::free(c.history);
  c.history = nullptr;
}

// A new history when the channel's capture switch is on; a failed
// allocation leaves the channel without one.
void MakeHistory(int32_t ch) {
  SoundChannel& c = SoundChannels[ch];
  FreeHistory(c);
  if (!SpectrumCaptureSwitch[ch] || c.data_size == 0) return;
  auto* h = static_cast<SampleHistory*>(std::calloc(1, sizeof(SampleHistory)));
  if (!h) return;
  h->ring = static_cast<uint8_t*>(std::calloc(1, c.data_size));
  if (!h->ring) {
    std::free(h);
    return;
  }
  h->format_code = static_cast<uint32_t>(c.format.bits_per_sample) * 256u + c.format.channels;
  h->mode_word = 0;
  h->ring_size = c.data_size;
  // The history is complete before the lock is taken and the pointer set, so a decode thread sees
  // either none or a finished one.
  std::lock_guard<std::mutex> lock(g_history_mu);
  c.history = h;
}

// The loop machinery goes with the play: the region is cleared.
void TakeDownLoop(SoundChannel& c) { platform::MixerSetLoop(c.buffer, -1, 0); }

// Steps 1-3 shared by both loaders: stop without rewinding, release.
void EmptyChannel(SoundChannel& c) {
  if (c.state & kChannelPlaying) {
    TakeDownLoop(c);
    platform::MixerStop(c.buffer);
    c.state &= ~kChannelPlaying;
  }
  platform::MixerRelease(c.buffer);
  c.buffer = 0;
}

void FreeImage(SoundChannel& c) {
  FreeFileBlock(c.file_image);
  c.file_image = nullptr;
}

// The window is half a sine wave, 0 at index 0 and 1 at 16384. The band table holds 257 edges
// spaced evenly on a logarithmic scale and cut to whole numbers, from 29 at index 0 to 29721 at
// index 256; the clamp keeps an edge at or below 32767.
void BuildSpectrumTables() {
  const double kPi = 3.14159265358979323846;
  for (int i = 0; i < 32768; ++i) SpectrumWindow[i] = static_cast<float>(std::sin(i * 2.0 * kPi / 65536.0));
  const double base = std::log2(28.721542358398438);
  const double step = std::log2(1034.7822078898366) / 256.0;
  for (int i = 0; i <= 256; ++i) {
    int32_t v = static_cast<int32_t>(std::pow(2.0, base + i * step)) + 1;
    if (v >= 32768) v = 32767;
    SpectrumBandTable[i] = v;
  }
  SpectrumTablesStale = 1;
}

}  // namespace

void SetSoundDebugSink(SoundDebugSink sink) { g_debug_sink = sink; }
void SoundDebugOutput(const char* text) {
  if (g_debug_sink && text) g_debug_sink(text);
}

int DSLisInitialised() { return g_initialised ? 1 : 0; }

int DSLcreate(void* window, int32_t format_flag) {
  if (!window) {
    SoundDebugOutput("DSLcreate : Windows Handle error\n");
    return 0;
  }
  g_window = window;
  // An earlier run is released first; otherwise the memset further down would lose its buffers and
  // histories. A bad format flag after this point therefore leaves the sound uninitialised.
  if (g_initialised) DSLrelease();
  g_primary = platform::WaveFormat{};
  for (const FormatFlag& f : kFormatFlags) {
    if (f.flag != format_flag) continue;
    g_primary = platform::PcmFormat(f.channels, f.bits, f.rate);
  }
  if (g_primary.channels == 0) {
    SoundDebugOutput("DSLcreate : SetFormat play format error\n");
    return 0;
  }
  if (!platform::MixerOpen()) {
    SoundDebugOutput("DSLcreate : DirectSoundCreate error\n");
    return 0;
  }
  BuildSpectrumTables();
  std::memset(SoundChannels, 0, sizeof SoundChannels);
  g_initialised = true;
  return 1;
}

// The flag drops last because DSLstopAllLoops and DSLreleaseAll do nothing once it is false.
void DSLrelease() {
  if (g_initialised) {
    DSLstopAllLoops();
    DSLreleaseAll();
  }
  platform::MixerClose();
  ReleaseSpectrumPlans();
  g_initialised = false;
}

// On success the image stays in c.file_image for the caller to copy from and free. ch is used
// unchecked. A name without the wav extension also returns 1, but offset, size and format are then
// not filled in.
int DSLparseWave(int32_t ch) {
  SoundChannel& c = SoundChannels[ch];
  if (c.path[0] == 0) return 0;
  uint32_t size = 0;
  auto* image = static_cast<uint8_t*>(ReadWholeFile(c.path, 1, 0, 1, &size, 0, 0));
  if (!image) {
    DebugLog("Sound Load Error:[%s]\n", c.path);
    return 0;
  }
  c.file_image = image;
  const char* ext = FileExtA(c.path);
  if (!(std::tolower(static_cast<unsigned char>(ext[0])) == 'w' &&
        std::tolower(static_cast<unsigned char>(ext[1])) == 'a' &&
        std::tolower(static_cast<unsigned char>(ext[2])) == 'v' && ext[3] == 0)) {
    return 1;
  }
  WaveImageInfo info{};
  if (!ParseWaveImage(image, size, &info)) {
    FreeImage(c);
    return 0;
  }
  c.data_offset = info.data_offset;
  c.data_size = info.data_size;
  c.format = info.format;
  return 1;
}

int DSLloadTable(int32_t ch, const char* path) {
  if (!g_initialised || !Valid(ch)) return 0;
  // A stream still writing into this channel's buffer stops first.
  if (StreamSinkOpenOn(ch)) StopStreamChannel(ch);
  SoundChannel& c = SoundChannels[ch];
  EmptyChannel(c);
  // The path is stored before DSLparseWave runs, because that takes the file name from the
  // channel.
  std::snprintf(c.path, sizeof c.path, "%s", path ? path : "");
  // What another file left behind must not describe this one.
  c.data_offset = 0;
  c.data_size = 0;
  c.format = platform::WaveFormat{};
  const int parsed = DSLparseWave(ch);
  if (!parsed) return 0;
  MakeHistory(ch);
  c.buffer = platform::MixerCreateBuffer(c.format, c.data_size);
  if (c.buffer == 0) {
    SoundDebugOutput("DSLloadTable : CreateSoundBuffer  error\n");
    FreeImage(c);
    return 0;
  }
  // A short write counts as failure, and the channel is left without a buffer rather than with
  // part of a sound.
  if (platform::MixerWrite(c.buffer, 0, c.file_image + c.data_offset, c.data_size) != c.data_size) {
    SoundDebugOutput("DSLloadTable : Lock  error\n");
    FreeImage(c);
    platform::MixerRelease(c.buffer);
    c.buffer = 0;
    return 0;
  }
  FreeImage(c);
  return 1;
}

// The channel's format and data size must be filled in beforehand, as they set the size of the
// buffer and the ring. The path is emptied because the channel no longer holds that file.
int DSLcreateStreamBuffer(int32_t ch, bool silent) {
  if (!g_initialised || !Valid(ch)) return 0;
  SoundChannel& c = SoundChannels[ch];
  EmptyChannel(c);
  c.path[0] = 0;
  MakeHistory(ch);
  c.buffer = platform::MixerCreateBuffer(c.format, c.data_size, silent);
  if (c.buffer == 0) {
    SoundDebugOutput("DSLloadTable : CreateSoundBuffer  error\n");
    return 0;
  }
  return 1;
}

int DSLprepareStreamPlay(int32_t ch) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  TakeDownLoop(*c);
  platform::MixerSetLogicalPosition(c->buffer, 0);
  return DSLsyncPositionRule(ch);
}

// Passes the length and the stream's loop points to the mixer, so it has to run again after those
// fields change.
int DSLsyncPositionRule(int32_t ch) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  return platform::MixerSetPositionRule(c->buffer, {c->length_frames, c->stream_loop_start, c->stream_loop_end})
             ? 1
             : 0;
}

// Bit 0 of flags makes the buffer repeat, and loop_end decides whether a region is set: with bit 0
// on and loop_end 0 the whole buffer repeats.
int DSLplay(int32_t ch, uint32_t flags) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  // A play replaces the loop region of any earlier play. A loop end past
  // the buffer's last frame cannot be placed: the play fails.
  if (c->loop_end > 0) {
    if (!platform::MixerSetLoop(c->buffer, c->loop_start, c->loop_end)) {
      DSLstop(ch);
      return 0;
    }
  } else {
    TakeDownLoop(*c);
  }
  platform::MixerSetLogicalPosition(c->buffer, 0);
  DSLsyncPositionRule(ch);
  if (!platform::MixerPlay(c->buffer, (flags & 1) != 0)) {
    SoundDebugOutput("DSLloadTable : play  error\n");
    return 0;
  }
  // Set once the mixer has accepted the play. DSLstop leaves a channel without this bit alone.
  c->state |= kChannelPlaying;
  return 1;
}

// A channel out of range gives 1, a missing mixer gives 0. The buffer stays loaded and its cursor
// goes back to 0, so that it can be played again from the start; DSLstopAllLoops does not rewind.
int DSLstop(int32_t ch) {
  if (!g_initialised) return 0;
  if (!Valid(ch)) return 1;
  SoundChannel& c = SoundChannels[ch];
  if (c.state & kChannelPlaying) {
    TakeDownLoop(c);
    platform::MixerStop(c.buffer);
    platform::MixerSetCursor(c.buffer, 0);
    c.state &= ~kChannelPlaying;
  }
  return 1;
}

int DSLgetStatus(int32_t ch, uint32_t* status) {
  if (status) *status = 0;
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  bool playing = false;
  if (!platform::MixerIsPlaying(c->buffer, &playing)) {
    SoundDebugOutput("DSLloadTable : GetStatus  error\n");
    return 0;
  }
  if (playing) {
    c->state |= kChannelPlaying;
    if (status) *status |= kChannelPlaying;
  } else if (c->state & kChannelPlaying) {
    // Ended by itself: the loop machinery goes, the cursor stays.
    TakeDownLoop(*c);
    c->state &= ~kChannelPlaying;
  }
  return 1;
}

int DSLsetVolume(int32_t ch, int32_t volume) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  // The scale of 0 to 100 becomes -10000 to 0: 80 gives -2000, and DSLgetVolume turns -2000 back
  // into 80.
  if (!platform::MixerSetVolume(c->buffer, 100 * volume - 10000)) {
    SoundDebugOutput("DSLsetVolume : SetVolume  error\n");
    return 0;
  }
  return 1;
}

int DSLgetVolume(int32_t ch, int32_t* volume) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  int32_t att = 0;
  if (!platform::MixerGetVolume(c->buffer, &att)) {
    SoundDebugOutput("DSLgetVolume : GetVolume  error\n");
    return 0;
  }
  if (volume) *volume = (att + 10000) / 100;
  return 1;
}

int DSLsetPan(int32_t ch, int32_t pan) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  if (pan < -100) pan = -100;
  if (pan > 100) pan = 100;
  if (!platform::MixerSetPan(c->buffer, 100 * pan)) {
    SoundDebugOutput("DSLsetPan : SetPan  error\n");
    return 0;
  }
  return 1;
}

// -1 stands for no position, as with a stopped sound, because 0 is a real first frame.
int32_t DSLgetPosition(int32_t ch) {
  SoundChannel* c = Loaded(ch);
  if (!c) return -1;
  bool playing = false;
  uint32_t frame = 0;
  if (!platform::MixerIsPlaying(c->buffer, &playing) || !playing) return -1;
  if (!platform::MixerGetCursor(c->buffer, &frame)) return -1;
  return static_cast<int32_t>(frame);
}

int32_t DSLgetLogicalPosition(int32_t ch) {
  SoundChannel* c = Loaded(ch);
  int32_t pos = -1;
  if (!c || !platform::MixerGetLogicalPosition(c->buffer, &pos)) return -1;
  return pos;
}

uint32_t DSLwriteStream(int32_t ch, uint32_t offset, const void* data, uint32_t size) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  const uint32_t written = platform::MixerWrite(c->buffer, offset, data, size);
  if (written == 0) return 0;
  // Just the bytes the mixer accepted go into the history, so a short write does not put unheard
  // samples there.
  AppendSampleHistory(ch, offset, data, written);
  return written;
}

uint8_t* DSLstreamBytes(int32_t ch) {
  SoundChannel* c = Loaded(ch);
  return c ? platform::MixerBufferBytes(c->buffer) : nullptr;
}

uint32_t DSLreadBuffer(int32_t ch, uint32_t offset, void* dest, uint32_t size) {
  SoundChannel* c = Loaded(ch);
  if (!c) return 0;
  if (StreamSinkOpenOn(ch)) SettleStreams();  // a decode thread writes into it
  return platform::MixerRead(c->buffer, offset, dest, size);
}

void DSLstopAllLoops() {
  if (!g_initialised) return;
  for (SoundChannel& c : SoundChannels) {
    if (!(c.state & kChannelPlaying)) continue;
    TakeDownLoop(c);
    platform::MixerStop(c.buffer);
    c.state &= ~kChannelPlaying;
  }
}

void DSLreleaseAll() {
  if (!g_initialised) return;
  DSLstopAllLoops();
  for (SoundChannel& c : SoundChannels) {
    platform::MixerRelease(c.buffer);
    c.buffer = 0;
    FreeImage(c);
    FreeHistory(c);
  }
}

// ---- sample history ------------------------------------------------------------

int AppendSampleHistory(int32_t ch, uint32_t, const void* data, uint32_t size) {
  // The lock comes before the look at history, because FreeHistory may free it from another
  // thread.
  std::lock_guard<std::mutex> lock(g_history_mu);
  if (!Valid(ch) || !SoundChannels[ch].history) return 0;
  SampleHistory& h = *SoundChannels[ch].history;
  const auto* src = static_cast<const uint8_t*>(data);
  // A block never exceeds the ring (the ring has the buffer's size), so it
  // wraps at most once; a larger one keeps only its last ring's worth.
  if (size > h.ring_size) {
    src += size - h.ring_size;
    size = h.ring_size;
  }
  // With a ring of 1000 bytes and write_pos 900, a block of 300 puts 100 at the end and 200 at the
  // start; write_pos becomes 200 and wrap_total grows by 1000.
  const uint32_t room = h.ring_size - h.write_pos;
  if (size > room) {
    std::memcpy(h.ring + h.write_pos, src, room);
    h.write_pos = 0;
    h.wrap_total += h.ring_size;
    src += room;
    size -= room;
  }
  std::memcpy(h.ring + h.write_pos, src, size);
  // write_pos may equal ring_size after an exact fit; room is then 0 and the next block starts by
  // wrapping.
  h.write_pos += size;
  return 1;
}

void CopySampleHistory(int32_t ch, uint32_t offset, uint8_t* dest, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_history_mu);
  const SampleHistory* h = Valid(ch) ? SoundChannels[ch].history : nullptr;
  if (!h || h->ring_size == 0) {
    // Without a history the caller gets zeros instead of unset memory, and the modulo below never
    // divides by 0.
    std::memset(dest, 0, size);
    return;
  }
  // An offset past the ring wraps: with 1000 bytes, offset 2900 starts at 900. A size beyond the
  // ring repeats its contents.
  uint32_t at = offset % h->ring_size;
  while (size > 0) {
    const uint32_t n = std::min(size, h->ring_size - at);
    std::memcpy(dest, h->ring + at, n);
    dest += n;
    size -= n;
    at = 0;
  }
}

}  // namespace kv
