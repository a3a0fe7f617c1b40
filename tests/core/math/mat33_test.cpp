// The normal matrix and the cached-vector change test.
#include "core/math/mat33.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Mat34 rows(Vec4 first, Vec4 second, Vec4 colour) { return Mat34{{first, second, colour}}; }

// Dotting row i of the input with row j of the result must give 1 when i equals j and 0 otherwise,
// so the result is the inverse transposed. The 9s in the w lanes of the first case must not
// disturb that.
TEST(Mat33Inverse, RowsAreDualToTheInput) {
  const Mat34 cases[] = {
      rows({1, 0, 0, 9}, {0, 1, 0, 9}, {0, 0, 1, 9}),
      rows({2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}),
      rows({0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}),
      rows({1, 2, 3, 0}, {0.5f, -4, 1, 0}, {3, 0.25f, -2, 0}),
  };
  for (const Mat34& m : cases) {
    Mat34 n;
    mat33_inverse(&n, m);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(vec4_dot3(m.r[i], n.r[j]), i == j ? 1.0f : 0.0f, 1e-5f) << i << " " << j;
  }
  Mat34 n;
  mat33_inverse(&n, cases[1]);
  EXPECT_FLOAT_EQ(n.r[0].x, 0.5f);
  EXPECT_FLOAT_EQ(n.r[1].y, 0.25f);
  EXPECT_FLOAT_EQ(n.r[2].z, 0.125f);
  mat33_inverse(&n, cases[2]);  // a rotation is its own normal matrix
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(n.r[i].x, cases[2].r[i].x);
    EXPECT_FLOAT_EQ(n.r[i].y, cases[2].r[i].y);
    EXPECT_FLOAT_EQ(n.r[i].z, cases[2].r[i].z);
  }
}

// In the first case the second row is twice the first, so the determinant is 0. The answer there,
// and for a NaN entry, is zero in all twelve lanes, so a caller gets plain zeros rather than
// infinities or NaN.
TEST(Mat33Inverse, SingularInputGivesZeroRows) {
  const Mat34 singular[] = {
      rows({1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}),
      rows({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}),
      rows({NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}),
  };
  for (const Mat34& m : singular) {
    Mat34 n;
    mat33_inverse(&n, m);
    for (const Vec4& r : n.r) {
      EXPECT_EQ(r.x, 0.0f);
      EXPECT_EQ(r.y, 0.0f);
      EXPECT_EQ(r.z, 0.0f);
      EXPECT_EQ(r.w, 0.0f);
    }
  }
}

// The limit is 1/256 = 0.00390625 and is itself still near: 0.0039 passes and 0.004 fails. NaN and
// infinity count as not near.
TEST(Vec3NearEqual, WithinOneIn256) {
  const float zero[3] = {0, 0, 0};
  struct Case {
    float b[3];
    bool near;
  } cases[] = {{{0.0039f, 0, 0}, true}, {{0.004f, 0, 0}, false}, {{0, 0, -0.00390625f}, true},
               {{0, NAN, 0}, false},    {{0, 0, INFINITY}, false}};
  for (const Case& c : cases) EXPECT_EQ(vec3_near_equal(zero, c.b), c.near) << c.b[0] << " " << c.b[1] << " " << c.b[2];
}

}  // namespace
