// The stream sink over a channel's streaming buffer, the stream system and
// the stream-channel operations the front end calls by channel number.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "sound/sound.h"
#include "sound/streams.h"

namespace kv {
namespace {

// Runs the path from an Ogg stream to the mixer for each sound channel. OpenStreamChannel pairs a
// stream with a sink in g_sys, and PlayStreamChannel starts the stream, whose decode thread then
// hands PCM to PcmStreamSink::Write one segment at a time. Write waits for a free segment of the
// channel buffer, fills it and, when that starts playback, signals the event on which
// PlayStreamChannel sleeps. InitStreamSystem has to succeed before a channel can be opened, and
// ShutdownStreamSystem tears down every pair.
constexpr uint32_t kSegments = 8;

// A channel counts as a stream channel only while both its stream and its sink are set, which is
// what Both tests. A half-built pair, left when CreateStream fails, is therefore refused by the
// calls that need both, and the next open or the shutdown drops it.
struct StreamSystem {
  bool pool_ready = false;
  OggStream* host = nullptr;
  OggStream* streams[kSoundChannelCount] = {};
  PcmStreamSink* sinks[kSoundChannelCount] = {};
};
StreamSystem g_sys;

// Guards no data of its own: it orders the wake-ups against the check made in PlayStreamChannel,
// whose conditions live in the sink, the mixer and the stream.
std::mutex g_event_mu;
std::condition_variable g_event_cv;

bool Valid(int32_t ch) { return ch >= 0 && ch < kSoundChannelCount; }
bool Both(int32_t ch) { return Valid(ch) && g_sys.streams[ch] && g_sys.sinks[ch]; }

// Headless waits for the decode threads, so what a frame sees and hears
// never depends on the machine's speed. Before each rendered block a
// decoder is at least far enough ahead that the block sounds the same;
// at the end of a clock step it has refilled every free segment where the
// frame may see it: a stream being captured for the spectrum (its sample
// history), or one that reached its end (the sink closes). Once a stream
// has started, and before a frame reads a stream's buffer, every decoder
// has.
enum class Settle { kBlock, kStep, kAll };

void WaitForDecoders(Settle settle) {
  if (platform::CurrentBackend() != platform::Backend::Headless) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::kHeadlessWaitMs);
  for (;;) {
    // The count is read before the streams are examined, so a change that lands during the scan
    // already differs from it and is not slept through.
    const uint64_t seen = platform::MixerChangeCount();
    bool idle = true;
    for (int ch = 0; ch < kSoundChannelCount; ++ch) {
      const OggStream* s = g_sys.streams[ch];
      if (!s) continue;
      const bool exact = settle == Settle::kAll ||
                         (settle == Settle::kStep && (s->Ending() || SpectrumCaptureSwitch[ch] != 0));
      if (!s->Idle(exact)) idle = false;
    }
    // The deadline bounds the whole wait: a decoder that never becomes idle delays the caller but
    // cannot hang it.
    if (idle || std::chrono::steady_clock::now() > deadline) return;
    platform::MixerWaitForChange(seen, 1000);
  }
}

void RenderGate(bool step_end) { WaitForDecoders(step_end ? Settle::kStep : Settle::kBlock); }

void DropChannel(int32_t ch) {
  // The stream goes first because it holds a pointer to the sink and its decode thread may be
  // inside Write; the sink must outlive it.
  DestroyStream(g_sys.streams[ch]);
  delete g_sys.sinks[ch];
  g_sys.streams[ch] = nullptr;
  g_sys.sinks[ch] = nullptr;
}

}  // namespace

void SettleStreams() { WaitForDecoders(Settle::kAll); }

void NotifyStreamEvent() {
  // Taking the mutex keeps a notification from falling between a waiter's test of its condition
  // and its going to sleep, where it would be lost.
  std::lock_guard<std::mutex> lock(g_event_mu);
  g_event_cv.notify_all();
}

OggStream* ChannelStream(int32_t ch) { return Both(ch) ? g_sys.streams[ch] : nullptr; }
PcmStreamSink* ChannelSink(int32_t ch) { return Both(ch) ? g_sys.sinks[ch] : nullptr; }

platform::WaveFormat StreamChannelFormat(int32_t channels, int32_t bits, int32_t rate) {
  platform::WaveFormat f = platform::PcmFormat(static_cast<uint16_t>(channels), static_cast<uint16_t>(bits),
                                               static_cast<uint32_t>(rate));
  if (channels > 2) {
    static const uint8_t kPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.format_tag = platform::kWaveFormatExtensible;
    // Counts the bytes that follow the basic header: 2 for the valid bits, 4 for the channel mask
    // and 16 for the sub-format make 22.
    f.extension_size = 22;
    f.valid_bits = static_cast<uint16_t>(bits);
    f.channel_mask = channels == 4 ? 0x33u : channels == 6 ? 0x3Fu : channels == 8 ? 0xFFu : 0u;
    std::memcpy(f.sub_format, kPcm, 16);
  }
  return f;
}

// ---- PcmStreamSink -----------------------------------------------------------------

PcmStreamSink::~PcmStreamSink() {
  // Stop has to precede Close, since it does nothing once open_ is false. A sink that was closed
  // already passes through both without effect.
  Stop();
  Close();
}

int PcmStreamSink::Open(int32_t, const int32_t format[4]) {
  if (open_ || !Valid(channel_)) return 0;
  SoundChannel& c = SoundChannels[channel_];
  const int32_t channels = format[0], bits = format[1], rate = format[2], segment = format[3];
  // The format is checked before the channel is touched, so a refused format leaves the channel's
  // own format and buffer as they were.
  if (channels < 1 || channels > 8 || (bits != 8 && bits != 16) || rate < 1 || segment < 4) return 0;
  c.format = StreamChannelFormat(channels, bits, rate);
  // The buffer is exactly eight segments long; a segment of 65536 bytes gives 524288.
  c.data_size = kSegments * static_cast<uint32_t>(segment);
  if (!DSLcreateStreamBuffer(channel_)) {
    DSLstop(channel_);
    return 0;
  }
  open_ = true;
  if (!platform::MixerSetSegments(c.buffer, kSegments)) {
    DSLstop(channel_);
    open_ = false;
    return 0;
  }
  run_played_ = false;
  std::lock_guard<std::mutex> lock(mu_);
  write_offset_ = 0;
  return 1;
}

int PcmStreamSink::Close() {
  if (!open_) return 0;
  DSLstop(channel_);
  platform::MixerSetSegments(SoundChannels[channel_].buffer, 0);
  open_ = false;
  NotifyStreamEvent();
  return 1;
}

int PcmStreamSink::Write(const uint8_t* data, uint32_t size, int32_t, int32_t, int32_t) {
  if (!open_) return 0;
  SoundChannel& c = SoundChannels[channel_];
  while (!platform::MixerTakeSegment(c.buffer, 50)) {
    // A command broke the wait (or it timed out): serve it; a stop or a
    // seek drops this write.
    if (wait_hook_ && wait_hook_->ServeDuringWait()) return 0;
    // Serving a command can close the sink even when the write is not dropped, so the flag is
    // tested again before the next wait.
    if (!open_) return 0;
  }
  if (!run_played_) {
    // The run's first play: the logical position starts at 0 (a restart
    // after an underrun keeps it).
    DSLprepareStreamPlay(channel_);
    run_played_ = true;
  }
  uint32_t offset = 0;
  bool started_now = false;
  // A short write returns before the sample history and the write offset are updated, so neither
  // ever counts bytes that were not taken whole.
  if (platform::MixerSegmentWrite(c.buffer, data, size, &offset, &started_now) != size) return 0;
  AppendSampleHistory(channel_, offset, data, size);
  int32_t a = 0, b = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The next write position wraps at the buffer's end: in a 524288-byte buffer, 65536 bytes
    // written at 458752 bring it back to 0.
    write_offset_ = c.data_size ? (offset + size) % c.data_size : 0;
    a = volume_a_;
    b = volume_b_;
  }
  if (started_now) {
    c.state |= kChannelPlaying;
    // Called after the block above has released mu_, because SetVolumePair locks the same
    // non-recursive mutex. It applies the stored pair to playback that has just begun.
    SetVolumePair(a, b);
    NotifyStreamEvent();
  }
  return 1;
}

int PcmStreamSink::Stop() {
  if (!open_) return 0;
  platform::MixerSegmentRestart(SoundChannels[channel_].buffer);
  return DSLstop(channel_);
}

bool PcmStreamSink::Started() const {
  return open_ && platform::MixerSegmentStarted(SoundChannels[channel_].buffer);
}

// Turns two side levels into one volume and a pan: the louder side is the volume and the
// difference the pan, so a = 80 and b = 100 give volume 100 and pan 20. The pair is kept for Write
// to apply again when playback starts. While the sink is closed nothing is stored, and the result
// is 0 either way.
int PcmStreamSink::SetVolumePair(int32_t a, int32_t b) {
  if (!open_) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  volume_a_ = a;
  volume_b_ = b;
  DSLsetVolume(channel_, a > b ? a : b);
  DSLsetPan(channel_, b - a);
  return 0;
}

// Gives the buffer frame that lies n frames past the write offset, wrapped at the buffer's end.
// With 4-byte frames, a 524288-byte buffer, an offset of 524280 and n = 5, the sum 524300 wraps to
// byte 12, which is frame 3. An unset format or an empty buffer gives 0 instead of a division by
// zero.
int32_t PcmStreamSink::FrameAt(int32_t n) {
  const SoundChannel& c = SoundChannels[channel_];
  const uint32_t align = c.format.block_align;
  if (!align || !c.data_size) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int32_t>(((static_cast<uint64_t>(align) * static_cast<uint32_t>(n) + write_offset_) % c.data_size) /
                              align);
}

int PcmStreamSink::SetTotalLength(int32_t frames) {
  SoundChannels[channel_].length_frames = frames;
  // The length and the stream loop points both feed the position rule, so each setter syncs it
  // after storing; SetLoopPoints stores its values without a sync.
  DSLsyncPositionRule(channel_);
  return 1;
}

int PcmStreamSink::SetStreamFold(int32_t start, int32_t end) {
  SoundChannels[channel_].stream_loop_start = start;
  SoundChannels[channel_].stream_loop_end = end;
  DSLsyncPositionRule(channel_);
  return 1;
}

int PcmStreamSink::SetLoopPoints(int32_t start, int32_t end) {
  SoundChannels[channel_].loop_start = start;
  SoundChannels[channel_].loop_end = end;
  return 1;
}

void PcmStreamSink::InterruptWait() {
  if (open_) platform::MixerInterruptSegmentWait(SoundChannels[channel_].buffer);
}

uint32_t PcmStreamSink::BusySegments() const {
  return open_ ? platform::MixerSegmentsBusy(SoundChannels[channel_].buffer) : 0;
}

bool PcmStreamSink::WaitBlocked() const {
  return open_ && platform::MixerSegmentWaiterBlocked(SoundChannels[channel_].buffer);
}

// ---- the stream system ---------------------------------------------------------------

int32_t IgnoreStreamStatus(int32_t, int32_t, void*) { return 0; }

void InitStreamSystem() {
  if (!g_sys.pool_ready) g_sys.pool_ready = InitStreamPool() != 0;
  if (!g_sys.pool_ready) return;
  g_sys.host = CreateStream();
  // Without a host the pool is undone too, so pool_ready stays false and later opens are refused.
  if (!g_sys.host) {
    DestroyAllStreams();
    g_sys.pool_ready = false;
    return;
  }
  for (int ch = 0; ch < kSoundChannelCount; ++ch) {
    g_sys.streams[ch] = nullptr;
    g_sys.sinks[ch] = nullptr;
  }
  g_sys.host->SetHostWindow(nullptr, nullptr);
  g_sys.host->SetHostFolders(nullptr, nullptr, 1);
  g_sys.host->SetKeyWord(0x4B56);
  // Installed last, once the channel tables are cleared, since the gate walks them.
  platform::MixerSetRenderGate(RenderGate);
}

void ShutdownStreamSystem() {
  // The gate is removed first, so that no later render looks through the channels while they are
  // being dropped.
  platform::MixerSetRenderGate(nullptr);
  for (int ch = 0; ch < kSoundChannelCount; ++ch) DropChannel(ch);
  DestroyStream(g_sys.host);
  g_sys.host = nullptr;
  DestroyAllStreams();
  g_sys.pool_ready = false;
}

void RefreshStreamHost() {
  if (!g_sys.pool_ready || !g_sys.host) return;
  g_sys.host->SetHostWindow(nullptr, nullptr);
  g_sys.host->SetHostFolders(nullptr, nullptr, 1);
}

int StreamFileExists(const char* path) {
  if (!g_sys.pool_ready || !g_sys.host || !path) return 0;
  return g_sys.host->FileExists(path);
}

int OpenStreamChannel(int32_t ch, const char* name) {
  if (!DSLisInitialised() || !g_sys.pool_ready || !g_sys.host || !Valid(ch)) return 0;
  DropChannel(ch);
  g_sys.sinks[ch] = new PcmStreamSink(ch);
  g_sys.streams[ch] = CreateStream();
  if (!g_sys.streams[ch]) return 0;
  OggStream* s = g_sys.streams[ch];
  s->SetSink(g_sys.sinks[ch]);
  s->SetStatusCallback(IgnoreStreamStatus, nullptr);
  return s->OpenFile(name ? name : "");
}

int CloseStreamChannel(int32_t ch) {
  if (!Both(ch)) return 0;
  DropChannel(ch);
  return 1;
}

int PlayStreamChannel(int32_t ch, const char* path, int32_t loop_start, int32_t loop_end, int32_t a, int32_t b) {
  if (!Both(ch)) return 0;
  OggStream* s = g_sys.streams[ch];
  PcmStreamSink* sink = g_sys.sinks[ch];
  StopStreamChannel(ch);
  sink->SetVolumePair(0, 0);
  s->SetLoopStart(loop_start);
  s->SetLoopEnd(loop_end);
  if (!s->Start()) return 0;
  {
    // Until the first segment plays, or the decode thread has ended
    // without writing (nothing to play): then the play failed.
    std::unique_lock<std::mutex> lock(g_event_mu);
    // The thread's end is part of the condition because a stream that writes nothing never starts
    // the sink, and this wait has no timeout.
    g_event_cv.wait(lock, [&] { return sink->Started() || s->ThreadEnded(); });
  }
  if (!sink->Started()) return 0;
  SettleStreams();
  sink->SetVolumePair(a, b);
  // The path is recorded only after a successful start, cut to the size of the field.
  std::snprintf(SoundChannels[ch].path, sizeof SoundChannels[ch].path, "%s", path ? path : "");
  return 1;
}

int StopStreamChannel(int32_t ch) {
  if (!Both(ch)) return 0;
  g_sys.streams[ch]->Stop();
  return 1;
}

int SetStreamLoop(int32_t ch, int32_t start, int32_t end) {
  if (!Both(ch)) return 0;
  g_sys.streams[ch]->SetLoopStart(start);
  g_sys.streams[ch]->SetLoopEnd(end);
  return 1;
}

// Reports 1 even for a channel without a stream, where the volumes are ignored.
int SetStreamVolume(int32_t ch, int32_t a, int32_t b) {
  if (Both(ch)) g_sys.sinks[ch]->SetVolumePair(a, b);
  return 1;
}

// The stream's own Tell serves only as a validity test. The position returned is the channel's
// logical one, as the decoder runs ahead of what is heard.
int32_t GetStreamPosition(int32_t ch) {
  if (!Both(ch) || g_sys.streams[ch]->Tell() < 0) return -1;
  return DSLgetLogicalPosition(ch);
}

// Needs the stream alone, not the sink, because the samples go straight into the channel's buffer.
int DecodeStreamToChannel(int32_t ch) {
  if (!Valid(ch) || !g_sys.streams[ch]) return -1;
  return g_sys.streams[ch]->DecodeToChannel(ch);
}

int StreamSinkOpenOn(int32_t ch) { return Valid(ch) && g_sys.sinks[ch] && g_sys.sinks[ch]->IsOpen() ? 1 : 0; }

}  // namespace kv
