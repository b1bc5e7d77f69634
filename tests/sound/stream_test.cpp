// Ogg streams behind a fake decoder (PCM = frame index) and a sink that
// records its writes; one real Vorbis fixture for the callbacks; the sink
// of a channel stepped in the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <thread>

#include <vorbis/vorbisfile.h>

#include "demo/ogg_encode.h"
#include "platform/mixer.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"
#include "sound/streams.h"

namespace kv::soundtest {
namespace {

// Stereo PCM whose frame f holds (f & 0x7FFF, f >> 15).
struct FakeStreamPlan {
  int64_t total = 200000;   // what Total() claims
  int64_t frames = 200000;  // what Read() gives
  int64_t error_at = -1;    // a damaged read at this frame
  int64_t hole_at = -1;     // a gap reported once at this frame
  int read_bytes = 4096;
  int64_t stall_at = -1;  // Read waits at this frame until released
  int read_delay_us = 0;  // a slow machine: each read takes this long
};
FakeStreamPlan g_plan;
std::atomic<bool> g_stalled{false};

class FakeDecoder : public StreamDecoder {
 public:
  bool Open(const uint8_t*, uint32_t) override {
    open_ = true;
    pos_ = 0;
    hole_done_ = false;
    return true;
  }
  void Clear() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  int Channels() const override { return 2; }
  int Rate() const override { return 44100; }
  int64_t Total() const override { return g_plan.total; }
  int64_t Tell() const override { return pos_; }
  long Read(char* dest, int bytes) override {
    if (g_plan.stall_at >= 0 && pos_ >= g_plan.stall_at) {
      g_stalled = true;
      while (g_stalled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      g_plan.stall_at = -1;
    }
    if (g_plan.read_delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_plan.read_delay_us));
    if (g_plan.error_at >= 0 && pos_ >= g_plan.error_at) return -129;
    if (g_plan.hole_at >= 0 && pos_ >= g_plan.hole_at && !hole_done_) {
      hole_done_ = true;
      return kDecodeHole;
    }
    const int64_t n = std::min<int64_t>(std::min(bytes, g_plan.read_bytes) / 4, g_plan.frames - pos_);
    if (n <= 0) return 0;
    auto* s = reinterpret_cast<int16_t*>(dest);
    for (int64_t i = 0; i < n; ++i) {
      s[2 * i] = static_cast<int16_t>((pos_ + i) & 0x7FFF);
      s[2 * i + 1] = static_cast<int16_t>((pos_ + i) >> 15);
    }
    pos_ += n;
    return static_cast<long>(n * 4);
  }
  bool Seek(int64_t frame) override {
    pos_ = frame;
    return true;
  }
  bool RewindPage() override {
    pos_ = 0;
    return true;
  }

 private:
  bool open_ = false;
  bool hole_done_ = false;
  int64_t pos_ = 0;
};
std::unique_ptr<StreamDecoder> MakeFake() { return std::make_unique<FakeDecoder>(); }

// Records every write as frame numbers; holds the writer after `limit`
// writes until the stream stops it.
class RecordingSink : public StreamSink {
 public:
  int Open(int32_t, const int32_t format[4]) override {
    std::memcpy(format_, format, sizeof format_);
    ++opens;
    return open_fails ? 0 : 1;
  }
  int Close() override {
    ++closes;
    return 1;
  }
  int Write(const uint8_t* data, uint32_t size, int32_t position, int32_t mark_offset,
            int32_t mark_position) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (static_cast<int>(writes.size()) >= limit) {
        held_ = true;
        cv_.notify_all();
        while (!interrupted_) cv_.wait(lock);
        interrupted_ = false;
        lock.unlock();
        if (wait_hook_ && wait_hook_->ServeDuringWait()) return 0;
        lock.lock();
      }
      Written w{size, position, mark_offset, mark_position, {}};
      const auto* s = reinterpret_cast<const int16_t*>(data);
      for (uint32_t i = 0; i < size / 4; ++i) w.frames.push_back(s[2 * i] | (static_cast<int64_t>(s[2 * i + 1]) << 15));
      writes.push_back(std::move(w));
    }
    return 1;
  }
  int Stop() override { return 1; }
  int Pause() override { return 0; }
  int Resume() override { return 0; }
  int SetVolumePair(int32_t, int32_t) override { return 0; }
  int SegmentCount() override { return 8; }
  int32_t FrameAt(int32_t) override { return 0; }
  int SetTotalLength(int32_t frames) override {
    total = frames;
    return 1;
  }
  int SetStreamFold(int32_t start, int32_t end) override {
    fold_start = start;
    fold_end = end;
    return 1;
  }
  int SetLoopPoints(int32_t, int32_t) override { return 1; }
  void InterruptWait() override {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }
  size_t WriteCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes.size();
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }

  struct Written {
    uint32_t size;
    int32_t position, mark_offset, mark_position;
    std::vector<int64_t> frames;
  };
  std::vector<Written> writes;
  int limit = 1 << 30;
  int opens = 0, closes = 0;
  bool open_fails = false;
  int32_t total = 0, fold_start = -2, fold_end = -2;
  int32_t format_[4] = {};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, interrupted_ = false;
};

int32_t g_ended = 0;
int32_t CountEnds(int32_t code, int32_t, void*) {
  if (code == 1) ++g_ended;
  return 0;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_plan = FakeStreamPlan{};
    g_ended = 0;
    SetStreamDecoderFactory(MakeFake);
    stream = std::make_unique<OggStream>();
    const uint8_t byte = 0;
    ASSERT_EQ(stream->OpenImage(&byte, 1), 1);
    stream->SetSink(&sink);
    stream->SetStatusCallback(CountEnds, nullptr);
    stream->SetLoopEnd(-1);  // no loop: the stream ends at the file's end
  }
  void TearDown() override {
    stream->Stop();
    stream.reset();
    SetStreamDecoderFactory(nullptr);
  }
  // Runs an unlooped stream to its end and waits for the thread.
  void RunToEnd() {
    ASSERT_EQ(stream->Start(), 1);
    for (int i = 0; i < 1000 && !stream->ThreadEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stream->ThreadEnded());
    stream->Stop();
  }
  std::vector<int64_t> AllFrames() const {
    std::vector<int64_t> all;
    for (const auto& w : sink.writes) all.insert(all.end(), w.frames.begin(), w.frames.end());
    return all;
  }
  RecordingSink sink;
  std::unique_ptr<OggStream> stream;
};

TEST_F(StreamTest, LoopPointsWhileStopped) {
  struct Case {
    int32_t start, end;
    int32_t want_start, want_end;
  } cases[] = {
      {44100, 88200, 44100, 88200},   {44100, 999999, 44100, 200000},  // end cut to the total
      {90000, 50000, 90000, 90000},   // start after end moves the end
      {-1, -1, -1, 200000},           // no loop: the end is the file's end
      {-5, 1000, -1, 1000},           {300000, -1, 200000, 200000},
  };
  for (const Case& c : cases) {
    stream->SetLoopStart(-1);
    stream->SetLoopEnd(-1);
    stream->SetLoopStart(c.start);
    stream->SetLoopEnd(c.end);
    EXPECT_EQ(stream->loop_start(), c.want_start) << c.start << " " << c.end;
    EXPECT_EQ(stream->loop_end(), c.want_end) << c.start << " " << c.end;
    EXPECT_EQ(sink.fold_start, c.want_start);
    EXPECT_EQ(sink.fold_end, c.want_end);
  }
}

TEST_F(StreamTest, LoopIsCutAtTheExactFrameAndMarked) {
  stream->SetLoopStart(44100);
  stream->SetLoopEnd(88200);
  sink.limit = 12;
  ASSERT_EQ(stream->Start(), 1);
  sink.WaitHeld();
  stream->Stop();
  const auto all = AllFrames();
  ASSERT_GE(all.size(), 12u * 16384);
  for (size_t i = 0; i < all.size(); ++i) {
    const int64_t want = i < 88200 ? static_cast<int64_t>(i) : 44100 + static_cast<int64_t>((i - 88200) % 44100);
    ASSERT_EQ(all[i], want) << i;
  }
  // The chunk holding the cut carries the mark: (cut offset, 44100).
  const auto& w = sink.writes[88200 / 16384];
  EXPECT_EQ(w.mark_offset, static_cast<int32_t>((88200 % 16384) * 4));
  EXPECT_EQ(w.mark_position, 44100);
  EXPECT_EQ(sink.writes[0].mark_offset, -1);
  EXPECT_EQ(sink.writes[1].position, 16384);
  EXPECT_EQ(sink.format_[0], 2);
  EXPECT_EQ(sink.format_[3], 0x10000);
  EXPECT_EQ(sink.total, 200000);
}

TEST_F(StreamTest, ShortAndEmptyLoops) {
  // A loop shorter than a decoded block (4096 bytes = 1024 frames).
  stream->SetLoopStart(1000);
  stream->SetLoopEnd(1100);
  sink.limit = 3;
  ASSERT_EQ(stream->Start(), 1);
  sink.WaitHeld();
  stream->Stop();
  const auto all = AllFrames();
  ASSERT_GE(all.size(), 3u * 16384);
  for (size_t i = 0; i < all.size(); ++i) {
    const int64_t want = i < 1100 ? static_cast<int64_t>(i) : 1000 + static_cast<int64_t>((i - 1100) % 100);
    ASSERT_EQ(all[i], want) << i;
  }
  // An empty loop is no loop: the stream ends there.
  sink.writes.clear();
  sink.limit = 1 << 30;
  stream->SetLoopStart(5000);
  stream->SetLoopEnd(5000);
  RunToEnd();
  const auto rest = AllFrames();
  ASSERT_GE(rest.size(), 5000u);
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(rest[i], static_cast<int64_t>(i));
}

TEST_F(StreamTest, EndsWithNineSilentSegments) {
  g_plan.total = g_plan.frames = 20000;  // longer than one segment
  stream->SetLoopEnd(-1);
  RunToEnd();
  ASSERT_EQ(sink.writes.size(), 2u + 9u);
  EXPECT_EQ(sink.writes[0].size, 0x10000u);
  EXPECT_EQ(sink.writes[1].size, (20000u - 16384u) * 4);
  for (size_t i = 2; i < sink.writes.size(); ++i) {
    EXPECT_EQ(sink.writes[i].size, 0x10000u);
    for (int64_t f : sink.writes[i].frames) ASSERT_EQ(f, 0);
  }
  EXPECT_EQ(sink.opens, 1);
  EXPECT_EQ(sink.closes, 1);
  EXPECT_EQ(g_ended, 1);
  // Shorter than a segment: its one partial chunk, then the silence.
  sink.writes.clear();
  g_plan.total = g_plan.frames = 3000;
  stream->SetLoopEnd(-1);
  RunToEnd();
  ASSERT_EQ(sink.writes.size(), 1u + 9u);
  EXPECT_EQ(sink.writes[0].size, 3000u * 4);
  EXPECT_EQ(sink.writes[1].mark_offset, 0);  // the end mark rides on the first silent write
  EXPECT_EQ(sink.writes[1].mark_position, -1);
  // Started again after its end: from frame 0 on the same decoder.
  sink.writes.clear();
  RunToEnd();
  ASSERT_FALSE(sink.writes.empty());
  EXPECT_EQ(sink.writes[0].frames[5], 5);
}

TEST_F(StreamTest, DamagedReadsEndTheStreamAndHolesAreSkipped) {
  g_plan.error_at = 8192;
  RunToEnd();
  auto all = AllFrames();
  EXPECT_EQ(all.size(), 8192u + 9u * 16384u);
  EXPECT_EQ(all[8191], 8191);
  EXPECT_EQ(g_ended, 1);
  sink.writes.clear();
  g_plan = FakeStreamPlan{};
  g_plan.total = g_plan.frames = 10000;
  g_plan.hole_at = 2048;
  stream->SetLoopEnd(-1);
  RunToEnd();
  all = AllFrames();
  for (size_t i = 0; i < 10000; ++i) ASSERT_EQ(all[i], static_cast<int64_t>(i));
}

TEST_F(StreamTest, StartAfterStopAndWithoutAFile) {
  sink.limit = 2;
  ASSERT_EQ(stream->Start(), 1);
  sink.WaitHeld();
  EXPECT_EQ(stream->Stop(), 1);
  EXPECT_EQ(stream->GetState(), 0);
  EXPECT_EQ(stream->Tell(), -1);
  sink.writes.clear();
  sink.limit = 1;
  ASSERT_EQ(stream->Start(), 1);  // the decoder lives on and is rewound
  for (int i = 0; i < 1000 && sink.WriteCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stream->Stop();
  ASSERT_FALSE(sink.writes.empty());
  EXPECT_EQ(sink.writes[0].frames[0], 0);
  stream->Close();
  EXPECT_EQ(stream->Start(), 0);  // no file
  // The sink failing to open ends the run without writes.
  RecordingSink failing;
  failing.open_fails = true;
  OggStream other;
  const uint8_t byte = 0;
  ASSERT_EQ(other.OpenImage(&byte, 1), 1);
  other.SetSink(&failing);
  other.SetStatusCallback(CountEnds, nullptr);
  ASSERT_EQ(other.Start(), 1);
  for (int i = 0; i < 1000 && !other.ThreadEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(other.ThreadEnded());
  EXPECT_TRUE(failing.writes.empty());
}

TEST(StreamPool, HoldsThirtyThreeStreams) {
  InitStreamPool();
  std::vector<OggStream*> made;
  for (int i = 0; i < kStreamPoolSize; ++i) {
    made.push_back(CreateStream());
    ASSERT_NE(made.back(), nullptr);
    EXPECT_EQ(made.back()->pool_slot, i);
  }
  EXPECT_EQ(CreateStream(), nullptr);
  DestroyStream(made[4]);
  OggStream* again = CreateStream();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pool_slot, 4);
  OggStream outside;
  DestroyStream(&outside);  // not pooled: nothing happens
  DestroyStream(nullptr);
  DestroyAllStreams();
  EXPECT_NE(CreateStream(), nullptr);
  DestroyAllStreams();
}

std::vector<uint8_t> SineOgg(uint32_t frames, int channels = 2) {
  std::vector<int16_t> s(frames * channels);
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s[i * channels + c] = static_cast<int16_t>(8000 * std::sin(i * 0.05 * (c + 1)));
  return oggenc::Encode(s, channels, 44100);
}

TEST(VorbisDecoder, CallbacksTotalsAndSeeks) {
  const auto image = SineOgg(44100);
  auto d = MakeVorbisDecoder();
  ASSERT_TRUE(d->Open(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(d->Channels(), 2);
  EXPECT_EQ(d->Rate(), 44100);
  EXPECT_EQ(d->Total(), 44100);
  char buf[8192];
  int64_t bytes = 0;
  for (long n; (n = d->Read(buf, sizeof buf)) > 0;) bytes += n;
  EXPECT_EQ(bytes, 44100 * 4);
  ASSERT_TRUE(d->Seek(1000));
  EXPECT_EQ(d->Tell(), 1000);
  ASSERT_TRUE(d->RewindPage());
  EXPECT_EQ(d->Tell(), 0);
  const std::vector<uint8_t> junk = {'O', 'g', 'g', 'S', 1, 2, 3};
  auto bad = MakeVorbisDecoder();
  EXPECT_FALSE(bad->Open(junk.data(), static_cast<uint32_t>(junk.size())));
  std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(image.size() / 2));
  auto half = MakeVorbisDecoder();
  if (half->Open(cut.data(), static_cast<uint32_t>(cut.size()))) {
    while (half->Read(buf, sizeof buf) > 0) {
    }
  }
}

// vorbisfile's own 16-bit output of an image, read `bytes` at a time.
struct PlainMemory {
  const std::vector<uint8_t>* image;
  size_t pos = 0;
};
std::vector<char> PlainVorbisBytes(const std::vector<uint8_t>& image, int bytes) {
  PlainMemory m{&image};
  ov_callbacks cb{};
  cb.read_func = [](void* d, size_t size, size_t n, void* src) -> size_t {
    auto* pm = static_cast<PlainMemory*>(src);
    const size_t k = std::min(size * n, pm->image->size() - pm->pos);
    std::memcpy(d, pm->image->data() + pm->pos, k);
    pm->pos += k;
    return k / size;
  };
  OggVorbis_File vf;
  std::vector<char> out;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) < 0) return out;
  std::vector<char> buf(static_cast<size_t>(bytes));
  int section = 0;
  for (long n; (n = ov_read(&vf, buf.data(), bytes, 0, 2, 1, &section)) != 0;)
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
  ov_clear(&vf);
  return out;
}

// The decoder's samples are vorbisfile's, byte for byte, for loud music
// that the coding pushes past full scale (held to 16 bits), in one and
// two channels and for reads of any size.
TEST(VorbisDecoder, ReadsGiveVorbisfilesOwnSamples) {
  for (int channels : {1, 2}) {
    std::vector<int16_t> s(30000 * channels);
    uint32_t seed = 7;
    for (size_t i = 0; i < s.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const double v = 31000 * std::sin(i * 0.031) + static_cast<int32_t>((seed >> 16) & 0x1FFF) - 4096;
      s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    const std::vector<uint8_t> image = oggenc::Encode(s, channels, 44100);
    for (int bytes : {8192, 1000, 2 * channels, 2 * channels + 1}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, reads of " << bytes);
      const std::vector<char> plain = PlainVorbisBytes(image, bytes);
      ASSERT_FALSE(plain.empty());
      auto d = MakeVorbisDecoder();
      ASSERT_TRUE(d->Open(image.data(), static_cast<uint32_t>(image.size())));
      std::vector<char> ours, buf(static_cast<size_t>(bytes));
      for (long n; (n = d->Read(buf.data(), bytes)) != 0;)
        if (n > 0) ours.insert(ours.end(), buf.begin(), buf.begin() + n);
      EXPECT_EQ(ours, plain);
    }
  }
}

// ---- the sink of a channel, stepped ---------------------------------------------------

class SinkTest : public SoundTest {
 public:
  void SetUp() override {
    SoundTest::SetUp();
    InitStreamSystem();
  }
  void TearDown() override {
    ShutdownStreamSystem();
    SoundTest::TearDown();
  }
  std::vector<int16_t> Pull(uint32_t frames) {
    std::vector<int16_t> out(frames * 2);
    platform::MixerRender(out.data(), frames);
    return out;
  }
};

TEST_F(SinkTest, StreamPlaysLoopsFoldsAndStops) {
  Write("Sound/music.ogg", SineOgg(100000));
  EXPECT_EQ(StreamFileExists("Sound\\music.ogg"), 1);
  ASSERT_EQ(OpenStreamChannel(5, "Sound\\music.ogg"), 1);
  ASSERT_EQ(PlayStreamChannel(5, "Sound\\music.ogg", 20000, 60000, 40, 80), 1);
  int32_t v = 0, pan = 0;
  DSLgetVolume(5, &v);
  platform::MixerGetPan(SoundChannels[5].buffer, &pan);
  EXPECT_EQ(v, 80);
  EXPECT_EQ(pan, 4000);
  EXPECT_STREQ(SoundChannels[5].path, "Sound\\music.ogg");
  SetStreamVolume(5, 80, 40);
  platform::MixerGetPan(SoundChannels[5].buffer, &pan);
  EXPECT_EQ(pan, -4000);
  Listen(1000);  // 44100 frames
  EXPECT_EQ(GetStreamPosition(5), 44100);
  Listen(500);  // 66150: folded back past 60000
  EXPECT_EQ(GetStreamPosition(5), 20000 + 6150);
  ASSERT_EQ(StopStreamChannel(5), 1);
  EXPECT_EQ(GetStreamPosition(5), -1);
  EXPECT_EQ(DSLgetPosition(5), -1);
  EXPECT_EQ(DecodeStreamToChannel(6), -1);
  // A load into the channel stops the stream writing into it first.
  ASSERT_EQ(PlayStreamChannel(5, "Sound\\music.ogg", -1, -1, 100, 100), 1);
  Write("Sound/x.wav", WaveImage(1, 2, 44100, 16, RampPcm(100)));
  EXPECT_EQ(DSLloadTable(5, "Sound\\x.wav"), 1);
  EXPECT_EQ(StreamSinkOpenOn(5), 0);
}

TEST_F(SinkTest, UnderrunRestartsAtOffsetZeroKeepingThePosition) {
  Write("Sound/music.ogg", SineOgg(44100 * 10));
  ASSERT_EQ(OpenStreamChannel(5, "Sound\\music.ogg"), 1);
  ASSERT_EQ(PlayStreamChannel(5, "Sound\\music.ogg", -1, -1, 100, 100), 1);
  OggStream* s = ChannelStream(5);
  ASSERT_NE(s, nullptr);
  // Pulled without the headless pacing: the writer may lag; what it
  // writes first plays from offset 0 and positions only grow.
  int32_t last = 0;
  for (int i = 0; i < 40; ++i) {
    Pull(8192);
    const int32_t p = GetStreamPosition(5);
    if (p >= 0) {
      EXPECT_GE(p, last);
      last = p;
    }
  }
  StopStreamChannel(5);
  EXPECT_EQ(OpenStreamChannel(5, "Sound\\missing.ogg"), 0);
  EXPECT_EQ(PlayStreamChannel(5, "Sound\\missing.ogg", -1, -1, 100, 100), 0);
}

TEST_F(SinkTest, StalledDecoderUnderrunsAndRestartsAtTheStart) {
  g_plan = FakeStreamPlan{};
  g_plan.stall_at = 3 * 16384;
  SetStreamDecoderFactory(MakeFake);
  Write("Sound/fake.ogg", {1, 2, 3});
  ASSERT_EQ(OpenStreamChannel(5, "Sound\\fake.ogg"), 1);
  ASSERT_EQ(PlayStreamChannel(5, "Sound\\fake.ogg", -1, -1, 100, 100), 1);
  for (int i = 0; i < 2000 && !g_stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_stalled);
  auto out = Pull(3 * 16384 + 100);
  EXPECT_EQ(out[2 * 1000], 1000);
  EXPECT_EQ(out[2 * (3 * 16384 - 1)], (3 * 16384 - 1) & 0x7FFF);
  EXPECT_EQ(out[2 * (3 * 16384 + 10)], 0);  // all written has played: stopped
  uint32_t free_count = 0, underruns = 0;
  platform::MixerSegmentState(SoundChannels[5].buffer, &free_count, &underruns);
  EXPECT_EQ(underruns, 1u);
  EXPECT_EQ(free_count, 8u);
  EXPECT_EQ(DSLgetLogicalPosition(5), 3 * 16384);
  g_stalled = false;  // decoding goes on: the next segment starts at offset 0
  for (int i = 0; i < 2000 && !platform::MixerSegmentStarted(SoundChannels[5].buffer); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out = Pull(100);
  EXPECT_EQ(out[2 * 50], (3 * 16384 + 50) & 0x7FFF);
  uint32_t cursor = 0;
  platform::MixerGetCursor(SoundChannels[5].buffer, &cursor);
  EXPECT_EQ(cursor, 100u);
  EXPECT_EQ(DSLgetLogicalPosition(5), 3 * 16384 + 100);  // kept across the restart
  StopStreamChannel(5);
  SetStreamDecoderFactory(nullptr);
}

// Headless: whatever the decoder's speed, every step of the clock (and the
// start) leaves a stream captured for the spectrum the sink's eight
// segments ahead of what plays, so a frame sees the same written data in
// every run.
TEST_F(SinkTest, HeadlessDecodingRunsEightSegmentsAhead) {
  SpectrumCaptureSwitch[5] = 1;
  for (int delay_us : {0, 3000}) {
    SCOPED_TRACE(delay_us);
    g_plan = FakeStreamPlan{};
    g_plan.total = g_plan.frames = 16384 * 20;
    g_plan.read_delay_us = delay_us;
    SetStreamDecoderFactory(MakeFake);
    Write("Sound/fake.ogg", {1, 2, 3});
    ASSERT_EQ(OpenStreamChannel(5, "Sound\\fake.ogg"), 1);
    ASSERT_EQ(PlayStreamChannel(5, "Sound\\fake.ogg", -1, -1, 100, 100), 1);
    OggStream* s = ChannelStream(5);
    ASSERT_NE(s, nullptr);
    for (int step = 0; step < 60; ++step) {
      uint32_t free_count = 9, underruns = 9;
      platform::MixerSegmentState(SoundChannels[5].buffer, &free_count, &underruns);
      ASSERT_EQ(free_count, 0u) << step;
      ASSERT_EQ(underruns, 0u) << step;
      // Decoded: the segments played, the eight queued and the one whose
      // write waits.
      const int64_t played = step * 16 * 441 / 10;
      ASSERT_EQ(s->Tell(), (played / 16384 + 9) * 16384) << step;
      Listen(16);
    }
    StopStreamChannel(5);
    SetStreamDecoderFactory(nullptr);
  }
  SpectrumCaptureSwitch[5] = 0;
}

// The main thread waits for the decode thread to open the sink and start
// the buffer, then sets the volume beside it: run under ThreadSanitizer,
// plays over and over show any field the two touch without the sink's
// lock.
TEST_F(SinkTest, PlaysAgainAndAgainBesideTheDecodeThread) {
  Write("Sound/music.ogg", SineOgg(44100));
  ASSERT_EQ(OpenStreamChannel(5, "Sound\\music.ogg"), 1);
  for (int run = 0; run < 20; ++run) {
    ASSERT_EQ(PlayStreamChannel(5, "Sound\\music.ogg", -1, -1, 100 - run, 100), 1) << run;
    EXPECT_EQ(StreamSinkOpenOn(5), 1);
    SetStreamVolume(5, 100, 100 - run);
    Listen(16);
  }
  StopStreamChannel(5);
}

TEST_F(SinkTest, ShortDecodeIsPaddedWithSilence) {
  g_plan = FakeStreamPlan{};
  g_plan.total = 10000;
  g_plan.frames = 6000;  // fewer than promised
  SetStreamDecoderFactory(MakeFake);
  Write("Sound/fake.ogg", {1, 2, 3});
  ASSERT_EQ(OpenStreamChannel(6, "Sound\\fake.ogg"), 1);
  ASSERT_EQ(DecodeStreamToChannel(6), 1);
  EXPECT_EQ(SoundChannels[6].data_size, 40000u);
  EXPECT_EQ(SoundChannels[6].length_frames, 10000);
  std::vector<int16_t> back(20000, 7);
  ASSERT_EQ(DSLreadBuffer(6, 0, back.data(), 40000), 40000u);
  EXPECT_EQ(back[2 * 5999], 5999);
  EXPECT_EQ(back[2 * 6000], 0);
  EXPECT_EQ(back[2 * 9999 + 1], 0);
  // More than promised, with a gap and reads of odd sizes: cut at the
  // promised length, every frame in its place.
  g_plan = FakeStreamPlan{};
  g_plan.total = 50000;
  g_plan.frames = 70000;
  g_plan.hole_at = 30001;
  g_plan.read_bytes = 1236;
  ASSERT_EQ(OpenStreamChannel(6, "Sound\\fake.ogg"), 1);
  ASSERT_EQ(DecodeStreamToChannel(6), 1);
  EXPECT_EQ(SoundChannels[6].data_size, 200000u);
  back.assign(100000, 7);
  ASSERT_EQ(DSLreadBuffer(6, 0, back.data(), 200000), 200000u);
  for (int f : {0, 308, 309, 30001, 49999}) EXPECT_EQ(back[2 * f], static_cast<int16_t>(f & 0x7FFF)) << f;
  SetStreamDecoderFactory(nullptr);
}

// The whole decode writes straight into the channel's buffer: vorbisfile's
// own bytes, the same again after a play moved the decoder on (the rewind
// then seeks), and the sample history sees every block.
TEST_F(SinkTest, WholeDecodeIsVorbisfilesOwnBytes) {
  const std::vector<uint8_t> image = SineOgg(100000);  // several history blocks
  std::vector<char> plain = PlainVorbisBytes(image, 8192);
  Write("Sound/music.ogg", image);
  SpectrumCaptureSwitch[6] = 1;
  ASSERT_EQ(OpenStreamChannel(6, "Sound\\music.ogg"), 1);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      ASSERT_EQ(PlayStreamChannel(6, "Sound\\music.ogg", -1, -1, 100, 100), 1);
      Listen(200);
      StopStreamChannel(6);
    }
    ASSERT_EQ(DecodeStreamToChannel(6), 1);
    const uint32_t size = SoundChannels[6].data_size;
    ASSERT_EQ(size, 400000u);
    plain.resize(size, 0);
    std::vector<char> back(size, 7), history(size, 7);
    ASSERT_EQ(DSLreadBuffer(6, 0, back.data(), size), size);
    EXPECT_EQ(back, plain);
    CopySampleHistory(6, 0, reinterpret_cast<uint8_t*>(history.data()), size);
    EXPECT_EQ(history, plain);
  }
  SpectrumCaptureSwitch[6] = 0;
}

TEST(SinkBeforeDevice, OpenFailsWithoutTheDevice) {
  DSLrelease();
  InitStreamSystem();
  EXPECT_EQ(OpenStreamChannel(3, "Sound\\x.ogg"), 0);
  ShutdownStreamSystem();
}

}  // namespace
}  // namespace kv::soundtest
