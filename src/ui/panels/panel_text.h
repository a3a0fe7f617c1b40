// Markup text that belongs to a panel: expanded, compiled, laid out in a
// rect or at a point and queued above the panel's body on its UI layer,
// fading with the panel's UiPanelFrame (and glowing on the overlay when the
// panel's style glows). The bump arena is as it was after every call. Main
// thread only.
#pragma once
#include <cstdint>

#include "ui/text/fonts.h"
#include "ui/text/layout.h"
#include "ui/panels/panel.h"

// Queues laid-out lines; nothing when the frame's third fade is below 1/510.
// Returns the sort layer of the main runs (0 when nothing was queued).
uint8_t ui_queue_panel_text(const UiPanelFrame& frame, int32_t ui_layer, const TextParams& params, const char* text,
                            const AnchoredRect& rect, const AnchoredRect& clip, const TextLine* lines,
                            uint32_t line_count, float text_height, const uint8_t* program, uint32_t program_size);
// Laid out at the rect's width; returns the text's height.
float ui_draw_text_in_rect(uint32_t length, const char* text, const AnchoredRect& rect, const UiPanelFrame& frame,
                           int32_t ui_layer, const TextParams& params, const AnchoredRect& clip);
// Laid out at `width` and placed at the point by the placement byte: with
// top alignment the point is the first baseline, with bottom the last.
float ui_draw_text_args(uint32_t length, const char* text, const UiPanelFrame& frame, int32_t ui_layer,
                        const TextParams& params, const AnchoredPoint& point, float width, const AnchoredRect& clip);
// Laid out at 1280 units; the widest visible line goes to `out_widest`.
float ui_draw_text_measured(uint32_t length, const char* text, float* out_widest, const UiPanelFrame& frame,
                            int32_t ui_layer, const TextParams& params, const AnchoredPoint& point,
                            const AnchoredRect& clip);

// What a panel's text runs carry for their shaders (frame arena, one per
// call): the fade, look B's records, the panel's clock, rect and seed, and
// a copy of look B's colour rows whose first two rows lean with the bounce.
struct alignas(8) UiTextRunParams {
  float alpha;
  uint32_t unset;
  const float* frame_record;  // look B's frame record
  const float* rows;          // the copy below
  const void* params;         // look B's params record
  float one;
  double open_time;
  float ndc[4];
  float random[2];
  float rows_copy[26];
};
// Null when the frame arena is full (the caller skips its draw).
UiTextRunParams* ui_build_text_run_params(const UiPanelFrame& frame, float alpha);
// The glow runs' record (the alpha alone), from the frame arena; null when
// it is full.
const float* ui_build_text_glow_record(float alpha);

struct UiGrid;
struct MeasuredCell;
struct GlyphEntry;
// A grid of measured cells drawn into the scene (UI layer -1): the font of
// `params`, its size the length of `size`, rows chosen scaled or not.
struct UiFittedTextRequest {
  const UiPanelFrame* frame;
  AnchoredSpan size;
  bool scaled;
  TextParams params;
  AnchoredRect clip;
  float x, y;  // offset of the grid's positions
};
// Returns the glyph entries queued (0 when faded, empty or out of room).
uint32_t ui_draw_text_fitted(const UiFittedTextRequest& request, const UiGrid& grid, const MeasuredCell* cells);
// Glyph entries made directly, queued on the scene's UI layer (-1) at sort
// layer 130 with the run parameter block; never a glow. False when nothing
// was queued.
bool ui_queue_fitted_text(const UiPanelFrame& frame, const AnchoredRect& clip, uint32_t row, float size, uint8_t font,
                          const GlyphEntry* entries, uint32_t entry_count, const TextStyle& style, uint16_t blend);

// A laid-out grid (one laid-out text per cell, row by row): each cell whose
// rect, offset by (x, y), meets the clip rect is queued in its cell rect.
// Returns the cells queued.
struct LaidOutCell;
uint32_t ui_draw_text_clipped(const UiGrid& grid, const UiPanelFrame& frame, int32_t ui_layer,
                              const LaidOutCell* cells, const TextParams& params, const AnchoredRect& clip, float x_value,
                              float y_value);
