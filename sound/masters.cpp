// Master volumes of the three sound groups, the two volume tables and the
// level meter that drives lip animation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/bgm.h"
#include "sound/sound.h"

namespace kv {

// Volume steps of the settings in hundredths of a decibel: 1000 x
// log2(step / 100), step 0 silent.
const int32_t AttenuationTable[101] = {
    -10000, -6644, -5644, -5059, -4644, -4322, -4059, -3837, -3644, -3474,
    -3322, -3184, -3059, -2943, -2837, -2737, -2644, -2556, -2474, -2396,
    -2322, -2252, -2184, -2120, -2059, -2000, -1943, -1889, -1837, -1786,
    -1737, -1690, -1644, -1599, -1556, -1515, -1474, -1434, -1396, -1358,
    -1322, -1286, -1252, -1218, -1184, -1152, -1120, -1089, -1059, -1029,
    -1000, -971, -943, -916, -889, -862, -837, -811, -786, -761,
    -737, -713, -690, -667, -644, -621, -599, -578, -556, -535,
    -515, -494, -474, -454, -434, -415, -396, -377, -358, -340,
    -322, -304, -286, -269, -252, -234, -218, -201, -184, -168,
    -152, -136, -120, -105, -89, -74, -59, -44, -29, -14,
    0,
};

// Linear weights of a channel volume: 10000 x 2^((v - 100) / 10).
const int32_t GainTable[101] = {
    10, 10, 11, 12, 13, 14, 15, 16, 17, 18,
    20, 21, 22, 24, 26, 28, 30, 32, 34, 36,
    39, 42, 45, 48, 52, 55, 59, 63, 68, 73,
    78, 84, 90, 96, 103, 110, 118, 127, 136, 146,
    156, 167, 179, 192, 206, 221, 237, 254, 272, 292,
    313, 335, 359, 385, 412, 442, 474, 508, 544, 583,
    625, 670, 718, 769, 825, 884, 947, 1015, 1088, 1166,
    1250, 1340, 1436, 1539, 1649, 1768, 1895, 2031, 2176, 2333,
    2500, 2679, 2872, 3078, 3299, 3536, 3789, 4061, 4353, 4665,
    5000, 5359, 5743, 6156, 6598, 7071, 7579, 8123, 8706, 9330,
    10000,
};

// Turns a settings step into a percentage by shifting the table's -10000..0 range up to 0..100.
// Step 50 reads -1000 and gives 90, step 1 reads -6644 and gives 33, since the division drops the
// remainder.
int32_t MasterPercentOfStep(int32_t step) {
  if (step < 0) step = 0;
  if (step > 100) step = 100;
  return (AttenuationTable[step] + 10000) / 100;
}

// Takes b percent of a. The product is formed in 64 bits so that it cannot overflow, and the
// quotient is held to the 32-bit range; 75 and 50 give 37, because the division cuts toward zero.
int32_t ScaleVolume(int32_t a, int32_t b) {
  const int64_t v = int64_t{a} * b / 100;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Clamps only at the end, so a product above 100 can still be scaled back: master 100, volume 150
// and scale 50 pass through 150 and give 75, where clamping first would give 50.
int32_t SideVolume(int32_t master, int32_t volume, bool scaled, int32_t scale) {
  int32_t v = ScaleVolume(master, volume);
  if (scaled) v = ScaleVolume(v, scale);
  return v < 0 ? 0 : v > 100 ? 100 : v;
}

namespace {

// Re-applies the recorded volumes of the named channels of one group.
void ReapplyGroup(bool effects) {
  const int32_t music = BgmMusicChannel();
  for (int32_t ch = 0; ch < kSoundChannelCount; ++ch) {
    // A channel with an empty name has nothing to re-apply, and the music channel is left to
    // SetBgmMasterVolume.
    if (ChannelSoundName[ch][0] == 0 || ch == music) continue;
    if ((IsSoundEffectName(ChannelSoundName[ch]) != 0) != effects) continue;
    SetPcmVolume(ch, 100, 100, 1);
  }
}

}  // namespace

int SetSeMasterVolume(int32_t left, int32_t right) {
  // The pair is stored before the channels are gone through, so whatever the re-apply reaches
  // already finds the new values.
  MasterVolumePairs[kGroupSe] = {left, right};
  ReapplyGroup(true);
  return 1;
}

int SetVoiceMasterVolume(int32_t left, int32_t right) {
  MasterVolumePairs[kGroupVoice] = {left, right};
  // With false this covers each named channel, apart from music, whose name is not that of a sound
  // effect.
  ReapplyGroup(false);
  return 1;
}

int SetBgmMasterVolume(int32_t left, int32_t right) {
  MasterVolumePairs[kGroupMusic] = {left, right};
  // Without a music name there is nothing to adjust, and the new pair simply stays stored.
  if (BgmCall.name[0]) SetBgmVolume(BgmMusicChannel(), 100, 100, 1);
  return 1;
}

// Returns the root mean square of a window of samples, scaled by the channel's volume. which picks
// one sample channel; a value outside the format's channels, such as -1, gives the mean of them
// all.
int32_t MeasureChannelLevel(int32_t ch, int32_t which, int32_t from, int32_t to) {
  if (ch < 0 || ch >= kSoundChannelCount) return 0;
  const SoundChannel& c = SoundChannels[ch];
  const int64_t channels = c.format.channels;
  // Fewer than 8 bits give 0 bytes and so a window of 0, which returns below before anything is
  // divided by the frame size.
  const int64_t bytes = c.format.bits_per_sample / 8;
  const int64_t window = (static_cast<int64_t>(to) - from) * channels * bytes;
  // A window larger than the buffer cannot be read from it: it stays zero.
  if (window < 1 || window > c.data_size || channels > 8) return 0;
  std::vector<uint8_t> block(static_cast<size_t>(window), 0);
  const int32_t pos = DSLgetPosition(ch);
  if (pos >= 0) {
    const int64_t start = static_cast<int64_t>(pos) * channels * bytes - from;
    // When the window begins before the buffer, only its later part is read, placed behind the
    // gap: start -100 with a window of 400 reads 300 bytes to offset 100.
    if (start < 0) {
      if (window + start > 0)
        DSLreadBuffer(ch, 0, block.data() - start, static_cast<uint32_t>(window + start));
    } else if (start <= 0xFFFFFFFFll) {
      DSLreadBuffer(ch, static_cast<uint32_t>(start), block.data(), static_cast<uint32_t>(window));
    }
  }
  double sums[8] = {};
  const int64_t frame_bytes = channels * bytes;
  const int64_t frames = window / frame_bytes;
  for (int64_t f = 0; f < frames; ++f) {
    const uint8_t* p = block.data() + f * frame_bytes;
    for (int64_t k = 0; k < channels; ++k) {
      double s;
      if (bytes == 2) {
        s = static_cast<int16_t>(p[k * 2] | p[k * 2 + 1] << 8);
      } else {
        // Centred and widened to the 16-bit range, so both formats give comparable levels: 0
        // becomes -32768 and 255 becomes 32512.
        s = (static_cast<int32_t>(p[k]) - 128) * 256;  // 8-bit samples are unsigned
      }
      sums[k] += s * s;
    }
  }
  if (frames == 0) return 0;
  double levels[8] = {};
  for (int64_t k = 0; k < channels; ++k) levels[k] = std::sqrt(sums[k] / static_cast<double>(frames));
  int32_t v = 0;
  DSLgetVolume(ch, &v);
  // v indexes GainTable, which has entries for 0 to 100 only.
  if (v < 0) v = 0;
  if (v > 100) v = 100;
  double result;
  if (which >= 0 && which < channels) {
    // The factor 0.0001 undoes the table's scale of 10000: at volume 90 the gain is 5000, so a
    // level of 8000 comes out as 4000.
    result = GainTable[v] * levels[which] * 0.0001;
  } else {
    double total = 0;
    for (int64_t k = 0; k < channels; ++k) total += levels[k];
    result = GainTable[v] * total / static_cast<double>(channels) * 0.0001;
  }
  return static_cast<int32_t>(result);
}

}  // namespace kv
