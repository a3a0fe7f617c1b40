// The screen effect on the captured frame.
#pragma once

struct RenderTargetHandle;

struct ScreenEffectAnim {
  float phase;  // animation phase in [0, 1), advanced once a frame
  float rate;
};

extern ScreenEffectAnim g_screen_effect_anim;
// Moves the phase on by the rate, once a frame.
void gfx_advance_screen_effect_anim();

// No effect current or requested; targets given back (start-up).
void gfx_reset_screen_effect();
// Advances the effect's state for the frame; true while an effect kind is
// current.
bool gfx_update_screen_effect_state();
// An effect has been asked for and waits for its capture.
bool gfx_screen_effect_requested();
// Draws the current effect over the whole target.
void gfx_draw_screen_effect();
// Captures the scene into the effect target and draws the effect's first
// frame.
void gfx_capture_screen_effect(RenderTargetHandle* scene);
// Gives the effect's targets back (shutdown).
void gfx_release_screen_effect_targets();
