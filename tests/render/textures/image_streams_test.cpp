// The stream that turns a received BMP file into 32-bit texels: 24-bit and
// 8-bit rows, top-down and bottom-up files, the checks made on the first
// pixel byte, and pictures decoded and re-encoded through it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/os/byte_order.h"
#include "render/textures/image_decode.h"
#include "render/textures/image_streams.h"
#include "support/image_builder.h"
#include "support/temp_folder.h"

namespace {

// A destination of `height` rows of `pitch` bytes, with canary bytes after it.
struct Texels {
  uint32_t pitch;
  std::vector<uint8_t> bytes;
  // The whole buffer starts as 0xAB, rows included, so a test can tell bytes the stream cleared to
  // 0 from bytes it never touched. The 16 bytes past the last row are the canary.
  Texels(uint32_t width_pitch, uint32_t height) : pitch(width_pitch), bytes(size_t(width_pitch) * height + 16, 0xAB) {}
  // Reads four bytes little-endian, so bytes stored B, G, R, A compare as 0xAARRGGBB.
  uint32_t at(uint32_t x_value, uint32_t y_value) const {
    const uint8_t* t = &bytes[size_t(y_value) * pitch + x_value * 4];
    return os_le32(t);
  }
};

// Writes the file in pieces of the given sizes (the rest in one piece).
int32_t write_in_pieces(MemWriteStream* stream, const std::vector<uint8_t>& file, const std::vector<uint32_t>& pieces) {
  size_t at = 0;
  for (size_t i = 0; at < file.size(); i++) {
    // Once the list runs out, the remainder goes in one write, so an empty list sends the whole
    // file at once. The clamp below keeps a list that adds up to more than the file from reading
    // past its end.
    uint32_t n = i < pieces.size() ? pieces[i] : uint32_t(file.size() - at);
    if (n > file.size() - at) n = uint32_t(file.size() - at);
    uint32_t done = 0;
    int32_t r = stream->ops->write(stream, file.data() + at, n, &done);
    // The first refusal ends the feeding and goes back to the caller, which compares it with the
    // result it expects.
    if (r != IMG_STREAM_OK) return r;
    EXPECT_EQ(done, n);
    at += n;
  }
  return IMG_STREAM_OK;
}

// Rows of width 3 whose texel (x, y) is B = x, G = y, R = 10 x + y.
BmpSpec bgr_spec(uint32_t height, bool top_down) {
  BmpSpec s;
  s.width = 3;
  s.height = height;
  s.top_down = top_down;
  // Texels are listed top row first for both row orders, so a single set of expected values serves
  // both kinds of file.
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < 3; x++) s.texels.insert(s.texels.end(), {uint8_t(x), uint8_t(y), uint8_t(10 * x + y)});
  return s;
}

TEST(MemWriteStream, RowsLandTopToBottomForTopDownFilesAndBottomToTopOtherwise) {
  for (bool top_down : {true, false}) {
    // The file is 54 bytes of headers and 4 rows of 12, 102 bytes in all.
    const std::vector<uint8_t> file = make_bmp_file(bgr_spec(4, top_down));
    // One write for the header, then one per row (12 bytes: 9 and padding).
    std::vector<uint32_t> pieces = {54, 12, 12, 12, 12};
    // The three splits are row by row, one byte at a time, and all at once. Single-byte writes cut
    // through headers and texels, so the stream has to carry partial data from one write to the
    // next.
    for (const std::vector<uint32_t>& split : {pieces, std::vector<uint32_t>(file.size(), 1u), std::vector<uint32_t>{}}) {
      Texels t(16, 4);
      MemWriteStream s;
      // 0x7F becomes the alpha of each texel, since 24-bit rows carry none. The info gives the
      // picture's width 3 and height 4, which the file has to match.
      tex_begin_texture_write(&s, t.bytes.data(), t.pitch, 0x7F, {0, 3, 4});
      ASSERT_EQ(write_in_pieces(&s, file, split), IMG_STREAM_OK);
      EXPECT_EQ(s.pixel_kind, TEX_BMP_24);
      // Texel (2, 3) has B = 2, G = 3 and R = 10 * 2 + 3 = 23 (0x17), so it must read 0x7F170302.
      for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 3; x++)
          EXPECT_EQ(t.at(x, y), 0x7F000000u | (10 * x + y) << 16 | y << 8 | x) << top_down << " " << x << "," << y;
      EXPECT_EQ(t.bytes[t.bytes.size() - 1], 0xAB) << "nothing written past the rows";
      // Size and position count file bytes, headers and padding included: 102 here, although the
      // rows of the destination take 64.
      EXPECT_EQ(s.size, file.size());
      EXPECT_EQ(s.position, file.size());
    }
  }
}

TEST(MemWriteStream, EightBitRowsBecomeGreyTexelsAndLeaveTheRowsPaddingAlone) {
  BmpSpec layout;
  layout.width = 5;  // 8 bytes a row in the file
  layout.height = 2;
  layout.bits = 8;
  // The palette is all zeros and the expected texels are not, so the stream takes the row's byte
  // itself as the grey level and looks nothing up.
  layout.palette = std::vector<uint32_t>(256, 0);
  layout.texels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<uint8_t> file = make_bmp_file(layout);
  Texels t(24, 2);  // a pitch wider than 5 texels
  MemWriteStream s;
  tex_begin_texture_write(&s, t.bytes.data(), t.pitch, 0xFF, {1, 5, 2});
  // The pieces are the 54 header bytes, the palette (256 entries of 4 bytes) and two padded rows
  // of 8.
  ASSERT_EQ(write_in_pieces(&s, file, {54, 1024, 8, 8}), IMG_STREAM_OK);
  EXPECT_EQ(s.pixel_kind, TEX_BMP_8);
  // Index 1 is repeated into B, G and R under alpha 0xFF. The second row starts with the sixth
  // texel, value 6, so the three padding bytes of the first row were skipped.
  EXPECT_EQ(t.at(0, 0), 0xFF010101u);
  EXPECT_EQ(t.at(4, 0), 0xFF050505u);
  EXPECT_EQ(t.at(0, 1), 0xFF060606u);
  EXPECT_EQ(t.at(4, 1), 0xFF0A0A0Au);
  // Five texels fill bytes 0 to 19 of the 24-byte pitch. Bytes 20 to 23 read 0 and not 0xAB
  // because starting the write cleared them.
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t b = 20; b < 24; b++) EXPECT_EQ(t.bytes[y * 24 + b], 0) << "the pitch's spare bytes stay cleared";
}

TEST(MemWriteStream, FilesThatDoNotMatchThePictureAreRefusedOnTheirFirstPixelByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    ImageInfo info;
    uint32_t pitch;
  };
  BmpSpec other_width = bgr_spec(2, false);
  other_width.width_field_delta = 1;
  std::vector<uint8_t> compressed = make_bmp_file(bgr_spec(2, false));
  // Byte 30 is the low byte of the BMP compression field; 0 means plain rows.
  compressed[30] = 1;
  std::vector<uint8_t> short_size = make_bmp_file(bgr_spec(2, false));
  // Bytes 2 to 5 hold the file size, little-endian. Headers and two rows of 12 need 54 + 24 = 78
  // bytes, so a stated 60 cannot cover them.
  short_size[2] = 60;
  short_size[3] = 0;
  BmpSpec thirty_two = bgr_spec(2, false);
  thirty_two.bits = 32;
  std::vector<uint8_t> not_bm = make_bmp_file(bgr_spec(2, false));
  not_bm[1] = 'A';
  const Case cases[] = {
      {"width_differs_from_the_picture", make_bmp_file(other_width), {0, 3, 2}, 16},
      {"height_differs_from_the_picture", make_bmp_file(bgr_spec(2, false)), {0, 3, 3}, 16},
      {"compressed", compressed, {0, 3, 2}, 16},
      {"file_size_too_small_for_the_rows", short_size, {0, 3, 2}, 16},
      {"32_bit_rows", make_bmp_file(thirty_two), {0, 3, 2}, 16},
      {"not_a_bmp", not_bm, {0, 3, 2}, 16},
      {"pitch_too_small_for_the_rows", make_bmp_file(bgr_spec(2, false)), {0, 3, 2}, 11},
  };
  for (const Case& c : cases) {
    Texels t(c.pitch, c.info.height);
    MemWriteStream s;
    tex_begin_texture_write(&s, t.bytes.data(), t.pitch, 0xFF, c.info);
    uint32_t done = 0;
    // A pitch of 11 cannot hold three texels of 4 bytes. That case sends no header, so the refusal
    // below has to come from the pitch.
    if (c.pitch >= 12) {
      EXPECT_EQ(s.ops->write(&s, c.file.data(), 54, &done), IMG_STREAM_OK) << c.name << ": the header is taken";
    }
    // The headers were accepted even when wrong, because the checks wait for the first pixel byte;
    // this write is the first to carry one.
    EXPECT_EQ(s.ops->write(&s, c.file.data() + 54, uint32_t(c.file.size() - 54), &done), IMG_STREAM_FAIL) << c.name;
    // A failure sticks: even a single further byte is refused, so an encoder that goes on writing
    // cannot restart the stream.
    EXPECT_EQ(s.ops->write(&s, c.file.data(), 1, &done), IMG_STREAM_FAIL) << c.name << ": and every write after";
    // Cleared rows show that no pixel was written before the refusal. With the pitch too small the
    // rows were not even cleared and still hold 0xAB.
    for (size_t i = 0; i < size_t(c.pitch) * c.info.height; i++)
      ASSERT_EQ(t.bytes[i], c.pitch >= 12 ? 0 : 0xAB) << c.name << ": the destination stays cleared";
  }
}

TEST(MemWriteStream, SeeksMoveThePositionAndRaiseTheSize) {
  Texels t(16, 1);
  MemWriteStream s;
  tex_begin_texture_write(&s, t.bytes.data(), t.pitch, 0, {0, 3, 1});
  struct Case {
    int64_t offset;
    int origin;
    uint64_t position, size;
  };
  // The cases share one stream, so each starts where the last one ended. From 15, moving by -20
  // stops at 0 and leaves the size at 15; then 2 past the end gives 15 + 2 = 17, which raises the
  // size.
  const Case cases[] = {{10, IMG_SEEK_SET, 10, 10}, {5, IMG_SEEK_CUR, 15, 15}, {-20, IMG_SEEK_CUR, 0, 15},
                        {2, IMG_SEEK_END, 17, 17}};
  for (const Case& c : cases) {
    uint64_t at = 0, size = 0;
    ASSERT_EQ(s.ops->seek(&s, c.offset, c.origin, &at), IMG_STREAM_OK);
    s.ops->stat(&s, &size);
    EXPECT_EQ(at, c.position);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(s.ops->seek(&s, 0, 9, nullptr), IMG_STREAM_INVALID_FUNCTION);
  // Setting the size can lower it, here from 17 to 4, which the seeks above do not do.
  EXPECT_EQ(s.ops->set_size(&s, 4), IMG_STREAM_OK);
  uint64_t size = 0;
  s.ops->stat(&s, &size);
  EXPECT_EQ(size, 4u);
  uint8_t byte;
  EXPECT_EQ(s.ops->read(&s, &byte, 1, nullptr), IMG_STREAM_NOT_IMPLEMENTED);
}

// ---- Decoded and re-encoded ------------------------------------------------------

TEST(ImageDecode, PicturesReachTheTexelsThroughTheBmpEncoder) {
  // Has to run before the pictures are saved, since it sets the encoder that img_save is given
  // below.
  tex_find_bmp_encoder();
  ASSERT_EQ(g_tex_bmp_encoder_index, 0);
  uint8_t unknown[16];
  EXPECT_EQ(tex_find_encoder("image/png", unknown), -1);

  // A colour picture: 24-bit rows; a grey-palette one: 8-bit rows.
  BmpSpec grey;
  grey.width = 5;
  grey.height = 3;
  grey.bits = 8;
  // Each entry has equal red, green and blue, which is what makes the decoder report the picture
  // as grey.
  for (uint32_t i = 0; i < 256; i++) grey.palette.push_back(i * 0x010101u);
  for (uint32_t i = 0; i < 15; i++) grey.texels.push_back(uint8_t(i * 17));
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t grey;
    uint8_t kind;
  };
  const Case cases[] = {
      {"colour", make_bmp(6, 4, 24), 0, TEX_BMP_24},
      {"grey_palette", make_bmp_file(grey), 1, TEX_BMP_8},
  };
  for (const Case& c : cases) {
    ImageInfo info;
    TexImageRecord record;
    DecodedImage* image = tex_decode_image_from_memory(&info, c.file.data(), uint32_t(c.file.size()), &record);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(info.grey, c.grey) << c.name;
    Texels t(info.width * 4, info.height);
    MemWriteStream s;
    // The decoded info sets up the stream, so its grey flag and size have to agree with the BMP
    // the encoder then writes.
    tex_begin_texture_write(&s, t.bytes.data(), t.pitch, 0x40, info);
    // The encoder writes a BMP file into the stream, which unpacks it straight into the texels, so
    // no BMP is held in between.
    ASSERT_EQ(img_save(image, g_tex_bmp_encoder, &s), IMG_OK) << c.name;
    EXPECT_EQ(s.pixel_kind, c.kind) << c.name;
    // The decoded pixel gives the low 24 bits; its own alpha is masked off and replaced by the
    // 0x40 passed to the stream.
    for (uint32_t y = 0; y < info.height; y++)
      for (uint32_t x = 0; x < info.width; x++)
        ASSERT_EQ(t.at(x, y), (image->pixels[y * info.width + x] & 0xFFFFFF) | 0x40000000u) << c.name << x << "," << y;
    tex_dispose_image(&record);
  }
}

TEST(ImageDecode, FilesByRangeOrWholeAndPicturesThatCannotBeRead) {
  TempFolder dir;
  const std::vector<uint8_t> bmp = make_bmp(4, 3, 24);
  // The picture sits behind 100 pattern bytes, so reading it needs the offset to be honoured.
  std::vector<uint8_t> packed = pattern_bytes(100, 1);
  packed.insert(packed.end(), bmp.begin(), bmp.end());
  dir.write("packed.bin", packed);
  dir.write("picture.bmp", bmp);
  ImageInfo info;
  TexImageRecord record;
  ASSERT_NE(tex_decode_image_file_range(dir.file("packed.bin").c_str(), &info, 100, uint32_t(bmp.size()), &record), nullptr);
  EXPECT_EQ(info.width, 4u);
  EXPECT_EQ(info.height, 3u);
  tex_dispose_image(&record);
  ASSERT_NE(tex_decode_image_file(&info, dir.file("picture.bmp").c_str(), &record), nullptr);
  EXPECT_EQ(info.width, 4u);
  tex_dispose_image(&record);
  // The record is disposed of after failed decodes too, which also readies it for the next call.
  EXPECT_EQ(tex_decode_image_file(&info, dir.file("missing.bmp").c_str(), &record), nullptr);
  tex_dispose_image(&record);
  // The first 100 bytes are just the pattern. The width must drop to 0 and not keep the 4 of the
  // earlier picture.
  EXPECT_EQ(tex_decode_image_file_range(dir.file("packed.bin").c_str(), &info, 0, 100, &record), nullptr);
  EXPECT_EQ(info.width, 0u);
  tex_dispose_image(&record);
  // The right signature followed by zeros: two matching bytes are not enough to make a picture.
  const uint8_t junk[40] = {'B', 'M'};
  EXPECT_EQ(tex_decode_image_from_memory(&info, junk, sizeof junk, &record), nullptr);
  tex_dispose_image(&record);
}

}  // namespace
