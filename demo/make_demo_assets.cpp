// Generates the demo game's pictures and sounds (all drawn or synthesised
// here, nothing taken from elsewhere):
//   Graph/cur.png       the pointer images (an arrow, 32 x 32, with alpha)
//   Graph/demo_bg.png   the scene's background (800 x 600, opaque)
//   Graph/demo_chr.png  a character picture (200 x 400, alpha at the edges)
//   Graph/demo_cells.png four 32 x 32 cells of a small spinner
//   Graph/demo_window.png the message window picture (760 x 150, opaque, dark)
//   Graph/demo_icon.png the page-wait icon (32 x 32, opaque green = transparent)
//   Graph/face00.png    the speaker's face picture (one 96 x 96 cell)
//   Graph/demo_buttons.png the message window's "log" and "auto" buttons:
//                       eight 64 x 24 cells each (row 0 log, row 1 auto)
//   Graph/demo_button_mask.png their hit mask (144 x 24)
//   Sound/01_00001.wav  the speaker's voice line (a short gliding tone)
//   Sound/SE001.wav     a sound effect in the message text
//   Sound/SEcmove.wav   short system sounds: cursor move, OK, cancel
//   Sound/SEok.wav
//   Sound/SEcancel.wav
// Usage: make_demo_assets GAME_FOLDER
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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
  ok = WritePng(root / "Graph" / "demo_chr.png", 200, 400, DrawCharacter()) && ok;
  ok = WritePng(root / "Graph" / "demo_cells.png", 128, 32, DrawCells()) && ok;
  ok = WritePng(root / "Graph" / "demo_window.png", 760, 150, DrawWindow(760, 150)) && ok;
  ok = WritePng(root / "Graph" / "demo_icon.png", 32, 32, DrawWaitIcon(32)) && ok;
  ok = WritePng(root / "Graph" / "face00.png", 96, 96, DrawFace(96)) && ok;
  ok = WriteWindowButtons(root / "Graph") && ok;
  ok = WriteTone(root / "Sound" / "01_00001.wav", 330.0, 440.0, 0.4) && ok;
  ok = WriteTone(root / "Sound" / "SE001.wav", 1200.0, 600.0, 0.15) && ok;
  ok = WriteTone(root / "Sound" / "SEcmove.wav", 880.0, 880.0, 0.05) && ok;
  ok = WriteTone(root / "Sound" / "SEok.wav", 660.0, 990.0, 0.12) && ok;
  ok = WriteTone(root / "Sound" / "SEcancel.wav", 660.0, 330.0, 0.12) && ok;
  if (!ok) {
    std::fprintf(stderr, "make_demo_assets: cannot write into %s\n", root.string().c_str());
    return 1;
  }
  return 0;
}
