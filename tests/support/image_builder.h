// Builders of small image files for texture tests: DDS files (2D, cube and
// volume; DXT and 8/32-bit formats) and uncompressed BMP files.
#pragma once
#include <cstdint>
#include <vector>

struct DdsLayout {
  uint32_t width = 4;
  uint32_t height = 4;
  uint32_t depth = 1;  // volumes
  uint32_t levels = 1;
  uint32_t fourcc = 0;         // "DXT1".."DXT5" as a little-endian word; 0 for masks
  uint32_t bits = 32;          // with masks
  uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};  // r, g, b, a
  uint32_t pf_flags = 0x41;    // RGB with alpha
  bool cube = false;
  bool volume = false;
  uint32_t cube_faces = 0xfc00;  // the face bits of a cube map
};

// Level data follows the header; byte i of the data is uint8_t(i * 7 + 1),
// so that every level and face differs.
std::vector<uint8_t> make_dds(const DdsLayout& layout);
// Bytes of the data part of make_dds (all faces and levels).
uint32_t dds_data_bytes(const DdsLayout& layout);

// A bottom-up BMP of 24 or 32 bits whose texel (x, y) is blue x, green y,
// red x + y.
std::vector<uint8_t> make_bmp(uint32_t width, uint32_t height, uint32_t bits);

// A BMP of 8 bits (palette indices) or 24 bits (B, G, R) from rows given
// top row first, each `width` texels without padding; the file pads its
// rows to 4 bytes and stores them bottom-up unless top_down is set (a
// negative height). An 8-bit file carries the palette (0x00RRGGBB words).
struct BmpSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t bits = 24;
  bool top_down = false;
  std::vector<uint8_t> texels;     // width x height x bits / 8 bytes
  std::vector<uint32_t> palette;   // 8-bit files
  int32_t width_field_delta = 0;   // added to the width written in the header
};
std::vector<uint8_t> make_bmp_file(const BmpSpec& layout);

// A PNG of palette indices (colour type 3, 8 bits), rows top row first.
std::vector<uint8_t> make_png_indexed(uint32_t width, uint32_t height, const std::vector<uint32_t>& palette,
                                      const std::vector<uint8_t>& indices);
