// The vorbisfile decoder over an Ogg Vorbis image held in memory: reads cut
// to the image, positions in 64 bits. Kept apart from the rest of the
// engine so that the fuzz target can use it alone.
#include <vorbis/vorbisfile.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/streams.h"

namespace kv {
namespace {

// ---- vorbisfile over memory ------------------------------------------------
struct MemoryReader {
  const uint8_t* image = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
};

size_t OggMemRead(void* dest, size_t size, size_t count, void* source) {
  auto* r = static_cast<MemoryReader*>(source);
  if (!r || !r->image || r->position >= r->size || size == 0) return 0;
  const uint64_t want = static_cast<uint64_t>(size) * count;
  const uint64_t n = std::min<uint64_t>(want, r->size - r->position);
  std::memcpy(dest, r->image + r->position, static_cast<size_t>(n));
  r->position += n;
  return static_cast<size_t>(n) / size;
}

int OggMemSeek(void* source, ogg_int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(source);
  if (!r || !r->image) return -1;
  int64_t base = 0;
  if (whence == SEEK_SET) base = 0;
  else if (whence == SEEK_CUR) base = static_cast<int64_t>(r->position);
  else if (whence == SEEK_END) base = static_cast<int64_t>(r->size);
  else return -1;
  const int64_t to = base + offset;
  if (to < 0) return -1;
  r->position = static_cast<uint64_t>(to);  // past the end: reads give 0
  return 0;
}

int OggMemClose(void* source) { return source ? 0 : -1; }

long OggMemTell(void* source) {
  auto* r = static_cast<MemoryReader*>(source);
  return r ? static_cast<long>(r->position) : -1;
}

#if defined(__SSE2__)
// Interleaved 16-bit samples of `frames` frames: each sample x 32768,
// rounded to nearest (even), out-of-range values as the conversion gives
// them (its indefinite value, so -32768), then held to 16 bits.
void ToPcm16(float* const* pcm, long frames, int channels, int16_t* out) {
  const __m128 scale = _mm_set1_ps(32768.0f);
  long i = 0;
  if (channels == 2) {
    const float* l = pcm[0];
    const float* r = pcm[1];
    for (; i + 4 <= frames; i += 4) {
      const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(l + i), scale));
      const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(r + i), scale));
      const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo, hi));
    }
  } else if (channels == 1) {
    const float* m = pcm[0];
    for (; i + 8 <= frames; i += 8) {
      const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(m + i), scale));
      const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(m + i + 4), scale));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
  }
  for (; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int v = _mm_cvtss_si32(_mm_set_ss(pcm[c][i] * 32768.0f));
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      out[i * channels + c] = static_cast<int16_t>(v);
    }
  }
}
#endif

class VorbisDecoder : public StreamDecoder {
 public:
  ~VorbisDecoder() override { Clear(); }
  bool Open(const uint8_t* image, uint32_t size) override {
    Clear();
    reader_ = {image, size, 0};
    const ov_callbacks callbacks = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};
    if (ov_open_callbacks(&reader_, &file_, nullptr, 0, callbacks) < 0) {
      std::memset(&file_, 0, sizeof file_);
      return false;
    }
    open_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    if (!info || info->channels < 1 || info->channels > 8 || info->rate < 1) {
      Clear();
      return false;
    }
    channels_ = info->channels;
    rate_ = static_cast<int>(info->rate);
    const ogg_int64_t total = ov_pcm_total(&file_, -1);
    total_ = total > 0 ? std::min<int64_t>(total, 0x7FFFFFFF) : 0;
    fresh_ = true;
    return true;
  }
  void Clear() override {
    if (open_) ov_clear(&file_);
    std::memset(&file_, 0, sizeof file_);
    open_ = false;
  }
  bool IsOpen() const override { return open_; }
  int Channels() const override { return channels_; }
  int Rate() const override { return rate_; }
  int64_t Total() const override { return total_; }
  int64_t Tell() const override {
    return open_ ? ov_pcm_tell(const_cast<OggVorbis_File*>(&file_)) : -1;
  }
  long Read(char* dest, int bytes) override {
    if (!open_) return 0;
    fresh_ = false;
    int section = 0;
#if defined(__SSE2__)
    // vorbisfile's own conversion, rounding to nearest and saturating,
    // done four samples at a time: the same bytes as ov_read.
    const int frame_bytes = 2 * channels_;
    if (bytes >= frame_bytes) {
      float** pcm = nullptr;
      const long frames = ov_read_float(&file_, &pcm, bytes / frame_bytes, &section);
      if (frames == OV_HOLE) return kDecodeHole;
      if (frames <= 0) return frames;
      ToPcm16(pcm, frames, channels_, reinterpret_cast<int16_t*>(dest));
      return frames * frame_bytes;
    }
#endif
    const long n = ov_read(&file_, dest, bytes, 0, 2, 1, &section);
    if (n == OV_HOLE) return kDecodeHole;
    return n;
  }
  bool Seek(int64_t frame) override {
    fresh_ = false;
    return open_ && ov_pcm_seek(&file_, frame) == 0;
  }
  bool RewindPage() override {
    if (!open_) return false;
    // Just opened: vorbisfile already stands at the first page.
    if (fresh_) return true;
    const bool ok = ov_pcm_seek_page(&file_, 0) == 0;
    if (reader_.position >= reader_.size) reader_.position = 0;
    return ok;
  }

 private:
  MemoryReader reader_;
  OggVorbis_File file_{};
  bool open_ = false;
  bool fresh_ = false;  // opened, nothing read or sought since
  int channels_ = 0, rate_ = 0;
  int64_t total_ = 0;
};

}  // namespace

std::unique_ptr<StreamDecoder> MakeVorbisDecoder() { return std::make_unique<VorbisDecoder>(); }

}  // namespace kv
