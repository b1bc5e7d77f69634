/*
 * Base of the sound tests: it builds WAV images and PCM samples in memory and brings the engine up
 * and down around each test. SetUp makes a temporary program folder, into which RunScript writes
 * the script it compiles and starts. RunScript and Listen both move the headless clock themselves,
 * so time passes only as far as a test asks. Debug texts and heard samples arrive through plain
 * callbacks and are therefore gathered in static storage.
 */
#include "sound/sound_fixture.h"

#include <cstring>

#include "platform/headless.h"
#include "platform/mixer.h"
#include "platform/platform.h"
#include "script/compiler.h"
#include "script/modules.h"
#include "script/script.h"
#include "sound/sound.h"
#include "support/engine_fixture.h"
#include "support/script_assembler.h"

namespace kv::soundtest {
namespace {

void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}
void CaptureDebug(const char* text) { SoundTest::DebugTexts().push_back(text); }
// Set only while Listen runs; its sink lambda captures nothing and finds the vector here.
std::vector<int16_t>* g_heard = nullptr;

}  // namespace

std::vector<uint8_t> WaveImage(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                               const std::vector<uint8_t>& pcm, uint32_t fmt_size,
                               const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> fmt;
  Put16(fmt, tag);
  Put16(fmt, channels);
  Put32(fmt, rate);
  // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
  Put32(fmt, rate * channels * bits / 8);
  Put16(fmt, static_cast<uint16_t>(channels * bits / 8));
  Put16(fmt, bits);
  // The count of bytes after these first 18, so a 40-byte format stores 22.
  if (fmt_size >= 18) Put16(fmt, static_cast<uint16_t>(fmt_size - 18));
  if (fmt_size >= 40) {
    Put16(fmt, bits);
    Put32(fmt, channels == 2 ? 3 : 4);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guid, guid + 16);
  }
  // Pads with zeros, or cuts a size below 16 short, so the chunk matches its stated length.
  fmt.resize(fmt_size, 0);
  std::vector<uint8_t> o = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Put32(o, fmt_size);
  o.insert(o.end(), fmt.begin(), fmt.end());
  // RIFF chunks start on even offsets; the pad byte is not counted in fmt_size.
  if (fmt_size & 1) o.push_back(0);
  // Goes in as it is, so it must hold whole chunks with their own headers.
  o.insert(o.end(), extra.begin(), extra.end());
  o.insert(o.end(), {'d', 'a', 't', 'a'});
  Put32(o, static_cast<uint32_t>(pcm.size()));
  o.insert(o.end(), pcm.begin(), pcm.end());
  // The RIFF size leaves out its own 8-byte header and is known only now.
  const uint32_t riff = static_cast<uint32_t>(o.size() - 8);
  std::memcpy(&o[4], &riff, 4);
  return o;
}

std::vector<uint8_t> RampPcm(uint32_t frames) {
  std::vector<uint8_t> o;
  for (uint32_t i = 0; i < frames; ++i) {
    // Left counts up and right down, so a sample tells its frame and channel; frame 5 is 5, -5.
    Put16(o, static_cast<uint16_t>(static_cast<int16_t>(i)));
    Put16(o, static_cast<uint16_t>(static_cast<int16_t>(-static_cast<int32_t>(i))));
  }
  return o;
}

std::vector<uint8_t> SquarePcm(uint32_t frames, int16_t a) {
  std::vector<uint8_t> o;
  for (uint32_t i = 0; i < frames; ++i) {
    // The sign flips every frame, so one period is two frames.
    const int16_t v = (i & 1) ? static_cast<int16_t>(-a) : a;
    Put16(o, static_cast<uint16_t>(v));
    Put16(o, static_cast<uint16_t>(v));
  }
  return o;
}

std::vector<std::string>& SoundTest::DebugTexts() {
  static std::vector<std::string> texts;
  return texts;
}

void SoundTest::SetUp() {
  test::ResetEngine({.flow_handlers = true});
  ResetSoundState();
  RegisterSoundHandlers();
  folder_ = std::make_unique<testfx::TempProgramFolder>();
  platform::SetProgramFolderOverride(folder_->path());
  // The list is static and would otherwise carry texts over from the previous test.
  DebugTexts().clear();
  SetSoundDebugSink(CaptureDebug);
  static int window_token = 0;
  ASSERT_EQ(DSLcreate(&window_token, 2048), 1);
}

void SoundTest::TearDown() {
  platform::MixerSetSink(nullptr, nullptr);
  ResetSoundState();
  SetSoundDebugSink(nullptr);
  test::ReleaseEngine();
  folder_.reset();
}

void SoundTest::RunScript(const std::string& source, int frames) {
  std::vector<uint8_t> image = CompileToImage(source.c_str(), source.size());
  ASSERT_FALSE(image.empty());
  FreeAllScriptModules();  // a fresh copy of the script each time
  ASSERT_TRUE(test::WriteScriptImage(folder_->path(), "system", image));
  ASSERT_EQ(StartMainScript("system.gks"), 1);
  for (int i = 0; i < frames; ++i) {
    platform::HeadlessAdvanceClock(FramePeriod);
    RunScriptThreads();
  }
}

std::vector<int16_t> SoundTest::Listen(uint32_t ms) {
  std::vector<int16_t> heard;
  g_heard = &heard;
  // The sink counts frames of two samples, hence n * 2.
  platform::MixerSetSink([](const int16_t* f, uint32_t n, void*) { g_heard->insert(g_heard->end(), f, f + n * 2); },
                         nullptr);
  platform::HeadlessAdvanceClock(ms);
  platform::MixerSetSink(nullptr, nullptr);
  g_heard = nullptr;
  return heard;
}

}  // namespace kv::soundtest
