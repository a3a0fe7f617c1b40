// Splitting the main view's depth range into shadow slices.
#include "render/lighting/shadow_slices.h"

#include <gtest/gtest.h>

#include "render/view/records.h"

namespace {

ViewRecord view_of(float znear, float zfar) {
  ViewRecord v = {};
  mat34_identity(&v.camera);
  gfx_init_view(&v, gfx_persp_params(1.0f, 1.0f, znear, zfar));
  return v;
}

TEST(ShadowSlices, SplitsBetweenLinearAndGeometric) {
  struct Case {
    const char* name;
    uint32_t n;
    float znear, distance, zfar;
    std::vector<float> splits;
    uint8_t count;
    uint32_t last_state;
    float offsets[3] = {0, 0, 0};
  };
  const Case cases[] = {
      {"two slices and the rest", 2, 1, 64, 4096, {1, 14, 64, 4096}, 3, GFX_SLICE_BEYOND},
      {"no shadow distance", 3, 1, 0, 4096, {1, 4096}, 1, GFX_SLICE_BEYOND},
      {"far within the distance", 1, 1, 100, 50, {1, 50}, 1, 0},
      {"too little depth for four", 4, 1, 3, 10, {1, 2, 3, 10}, 3, GFX_SLICE_BEYOND},
      {"near at the eye: linear splits", 2, 0, 64, 100, {0, 32, 64, 100}, 3, GFX_SLICE_BEYOND},
      {"offsets inside one near distance", 3, 1, 64, 4096, {1, 2, 3, 64, 4096}, 4, GFX_SLICE_BEYOND, {0.3f, 0.3f, 0}},
      {"offsets of half a near distance", 3, 2, 64, 4096, {2, 4, 6, 64, 4096}, 4, GFX_SLICE_BEYOND, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    ShadowSliceSet s;
    gfx_split_shadow_slices(c.n, &s, view_of(c.znear > 0 ? c.znear : 0.1f, c.zfar), c.znear, c.distance, c.zfar, 0.75f,
                            c.offsets);
    EXPECT_EQ(s.count, c.count) << c.name;
    for (size_t k = 0; k < c.splits.size(); k++) EXPECT_NEAR(s.splits[k], c.splits[k], 1e-3f) << c.name << " " << k;
    for (uint32_t k = 0; k + 1 < s.count; k++) EXPECT_LT(s.splits[k], s.splits[k + 1]) << c.name;
    // Slices inside the shadow distance are at least one near distance deep.
    const float step = c.znear > 0 ? c.znear : 0.0009765625f;
    for (uint32_t k = 0; k < s.count; k++) {
      if (s.slices[k].state == GFX_SLICE_BEYOND) continue;
      EXPECT_GE(s.splits[k + 1] - s.splits[k], step * 0.9999f) << c.name << " slice " << k;
    }
    EXPECT_EQ(s.slices[s.count - 1].state, c.last_state) << c.name;
  }
}

TEST(ShadowSlices, OffsetsPlaceSplitsAfterThePrevious) {
  const float offsets[3] = {5, 10, 0};
  ShadowSliceSet s;
  gfx_split_shadow_slices(3, &s, view_of(1, 1000), 1, 200, 1000, 0.75f, offsets);
  EXPECT_FLOAT_EQ(s.splits[1], 6.0f);
  EXPECT_FLOAT_EQ(s.splits[2], 16.0f);
}

TEST(ShadowSlices, PlanesCutAtTheSplitsInClipSpace) {
  const ViewRecord v = view_of(1, 4096);
  const float none[3] = {0, 0, 0};
  ShadowSliceSet s;
  gfx_split_shadow_slices(2, &s, v, 1, 64, 4096, 0.75f, none);
  // A point at depth 14 lies on slice 0's far plane and slice 1's near plane.
  const Vec4 c = mat44_transform_point(v.projection, Vec4{0.3f, -0.2f, 14.0f, 1});
  auto dot = [&](const Vec4& point) { return point.x * c.x + point.y * c.y + point.z * c.z + point.w * c.w; };
  EXPECT_NEAR(dot(s.slices[0].far_plane) / c.w, 0.0f, 1e-3f);
  EXPECT_NEAR(dot(s.slices[1].near_plane) / c.w, 0.0f, 1e-3f);
  const Vec4 inside = mat44_transform_point(v.projection, Vec4{0, 0, 30.0f, 1});
  EXPECT_GT(s.slices[1].near_plane.x * inside.x + s.slices[1].near_plane.y * inside.y +
                s.slices[1].near_plane.z * inside.z + s.slices[1].near_plane.w * inside.w,
            0.0f);
}

}  // namespace
