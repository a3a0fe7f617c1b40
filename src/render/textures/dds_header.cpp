/*
 * Turns the fixed fields of a crunched header into a TextureDesc, sums the bytes its levels take
 * and writes the DDS header for them. The description links the three steps: tex_header_to_desc
 * fills it, and the other two work from its fields without going back to the file. Multi-byte
 * fields are big-endian on the way in and little-endian on the way out. No state is kept between
 * calls.
 */
#include "render/textures/dds_header.h"

#include <cstring>

#include "platform/img/img_headers.h"
#include "platform/os/byte_order.h"

namespace {

// Format index and block class of each crunched format code.
struct CrnFormat {
  uint8_t format_index;
  uint8_t block_class;
};
// The format code itself is the index, so rows must keep their places, and a code without a DDS
// form below the last one needs a filler row.
const CrnFormat kCrnFormats[] = {
    {TEX_FOURCC_DXT1, TEX_BLOCK_DXT1},           // 0 DXT1
    {kTexFormatUnsupported, TEX_BLOCK_NONE},     // 1
    {TEX_FOURCC_DXT5, TEX_BLOCK_DXT5},           // 2 DXT5
    {kTexFormatUnsupported, TEX_BLOCK_NONE},     // 3
    {TEX_FOURCC_XGXR, TEX_BLOCK_DXT5},           // 4 DXT5 with the xGxR swizzle
    {kTexFormatUnsupported, TEX_BLOCK_NONE},     // 5
    {kTexFormatUnsupported, TEX_BLOCK_NONE},     // 6
    {TEX_FOURCC_ATI2, TEX_BLOCK_TWO},            // 7 two channels, X then Y
    {kTexFormatUnsupported, TEX_BLOCK_NONE},     // 8
    {TEX_FOURCC_ATI1, TEX_BLOCK_ONE},            // 9 one channel
};

// FourCC and the second word at offset 88, one row per format index.
const char kFourCC[] = "DXT1\0\0\0\0DXT5\0\0\0\0ATI1\0\0\0\0ATI2A2XYxGxR\0\0\0\0";

}  // namespace

uint32_t tex_header_to_desc(const uint8_t* header, uint32_t size, TextureDesc* out) {
  *out = TextureDesc{TEX_BLOCK_NONE, 0, 0, kTexFormatUnsupported, 0, 0};
  if (!header || size < kCrnMinHeaderSize) return 0;
  const uint8_t code = header[18];
  out->width = os_be16(header + 12);
  out->height = os_be16(header + 14);
  out->levels = header[16];
  out->faces = header[17];
  if (code < sizeof kCrnFormats / sizeof kCrnFormats[0]) {
    out->format_index = kCrnFormats[code].format_index;
    out->block_class = kCrnFormats[code].block_class;
  }
  const uint32_t first_level = os_be32(header + kCrnFirstLevelOffset);
  // Only block_class marks a refusal here: size, counts and format_index keep what the header
  // said, so test the class or the returned 0 before using them.
  if (out->block_class == TEX_BLOCK_NONE || out->width == 0 || out->height == 0 || out->levels == 0 ||
      out->levels > 16 || (out->faces != 1 && out->faces != 6)) {
    out->block_class = TEX_BLOCK_NONE;
    return 0;
  }
  return first_level;
}

// A partial block counts as a whole one. A 10x6 DXT1 texture with 2 levels has 3x2 blocks, then
// 2x1 for its 5x3 level: 8 blocks, 64 bytes, or 384 as a cube map.
uint32_t tex_dxt_total_bytes(const TextureDesc& desc) {
  uint64_t blocks = 0;
  uint32_t w = desc.width, h = desc.height;
  for (uint32_t level = 0; level < desc.levels; level++) {
    blocks += uint64_t((w + 3) / 4) * ((h + 3) / 4);
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  // Odd block classes mean 16-byte blocks and even ones 8, so the enum values cannot be renumbered
  // freely.
  uint64_t bytes = blocks * ((desc.block_class & 1) ? 16 : 8);
  if (desc.faces == 6) bytes *= 6;
  // At most 16 levels of 65535 x 65535 fit; anything above is not a texture.
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

bool tex_build_dds_header(const TextureDesc& desc, uint8_t out[kDdsHeaderSize]) {
  if (desc.format_index >= kTexFormatUnsupported) return false;
  std::memset(out, 0, kDdsHeaderSize);
  const bool mips = desc.levels > 1;
  const bool cube = desc.faces == 6;
  os_put_le32(out, kImgDdsMagic);
  os_put_le32(out + 4, kImgDdsHeaderSize);
  os_put_le32(out + 8, IMG_DDSD_CAPS | IMG_DDSD_HEIGHT | IMG_DDSD_WIDTH | IMG_DDSD_PIXELFORMAT |
                           (mips ? IMG_DDSD_MIPMAPCOUNT : 0));
  os_put_le32(out + 12, desc.height);
  os_put_le32(out + 16, desc.width);
  os_put_le32(out + 28, mips ? desc.levels : 0);
  os_put_le32(out + 76, 32);  // the pixel format's size
  os_put_le32(out + 80, IMG_DDPF_FOURCC);
  // Each row is 8 bytes: index 3 starts at byte 24, which puts ATI2 at offset 84 and A2XY at 88.
  std::memcpy(out + 84, kFourCC + desc.format_index * 8, 4);
  std::memcpy(out + 88, kFourCC + desc.format_index * 8 + 4, 4);
  os_put_le32(out + 108, IMG_DDSCAPS_TEXTURE | (mips ? IMG_DDSCAPS_MIPMAP | IMG_DDSCAPS_COMPLEX : 0) |
                             (cube ? IMG_DDSCAPS_COMPLEX : 0));
  os_put_le32(out + 112, cube ? IMG_DDSCAPS2_CUBEMAP | IMG_DDSCAPS2_ALL_FACES : 0);
  return true;
}
