// Grid strips, the turned unit square and the disc outlines.
#include "render/draw/geometry_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(GeometryBuilders, GridIndicesPairRowsAndLinkBands) {
  uint16_t out[16];
  ASSERT_EQ(gfx_build_grid_indices(out, 10, 1), 10u);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 10), (std::vector<uint16_t>{0, 2, 1, 3, 3, 2, 2, 4, 3, 5}));
}

// A count that ends inside a band once ran on past it.
TEST(GeometryBuilders, GridIndicesStopAtTheCount) {
  std::vector<uint16_t> out(64, 0xbeef);
  EXPECT_EQ(gfx_build_grid_indices(out.data(), 7, 1), 7u);
  EXPECT_EQ(out[6], 2);
  EXPECT_EQ(out[7], 0xbeef);
  // The dome: 19 bands of 82 and 18 links of 2.
  std::vector<uint16_t> dome(1594 + 8, 0xbeef);
  EXPECT_EQ(gfx_build_grid_indices(dome.data(), 1594, 40), 1594u);
  EXPECT_EQ(dome[1593], 19 * 41 - 1 + 41);
  EXPECT_EQ(dome[1594], 0xbeef);
}

TEST(GeometryBuilders, TheUnturnedSquareIsTheUnitSquare) {
  Vec4 q[4];
  gfx_rotated_unit_square(&q[0], &q[1], &q[2], &q[3], 1.0f, 0.0f);
  const float want[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(q[i].x, want[i][0]) << i;
    EXPECT_FLOAT_EQ(q[i].y, want[i][1]) << i;
  }
}

TEST(GeometryBuilders, CircleDirectionsRunFromBottomToTop) {
  uint32_t d[12];
  gfx_build_circle_dirs16(d);
  EXPECT_EQ(d[11], 0x7fff0000u);
  EXPECT_EQ(int16_t(d[0] >> 16), -32767);
  EXPECT_EQ(int16_t(d[5] & 0xffff), -32767);  // 90 degrees: (-1, 0)
  EXPECT_EQ(int16_t(d[6] & 0xffff), 32767);
}

TEST(GeometryBuilders, TheFanClosesOnItsFirstRimPoint) {
  float v[14 * 5];
  const float step = 6.2831853f / 12.0f;
  gfx_fill_quad_corners(v, 0xffffffffu, 1, 2, 3, 4, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, std::sin(step),
                        std::cos(step));
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[5], 4.0f);  // first rim point x = 1 + 3
  EXPECT_FLOAT_EQ(v[13 * 5], v[5]);
  EXPECT_FLOAT_EQ(v[13 * 5 + 1], v[6]);
  EXPECT_NEAR(v[12 * 5], 1.0f + 3.0f * std::cos(11 * step), 1e-5f);
}

}  // namespace

// ---- The dome, sphere patches and sphere strips ----

namespace {

TEST(GeometryBuilders, TheDomeIsClearAtThePoleAndOpaqueAtTheRim) {
  std::vector<DomeVertex> dome(kDomeRows * kDomeColumns);
  gfx_build_trig_table(dome.data());
  const DomeVertex& pole = dome[0];
  EXPECT_FLOAT_EQ(pole.x, 0.0f);
  EXPECT_FLOAT_EQ(pole.y, 0.0f);
  EXPECT_FLOAT_EQ(pole.z, 1.0f);
  EXPECT_EQ(pole.colour, 0x00ffffffu);
  for (uint32_t k = 0; k < kDomeColumns; k++) {
    const DomeVertex& rim = dome[19 * kDomeColumns + k];
    EXPECT_NEAR(rim.z, 0.0f, 1e-5f) << k;
    EXPECT_EQ(rim.colour, 0xffffffffu) << k;
    EXPECT_NEAR(rim.v, 1.0f, 1e-5f);
  }
  // Column 40 is the seam: column 0 again at u = 1, y exactly 0.
  for (uint32_t r = 0; r < kDomeRows; r++) {
    const DomeVertex& a = dome[r * kDomeColumns];
    const DomeVertex& b = dome[r * kDomeColumns + 40];
    EXPECT_EQ(b.u, 1.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_NEAR(b.x, a.x, 1e-6f);
    EXPECT_EQ(b.colour >> 24, a.colour >> 24);
  }
  // A quarter turn of azimuth at row 10: (0, sin theta, cos theta).
  const DomeVertex& q = dome[10 * kDomeColumns + 10];
  EXPECT_NEAR(q.x, 0.0f, 1e-5f);
  EXPECT_NEAR(q.y, std::sin(10 * 0.08267349f), 1e-5f);
  EXPECT_FLOAT_EQ(q.u, 0.25f);
  // Opacity only grows from the pole to the rim.
  for (uint32_t r = 1; r < kDomeRows; r++)
    EXPECT_GE(dome[r * kDomeColumns].colour >> 24, dome[(r - 1) * kDomeColumns].colour >> 24) << r;
}

TEST(GeometryBuilders, APatchSpanningPiBoundsTheWholeSphere) {
  Mat34 m;
  mat34_from_uniform_scale_translation(&m, Vec4{2, 2, 2, 2}, Vec4{5, 6, 7, 0});
  Vec4 s;
  gfx_arc_to_rect(m, &s, 0.0f, 3.14159265f, 0.2f, 0.4f);
  EXPECT_FLOAT_EQ(s.x, 5.0f);
  EXPECT_FLOAT_EQ(s.z, 7.0f);
  EXPECT_FLOAT_EQ(s.w, 2.0f);
  gfx_arc_to_rect(m, &s, 0.1f, 0.2f, 0.0f, 3.5f);
  EXPECT_FLOAT_EQ(s.w, 2.0f);
  // A small patch: a small sphere on the unit sphere's surface.
  gfx_arc_to_rect(m, &s, 0.0f, 0.1f, 1.5f, 1.6f);
  EXPECT_LT(s.w, 0.3f);
  EXPECT_NEAR(std::hypot(s.x - 5.0f, s.y - 6.0f, s.z - 7.0f), 2.0f, 0.05f);
}

void record_direction(const Vec4& normal, void* out, const void* context) {
  float* f = static_cast<float*>(out);
  f[0] = normal.x;
  f[1] = normal.y;
  f[2] = normal.z;
  (void)context;
}

TEST(GeometryBuilders, SphereStripsZipEveryRingIntoOneStrip) {
  struct Case {
    uint32_t rings;
    float density;
  };
  for (const Case c : {Case{5, 0.01f}, Case{9, 16.0f}, Case{2, 8.0f}, Case{17, 40.0f}}) {
    uint32_t want_v, want_i;
    gfx_sphere_strip_counts(c.rings, c.density, &want_v, &want_i);
    std::vector<float> v(want_v * 3 + 3, -9.0f);
    std::vector<uint16_t> idx(want_i + 4, 0xbeef);
    uint32_t nv, ni;
    gfx_build_sphere_strips(&nv, &ni, v.data(), idx.data(), c.rings, record_direction, nullptr, c.density);
    ASSERT_EQ(nv, want_v) << c.rings;
    ASSERT_EQ(ni, want_i) << c.rings;
    EXPECT_EQ(idx[ni], 0xbeef);
    for (uint32_t i = 0; i < ni; i++) ASSERT_LT(idx[i], nv) << i;
    for (uint32_t i = 0; i < nv; i++)
      EXPECT_NEAR(v[i * 3] * v[i * 3] + v[i * 3 + 1] * v[i * 3 + 1] + v[i * 3 + 2] * v[i * 3 + 2], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(v[2], 1.0f);                // ring 0: the +z pole
    EXPECT_NEAR(v[(nv - 1) * 3 + 2], -1.0f, 1e-5f);  // the last ring at the other pole
    if (c.density < 1.0f) {
      EXPECT_EQ(nv, 1 + 3 * (c.rings - 1));  // every ring rounds up to 3
    }
  }
  // Rings 0 and 1 of a thin sphere: the pole fans out to three vertices,
  // closes on the first pair and links to the next band.
  uint32_t nv, ni;
  std::vector<float> v(64 * 3);
  std::vector<uint16_t> idx(64);
  gfx_build_sphere_strips(&nv, &ni, v.data(), idx.data(), 3, record_direction, nullptr, 0.0f);
  EXPECT_EQ(std::vector<uint16_t>(idx.begin(), idx.begin() + ni),
            (std::vector<uint16_t>{0, 1, 0, 2, 0, 3, 0, 1, 1, 1, 1, 4, 2, 5, 3, 6, 1, 4}));
  EXPECT_EQ((gfx_build_sphere_strips(&nv, &ni, v.data(), idx.data(), 1, nullptr, nullptr, 8.0f), nv + ni), 0u);
}

TEST(GeometryBuilders, SpriteFramesScalePositionCornersAndWidth) {
  SpriteFrame f = {1, 2, {3, 4}, {5, 6}, 7, 0xabcd, {8, 9}, {10, 11, 12}};
  SpriteFrame o;
  gfx_scale_sprite_frame(&o, f, Vec4{2, 3, 0, 0}, Vec4{10, 100, 1000, -1});
  EXPECT_EQ(o.x, 2);
  EXPECT_EQ(o.y, 6);
  EXPECT_EQ(o.corner0[1], 40);
  EXPECT_EQ(o.corner1[0], 500);
  EXPECT_EQ(o.width, 7000);
  EXPECT_EQ(o.corner2[1], -9);
  EXPECT_EQ(o.word7, 0xabcdu);
  EXPECT_EQ(o.words[2], 12u);
}

}  // namespace
