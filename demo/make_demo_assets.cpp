// Generates the demo game's pictures and sounds (all drawn or synthesised
// here, nothing taken from elsewhere):
//   Graph/cur.png       the pointer images (an arrow, 32 x 32, with alpha)
//   Graph/demo_bg.png   the scene's background (800 x 600, opaque)
//   Graph/demo_bg2.png  the second background, loaded in the background
//   Graph/demo_chr.png  a character picture (200 x 400, alpha at the edges)
//   Graph/demo_cells.png four 32 x 32 cells of a small spinner
//   Graph/demo_ripple.png a checkerboard card for the grid warp (warp.gks)
//   Graph/demo_palstrip.png the palette map's index strip (palmap.gks)
//   Graph/demo_map*.png, mppos*.png, Dat/demo_pos.txt  the map scene (map.gks)
//   Graph/demo_window.png the message window picture (760 x 150, opaque, dark)
//   Graph/demo_icon.png the page-wait icon (32 x 32, opaque green = transparent)
//   Graph/face00.png    the speaker's face picture (one 96 x 96 cell)
//   Graph/demo_buttons.png the message window's "log" and "auto" buttons:
//                       eight 64 x 24 cells each (row 0 log, row 1 auto)
//   Graph/demo_button_mask.png their hit mask (144 x 24)
//   Sound/00_00001.wav  the speaker's voice line (a short gliding tone)
//   Sound/SE001.wav     a sound effect in the message text
//   Sound/SEcmove.wav   short system sounds: cursor move, OK, cancel
//   Sound/SEok.wav
//   Sound/SEcancel.wav
// Usage: make_demo_assets GAME_FOLDER
#include <png.h>

#include "demo/ogg_encode.h"

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<uint8_t>& rgba) {
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// An arrow pointer: white body with a black outline, hot spot at (0, 0).
std::vector<uint8_t> DrawArrow(int size) {
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
  auto inside = [](int x, int y) {
    // Head: a triangle x <= y for y < 20; tail: a short stem.
    if (y < 20) return x <= y * 11 / 20;
    return x >= 4 && x <= 8 && y < 28;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      if (!inside(x, y)) continue;
      bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      uint8_t c = edge ? 0 : 255;
      p[0] = p[1] = p[2] = c;
      p[3] = 255;
    }
  }
  return rgba;
}

// Sky above a horizon at y 400, ground below: colours that tests can
// recognise at chosen pixels.
std::vector<uint8_t> DrawBackground() {
  const int w = 800, h = 600;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      if (y < 400) {
        p[0] = static_cast<uint8_t>(40 + y / 8);  // sky: blue getting lighter
        p[1] = static_cast<uint8_t>(80 + y / 8);
        p[2] = 200;
      } else {
        p[0] = 60;  // ground: green
        p[1] = 140;
        p[2] = 50;
      }
    }
  }
  return rgba;
}

// The second background: an evening sky over the same ground.
std::vector<uint8_t> DrawEveningBackground() {
  std::vector<uint8_t> rgba = DrawBackground();
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 800; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 800 + x) * 4];
      p[0] = static_cast<uint8_t>(200 + y / 8);  // red rising towards the ground
      p[1] = static_cast<uint8_t>(90 + y / 10);
      p[2] = 110;
    }
  }
  return rgba;
}

// A figure: a round head and a body of one warm colour, transparent
// around it, with a soft (half-alpha) rim.
std::vector<uint8_t> DrawCharacter() {
  const int w = 200, h = 400;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
  auto inside = [](int x, int y, int grow) {
    const int hx = x - 100, hy = y - 70;
    if (hx * hx + hy * hy <= (50 + grow) * (50 + grow)) return true;
    return y >= 120 - grow && y < 400 && x >= 40 - grow && x < 160 + grow;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const bool core = inside(x, y, 0);
      if (!core && !inside(x, y, 3)) continue;
      p[0] = 230;
      p[1] = 120;
      p[2] = 40;
      p[3] = core ? 255 : 128;
    }
  }
  return rgba;
}

// Four 32 x 32 cells side by side: red, yellow, green, blue squares.
std::vector<uint8_t> DrawCells() {
  const int w = 128, h = 32;
  const uint8_t colours[4][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t* c = colours[x / 32];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
  }
  return rgba;
}

// The draw-effect pictures: a rule image for the wipe (its blue byte
// rises from the top-left corner to the bottom-right), the second scene (a
// night sky with a moon), an emblem ring with soft edges, and number glyphs
// (0-9, minus, plus) in 12 x 20 cells from a 3 x 5 font.
bool WriteEffectAssets(const std::filesystem::path& graph) {
  const int w = 800, h = 600;
  std::vector<uint8_t> rule(static_cast<size_t>(w) * h * 4, 255), night(rule.size(), 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* r = &rule[(static_cast<size_t>(y) * w + x) * 4];
      r[0] = r[1] = 0;
      r[2] = static_cast<uint8_t>((x + y) * 255 / (w + h - 2));
      uint8_t* n = &night[(static_cast<size_t>(y) * w + x) * 4];
      const int mx = x - 620, my = y - 120;
      const bool moon = mx * mx + my * my < 50 * 50;
      n[0] = moon ? 240 : static_cast<uint8_t>(10 + y / 20);
      n[1] = moon ? 230 : static_cast<uint8_t>(10 + y / 16);
      n[2] = moon ? 160 : static_cast<uint8_t>(50 + y / 6);
    }
  }
  const int e = 64;
  std::vector<uint8_t> emblem(static_cast<size_t>(e) * e * 4, 0);
  for (int y = 0; y < e; ++y) {
    for (int x = 0; x < e; ++x) {
      uint8_t* p = &emblem[(static_cast<size_t>(y) * e + x) * 4];
      const double dx = x - 31.5, dy = y - 31.5, d = std::sqrt(dx * dx + dy * dy);
      const bool bar = std::fabs(dx) < 5 && d < 30;  // a spoke, so the turning shows
      const double ring = 1.0 - std::fabs(d - 24.0) / 6.0;
      const double a = std::fmax(bar ? 1.0 : 0.0, std::fmin(1.0, std::fmax(0.0, ring * 2.0)));
      p[0] = 250;
      p[1] = bar ? 250 : 200;
      p[2] = bar ? 250 : 60;
      p[3] = static_cast<uint8_t>(a * 255);
    }
  }
  // Rows of the 3 x 5 font, bit 2 = left column.
  static const uint8_t kFont[12][5] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
      {0, 0, 7, 0, 0}, {0, 2, 7, 2, 0}};
  const int cw = 12, ch = 20;
  std::vector<uint8_t> digits(static_cast<size_t>(cw) * 12 * ch * 4, 0);
  for (int g = 0; g < 12; ++g)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        if (!((kFont[g][y / 4] >> (2 - x / 4)) & 1)) continue;
        uint8_t* p = &digits[(static_cast<size_t>(y) * cw * 12 + g * cw + x) * 4];
        p[0] = p[1] = p[2] = p[3] = 255;
      }
  bool ok = WritePng(graph / "demo_rule.png", w, h, rule);
  ok = WritePng(graph / "demo_night.png", w, h, night) && ok;
  ok = WritePng(graph / "demo_emblem.png", e, e, emblem) && ok;
  return WritePng(graph / "demo_digits.png", cw * 12, ch, digits) && ok;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A RIFF WAVE file, 44100 Hz, 16-bit, mono: a tone gliding from f0 to f1
// with a short fade in and out.
bool WriteTone(const std::filesystem::path& path, double f0, double f1, double seconds) {
  const uint32_t rate = 44100;
  const uint32_t samples = static_cast<uint32_t>(rate * seconds);
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  PutU32(out, 36 + samples * 2);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutU32(out, 16);
  PutU16(out, 1);         // PCM
  PutU16(out, 1);         // mono
  PutU32(out, rate);
  PutU32(out, rate * 2);  // bytes per second
  PutU16(out, 2);         // block align
  PutU16(out, 16);        // bits per sample
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutU32(out, samples * 2);
  double phase = 0.0;
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / samples;
    double f = f0 + (f1 - f0) * t;
    phase += 2.0 * kPi * f / rate;
    double envelope = std::fmin(1.0, std::fmin(t * 20.0, (1.0 - t) * 8.0));
    auto v = static_cast<int16_t>(std::sin(phase) * envelope * 9000.0);
    PutU16(out, static_cast<uint16_t>(v));
  }
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok;
}

// A 24 x 24 snow flake: a soft white disc on black, drawn additively.
std::vector<uint8_t> DrawFlake() {
  const int n = 24;
  std::vector<uint8_t> rgba(static_cast<size_t>(n) * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double d = std::sqrt((x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5)) / 11.5;
      const int v = d >= 1.0 ? 0 : static_cast<int>(255.0 * (1.0 - d * d));
      uint8_t* p = &rgba[(static_cast<size_t>(y) * n + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
      p[3] = 255;
    }
  }
  return rgba;
}

// The colour cycle's palette: eight 0x00RRGGBB words, little-endian.
bool WritePalette(const std::filesystem::path& path) {
  const uint32_t colours[8] = {0xFF4040, 0xFFA030, 0xF0F040, 0x40E060, 0x40C0F0, 0x5060FF, 0xB050F0, 0xF060B0};
  std::vector<uint8_t> out;
  for (uint32_t c : colours) PutU32(out, c);
  FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

// A RIFF WAVE file from 16-bit samples.
bool WriteWave(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
               const std::vector<int16_t>& samples) {
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  PutU32(out, 36 + bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, channels);
  PutU32(out, rate);
  PutU32(out, rate * channels * 2);
  PutU16(out, static_cast<uint16_t>(channels * 2));
  PutU16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutU32(out, bytes);
  for (int16_t v : samples) PutU16(out, static_cast<uint16_t>(v));
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok;
}

// The looping jingle (44100 Hz stereo, made Ogg music): a one-bar intro of two notes, then
// a four-note phrase that loops from frame 2 x kJingleNote (22050, the
// loop start sound.gks gives MPlay) to the end.
// Each note is a plucked tone panned a little to one side.
constexpr uint32_t kJingleNote = 11025;  // a quarter second
constexpr uint32_t kJingleFrames = 6 * kJingleNote;

std::vector<int16_t> JingleSamples() {
  const double kPi = 3.14159265358979323846;
  const double notes[6] = {392.0, 523.25, 659.25, 587.33, 523.25, 440.0};
  std::vector<int16_t> samples;
  for (uint32_t i = 0; i < kJingleFrames; ++i) {
    const uint32_t n = i / kJingleNote;
    const double t = static_cast<double>(i % kJingleNote) / 44100.0;
    const double env = std::exp(-t * 9.0) * std::fmin(1.0, t * 400.0);
    const double v = std::sin(2.0 * kPi * notes[n] * t) * env * 7000.0;
    const double pan = (n % 2) ? 0.7 : 1.0;
    samples.push_back(static_cast<int16_t>(v * pan));
    samples.push_back(static_cast<int16_t>(v * (1.7 - pan)));
  }
  return samples;
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The jingle as Ogg Vorbis music.
bool WriteMusic(const std::filesystem::path& path) {
  return WriteBytes(path, kv::oggenc::Encode(JingleSamples(), 2, 44100));
}

// A short rising chirp (Ogg Vorbis, mono 44100 Hz), played decoded whole.
bool WriteOggEffect(const std::filesystem::path& path) {
  const double kPi = 3.14159265358979323846;
  const uint32_t frames = 44100 / 5;
  std::vector<int16_t> samples;
  double phase = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / frames;
    phase += 2.0 * kPi * (500.0 + 900.0 * t) / 44100.0;
    samples.push_back(static_cast<int16_t>(std::sin(phase) * std::sin(kPi * t) * 8000.0));
  }
  return WriteBytes(path, kv::oggenc::Encode(samples, 1, 44100));
}

// The exit voice (22050 Hz mono, so it is resampled): two vowel-like
// syllables falling in pitch.
bool WriteExitVoice(const std::filesystem::path& path) {
  const double kPi = 3.14159265358979323846;
  const uint32_t rate = 22050, frames = rate * 6 / 10;
  std::vector<int16_t> samples;
  double phase = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / frames;
    const double f = t < 0.5 ? 220.0 : 165.0;
    phase += 2.0 * kPi * f / rate;
    const double local = t < 0.5 ? t * 2.0 : (t - 0.5) * 2.0;
    const double env = std::sin(kPi * local);
    const double v = (std::sin(phase) + 0.5 * std::sin(3.0 * phase) + 0.25 * std::sin(5.0 * phase)) * env;
    samples.push_back(static_cast<int16_t>(v * 6000.0));
  }
  return WriteWave(path, rate, 1, samples);
}

// A spectrum bar: 8 x 64, yellow at the top fading to green.
std::vector<uint8_t> DrawBar() {
  std::vector<uint8_t> rgba(8 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 8 + x) * 4];
      p[0] = static_cast<uint8_t>(240 - y * 3);
      p[1] = 220;
      p[2] = 40;
      p[3] = 255;
    }
  }
  return rgba;
}

// The grid warp's picture (warp.gks): a 128 x 128 checkerboard of 16-pixel
// squares in two blues with a white ring, so the ripple shows in its lines.
std::vector<uint8_t> DrawRippleCard() {
  std::vector<uint8_t> rgba(128 * 128 * 4);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 128 + x) * 4];
      const double r = std::sqrt((x - 63.5) * (x - 63.5) + (y - 63.5) * (y - 63.5));
      const bool ring = r > 40 && r < 46;
      const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
      p[0] = ring ? 250 : (dark ? 30 : 90);
      p[1] = ring ? 250 : (dark ? 60 : 150);
      p[2] = ring ? 250 : (dark ? 140 : 230);
      p[3] = 255;
    }
  }
  return rgba;
}

// The palette map's picture (palmap.gks): 256 x 24 whose blue byte is its
// column, so each column picks its own palette entry.
std::vector<uint8_t> DrawPaletteStrip() {
  std::vector<uint8_t> rgba(256 * 24 * 4);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 256 + x) * 4];
      p[2] = static_cast<uint8_t>(x);
      p[3] = 255;
    }
  }
  return rgba;
}

// The message window: a dark blue panel with a light two-pixel frame.
std::vector<uint8_t> DrawWindow(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      p[0] = frame ? 200 : 40;
      p[1] = frame ? 210 : 50;
      p[2] = frame ? 240 : 100;
      p[3] = 255;
    }
  return rgba;
}

// The wait icon: a light triangle pointing down on the pointer key colour.
std::vector<uint8_t> DrawWaitIcon(int size) {
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      const int half = (20 - y) / 2;  // rows 4-19 narrow toward the tip
      const bool ink = y >= 4 && y < 20 && x >= 16 - half - 4 && x <= 16 + half + 4 && half >= 0;
      p[0] = ink ? 240 : 0;
      p[1] = ink ? 230 : 255;
      p[2] = ink ? 150 : 0;
      p[3] = 255;
    }
  return rgba;
}

// A face: a round head with two eyes and a smile, on a dark cell.
std::vector<uint8_t> DrawFace(int size) {
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
  const double c = size / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      const double dx = x - c, dy = y - c, r = std::sqrt(dx * dx + dy * dy);
      const bool eye = std::hypot(std::abs(dx) - size * 0.16, dy + size * 0.1) < size * 0.06;
      const bool smile = std::abs(std::hypot(dx, dy + size * 0.05) - size * 0.22) < 2.0 && dy > 0;
      uint8_t rgb[3] = {40, 40, 70};                    // the cell
      if (r < size * 0.42) rgb[0] = 250, rgb[1] = 215, rgb[2] = 180;  // the head
      if (eye || smile) rgb[0] = 40, rgb[1] = 30, rgb[2] = 30;
      p[0] = rgb[0];
      p[1] = rgb[1];
      p[2] = rgb[2];
      p[3] = 255;
    }
  return rgba;
}

// The window buttons: cell 2k + p of a row is look k (0 disabled, 1
// normal, 2 on, 3 unusable), lit while pointed at (p = 1). Log carries
// three text lines, auto a play triangle.
struct WindowButtonSheet {
  static constexpr int kCellW = 64, kCellH = 24, kWidth = 8 * kCellW, kHeight = 2 * kCellH;
  std::vector<uint8_t> rgba = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  WindowButtonSheet() {
    static const uint8_t looks[4][3] = {{90, 90, 100}, {60, 80, 150}, {50, 140, 80}, {70, 50, 50}};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int row = y / kCellH, cell = x / kCellW, u = x % kCellW, v = y % kCellH;
        const int look = cell / 2;
        const bool lit = cell % 2 == 1;
        const bool frame = u < 2 || v < 2 || u >= kCellW - 2 || v >= kCellH - 2;
        const bool mark = row == 0 ? (u >= 20 && u < 44 && (v == 7 || v == 11 || v == 15))
                                   : (u >= 26 && u < 40 && std::abs(v - 12) <= (40 - u) / 2);
        uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
        for (int k = 0; k < 3; ++k) {
          int c = looks[look][k] + (lit ? 70 : 0);
          if (frame) c = lit ? 255 : 180;
          if (mark) c = look == 0 ? 140 : 245;
          p[k] = static_cast<uint8_t>(c > 255 ? 255 : c);
        }
        p[3] = 255;
      }
  }
};

// The buttons' hit mask: (button + 1) << 2 in blue where each button lies
// (log x 0-63, auto x 80-143), nothing between.
std::vector<uint8_t> DrawButtonMask(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int button = x < 64 ? 0 : x >= 80 ? 1 : -1;
      if (button < 0) continue;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[2] = static_cast<uint8_t>((button + 1) << 2);
      p[3] = 255;
    }
  return rgba;
}

bool WriteWindowButtons(const std::filesystem::path& graph) {
  const WindowButtonSheet sheet;
  bool ok = WritePng(graph / "demo_buttons.png", sheet.kWidth, sheet.kHeight, sheet.rgba);
  return WritePng(graph / "demo_button_mask.png", 144, 24, DrawButtonMask(144, 24)) && ok;
}

}  // namespace

// The rokuyo strip: six 32 x 32 cells, 先勝 red, 友引 orange, 先負 yellow,
// 仏滅 grey, 大安 white, 赤口 purple, each with a dark frame.
std::vector<uint8_t> DrawRokuyoStrip() {
  const int w = 192, h = 32;
  const uint8_t colours[6][3] = {{220, 30, 30}, {240, 140, 20}, {240, 220, 40},
                                 {110, 110, 110}, {250, 250, 250}, {150, 50, 180}};
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const int cx = x % 32;
      const bool frame = cx < 2 || cx >= 30 || y < 2 || y >= 30;
      const uint8_t* c = colours[x / 32];
      for (int k = 0; k < 3; ++k) p[k] = frame ? 20 : c[k];
    }
  }
  return rgba;
}

// The text the F1 key opens with the desktop's viewer.
bool WriteReadme(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  // UTF-8, for the desktop's viewer; the README lists the same keys.
  out << "Kelvarin demo game\n"
         "\n"
         "Keys and clicks:\n"
         "- Enter, Space or a left click: show the text being drawn at once, turn\n"
         "    to the next message page, end the story page (the character hops)\n"
         "- Typing, then Enter: the player's name, after the second message page\n"
         "- A left click after the hop: the map; pointing at a person and a click\n"
         "    choose the marker\n"
         "- S and A: save slot 0, load it; C, D and E: the settings sheet, the\n"
         "    name dialog, the save/load dialog; M: the movie clip\n"
         "- F1: this text; F2 or Alt+Enter: window or full screen\n"
         "- The title menu at the top right: \xe3\x82\xb9\xe3\x82\xbf\xe3\x83\xbc\xe3\x83\x88, \xe8\xa8\xad\xe5\xae\x9a, \xe5\x90\x8d\xe5\x89\x8d, \xe7\xb5\x82\xe4\xba\x86; the slider\n"
         "    under it: the music volume\n"
         "- \"log\" and \"auto\" on the message window: the backlog (the wheel\n"
         "    scrolls it, a right click closes it) and the auto switch\n"
         "- The window's close button: the quit popup (\xe3\x81\xaf\xe3\x81\x84 quits, \xe3\x81\x84\xe3\x81\x84\xe3\x81\x88 or a right\n"
         "    click closes it); Alt+F4 quits at once\n";
  return static_cast<bool>(out);
}

// The map scene: a map (land and a river), its hit picture (one red
// value per person's region), a marker sheet of two 32 x 32 cells, the
// marker mask, the selection pictures and the persons' position table.
struct MapPerson {
  int key, x, y, z, arrive_x, arrive_y, red;
  uint8_t colour[3];
};
const MapPerson kMapPersons[3] = {{7, 200, 300, 10, 400, 520, 1, {230, 80, 60}},
                                  {8, 400, 250, 20, 400, 520, 2, {80, 170, 230}},
                                  {9, 600, 350, 30, 400, 520, 3, {240, 200, 60}}};

bool WriteMapAssets(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root / "Dat", ec);
  std::vector<uint8_t> map(800 * 600 * 4, 255), hit(800 * 600 * 4, 0);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      uint8_t* p = &map[(static_cast<size_t>(y) * 800 + x) * 4];
      const int river = static_cast<int>(60 * std::sin(y / 90.0)) + 500;
      const bool water = x > river && x < river + 50;
      p[0] = water ? 40 : static_cast<uint8_t>(90 + (x + y) % 40);
      p[1] = water ? 90 : 150;
      p[2] = water ? 200 : 70;
      uint8_t* h = &hit[(static_cast<size_t>(y) * 800 + x) * 4];
      h[3] = 255;
      for (const MapPerson& m : kMapPersons)
        if (std::abs(x - m.x) < 70 && y > m.y - 110 && y < m.y + 30) h[0] = static_cast<uint8_t>(16 * m.red + 8);
    }
  }
  std::vector<uint8_t> markers(64 * 32 * 4, 0), mask(64 * 32 * 4, 255);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &markers[(static_cast<size_t>(y) * 64 + x) * 4];
      const int cx = x % 32 - 16, cy = y - (x < 32 ? 12 : 10);  // cell 1 bobs up
      const bool head = cx * cx + cy * cy <= 100, stem = std::abs(cx) < 3 && cy >= 0;
      if (!head && !stem) continue;
      p[0] = 250;
      p[1] = 60;
      p[2] = 60;
      p[3] = 255;
    }
  }
  bool ok = WritePng(root / "Graph" / "demo_map.png", 800, 600, map);
  ok = WritePng(root / "Graph" / "demo_maphit.png", 800, 600, hit) && ok;
  ok = WritePng(root / "Graph" / "demo_markers.png", 64, 32, markers) && ok;
  ok = WritePng(root / "Graph" / "demo_mapmask.png", 64, 32, mask) && ok;
  ok = WritePng(root / "Graph" / "mppos999.png", 8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)) && ok;
  std::string table = "// key, x, y, z, arrive x, arrive y, red divisor, red value\n";
  for (const MapPerson& m : kMapPersons) {
    std::vector<uint8_t> picture(160 * 100 * 4, 255);
    for (size_t i = 0; i < picture.size(); i += 4)
      for (int k = 0; k < 3; ++k) picture[i + k] = m.colour[k];
    char name[32];
    std::snprintf(name, sizeof(name), "mppos%03d.png", m.key);
    ok = WritePng(root / "Graph" / name, 160, 100, picture) && ok;
    table += std::to_string(m.key) + ", " + std::to_string(m.x) + ", " + std::to_string(m.y) + ", " +
             std::to_string(m.z) + ", " + std::to_string(m.arrive_x) + ", " + std::to_string(m.arrive_y) +
             ", 16, " + std::to_string(m.red) + "\n";
  }
  FILE* f = std::fopen((root / "Dat" / "demo_pos.txt").string().c_str(), "wb");
  if (!f) return false;
  ok = std::fwrite(table.data(), 1, table.size(), f) == table.size() && ok;
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_assets GAME_FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(root / "Graph", ec);
  std::filesystem::create_directories(root / "Sound", ec);
  bool ok = WritePng(root / "Graph" / "cur.png", 32, 32, DrawArrow(32));
  ok = WritePng(root / "Graph" / "demo_bg.png", 800, 600, DrawBackground()) && ok;
  ok = WritePng(root / "Graph" / "demo_bg2.png", 800, 600, DrawEveningBackground()) && ok;
  ok = WritePng(root / "Graph" / "demo_chr.png", 200, 400, DrawCharacter()) && ok;
  ok = WritePng(root / "Graph" / "demo_cells.png", 128, 32, DrawCells()) && ok;
  ok = WritePalette(root / "Graph" / "demo_pal.pal") && ok;
  ok = WritePng(root / "Graph" / "demo_rokuyo.png", 192, 32, DrawRokuyoStrip()) && ok;
  ok = WriteMapAssets(root) && ok;
  ok = WritePng(root / "Graph" / "demo_flake.png", 24, 24, DrawFlake()) && ok;
  ok = WriteEffectAssets(root / "Graph") && ok;
  ok = WritePng(root / "Graph" / "demo_bar.png", 8, 64, DrawBar()) && ok;
  ok = WritePng(root / "Graph" / "demo_ripple.png", 128, 128, DrawRippleCard()) && ok;
  ok = WritePng(root / "Graph" / "demo_palstrip.png", 256, 24, DrawPaletteStrip()) && ok;
  ok = WritePng(root / "Graph" / "demo_window.png", 760, 150, DrawWindow(760, 150)) && ok;
  ok = WritePng(root / "Graph" / "demo_icon.png", 32, 32, DrawWaitIcon(32)) && ok;
  ok = WritePng(root / "Graph" / "face00.png", 96, 96, DrawFace(96)) && ok;
  ok = WriteWindowButtons(root / "Graph") && ok;
  ok = WriteTone(root / "Sound" / "00_00001.wav", 330.0, 440.0, 0.4) && ok;
  ok = WriteTone(root / "Sound" / "SE001.wav", 1200.0, 600.0, 0.15) && ok;
  ok = WriteTone(root / "Sound" / "SEcmove.wav", 880.0, 880.0, 0.05) && ok;
  ok = WriteTone(root / "Sound" / "SEok.wav", 660.0, 990.0, 0.12) && ok;
  ok = WriteTone(root / "Sound" / "SEcancel.wav", 660.0, 330.0, 0.12) && ok;
  ok = WriteMusic(root / "Sound" / "demo_music.ogg") && ok;
  ok = WriteOggEffect(root / "Sound" / "SEhop.ogg") && ok;
  ok = WriteExitVoice(root / "Sound" / "sysv_bye.wav") && ok;
  ok = WriteReadme(root / "readme.txt") && ok;
  if (!ok) {
    std::fprintf(stderr, "make_demo_assets: cannot write into %s\n", root.string().c_str());
    return 1;
  }
  return 0;
}
