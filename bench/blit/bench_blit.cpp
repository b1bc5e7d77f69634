// Blit routines against memcpy and pixman on 800 x 600 frames. Besides the
// benchmark table it prints "ratio NAME OURS_MS REFERENCE_MS RATIO" for
// each workload (milliseconds a frame), both sides measured in this run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/pixel_rule.h"
#include "render/render.h"

namespace {

using kv::BlitRect;

constexpr int kW = 800, kH = 600;
constexpr int kSmall = 24, kSmallCount = 2000;
constexpr int kTextW = 1600, kTextH = 400;
constexpr uint32_t kTextKey = 0xff00ff00u;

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

enum Surf { kScreen, kBackground, kStand, kStandPremul, kHalf, kSprite, kText, kTextPremul, kSurfCount };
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
  // Text layer at double size: keyed cells (opaque green) with strokes
  // of text colour; the reference gets the same picture premultiplied.
  g_buf[kText].Make(kTextW, kTextH);
  g_buf[kTextPremul].Make(kTextW, kTextH);
  for (int y = 0; y < kTextH; ++y)
    for (int x = 0; x < kTextW; ++x) {
      bool ink = ((x / 3 + y / 5) % 4 == 0) || (rng() % 7 == 0);
      g_buf[kText].px[y * kTextW + x] = ink ? 0xffe0e0f0u : kTextKey;
      g_buf[kTextPremul].px[y * kTextW + x] = ink ? 0xffe0e0f0u : 0;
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

kv::ObjectRecord g_standObject = Object(0, 255, false);
kv::ObjectRecord g_fadeObject = Object(1, 128, true);
pixman_image_t* g_halfMask = nullptr;
pixman_image_t* g_zoomSource = nullptr;
pixman_image_t* g_mirrorSource = nullptr;
pixman_image_t* g_textSource = nullptr;

void SetupPixman() {
  pixman_color_t half{0x8080, 0x8080, 0x8080, 0x8080};
  g_halfMask = pixman_image_create_solid_fill(&half);
  pixman_transform_t zoom, mirror;
  pixman_transform_init_scale(&zoom, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_transform_init_identity(&mirror);
  mirror.matrix[0][0] = -pixman_fixed_1;
  mirror.matrix[0][2] = pixman_int_to_fixed(kW);
  g_zoomSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, 400, 300, g_buf[kHalf].px.data(),
                                          400 * 4);
  g_mirrorSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                            g_buf[kBackground].px.data(), kW * 4);
  pixman_image_set_transform(g_zoomSource, &zoom);
  pixman_image_set_filter(g_zoomSource, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_transform(g_mirrorSource, &mirror);
  pixman_image_set_filter(g_mirrorSource, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_transform_t halve;
  pixman_transform_init_scale(&halve, pixman_int_to_fixed(2), pixman_int_to_fixed(2));
  g_textSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTextW, kTextH,
                                          g_buf[kTextPremul].px.data(), kTextW * 4);
  pixman_image_set_transform(g_textSource, &halve);
  pixman_image_set_filter(g_textSource, PIXMAN_FILTER_BILINEAR, nullptr, 0);
}

void Composite(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, int x, int y, int w,
               int h) {
  pixman_image_composite32(op, src, mask, g_buf[kScreen].image, 0, 0, 0, 0, x, y, w, h);
}

// One frame of each workload, ours and the reference.

// (a) full-screen opaque copy
void A_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  Draw(0, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
}
void A_Memcpy() {
  std::memcpy(g_buf[kScreen].px.data(), g_buf[kBackground].px.data(), size_t{kW} * kH * 4);
}
void A_PixmanSrc() { Composite(PIXMAN_OP_SRC, g_buf[kBackground].image, nullptr, 0, 0, kW, kH); }

// (b) three stand pictures with per-pixel alpha over the background
void B_Ours() {
  kv::CurrentDrawObject = &g_standObject;
  for (int i = 0; i < 3; ++i) Draw(2, {i * 200, 0, 0, 0}, kStand, {0, 0, 400, 600});
}
void B_PixmanOver() {
  for (int i = 0; i < 3; ++i)
    Composite(PIXMAN_OP_OVER, g_buf[kStandPremul].image, nullptr, i * 200, 0, 400, 600);
}

// (c) cross-fade at object alpha 128
void C_Ours() {
  kv::CurrentDrawObject = &g_fadeObject;
  Draw(6, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
}
void C_PixmanOverMask() {
  Composite(PIXMAN_OP_OVER, g_buf[kBackground].image, g_halfMask, 0, 0, kW, kH);
}

// (d) a 2x zoomed picture and a mirrored one
void D_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  Draw(8, {0, 0, kW, kH}, kHalf, {0, 0, 400, 300});
  Draw(8, {0, 0, kW, kH}, kBackground, {kW - 1, 0, -1, kH});
}
void D_PixmanNearest() {
  Composite(PIXMAN_OP_SRC, g_zoomSource, nullptr, 0, 0, kW, kH);
  Composite(PIXMAN_OP_SRC, g_mirrorSource, nullptr, 0, 0, kW, kH);
}

// (e) 2000 small keyed blits
void E_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (const SmallDraw& d : g_small)
    Draw(1, {d.x, d.y, 0, 0}, kSprite, {0, 0, kSmall, kSmall}, 0x00ff00ffu);
}
void E_PixmanOver() {
  for (const SmallDraw& d : g_small)
    Composite(PIXMAN_OP_OVER, g_buf[kSprite].image, nullptr, d.x, d.y, kSmall, kSmall);
}

// (f) a smoothed text layer shrunk 2:1 onto the page
void F_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  Draw(49, {0, 400, 0, 0}, kText, {0, 0, kTextW, kTextH}, kTextKey);
}
void F_PixmanBilinear() {
  Composite(PIXMAN_OP_OVER, g_textSource, nullptr, 0, 400, kTextW / 2, kTextH / 2);
}

using Frame = void (*)();

struct Workload {
  const char* name;
  Frame ours;
  Frame reference;
  const char* referenceName;
};
const Workload kWorkloads[] = {
    {"a_opaque_copy", A_Ours, A_Memcpy, "memcpy"},
    {"b_three_stand_alpha", B_Ours, B_PixmanOver, "pixman_over"},
    {"c_crossfade_128", C_Ours, C_PixmanOverMask, "pixman_over_solid_mask"},
    {"d_zoom2_and_mirror", D_Ours, D_PixmanNearest, "pixman_nearest"},
    {"e_2000_keyed_24x24", E_Ours, E_PixmanOver, "pixman_over"},
    {"half_shrink", F_Ours, F_PixmanBilinear, "pixman_over_bilinear"},
};

void RunFrames(benchmark::State& st, Frame f) {
  // The background under the stand pictures stays the same frame to frame.
  A_Memcpy();
  for (auto _ : st) {
    f();
    benchmark::ClobberMemory();
  }
  kv::CurrentDrawObject = nullptr;
}

// Milliseconds of one frame: the fastest of batches of about 2 ms.
double BatchMs(Frame f) {
  using Clock = std::chrono::steady_clock;
  int n = 1;
  for (;;) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms >= 2.0 || n >= 1 << 16) return ms / n;
    n *= 2;
  }
}

// Ours and the reference alternate batch by batch, so load from other
// programs falls on both alike; each side keeps its fastest batch.
void RatioLines() {
  for (const Workload& w : kWorkloads) {
    A_Memcpy();
    double ours = 1e30, ref = 1e30;
    for (int round = 0; round < 40; ++round) {
      ours = std::min(ours, BatchMs(w.ours));
      ref = std::min(ref, BatchMs(w.reference));
    }
    kv::CurrentDrawObject = nullptr;
    std::printf("ratio %s %.4f %.4f %.3f\n", w.name, ours, ref, ours / ref);
    if (w.ours == E_Ours) std::printf("per blit %s: %.3f us\n", w.name, ours * 1e3 / kSmallCount);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --simd=scalar|sse2|avx2 runs our side at that level (at most the
  // processor's best); the default is the level chosen at start-up.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--simd=", 0) != 0) continue;
    std::string v = a.substr(7);
    kv::SetActiveSimdLevel(v == "scalar" ? kv::SimdLevel::Scalar
                           : v == "sse2" ? kv::SimdLevel::Sse2
                                         : kv::SimdLevel::Avx2);
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  Setup();
  SetupPixman();
  auto reg = [](const std::string& name, Frame f) {
    benchmark::RegisterBenchmark(name.c_str(), RunFrames, f)->Unit(benchmark::kMillisecond);
  };
  for (const Workload& w : kWorkloads) {
    reg(std::string(w.name) + "/ours", w.ours);
    reg(std::string(w.name) + "/" + w.referenceName, w.reference);
    if (w.ours == A_Ours) reg(std::string(w.name) + "/pixman_src", A_PixmanSrc);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const char* level[] = {"scalar", "sse2", "avx2"};
  std::printf("simd level: %s\n", level[static_cast<int>(kv::ActiveSimdLevel())]);
  RatioLines();
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
