/*
 * Converts points, rectangles and spans between anchors by way of NDC, with offsets and scales
 * worked out beforehand for the current viewport. A size change fills g_ui_screen and the
 * conversions only read it, so the metrics must be set before any layout is computed. A conversion
 * adds the source anchor's offset from the screen centre, scales to NDC, scales into the target
 * space and subtracts the target anchor's offset. Units and pixels count y downwards but NDC
 * counts it upwards, which is why the y scales are negative.
 */
#include "ui/panels/anchored_rect.h"

#include <algorithm>
#include <cmath>

#include "ui/text/fonts.h"

// Starts zeroed; until it is filled, a conversion between two different anchors returns 0 because
// its scales are 0.
UiScreenMetrics g_ui_screen;

// Both sizes are divisors and must be above zero; text_set_screen_size checks that before it
// calls. The virtual height is fixed at 720 and the width follows the aspect: 1920x1080 gives 1280
// units and 1.5 pixels per unit, 1440x1080 gives 960 units.
void ui_compute_screen_metrics(UiScreenMetrics* out, float weight, float value, uint16_t mx, uint16_t my, float aspect) {
  UiScreenMetrics m{};
  const float vw = 720.0f * weight / value;
  const float fmx = float(mx), fmy = float(my);
  m.virtual_width = vw;
  m.usable_width = vw - 2.0f * fmx;
  m.usable_height = 720.0f - 2.0f * fmy;
  m.margin_x = mx;
  m.margin_y = my;
  // Limited first, since converting a float beyond the range of uint16_t is undefined.
  m.width = uint16_t(std::min(weight, 65535.0f));
  m.height = uint16_t(std::min(value, 65535.0f));
  m.eighth_half_width = 4.0f * weight;
  m.eighth_half_height = 4.0f * value;
  m.inv_eighth_half_width = 1.0f / (4.0f * weight);
  m.inv_eighth_half_height = 1.0f / (4.0f * value);
  m.aspect = weight / value;
  m.inverse_aspect = value / weight;
  m.display_correction = aspect * value / weight;
  m.to_ndc[0][0] = 2.0f / vw;
  m.to_ndc[0][1] = -1.0f / 360.0f;
  m.to_ndc[1][0] = 2.0f / weight;
  m.to_ndc[1][1] = -2.0f / value;
  m.from_ndc[0][0] = vw / 2.0f;
  m.from_ndc[0][1] = -360.0f;
  m.from_ndc[1][0] = weight / 2.0f;
  m.from_ndc[1][1] = -value / 2.0f;
  m.pixels_per_unit_x = weight / vw;
  m.units_per_pixel_x = vw / weight;
  m.pixels_per_unit_y = value / 720.0f;
  m.units_per_pixel_y = 720.0f / value;
  m.half_width = weight / 2.0f;
  m.half_height = value / 2.0f;
  m.inv_half_width = 2.0f / weight;
  m.inv_half_height = 2.0f / value;
  // One entry per frame: centred, screen, inset. The centred frame stays 1280 units wide, so on a
  // 960-unit screen its left edge lies at -1.33, outside the viewport.
  const float left_ndc[3] = {-1280.0f / vw, -1.0f, -(1.0f - 2.0f * fmx / vw)};
  const float top_ndc[3] = {1.0f, 1.0f, 1.0f - fmy / 360.0f};
  const float left_units[3] = {-640.0f, -vw / 2.0f, -(vw - 2.0f * fmx) / 2.0f};
  const float top_units[3] = {-360.0f, -360.0f, -(720.0f - 2.0f * fmy) / 2.0f};
  // Right and bottom mirror left and top about the screen centre. The centre positions (8 to 10,
  // and 24 to 26 in pixels) are not written here and keep the 0 from the initialisation of m.
  for (int f = 0; f < 3; ++f) {
    m.h_ndc[f] = left_ndc[f];
    m.h_ndc[4 + f] = -left_ndc[f];
    m.v_ndc[f] = top_ndc[f];
    m.v_ndc[4 + f] = -top_ndc[f];
    m.h_units[f] = left_units[f];
    m.h_units[4 + f] = -left_units[f];
    m.v_units[f] = top_units[f];
    m.v_units[4 + f] = -top_units[f];
    m.h_units[16 + f] = left_units[f] * weight / vw;
    m.h_units[20 + f] = -left_units[f] * weight / vw;
    m.v_units[16 + f] = top_units[f] * value / 720.0f;
    m.v_units[20 + f] = -top_units[f] * value / 720.0f;
  }
  *out = m;
}

void text_set_screen_size(float width, float height, uint16_t margin_x, uint16_t margin_y, float aspect) {
  // The negated comparisons also turn away NaN, which a plain "<= 0" test would let through.
  if (!(width > 0.0f) || !(height > 0.0f)) return;  // minimised: keep the last metrics
  ui_compute_screen_metrics(&g_ui_screen, width, height, margin_x, margin_y, aspect);
  text_rescale_fonts();
}

// Every table index is built from a byte that passed through here, so the largest is 16 + 2 * 4 +
// 2 = 26, the last entry of the unit tables. An invalid byte loses its pixel bit as well and reads
// as virtual units. Passing a result in again changes nothing.
uint8_t ui_anchor_valid(uint8_t anchor) {
  if ((anchor & 0x80) || (anchor & 3) == 3 || ((anchor >> 2) & 3) == 3 || ((anchor >> 4) & 3) == 3) return 0;
  return anchor;
}

namespace {
// These helpers do not validate; callers pass a byte from ui_anchor_valid so that the scale
// matches the offset read from the tables.
inline uint32_t anchor_space(uint8_t anchor) { return (anchor >> 6) & 1; }
inline float to_x(uint8_t first) { return g_ui_screen.to_ndc[anchor_space(first)][0]; }
inline float to_y(uint8_t first) { return g_ui_screen.to_ndc[anchor_space(first)][1]; }
inline float from_x(uint8_t first) { return g_ui_screen.from_ndc[anchor_space(first)][0]; }
inline float from_y(uint8_t first) { return g_ui_screen.from_ndc[anchor_space(first)][1]; }
}  // namespace

// On a 1920x1080 viewport the screen's right edge, 0x05, reads entry 5 and gives 640 units; with
// the pixel bit, 0x45 reads entry 21 and gives 960 pixels.
float ui_anchor_hoff(uint8_t anchor) {
  anchor = ui_anchor_valid(anchor);
  return g_ui_screen.h_units[anchor_space(anchor) * 16 + ((anchor >> 2) & 3) * 4 + (anchor & 3)];
}
float ui_anchor_voff(uint8_t anchor) {
  anchor = ui_anchor_valid(anchor);
  return g_ui_screen.v_units[anchor_space(anchor) * 16 + ((anchor >> 4) & 3) * 4 + (anchor & 3)];
}
// The pixel bit plays no part, as an anchor has the same NDC position in either space.
float ui_anchor_nh(uint8_t anchor) {
  anchor = ui_anchor_valid(anchor);
  return g_ui_screen.h_ndc[((anchor >> 2) & 3) * 4 + (anchor & 3)];
}
float ui_anchor_nv(uint8_t anchor) {
  anchor = ui_anchor_valid(anchor);
  return g_ui_screen.v_ndc[((anchor >> 4) & 3) * 4 + (anchor & 3)];
}

// Example at 1920x1080: 300 pixels from the screen's left edge (0x41) to anchor 0 is (-960 + 300)
// * 2/1920 = -0.6875 in NDC, times 640 = -440, minus -640 = 200 units.
float ui_convert_x(uint8_t first, uint8_t second, float x_value) {
  first = ui_anchor_valid(first);
  second = ui_anchor_valid(second);
  if (first == second) return x_value;  // exact: no round trip through NDC
  return (ui_anchor_hoff(second) + x_value) * to_x(second) * from_x(first) - ui_anchor_hoff(first);
}
// The two negative y scales cancel, so y runs down on both sides: -20 from the screen's bottom
// edge (0x11) becomes 340 + 360 = 700 under anchor 0.
float ui_convert_y(uint8_t first, uint8_t second, float y_value) {
  first = ui_anchor_valid(first);
  second = ui_anchor_valid(second);
  if (first == second) return y_value;
  return (ui_anchor_voff(second) + y_value) * to_y(second) * from_y(first) - ui_anchor_voff(first);
}

void ui_convert_rect(uint8_t dst0, float* x0, float* y0, float* x1, float* y1, float sx0, float sy0, uint8_t src0,
                     float sx1, float sy1, uint8_t src1, uint8_t dst1) {
  *x0 = ui_convert_x(dst0, src0, sx0);
  *y0 = ui_convert_y(dst0, src0, sy0);
  *x1 = ui_convert_x(dst1, src1, sx1);
  *y1 = ui_convert_y(dst1, src1, sy1);
}

void ui_convert_x4(uint8_t anchor, float x_values[4]) {
  for (int i = 0; i < 4; ++i) x_values[i] = ui_convert_x(0, anchor, x_values[i]);
}

void ui_point_to_virtual(uint8_t anchor, float* out_x, float* out_y, float x_value, float y_value) {
  *out_x = ui_convert_x(0, anchor, x_value);
  *out_y = ui_convert_y(0, anchor, y_value);
}

// The inverse of resolving a point to NDC. The anchor is stored as given, even if invalid; that
// does no harm because readers validate it again and get the same 0.
void ui_point_to_anchor_space(uint8_t anchor, AnchoredPoint* out, float ndc_x, float ndc_y) {
  out->x = (ndc_x - ui_anchor_nh(anchor)) * from_x(ui_anchor_valid(anchor));
  out->y = (ndc_y - ui_anchor_nv(anchor)) * from_y(ui_anchor_valid(anchor));
  out->anchor = anchor;
}

// Adds offsets without converting, so both anchors must be in the same space, and the width comes
// out in that space.
float ui_rect_width(const AnchoredRect& rect) {
  return (ui_anchor_hoff(rect.anchor1) + rect.right) - (ui_anchor_hoff(rect.anchor0) + rect.left);
}
// The target anchor's offset cancels in the subtraction, so only its pixel bit affects the result.
float ui_rect_width_in_space(uint8_t anchor, const AnchoredRect& rect) {
  return ui_convert_x(anchor, rect.anchor1, rect.right) - ui_convert_x(anchor, rect.anchor0, rect.left);
}
float ui_rect_height_in_space(uint8_t anchor, const AnchoredRect& rect) {
  return ui_convert_y(anchor, rect.anchor1, rect.bottom) - ui_convert_y(anchor, rect.anchor0, rect.top);
}

// Compares in the first corner's anchor. A rect of zero width or height does not count as empty,
// only one whose edges have crossed.
bool ui_rect_is_empty(const AnchoredRect& rect) {
  const float right = ui_convert_x(rect.anchor0, rect.anchor1, rect.right);
  const float bottom = ui_convert_y(rect.anchor0, rect.anchor1, rect.bottom);
  return right < rect.left || bottom < rect.top;
}

float ui_span_width(const AnchoredSpan& items) { return ui_convert_x(0, items.end, items.value) - ui_convert_x(0, items.start, 0.0f); }
float ui_span_length(const AnchoredSpan& items) {
  return ui_convert_y(0, items.end, items.value) - ui_convert_y(0, items.start, 0.0f);
}

// Vertical only. The length is in the space of `anchor`, and start and end may use other spaces;
// the result is 1 when the end anchor is in pixels, else 0.
uint8_t ui_span_set_length(AnchoredSpan* items, uint8_t anchor, float length) {
  const float start = ui_convert_y(anchor, items->start, 0.0f);
  items->value = ui_convert_y(items->end, anchor, start + length);
  return uint8_t(anchor_space(ui_anchor_valid(items->end)));
}

// The result keeps the anchors of `first`, with each edge of `second` converted to the matching
// corner. Rects that do not overlap give crossed edges, which ui_rect_is_empty detects. The local
// copy lets `out` be one of the inputs.
void ui_intersect_rects(const AnchoredRect& first, const AnchoredRect& second, AnchoredRect* out) {
  AnchoredRect r = first;
  r.left = std::max(first.left, ui_convert_x(first.anchor0, second.anchor0, second.left));
  r.top = std::max(first.top, ui_convert_y(first.anchor0, second.anchor0, second.top));
  r.right = std::min(first.right, ui_convert_x(first.anchor1, second.anchor1, second.right));
  r.bottom = std::min(first.bottom, ui_convert_y(first.anchor1, second.anchor1, second.bottom));
  *out = r;
}

// Bits 0-1 of mode place the box horizontally and bits 2-3 vertically: 0 at the near edge, 1 at
// the far edge, otherwise centred. In a rect from 0 to 400, a width of 100 starts at 0, 300 or
// 150. Sizes and result are virtual units under anchor 0.
void ui_align_rect(const AnchoredRect& rect, uint32_t mode, AnchoredRect* out, float width, float height) {
  float x0, y0, x1, y1;
  ui_convert_rect(0, &x0, &y0, &x1, &y1, rect.left, rect.top, rect.anchor0, rect.right, rect.bottom, rect.anchor1, 0);
  AnchoredRect o{};
  switch (mode & 3) {
    case 0: o.left = x0; break;
    case 1: o.left = x1 - width; break;
    default: o.left = (x0 + x1 - width) * 0.5f; break;
  }
  switch ((mode >> 2) & 3) {
    case 0: o.top = y0; break;
    case 1: o.top = y1 - height; break;
    default: o.top = (y0 + y1 - height) * 0.5f; break;
  }
  o.right = o.left + width;
  o.bottom = o.top + height;
  *out = o;
}

// Horizontally the box starts at, ends at or is centred on the point. Vertically the sides that
// `up` or `down` does not limit extend a full screen height of 720, so for a point on the screen
// they reach its edge or beyond.
void ui_rect_around_point(const AnchoredPoint& point, uint32_t mode, AnchoredRect* out, float width, float up,
                          float down) {
  float px, py;
  ui_point_to_virtual(point.anchor, &px, &py, point.x, point.y);
  AnchoredRect o{};
  switch (mode & 3) {
    case 0: o.left = px; break;
    case 1: o.left = px - width; break;
    default: o.left = px - width * 0.5f; break;
  }
  o.right = o.left + width;
  switch ((mode >> 2) & 3) {
    case 0: o.top = py - up; o.bottom = py + 720.0f; break;
    case 1: o.top = py - 720.0f; o.bottom = py + down; break;
    default: o.top = py - 720.0f; o.bottom = py + 720.0f; break;
  }
  *out = o;
}

void ui_resolve_rect_edges(const AnchoredRect& rect, float* x0, float* y0, float* x1, float* y1) {
  const uint8_t a0 = ui_anchor_valid(rect.anchor0), a1 = ui_anchor_valid(rect.anchor1);
  *x0 = to_x(a0) * rect.left + ui_anchor_nh(a0);
  *y0 = to_y(a0) * rect.top + ui_anchor_nv(a0);
  *x1 = to_x(a1) * rect.right + ui_anchor_nh(a1);
  *y1 = to_y(a1) * rect.bottom + ui_anchor_nv(a1);
}
void ui_rect_to_ndc(const AnchoredRect& rect, float out[4]) { ui_resolve_rect_edges(rect, &out[0], &out[1], &out[2], &out[3]); }
void ui_resolve_rect(const AnchoredRect& rect, float first[4], float second[4]) {
  ui_resolve_rect_edges(rect, &first[0], &first[1], &second[0], &second[1]);
  first[2] = first[3] = second[2] = second[3] = 0.0f;
}

// Half the width in eighths of a pixel is 4 W: on a 1920-pixel viewport, 10 pixels from the left
// edge is -0.98958 * 7680 = -7600, or 950 pixels left of the centre.
void ui_anchor_point_to_subpixel(uint8_t anchor, int32_t* out_x, int32_t* out_y, float x_value, float y_value) {
  const uint8_t a = ui_anchor_valid(anchor);
  *out_x = int32_t(std::nearbyint((to_x(a) * x_value + ui_anchor_nh(a)) * g_ui_screen.eighth_half_width));
  *out_y = int32_t(std::nearbyint((to_y(a) * y_value + ui_anchor_nv(a)) * g_ui_screen.eighth_half_height));
}

void ui_rect_to_subpixel(const AnchoredRect& rect, int16_t out[4]) {
  int32_t v[4];
  ui_anchor_point_to_subpixel(rect.anchor0, &v[0], &v[1], rect.left, rect.top);
  ui_anchor_point_to_subpixel(rect.anchor1, &v[2], &v[3], rect.right, rect.bottom);
  // An int16_t reaches about 4096 pixels from the centre; edges farther out stop there instead of
  // wrapping to the opposite side.
  for (int i = 0; i < 4; ++i) out[i] = int16_t(std::clamp(v[i], -32768, 32767));
}

// The top is the larger y, so it takes the minimum and the bottom the maximum. Each output depends
// only on inputs of the same index, so `out` may be either input array.
bool ui_clip_ndc_rect(float out[4], const float first[4], const float second[4]) {
  out[0] = std::max(first[0], second[0]);
  out[1] = std::min(first[1], second[1]);
  out[2] = std::min(first[2], second[2]);
  out[3] = std::max(first[3], second[3]);
  // On a 1920-pixel viewport this is 960 / 1024, just under one pixel of width.
  const float eps = 1.0f / 1024.0f;
  return out[2] - out[0] > eps && out[1] - out[3] > eps;
}
