// The light glow's frame: how strongly and where a camera at a pitch shows
// it, and the cameras that show none.
#include "env/scene/light_glow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fx/particles/emitter_desc.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"

namespace {

// At height 50 looking along +x, `down` radians below the horizon.
Mat34 glow_camera(float down) {
  const float s = std::sin(down), c = std::cos(down);
  // Columns: right (0, -1, 0), up (s, 0, c) and forward (c, 0, -s).
  return Mat34{{{0, s, c, 0}, {-1, 0, 0, 0}, {0, c, -s, 50}}};
}

constexpr float kDegree = 0.017453292f;

TEST(LightGlow, StrengthFollowsThePitch) {
  struct Case {
    const char* name;
    float down_degrees;
    bool shown;
    float strength;
  } cases[] = {
      {"44 degrees: none", 44.0f, false, 0.0f},
      {"45 degrees: none yet", 45.0f, true, 0.0f},
      {"50 degrees: half", 50.0f, true, 0.5f},
      {"55 degrees: full", 55.0f, true, 1.0f},
      {"70 degrees: full", 70.0f, true, 1.0f},
  };
  for (const Case& c : cases) {
    GlowFrame g{};
    const bool shown = env_light_glow_frame(glow_camera(c.down_degrees * kDegree), 1.0f, 0.4f, &g);
    ASSERT_EQ(shown, c.shown) << c.name;
    if (!shown) continue;
    EXPECT_NEAR(g.strength, c.strength, 0.01f) << c.name;
    EXPECT_GE(g.width, 90.0f) << c.name;
    EXPECT_LT(g.direction.z, 0.0f) << c.name;
    // Placed 45 units along x from where the left edge meets the ground.
    EXPECT_TRUE(std::isfinite(g.transform.r[0].w)) << c.name;
  }
}

TEST(LightGlow, CamerasThatShowNoGlow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Mat34 camera;
    float aspect, scale;
  } cases[] = {
      {"level camera", glow_camera(0.0f), 1.0f, 0.4f},
      {"looking up", glow_camera(-1.0f), 1.0f, 0.4f},
      // Rolled so that the view's left edge runs level at this width.
      {"left edge along the ground",
       Mat34{{{-std::sin(1.2f), 0, std::cos(1.2f), 0}, {0, 1, 0, 0}, {-std::cos(1.2f), 0, -std::sin(1.2f), 50}}},
       1.0f, std::tan(1.2f)},
      {"camera below the ground", [] { Mat34 m = glow_camera(1.2f); m.r[2].w = -5.0f; return m; }(), 1.0f, 0.4f},
      {"aspect not a number", glow_camera(1.2f), nan, 0.4f},
  };
  for (const Case& c : cases) {
    GlowFrame g{};
    EXPECT_FALSE(env_light_glow_frame(c.camera, c.aspect, c.scale, &g)) << c.name;
  }
}

// Both colourings can draw in one frame (a power window half open): each
// preset rewrites only its own descriptor, so the first keeps its colours
// and life when the second is queued.
TEST(LightGlow, EachPresetKeepsItsOwnDescriptor) {
  // The descriptors as the effect presets fill them at start-up.
  fx_link_catalogue_presets();
  fx_link_composite_nodes();
  fx_run_preset_list();
  ASSERT_NE(g_env_glow_presets[0].desc, nullptr);
  ASSERT_NE(g_env_glow_presets[1].desc, nullptr);
  EXPECT_NE(g_env_glow_presets[0].desc, g_env_glow_presets[1].desc);
  const Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const Vec4 direction{0, 0, -1, 0};
  env_queue_glow(0, 0, at, 0.5f, 0.0, direction, 120.0f);
  env_queue_glow(1, 0, at, 0.25f, 0.0, direction, 240.0f);
  struct Case {
    uint32_t preset;
    float alpha, width;
  } cases[] = {{0, 0.5f, 120.0f}, {1, 0.25f, 240.0f}};
  for (const Case& c : cases) {
    const GlowPreset& p = g_env_glow_presets[c.preset];
    EXPECT_FLOAT_EQ(p.desc->colours.colour_min.a, p.colour_a.w * c.alpha) << c.preset;
    EXPECT_FLOAT_EQ(p.desc->colours.colour_max.r, p.colour_b.x * c.alpha) << c.preset;
    EXPECT_FLOAT_EQ(p.desc->life.min, c.width / p.desc->speed.min) << c.preset;
  }
}

}  // namespace
