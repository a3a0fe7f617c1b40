// The path animations' maths: the critically damped approach and the 3x4
// helpers of the path poses.
#include "core/math/path_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PathMath, CriticallyDampedMotionFollowsItsClosedForm) {
  struct Case {
    const char* what;
    float t, w, x0, v0, g, position, velocity;
  };
  const float e1 = std::exp(-1.0f);
  // The expected values follow x(t) = g + (d + (v0 + w d) t) e^(-w t), where d = x0 - g. In the
  // second case d = 40, v0 = 0 and w = t = 1, so the position is 60 + (40 + 40) / e and the
  // velocity is -40 / e.
  const Case cases[] = {
      {"at the start it is where it began", 0.0f, 1.5f, 3.0f, 2.0f, -1.0f, 3.0f, 2.0f},
      {"one second from rest at w 1: g + 2 (x0 - g) / e", 1.0f, 1.0f, 100.0f, 0.0f, 60.0f, 60.0f + 80.0f * e1,
       -40.0f * e1},
      {"at its target it stays", 5.0f, 2.0f, 7.0f, 0.0f, 7.0f, 7.0f, 0.0f},
      {"long after it has arrived", 60.0f, 1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Vec4 p{}, v{};
    vec4_critically_damped(c.t, c.w, Vec4{c.x0, c.x0, c.x0, c.x0}, Vec4{c.v0, c.v0, c.v0, c.v0},
                           Vec4{c.g, c.g, c.g, c.g}, &p, &v);
    EXPECT_NEAR(p.x, c.position, 1e-4f) << c.what;
    EXPECT_NEAR(p.w, c.position, 1e-4f) << c.what;
    EXPECT_NEAR(v.x, c.velocity, 1e-4f) << c.what;
  }
  // The velocity is the position's rate of change.
  Vec4 a{}, b{}, v{};
  const Vec4 x0{2, -3, 0.5f, 9}, v0{1, 0, -2, 0}, g{0, 1, 0.5f, -4};
  vec4_critically_damped(0.7f, 1.3f, x0, v0, g, &a, &v);
  // The velocity output may be null when just the position is wanted. The two positions, 0.001
  // apart in time, give a slope to hold against v; the 2e-2 tolerance leaves room for the finite
  // step.
  vec4_critically_damped(0.7f + 1e-3f, 1.3f, x0, v0, g, &b, nullptr);
  EXPECT_NEAR((b.x - a.x) / 1e-3f, v.x, 2e-2f);
  EXPECT_NEAR((b.z - a.z) / 1e-3f, v.z, 2e-2f);
}

TEST(PathMath, FrameHelpers) {
  Mat34 rx;
  mat34_rotation_x_translate_angle(&rx, 0.5f, Vec4{1, 2, 3, 0});
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  EXPECT_FLOAT_EQ(rx.r[1].y, c);
  EXPECT_FLOAT_EQ(rx.r[1].z, -s);
  EXPECT_FLOAT_EQ(rx.r[2].y, s);
  EXPECT_FLOAT_EQ(rx.r[2].w, 3.0f);
  Mat34 plain;
  mat34_rotation_x(&plain, 0.5f);
  EXPECT_FLOAT_EQ(plain.r[2].y, s);
  EXPECT_FLOAT_EQ(plain.r[0].w, 0.0f);
  float nine[9];
  mat34_store_axes9(rx, nine);
  // The nine floats are stored row by row, so index 3 * row + column gives 4 for r[1].y and 7 for
  // r[2].y. Stored by columns, index 7 would hold -s instead.
  EXPECT_FLOAT_EQ(nine[4], c);
  EXPECT_FLOAT_EQ(nine[7], s);
  // A vector carried by a frame scaled by 2 comes back whole: the inverse.
  Mat34 scaled = rx;
  for (Vec4& r : scaled.r) r.x *= 2, r.y *= 2, r.z *= 2;
  const Vec4 world = mat34_rotate_vector(scaled, Vec4{1, -2, 0.25f, 0});
  // Multiplying by the transpose alone would return four times the vector, since the axes have
  // length 2; the squared length must be divided out.
  const Vec4 local = mat34_vector_to_local(scaled, world);
  EXPECT_NEAR(local.x, 1.0f, 1e-5f);
  EXPECT_NEAR(local.y, -2.0f, 1e-5f);
  EXPECT_NEAR(local.z, 0.25f, 1e-5f);
}

TEST(PathMath, OrthonormalizeKeepsTheFirstAxisAndTheTranslation) {
  struct Case {
    const char* what;
    Mat34 m;
  };
  // The last two cases leave nothing to normalize: axis 1 = (2, 0, 0) vanishes once its part along
  // axis 0 = (1, 0, 0) is removed, and the zero matrix has no directions at all. The result must
  // still be a full right-handed set of unit axes.
  const Case cases[] = {
      {"sheared and scaled", Mat34{{{2, 1, 0, 4}, {0, 3, 1, 5}, {0, 0.5f, 2, 6}}}},
      {"second axis along the first", Mat34{{{1, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}}},
      {"all zero", Mat34{{{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}}}},
  };
  for (const Case& c : cases) {
    Mat34 o;
    mat34_orthonormalize(&o, c.m);
    // The translation is compared exactly, because it is to be carried over and not recomputed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.r[i].w, c.m.r[i].w) << c.what;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        float dot = 0;
        for (int i = 0; i < 3; ++i) dot += (&o.r[i].x)[a] * (&o.r[i].x)[b];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << c.what << " axes " << a << b;
      }
    // Right-handed: axis 2 = axis 0 x axis 1.
    const Vec4 a0{o.r[0].x, o.r[1].x, o.r[2].x, 0}, a1{o.r[0].y, o.r[1].y, o.r[2].y, 0};
    const Vec4 a2 = vec4_cross3(a0, a1);
    EXPECT_NEAR(a2.x, o.r[0].z, 1e-5f) << c.what;
    EXPECT_NEAR(a2.z, o.r[2].z, 1e-5f) << c.what;
  }
  Mat34 o;
  mat34_orthonormalize(&o, cases[0].m);
  EXPECT_NEAR(o.r[0].x, 1.0f, 1e-6f);  // the first axis keeps its direction
}

}  // namespace
