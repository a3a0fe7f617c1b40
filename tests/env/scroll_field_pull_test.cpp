// The attractor pull's 512-bit form against the four-wide form, to the bit.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "env/scroll_field.h"

namespace {

// Sixteen points pulled at once give each point the bits that four at a
// time give it: sums, nearest attractors, ties, a point on an attractor and
// points that are not finite.
TEST(FieldAttractorPullWidest, SixteenPointsAtOnceMatchFourAtATime) {
  if (!env_field_widest_paths()) GTEST_SKIP() << "no 512-bit forms on this processor";
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(0x16E1Du);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int trial = 0; trial < 2000; ++trial) {
    const float radius = (trial % 3 == 0) ? 600.0f : (trial % 3 == 1) ? 37.5f : 1.0f;
    const float falloff = trial % 2 ? 6e-5f : 0.0f;
    const int32_t n = 1 + trial % 41;
    const int32_t padded = (n + 3) & ~3;
    std::vector<float> ax(padded, 1e30f), ay(padded, 1e30f), az(padded, 1e30f);
    std::vector<int32_t> classes(padded, kFieldNoClass);
    for (int32_t a = 0; a < n; ++a) {
      ax[a] = 2.0f * radius * unit(rng);
      ay[a] = 2.0f * radius * unit(rng);
      az[a] = 2.0f * radius * unit(rng);
    }
    if (n > 2 && trial % 5 == 0) {
      ax[n - 1] = ax[0];
      ay[n - 1] = ay[0];
      az[n - 1] = az[0];
    }
    const FieldAttractorColumns c{ax.data(), ay.data(), az.data(), classes.data(), padded};
    float x[16], y[16], z[16];
    for (int k = 0; k < 16; ++k) {
      x[k] = radius * unit(rng);
      y[k] = radius * unit(rng);
      z[k] = radius * unit(rng);
    }
    if (trial % 7 == 0) {
      x[5] = ax[0];
      y[5] = ay[0];
      z[5] = az[0];
    }
    if (trial % 11 == 0) {
      x[9] = nan;
      y[12] = inf;
      z[15] = -inf;
    }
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
