// The lighting slots' intensity ramp, the fade entry and the level's
// default lighting.
#include "render/lighting/level_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"

namespace {

LightDesc ramp_desc(float start, float width) {
  LightDesc d = {};
  const float low[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float high[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  std::memcpy(d.colour_low, low, sizeof low);
  std::memcpy(d.colour_high, high, sizeof high);
  d.ramp_start = start;
  d.ramp_width = width;
  d.range = 2.0f;
  d.flag = 1;
  return d;
}

Vec4 splat(float value) { return Vec4{value, value, value, value}; }

class Lights : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
    mat34_identity(&identity);
  }
  Mat34 identity;
};

TEST_F(Lights, TheIntensityRampBlendsLowToHigh) {
  struct Case {
    const char* name;
    float start, width, intensity, expected_red;
  };
  const Case cases[] = {
      {"full intensity gives high", 0.95f, 0.5f, 1.0f, 1.0f},
      {"the ramp's foot gives low", 0.95f, 0.5f, 0.475f, 0.0f},
      {"below the foot stays low", 0.95f, 0.5f, 0.2f, 0.0f},
      {"the middle gives the midpoint", 0.95f, 0.5f, 0.7125f, 0.5f},
      {"a start below 2^-10 gives high", 0.0005f, 0.5f, 0.1f, 1.0f},
      {"a ramp of no width is a step: below", 0.5f, 0.0f, 0.49f, 0.0f},
      {"a ramp of no width is a step: at", 0.5f, 0.0f, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    gfx_set_light_slot(3, identity, ramp_desc(c.start, c.width), splat(c.intensity), splat(1.0f));
    EXPECT_NEAR(g_gfx_light_slots.colour[3].x, c.expected_red, 1e-4f) << c.name;
    EXPECT_TRUE(std::isfinite(g_gfx_light_slots.colour[3].y)) << c.name;
  }
}

TEST_F(Lights, ADarkSlotIsDisabledButKeepsItsColour) {
  EXPECT_EQ(gfx_set_light_slot(12, identity, ramp_desc(0.0f, 0.5f), splat(1.0f), splat(2.0f)), 1u << 12);
  EXPECT_TRUE(g_gfx_light_slots.enable_mask & (1u << 12));
  EXPECT_TRUE(g_gfx_light_slots.flag_mask & (1u << 12));
  EXPECT_FLOAT_EQ(g_gfx_light_slots.rows[12][0].x, 0.5f);   // 1 / range
  EXPECT_FLOAT_EQ(g_gfx_light_slots.rows[12][0].y, -0.5f);  // -intensity / range
  const Vec4 rows = g_gfx_light_slots.rows[12][0];
  LightDesc d = ramp_desc(0.0f, 0.5f);
  d.flag = 0;
  gfx_set_light_slot(12, identity, d, splat(0.0f), splat(1.0f));
  EXPECT_FALSE(g_gfx_light_slots.enable_mask & (1u << 12));
  EXPECT_FALSE(g_gfx_light_slots.flag_mask & (1u << 12));
  EXPECT_FLOAT_EQ(g_gfx_light_slots.colour[12].x, 1.0f);  // colour_high: the ramp start is below 2^-10
  EXPECT_FLOAT_EQ(g_gfx_light_slots.rows[12][0].y, rows.y);  // rows left as they were
}

TEST_F(Lights, SlotsBeyondSixteenAreRefused) {
  const LightSlots before = g_gfx_light_slots;
  EXPECT_EQ(gfx_set_light_slot(16, identity, ramp_desc(0.0f, 0.5f), splat(1.0f), splat(1.0f)), 0u);
  EXPECT_EQ(std::memcmp(&before, &g_gfx_light_slots, sizeof before), 0);
}

TEST_F(Lights, TheColourMatrixTurnsTheColour) {
  Mat34 swap = {};
  swap.r[0].y = 1.0f;  // red from green
  swap.r[1].x = 1.0f;
  swap.r[2].z = 1.0f;
  gfx_set_light_slot(0, swap, ramp_desc(0.0f, 0.5f), splat(1.0f), splat(1.0f));
  EXPECT_FLOAT_EQ(g_gfx_light_slots.colour[0].x, 0.5f);
  EXPECT_FLOAT_EQ(g_gfx_light_slots.colour[0].y, 1.0f);
  EXPECT_FLOAT_EQ(g_gfx_light_slots.colour[0].w, 1.0f);
}

TEST_F(Lights, FadeParamsScaleByAHundred) {
  gfx_set_fade_params(Vec4{0.25f, 0.5f, 0, 0});
  EXPECT_FLOAT_EQ(g_gfx_light_slots.fade[1][0].x, 100.0f);
  EXPECT_FLOAT_EQ(g_gfx_light_slots.fade[1][0].y, -25.0f);
  EXPECT_FLOAT_EQ(g_gfx_light_slots.fade[1][0].w, -50.0f);
}

TEST_F(Lights, TheLevelResetSetsDirectionsTintsAndScales) {
  for (ViewLighting& s : g_gfx_scene.sets) s.scale_a = s.scale_b = 3.0f;
  for (TintSlot& t : g_gfx_tint_slots) t.a_intensity = t.b_intensity = 5.0f;
  gfx_reset_scene_lighting();
  for (const TintSlot& t : g_gfx_tint_slots) {  // the tint sets were reset
    EXPECT_EQ(t.a_intensity, 1.0f);
    EXPECT_EQ(t.b_intensity, 1.0f);
  }
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_rows[1].x, 0.2f);
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[1].b_rows[0].w, 0.4f);
  for (const ViewLighting& s : g_gfx_scene.sets) {
    EXPECT_FLOAT_EQ(s.scale_a, 1.0f);
    EXPECT_FLOAT_EQ(s.scale_b, 1.0f);
  }
  // The third axis of sets 0-2 is the sun's direction.
  const Mat34& m = g_gfx_scene.sets[1].light_matrix;
  EXPECT_NEAR(m.r[0].z, 0.45785487f, 1e-5f);
  EXPECT_NEAR(m.r[1].z, -0.83138996f, 1e-5f);
  EXPECT_NEAR(m.r[2].z, -0.31489635f, 1e-5f);
  const ViewLighting& near = g_gfx_scene.sets[3];
  EXPECT_FLOAT_EQ(near.ambient[2].x, 0.1f);
  EXPECT_FLOAT_EQ(near.light_colour[1].w, 0.4f);
  EXPECT_NEAR(near.light_matrix.r[2].z, 1.0f / std::sqrt(1.41f), 1e-5f);
}

}  // namespace

TEST(ViewDepthParams, LinearFogWithoutARangeKeepsFiniteTerms) {
  const ViewLighting saved = g_gfx_scene.sets[3];
  struct Case {
    const char* name;
    float start, end;
  } cases[] = {{"end at the start", 10, 10}, {"end before the start", 10, 5}};
  for (const Case& c : cases) {
    ViewFog fog = {GFX_FOG_LINEAR, {0, 0, 0, 1}, c.start, c.end};
    gfx_set_view_depth_params(fog, 8);
    EXPECT_TRUE(std::isfinite(g_gfx_scene.sets[3].fog_terms[0])) << c.name;
    EXPECT_TRUE(std::isfinite(g_gfx_scene.sets[3].fog_terms[1])) << c.name;
  }
  g_gfx_scene.sets[3] = saved;
}
