// The screen effect on the captured frame.
#pragma once

struct ScreenEffectAnim {
  float phase;  // animation phase in [0, 1), advanced once a frame
  float rate;
};

extern ScreenEffectAnim g_screen_effect_anim;
