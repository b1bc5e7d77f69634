// The image loader against plain libpng. 24 photo-like PNGs (8 RGB
// 800 x 600, 16 RGBA 400 x 600, compression level 6) are written into a
// temporary game folder. Besides the benchmark table it prints
// "ratio NAME OURS_MS REFERENCE_MS RATIO" for each workload, both sides
// measured in this run:
//   async_decode  queue and release all 24 until the last is installed,
//                 against decoding them from memory on one thread;
//   sync_load     the same files through synchronous DXGLloadSurf;
//   cache_serve   an 800 x 600 cache hit served (the name already
//                 resolved), against memcpy of its bytes;
//   install       the frame thread's share of one background load,
//                 against decoding that picture.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/display_internal.h"
#include "platform/platform.h"

namespace {

using namespace kv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 24;

struct Picture {
  std::string name;
  std::vector<uint8_t> file;
  int width, height;
};
std::vector<Picture> g_pictures;
fs::path g_folder;

// Smooth shapes with a little grain, as a photograph compresses.
std::vector<uint8_t> PhotoRows(int w, int h, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grain(-6, 6);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * channels];
      const int base[3] = {(x * 255) / w, (y * 255) / h, ((x + y + static_cast<int>(seed) * 37) * 255) / (w + h)};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(base[c] + grain(rng), 0, 255));
      if (channels == 4) {
        const int dx = x - w / 2, dy = y - h / 2;
        const int inside = dx * dx * 4 + dy * dy < w * w ? 255 : 0;
        p[3] = static_cast<uint8_t>(inside);
      }
    }
  return px;
}

void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

std::vector<uint8_t> EncodePng(int w, int h, int channels, const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(&px[static_cast<size_t>(y) * w * channels]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void WriteGame() {
  g_folder = fs::temp_directory_path() / ("kv-bench-loader-" + std::to_string(::getpid()));
  fs::create_directories(g_folder / "Graph");
  for (int i = 0; i < kPictures; ++i) {
    const bool rgb = i < 8;
    Picture p;
    p.width = rgb ? 800 : 400;
    p.height = 600;
    p.name = "pic" + std::to_string(i);
    p.file = EncodePng(p.width, p.height, rgb ? 3 : 4, PhotoRows(p.width, p.height, rgb ? 3 : 4, i + 1));
    FILE* f = std::fopen((g_folder / "Graph" / (p.name + ".png")).c_str(), "wb");
    std::fwrite(p.file.data(), 1, p.file.size(), f);
    std::fclose(f);
    g_pictures.push_back(std::move(p));
  }
  platform::SetProgramFolderOverride(g_folder.string());
}

// ---- the reference: plain libpng from memory ----------------------------------

struct MemorySource {
  const uint8_t* data;
  size_t size, at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (n > s->size - s->at) png_error(png, "short");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

std::vector<uint8_t> g_reference_pixels(800 * 600 * 4);

// Decodes into `out` (B, G, R, A rows).
void ReferenceDecodeInto(const Picture& p, uint8_t* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(p.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  MemorySource src{p.file.data(), p.file.size(), 0};
  png_set_read_fn(png, &src, ReadFromMemory);
  png_read_info(png, info);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  for (int y = 0; y < p.height; ++y) rows[y] = out + static_cast<size_t>(y) * p.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void ReferenceDecode(const Picture& p) { ReferenceDecodeInto(p, g_reference_pixels.data()); }

// Each picture into a block of its own, all kept until the last is done,
// as a program holding 24 decoded pictures does.
void ReferenceAll() {
  std::vector<uint8_t*> blocks;
  for (const Picture& p : g_pictures) {
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(p.width) * p.height * 4));
    ReferenceDecodeInto(p, block);
    blocks.push_back(block);
  }
  benchmark::ClobberMemory();
  for (uint8_t* b : blocks) std::free(b);
}

// ---- ours ---------------------------------------------------------------------------

void FreePictures() {
  for (int i = 0; i < kPictures; ++i) DXGLfreeSurf(10 + i);
}

void AsyncAll() {
  for (int i = 0; i < kPictures; ++i)
    DXGLloadSurf(10 + i, g_pictures[i].name.c_str(), kSurfAsyncRequest, 256);
  ReleaseImageRequests(-1);
  SettleImageLoader();
}

void SyncAll() {
  for (int i = 0; i < kPictures; ++i) DXGLloadSurf(10 + i, g_pictures[i].name.c_str(), 0, 256);
}

std::vector<uint8_t> g_copy_target(800 * 600 * 4);

// The serve itself; the name's look-up before it is a file-layer matter
// and printed on its own line.
char g_cached_path[kPicturePathSize];
void CacheServe() { ServeCachedPicture(50, g_cached_path, 0, 256); }
void CacheHitThroughLoad() { DXGLloadSurf(50, g_pictures[0].name.c_str(), 0, 256); }
void MemcpyServe() {
  std::memcpy(g_copy_target.data(), g_reference_pixels.data(), g_copy_target.size());
  benchmark::ClobberMemory();
}

// The frame thread's install of one finished request: the worker is left
// to finish, then only the install is timed.
double InstallMs() {
  DXGLloadSurf(60, g_pictures[0].name.c_str(), kSurfAsyncRequest, 256);
  ReleaseImageRequests(-1);
  while (ImageQueuePendingCount() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // Pending drops under the lock that also hands the finished picture over.
  const auto t0 = Clock::now();
  InstallLoadedImages();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  DXGLfreeSurf(60);
  return ms;
}

// The best of `rounds` timed runs of f; `after` runs untimed after each.
template <typename F, typename G>
double BestMs(F f, int rounds, G after) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    after();
  }
  return best;
}
template <typename F>
double BestMs(F f, int rounds) {
  return BestMs(f, rounds, [] {});
}

void PrintRatio(const char* name, double ours, double reference) {
  std::printf("ratio %s %.4f %.4f %.3f\n", name, ours, reference, reference > 0 ? ours / reference : 0.0);
}

void BM_ReferenceDecodeAll(benchmark::State& state) {
  for (auto _ : state) ReferenceAll();
}
BENCHMARK(BM_ReferenceDecodeAll)->Unit(benchmark::kMillisecond);

void BM_AsyncDecodeAll(benchmark::State& state) {
  for (auto _ : state) {
    AsyncAll();
    state.PauseTiming();
    FreePictures();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AsyncDecodeAll)->Unit(benchmark::kMillisecond);

void BM_SyncLoadAll(benchmark::State& state) {
  for (auto _ : state) SyncAll();
}
BENCHMARK(BM_SyncLoadAll)->Unit(benchmark::kMillisecond);

void CacheOn() {
  DXGLsetCacheBudget(0, 0, 64 << 20, 0, 64 << 20);
  DXGLloadSurf(50, g_pictures[0].name.c_str(), 0, 256);
  ResolveGraph(g_pictures[0].name.c_str(), g_cached_path);
}
void CacheOff() { DXGLsetCacheBudget(0, 0, 0, 0, 0); }

void BM_CacheServe(benchmark::State& state) {
  CacheOn();
  for (auto _ : state) CacheServe();
  CacheOff();
}
BENCHMARK(BM_CacheServe)->Unit(benchmark::kMicrosecond);

void BM_MemcpyServe(benchmark::State& state) {
  for (auto _ : state) MemcpyServe();
}
BENCHMARK(BM_MemcpyServe)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  platform::PlatformInit(platform::Backend::Headless);
  DXGLcreate(nullptr, 800, 600, 32, 0x300);
  WriteGame();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The cache on for the cache hit only; the loads read their files.
  CacheOn();
  const double cache_ours = BestMs(CacheServe, 200);
  const double cache_ref = BestMs(MemcpyServe, 200);
  const double cache_with_lookup = BestMs(CacheHitThroughLoad, 200);
  CacheOff();
  // Rounds alternate between the three, so a busy machine slows them alike.
  double ref_all = 1e30, async_ours = 1e30, sync_ours = 1e30;
  for (int round = 0; round < 10; ++round) {
    ref_all = std::min(ref_all, BestMs(ReferenceAll, 1));
    async_ours = std::min(async_ours, BestMs(AsyncAll, 1, FreePictures));
    sync_ours = std::min(sync_ours, BestMs(SyncAll, 1, FreePictures));
  }
  double install = 1e30;
  for (int i = 0; i < 20; ++i) install = std::min(install, InstallMs());
  const double decode_one = BestMs([] { ReferenceDecode(g_pictures[0]); }, 10);
  PrintRatio("async_decode", async_ours, ref_all);
  PrintRatio("sync_load", sync_ours, ref_all);
  PrintRatio("cache_serve", cache_ours, cache_ref);
  PrintRatio("install", install, decode_one);
  std::printf("cache_hit_with_name_lookup_ms %.4f\n", cache_with_lookup);
  StopImageLoader();
  DXGLrelease();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_folder, ec);
  return 0;
}
