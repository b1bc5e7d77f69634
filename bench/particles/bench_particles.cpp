// A particle frame against plain blits. Eight leaders of preset 0 (sprites)
// each keep 100 live members over their own 100 objects; the sprite is a
// 24 x 24 additive picture whose size word gives a mean zoom of about 1.
// OURS is UpdateChips plus the compositor passes that draw those objects
// into the page; REF draws the same 800 sprites at the same places with the
// plain keyed blit. Besides the benchmark table it prints
//   ratio particles_frame OURS_MS REF_MS RATIO
//   ratio particles_update OURS_MS REF_MS RATIO   (UpdateChips alone)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/random.h"
#include "display/display.h"
#include "objects/objects.h"
#include "platform/platform.h"
#include "render/pixel_rule.h"
#include "render/render.h"
#include "script/script.h"

namespace {

using namespace kv;

constexpr int kLeaders = 8, kMembers = 100, kSprite = 24;
constexpr int32_t kSpriteSurface = 30;

struct Place {
  int x, y;
};
std::vector<Place> g_places;

void MakeSprite() {
  DXGLcreateSurf(kSpriteSurface, kSprite, kSprite, 0);
  SurfaceRecord* r = SurfaceTable[kSpriteSurface];
  uint8_t* p = DXGLlockSurf(kSpriteSurface, 1);
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) {
      const int d2 = (x - 12) * (x - 12) + (y - 12) * (y - 12);
      const uint32_t v = d2 > 120 ? 0x00FF00FFu : 0xFF000000u | static_cast<uint32_t>(200 - d2) * 0x010101u;
      std::memcpy(p + static_cast<size_t>(y) * r->Pitch + 4 * x, &v, 4);
    }
}

int LiveMembers() {
  int n = 0;
  for (int id = 1; id < kChipRecords; ++id) n += ChipEmitter[id][1] != 0 && ChipEmitter[id][1] != id;
  return n;
}

double MeanZoom() {
  double sum = 0;
  int n = 0;
  for (int id = 0; id < kDisplayObjectCount; ++id)
    if (ObjectRecord* o = DisplayObject(id); o && o->Shown) {
      sum += o->ZoomX;
      ++n;
    }
  return n ? sum / n : 0.0;
}

void ComposeFrame() {
  FullRedrawRequest = 1;
  BuildDrawList();
  SortDrawList();
  DirtyRectCount = 0;
  DrawPageObjects();
  ClearDirtyFlags();
  FullRedrawRequest = 0;
}

void OursFrame() {
  UpdateChips();
  ComposeFrame();
}

void UpdateOnly() { UpdateChips(); }

const int32_t kZero[4] = {0, 0, 0, 0};

void ReferenceFrame() {
  const int32_t page = ResolveSurfaceAlias(kPageSurface0);
  const BlitRect clip{0, 0, 800, 600};
  const BlitRect source{0, 0, kSprite, kSprite}, source_clip{0, 0, kSprite, kSprite};
  for (const Place& p : g_places) {
    const BlitRect target{p.x, p.y, p.x + kSprite, p.y + kSprite};
    BlitTableRef[1](page, &target, &clip, kZero, kSpriteSurface, &source, &source_clip, kZero, 0, 0, 0, nullptr,
                    kZero, 0, 0x00FF00FFu);
  }
}

// The reference's sprites: where the particle objects are now.
void CapturePlaces() {
  g_places.clear();
  for (int id = 0; id < kDisplayObjectCount; ++id)
    if (ObjectRecord* o = DisplayObject(id); o && o->SourceSurface == kSpriteSurface)
      g_places.push_back({std::clamp(o->PosX - o->OriginX, 0, 800 - kSprite),
                          std::clamp(o->PosY - o->OriginY, 0, 600 - kSprite)});
  std::printf("reference sprites %zu\n", g_places.size());
}

void SetUp() {
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  SelectBlitTable();
  InitEngineTables();
  MakeSprite();
  RandomState = 12345;
  ResetViewCamera();
  int32_t size = 1 << 19;
  for (int l = 0; l < kLeaders; ++l) {
    const int32_t id = CreateChip(0);
    int32_t* r = ChipEmitter[id];
    // Preset 0 as ChipAlloc fills it.
    const int32_t words[][2] = {{2, 1},     {3, 1},      {5, 2},     {6, 250},    {7, 2},      {8, 1},
                                {9, 2},     {15, 70},    {18, 45},   {21, 95},    {22, -160},  {23, 960},
                                {24, -120}, {25, 720},   {26, -4608}, {27, 4608}, {28, -4608}, {29, 1536},
                                {30, -4608}, {31, 4608}, {32, 0x101}, {34, -1536}, {36, 3072}, {37, -1536},
                                {38, 3072}, {49, 768},   {55, 0x880048}, {57, 6}, {62, 4},     {64, 6},
                                {79, 256},  {86, 256},   {95, kSpriteSurface}};
    for (const auto& w : words) r[w[0]] = w[1];
    r[11] = 100 + kMembers * l;
    r[12] = 1;
    r[13] = r[11] + kMembers;
    r[101] = size;
  }
  ResetChipCamera();
  // Past the first generation (a member lives a few hundred frames), so
  // that spawns and departures balance.
  for (int f = 0; f < 1000; ++f) UpdateChips();
  // The size for a mean zoom of about 1, given to every record (twice, as
  // the mean moves while the sprites run on).
  for (int pass = 0; pass < 2; ++pass) {
    const double mean = MeanZoom();
    if (mean > 0) size = static_cast<int32_t>(size / mean);
    for (int id = 1; id < kChipRecords; ++id)
      if (ChipEmitter[id][1]) ChipEmitter[id][101] = size;
    for (int f = 0; f < 60; ++f) UpdateChips();
  }
  std::printf("live members %d, mean zoom %.3f\n", LiveMembers(), MeanZoom());
  CapturePlaces();
}

void BM_ParticleFrame(benchmark::State& st) {
  for (auto _ : st) {
    OursFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond);

void BM_UpdateChips(benchmark::State& st) {
  for (auto _ : st) {
    UpdateChips();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UpdateChips)->Unit(benchmark::kMillisecond);

void BM_ReferenceKeyedBlits(benchmark::State& st) {
  for (auto _ : st) {
    ReferenceFrame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferenceKeyedBlits)->Unit(benchmark::kMillisecond);

using Frame = void (*)();

// Milliseconds of one frame: batches of about 2 ms.
double BatchMs(Frame f) {
  using Clock = std::chrono::steady_clock;
  int n = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms >= 2.0 || n >= 1 << 12) return ms / n;
    n *= 2;
  }
}

// Ours and the reference alternate batch by batch; each keeps its fastest.
void Ratio(const char* name, Frame ours_frame) {
  double ours = 1e30, ref = 1e30;
  for (int round = 0; round < 30; ++round) {
    ours = std::min(ours, BatchMs(ours_frame));
    ref = std::min(ref, BatchMs(ReferenceFrame));
  }
  std::printf("ratio %s %.4f %.4f %.3f\n", name, ours, ref, ours / ref);
}

}  // namespace

int main(int argc, char** argv) {
  // --simd=scalar|sse2|avx2 draws at that level (at most the processor's
  // best), as in kelvarin-bench-blit.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--simd=", 0) != 0) continue;
    const std::string v = a.substr(7);
    SetActiveSimdLevel(v == "scalar" ? SimdLevel::Scalar : v == "sse2" ? SimdLevel::Sse2 : SimdLevel::Avx2);
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  SetUp();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("live members %d, mean zoom %.3f\n", LiveMembers(), MeanZoom());
  CapturePlaces();
  Ratio("particles_frame", OursFrame);
  Ratio("particles_update", UpdateOnly);
  benchmark::Shutdown();
  return 0;
}
