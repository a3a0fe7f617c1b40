// The non-text UI of a panel: its body with the frame border, boxes, pulsing
// boxes and soft-cornered shapes with glow and drop shadow. Each call reads
// the panel's UiPanelFrame, skips what its fade makes invisible and queues
// UiDrawItems on the sort layers of its UI layer. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

#include "ui/text/fonts.h"
#include "ui/draw/items.h"
#include "ui/panels/panel.h"

// Optional look of a decorated panel, owned by the caller.
struct UiPanelDecoration {
  uint8_t enabled;
  float hue_angle;
  float saturation, scale;
  float colour[4];
  uint16_t texture_id;  // 2: the screen behind the panel, mapped by position
  float params[4];
};

struct UiPulseStyle {
  float rate;   // radians per second
  float depth;  // 0..1
  float colour_a[4], colour_b[4];
};

// Shape look: radius, edge width factor, rounded when the third float > 0,
// then the shader's colour vectors.
struct UiShapeStyle {
  float values[16];
};

// Sort layers within UI layer n.
constexpr uint8_t ui_sort_panel_ring(int32_t count) { return uint8_t(126 + 5 * count); }
constexpr uint8_t ui_sort_panel(int32_t count) { return uint8_t(127 + 5 * count); }
constexpr uint8_t ui_sort_pulse(int32_t count) { return uint8_t(128 + 5 * count); }
constexpr uint8_t ui_sort_shadow(int32_t count) { return uint8_t(129 + 5 * count); }
constexpr uint8_t ui_sort_box(int32_t count) { return uint8_t(130 + 5 * count); }
constexpr uint8_t ui_sort_particles(int32_t count) { return uint8_t(131 + 5 * count); }
constexpr uint8_t ui_sort_glow(int32_t count) { return uint8_t(count + 1); }

// Each byte times the factor, rounded to nearest even, clamped to 0..255.
uint32_t ui_fade_colour_word(uint32_t colour, float factor);
uint32_t ui_tint_colour_word(const float factors[4], uint32_t colour);
// Primitives of a vertex count by primitive kind (points, lines, strip, list).
uint32_t ui_primitive_count(uint32_t kind, uint32_t vertices);
// Cuts a quad at the clip rect (NDC, top above bottom) and moves its texture
// coordinates in proportion; false when nothing is left.
bool ui_clip_textured_quad(const float clip[4], float out_uv[4], float out_rect[4], float x_value, float y_value, float width,
                           float height, const float uv[4]);

// Quads of a panel's frame: the centre (1), the ring (4) or, without a
// border that fits, the whole rect (1); rects {x, y, width, height} in NDC
// with their texture rects. Returns the count.
enum class UiFramePart : uint8_t { kCentre, kRing };
uint32_t ui_build_frame_quads(const UiPanelFrame& frame, UiFramePart part, float out_rects[4][4],
                              float out_uv[4][4]);

// Items pushed by the last call (tests read them).
struct UiDrawCallResult {
  UiDrawItem* items[3];
  uint32_t count;
};

UiDrawCallResult ui_draw_panel(const UiPanelFrame& frame, int32_t ui_layer, const UiPanelDecoration* decoration,
                               bool border);
UiDrawCallResult ui_draw_box(const UiPanelFrame& frame, int32_t ui_layer, const TextParams* shadow, uint32_t state_a,
                             uint32_t state_b, float x_value, float y_value, float width, float height, float depth,
                             const float uv[4], uint32_t colour);
UiDrawCallResult ui_draw_pulse_box(const UiPanelFrame& frame, const UiPulseStyle& style, const float ndc_rect[4],
                                   int32_t ui_layer);
UiDrawCallResult ui_queue_shape(const UiShapeStyle& style, const float ndc_rect[4], const float shadow_offset[2],
                                const UiPanelFrame& frame, int32_t ui_layer, uint32_t state_a, uint32_t state_b,
                                const float colour[4], uint32_t shadow_colour);
// The shape with the text style's drop shadow, when it has one.
UiDrawCallResult ui_draw_shape(const TextParams& params, const UiPanelFrame& frame, int32_t ui_layer,
                               const UiShapeStyle& style, uint32_t state_a, uint32_t state_b, const float colour[4],
                               const float ndc_rect[4]);

// Alpha of a pulse box at the panel's open time (before the fade).
float ui_pulse_alpha(const UiPulseStyle& style, double open_time);

// A picture box: a quad given by its four corners (NDC, y up) and their
// texture coordinates, faded by the fourth fade value; glow and shadow as
// text-rectangle items like ui_draw_box.
UiDrawCallResult ui_draw_text_widget(const UiPanelFrame& frame, int32_t ui_layer, const TextParams* shadow,
                                     uint32_t state_a, uint32_t state_b, const float quad[8], const float uv[8],
                                     uint32_t colour);
// A soft bar along a span {x0, y0, x1, y1} (NDC) in the fixed span style,
// with the text style's shadow scaled by the span's horizontal extent.
UiDrawCallResult ui_draw_rotated_span(const TextParams& params, const float span[4], const UiPanelFrame& frame,
                                      int32_t ui_layer, const float colour[4]);

// The UI camera's plane the backdrop is emitted on: its distance and its
// half height there (the rect's NDC y times it).
constexpr float kUiPlaneDistance = 15.0f;
constexpr float kUiPlaneHalfHeight = 15.0f * 0.41421356f;  // a 45-degree vertical field
// The plane's half height under the UI view's field (the main camera's, or
// the auxiliary camera's while it is on); kUiPlaneHalfHeight when the field
// is not a usable angle.
float ui_plane_half_height();
struct UiBackdropEdge {
  Mat34 transform;  // x along the edge, y outward, centred on it
  float length;
};
// The four edges of an NDC rect on the plane: top, right, bottom, left.
uint32_t ui_backdrop_edges(const float ndc[4], float aspect, float half_height, UiBackdropEdge out[4]);
// Spawns and submits the style's edge emitters into `layer` (sort layer of
// the particles of UI layer n); returns the instances queued.
uint32_t ui_spawn_panel_backdrop(const UiPanelFrame& frame, int32_t count, DrawLayer* layer);
