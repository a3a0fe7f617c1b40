// Dot-matrix displays: a grid of square cells kept as one bit a cell, text
// printed into it with the bitmap font of slot 5, and every lit cell drawn
// as a small textured quad through one dynamic vertex range and one mesh
// command. Cell (r, c) is bit h = r x columns + c, in word h / 32 at bit
// 31 - h mod 32 (the first cell is the top bit of the first word); the owner
// keeps the words. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "render/draw/records.h"

// Where an owner's materials draw: the list the command goes to and the
// calls around its draw (constants, textures).
struct DotGridMaterial {
  DrawRecordList* list;
  DrawCallTriples calls;
};
struct DotGridOwner {
  const DotGridMaterial* materials;
  uint32_t material_count;
};

struct DotGrid {
  DrawStateWords words;  // the quads' draw words, handed over unchanged
  uint32_t material;     // index into the owner's materials
  uint32_t order;        // the command's sort order (low byte)
  uint32_t rows, columns;
  float cell_size, gap, cell_value;
};

// One corner of a lit cell: position in the grid's plane, texture corner
// (u low, v high; 0 or 32767) and the grid's cell value.
struct DotGridVertex {
  float x, y, z;
  uint32_t uv;
  float value;
};
static_assert(sizeof(DotGridVertex) == 20, "20-byte dot vertex");
constexpr uint32_t kDotCellVertices = 6;

// A glyph's box on the grid (cells) and in the font bitmap (pixels).
struct DotGlyph {
  int16_t x, y;
  uint16_t source_x, source_y, width, height;
};
static_assert(sizeof(DotGlyph) == 12, "12-byte glyph record");

// A 1-bit font bitmap: rows `stride` bytes apart, bits least significant
// first.
struct DotFontBitmap {
  const uint8_t* bits;
  uint32_t width, height, stride;
};

// Words a grid of these sizes needs.
constexpr uint32_t env_dot_grid_words(uint32_t rows, uint32_t columns) { return (rows * columns + 31) / 32; }
bool env_dot_cell(const uint32_t* bits, const DotGrid& grid, uint32_t row, uint32_t column);
void env_set_dot_cell(uint32_t* bits, const DotGrid& grid, uint32_t row, uint32_t column, bool lit);
// Lit cells of the grid; bits past its last cell are not counted.
uint32_t env_count_lit_dots(const DotGrid& grid, const uint32_t* bits, uint32_t word_count);

// The registered vertex format of DotGridVertex (position, texture corner,
// cell value), for the owner's draw words; -1 when the table is full.
int env_dot_grid_vertex_format();

// Writes the lit cells' quads, row by row, centred on the origin of the x-y
// plane with the first row at the top; returns the vertices written, at
// most `capacity`.
uint32_t env_write_dot_quads(DotGridVertex* out, uint32_t capacity, const DotGrid& grid, const uint32_t* bits);

// A display material's item call: the dots are written about the grid's
// centre, so the command's matrix places them ahead of the view's
// projection; the pair's instance colour is white.
void env_dot_grid_upload_constants(const ShaderPair* pair, const Mat34* world, uint32_t lo, uint32_t hi,
                                   void* user_data);

// Queues the lit cells as one mesh command with the owner's material;
// nothing for a dark grid, a material past the owner's table or words too
// few for the grid. Returns the command (null when nothing was queued).
MeshCommandRecord* env_draw_dot_grid(const DotGridOwner& owner, const DotGrid& grid, const Mat34& transform,
                                     const uint32_t* bits, uint32_t word_count);

// Copies each glyph's pixels into its box of cells, lit and dark alike;
// cells outside the grid and pixels outside the bitmap are not touched.
void env_blit_glyph_bits(const DotGlyph* glyphs, uint32_t* bits, uint32_t word_count, const DotGrid& grid,
                         const DotGlyph* end, const DotFontBitmap& font);

// The text layout the print uses: lays `text` out left aligned in the dot
// font with the line's top `offset` cells down, clipped to the grid's
// columns and rows, into at most `capacity` glyphs; gives the font's bitmap.
// Returns the glyphs written (0 and the bitmap untouched without a font).
using EnvDotTextLayout = uint32_t (*)(const char* text, uint32_t length, int32_t offset, uint32_t columns,
                                      uint32_t rows, DotGlyph* out, uint32_t capacity, DotFontBitmap* font);
// Filled by app from ui's text_layout_dot_glyphs; null prints nothing.
void env_set_dot_text_layout(EnvDotTextLayout layout);

// Prints the string into the grid's bits; the glyphs overwrite the cells
// their boxes cover. Nothing when the words are too few for the grid.
void env_print_dot_text(const char* text, const DotGrid& grid, uint32_t* bits, uint32_t word_count, int32_t offset);
