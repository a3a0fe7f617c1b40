// Writer of crunched textures: DXT1, DXT5, DXT5A and DXN block data in the
// DDS layout turned into the crunch file with this program's row index.
// Palettes hold every distinct endpoint pair and selector set exactly, so a
// decode gives back the same blocks; the Huffman codes are built from the
// texture's own symbol counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CrnWriterInput {
  uint8_t format_code;  // kCrnFormat... of render/textures/crn_decode.h
  uint16_t width;
  uint16_t height;
  uint8_t levels;
  uint8_t faces;          // 1, or 6 for a cube map
  const uint8_t* blocks;  // each face's mip chain in turn, levels from the largest
  size_t size;
};

// Sizes of the parts of a written file.
struct CrnWriterStats {
  uint32_t palette_counts[4];  // colour endpoints, colour selectors, alpha endpoints, alpha selectors
  uint32_t first_level_offset;
  uint32_t file_size;
};

// The texture of a DDS file with DXT1, DXT5, xGxR, ATI1 or ATI2 blocks (2D
// or a whole cube map, with its mip chain); the blocks point into `dds`.
// False, with a reason, for anything else.
bool crn_input_from_dds(const uint8_t* dds, size_t size, CrnWriterInput* out, std::string* error);

// False, with a reason, when the input is not a texture the decoder can take
// (format, sizes, palettes beyond the decoder's work area or window).
bool crn_write(const CrnWriterInput& input, std::vector<uint8_t>* out, std::string* error,
               CrnWriterStats* stats = nullptr);
