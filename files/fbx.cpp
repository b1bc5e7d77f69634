// Unpacker of FBX files (a byte-oriented LZ77 scheme). Every step checks
// its input and output bounds: a damaged stream fails instead of reading
// or writing outside its buffers.
#include <cstring>

#include "files/files.h"

namespace kv {
namespace {

// Unpacks FBX data by running Decoder blocks until the size named in the header is reached. Each
// control byte holds four 2-bit codes, lowest first, that pick a literal run, a copy from earlier
// output or an extended operation. `ip` and `op` never pass in_size and out_size; the bounds
// checks subtract on the strength of that, so a new operation must keep it. The output position
// carries over between blocks, so copies can reach back into earlier ones.
struct Decoder {
  const uint8_t* in;
  size_t in_size;
  size_t ip;
  uint8_t* out;
  uint32_t out_size;  // U
  uint32_t op;

  bool Byte(uint32_t* v) {
    if (ip >= in_size) return false;
    *v = in[ip++];
    return true;
  }
  bool Word(uint32_t* v) {
    if (ip > in_size || in_size - ip < 2) return false;
    *v = static_cast<uint32_t>(in[ip]) << 8 | in[ip + 1];
    ip += 2;
    return true;
  }
  bool Literals(uint32_t n) {
    if (in_size - ip < n || out_size - op < n) return false;
    std::memcpy(out + op, in + ip, n);
    ip += n;
    op += n;
    return true;
  }
  bool Copy(uint32_t n, uint32_t distance) {
    if (distance > op || out_size - op < n) return false;
    CopyMatchBytes(out + op, out + op - distance, n);
    op += n;
    return true;
  }

  // One block: operations four to a control byte until two skips in a row.
  bool Block() {
    uint32_t ctrl;
    if (!Byte(&ctrl)) return false;
    uint32_t k = 0;
    uint32_t e = 0;
    for (;;) {
      const uint32_t code = (ctrl >> (2 * k)) & 3;
      bool skipped = false;
      uint32_t b, v;
      switch (code) {
        case 0:
          if (!Literals(1)) return false;
          e = 0;
          break;
        case 1:
          if (!Byte(&b) || !Literals(b + 2)) return false;
          e = 0;
          break;
        case 2:
          // The low 5 bits give the length and the upper 11 the distance: 0x0041 copies 5 bytes
          // from 3 back.
          if (!Word(&v) || !Copy((v & 31) + 4, (v >> 5) + 1)) return false;
          e = 0;
          break;
        default:
          if (!Byte(&b)) return false;
          switch (b >> 6) {
            case 0:
              if (!Byte(&v) || !Literals(((b & 63) << 8) + v + 258)) return false;
              e = 0;
              break;
            case 1:
              if (!Word(&v) || !Copy((b & 63) * 32 + (v & 31) + 36, (v >> 5) + 1)) return false;
              e = 0;
              break;
            case 3:
              if (in_size - ip < (b & 63)) return false;
              ip += b & 63;
              // A literal run or a copy in between clears `e`, so only skips in a row count. A
              // skip also drops the unused codes of its control byte.
              if (++e == 2) return true;
              skipped = true;
              break;
            default:  // top bits 2: no effect
              break;
          }
      }
      if (skipped || ++k == 4) {
        if (!Byte(&ctrl)) return false;
        k = 0;
      }
    }
  }
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool HasMagic(const uint8_t* p, size_t n) {
  return n >= kFbxHeaderSize && p[0] == 'F' && p[1] == 'B' && p[2] == 'X' && p[3] == 1;
}

}  // namespace

// Must run forward one byte at a time, since the source may overlap the target: a distance of 1
// repeats the last byte `count` times, which memmove would not do.
void CopyMatchBytes(uint8_t* target, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) target[i] = source[i];
}

int32_t DecodeFbxBlock(uint8_t* output, uint32_t output_pos, uint32_t output_size,
                       const uint8_t* block, size_t block_size, uint32_t* written,
                       uint32_t* consumed) {
  if (!output || !block || output_pos > output_size) return 0;
  Decoder d{block, block_size, 0, output, output_size, output_pos};
  if (!d.Block()) return 0;
  if (written) *written = d.op - output_pos;
  if (consumed) *consumed = static_cast<uint32_t>(d.ip);
  return 1;
}

uint32_t FbxCheckHeader(const void* packed, size_t packed_size) {
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  if (!p || !HasMagic(p, packed_size)) return 0;
  // 0 also comes back for a valid header that names a size of 0, which FbxDecode accepts as an
  // empty file.
  return Le32(p + 12);
}

int32_t FbxDecode(void* target, uint32_t capacity, const void* packed, size_t packed_size,
                  uint32_t* written) {
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  if (!p || !HasMagic(p, packed_size)) return 0;
  const uint32_t unpacked = Le32(p + 12);
  if (unpacked == 0) {
    if (written) *written = 0;
    return 1;
  }
  if (!target || unpacked > capacity) return 0;
  // The output is bounded by the header's size, not the capacity, so the loop either ends at
  // exactly that size or fails.
  Decoder d{p, packed_size, kFbxHeaderSize, static_cast<uint8_t*>(target), unpacked, 0};
  while (d.op < unpacked) {
    if (!d.Block()) return 0;
  }
  if (written) *written = d.op;
  return 1;
}

namespace files_detail {
// 2083 bytes for three is about 694.3 per stream byte, rounded up to 695: 116 stored bytes leave
// 100 of stream and allow 69500.
bool FbxSizePlausible(uint32_t unpacked, size_t stored) {
  if (stored < kFbxHeaderSize) return unpacked == 0;
  // The longest copy writes 2083 bytes for three stream bytes.
  return unpacked <= static_cast<uint64_t>(stored - kFbxHeaderSize) * 695;
}
}  // namespace files_detail

}  // namespace kv
