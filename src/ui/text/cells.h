// Cell grids of plain or markup texts (score lists, option grids): measuring
// the cells, laying them out into columns and rows, and placing their glyphs
// as one glyph block. Main thread only.
#pragma once
#include <cstdint>

#include "ui/text/measure.h"

struct TextParams;
struct TextLine;
struct GlyphEntry;

// A cell's string as glyph indices (in the frame's draw-record region) and
// its measured width in virtual units.
struct MeasuredCell {
  uint16_t count;  // 0: empty
  const uint16_t* glyphs;
  float width;
};

// A cell's markup text laid out; everything lives in the bump arena.
struct LaidOutCell {
  uint32_t text_length;
  uint8_t line_count;  // saturates at 255
  uint8_t flags;       // kCellWrapped
  const char* text;    // the expanded text
  const uint8_t* program;
  uint32_t program_size;
  const TextLine* lines;
  uint32_t lines_total;
  float width, height;
};
enum : uint8_t { kCellWrapped = 1 };

// Expands each of rows x columns strings (row by row) and converts it to
// glyph indices; an empty or null string gives count 0. Widths stay 0.
void text_measure_strings(uint8_t font, uint32_t rows, uint32_t columns, MeasuredCell* cells,
                          const char* const* strings);
// Widths of all cells at `size` (virtual units) on `row`; each column as wide
// as its widest cell, each row one full line high. The line height and the
// widest column go to the grid's fixed sizes.
void text_measure_cell_widths(MeasuredCell* cells, UiGrid* grid, uint8_t font, float size, uint32_t row, bool snap);
// The same at the params' font and size, the row and snapping chosen as the
// line layout chooses them.
void text_measure_cell(const TextParams& params, MeasuredCell* cells, UiGrid* grid);
// Lays out every cell's markup with its column's params: wrapped at `width`
// when the column wraps, else on unbounded lines. Columns get their widest
// line, rows their tallest cell; the totals are the widest column and the
// tallest cell.
void text_layout_cells(LaidOutCell* cells, UiGrid* grid, const char* const* strings, const TextParams* column_params,
                       float width);
// One glyph entry per non-empty cell, row by row, at the grid's positions
// offset by (x, y): column 1 right-aligned, the others left; vertically by
// the params' vertical alignment. Entries whose position is beyond signed
// 16-bit eighth pixels are left out. Returns the entries (in the frame's
// draw-record region, for text_link_run) or null when none.
GlyphEntry* text_place_cell_glyphs(uint32_t* out_count, const UiGrid& grid, const MeasuredCell* cells,
                                   const TextParams& params, float x_value, float y_value);
