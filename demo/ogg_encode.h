// Encodes 16-bit PCM into an Ogg Vorbis file image (libvorbisenc): for the
// demo's music and effects, the test fixtures and the Ogg benchmark.
#pragma once
#include <vorbis/vorbisenc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kv::oggenc {

// Interleaved samples of `channels` channels at `rate` Hz; quality 0-1.
// An empty result when the encoder refuses the format.
inline std::vector<uint8_t> Encode(const std::vector<int16_t>& samples, int channels, int rate,
                                   float quality = 0.4f) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x4B56);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  // A decoder needs the three header packets in this order, ahead of any audio.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  // A page only points into memory the stream reuses, so both parts are copied out before the next
  // page is fetched.
  auto put_page = [&out](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page) != 0) put_page(page);
  // Whole frames only: 5 samples in 2 channels give 2 frames, and the last sample is dropped.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(4096, frames - done);
    // The closing pass has n at 0 but still asks for room for one frame; empty input goes straight
    // to that pass.
    float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n ? n : 1));
    for (size_t i = 0; i < n; ++i) {
      // -32768 becomes -1.0 and 16384 becomes 0.5.
      for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
    }
    vorbis_analysis_wrote(&vd, static_cast<int>(n));  // 0 marks the end
    done += n;
    // The encoder buffers samples until a block is complete, so one pass may yield no block or
    // several.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          put_page(page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    // If the end was reported and no end-of-stream page came out, this flushes what is left and
    // stops the loop.
    if (n == 0 && !eos) {
      while (ogg_stream_flush(&os, &page) != 0) put_page(page);
      eos = true;
    }
  }
  // The encoder state refers to vi, so vi is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace kv::oggenc
