// The cloud band: its rings and cells, the point counts at both limits, the
// points made from the seed alone, and the cell runs the draw reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "env/sky/cloud_band.h"

namespace {

CloudBandSettings cloud_settings(float density, float height_a = -0.1f, float height_b = 0.3f) {
  CloudBandSettings s{};
  s.material = env_default_material();
  s.material.alpha_low = 40;
  s.material.alpha_high = 90;
  s.material.hue_spread = 20;
  s.material.glint_threshold = 1.2f;
  s.material.class_count = 3;
  s.material.class_threshold = 0.8f;
  s.shape = BandShapeBlock{100, 120, height_a, height_b, {0, 0, 1}, 0.5f, 1.5f, 0, 0, -1000};
  s.density = density;
  return s;
}

class CloudBandTest : public ::testing::Test {
 protected:
  // The tests make no release call for their bands, so arena memory taken after this mark goes
  // back in TearDown.
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  ArenaMark mark_{};
};

TEST(CloudBandShape, CountsAreHeldInsideTheirLimits) {
  struct Row {
    const char* name;
    float density, height_a, height_b;
    uint32_t points;
  } rows[] = {
      {"no density: one point", 0.0f, -0.1f, 0.3f, 1},
      {"too dense: 65535 points", 1e7f, -0.1f, 0.3f, 65535},
      {"thin and dense: cells capped per ring", 1e9f, 0.0f, 0.0001f, 65535},
      {"whole sphere", 100.0f, -1.0f, 1.0f, 1257},
      {"heights in the wrong order", 100.0f, 0.3f, -0.1f, 251},
  };
  // The expected counts fit the band's area on a unit sphere times the density, rounded: 2 * pi *
  // 2 * 100 = 1256.6 gives 1257, and 2 * pi * 0.4 * 100 = 251.3 gives 251 even with the heights
  // swapped. Results are held between 1 and 65535.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CloudBandShape shape;
    env_cloud_band_shape(cloud_settings(r.density, r.height_a, r.height_b), &shape);
    EXPECT_EQ(shape.point_count, r.points);
    EXPECT_GE(shape.rings, 1u);
    EXPECT_LE(shape.rings, kCloudMaxRings);
    uint32_t total = 0;
    for (uint32_t k = 0; k < shape.rings; k++) {
      EXPECT_GE(shape.cells_per_ring[k], 1);
      total += shape.cells_per_ring[k];
    }
    EXPECT_EQ(total, shape.total_cells);
    // Picks out the thin row, whose heights differ by 0.0001.
    if (std::fabs(r.height_b - r.height_a) < 0.001f) {
      EXPECT_EQ(shape.cells_per_ring[0], kCloudMaxCellsPerRing);
    }
  }
}

TEST(CloudBandShape, EdgePointsGoToEdgeCells) {
  CloudBandShape shape;
  env_cloud_band_shape(cloud_settings(2000), &shape);
  // Heights are sines of latitude, so asin gives the angles of the band's two edges.
  float top = std::asin(shape.band.height_high), bottom = std::asin(shape.band.height_low);
  // Cells number upward from the lowest latitude at longitude -pi. A point exactly on the far
  // edges has to land in the last cell, not one past it.
  EXPECT_EQ(env_cloud_cell_of(shape, top, 3.14159265f), shape.total_cells - 1);
  EXPECT_EQ(env_cloud_cell_of(shape, bottom, -3.14159265f), 0u);
  EXPECT_EQ(env_cloud_cell_of(shape, 10.0f, 10.0f), shape.total_cells - 1) << "outside: held to the edge";
}

TEST_F(CloudBandTest, BothPointLimitsBuildEveryPoint) {
  for (float density : {0.0f, 1e7f, 3000.0f}) {
    SCOPED_TRACE(density);
    CloudBandSettings s = cloud_settings(density);
    CloudBand band;
    ASSERT_TRUE(env_start_cloud_band(&band, &s, 99));
    uint32_t originals = 0;
    // Passes 0 to 3 together hold the made points once. The glint pass is left out of this sum and
    // checked separately below.
    for (uint32_t pass = 0; pass < 4; pass++)
      for (uint32_t c = 0; c < band.total_cells; c++) {
        uint32_t first, end;
        env_cloud_cell_run(band, c, pass, &first, &end);
        for (uint32_t i = first; i < end; i++) {
          ASSERT_EQ(band.points[i].cell, c);
          ASSERT_EQ(band.points[i].pass, pass);
        }
        originals += end - first;
      }
    EXPECT_EQ(originals, band.shape.point_count) << "every point made";
    for (uint32_t c = 0; c < band.total_cells; c++) {
      uint32_t first, end;
      env_cloud_cell_run(band, c, kCloudGlintPass, &first, &end);
      for (uint32_t i = first; i < end; i++) ASSERT_GE(band.points[i].size, 1.2f);
    }
    EXPECT_EQ(band.point_capacity, band.point_count) << "array shrunk to the points";
  }
}

TEST_F(CloudBandTest, PointsComeFromTheSeedAlone) {
  CloudBandSettings ordered = cloud_settings(3000), reversed = ordered;
  std::swap(reversed.material.alpha_low, reversed.material.alpha_high);
  CloudBand a, b, c;
  ASSERT_TRUE(env_start_cloud_band(&a, &ordered, 5));
  ASSERT_TRUE(env_start_cloud_band(&b, &reversed, 5));
  ASSERT_TRUE(env_start_cloud_band(&c, &ordered, 6));
  ASSERT_EQ(a.point_count, b.point_count);
  EXPECT_EQ(std::memcmp(a.points, b.points, sizeof(CloudPoint) * a.point_count), 0)
      << "alpha bytes in either order give the same band";
  // Another seed may give another total, so the compare stops at the shorter array.
  EXPECT_NE(std::memcmp(a.points, c.points, sizeof(CloudPoint) * std::min(a.point_count, c.point_count)), 0);
}

TEST_F(CloudBandTest, SeedZeroWaitsForTheFirstDraw) {
  CloudBandSettings s = cloud_settings(500);
  CloudBand band;
  ASSERT_TRUE(env_start_cloud_band(&band, &s, 0));
  EXPECT_EQ(band.cells_built, 0u);
  EXPECT_EQ(band.point_count, 0u);
  // With seed 0 the start call succeeds but leaves the band empty; this call then fills all its
  // cells at once.
  env_build_cloud_band(&band);
  EXPECT_EQ(band.cells_built, band.total_cells);
  // At least, not equal: the glint pass can add points beyond the shape's count.
  EXPECT_GE(band.point_count, band.shape.point_count);
}

}  // namespace
