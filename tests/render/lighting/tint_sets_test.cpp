// The tint sets and the lighting rows they write.
#include "render/lighting/tint_sets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/lighting/light_sets.h"

namespace {

class TintSets : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gfx_scene = SceneState{};
    gfx_reset_tint_sets();
    gfx_clear_tint_sets();
  }
};

TEST_F(TintSets, SlotZeroWritesSetsZeroAndTwoAndSlotOneSetOne) {
  gfx_set_tint_set_a(Vec4{0.3f, 0.3f, 0.3f, 1}, Vec4{0.2f, 0.2f, 0.2f, 1}, Vec4{0.1f, 0.1f, 0.1f, 1});
  for (int set : {0, 1, 2}) {
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].ambient[0].x, 0.1f) << set;  // given last row first
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].ambient[2].x, 0.3f) << set;
  }
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[3].ambient[0].x, 0.0f);
  gfx_set_tint_set_a_colour(Vec4{2, 2, 2, 1});
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[0].ambient[0].x, 0.2f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[2].ambient[0].x, 0.2f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].ambient[0].x, 0.1f);  // slot 1 unchanged
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[1].a_colour.x, 1.0f);
}

TEST_F(TintSets, IntensityScalesSetB) {
  gfx_set_tint_set_b(Vec4{0.9f, 0.9f, 0.9f, 0.4f}, Vec4{0.5f, 0.5f, 0.5f, 0.4f});
  gfx_set_tint_set_b_intensity(2.0f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[0].light_colour[0].x, 1.0f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[0].light_colour[1].w, 0.8f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].light_colour[1].x, 0.9f);
}

TEST_F(TintSets, LuminanceModeReplacesRowsByLuminanceTimesTheColour) {
  gfx_set_tint_set_a(Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 0.5f});
  gfx_set_tint_colours_by_luminance(Vec4{1, 0, 0, 1}, Vec4{0, 0, 0, 1}, 2);
  // Red's luminance is 0.3086: its colour becomes (0.5 / 0.3086, 0, 0).
  EXPECT_NEAR(g_gfx_scene.sets[1].ambient[0].x, 0.5f / 0.3086f, 1e-4f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].ambient[0].y, 0.0f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].ambient[0].w, 0.5f);
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[0].ambient[0].x, 1.0f);  // slot 0 not in the mask
  // Black is floored at 2^-16, not divided by zero.
  EXPECT_TRUE(std::isfinite(g_gfx_tint_slots[1].b_luminance.x));
  gfx_clear_tint_sets();
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].ambient[0].x, 1.0f);
}

}  // namespace
