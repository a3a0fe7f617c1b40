// Grid strips, the turned unit square and the disc outlines.
#include "render/geometry_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(GeometryBuilders, GridIndicesPairRowsAndLinkBands) {
  uint16_t out[16];
  ASSERT_EQ(gfx_build_grid_indices(out, 10, 1), 10u);
  // A band of width 1 has four indices that alternate between its rows: 0, 2, 1, 3. The link then
  // repeats the last index, 3, and the first of the next band, 2, which gives triangles without
  // area and keeps a single strip.
  EXPECT_EQ(std::vector<uint16_t>(out, out + 10), (std::vector<uint16_t>{0, 2, 1, 3, 3, 2, 2, 4, 3, 5}));
}

// A count that ends inside a band once ran on past it.
TEST(GeometryBuilders, GridIndicesStopAtTheCount) {
  std::vector<uint16_t> out(64, 0xbeef);
  // Seven indices are a band of 4, a link of 2 and the first index of the second band, which is 2.
  // The 0xbeef fill shows any write past the count.
  EXPECT_EQ(gfx_build_grid_indices(out.data(), 7, 1), 7u);
  EXPECT_EQ(out[6], 2);
  EXPECT_EQ(out[7], 0xbeef);
  // The dome: 19 bands of 82 and 18 links of 2.
  std::vector<uint16_t> dome(1594 + 8, 0xbeef);
  EXPECT_EQ(gfx_build_grid_indices(dome.data(), 1594, 40), 1594u);
  // Rows have 41 vertices, so the last index is the end of row 19: 19 * 41 + 40 = 819.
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
  // The low half holds x and the high half y, as signed 16-bit values scaled by 32767, so this is
  // (0, 1).
  EXPECT_EQ(d[11], 0x7fff0000u);
  EXPECT_EQ(int16_t(d[0] >> 16), -32767);
  EXPECT_EQ(int16_t(d[5] & 0xffff), -32767);  // 90 degrees: (-1, 0)
  EXPECT_EQ(int16_t(d[6] & 0xffff), 32767);
}

TEST(GeometryBuilders, TheFanClosesOnItsFirstRimPoint) {
  // Fourteen vertices of five floats: the centre, twelve rim points and the first rim point again.
  // Rim point k is vertex k + 1, so vertex 12 lies at 11 steps.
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
