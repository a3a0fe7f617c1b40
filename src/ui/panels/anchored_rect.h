// Anchored rectangles, points and spans, and the screen metrics every
// conversion between their coordinate spaces reads. A coordinate is an offset
// from an anchor (corner, edge midpoint or centre of one of three frames) in
// virtual units (720 = viewport height) or pixels, so one layout serves
// every resolution. Main thread only.
#pragma once
#include <cstdint>

// Anchor byte: bits 0-1 frame (0 centred 1280x720 frame, 1 screen, 2 inset
// screen), bits 2-3 horizontal position (0 left, 1 right, 2 centre), bits 4-5
// vertical position (0 top, 1 bottom, 2 centre), bit 6 pixels. Bytes naming an
// unused frame or position, or with bit 7 set, read as 0.
enum : uint8_t {
  kAnchorCentred = 0,
  kAnchorScreen = 1,
  kAnchorInset = 2,
  kAnchorLeft = 0 << 2,
  kAnchorRight = 1 << 2,
  kAnchorHCentre = 2 << 2,
  kAnchorTop = 0 << 4,
  kAnchorBottom = 1 << 4,
  kAnchorVCentre = 2 << 4,
  kAnchorPixels = 1 << 6,
};

struct AnchoredRect {
  float left, top, right, bottom;
  uint8_t anchor0, anchor1;
};
struct AnchoredPoint {
  float x, y;
  uint8_t anchor;
};
// A length: the distance from the start anchor to the end anchor plus value.
struct AnchoredSpan {
  float value;
  uint8_t start, end;
};

struct UiScreenMetrics {
  float virtual_width;
  float usable_width;
  float usable_height;
  uint16_t margin_x, margin_y;
  uint16_t width, height;
  float eighth_half_width, eighth_half_height;  // 4 W, 4 H
  float inv_eighth_half_width, inv_eighth_half_height;
  float aspect, inverse_aspect, display_correction;
  float to_ndc[2][2];    // per space {x, y}
  float from_ndc[2][2];  // per space {x, y}
  float pixels_per_unit_x, units_per_pixel_x, pixels_per_unit_y, units_per_pixel_y;
  float half_width, half_height, inv_half_width, inv_half_height;
  float h_ndc[11];    // horizontal position x 4 + frame
  float v_ndc[11];    // vertical position x 4 + frame
  float h_units[27];  // space x 16 + horizontal position x 4 + frame
  float v_units[27];  // space x 16 + vertical position x 4 + frame
};
extern UiScreenMetrics g_ui_screen;

// Recomputes the metrics from the viewport's pixel size, the screen margins
// (virtual units) and the back buffer's aspect, then rescales the fonts. A
// zero-sized viewport (a minimised window) keeps the last metrics.
void text_set_screen_size(float width, float height, uint16_t margin_x, uint16_t margin_y, float aspect);
// The metrics only, without the fonts (for tests and the start-up).
void ui_compute_screen_metrics(UiScreenMetrics* out, float width, float height, uint16_t margin_x, uint16_t margin_y,
                               float aspect);

// The byte as the tables read it: invalid bytes become 0.
uint8_t ui_anchor_valid(uint8_t anchor);
float ui_anchor_hoff(uint8_t anchor);  // offset from the screen centre in the anchor's space
float ui_anchor_voff(uint8_t anchor);
float ui_anchor_nh(uint8_t anchor);  // the same in NDC
float ui_anchor_nv(uint8_t anchor);

void ui_convert_rect(uint8_t dst0, float* x0, float* y0, float* x1, float* y1, float sx0, float sy0, uint8_t src0,
                     float sx1, float sy1, uint8_t src1, uint8_t dst1);
float ui_convert_x(uint8_t first, uint8_t second, float x_value);  // x relative to b, expressed relative to a
float ui_convert_y(uint8_t first, uint8_t second, float y_value);
void ui_convert_x4(uint8_t anchor, float x_values[4]);
void ui_point_to_virtual(uint8_t anchor, float* out_x, float* out_y, float x_value, float y_value);
void ui_point_to_anchor_space(uint8_t anchor, AnchoredPoint* out, float ndc_x, float ndc_y);
float ui_rect_width(const AnchoredRect& rect);
float ui_rect_width_in_space(uint8_t anchor, const AnchoredRect& rect);
float ui_rect_height_in_space(uint8_t anchor, const AnchoredRect& rect);
bool ui_rect_is_empty(const AnchoredRect& rect);
float ui_span_width(const AnchoredSpan& items);
float ui_span_length(const AnchoredSpan& items);
uint8_t ui_span_set_length(AnchoredSpan* items, uint8_t anchor, float length);
void ui_intersect_rects(const AnchoredRect& first, const AnchoredRect& second, AnchoredRect* out);
void ui_align_rect(const AnchoredRect& rect, uint32_t mode, AnchoredRect* out, float width, float height);
void ui_rect_around_point(const AnchoredPoint& point, uint32_t mode, AnchoredRect* out, float width, float up, float down);
void ui_resolve_rect_edges(const AnchoredRect& rect, float* x0, float* y0, float* x1, float* y1);
void ui_rect_to_ndc(const AnchoredRect& rect, float out[4]);
void ui_resolve_rect(const AnchoredRect& rect, float first[4], float second[4]);
// Eighths of a pixel from the viewport centre, y up, rounded half to even.
void ui_anchor_point_to_subpixel(uint8_t anchor, int32_t* out_x, int32_t* out_y, float x_value, float y_value);
void ui_rect_to_subpixel(const AnchoredRect& rect, int16_t out[4]);
// NDC rects are {left, top, right, bottom}, top above bottom. True when the
// intersection is wider and taller than 2^-10; it is written either way.
bool ui_clip_ndc_rect(float out[4], const float first[4], const float second[4]);
