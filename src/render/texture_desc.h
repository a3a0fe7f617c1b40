// What the DDS header builder and the crunched-texture decoder need to know
// of a block-compressed texture.
#pragma once
#include <cstdint>

// Block classes: the size of a 4x4 block and its channels.
enum : uint8_t {
  TEX_BLOCK_DXT1 = 0,  // 8-byte colour blocks
  TEX_BLOCK_DXT5 = 1,  // 16-byte blocks: alpha block, then colour block
  TEX_BLOCK_ONE = 2,   // 8-byte single-channel blocks
  TEX_BLOCK_TWO = 3,   // 16-byte blocks: X channel block, then Y
};

// Rows of the DDS FourCC table; kTexFormatUnsupported has no row.
enum : uint8_t {
  TEX_FOURCC_DXT1 = 0,
  TEX_FOURCC_DXT5 = 1,
  TEX_FOURCC_ATI1 = 2,
  TEX_FOURCC_ATI2 = 3,
  TEX_FOURCC_XGXR = 4,
  kTexFormatUnsupported = 5,  // a crunched format code with no decoder
};

struct TextureDesc {
  uint8_t block_class;   // TEX_BLOCK_*
  uint8_t faces;         // 1, or 6 for a cube map
  uint8_t levels;        // mip levels, the largest first
  uint8_t format_index;  // TEX_FOURCC_*
  uint16_t width;
  uint16_t height;
};
