// The sine transform against its definitions, the analysis on hand-filled
// rings, and the spectrum command's levels, bars and markers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"
#include "sound/sound_fixture.h"

namespace kv::soundtest {
namespace {

const double kPi = 3.14159265358979323846;

TEST(SineTransform, MatchesTheDefinitions) {
  for (int n : {8, 64, 256}) {
    std::vector<float> a(n), f(n), inv(n);
    for (int j = 0; j < n; ++j) a[j] = static_cast<float>(std::sin(j * 1.7) + 0.25 * std::cos(j * 0.3));
    f = a;
    ASSERT_EQ(SineTransform(n, -1, f.data()), 1);
    for (int k = 1; k <= n; ++k) {
      double s = 0;
      for (int j = 0; j < n; ++j) s += a[j] * std::sin(kPi * (j + 0.5) * k / n);
      ASSERT_NEAR(f[k == n ? 0 : k], s, 1e-3 * n) << n << " " << k;
    }
    inv = a;
    ASSERT_EQ(SineTransform(n, 1, inv.data()), 1);
    for (int k = 0; k < n; ++k) {
      double s = 0;
      for (int j = 1; j <= n; ++j) s += (j == n ? a[0] : a[j]) * std::sin(kPi * j * (k + 0.5) / n);
      ASSERT_NEAR(inv[k], s, 1e-3 * n) << n << " " << k;
    }
    // Forward then inverse is n / 2 x the input once the last coefficient
    // (at index 0) is halved, as the inverse takes it at full weight.
    f[0] *= 0.5f;
    SineTransform(n, 1, f.data());
    for (int j = 0; j < n; ++j) ASSERT_NEAR(f[j], a[j] * n / 2, 1e-3 * n);
  }
  const int n = 32768;
  std::vector<float> a(n);
  for (int j = 0; j < n; ++j) a[j] = static_cast<float>(std::sin(kPi * (j + 0.5) * 5 / n));
  ASSERT_EQ(SineTransform(n, -1, a.data()), 1);
  EXPECT_NEAR(a[5], n / 2.0, 0.05);
  double rest = 0;
  for (int k = 0; k < n; ++k)
    if (k != 5) rest = std::max(rest, std::fabs(static_cast<double>(a[k])));
  EXPECT_LT(rest, 0.05);
  EXPECT_EQ(SineTransform(6, -1, a.data()), 0);  // not a power of two
  ReleaseSpectrumPlans();
}

class SpectrumTest : public SoundTest {
 public:
  // A stream buffer with capture on: its ring is filled by hand.
  SampleHistory* Capture(int32_t ch, uint16_t channels, uint16_t bits, uint32_t bytes) {
    SpectrumCaptureSwitch[ch] = 1;
    SoundChannels[ch].format = platform::PcmFormat(channels, bits, 44100);
    SoundChannels[ch].data_size = bytes;
    EXPECT_EQ(DSLcreateStreamBuffer(ch), 1);
    return SoundChannels[ch].history;
  }
  void FillSine(int32_t ch, double hz, double amplitude, uint32_t frames) {
    std::vector<int16_t> s(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
      s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * kPi * hz * i / 44100));
    AppendSampleHistory(ch, 0, s.data(), frames * 4);
  }
  static int BandOf(double hz) {
    const double k = hz * 65536 / 44100;
    for (int b = 0; b < 256; ++b)
      if (k >= SpectrumBandTable[b] && k < SpectrumBandTable[b + 1]) return b;
    return -1;
  }
  // An object drawing a polyline from table slot `table` of `records`.
  void FigureObject(int32_t id, int32_t table, uint32_t records) {
    ASSERT_NE(AllocObject(id), nullptr);
    const int32_t slot = AcquireEffectParamSlot(id);
    ASSERT_GT(slot, 0);
    ObjectTable[id]->ParamSlot = slot;
    ApplyEffectParamOp(slot, 1, table, 0);
    ASSERT_NE(AllocTableSlot(table, 24ull * records), nullptr);
  }
  struct Point {
    uint32_t flags;
    float x, y;
    uint32_t colour;
  };
  static Point PointAt(int32_t table, uint32_t record) {
    const uint8_t* r = ReadTableRecord(TableSlotAt(table), record, 24);
    Point p{};
    if (!r) return p;
    std::memcpy(&p.flags, r, 4);
    std::memcpy(&p.x, r + 4, 4);
    std::memcpy(&p.y, r + 8, 4);
    std::memcpy(&p.colour, r + 20, 4);
    return p;
  }
  void TearDown() override {
    ResetTableSlots();
    for (int id = 0; id < 20; ++id) FreeObject(id);
    SoundTest::TearDown();
  }
};

TEST_F(SpectrumTest, TablesAndWindowStart) {
  EXPECT_EQ(SpectrumBandTable[0], 29);
  EXPECT_EQ(SpectrumBandTable[128], 924);
  EXPECT_EQ(SpectrumBandTable[256], 29721);
  EXPECT_FLOAT_EQ(SpectrumWindow[16384], 1.0f);
  EXPECT_FLOAT_EQ(SpectrumWindow[0], 0.0f);
  EXPECT_NEAR(SpectrumWindow[8192], std::sqrt(0.5), 1e-6);
  // 16-bit stereo at 100 with a 512 KB ring: 512 KB - 65136.
  EXPECT_EQ(SpectrumWindowStart(0x1002, 100, 512 * 1024), 512 * 1024 - 65136);
  EXPECT_EQ(SpectrumWindowStart(0x801, 20000, 100000), 20000 - 0x4000);
  EXPECT_EQ(SpectrumWindowStart(0x1001, 0, 4096), (4096 - 0x8000 % 4096) % 4096);  // a short ring
  EXPECT_EQ(SpectrumWindowStart(0x1003, 0, 4096), -1);
}

TEST_F(SpectrumTest, SinePeaksInItsBandAndBandsFall) {
  SampleHistory* h = Capture(4, 2, 16, 32768 * 4);
  ASSERT_NE(h, nullptr);
  FillSine(4, 1000.0, 0.5, 32768);
  ASSERT_EQ(AnalyseSpectrum(4, 1.0f), 1);
  const int band = BandOf(1000.0);
  int loudest = 0;
  for (int b = 0; b < 256; ++b)
    if (h->peak_history[0][b][0] > h->peak_history[0][loudest][0]) loudest = b;
  EXPECT_EQ(loudest, band);
  EXPECT_GT(h->peak_history[1][band][0], 0.1f);
  // Silence: the band keeps its peak and its level falls by 0.1 a call.
  std::vector<uint8_t> zero(32768 * 4, 0);
  AppendSampleHistory(4, 0, zero.data(), static_cast<uint32_t>(zero.size()));
  h->bands[0][band].peak = h->bands[0][band].level = 1.0f;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(AnalyseSpectrum(4, 1.0f), 1);
    EXPECT_EQ(h->age[0][band], static_cast<uint32_t>(i));
  }
  EXPECT_NEAR(h->bands[0][band].level, 0.0f, 1e-5);
  EXPECT_EQ(h->bands[0][band].peak, 1.0f);
  EXPECT_EQ(h->peak_history[0][band][0], 0.0f);
}

TEST_F(SpectrumTest, FormatsShortRingsAndRefusals) {
  EXPECT_EQ(AnalyseSpectrum(9, 1.0f), 0);  // no record
  struct Case {
    uint16_t channels, bits;
    uint32_t bytes;
    uint32_t code;
  } cases[] = {{1, 8, 40000, 0x801}, {2, 8, 80000, 0x802}, {1, 16, 80000, 0x1001}, {2, 16, 4096, 0x1002}};
  for (const Case& c : cases) {
    SampleHistory* h = Capture(5, c.channels, c.bits, c.bytes);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->format_code, c.code);
    std::vector<uint8_t> noise(c.bytes);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37);
    AppendSampleHistory(5, 0, noise.data(), c.bytes);
    EXPECT_EQ(AnalyseSpectrum(5, 1.0f), 1) << c.code;  // a ring shorter than the window wraps again
  }
  SoundChannels[5].history->mode_word = 44100;
  EXPECT_EQ(AnalyseSpectrum(5, 1.0f), 0);
  SoundChannels[5].history->format_code = 0x1003;
  EXPECT_EQ(AnalyseSpectrum(5, 1.0f), 0);
}

TEST_F(SpectrumTest, LevelsThroughTheCommand) {
  SampleHistory* h = Capture(6, 2, 16, 4096);
  ASSERT_NE(h, nullptr);
  struct Case {
    float value;
    int32_t low, high;
  } cases[] = {{0.001f, 0, 0}, {0.316f, 65500, 65535}, {0.5f, 65535, 65535}, {0.0f, 0, 0}, {-1.0f, 0, 0}};
  for (const Case& c : cases) {
    h->peak_history[1][40][0] = h->peak_history[1][40][1] = h->peak_history[1][40][2] = h->peak_history[1][40][3] = c.value;
    RunScript("SndDCTCtrl 300, 0x201, 6, 1, 1, 40, 1, 4\n");
    EXPECT_GE(RegGetInt(300), c.low) << c.value;
    EXPECT_LE(RegGetInt(300), c.high) << c.value;
  }
  // n = 0, the other audio channel, bands past 255, channel 40: zero.
  h->peak_history[1][40][0] = h->peak_history[1][40][1] = h->peak_history[1][40][2] = h->peak_history[1][40][3] = 0.5f;
  RunScript(
      "SndDCTCtrl 301, 0x201, 6, 1, 1, 40, 1, 0\n"
      "SndDCTCtrl 302, 0x201, 6, 0, 1, 40, 1, 4\n"
      "SndDCTCtrl 303, 0x201, 6, 1, 1, 300, 5, 4\n"
      "SndDCTCtrl 304, 0x201, 40, 0, 2, 0, 256, 4\n"
      "SndDCTCtrl 305, 0x201, 6, 1, 4, 40, 1, 9\n");
  EXPECT_EQ(RegGetInt(301), 0);
  EXPECT_EQ(RegGetInt(302), 0);
  EXPECT_EQ(RegGetInt(303), 0);
  EXPECT_EQ(RegGetInt(304), 0);
  EXPECT_EQ(RegGetInt(305), 65535);  // n above 4 counts as 4; the count is cut to the record's two
  // 0x100: -1 only reads; a value sets the switch.
  RunScript("SndDCTCtrl 306, 0x100, 12, -1\nSndDCTCtrl 307, 0x100, 12, 3\nSndDCTCtrl 308, 0x100, 12\n");
  EXPECT_EQ(RegGetInt(306), 0);
  EXPECT_EQ(RegGetInt(307), 3);
  EXPECT_EQ(RegGetInt(308), 3);
  EXPECT_EQ(SpectrumCaptureSwitch[12], 3);
}

TEST_F(SpectrumTest, BarsInEveryMode) {
  SampleHistory* h = Capture(6, 2, 16, 4096);
  ASSERT_NE(h, nullptr);
  FigureObject(3, 7, 64);
  // V = 0.50017 in every band (conversion of 0.0178).
  for (int k = 0; k < 256; ++k)
    for (int i = 0; i < 4; ++i) h->peak_history[0][k][i] = 0.0178f;
  struct Case {
    int32_t mode;
    Point p[4];
  } cases[] = {
      // mode 0: rightward; bar 2 at y 24; tips at x0 + w.
      {0, {{0, 0, 24, 0x000000}, {0, 100, 24, 0}, {0, 0, 34, 0}, {1, 100, 34, 0}}},
      // mode 1: downward from 0: x0 = 2 * 12, w = x length, h = ly.
      {1, {{0, 24, 0, 0}, {0, 224, 0, 0}, {0, 24, 5, 0}, {1, 224, 5, 0}}},
      // mode 2: leftward ending at x origin 300.
      {2, {{0, 200, 24, 0}, {0, 300, 24, 0}, {0, 200, 34, 0}, {1, 300, 34, 0}}},
      // mode 3: upward ending at y origin 50.
      {3, {{0, 24, 45, 0}, {0, 224, 45, 0}, {0, 24, 50, 0}, {1, 224, 50, 0}}},
  };
  for (const Case& c : cases) {
    SpectrumBarArgs g{6, 0, 1, 3, 4, 300, 50, 200, 10, 12, 12, 0x000000, 0x00FF00, 0x0000FF, 0xFF00FF, c.mode, 0};
    SpectrumBars(g);
    for (int k = 0; k < 4; ++k) {
      const Point p = PointAt(7, 2 * 4 + k);
      EXPECT_EQ(p.flags, c.p[k].flags) << c.mode << " " << k;
      EXPECT_EQ(p.x, c.p[k].x) << c.mode << " " << k;
      EXPECT_EQ(p.y, c.p[k].y) << c.mode << " " << k;
    }
    // Tips at the value end take the tip colour (blue 0xFF..., red 0x7F).
    const uint32_t base = 0x007F00, tip = 0x7F00FF;
    for (int k = 0; k < 4; ++k) {
      const Point p = PointAt(7, 2 * 4 + k);
      bool at_tip = false;
      switch (c.mode) {
        case 1: at_tip = k >= 2; break;
        case 2: at_tip = k == 0 || k == 2; break;
        case 3: at_tip = k < 2; break;
        default: at_tip = k == 1 || k == 3; break;
      }
      EXPECT_EQ(p.colour, at_tip ? tip : base) << c.mode << " " << k;
    }
  }
  // Bars share the bands: 4 bars cover 0-63, 64-127, 128-191, 192-255.
  for (int k = 0; k < 256; ++k)
    for (int i = 0; i < 4; ++i) h->peak_history[0][k][i] = 0.0f;
  h->peak_history[0][191][0] = h->peak_history[0][191][1] = h->peak_history[0][191][2] = h->peak_history[0][191][3] = 1.0f;
  SpectrumBarArgs g{6, 0, 1, 3, 4, 0, 0, 100, 10, 0, 12, 0, 0, 0, 0, 0, 0};
  SpectrumBars(g);
  EXPECT_EQ(PointAt(7, 1 * 4 + 1).x, 0.0f);   // bar 1: level 0
  EXPECT_EQ(PointAt(7, 2 * 4 + 1).x, 100.0f);  // bar 2 holds band 191
  EXPECT_EQ(PointAt(7, 3 * 4 + 1).x, 0.0f);
  // Records past the slot's end are not written; no effect slot: no points.
  SpectrumBarArgs past = g;
  past.first_record = 62;
  SpectrumBars(past);
  ASSERT_NE(AllocObject(4), nullptr);
  SpectrumBarArgs none = g;
  none.head.object = 4;
  SpectrumBars(none);
}

TEST_F(SpectrumTest, MarkersHoldFallAndRise) {
  SampleHistory* h = Capture(6, 2, 16, 4096);
  ASSERT_NE(h, nullptr);
  FigureObject(3, 7, 8);
  // One bar over all bands; the band value falls to 0.001 after a peak.
  auto set_value = [&](float v) {
    for (int i = 0; i < 4; ++i) h->peak_history[0][10][i] = v;
  };
  h->bands[0][10].peak = 0.316f;  // held peak: level about 1
  set_value(0.001f);
  SpectrumMarkerArgs g{6, 0, 1, 3, 1, 0, 0, 100, 0, 0, 12, 0, 3, 1, 10, 0, 1, 0, 0xABCDEF};
  std::vector<float> shown;
  for (int call = 0; call < 6; ++call) {
    h->age[0][10] = static_cast<uint32_t>(call);  // the analysis counts the age
    SpectrumMarkers(g);
    shown.push_back(PointAt(7, 0).x);
  }
  EXPECT_EQ(shown[0], 99.0f);  // held
  EXPECT_EQ(shown[3], 99.0f);  // still held at age = hold
  EXPECT_EQ(shown[4], 89.0f);  // falling by 1/10 a call after the hold
  EXPECT_EQ(shown[5], 79.0f);
  EXPECT_EQ(PointAt(7, 0).colour, 0xABCDEFu);
  EXPECT_EQ(PointAt(7, 1).flags, 1u);
  EXPECT_EQ(PointAt(7, 1).y, 12.0f);
  // A louder band pushes it up at once and resets the held peak.
  set_value(0.1f);
  SpectrumMarkers(g);
  EXPECT_EQ(PointAt(7, 0).x, 80.0f);  // conversion of 0.1: 0.8
  EXPECT_FLOAT_EQ(h->bands[0][10].peak, 0.1f);
  EXPECT_EQ(h->age[0][10], 0u);
  // A zero fall denominator: the marker shows the level at once.
  h->bands[0][10].peak = 0.316f;
  h->age[0][10] = 50;
  g.fall_den = 0;
  set_value(0.001f);
  SpectrumMarkers(g);
  EXPECT_EQ(PointAt(7, 0).x, 0.0f);
}

}  // namespace
}  // namespace kv::soundtest
