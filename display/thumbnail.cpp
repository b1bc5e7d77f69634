// Thumbnails: box-filtered 24-bit copies of the 800 x 600 screen area of
// a surface with optional stamp pictures, and drawing them back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/picture_lock.h"

namespace kv {

uint8_t ThumbnailA[kThumbnailBytes];
uint8_t ThumbnailB[kThumbnailBytes];
ThumbnailStamp ThumbnailStamps[kThumbnailStampCount];
int32_t SnapshotSurface = -1;

namespace {

PageThumbnailSink g_page_thumbnail_sink = nullptr;

constexpr int64_t kAreaWidth = 800;
constexpr int64_t kAreaHeight = 600;

// Sample positions of an error-term stepper: `samples` positions spread
// over `span` pixels, the error term starting at samples / 2.
struct Stepper {
  int64_t samples, step, remainder, error, pos = 0;
  Stepper(int64_t span, int64_t n) : samples(n), step(span / n), remainder(span % n), error(n / 2) {}
  void Next() {
    pos += step;
    error += remainder;
    if (error >= samples) {
      error -= samples;
      ++pos;
    }
  }
};

// Loads a stamp picture into `number` with the surface's own record set
// aside, applies it and puts the record back.
void ApplyStamp(uint8_t* out, int32_t number, int32_t width, int32_t height, int32_t mode,
                const char* name) {
  SurfaceRecord* kept = SurfaceTable[number];
  SurfaceTable[number] = nullptr;
  const int32_t suspended = RecipeSuspended;
  RecipeSuspended = 1;
  if (DXGLloadSurf(number, name, 0, 256) && SurfaceTable[number]) {
    PictureLock stamp(number);
    if (stamp.ok() && (mode == 1 || mode == 2)) {
      const int32_t w = std::min(width, stamp.width()), h = std::min(height, stamp.height());
      const int32_t channels = std::min(stamp.bpp(), 3);
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (int32_t x = 0; x < w; ++x, d += 3) {
          const uint8_t* s = stamp.at(x, y);
          for (int c = 0; c < channels; ++c) {
            if (mode == 1)
              d[c] = s[c];
            else
              d[c] = static_cast<uint8_t>(std::min(255, d[c] + s[c]));
          }
        }
      }
    }
  }
  if (SurfaceTable[number]) DXGLfreeSurf(number);
  RecipeSuspended = suspended;
  SurfaceTable[number] = kept;
}

// A multiply by the rounded-up reciprocal instead of a division per
// byte: exact for sums below 2^24, which a box of up to kSmallDivisor
// samples of bytes keeps to.
constexpr int64_t kSmallDivisor = 65536;
struct Reciprocal {
  uint64_t r;
  explicit Reciprocal(int64_t divisor)
      : r(((uint64_t{1} << 40) + static_cast<uint64_t>(divisor) - 1) / static_cast<uint64_t>(divisor)) {}
  uint8_t operator()(uint32_t sum) const { return static_cast<uint8_t>((sum * r) >> 40); }
};

// The sample columns of one box row are the same on every row: with few
// enough of them (two per pixel of the area), where each lies is worked
// out once, and the rows add up three channels through the table.
constexpr int64_t kTableColumns = 2 * kAreaWidth;

void SampleThroughTable(uint8_t* out, const PictureLock& src, int32_t width, int32_t height, int32_t box_width,
                        int32_t box_height) {
  const int64_t cols = static_cast<int64_t>(width) * box_width;
  const int64_t rows = static_cast<int64_t>(height) * box_height;
  // Byte offsets into a row; -1 past the surface's width.
  int32_t at[kTableColumns];
  Stepper xs(kAreaWidth, cols);
  for (int64_t i = 0; i < cols; ++i, xs.Next())
    at[i] = xs.pos < src.width() ? static_cast<int32_t>(xs.pos) * src.bpp() : -1;
  const Reciprocal divide(static_cast<int64_t>(box_width) * box_height);
  Stepper ys(kAreaHeight, rows);
#if defined(__SSE2__)
  // Sample k of n lies at (k * span + n / 2) / n, as the stepper walks.
  auto last_row_inside = [&] { return ((rows - 1) * kAreaHeight + rows / 2) / rows < src.height(); };
  if (src.bpp() == 4 && box_width == 2 && box_height == 2 && at[cols - 1] >= 0 && last_row_inside()) {
    // Two-by-two boxes with every sample on the surface (the page-start
    // thumbnail): the four pixels of a box in one vector, both of its rows
    // at once, a quarter of each channel's sum by a shift.
    const __m128i zero = _mm_setzero_si128();
    uint8_t* d = out;
    for (int32_t oy = 0; oy < height; ++oy) {
      const uint8_t* top = src.at(0, static_cast<int32_t>(ys.pos));
      ys.Next();
      const uint8_t* bottom = src.at(0, static_cast<int32_t>(ys.pos));
      ys.Next();
      for (int32_t ox = 0; ox < width; ++ox, d += 3) {
        auto pixel = [](const uint8_t* p) {
          uint32_t v;
          std::memcpy(&v, p, 4);
          return _mm_cvtsi32_si128(static_cast<int32_t>(v));
        };
        const int32_t left = at[2 * ox], right = at[2 * ox + 1];
        const __m128i box = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pixel(top + left), pixel(top + right)),
                                               _mm_unpacklo_epi32(pixel(bottom + left), pixel(bottom + right)));
        __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(box, zero), _mm_unpackhi_epi8(box, zero));
        sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
        const uint32_t mean =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(sum, 2), zero)));
        std::memcpy(d, &mean, 3);
      }
    }
    return;
  }
  if (src.bpp() == 4 && box_width <= 257) {
    // Whole pixels: a sample's bytes spread into the lanes of a vector
    // and added there, three channels (and the fourth, unused) at once;
    // the sums of a box row stay below 2^16 a lane (257 * 255).
    __m128i sums[kTableColumns / 2];
    const __m128i zero = _mm_setzero_si128();
    for (int32_t oy = 0; oy < height; ++oy) {
      std::fill(sums, sums + width, zero);
      for (int32_t by = 0; by < box_height; ++by, ys.Next()) {
        if (ys.pos >= src.height()) continue;
        const uint8_t* row = src.at(0, static_cast<int32_t>(ys.pos));
        const int32_t* a = at;
        for (int32_t ox = 0; ox < width; ++ox) {
          __m128i box = zero;
          for (int32_t bx = 0; bx < box_width; ++bx, ++a) {
            if (*a < 0) continue;
            uint32_t pixel;
            std::memcpy(&pixel, row + *a, 4);
            box = _mm_add_epi16(box, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(pixel)), zero));
          }
          sums[ox] = _mm_add_epi32(sums[ox], _mm_unpacklo_epi16(box, zero));
        }
      }
      uint8_t* d = out + static_cast<size_t>(oy) * static_cast<size_t>(width) * 3;
      for (int32_t ox = 0; ox < width; ++ox, d += 3) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums[ox]);
        d[0] = divide(lanes[0]);
        d[1] = divide(lanes[1]);
        d[2] = divide(lanes[2]);
      }
    }
    return;
  }
#endif
  uint32_t sums[3 * kTableColumns];
  for (int32_t oy = 0; oy < height; ++oy) {
    std::fill(sums, sums + 3 * width, 0u);
    for (int32_t by = 0; by < box_height; ++by, ys.Next()) {
      if (ys.pos >= src.height()) continue;
      const uint8_t* row = src.at(0, static_cast<int32_t>(ys.pos));
      const int32_t* a = at;
      for (int32_t ox = 0; ox < width; ++ox) {
        uint32_t b = 0, g = 0, r = 0;
        for (int32_t bx = 0; bx < box_width; ++bx, ++a) {
          if (*a < 0) continue;
          const uint8_t* p = row + *a;
          b += p[0];
          g += p[1];
          r += p[2];
        }
        sums[3 * ox] += b;
        sums[3 * ox + 1] += g;
        sums[3 * ox + 2] += r;
      }
    }
    uint8_t* d = out + static_cast<size_t>(oy) * static_cast<size_t>(width) * 3;
    for (int32_t k = 0; k < 3 * width; ++k) d[k] = divide(sums[k]);
  }
}

}  // namespace

void SetPageThumbnailSink(PageThumbnailSink sink) { g_page_thumbnail_sink = sink; }

// Called by ScrSnap 16 after ThumbnailA is made.
void CopyThumbnailToPageSnapshot() {
  if (g_page_thumbnail_sink) g_page_thumbnail_sink(ThumbnailA);
}

int MakeThumbnail(uint8_t* out, int32_t surface, int32_t width, int32_t height,
                  int32_t box_width, int32_t box_height, const int32_t stamp_modes[4],
                  const char* const stamp_names[4]) {
  if (!out || width < 1 || width > 799 || height < 1 || box_width < 1 || box_height < 1) return 0;
  if (surface < 0) return 0;
  const int32_t number = ResolveSurfaceAlias(surface);
  if (number < 0 || number >= kSurfaceCount || !SurfaceTable[number]) return 0;
  {
    PictureLock src(number);
    if (!src.ok()) return 0;
    const int64_t cols = static_cast<int64_t>(width) * box_width;
    const int64_t rows = static_cast<int64_t>(height) * box_height;
    const int32_t channels = std::min(src.bpp(), 3);
    const int64_t divisor = static_cast<int64_t>(box_width) * box_height;
    if (channels == 3 && cols <= kTableColumns && divisor <= kSmallDivisor) {
      SampleThroughTable(out, src, width, height, box_width, box_height);
    } else {
      std::vector<int64_t> sums(static_cast<size_t>(width) * 3);
      Stepper ys(kAreaHeight, rows);
      for (int32_t oy = 0; oy < height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t by = 0; by < box_height; ++by, ys.Next()) {
          const bool row_inside = ys.pos < src.height();
          if (!row_inside) continue;
          const uint8_t* row = src.at(0, static_cast<int32_t>(ys.pos));
          const int64_t bpp = src.bpp(), limit = src.width();
          Stepper xs(kAreaWidth, cols);
          // The output column moves on every box_width samples.
          int64_t* s = sums.data();
          int32_t in_box = 0;
          for (int64_t i = 0; i < cols; ++i, xs.Next()) {
            if (xs.pos < limit) {
              const uint8_t* p = row + xs.pos * bpp;
              for (int c = 0; c < channels; ++c) s[c] += p[c];
            }
            if (++in_box == box_width) {
              in_box = 0;
              s += 3;
            }
          }
        }
        uint8_t* d = out + static_cast<size_t>(oy) * static_cast<size_t>(width) * 3;
        if (divisor <= kSmallDivisor) {
          const Reciprocal divide(divisor);
          for (size_t k = 0; k < sums.size(); ++k) d[k] = divide(static_cast<uint32_t>(sums[k]));
        } else {
          for (size_t k = 0; k < sums.size(); ++k) d[k] = static_cast<uint8_t>(sums[k] / divisor);
        }
      }
    }
  }
  for (int k = 0; k < kThumbnailStampCount; ++k) {
    const int32_t mode = stamp_modes ? stamp_modes[k] : 0;
    const char* name = stamp_names ? stamp_names[k] : nullptr;
    if (mode == 0 || !name || !name[0]) continue;
    ApplyStamp(out, number, width, height, mode, name);
  }
  return 1;
}

int DrawThumbnailScaled(int32_t surface, int32_t x, int32_t y, const uint8_t* thumbnail,
                        int32_t width, int32_t height, int32_t drawn_width,
                        int32_t drawn_height) {
  if (!thumbnail) return 0;
  PictureLock dst(surface);
  if (!dst.ok() || width <= 0 || height <= 0 || drawn_width <= 0 || drawn_height <= 0) return 1;
  const int32_t channels = std::min(dst.bpp(), 3);
  // Only the rows and columns of the drawn size that fall inside the
  // target are walked: a script may give a size of billions.
  const int64_t j0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
  const int64_t j1 = std::min<int64_t>(drawn_height, static_cast<int64_t>(dst.height()) - y);
  const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
  const int64_t i1 = std::min<int64_t>(drawn_width, static_cast<int64_t>(dst.width()) - x);
  for (int64_t j = j0; j < j1; ++j) {
    const int64_t ty = y + j;
    const int64_t sy = j * height / drawn_height;
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t tx = x + i;
      const int64_t sx = i * width / drawn_width;
      const uint8_t* s = thumbnail + (sy * width + sx) * 3;
      uint8_t* d = dst.at(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      std::memcpy(d, s, static_cast<size_t>(channels));
    }
  }
  return 1;
}

int DrawThumbnail(int32_t surface, int32_t x, int32_t y, const uint8_t* thumbnail,
                  int32_t width, int32_t height) {
  return DrawThumbnailScaled(surface, x, y, thumbnail, width, height, width, height);
}

}  // namespace kv
