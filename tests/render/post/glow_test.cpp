// The glow source: projection, pixel rectangles, and the halo's passes on
// the recording device.
#include "render/post/glow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "../resample_fixture.h"

namespace {

// Rows are stored in r, and a point's coordinate i is the dot product of r[i] with it.
Mat44 identity44() {
  Mat44 m = {};
  m.r[0] = {1, 0, 0, 0};
  m.r[1] = {0, 1, 0, 0};
  m.r[2] = {0, 0, 1, 0};
  m.r[3] = {0, 0, 0, 1};
  return m;
}

// w = z: a point's depth is its distance.
Mat44 depth_as_w() {
  // With only the fourth row replaced, x, y and z pass through and w takes the value of z, so
  // every expected result below is a plain division by the point's z.
  Mat44 m = identity44();
  m.r[3] = {0, 0, 1, 0};
  return m;
}

// The description pointer is stored as given. Projection cases pass null because they draw
// nothing, while halo cases must pass a description that outlives the call.
GlowSource source_at(const Vec4& centre, float inner, float outer, float strength, const GlowDescription* glow_description) {
  GlowSource g = {};
  g.active = 1;
  g.description = glow_description;
  g.view_index = -1;
  g.centre = centre;
  g.inner_radius = inner;
  g.outer_radius = outer;
  g.strength = strength;
  return g;
}

TEST(GlowProjection, BehindTheViewerAndRadiiHeldApart) {
  float c[2], inner = 0, outer = 0;
  // A w of 0 must be refused as well as the negative w on the next line, since the projection
  // divides by it.
  EXPECT_FALSE(gfx_project_glow(depth_as_w(), source_at({0, 0, 0, 1}, 1, 2, 1, nullptr), c, &inner, &outer));
  EXPECT_FALSE(gfx_project_glow(depth_as_w(), source_at({0, 0, -5, 1}, 1, 2, 1, nullptr), c, &inner, &outer));
  // Here w = 4, so the centre (1, 2) becomes (0.25, 0.5) and the radii 1 and 2 become 0.25 and
  // 0.5.
  ASSERT_TRUE(gfx_project_glow(depth_as_w(), source_at({1, 2, 4, 1}, 1, 2, 1, nullptr), c, &inner, &outer));
  EXPECT_FLOAT_EQ(c[0], 0.25f);
  EXPECT_FLOAT_EQ(c[1], 0.5f);
  EXPECT_FLOAT_EQ(inner, 0.25f);
  EXPECT_FLOAT_EQ(outer, 0.5f);
  // An outer radius below the inner one sits just outside it.
  ASSERT_TRUE(gfx_project_glow(depth_as_w(), source_at({0, 0, 4, 1}, 2, 1, 1, nullptr), c, &inner, &outer));
  // Inner projects to 2 / 4 = 0.5 and outer to 1 / 4 = 0.25, so outer is replaced by 0.5 + 2^-16.
  // The gap keeps the two radii distinct.
  EXPECT_FLOAT_EQ(outer, inner + 1.0f / 65536.0f);
}

TEST(GlowProjection, PixelRectanglesAreClampedToTheImage) {
  struct Case {
    const char* what;
    // Centre and radius are in projected units, where the image spans -1 to 1 and y points up.
    float cx, cy, r;
    bool ok;
    // The expected rectangle is in pixels with y pointing down. Centred, x runs from (1 - 0.25) /
    // 2 * 128 = 48 to 80, and both end pixels count, hence 33. At the bottom right, x would run
    // from 96 to 160 but is cut at 128, leaving 32.
    int32_t x, y, w, h;
  } cases[] = {
      {"centred", 0.0f, 0.0f, 0.25f, true, 48, 24, 33, 17},
      {"over the left edge", -1.0f, 0.0f, 0.25f, true, 0, 24, 17, 17},
      {"over the bottom right corner", 1.0f, -1.0f, 0.5f, true, 96, 48, 32, 16},
      {"outside", 3.0f, 0.0f, 0.25f, false, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    const float c[2] = {k.cx, k.cy};
    int32_t x = -1, y = -1, w = -1, h = -1;
    // The width comes before the four outputs, and the two radii and the height after them.
    EXPECT_EQ(gfx_glow_pixel_rect(c, 128, &x, &y, &w, &h, k.r, k.r, 64), k.ok) << k.what;
    // A refused rectangle has no promised output, so only the return value is checked.
    if (!k.ok) continue;
    EXPECT_EQ(x, k.x) << k.what;
    EXPECT_EQ(y, k.y) << k.what;
    EXPECT_EQ(w, k.w) << k.what;
    EXPECT_EQ(h, k.h) << k.what;
  }
}

class GlowHalo : public ResamplePasses {
 protected:
  void SetUp() override {
    ResamplePasses::SetUp();
    mat34_identity(&view.camera);
    // The projection is set up before the view goes on the stack, and ahead() later reads both
    // matrices from this same record.
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 800.0f / 600.0f, 0.5f, 100.0f));
    gfx_reset_view_stack(&view);
    bright = gfx_acquire_color_target(2, 480, 270, GPU_FMT_A8R8G8B8);
    ASSERT_NE(bright, nullptr);
  }
  void TearDown() override {
    // Clean-up undoes SetUp in reverse: the target goes back and the view leaves the stack before
    // the base class finishes.
    gfx_release_target(bright);
    gfx_reset_view_stack(nullptr);
    ResamplePasses::TearDown();
  }
  // A glow straight ahead at distance 10, whichever way the view looks.
  GlowSource ahead(float strength, const GlowDescription* description) {
    // The third component of each camera row together form the camera's z axis in world space.
    const Vec4 forward = {view.camera.r[0].z, view.camera.r[1].z, view.camera.r[2].z, 0};
    Mat44 vp;
    mat44_mul_mat34(view.projection, view.view, &vp);
    // Which way along that axis is in front depends on the projection's convention, so a trial
    // point ten units along it is transformed and the sign flipped when its w is not positive.
    const float sign = mat44_transform_point(vp, {10 * forward.x, 10 * forward.y, 10 * forward.z, 1}).w > 0 ? 10 : -10;
    return source_at({sign * forward.x, sign * forward.y, sign * forward.z, 1}, 0.5f, 1.0f, strength, description);
  }
  size_t draw_count() const { return draws().size(); }
  // The view stack is given this record's address, so it has to live as long as the fixture.
  ViewRecord view = {};
  RenderTargetHandle* bright = nullptr;
};

TEST_F(GlowHalo, StrengthIsHeldToOneAndTooFaintGivesNoHalo) {
  // A copy is changed because the level's description is shared. Zero steps leave just the disc to
  // look at.
  GlowDescription none = kLevelGlowDescription;
  none.step_count = 0;
  Vec4 t;
  clear_log();
  EXPECT_EQ(gfx_render_glow_source(&t, ahead(0.001f, &none), bright), nullptr);
  EXPECT_EQ(draw_count(), 0u);
  RenderTargetHandle* h = gfx_render_glow_source(&t, ahead(2.0f, &none), bright);
  ASSERT_NE(h, nullptr);
  const float* ramp = gpu_rec_ps_constant(dev(), 15);
  float expected[4];
  // The expected ramp is computed with full strength 1, so a strength of 2 passed through
  // unclamped would show up here.
  gfx_smoothstep_coeffs(expected, none.linear_share, -1.0f, 1.0f, 1.0f);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(ramp[i], expected[i]) << "strength 2 ramps as 1";
  const std::vector<ResampleDraw> d = draws();
  ASSERT_EQ(d.size(), 1u) << "step count 0: the disc is the halo";
  EXPECT_EQ(d[0].pixel_shader, ps_of(0x103000));
  EXPECT_EQ(d[0].target, surface(h));
  // The transform maps the source's coordinates onto the halo's rectangle.
  const float hx = -t.z / t.x * 480.0f, hw = 480.0f / t.x;
  // The transform is u * t.x + t.z, which is 0 at the halo's left edge and 1 at its right. With
  // t.x = 4 and t.z = -1.5 the edge lies at 0.375 * 480 = 180 and the width is 120, giving a
  // centre of 240.
  EXPECT_NEAR(hx + hw / 2.0f, 240.0f, 1.0f) << "centred on the source";
  EXPECT_EQ(uint32_t(hw + 0.5f), h->width);
  // A depth of 1 shows that each target pushed for the halo was popped again.
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_release_target(h);
}

TEST_F(GlowHalo, StepsZoomOutwardsWithFallingWeights) {
  // The first value is the step count and the fourth the falloff.
  GlowDescription d = {3, 0.25f, 0.0f, 0.0f, 0.57f};
  Vec4 t;
  clear_log();
  RenderTargetHandle* h = gfx_render_glow_source(&t, ahead(1.0f, &d), bright);
  ASSERT_NE(h, nullptr);
  std::vector<ResampleDraw> draws_made = draws();
  ASSERT_EQ(draws_made.size(), 4u) << "falloff 0 and decay 0 run all three steps";
  // Draw 0 is the disc, so the steps are draws 1 to 3.
  for (size_t i = 1; i < 4; i++) EXPECT_EQ(draws_made[i].pixel_shader, ps_of(0x60));
  EXPECT_EQ(draws_made[3].target, surface(h));
  EXPECT_GT(h->width, uint32_t(480.0f / t.x) - 1u);
  const float* w = gpu_rec_ps_constant(dev(), 19);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(w[i], 0.25f) << "equal weights without falloff";
  // The returned halo belongs to the caller, and h is about to be overwritten.
  gfx_release_target(h);

  // Falloff 0.5: weights 1, 0.5, 0.25, 0.125 before they are normalised.
  d = {1, 0.25f, 0.0f, 0.5f, 0.57f};
  clear_log();
  h = gfx_render_glow_source(&t, ahead(1.0f, &d), bright);
  ASSERT_NE(h, nullptr);
  w = gpu_rec_ps_constant(dev(), 19);
  // 1 + 0.5 + 0.25 + 0.125 = 1.875, so the first weight is about 0.533 and the four add up to 1.
  const float sum = 1.875f;
  EXPECT_FLOAT_EQ(w[0], 1.0f / sum);
  EXPECT_FLOAT_EQ(w[1], 0.5f / sum);
  EXPECT_FLOAT_EQ(w[2], 0.25f / sum);
  EXPECT_FLOAT_EQ(w[3], 0.125f / sum);
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_release_target(h);
}

TEST_F(GlowHalo, ARefusedTargetEndsTheHaloAtTheLastGoodStep) {
  // Every colour target taken: the first step's target is refused.
  GlowDescription d = {3, 0.25f, 0.0f, 0.0f, 0.57f};
  std::vector<RenderTargetHandle*> held;
  Vec4 t;
  clear_log();
  RenderTargetHandle* disc_only = nullptr;
  // Small targets are taken until one is refused, so the test does not depend on how many the pool
  // holds.
  for (;;) {
    RenderTargetHandle* h = gfx_acquire_color_target(2, 8, 8, GPU_FMT_A8R8G8B8);
    if (!h) break;
    held.push_back(h);
  }
  ASSERT_FALSE(held.empty());
  gfx_release_target(held.back());  // room for the disc only
  // Dropping the handle from the list keeps the loop at the end from releasing it a second time.
  held.pop_back();
  disc_only = gfx_render_glow_source(&t, ahead(1.0f, &d), bright);
  ASSERT_NE(disc_only, nullptr) << "the disc stands as the halo";
  EXPECT_EQ(draws().size(), 1u);
  EXPECT_EQ(g_gfx_targets.depth, 1);
  gfx_release_target(disc_only);
  for (RenderTargetHandle* h : held) gfx_release_target(h);
}

TEST_F(GlowHalo, TheBloomAddsTheActiveGlowOnce) {
  // Only the centre is taken from ahead(), so its null description is never used.
  gfx_set_glow_source(&kLevelGlowDescription, -1, ahead(1.0f, nullptr).centre, 0.5f, 1.0f, 1.0f);
  EXPECT_TRUE(gfx_glow_source_exists());
  clear_log();
  gfx_prepare_glow_source(bright);
  const std::vector<ResampleDraw> d = draws();
  // At least the disc and the final add are needed; the number of steps between them is left to
  // the level's description.
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d.back().pixel_shader, ps_of(0x400)) << "the halo added into the bright pass";
  EXPECT_EQ(d.back().target, surface(bright));
  // The active glow is global state and would otherwise carry over into later tests.
  gfx_clear_glow_source();
  EXPECT_FALSE(gfx_glow_source_exists());
}

}  // namespace
