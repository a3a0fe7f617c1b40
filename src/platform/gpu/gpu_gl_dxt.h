// Software decoding of the DXT block formats, for drivers that cannot sample
// them: each 4x4 block becomes 16 RGBA texels of 8 bits per channel.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu_types.h"

// Decodes one block of DXT1, DXT2/3 or DXT4/5 into texels[16][4] (RGBA, row
// by row from the block's top left). DXT1 blocks whose first colour is not
// above the second have a transparent black fourth colour.
void gl_dxt_decode_block(GpuFormat format, const uint8_t* block, uint8_t texels[16][4]);

// Decodes the blocks covering width x height texels (rows of blocks
// block_pitch bytes apart) into RGBA rows rgba_pitch bytes apart.
void gl_dxt_decode_image(GpuFormat format, const uint8_t* blocks, uint32_t block_pitch, uint32_t width,
                         uint32_t height, uint8_t* rgba, uint32_t rgba_pitch);
