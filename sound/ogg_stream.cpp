// Ogg Vorbis streams: the vorbisfile decoder over an in-memory image, the
// stream pool, and the OggStream with its decode thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files/files.h"
#include "sound/sound.h"
#include "sound/streams.h"

namespace kv {
namespace {

// Decodes Ogg Vorbis images to 16-bit PCM, either segment by segment into a StreamSink from a
// decode thread, or in one pass into a sound channel's buffer. An image must be open for both;
// Start also needs a sink and a status callback. state_ is 0 at rest, 1 running and 2 paused.
// Control calls on a running stream become queued commands: the decode thread serves them between
// chunks or while a sink write waits, and the caller blocks until its command is served or the
// thread ends.
DecoderFactory g_factory = nullptr;

// ---- the pool -----------------------------------------------------------------
OggStream* g_pool[kStreamPoolSize];
std::mutex g_pool_mu;

// Four segments of 65536 bytes. A full segment leaves as soon as it is there, so with reads of at
// most 8192 bytes the fill stays below 73728.
constexpr uint32_t kDecodeBufferBytes = 0x40000;
constexpr int kReadBytes = 8192;

}  // namespace

// The factory is read in the OggStream constructor, so a change reaches only streams created
// afterwards.
void SetStreamDecoderFactory(DecoderFactory factory) { g_factory = factory; }

// Forgets the pointers without deleting the streams; streams still in the pool have to be
// destroyed first.
int InitStreamPool() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  std::fill(std::begin(g_pool), std::end(g_pool), nullptr);
  return 1;
}

// Takes the lowest free slot; nullptr when the pool is full.
OggStream* CreateStream() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  for (int i = 0; i < kStreamPoolSize; ++i) {
    if (g_pool[i]) continue;
    g_pool[i] = new OggStream();
    g_pool[i]->pool_slot = i;
    return g_pool[i];
  }
  return nullptr;
}

// A pointer that is not in the pool is ignored. The slot is emptied under the lock, but the delete
// runs outside it, because the destructor joins the decode thread and would hold up every other
// pool call.
void DestroyStream(OggStream* stream) {
  if (!stream) return;
  {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    auto it = std::find(std::begin(g_pool), std::end(g_pool), stream);
    if (it == std::end(g_pool)) return;
    *it = nullptr;
  }
  delete stream;
}

void DestroyAllStreams() {
  for (int i = 0; i < kStreamPoolSize; ++i) {
    OggStream* s = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_pool_mu);
      s = g_pool[i];
      g_pool[i] = nullptr;
    }
    delete s;
  }
}

// ---- OggStream ------------------------------------------------------------------

OggStream::OggStream() : decoder_(g_factory ? g_factory() : MakeVorbisDecoder()) {}

OggStream::~OggStream() {
  // Close returns early without an image, so Stop follows to make sure no joinable std::thread
  // reaches its destructor, which would terminate the program.
  Close();
  Stop();
}

void OggStream::SetHostWindow(void*, const char*) {}

int OggStream::FileExists(const char* name) { return FileExistsA(name, 1, 0) ? 1 : 0; }

int OggStream::SetSink(StreamSink* sink) {
  // The decode thread uses sink_ without a lock, so it may only change while no thread lives.
  if (state_ != 0 || thread_alive_) return 0;
  sink_ = sink;
  if (sink_) sink_->SetWaitHook(this);
  return 1;
}

int OggStream::SetStatusCallback(StreamStatusCallback callback, void* context) {
  if (state_ != 0 || thread_alive_) return 0;
  callback_ = callback;
  context_ = context;
  return 1;
}

// Offsets and marks count from the front of pcm_; -1 in mark_offset_ means that no jump is
// pending.
void OggStream::ResetBuffer() {
  pcm_.assign(kDecodeBufferBytes, 0);
  fill_ = 0;
  segment_ = 0x10000;
  chunk_position_ = 0;
  mark_offset_ = -1;
  mark_position_ = -1;
  decoded_bytes_ = 0;
}

// Works on its own copy of the image, so the caller may free its block at once, as OpenFile does.
// An open stream refuses a second image until Close.
int OggStream::OpenImage(const uint8_t* image, uint32_t size) {
  if (!image_.empty() || !image || size == 0) return 0;
  image_.assign(image, image + size);
  ResetBuffer();
  if (!decoder_ || !decoder_->Open(image_.data(), static_cast<uint32_t>(image_.size()))) {
    Close();
    image_.clear();
    return 0;
  }
  return 1;
}

int OggStream::OpenFile(const char* name) {
  if (!image_.empty()) return 0;
  uint32_t size = 0;
  void* data = ReadWholeFile(name, 1, 1, 1, &size, 0, 0);
  if (!data) return 0;
  const int ok = OpenImage(static_cast<const uint8_t*>(data), size);
  FreeFileBlock(data);
  return ok;
}

int OggStream::Close() {
  if (image_.empty()) return 0;
  // The order matters: the thread reads through the decoder, and the decoder was opened on
  // image_'s bytes, so each goes before what it uses.
  Stop();
  if (decoder_) decoder_->Clear();
  image_.clear();
  return 1;
}

// Runs mostly on the decode thread. The callback must not post commands or call Stop from there:
// the thread would wait for itself.
void OggStream::Status(int32_t code, int32_t value) {
  if (callback_) callback_(code, value, context_);
}

int OggStream::Start() {
  if (state_ != 0 || !sink_ || !callback_ || !decoder_ || !decoder_->IsOpen()) return 0;
  // A stream that ran to its end has state_ 0 but still a joinable thread; assigning over it would
  // terminate the program, so it is joined first.
  Stop();
  ResetBuffer();
  sink_opened_ = false;
  decoder_->RewindPage();
  tell_ = 0;
  // These are set before the thread exists: ThreadMain leaves its loop on state_ 0, and a command
  // posted right after Start must find the thread alive.
  thread_alive_ = true;
  phase_ = kBusy;
  ending_ = false;
  state_ = 1;
  thread_ = std::thread([this] { ThreadMain(); });
  return 1;
}

int OggStream::Stop() {
  if (thread_.joinable()) {
    // After a natural end there is nothing left to stop, and the join alone is enough.
    if (state_ != 0) PostCommand(kStop, 0);
    thread_.join();
  }
  return 1;
}

int OggStream::Pause() {
  if (state_ == 0 || state_ == 2) return 1;
  return PostCommand(kPause, 0);
}

int OggStream::Resume() {
  if (state_ != 2) return 1;
  return PostCommand(kResume, 0);
}

// The decoder's position in frames, which runs ahead of what is heard by the segments still
// queued; -1 at rest.
int64_t OggStream::Tell() const { return state_ == 1 || state_ == 2 ? tell_.load() : -1; }

int OggStream::Seek(int32_t frame) {
  if (state_ != 1 && state_ != 2) return 0;
  return PostCommand(kSeek, frame);
}

int OggStream::SetSinkVolume(int32_t a, int32_t b) { return sink_ ? sink_->SetVolumePair(a, b) : 0; }

// Runs on the caller's thread at rest and on the decode thread as a command. A negative frame
// removes the loop start. A start beyond the end pulls the end up to it, and equal points mean no
// loop.
void OggStream::SetLoopStartStopped(int32_t frame) {
  const int64_t total = decoder_ ? decoder_->Total() : 0;
  loop_start_ = frame < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(frame, total));
  if (loop_start_ >= 0 && loop_end_ >= 0 && loop_start_ > loop_end_) loop_end_ = loop_start_;
  if (sink_) sink_->SetStreamFold(loop_start_, loop_end_);
}

// A negative frame means the stream's total. An end below the start is raised to the start, so
// when moving a loop earlier set the start first: from 5000-8000 to 1000-3000, setting the end
// first leaves 1000-5000.
void OggStream::SetLoopEndStopped(int32_t frame) {
  const int64_t total = decoder_ ? decoder_->Total() : 0;
  loop_end_ = static_cast<int32_t>(frame < 0 ? total : std::min<int64_t>(frame, total));
  if (loop_start_ >= 0 && loop_end_ >= 0 && loop_start_ >= loop_end_) loop_end_ = loop_start_;
  if (sink_) sink_->SetStreamFold(loop_start_, loop_end_);
}

int OggStream::SetLoopStart(int32_t frame) {
  if (state_ == 1 || state_ == 2) {
    PostCommand(kLoopStart, frame);
    return 1;
  }
  SetLoopStartStopped(frame);
  return 1;
}

int OggStream::SetLoopEnd(int32_t frame) {
  if (state_ == 1 || state_ == 2) {
    PostCommand(kLoopEnd, frame);
    return 1;
  }
  SetLoopEndStopped(frame);
  return 1;
}

// The queue holds a pointer to p on this call's stack, so the call may not return before p is
// served or taken out again. It returns 1 even when the thread has already ended.
int OggStream::PostCommand(int32_t code, int32_t arg) {
  Pending p{code, arg, false};
  std::unique_lock<std::mutex> lock(commands_mu_);
  if (!thread_alive_) return 1;
  commands_.push_back(&p);
  // The thread may be blocked inside the sink's Write, where the condition variable alone would
  // not reach it.
  if (sink_) sink_->InterruptWait();
  commands_cv_.notify_all();
  commands_cv_.wait(lock, [&] { return p.done || !thread_alive_; });
  if (!p.done) {
    auto it = std::find(commands_.begin(), commands_.end(), &p);
    if (it != commands_.end()) commands_.erase(it);
  }
  return 1;
}

// Runs without commands_mu_ held, since it calls into the sink and the status callback. True for
// stop and seek, whose pending audio is no longer wanted.
bool OggStream::ServeCommand(Pending& p) {
  bool drops = false;
  switch (p.code) {
    case kStop:
      if (sink_) {
        sink_->Stop();
        sink_->Close();
      }
      state_ = 0;
      Status(2);
      drops = true;
      break;
    case kPause:
      if (sink_) sink_->Pause();
      state_ = 2;
      break;
    case kResume:
      if (sink_) sink_->Resume();
      state_ = 1;
      break;
    case kSeek: {
      const int32_t frame = p.arg < 0 ? 0 : p.arg;
      if (sink_) sink_->Stop();
      decoded_bytes_ = 0;
      decoder_->Seek(frame);
      tell_ = decoder_->Tell();
      Status(2, frame);
      drops = true;
      break;
    }
    case kLoopStart: SetLoopStartStopped(p.arg); break;
    case kLoopEnd: SetLoopEndStopped(p.arg); break;
    default: break;
  }
  return drops;
}

// Serves every waiting command; true when one of them drops a pending write.
bool OggStream::ServePending() {
  bool drops = false;
  std::unique_lock<std::mutex> lock(commands_mu_);
  while (!commands_.empty()) {
    Pending* p = commands_.front();
    commands_.pop_front();
    // The command is off the queue before the lock is released; done is set under the lock again
    // so that the waiting caller cannot miss the wake-up. After that p may be gone.
    lock.unlock();
    drops = ServeCommand(*p) || drops;
    lock.lock();
    p->done = true;
    commands_cv_.notify_all();
  }
  return drops;
}

// Called by the sink while a write waits. The phase turns busy meanwhile, so that Idle does not
// report a settled stream in the middle of a command. True tells the sink to give up the write.
bool OggStream::ServeDuringWait() {
  phase_ = kBusy;
  const bool drops = ServePending();
  phase_ = kWriting;
  return drops || state_ == 0;
}

// With exact set, only a finished, paused or blocked thread counts as idle; otherwise a
// sufficiently filled sink does too.
bool OggStream::Idle(bool exact) const {
  if (!thread_alive_) return true;
  const int32_t phase = phase_.load();
  if (phase == kDone || phase == kPaused) return true;
  // Once every free segment is refilled and the next write waits,
  // decoding runs exactly the sink's segments ahead, whatever the
  // machine's speed.
  if (phase == kWriting && sink_ && sink_->WaitBlocked()) return true;
  if (exact) return false;
  // Within a clock step decoding may go on beside the render while the
  // playing segment and two written ones after it are queued (a fourth
  // may be mid-write): no block can then run out, and what is written
  // lands only in played segments, so the sound is the same whenever the
  // write finishes. Not once the end is reached (the sink's close must
  // come at a fixed point).
  return !ending_.load() && sink_ && sink_->BusySegments() >= 4;
}

bool OggStream::WriteChunk(uint32_t chunk) {
  const uint32_t frame_bytes = static_cast<uint32_t>(decoder_->Channels()) * 2;
  // The sink is opened with the first chunk, and the loop points set before then are handed over
  // here. A failed open is the only way this returns false, and it ends the stream.
  if (!sink_opened_) {
    const int32_t format[4] = {decoder_->Channels(), 16, decoder_->Rate(), static_cast<int32_t>(segment_)};
    if (!sink_->Open(0, format)) return false;
    sink_->SetTotalLength(static_cast<int32_t>(decoder_->Total()));
    sink_->SetLoopPoints(-1, -1);
    sink_->SetStreamFold(loop_start_, loop_end_);
    sink_opened_ = true;
  }
  // A mark is the byte in this chunk where the logical position jumps. One exactly at the chunk's
  // end belongs to the next chunk, at offset 0.
  const bool marked = mark_offset_ >= 0 && static_cast<uint32_t>(mark_offset_) < chunk;
  phase_ = kWriting;
  sink_->Write(pcm_.data(), chunk, chunk_position_, marked ? mark_offset_ : -1, marked ? mark_position_ : -1);
  phase_ = kBusy;
  NotifyStreamEvent();
  chunk_position_ += static_cast<int32_t>(chunk / frame_bytes);
  if (mark_offset_ >= 0) {
    if (static_cast<uint32_t>(mark_offset_) < chunk) {
      // The next chunk starts as far past the jump target as bytes follow the mark: for stereo,
      // chunk 65536, mark 40000 and target 1000 give 25536 / 4 + 1000 = 7384.
      chunk_position_ = static_cast<int32_t>((chunk - static_cast<uint32_t>(mark_offset_)) / frame_bytes) + mark_position_;
      mark_offset_ = -1;
      mark_position_ = -1;
    } else {
      // Keeps the mark relative to the buffer's front, matching the memmove in ThreadMain.
      mark_offset_ -= static_cast<int32_t>(chunk);
    }
  }
  return true;
}

// Each round reads one block, writes a segment once there is one, reports each new second and
// serves commands.
void OggStream::ThreadMain() {
  const int channels = decoder_->Channels();
  const uint32_t frame_bytes = static_cast<uint32_t>(channels) * 2;
  const int64_t bytes_per_second = static_cast<int64_t>(decoder_->Rate()) * frame_bytes;
  bool ended = false;
  int64_t last_second = 0;
  int64_t previous = 0;
  int empty_reads = 0;
  Status(2);
  for (;;) {
    if (ended && fill_ == 0) break;
    if (!ended) {
      // Room for one read (a chunk always leaves the buffer before it fills).
      const long n = decoder_->Read(reinterpret_cast<char*>(pcm_.data() + fill_),
                                    static_cast<int>(std::min<uint32_t>(kReadBytes, kDecodeBufferBytes - fill_)));
      // A gap is skipped; any other error ends the stream as its end would.
      const bool hole = n == kDecodeHole;
      const bool damaged = n < 0 && !hole;
      int64_t frames = n > 0 ? n / frame_bytes : 0;
      const int64_t position = decoder_->Tell();
      tell_ = position;
      // Counts empty reads in a row. While looping, the first one jumps back to the loop start and
      // a second ends the stream, so a loop that yields nothing cannot spin forever.
      if (!hole) empty_reads = n > 0 ? 0 : empty_reads + 1;
      const bool looping = loop_start_ >= 0 && loop_start_ < loop_end_;
      const bool at_end = damaged || (n == 0 && (!looping || empty_reads > 1));
      if (hole) {
        frames = 0;
      } else if (looping && !at_end && (position >= loop_end_ || n == 0)) {
        // The block is cut at the loop end; decoding goes on at the start.
        decoder_->Seek(loop_start_);
        // With loop end 10000, previous 9500 and 1024 frames read, 500 are kept. The lower bound
        // covers a loop end that a command moved behind previous.
        frames = std::clamp<int64_t>(loop_end_ - previous, 0, frames);
        mark_offset_ = static_cast<int32_t>(fill_ + frames * frame_bytes);
        mark_position_ = loop_start_;
        previous = loop_start_;
      } else if (at_end || position >= loop_end_) {
        ended = true;
        ending_ = true;
        // The mark sits right after the last real byte, so it passes through the remaining chunks
        // and lands at offset 0 of the first silent segment.
        mark_offset_ = static_cast<int32_t>(fill_ + frames * frame_bytes);
        mark_position_ = -1;
        previous = position;
      } else {
        previous = position;
      }
      const uint32_t bytes = static_cast<uint32_t>(frames) * frame_bytes;
      fill_ += bytes;
      decoded_bytes_ += bytes;
    }
    // Only the end of the stream lets a chunk shorter than a segment out.
    if (ended || fill_ >= segment_) {
      const uint32_t chunk = std::min(fill_, segment_);
      if (chunk > 0) {
        if (!WriteChunk(chunk)) break;
        fill_ -= chunk;
        if (fill_ > 0) std::memmove(pcm_.data(), pcm_.data() + chunk, fill_);
      }
    }
    // Compared for inequality because a seek sets decoded_bytes_ back to 0. At 44100 Hz stereo a
    // second is 176400 bytes.
    if (bytes_per_second > 0 && decoded_bytes_ / bytes_per_second != last_second) {
      Status(2);
      last_second = decoded_bytes_ / bytes_per_second;
    }
    ServePending();
    // A loop, since a command such as a new loop point is served while the stream stays paused.
    while (state_ == 2) {
      phase_ = kPaused;
      std::unique_lock<std::mutex> lock(commands_mu_);
      commands_cv_.wait(lock, [this] { return !commands_.empty(); });
      lock.unlock();
      phase_ = kBusy;
      ServePending();
    }
    if (state_ == 0) break;
  }
  // state_ 0 here means a stop command has already closed the sink and reported; otherwise this
  // end does both, and Status(1) is sent only on this path.
  if (state_ != 0) {
    if (ended && sink_opened_) {
      // Nine silent segments: all that was written before has been heard
      // when the last one is taken.
      std::fill(pcm_.begin(), pcm_.begin() + segment_, 0);
      // The inclusive bound writes one segment more than the sink holds. state_ is tested again
      // because a stop can be served during a write.
      for (int i = 0; i <= sink_->SegmentCount() && state_ != 0; ++i) {
        if (!WriteChunk(segment_)) break;
        std::fill(pcm_.begin(), pcm_.begin() + segment_, 0);
      }
    }
    if (state_ != 0) {
      sink_->Close();
      state_ = 0;
      Status(2);
      Status(1);
    }
  }
  {
    // Cleared under the lock, so PostCommand either sees a dead thread or has already queued its
    // command for the last ServePending below.
    std::lock_guard<std::mutex> lock(commands_mu_);
    phase_ = kDone;
    thread_alive_ = false;
  }
  ServePending();
  commands_cv_.notify_all();
  NotifyStreamEvent();
}

// Decodes the whole stream on the calling thread; refused while a decode thread lives, since both
// would use the same decoder and counters.
int OggStream::DecodeToChannel(int32_t ch) {
  if (thread_alive_ || !decoder_ || !decoder_->IsOpen() || ch < 0 || ch >= kSoundChannelCount) return 0;
  SoundChannel& c = SoundChannels[ch];
  const int channels = decoder_->Channels();
  const int64_t total = decoder_->Total();
  const uint64_t data_size = static_cast<uint64_t>(total) * channels * 2;
  // Checked in 64 bits before the size is narrowed to 32. 100000 stereo frames make 400000 bytes.
  if (data_size > platform::kMaxBufferBytes) return 0;
  c.format = StreamChannelFormat(channels, 16, decoder_->Rate());
  c.data_size = static_cast<uint32_t>(data_size);
  c.length_frames = static_cast<int32_t>(total);
  // The buffer holds the whole stream, so no position folding is needed; looping is left to the
  // buffer's own loop points.
  c.stream_loop_start = -1;
  c.stream_loop_end = -1;
  c.loop_start = loop_start_;
  c.loop_end = loop_end_;
  // Decoded straight into the channel's buffer, which is not cleared
  // first: every byte is written below.
  if (!DSLcreateStreamBuffer(ch, false)) return 0;
  uint8_t* const out = DSLstreamBytes(ch);
  if (!out) return 0;  // the buffer is gone: nothing can play it
  decoder_->RewindPage();
  decoded_bytes_ = 0;
  // A read gives one packet's samples at most; the history takes blocks
  // of many packets, as DSLwriteStream would give them.
  constexpr int64_t kHistoryBlock = 16 * kReadBytes;
  const int64_t size = static_cast<int64_t>(data_size);
  int64_t reported = 0;
  while (decoded_bytes_ < size) {
    // Limited to what remains, so a stream longer than its stated total cannot run past the
    // buffer.
    const int want = static_cast<int>(std::min<int64_t>(kHistoryBlock, size - decoded_bytes_));
    const long n = decoder_->Read(reinterpret_cast<char*>(out + decoded_bytes_), want);
    if (n == kDecodeHole) continue;
    if (n <= 0) break;
    decoded_bytes_ += n;
    if (decoded_bytes_ - reported >= kHistoryBlock) {
      AppendSampleHistory(ch, static_cast<uint32_t>(reported), out + reported, static_cast<uint32_t>(decoded_bytes_ - reported));
      reported = decoded_bytes_;
    }
  }
  // A stream shorter than its header says ends in silence.
  std::memset(out + decoded_bytes_, 0, static_cast<size_t>(size - decoded_bytes_));
  // Hands over the tail since the last full block, with the silence that was added.
  AppendSampleHistory(ch, static_cast<uint32_t>(reported), out + reported, static_cast<uint32_t>(size - reported));
  decoded_bytes_ = size;
  return 1;
}

}  // namespace kv
