// What the DDS header builder and the crunched-texture decoder need to know
// of a block-compressed texture.
#pragma once
#include <cstdint>

// Block classes: the unpacker that makes the texture's blocks.
enum : uint8_t {
  kTexClassDxt1 = 0,  // 8-byte colour blocks
  kTexClassDxt5 = 1,  // 16-byte blocks: alpha block, then colour block
  kTexClassDxt5a = 2, // 8-byte single-channel blocks
  kTexClassDxn = 3,   // 16-byte blocks: X channel block, then Y
};

// Format indices: rows of the DDS FourCC table.
enum : uint8_t {
  kTexFormatDxt1 = 0,
  kTexFormatDxt5 = 1,
  kTexFormatAti1 = 2,
  kTexFormatAti2 = 3,
  kTexFormatXgxr = 4,
  kTexFormatNone = 5,  // a crunched format code with no decoder
};

struct TextureDesc {
  uint8_t block_class;   // kTexClass...
  uint8_t faces;         // 1, or 6 for a cube map
  uint8_t levels;        // mip levels, the largest first
  uint8_t format_index;  // kTexFormat...
  uint16_t width;
  uint16_t height;
};
