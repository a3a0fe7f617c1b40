// The open sky's bodies: directions from angles, the orbit between two
// seeded directions (none when they are equal), the horizon's cut of the
// disc and of its larger glow, the sun's share held through a full-screen
// effect, the flare's ramp and gate, and its projection behind the viewer.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/scalar.h"
#include "env/env_layer_fixture.h"
#include "env/sky/sky_bodies.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"

namespace {

TEST(SkyBodies, DirectionFromAnglesAndTheOrbit) {
  const Vec4 ahead = env_direction_from_angles(0.0f, 0.0f);
  EXPECT_NEAR(ahead.y, 1.0f, 1e-6f);
  const Vec4 up = env_direction_from_angles(-kMathHalfPi, 0.0f);
  EXPECT_NEAR(up.z, 1.0f, 1e-6f);
  // The sun's two directions are the same with no cone: it never moves
  // against the sky, whatever the cycle.
  EnvSkyBody sun;
  env_sky_body_start(7, &sun, kOpenSkySun);
  EXPECT_NEAR(sun.arc, 0.0f, 1e-3f);
  const Mat34 sky{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  Mat34 m0, m1;
  Vec4 d0, d1;
  env_body_transform(kOpenSkySun, 0.0f, sun, &m0, &d0, sky);
  env_body_transform(kOpenSkySun, 0.9f, sun, &m1, &d1, sky);
  EXPECT_NEAR(vec4_dot3(d0, d1), 1.0f, 1e-5f);
  EXPECT_NEAR(m0.r[1].w, kOpenSkySun.distance * d0.y, 1e-2f);
  // The second body moves from its first direction toward its second.
  EnvSkyBody moon;
  env_sky_body_start(9, &moon, kOpenSkyMoon);
  EXPECT_GT(moon.arc, 1.0f);
  Vec4 start, end;
  env_body_transform(kOpenSkyMoon, 0.0f, moon, &m0, &start, sky);
  env_body_transform(kOpenSkyMoon, 1.0f, moon, &m1, &end, sky);
  EXPECT_NEAR(std::acos(std::fmin(1.0f, vec4_dot3(start, end))), moon.arc, 1e-3f);
  const Vec4 a = env_direction_from_angles(kOpenSkyMoon.direction_a[0], kOpenSkyMoon.direction_a[1]);
  EXPECT_GT(vec4_dot3(start, a), std::cos(kOpenSkyMoon.direction_a[2]) - 1e-4f);
}

TEST(SkyBodies, TheFlareRampsWithTheShare) {
  const struct {
    float share, factor;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.0f}, {0.45f, 0.5f}, {0.6f, 0.875f}, {0.65f, 1.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(env_sun_flare_factor(c.share), c.factor, 1e-4f) << c.share;
}

TEST(SkyBodies, ThePolygonTouchesItsCircle) {
  float fan[14][4];
  env_flare_polygon(fan, 0.1f, -0.2f, 2.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(fan[0][0], 0.1f);
  // Rim vertices 15 degrees off the axes at radius / cos 15; the last
  // closes the fan on the first.
  for (int i = 1; i < 14; ++i) {
    const float dx = (fan[i][0] - 0.1f) / 2.0f, dy = fan[i][1] + 0.2f;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 1.0f / 0.9659258f, 1e-5f) << i;
  }
  EXPECT_NEAR(fan[13][0], fan[1][0], 1e-5f);
  EXPECT_NEAR(fan[13][1], fan[1][1], 1e-5f);
}

struct SkyBodyDrawTest : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    view.camera = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    gfx_init_view(&view, gfx_persp_params(kMathHalfPi, 1.0f, 1.0f, 5000.0f));
    gfx_reset_view_stack(&view);
  }
  void TearDown() override {
    gfx_reset_view_stack(nullptr);
    EnvLayerFixture::TearDown();
  }
  uint32_t commands(uint32_t layer) const {
    uint32_t n = 0;
    const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_FUNCTION_COMMANDS);
    for (const DrawRecord* r = layers[layer].lists[cls].first; r; r = r->next) ++n;
    return n;
  }
  ViewRecord view = {};
};

TEST_F(SkyBodyDrawTest, TheHorizonCutsTheDiscBeforeItsGlow) {
  // The sun 520 out at heights round the horizon plane at 34: its disc's
  // radius there is 10.4, its glow's 20.8.
  const Mat34 sky{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const EnvSkyBody body{{}, 0.0f, 0.0f, 1.0f};
  const struct {
    const char* what;
    float height;
    uint32_t disc, glow;
  } cases[] = {
      {"well above", 200.0f, 1, 1},
      {"the disc's edge over the plane", 34.0f - 10.0f, 1, 1},
      {"the disc below, its glow not", 34.0f - 15.0f, 0, 1},
      {"both below", 34.0f - 30.0f, 0, 0},
  };
  for (const auto& c : cases) {
    clear_layers();
    const float z = std::sqrt(520.0f * 520.0f - c.height * c.height);
    const Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, c.height}, {0, 0, 1, z}}};
    const SkyBodyDraw where{&layers[3], 1, 0x2C114, 0x041C8000, &layers[5], 0, nullptr};
    env_sky_body_draw(Vec4{0, 1, 0, 0}, where, kOpenSkySun, sky, at, body);
    EXPECT_EQ(commands(3), c.disc) << c.what;
    EXPECT_EQ(commands(5), c.glow) << c.what;
  }
}

TEST_F(SkyBodyDrawTest, TheFlareIsGatedAndNothingProjectsBehindTheViewer) {
  EXPECT_EQ(env_sun_flare_submit(Vec4{0, 0, 500, 1}, &layers[3], &layers[4], 1.0f / 131072.0f), 0u);
  EXPECT_EQ(commands(3) + commands(4), 0u);
  EXPECT_EQ(env_sun_flare_submit(Vec4{0, 0, 500, 1}, &layers[3], &layers[4], 0.5f), 3u);
  EXPECT_EQ(commands(3), 2u);
  EXPECT_EQ(commands(4), 1u);
  FlareFrame f;
  EXPECT_TRUE(env_sun_flare_frame(view, Vec4{0, 0, 500, 1}, &f));
  EXPECT_NEAR(f.centre[0], 0.0f, 1e-5f);
  EXPECT_NEAR(f.facing, 1.0f, 1e-5f);
  EXPECT_FALSE(env_sun_flare_frame(view, Vec4{0, 0, -500, 1}, &f));
  EXPECT_EQ(env_disc_pixel_area(view, Vec4{0, 0, -500, 1}, 10.0f, 800, 600), 0.0f);
  // A disc of radius 10 at 500 with a 90-degree view covers pi/4 of a
  // square 800 x 0.02 by 600 x 0.02 pixels.
  EXPECT_NEAR(env_disc_pixel_area(view, Vec4{0, 0, 500, 1}, 10.0f, 800, 600), 0.785398f * 16.0f * 12.0f, 0.5f);
}

TEST(SunOcclusion, TheShareIsHeldThroughAFullScreenEffect) {
  SunOcclusion record{};
  record.held = 0.8f;
  // The effect drops the queries and holds the share; three frames after
  // it the held share still counts, then the queries' (none: 0) do.
  EXPECT_EQ(env_sun_occlusion_step(&record, 100.0f, true), 0.8f);
  EXPECT_EQ(record.hold, 3);
  EXPECT_EQ(record.query.pending, 255);
  EXPECT_EQ(env_sun_occlusion_step(&record, 100.0f, false), 0.8f);
  EXPECT_EQ(env_sun_occlusion_step(&record, 100.0f, false), 0.8f);
  EXPECT_EQ(env_sun_occlusion_step(&record, 100.0f, false), 0.0f);
  EXPECT_EQ(record.held, 0.0f);
}

}  // namespace
