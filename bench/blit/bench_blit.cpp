// Blit routines against memcpy and pixman on 800 x 600 frames. Besides the
// benchmark table it prints "ratio NAME OURS_MS REFERENCE_MS RATIO" for
// each workload, both sides measured in this run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/pixel_rule.h"
#include "render/render.h"

namespace {

using kv::BlitRect;

constexpr int kW = 800, kH = 600;
constexpr int kSmall = 24, kSmallCount = 2000;

struct Buffer {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  pixman_image_t* image = nullptr;
  void Make(int width, int height, pixman_format_code_t fmt = PIXMAN_a8r8g8b8) {
    w = width;
    h = height;
    px.assign(static_cast<size_t>(w) * h, 0);
    image = pixman_image_create_bits(fmt, w, h, px.data(), w * 4);
  }
};

enum Surf { kScreen, kBackground, kStand, kStandPremul, kHalf, kSprite, kSurfCount };
Buffer g_buf[kSurfCount];

int Lock(int32_t n, kv::BlitSurface* out) {
  if (n < 0 || n >= kSurfCount) return 0;
  Buffer& b = g_buf[n];
  out->pixels = reinterpret_cast<uint8_t*>(b.px.data());
  out->pitch = b.w * 4;
  out->width = b.w;
  out->height = b.h;
  return 1;
}

struct SmallDraw {
  int x, y;
};
std::vector<SmallDraw> g_small;

void Setup() {
  std::mt19937 rng(42);
  g_buf[kScreen].Make(kW, kH);
  g_buf[kBackground].Make(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      g_buf[kBackground].px[y * kW + x] = 0xff000000u | ((x * 255 / kW) << 16) |
                                          ((y * 255 / kH) << 8) | ((x ^ y) & 255);
  // Stand picture: an opaque figure with soft edges, clear around it.
  g_buf[kStand].Make(400, 600);
  g_buf[kStandPremul].Make(400, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 400; ++x) {
      double dx = (x - 200) / 170.0, dy = (y - 330) / 300.0;
      double r = std::sqrt(dx * dx + dy * dy);
      int a = r < 0.9 ? 255 : (r > 1.0 ? 0 : static_cast<int>((1.0 - r) * 10 * 255));
      uint32_t c = rng() & 0x00ffffff;
      g_buf[kStand].px[y * 400 + x] = (static_cast<uint32_t>(a) << 24) | c;
      uint32_t pm = static_cast<uint32_t>(a) << 24;
      for (int k = 0; k < 3; ++k) pm |= (((c >> (8 * k)) & 255) * a / 255) << (8 * k);
      g_buf[kStandPremul].px[y * 400 + x] = pm;
    }
  g_buf[kHalf].Make(400, 300);
  for (uint32_t& p : g_buf[kHalf].px) p = rng() | 0xff000000u;
  // Sprite: keyed corners (the key is magenta with alpha 0).
  g_buf[kSprite].Make(kSmall, kSmall);
  for (int y = 0; y < kSmall; ++y)
    for (int x = 0; x < kSmall; ++x) {
      bool corner = (x - 12) * (x - 12) + (y - 12) * (y - 12) > 120;
      g_buf[kSprite].px[y * kSmall + x] = corner ? 0x00ff00ffu : (rng() | 0xff000000u);
    }
  for (int i = 0; i < kSmallCount; ++i)
    g_small.push_back({static_cast<int>(rng() % (kW - kSmall)),
                       static_cast<int>(rng() % (kH - kSmall))});
  kv::SetBlitSurfaceLocker(Lock);
}

const int32_t kZero[4] = {0, 0, 0, 0};
const BlitRect kScreenClip{0, 0, kW, kH};

int Draw(int slot, const BlitRect& tr, int src, const BlitRect& sr, uint32_t key = 0xffffff) {
  BlitRect sclip{0, 0, g_buf[src].w, g_buf[src].h};
  return kv::BlitTableRef[slot](kScreen, &tr, &kScreenClip, kZero, src, &sr, &sclip, kZero, 0, 0,
                                0, nullptr, kZero, 0, key);
}

kv::ObjectRecord Object(int mode, int alpha, bool opaque) {
  kv::ObjectRecord o = kv::DefaultDrawRecord;
  o.BlendMode = mode;
  o.Alpha = alpha;
  o.DrawMode = opaque ? 0x10003u : 0x10001u;
  return o;
}

// (a) full-screen opaque copy
void A_Ours(benchmark::State& st) {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (auto _ : st) {
    Draw(0, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
    benchmark::ClobberMemory();
  }
}
void A_Memcpy(benchmark::State& st) {
  for (auto _ : st) {
    std::memcpy(g_buf[kScreen].px.data(), g_buf[kBackground].px.data(), size_t{kW} * kH * 4);
    benchmark::ClobberMemory();
  }
}
void A_PixmanSrc(benchmark::State& st) {
  for (auto _ : st)
    pixman_image_composite32(PIXMAN_OP_SRC, g_buf[kBackground].image, nullptr,
                             g_buf[kScreen].image, 0, 0, 0, 0, 0, 0, kW, kH);
}

// (b) three stand pictures with per-pixel alpha
void B_Ours(benchmark::State& st) {
  kv::ObjectRecord o = Object(0, 255, false);
  kv::CurrentDrawObject = &o;
  std::memcpy(g_buf[kScreen].px.data(), g_buf[kBackground].px.data(), size_t{kW} * kH * 4);
  for (auto _ : st) {
    for (int i = 0; i < 3; ++i) Draw(2, {i * 200, 0, 0, 0}, kStand, {0, 0, 400, 600});
    benchmark::ClobberMemory();
  }
  kv::CurrentDrawObject = nullptr;
}
void B_PixmanOver(benchmark::State& st) {
  std::memcpy(g_buf[kScreen].px.data(), g_buf[kBackground].px.data(), size_t{kW} * kH * 4);
  for (auto _ : st)
    for (int i = 0; i < 3; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, g_buf[kStandPremul].image, nullptr,
                               g_buf[kScreen].image, 0, 0, 0, 0, i * 200, 0, 400, 600);
}

// (c) cross-fade at object alpha 128
void C_Ours(benchmark::State& st) {
  kv::ObjectRecord o = Object(1, 128, true);
  kv::CurrentDrawObject = &o;
  for (auto _ : st) {
    Draw(6, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
    benchmark::ClobberMemory();
  }
  kv::CurrentDrawObject = nullptr;
}
void C_PixmanOverMask(benchmark::State& st) {
  pixman_color_t half{0x8080, 0x8080, 0x8080, 0x8080};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);
  for (auto _ : st)
    pixman_image_composite32(PIXMAN_OP_OVER, g_buf[kBackground].image, mask,
                             g_buf[kScreen].image, 0, 0, 0, 0, 0, 0, kW, kH);
  pixman_image_unref(mask);
}

// (d) a 2x zoomed picture and a mirrored one
void D_Ours(benchmark::State& st) {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (auto _ : st) {
    Draw(8, {0, 0, kW, kH}, kHalf, {0, 0, 400, 300});
    Draw(8, {0, 0, kW, kH}, kBackground, {kW - 1, 0, -1, kH});
    benchmark::ClobberMemory();
  }
}
void D_PixmanNearest(benchmark::State& st) {
  pixman_transform_t zoom, mirror;
  pixman_transform_init_scale(&zoom, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_transform_init_identity(&mirror);
  mirror.matrix[0][0] = -pixman_fixed_1;
  mirror.matrix[0][2] = pixman_int_to_fixed(kW);
  pixman_image_t* half = pixman_image_create_bits(PIXMAN_a8r8g8b8, 400, 300,
                                                  g_buf[kHalf].px.data(), 400 * 4);
  pixman_image_t* back = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                  g_buf[kBackground].px.data(), kW * 4);
  pixman_image_set_transform(half, &zoom);
  pixman_image_set_filter(half, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_transform(back, &mirror);
  pixman_image_set_filter(back, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : st) {
    pixman_image_composite32(PIXMAN_OP_SRC, half, nullptr, g_buf[kScreen].image, 0, 0, 0, 0, 0,
                             0, kW, kH);
    pixman_image_composite32(PIXMAN_OP_SRC, back, nullptr, g_buf[kScreen].image, 0, 0, 0, 0, 0,
                             0, kW, kH);
  }
  pixman_image_unref(half);
  pixman_image_unref(back);
}

// (e) 2000 small keyed blits
void E_Ours(benchmark::State& st) {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (auto _ : st) {
    for (const SmallDraw& d : g_small)
      Draw(1, {d.x, d.y, 0, 0}, kSprite, {0, 0, kSmall, kSmall}, 0x00ff00ffu);
    benchmark::ClobberMemory();
  }
}
void E_PixmanOver(benchmark::State& st) {
  for (auto _ : st)
    for (const SmallDraw& d : g_small)
      pixman_image_composite32(PIXMAN_OP_OVER, g_buf[kSprite].image, nullptr,
                               g_buf[kScreen].image, 0, 0, 0, 0, d.x, d.y, kSmall, kSmall);
}

struct Workload {
  const char* name;
  const char* ours;
  const char* reference;
};
const Workload kWorkloads[] = {
    {"a_opaque_copy", "a_opaque_copy/ours", "a_opaque_copy/memcpy"},
    {"b_three_stand_alpha", "b_three_stand_alpha/ours", "b_three_stand_alpha/pixman_over"},
    {"c_crossfade_128", "c_crossfade_128/ours", "c_crossfade_128/pixman_over_solid_mask"},
    {"d_zoom2_and_mirror", "d_zoom2_and_mirror/ours", "d_zoom2_and_mirror/pixman_nearest"},
    {"e_2000_keyed_24x24", "e_2000_keyed_24x24/ours", "e_2000_keyed_24x24/pixman_over"},
};

// Keeps each run's time per iteration in milliseconds for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        ms[r.run_name.str()] = r.GetAdjustedRealTime();  // in the unit set: ms
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Setup();
  // Other work on the machine disturbs single runs: each side is warmed up
  // and repeated, and the ratios use the fastest repetition of each.
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->MinWarmUpTime(0.1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  };
  reg("a_opaque_copy/ours", A_Ours);
  reg("a_opaque_copy/memcpy", A_Memcpy);
  reg("a_opaque_copy/pixman_src", A_PixmanSrc);
  reg("b_three_stand_alpha/ours", B_Ours);
  reg("b_three_stand_alpha/pixman_over", B_PixmanOver);
  reg("c_crossfade_128/ours", C_Ours);
  reg("c_crossfade_128/pixman_over_solid_mask", C_PixmanOverMask);
  reg("d_zoom2_and_mirror/ours", D_Ours);
  reg("d_zoom2_and_mirror/pixman_nearest", D_PixmanNearest);
  reg("e_2000_keyed_24x24/ours", E_Ours);
  reg("e_2000_keyed_24x24/pixman_over", E_PixmanOver);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* level[] = {"scalar", "sse2", "avx2"};
  std::printf("simd level: %s\n", level[static_cast<int>(kv::ActiveSimdLevel())]);
  for (const Workload& w : kWorkloads) {
    auto o = reporter.ms.find(w.ours);
    auto r = reporter.ms.find(w.reference);
    if (o == reporter.ms.end() || r == reporter.ms.end()) continue;
    std::printf("ratio %s %.4f %.4f %.3f\n", w.name, o->second, r->second,
                r->second > 0 ? o->second / r->second : 0.0);
  }
  auto e = reporter.ms.find("e_2000_keyed_24x24/ours");
  if (e != reporter.ms.end())
    std::printf("per blit e_2000_keyed_24x24: %.3f us\n", e->second * 1e3 / kSmallCount);
  benchmark::Shutdown();
  return 0;
}
