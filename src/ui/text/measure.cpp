/*
 * Measures glyph strings in a font's size rows, fits text to a width, places glyphs, and lays out
 * grid columns and rows. Text is first turned into glyph indices; text_measure_glyphs then adds up
 * advances and kerning in virtual units, while text_glyph_string_width does so in whole pixels for
 * text_prepare_glyphs. Both count the last glyph by its own width when that is less than its
 * advance. Temporary glyph arrays live in an arena scope, but text_build_glyph_string uses
 * draw-record memory because its glyph entry points at them. The grid functions share one routine
 * and do not touch the text code.
 */
#include "ui/text/measure.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"

// Lengths come in sixteenths, and a scale of 2048 means 1:1. With snap each one is rounded to a
// whole screen pixel, otherwise to 1/2048 of one, and then converted to units of a 720-high
// screen. At height 1080 and scale 2048 an advance of 100 is 6.25 pixels: snapped it becomes 6 *
// 720 / 1080 = 4, unsnapped about 4.17.
float text_measure_glyphs(uint32_t count, const uint16_t* glyphs, bool snap, const FontSlot& slot, uint32_t row,
                          float scale) {
  const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
  const float v = snap ? 2048.0f : 1.0f;
  const float unit = v * 720.0f / h / 2048.0f;
  auto length = [&](float amount) { return std::nearbyint(amount * scale / 16.0f / v) * unit; };
  float width = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* g = text_glyph_record(slot, row, glyphs[i]);
    if (!g) continue;
    if (i > 0) width += length(text_glyph_kerning(slot, row, glyphs[i - 1], glyphs[i]));
    const float advance = length(float(font_u16(g + kGlyphAdvance)));
    // The glyph width is in whole units and the advance in sixteenths, hence the factor 16. Taking
    // the smaller leaves out the blank space after the last glyph.
    if (i + 1 == count) width += std::min(advance, length(16.0f * font_u16(g + kGlyphWidth)));
    else width += advance;
  }
  return width;
}

// The scale is rounded to a whole number before measuring, as in text_fit_width, so both get the
// same width for the same size. The caller must pass a row the font has.
float text_string_width(const FontSlot& slot, const AnchoredSpan& span, uint32_t row, const uint16_t* glyphs,
                        uint32_t count, bool snap, float advance_scale) {
  if (!slot.glyph_data) return 0.0f;
  const float scale = std::nearbyint(slot.rows[row].glyph_scale_unit * advance_scale * ui_span_length(span));
  return text_measure_glyphs(count, glyphs, snap, slot, row, scale);
}

// A negative row asks for the best row to be chosen; otherwise the given one is used. The outputs
// are written only on success.
bool text_fit_width(int32_t* out_row, AnchoredSpan* out_span, const char* text, uint32_t length, uint8_t font,
                    bool snap, const AnchoredSpan& size, const AnchoredSpan& available, float scale, int32_t row) {
  if (font >= kFontSlots || !g_font_slots[font].glyph_data || !text || !length) return false;
  const FontSlot& slot = g_font_slots[font];
  const uint32_t rows = slot.glyph_data[kFontRowCount];
  const uint32_t first_row = row < 0 ? 0u : uint32_t(row);
  if (first_row >= rows) return false;
  ArenaScope scope;
  // One 16-bit index per text byte is reserved; the 64-bit product keeps long lengths from
  // overflowing.
  auto* glyphs = static_cast<uint16_t*>(arena_alloc(2ull * length, 2));
  const uint32_t count = text_string_to_glyphs(slot.glyph_data, text, glyphs, length);
  const float target = ui_span_length(available);
  // The size filling the span at row r: the string is measured at the row's
  // ascent, so the fitted size is in proportion to it.
  auto fit = [&](uint32_t row, AnchoredSpan* out) {
    const float ascent = font_f32(slot.rows[row].descriptor + kRowAscent);
    const float glyph_scale = std::nearbyint(slot.rows[row].glyph_scale_unit * ascent * scale);
    const float width = text_measure_glyphs(count, glyphs, snap, slot, row, glyph_scale);
    // Written as a negated comparison so that a NaN width fails too, along with widths too small
    // to divide by.
    if (!(width >= 1.0f / 65536.0f)) return false;
    *out = size;
    // For example, a string 50 wide at ascent 20 that has to fill 100 gets size 100 / 50 * 20 =
    // 40.
    ui_span_set_length(out, size.start, target / width * ascent);
    return true;
  };
  AnchoredSpan fitted;
  if (!fit(first_row, &fitted)) return false;
  uint32_t chosen = first_row;
  if (row < 0) {
    AnchoredSpan drawn;
    // The size fitted at row 0 picks the row. Another row can have other advances and rounding, so
    // the fit is repeated there; row 0 is already fitted.
    chosen = text_select_size_row_for_span(font, fitted, &drawn, slot.selection_flags & kSlotScaledRows);
    if (chosen >= rows) chosen = 0;
    if (chosen != 0 && !fit(chosen, &fitted)) return false;
  }
  *out_span = fitted;
  *out_row = int32_t(chosen);
  return true;
}

// Steps exactly as the pen in text_prepare_glyphs does, so that right-aligned and centred text
// starts in the right place. Change the rounding or the skipping of missing glyphs in both
// together.
uint32_t text_glyph_string_width(uint32_t count, const uint16_t* glyphs, uint8_t font, uint32_t row) {
  if (font >= kFontSlots || !count) return 0;
  const FontSlot& slot = g_font_slots[font];
  int32_t width = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* g = text_glyph_record(slot, row, glyphs[i]);
    if (!g) continue;
    const int32_t advance = font_u16(g + kGlyphAdvance);
    if (i + 1 < count) {
      // Adding 8 before the shift rounds sixteenths to the nearest pixel: advance 100 with kerning
      // -6 gives 102 >> 4 = 6.
      const int32_t kern = int32_t(text_glyph_kerning(slot, row, glyphs[i], glyphs[i + 1]));
      width += (advance + kern + 8) >> 4;
    } else {
      width += std::min<int32_t>(font_u16(g + kGlyphWidth), (advance + 8) >> 4);
    }
  }
  // Negative kerning can outweigh the advances; the sum must not wrap when it becomes unsigned.
  return uint32_t(std::max(width, 0));
}

// Returns the end of the boxes written, so the caller gets the count by subtracting request.boxes;
// unusable input returns the start, meaning none.
GlyphBox* text_prepare_glyphs(uint32_t length, const GlyphBoxRequest& request) {
  GlyphBox* out = request.boxes;
  if (request.font >= kFontSlots || !g_font_slots[request.font].glyph_data || !request.text) return out;
  const FontSlot& slot = g_font_slots[request.font];
  if (request.row >= slot.glyph_data[kFontRowCount]) return out;
  ArenaScope scope;
  auto* glyphs = static_cast<uint16_t*>(arena_alloc(2ull * (length ? length : 1), 2));
  const uint32_t count = text_string_to_glyphs(slot.glyph_data, request.text, glyphs, length);
  const int32_t width = int32_t(text_glyph_string_width(count, glyphs, request.font, request.row));
  int32_t pen = request.x;
  // Alignment 1 puts the text's right end at x, 2 its middle; other values start at x.
  if (request.alignment == 1) pen -= width;
  else if (request.alignment == 2) pen -= width >> 1;
  // request.y is the top of the line, and the glyph offsets count upwards from the baseline.
  const int32_t baseline = int32_t(std::nearbyint(font_f32(slot.rows[request.row].descriptor + kRowAscent)));
  // Capacity limits boxes, not glyphs: blank or clipped glyphs move the pen without using one up.
  for (uint32_t i = 0; i < count && uint32_t(out - request.boxes) < request.capacity; ++i) {
    const uint8_t* g = text_glyph_record(slot, request.row, glyphs[i]);
    if (!g) continue;
    if (pen > request.clip[2]) break;  // past the right edge
    const int32_t x = pen + ((font_s16(g + kGlyphOffsetX) + 8) >> 4);
    const int32_t y = request.y + baseline - ((font_s16(g + kGlyphOffsetY) + 8) >> 4);
    const int32_t w = font_u16(g + kGlyphWidth), h = font_u16(g + kGlyphHeight);
    // A glyph partly inside the clip rect keeps its full box; nothing is cut here.
    if (w && h && x < request.clip[2] && x + w > request.clip[0] && y < request.clip[3] && y + h > request.clip[1])
      *out++ = GlyphBox{int16_t(x), int16_t(y), font_u16(g + kGlyphAtlasX), font_u16(g + kGlyphAtlasY), uint16_t(w),
                        uint16_t(h)};
    const int32_t kern = i + 1 < count ? int32_t(text_glyph_kerning(slot, request.row, glyphs[i], glyphs[i + 1])) : 0;
    pen += (font_u16(g + kGlyphAdvance) + kern + 8) >> 4;
  }
  return out;
}

// Centres the string on the requested position and links it into the layer. The measured width is
// returned even when nothing is queued, but invalid input or a failed allocation gives 0.
float text_build_glyph_string(const GlyphStringRequest& request, uint32_t length) {
  if (!request.run || !request.text || request.run->font >= kFontSlots) return 0.0f;
  const FontSlot& slot = g_font_slots[request.run->font];
  if (!slot.glyph_data) return 0.0f;
  auto* glyphs = static_cast<uint16_t*>(gfx_alloc_draw_record(2 * (length ? length : 1), 2));
  if (!glyphs) return 0.0f;
  const uint32_t count = text_string_to_glyphs(slot.glyph_data, request.text, glyphs, length);
  const bool snap = request.run->style_flags & kStyleScaledRows;
  const float width = text_measure_glyphs(count, glyphs, snap, slot, request.run->row, float(request.run->horizontal_scale));
  if (!count) return width;
  int32_t x, y;
  const float x0 = ui_convert_x(0, request.position.anchor, request.position.x) - width * 0.5f;
  ui_anchor_point_to_subpixel(0, &x, &y, x0, ui_convert_y(0, request.position.anchor, request.position.y));
  // The entry stores 16-bit coordinates, so a position beyond them is not drawn rather than
  // wrapped round to the other side.
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return width;
  const GlyphEntry entry{int16_t(x), int16_t(y), uint16_t(std::min<uint32_t>(count, 0xFFFF)), glyphs};
  const AnchoredRect inset{0, 0, 0, 0, kAnchorInset, kAnchorInset | kAnchorRight | kAnchorBottom};
  text_link_run(inset, request.layer, 129, &entry, 1, request.run);
  return width;
}

namespace {

// Sizes are changed in place, so the caller must set them afresh before another layout unless they
// are fixed. With no margin or spacing, sizes 100 and 300 in 200 available scale by 0.5 to 50 and
// 150, at positions 0 and 50.
void layout_cells(UiGridCell* cells, uint32_t count, bool fixed, float fixed_size, bool no_stretch, bool no_shrink,
                  float margin, float spacing, float available, float* used) {
  float total = float(count) * (margin + spacing);
  for (uint32_t i = 0; i < count; ++i) {
    if (fixed) cells[i].size = fixed_size;
    total += cells[i].size;
  }
  float scale = 1.0f;
  *used = total;
  // A total of 0 has nothing to scale: the sizes stay.
  if (total > 0.0f && (available >= total ? !no_stretch : !no_shrink)) {
    scale = available / total;
    *used = available;
  }
  float position = margin;
  for (uint32_t i = 0; i < count; ++i) {
    cells[i].size *= scale;
    cells[i].position = position;
    position += cells[i].size + spacing + margin;
  }
}

}  // namespace

void ui_layout_columns(UiGrid* grid, uint8_t options, float margin, float spacing, float available) {
  layout_cells(grid->columns, grid->column_count, options & kGridFixedColumns, grid->fixed_column_width,
               options & kGridNoStretchColumns, options & kGridNoShrinkColumns, margin, spacing, available,
               &grid->total_width);
}

void ui_layout_rows(UiGrid* grid, uint8_t options, float margin, float spacing, float available) {
  layout_cells(grid->rows, grid->row_count, options & kGridFixedRows, grid->fixed_row_height, options & kGridNoStretchRows,
               options & kGridNoShrinkRows, margin, spacing, available, &grid->total_height);
}

// One options byte carries the flags of both axes, and each call tests only its own, so columns
// can stretch while rows stay as they are.
void ui_layout_grid(UiGrid* grid, const UiGridSpacing& spacing, float width, float height) {
  ui_layout_columns(grid, spacing.options, spacing.column_margin, spacing.column_spacing, width);
  ui_layout_rows(grid, spacing.options, spacing.row_margin, spacing.row_spacing, height);
}
