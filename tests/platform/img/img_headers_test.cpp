/*
 * Checks the readers that turn the first bytes of a DDS or BMP file into a header struct. Files
 * come from the support builders or are patched by hand, and the fields read back are compared
 * with what went in. Each reader is also given input cut one byte below its minimum and input with
 * a wrong signature, which it has to refuse by returning false. A BMP whose optional masks are cut
 * short is still accepted, with the masks read as zero.
 */
#include "platform/img/img_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/byte_order.h"
#include "support/image_builder.h"

namespace {

TEST(DdsHeader, FieldsAndShapeComeFromTheFile) {
  // Each layout starts from the builder's defaults and changes what its case needs. The partial
  // cube sets five face bits where a whole cube has six.
  const struct {
    const char* name;
    DdsLayout layout;
    uint8_t shape;
  } cases[] = {
      {"2D", [] { DdsLayout s; s.width = 8; s.height = 4; s.levels = 3; return s; }(), IMG_DDS_2D},
      {"cube with six faces", [] { DdsLayout s; s.cube = true; return s; }(), IMG_DDS_CUBE},
      {"cube lacking a face", [] { DdsLayout s; s.cube = true; s.cube_faces = 0x7c00; return s; }(), IMG_DDS_PARTIAL_CUBE},
      {"volume", [] { DdsLayout s; s.volume = true; s.depth = 2; return s; }(), IMG_DDS_VOLUME},
  };
  // Expected values come from the layout itself, so fields a case leaves at their defaults are
  // compared too.
  for (const auto& c : cases) {
    const std::vector<uint8_t> file = make_dds(c.layout);
    ImgDdsHeader h;
    ASSERT_TRUE(img_read_dds_header(file.data(), file.size(), &h)) << c.name;
    EXPECT_EQ(h.shape, c.shape) << c.name;
    EXPECT_EQ(h.width, c.layout.width) << c.name;
    EXPECT_EQ(h.height, c.layout.height) << c.name;
    EXPECT_EQ(h.levels, c.layout.levels) << c.name;
    EXPECT_EQ(h.bits, c.layout.bits) << c.name;
    EXPECT_EQ(h.masks[3], c.layout.masks[3]) << c.name;
  }
}

TEST(DdsHeader, ShortOrForeignBytesAreRefused) {
  const std::vector<uint8_t> good = make_dds(DdsLayout());
  std::vector<uint8_t> magic = good, size = good;
  magic[0] = 'X';
  // Offset 4, right after the magic, holds the header's own size, which the DDS format fixes at
  // 124; 120 has to be refused although the magic is right.
  os_put_le32(size.data() + 4, 120);
  ImgDdsHeader h;
  EXPECT_FALSE(img_read_dds_header(good.data(), kImgDdsHeaderBytes - 1, &h));
  EXPECT_FALSE(img_read_dds_header(magic.data(), magic.size(), &h));
  EXPECT_FALSE(img_read_dds_header(size.data(), size.size(), &h));
  // The length claims enough bytes, so the refusal has to come from the null pointer.
  EXPECT_FALSE(img_read_dds_header(nullptr, 1000, &h));
  // Exactly the header's bytes are enough; no texel data has to follow.
  EXPECT_TRUE(img_read_dds_header(good.data(), kImgDdsHeaderBytes, &h));
}

TEST(BmpHeader, FieldsComeFromTheFileAndMasksOnlyFromALongInformationHeader) {
  BmpSpec picture;
  picture.width = 3;
  picture.height = 2;
  // BMP marks top-down rows by a negative height, hence the -2 expected below.
  picture.top_down = true;
  picture.texels.assign(3 * 2 * 3, 0x40);
  std::vector<uint8_t> file = make_bmp_file(picture);
  ImgBmpHeader h;
  ASSERT_TRUE(img_read_bmp_header(file.data(), file.size(), &h));
  EXPECT_EQ(h.file_size, file.size());
  EXPECT_EQ(h.pixel_offset, kImgBmpHeaderBytes);
  EXPECT_EQ(h.info_size, 40u);
  EXPECT_EQ(h.width, 3);
  EXPECT_EQ(h.height, -2);
  EXPECT_EQ(h.bits, 24);
  EXPECT_EQ(h.masks[0], 0u);  // a 40-byte information header holds none

  // The four masks follow a 56-byte information header, when the bytes hold them.
  std::vector<uint8_t> masked(kImgBmpFileHeaderBytes + 56, 0);
  masked[0] = 'B';
  masked[1] = 'M';
  // Offset 14 is the first field of the information header, its own size.
  os_put_le32(masked.data() + 14, 56);
  // The masks 0x11, 0x22, 0x44 and 0x88 go to offsets 54, 58, 62 and 66, so the last one ends at
  // byte 70, the end of the buffer.
  for (uint32_t i = 0; i < 4; i++) os_put_le32(masked.data() + 54 + 4 * i, 0x11u << i);
  ASSERT_TRUE(img_read_bmp_header(masked.data(), masked.size(), &h));
  EXPECT_EQ(h.masks[3], 0x88u);
  // With 69 of the 70 bytes the last mask is incomplete. The header is still read, and since h
  // held 0x88 from the call before, the zero shows that the reader clears the masks.
  ASSERT_TRUE(img_read_bmp_header(masked.data(), masked.size() - 1, &h));
  EXPECT_EQ(h.masks[3], 0u);

  file[1] = 'X';
  EXPECT_FALSE(img_read_bmp_header(file.data(), file.size(), &h));
  EXPECT_FALSE(img_read_bmp_header(masked.data(), kImgBmpHeaderBytes - 1, &h));
}

}  // namespace
