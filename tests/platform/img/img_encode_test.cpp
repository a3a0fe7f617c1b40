// The BMP encoder: 24-bit rows for colour pictures, 8-bit rows with a grey
// palette for grey ones, bottom-up, written through a stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/img/img.h"
#include "platform/os/byte_order.h"

namespace {

// Collects what is written, one entry per write.
struct Collector : ImgStream {
  // Bytes of each accepted write, in order, so the tests can tell the header, palette and rows
  // apart by index.
  std::vector<std::vector<uint8_t>> writes;
  // Compared with the number of writes already kept; the default ~0u is a count no test here
  // reaches, so nothing is refused.
  uint32_t fail_at = ~0u;  // the write that fails
};

// The cast holds because Collector derives from ImgStream, so kCollect belongs in the ops of a
// Collector alone. A refused write is not recorded, so writes.size() stays at fail_at and later
// writes are refused too.
int32_t collect(ImgStream* stream, const void* bytes, uint32_t count, uint32_t* done) {
  Collector* c = static_cast<Collector*>(stream);
  if (c->writes.size() == c->fail_at) return IMG_STREAM_FAIL;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  c->writes.emplace_back(b, b + count);
  if (done) *done = count;
  return IMG_STREAM_OK;
}
int32_t no_read(ImgStream*, void*, uint32_t, uint32_t*) { return IMG_STREAM_NOT_IMPLEMENTED; }
int32_t no_seek(ImgStream*, int64_t, int, uint64_t*) { return IMG_STREAM_NOT_IMPLEMENTED; }
int32_t no_size(ImgStream*, uint64_t) { return IMG_STREAM_NOT_IMPLEMENTED; }
int32_t no_stat(ImgStream*, uint64_t*) { return IMG_STREAM_NOT_IMPLEMENTED; }
// Entries go by position: read, write, seek, size, stat. With just the write working, an encoder
// has to emit its output in order and cannot seek back to patch the header.
const ImgStreamOps kCollect = {no_read, collect, no_seek, no_size, no_stat};

// Null when no registered encoder has the BMP type; the first test checks for that before it uses
// the result.
const uint8_t* bmp_class() {
  for (uint32_t i = 0; i < img_encoder_count(); i++)
    if (std::strcmp(img_encoder(i)->mime_type, "image/bmp") == 0) return img_encoder(i)->class_id;
  return nullptr;
}

TEST(ImgEncode, ColourPicturesBecomeBottomUp24BitRows) {
  // Texels are 0xAARRGGBB, top row first.
  uint32_t pixels[3 * 2] = {0x80112233, 0xFF445566, 0x00778899, 0xFFAABBCC, 0xFFDDEEFF, 0xFF010203};
  DecodedImage image{pixels, 3, 2, 0, 0, 0, 0};
  Collector c;
  c.ops = &kCollect;
  ASSERT_NE(bmp_class(), nullptr);
  ASSERT_EQ(img_save(&image, bmp_class(), &c), IMG_OK);
  ASSERT_EQ(c.writes.size(), 3u) << "the header, then one write per row";
  const uint8_t* h = c.writes[0].data();
  ASSERT_EQ(c.writes[0].size(), 54u);
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  // Three texels take 9 bytes, rounded up to a multiple of 4 as 12, so the file is 54 + 24 = 78
  // bytes.
  EXPECT_EQ(os_le32(h + 2), 54u + 12 * 2);
  EXPECT_EQ(os_le32(h + 10), 54u);
  EXPECT_EQ(os_le32(h + 14), 40u);
  EXPECT_EQ(os_le32(h + 18), 3u);
  EXPECT_EQ(int32_t(os_le32(h + 22)), 2) << "bottom-up";
  EXPECT_EQ(h[26], 1);
  EXPECT_EQ(h[28], 24);
  EXPECT_EQ(os_le32(h + 30), 0u);
  // The bottom row first: B, G, R per texel, padded to 12 bytes; alpha dropped.
  const std::vector<uint8_t> bottom = {0xCC, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 0x03, 0x02, 0x01, 0, 0, 0};
  EXPECT_EQ(c.writes[1], bottom);
  // The top row comes last: byte 0 is the blue of 0x80112233, byte 8 the red of the third texel,
  // 0x00778899.
  EXPECT_EQ(c.writes[2][0], 0x33);
  EXPECT_EQ(c.writes[2][8], 0x77);
}

TEST(ImgEncode, GreyPicturesBecome8BitRowsWithAGreyPalette) {
  uint32_t pixels[5] = {0xFF000000, 0xFF101010, 0xFF808080, 0xFFFEFEFE, 0xFFFFFFFF};
  // Way 0 flags the picture as grey; way 1 flags it as indexed with a grey palette. Both have to
  // take the 8-bit path.
  for (uint8_t way = 0; way < 2; way++) {
    DecodedImage image{pixels, 5, 1, 0, uint8_t(way == 0), uint8_t(way == 1), uint8_t(way == 1)};
    Collector c;
    c.ops = &kCollect;
    ASSERT_EQ(img_save(&image, bmp_class(), &c), IMG_OK);
    ASSERT_EQ(c.writes.size(), 3u);
    EXPECT_EQ(c.writes[0][28], 8);
    // 256 palette entries of 4 bytes stand between the header and the rows.
    EXPECT_EQ(os_le32(c.writes[0].data() + 10), 54u + 1024);
    ASSERT_EQ(c.writes[1].size(), 1024u);
    EXPECT_EQ(os_le32(c.writes[1].data() + 4 * 0x80), 0x00808080u);
    // Five one-byte texels are padded to 8.
    const std::vector<uint8_t> row = {0x00, 0x10, 0x80, 0xFE, 0xFF, 0, 0, 0};
    EXPECT_EQ(c.writes[2], row);
  }
  // An indexed picture with a colour palette is written in colour.
  DecodedImage colour{pixels, 5, 1, 0, 0, 1, 0};
  Collector c;
  c.ops = &kCollect;
  ASSERT_EQ(img_save(&colour, bmp_class(), &c), IMG_OK);
  EXPECT_EQ(c.writes[0][28], 24);
}

TEST(ImgEncode, RefusedWritesAndUnknownEncodersFail) {
  uint32_t pixels[4] = {};
  DecodedImage image{pixels, 2, 2, 0, 0, 0, 0};
  Collector c;
  c.ops = &kCollect;
  // The header, write 0, is accepted and the first row is refused.
  c.fail_at = 1;
  EXPECT_EQ(img_save(&image, bmp_class(), &c), IMG_WRITE_FAILED);
  const uint8_t other[16] = {1};
  EXPECT_EQ(img_save(&image, other, &c), IMG_NO_ENCODER);
  DecodedImage empty{};
  EXPECT_EQ(img_save(&empty, bmp_class(), &c), IMG_INVALID_PARAMETER);
}

}  // namespace
