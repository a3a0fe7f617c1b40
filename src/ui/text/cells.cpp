/*
 * Turns grids of strings into measured or laid-out cells and places them for drawing. Plain cells
 * take three steps in order: their strings become glyph indices, the glyphs are measured to size
 * rows and columns, and placement turns the non-empty cells into positioned glyph entries. Between
 * the last two steps the caller has to set the row and column positions, which placement reads and
 * nothing here writes. Markup cells take a separate path that compiles and lays out each text
 * under its column's parameters. Both paths first expand variables through the shared
 * g_text_var_context.
 */
#include "ui/text/cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"
#include "ui/text/variables.h"

namespace {

// A cell's text with its variables expanded (in the bump arena), or the text
// itself when it has none or expansion fails.
const char* expand_cell_text(const char* text, uint32_t* out_length) {
  const uint32_t length = uint32_t(std::strlen(text));
  uint32_t expanded_length = 0;
  const char* expanded = format_expand_braces(&g_text_var_context, &expanded_length, text, length, nullptr, 0, 4);
  // Falling back to the caller's own string means the result may point outside the arena and is
  // valid no longer than that string.
  if (!expanded) {
    *out_length = length;
    return text;
  }
  *out_length = expanded_length;
  return expanded;
}

}  // namespace

void text_measure_strings(uint8_t font, uint32_t rows, uint32_t columns, MeasuredCell* cells,
                          const char* const* strings) {
  const uint8_t* header = font < kFontSlots ? g_font_slots[font].glyph_data : nullptr;
  for (uint32_t i = 0; i < rows * columns; ++i) {
    MeasuredCell& cell = cells[i];
    cell = MeasuredCell{0, nullptr, 0.0f};
    if (!header || !strings[i] || !strings[i][0]) continue;
    // One scope per cell: the expanded text is needed only until it is converted, while the glyph
    // indices go to the draw-record region and outlive the scope.
    ArenaScope scope;
    uint32_t length = 0;
    const char* text = expand_cell_text(strings[i], &length);
    length = std::min<uint32_t>(length, 0xFFFF);
    if (!length) continue;
    // Reserves one 16-bit index per text byte, matching the limit passed to the conversion; the
    // cap above keeps the result within the 16-bit count.
    auto* glyphs = static_cast<uint16_t*>(gfx_alloc_draw_record(2 * length, 2));
    if (!glyphs) continue;
    cell.count = uint16_t(text_string_to_glyphs(header, text, glyphs, length));
    cell.glyphs = glyphs;
  }
}

void text_measure_cell_widths(MeasuredCell* cells, UiGrid* grid, uint8_t font, float size, uint32_t row, bool snap) {
  const FontSlot* slot = font < kFontSlots && g_font_slots[font].glyph_data ? &g_font_slots[font] : nullptr;
  const bool row_ok = slot && row < slot->glyph_data[kFontRowCount];
  // The scale is rounded to a whole number before measuring. With an unusable font or row it is 0
  // and all widths become 0, yet rows still get a line height.
  const float scale = row_ok ? std::nearbyint(slot->rows[row].glyph_scale_unit * size) : 0.0f;
  const float line = size * (slot ? slot->inv_ascent_ratio : 1.0f);
  float widest = 0.0f;
  for (uint32_t c = 0; c < grid->column_count; ++c) grid->columns[c].size = 0.0f;
  for (uint32_t r = 0; r < grid->row_count; ++r) {
    grid->rows[r].size = line;
    for (uint32_t c = 0; c < grid->column_count; ++c) {
      MeasuredCell& cell = cells[r * grid->column_count + c];
      cell.width = row_ok && cell.count ? text_measure_glyphs(cell.count, cell.glyphs, snap, *slot, row, scale) : 0.0f;
      grid->columns[c].size = std::max(grid->columns[c].size, cell.width);
      widest = std::max(widest, cell.width);
    }
  }
  grid->fixed_row_height = line;
  grid->fixed_column_width = widest;
}

void text_measure_cell(const TextParams& params, MeasuredCell* cells, UiGrid* grid) {
  TextRowMetrics m;
  text_select_row_metrics(&m, params.font, ui_span_length(params.size), false, params, 1.0f);
  const bool snap = m.slot && ((params.style.flags & kStyleScaledRows) || (m.slot->selection_flags & kSlotScaledRows));
  text_measure_cell_widths(cells, grid, params.font, m.size, m.row, snap);
}

void text_layout_cells(LaidOutCell* cells, UiGrid* grid, const char* const* strings, const TextParams* column_params,
                       float width) {
  const uint32_t columns = grid->column_count;
  float tallest = 0.0f, widest = 0.0f;
  for (uint32_t r = 0; r < grid->row_count; ++r) grid->rows[r].size = 0.0f;
  for (uint32_t c = 0; c < columns; ++c) {
    const TextParams& params = column_params[c];
    const bool wraps = (params.placement >> 4) & 3;
    // A column that doesn't wrap gets a box too wide for any real line to reach, so the same
    // layout call serves both cases.
    const float box = wraps ? width : 1.0e30f;
    float column_width = 0.0f;
    for (uint32_t r = 0; r < grid->row_count; ++r) {
      LaidOutCell& cell = cells[r * columns + c];
      cell = LaidOutCell{};
      const char* source = strings[r * columns + c] ? strings[r * columns + c] : "";
      // No arena scope is opened here, because the cell keeps pointers to the text, program and
      // lines; the caller's scope has to outlast their use.
      cell.text = expand_cell_text(source, &cell.text_length);
      cell.program = text_compile_markup(cell.text_length, &cell.program_size, cell.text);
      cell.lines = text_layout_lines(&cell.lines_total, &cell.height, cell.program, cell.text, cell.text_length,
                                     cell.program_size, box, params);
      // Loops over the lines must use lines_total: a cell of 300 lines stores 255 here.
      cell.line_count = uint8_t(std::min<uint32_t>(cell.lines_total, 255));
      cell.flags = wraps && cell.lines_total > 1 ? kCellWrapped : 0;
      for (uint32_t i = 0; i < cell.lines_total; ++i) cell.width = std::max(cell.width, cell.lines[i].visible_width);
      column_width = std::max(column_width, cell.width);
      grid->rows[r].size = std::max(grid->rows[r].size, cell.height);
      tallest = std::max(tallest, cell.height);
    }
    grid->columns[c].size = column_width;
    widest = std::max(widest, column_width);
  }
  grid->total_width = widest;
  grid->total_height = tallest;
}

GlyphEntry* text_place_cell_glyphs(uint32_t* out_count, const UiGrid& grid, const MeasuredCell* cells,
                                   const TextParams& params, float x_value, float y_value) {
  *out_count = 0;
  const uint32_t n = uint32_t(grid.row_count) * grid.column_count;
  if (!n) return nullptr;
  const uint64_t bytes = uint64_t(n) * sizeof(GlyphEntry);  // 65535 x 65535 entries would not fit 32 bits
  if (bytes > 0xFFFFFFFFull) return nullptr;
  // Taken before the allocation, so that releasing from it gives back everything when no cell can
  // be placed.
  void* mark = gfx_draw_records_top();
  auto* entries = static_cast<GlyphEntry*>(gfx_alloc_draw_record(uint32_t(bytes), alignof(GlyphEntry)));
  if (!entries) return nullptr;
  const bool bound = params.font < kFontSlots && g_font_slots[params.font].glyph_data;
  const float line = ui_span_length(params.size) * (bound ? g_font_slots[params.font].inv_ascent_ratio : 1.0f);
  const uint32_t vertical = (params.placement >> 2) & 3;
  // The share of a row's spare height added to the position: with a row of 30 and a line of 20,
  // value 1 adds 10, value 2 adds 5, and 0 or 3 add nothing.
  const float vertical_factor = vertical == 1 ? 1.0f : vertical == 2 ? 0.5f : 0.0f;
  uint32_t k = 0;
  for (uint32_t r = 0; r < grid.row_count; ++r) {
    for (uint32_t c = 0; c < grid.column_count; ++c) {
      const MeasuredCell& cell = cells[r * grid.column_count + c];
      if (!cell.count || !cell.glyphs) continue;
      const float column_factor = c == 1 ? 1.0f : 0.0f;
      const float cy = grid.rows[r].position + (grid.rows[r].size - line) * vertical_factor + y_value;
      // In column 1 the spare width goes in front of the text: a cell 60 wide in a column of 100
      // starts 40 further along.
      const float cx = grid.columns[c].position + (grid.columns[c].size - cell.width) * column_factor + x_value;
      int32_t ix, iy;
      ui_anchor_point_to_subpixel(0, &ix, &iy, cx, cy);
      if (ix < -32768 || ix > 32767 || iy < -32768 || iy > 32767) continue;
      entries[k++] = GlyphEntry{int16_t(ix), int16_t(iy), cell.count, cell.glyphs};
    }
  }
  if (!k) {
    gfx_release_draw_records_from(mark);
    return nullptr;
  }
  // Space was reserved for every cell; the tail behind the k entries written goes back to the
  // region, so the entries must be kept before anything else is allocated there.
  gfx_release_draw_records_from(entries + k);
  *out_count = k;
  return entries;
}
