// Ogg streams and the stream sink, inside the sound subsystem: an
// OggStream decodes a file held in memory, on a decode thread of its own
// into a StreamSink segment by segment (looping at sample-exact points), or
// whole into a channel buffer. The decoder sits behind an interface so
// tests can feed known PCM.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mixer.h"

namespace kv {

// ---- the decoder ---------------------------------------------------------
constexpr long kDecodeHole = -3;  // a gap in the data: skipped

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Opens over an image the caller keeps; false when it is not Ogg Vorbis.
  virtual bool Open(const uint8_t* image, uint32_t size) = 0;
  virtual void Clear() = 0;
  virtual bool IsOpen() const = 0;
  virtual int Channels() const = 0;
  virtual int Rate() const = 0;
  virtual int64_t Total() const = 0;  // frames of the whole file
  virtual int64_t Tell() const = 0;   // frames decoded so far
  // Up to `bytes` of 16-bit signed little-endian PCM: the count, 0 at the
  // end, kDecodeHole for a gap, any other negative for damaged data.
  virtual long Read(char* dest, int bytes) = 0;
  virtual bool Seek(int64_t frame) = 0;  // sample-exact
  virtual bool RewindPage() = 0;         // page-exact, to frame 0
};

using DecoderFactory = std::unique_ptr<StreamDecoder> (*)();
std::unique_ptr<StreamDecoder> MakeVorbisDecoder();
// Tests: the decoder every new stream gets (null: vorbisfile).
void SetStreamDecoderFactory(DecoderFactory factory);

// ---- the sink --------------------------------------------------------------
// While a write waits for a free segment, the stream serves its commands;
// true from the hook drops the write (a stop or a seek was served).
class StreamWriteWait {
 public:
  virtual ~StreamWriteWait() = default;
  virtual bool ServeDuringWait() = 0;
};

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // format: channels, bits per sample, rate, segment size in bytes.
  virtual int Open(int32_t reserved, const int32_t format[4]) = 0;
  virtual int Close() = 0;
  virtual int Write(const uint8_t* data, uint32_t size, int32_t position, int32_t mark_offset,
                    int32_t mark_position) = 0;
  virtual int Stop() = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual int SetVolumePair(int32_t a, int32_t b) = 0;
  virtual int SegmentCount() = 0;
  virtual int32_t FrameAt(int32_t n) = 0;
  virtual int SetTotalLength(int32_t frames) = 0;
  virtual int SetStreamFold(int32_t start, int32_t end) = 0;  // the channel's stream loop points
  virtual int SetLoopPoints(int32_t start, int32_t end) = 0;  // the channel's buffer loop points
  // Breaks a write out of its wait so the stream can serve a command.
  virtual void InterruptWait() = 0;
  // True while a write waits with no segment free (headless pacing).
  virtual bool WaitBlocked() const { return false; }
  // Segments the writer has taken that have not played yet.
  virtual uint32_t BusySegments() const { return 0; }
  void SetWaitHook(StreamWriteWait* hook) { wait_hook_ = hook; }

 protected:
  StreamWriteWait* wait_hook_ = nullptr;
};

// The sink of a sound channel: eight segments of its streaming buffer.
class PcmStreamSink : public StreamSink {
 public:
  explicit PcmStreamSink(int32_t channel) : channel_(channel) {}
  ~PcmStreamSink() override;
  int Open(int32_t reserved, const int32_t format[4]) override;
  int Close() override;
  int Write(const uint8_t* data, uint32_t size, int32_t position, int32_t mark_offset,
            int32_t mark_position) override;
  int Stop() override;
  int Pause() override { return 0; }
  int Resume() override { return 0; }
  int SetVolumePair(int32_t a, int32_t b) override;
  int SegmentCount() override { return 8; }
  int32_t FrameAt(int32_t n) override;
  int SetTotalLength(int32_t frames) override;
  int SetStreamFold(int32_t start, int32_t end) override;
  int SetLoopPoints(int32_t start, int32_t end) override;
  void InterruptWait() override;
  bool WaitBlocked() const override;
  uint32_t BusySegments() const override;
  bool IsOpen() const { return open_.load(); }
  bool Started() const;

 private:
  // The stream's decode thread opens, writes and closes; the main thread
  // asks whether it started and sets the volume: what both touch is
  // atomic or under mu_.
  int32_t channel_;
  std::atomic<bool> open_{false};
  bool run_played_ = false;  // decode thread only: the run's first play resets the position, restarts do not
  mutable std::mutex mu_;
  int32_t volume_a_ = 0, volume_b_ = 0;  // under mu_
  uint32_t write_offset_ = 0;            // under mu_: mirror of the writer's offset
};

// ---- the stream ------------------------------------------------------------
using StreamStatusCallback = int32_t (*)(int32_t code, int32_t value, void* context);

class OggStream : public StreamWriteWait {
 public:
  OggStream();
  ~OggStream() override;

  // Host services (the stream system's host object).
  void SetHostWindow(void* window, const char* title);
  void SetHostFolders(const char*, const char*, int32_t) {}
  int32_t SetKeyWord(int32_t word) { return word; }
  int FileExists(const char* name);

  int SetSink(StreamSink* sink);
  int SetStatusCallback(StreamStatusCallback callback, void* context);
  int OpenFile(const char* name);
  // Opens over a copy of `image` (tests, the fuzz target and benchmarks).
  int OpenImage(const uint8_t* image, uint32_t size);
  int Close();
  int32_t GetState() const { return state_.load(); }
  int Start();
  int Stop();
  int Pause();
  int Resume();
  int64_t Tell() const;
  int Seek(int32_t frame);
  int SetSinkVolume(int32_t a, int32_t b);
  int SetLoopStart(int32_t frame);
  int SetLoopEnd(int32_t frame);
  int DecodeToChannel(int32_t ch);

  int32_t loop_start() const { return loop_start_; }
  int32_t loop_end() const { return loop_end_; }
  int32_t pool_slot = -1;

  // Headless: true while the decode thread cannot go on by itself
  // (waiting for a segment with none free, paused, or ended); unless
  // `exact`, also while it is far enough ahead to decode beside a render.
  bool Idle(bool exact) const;
  bool Ending() const { return ending_.load(); }
  bool ThreadEnded() const { return !thread_alive_.load(); }
  bool ServeDuringWait() override;

 private:
  enum Command : int32_t { kStop = 0x8000, kPause, kResume, kSeek, kLoopStart, kLoopEnd };
  struct Pending {
    int32_t code;
    int32_t arg;
    bool done;
  };
  enum Phase : int32_t { kBusy, kWriting, kPaused, kDone };

  int PostCommand(int32_t code, int32_t arg);
  // Serves one command; true when it was a stop or a seek.
  bool ServeCommand(Pending& p);
  bool ServePending();
  void ThreadMain();
  void Status(int32_t code, int32_t value = 0);
  void ResetBuffer();
  void SetLoopStartStopped(int32_t frame);
  void SetLoopEndStopped(int32_t frame);
  // Hands `chunk` bytes from the decode buffer's start to the sink (2.6).
  bool WriteChunk(uint32_t chunk);

  std::vector<uint8_t> image_;
  std::unique_ptr<StreamDecoder> decoder_;
  int64_t decoded_bytes_ = 0;
  std::thread thread_;
  std::atomic<bool> thread_alive_{false};
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> phase_{kDone};
  std::atomic<int64_t> tell_{0};
  std::atomic<bool> ending_{false};  // the decoder reached the end: closing comes next
  StreamStatusCallback callback_ = nullptr;
  void* context_ = nullptr;
  StreamSink* sink_ = nullptr;
  bool sink_opened_ = false;
  std::vector<uint8_t> pcm_;
  uint32_t fill_ = 0;
  uint32_t segment_ = 0x10000;
  int32_t chunk_position_ = 0;
  int32_t loop_start_ = -1;
  int32_t loop_end_ = -1;
  int32_t mark_offset_ = -1;
  int32_t mark_position_ = -1;
  std::mutex commands_mu_;
  std::condition_variable commands_cv_;
  std::deque<Pending*> commands_;
};

// The channel format of a stream: plain PCM up to two channels, else
// extensible PCM with the speaker mask of the count (0 for 3, 5 and 7).
platform::WaveFormat StreamChannelFormat(int32_t channels, int32_t bits, int32_t rate);

// ---- the pool and the stream system -------------------------------------
constexpr int kStreamPoolSize = 33;
int InitStreamPool();
OggStream* CreateStream();
void DestroyStream(OggStream* stream);
void DestroyAllStreams();

int32_t IgnoreStreamStatus(int32_t code, int32_t value, void* context);
// The stream and sink of a channel (null when it is not a stream channel).
OggStream* ChannelStream(int32_t ch);
PcmStreamSink* ChannelSink(int32_t ch);
// Wakes waiters on a sink's start or a decode thread's end.
void NotifyStreamEvent();

}  // namespace kv
