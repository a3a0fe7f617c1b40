// The sky elements: the angle's wrap, the placed matrix, element B's seeded
// start and the band curve, constant where its weights meet.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/scalar.h"
#include "env/sky/band_shape.h"
#include "env/sky/elements.h"

namespace {
// Checks how a turning sky element gets its angle, matrix and seeded start, then how a band curve
// is fitted to colours and read back. The element cases share this one constant setting, which
// turns 0.5 radians per second, and each builds its own elements, so no state passes between
// tests. The curve cases fit a curve first and then evaluate it or look at its coefficients.
const SkyElementSettings kTurning{100.0f, 0.5f, -kMathPi, kMathPi, 0};

TEST(SkyElements, AngleWrapsInsideItsRange) {
  // The last two rows leave the range: 3 + 0.5 x 1 = 3.5 is above pi and comes back as about
  // -2.78, and the mirrored row as about 2.78.
  struct Row {
    float start, time, angle;
  } rows[] = {{0, 0, 0}, {0, 2, 1}, {3, 1, 3.5f - 2 * kMathPi}, {-3, -1, -3.5f + 2 * kMathPi}};
  for (const Row& r : rows) {
    SkyElement e{r.start, r.time, nullptr, {0, 0}};
    EXPECT_NEAR(env_sky_element_angle(e, kTurning), r.angle, 1e-5f) << r.start << " " << r.time;
  }
}

TEST(SkyElements, MatrixTurnsScalesAndFlipsZ) {
  Mat34 sky{{{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}}};
  SkyElement e{0, 0, nullptr, {0, 0}};
  Mat34 m;
  env_sky_element_matrix(sky, e, kTurning, &m);
  // The angle is 0 here, so the diagonal shows the scale alone, while the sky's offset of 6 must
  // come through unscaled.
  EXPECT_FLOAT_EQ(m.r[0].x, 100.0f);
  EXPECT_FLOAT_EQ(m.r[2].z, -100.0f);
  EXPECT_FLOAT_EQ(m.r[1].w, 6.0f);
}

TEST(SkyElements, ElementBStartsFromItsSeed) {
  SkyElement a{}, b{}, c{};
  env_start_sky_element_b(&a, kTurning, 77, 2.0f);
  env_start_sky_element_b(&b, kTurning, 77, 2.0f);
  env_start_sky_element_b(&c, kTurning, 78, 2.0f);
  EXPECT_EQ(a.start_angle, b.start_angle);
  EXPECT_EQ(a.random[0], b.random[0]);
  EXPECT_NE(a.random[0], c.random[0]);
  EXPECT_GE(a.start_angle, -kMathPi);
  EXPECT_LT(a.start_angle, kMathPi);
  EXPECT_GE(a.random[1], 0.0f);
  EXPECT_LT(a.random[1], 1.0f);
  EXPECT_EQ(a.time, 2.0f);
}

TEST(SkyElements, BandCurveMapsBrightnessAndIsConstantWhereItsWeightsMeet) {
  const Vec4 colours[4] = {{0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0}, {0.5f, 0.5f, 0.5f, 0}, {1, 1, 1, 0}};
  Vec4 curve = env_band_curve_from_colours(colours, 0.0f, 1.0f);
  EXPECT_NEAR(env_brightness_curve_at(curve, 0.0f), 1.0f, 1e-4f);
  // The curve gives one minus the brightness: the second colour, 0.25 at a third of the way, reads
  // as 0.75.
  EXPECT_NEAR(env_brightness_curve_at(curve, 1.0f / 3.0f), 0.75f, 1e-4f);
  EXPECT_NEAR(env_brightness_curve_at(curve, 1.0f), 0.0f, 1e-4f);
  // The upper weight equals the lower, lies a hair above it, or falls below it at -0.5.
  for (float hi : {0.5f, 0.5f + 0x1p-17f, 0.5f - 1.0f}) {
    Vec4 flat = env_band_curve_from_colours(colours, 0.5f, hi);
    for (float f : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(env_brightness_curve_at(flat, f), 1.0f);
  }
}

TEST(SkyElements, BandCurveThroughTheAtmosphereIsFinite) {
  SkyAtmosphereSettings s{};
  s.params = AtmosphereParams{0.0025f, 0.001f, 15.0f, -0.95f, 40.0f, 0, 0.25f, {0.65f, 0.57f, 0.475f}};
  s.body_radius = 1.0f;
  s.camera_height = 0.001f;
  s.outer_radius = 1.025f;
  Mat34 world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  Vec4 curve = env_band_curve(world, 0.1f, 1.0f, s, Vec4{0, 0.3f, 1, 0}, 0.0f, 1.0f);
  EXPECT_TRUE(std::isfinite(curve.x) && std::isfinite(curve.y) && std::isfinite(curve.z) && std::isfinite(curve.w));
}

}  // namespace
