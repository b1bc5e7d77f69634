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
constexpr int32_t kMaxThumbnailWidth = 799;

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

// Any boxes: the samples of each output row's boxes added up, row by row.
void SampleBoxes(uint8_t* out, const PictureLock& src, int32_t width, int32_t height, int32_t box_width,
                 int32_t box_height) {
  const int64_t cols = static_cast<int64_t>(width) * box_width;
  const int64_t rows = static_cast<int64_t>(height) * box_height;
  const int32_t channels = std::min(src.bpp(), 3);
  const int64_t divisor = static_cast<int64_t>(box_width) * box_height;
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
          if (channels == 3) {
            s[0] += p[0];
            s[1] += p[1];
            s[2] += p[2];
          } else {
            for (int c = 0; c < channels; ++c) s[c] += p[c];
          }
        }
        if (++in_box == box_width) {
          in_box = 0;
          s += 3;
        }
      }
    }
    uint8_t* d = out + static_cast<size_t>(oy) * static_cast<size_t>(width) * 3;
    if (divisor <= 65536) {
      // A multiply by the rounded-up reciprocal instead of a division
      // per byte: exact, since each sum is below 255 * divisor <= 2^24.
      const uint64_t reciprocal = ((uint64_t{1} << 40) + static_cast<uint64_t>(divisor) - 1) /
                                  static_cast<uint64_t>(divisor);
      for (size_t k = 0; k < sums.size(); ++k)
        d[k] = static_cast<uint8_t>((static_cast<uint64_t>(sums[k]) * reciprocal) >> 40);
    } else {
      for (size_t k = 0; k < sums.size(); ++k) d[k] = static_cast<uint8_t>(sums[k] / divisor);
    }
  }
}

#if defined(__SSE2__)
// Two-by-two boxes on a surface of four bytes a pixel that holds every
// sample (the page-start thumbnail): the four pixels of a box in one
// vector, both of its rows at once, a quarter of each channel's sum by a
// shift. The same samples and means as SampleBoxes.
void TwoByTwoBoxes(uint8_t* out, const PictureLock& src, int32_t width, int32_t height) {
  int32_t at[2 * kMaxThumbnailWidth];  // byte offsets of the sample columns
  Stepper xs(kAreaWidth, 2 * int64_t{width});
  for (int32_t i = 0; i < 2 * width; ++i, xs.Next()) at[i] = static_cast<int32_t>(xs.pos) * 4;
  const __m128i zero = _mm_setzero_si128();
  Stepper ys(kAreaHeight, 2 * int64_t{height});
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
      const __m128i mean = _mm_packus_epi16(_mm_srli_epi16(sum, 2), zero);
      const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(mean));
      std::memcpy(d, &bytes, 3);
    }
  }
}

// Whether every sample of two-by-two boxes lies on a surface of four bytes
// a pixel: sample k of n over a span lies at (k * span + n / 2) / n, as
// the stepper walks.
bool TwoByTwoFits(const PictureLock& src, int32_t width, int32_t height) {
  const int64_t cols = 2 * int64_t{width}, rows = 2 * int64_t{height};
  return src.bpp() == 4 && ((cols - 1) * kAreaWidth + cols / 2) / cols < src.width() &&
         ((rows - 1) * kAreaHeight + rows / 2) / rows < src.height();
}
#endif

}  // namespace

void SetPageThumbnailSink(PageThumbnailSink sink) { g_page_thumbnail_sink = sink; }

// Called by ScrSnap 16 after ThumbnailA is made.
void CopyThumbnailToPageSnapshot() {
  if (g_page_thumbnail_sink) g_page_thumbnail_sink(ThumbnailA);
}

int MakeThumbnail(uint8_t* out, int32_t surface, int32_t width, int32_t height,
                  int32_t box_width, int32_t box_height, const int32_t stamp_modes[4],
                  const char* const stamp_names[4]) {
  if (!out || width < 1 || width > kMaxThumbnailWidth || height < 1 || box_width < 1 || box_height < 1) return 0;
  if (surface < 0) return 0;
  const int32_t number = ResolveSurfaceAlias(surface);
  if (number < 0 || number >= kSurfaceCount || !SurfaceTable[number]) return 0;
  {
    PictureLock src(number);
    if (!src.ok()) return 0;
#if defined(__SSE2__)
    if (box_width == 2 && box_height == 2 && TwoByTwoFits(src, width, height))
      TwoByTwoBoxes(out, src, width, height);
    else
#endif
      SampleBoxes(out, src, width, height, box_width, box_height);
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
