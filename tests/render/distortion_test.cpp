// The distortion buffer's oscillators, wobble terms and fade.
#include "render/distortion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/frame_render.h"

namespace {

// The wobble flag gates the animation: while it is 1 a step moves the offsets and phases, at 0 a
// step changes nothing, and a reset sets it again and zeroes the offset. The 100 steps take
// oscillator 3 to an offset of 2.0, or 0.02 a step.
TEST(Distortion, OscillatorsAdvanceOnlyWhileRunning) {
  gfx_reset_distortion_wobble();
  EXPECT_EQ(g_gfx_distortion.wobble_colour.w, 1.0f);
  for (int f = 0; f < 100; f++) gfx_animate_scroll_layers();
  const DistortionOscillator* o = g_gfx_distortion.oscillators;
  EXPECT_NEAR(o[3].offset, 2.0f, 1e-4f);
  EXPECT_EQ(o[2].phase, 0.0f);
  // 100 x 0.3999713 = 39.99713 wraps into [-pi, pi].
  EXPECT_NEAR(o[3].phase, std::remainder(39.99713f, 6.2831855f), 1e-3f);
  // For oscillator 3, 39.99713 less six full turns (37.69911) leaves about 2.298, which is inside
  // the range.
  for (const DistortionOscillator& x : g_gfx_distortion.oscillators) EXPECT_LE(std::fabs(x.phase), 3.1415927f);
  g_gfx_distortion.wobble = 0;
  const float held = o[3].offset;
  gfx_animate_scroll_layers();
  EXPECT_EQ(o[3].offset, held);
  gfx_reset_distortion_wobble();
  EXPECT_EQ(g_gfx_distortion.wobble, 1);
  EXPECT_EQ(o[3].offset, 0.0f);
}

TEST(Distortion, WobbleTermsFromDefaults) {
  // The oscillators are global and keep the phases of earlier steps; only from zero phases do the
  // terms reduce to the plain aspect and 1, 0, 0.
  gfx_reset_distortion_wobble();
  const DistortionWobble w = gfx_distortion_wobble_terms(16.0f / 9.0f);
  EXPECT_FLOAT_EQ(w.a, 16.0f / 9.0f);  // sin 0 x 0.05 + 1, times the aspect
  EXPECT_FLOAT_EQ(w.b, 1.0f);
  EXPECT_FLOAT_EQ(w.c, 0.0f);
  EXPECT_FLOAT_EQ(w.d, 0.0f);
  g_gfx_distortion.oscillators[2].phase = 1.5707964f;  // 1 x aspect 1.5 -> frac 0.5
  EXPECT_NEAR(gfx_distortion_wobble_terms(1.5f).c, 0.5f, 1e-6f);
}

TEST(Distortion, ContentLastsFor132FadesAfterALevelOfOne) {
  g_gfx_distortion.content = 1;
  g_gfx_distortion.fade = 1.0f;
  int frames = 0;
  // The cap of 1000 ends the loop even if the content never runs out, so that case fails on the
  // count instead of hanging.
  while (gfx_distortion_has_content() && frames < 1000) {
    gfx_fade_distortion();
    frames++;
  }
  EXPECT_EQ(frames, 132);
  EXPECT_EQ(g_gfx_distortion.fade, 0.0f);
}

}  // namespace
