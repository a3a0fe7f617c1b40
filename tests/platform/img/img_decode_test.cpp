// Picture decoding: memory streams, JPEG, PNG and BMP into 0xAARRGGBB words,
// and the refusal of damaged or oversized pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/img/img.h"
#include "support/image_builder.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Output callback for the image writer, which may deliver a file in several pieces. context is the
// vector that collects them in order.
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// RGBA bytes whose pixel (x, y) is red x * 16, green y * 16, blue 200 and
// alpha x * 16 + y.
std::vector<uint8_t> rgba_pattern(int width, int height) {
  // Widened before multiplying so that the size is not computed in int.
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * width + x) * 4];
      // Red and alpha fit a byte while x stays below 16, and green while y does. Within that range
      // each pixel has its own alpha, so swapped or shifted pixels are noticed.
      q[0] = uint8_t(x * 16);
      q[1] = uint8_t(y * 16);
      q[2] = 200;
      q[3] = uint8_t(x * 16 + y);
    }
  return p;
}

std::vector<uint8_t> png_of(int width, int height, int comp, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  // The row stride is width * comp, so pixels must be packed without padding. EXPECT is used
  // because the fatal ASSERT form cannot stand in a function that returns a value.
  EXPECT_TRUE(stbi_write_png_to_func(append, &out, width, height, comp, pixels.data(), width * comp));
  return out;
}

// Ties the decoded pixels to a scope: the constructor decodes and the destructor releases, after a
// failed decode as well. Tests check ok before they read a pixel.
struct Decoded {
  DecodedImage image{};
  bool ok = false;
  explicit Decoded(const std::vector<uint8_t>& bytes) { ok = img_decode(bytes.data(), bytes.size(), &image); }
  ~Decoded() { img_release(&image); }
  // Rows are packed and the top row comes first. Nothing checks the range, so callers must stay
  // inside width and height.
  uint32_t at(uint32_t x_value, uint32_t y_value) const { return image.pixels[y_value * image.width + x_value]; }
};

TEST(MemReadStream, ReadsAndSeeksInsideTheBlock) {
  const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemReadStream s;
  img_mem_stream_init(&s, block, sizeof(block));
  EXPECT_EQ(s.ref_count, 1);
  uint8_t out[16] = {};
  EXPECT_EQ(img_mem_stream_read(&s, out, 4), 4u);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(img_mem_stream_seek(&s, 7, IMG_SEEK_SET), 7);
  EXPECT_EQ(img_mem_stream_read(&s, out, 16), 3u) << "a read past the end returns only what is left";
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(img_mem_stream_read(&s, out, 1), 0u);

  struct Case {
    const char* name;
    int64_t from, offset;
    int origin;
    int64_t expected;
  };
  // The block has ten bytes, so one before the end is 9. From 5, a step of -50 stops at 0, and 50
  // stops at 10, just past the last byte, where reads return nothing. An origin that is not one of
  // the three gives -1.
  const Case cases[] = {
      {"from_start", 0, 4, IMG_SEEK_SET, 4},       {"from_position", 5, -2, IMG_SEEK_CUR, 3},
      {"from_end", 0, -1, IMG_SEEK_END, 9},        {"before_start_clamps", 5, -50, IMG_SEEK_CUR, 0},
      {"past_end_clamps", 0, 50, IMG_SEEK_SET, 10}, {"unknown_origin", 5, 0, 7, -1},
  };
  for (const Case& c : cases) {
    // Set directly so that no case depends on where the previous seek ended.
    s.position = static_cast<uint32_t>(c.from);
    EXPECT_EQ(img_mem_stream_seek(&s, c.offset, c.origin), c.expected) << c.name;
  }
}

TEST(ImgDecode, PngKeepsEveryChannelAndAlpha) {
  const Decoded d(png_of(5, 3, 4, rgba_pattern(5, 3)));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.image.status, IMG_OK);
  ASSERT_EQ(d.image.width, 5u);
  ASSERT_EQ(d.image.height, 3u);
  // Pixel (0, 0) is fully transparent yet keeps its blue of 200, which is 0xC8. A decoder that
  // multiplied colour by alpha would return 0 here.
  EXPECT_EQ(d.at(0, 0), 0x0000'00C8u);
  // At (4, 2) red is 4 * 16 = 64, green is 2 * 16 = 32 and alpha is 64 + 2 = 66.
  EXPECT_EQ(d.at(4, 2), (uint32_t{66} << 24) | (64u << 16) | (32u << 8) | 200u);
  // Memory order B, G, R, A.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d.image.pixels[1 * 5 + 2]);
  // Pixel (2, 1) has red 32, green 16, blue 200 and alpha 33. Blue is in the lowest byte of the
  // word, so it comes first in memory on a little-endian machine.
  EXPECT_EQ(bytes[0], 200);
  EXPECT_EQ(bytes[1], 16);
  EXPECT_EQ(bytes[2], 32);
  EXPECT_EQ(bytes[3], 33);
}

TEST(ImgDecode, BottomUpBmpComesOutTopDownAndOpaque) {
  // Texel (x, y) of the builder's file is blue x, green y, red x + y.
  const Decoded d(make_bmp(6, 4, 24));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.image.width, 6u);
  ASSERT_EQ(d.image.height, 4u);
  // Blue follows x and green follows y, so a picture left upside down or with swapped channels
  // fails. Pixel (5, 3), for example, must be 0xFF080305.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(d.at(x, y), 0xFF00'0000u | (x + y) << 16 | y << 8 | x) << x << "," << y;
}

TEST(ImgDecode, JpegDecodesCloseToItsSourceWithFullAlpha) {
  // Two flat halves survive the lossy coding within a few steps.
  std::vector<uint8_t> rgb(32 * 16 * 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // The colour changes at column 16, a multiple of the 8-pixel JPEG block, so no block
      // contains both halves and each stays nearly flat.
      uint8_t* q = &rgb[(y * 32 + x) * 3];
      q[0] = x < 16 ? 220 : 20;
      q[1] = 60;
      q[2] = x < 16 ? 30 : 240;
    }
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(stbi_write_jpg_to_func(append, &jpeg, 32, 16, 3, rgb.data(), 95));
  const Decoded d(jpeg);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.image.width, 32u);
  ASSERT_EQ(d.image.height, 16u);
  // Allows each colour channel to be off by 8, but alpha must be exactly 255 because JPEG stores
  // none.
  auto near = [](uint32_t word, int red, int green, int blue) {
    return (word >> 24) == 255 && std::abs(int((word >> 16) & 255) - red) <= 8 &&
           std::abs(int((word >> 8) & 255) - green) <= 8 && std::abs(int(word & 255) - blue) <= 8;
  };
  // Both samples lie well away from the edge at column 16, where the lossy coding could blend the
  // halves.
  EXPECT_TRUE(near(d.at(4, 8), 220, 60, 30));
  EXPECT_TRUE(near(d.at(27, 8), 20, 60, 240));
}

TEST(ImgDecode, RefusesWhatItCannotReadWithAStatusAndNoPixels) {
  const std::vector<uint8_t> png = png_of(4, 4, 4, rgba_pattern(4, 4));
  // One pixel wider than the limit at three bytes each. The same buffer serves the picture at the
  // limit below, which leaves its last three bytes unused.
  std::vector<uint8_t> wide_row(static_cast<size_t>(kImgMaxDimension + 1) * 3, 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t status;
  };
  // Forty bytes of the PNG cover the 8-byte signature and the 25-byte header chunk, so the file
  // starts out as a proper PNG and breaks off in the next chunk. It still has to report an unknown
  // format.
  const Case cases[] = {
      {"empty", {}, IMG_INVALID_PARAMETER},
      {"not_a_picture", std::vector<uint8_t>(64, 0x5A), IMG_UNKNOWN_FORMAT},
      {"png_cut_short", std::vector<uint8_t>(png.begin(), png.begin() + 40), IMG_UNKNOWN_FORMAT},
      {"wider_than_the_limit", png_of(int(kImgMaxDimension) + 1, 1, 3, wide_row), IMG_TOO_LARGE},
  };
  for (const Case& c : cases) {
    // Width and height start at 9 so that the zeros expected below prove the decoder resets them
    // on failure.
    DecodedImage image{nullptr, 9, 9, 0, 0, 0, 0};
    // The empty case passes a plain null, since what data() returns for an empty vector is not
    // fixed.
    EXPECT_FALSE(img_decode(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &image)) << c.name;
    EXPECT_EQ(image.status, c.status) << c.name;
    EXPECT_EQ(image.pixels, nullptr) << c.name;
    EXPECT_EQ(image.width, 0u) << c.name;
    EXPECT_EQ(image.height, 0u) << c.name;
    img_release(&image);
  }
  // The limit itself is allowed.
  const Decoded at_limit(png_of(int(kImgMaxDimension), 1, 3, wide_row));
  EXPECT_TRUE(at_limit.ok);
  EXPECT_EQ(at_limit.image.width, kImgMaxDimension);
}

TEST(ImgDecode, StreamDecodesFromItsPosition) {
  // Three bytes that belong to no picture stand before the PNG, so decoding from the start of the
  // block and not from the position would fail.
  std::vector<uint8_t> bytes(3, 0xEE);
  const std::vector<uint8_t> png = png_of(2, 2, 4, rgba_pattern(2, 2));
  bytes.insert(bytes.end(), png.begin(), png.end());
  MemReadStream s;
  img_mem_stream_init(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
  s.position = 3;
  DecodedImage image{};
  ASSERT_TRUE(img_decode_stream(&s, &image));
  EXPECT_EQ(image.width, 2u);
  // Index 3 of a 2 by 2 picture is pixel (1, 1): red 16, green 16, blue 200 and alpha 16 + 1 = 17.
  EXPECT_EQ(image.pixels[3], (uint32_t{17} << 24) | (16u << 16) | (16u << 8) | 200u);
  img_release(&image);
  // Release also clears the pointer, so the image no longer refers to freed pixels.
  EXPECT_EQ(image.pixels, nullptr);
}

}  // namespace

namespace {

// What the decode says of the file's colours: a grey colour space, or
// palette indices whose palette is (or is not) grey.
TEST(ImgDecode, GreyColourSpacesAndGreyPalettesAreReported) {
  std::vector<uint8_t> grey_rows(4 * 2, 90);
  std::vector<uint8_t> grey_alpha(4 * 2 * 2, 90);
  const std::vector<uint32_t> grey_palette = {0x000000, 0x7F7F7F, 0xFFFFFF};
  // Differs from the grey palette only in its middle entry, where blue is 0 while red and green
  // are 0x7F. One such entry is enough to make a palette not grey.
  const std::vector<uint32_t> colour_palette = {0x000000, 0x7F7F00, 0xFFFFFF};
  BmpSpec bmp8;
  bmp8.width = 3;
  bmp8.height = 2;
  bmp8.bits = 8;
  // The same indices as the PNG below, so both formats describe one picture and must report the
  // same flags.
  bmp8.texels = {0, 1, 2, 2, 1, 0};
  bmp8.palette = grey_palette;
  BmpSpec bmp8_colour = bmp8;
  bmp8_colour.palette = colour_palette;
  const std::vector<uint8_t> indices = {0, 1, 2, 2, 1, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t grey_space, indexed, palette_grey;
  };
  // A grey palette does not count as a grey colour space: the indexed files expect 0 in the first
  // flag, and palette_grey is 1 only together with indexed.
  const Case cases[] = {
      {"grey_png", png_of(4, 2, 1, grey_rows), 1, 0, 0},
      {"grey_and_alpha_png", png_of(4, 2, 2, grey_alpha), 1, 0, 0},
      {"colour_png", png_of(5, 3, 4, rgba_pattern(5, 3)), 0, 0, 0},
      {"grey_palette_png", make_png_indexed(3, 2, grey_palette, indices), 0, 1, 1},
      {"colour_palette_png", make_png_indexed(3, 2, colour_palette, indices), 0, 1, 0},
      {"grey_palette_bmp", make_bmp_file(bmp8), 0, 1, 1},
      {"colour_palette_bmp", make_bmp_file(bmp8_colour), 0, 1, 0},
      {"true_colour_bmp", make_bmp(3, 2, 24), 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Decoded d(c.file);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.image.grey_space, c.grey_space) << c.name;
    EXPECT_EQ(d.image.indexed, c.indexed) << c.name;
    EXPECT_EQ(d.image.palette_grey, c.palette_grey) << c.name;
  }
  // The palette's colours come through the decode.
  const Decoded d(make_png_indexed(3, 2, colour_palette, indices));
  // Pixel (1, 0) has index 1, so it takes the entry 0x7F7F00 and gets full alpha.
  EXPECT_EQ(d.at(1, 0), 0xFF7F7F00u);
}

}  // namespace
