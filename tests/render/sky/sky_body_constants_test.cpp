// The constants of a sky body's atmosphere shell and glow: the sun
// direction turned by the sun frame, the light record and its fade, the
// glow's axis turned by the current view.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/mat34.h"
#include "render/draw/layer_passes.h"
#include "render/sky/planets.h"
#include "render/view/records.h"

namespace {

// Feeds one hand-made body record to the functions that fill a sky body's shader constants and
// compares the rows they write with values worked out from the same inputs. The first test covers
// the shell, then changes the share and density to reach the limits of the light's fade. The
// second covers the glow, which also depends on the global view stack, so it sets that stack
// itself, first empty and then with one view.
SkyBody earthlike() {
  SkyBody b = {};
  b.direction = {1, 0, 0, 0};
  b.camera = {0, -3, 0, 1};
  b.axis = {0, 0, 1, 0};
  b.glow_terms[0] = 0.5f;
  b.glow_terms[1] = 0.25f;
  b.glow_terms[2] = 2.0f;
  b.radius = 2.0f;
  b.height_scale = 0.05f;
  b.outer_radius = 1.2f;
  b.density = 0.5f;
  b.share = 0.25f;
  b.exposure = 1.5f;
  b.mie_share = 0.02f;
  b.g = -0.95f;
  const AtmosphereParams p = {0.0025f, 0.001f, 20.0f, -0.95f, 40.0f, 0.0f, 0.25f, {0.65f, 0.57f, 0.475f}};
  gfx_atmosphere_coeffs(&b.coeffs, p, 1.0f);
  b.inner_colour = {1, 0.8f, 0.5f, 1};
  b.outer_colour = {0.2f, 0.3f, 1, 0};
  b.glow_inner = 0.1f;
  b.glow_outer = 0.6f;
  return b;
}

TEST(SkyBodyConstants, ShellTakesTheTurnedSunAndTheLightRecord) {
  SkyBody b = earthlike();
  // A sun frame turning x onto y.
  Mat34 f;
  mat34_identity(&f);
  // Each row is dotted with the vector, so (1, 0, 0) turns into (0, 1, 0) and row 7 must hold (0,
  // -1, 0).
  f.r[0] = {0, -1, 0, 0};
  f.r[1] = {1, 0, 0, 0};
  Vec4 v[10];
  gfx_set_atmosphere_constants(f, b, v);
  EXPECT_FLOAT_EQ(v[7].x, 0.0f);
  EXPECT_FLOAT_EQ(v[7].y, -1.0f) << "pixel 17 is minus the turned sun direction";
  // This k is 1.1, the same value whose square, 1.21, is taken from 1.44 below to give 0.23.
  EXPECT_FLOAT_EQ(v[0].z, 0.05f * 2.0f + 1.0f) << "height k";
  EXPECT_FLOAT_EQ(v[1].y, -3.0f) << "camera point";
  EXPECT_FLOAT_EQ(v[2].x, b.coeffs.inv_wavelength4[0]);
  EXPECT_FLOAT_EQ(v[5].x, 1.2f * 1.2f - 1.1f * 1.1f) << "outer^2 - k^2";
  EXPECT_FLOAT_EQ(v[6].w, std::exp(0.75f * 0.5f)) << "fade e^((1 - t) density)";
  for (int i = 0; i < 3; i++) {
    EXPECT_GE((&v[6].x)[i], 0.0f);
    EXPECT_LT((&v[6].x)[i], 1.0f) << "tone-mapped light colour";
  }
  // Row 8 holds g squared and -2g: with g = -0.95 these are 0.9025 and 1.9.
  EXPECT_FLOAT_EQ(v[8].x, 0.95f * 0.95f);
  EXPECT_FLOAT_EQ(v[8].z, 1.9f);
  EXPECT_FLOAT_EQ(v[8].w, 0.02f);
  EXPECT_FLOAT_EQ(v[9].x, 1.5f);
  // t outside 0..1 is held in it; a fade that overflows is 0.
  struct Case {
    float share, density, fade;
  } cases[] = {{-2.0f, 0.5f, std::exp(0.5f)}, {3.0f, 0.5f, 1.0f}, {0.0f, 1e6f, 0.0f}};
  // A share of -2 is held at 0 and gives e^0.5, a share of 3 is held at 1 and gives e^0 = 1, and
  // e^1000000 overflows a float.
  for (const Case& c : cases) {
    b.share = c.share;
    b.density = c.density;
    AtmosphereSample s;
    Vec4 light;
    gfx_atmosphere_light(&s, &light, {1, 0, 0, 0}, b);
    EXPECT_FLOAT_EQ(light.w, c.fade) << c.share << " " << c.density;
    EXPECT_GE(s.share, 0.0f);
    EXPECT_LE(s.share, 1.0f);
  }
}

TEST(SkyBodyConstants, GlowAxisIsTurnedByTheCurrentView) {
  const SkyBody b = earthlike();
  Vec4 v[8];
  gfx_reset_view_stack(nullptr);
  gfx_set_glow_constants(b, v);
  EXPECT_FLOAT_EQ(v[0].z, 2.0f);
  EXPECT_FLOAT_EQ(v[1].x + v[1].y + v[1].z, 0.0f) << "no view: no axis";
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
  gfx_reset_view_stack(&view);
  gfx_set_glow_constants(b, v);
  gfx_reset_view_stack(nullptr);
  const Mat34& m = view.view;
  // The body's axis is (0, 0, 1), so turning it picks the z of each row; the division makes the
  // result unit length.
  const float len = std::sqrt(m.r[0].z * m.r[0].z + m.r[1].z * m.r[1].z + m.r[2].z * m.r[2].z);
  EXPECT_NEAR(v[1].x, m.r[0].z / len, 1e-6f);
  EXPECT_NEAR(v[1].y, m.r[1].z / len, 1e-6f);
  EXPECT_NEAR(v[1].z, m.r[2].z / len, 1e-6f);
  EXPECT_NEAR(v[5].z, 2.0f * v[1].z, 1e-6f) << "the axis x the radius";
  EXPECT_FLOAT_EQ(v[2].y, 0.8f) << "inner colour";
  EXPECT_FLOAT_EQ(v[4].y, 0.6f) << "outer radius";
}

}  // namespace
