// The sound subsystem in this process on the headless backend: a fresh
// engine and sound state, a scratch game folder for sound files, the
// device opened for a stand-in window, and scripts run a frame at a time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files_fixtures.h"

namespace kv::soundtest {

// A RIFF WAVE image: `fmt` is written as given (16, 18 or 40 bytes or
// anything else), `extra` chunks go between fmt and data.
std::vector<uint8_t> WaveImage(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                               const std::vector<uint8_t>& pcm, uint32_t fmt_size = 16,
                               const std::vector<uint8_t>& extra = {});
// 16-bit stereo PCM of `frames` frames, frame i = (i, -i) (a ramp).
std::vector<uint8_t> RampPcm(uint32_t frames);
// 16-bit stereo square wave of amplitude `a` (+a, -a alternating frames).
std::vector<uint8_t> SquarePcm(uint32_t frames, int16_t a);

class SoundTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Writes a file of the game folder (rel with '/').
  void Write(const std::string& rel, const std::vector<uint8_t>& data) { folder_->Write(rel, data); }
  // Runs `source` as the main script for `frames` frames (each moving the
  // virtual clock by 16 ms first).
  void RunScript(const std::string& source, int frames = 1);
  // The failure texts of the channel layer since SetUp.
  static std::vector<std::string>& DebugTexts();
  // Renders `frames` output frames by moving the virtual clock.
  std::vector<int16_t> Listen(uint32_t ms);

  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

}  // namespace kv::soundtest
