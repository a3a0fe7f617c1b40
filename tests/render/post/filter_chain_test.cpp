// The filter chain: weights and taps, the blur chain, downsampling, copies,
// the pyramid, the composite and the bloom's steps, through the recording
// backend's log.
#include "render/post/filter_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/post/bloom.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/target_stack.h"
#include "../render_fixture.h"
#include "../resample_fixture.h"

namespace {

// ---- Weights and taps --------------------------------------------------------

TEST(FilterWeights, BoxAndGaussianExamples) {
  float w[kMaxFilterTaps];
  // The count covers one side without the centre. The whole kernel is 0.25 + 2 x (0.25 + 0.125) =
  // 1.
  ASSERT_EQ(gfx_filter_weights(w, 0, 4.0f, 1.0f, 1.0f), 2u);
  EXPECT_FLOAT_EQ(w[0], 0.25f);
  EXPECT_FLOAT_EQ(w[1], 0.25f);
  EXPECT_FLOAT_EQ(w[2], 0.125f) << "the partial edge tap";

  // Gaussian of width 3, sigma 1: one side weight, a kernel summing to 1.
  ASSERT_EQ(gfx_filter_weights(w, 1, 3.0f, 1.0f, 1.0f), 1u);
  EXPECT_NEAR(w[0] + 2.0f * w[1], 1.0f, 1e-6f);
  // A Gaussian one texel from the centre is exp(-1 / (2 x sigma^2)) of its peak, about 0.607 here,
  // which gives weights of about 0.452 and 0.274.
  EXPECT_NEAR(w[1] / w[0], std::exp(-0.5f), 1e-6f);

  float o[kMaxFilterTaps], t[kMaxFilterTaps];
  const float w0 = w[0], w1 = w[1];
  // Three texels are read with two filtered samples. Each takes half the centre weight and one
  // side weight, 0.226 + 0.274 = 0.5, and sits 0.274 / 0.5 = 0.548 from the centre, where linear
  // filtering splits it in that proportion.
  ASSERT_EQ(gfx_filter_taps(1, o, t, 3.0f, 1.0f, 1.0f), 2u);
  EXPECT_FLOAT_EQ(o[1], w1 / (w0 / 2.0f + w1));
  EXPECT_FLOAT_EQ(o[0], -o[1]);
  EXPECT_FLOAT_EQ(t[0], w0 / 2.0f + w1);
  EXPECT_FLOAT_EQ(t[1], t[0]);
}

TEST(FilterWeights, TapsMirrorAndKeepTheKernelSum) {
  // An even count of side weights gives a centre tap; odd ones share it.
  for (float width : {2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 9.0f, 15.0f}) {
    for (uint32_t kind : {0u, 1u}) {
      float w[kMaxFilterTaps], o[kMaxFilterTaps], t[kMaxFilterTaps];
      const uint32_t f = gfx_filter_weights(w, kind, width, 1.0f, 2.0f);
      const uint32_t n = gfx_filter_taps(kind, o, t, width, 1.0f, 2.0f);
      // 2f + 1 texels pair up into f + 1 samples: two side weights make 5 texels and 3 taps, three
      // make 7 texels and 4 taps.
      ASSERT_EQ(n, f + 1) << width << " " << kind;
      float sum = 0.0f;
      for (uint32_t i = 0; i < n; i++) {
        sum += t[i];
        // With an odd number of taps the middle one is compared with its own negative, so it has
        // to be 0.
        EXPECT_FLOAT_EQ(o[i], -o[n - 1 - i]) << width;
        // Skips the first tap, where the unsigned i - 1 would wrap.
        if (i) {
          EXPECT_LT(o[i - 1], o[i]) << width;
        }
      }
      float kernel = w[0];
      for (uint32_t i = 1; i <= f; i++) kernel += 2.0f * w[i];
      // Compared with the kernel's own sum rather than with 1, so pairing the texels must neither
      // add nor lose weight.
      EXPECT_NEAR(sum, kernel, 1e-5f) << width << " " << kind;
    }
  }
}

TEST(FilterWeights, NoFilterCases) {
  float w[kMaxFilterTaps], o[kMaxFilterTaps], t[kMaxFilterTaps];
  const struct {
    uint32_t kind;
    float width, scale, sigma;
    const char* why;
  } cases[] = {
      {1, 3.0f, 1.0f, 0.0f, "sigma 0 would divide by zero"},
      {1, 3.0f, 1.0f, -1.0f, "negative sigma"},
      {1, 1.0f, 1.0f, 1.0f, "width 1 halves to nothing"},
      {0, 0.0f, 1.0f, 1.0f, "width 0: a count of 0 must not wrap"},
      {0, -3.0f, 1.0f, 1.0f, "negative width"},
      {1, NAN, 1.0f, 1.0f, "not a number"},
      {1, 3.0f, 1.0f / 4096.0f, 1.0f, "every side weight under the floor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gfx_filter_weights(w, c.kind, c.width, c.scale, c.sigma), 0u) << c.why;
    // The usual f + 1 would give one tap for no side weights, so the taps need the 0 passed on as
    // it is.
    EXPECT_EQ(gfx_filter_taps(c.kind, o, t, c.width, c.scale, c.sigma), 0u) << c.why;
  }
  // Whole widths: floor(w / 2) side weights.
  EXPECT_EQ(gfx_filter_weights(w, 0, 2.0f, 1.0f, 1.0f), 1u);
  EXPECT_EQ(gfx_filter_weights(w, 0, 6.0f, 1.0f, 1.0f), 3u);
}

TEST(FilterWeights, PyramidWeights) {
  PyramidWeight p[3];
  // Four levels are joined in three steps, hence three weights.
  gfx_pyramid_weights(4, p, 1.0f, 0.5f);
  // The share for step k is (k + 1) / (k + 2).
  const float h[3] = {0.5f, 2.0f / 3.0f, 0.75f};
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(p[k].scale.x, h[k]);
    EXPECT_FLOAT_EQ(p[k].offset.x, 0.0f);
    // Strength 0.5 goes half the way from 1 to the share: 0.5 gives 0.75, 2/3 gives 0.8333 and
    // 0.75 gives 0.875.
    EXPECT_FLOAT_EQ(p[k].alpha, 1.0f - 0.5f * (1.0f - h[k]));
  }
}

// ---- Passes on the recording device -------------------------------------------

using FilterPasses = ResamplePasses;

TEST_F(FilterPasses, BlurLevelsDrawTwoPassesAndCopyIntoTheNextLevel) {
  // Two levels need one extra target, because the first level is blurred in the source itself.
  RenderTargetHandle* next[1] = {gfx_acquire_color_target(2, 640, 360, GPU_FMT_A8R8G8B8)};
  ASSERT_NE(next[0], nullptr);
  BlurLevel levels[2] = {kDefaultBlurLevel, kDefaultBlurLevel};
  // A scale other than 1, so that the copy into this level has to pick the scaling shader.
  levels[1].composite_scale = 0.5f;
  RenderTargetHandle* source = scene;
  clear_log();
  gfx_blur_chain(&source, next, 2, kDefaultBlurParams, levels);
  EXPECT_EQ(source, next[0]) << "the last level's target is the chain's result";
  const std::vector<ResampleDraw> d = draws();
  ASSERT_EQ(d.size(), 5u) << "two passes, the copy, two passes";
  // Width 1 x 3 is a Gaussian with one side weight: two taps.
  EXPECT_EQ(d[0].pixel_shader, ps_of(0x20));
  EXPECT_EQ(d[1].pixel_shader, ps_of(0x20));
  EXPECT_EQ(d[1].target, surface(scene)) << "the vertical pass writes back into the source";
  EXPECT_EQ(d[2].pixel_shader, ps_of(0x400)) << "the copy scales the colour by 0.5";
  EXPECT_EQ(d[2].target, surface(next[0]));
  EXPECT_EQ(d[4].target, surface(next[0]));
  EXPECT_EQ(g_gfx_targets.depth, 1) << "every pass pops what it pushed";
  // The chain's result is this same handle, so it is released once and not through source as well.
  gfx_release_target(next[0]);
}

TEST_F(FilterPasses, WideLevelsAreNarrowedToFourTapsAndNarrowOnesSkipped) {
  const struct {
    float width;
    uint32_t flags;  // 0: nothing drawn
  } cases[] = {{5.0f, 0x60}, {2.0f, 0x60}, {4.0f / 3.0f, 0x40}, {1.0f, 0x20}, {0.1f, 0}};
  for (const auto& c : cases) {
    BlurLevel level = kDefaultBlurLevel;
    level.width = c.width;  // x 3 in the default parameters
    RenderTargetHandle* source = scene;
    clear_log();
    // A single level copies nothing onwards, so no next targets are passed.
    gfx_blur_chain(&source, nullptr, 1, kDefaultBlurParams, &level);
    const std::vector<ResampleDraw> d = draws();
    if (!c.flags) {
      EXPECT_TRUE(d.empty()) << c.width;
      continue;
    }
    ASSERT_EQ(d.size(), 2u) << c.width;
    EXPECT_EQ(d[0].pixel_shader, ps_of(c.flags)) << c.width;
    // Tap 0's offset is in texels of the source's width.
    const float* v10 = gpu_rec_vs_constant(dev(), 10);
    EXPECT_EQ(v10[2], 0.0f) << "the vertical pass was last";
    // Tap 0 is the outermost on the negative side, so its offset along the pass is below 0.
    EXPECT_LT(v10[3], 0.0f);
  }
}

TEST_F(FilterPasses, DownsampleHalvesUntilTwiceTheLimit) {
  const float rect[4] = {0, 0, 1280, 720};
  float out[4];
  RenderTargetHandle* made = nullptr;
  // EXPECT_EQ takes its arguments by reference, so made is compared after the call has filled it
  // in.
  EXPECT_EQ(gfx_downsample(200.0f, scene, rect, out, &made), made);
  ASSERT_NE(made, nullptr);
  // Halving goes on while the height is over twice the limit: 720 is over 400, but 360 is not. The
  // width of 640 would still be, so the height decides.
  EXPECT_EQ(made->height, 360);
  EXPECT_EQ(out[3], 360.0f);
  EXPECT_EQ(out[2], 640.0f);
  EXPECT_EQ(draws().size(), 1u);
  gfx_release_target(made);

  const struct {
    float limit;
    const char* why;
  } untouched[] = {{400.0f, "already low enough"}, {0.0f, "a limit of 0 would never end"}, {0.5f, "below one pixel"},
                   {NAN, "not a number"}};
  for (const auto& c : untouched) {
    clear_log();
    EXPECT_EQ(gfx_downsample(c.limit, scene, rect, out, &made), scene) << c.why;
    // made still holds the handle released above, so null here shows that the call resets it even
    // when it draws nothing.
    EXPECT_EQ(made, nullptr) << c.why;
    EXPECT_EQ(out[3], 720.0f) << c.why;
    EXPECT_TRUE(draws().empty()) << c.why;
  }

  clear_log();
  EXPECT_NE(gfx_downsample(50.0f, scene, rect, out, &made), scene);
  // Twice the limit is 100, so 180 is halved once more and 90 ends it.
  EXPECT_EQ(out[3], 90.0f) << "720 -> 360 -> 180 -> 90";
  EXPECT_EQ(draws().size(), 3u);
  // The caller gets one target to give back, the last, though three were drawn into.
  gfx_release_target(made);
}

TEST_F(FilterPasses, CompositeBlendsOnlyWhenTransparent) {
  ASSERT_TRUE(gfx_push_targets(1, &scene, nullptr, {0, 0, 1280, 720}, {-1, -1, 0}, {1, 1, 1}));
  // Applied before the log is cleared, so that states set for the target are not blamed on the
  // composite.
  gfx_apply_targets();
  RenderTargetHandle* tex = gfx_acquire_color_target(2, 64, 64, GPU_FMT_A8R8G8B8);
  clear_log();
  gfx_composite_texture(tex, 1.0f, 0.0f);
  for (auto [state, value] : state_calls())
    ADD_FAILURE() << "an identity composite leaves the render state alone: " << state << " " << value;
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].pixel_shader, ps_of(0x2));

  // Taken before the blended draw, to compare with what the pass leaves behind.
  const uint32_t before = gpu_rec_render_state(dev(), GPU_RS_DESTBLEND);
  clear_log();
  gfx_composite_texture(tex, 2.0f, 1.0f);
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].pixel_shader, ps_of(0x402));
  const float* c0 = gpu_rec_ps_constant(dev(), 0);
  const float* c1 = gpu_rec_ps_constant(dev(), 1);
  EXPECT_EQ(c0[0], 2.0f);
  EXPECT_EQ(c0[3], 0.0f);
  EXPECT_EQ(c1[3], 0.0f) << "1 - t";
  // The blend state is put back before the call returns, so the log is the one place where it can
  // be seen.
  bool inv_src_alpha = false;
  for (auto [state, value] : state_calls())
    if (state == GPU_RS_DESTBLEND && value == GPU_BLEND_INVSRCALPHA) inv_src_alpha = true;
  EXPECT_TRUE(inv_src_alpha);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_DESTBLEND), before) << "restored from the state context";
  gfx_pop_targets();
  gfx_release_target(tex);
}

TEST_F(FilterPasses, BloomDrawsItsThreeStepsAndGivesItsTargetsBack) {
  gfx_set_bloom_defaults();
  g_gfx_bloom.mode = GFX_BLOOM_KEEP_ALPHA;
  gfx_bloom(scene);
  const std::vector<ResampleDraw> d = draws();
  // Bright pass 1; five levels of two passes and four copies; four pyramid
  // draws; the composite.
  ASSERT_EQ(d.size(), 1u + 10u + 4u + 4u + 1u);
  EXPECT_EQ(d[0].pixel_shader, ps_of(0x400002)) << "mode 1: the colours weighed by the kept alpha";
  EXPECT_EQ(d.back().target, surface(scene));
  EXPECT_EQ(d.back().pixel_shader, ps_of(0x402));
  EXPECT_EQ(g_gfx_targets.depth, 1);
  // Also fails if the recording device noted a wrong use of its calls during these 20 draws.
  EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u) << gpu_rec_last_misuse(dev());
}

// The threshold mode keeps its transformed copy; only the kept-alpha mode
// reads the scene's alpha, on the second sampler.
TEST_F(FilterPasses, BloomBrightPassFollowsTheMode) {
  const struct {
    uint32_t mode;
    uint32_t pair;
    const char* why;
  } cases[] = {
      {GFX_BLOOM_KEEP_ALPHA, 0x400002, "the whole picture copied would wash it out"},
      {GFX_BLOOM_THRESHOLD, 0x400, "only what passes the threshold"},
  };
  for (const auto& c : cases) {
    gpu_rec_clear_log(dev());
    // The defaults are set before the mode, so that they cannot replace the mode under test.
    gfx_set_bloom_defaults();
    g_gfx_bloom.mode = c.mode;
    // The second case blooms a scene the first has drawn into. That does no harm, as the shader
    // choice is checked and not the picture.
    gfx_bloom(scene);
    const std::vector<ResampleDraw> d = draws();
    // Ends the test before d[0] is read from an empty list.
    ASSERT_FALSE(d.empty()) << c.why;
    EXPECT_EQ(d[0].pixel_shader, ps_of(c.pair)) << c.why;
    EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u) << gpu_rec_last_misuse(dev());
  }
}

}  // namespace
