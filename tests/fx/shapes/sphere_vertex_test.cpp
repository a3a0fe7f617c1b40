/*
 * Checks the twelve-byte vertex written for one direction: x, y and z as signed 16-bit values, the
 * input's w of 123 replaced by 0x7fff, then the context's colour bytes.
 */
#include "fx/shapes/sphere_vertex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SphereVertex, DirectionAsSnorm16ThenTheSpheresColour) {
  uint8_t out[12];
  const FxSphereContext context = {{10, 20, 30, 40}};
  fx_write_sphere_vertex(Vec4{0.6f, -0.8f, 0.0f, 123.0f}, out, &context);
  int16_t v[4];
  std::memcpy(v, out, 8);
  EXPECT_EQ(v[0], 19660);  // 0.6 x 32767 = 19660.2, to the nearest
  EXPECT_EQ(v[1], -26214);  // -26213.6
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], 0x7fff);
  EXPECT_EQ(out[8], 10);
  EXPECT_EQ(out[11], 40);
}

}  // namespace
