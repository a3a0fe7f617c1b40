/*
 * Turns DXT blocks into plain RGBA bytes on the CPU. The image decoder walks the block grid and
 * hands each block to the block decoder, which picks the helpers by format. The colour helper
 * fills all four channels of the 16 texels, and for formats with an alpha half a second helper
 * then overwrites the fourth.
 */
#include "platform/gpu/gpu_gl_dxt.h"

#include <cstring>

#include "platform/os/byte_order.h"

namespace {

// A 5:6:5 colour widened to 8 bits per channel by repeating its top bits.
void expand565(uint32_t count, uint8_t out[4]) {
  uint32_t r = (count >> 11) & 31, g = (count >> 5) & 63, b = count & 31;
  // Repeating the top bits makes full scale exact: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 =
  // 132.
  out[0] = uint8_t(r << 3 | r >> 2);
  out[1] = uint8_t(g << 2 | g >> 4);
  out[2] = uint8_t(b << 3 | b >> 2);
  out[3] = 255;
}

// The colour half of a block: two endpoints and 2-bit indices. Blocks of the
// formats with alpha always use four colours.
void decode_colour(const uint8_t* block, bool four_always, uint8_t texels[16][4]) {
  uint32_t c0 = os_le16(block), c1 = os_le16(block + 2), bits = os_le32(block + 4);
  uint8_t palette[4][4];
  expand565(c0, palette[0]);
  expand565(c1, palette[1]);
  // Equal endpoints take the else branch. With channel ends 255 and 0, four colours add 170 and
  // 85, three add 127.
  if (four_always || c0 > c1) {
    for (int ch = 0; ch < 3; ch++) {
      palette[2][ch] = uint8_t((2 * palette[0][ch] + palette[1][ch]) / 3);
      palette[3][ch] = uint8_t((palette[0][ch] + 2 * palette[1][ch]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int ch = 0; ch < 3; ch++) palette[2][ch] = uint8_t((palette[0][ch] + palette[1][ch]) / 2);
    palette[2][3] = 255;
    std::memset(palette[3], 0, 4);
  }
  for (int i = 0; i < 16; i++) std::memcpy(texels[i], palette[(bits >> (2 * i)) & 3], 4);
}

// Explicit 4-bit alpha per texel.
void decode_alpha4(const uint8_t* block, uint8_t texels[16][4]) {
  for (int i = 0; i < 16; i++) {
    // The low nibble comes first: byte 0xA3 gives texel 0 alpha 0x33 and texel 1 alpha 0xAA.
    uint32_t a = (block[i / 2] >> (4 * (i & 1))) & 15;
    texels[i][3] = uint8_t(a << 4 | a);
  }
}

// Two alpha endpoints and 3-bit indices.
void decode_alpha_interpolated(const uint8_t* block, uint8_t texels[16][4]) {
  uint32_t a0 = block[0], a1 = block[1];
  uint8_t palette[8];
  palette[0] = uint8_t(a0);
  palette[1] = uint8_t(a1);
  if (a0 > a1) {
    // From 255 and 0 this gives 218 at i = 1 down to 36 at i = 6.
    for (uint32_t i = 1; i < 7; i++) palette[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (uint32_t i = 1; i < 5; i++) palette[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  // Sixteen 3-bit indices fill 48 bits and straddle bytes, so they are gathered into one word
  // first.
  for (int i = 0; i < 6; i++) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; i++) texels[i][3] = palette[(bits >> (3 * i)) & 7];
}

}  // namespace

void gl_dxt_decode_block(GpuFormat format, const uint8_t* block, uint8_t texels[16][4]) {
  switch (format) {
    case GPU_FMT_DXT1:
      decode_colour(block, false, texels);
      break;
    case GPU_FMT_DXT2:
    case GPU_FMT_DXT3:
      // Colour goes first because it writes alpha 255 to every texel.
      decode_colour(block + 8, true, texels);
      decode_alpha4(block, texels);
      break;
    default:  // DXT4 and DXT5
      decode_colour(block + 8, true, texels);
      decode_alpha_interpolated(block, texels);
      break;
  }
}

void gl_dxt_decode_image(GpuFormat format, const uint8_t* blocks, uint32_t block_pitch, uint32_t width,
                         uint32_t height, uint8_t* rgba, uint32_t rgba_pitch) {
  const uint32_t block_bytes = format == GPU_FMT_DXT1 ? 8 : 16;
  uint8_t texels[16][4];
  // Partial blocks count: a height of 6 takes two block rows.
  for (uint32_t by = 0; by * 4 < height; by++) {
    for (uint32_t bx = 0; bx * 4 < width; bx++) {
      gl_dxt_decode_block(format, blocks + by * block_pitch + bx * block_bytes, texels);
      // Texels of an edge block beyond the image are dropped, so nothing is written past width or
      // height.
      for (uint32_t y = 0; y < 4 && by * 4 + y < height; y++)
        for (uint32_t x = 0; x < 4 && bx * 4 + x < width; x++)
          std::memcpy(rgba + (by * 4 + y) * rgba_pitch + (bx * 4 + x) * 4, texels[y * 4 + x], 4);
    }
  }
}
