// The arc ribbon: a strip between the points within the room, and the
// bounds it grows.
#include "fx/arc_ribbon.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ArcRibbon, AStripBetweenThePointsWithinTheRoom) {
  float vertices[64][6] = {};
  Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
  EXPECT_EQ(fx_build_arc_ribbon(bounds, vertices, 64, nullptr, Vec4{0, 0, 0, 0.5f}, Vec4{4, 0, 0, 0}), 18u);
  EXPECT_FLOAT_EQ(bounds[0].x, 0.0f);
  EXPECT_FLOAT_EQ(bounds[1].x, 4.0f);
  EXPECT_FLOAT_EQ(bounds[1].z - bounds[0].z, 1.0f) << "as wide as twice a.w across";
  EXPECT_FLOAT_EQ(vertices[17][3], 1.0f) << "u runs to 1 at b";
  // Little room: fewer segments; too little or a point arc: nothing.
  EXPECT_EQ(fx_build_arc_ribbon(bounds, vertices, 7, nullptr, Vec4{0, 0, 0, 1}, Vec4{0, 3, 0, 0}), 6u);
  EXPECT_EQ(fx_build_arc_ribbon(bounds, vertices, 3, nullptr, Vec4{0, 0, 0, 1}, Vec4{0, 3, 0, 0}), 0u);
  EXPECT_EQ(fx_build_arc_ribbon(bounds, vertices, 64, nullptr, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 0}), 0u);
}

}  // namespace
