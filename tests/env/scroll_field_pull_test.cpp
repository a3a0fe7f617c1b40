// The attractor pull's 512-bit form against the four-wide form, to the bit.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "env/scroll_field.h"
#include "env/field_pull_cases.h"

namespace {

// Sixteen points pulled at once give each point the bits that four at a
// time give it: sums, nearest attractors, ties, a point on an attractor and
// points that are not finite.
TEST(FieldAttractorPullWidest, SixteenPointsAtOnceMatchFourAtATime) {
  if (!env_field_widest_paths()) GTEST_SKIP() << "no 512-bit forms on this processor";
  std::mt19937 rng(0x16E1Du);
  for (int trial = 0; trial < 2000; ++trial) {
    FieldPullCase t = field_pull_case(rng, trial, 16, true);
    const FieldAttractorColumns c = t.columns();
    const float radius = t.radius, falloff = t.falloff;
    const float *x = t.x.data(), *y = t.y.data(), *z = t.z.data();
    float dx[16], dy[16], dz[16], wx[16], wy[16], wz[16];
    int32_t nearest[16], wide_nearest[16];
    for (int h = 0; h < 16; h += 4)
      env_pull_field_points4(c, x + h, y + h, z + h, radius, falloff, dx + h, dy + h, dz + h, nearest + h);
    env_pull_field_points16(c, x, y, z, radius, falloff, wx, wy, wz, wide_nearest);
    EXPECT_EQ(std::memcmp(dx, wx, sizeof dx), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(dy, wy, sizeof dy), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(dz, wz, sizeof dz), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(nearest, wide_nearest, sizeof nearest), 0) << "trial " << trial;
  }
}

}  // namespace
