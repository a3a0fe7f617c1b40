// View records: projections, the plane block, mirroring, reference copies
// and the frustum helpers.
#include "render/view/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Returns the point before the division by w. Perspective checks divide for themselves; the
// orthographic ones can use the result as it is, since w is 1 there.
Vec4 clip(const ViewRecord& view, float x_value, float y_value, float z_value) { return mat44_transform_point(view.view_projection, Vec4{x_value, y_value, z_value, 1.0f}); }

// A view at `at` looking along +z with the default window and depth terms.
ViewRecord persp_view(float fov, float aspect, float znear, float zfar, Vec4 at = {0, 0, 0, 1}) {
  ViewRecord v = {};
  // The camera has to be complete before gfx_init_view, which builds the matrices from it; most
  // tests here make no later build call.
  mat34_identity(&v.camera);
  v.camera.r[0].w = at.x;
  v.camera.r[1].w = at.y;
  v.camera.r[2].w = at.z;
  gfx_init_view(&v, gfx_persp_params(fov, aspect, znear, zfar));
  return v;
}

// Outer-side distance of a point from plane i of the block's groups.
float outside(const ViewPlanes& planes, int index, const Vec4& vec) {
  // Planes 0 to 3 are the lanes of the first group and 4 to 7 those of the second. Indexing from
  // the x member treats the four components as an array, so they must be packed.
  const PlaneGroup& g = planes.groups[index / 4];
  const int l = index % 4;
  const float* nx = &g.nx.x;
  const float* ny = &g.ny.x;
  const float* nz = &g.nz.x;
  const float* d = &g.d.x;
  return vec.x * nx[l] + vec.y * ny[l] + vec.z * nz[l] + d[l];
}

TEST(Views, PerspectiveMapsNearAndFarToTheDepthRangeAndMirrorsX) {
  const ViewRecord v = persp_view(1.2f, 1.5f, 1.0f, 1001.0f);
  Vec4 a = clip(v, 0, 0, 1.0f), b = clip(v, 0, 0, 1001.0f);
  EXPECT_NEAR(a.z / a.w, 0.0f, 1e-6f);
  EXPECT_NEAR(b.z / b.w, 1.0f, 1e-6f);
  // x maps to -x / (aspect tan(k / 2)); y to y / tan(k / 2).
  const float q = std::tan(0.6f);
  Vec4 c = clip(v, 2.0f, 3.0f, 10.0f);
  EXPECT_NEAR(c.x / c.w, -2.0f / (10.0f * 1.5f * q), 1e-5f);
  EXPECT_NEAR(c.y / c.w, 3.0f / (10.0f * q), 1e-5f);
}

TEST(Views, OrthographicMapsItsBoxToClipSpace) {
  ViewRecord v = {};
  mat34_identity(&v.camera);
  ViewParams p = gfx_persp_params(4.0f, 2.0f, 2.0f, 10.0f);  // half height 4 (k), aspect 2
  // The camera and the source record are part of the record being written, so the call has to cope
  // with its inputs and output being the same object. A half height of 4 and an aspect of 2 give a
  // half width of 8, which puts (8, 4, 10) on a corner of the box.
  gfx_init_view_ortho(v.camera, v, &v, p, p);
  EXPECT_EQ(v.kind, GFX_VIEW_ORTHO);
  Vec4 c = clip(v, 8.0f, 4.0f, 10.0f);
  EXPECT_NEAR(c.w, 1.0f, 1e-6f);
  EXPECT_NEAR(c.x, -1.0f, 1e-6f);
  EXPECT_NEAR(c.y, 1.0f, 1e-6f);
  EXPECT_NEAR(c.z, 1.0f, 1e-6f);
  EXPECT_NEAR(clip(v, 0, 0, 2.0f).z, 0.0f, 1e-6f);
}

TEST(Views, PlaneBlockHoldsOuterGroupsAndInwardPlanes) {
  const ViewRecord v = persp_view(1.0f, 16.0f / 9.0f, 0.5f, 100.0f, Vec4{3, -2, 5, 1});
  const Vec4 camera = gfx_view_position(v);
  // Plane 4 is the near plane and plane 5 the far one. The camera itself is 0.5 short of the near
  // plane and so counts as outside.
  EXPECT_GT(outside(v.planes, 4, camera), 0.0f) << "the camera lies outside the near plane";
  const Vec4 ahead = {3, -2, 25, 1};
  for (int i = 0; i < 8; i++) EXPECT_LT(outside(v.planes, i, ahead), 0.0f) << "plane " << i;
  const Vec4 beyond = {3, -2, 5 + 101.0f, 1};
  EXPECT_GT(outside(v.planes, 5, beyond), 0.0f);
  EXPECT_GT(outside(v.planes, 7, beyond), 0.0f) << "lanes 2 and 3 of the second group repeat the far plane";
  // Inward planes have the opposite sign and unit normals.
  for (int i = 0; i < 6; i++) {
    // The inward planes keep the order of the first six lanes, which lets one index compare both
    // forms. Unit normals make the results true distances.
    const Vec4& n = v.planes.inward[i];
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
    EXPECT_NEAR(n.x * ahead.x + n.y * ahead.y + n.z * ahead.z + n.w, -outside(v.planes, i, ahead), 1e-4f);
  }
}

TEST(Views, FrustumCornersLieOnTheirThreePlanes) {
  const ViewRecord v = persp_view(0.9f, 1.25f, 1.0f, 50.0f);
  Vec4 corners[8];
  gfx_frustum_corners(v.planes.inward, corners);
  for (int i = 0; i < 8; i++) {
    // Corner 5, for example, has bits 0 and 2 set: right, bottom and far, so clip x is 1, clip y
    // is -1 and z is 50. The world z can be compared directly because the camera sits at the
    // origin without rotation.
    const Vec4 c = clip(v, corners[i].x, corners[i].y, corners[i].z);
    // Bit 0 picks the right edge of the screen, bit 1 the top, bit 2 far.
    EXPECT_NEAR(c.x / c.w, (i & 1) ? 1.0f : -1.0f, 1e-4f) << i;
    EXPECT_NEAR(c.y / c.w, (i & 2) ? 1.0f : -1.0f, 1e-4f) << i;
    EXPECT_NEAR(corners[i].z, (i & 4) ? 50.0f : 1.0f, 1e-3f) << i;
  }
  Vec4 near4[4];
  // The output comes first here, while gfx_frustum_corners takes it second.
  gfx_frustum_corners_near_far(near4, v.planes.inward);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(near4[i].x, corners[i].x, 1e-5f);
}

TEST(Views, MirroringSwapsTheWindowAndTwiceRestoresTheView) {
  ViewRecord v = persp_view(0.8f, 1.0f, 1.0f, 100.0f);
  const ViewRecord before = v;
  gfx_mirror_view(&v);
  EXPECT_TRUE(gfx_view_is_mirrored(v));
  // The default window runs from -1 to 1, so swapping its sides puts 1 on the left. The reference
  // parameters and matrix must change along with it.
  EXPECT_EQ(v.params.left, 1.0f);
  EXPECT_EQ(v.ref_params.right, -1.0f);
  EXPECT_NEAR(clip(v, 2, 0, 10).x, -clip(before, 2, 0, 10).x, 1e-5f);
  EXPECT_NEAR(mat44_transform_point(v.ref_view_projection, Vec4{2, 0, 10, 1}).x, -clip(before, 2, 0, 10).x, 1e-5f);
  gfx_mirror_view(&v);
  EXPECT_FALSE(gfx_view_is_mirrored(v));
  // Compared byte for byte: the second mirroring has to bring back the exact values, not merely
  // close ones.
  EXPECT_EQ(std::memcmp(&v.params, &before.params, sizeof v.params), 0);
  EXPECT_EQ(std::memcmp(&v.ref_params, &before.ref_params, sizeof v.ref_params), 0);
  EXPECT_NEAR(clip(v, 2, 0, 10).x, clip(before, 2, 0, 10).x, 1e-6f);
}

TEST(Views, ReferenceCopyKeepsThePreviousCameraUntilCopied) {
  ViewRecord v = persp_view(0.8f, 1.0f, 1.0f, 100.0f);
  v.camera.r[0].w = 5.0f;
  // The build refreshes the current matrices from the moved camera and leaves the reference at x =
  // 0. The point at x = 5 is therefore centred in the new view and off centre in the old one.
  gfx_build_view(&v);
  EXPECT_EQ(v.ref_camera.r[0].w, 0.0f);
  const Vec4 p = {5, 0, 10, 1};
  EXPECT_NEAR(clip(v, p.x, p.y, p.z).x, 0.0f, 1e-6f);
  EXPECT_NE(mat44_transform_point(v.ref_view_projection, p).x, 0.0f);
  gfx_copy_view_reference(&v);
  EXPECT_EQ(v.ref_camera.r[0].w, 5.0f);
  EXPECT_NEAR(mat44_transform_point(v.ref_view_projection, p).x, 0.0f, 1e-6f);
}

TEST(Views, CloneWithNewDepthKeepsCameraAndReference) {
  ViewRecord v = persp_view(0.8f, 1.5f, 1.0f, 100.0f, Vec4{1, 2, 3, 1});
  // Set after the view was built, to show that the clone carries it over. It does not enter the
  // projection, since the near plane still maps to 0 below.
  v.depth_min = 0.25f;
  ViewRecord c = {};
  gfx_clone_view_depth(v, &c, 10.0f, 20.0f);
  EXPECT_EQ(c.kind, GFX_VIEW_PERSP);
  EXPECT_EQ(c.params.znear, 10.0f);
  EXPECT_EQ(c.ref_params.zfar, 20.0f);
  EXPECT_EQ(c.params.aspect, 1.5f);
  EXPECT_EQ(c.depth_min, 0.25f);
  // The camera stands at z = 3, so the new depths of 10 and 20 fall at z = 13 and z = 23.
  const Vec4 a = clip(c, 1, 2, 13.0f), b = clip(c, 1, 2, 23.0f);
  EXPECT_NEAR(a.z / a.w, 0.0f, 1e-5f);
  EXPECT_NEAR(b.z / b.w, 1.0f, 1e-5f);
}

TEST(Views, DepthRampAndViewportMatrix) {
  // 1 - 0.999 is 0.001, less than 2^-9 (about 0.00195), so the limit applies and its reciprocal is
  // exactly 512.
  const Vec4 r = gfx_depth_ramp_params(3.0f, 0.999f, 7.0f);
  EXPECT_EQ(r.x, 3.0f);
  EXPECT_EQ(r.y, 7.0f);
  EXPECT_EQ(r.z, 0.5f);
  EXPECT_EQ(r.w, 512.0f) << "1 - b is held at 2^-9 or more";
  Mat34 m;
  // Takes the rectangle's two corners, with the depth range in their z. Here x becomes 0.01x - 2
  // and y becomes -0.02y + 2, flipped because window y grows downward; z runs from 0.125 to
  // 0.9375.
  gfx_viewport_matrix(&m, Vec4{100, 50, 0.125f, 0}, Vec4{300, 150, 0.9375f, 0});
  const Vec4 tl = mat34_transform_point(m, Vec4{100, 50, 0, 1});
  const Vec4 br = mat34_transform_point(m, Vec4{300, 150, 1, 1});
  EXPECT_NEAR(tl.x, -1.0f, 1e-6f);
  EXPECT_NEAR(tl.y, 1.0f, 1e-6f);
  EXPECT_NEAR(tl.z, 0.125f, 1e-6f);
  EXPECT_NEAR(br.x, 1.0f, 1e-6f);
  EXPECT_NEAR(br.y, -1.0f, 1e-6f);
  EXPECT_NEAR(br.z, 0.9375f, 1e-6f);
}

}  // namespace
