/*
 * Brings the engine up and down around each progress test and makes the files the tests feed it.
 * The base fixture starts first and stops last, so the resets in between run while it is up. A
 * slot's plain bytes get their checksum, then the scramble, then go to disk.
 */
#include "progress/progress_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "files/files.h"
#include "platform/platform.h"
#include "progress/progress.h"
#include "support/display_images.h"
#include "text/text.h"

namespace kv::progtest {

void ProgressTest::SetUp() {
  ObjectsEngineTest::SetUp();
  ResetTextServices();
  RegisterProgressHandlers();
}

void ProgressTest::TearDown() {
  UnmountAllArchives();
  ResetProgressServices();
  ResetTextServices();
  ObjectsEngineTest::TearDown();
}

std::filesystem::path ProgressTest::Game() { return platform::ProgramFolderUtf8(); }

std::vector<uint8_t> ProgressTest::ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ProgressTest::WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ProgressTest::TestPicture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<testimg::Bytes> rows;
  for (int y = 0; y < h; ++y) {
    testimg::Bytes row;
    // Channels wrap at 256: blue 200 at x = 19 makes 257, stored as 1.
    for (int x = 0; x < w; ++x)
      row.insert(row.end(), {static_cast<uint8_t>(b + 3 * x), static_cast<uint8_t>(g + 5 * y),
                             static_cast<uint8_t>(r ^ (x * y))});
    rows.push_back(row);
  }
  const testimg::Bytes bmp = testimg::EncodeBmp(w, h, 24, rows);
  return std::string(bmp.begin(), bmp.end());
}

void ProgressTest::WritePlainSlot(const std::filesystem::path& p, std::vector<uint8_t> b) {
  uint32_t sum = 0;
  // The sum wraps modulo 2^32 and skips the header, where it is stored; b must hold header and
  // image in full.
  for (uint32_t at = kSlotHeaderSize; at < kSlotHeaderSize + kSaveStateImageSize; at += 4) {
    uint32_t w;
    std::memcpy(&w, &b[at], 4);
    sum += w;
  }
  std::memcpy(&b[0], &sum, 4);
  uint32_t size = kSlotHeaderSize + kSaveStateImageSize;
  // A failure here returns before the write, so the file on disk stays as it was.
  ASSERT_EQ(ScrambleBuffer(b.data(), &size, 0), 1);
  WriteBytes(p, b);
}

void ProgressTest::WriteGlobalFileNow() {
  // Stays set after the call.
  GlobalWriteEnable = 1;
  WriteGlobalSave();
  FlushGlobalSave();
}

}  // namespace kv::progtest
