// Builders of small cursor files: device-independent bitmaps, icon
// directories (CUR) and RIFF "ACON" animated cursors (ANI).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::inputtest {

// Writes the low byte first and drops anything above 16 bits: 0x1234 becomes 0x34, 0x12.
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
// Reads exactly four characters, so a shorter tag has to be padded with spaces, as "seq " is.
inline void PutTag(std::vector<uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

// colours: w x h, top-down, 0xAARRGGBB (alpha used at 32 bits only);
// mask: w x h, 1 = transparent; palette depths index `palette`.
struct DibFixture {
  int w = 0, h = 0, bpp = 32;
  // Must hold w * h entries, since MakeDib indexes it without a check. The mask may instead be
  // left empty, which means no pixel is masked.
  std::vector<uint32_t> colours;
  std::vector<uint8_t> mask;
  std::vector<uint32_t> palette;  // for 1, 4, 8 bits
};

// Writes a 40-byte header, the palette, the colour rows and then the 1-bit mask rows, both sets of
// rows from the bottom up.
inline std::vector<uint8_t> MakeDib(const DibFixture& s) {
  std::vector<uint8_t> v;
  Put32(v, 40);
  Put32(v, uint32_t(s.w));
  // An icon's DIB counts the colour rows and the mask rows together, so a picture 2 high is stored
  // with height 4.
  Put32(v, uint32_t(s.h * 2));
  Put16(v, 1);
  Put16(v, uint32_t(s.bpp));
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, uint32_t(s.palette.size()));
  Put32(v, 0);
  for (uint32_t p : s.palette) Put32(v, p & 0xFFFFFF);
  // Compares without the top byte and returns the first match. A colour missing from the palette
  // silently becomes index 0, so a fixture must list every colour it uses.
  auto index_of = [&](uint32_t c) {
    for (size_t i = 0; i < s.palette.size(); ++i)
      if ((s.palette[i] & 0xFFFFFF) == (c & 0xFFFFFF)) return uint32_t(i);
    return 0u;
  };
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, which round up to 3
  // words, or 12 bytes.
  size_t stride = ((size_t(s.w) * size_t(s.bpp) + 31) / 32) * 4;
  for (int y = s.h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < s.w; ++x) {
      uint32_t c = s.colours[size_t(y * s.w + x)];
      switch (s.bpp) {
        case 32:
          row[size_t(x) * 4 + 0] = uint8_t(c);
          row[size_t(x) * 4 + 1] = uint8_t(c >> 8);
          row[size_t(x) * 4 + 2] = uint8_t(c >> 16);
          row[size_t(x) * 4 + 3] = uint8_t(c >> 24);
          break;
        case 24:
          row[size_t(x) * 3 + 0] = uint8_t(c);
          row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
          row[size_t(x) * 3 + 2] = uint8_t(c >> 16);
          break;
        case 8:
          row[size_t(x)] = uint8_t(index_of(c));
          break;
        case 4:
          // Two pixels share a byte, the left one in the high half, so the index is merged with OR
          // to keep its neighbour.
          row[size_t(x) / 2] |= uint8_t(index_of(c) << ((x & 1) ? 0 : 4));
          break;
        case 1:
          // The leftmost of eight pixels is the highest bit: x = 0 shifts by 7 and x = 7 by 0.
          row[size_t(x) / 8] |= uint8_t(index_of(c) << (7 - (x & 7)));
          break;
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  size_t mask_stride = ((size_t(s.w) + 31) / 32) * 4;
  for (int y = s.h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(mask_stride, 0);
    // With an empty mask the rows are still written, all zero, because the header's doubled height
    // promises them.
    for (int x = 0; x < s.w; ++x)
      if (!s.mask.empty() && s.mask[size_t(y * s.w + x)]) row[size_t(x) / 8] |= uint8_t(0x80 >> (x & 7));
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// These sizes go into the directory only; the image carries its own in its DIB header, so the two
// can be made to disagree.
struct IconEntry {
  int w, h, hot_x, hot_y;
  std::vector<uint8_t> image;
};

inline std::vector<uint8_t> MakeIconDir(int type, const std::vector<IconEntry>& entries) {
  std::vector<uint8_t> v;
  Put16(v, 0);
  Put16(v, uint32_t(type));
  Put16(v, uint32_t(entries.size()));
  // Image data begins after the 6-byte header and 16 bytes per entry, so with two entries the
  // first image is at 38. Each image then moves the offset on by its size, which requires the
  // second loop to append them in the same order.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const IconEntry& e : entries) {
    v.push_back(uint8_t(e.w));
    v.push_back(uint8_t(e.h));
    v.push_back(0);
    v.push_back(0);
    Put16(v, uint32_t(e.hot_x));
    Put16(v, uint32_t(e.hot_y));
    Put32(v, uint32_t(e.image.size()));
    Put32(v, offset);
    offset += uint32_t(e.image.size());
  }
  for (const IconEntry& e : entries) v.insert(v.end(), e.image.begin(), e.image.end());
  return v;
}

// A w x h cursor filled with one opaque colour.
inline std::vector<uint8_t> MakeSolidCur(int w, int h, uint32_t colour, int hot_x = 0,
                                         int hot_y = 0) {
  DibFixture s;
  s.w = w;
  s.h = h;
  s.bpp = 32;
  // The opaque alpha makes the mask unnecessary, so it is left empty.
  s.colours.assign(size_t(w * h), 0xFF000000u | colour);
  return MakeIconDir(2, {{w, h, hot_x, hot_y, MakeDib(s)}});
}

inline void PutChunk(std::vector<uint8_t>& v, const char* tag, const std::vector<uint8_t>& body) {
  PutTag(v, tag);
  Put32(v, uint32_t(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  // Chunks are aligned to 2 bytes. The padding byte is not counted in the size written above.
  if (body.size() & 1) v.push_back(0);
}

struct AniFixture {
  std::vector<std::vector<uint8_t>> icons;  // CUR files
  uint32_t steps = 0;                       // 0: as many as icons
  uint32_t rate = 10;                       // jiffies per step
  std::vector<uint32_t> rates;              // the "rate" chunk (empty: none)
  std::vector<uint32_t> seq;                // the "seq " chunk (empty: none)
};

inline std::vector<uint8_t> MakeAni(const AniFixture& a) {
  std::vector<uint8_t> body;
  PutTag(body, "ACON");
  std::vector<uint8_t> anih;
  uint32_t steps = a.steps ? a.steps : uint32_t(a.icons.size());
  // Nine 32-bit values make the 36 bytes that the first one states. The last holds the flags: 1
  // for frames stored as icons, plus 2 when there is a sequence.
  for (uint32_t x : {36u, uint32_t(a.icons.size()), steps, 0u, 0u, 0u, 0u, a.rate,
                     a.seq.empty() ? 1u : 3u})
    Put32(anih, x);
  PutChunk(body, "anih", anih);
  if (!a.rates.empty()) {
    std::vector<uint8_t> r;
    for (uint32_t x : a.rates) Put32(r, x);
    PutChunk(body, "rate", r);
  }
  if (!a.seq.empty()) {
    std::vector<uint8_t> q;
    for (uint32_t x : a.seq) Put32(q, x);
    PutChunk(body, "seq ", q);
  }
  std::vector<uint8_t> list;
  // The list type is part of the chunk's body, so PutChunk counts its 4 bytes in the size.
  PutTag(list, "fram");
  for (const auto& icon : a.icons) PutChunk(list, "icon", icon);
  PutChunk(body, "LIST", list);
  std::vector<uint8_t> file;
  PutTag(file, "RIFF");
  // The RIFF size covers everything from "ACON" on, but not the 8 bytes of tag and size before it.
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace kv::inputtest
