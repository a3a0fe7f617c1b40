/*
 * Turns panel text into draw runs on a UI layer. The drawing functions that take raw text set an
 * arena mark, expand and compile the text, break it into lines, hand the result to
 * ui_queue_panel_text and then restore the arena. Cells laid out beforehand join the path at
 * ui_queue_panel_text, while fitted text skips line layout and pushes a single run from glyph
 * entries. Both routes test the frame's third fade and give their main runs a parameter block from
 * ui_build_text_run_params, which carries the fade, clock, seed and colour rows.
 */
#include "ui/panels/panel_text.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "core/math/random.h"
#include "render/draw/records.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/markup.h"
#include "ui/text/cells.h"
#include "ui/text/variables.h"
#include "ui/draw/calls.h"
#include "ui/draw/items.h"

namespace {

// Bit 12 (4096) of the blend word. It is cleared in the glow's copy of the parameters and left as
// given for the main runs.
constexpr uint16_t kBlendGlowDropped = 1u << 12;
constexpr float kMeasureWidth = 1280.0f;

// The laid-out text of one call, in the bump arena.
struct PanelTextLayout {
  // The expanded text, not the caller's. The program and lines are made from it, so text, program
  // and lines have to be passed on together.
  const char* text;
  uint32_t length;
  const uint8_t* program;
  uint32_t program_size;
  const TextLine* lines;
  uint32_t line_count;
  float height;
};

// Runs three steps, each on the output of the one before, and stops at the first that gives null.
// The output is zeroed first, so fields of steps not reached stay null or zero. The results are
// scratch memory: the caller sets the arena mark before this call and restores it only when it has
// finished with the layout.
bool panel_text_layout(uint32_t length, const char* text, float width, const TextParams& params, PanelTextLayout* out) {
  *out = PanelTextLayout{};
  // From here on out->length is the length that counts; the one passed in belongs to the text
  // before expansion.
  out->text = format_expand_braces(&g_text_var_context, &out->length, text, length, nullptr, 0, 4);
  if (!out->text) return false;
  out->program = text_compile_markup(out->length, &out->program_size, out->text);
  if (!out->program) return false;
  out->lines = text_layout_lines(&out->line_count, &out->height, out->program, out->text, out->length,
                                 out->program_size, width, params);
  return out->lines != nullptr;
}

// Places a layout at a point: ascent of the first line up, descent of the
// last line down.
float panel_text_at_point(const PanelTextLayout& layout, const UiPanelFrame& frame, int32_t ui_layer,
                          const TextParams& params, const AnchoredPoint& point, float width, const AnchoredRect& clip) {
  // Without lines there is no first ascent or last descent to read, and line_count - 1 would wrap
  // round to a huge index.
  if (!layout.line_count) return layout.height;
  // With a single line both values come from that line.
  const float up = layout.lines[0].ascent, down = layout.lines[layout.line_count - 1].descent;
  AnchoredRect rect;
  ui_rect_around_point(point, params.placement, &rect, width, up, down);
  ui_queue_panel_text(frame, ui_layer, params, layout.text, rect, clip, layout.lines, layout.line_count, layout.height, layout.program,
                      layout.program_size);
  return layout.height;
}

}  // namespace

// Builds the glow runs first, if there are any, and then the main runs, each from its own altered
// copy of the parameters, so the caller's stay untouched. The lines, program and text must all
// come from the same layout.
uint8_t ui_queue_panel_text(const UiPanelFrame& frame, int32_t ui_layer, const TextParams& params, const char* text,
                            const AnchoredRect& rect, const AnchoredRect& clip, const TextLine* lines,
                            uint32_t line_count, float text_height, const uint8_t* program, uint32_t program_size) {
  const float alpha = frame.fade[2];
  // The test is written as a negated comparison so that a NaN fade is refused too.
  if (!(alpha >= kUiMinAlpha) || !frame.style || !g_gfx_layers) return 0;
  uint32_t mesh_layer = 0, item_layer = 0;
  uint8_t overlay = 0;
  const int32_t n = ui_resolve_draw_layer(ui_layer, &mesh_layer, &item_layer, &overlay);
  DrawLayer* layer = &g_gfx_layers[item_layer];
  const UiPanelStyle& style = *frame.style;
  // A refused per-frame record skips the text.
  const UiTextRunParams* block = ui_build_text_run_params(frame, alpha);
  if (!block) return 0;
  if (overlay && style.glow) {
    // A null record costs only the glow; the main runs below are still built.
    const float* glow_record = ui_build_text_glow_record(alpha);
    TextParams glow = params;
    glow.blend = uint16_t(glow.blend & ~kBlendGlowDropped);
    // The glow copy is bare glyphs: the shadow flag goes here, the outline and halo widths further
    // down.
    glow.style.flags = uint8_t(glow.style.flags & ~kStyleShadow);
    // Each lane is the glow colour plus the bounce's share. With a bounce offset of 0.5, a glow
    // offset of 0.2 and a glow colour of 0.3 the lane is 0.5 * 0.2 + 0.3 = 0.4. A style without a
    // bounce rule gives the plain 0.3.
    float tint[4];
    // The fade reaches the glow through its record's alpha.
    for (int i = 0; i < 4; ++i)
      tint[i] = (style.bounce ? style.bounce->glow_offsets[i] * frame.bounce_offset : 0.0f) + style.glow_colour[i];
    glow.style.colour = ui_tint_colour_word(tint, glow.style.colour);
    glow.style.outline_width = 0.0f;
    glow.style.halo_width = 0.0f;
    if (glow_record)
      text_build_draw_runs(layer, ui_sort_glow(n), lines, line_count, text_height, program, program_size, text, rect,
                           clip, glow, 0, glow_record);
  }
  // Only the shadow's colour is faded here; the glyphs take the fade from
  // the block's alpha when they draw.
  TextParams main = params;
  main.style.shadow_colour = ui_fade_colour_word(params.style.shadow_colour, alpha);
  const uint8_t sort = ui_sort_box(n);
  // The alpha is the block's first member, so its address is also the block's. Moving it within
  // the struct would hand the runs a pointer into the middle.
  text_build_draw_runs(layer, sort, lines, line_count, text_height, program, program_size, text, rect, clip, main, 0,
                       &block->alpha);
  return sort;
}

// The height is returned even when the fade kept the text from being queued, so a caller stacking
// texts gets the same positions while the panel fades. A failed layout returns 0.
float ui_draw_text_in_rect(uint32_t length, const char* text, const AnchoredRect& rect, const UiPanelFrame& frame,
                           int32_t ui_layer, const TextParams& params, const AnchoredRect& clip) {
  // The restore has to wait until the text is queued, because the queueing reads the lines and
  // program from this arena. The parameter block comes from gfx_alloc_draw_record instead.
  const ArenaMark mark = arena_mark();
  PanelTextLayout l;
  float height = 0.0f;
  if (panel_text_layout(length, text, ui_rect_width(rect), params, &l)) {
    ui_queue_panel_text(frame, ui_layer, params, l.text, rect, clip, l.lines, l.line_count, l.height, l.program,
                        l.program_size);
    height = l.height;
  }
  arena_restore(mark);
  return height;
}

// One width serves both for breaking the lines and for the rect built around the point, so
// alignment within the rect matches the layout.
float ui_draw_text_args(uint32_t length, const char* text, const UiPanelFrame& frame, int32_t ui_layer,
                        const TextParams& params, const AnchoredPoint& point, float width, const AnchoredRect& clip) {
  const ArenaMark mark = arena_mark();
  PanelTextLayout l;
  float height = 0.0f;
  if (panel_text_layout(length, text, width, params, &l))
    height = panel_text_at_point(l, frame, ui_layer, params, point, width, clip);
  arena_restore(mark);
  return height;
}

float ui_draw_text_measured(uint32_t length, const char* text, float* out_widest, const UiPanelFrame& frame,
                            int32_t ui_layer, const TextParams& params, const AnchoredPoint& point,
                            const AnchoredRect& clip) {
  const ArenaMark mark = arena_mark();
  PanelTextLayout l;
  float height = 0.0f;
  *out_widest = 0.0f;
  if (panel_text_layout(length, text, kMeasureWidth, params, &l)) {
    // Starts from 0, so a failed or empty layout reports 0; lines of 120, 310 and 95 units report
    // 310.
    for (uint32_t i = 0; i < l.line_count; ++i) *out_widest = std::max(*out_widest, l.lines[i].visible_width);
    height = panel_text_at_point(l, frame, ui_layer, params, point, kMeasureWidth, clip);
  }
  arena_restore(mark);
  return height;
}

// Gathers what the text shader needs from the frame and the style's text look. The look's records
// are pointed to, but its colour rows are copied because the bounce is added to them.
UiTextRunParams* ui_build_text_run_params(const UiPanelFrame& frame, float alpha) {
  if (!frame.style) return nullptr;
  auto* p = static_cast<UiTextRunParams*>(gfx_alloc_draw_record(sizeof(UiTextRunParams), 8));
  if (!p) return nullptr;
  const UiPanelStyle& s = *frame.style;
  // Clears the block so that a look without colour rows starts from zeros and the unset word has a
  // fixed value.
  std::memset(p, 0, sizeof *p);
  p->alpha = alpha;
  p->frame_record = s.text.frame;
  // Points into this same block, so a block copied by value would still refer to the first one's
  // rows.
  p->rows = p->rows_copy;
  p->params = s.text.params;
  p->one = 1.0f;
  p->open_time = frame.open_time;
  for (int i = 0; i < 4; ++i) p->ndc[i] = frame.ndc[i];
  const Float2 r = rand_unit_pair_from_seed(frame.seed);
  p->random[0] = r.x, p->random[1] = r.y;
  // Copies 26 floats, so the look must supply at least that many. The bounce then repeats its four
  // offsets over entries 2 to 9: an offset of 0.1 with shader_offsets[1] of 2 raises entries 3 and
  // 7 by 0.2 each.
  if (s.text.colour_rows) std::memcpy(p->rows_copy, s.text.colour_rows, sizeof p->rows_copy);
  // The eight floats after the scroll pair lean with the bounce.
  if (s.bounce)
    for (int i = 0; i < 8; ++i) p->rows_copy[2 + i] += frame.bounce_offset * s.bounce->shader_offsets[i & 3];
  return p;
}

const float* ui_build_text_glow_record(float alpha) {
  auto* record = static_cast<float*>(gfx_alloc_draw_record(sizeof(float), 8));
  if (record) *record = alpha;
  return record;
}

// Bypasses ui_queue_panel_text, so there is one run for all the entries and the shadow fade is
// applied here as well.
bool ui_queue_fitted_text(const UiPanelFrame& frame, const AnchoredRect& clip, uint32_t row, float size, uint8_t font,
                          const GlyphEntry* entries, uint32_t entry_count, const TextStyle& style, uint16_t blend) {
  const float alpha = frame.fade[2];
  if (!(alpha >= kUiMinAlpha) || !entries || !entry_count || !g_gfx_layers) return false;
  uint32_t mesh_layer = 0, item_layer = 0;
  uint8_t overlay = 0;
  ui_resolve_draw_layer(-1, &mesh_layer, &item_layer, &overlay);
  const UiTextRunParams* block = ui_build_text_run_params(frame, alpha);
  if (!block) return false;
  TextStyle main = style;
  main.shadow_colour = ui_fade_colour_word(style.shadow_colour, alpha);
  // Pushed only after the block exists, so a full frame arena cannot leave a run without
  // parameters. The row is narrowed to 8 bits.
  TextRun* run = text_push_run(0, blend, main, font, size, uint8_t(row));
  if (!run) return false;
  run->parameters = &block->alpha;
  return text_link_run(clip, &g_gfx_layers[item_layer], ui_sort_box(0), entries, entry_count, run) != nullptr;
}

uint32_t ui_draw_text_fitted(const UiFittedTextRequest& request, const UiGrid& grid, const MeasuredCell* cells) {
  // Tested here to avoid placing glyphs for a faded panel; ui_queue_fitted_text tests again
  // because it can be called directly.
  if (!request.frame || !(request.frame->fade[2] >= kUiMinAlpha) || !cells) return 0;
  float size = 0.0f;
  const uint32_t row = text_select_size_row(request.params.font, &size, ui_span_length(request.size), request.scaled);
  uint32_t count = 0;
  const GlyphEntry* entries = text_place_cell_glyphs(&count, grid, cells, request.params, request.x, request.y);
  if (!entries || !count) return 0;
  return ui_queue_fitted_text(*request.frame, request.clip, row, size, request.params.font, entries, count, request.params.style,
                              request.params.blend)
             ? count
             : 0;
}

uint32_t ui_draw_text_clipped(const UiGrid& grid, const UiPanelFrame& frame, int32_t ui_layer,
                              const LaidOutCell* cells, const TextParams& params, const AnchoredRect& clip, float x_value,
                              float y_value) {
  if (!(frame.fade[2] >= kUiMinAlpha) || !cells || !grid.rows || !grid.columns) return 0;
  uint32_t queued = 0;
  for (uint32_t r = 0; r < grid.row_count; ++r) {
    for (uint32_t c = 0; c < grid.column_count; ++c) {
      // Cells lie row by row: in a grid of 4 columns, row 2 and column 1 is cell 2 * 4 + 1 = 9.
      const LaidOutCell& cell = cells[r * grid.column_count + c];
      if (!cell.lines || !cell.text) continue;
      const float left = grid.columns[c].position + x_value, top = grid.rows[r].position + y_value;
      // Both corners hang on the clip rect's first anchor, since cell positions are plain offsets
      // with no anchor of their own.
      const AnchoredRect rect{left, top, left + grid.columns[c].size, top + grid.rows[r].size, clip.anchor0,
                              clip.anchor0};
      AnchoredRect seen;
      ui_intersect_rects(rect, clip, &seen);
      // The intersection only decides whether to skip the cell. A partly visible cell is queued
      // with its whole rect, so its text does not shift, and the clip rect goes along with it.
      if (ui_rect_is_empty(seen)) continue;
      // A cell counts only when a sort layer comes back, so one refused for lack of a parameter
      // block is not counted.
      if (ui_queue_panel_text(frame, ui_layer, params, cell.text, rect, clip, cell.lines, cell.lines_total,
                              cell.height, cell.program, cell.program_size))
        ++queued;
    }
  }
  return queued;
}
