// What the overlay pages share: the open and close step of a page, numbers
// with digit groups, bit lists and geometry on anchored rects. Main thread
// only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/draw/calls.h"
#include "ui/draw/items.h"
#include "ui/panels/panel.h"

// The record every overlay page starts with.
struct FePage {
  UiPanel panel;
  float close_timer;
  uint8_t shown;
  uint8_t want_shown;  // written by whoever opens or closes the page
  uint8_t edge;        // set by the opener, cleared by the page step
};

// True while the page is shown; a closing page stays shown until its
// panel's close curve and backdrop particles have run out.
bool fe_page_step(FePage* page);
// The longest compiled particle lifetime of the style's backdrop emitters.
float fe_panel_style_duration(const UiPanelStyle& style);

// The decorations of the overlay's panels: the picture behind the panel,
// darkened and greyed, shows through the body so that the page reads over
// a bright scene. The overlay backdrop serves message box 1, caption bar 1
// and the page lists; the details backdrop keeps more of the colour of the
// song page's preview behind its details.
extern const UiPanelDecoration kFeOverlayBackdrop;
extern const UiPanelDecoration kFeDetailsBackdrop;

// |value| with "," between groups of three, "-" first when negative, cut so
// that the terminator fits in `capacity` bytes; the characters written.
size_t fe_format_thousands(char* out, size_t capacity, int32_t value);
// The indices 0-8 of the set (clear) bits of a 9-bit mask, increasing.
uint32_t fe_bits_to_indices(uint32_t out[9], uint32_t mask);
uint32_t fe_clear_bits_to_indices(uint32_t out[9], uint32_t mask);

// The rect's corners relative to anchor 0: union and containment.
void fe_rect_union(const AnchoredRect& rect, const AnchoredRect& acc, AnchoredRect* out);
bool fe_rect_contains(const AnchoredRect& outer, const AnchoredRect& inner);
void fe_rect_centre(const AnchoredRect& rect, AnchoredPoint* out);
void fe_convert_rect(const AnchoredRect& rect, AnchoredRect* out, uint8_t a0, uint8_t a1);
// The bottom-left corner placed relative to the rect's second anchor.
void fe_rect_corner_in_right_space(const AnchoredRect& rect, AnchoredPoint* out);
// A band centred on the inset screen, at most 4:3 wide, less `inset`.
void fe_centred_band(AnchoredRect* out, float inset, float top, float bottom);

// The boxes that cover the screen this frame, rebuilt by the page drawing.
constexpr int kFeCoverBoxes = 4;
extern AnchoredRect g_fe_cover_boxes[kFeCoverBoxes];
// True when `rect` meets one of the first `count` cover boxes (at most all four).
bool fe_rect_covered(int32_t count, const AnchoredRect& rect);

struct TextParams;

// A coloured textured rect {x, y, w, h} in NDC on a UI list; null when the
// frame arena is full or the rect has no extent.
UiDrawItem* fe_push_colour_rect(uint32_t colour, DrawLayer* layer, uint8_t sort_layer, uint32_t state_a,
                                uint32_t state_b, float x_value, float y_value, float width, float height, float s0, float t0, float s1,
                                float t1);
// The rect's resolved corners on sort layer 128.
UiDrawItem* fe_push_anchored_rect(DrawLayer* layer, uint32_t state_a, uint32_t state_b, const AnchoredRect& rect,
                                  uint32_t colour, float s0, float t0, float s1, float t1);
// The part of a picture inside the clip rect, its texture cut to match;
// nothing when none of it shows.
UiDrawItem* fe_draw_clipped_picture(const AnchoredRect& rect, DrawLayer* layer, uint32_t state_a, uint32_t state_b,
                                    const AnchoredRect& clip, float alpha);
UiDrawItem* fe_draw_picture_box(const AnchoredPoint& point, DrawLayer* layer, const AnchoredRect& clip,
                                uint32_t state_a, uint32_t state_b, float alpha);
// Height of a text laid out at `width`, braces expanded; the widest line's
// width too (0 for no lines). The arena is as it was afterwards.
float fe_text_height(uint32_t length, const char* text, float width, const TextParams& params);
float fe_text_extent(uint32_t length, const char* text, float width, const TextParams& params, float* out_widest);
// The font size row a style draws with and the size it draws at: scaled
// rows when the style's row bits ask for them (or, with neither bit, when
// its font does) and the text call allows them.
uint32_t fe_text_size_row(const TextParams& params, float* out_size);
// Width and height of a string-table text as the style lays it out.
void fe_measure_string_id(uint32_t id, const TextParams& params, float* out_width, float* out_height);

// A point relative to anchor 0 in virtual units, and in NDC.
void fe_point_to_virtual_vec(const AnchoredPoint& point, float out[2]);
void fe_point_to_ndc_vec(const AnchoredPoint& point, float out[2]);
// The four NDC corners of a line from a to b, `thickness` virtual units to
// either side: a's two ends, then b's. A line shorter than 2^-10 runs along x.
void fe_line_corners(const AnchoredPoint& first, const AnchoredPoint& second, float thickness, float out[4][2]);
// Draws that line as a rotated span (the rect from a's first end to b's
// second) in the text style's colour, faded with the panel, on the UI
// layer's box sort layer.
UiDrawCallResult fe_draw_line(const AnchoredPoint& first, const AnchoredPoint& second, float thickness, const UiPanelFrame& frame,
                              int32_t ui_layer, const TextParams& params);

// The menus' selection highlight and bullet boxes: soft shapes with their
// state words and colour blocks.
extern const UiShapeStyle kFeHighlightShape;
extern const UiShapeStyle kFeBulletShape;
UiDrawCallResult fe_draw_highlight(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                   const float ndc_rect[4]);
// The same shape in another colour block.
UiDrawCallResult fe_draw_highlight_in(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                      const float ndc_rect[4], const float colour[4]);
UiDrawCallResult fe_draw_bullet(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                                const float ndc_rect[4]);
