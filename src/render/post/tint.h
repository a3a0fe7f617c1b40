// The tint pass over the finished scene, masked per pixel by the depth
// pre-pass's second target and per screen cell by the level's post mask:
// the cells whose bit is set get the tint, the others a plain copy. Main
// thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/vec4.h"

struct RenderTargetHandle;

// The frame's post mask beside g_gfx_post_mask: bits in 32-bit blocks of 8
// columns x 4 rows, Morton order inside a block.
struct PostMaskInfo {
  uint16_t byte_count;
  float cell_size;  // in grid rows of the screen height
  uint8_t columns, rows;
};

// A cell rectangle: first column, first row, end column, end row.
struct CellRect {
  uint8_t x0, y0, x1, y1;
};

// Cells to normalised device coordinates.
struct CellGrid {
  uint8_t mode;
  uint8_t columns, rows;
  float h, k, ox, oy;
};

// Enables the pass with the tint amount colour.x when the tint video flag is
// set and every component is above 1/255.
void gfx_set_frame_tint(const Vec4& colour);
// This frame's mask; all-zero bytes suppress the pass for the frame.
void gfx_set_post_mask(const uint8_t* mask, uint16_t byte_count, float cell_size, uint8_t columns, uint8_t rows);
float gfx_get_post_mask_scale();
// Bytes a mask of this grid needs.
uint32_t gfx_post_mask_bytes(uint32_t columns, uint32_t rows);
// The bit of a cell.
bool gfx_mask_cell(const uint8_t* mask, uint32_t columns, uint32_t column, uint32_t row);
// The merged rectangles of the cells whose bit XOR invert is 1 (mirrored
// while the mirror flag is set); returns their count.
uint32_t gfx_mask_to_rects(std::vector<CellRect>* out, const uint8_t* mask, uint32_t columns, uint32_t rows,
                           bool invert);
void gfx_cell_mapping(CellGrid* grid, float cell_size, float aspect, uint32_t columns, uint32_t rows);
// Two triangles per rectangle through the dynamic buffer, in as many draws
// as the buffer's reservations need.
void gfx_draw_cell_rects(const CellGrid& grid, uint32_t count, const CellRect* rects);

// Draws the tinted picture of the scene target into a new scene target;
// false when the frame asks for no tint (or no target is free) and nothing
// was drawn.
bool gfx_draw_tint_pass(RenderTargetHandle* mask_target);
