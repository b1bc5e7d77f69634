// The sound mixer: the engine's one output device (44100 Hz, 16-bit stereo)
// and the voices mixed into it. A voice is either a sound buffer (a block
// of PCM played once or in a loop, written and read at byte offsets, with
// a loop region, a logical play position and optional segment
// notifications for streaming) or a push voice (44100 Hz 16-bit stereo
// frames queued by a producer and consumed as they play).
//
// Output: the SDL backend renders in the audio device's callback; without
// a device (or after it was removed) a real-time null output takes over.
// The headless backend renders on the thread that moves the virtual clock,
// up to output frame floor(virtual ms x 44.1), so runs sound the same.
//
// Every call is safe from any thread; one lock guards all voices.
#pragma once
#include <cstdint>
#include <string>

namespace kv::platform {

constexpr uint32_t kMixerRate = 44100;
constexpr uint32_t kMixerBlockFrames = 1024;

// A wave format as stored in sound files (the 40-byte extensible layout).
struct WaveFormat {
  uint16_t format_tag;  // 1 PCM, 0xFFFE extensible
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extension_size;
  uint16_t valid_bits;
  uint32_t channel_mask;
  uint8_t sub_format[16];
};
static_assert(sizeof(WaveFormat) == 40);

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Plain PCM: block align (bits x channels + 7) / 8, bytes per second
// block align x rate, no extension.
inline WaveFormat PcmFormat(uint16_t channels, uint16_t bits, uint32_t rate) {
  WaveFormat f{};
  f.format_tag = kWaveFormatPcm;
  f.channels = channels;
  f.bits_per_sample = bits;
  f.samples_per_sec = rate;
  f.block_align = static_cast<uint16_t>((bits * channels + 7) / 8);
  f.avg_bytes_per_sec = f.block_align * rate;
  return f;
}
// Volume and pan in hundredths of a decibel.
constexpr int32_t kVolumeMin = -10000;
constexpr int32_t kVolumeMax = 0;
constexpr int32_t kPanLeft = -10000;
constexpr int32_t kPanRight = 10000;
constexpr uint32_t kMinBufferBytes = 4;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;
constexpr uint32_t kMinBufferRate = 100;     // frames a second
constexpr uint32_t kMaxBufferRate = 200000;

// A voice handle; 0 is none.
using Voice = int32_t;

// ---- the device ----------------------------------------------------------
// Opens the output for the current backend. False only when the mixer
// itself cannot start; a missing audio device is not a failure (the null
// output plays instead, with one line on stderr).
bool MixerOpen();
// Releases every voice and closes the output.
void MixerClose();
bool MixerIsOpen();
// True when a real audio device is heard (SDL backend with a device).
bool MixerHasDevice();

// ---- sound buffers -------------------------------------------------------
// True when the format and size are accepted: PCM or extensible PCM, 8 or
// 16 bits, 1-8 channels, block align = channels x bits / 8, a rate of
// kMinBufferRate..kMaxBufferRate, size kMinBufferBytes..kMaxBufferBytes.
bool MixerFormatAccepted(const WaveFormat& format, uint32_t bytes);
// A silent buffer, stopped at cursor 0, volume 0, pan 0; 0 when refused or
// the mixer is closed. Not `silent`: the bytes are left as they come, for
// a writer that fills every one before the buffer plays.
Voice MixerCreateBuffer(const WaveFormat& format, uint32_t bytes, bool silent = true);
// After this returns nothing reads or writes the voice any more.
void MixerRelease(Voice voice);
// Copies at a byte offset, wrapping once at the end; the number of bytes
// copied, 0 when offset >= size or size > the buffer's size.
uint32_t MixerWrite(Voice voice, uint32_t offset, const void* data, uint32_t size);
uint32_t MixerRead(Voice voice, uint32_t offset, void* dest, uint32_t size);
// The bytes of a stopped buffer (its size as created), for a writer that
// fills it in place rather than through MixerWrite; nullptr when unknown,
// a push voice or playing. Valid until the buffer is released; the writer
// is done before the buffer plays.
uint8_t* MixerBufferBytes(Voice voice);
// Plays from the cursor, once or looping over the whole buffer.
bool MixerPlay(Voice voice, bool looping);
// Stops; the cursor stays where it is.
bool MixerStop(Voice voice);
bool MixerIsPlaying(Voice voice, bool* playing);
// Play cursor in frames: the source frame being heard (a voice at another
// rate is resampled, and its resampler reads ahead); false for no such voice.
bool MixerGetCursor(Voice voice, uint32_t* frame);
// False when the frame lies outside the buffer.
bool MixerSetCursor(Voice voice, uint32_t frame);
// Volume -10000..0 and pan -10000..10000 (clamped); getters give the value
// set. Left gain 10^((v - max(p, 0)) / 2000), right 10^((v + min(p, 0)) /
// 2000); a side at -10000 or below is exact silence.
bool MixerSetVolume(Voice voice, int32_t volume);
bool MixerGetVolume(Voice voice, int32_t* volume);
bool MixerSetPan(Voice voice, int32_t pan);
bool MixerGetPan(Voice voice, int32_t* pan);
// The loop region: when the cursor reaches frame `end` it goes on at
// `start` in the same render step. end <= 0 or start < 0: no jump. False
// when end lies past the buffer's last frame.
bool MixerSetLoop(Voice voice, int32_t start, int32_t end);

// The logical play position in frames, kept per rendered frame: it grows
// with the cursor (a wrap adds the buffer's frames), is taken modulo
// `length` when that is above 0 and folded back by (end - start) past
// `fold_end` when that is 0 or more; a loop jump sets it to the jump's
// target.
struct PositionRule {
  int32_t length;
  int32_t fold_start;
  int32_t fold_end;
};
bool MixerSetPositionRule(Voice voice, const PositionRule& rule);
bool MixerSetLogicalPosition(Voice voice, int32_t position);
// Read back at the frame being heard, as the cursor.
bool MixerGetLogicalPosition(Voice voice, int32_t* position);

// ---- segment notifications (streaming buffers) ---------------------------
// Splits the buffer into `count` equal segments (1-32) whose last frames
// notify as the cursor passes them. Each notification frees one segment;
// the one that frees the last busy segment (all have played and nothing
// new was queued) is an underrun: the buffer stops with its cursor at 0.
// Both happen in one locked step. count 0 removes the notifier.
bool MixerSetSegments(Voice voice, uint32_t count);
// Takes one free segment, waiting up to timeout_ms of real time; false on
// time-out, or when the notifier was removed or the voice released.
bool MixerTakeSegment(Voice voice, uint32_t timeout_ms);
// Free segments and underruns so far.
bool MixerSegmentState(Voice voice, uint32_t* free_count, uint32_t* underruns);
// The streaming writer's word and switch live with the notifier, so the
// underrun resets them in its locked step: writes go at the write offset
// (which then moves on, modulo the buffer), and the first write after a
// (re)start begins looping playback. Returns the bytes written (0 on a
// refused copy) and whether this write started playback.
uint32_t MixerSegmentWrite(Voice voice, const void* data, uint32_t size, uint32_t* offset, bool* started_now);
// The started switch: set by the first write, cleared by an underrun and
// by MixerSegmentRestart (with the write offset back to 0).
bool MixerSegmentStarted(Voice voice);
bool MixerSegmentRestart(Voice voice);
// Makes a MixerTakeSegment waiting on the voice (now or next) return false.
bool MixerInterruptSegmentWait(Voice voice);
// Segments taken and not yet given back (written, being written, or
// playing); 0 while the writer has not started playback.
uint32_t MixerSegmentsBusy(Voice voice);
// True while a taker waits on the voice with no free segment.
bool MixerSegmentWaiterBlocked(Voice voice);
// A count of the changes below (read it before looking at the state).
uint64_t MixerChangeCount();
// Waits until the count moved past `seen` (a segment taker started
// waiting, a segment was freed, ...) or the time-out (microseconds)
// passes.
void MixerWaitForChange(uint64_t seen, uint32_t timeout_us);
// Headless: called (without the mixer's lock) before each rendered block
// (settle false) and after the last block of a clock step (settle true),
// so producers on other threads can finish what they are doing first.
void MixerSetRenderGate(void (*gate)(bool settle));

// ---- push voices ---------------------------------------------------------
// 44100 Hz 16-bit stereo frames queued by a producer; the voice plays what
// is queued (silence when it runs dry) while playing is on, and counts the
// frames it consumed. Volume and pan as for buffers; starts stopped.
Voice MixerCreatePushVoice();
// Queues interleaved frames; returns the number queued.
uint32_t MixerPush(Voice voice, const int16_t* frames, uint32_t count);
uint32_t MixerPushQueued(Voice voice);
uint64_t MixerPushConsumed(Voice voice);
// Drops what is queued (the consumed count stays).
bool MixerPushClear(Voice voice);
// Headless only: while hold is on and the voice plays, a render waits (up
// to kHeadlessWaitMs of real time) until the voice holds the frames it needs,
// so a producer on another thread is heard the same in every run.
bool MixerPushSetHold(Voice voice, bool hold);

// ---- stepping, capture and tests -----------------------------------------
// Renders the next `frames` output frames (interleaved stereo) of every
// playing voice. The outputs call this; tests and benchmarks may too.
void MixerRender(int16_t* out, uint32_t frames);
// Headless: the virtual clock moved to `ms`; renders up to frame
// floor(ms x 44.1) (called by the headless backend).
void MixerClockMoved(uint64_t ms);
// Headless: output frames rendered since the clock's 0.
uint64_t MixerRenderedFrames();
// Headless: back to frame 0 (with the clock).
void MixerResetOutput();
// Writes every rendered frame to a 16-bit stereo WAV file as it is
// rendered (headless: from the clock's 0). False when it cannot be
// created. The file is finished by MixerCloseCapture or PlatformShutdown.
bool MixerCaptureToFile(const std::string& utf8_path);
// False when a write failed since the capture began.
bool MixerCloseCapture();
// Every rendered block also goes to `sink` (null: none).
using MixerSink = void (*)(const int16_t* frames, uint32_t count, void* user);
void MixerSetSink(MixerSink sink, void* user);

}  // namespace kv::platform
