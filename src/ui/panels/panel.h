// UI panels: a box that grows open from a small square, bounces once when it
// reaches full size and fades out through a keyframed curve when it closes.
// The owner keeps a UiPanel, advances its open time each frame and asks for
// the frame's UiPanelFrame, which every UI draw call of the panel reads.
// Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"

struct EmitterDesc;

// How fast a panel opens and how hard it bounces.
struct UiPanelSizeRule {
  float speed;        // virtual units per second
  float min_factor;   // of the border size, times 720: the smallest side
  float aspect;       // k: each phase is at least k times the other side
  float kick;         // bounce kick on reaching full size
  uint32_t count;
};

struct UiCloseKey {
  float time;
  float values[4];  // the fade lanes
  float alpha;
};
struct UiCloseCurve {
  float duration;  // seconds
  const UiCloseKey* keys;
  uint16_t key_count;
};

struct UiBounceRule {
  float kick_scale;
  float rate;               // spring rate per update
  float shader_offsets[4];  // times the offset, added to text and box shader vectors
  float glow_offsets[4];    // times the offset, added to the glow colour
  float extra[4];
};

// A look: frame record (border size first), colour rows, shader parameters.
struct UiLook {
  const float* frame;
  const float* colour_rows;
  const void* params;
};

struct UiPanelStyle {
  const EmitterDesc* emitters[3];  // edge backdrop; each may be null
  UiLook body;
  const UiLook* box;
  UiLook text;
  uint8_t glow;  // boxes, shapes and texts on the overlay also draw a glow
  float glow_colour[4];
  const UiPanelSizeRule* size;
  const UiCloseCurve* close;
  const UiBounceRule* bounce;
};

// A panel's persistent clock and bounce, owned by whoever shows it.
struct UiPanel {
  uint8_t owner;
  uint8_t key_cursor;  // close-curve interval found last
  uint32_t seed;
  double open_time;    // seconds since it began to open
  double close_start;  // open time when closing began; +infinity while open
  float close_key_time;
  float bounce_offset;
  float bounce_velocity;
};

// What the draw calls read for one frame of a panel (frame arena).
struct alignas(16) UiPanelFrame {
  const UiPanelStyle* style;
  float bounce_offset;
  double open_time;
  double close_start;
  float fade[4];  // fall from 1 at different speeds as the panel closes
  float alpha;
  uint32_t seed;  // panel seed XOR the caller's salt
  float ndc[4];   // animated rect {left, top, right, bottom}
};

// Width and height of a rect in virtual units, its anchors' offsets included.
float ui_panel_rect_width(const AnchoredRect& rect);
float ui_panel_rect_height(const AnchoredRect& rect);

// A new panel: open time 0 (or `open_time`, 100 for elements shown fully
// open), open, zero spring, the given seed.
void ui_init_panel(UiPanel* panel, uint32_t seed, double open_time);

// Kicks the bounce when the step to `new_open_time` carries the panel to
// full size. Call before ui_update_panel_clock.
void ui_kick_panel_bounce(UiPanel* panel, const UiPanelStyle& style, double new_open_time, const AnchoredRect& rect);
// Stores both times, finds the close-curve time and steps the spring once.
void ui_update_panel_clock(double new_open_time, double close_start, UiPanel* panel, const UiPanelStyle& style);
// The four fade values and alpha at the panel's close-curve time.
void ui_eval_key_pair(const UiPanel& panel, const UiPanelStyle& style, float out_values[4], float* out_alpha);
// The rect as grown so far (same anchors) into `out_rect`, without a frame.
void ui_grow_panel_rect(const AnchoredRect& rect, AnchoredRect* out_rect, const UiPanel& panel,
                        const UiPanelStyle& style);
// The frame of this update in the frame arena (null when it is full); the
// grown rect goes to `out_rect`. With `linear_fade` the first two lanes are 1
// and alpha falls linearly over the close.
UiPanelFrame* ui_animate_panel_rect(const AnchoredRect& rect, AnchoredRect* out_rect, const UiPanel& panel,
                                    const UiPanelStyle& style, bool linear_fade, uint32_t salt);
// The same frame written into caller memory (tests, pages that keep one).
void ui_fill_panel_frame(UiPanelFrame* frame, const AnchoredRect& rect, AnchoredRect* out_rect, const UiPanel& panel,
                         const UiPanelStyle& style, bool linear_fade, uint32_t salt);

// The two constant styles of the menus: the front end's and the overlay's.
extern const UiPanelStyle kFeStyleFront;
extern const UiPanelStyle kFeStyleOverlay;
// Smallest alpha a UI element draws with: half of one 8-bit step.
constexpr float kUiMinAlpha = 1.0f / 510.0f;
