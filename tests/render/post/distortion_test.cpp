// The distortion buffer's oscillators, wobble terms and fade, and the
// buffer's drawing, composite and decay on the recording device.
#include "render/post/distortion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/post/filter_chain.h"
#include "render/frame/path.h"
#include "render/device/render_targets.h"
#include "../resample_fixture.h"

namespace {

// Steps the distortion effect through its global state g_gfx_distortion and checks the numbers,
// then runs the buffer's passes on the recording device and reads back shaders, targets and
// constants. The oscillators feed the wobble terms, which scale the offsets of the composite,
// while the fade level decides how long the buffer keeps its content. The state outlives a test,
// so a test resets or sets the members it depends on first. A buffer has to be made and marked as
// holding content before the composite and the decay are run.
TEST(Distortion, OscillatorsAdvanceOnlyWhileRunning) {
  gfx_reset_distortion_wobble();
  EXPECT_EQ(g_gfx_distortion.wobble_colour.w, 1.0f);
  for (int f = 0; f < 100; f++) gfx_animate_scroll_layers();
  const DistortionOscillator* o = g_gfx_distortion.oscillators;
  // 100 calls at 0.02 each; the offset is not wrapped as the phase is.
  EXPECT_NEAR(o[3].offset, 2.0f, 1e-4f);
  EXPECT_EQ(o[2].phase, 0.0f);
  // 100 x 0.3999713 = 39.99713 wraps into [-pi, pi].
  EXPECT_NEAR(o[3].phase, std::remainder(39.99713f, 6.2831855f), 1e-3f);
  for (const DistortionOscillator& x : g_gfx_distortion.oscillators) EXPECT_LE(std::fabs(x.phase), 3.1415927f);
  g_gfx_distortion.wobble = 0;
  const float held = o[3].offset;
  gfx_animate_scroll_layers();
  // Exact equality holds because a stopped wobble adds nothing, not even a rounding error.
  EXPECT_EQ(o[3].offset, held);
  gfx_reset_distortion_wobble();
  EXPECT_EQ(g_gfx_distortion.wobble, 1);
  EXPECT_EQ(o[3].offset, 0.0f);
}

TEST(Distortion, WobbleTermsFromDefaults) {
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
  // The cap of 1000 ends the loop if the content never fades out.
  while (gfx_distortion_has_content() && frames < 1000) {
    gfx_fade_distortion();
    frames++;
  }
  // A constant step of 1/64 would run out after 64 calls, so 132 pins a fade that slows down as
  // the level falls.
  EXPECT_EQ(frames, 132);
  EXPECT_EQ(g_gfx_distortion.fade, 0.0f);
}

}  // namespace

// ---- The buffer on the recording device -------------------------------------

namespace {

class DistortionBuffer : public ResamplePasses {
 protected:
  void SetUp() override {
    ResamplePasses::SetUp();
    gfx_set_distortion_defaults();
    gfx_reset_distortion_wobble();
    // Earlier tests may leave content set, which would keep a buffer alive that these tests expect
    // to be given back.
    g_gfx_distortion.content = 0;
    g_gfx_distortion.clear_pending = 0;
    // The size of this depth target is what the distortion buffer goes by.
    depth = gfx_acquire_depth_target(1, 640, 360, 0);
    ASSERT_NE(depth, nullptr);
  }
  void TearDown() override {
    gfx_release_distortion_target();
    gfx_release_target(depth);
    ResamplePasses::TearDown();
  }
  RenderTargetHandle* depth = nullptr;
};

TEST_F(DistortionBuffer, NothingToDrawKeepsNoBufferAndSpendsAPendingClear) {
  gfx_draw_distortion_buffer(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(gfx_distortion_buffer(), nullptr) << "without a depth target there is nothing to size it by";
  ASSERT_TRUE(gfx_make_distortion_target(640, 360));
  // A new buffer asks for a clear before its first use.
  EXPECT_EQ(g_gfx_distortion.clear_pending, 1);
  g_gfx_distortion.fade = 0.5f;
  gfx_draw_distortion_buffer(nullptr, nullptr, nullptr, nullptr, depth);
  EXPECT_EQ(g_gfx_distortion.clear_pending, 0);
  // With no content left to show, the half-faded level drops straight to 0.
  EXPECT_EQ(g_gfx_distortion.fade, 0.0f);
  EXPECT_EQ(gfx_distortion_buffer(), nullptr) << "a buffer without content is given back";
  // With the feature off a buffer is given back whatever it holds.
  ASSERT_TRUE(gfx_make_distortion_target(640, 360));
  g_gfx_distortion.content = 1;
  g_gfx_distortion.feature = 0;
  gfx_check_distortion_target();
  EXPECT_EQ(gfx_distortion_buffer(), nullptr);
  EXPECT_EQ(g_gfx_distortion.content, 0);
}

TEST_F(DistortionBuffer, CompositeAndDecayDrawWithTheirPairs) {
  ASSERT_TRUE(gfx_make_distortion_target(640, 360));
  g_gfx_distortion.content = 1;
  g_gfx_distortion.fade = 1.0f;
  RenderTargetHandle* out = gfx_acquire_color_target(1, 1280, 720, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_whole_target(out));
  clear_log();
  gfx_composite_distortion(scene);
  std::vector<ResampleDraw> d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].pixel_shader, ps_of(0xc0002));
  EXPECT_EQ(d[0].target, surface(out));
  const float* c5 = gpu_rec_ps_constant(dev(), 5);
  EXPECT_FLOAT_EQ(c5[0], 128.0f / 255.0f) << "a neutral texel moves nothing";
  // At 16:9 this is 0.0421875 x -3 x 1.7778 = -0.225. The aspect cancels out, so both axes get the
  // same value.
  EXPECT_FLOAT_EQ(c5[2], -3.0f * 0.075f) << "0.075 / aspect x -3 x the first wobble term (aspect x 1)";
  EXPECT_FLOAT_EQ(c5[3], -3.0f * 0.075f);
  gfx_pop_targets();

  // Leaves the composite's draw out of the decay's count.
  clear_log();
  gfx_fade_distortion();
  d = draws();
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0].pixel_shader, ps_of(0x600)) << "towards neutral at half size";
  const float* c0 = gpu_rec_ps_constant(dev(), 0);
  // 255 x 63/64, the same factor that takes the fade from 1 to 0.984375 below, so picture and
  // level decay together.
  EXPECT_FLOAT_EQ(c0[0], 251.015625f);
  EXPECT_EQ(d.back().target, surface(gfx_distortion_buffer())) << "blurred back into the buffer";
  EXPECT_FLOAT_EQ(g_gfx_distortion.fade, 0.984375f);
  // The decay's own pushes are all popped, and the bottom entry alone remains.
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_release_target(out);
}

}  // namespace
