/*
 * Steps four oscillators and a fade, all held in the global g_gfx_distortion.
 * gfx_reset_distortion_wobble loads the starting oscillators, gfx_animate_scroll_layers advances
 * them, and gfx_distortion_wobble_terms reads them without changing them. gfx_fade_distortion
 * lowers the fade until it clears the flag that gfx_distortion_has_content reports.
 */
#include "render/distortion.h"

#include <cmath>

#include "core/math_scalar.h"
#include "render/frame_render.h"

DistortionState g_gfx_distortion;

namespace {
constexpr DistortionOscillator kDefaultOscillators[4] = {
    {1.0f, 0.0f, 0.0f, 0.059923f, 0.05f},
    {1.0f, 0.0f, 0.0f, 0.1745329f, 0.1f},
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 0.02f, 0.3999713f, 0.001f},
};
float oscillator_value(const DistortionOscillator& o) { return std::sin(o.phase) * o.amplitude + o.offset; }
}  // namespace

void gfx_set_distortion_defaults() {
  g_gfx_distortion.feature = 1;
  g_gfx_distortion.wobble = 1;
}

void gfx_reset_distortion_wobble() {
  DistortionState& s = g_gfx_distortion;
  s.wobble_colour = {1, 1, 1, 1};
  for (int i = 0; i < 4; i++) s.oscillators[i] = kDefaultOscillators[i];
  s.wobble = 1;
}

void gfx_animate_scroll_layers() {
  DistortionState& s = g_gfx_distortion;
  if (!s.wobble) return;
  // The rates are added once per call with no elapsed time, so the speed follows the call rate.
  for (DistortionOscillator& o : s.oscillators) {
    o.offset += o.offset_rate;
    o.phase = math_wrap_angle(o.phase + o.phase_rate);
  }
}

DistortionWobble gfx_distortion_wobble_terms(float aspect) {
  const DistortionOscillator* o = g_gfx_distortion.oscillators;
  return {oscillator_value(o[0]) * aspect, oscillator_value(o[1]), math_frac(aspect * oscillator_value(o[2])),
          math_frac(oscillator_value(o[3]))};
}

void gfx_fade_distortion() {
  DistortionState& s = g_gfx_distortion;
  // Truncating to 1/256 steps makes each call lose at least one step, so the fade ends: 252/256
  // becomes 248/256, and 2/256 becomes 1/256, which is under 1/128 and is set to zero.
  s.fade = std::trunc(0.984375f * s.fade * 256.0f) / 256.0f;
  if (s.fade < 1.0f / 128.0f) {
    s.content = 0;
    s.fade = 0.0f;
  }
}

bool gfx_distortion_has_content() { return g_gfx_distortion.content != 0; }

// The buffer is not drawn yet: nothing reaches it, so it never holds content.
void gfx_check_distortion_target() {}
void gfx_draw_distortion_buffer(DrawItem*, DrawItem*, DrawItem*, DrawItem*, RenderTargetHandle*) {}
void gfx_composite_distortion(RenderTargetHandle*) {}
void gfx_release_distortion_target() {}
