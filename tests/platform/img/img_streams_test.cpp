// Streams of the image services over a byte range of a file, and decoding
// through them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/img/img.h"
#include "support/image_builder.h"
#include "support/temp_folder.h"

namespace {

// A temporary file holding the given bytes, with a stream over part of it, both living as long as
// the object.
struct FileRange {
  TempFolder dir;
  ImgFileStream s;
  // A constructor cannot return the result of the open, so tests assert this flag before they use
  // the stream.
  bool open = false;
  FileRange(const std::vector<uint8_t>& bytes, uint64_t start, uint32_t size) {
    dir.write("f.bin", bytes);
    open = img_file_stream_open(&s, dir.file("f.bin").c_str(), start, size);
  }
  // The destructor's body runs before the members are destroyed, so the stream is closed before
  // its folder goes. It also runs after a failed open.
  ~FileRange() { img_file_stream_close(&s); }
};

TEST(ImgFileStream, SeeksStayInsideTheRangeAndReadsStopAtItsEnd) {
  // The stream covers file bytes 10 to 29, and its positions count from 0 at byte 10.
  FileRange f(pattern_bytes(100, 3), 10, 20);
  ASSERT_TRUE(f.open);
  const std::vector<uint8_t> bytes = pattern_bytes(100, 3);
  struct Case {
    const char* name;
    int64_t offset;
    int origin;
    uint64_t expected;
  };
  // Positions are clamped to 0..20: -50 from the start gives 0, -4 from the end gives 16 and 7
  // past the end gives 20.
  const Case cases[] = {
      {"from_start", 5, IMG_SEEK_SET, 5},        {"before_the_start_lands_on_it", -50, IMG_SEEK_SET, 0},
      {"from_position", 3, IMG_SEEK_CUR, 3},     {"from_end", -4, IMG_SEEK_END, 16},
      {"beyond_the_end_lands_on_it", 7, IMG_SEEK_END, 20},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a position left unwritten would show.
    uint64_t at = 99;
    // Back to 0 each time, so that the seek from the current position does not depend on the case
    // before.
    f.s.ops->seek(&f.s, 0, IMG_SEEK_SET, nullptr);
    EXPECT_EQ(f.s.ops->seek(&f.s, c.offset, c.origin, &at), IMG_STREAM_OK) << c.name;
    EXPECT_EQ(at, c.expected) << c.name;
  }
  EXPECT_EQ(f.s.ops->seek(&f.s, 0, 3, nullptr), IMG_STREAM_INVALID_FUNCTION);

  uint8_t out[32] = {};
  uint32_t done = 0;
  // From 15, five bytes remain of the 20, file bytes 25 to 29. The short read still returns OK, so
  // a caller has to look at the count.
  f.s.ops->seek(&f.s, 15, IMG_SEEK_SET, nullptr);
  EXPECT_EQ(f.s.ops->read(&f.s, out, 32, &done), IMG_STREAM_OK);
  EXPECT_EQ(done, 5u) << "the bytes after the range are not the stream's";
  EXPECT_EQ(out[0], bytes[25]);
  EXPECT_EQ(out[4], bytes[29]);
  uint64_t size = 0;
  f.s.ops->stat(&f.s, &size);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(f.s.ops->write(&f.s, out, 1, &done), IMG_STREAM_NOT_IMPLEMENTED);
}

TEST(ImgFileStream, APictureInsideALargerFileDecodesFromItsRange) {
  std::vector<uint8_t> file = pattern_bytes(37, 9);
  const std::vector<uint8_t> bmp = make_bmp(3, 2, 24);
  file.insert(file.end(), bmp.begin(), bmp.end());
  const std::vector<uint8_t> tail = pattern_bytes(50, 4);
  file.insert(file.end(), tail.begin(), tail.end());
  FileRange f(file, 37, uint32_t(bmp.size()));
  ASSERT_TRUE(f.open);
  DecodedImage image{};
  ASSERT_TRUE(img_decode_from(&f.s, &image));
  EXPECT_EQ(image.width, 3u);
  // Row 1, column 2. Shifts bind tighter than |, so the value is 0xFF030102.
  EXPECT_EQ(image.pixels[1 * 3 + 2], 0xFF000000u | 3u << 16 | 1u << 8 | 2u);
  img_release(&image);

  // Size 0 takes the rest of the file; a range cut short does not decode.
  FileRange whole(bmp, 0, 0);
  ASSERT_TRUE(whole.open);
  EXPECT_EQ(whole.s.range_size, bmp.size());
  // Forty bytes are fewer than the 54 of a BMP's file header and 40-byte information header,
  // though the file itself goes on.
  FileRange cut(file, 37, 40);
  ASSERT_TRUE(cut.open);
  EXPECT_FALSE(img_decode_from(&cut.s, &image));
  img_release(&image);

  ImgFileStream missing;
  EXPECT_FALSE(img_file_stream_open(&missing, "/nonexistent/kelvo/picture.png", 0, 0));
  // Closing after a failed open has to work, since ~FileRange does the same.
  img_file_stream_close(&missing);
}

}  // namespace
