/*
 * Keeps a wrapping animation phase for the screen effect; the state queries answer false and the
 * other effect calls do nothing.
 */
#include "render/screen_effect.h"

#include "core/math_scalar.h"

ScreenEffectAnim g_screen_effect_anim{0.0f, 0.0f};

void gfx_advance_screen_effect_anim() {
  // A phase of 0.75 with a rate of 0.5 wraps to 0.25.
  g_screen_effect_anim.phase = math_frac(g_screen_effect_anim.phase + g_screen_effect_anim.rate);
}

// No screen effect is ever current or requested yet.
void gfx_reset_screen_effect() {}
bool gfx_update_screen_effect_state() { return false; }
bool gfx_screen_effect_requested() { return false; }
void gfx_draw_screen_effect() {}
void gfx_capture_screen_effect(RenderTargetHandle*) {}
void gfx_release_screen_effect_targets() {}
