// The spectrum: a discrete sine transform (FFTW), the analysis of a
// channel's recent samples into 256 bands per audio channel, and the
// SndDCTCtrl command that reads band levels and writes bar and marker
// figures into a table slot for the polyline effect.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "objects/objects.h"
#include "render/render.h"
#include "script/script.h"
#include "sound/sound.h"

namespace kv {
namespace {

// Turns a channel's recent samples into band levels and into figures for drawing. AnalyseSpectrum
// copies 32768 frames centred on the play position, windows them, runs SineTransform and files the
// largest coefficient of each of 256 bands in the channel's SampleHistory. SpectrumBandLevel,
// SpectrumBars and SpectrumMarkers work from that stored history, so they show nothing new until
// another analysis has run. SndDCTCtrlHandler chooses the step from a sub-code. FFTW plans are
// kept in g_plans by size and shared by all transforms.
constexpr int kWindowFrames = 32768;

// The plans are bound to these two buffers, so plans and buffers are created and freed together.
struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  float* in = nullptr;
  float* out = nullptr;
};
std::map<int, Plans> g_plans;

void DropPlans() {
  for (auto& [n, p] : g_plans) {
    if (p.forward) fftwf_destroy_plan(p.forward);
    if (p.inverse) fftwf_destroy_plan(p.inverse);
    fftwf_free(p.in);
    fftwf_free(p.out);
  }
  g_plans.clear();
}

// The plans of a size, made (deterministically) at its first use after
// the device was created.
Plans* PlansFor(int n) {
  // A raised stale flag discards the plans of all sizes, not just the requested one, and is
  // lowered once that is done.
  if (SpectrumTablesStale) {
    DropPlans();
    SpectrumTablesStale = 0;
  }
  auto it = g_plans.find(n);
  if (it != g_plans.end()) return &it->second;
  Plans p;
  p.in = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n)));
  p.out = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n)));
  // fftwf_free accepts null, so both buffers can be freed whichever allocation failed. Nothing is
  // cached on failure, and the next call tries again.
  if (!p.in || !p.out) {
    fftwf_free(p.in);
    fftwf_free(p.out);
    return nullptr;
  }
  // FFTW_ESTIMATE chooses a plan by rule instead of by timing trials, which keeps the first use of
  // a size quick.
  p.forward = fftwf_plan_r2r_1d(n, p.in, p.out, FFTW_RODFT10, FFTW_ESTIMATE);
  p.inverse = fftwf_plan_r2r_1d(n, p.in, p.out, FFTW_RODFT01, FFTW_ESTIMATE);
  if (!p.forward || !p.inverse) {
    if (p.forward) fftwf_destroy_plan(p.forward);
    if (p.inverse) fftwf_destroy_plan(p.inverse);
    fftwf_free(p.in);
    fftwf_free(p.out);
    return nullptr;
  }
  // The map does not move its nodes when it grows, so the returned pointer holds until DropPlans
  // runs.
  return &g_plans.emplace(n, p).first->second;
}

// The level conversion: 50 dB above 0.001 mapped onto 0..1 (unclamped).
float LevelOf(float x) {
  float y = 1000.0f * x;
  // Squaring inside the logarithm makes this 0.4 * log10(y). For x = 0.001, y is 1 and the level
  // 0; for x = 0.0316, y is 31.6 and the level about 0.6. Zero skips the logarithm and stays 0.
  if (y > 0.0f) y = 0.2f * std::log10(y * y);
  if (!(y == y)) y = 0.0f;  // NaN
  return y;
}
float Clamp01(float y) { return y < 0.0f ? 0.0f : y > 1.0f ? 1.0f : y; }

// A null h means the channel has no history. A valid h with channels 0 means the requested range
// misses what the record holds.
struct Figure {
  SampleHistory* h = nullptr;
  int32_t first_channel = 0, channels = 0;
};

// The audio channels [first, first + count) that the record holds.
Figure FigureOf(int32_t ch, int32_t first, int32_t count) {
  Figure f;
  if (ch < 0 || ch >= kSoundChannelCount || !SoundChannels[ch].history) return f;
  f.h = SoundChannels[ch].history;
  const int32_t held = static_cast<int32_t>(f.h->format_code & 0xFF);
  const int32_t lo = std::max(first, 0);
  // The sum is made in 64 bits so a huge count cannot overflow, and the end is capped at two audio
  // channels. With first -1 and count 2 the range is cut to channel 0 alone.
  const int32_t hi = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(first) + count, std::min(held, 2)));
  f.first_channel = lo;
  f.channels = hi > lo ? hi - lo : 0;
  return f;
}

// Index 0 is the latest analysis; AnalyseSpectrum shifts older values towards index 3.
float Newest(const SampleHistory& h, int a, int k) { return h.peak_history[a][k][0]; }
float MeanOf(const SampleHistory& h, int a, int k, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += h.peak_history[a][k][i] / static_cast<float>(n);
  return sum;
}

// The bar's value: the mean of the four values of its loudest band.
float BarValue(const Figure& f, int first_band, int end_band) {
  float v = 0.0f;
  for (int a = f.first_channel; a < f.first_channel + f.channels; ++a) {
    for (int k = first_band; k < end_band; ++k) {
      if (v < Newest(*f.h, a, k)) v = MeanOf(*f.h, a, k, 4);
    }
  }
  return v;
}

// Writes one 24-byte point: flags, x, y, two zero words and the colour. memcpy is used because
// record is a plain byte pointer with no promised alignment.
void PutPoint(uint8_t* record, uint32_t flags, float x, float y, uint32_t colour) {
  const uint32_t zero = 0;
  std::memcpy(record, &flags, 4);
  std::memcpy(record + 4, &x, 4);
  std::memcpy(record + 8, &y, 4);
  std::memcpy(record + 12, &zero, 4);
  std::memcpy(record + 16, &zero, 4);
  std::memcpy(record + 20, &colour, 4);
}

// Mixes each of the four bytes separately, so no carry crosses between them. The result is
// truncated: 0 and 255 at v = 0.5 give 127.
uint32_t BlendBytes(uint32_t low, uint32_t high, float v) {
  uint32_t out = 0;
  for (int b = 0; b < 4; ++b) {
    const float l = static_cast<float>((low >> (8 * b)) & 255), h = static_cast<float>((high >> (8 * b)) & 255);
    const uint32_t c = static_cast<uint32_t>(std::clamp((1.0f - v) * l + v * h, 0.0f, 255.0f));
    out |= c << (8 * b);
  }
  return out;
}

// The table block of the object's polyline: its effect slot's p1. Null for
// an object without an effect slot or an empty table slot.
uint8_t* FigureTable(int32_t object, uint32_t* size) {
  if (object < 0 || object >= kObjectCount || !ObjectTable[object]) return nullptr;
  const int32_t slot = ObjectTable[object]->ParamSlot;
  if (!EffectParamSlotTaken(slot)) return nullptr;
  return TableSlotWritable(ApplyEffectParamOp(slot, 1, 0, 255), size);
}

struct ModeFactors {
  int a, b, c, d;
};

}  // namespace

// The plans must be destroyed before fftwf_cleanup, which leaves existing plans undefined. A later
// transform simply builds new ones.
void ReleaseSpectrumPlans() {
  DropPlans();
  fftwf_cleanup();
}

// Transforms data in place through the plan's own buffers, so the caller's array needs no special
// alignment, but two calls of one size must not overlap. n must be a power of two from 2 up.
// Neither direction is normalised: forward, then halving data[0], then inverse returns the input
// times n / 2.
int SineTransform(int n, int sign, float* data) {
  if (n < 2 || (n & (n - 1)) != 0 || !data) return 0;
  Plans* p = PlansFor(n);
  if (!p) return 0;
  if (sign < 0) {
    std::memcpy(p->in, data, sizeof(float) * static_cast<size_t>(n));
    fftwf_execute_r2r(p->forward, p->in, p->out);
    // S[k] = Y[k - 1] / 2; the last coefficient goes to index 0.
    data[0] = p->out[n - 1] * 0.5f;
    for (int k = 1; k < n; ++k) data[k] = p->out[k - 1] * 0.5f;
  } else {
    for (int j = 0; j < n - 1; ++j) p->in[j] = data[j + 1];
    // Index 0 holds the last coefficient, which FFTW counts once while it doubles the others.
    // Doubling it here offsets the common factor of 0.5 below.
    p->in[n - 1] = 2.0f * data[0];
    fftwf_execute_r2r(p->inverse, p->in, p->out);
    for (int k = 0; k < n; ++k) data[k] = p->out[k] * 0.5f;
  }
  return 1;
}

// Gives the byte offset 16384 frames before the position, half the window. The format code holds
// the audio channel count in its low byte and the sample bytes above bit 11, so 0x1002 has 4 bytes
// a frame and steps back 0x10000. A result of -1 means an unlisted format or an empty ring.
int64_t SpectrumWindowStart(uint32_t format_code, int32_t position, uint32_t ring_size) {
  int64_t start = 0;
  switch (format_code) {
    case 0x1002: start = 4ll * position - 0x10000; break;
    case 0x1001:
    case 0x802: start = 2ll * position - 0x8000; break;
    case 0x801: start = 1ll * position - 0x4000; break;
    default: return -1;
  }
  if (ring_size == 0) return -1;
  // Taken modulo the ring: a ring shorter than the window wraps again.
  start %= static_cast<int64_t>(ring_size);
  // The remainder keeps the sign of the dividend, so a negative start needs one more ring length.
  // With 0x1002, position 1000 and a ring of 131072, 4000 - 65536 = -61536 becomes 69536.
  if (start < 0) start += ring_size;
  return start;
}

// Returns 1 after a full analysis and 0 if the channel has no history, the format is not
// supported, the mode word is not accepted or a transform fails.
int AnalyseSpectrum(int32_t ch, float gain) {
  if (ch < 0 || ch >= kSoundChannelCount || !SoundChannels[ch].history) return 0;
  SampleHistory& h = *SoundChannels[ch].history;
  const int64_t start = SpectrumWindowStart(h.format_code, DSLgetPosition(ch), h.ring_size);
  if (start < 0) return 0;
  const int channels = static_cast<int>(h.format_code & 0xFF);
  const int bytes = static_cast<int>(h.format_code >> 11);
  std::vector<uint8_t> block(static_cast<size_t>(kWindowFrames) * channels * bytes);
  CopySampleHistory(ch, static_cast<uint32_t>(start), block.data(), static_cast<uint32_t>(block.size()));
  for (int i = 0; i < kWindowFrames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t* s = block.data() + (static_cast<size_t>(i) * channels + c) * bytes;
      // 16-bit samples are signed and little-endian, and 8-bit ones unsigned around 128, so both
      // end up between -1 and just below 1.
      const float x = bytes == 2 ? static_cast<float>(static_cast<int16_t>(s[0] | s[1] << 8)) * (1.0f / 32768.0f)
                                 : static_cast<float>(s[0]) * (1.0f / 128.0f) - 1.0f;
      h.work[c][i] = x * SpectrumWindow[i];
    }
  }
  if (h.mode_word != 0 && h.mode_word != 1 && h.mode_word != 2 && h.mode_word != 10) return 0;
  // 16384 is half the window length, so the factor is gain * 2 / n, which undoes the growth of the
  // unnormalised sine transform.
  const float scale = gain / 16384.0f;
  for (int c = 0; c < channels; ++c) {
    if (!SineTransform(kWindowFrames, -1, h.work[c])) return 0;
    for (int b = 0; b < 256; ++b) {
      float* history = h.peak_history[c][b];
      history[3] = history[2];
      history[2] = history[1];
      history[1] = history[0];
      history[0] = 0.0f;
      // Band b runs from its own table entry up to the next one, so SpectrumBandTable needs 257
      // entries.
      for (int k = SpectrumBandTable[b]; k < SpectrumBandTable[b + 1]; ++k) {
        const float v = std::fabs(h.work[c][k]) * scale;
        if (v > history[0]) history[0] = v;
      }
      SampleHistory::Band& band = h.bands[c][b];
      // A value that reaches the held peak replaces it and restarts its age. Otherwise the level
      // sinks by 0.1, no lower than 0, and the age grows. Ages therefore count analyses, not time.
      if (history[0] >= band.peak) {
        band.peak = history[0];
        band.level = history[0];
        h.age[c][b] = 0;
      } else {
        band.level = std::max(0.0f, band.level - 0.1f);
        ++h.age[c][b];
      }
    }
  }
  return 1;
}

int32_t SpectrumBandLevel(int32_t ch, int32_t first_channel, int32_t channel_count, int32_t first_band,
                          int32_t band_count, int32_t n) {
  const Figure f = FigureOf(ch, first_channel, channel_count);
  if (!f.h || n < 1) return 0;
  // Only four past values are kept per band, so a longer average is cut to four.
  n = std::min(n, 4);
  const int lo = std::max(first_band, 0);
  const int hi = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(first_band) + band_count, 256));
  float v = 0.0f;
  for (int a = f.first_channel; a < f.first_channel + f.channels; ++a) {
    for (int k = lo; k < hi; ++k) {
      if (v < Newest(*f.h, a, k)) v = MeanOf(*f.h, a, k, n);
    }
  }
  // The clamped level is scaled to 0..65535 for the script; a level of 0.6 returns 39321.
  return static_cast<int32_t>(65535.0f * Clamp01(LevelOf(v)));
}

// Writes four corner points per bar into the object's table. Without a history the bars are still
// written, at zero length. The return value is 0 on all paths.
int SpectrumBars(const SpectrumBarArgs& g) {
  const Figure f = FigureOf(g.head.channel, g.head.first_channel, g.head.channel_count);
  uint32_t size = 0;
  uint8_t* table = FigureTable(g.head.object, &size);
  if (!table || g.head.bars <= 0 || g.first_record < 0) return 0;
  // Factor a marks bars that grow along x and c those that grow along y; b and d make them end at
  // the origin instead of starting at 0. In mode 3 with y_origin 200, y_length 100 and v = 0.5,
  // the bar spans y 150 to 200.
  static const ModeFactors kModes[4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}};
  const ModeFactors m = kModes[g.mode >= 1 && g.mode <= 3 ? g.mode : 0];
  for (int32_t i = 0; i < g.head.bars; ++i) {
    const uint64_t record = static_cast<uint64_t>(g.first_record) + 4ull * static_cast<uint64_t>(i);
    // Stops before a bar that would not fit whole; a 2400-byte table holds 100 points, or 25 bars
    // from record 0.
    if ((record + 4) * 24 > size) break;
    // Splits the 256 bands without gaps: with 10 bars the first takes 0 to 24 and the second 25 to
    // 50. Above 256 bars some ranges are empty and show 0.
    const int lo = static_cast<int>(256ll * i / g.head.bars), hi = static_cast<int>(256ll * (i + 1) / g.head.bars);
    const float v = f.h ? Clamp01(LevelOf(BarValue(f, lo, hi))) : 0.0f;
    const int32_t lx = static_cast<int32_t>(static_cast<float>(g.head.x_length) * v);
    const int32_t ly = static_cast<int32_t>(static_cast<float>(g.head.y_length) * v);
    const int32_t x0 = m.a * m.b * (g.head.x_origin - lx) + m.c * g.head.x_step * i;
    const int32_t y0 = m.c * m.d * (g.head.y_origin - ly) + m.a * g.head.y_step * i;
    const int32_t w = m.a * lx + m.c * g.head.x_length;
    const int32_t hgt = m.c * ly + m.a * g.head.y_length;
    const uint32_t base = BlendBytes(g.base_low, g.base_high, v);
    const uint32_t tip = BlendBytes(g.tip_low, g.tip_high, v);
    const int32_t px[4] = {x0, x0 + w, x0, x0 + w};
    const int32_t py[4] = {y0, y0, y0 + hgt, y0 + hgt};
    for (int k = 0; k < 4; ++k) {
      // The corners at the growing end get the tip colour. At zero length both ends coincide, so
      // all four corners get it.
      bool at_tip;
      switch (g.mode) {
        case 1: at_tip = py[k] == y0 + hgt; break;
        case 2: at_tip = px[k] == x0; break;
        case 3: at_tip = py[k] == y0; break;
        default: at_tip = px[k] == x0 + w; break;
      }
      // The flag is 1 on the last point of each bar and 0 on the others.
      PutPoint(table + (record + k) * 24, k == 3 ? 1u : 0u, static_cast<float>(px[k]), static_cast<float>(py[k]),
               at_tip ? tip : base);
    }
  }
  return 0;
}

// Writes a two-point line per bar at the held peak. Unlike SpectrumBars it also changes the
// history, since a marker that has met the level resets the peaks and ages of its bands.
int SpectrumMarkers(const SpectrumMarkerArgs& g) {
  const Figure f = FigureOf(g.head.channel, g.head.first_channel, g.head.channel_count);
  uint32_t size = 0;
  uint8_t* table = FigureTable(g.head.object, &size);
  if (!table || g.head.bars <= 0 || g.first_record < 0) return 0;
  // A, sX, C, sY by mode.
  static const int kModes[4][4] = {{1, 1, 0, 0}, {0, 0, 1, 1}, {1, -1, 0, 0}, {0, 0, 1, -1}};
  const int* m = kModes[g.mode >= 1 && g.mode <= 3 ? g.mode : 0];
  const int A = m[0], sX = m[1], C = m[2], sY = m[3];
  for (int32_t i = 0; i < g.head.bars; ++i) {
    const uint64_t record = static_cast<uint64_t>(g.first_record) + 2ull * static_cast<uint64_t>(i);
    if ((record + 2) * 24 > size) break;
    const int lo = static_cast<int>(256ll * i / g.head.bars), hi = static_cast<int>(256ll * (i + 1) / g.head.bars);
    float shown = 0.0f;
    if (f.h) {
      const float level = LevelOf(BarValue(f, lo, hi));
      float peak = -1.0f;
      uint32_t age = 0;
      for (int a = f.first_channel; a < f.first_channel + f.channels; ++a) {
        for (int k = lo; k < hi; ++k) {
          if (f.h->bands[a][k].peak > peak) {
            peak = f.h->bands[a][k].peak;
            age = f.h->age[a][k];
          }
        }
      }
      float marker = LevelOf(std::max(peak, 0.0f));
      bool infinite = false;
      if (static_cast<int64_t>(age) > g.hold) {
        const double d = static_cast<double>(age) - g.hold;
        if (g.fall_den == 0 || g.fall2_den == 0) {
          infinite = true;  // a zero denominator: the marker drops at once
        } else {
          // The fall has a linear and a quadratic part, counted from the end of the hold. With
          // hold 5, age 8, 1/10 and 1/100, d is 3 and the marker drops 0.3 + 0.09.
          marker -= static_cast<float>(d * g.fall_num / g.fall_den + d * d * g.fall2_num / g.fall2_den);
        }
      }
      if (!infinite && marker > level) {
        shown = marker;
      } else {
        shown = level;
        for (int a = f.first_channel; a < f.first_channel + f.channels; ++a) {
          for (int k = lo; k < hi; ++k) {
            // The peak restarts from the newest value, so the next hold and fall are measured from
            // here.
            f.h->bands[a][k].peak = Newest(*f.h, a, k);
            f.h->age[a][k] = 0;
          }
        }
      }
    }
    const float s = Clamp01(shown);
    const int32_t lx = static_cast<int32_t>(static_cast<float>(g.head.x_length) * s);
    const int32_t ly = static_cast<int32_t>(static_cast<float>(g.head.y_length) * s);
    const int32_t x = A * (g.head.x_origin + sX * lx) + C * g.head.x_step * i;
    const int32_t y = C * (g.head.y_origin + sY * ly) + A * g.head.y_step * i;
    PutPoint(table + record * 24, 0, static_cast<float>(x), static_cast<float>(y), g.colour);
    PutPoint(table + (record + 1) * 24, 1, static_cast<float>(x + C * g.head.x_step), static_cast<float>(y + A * g.head.y_step),
             g.colour);
  }
  return 0;
}

namespace {

// Takes the reader by reference so the caller goes on with the operand after y_step. The read
// order is the layout shared by sub-codes 0x301 and 0x302.
SpectrumFigureHead ReadFigureHead(OperandReader& r) {
  SpectrumFigureHead h;
  h.channel = r.Int(0);
  h.first_channel = r.Int(0);
  h.channel_count = r.Int(1);
  h.object = r.Int(0);
  h.bars = r.Int(0);
  h.x_origin = r.Int(0);
  h.y_origin = r.Int(0);
  h.x_length = r.Int(0);
  h.y_length = r.Int(0);
  h.x_step = r.Int(0);
  h.y_step = r.Int(0);
  return h;
}

// The result register comes first, then the sub-code that decides the rest. An unknown sub-code or
// a bad channel leaves the result at 0, which is still written if the register number is in range.
void SndDCTCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t reg = r.Int(-1), sub = r.Int(0);
  int32_t result = 0;
  if (sub == 0x100) {
    const int32_t ch = r.Int(0), value = r.Int(-1);
    if (RedisplayGuard()) return;
    if (ch >= 0 && ch < kSoundChannelCount) {
      // A negative value, which is also the fallback, leaves the switch alone and only reports it.
      if (value >= 0) SpectrumCaptureSwitch[ch] = value;
      result = SpectrumCaptureSwitch[ch];
    }
  } else if (sub == 0x200) {
    const int32_t ch = r.Int(0), gain = r.Int(100);
    if (RedisplayGuard()) return;
    // The gain is a percentage, so 100 becomes 1.0.
    result = AnalyseSpectrum(ch, static_cast<float>(gain) * 0.01f);
  } else if (sub == 0x201) {
    const int32_t ch = r.Int(0), a = r.Int(0), ac = r.Int(1), b = r.Int(0), bc = r.Int(1), n = r.Int(1);
    if (RedisplayGuard()) return;
    result = SpectrumBandLevel(ch, a, ac, b, bc, n);
  } else if (sub == 0x301) {
    SpectrumBarArgs g;
    g.head = ReadFigureHead(r);
    g.base_low = static_cast<uint32_t>(r.Int(0));
    g.base_high = static_cast<uint32_t>(r.Int(0));
    g.tip_low = static_cast<uint32_t>(r.Int(0));
    g.tip_high = static_cast<uint32_t>(r.Int(0));
    g.mode = r.Int(0);
    g.first_record = r.Int(0);
    if (RedisplayGuard()) return;
    result = SpectrumBars(g);
  } else if (sub == 0x302) {
    SpectrumMarkerArgs g;
    g.head = ReadFigureHead(r);
    g.mode = r.Int(0);
    g.hold = r.Int(0);
    g.fall_num = r.Int(0);
    // The denominators fall back to 1, because a zero would make the marker drop as soon as the
    // hold ends.
    g.fall_den = r.Int(1);
    g.fall2_num = r.Int(0);
    g.fall2_den = r.Int(1);
    g.first_record = r.Int(0);
    g.colour = static_cast<uint32_t>(r.Int(0));
    if (RedisplayGuard()) return;
    result = SpectrumMarkers(g);
  } else if (RedisplayGuard()) {
    return;
  }
  if (reg >= 0 && reg < kRegisterCount) RegSetInt(reg, result);
}

}  // namespace

void RegisterSpectrumHandler() { SetKeywordHandlerByName("SndDCTCtrl", SndDCTCtrlHandler); }

}  // namespace kv
