// DDS headers built in memory for textures whose levels are decoded from
// the crunched format: the description of such a texture, read from the
// crunched file's header, its size in bytes and the 128-byte DDS header
// that goes before its levels. Any thread.
#pragma once
#include <cstdint>

#include "platform/img/img_headers.h"

// Block classes: the size of a 4x4 block and its channels.
enum : uint8_t {
  TEX_BLOCK_DXT1 = 0,    // 8-byte colour blocks
  TEX_BLOCK_DXT5 = 1,    // 16-byte colour and alpha blocks
  TEX_BLOCK_ONE = 2,     // 8-byte single-channel blocks
  TEX_BLOCK_TWO = 3,     // 16-byte two-channel blocks
  TEX_BLOCK_NONE = 255,  // a format without a DDS form
};

// Rows of the FourCC table; kTexFormatUnsupported has no row.
enum : uint8_t {
  TEX_FOURCC_DXT1 = 0,
  TEX_FOURCC_DXT5 = 1,
  TEX_FOURCC_ATI1 = 2,
  TEX_FOURCC_ATI2 = 3,
  TEX_FOURCC_XGXR = 4,
  kTexFormatUnsupported = 5,
};

struct TextureDesc {
  uint8_t block_class;   // TEX_BLOCK_*
  uint8_t faces;         // 1, or 6 for a cube map
  uint8_t levels;        // mip levels
  uint8_t format_index;  // row of the FourCC table
  uint16_t width;
  uint16_t height;
};

constexpr uint32_t kDdsHeaderSize = kImgDdsHeaderBytes;  // the magic and the header
// A crunched file begins with these bytes; its header holds the level
// offsets from byte 70 on.
constexpr uint8_t kCrnSignature0 = 0x48;
constexpr uint8_t kCrnSignature1 = 0x78;
constexpr uint32_t kCrnFirstLevelOffset = 70;
constexpr uint32_t kCrnMinHeaderSize = kCrnFirstLevelOffset + 4;

// Fills the description from a crunched header of `size` bytes and returns
// the offset of the first level's data. 0, with the description marked
// TEX_BLOCK_NONE, when the header is short, names a format without a DDS
// form, or has no levels, no size or a face count other than 1 or 6.
uint32_t tex_header_to_desc(const uint8_t* header, uint32_t size, TextureDesc* out);
// Bytes of every level of every face of the description's blocks.
uint32_t tex_dxt_total_bytes(const TextureDesc& desc);
// Writes the 128-byte DDS header of the description; false (and nothing
// written) when the format index has no FourCC row.
bool tex_build_dds_header(const TextureDesc& desc, uint8_t out[kDdsHeaderSize]);
