/*
 * Works out how a panel rect grows open, fades along its close curve and bounces when fully open.
 * UiPanel holds the running state, which ui_update_panel_clock advances and the growing,
 * evaluating and frame filling merely read. ui_kick_panel_bounce compares the stored open time
 * with the new one, so it has to run before ui_update_panel_clock overwrites it.
 * ui_animate_panel_rect then puts the results into a draw record for one frame.
 */
#include "ui/panels/panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/draw/records.h"

namespace {

constexpr float kPanelKeyEpsilon = 1.0f / 1024.0f;

// Bits 2 and 3 of the validated anchor hold the horizontal position, bits 4 and 5 the vertical
// one.
uint8_t anchor_hpos(uint8_t anchor) { return uint8_t((ui_anchor_valid(anchor) >> 2) & 3); }
uint8_t anchor_vpos(uint8_t anchor) { return uint8_t((ui_anchor_valid(anchor) >> 4) & 3); }

// Interpolates the curve between keys `cursor` and `cursor + 1` at `time`.
void eval_close_keys(const UiCloseCurve& curve, uint32_t cursor, float time, float out[4], float* alpha) {
  // Without keys the factors are all 1, which leaves the panel unchanged.
  if (!curve.keys || curve.key_count == 0) {
    for (int i = 0; i < 4; ++i) out[i] = 1.0f;
    *alpha = 1.0f;
    return;
  }
  if (curve.key_count == 1) {
    for (int i = 0; i < 4; ++i) out[i] = curve.keys[0].values[i];
    *alpha = curve.keys[0].alpha;
    return;
  }
  // At least two keys exist here, so the clamp makes cursor + 1 a valid index.
  cursor = std::min<uint32_t>(cursor, curve.key_count - 2u);
  const UiCloseKey& k0 = curve.keys[cursor];
  const UiCloseKey& k1 = curve.keys[cursor + 1];
  const float span = k1.time - k0.time;
  // Keys at nearly the same time would divide by about zero; the earlier key's values are used
  // instead.
  const float f = span < kPanelKeyEpsilon ? 0.0f : (time - k0.time) / span;
  for (int i = 0; i < 4; ++i) out[i] = k0.values[i] + (k1.values[i] - k0.values[i]) * f;
  *alpha = k0.alpha + (k1.alpha - k0.alpha) * f;
}

// Full-size open time: the two growth phases at the opening speed.
double panel_full_time(const AnchoredRect& rect, const UiPanelSizeRule& size) {
  // Has to agree with the phases d and e in ui_grow_panel_rect. For 200 by 100, aspect 2 and speed
  // 1200, they are 200 and 400, so the panel is full after 0.5 s.
  const float w = ui_panel_rect_width(rect), h = ui_panel_rect_height(rect);
  if (size.speed <= 0.0f) return 0.0;
  return double(std::max(h * size.aspect, w) + std::max(w * size.aspect, h)) / size.speed;
}

}  // namespace

float ui_panel_rect_width(const AnchoredRect& rect) { return ui_rect_width(rect); }
float ui_panel_rect_height(const AnchoredRect& rect) {
  return (ui_anchor_voff(rect.anchor1) + rect.bottom) - (ui_anchor_voff(rect.anchor0) + rect.top);
}

void ui_init_panel(UiPanel* panel, uint32_t seed, double open_time) {
  *panel = UiPanel{};
  panel->seed = seed;
  panel->open_time = open_time;
  // Infinity means not closing; ui_update_panel_clock tests for a finite value.
  panel->close_start = std::numeric_limits<double>::infinity();
}

void ui_kick_panel_bounce(UiPanel* panel, const UiPanelStyle& style, double new_open_time, const AnchoredRect& rect) {
  if (!style.size || !style.bounce) return;
  const double full = panel_full_time(rect, *style.size);
  // Kicks in the update that crosses the full time: with 0.5, a step from 0.49 to 0.51 does. The
  // strict and inclusive comparisons keep the next update from kicking again.
  if (panel->open_time < full && full <= new_open_time) panel->bounce_offset += style.bounce->kick_scale * style.size->kick;
}

void ui_update_panel_clock(double new_open_time, double close_start, UiPanel* panel, const UiPanelStyle& style) {
  panel->open_time = new_open_time;
  panel->close_start = close_start;
  const UiCloseCurve* c = style.close;
  if (c && c->keys && c->key_count > 0) {
    double t = 0.0;
    if (std::isfinite(close_start) && c->duration > 0.0f)
      t = std::clamp((new_open_time - close_start) / double(c->duration), 0.0, 1.0);
    const float first = c->keys[0].time, last = c->keys[c->key_count - 1].time;
    // Maps the closing progress of 0 to 1 onto the keys' own time range.
    const float u = first + float(t) * (last - first);
    const uint32_t n = c->key_count;
    // The search resumes at the last cursor and can go either way, so a restarted or rewound clock
    // works too.
    uint32_t i = std::min<uint32_t>(panel->key_cursor, n - 1);
    if (u >= c->keys[i].time) {
      while (i + 1 < n && c->keys[i + 1].time <= u) ++i;
    } else {
      while (i > 0 && c->keys[i].time > u) --i;
    }
    float time = u;
    if (u < first) time = first, i = 0;
    else if (u > last) time = last;
    // Stops at the last pair, so that a following key exists for interpolation.
    panel->key_cursor = uint8_t(n >= 2 ? std::min(i, n - 2) : 0);
    panel->close_key_time = time;
  }
  if (style.bounce) {
    // The exact unit-time step of a critically damped spring pulled to 0.
    const float r = style.bounce->rate, e = std::exp(-r);
    const float x = panel->bounce_offset, v = panel->bounce_velocity;
    const float w = e * (v + r * x);
    const float x1 = e * x + w;
    panel->bounce_offset = x1;
    panel->bounce_velocity = w - r * x1;
  }
}

void ui_eval_key_pair(const UiPanel& panel, const UiPanelStyle& style, float out[4], float* alpha) {
  if (!style.close) {
    for (int i = 0; i < 4; ++i) out[i] = 1.0f;
    *alpha = 1.0f;
    return;
  }
  eval_close_keys(*style.close, panel.key_cursor, panel.close_key_time, out, alpha);
}

void ui_grow_panel_rect(const AnchoredRect& rect, AnchoredRect* out, const UiPanel& panel, const UiPanelStyle& style) {
  *out = rect;
  if (!style.size) return;
  const UiPanelSizeRule& s = *style.size;
  const float w = ui_panel_rect_width(rect), h = ui_panel_rect_height(rect);
  const float k = s.aspect;
  const float d = std::max(h * k, w), e = std::max(h, w * k);
  // A rect with no extent has no phases to grow through: it keeps its size.
  if (!(d > 0.0f) || !(e > 0.0f)) return;
  // Growth is one running length split over two phases, the longer side first. With 200 by 100,
  // aspect 2 and 300 grown, hp is 200 and vp 100 of 400, so the panel is 200 wide and 25 high.
  const float grown = float(std::min(double(d + e), std::max(0.0, panel.open_time) * double(s.speed)));
  float hp, vp;
  if (h <= w) {
    hp = std::min(grown, d);
    vp = grown - hp;
  } else {
    vp = std::min(grown, e);
    hp = grown - vp;
  }
  const float border = style.body.frame ? style.body.frame[0] : 0.0f;
  // The smallest size follows the frame's border, but min below keeps it from exceeding the rect.
  const float m = border * s.min_factor * 720.0f;
  const float cw = std::max(std::min(w, m), w * hp / d);
  const float ch = std::max(std::min(h, m), h * vp / e);
  const float hx = (w - cw) * 0.5f, hy = (h - ch) * 0.5f;
  // Each of the two tests takes hx off one edge, so the width ends at cw. Both anchors at 0 hold
  // the left edge, both at 1 the right edge, and both at 2 shrink evenly.
  if (anchor_hpos(rect.anchor0) != 0) out->left += hx;
  else out->right -= hx;
  if (anchor_hpos(rect.anchor1) == 1) out->left += hx;
  else out->right -= hx;
  if (anchor_vpos(rect.anchor0) != 0) out->top += hy;
  else out->bottom -= hy;
  if (anchor_vpos(rect.anchor1) == 1) out->top += hy;
  else out->bottom -= hy;
}

void ui_fill_panel_frame(UiPanelFrame* frame, const AnchoredRect& rect, AnchoredRect* out, const UiPanel& panel,
                         const UiPanelStyle& style, bool linear_fade, uint32_t salt) {
  ui_grow_panel_rect(rect, out, panel, style);
  // Keeps a pointer, so the style must outlive the frame.
  frame->style = &style;
  frame->bounce_offset = panel.bounce_offset;
  frame->open_time = panel.open_time;
  frame->close_start = panel.close_start;
  ui_eval_key_pair(panel, style, frame->fade, &frame->alpha);
  // The salt lets several rects of one panel have different seeds.
  frame->seed = panel.seed ^ salt;
  ui_rect_to_ndc(*out, frame->ndc);
  if (linear_fade) {
    // Replaces the curve's first two factors and its alpha with a straight fade from 1 to 0 over
    // the key range.
    frame->fade[0] = frame->fade[1] = 1.0f;
    const UiCloseCurve* c = style.close;
    if (c && c->keys && c->key_count > 0) {
      const float first = c->keys[0].time, range = c->keys[c->key_count - 1].time - first;
      frame->alpha = range < kPanelKeyEpsilon ? 1.0f - first : 1.0f - (panel.close_key_time - first) / range;
    }
  }
}

UiPanelFrame* ui_animate_panel_rect(const AnchoredRect& rect, AnchoredRect* out, const UiPanel& panel,
                                    const UiPanelStyle& style, bool linear_fade, uint32_t salt) {
  auto* f = static_cast<UiPanelFrame*>(gfx_alloc_draw_record(sizeof(UiPanelFrame), 16));
  if (!f) {
    // Without a record nothing can be drawn, but out is still filled for the caller's layout.
    // Callers must check for null.
    ui_grow_panel_rect(rect, out, panel, style);
    return nullptr;
  }
  ui_fill_panel_frame(f, rect, out, panel, style, linear_fade, salt);
  return f;
}
