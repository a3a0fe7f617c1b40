// Plain glyph strings (no markup): measuring, pixel-exact glyph boxes for the
// LED boards, one-entry glyph blocks for labels, and the placement of cell
// grids' columns and rows. Main thread only.
#pragma once
#include <cstdint>

#include "render/draw/records.h"
#include "ui/panels/anchored_rect.h"

struct FontSlot;
struct TextRun;

// Width in virtual units of glyphs at glyph scale `scale` (1/2048 of the
// row's nominal size): advances and kerning, the last glyph by its ink when
// that is smaller. Snapping rounds to whole pixels.
float text_measure_glyphs(uint32_t count, const uint16_t* glyphs, bool snap, const FontSlot& slot, uint32_t row,
                          float scale);
float text_string_width(const FontSlot& slot, const AnchoredSpan& span, uint32_t row, const uint16_t* glyphs,
                        uint32_t count, bool snap, float advance_scale);
// The size span at which a plain string exactly fills the available span,
// measured at `row` (negative: row 0, then the row chosen for the fitted
// size, measured once more when that is another row). The anchors come from
// `size`. False when the string has no measurable width.
bool text_fit_width(int32_t* out_row, AnchoredSpan* out_span, const char* text, uint32_t length, uint8_t font,
                    bool snap, const AnchoredSpan& size, const AnchoredSpan& available, float scale, int32_t row);
// Whole pixels at the row's own size.
uint32_t text_glyph_string_width(uint32_t count, const uint16_t* glyphs, uint8_t font, uint32_t row);

struct GlyphBox {
  int16_t x, y;  // the glyph's top-left pixel
  uint16_t atlas_x, atlas_y, width, height;
};
struct GlyphBoxRequest {
  GlyphBox* boxes;
  uint32_t capacity;  // boxes room
  const char* text;
  uint8_t font;
  uint8_t row;
  int32_t x, y;
  int32_t clip[4];    // left, top, right, bottom pixels
  uint8_t alignment;  // 0 left, 1 right, 2 centre
};
// Lists the pixel boxes of a plain string's glyphs that overlap the clip
// box, at most `capacity`; returns the end of the boxes written.
GlyphBox* text_prepare_glyphs(uint32_t length, const GlyphBoxRequest& request);

struct GlyphStringRequest {
  DrawLayer* layer;
  const char* text;
  AnchoredPoint position;
  const TextRun* run;
};
// A one-entry glyph block of a plain string centred on the position, clipped
// to the inset screen; its width in virtual units.
float text_build_glyph_string(const GlyphStringRequest& request, uint32_t length);

struct UiGridCell {
  float position;
  float size;
};
struct UiGrid {
  uint16_t row_count, column_count;
  UiGridCell* rows;
  UiGridCell* columns;
  float fixed_row_height, fixed_column_width;
  float total_width, total_height;
};
enum : uint8_t {
  kGridFixedRows = 1,
  kGridFixedColumns = 2,
  kGridNoStretchColumns = 4,
  kGridNoStretchRows = 8,
  kGridNoShrinkColumns = 16,
  kGridNoShrinkRows = 32,
};
struct UiGridSpacing {
  uint8_t options;
  float row_margin, row_spacing, column_margin, column_spacing;
};
void ui_layout_columns(UiGrid* grid, uint8_t options, float margin, float spacing, float available);
void ui_layout_rows(UiGrid* grid, uint8_t options, float margin, float spacing, float available);
void ui_layout_grid(UiGrid* grid, const UiGridSpacing& spacing, float width, float height);
