// The building material's parameter defaults, fade, distance ladder and
// near fade.
#include "render/mesh/building.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Mat34 bm_box(Vec4 centre, float half) {
  Mat34 m = {};
  m.r[0] = Vec4{half, 0, 0, centre.x};
  m.r[1] = Vec4{0, half, 0, centre.y};
  m.r[2] = Vec4{0, 0, half, centre.z};
  return m;
}

TEST(BuildingModule, DefaultsAndFade) {
  gfx_building_defaults();
  const BuildingParams& p = g_gfx_building_params;
  EXPECT_EQ(p.ab[0], 0.5f);
  EXPECT_EQ(p.ab[1], 0.8f) << "B starts at A's second float";
  EXPECT_EQ(p.fg[0], 8.0f);
  EXPECT_FLOAT_EQ(p.fg[3], -0.1f) << "near 100, far 110";
  EXPECT_FLOAT_EQ(p.fg[4], 11.0f);
  EXPECT_EQ(p.h.y, 1.0f);
  EXPECT_EQ(p.i.w, 0.5f);
  EXPECT_EQ(p.backdrop_b, nullptr);
  EXPECT_EQ(p.backdrop_floats.y, 1.0f);
  // near = far keeps the fade's values.
  gfx_building_set_fade(Vec4{1, 2, 3, 4}, Vec4{5, 6, 7, 0}, 50, 50);
  EXPECT_FLOAT_EQ(p.fg[3], -0.1f);
  EXPECT_FLOAT_EQ(p.fg[4], 11.0f);
  EXPECT_EQ(p.h.w, 4.0f);
  EXPECT_EQ(p.i.z, 7.0f);
  EXPECT_TRUE(std::isfinite(p.fg[3]) && std::isfinite(p.fg[4]));
}

TEST(BuildingModule, LadderByDistanceInTheFogRange) {
  gfx_building_defaults();
  BuildingParams p = g_gfx_building_params;
  // Fog 100..200: band edge u = 0.6 x 100 + 100 = 160.
  const struct {
    float distance;
    bool texture_b;
    uint32_t slot;
  } cases[] = {{250, true, 0}, {200, true, 0}, {199, false, 1}, {160, true, 1},
               {159, false, 2}, {10, false, 2}, {10, true, 3}};
  static const int texture = 0;
  for (const auto& c : cases) {
    p.backdrop_b = c.texture_b ? reinterpret_cast<const TextureRef*>(&texture) : nullptr;
    EXPECT_EQ(gfx_building_slot(c.distance, 100, 200, p), c.slot) << c.distance << " " << c.texture_b;
  }
}

TEST(BuildingModule, NearFade) {
  gfx_building_defaults();
  BuildingParams p = g_gfx_building_params;
  // Fog 100..200: inner edge 150, band edge 160.
  EXPECT_FLOAT_EQ(gfx_building_near_fade(140, 100, 200, p), 1.0f);
  EXPECT_FLOAT_EQ(gfx_building_near_fade(155, 100, 200, p), 0.5f);
  EXPECT_FLOAT_EQ(gfx_building_near_fade(170, 100, 200, p), 0.0f);
  // A band narrower than 2^-10: 1 everywhere.
  p.band[1] = 0;
  for (float d : {0.0f, 150.0f, 1e6f}) EXPECT_EQ(gfx_building_near_fade(d, 100, 200, p), 1.0f) << d;
}

TEST(BuildingModule, DistanceIsTheFartherOfSphereAndBox) {
  const Vec4 camera{0, 0, 0, 0};
  // Box around (10, 0, 0), half 2: nearest point 8 away; sphere radius 1 -> 9.
  EXPECT_FLOAT_EQ(gfx_building_distance(camera, Vec4{10, 0, 0, 1}, bm_box(Vec4{10, 0, 0, 0}, 2)), 9.0f);
  // A large sphere: the box decides.
  EXPECT_FLOAT_EQ(gfx_building_distance(camera, Vec4{10, 0, 0, 5}, bm_box(Vec4{10, 0, 0, 0}, 2)), 8.0f);
  // Camera inside the box: 0 from the box, negative from the sphere.
  EXPECT_FLOAT_EQ(gfx_building_distance(camera, Vec4{0, 0, 0, 3}, bm_box(Vec4{0, 0, 0, 0}, 2)), 0.0f);
  // A flat box: the sphere alone.
  EXPECT_FLOAT_EQ(gfx_building_distance(camera, Vec4{10, 0, 0, 1}, bm_box(Vec4{10, 0, 0, 0}, 0)), 9.0f);
}

}  // namespace
